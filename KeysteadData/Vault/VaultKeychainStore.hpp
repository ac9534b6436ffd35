#pragma once

#include "KeysteadData/Keychain/KeychainItemAccess.hpp"
#include "KeysteadData/Keychain/LegacyICloudSyncReconciler.hpp"

#include "KeysteadTerms/Vault/VaultItemKind.hpp"

#include "Platform/Files/Uuid.hpp"
#include "Platform/Keychain/Keychain.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The answer of a secret existence probe: `unavailable` when the keychain
// cannot tell now, so that callers never take a refusal for a missing item.
enum class SecretExistence { present, missing, unavailable };

struct CertificateSecrets {
    platform::SecretBytes certificate;
    std::optional<platform::SecretBytes> privateKey;
};

struct SSHKeyPairSecrets {
    platform::SecretBytes publicKey;
    platform::SecretBytes privateKey;
};

// The secrets of many items at once: each place a secret can be kept is
// listed once, on first need, instead of asked once per item. A place that
// cannot be listed is asked per key, as without the listing. Holds what it
// listed: for one pass over the items, not to keep.
class VaultSecretListing {
public:
    virtual ~VaultSecretListing() = default;
    // As VaultKeychainStoring::secretExistence.
    virtual SecretExistence existence(const std::string& key) noexcept = 0;
    // Whether a copy of the key may be left where a delete of it reaches;
    // true when a place could not be listed.
    virtual bool mayHold(const std::string& key) noexcept = 0;
};

// The secret storage of the vault item kinds, by item identifier.
class VaultKeychainStoring {
public:
    virtual ~VaultKeychainStoring() = default;

    virtual std::unique_ptr<VaultSecretListing> listSecrets() = 0;
    // As platform::Keychain::changeStamp, for the keychain the secrets are
    // kept in. Never throws.
    virtual std::optional<platform::KeychainChangeStamp> changeStamp() noexcept { return std::nullopt; }
    // Runs `work` with its secret writes, and those of any store over the
    // same keychain, kept as one change: all when it returns, none when it
    // throws (the exception passes on). A store that cannot keep them
    // together just runs it. A failed commit throws KeychainError.
    virtual void writeTogether(const std::function<void()>& work) { work(); }
    // Runs `work`, which only reads secrets, with its reads of one snapshot
    // of the keychain where the store can: many reads cost less so.
    virtual void readTogether(const std::function<void()>& work) { work(); }

    // Whether the secret under `key` (kind prefix and identifier) exists;
    // `unavailable` when the keychain cannot tell. Never throws.
    virtual SecretExistence secretExistence(const std::string& key) noexcept = 0;

    // Each save in order, as the kinds' calls below would make them one
    // after another (under keys of secretKey()): the secrets of many items
    // cost less so. The first failure throws as its save would, with
    // `saved` the number of saves made before it.
    virtual void saveInOrder(std::span<const KeychainSecretSave> saves, std::size_t& saved) = 0;

    virtual void savePassword(std::span<const std::uint8_t> password, const platform::Uuid& id) = 0;
    virtual platform::SecretBytes readPassword(const platform::Uuid& id) = 0;
    virtual bool passwordExists(const platform::Uuid& id) = 0;
    virtual void deletePassword(const platform::Uuid& id) = 0;

    virtual void saveAPIKey(std::span<const std::uint8_t> apiKey, const platform::Uuid& id) = 0;
    virtual platform::SecretBytes readAPIKey(const platform::Uuid& id) = 0;
    virtual bool apiKeyExists(const platform::Uuid& id) = 0;
    virtual void deleteAPIKey(const platform::Uuid& id) = 0;

    virtual void saveNote(std::span<const std::uint8_t> content, const platform::Uuid& id) = 0;
    virtual platform::SecretBytes readNote(const platform::Uuid& id) = 0;
    virtual bool noteExists(const platform::Uuid& id) = 0;
    virtual void deleteNote(const platform::Uuid& id) = 0;

    // Without a private key, a stored one is left as it is.
    virtual void saveCertificate(std::span<const std::uint8_t> certificate,
                                 std::optional<std::span<const std::uint8_t>> privateKey,
                                 const platform::Uuid& id) = 0;
    // The private key is absent when it cannot be read.
    virtual CertificateSecrets readCertificate(const platform::Uuid& id) = 0;
    virtual bool certificateExists(const platform::Uuid& id) = 0;
    virtual void deleteCertificate(const platform::Uuid& id) = 0;
    virtual void deleteCertificatePrivateKey(const platform::Uuid& id) = 0;

    virtual void saveSSHKeyPair(std::span<const std::uint8_t> publicKey,
                                std::span<const std::uint8_t> privateKey, const platform::Uuid& id) = 0;
    virtual SSHKeyPairSecrets readSSHKeyPair(const platform::Uuid& id) = 0;
    virtual bool sshKeyPairExists(const platform::Uuid& id) = 0;
    virtual SecretExistence sshKeyExistence(const platform::Uuid& id) = 0;
    virtual void saveSSHPassphrase(std::span<const std::uint8_t> passphrase, const platform::Uuid& id) = 0;
    virtual platform::SecretBytes readSSHPassphrase(const platform::Uuid& id) = 0;
    virtual void deleteSSHKey(const platform::Uuid& id) = 0;
};

// What the legacy reconciliation run asks of the vault keychain; each
// returns the keys of required secrets that have no copy anywhere.
class LegacyVaultSecretReconciling {
public:
    virtual ~LegacyVaultSecretReconciling() = default;
    virtual bool reconcileLegacySecret(const std::string& key, bool required) = 0;
    virtual std::vector<std::string> reconcileCertificateSecrets(const platform::Uuid& id) = 0;
    virtual std::vector<std::string> reconcileSSHKeySecrets(const platform::Uuid& id) = 0;
};

// The secrets of vault items as generic passwords of "com.quorvel.vault" in
// the process's preferred access group, one item per secret part keyed by
// kind prefix and identifier. Reads, probes and deletes also reach the
// legacy service "com.keystead.vault", which is never written; a copy found
// there or in the synchronizable scope is copied to the current service when
// read (not while the legacy move is due). Failures are KeychainError.
class VaultKeychainStore final : public VaultKeychainStoring, public LegacyVaultSecretReconciling {
public:
    using Bytes = std::span<const std::uint8_t>;
    using Uuid = platform::Uuid;

    static constexpr const char* kService = "com.quorvel.vault";
    static constexpr const char* kLegacyService = "com.keystead.vault";

    // The prefixes of the kinds' secrets, as the kind descriptions keep them.
    static constexpr std::string_view kPasswordPrefix =
        vaultItemKind(VaultItemType::password).secretParts[0].prefix;
    static constexpr std::string_view kAPIKeyPrefix =
        vaultItemKind(VaultItemType::apiKey).secretParts[0].prefix;
    static constexpr std::string_view kCertificatePrefix =
        vaultItemKind(VaultItemType::certificate).secretParts[0].prefix;
    static constexpr std::string_view kCertificatePrivateKeyPrefix =
        vaultItemKind(VaultItemType::certificate).secretParts[1].prefix;
    static constexpr std::string_view kNotePrefix =
        vaultItemKind(VaultItemType::secureNote).secretParts[0].prefix;
    static constexpr std::string_view kSSHPublicKeyPrefix =
        vaultItemKind(VaultItemType::sshKey).secretParts[0].prefix;
    static constexpr std::string_view kSSHPrivateKeyPrefix =
        vaultItemKind(VaultItemType::sshKey).secretParts[1].prefix;
    static constexpr std::string_view kSSHPassphrasePrefix =
        vaultItemKind(VaultItemType::sshKey).secretParts[2].prefix;

    // The key of one secret part: prefix, then the identifier in upper case.
    static std::string secretKey(std::string_view prefix, const platform::Uuid& id);

    // The one of the installed DataServices (std::logic_error when none is
    // installed). Composition roots only.
    static VaultKeychainStore& shared();

    VaultKeychainStore(platform::Keychain& keychain, const LegacyICloudSyncReconciler& reconciler);

    platform::SecretBytes readSecret(const std::string& key);
    void saveSecret(std::span<const std::uint8_t> data, const std::string& key);
    void deleteSecret(const std::string& key);
    bool secretExists(const std::string& key);
    // Never throws.
    SecretExistence secretExistence(const std::string& key) noexcept override;
    std::unique_ptr<VaultSecretListing> listSecrets() override;
    std::optional<platform::KeychainChangeStamp> changeStamp() noexcept override;
    void writeTogether(const std::function<void()>& work) override;
    void readTogether(const std::function<void()>& work) override;

    void saveInOrder(std::span<const KeychainSecretSave> saves, std::size_t& saved) override {
        access_.saveInOrder(saves, saved);
    }

    void savePassword(Bytes password, const Uuid& id) override {
        saveSecret(password, key(Kind::password, id));
    }
    platform::SecretBytes readPassword(const Uuid& id) override {
        return readSecret(key(Kind::password, id));
    }
    bool passwordExists(const Uuid& id) override { return secretExists(key(Kind::password, id)); }
    void deletePassword(const Uuid& id) override { deleteSecrets(Kind::password, id); }

    void saveAPIKey(Bytes apiKey, const Uuid& id) override { saveSecret(apiKey, key(Kind::apiKey, id)); }
    platform::SecretBytes readAPIKey(const Uuid& id) override { return readSecret(key(Kind::apiKey, id)); }
    bool apiKeyExists(const Uuid& id) override { return secretExists(key(Kind::apiKey, id)); }
    void deleteAPIKey(const Uuid& id) override { deleteSecrets(Kind::apiKey, id); }

    void saveNote(Bytes content, const Uuid& id) override { saveSecret(content, key(Kind::secureNote, id)); }
    platform::SecretBytes readNote(const Uuid& id) override { return readSecret(key(Kind::secureNote, id)); }
    bool noteExists(const Uuid& id) override { return secretExists(key(Kind::secureNote, id)); }
    void deleteNote(const Uuid& id) override { deleteSecrets(Kind::secureNote, id); }

    void saveCertificate(Bytes certificate, std::optional<Bytes> privateKey, const Uuid& id) override;
    CertificateSecrets readCertificate(const Uuid& id) override;
    bool certificateExists(const Uuid& id) override { return secretExists(key(Kind::certificate, id)); }
    void deleteCertificate(const Uuid& id) override { deleteSecrets(Kind::certificate, id); }
    void deleteCertificatePrivateKey(const Uuid& id) override;

    void saveSSHKeyPair(Bytes publicKey, Bytes privateKey, const Uuid& id) override;
    SSHKeyPairSecrets readSSHKeyPair(const Uuid& id) override;
    bool sshKeyPairExists(const Uuid& id) override;
    SecretExistence sshKeyExistence(const Uuid& id) override;
    void saveSSHPassphrase(Bytes passphrase, const Uuid& id) override;
    platform::SecretBytes readSSHPassphrase(const Uuid& id) override;
    void deleteSSHKey(const Uuid& id) override { deleteSecrets(Kind::sshKey, id); }

    bool reconcileLegacySecret(const std::string& key, bool required) override;
    std::vector<std::string> reconcileCertificateSecrets(const Uuid& id) override {
        return reconcileSecrets(Kind::certificate, id);
    }
    std::vector<std::string> reconcileSSHKeySecrets(const Uuid& id) override {
        return reconcileSecrets(Kind::sshKey, id);
    }

    // What the places listed for the last listings held, kept while the
    // keychain's change stamp stays the same.
    struct ListedPlaces;

private:
    using Kind = VaultItemType;

    // The key of the first secret part of the kind.
    static std::string key(VaultItemType type, const Uuid& id) {
        return secretKey(vaultItemKind(type).secretParts.front().prefix, id);
    }
    // The parts an item always has in order, failures reaching the caller;
    // then the others, whose failures are passed over.
    void deleteSecrets(VaultItemType type, const Uuid& id);
    // The keys of the parts an item always has that no copy settled.
    std::vector<std::string> reconcileSecrets(VaultItemType type, const Uuid& id);

    KeychainItemAccess access_;
    std::shared_ptr<ListedPlaces> listed_;
};

} // namespace quorvel
