#pragma once

#include "KeysteadData/Accounts/AccountRepository.hpp"
#include "KeysteadData/Accounts/ImportExportService.hpp"
#include "KeysteadData/ImportExport/VaultImportExportService.hpp"
#include "KeysteadData/Keychain/KeychainStore.hpp"
#include "KeysteadData/Keychain/LegacyICloudSyncReconciler.hpp"
#include "KeysteadData/Legacy/LegacyICloudSyncReconciliation.hpp"
#include "KeysteadData/Metadata/MetadataStore.hpp"
#include "KeysteadData/Vault/SecurityVaultMetadataKeychainStore.hpp"
#include "KeysteadData/Vault/VaultCLIMetadataSnapshotStore.hpp"
#include "KeysteadData/Vault/VaultKeychainStore.hpp"
#include "KeysteadData/Vault/VaultMetadataStore.hpp"
#include "KeysteadData/Vault/VaultRepository.hpp"

#include "KeysteadCore/Logging/CoreLogger.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Keychain/Keychain.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/ProcessWide/ProcessWide.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

namespace quorvel {

// The data layer of one process, wired once from what its main hands in:
// the legacy move's state over the standard defaults, the account and vault
// keychain and metadata stores, the legacy move, the account and the vault
// import and export services, the command-line snapshot file (under `snapshotFolder`
// when given, else under the user's data folder), and both repositories. The
// `shared()` accessors of those types answer with the members of the
// installed instance.
//
// Construction reads and writes nothing (the stores resolve their file
// paths, so there must be a home). The collaborators outlive it; the main
// executor's thread is the repositories' main thread.
class DataServices {
public:
    DataServices(platform::Keychain& keychain, platform::MainExecutor& mainExecutor,
                 platform::NotificationCenter& notifications,
                 platform::DistributedNotificationCenter& distributedNotifications,
                 platform::UserDefaults& standardDefaults, const platform::Clock& clock, CoreLogger& logger,
                 std::optional<std::filesystem::path> snapshotFolder = std::nullopt);
    DataServices(const DataServices&) = delete;
    DataServices& operator=(const DataServices&) = delete;

    // The installed instance; std::logic_error when none is. Composition
    // roots only.
    static DataServices& shared();
    // Refused (std::logic_error) while another is installed.
    static platform::ProcessWideInstallation install(DataServices& services);

    LegacyICloudSyncReconciler& legacyReconciler() noexcept { return legacyReconciler_; }
    KeychainStore& keychainStore() noexcept { return keychainStore_; }
    MetadataStore& metadataStore() noexcept { return metadataStore_; }
    VaultKeychainStore& vaultKeychainStore() noexcept { return vaultKeychainStore_; }
    VaultMetadataStore& vaultMetadataStore() noexcept { return vaultMetadataStore_; }
    LegacyICloudSyncReconciliation& legacyReconciliation() noexcept { return legacyReconciliation_; }
    ImportExportService& importExportService() noexcept { return importExportService_; }
    VaultImportExportService& vaultImportExportService() noexcept { return vaultImportExportService_; }
    VaultCLIMetadataSnapshotStore& cliMetadataSnapshotStore() noexcept { return cliMetadataSnapshotStore_; }
    AccountRepository& accountRepository() noexcept { return accountRepository_; }
    VaultRepository& vaultRepository() noexcept { return vaultRepository_; }

private:
    LegacyICloudSyncReconciler legacyReconciler_;
    KeychainStore keychainStore_;
    MetadataStore metadataStore_;
    VaultKeychainStore vaultKeychainStore_;
    SecurityVaultMetadataKeychainStore vaultMetadataKeychainStore_;
    VaultMetadataStore vaultMetadataStore_;
    LegacyICloudSyncReconciliation legacyReconciliation_;
    ImportExportService importExportService_;
    VaultImportExportService vaultImportExportService_;
    VaultCLIMetadataSnapshotStore cliMetadataSnapshotStore_;
    AccountRepository accountRepository_;
    VaultRepository vaultRepository_;
};

} // namespace quorvel
