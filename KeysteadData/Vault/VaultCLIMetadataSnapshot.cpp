#include "KeysteadData/Vault/VaultCLIMetadataSnapshot.hpp"

#include "KeysteadData/Metadata/RecordArrayText.hpp"
#include "KeysteadData/Metadata/SplicedArrayText.hpp"
#include "KeysteadData/Metadata/SplicedList.hpp"

#include "Platform/Files/Json.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_map>
#include <utility>

namespace quorvel {

namespace json = platform::json;
using json::Json;
using platform::Date;
using Snapshot = VaultCLIMetadataSnapshot;

namespace {

void putOptionalDate(Json& object, const char* key, const std::optional<Date>& date) {
    if (date) {
        object[key] = json::iso8601Value(*date);
    }
}

Json toJson(const Snapshot::Password& r) {
    Json object = Json::object();
    object["id"] = json::uuidValue(r.id);
    object["name"] = r.name;
    object["username"] = r.username;
    json::putOptional(object, "website", r.website);
    putOptionalDate(object, "expiresAt", r.expiresAt);
    r.common.writeJson(object);
    return object;
}

Json toJson(const Snapshot::APIKey& r) {
    Json object = Json::object();
    object["id"] = json::uuidValue(r.id);
    object["name"] = r.name;
    json::putOptional(object, "website", r.website);
    putOptionalDate(object, "expiresAt", r.expiresAt);
    r.common.writeJson(object);
    return object;
}

Json toJson(const Snapshot::Certificate& r) {
    Json object = Json::object();
    object["id"] = json::uuidValue(r.id);
    object["name"] = r.name;
    json::putOptional(object, "issuer", r.issuer);
    json::putOptional(object, "subject", r.subject);
    putOptionalDate(object, "expirationDate", r.expirationDate);
    r.common.writeJson(object);
    return object;
}

Json toJson(const Snapshot::Note& r) {
    Json object = Json::object();
    object["id"] = json::uuidValue(r.id);
    object["title"] = r.title;
    r.common.writeJson(object);
    return object;
}

Json toJson(const Snapshot::SSHKey& r) {
    Json object = Json::object();
    object["id"] = json::uuidValue(r.id);
    object["name"] = r.name;
    object["publicKey"] = r.publicKey;
    object["comment"] = r.comment;
    object["fingerprint"] = r.fingerprint;
    object["keyType"] = r.keyType;
    object["approvalPolicy"] = r.approvalPolicy;
    object["boundHosts"] = r.boundHosts;
    r.common.writeJson(object);
    return object;
}

Snapshot::Password readPassword(const Json& json) {
    const Json& object = json::requireObject(json, "password");
    Snapshot::Password r;
    r.id = json::requireUuid(object, "id");
    r.name = json::requireString(object, "name");
    r.username = json::requireString(object, "username");
    r.website = json::optionalString(object, "website");
    r.common = Snapshot::Common::fromJson(object);
    r.expiresAt = json::optionalISO8601Date(object, "expiresAt");
    return r;
}

Snapshot::APIKey readAPIKey(const Json& json) {
    const Json& object = json::requireObject(json, "API key");
    Snapshot::APIKey r;
    r.id = json::requireUuid(object, "id");
    r.name = json::requireString(object, "name");
    r.website = json::optionalString(object, "website");
    r.common = Snapshot::Common::fromJson(object);
    r.expiresAt = json::optionalISO8601Date(object, "expiresAt");
    return r;
}

Snapshot::Certificate readCertificate(const Json& json) {
    const Json& object = json::requireObject(json, "certificate");
    Snapshot::Certificate r;
    r.id = json::requireUuid(object, "id");
    r.name = json::requireString(object, "name");
    r.issuer = json::optionalString(object, "issuer");
    r.subject = json::optionalString(object, "subject");
    r.expirationDate = json::optionalISO8601Date(object, "expirationDate");
    r.common = Snapshot::Common::fromJson(object);
    return r;
}

Snapshot::Note readNote(const Json& json) {
    const Json& object = json::requireObject(json, "note");
    Snapshot::Note r;
    r.id = json::requireUuid(object, "id");
    r.title = json::requireString(object, "title");
    r.common = Snapshot::Common::fromJson(object);
    return r;
}

Snapshot::SSHKey readSSHKey(const Json& json) {
    const Json& object = json::requireObject(json, "SSH key");
    Snapshot::SSHKey r;
    r.id = json::requireUuid(object, "id");
    r.name = json::requireString(object, "name");
    r.publicKey = json::requireString(object, "publicKey");
    r.comment = json::requireString(object, "comment");
    r.fingerprint = json::requireString(object, "fingerprint");
    r.common = Snapshot::Common::fromJson(object);
    r.keyType = json::requireRawValue(object, "keyType", &sshKeyTypeFromRawValue);
    r.approvalPolicy = json::requireRawValue(object, "approvalPolicy", &sshKeyApprovalPolicyFromRawValue);
    r.boundHosts = json::requireStringArray(object, "boundHosts");
    return r;
}

template <class Record>
Json arrayOf(const std::vector<Record>& records) {
    Json array = Json::array();
    for (const auto& record : records) {
        array.push_back(toJson(record));
    }
    return array;
}

std::vector<std::string> pathsOf(const Json& value, const std::string& path) {
    if (!value.is_array()) {
        throw json::JsonError(path, "expected an array");
    }
    return json::readElements(value, path, [](const Json& element) { return json::asString(element, ""); });
}

// Written as alternating kind texts and path arrays.
Json foldersValue(const VaultFolderMap& folders) {
    Json array = Json::array();
    for (const auto& [type, paths] : folders) {
        array.push_back(std::string(rawValue(type)));
        array.push_back(paths);
    }
    return array;
}

VaultFolderMap readAlternatingFolders(const Json& value) {
    if (!value.is_array() || value.size() % 2 != 0) {
        throw json::JsonError("folders", "expected kind and path list pairs");
    }
    VaultFolderMap folders;
    for (std::size_t i = 0; i < value.size(); i += 2) {
        const auto type =
            value[i].is_string() ? vaultItemTypeFromRawValue(value[i].get<std::string>()) : std::nullopt;
        if (!type) {
            throw json::JsonError("folders[" + std::to_string(i) + "]", "expected an item kind");
        }
        folders[*type] = pathsOf(value[i + 1], "folders[" + std::to_string(i + 1) + "]");
    }
    return folders;
}

VaultFolderMap readKeyedFolders(const Json& value) {
    if (!value.is_object()) {
        throw json::JsonError("folders", "expected an array or an object");
    }
    VaultFolderMap folders;
    for (const auto& [key, paths] : value.items()) {
        if (const auto type = vaultItemTypeFromRawValue(key)) {
            folders[*type] = pathsOf(paths, "folders." + std::string(key));
        }
    }
    return folders;
}

VaultFolderMap readFolders(const Json& object) {
    if (json::isAbsent(object, "folders")) {
        throw json::JsonError("folders", "missing");
    }
    const Json& value = object.at("folders");
    try {
        return readAlternatingFolders(value);
    } catch (const json::JsonError&) {
        // Older writers keyed the lists by kind; that form is read too.
        return readKeyedFolders(value);
    }
}

} // namespace

Snapshot::Common Snapshot::Common::make(const VaultItemCommon& c) {
    return {.folderPath = c.folderPath,
            .createdAt = c.createdAt,
            .modifiedAt = c.modifiedAt,
            .isFavorite = c.isFavorite,
            .isCliEnabled = c.isCliEnabled,
            .isScraped = c.isScraped,
            .scrapeMachineName = c.scrapeMachineName,
            .scrapeMachineId = c.scrapeMachineId,
            .environments = VaultEnvironmentTagList(c.environments)};
}

Snapshot::Common Snapshot::Common::fromJson(const Json& object) {
    return {.folderPath = json::optionalString(object, "folderPath"),
            .createdAt = json::requireISO8601Date(object, "createdAt"),
            .modifiedAt = json::requireISO8601Date(object, "modifiedAt"),
            .isFavorite = json::requireBool(object, "isFavorite"),
            .isCliEnabled = json::requireBool(object, "isCliEnabled"),
            .isScraped = json::requireBool(object, "isScraped"),
            .scrapeMachineName = json::optionalString(object, "scrapeMachineName"),
            .scrapeMachineId = json::optionalString(object, "scrapeMachineId"),
            .environments = decodeEnvironmentTags(object, "environments")};
}

void Snapshot::Common::writeJson(Json& object) const {
    json::putOptional(object, "folderPath", folderPath);
    object["createdAt"] = json::iso8601Value(createdAt);
    object["modifiedAt"] = json::iso8601Value(modifiedAt);
    object["isFavorite"] = isFavorite;
    object["isCliEnabled"] = isCliEnabled;
    object["isScraped"] = isScraped;
    json::putOptional(object, "scrapeMachineName", scrapeMachineName);
    json::putOptional(object, "scrapeMachineId", scrapeMachineId);
    object["environments"] = environments.toJson();
}

Snapshot::Password Snapshot::Password::make(const PasswordMetadata& m) {
    return {.id = m.id(),
            .name = m.name,
            .username = m.username,
            .website = m.website,
            .expiresAt = m.expiresAt,
            .common = Common::make(m.common)};
}

Snapshot::APIKey Snapshot::APIKey::make(const APIKeyMetadata& m) {
    return {.id = m.id(),
            .name = m.name,
            .website = m.website,
            .expiresAt = m.expiresAt,
            .common = Common::make(m.common)};
}

namespace {

VaultItemCommon vaultCommon(const Snapshot::Common& c) {
    return {.folderPath = c.folderPath,
            .createdAt = c.createdAt,
            .modifiedAt = c.modifiedAt,
            .isFavorite = c.isFavorite,
            .isCliEnabled = c.isCliEnabled,
            .isScraped = c.isScraped,
            .scrapeMachineName = c.scrapeMachineName,
            .scrapeMachineId = c.scrapeMachineId,
            .environments = c.environments.value()};
}

template <class Metadata, class Record, class Convert>
std::vector<Metadata> withSnapshotGaps(std::vector<Metadata> keychain, const std::vector<Record>* snapshot,
                                       Convert convert) {
    std::set<platform::Uuid> seen;
    for (const auto& record : keychain) {
        seen.insert(record.id());
    }
    if (snapshot) {
        for (const auto& record : *snapshot) {
            if (seen.insert(record.id).second) {
                keychain.push_back(convert(record));
            }
        }
    }
    return keychain;
}

} // namespace

std::vector<PasswordMetadata> Snapshot::passwordSummaries(std::vector<PasswordMetadata> keychain,
                                                          const std::vector<Password>* snapshot) {
    return withSnapshotGaps(std::move(keychain), snapshot, [](const Password& p) {
        return PasswordMetadata(p.id, {.name = p.name,
                                       .username = p.username,
                                       .website = p.website,
                                       .notes = std::nullopt,
                                       .expiresAt = p.expiresAt,
                                       .autoDestroyOnExpiry = false,
                                       .common = vaultCommon(p.common)});
    });
}

std::vector<APIKeyMetadata> Snapshot::apiKeySummaries(std::vector<APIKeyMetadata> keychain,
                                                      const std::vector<APIKey>* snapshot) {
    return withSnapshotGaps(std::move(keychain), snapshot, [](const APIKey& k) {
        return APIKeyMetadata(k.id, {.name = k.name,
                                     .website = k.website,
                                     .notes = std::nullopt,
                                     .expiresAt = k.expiresAt,
                                     .autoDestroyOnExpiry = false,
                                     .common = vaultCommon(k.common)});
    });
}

Snapshot::Certificate Snapshot::Certificate::make(const CertificateMetadata& m) {
    return {.id = m.id(),
            .name = m.name,
            .issuer = m.issuer,
            .subject = m.subject,
            .expirationDate = m.expirationDate,
            .common = Common::make(m.common)};
}

Snapshot::Note Snapshot::Note::make(const SecureNoteMetadata& m) {
    return {.id = m.id(), .title = m.title, .common = Common::make(m.common)};
}

Snapshot::SSHKey Snapshot::SSHKey::make(const SSHKeyMetadata& m) {
    return {.id = m.id(),
            .name = m.name,
            .publicKey = m.publicKey,
            .comment = m.comment,
            .fingerprint = m.fingerprint,
            .keyType = m.keyType,
            .approvalPolicy = m.approvalPolicy,
            .boundHosts = m.boundHosts,
            .common = Common::make(m.common)};
}

Snapshot Snapshot::make(Date savedAt, const std::vector<PasswordMetadata>& passwords,
                        const std::vector<APIKeyMetadata>& apiKeys,
                        const std::vector<CertificateMetadata>& certificates,
                        const std::vector<SecureNoteMetadata>& notes,
                        const std::vector<SSHKeyMetadata>& sshKeys, const VaultFolderMap& folders) {
    Snapshot snapshot{savedAt, {}, {}, {}, {}, {}, folders};
    snapshot.passwords.reserve(passwords.size());
    snapshot.apiKeys.reserve(apiKeys.size());
    snapshot.certificates.reserve(certificates.size());
    snapshot.notes.reserve(notes.size());
    snapshot.sshKeys.reserve(sshKeys.size());
    for (const auto& m : passwords) {
        snapshot.passwords.push_back(Password::make(m));
    }
    for (const auto& m : apiKeys) {
        snapshot.apiKeys.push_back(APIKey::make(m));
    }
    for (const auto& m : certificates) {
        snapshot.certificates.push_back(Certificate::make(m));
    }
    for (const auto& m : notes) {
        snapshot.notes.push_back(Note::make(m));
    }
    for (const auto& m : sshKeys) {
        snapshot.sshKeys.push_back(SSHKey::make(m));
    }
    return snapshot;
}

Json Snapshot::toJson() const {
    Json object = Json::object();
    object["savedAt"] = json::iso8601Value(savedAt);
    object["passwords"] = arrayOf(passwords);
    object["apiKeys"] = arrayOf(apiKeys);
    object["certificates"] = arrayOf(certificates);
    object["notes"] = arrayOf(notes);
    object["sshKeys"] = arrayOf(sshKeys);
    object["folders"] = foldersValue(folders);
    return object;
}

struct Snapshot::RecordTexts::Kinds {
    RecordArrayText<Password> passwords;
    RecordArrayText<APIKey> apiKeys;
    RecordArrayText<Certificate> certificates;
    RecordArrayText<Note> notes;
    RecordArrayText<SSHKey> sshKeys;
};

Snapshot::RecordTexts::RecordTexts() : kinds_(std::make_unique<Kinds>()) {}
Snapshot::RecordTexts::~RecordTexts() = default;

std::string Snapshot::toJsonText(RecordTexts& texts) const {
    const auto idOf = [](const auto& record) -> const platform::Uuid& { return record.id; };
    const auto encode = [](const auto& record) { return quorvel::toJson(record); };
    auto& kinds = *texts.kinds_;
    // The members in the order the whole tree writes them: by name. Each
    // part is made first so that the document is allocated once.
    const std::pair<std::string_view, std::string> members[] = {
        {"{\"apiKeys\":", kinds.apiKeys.text(apiKeys, idOf, encode)},
        {",\"certificates\":", kinds.certificates.text(certificates, idOf, encode)},
        {",\"folders\":", json::dump(foldersValue(folders))},
        {",\"notes\":", kinds.notes.text(notes, idOf, encode)},
        {",\"passwords\":", kinds.passwords.text(passwords, idOf, encode)},
        {",\"savedAt\":", json::dump(json::iso8601Value(savedAt))},
        {",\"sshKeys\":", kinds.sshKeys.text(sshKeys, idOf, encode)},
    };
    std::size_t size = 1;
    for (const auto& [name, value] : members) {
        size += name.size() + value.size();
    }
    std::string out;
    out.reserve(size);
    for (const auto& [name, value] : members) {
        out += name;
        if (name == ",\"savedAt\":") {
            texts.savedAtRange_ = {out.size(), out.size() + value.size()};
        }
        out += value;
    }
    out += "}";
    return out;
}

namespace {

// One kind's records as pieces of text in list order, each beside the
// record it was made from.
template <class Record>
class PieceList {
public:
    template <class Metadata>
    void update(const std::vector<Metadata>& list, const std::unordered_set<platform::Uuid>* changed) {
        const auto idAt = [&](std::size_t index) -> const platform::Uuid& { return pieces_[index].id; };
        const auto textAt = [&](std::size_t index) -> const std::string& { return pieces_[index].text; };
        if (changed != nullptr) {
            if (const auto extent = splice(list, *changed)) {
                array_.splice(pieces_.size(), *extent, idAt, textAt);
                return;
            }
        }
        const auto remade = rebuild(list);
        array_.update(pieces_.size(), idAt, textAt, [&](std::size_t index) { return remade[index] != 0; });
    }

    const std::string& text() const noexcept { return array_.text(); }
    std::uint64_t revision() const noexcept { return array_.revision(); }

private:
    // The record lies apart, so that a change moving pieces along the list
    // moves little.
    struct Piece {
        platform::Uuid id;
        std::unique_ptr<const Record> record;
        std::string text;
    };

    static Piece made(Record record) {
        auto text = json::dump(quorvel::toJson(record));
        const auto id = record.id;
        return {id, std::make_unique<const Record>(std::move(record)), std::move(text)};
    }

    // Every record compared with its piece's; equal ones keep their text.
    // Per record whether its text was made again.
    template <class Metadata>
    std::vector<char> rebuild(const std::vector<Metadata>& list) {
        constexpr auto taken = std::numeric_limits<std::size_t>::max();
        std::unordered_map<platform::Uuid, std::size_t> index;
        index.reserve(pieces_.size());
        for (std::size_t at = 0; at < pieces_.size(); ++at) {
            index.try_emplace(pieces_[at].id, at);
        }
        std::vector<Piece> next;
        next.reserve(list.size());
        std::vector<char> remade;
        remade.reserve(list.size());
        for (const auto& metadata : list) {
            auto record = Record::make(metadata);
            const auto found = index.find(record.id);
            // A second record of one identifier gets a text of its own.
            const bool same =
                found != index.end() && found->second != taken && *pieces_[found->second].record == record;
            if (same) {
                next.push_back(std::move(pieces_[found->second]));
                found->second = taken;
            } else {
                next.push_back(made(std::move(record)));
            }
            remade.push_back(same ? 0 : 1);
        }
        pieces_ = std::move(next);
        return remade;
    }

    // Only the records named are made again; the others must stand in the
    // list in the order of their pieces, else nothing is spliced.
    template <class Metadata>
    std::optional<SpliceExtent> splice(const std::vector<Metadata>& list,
                                       const std::unordered_set<platform::Uuid>& changed) {
        return spliceInOrder(
            pieces_, list, [](const Piece& piece) -> const platform::Uuid& { return piece.id; },
            [](const Metadata& metadata) -> const platform::Uuid& { return metadata.id(); },
            ChangedIdentifiers(changed),
            [](const Metadata& metadata) { return std::optional(made(Record::make(metadata))); });
    }

    std::vector<Piece> pieces_;
    SplicedArrayText array_;
};

} // namespace

struct Snapshot::SplicedText::Kinds {
    PieceList<Password> passwords;
    PieceList<APIKey> apiKeys;
    PieceList<Certificate> certificates;
    PieceList<Note> notes;
    PieceList<SSHKey> sshKeys;
};

Snapshot::SplicedText::SplicedText() : kinds_(std::make_unique<Kinds>()) {}
Snapshot::SplicedText::~SplicedText() = default;

void Snapshot::SplicedText::update(const VaultCLIMetadataSnapshotLists& lists) {
    // Changes are told relative to the handover before; after any other
    // every record is compared.
    const bool follows = lists.since != 0 && lists.since == handover_;
    const auto changed = [&](VaultItemType type) {
        return follows ? lists.changed.at(static_cast<std::size_t>(type)) : nullptr;
    };
    // Until every kind is brought up to date no handover is followed.
    handover_ = 0;
    auto& kinds = *kinds_;
    kinds.passwords.update(lists.passwords, changed(VaultItemType::password));
    kinds.apiKeys.update(lists.apiKeys, changed(VaultItemType::apiKey));
    kinds.certificates.update(lists.certificates, changed(VaultItemType::certificate));
    kinds.notes.update(lists.notes, changed(VaultItemType::secureNote));
    kinds.sshKeys.update(lists.sshKeys, changed(VaultItemType::sshKey));
    handover_ = lists.serial;

    auto folders = json::dump(foldersValue(lists.folders));
    if (folders != folders_) {
        folders_ = std::move(folders);
        ++foldersRevision_;
    }
    savedAt_ = json::dump(json::iso8601Value(lists.savedAt));
}

std::uint64_t Snapshot::SplicedText::revision() const noexcept {
    const auto& kinds = *kinds_;
    // Each count only grows, so their sum changes whenever one does.
    return foldersRevision_ + kinds.apiKeys.revision() + kinds.certificates.revision() +
           kinds.notes.revision() + kinds.passwords.revision() + kinds.sshKeys.revision();
}

std::vector<std::string_view> Snapshot::SplicedText::parts() const {
    const auto& kinds = *kinds_;
    // The members in the order the whole tree writes them: by name.
    return {"{\"apiKeys\":",
            kinds.apiKeys.text(),
            ",\"certificates\":",
            kinds.certificates.text(),
            ",\"folders\":",
            folders_,
            ",\"notes\":",
            kinds.notes.text(),
            ",\"passwords\":",
            kinds.passwords.text(),
            ",\"savedAt\":",
            savedAt_,
            ",\"sshKeys\":",
            kinds.sshKeys.text(),
            "}"};
}

Snapshot Snapshot::fromJson(const Json& json) {
    const Json& object = json::requireObject(json, "snapshot");
    Snapshot snapshot;
    snapshot.savedAt = json::requireISO8601Date(object, "savedAt");
    snapshot.passwords = json::readArrayMember(object, "passwords", readPassword);
    if (auto apiKeys = json::readOptionalArrayMember(object, "apiKeys", readAPIKey)) {
        snapshot.apiKeys = std::move(*apiKeys);
    }
    snapshot.certificates = json::readArrayMember(object, "certificates", readCertificate);
    snapshot.notes = json::readArrayMember(object, "notes", readNote);
    snapshot.sshKeys = json::readArrayMember(object, "sshKeys", readSSHKey);
    snapshot.folders = readFolders(object);
    return snapshot;
}

} // namespace quorvel
