#pragma once

#include "KeysteadData/Keychain/KeychainStore.hpp"
#include "KeysteadData/Keychain/LegacyICloudSyncReconciler.hpp"
#include "KeysteadData/Keychain/LegacyReconciliationGuarding.hpp"
#include "KeysteadData/Metadata/MetadataStore.hpp"
#include "KeysteadData/Vault/VaultKeychainStore.hpp"
#include "KeysteadData/Vault/VaultMetadataStore.hpp"

#include "KeysteadCore/Logging/CoreLogger.hpp"

#include "Platform/UserDefaults/UserDefaults.hpp"

#include <exception>
#include <string>
#include <utility>

namespace quorvel {

// A mutation refused because the legacy move is still due and could not be
// completed now (for example while the keychain is locked).
class LegacyICloudSyncReconciliationError : public std::exception {
public:
    enum class Kind { deferred };

    // `underlying` is what stopped the move, so that a caller can tell a
    // locked keychain from a lock that could not be taken.
    static LegacyICloudSyncReconciliationError deferred(std::exception_ptr underlying) {
        return LegacyICloudSyncReconciliationError(std::move(underlying));
    }

    Kind kind() const noexcept { return Kind::deferred; }
    const std::exception_ptr& underlying() const noexcept { return underlying_; }
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    explicit LegacyICloudSyncReconciliationError(std::exception_ptr underlying);

    std::exception_ptr underlying_;
    std::string description_;
};

// Runs the one-time move of legacy iCloud-synchronizable keychain items into
// local ones and marks it done. Each process tries it while it starts and
// the repositories when they load (`reconcileIfNeeded`); the repositories
// and the SSH agent run `guardMutation` before every change, so nothing is
// changed while the move is due.
//
// A run holds the reconciliation lock, which serialises it with the runs of
// every other thread and process, and checks again under the lock whether
// the move is still due, so a move another process finished while this one
// waited is not repeated. Both operations block for as long as the lock is
// held elsewhere; both may be called from any thread.
class LegacyICloudSyncReconciliation final : public LegacyReconciliationGuarding {
public:
    // Where the move reads from and writes to.
    struct Stores {
        LegacyAccountSecretReconciling& accountSecrets;
        MetadataStore& accountMetadata;
        LegacyVaultSecretReconciling& vaultSecrets;
        VaultMetadataStore& vaultMetadata;
    };

    // The one of the installed DataServices (std::logic_error when none is
    // installed). Composition roots only.
    static LegacyICloudSyncReconciliation& shared();

    // `suite` is the settings suite behind `settings`, where the completed
    // move is recorded. Under the test host no run ever starts.
    LegacyICloudSyncReconciliation(const LegacyICloudSyncReconciler& settings, platform::UserDefaults& suite,
                                   Stores stores, CoreLogger& logger,
                                   bool underTestHost = LegacyICloudSyncReconciler::isRunningUnderTestHost());

    const LegacyICloudSyncReconciler& settings() const noexcept { return settings_; }

    // True when this call completed the move. A failure is logged and leaves
    // the move due; a run that found nothing at all leaves it due too.
    bool reconcileIfNeeded() override;

    // Returns when the move is not due or has just been completed; a run
    // from here marks the move done even when it found nothing. Throws
    // LegacyICloudSyncReconciliationError::deferred after logging why the
    // run failed.
    void guardMutation() override;

    bool needsReconciliation() const override { return settings_.needsReconciliation(); }
    std::set<std::string> unresolvedKeys() const override { return settings_.unresolvedKeys(); }

private:
    // Inside the reconciliation lock only.
    bool runReconciliation(bool forced);

    const LegacyICloudSyncReconciler& settings_;
    platform::UserDefaults& suite_;
    Stores stores_;
    CoreLogger& logger_;
    bool underTestHost_;
};

} // namespace quorvel
