#pragma once

// The field lists of the full items, for the sources that code the items or
// make another form of a record from one.

#include "KeysteadCore/Vault/VaultItems.hpp"
#include "KeysteadCore/Vault/VaultRecordCoding.hpp"

namespace quorvel {

namespace vault_record_coding {

inline constexpr auto passwordItem =
    std::tuple_cat(std::make_tuple(field("name", &PasswordItemFields::name),
                                   field("username", &PasswordItemFields::username),
                                   secret("password", &PasswordItemFields::password),
                                   field("website", &PasswordItemFields::website),
                                   field("notes", &PasswordItemFields::notes), common<PasswordItemFields>()),
                   expiry<PasswordItemFields>());

inline constexpr auto apiKeyItem = std::tuple_cat(
    std::make_tuple(field("name", &APIKeyItemFields::name), secret("key", &APIKeyItemFields::key),
                    field("website", &APIKeyItemFields::website), field("notes", &APIKeyItemFields::notes),
                    common<APIKeyItemFields>()),
    expiry<APIKeyItemFields>());

inline constexpr auto certificateItem = std::make_tuple(
    field("name", &CertificateItemFields::name),
    secret("certificateData", &CertificateItemFields::certificateData),
    secret("privateKeyData", &CertificateItemFields::privateKeyData),
    field("expirationDate", &CertificateItemFields::expirationDate),
    field("issuer", &CertificateItemFields::issuer), field("subject", &CertificateItemFields::subject),
    field("notes", &CertificateItemFields::notes), common<CertificateItemFields>());

inline constexpr auto noteItem =
    std::make_tuple(field("title", &SecureNoteItemFields::title),
                    secret("content", &SecureNoteItemFields::content), common<SecureNoteItemFields>());

inline constexpr auto sshKeyItem = std::make_tuple(
    field("name", &SSHKeyItemFields::name), field("publicKey", &SSHKeyItemFields::publicKey),
    secret("privateKey", &SSHKeyItemFields::privateKey), field("comment", &SSHKeyItemFields::comment),
    field("fingerprint", &SSHKeyItemFields::fingerprint), keyType<SSHKeyItemFields>(),
    approvalPolicy<SSHKeyItemFields>(), emptyWhenAbsent(field("boundHosts", &SSHKeyItemFields::boundHosts)),
    common<SSHKeyItemFields>());

} // namespace vault_record_coding

template <>
inline constexpr auto vaultRecordFieldLists<VaultRecordForm::storedItem> = std::tie(
    vault_record_coding::passwordItem, vault_record_coding::apiKeyItem, vault_record_coding::certificateItem,
    vault_record_coding::noteItem, vault_record_coding::sshKeyItem);

} // namespace quorvel
