/*
 * Builds the data layer's objects as members of one DataServices and makes them reachable across
 * the process. The constructor joins stores, services and repositories by reference, `install`
 * puts an instance into a single process-wide slot, and each part's `shared()` looks in that slot
 * and answers with the instance's member. Nothing here creates an instance on demand, so one has
 * to be installed before an accessor is called.
 */
#include "KeysteadData/Services/DataServices.hpp"

#include "Platform/Files/Paths.hpp"

#include <stdexcept>
#include <string>

namespace quorvel {

namespace {

// Initialised at compile time, so the slot is already usable while other files' static objects are
// still being constructed.
constinit platform::ProcessWide<DataServices> gInstalled("DataServices::shared()");

// The installed services for the accessor `accessor` of one of their parts.
DataServices& installedFor(const char* accessor) {
    // Checked here so that the error names the accessor that was called, for example
    // KeychainStore::shared(); the slot itself was given only the name DataServices::shared().
    if (!gInstalled.isInstalled()) {
        throw std::logic_error(std::string(accessor) +
                               " was called before the program (or the test) installed its DataServices");
    }
    return gInstalled.get();
}

} // namespace

// Members are constructed in the order the class declares them, and each is handed references to
// earlier ones: the reconciler goes to every keychain and metadata store, the four stores to the
// reconciliation, and all of these to the repositories. Moving a declaration in the header could
// pass on a member not yet constructed. Destruction runs in reverse, so the repositories go before
// what they refer to. Without a `snapshotFolder` the snapshot store gets the parent of the
// application support directory, not that directory itself.
DataServices::DataServices(platform::Keychain& keychain, platform::MainExecutor& mainExecutor,
                           platform::NotificationCenter& notifications,
                           platform::DistributedNotificationCenter& distributedNotifications,
                           platform::UserDefaults& standardDefaults, const platform::Clock& clock,
                           CoreLogger& logger, std::optional<std::filesystem::path> snapshotFolder)
    : legacyReconciler_(standardDefaults, LegacyICloudSyncReconciler::StoreRole::shared),
      keychainStore_(keychain, legacyReconciler_), metadataStore_(keychainStore_, legacyReconciler_, logger),
      vaultKeychainStore_(keychain, legacyReconciler_),
      vaultMetadataKeychainStore_(keychain, legacyReconciler_),
      vaultMetadataStore_(vaultMetadataKeychainStore_, legacyReconciler_),
      legacyReconciliation_(legacyReconciler_, standardDefaults,
                            {keychainStore_, metadataStore_, vaultKeychainStore_, vaultMetadataStore_},
                            logger),
      importExportService_(logger, notifications, clock), vaultImportExportService_(logger, clock),
      cliMetadataSnapshotStore_(snapshotFolder
                                    ? std::move(*snapshotFolder)
                                    : platform::paths::applicationSupportDirectory().parent_path()),
      accountRepository_(keychainStore_, metadataStore_, &legacyReconciliation_, importExportService_, clock,
                         mainExecutor),
      vaultRepository_(vaultKeychainStore_, vaultMetadataStore_, &cliMetadataSnapshotStore_,
                       VaultExternalChangeNotifier(notifications, distributedNotifications), clock,
                       mainExecutor, &legacyReconciliation_, &vaultImportExportService_) {}

DataServices& DataServices::shared() {
    return gInstalled.get();
}

// The slot's result is passed on, so whoever installs holds the installation. `services` stays the
// caller's own object.
platform::ProcessWideInstallation DataServices::install(DataServices& services) {
    return gInstalled.install(services);
}

// Like the accessors below, looks up the installed instance anew on each call. The reference
// points into that instance, so it must not be kept beyond the instance's life.
LegacyICloudSyncReconciler& LegacyICloudSyncReconciler::shared() {
    return installedFor("LegacyICloudSyncReconciler::shared()").legacyReconciler();
}

KeychainStore& KeychainStore::shared() {
    return installedFor("KeychainStore::shared()").keychainStore();
}

MetadataStore& MetadataStore::shared() {
    return installedFor("MetadataStore::shared()").metadataStore();
}

VaultKeychainStore& VaultKeychainStore::shared() {
    return installedFor("VaultKeychainStore::shared()").vaultKeychainStore();
}

VaultMetadataStore& VaultMetadataStore::shared() {
    return installedFor("VaultMetadataStore::shared()").vaultMetadataStore();
}

LegacyICloudSyncReconciliation& LegacyICloudSyncReconciliation::shared() {
    return installedFor("LegacyICloudSyncReconciliation::shared()").legacyReconciliation();
}

ImportExportService& ImportExportService::shared() {
    return installedFor("ImportExportService::shared()").importExportService();
}

VaultImportExportService& VaultImportExportService::shared() {
    return installedFor("VaultImportExportService::shared()").vaultImportExportService();
}

VaultCLIMetadataSnapshotStore& VaultCLIMetadataSnapshotStore::shared() {
    return installedFor("VaultCLIMetadataSnapshotStore::shared()").cliMetadataSnapshotStore();
}

AccountRepository& AccountRepository::shared() {
    return installedFor("AccountRepository::shared()").accountRepository();
}

// The repository was built on the same objects that VaultKeychainStore::shared() and
// VaultMetadataStore::shared() return, so work through either route reaches the same stores.
VaultRepository& VaultRepository::shared() {
    return installedFor("VaultRepository::shared()").vaultRepository();
}

} // namespace quorvel
