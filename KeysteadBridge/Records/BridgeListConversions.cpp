// The list summaries made from the stored metadata: the service's side of
// the list record, which the wire clients only read.

#include "KeysteadWire/Records/BridgeListPayload.hpp"

#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"
#include "KeysteadData/Metadata/AccountMetadata.hpp"
#include "KeysteadData/Vault/VaultMetadata.hpp"

namespace quorvel {

// The nine values are matched by position, so they must follow the member order of BridgeAccount;
// a reordering there can put a value in the wrong member without an error.
BridgeAccount BridgeAccount::fromMetadata(const AccountMetadata& account) {
    return {account.id(),         account.issuer,    account.label,     account.hosts,   account.isFavorite,
            account.isCliEnabled, account.isScraped, account.createdAt, account.lastUsed};
}

// The part that passwords, API keys, certificates, notes and SSH keys share; accounts do not go
// through it. The stored modifiedAt travels as updatedAt, and the environment tags are normalized
// here, so they can differ from the stored ones.
BridgeItemCommon BridgeItemCommon::make(const VaultItemCommon& common) {
    return {.folderPath = common.folderPath,
            .isFavorite = common.isFavorite,
            .isCliEnabled = common.isCliEnabled,
            .isScraped = common.isScraped,
            .createdAt = common.createdAt,
            .updatedAt = common.modifiedAt,
            .scrapeMachineName = common.scrapeMachineName,
            .scrapeMachineId = common.scrapeMachineId,
            .environments = VaultEnvironmentTags::normalized(common.environments)};
}

// hasSecret is passed on as the caller gave it: an empty optional stays empty and does not turn
// into false.
BridgePassword BridgePassword::fromMetadata(const PasswordMetadata& item, std::optional<bool> hasSecret) {
    return {.id = item.id(),
            .name = item.name,
            .username = item.username,
            .website = item.website,
            .expiresAt = item.expiresAt,
            .hasSecret = hasSecret,
            .common = BridgeItemCommon::make(item.common)};
}

// Follows the password summary, hasSecret included, but has no username to carry.
BridgeAPIKey BridgeAPIKey::fromMetadata(const APIKeyMetadata& item, std::optional<bool> hasSecret) {
    return {.id = item.id(),
            .name = item.name,
            .website = item.website,
            .expiresAt = item.expiresAt,
            .hasSecret = hasSecret,
            .common = BridgeItemCommon::make(item.common)};
}

// Takes no hasSecret, as with notes and SSH keys, and names its date expirationDate where
// passwords and API keys use expiresAt.
BridgeCertificate BridgeCertificate::fromMetadata(const CertificateMetadata& item) {
    return {.id = item.id(),
            .name = item.name,
            .issuer = item.issuer,
            .subject = item.subject,
            .expirationDate = item.expirationDate,
            .common = BridgeItemCommon::make(item.common)};
}

// Only the title and the shared part describe the note; no note text is set in the summary.
BridgeNote BridgeNote::fromMetadata(const SecureNoteMetadata& item) {
    return {.id = item.id(), .title = item.title, .common = BridgeItemCommon::make(item.common)};
}

// Besides the descriptive fields, the approval policy and the bound hosts go into the summary, so
// a list reader sees how the key may be used.
BridgeSSHKey BridgeSSHKey::fromMetadata(const SSHKeyMetadata& item) {
    return {.id = item.id(),
            .name = item.name,
            .comment = item.comment,
            .fingerprint = item.fingerprint,
            .publicKey = item.publicKey,
            .keyType = item.keyType,
            .approvalPolicy = item.approvalPolicy,
            .boundHosts = item.boundHosts,
            .common = BridgeItemCommon::make(item.common)};
}

} // namespace quorvel
