#pragma once

#include <set>
#include <string>

namespace quorvel {

// What the repositories of the process-wide keychain stores ask of the
// one-time move of legacy iCloud-synchronizable items: it tries the move
// before it loads, hides nothing and deletes nothing while the move is
// deferred, leaves items whose secrets the move has not settled alone, and
// changes nothing until the move is done.
class LegacyReconciliationGuarding {
public:
    virtual ~LegacyReconciliationGuarding() = default;

    // Runs the move when it is due; never fails (a failure leaves it due).
    // True when this call completed the move.
    virtual bool reconcileIfNeeded() = 0;
    // True while the move is still due.
    virtual bool needsReconciliation() const = 0;
    // Secret-store keys whose legacy copies are still unsettled.
    virtual std::set<std::string> unresolvedKeys() const = 0;
    // Returns once no move is due; throws LegacyICloudSyncReconciliationError
    // when the move is due and cannot be completed now.
    virtual void guardMutation() = 0;
};

} // namespace quorvel
