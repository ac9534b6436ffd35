/*
 * Answers SSH agent requests by key policy, by a remembered session, or by blocking the calling
 * thread until someone decides. Each request that has to ask gets one shared Pending, where the
 * dialog, the activity watcher, the remote hook and the timeout race to store the first decision,
 * and the winner's signal wakes the waiter. Helper threads are stopped and joined before the
 * request returns, while a late dialog answer just finds the box full. Remembered sessions live in
 * a map guarded by lock_ and are mirrored to a status file, which is consulted again before a
 * session is reused.
 */
#include "KeysteadUI/ApprovalPanels/Models/SSHAgentApprovalPanel.hpp"

#include "KeysteadBridge/SSHJIT/SSHAgentSessionStatusStore.hpp"
#include "KeysteadBridge/Settings/BridgeSettings.hpp"

#include <condition_variable>
#include <semaphore>
#include <thread>
#include <vector>

namespace quorvel {

namespace {

using Decision = SSHAgentApprovalDecision;

// The fraction of a second is kept down to the clock's own tick; duration_cast cuts off anything
// finer.
platform::Date plusSeconds(platform::Date date, double seconds) {
    return date +
           std::chrono::duration_cast<platform::Date::duration>(std::chrono::duration<double>(seconds));
}

// Sleeps for `interval` unless stopped first; false when stopped.
bool sleepUnlessStopped(std::stop_token stop, std::chrono::milliseconds interval) {
    // Nothing notifies this condition variable and its predicate stays false, so a spurious wakeup
    // goes back to sleep. The wait ends by timeout or by the stop token, which wakes it at once
    // instead of after the full interval.
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, interval, [] { return false; });
    return !stop.stop_requested();
}

} // namespace

std::optional<platform::Date> SSHAgentApprovalSession::effectiveExpiry(platform::Date now,
                                                                       double ttlSeconds) const {
    // The TTL is applied again at each check, so lowering the setting shortens sessions already
    // open, while raising it cannot extend them. A session opened at second 0 with a TTL of 600
    // ends at 300 once the setting is 300, and still at 600 if it becomes 900.
    const auto end = std::min(expiresAt, plusSeconds(createdAt, ttlSeconds));
    // The end itself is already expired: with end equal to now there is no expiry to return.
    if (end > now) {
        return end;
    }
    return std::nullopt;
}

// Both limits are tested before either count changes, so a refusal takes no slot and must not be
// followed by release. With 2 requests of one caller waiting, its third is refused even if the
// total is only 2 of 8.
bool SSHPendingApprovalLimiter::tryAcquire(const std::string& caller) {
    const std::lock_guard guard(lock_);
    const auto found = countsByCaller_.find(caller);
    const int count = found == countsByCaller_.end() ? 0 : found->second;
    if (globalCount_ >= globalLimit || count >= perCallerLimit) {
        return false;
    }
    ++globalCount_;
    countsByCaller_[caller] = count + 1;
    return true;
}

// Gives back the slot of one successful tryAcquire. A caller's entry is erased when its count
// reaches zero, so the map holds just the callers that have requests waiting.
void SSHPendingApprovalLimiter::release(const std::string& caller) {
    const std::lock_guard guard(lock_);
    globalCount_ = std::max(globalCount_ - 1, 0);
    const auto found = countsByCaller_.find(caller);
    // A caller without an entry is counted as 1 and so comes out at 0. That keeps it out of the
    // else branch below, which dereferences the iterator.
    const int count = (found == countsByCaller_.end() ? 1 : found->second) - 1;
    if (count <= 0) {
        if (found != countsByCaller_.end()) {
            countsByCaller_.erase(found);
        }
    } else {
        found->second = count;
    }
}

// Test and store happen under one lock, so when several threads offer at once exactly one gets
// true. A stored decision is not replaced later.
bool SSHApprovalDecisionBox::offer(SSHAgentApprovalDecision decision) {
    const std::lock_guard guard(lock_);
    if (result_) {
        return false;
    }
    result_ = std::move(decision);
    return true;
}

std::optional<SSHAgentApprovalDecision> SSHApprovalDecisionBox::result() const {
    const std::lock_guard guard(lock_);
    return result_;
}

// Checked under the same lock as dismiss, so an action is either stored in time to be run or
// refused; it cannot slip in after the dismissal unnoticed.
bool SSHApprovalModalBox::setDismissAction(std::function<void()> action) {
    const std::lock_guard guard(lock_);
    if (isDismissed_) {
        return false;
    }
    dismissAction_ = std::move(action);
    return true;
}

void SSHApprovalModalBox::dismiss() {
    std::function<void()> action;
    {
        const std::lock_guard guard(lock_);
        if (isDismissed_) {
            return;
        }
        // Flag and action change together under the lock, so a second dismiss returns early. The
        // action then runs after the lock is released, because it may call back into this box and
        // the mutex is not recursive.
        isDismissed_ = true;
        action = std::move(dismissAction_);
        dismissAction_ = nullptr;
    }
    if (action) {
        action();
    }
}

bool SSHApprovalModalBox::isDismissed() const {
    const std::lock_guard guard(lock_);
    return isDismissed_;
}

// One waiting request. Shared with the dialog and the companion threads,
// which may deliver after the waiting side has returned.
struct SSHAgentApprovalPanel::Pending {
    SSHApprovalDecisionBox box;
    std::shared_ptr<SSHApprovalModalBox> modal = std::make_shared<SSHApprovalModalBox>();
    // Released once per request, by whichever delivery won the box; losing offers return before
    // they reach it.
    std::counting_semaphore<> signalled{0};

    // The order is store, run onAcceptance, then signal. The waiter therefore cannot return an
    // accepted remote answer before its acceptance step has finished.
    static bool deliver(const std::shared_ptr<Pending>& pending, Decision decision,
                        const std::function<void()>& onAcceptance) {
        if (!pending->box.offer(std::move(decision))) {
            return false;
        }
        if (onAcceptance) {
            onAcceptance();
        }
        pending->signalled.release();
        return true;
    }

    // The callback owns a share of the Pending, so a dialog that answers after the waiter has gone
    // still reaches a live box and gets false.
    static SSHApprovalDelivery delivery(const std::shared_ptr<Pending>& pending) {
        return [pending](Decision decision) { return deliver(pending, std::move(decision), nullptr); };
    }
};

SSHAgentApprovalPanel::SSHAgentApprovalPanel(Collaborators collaborators)
    : collaborators_(std::move(collaborators)) {}

void SSHAgentApprovalPanel::setRemoteHooks(
    RemoteApproval remoteApproval, std::function<bool(const SSHAgentApprovalDecision&)> releaseValidation,
    std::function<void(const SSHAgentApprovalResolution&)> completion) {
    remoteApproval_ = std::move(remoteApproval);
    remoteApprovalReleaseValidation_ = std::move(releaseValidation);
    remoteApprovalCompletion_ = std::move(completion);
}

// The order of the checks matters. Auto-approval comes before everything, and a request with a JIT
// context is handled before the session lookup, so a remembered session does not answer it. A
// session-based key without a session scope has nothing to be remembered under and is asked about
// each time.
SSHAgentApprovalDecision SSHAgentApprovalPanel::requestApproval(const SSHAgentApprovalRequest& request) {
    const auto policy = request.approvalPolicy;
    if (policy == SSHKeyApprovalPolicy::autoApprove) {
        return {Decision::ApprovedByKeyPolicy{}};
    }
    if (request.jitContext) {
        return approveWithJITContext(request, policy == SSHKeyApprovalPolicy::sessionBased &&
                                                  request.offeredSessionDuration.has_value());
    }
    if (policy == SSHKeyApprovalPolicy::sessionBased && request.requester.sessionScope) {
        if (hasValidSession(request.keyID, *request.requester.sessionScope)) {
            return {Decision::ApprovedFromSession{}};
        }
        return approveAndOpenSession(request);
    }
    return approveLocally(request);
}

SSHAgentApprovalDecision SSHAgentApprovalPanel::wait(Pending& pending, std::chrono::milliseconds limit) {
    if (pending.signalled.try_acquire_for(limit)) {
        return pending.box.result().value_or(Decision{Decision::Cancelled{}});
    }
    // The timeout competes for the box like any other answer. If it wins, later deliveries are
    // refused and the caller's result matches what the box holds.
    if (pending.box.offer({Decision::TimedOut{}})) {
        return {Decision::TimedOut{}};
    }
    // Another party stored first; it signals right after storing.
    pending.signalled.acquire();
    return pending.box.result().value_or(Decision{Decision::Cancelled{}});
}

namespace {

// Polls the request's activity callback and cancels the request once it reports false. The dialog
// is closed here only when the cancellation was the first decision. Without a callback the thread
// just sleeps until it is stopped.
std::jthread watchRequestActivity(const SSHAgentApprovalRequest& request,
                                  std::function<bool(Decision)> deliver,
                                  std::shared_ptr<SSHApprovalModalBox> modal,
                                  std::chrono::milliseconds interval) {
    return std::jthread([isActive = request.requestIsActive, deliver = std::move(deliver),
                         modal = std::move(modal), interval](std::stop_token stop) {
        while (!stop.stop_requested()) {
            if (isActive && !isActive()) {
                if (deliver({Decision::Cancelled{}})) {
                    modal->dismiss();
                }
                return;
            }
            if (!sleepUnlessStopped(stop, interval)) {
                return;
            }
        }
    });
}

} // namespace

// Asks through the dialog alone. The watcher starts before the prompt, so a request that ends
// while the dialog is being set up is noticed too; the modal box then refuses the dialog's late
// close action.
SSHAgentApprovalDecision SSHAgentApprovalPanel::approveLocally(const SSHAgentApprovalRequest& request) {
    auto pending = std::make_shared<Pending>();
    auto watcher = watchRequestActivity(request, Pending::delivery(pending), pending->modal,
                                        collaborators_.limits.watchInterval);
    const bool offerSession = request.approvalPolicy == SSHKeyApprovalPolicy::sessionBased &&
                              request.requester.sessionScope.has_value();
    collaborators_.prompter.presentPrompt(request, offerSession, false, Pending::delivery(pending),
                                          pending->modal);
    auto result = wait(*pending, collaborators_.limits.local);
    watcher.request_stop();
    watcher.join();
    // Needed mainly after a timeout, when nobody has closed the dialog yet. It does nothing if the
    // box was already dismissed.
    pending->modal->dismiss();
    return result;
}

SSHAgentApprovalDecision
SSHAgentApprovalPanel::approveAndOpenSession(const SSHAgentApprovalRequest& request) {
    // lock_ is not held while the person is being asked, so other requests can still check their
    // sessions meanwhile.
    auto result = approveLocally(request);
    // Just a plain approval opens a session; a denial, timeout or cancellation leaves the cache as
    // it was. The scope can be dereferenced because requestApproval comes here only when it is
    // set.
    if (std::holds_alternative<Decision::Approved>(result.value)) {
        const std::lock_guard guard(lock_);
        const auto now = collaborators_.clock.now();
        sessionCache_[{request.keyID, *request.requester.sessionScope}] = {now,
                                                                           plusSeconds(now, sessionTTL())};
        persistSessionStatus(now);
    }
    return result;
}

// Asks the dialog and, when a hook is set, the remote side at the same time. The limiter slot is
// taken before any thread or dialog starts, so a full queue is answered at once without disturbing
// the person.
SSHAgentApprovalDecision SSHAgentApprovalPanel::approveWithJITContext(const SSHAgentApprovalRequest& request,
                                                                      bool offerSession) {
    const std::string caller = request.jitContext->caller.scopeID;
    if (!collaborators_.limiter.tryAcquire(caller)) {
        return {Decision::QueueFull{}};
    }
    auto pending = std::make_shared<Pending>();
    auto watcher = watchRequestActivity(request, Pending::delivery(pending), pending->modal,
                                        collaborators_.limits.watchInterval);
    std::jthread remote;
    if (remoteApproval_) {
        // The thread works on its own copies of the hook and the request and shares the Pending.
        // An empty candidate just ends the thread and leaves the decision to the others.
        remote = std::jthread([hook = remoteApproval_, request, pending](std::stop_token stop) {
            auto candidate = hook(request, stop);
            if (!candidate) {
                return;
            }
            if (Pending::deliver(pending, candidate->decision, candidate->accept)) {
                pending->modal->dismiss();
            } else if (candidate->reject) {
                candidate->reject();
            }
        });
    }
    collaborators_.prompter.presentPrompt(request, offerSession, true, Pending::delivery(pending),
                                          pending->modal);
    auto result = wait(*pending, collaborators_.limits.jit);
    if (remote.joinable()) {
        // The stop request must precede the join, as it is what tells the hook to give up. The
        // join then holds this request open until the hook has returned.
        remote.request_stop();
        remote.join();
    }
    watcher.request_stop();
    watcher.join();
    pending->modal->dismiss();
    // The slot is given back last, so it covers the whole time the request's threads are running.
    collaborators_.limiter.release(caller);
    return result;
}

// A decision from the paired phone needs the validation hook's consent and is refused when no hook
// is set. Decisions from other sources, or with no source, pass.
bool SSHAgentApprovalPanel::validateDecisionRelease(const SSHAgentApprovalDecision& decision) {
    const auto source = decision.approvalSource();
    if (source && source->kind == SSHJITApprovalSourceKind::pairedIPhone) {
        return remoteApprovalReleaseValidation_ ? remoteApprovalReleaseValidation_(decision) : false;
    }
    return true;
}

void SSHAgentApprovalPanel::reportCompletion(const SSHAgentApprovalResolution& resolution) {
    if (remoteApprovalCompletion_) {
        remoteApprovalCompletion_(resolution);
    }
}

void SSHAgentApprovalPanel::clearApprovalSessions() {
    {
        const std::lock_guard guard(lock_);
        sessionCache_.clear();
    }
    SSHAgentSessionStatusStore::clear(collaborators_.statusFile);
}

double SSHAgentApprovalPanel::sessionTTL() const {
    return BridgeSettings::sshSessionTTL(collaborators_.defaults);
}

// Holds lock_ throughout, file access included. It first purges expired sessions, then compares
// the cache with the status file, and last looks up this exact key and scope, since an active
// scope alone does not cover another key.
bool SSHAgentApprovalPanel::hasValidSession(const platform::Uuid& keyID, const std::string& scope) {
    const std::lock_guard guard(lock_);
    auto& clock = collaborators_.clock;
    const double ttl = sessionTTL();
    const auto now = clock.now();
    const auto before = sessionCache_.size();
    std::erase_if(sessionCache_, [&](const auto& entry) { return !entry.second.isValid(now, ttl); });
    if (sessionCache_.size() != before) {
        persistSessionStatus(now);
    }
    const auto snapshot = SSHAgentSessionStatusStore::readSnapshot(collaborators_.statusFile);
    if (!sessionCache_.empty()) {
        const auto self = collaborators_.processID;
        // While sessions are remembered, a status file without a readable snapshot counts as their
        // withdrawal for this scope, so the person is asked again.
        if (!snapshot) {
            dropSessions(scope);
            return false;
        }
        // A snapshot written by this process is binding: if it no longer shows the scope as
        // active, the scope's sessions are dropped. One written under another process ID says
        // nothing about this cache and is replaced with it.
        if (snapshot->agentPID == self) {
            const auto status = SSHAgentSessionStatusStore::snapshot(
                *snapshot, scope, clock.now(), [self](std::int32_t processID) { return processID == self; });
            if (!status.active) {
                dropSessions(scope);
                return false;
            }
        } else {
            persistSessionStatus(clock.now());
        }
    }
    const auto found = sessionCache_.find({keyID, scope});
    if (found == sessionCache_.end()) {
        return false;
    }
    // The clock is read again because time has passed in the file work since the purge, and the
    // session may have run out in between.
    if (found->second.isValid(clock.now(), sessionTTL())) {
        return true;
    }
    sessionCache_.erase(found);
    persistSessionStatus(clock.now());
    return false;
}

// Test hook: tests count the sessions remembered.
std::size_t SSHAgentApprovalPanel::sessionCount() const {
    const std::lock_guard guard(lock_);
    return sessionCache_.size();
}

// Removes the sessions of every key under the scope, then brings the file in line with what is
// left. The caller must hold lock_.
void SSHAgentApprovalPanel::dropSessions(const std::string& scope) {
    std::erase_if(sessionCache_, [&scope](const auto& entry) { return entry.first.sessionScope == scope; });
    if (sessionCache_.empty()) {
        SSHAgentSessionStatusStore::clear(collaborators_.statusFile);
    } else {
        persistSessionStatus(collaborators_.clock.now());
    }
}

// Writes one record per live session, so a scope with two keys gives two records. The caller must
// hold lock_ and must not keep iterators into the cache, since it is cleared here when no session
// is live any more.
void SSHAgentApprovalPanel::persistSessionStatus(platform::Date now) {
    const double ttl = sessionTTL();
    std::vector<SSHAgentSessionRecord> records;
    for (const auto& [key, session] : sessionCache_) {
        if (const auto expiry = session.effectiveExpiry(now, ttl)) {
            records.push_back({key.sessionScope, *expiry});
        }
    }
    if (records.empty()) {
        sessionCache_.clear();
        SSHAgentSessionStatusStore::clear(collaborators_.statusFile);
        return;
    }
    // A failed write leaves the sessions in memory; the next check writes again.
    (void)SSHAgentSessionStatusStore::write({collaborators_.processID, std::move(records), now},
                                            collaborators_.statusFile);
}

} // namespace quorvel
