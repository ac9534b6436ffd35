/*
 * Checks that two processes saving into the same stores at the same moment lose none of each
 * other's records. The test forks two savers that block on a pipe, releases them together, waits
 * for both and then counts the records through stores of its own. Each process builds its own
 * stores, and they meet only in the directories and lock files that the shared path functions
 * name. The same steps run for account metadata, vault metadata and vault folder states.
 */
#include "KeysteadData/Keychain/KeychainStore.hpp"
#include "KeysteadData/Metadata/MetadataStore.hpp"
#include "KeysteadData/Vault/SecurityVaultMetadataKeychainStore.hpp"
#include "KeysteadData/Vault/VaultMetadataStore.hpp"

#include "KeysteadCore/Logging/CoreLogger.hpp"

#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Keychain/Keychain.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include "TestSupport/Vault/VaultMetadataTestSupport.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvel {
namespace {

using namespace testing_support;
using platform::paths::applicationSupportDirectory;
using platform::paths::temporaryDirectory;

// Everything one process of the system holds, built inside that process: a
// keychain connection opened before fork must not be used after it.
struct ProcessStores {
    ProcessStores()
        : backend(std::make_shared<platform::EmbeddedKeychainBackend>(applicationSupportDirectory())),
          keychain(backend, platform::systemClock(), {kGroup}),
          defaults("reconciliation", temporaryDirectory() / "defaults"),
          reconciler(defaults, LegacyICloudSyncReconciler::StoreRole::other,
                     temporaryDirectory() / "Quorvel" / "legacy-icloud-reconcile.lock", false),
          accountKeychain(keychain, reconciler), logger(log, platform::systemClock()),
          accounts(accountKeychain, reconciler, logger,
                   applicationSupportDirectory() / MetadataStore::kLockFileName),
          vaultKeychain(keychain, reconciler),
          vault(vaultKeychain, reconciler, std::nullopt,
                applicationSupportDirectory() / VaultMetadataStore::kLockFileName) {}

    // Declaration order is construction order here: the keychain needs the backend, the stores
    // need the keychain and the reconciler, and the logger writes into log, which therefore has to
    // come first and outlive it.
    std::shared_ptr<platform::EmbeddedKeychainBackend> backend;
    platform::Keychain keychain;
    platform::UserDefaults defaults;
    LegacyICloudSyncReconciler reconciler;
    KeychainStore accountKeychain;
    std::ostringstream log;
    CoreLogger logger;
    MetadataStore accounts;
    SecurityVaultMetadataKeychainStore vaultKeychain;
    VaultMetadataStore vault;
};

// The number sets both the identifier and the issuer, so different numbers give separate records
// that are not merged into one.
AccountMetadata accountRecord(int n) {
    return AccountMetadata(uuid(n), "Issuer " + std::to_string(n), "me", std::nullopt, OTPAlgorithm::sha1, 6,
                           OTPType::totp, 30, 0, kT0, kT0, std::nullopt, false, true, false, std::nullopt,
                           std::nullopt, false);
}

// Starts a process that waits at the barrier, then saves records `first` to
// `first + count - 1` one call at a time. Exit status 0 when every save went
// through.
pid_t startSaver(int barrier[2], int first, int count,
                 const std::function<void(ProcessStores&, int)>& saveOne) {
    // The parent returns at once with the child's pid; everything below the branch runs in the
    // child alone.
    const pid_t pid = ::fork();
    if (pid != 0) {
        return pid;
    }
    ::close(barrier[1]);
    char byte = 0;
    // No byte is ever written. The read returns 0 once every copy of the write end is closed,
    // which is why the child closes its own first; the loop only repeats a read that a signal
    // interrupted.
    while (::read(barrier[0], &byte, 1) < 0 && errno == EINTR) {
    }
    int status = 0;
    try {
        // Built after the barrier and inside the try, so opening the stores is part of the race
        // and a failure there also gives status 1. The block ends before _exit, which would run no
        // destructors.
        ProcessStores stores;
        for (int n = first; n < first + count; ++n) {
            saveOne(stores, n);
        }
    } catch (...) {
        // An exception must not leave this function, or the child would carry on as a second copy
        // of the test program.
        status = 1;
    }
    ::_exit(status);
}

TEST(MetadataStoreLock, TwoProcessesSavingAtOnceBothKeepTheirRecords) {
    constexpr int kPerProcess = 15;
    const struct {
        const char* store;
        std::function<void(ProcessStores&, int)> saveOne;
        std::function<std::size_t(ProcessStores&)> count;
    } cases[] = {
        {"account metadata",
         [](ProcessStores& s, int n) { s.accounts.saveAccountMetadata({accountRecord(n)}); },
         [](ProcessStores& s) { return s.accounts.loadAccountMetadata().size(); }},
        {"vault metadata",
         [](ProcessStores& s, int n) {
             s.vault.mergePasswords({passwordRecord(n, "P" + std::to_string(n))});
         },
         [](ProcessStores& s) { return s.vault.loadPasswords().size(); }},
        {"vault folder states",
         [](ProcessStores& s, int n) {
             // The folder name is all that differs between these states, so F1 to F30 must all
             // survive.
             s.vault.saveFolderStates({{VaultItemType::password, "F" + std::to_string(n), kT0, false}});
         },
         [](ProcessStores& s) { return s.vault.loadFolderStates().size(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.store);
        int barrier[2];
        ASSERT_EQ(::pipe(barrier), 0);
        const pid_t first = startSaver(barrier, 1, kPerProcess, c.saveOne);
        // The first saver takes 1 to 15 and this one 16 to 30. With no number shared, a total
        // below 30 means a lost save.
        const pid_t second = startSaver(barrier, 1 + kPerProcess, kPerProcess, c.saveOne);
        ::close(barrier[0]);
        ::close(barrier[1]); // both start now
        for (const pid_t pid : {first, second}) {
            int status = -1;
            // Both savers must have ended before the count, or records still being written would
            // be missed.
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a saver failed";
        }
        // Opened after the forks and closed at the end of each round, so the next round's children
        // inherit no open keychain connection.
        ProcessStores stores;
        EXPECT_EQ(c.count(stores), 2U * kPerProcess);
    }
}

} // namespace
} // namespace quorvel
