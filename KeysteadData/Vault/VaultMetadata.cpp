/*
 * Turns full vault items into their secret-free records, builds password and API key items back
 * from a record and a secret, and codes folder states and deletion tombstones as JSON. The
 * per-kind functions hand the shared fields to one private helper for each direction and name just
 * the types and, on the way back, the secret's field. The JSON readers throw at the first bad key,
 * so a caller gets a whole value or none.
 */
#include "KeysteadData/Vault/VaultMetadata.hpp"

#include "KeysteadData/Vault/VaultMetadataCoding.hpp"

#include "KeysteadCore/Records/FieldEquality.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Text/Text.hpp"

#include <string_view>
#include <tuple>
#include <utility>

namespace quorvel {

namespace json = platform::json;
using json::Json;
using platform::SecretBytes;

namespace {

// A record made from an item keeps the item's tags exactly as they are.
template <class Record, class Item>
Record recordOf(const Item& item) {
    Record record(item.id(), sharedFields<Record>(item));
    // The constructor has just put the environments into normal form, so the item's own list is
    // assigned over it; without this the record could differ from its item.
    record.common.environments = item.common.environments;
    return record;
}

// The metadata and a secret make the item, which holds every other field of
// the metadata.
template <class Item, class Record>
Item itemOf(const Record& record, SecretBytes Item::Aggregate::*field, SecretBytes secret) {
    auto fields = sharedFields<Item>(record);
    // The member pointer picks the one field the record cannot supply, and the secret is moved in,
    // not copied.
    fields.*field = std::move(secret);
    return Item(record.id(), std::move(fields));
}

} // namespace

PasswordMetadata PasswordMetadata::make(const PasswordItem& item) {
    return recordOf<PasswordMetadata>(item);
}
PasswordItem PasswordMetadata::makeItem(SecretBytes password) const {
    return itemOf<PasswordItem>(*this, &PasswordItemFields::password, std::move(password));
}

APIKeyMetadata APIKeyMetadata::make(const APIKeyItem& item) {
    return recordOf<APIKeyMetadata>(item);
}
APIKeyItem APIKeyMetadata::makeItem(SecretBytes key) const {
    return itemOf<APIKeyItem>(*this, &APIKeyItemFields::key, std::move(key));
}

CertificateMetadata CertificateMetadata::make(const CertificateItem& item) {
    return recordOf<CertificateMetadata>(item);
}

SecureNoteMetadata SecureNoteMetadata::make(const SecureNoteItem& item) {
    return recordOf<SecureNoteMetadata>(item);
}

SSHKeyMetadata SSHKeyMetadata::make(const SSHKeyItem& item) {
    auto record = recordOf<SSHKeyMetadata>(item);
    // The view carries its length, so a zero byte does not cut the key short. Bytes 73 73 68 FF
    // become "ssh" and one U+FFFD; the original bytes cannot be recovered from the record.
    record.publicKey = platform::text::sanitizeUTF8(
        std::string_view(reinterpret_cast<const char*>(item.publicKey.data()), item.publicKey.size()));
    return record;
}

// The header declares these extern, so other units rely on the instantiations here; a kind left
// out would fail at link time.
template class VaultRecord<VaultItemType::password, VaultRecordForm::storedMetadata, PasswordMetadata,
                           PasswordMetadataFields>;
template class VaultRecord<VaultItemType::apiKey, VaultRecordForm::storedMetadata, APIKeyMetadata,
                           APIKeyMetadataFields>;
template class VaultRecord<VaultItemType::certificate, VaultRecordForm::storedMetadata, CertificateMetadata,
                           CertificateMetadataFields>;
template class VaultRecord<VaultItemType::secureNote, VaultRecordForm::storedMetadata, SecureNoteMetadata,
                           SecureNoteMetadataFields>;
template class VaultRecord<VaultItemType::sshKey, VaultRecordForm::storedMetadata, SSHKeyMetadata,
                           SSHKeyMetadataFields>;

// MARK: folder states

bool operator==(const VaultFolderState& a, const VaultFolderState& b) {
    // Written out because a defaulted comparison would use the string's own == for the path; a new
    // field has to be added by hand.
    return a.type == b.type && fieldEquality::same(a.path, b.path) && a.modifiedAt == b.modifiedAt &&
           a.isDeleted == b.isDeleted;
}

Json VaultFolderState::toJson() const {
    Json object = Json::object();
    object["type"] = type;
    object["path"] = path;
    object["modifiedAt"] = json::iso8601Value(modifiedAt);
    object["isDeleted"] = isDeleted;
    return object;
}

VaultFolderState VaultFolderState::fromJson(const Json& json) {
    const Json& object = json::requireObject(json, "folder state");
    const auto typeText = json::requireString(object, "type");
    const auto type = vaultItemTypeFromRawValue(typeText);
    // An unknown kind fails the read instead of being skipped, and before the path is looked at,
    // so an object bad in both reports "type".
    if (!type) {
        throw json::JsonError("type", "unknown value \"" + typeText + "\"");
    }
    auto path = json::requireString(object, "path");
    const auto modifiedAt = json::requireISO8601Date(object, "modifiedAt");
    const bool isDeleted = json::requireBool(object, "isDeleted");
    return {*type, std::move(path), modifiedAt, isDeleted};
}

// The kind is not written: tombstones of two kinds with equal id and date give the same object, so
// whoever stores them must keep the kinds apart.
template <VaultItemType Kind>
json::Json VaultDeletionTombstone<Kind>::toJson() const {
    json::Json object = json::Json::object();
    object["id"] = json::uuidValue(id);
    object["deletedAt"] = json::iso8601Value(deletedAt);
    return object;
}

template <VaultItemType Kind>
VaultDeletionTombstone<Kind> VaultDeletionTombstone<Kind>::fromJson(const json::Json& json) {
    const auto& object = json::requireObject(json, "deletion tombstone");
    const auto id = json::requireUuid(object, "id");
    return {id, json::requireISO8601Date(object, "deletedAt")};
}

template struct VaultDeletionTombstone<VaultItemType::password>;
template struct VaultDeletionTombstone<VaultItemType::apiKey>;
template struct VaultDeletionTombstone<VaultItemType::certificate>;
template struct VaultDeletionTombstone<VaultItemType::secureNote>;
template struct VaultDeletionTombstone<VaultItemType::sshKey>;

} // namespace quorvel
