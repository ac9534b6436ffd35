/*
 * Assembles a vault under one folder for the benchmarks: the secret and metadata stores share the
 * base's keychain and reconciler, and the repository is built over them. A caller can run
 * `executor` on the constructing thread while a worker sends requests, then stop it from that
 * worker.
 */
#pragma once

#include "KeysteadData/Vault/SecurityVaultMetadataKeychainStore.hpp"
#include "KeysteadData/Vault/VaultCLIMetadataSnapshotStore.hpp"
#include "KeysteadData/Vault/VaultExternalChangeNotifier.hpp"
#include "KeysteadData/Vault/VaultImportExportServing.hpp"
#include "KeysteadData/Vault/VaultKeychainStore.hpp"
#include "KeysteadData/Vault/VaultMetadataStore.hpp"
#include "KeysteadData/Vault/VaultRepository.hpp"

#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"

#include "KeychainFoundation.hpp"

#include <filesystem>
#include <optional>

namespace quorvel::bench {

// One process's vault stack over `folder`, as the app or the bridge builds
// it; the constructing thread is its main thread.
struct VaultStack : KeychainFoundation {
    // The lock file, snapshots and notifications take their paths from `folder`, so stacks given
    // different folders use different ones.
    explicit VaultStack(const std::filesystem::path& folder, VaultImportExportServing* service = nullptr)
        : KeychainFoundation(folder), secrets(keychain, reconciler), metadataKeychain(keychain, reconciler),
          metadata(metadataKeychain, reconciler, std::nullopt, folder / VaultMetadataStore::kLockFileName),
          snapshots(folder / "support"), distributed(folder / "notifications"),
          repository(secrets, metadata, &snapshots, VaultExternalChangeNotifier(local, distributed),
                     platform::systemClock(), executor, nullptr, service) {}

    // Members are constructed in declaration order, whatever the initializer list says, so each
    // must stay below those it is built from.
    VaultKeychainStore secrets;
    SecurityVaultMetadataKeychainStore metadataKeychain;
    VaultMetadataStore metadata;
    VaultCLIMetadataSnapshotStore snapshots;
    platform::NotificationCenter local;
    platform::DistributedNotificationCenter distributed;
    platform::MainExecutor executor;
    // Last, so it is destroyed first, while `snapshots`, handed over by address, still exists.
    VaultRepository repository;
};

} // namespace quorvel::bench
