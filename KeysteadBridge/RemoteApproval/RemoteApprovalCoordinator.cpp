/*
 * Runs one approval as a race between threads that share a lease from the center: a local thread
 * asks on this computer, a remote one publishes the batch and polls the phone, and a watchdog
 * waits for the deadline. The calling thread blocks until the center has an outcome, then stops
 * and joins the workers before it returns, because they hold references to its locals. Closing the
 * phone's records is left to one long-lived thread fed through a queue, so the caller doesn't wait
 * for the service. The queue and its two flags are guarded by one mutex.
 */
#include "KeysteadBridge/RemoteApproval/RemoteApprovalCoordinator.hpp"

#include "Platform/Log/Log.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string>

namespace quorvel {

namespace {

// Searched row by row, so the order is free. A new event needs a row here and a larger array size;
// without a row, rawValue would report it as "request-build-failed".
constexpr std::array<std::pair<RemoteApprovalDiagnosticEvent, std::string_view>, 7> diagnosticTexts{{
    {RemoteApprovalDiagnosticEvent::requestBuildSucceeded, "request-build-succeeded"},
    {RemoteApprovalDiagnosticEvent::requestBuildNotPaired, "request-build-not-paired"},
    {RemoteApprovalDiagnosticEvent::requestBuildIdentityMismatch, "request-build-identity-mismatch"},
    {RemoteApprovalDiagnosticEvent::requestBuildFailed, "request-build-failed"},
    {RemoteApprovalDiagnosticEvent::requestBatchRejected, "request-batch-rejected"},
    {RemoteApprovalDiagnosticEvent::requestPublishSucceeded, "request-publish-succeeded"},
    {RemoteApprovalDiagnosticEvent::requestPublishFailed, "request-publish-failed"},
}};

// Accepts only an approval or denial that names a paired iPhone as its source. Both the pairing
// generation and the signing key fingerprint must equal those in the request, so an answer made
// under another pairing doesn't count even if it comes from the same phone.
bool isPhoneAnswerFor(const RemoteJITApprovalOutcome& outcome,
                      const RemoteJITApprovalDescriptor& descriptor) {
    using Kind = RemoteJITApprovalOutcome::Kind;
    if ((outcome.kind != Kind::approved && outcome.kind != Kind::denied) || !outcome.source ||
        outcome.source->kind != RemoteJITApprovalSource::Kind::pairedIPhone ||
        !outcome.source->pairedIPhone) {
        return false;
    }
    const auto& phone = *outcome.source->pairedIPhone;
    return phone.pairingGenerationID == descriptor.pairingGenerationID &&
           phone.signingKeyFingerprint == descriptor.iphoneSigningKeyFingerprint;
}

// Looks at the source alone, whatever the kind of outcome; requestApproval uses it to tell a
// phone's answer from the panel's.
bool isFromPhone(const RemoteJITApprovalOutcome& outcome) {
    return outcome.source && outcome.source->kind == RemoteJITApprovalSource::Kind::pairedIPhone;
}

} // namespace

std::string_view rawValue(RemoteApprovalDiagnosticEvent event) noexcept {
    for (const auto& [each, text] : diagnosticTexts) {
        if (each == event) {
            return text;
        }
    }
    return "request-build-failed";
}

void logRemoteApprovalDiagnostic(RemoteApprovalDiagnosticEvent event) {
    static const platform::Log log("RemoteApproval");
    switch (event) {
    case RemoteApprovalDiagnosticEvent::requestBuildIdentityMismatch:
    case RemoteApprovalDiagnosticEvent::requestBuildFailed:
    case RemoteApprovalDiagnosticEvent::requestBatchRejected:
    case RemoteApprovalDiagnosticEvent::requestPublishFailed:
        log.error(rawValue(event));
        return;
    default:
        // Nothing is wrong, but what happened to a request (built, not
        // built for want of a phone, published) is worth its line.
        log.info(rawValue(event));
    }
}

RemoteApprovalCoordinator::RemoteApprovalCoordinator(Collaborators c)
    : center_(c.center), service_(c.service), clock_(c.clock), sleep_(std::move(c.sleep)),
      diagnostics_(std::move(c.diagnostics)) {
    if (!sleep_) {
        // Binds the clock object itself, not this coordinator, so the clock has to outlive every
        // use of the pause.
        sleep_ = [&clock = clock_](std::chrono::nanoseconds d,
                                   const RemoteApprovalCancellation& cancellation) {
            return clock.sleepFor(d, cancellation);
        };
    }
    // Started last, when the mutex, queue and flags that runCloses uses are all initialised.
    closer_ = std::thread([this] { runCloses(); });
}

// Stopping doesn't discard the queue: runCloses works through what is left, dropping entries past
// their time limit, and the join waits for that.
RemoteApprovalCoordinator::~RemoteApprovalCoordinator() {
    {
        std::lock_guard lock(closesMutex_);
        stopping_ = true;
    }
    closesChanged_.notify_all();
    closer_.join();
}

std::optional<RemoteJITApprovalOutcome>
RemoteApprovalCoordinator::requestApproval(const std::vector<RemoteJITApprovalRequest>& batch,
                                           LocalApproval localApproval, CancelLocal cancelLocal,
                                           const RemoteApprovalCancellation* asking) {
    // Every request its own approval identifier besides the shared fields:
    // two records of one identifier would let one answer count twice.
    if (batch.empty() || !isConsistentApprovalBatch(batch)) {
        diagnostics_(RemoteApprovalDiagnosticEvent::requestBatchRejected);
        return std::nullopt;
    }
    // The whole batch runs under one lease, taken with the first request's identifier. A refusal
    // returns before any thread is started or anything is published.
    const auto lease = center_.acquire(batch.front().descriptor.approvalID);
    if (!lease) {
        return std::nullopt;
    }
    RemoteApprovalCancellation cancelled;
    std::thread local([&] { center_.complete(*lease, localApproval()); });
    std::thread remote([&] { pollPhone(batch, *lease, cancelled); });
    // Supplies the outcome when neither side answers. The sleep is cut short by the cancellation
    // once another outcome is in, and then no timeout is reported.
    std::thread watchdog([&] {
        const auto left = center_.remainingTime(*lease);
        if (left && clock_.sleepFor(*left, cancelled)) {
            center_.complete(*lease, RemoteJITApprovalOutcome::timedOut());
        }
    });
    // The asker giving up withdraws the lease; looked at a few times a
    // second, which costs nothing while the approval waits.
    std::thread askerWatch;
    if (asking != nullptr) {
        askerWatch = std::thread([&] {
            while (!cancelled.waitFor(std::chrono::milliseconds(100))) {
                if (asking->isCancelled()) {
                    center_.cancel(*lease);
                    return;
                }
            }
        });
    }
    const RemoteJITApprovalOutcome outcome = center_.wait(*lease);
    // Has to come before the joins: it wakes the poll pause, the watchdog and the asker's watch,
    // which would otherwise hold up the return, the watchdog for as long as the full deadline.
    cancelled.cancel();
    remote.join();
    watchdog.join();
    if (askerWatch.joinable()) {
        askerWatch.join();
    }
    using Kind = RemoteJITApprovalOutcome::Kind;
    // The panel still shows unless it gave the answer.
    const bool panelOpen =
        outcome.kind == Kind::timedOut || outcome.kind == Kind::superseded || isFromPhone(outcome);
    // Has to precede the join below, since the local thread ends only when localApproval returns;
    // with the panel still open, that would mean waiting for the user.
    if (panelOpen && cancelLocal) {
        cancelLocal();
    }
    local.join();
    if (outcome.kind != Kind::timedOut) {
        closeRecords(batch);
    }
    return outcome;
}

void RemoteApprovalCoordinator::pollPhone(const std::vector<RemoteJITApprovalRequest>& batch,
                                          const RemoteApprovalCenter::Lease& lease,
                                          const RemoteApprovalCancellation& cancellation) {
    // A failed publish ends the phone's part only. The lease stays active, so the panel or the
    // deadline still settles the approval.
    try {
        service_.publishRequest(batch);
    } catch (...) {
        diagnostics_(RemoteApprovalDiagnosticEvent::requestPublishFailed);
        return;
    }
    diagnostics_(RemoteApprovalDiagnosticEvent::requestPublishSucceeded);
    // Identifiers already approved, kept across passes. With three requests of which two are
    // approved on the first pass, later passes poll just the third.
    std::set<platform::Uuid> approved;
    std::optional<RemoteJITApprovalOutcome> lastApproval;
    std::chrono::nanoseconds interval = firstPollInterval;
    while (!cancellation.isCancelled() && center_.isActive(lease)) {
        for (const auto& request : batch) {
            const auto& descriptor = request.descriptor;
            if (approved.contains(descriptor.approvalID)) {
                continue;
            }
            std::optional<RemoteJITApprovalOutcome> answer;
            try {
                answer = service_.pollDecision(request);
            } catch (...) {
                // Tried again on the next pass.
                continue;
            }
            // No answer yet and an answer that doesn't match the pairing are treated alike: the
            // request stays open and is polled again.
            if (!answer || !isPhoneAnswerFor(*answer, descriptor)) {
                continue;
            }
            // One denial settles the whole batch at once, even if other requests were approved
            // before it.
            if (answer->kind == RemoteJITApprovalOutcome::Kind::denied) {
                center_.complete(lease, *answer);
                return;
            }
            approved.insert(descriptor.approvalID);
            lastApproval = answer;
        }
        // Approval needs every request answered. The outcome handed on is the one received last,
        // standing for the batch.
        if (approved.size() == batch.size() && lastApproval) {
            center_.complete(lease, *lastApproval);
            return;
        }
        if (!sleep_(interval, cancellation)) {
            return;
        }
        // Pauses run 125, 250, 500, 1000 and 2000 ms, then stay at 2000. The template argument is
        // spelled out because the two operands have different duration types.
        interval = std::min<std::chrono::nanoseconds>(interval * 2, longestPollInterval);
    }
}

void RemoteApprovalCoordinator::closeRecords(const std::vector<RemoteJITApprovalRequest>& batch) {
    {
        // All entries of a batch go in under one lock, each stamped with the time from which its
        // limit is counted.
        std::lock_guard lock(closesMutex_);
        for (const auto& request : batch) {
            closes_.push_back({request.descriptor.approvalID, request.descriptor.requestExpiresAtMilliseconds,
                               clock_.now()});
        }
    }
    closesChanged_.notify_all();
}

void RemoteApprovalCoordinator::runCloses() {
    std::unique_lock lock(closesMutex_);
    for (;;) {
        closesChanged_.wait(lock, [this] { return stopping_ || !closes_.empty(); });
        // The wait ends on stopping or on work, so an empty queue at this point means stopping.
        if (closes_.empty()) {
            return;
        }
        const PendingClose next = closes_.front();
        closes_.pop_front();
        // Age is checked when an entry's turn comes. If three closes are queued at 0 s and the
        // first two take 1.5 s and 1 s, the second still starts at 1.5 s, but the third comes up
        // at 2.5 s and is dropped.
        if (clock_.now() - next.handedOver > closeTimeLimit) {
            continue;
        }
        // The service call runs without the lock so that new closes can be queued meanwhile. The
        // flag covers that gap: the entry has already left the queue, and waitForCloses would
        // otherwise take the empty queue for finished work.
        closing_ = true;
        lock.unlock();
        service_.closeRequest(next.approvalID, next.expiresAtMilliseconds);
        lock.lock();
        closing_ = false;
        closesChanged_.notify_all();
    }
}

void RemoteApprovalCoordinator::waitForCloses() {
    std::unique_lock lock(closesMutex_);
    closesChanged_.wait(lock, [this] { return closes_.empty() && !closing_; });
}

} // namespace quorvel
