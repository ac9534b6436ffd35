/*
 * Answers the bridge's lists, checks and secret reads from the app's own stores. Work on the
 * repository goes through onMain or its like in resolveReferences, because the repository belongs
 * to the main thread, while the other stores are called directly on the asking thread. Two results
 * are kept between requests, the last preflight resolution and the last autofill summaries, each
 * beside the revision or stamps it was made from. Both slots are guarded by keptMutex_, which is
 * held for comparing and copying and not while a result is being made.
 */
#include "QuorvelBridgeHost/VaultAccess/RepositoryBridgeVault.hpp"

#include "QuorvelBridgeHost/List/BridgeListPayloadFactory.hpp"
#include "QuorvelBridgeHost/Preflight/AgentJITPreflightResolver.hpp"

#include <utility>

namespace quorvel {

// Stores holds references, so copying it copies no store; the stores and the executor must outlive
// this object.
RepositoryBridgeVault::RepositoryBridgeVault(Stores stores, platform::MainExecutor& mainExecutor)
    : stores_(stores), mainExecutor_(mainExecutor) {}

BridgeListPayload RepositoryBridgeVault::listPayload() {
    return onMain(&RepositoryBridgeVault::reloadIfChangedThenList);
}

std::vector<AgentJITScopeResolution>
RepositoryBridgeVault::resolveReferences(const AgentJITPreflightPayload& payload) {
    // Blocking on get() from the main thread would wait for work that only this same thread can
    // run, so the step is called directly there.
    if (mainExecutor_.isMainThread()) {
        return resolveAtCurrentRevision(payload);
    }
    // Capturing payload by reference is sound because get() does not return before the step has
    // finished. It also rethrows what the step threw.
    return mainExecutor_.runOnMain([this, &payload] { return resolveAtCurrentRevision(payload); }).get();
}

std::vector<AgentJITScopeResolution>
RepositoryBridgeVault::resolveAtCurrentRevision(const AgentJITPreflightPayload& payload) {
    auto& repository = stores_.repository;
    // The reload comes before the revision is read, so a kept resolution is compared with the
    // records as they are now.
    repository.reloadIfChanged();
    if (auto kept = keptAt(repository.revision(), payload)) {
        return std::move(*kept);
    }
    {
        // The old resolution is dropped first, so if resolve throws, the slot stays empty. The
        // inner scope releases the lock before resolving, which lets keptResolution answer
        // meanwhile, and before the second lock below, since std::mutex cannot be locked twice by
        // one thread.
        const std::lock_guard lock(keptMutex_);
        keptResolution_.reset();
    }
    auto resolutions = AgentJITPreflightResolver::resolve(payload, repository);
    const std::lock_guard lock(keptMutex_);
    keptResolution_ =
        KeptResolution{repository.revision(), payload.requestedCommand, payload.references, resolutions};
    return resolutions;
}

std::optional<std::vector<AgentJITScopeResolution>>
RepositoryBridgeVault::keptResolution(const AgentJITPreflightPayload& payload) {
    // Without a revision, the records cannot be shown to be unchanged, and the caller has to go
    // through resolveReferences.
    const auto revision = stores_.repository.unchangedRevision();
    return revision ? keptAt(*revision, payload) : std::nullopt;
}

std::optional<std::vector<AgentJITScopeResolution>>
RepositoryBridgeVault::keptAt(std::uint64_t revision, const AgentJITPreflightPayload& payload) {
    // The resolution reads the references, the command and the records, and
    // nothing else.
    const std::lock_guard lock(keptMutex_);
    // References are compared as a list, so the same ones in another order count as a different
    // question and are resolved again.
    if (keptResolution_ && keptResolution_->revision == revision &&
        keptResolution_->requestedCommand == payload.requestedCommand &&
        keptResolution_->references == payload.references) {
        return keptResolution_->resolutions;
    }
    return std::nullopt;
}

BridgeListPayload RepositoryBridgeVault::workspaceMetadataPayload(const BridgeRequest& request) {
    // A request that needs the stored metadata skips the repository. Others use its loaded records
    // when there are some and fall through to the store when there are none.
    if (!BridgeListPayloadFactory::needsStoredVaultMetadata(request)) {
        if (auto fromRepository = onMain(&RepositoryBridgeVault::loadedVaultMetadata)) {
            return std::move(*fromRepository);
        }
    }
    return BridgeListPayloadFactory::loadAllVaultMetadata(stores_.vaultMetadata);
}

bool RepositoryBridgeVault::passwordSecretExists(const platform::Uuid& id) {
    return stores_.vaultSecrets.passwordExists(id);
}

bool RepositoryBridgeVault::apiKeySecretExists(const platform::Uuid& id) {
    return stores_.vaultSecrets.apiKeyExists(id);
}

std::shared_ptr<const ChromeAutofillMatcher::PreparedPasswords> RepositoryBridgeVault::autofillPasswords() {
    // The browser asks at every page: while the vault and the command line's
    // snapshot name the same records, the summaries made for the last page
    // serve, where making them again read and merged both files whole and
    // parsed every website. The names are taken before what they name, so a
    // change made meanwhile shows as a new name at the next page.
    const auto stamp = stores_.vaultMetadata.listStamp(VaultItemType::password);
    const auto snapshot = stores_.cliSnapshots.revision();
    // Without both names a later change could not be noticed, so the summaries are then made
    // afresh and not kept.
    const bool keepable = stamp && snapshot;
    if (keepable) {
        const std::lock_guard lock(keptMutex_);
        if (keptAutofill_ && keptAutofill_->stamp == stamp && keptAutofill_->snapshot == *snapshot) {
            return keptAutofill_->passwords;
        }
    }
    // Made outside the lock, so two pages asking together may both do the work; the later one to
    // finish fills the slot. Callers share ownership, so replacing the slot leaves summaries
    // already handed out intact.
    auto passwords = std::make_shared<const ChromeAutofillMatcher::PreparedPasswords>(
        BridgeListPayloadFactory::loadAutofillPasswords(stores_.vaultMetadata, stores_.cliSnapshots));
    if (keepable) {
        const std::lock_guard lock(keptMutex_);
        keptAutofill_ = KeptAutofill{stamp, *snapshot, passwords};
    }
    return passwords;
}

std::vector<BridgeAccount> RepositoryBridgeVault::accounts() {
    return BridgeListPayloadFactory::loadAccounts(stores_.accounts);
}

// The same store as accounts() reads, but as the stored metadata and not as the bridge's own
// account records.
std::vector<AccountMetadata> RepositoryBridgeVault::otpAccounts() {
    return stores_.accounts.loadAccountMetadata();
}

std::optional<VaultCLIMetadataSnapshot> RepositoryBridgeVault::cliSnapshot() {
    return stores_.cliSnapshots.load();
}

std::vector<PasswordMetadata> RepositoryBridgeVault::passwords() {
    return stores_.vaultMetadata.loadPasswords();
}

std::vector<APIKeyMetadata> RepositoryBridgeVault::apiKeys() {
    return stores_.vaultMetadata.loadAPIKeys();
}

std::vector<CertificateMetadata> RepositoryBridgeVault::certificates() {
    return stores_.vaultMetadata.loadCertificates();
}

std::vector<SecureNoteMetadata> RepositoryBridgeVault::notes() {
    return stores_.vaultMetadata.loadNotes();
}

std::vector<SSHKeyMetadata> RepositoryBridgeVault::sshKeys() {
    return stores_.vaultMetadata.loadSSHKeys();
}

std::shared_ptr<const std::vector<PasswordMetadata>> RepositoryBridgeVault::sharedPasswords() {
    return stores_.vaultMetadata.sharedPasswords();
}

std::shared_ptr<const std::vector<APIKeyMetadata>> RepositoryBridgeVault::sharedAPIKeys() {
    return stores_.vaultMetadata.sharedAPIKeys();
}

std::shared_ptr<const std::vector<CertificateMetadata>> RepositoryBridgeVault::sharedCertificates() {
    return stores_.vaultMetadata.sharedCertificates();
}

std::shared_ptr<const std::vector<SecureNoteMetadata>> RepositoryBridgeVault::sharedNotes() {
    return stores_.vaultMetadata.sharedNotes();
}

std::shared_ptr<const std::vector<SSHKeyMetadata>> RepositoryBridgeVault::sharedSSHKeys() {
    return stores_.vaultMetadata.sharedSSHKeys();
}

VaultListStamp RepositoryBridgeVault::listStamp(VaultItemType type) {
    return stores_.vaultMetadata.listStamp(type);
}

std::optional<VaultCLIMetadataSnapshotStore::Revision> RepositoryBridgeVault::cliSnapshotRevision() {
    return stores_.cliSnapshots.revision();
}

// One-time password secrets come from the account keychain store; the secret reads below use the
// vault's.
platform::SecretBytes RepositoryBridgeVault::otpSecret(const platform::Uuid& accountID) {
    return stores_.accountSecrets.readSecret(accountID);
}

platform::SecretBytes RepositoryBridgeVault::password(const platform::Uuid& id) {
    return stores_.vaultSecrets.readPassword(id);
}

platform::SecretBytes RepositoryBridgeVault::apiKey(const platform::Uuid& id) {
    return stores_.vaultSecrets.readAPIKey(id);
}

CertificateSecrets RepositoryBridgeVault::certificate(const platform::Uuid& id) {
    return stores_.vaultSecrets.readCertificate(id);
}

platform::SecretBytes RepositoryBridgeVault::note(const platform::Uuid& id) {
    return stores_.vaultSecrets.readNote(id);
}

SSHKeyPairSecrets RepositoryBridgeVault::sshKeyPair(const platform::Uuid& id) {
    return stores_.vaultSecrets.readSSHKeyPair(id);
}

platform::SecretBytes RepositoryBridgeVault::sshPassphrase(const platform::Uuid& id) {
    return stores_.vaultSecrets.readSSHPassphrase(id);
}

BridgeListPayload RepositoryBridgeVault::reloadIfChangedThenList() {
    // Reloading and building the payload are one main-thread step, so no other main-thread work
    // can change the repository between them.
    stores_.repository.reloadIfChanged();
    return BridgeListPayloadFactory::makeListPayload(
        BridgeListPayloadFactory::loadAccounts(stores_.accounts), stores_.repository,
        BridgeListPayloadFactory::SecretExistenceTests::of(stores_.vaultSecrets));
}

std::optional<BridgeListPayload> RepositoryBridgeVault::loadedVaultMetadata() {
    // An unloaded repository gives none and not an empty payload, which would read as a vault
    // without items.
    if (!stores_.repository.hasLoadedVaultState()) {
        return std::nullopt;
    }
    return BridgeListPayloadFactory::makeVaultMetadataPayload(stores_.repository);
}

} // namespace quorvel
