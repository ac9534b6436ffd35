#pragma once

#include "KeysteadCore/Vault/VaultItemCommon.hpp"
#include "KeysteadCore/Vault/VaultItemFields.hpp"
#include "KeysteadCore/Vault/VaultRecord.hpp"
#include "KeysteadTerms/Vault/VaultItemType.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/JsonFwd.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

// The five full vault items: secret material together with the descriptive
// fields. Plain values; at rest the secret goes to the secret store and the
// rest to a metadata record of the same kind.
//
// An item is made from its identity and an aggregate of its fields, written
// with designated initialisers:
//
//     PasswordItem item(id, {.name = "GitHub", .username = "octo", .password = secret,
//                            .common = {.createdAt = now, .modifiedAt = now}});
//
// The constructor stores `common.environments` in normal form; assigning the
// field later stores what is given. `id()` is the item's identity and never
// changes: it is set only by the constructor. Equality compares every field,
// secrets included, and texts by canonical equivalence (VaultRecord).
//
// JSON: one flat object per item, keys named after the fields (the common
// ones included), bytes as standard Base64, optional fields left out when
// absent. Reading throws platform::json::JsonError on the first bad key;
// unknown keys are ignored.
namespace quorvel {

using platform::json::DateCoding;

using PasswordItemFields = PasswordFields<VaultRecordForm::storedItem>;

class PasswordItem final : public VaultRecord<VaultItemType::password, VaultRecordForm::storedItem,
                                              PasswordItem, PasswordItemFields> {
public:
    using VaultRecord::VaultRecord;
};

using APIKeyItemFields = APIKeyFields<VaultRecordForm::storedItem>;

class APIKeyItem final
    : public VaultRecord<VaultItemType::apiKey, VaultRecordForm::storedItem, APIKeyItem, APIKeyItemFields> {
public:
    using VaultRecord::VaultRecord;
};

using CertificateItemFields = CertificateFields<VaultRecordForm::storedItem>;

class CertificateItem final : public VaultRecord<VaultItemType::certificate, VaultRecordForm::storedItem,
                                                 CertificateItem, CertificateItemFields> {
public:
    using VaultRecord::VaultRecord;
};

using SecureNoteItemFields = SecureNoteFields<VaultRecordForm::storedItem>;

class SecureNoteItem final : public VaultRecord<VaultItemType::secureNote, VaultRecordForm::storedItem,
                                                SecureNoteItem, SecureNoteItemFields> {
public:
    using VaultRecord::VaultRecord;
};

using SSHKeyItemFields = SSHKeyFields<VaultRecordForm::storedItem>;

class SSHKeyItem final
    : public VaultRecord<VaultItemType::sshKey, VaultRecordForm::storedItem, SSHKeyItem, SSHKeyItemFields> {
public:
    using VaultRecord::VaultRecord;
};

// The full items in the kinds' order, and the one of a kind.
using VaultItemRecords = std::tuple<PasswordItem, APIKeyItem, CertificateItem, SecureNoteItem, SSHKeyItem>;
template <VaultItemType Type>
using VaultItemOf = std::tuple_element_t<vaultKindIndex(Type), VaultItemRecords>;

// Compiled once, with their coding, in VaultItems.cpp.
extern template class VaultRecord<VaultItemType::password, VaultRecordForm::storedItem, PasswordItem,
                                  PasswordItemFields>;
extern template class VaultRecord<VaultItemType::apiKey, VaultRecordForm::storedItem, APIKeyItem,
                                  APIKeyItemFields>;
extern template class VaultRecord<VaultItemType::certificate, VaultRecordForm::storedItem, CertificateItem,
                                  CertificateItemFields>;
extern template class VaultRecord<VaultItemType::secureNote, VaultRecordForm::storedItem, SecureNoteItem,
                                  SecureNoteItemFields>;
extern template class VaultRecord<VaultItemType::sshKey, VaultRecordForm::storedItem, SSHKeyItem,
                                  SSHKeyItemFields>;

} // namespace quorvel
