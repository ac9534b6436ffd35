/*
 * Pairs the stored names of five metadata record types with pointers to their members, in
 * compile-time tuples, and ties the tuples together as the field lists of the stored metadata
 * form. A field left out of its tuple has no place in that form, and a new record type needs both
 * a tuple and an entry in the tie at the end.
 */
#pragma once

// The field lists of the metadata records, for the sources that code them or
// make another form of a record from one.

#include "KeysteadData/Vault/VaultMetadata.hpp"

#include "KeysteadCore/Vault/VaultItemsCoding.hpp"
#include "KeysteadCore/Vault/VaultRecordCoding.hpp"

namespace quorvel {

namespace vault_record_coding {

// expiry() yields a tuple, and tuple_cat lays its entries flat beside the others; common() goes in
// as one entry.
inline constexpr auto passwordMetadata = std::tuple_cat(
    std::make_tuple(field("name", &PasswordMetadataFields::name),
                    field("username", &PasswordMetadataFields::username),
                    field("website", &PasswordMetadataFields::website),
                    field("notes", &PasswordMetadataFields::notes), common<PasswordMetadataFields>()),
    expiry<PasswordMetadataFields>());

inline constexpr auto apiKeyMetadata = std::tuple_cat(
    std::make_tuple(field("name", &APIKeyMetadataFields::name),
                    field("website", &APIKeyMetadataFields::website),
                    field("notes", &APIKeyMetadataFields::notes), common<APIKeyMetadataFields>()),
    expiry<APIKeyMetadataFields>());

// Has its own expirationDate field in place of the expiry() group, so make_tuple alone is enough.
inline constexpr auto certificateMetadata =
    std::make_tuple(field("name", &CertificateMetadataFields::name),
                    field("expirationDate", &CertificateMetadataFields::expirationDate),
                    field("issuer", &CertificateMetadataFields::issuer),
                    field("subject", &CertificateMetadataFields::subject),
                    field("notes", &CertificateMetadataFields::notes), common<CertificateMetadataFields>());

inline constexpr auto noteMetadata =
    std::make_tuple(field("title", &SecureNoteMetadataFields::title), common<SecureNoteMetadataFields>());

inline constexpr auto sshKeyMetadata = std::make_tuple(
    field("name", &SSHKeyMetadataFields::name), field("publicKey", &SSHKeyMetadataFields::publicKey),
    field("comment", &SSHKeyMetadataFields::comment),
    field("fingerprint", &SSHKeyMetadataFields::fingerprint), common<SSHKeyMetadataFields>(),
    keyType<SSHKeyMetadataFields>(), approvalPolicy<SSHKeyMetadataFields>(),
    emptyWhenAbsent(field("boundHosts", &SSHKeyMetadataFields::boundHosts)));

} // namespace vault_record_coding

// std::tie holds references, so nothing is copied; a constexpr tuple may refer to the lists above
// because they have static storage.
template <>
inline constexpr auto vaultRecordFieldLists<VaultRecordForm::storedMetadata> =
    std::tie(vault_record_coding::passwordMetadata, vault_record_coding::apiKeyMetadata,
             vault_record_coding::certificateMetadata, vault_record_coding::noteMetadata,
             vault_record_coding::sshKeyMetadata);

} // namespace quorvel
