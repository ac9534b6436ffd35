/*
 * Decides whether the legacy move is due, takes the reconciliation lock, has LegacyKeychainAccess
 * run the account pass and then the vault pass, and records the outcome in the settings suite.
 * reconcileIfNeeded and guardMutation share runReconciliation and differ in two ways: the first
 * logs a failure and carries on, the second also throws it to the caller, and only the second may
 * finish a move that found no data. The unresolved keys are stored before the reconciled flag, so
 * the flag is not set without them.
 */
#include "KeysteadData/Legacy/LegacyICloudSyncReconciliation.hpp"

#include "KeysteadData/Legacy/LegacyKeychainAccess.hpp"

#include <set>
#include <system_error>

namespace quorvel {

LegacyICloudSyncReconciliationError::LegacyICloudSyncReconciliationError(std::exception_ptr underlying)
    : underlying_(std::move(underlying)),
      description_("Legacy iCloud Keychain migration has not finished yet. Unlock Keychain access and try "
                   "again before modifying items.") {}

LegacyICloudSyncReconciliation::LegacyICloudSyncReconciliation(const LegacyICloudSyncReconciler& settings,
                                                               platform::UserDefaults& suite, Stores stores,
                                                               CoreLogger& logger, bool underTestHost)
    : settings_(settings), suite_(suite), stores_(stores), logger_(logger), underTestHost_(underTestHost) {}

// The check before the lock spares callers the wait once the move is done. It can be out of date
// by the time the lock is held, which is why runReconciliation asks again.
bool LegacyICloudSyncReconciliation::reconcileIfNeeded() {
    if (underTestHost_ || !settings_.needsReconciliation()) {
        return false;
    }
    try {
        return LegacyICloudSyncReconciler::withReconcileLock(settings_.lockFile(),
                                                             [this] { return runReconciliation(false); });
    } catch (const std::exception& error) {
        logger_.error(std::string("Deferred legacy iCloud Keychain reconciliation: ") + error.what());
        return false;
    }
}

void LegacyICloudSyncReconciliation::guardMutation() {
    if (underTestHost_ || !settings_.needsReconciliation()) {
        return;
    }
    try {
        // The returned bool is dropped: with `forced` set, false can only mean that another run
        // finished the move while this one waited, which is as good for the caller as having done
        // it.
        LegacyICloudSyncReconciler::withReconcileLock(settings_.lockFile(),
                                                      [this] { return runReconciliation(true); });
    } catch (const std::exception& error) {
        logger_.error(
            std::string("Blocked mutation while legacy iCloud Keychain reconciliation is deferred: ") +
            error.what());
        throw LegacyICloudSyncReconciliationError::deferred(std::current_exception());
    }
}

bool LegacyICloudSyncReconciliation::runReconciliation(bool forced) {
    if (!settings_.needsReconciliation()) {
        return false;
    }
    LegacyKeychainAccess::PassResult accounts;
    LegacyKeychainAccess::PassResult vault;
    {
        // The scope covers the two passes alone, so the settings below are written without the
        // overrides. It also ends when a pass throws.
        const LegacyICloudSyncReconciler::TaskScope scope({.needsReconciliationOverride = true,
                                                           .isReconciledOverride = false,
                                                           .failFastKeychainReads = true});
        accounts =
            LegacyKeychainAccess::reconcileAccountData(stores_.accountSecrets, stores_.accountMetadata);
        vault = LegacyKeychainAccess::reconcileVaultData(stores_.vaultSecrets, stores_.vaultMetadata);
    }
    // With both sides empty, a run from reconcileIfNeeded stops here and records nothing, while
    // one from guardMutation goes on, stores the keys of the empty lists as unresolved and sets
    // the flag.
    if (!accounts.found && !vault.found && !forced) {
        return false;
    }
    std::set<std::string> unresolved = std::move(accounts.unresolved);
    unresolved.merge(vault.unresolved);
    // The move only counts as done once both values are stored: a failure
    // here leaves it due, so the next run repeats it instead of the stores
    // skipping copies that were never settled.
    if (const auto error = settings_.setUnresolvedKeys(unresolved)) {
        throw std::system_error(error, "Cannot record the unresolved keys of the legacy move");
    }
    if (const auto error = suite_.set(LegacyICloudSyncReconciler::kReconciledKey, true)) {
        throw std::system_error(error, "Cannot record the completed legacy move");
    }
    logger_.info("Completed one-time legacy iCloud Keychain reconciliation to local storage");
    return true;
}

} // namespace quorvel
