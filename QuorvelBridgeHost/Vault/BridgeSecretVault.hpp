#pragma once

#include "KeysteadData/Metadata/AccountMetadata.hpp"
#include "KeysteadData/Vault/VaultCLIMetadataSnapshot.hpp"
#include "KeysteadData/Vault/VaultCLIMetadataSnapshotStore.hpp"
#include "KeysteadData/Vault/VaultKeychainStore.hpp"
#include "KeysteadData/Vault/VaultMetadataStore.hpp"

#include "Platform/Files/Uuid.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace quorvel {

// The vault as the secret reads see it: the items a read's query is
// matched against, then the one secret it hands out. None of these needs
// the repository, so a read's task asks them without waiting for the main
// thread. Each throws what the store behind it throws.
class BridgeSecretVault {
public:
    virtual ~BridgeSecretVault() = default;

    // The OTP accounts.
    virtual std::vector<AccountMetadata> otpAccounts() = 0;
    // What the command-line tool last wrote of the vault; none when it
    // wrote nothing.
    virtual std::optional<VaultCLIMetadataSnapshot> cliSnapshot() = 0;
    virtual std::vector<PasswordMetadata> passwords() = 0;
    virtual std::vector<APIKeyMetadata> apiKeys() = 0;
    virtual std::vector<CertificateMetadata> certificates() = 0;
    virtual std::vector<SecureNoteMetadata> notes() = 0;
    virtual std::vector<SSHKeyMetadata> sshKeys() = 0;
    // The same lists, shared with the store where it keeps them: a reader
    // that keeps one holds no copy of its own.
    virtual std::shared_ptr<const std::vector<PasswordMetadata>> sharedPasswords() {
        return std::make_shared<const std::vector<PasswordMetadata>>(passwords());
    }
    virtual std::shared_ptr<const std::vector<APIKeyMetadata>> sharedAPIKeys() {
        return std::make_shared<const std::vector<APIKeyMetadata>>(apiKeys());
    }
    virtual std::shared_ptr<const std::vector<CertificateMetadata>> sharedCertificates() {
        return std::make_shared<const std::vector<CertificateMetadata>>(certificates());
    }
    virtual std::shared_ptr<const std::vector<SecureNoteMetadata>> sharedNotes() {
        return std::make_shared<const std::vector<SecureNoteMetadata>>(notes());
    }
    virtual std::shared_ptr<const std::vector<SSHKeyMetadata>> sharedSSHKeys() {
        return std::make_shared<const std::vector<SSHKeyMetadata>>(sshKeys());
    }

    // Names for what the kind's list above and the snapshot would give now,
    // so that a reader may keep what it made of them while the names stay
    // the same. Asked before the list or snapshot they name: whatever
    // changes in between shows as another name at the next ask. The empty
    // stamp and none when the vault cannot tell, which keeps nothing.
    virtual VaultListStamp listStamp(VaultItemType) { return {}; }
    virtual std::optional<VaultCLIMetadataSnapshotStore::Revision> cliSnapshotRevision() {
        return std::nullopt;
    }

    virtual platform::SecretBytes otpSecret(const platform::Uuid& accountID) = 0;
    virtual platform::SecretBytes password(const platform::Uuid& id) = 0;
    virtual platform::SecretBytes apiKey(const platform::Uuid& id) = 0;
    virtual CertificateSecrets certificate(const platform::Uuid& id) = 0;
    virtual platform::SecretBytes note(const platform::Uuid& id) = 0;
    virtual SSHKeyPairSecrets sshKeyPair(const platform::Uuid& id) = 0;
    // Throws for a key without a passphrase.
    virtual platform::SecretBytes sshPassphrase(const platform::Uuid& id) = 0;
};

} // namespace quorvel
