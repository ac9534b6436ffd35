#pragma once

#include "QuorvelBridgeHost/Grants/AgentJITScopeResolution.hpp"
#include "QuorvelBridgeHost/Vault/BridgeSecretVault.hpp"
#include "QuorvelBridgeHost/Vault/BridgeVault.hpp"

#include "KeysteadData/Keychain/KeychainStore.hpp"
#include "KeysteadData/Metadata/MetadataStore.hpp"
#include "KeysteadData/Vault/VaultCLIMetadataSnapshotStore.hpp"
#include "KeysteadData/Vault/VaultKeychainStore.hpp"
#include "KeysteadData/Vault/VaultMetadataStore.hpp"
#include "KeysteadData/Vault/VaultRepository.hpp"
#include "KeysteadWire/Records/AgentJITPreflightPayload.hpp"

#include "Platform/MainExecutor/MainExecutor.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// The bridge's vault over the app's own stores: the repository, which
// belongs to the main thread and is read there, and the metadata and
// keychain stores, which any thread may read. The same object answers the
// lists, the writes' checks and the secret reads.
class RepositoryBridgeVault final : public BridgeVault, public BridgeSecretVault {
public:
    struct Stores {
        // Main thread only.
        VaultRepository& repository;
        MetadataStore& accounts;
        VaultMetadataStoring& vaultMetadata;
        VaultKeychainStoring& vaultSecrets;
        const VaultCLIMetadataSnapshotStore& cliSnapshots;
        AccountKeychainStoring& accountSecrets;
    };

    RepositoryBridgeVault(Stores stores, platform::MainExecutor& mainExecutor);

    BridgeListPayload listPayload() override;
    // A preflight's references resolved against the repository's own
    // records, brought up to date first: nothing is copied or asked of the
    // keychain. An agent asks the same again and again while the vault
    // stays as it was, so the last resolution is kept with the repository's
    // revision and given again for the same references at that revision.
    // Throws as AgentJITPreflightResolver::resolve does, and what the reload
    // throws.
    std::vector<AgentJITScopeResolution> resolveReferences(const AgentJITPreflightPayload& payload);
    // Any thread, without waiting for the main one: what resolveReferences
    // would give now, when the last resolution was of the same references
    // and the repository would keep the records it was made from (asked of
    // the keychain's change stamps, so another process's write counts);
    // none otherwise, and resolveReferences makes it on the main thread.
    std::optional<std::vector<AgentJITScopeResolution>>
    keptResolution(const AgentJITPreflightPayload& payload);
    BridgeListPayload workspaceMetadataPayload(const BridgeRequest& request) override;
    bool passwordSecretExists(const platform::Uuid& id) override;
    bool apiKeySecretExists(const platform::Uuid& id) override;
    std::shared_ptr<const ChromeAutofillMatcher::PreparedPasswords> autofillPasswords() override;
    std::vector<BridgeAccount> accounts() override;

    std::vector<AccountMetadata> otpAccounts() override;
    std::optional<VaultCLIMetadataSnapshot> cliSnapshot() override;
    std::vector<PasswordMetadata> passwords() override;
    std::vector<APIKeyMetadata> apiKeys() override;
    std::vector<CertificateMetadata> certificates() override;
    std::vector<SecureNoteMetadata> notes() override;
    std::vector<SSHKeyMetadata> sshKeys() override;
    std::shared_ptr<const std::vector<PasswordMetadata>> sharedPasswords() override;
    std::shared_ptr<const std::vector<APIKeyMetadata>> sharedAPIKeys() override;
    std::shared_ptr<const std::vector<CertificateMetadata>> sharedCertificates() override;
    std::shared_ptr<const std::vector<SecureNoteMetadata>> sharedNotes() override;
    std::shared_ptr<const std::vector<SSHKeyMetadata>> sharedSSHKeys() override;
    VaultListStamp listStamp(VaultItemType type) override;
    std::optional<VaultCLIMetadataSnapshotStore::Revision> cliSnapshotRevision() override;
    platform::SecretBytes otpSecret(const platform::Uuid& accountID) override;
    platform::SecretBytes password(const platform::Uuid& id) override;
    platform::SecretBytes apiKey(const platform::Uuid& id) override;
    CertificateSecrets certificate(const platform::Uuid& id) override;
    platform::SecretBytes note(const platform::Uuid& id) override;
    SSHKeyPairSecrets sshKeyPair(const platform::Uuid& id) override;
    platform::SecretBytes sshPassphrase(const platform::Uuid& id) override;

private:
    // The steps that run on the main thread, each whole there.

    // Lists come often and mostly find the vault as the last one left it,
    // so the reload runs only when something changed.
    BridgeListPayload reloadIfChangedThenList();
    // None until the repository has loaded the vault once.
    std::optional<BridgeListPayload> loadedVaultMetadata();

    // `step` run on the main thread and waited for by the request's task;
    // run at once when asked there, where waiting would never end.
    template <class Step>
    auto onMain(Step step) {
        if (mainExecutor_.isMainThread()) {
            return (this->*step)();
        }
        return mainExecutor_.runOnMain([this, step] { return (this->*step)(); }).get();
    }

    std::vector<AgentJITScopeResolution> resolveAtCurrentRevision(const AgentJITPreflightPayload& payload);
    // The kept resolution of `payload` when it was made at `revision`.
    std::optional<std::vector<AgentJITScopeResolution>> keptAt(std::uint64_t revision,
                                                               const AgentJITPreflightPayload& payload);

    Stores stores_;
    platform::MainExecutor& mainExecutor_;
    // Written on the main thread, read on any under the lock.
    struct KeptResolution {
        std::uint64_t revision = 0;
        std::string requestedCommand;
        std::vector<AgentJITPreflightReference> references;
        std::vector<AgentJITScopeResolution> resolutions;
    };
    std::mutex keptMutex_;
    std::optional<KeptResolution> keptResolution_;
    // The autofill summaries, their websites as matching reads them, and the
    // names of the list and the snapshot they were made from; under
    // keptMutex_.
    struct KeptAutofill {
        VaultListStamp stamp;
        VaultCLIMetadataSnapshotStore::Revision snapshot;
        std::shared_ptr<const ChromeAutofillMatcher::PreparedPasswords> passwords;
    };
    std::optional<KeptAutofill> keptAutofill_;
};

} // namespace quorvel
