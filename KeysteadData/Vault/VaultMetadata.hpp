#pragma once

#include "KeysteadCore/Vault/VaultItemCommon.hpp"
#include "KeysteadCore/Vault/VaultItems.hpp"
#include "KeysteadCore/Vault/VaultRecord.hpp"
#include "KeysteadTerms/Vault/VaultItemType.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/JsonFwd.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <vector>

// The secret-free records of the vault item kinds: what is listed, searched,
// filtered and shown everywhere. Each holds its kind's fields without the
// secrets (VaultItemFields.hpp); the secret of an item stays in the secret
// store under keys formed from `id`.
//
// A record is made from its identity and an aggregate of its fields, written
// with designated initialisers, like the full items (VaultRecord). The
// constructor stores `common.environments` in normal form and everything else
// as given; assigning `environments` later stores what is given, and the JSON
// reader normalises again. `id()` is set only by the constructor and never
// changes. Equality compares every field, texts by canonical equivalence,
// lists element by element.
//
// JSON: one flat object per record, keys named after the fields (the common
// ones included), dates as ISO-8601 text in UTC with whole seconds (a
// fraction fails the read; the stores never ask for another form), optional
// fields left out when absent. Reading throws platform::json::JsonError on
// the first bad key; unknown keys are ignored.
namespace quorvel {

using PasswordMetadataFields = PasswordFields<VaultRecordForm::storedMetadata>;

class PasswordMetadata final : public VaultRecord<VaultItemType::password, VaultRecordForm::storedMetadata,
                                                  PasswordMetadata, PasswordMetadataFields> {
public:
    using VaultRecord::VaultRecord;

    static PasswordMetadata make(const PasswordItem& item);
    PasswordItem makeItem(platform::SecretBytes password) const;
};

using APIKeyMetadataFields = APIKeyFields<VaultRecordForm::storedMetadata>;

class APIKeyMetadata final : public VaultRecord<VaultItemType::apiKey, VaultRecordForm::storedMetadata,
                                                APIKeyMetadata, APIKeyMetadataFields> {
public:
    using VaultRecord::VaultRecord;

    static APIKeyMetadata make(const APIKeyItem& item);
    APIKeyItem makeItem(platform::SecretBytes key) const;
};

using CertificateMetadataFields = CertificateFields<VaultRecordForm::storedMetadata>;

class CertificateMetadata final
    : public VaultRecord<VaultItemType::certificate, VaultRecordForm::storedMetadata, CertificateMetadata,
                         CertificateMetadataFields> {
public:
    using VaultRecord::VaultRecord;

    static CertificateMetadata make(const CertificateItem& item);
};

using SecureNoteMetadataFields = SecureNoteFields<VaultRecordForm::storedMetadata>;

class SecureNoteMetadata final
    : public VaultRecord<VaultItemType::secureNote, VaultRecordForm::storedMetadata, SecureNoteMetadata,
                         SecureNoteMetadataFields> {
public:
    using VaultRecord::VaultRecord;

    static SecureNoteMetadata make(const SecureNoteItem& item);
};

using SSHKeyMetadataFields = SSHKeyFields<VaultRecordForm::storedMetadata>;

class SSHKeyMetadata final : public VaultRecord<VaultItemType::sshKey, VaultRecordForm::storedMetadata,
                                                SSHKeyMetadata, SSHKeyMetadataFields> {
public:
    using VaultRecord::VaultRecord;

    // The public key bytes become text with every ill-formed UTF-8 sequence
    // replaced by U+FFFD, so a damaged key still lists.
    static SSHKeyMetadata make(const SSHKeyItem& item);
};

// The metadata records in the kinds' order, and the one of a kind.
using VaultMetadataRecords =
    std::tuple<PasswordMetadata, APIKeyMetadata, CertificateMetadata, SecureNoteMetadata, SSHKeyMetadata>;
template <VaultItemType Type>
using VaultMetadataOf = std::tuple_element_t<vaultKindIndex(Type), VaultMetadataRecords>;

// Compiled once, with their coding, in VaultMetadata.cpp.
extern template class VaultRecord<VaultItemType::password, VaultRecordForm::storedMetadata, PasswordMetadata,
                                  PasswordMetadataFields>;
extern template class VaultRecord<VaultItemType::apiKey, VaultRecordForm::storedMetadata, APIKeyMetadata,
                                  APIKeyMetadataFields>;
extern template class VaultRecord<VaultItemType::certificate, VaultRecordForm::storedMetadata,
                                  CertificateMetadata, CertificateMetadataFields>;
extern template class VaultRecord<VaultItemType::secureNote, VaultRecordForm::storedMetadata,
                                  SecureNoteMetadata, SecureNoteMetadataFields>;
extern template class VaultRecord<VaultItemType::sshKey, VaultRecordForm::storedMetadata, SSHKeyMetadata,
                                  SSHKeyMetadataFields>;

// The marker a deleted item leaves behind; one distinct type per kind, so a
// tombstone can never hide an item of another kind.
template <VaultItemType Kind>
struct VaultDeletionTombstone {
    platform::Uuid id;
    platform::Date deletedAt;

    friend bool operator==(const VaultDeletionTombstone&, const VaultDeletionTombstone&) = default;

    platform::json::Json toJson() const;
    static VaultDeletionTombstone fromJson(const platform::json::Json& json);
};

// One instantiation per kind, made in VaultMetadata.cpp, where the JSON
// coding is.
extern template struct VaultDeletionTombstone<VaultItemType::password>;
extern template struct VaultDeletionTombstone<VaultItemType::apiKey>;
extern template struct VaultDeletionTombstone<VaultItemType::certificate>;
extern template struct VaultDeletionTombstone<VaultItemType::secureNote>;
extern template struct VaultDeletionTombstone<VaultItemType::sshKey>;

using PasswordDeletionTombstone = VaultDeletionTombstone<VaultItemType::password>;
using APIKeyDeletionTombstone = VaultDeletionTombstone<VaultItemType::apiKey>;
using CertificateDeletionTombstone = VaultDeletionTombstone<VaultItemType::certificate>;
using NoteDeletionTombstone = VaultDeletionTombstone<VaultItemType::secureNote>;
using SSHKeyDeletionTombstone = VaultDeletionTombstone<VaultItemType::sshKey>;

// The last recorded change of one folder of one kind's tree: deleted, or
// created or restored, at `modifiedAt`. Every key is required.
struct VaultFolderState {
    VaultItemType type;
    std::string path;
    platform::Date modifiedAt;
    bool isDeleted;

    friend bool operator==(const VaultFolderState& a, const VaultFolderState& b);

    platform::json::Json toJson() const;
    static VaultFolderState fromJson(const platform::json::Json& json);
};

} // namespace quorvel
