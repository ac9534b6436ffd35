/*
 * Builds the account and vault stores for tests, wired together over a keychain, reconciler and
 * clock that the caller supplies. MoveStack assembles the four stores that a legacy move needs,
 * and its move can be handed to an AccountStack to guard that repository. Several stacks over one
 * keychain act like separate processes: each has its own stores, logger and notification centre
 * and meets the others only through what is stored. In both structs the members are declared in
 * dependency order, because that is the order in which they are built.
 */
#pragma once

#include "KeysteadData/Accounts/AccountRepository.hpp"
#include "KeysteadData/Accounts/ImportExportService.hpp"
#include "KeysteadData/Keychain/KeychainStore.hpp"
#include "KeysteadData/Legacy/LegacyICloudSyncReconciliation.hpp"
#include "KeysteadData/Metadata/MetadataStore.hpp"
#include "KeysteadData/Vault/SecurityVaultMetadataKeychainStore.hpp"
#include "KeysteadData/Vault/VaultKeychainStore.hpp"
#include "KeysteadData/Vault/VaultMetadataStore.hpp"

#include "KeysteadCore/Logging/CoreLogger.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace quorvel::testing_support {

// Every store the legacy move works through, over one keychain and one
// settings suite, as each process builds them.
struct MoveStack {
    // Both metadata lock files sit in the temporary directory, independent of where the reconciler
    // keeps its own lock.
    MoveStack(platform::Keychain& keychain, platform::UserDefaults& suite,
              const LegacyICloudSyncReconciler& reconciler, const platform::Clock& clock,
              bool underTestHost = false)
        : logger(output, clock), accountStore(keychain, reconciler),
          accountMetadata(accountStore, reconciler, logger,
                          platform::paths::temporaryDirectory() / "account-metadata.lock"),
          vaultMetadataKeychain(keychain, reconciler),
          vaultMetadata(vaultMetadataKeychain, reconciler, std::nullopt,
                        platform::paths::temporaryDirectory() / "vault-metadata.lock"),
          vaultSecrets(keychain, reconciler),
          move(reconciler, suite, {accountStore, accountMetadata, vaultSecrets, vaultMetadata}, logger,
               underTestHost) {}

    std::ostringstream output;
    CoreLogger logger;
    KeychainStore accountStore;
    MetadataStore accountMetadata;
    SecurityVaultMetadataKeychainStore vaultMetadataKeychain;
    VaultMetadataStore vaultMetadata;
    VaultKeychainStore vaultSecrets;
    // Comes last because it is handed the four stores and the logger, which must exist first and
    // outlive it.
    LegacyICloudSyncReconciliation move;
};

// An account repository with everything it talks to, over one keychain; the
// test's thread is its main thread. Log entries are collected in order.
struct AccountStack {
    // The metadata lock goes beside the reconciler's lock file, so stacks given the same
    // reconciler use the same lock path. With the default null move the repository runs no guard
    // and accepts changes even while a move is due.
    AccountStack(platform::Keychain& keychain, const LegacyICloudSyncReconciler& reconciler,
                 const platform::Clock& clock, LegacyICloudSyncReconciliation* move = nullptr)
        : logger(output, clock),
          subscription(logger.logSubject().subscribe([this](const CoreLogger::LogEntry& entry) {
              // Any type other than error is labelled "info: ". The callback holds this stack's
              // address, so the stack has to stay where it was built.
              log.push_back((entry.type == CoreLogger::LogType::error ? "error: " : "info: ") +
                            entry.message);
          })),
          keychainStore(keychain, reconciler),
          metadata(keychainStore, reconciler, logger,
                   reconciler.lockFile().parent_path() / MetadataStore::kLockFileName),
          service(logger, notifications, clock),
          repository(keychainStore, metadata, move, service, clock, executor) {}

    // The lines that start with `prefix` ("error: ..." or "info: ...").
    std::vector<std::string> lines(std::string_view prefix) const {
        std::vector<std::string> out;
        for (const auto& line : log) {
            if (line.starts_with(prefix)) {
                out.push_back(line);
            }
        }
        return out;
    }

    std::ostringstream output;
    CoreLogger logger;
    // Declared before the subscription that fills it, so it exists before the first entry and is
    // destroyed only after the subscription has ended.
    std::vector<std::string> log;
    CoreLogger::Subscription subscription;
    KeychainStore keychainStore;
    MetadataStore metadata;
    platform::NotificationCenter notifications;
    ImportExportService service;
    platform::MainExecutor executor;
    // Built last and destroyed first, since it works through the stores, service and executor
    // above.
    AccountRepository repository;
};

} // namespace quorvel::testing_support
