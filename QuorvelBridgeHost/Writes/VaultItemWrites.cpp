#include "QuorvelBridgeHost/Writes/VaultItemWrites.hpp"

#include "KeysteadCore/SSHAgent/SSHKeyTypeDetector.hpp"
#include "KeysteadTerms/Vault/CertificatePEM.hpp"

#include "Platform/Text/Text.hpp"

#include <string>
#include <utility>

namespace quorvel::VaultItemWrites {

namespace {

using platform::Date;
using platform::SecretBytes;

// Scrape machine fields describe where a scraped item came from; an item
// that is not scraped keeps none, whatever was sent.
VaultItemCommon newCommon(const VaultWriteCommon& sent, Date now) {
    VaultItemCommon common;
    common.folderPath = sent.folderPath;
    common.createdAt = now;
    common.modifiedAt = now;
    common.isScraped = sent.isScraped.value_or(false);
    if (common.isScraped) {
        common.scrapeMachineName = sent.scrapeMachineName;
        common.scrapeMachineId = sent.scrapeMachineId;
    }
    common.environments = sent.environments.value_or(std::vector<std::string>{});
    return common;
}

template <class T>
T either(const std::optional<T>& sent, const T& stored) {
    return sent ? *sent : stored;
}

template <class T>
std::optional<T> either(const std::optional<T>& sent, const std::optional<T>& stored) {
    return sent ? sent : stored;
}

VaultItemCommon mergedCommon(const VaultItemCommon& stored, const VaultWriteCommon& sent, Date now) {
    VaultItemCommon common = stored;
    common.modifiedAt = now;
    if (sent.clearFolder.value_or(false)) {
        common.folderPath.reset();
    } else if (sent.folderPath) {
        common.folderPath = sent.folderPath;
    }
    common.isScraped = either(sent.isScraped, stored.isScraped);
    if (common.isScraped) {
        common.scrapeMachineName = either(sent.scrapeMachineName, stored.scrapeMachineName);
        common.scrapeMachineId = either(sent.scrapeMachineId, stored.scrapeMachineId);
    } else {
        common.scrapeMachineName.reset();
        common.scrapeMachineId.reset();
    }
    common.environments = either(sent.environments, stored.environments);
    return common;
}

// The expiry of passwords and API keys: clearing wins; a new expiry turns
// destruction on expiry on.
void mergeExpiry(std::optional<Date>& expiresAt, bool& autoDestroy, const std::optional<Date>& sentExpiry,
                 const std::optional<bool>& clearExpiry) {
    if (clearExpiry.value_or(false)) {
        expiresAt.reset();
        autoDestroy = false;
    } else if (sentExpiry) {
        expiresAt = sentExpiry;
        autoDestroy = true;
    }
}

// Stored key bytes pass through text on their way back, so an invalid
// sequence comes back as U+FFFD.
std::string asText(std::span<const std::uint8_t> bytes) {
    return platform::text::sanitizeUTF8(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::vector<std::uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

} // namespace

std::optional<std::string> separatePrivateKey(CertificateWritePayload& payload) {
    if (!payload.certificate || !CertificatePEM::holdsPrivateKey(payload.certificate->view())) {
        return std::nullopt;
    }
    auto parts = CertificatePEM::split(payload.certificate->view());
    if (parts.certificates.empty()) {
        return std::string(certificateTextWithoutCertificateMessage);
    }
    if (payload.privateKey) {
        return std::string(twoPrivateKeysMessage);
    }
    payload.certificate = std::move(parts.certificates);
    payload.privateKey = std::move(parts.privateKeys);
    return std::nullopt;
}

PasswordItem newPassword(const PasswordWritePayload& payload, const platform::Uuid& id, Date now) {
    return PasswordItem(id, {.name = payload.name.value_or(""),
                             .username = payload.username.value_or(""),
                             .password = payload.password.value_or(SecretBytes()),
                             .website = payload.website,
                             .notes = payload.notes,
                             .expiresAt = payload.expiresAt,
                             .autoDestroyOnExpiry = payload.expiresAt.has_value(),
                             .common = newCommon(payload.common, now)});
}

APIKeyItem newAPIKey(const APIKeyWritePayload& payload, const platform::Uuid& id, Date now) {
    return APIKeyItem(id, {.name = payload.name.value_or(""),
                           .key = payload.key.value_or(SecretBytes()),
                           .website = payload.website,
                           .notes = payload.notes,
                           .expiresAt = payload.expiresAt,
                           .autoDestroyOnExpiry = payload.expiresAt.has_value(),
                           .common = newCommon(payload.common, now)});
}

CertificateItem newCertificate(const CertificateWritePayload& payload, const platform::Uuid& id, Date now) {
    return CertificateItem(id, {.name = payload.name.value_or(""),
                                .certificateData = payload.certificate.value_or(SecretBytes()),
                                .privateKeyData = payload.privateKey,
                                .notes = payload.notes,
                                .common = newCommon(payload.common, now)});
}

SecureNoteItem newNote(const NoteWritePayload& payload, const platform::Uuid& id, Date now) {
    return SecureNoteItem(id, {.title = payload.title.value_or(""),
                               .content = payload.content.value_or(SecretBytes()),
                               .common = newCommon(payload.common, now)});
}

SSHKeyItem newSSHKey(const SSHKeyWritePayload& payload, const platform::Uuid& id, Date now) {
    const std::string publicKey = payload.publicKey.value_or("");
    return SSHKeyItem(id,
                      {.name = payload.name.value_or(""),
                       .publicKey = bytesOf(publicKey),
                       .privateKey = payload.privateKey.value_or(SecretBytes()),
                       .comment = payload.comment.value_or(""),
                       .fingerprint = payload.fingerprint.value_or(""),
                       .keyType = payload.keyType.value_or(SSHKeyTypeDetector::detect(publicKey)),
                       .approvalPolicy = payload.approvalPolicy.value_or(SSHKeyApprovalPolicy::sessionBased),
                       .boundHosts = payload.boundHosts.value_or(std::vector<std::string>{}),
                       .common = newCommon(payload.common, now)});
}

PasswordItem merged(const PasswordItem& stored, const PasswordWritePayload& payload, Date now) {
    PasswordItemFields fields = stored;
    fields.name = either(payload.name, stored.name);
    fields.username = either(payload.username, stored.username);
    fields.password = either(payload.password, stored.password);
    fields.website = either(payload.website, stored.website);
    fields.notes = either(payload.notes, stored.notes);
    mergeExpiry(fields.expiresAt, fields.autoDestroyOnExpiry, payload.expiresAt, payload.clearExpiresAt);
    fields.common = mergedCommon(stored.common, payload.common, now);
    return PasswordItem(stored.id(), std::move(fields));
}

APIKeyItem merged(const APIKeyItem& stored, const APIKeyWritePayload& payload, Date now) {
    APIKeyItemFields fields = stored;
    fields.name = either(payload.name, stored.name);
    fields.key = either(payload.key, stored.key);
    fields.website = either(payload.website, stored.website);
    fields.notes = either(payload.notes, stored.notes);
    mergeExpiry(fields.expiresAt, fields.autoDestroyOnExpiry, payload.expiresAt, payload.clearExpiresAt);
    fields.common = mergedCommon(stored.common, payload.common, now);
    return APIKeyItem(stored.id(), std::move(fields));
}

CertificateItem merged(const CertificateItem& stored, const CertificateWritePayload& payload, Date now) {
    CertificateItemFields fields = stored;
    fields.name = either(payload.name, stored.name);
    fields.certificateData = either(payload.certificate, stored.certificateData);
    if (payload.clearPrivateKey.value_or(false)) {
        fields.privateKeyData.reset();
    } else if (payload.privateKey) {
        fields.privateKeyData = payload.privateKey;
    }
    fields.notes = either(payload.notes, stored.notes);
    fields.common = mergedCommon(stored.common, payload.common, now);
    return CertificateItem(stored.id(), std::move(fields));
}

SecureNoteItem merged(const SecureNoteItem& stored, const NoteWritePayload& payload, Date now) {
    SecureNoteItemFields fields = stored;
    fields.title = either(payload.title, stored.title);
    fields.content = either(payload.content, stored.content);
    fields.common = mergedCommon(stored.common, payload.common, now);
    return SecureNoteItem(stored.id(), std::move(fields));
}

SSHKeyItem merged(const SSHKeyItem& stored, const SSHKeyWritePayload& payload, Date now) {
    SSHKeyItemFields fields = stored;
    fields.name = either(payload.name, stored.name);
    fields.publicKey = bytesOf(payload.publicKey ? *payload.publicKey : asText(stored.publicKey));
    if (payload.privateKey) {
        fields.privateKey = *payload.privateKey;
    } else {
        std::string text = asText(stored.privateKey.span());
        fields.privateKey = SecretBytes(text);
        platform::secureWipe(text);
    }
    fields.comment = either(payload.comment, stored.comment);
    fields.fingerprint = either(payload.fingerprint, stored.fingerprint);
    fields.keyType = either(payload.keyType, stored.keyType);
    fields.approvalPolicy = either(payload.approvalPolicy, stored.approvalPolicy);
    fields.boundHosts = either(payload.boundHosts, stored.boundHosts);
    fields.common = mergedCommon(stored.common, payload.common, now);
    return SSHKeyItem(stored.id(), std::move(fields));
}

} // namespace quorvel::VaultItemWrites
