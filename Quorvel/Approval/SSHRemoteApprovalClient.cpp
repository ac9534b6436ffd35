/*
 * Carries an SSH approval to the paired phone and brings the answer back to the panel. A request
 * is built, published and polled until an answer, an expiry or a stop; the answer becomes a
 * candidate that the panel accepts or rejects. An accepted approval waits in a table shared with
 * the candidates, where validation looks it up before use and completion takes it out and
 * acknowledges it. Closing, acknowledging and the bounded checks run on threads that the shared
 * state joins before it is destroyed.
 */
#include "Quorvel/Approval/SSHRemoteApprovalClient.hpp"

#include "KeysteadBridge/RemoteApproval/RemoteApprovalRequestBuilder.hpp"
#include "KeysteadBridge/Settings/BridgeSettings.hpp"

#include "Platform/Files/Uptime.hpp"
#include "Platform/Log/Log.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {

namespace {

using Decision = SSHAgentApprovalDecision;
using namespace std::chrono_literals;

const platform::Log& clientLog() {
    static const platform::Log instance("RemoteApproval");
    return instance;
}

bool sleepOnContinuousClock(std::chrono::nanoseconds pause, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate stays false, so a spurious wake does not cut the pause short: only the time
    // running out or a stop ends it. The result is false when a stop was requested.
    wake.wait_for(lock, stop, pause, [] { return false; });
    return !stop.stop_requested();
}

// Works by exclusion: whatever is not one of these four kinds counts as an approval, session
// grants included. A new kind of decision that does not approve has to be added here.
bool isApproval(const Decision& decision) {
    return !std::holds_alternative<Decision::Denied>(decision.value) &&
           !std::holds_alternative<Decision::Cancelled>(decision.value) &&
           !std::holds_alternative<Decision::QueueFull>(decision.value) &&
           !std::holds_alternative<Decision::TimedOut>(decision.value);
}

// Rethrows the stored exception to sort it by type, with the service's own error tried before the
// general one so that its kind is reported.
std::string serviceFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const RemoteApprovalServiceError& error) {
        return std::string(rawValue(error.kind()));
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown failure";
    }
}

} // namespace

// What candidates reach through a weak reference, and the threads started
// for closing, acknowledging and checking, which end before it does.
struct SSHRemoteApprovalClient::Shared {
    // The tasks hold the service by reference, so it must outlive this object; the joins in the
    // destructor keep a task from using it any later.
    explicit Shared(RemoteApprovalService& service) : service(service) {}
    ~Shared() {
        std::vector<Task> tasks;
        {
            std::lock_guard lock(tasksLock);
            // The list is taken out under the lock and joined outside it, so no thread is waited
            // for with the lock held.
            tasks.swap(this->tasks);
        }
        for (auto& task : tasks) {
            task.thread.join();
        }
    }

    // Runs the work on a new thread, first joining those whose work is done so the list does not
    // grow with each call. Their flag is set as the last step, so these joins hardly wait, and a
    // thread still at work is left alone.
    void start(std::function<void()> work) {
        auto finished = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard lock(tasksLock);
        std::erase_if(tasks, [](Task& task) {
            if (!task.finished->load()) {
                return false;
            }
            task.thread.join();
            return true;
        });
        tasks.push_back({std::thread([work = std::move(work), finished] {
                             work();
                             *finished = true;
                         }),
                         finished});
    }

    void close(const SSHJITRemoteApprovalRequest& request) {
        // The identifier and expiry are copied, as the request may be gone by the time the thread
        // runs.
        start([&service = service, id = request.descriptor.approvalID,
               expires = request.descriptor.expiresAtMilliseconds] { service.closeRequest(id, expires); });
    }

    // The answer of `check`, run on a thread of its own, when it comes
    // within `limit`; false otherwise, and a late answer is dropped.
    bool waitBounded(std::function<bool()> check, std::chrono::milliseconds limit) {
        struct Box {
            std::mutex lock;
            std::optional<bool> result;
            std::binary_semaphore done{0};
        };
        // Shared with the thread, which may still write its result after the wait has given up and
        // returned.
        auto box = std::make_shared<Box>();
        start([box, check = std::move(check)] {
            const bool result = check();
            {
                std::lock_guard lock(box->lock);
                box->result = result;
            }
            box->done.release();
        });
        if (!box->done.try_acquire_for(limit)) {
            return false;
        }
        std::lock_guard lock(box->lock);
        return box->result.value_or(false);
    }

    RemoteApprovalService& service;
    mutable std::mutex completionLock;
    // Accepted approvals by approval identifier, guarded by completionLock. A candidate's accept
    // adds an entry, validation reads it and completion removes it.
    std::map<platform::Uuid, SSHJITRemoteApprovalRequest> requestsAwaitingCompletion;

    struct Task {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::mutex tasksLock;
    std::vector<Task> tasks;
};

// The clock, the sleep and the report of an unused answer get defaults when left empty; the other
// collaborators are used as passed.
SSHRemoteApprovalClient::SSHRemoteApprovalClient(Collaborators collaborators)
    : c_(std::move(collaborators)), shared_(std::make_shared<Shared>(c_.service)) {
    if (!c_.nowMilliseconds) {
        c_.nowMilliseconds = remoteApprovalWallClockMilliseconds;
    }
    if (!c_.sleep) {
        c_.sleep = sleepOnContinuousClock;
    }
    if (!c_.gaveUp) {
        c_.gaveUp = [](const platform::Uuid& id, std::string_view why) {
            clientLog().notice("The phone's answer to SSH approval " + id.uppercaseString() +
                               " is not used: " + std::string(why));
        };
    }
}

SSHRemoteApprovalClient::~SSHRemoteApprovalClient() = default;

// Reports why the phone is no longer awaited and closes the request. The empty result lets a
// caller that yields a candidate return it directly.
std::optional<SSHRemoteApprovalCandidate>
SSHRemoteApprovalClient::giveUp(const SSHJITRemoteApprovalRequest& request, std::string_view why) {
    c_.gaveUp(request.descriptor.approvalID, why);
    shared_->close(request);
    return std::nullopt;
}

// Gives nothing when the request cannot be built, whatever was thrown. The caller must have
// checked that jitContext is set, as it is dereferenced here.
std::optional<SSHJITRemoteApprovalRequest>
SSHRemoteApprovalClient::buildRequest(const SSHAgentApprovalRequest& agentRequest, bool allowsSession,
                                      double offered) {
    const auto& builderDiagnostics = c_.builder.diagnostics();
    std::optional<SSHJITRemoteApprovalRequest> built;
    try {
        built = c_.builder.makeRequest(agentRequest, *agentRequest.jitContext, allowsSession, offered);
    } catch (const RemoteApprovalRequestBuilderError& error) {
        // No phone paired is how most computers run: nothing to report.
        if (builderDiagnostics && error.kind() != RemoteApprovalRequestBuilderError::Case::notPaired) {
            builderDiagnostics(error.kind() ==
                                       RemoteApprovalRequestBuilderError::Case::pairingIdentityMismatch
                                   ? RemoteApprovalDiagnosticEvent::requestBuildIdentityMismatch
                                   : RemoteApprovalDiagnosticEvent::requestBuildFailed);
        }
        return std::nullopt;
    } catch (...) {
        if (builderDiagnostics) {
            builderDiagnostics(RemoteApprovalDiagnosticEvent::requestBuildFailed);
        }
        return std::nullopt;
    }
    if (builderDiagnostics) {
        builderDiagnostics(RemoteApprovalDiagnosticEvent::requestBuildSucceeded);
    }
    return built;
}

std::optional<SSHJITRemoteOutcome>
SSHRemoteApprovalClient::awaitOutcome(const SSHAgentApprovalRequest& agentRequest,
                                      const SSHJITRemoteApprovalRequest& request, std::stop_token stop) {
    auto& defaults = c_.sharedDefaults;
    // The pause doubles from 125 ms up to 2 s: 125, 250, 500 ms, 1 s, 2 s, then 2 s each time.
    // Leaving aside the time the calls take, polls fall at 0, 125, 375, 875, 1875 and 3875 ms. The
    // conditions below are tested again before each poll, so a change is noticed after one pause
    // at the latest.
    for (auto interval = std::chrono::nanoseconds(125ms);;
         interval = std::min(interval * 2, std::chrono::nanoseconds(2s))) {
        if (stop.stop_requested()) {
            giveUp(request, "the approval ended first");
            return std::nullopt;
        }
        // A request without this function counts as still active.
        if (agentRequest.requestIsActive && !agentRequest.requestIsActive()) {
            giveUp(request, "the SSH client is gone");
            return std::nullopt;
        }
        if (!BridgeSettings::isRemoteApprovalEnabled(defaults)) {
            giveUp(request, "remote approval was switched off");
            return std::nullopt;
        }
        if (c_.nowMilliseconds() >= request.descriptor.expiresAtMilliseconds) {
            giveUp(request, "the request expired");
            return std::nullopt;
        }
        std::optional<SSHJITRemoteOutcome> outcome;
        try {
            // An empty result means no answer yet and polling goes on; an exception is final and
            // closes the request.
            outcome = c_.service.pollSSHDecision(request);
        } catch (...) {
            giveUp(request, "the answer was refused (" + serviceFailure(std::current_exception()) + ")");
            return std::nullopt;
        }
        if (outcome) {
            return outcome;
        }
        if (!c_.sleep(interval, stop)) {
            giveUp(request, "the approval ended first");
            return std::nullopt;
        }
    }
}

// Pairs the decision with the two ways it can end. Accept and reject share one disposition, so
// only the first call of either has an effect, and both do nothing once the client's shared state
// is gone.
SSHRemoteApprovalCandidate SSHRemoteApprovalClient::candidateFor(const SSHJITRemoteApprovalRequest& request,
                                                                 const SSHAgentApprovalDecision& decision) {
    struct Disposition {
        std::mutex lock;
        bool resolved = false;
        // True for the first caller only.
        bool resolve() {
            std::lock_guard guard(lock);
            // The exchange returns the former value: false on the first call, which gives true,
            // and true on later ones, which gives false.
            return !std::exchange(resolved, true);
        }
    };
    auto box = std::make_shared<Disposition>();
    std::weak_ptr<Shared> client = shared_;
    SSHRemoteApprovalCandidate candidate{decision, nullptr, nullptr};
    candidate.accept = [box, client, request, decision] {
        if (!box->resolve()) {
            return;
        }
        const auto shared = client.lock();
        if (!shared) {
            return;
        }
        // An approval stays open at the service until completeRequest reports how it went. Any
        // other decision has nothing left to carry out, so its request is closed at once.
        if (isApproval(decision)) {
            std::lock_guard guard(shared->completionLock);
            shared->requestsAwaitingCompletion.insert_or_assign(request.descriptor.approvalID, request);
        } else {
            shared->close(request);
        }
    };
    candidate.reject = [box, client, request] {
        if (!box->resolve()) {
            return;
        }
        if (const auto shared = client.lock()) {
            shared->close(request);
        }
    };
    return candidate;
}

// An empty result means the phone gives no decision to use, which is different from a denial: that
// comes back as a candidate. It blocks while polling, until an answer, a failure or the stop.
std::optional<SSHRemoteApprovalCandidate>
SSHRemoteApprovalClient::requestDecision(const SSHAgentApprovalRequest& agentRequest, std::stop_token stop) {
    auto& defaults = c_.sharedDefaults;
    if (!BridgeSettings::isRemoteApprovalEnabled(defaults) || !agentRequest.jitContext) {
        return std::nullopt;
    }
    const bool allowsSession = agentRequest.offeredSessionDuration.has_value();
    // The offer is capped at 86400: 100000 becomes 86400, while 3600 stays as it is. Without an
    // offered duration the setting's value is passed on, and allowsSession is false.
    const double offered = std::min(
        agentRequest.offeredSessionDuration.value_or(BridgeSettings::sshSessionTTL(defaults)), 86400.0);

    auto built = buildRequest(agentRequest, allowsSession, offered);
    if (!built) {
        return std::nullopt;
    }
    const auto request = std::move(*built);

    try {
        c_.service.publishSSHRequest(request);
    } catch (...) {
        c_.diagnostics(RemoteApprovalDiagnosticEvent::requestPublishFailed);
        return std::nullopt;
    }
    c_.diagnostics(RemoteApprovalDiagnosticEvent::requestPublishSucceeded);

    const auto outcome = awaitOutcome(agentRequest, request, std::move(stop));
    if (!outcome) {
        return std::nullopt;
    }

    const auto now = platform::Date(std::chrono::milliseconds(c_.nowMilliseconds()));
    // Starts as a denial, so an outcome of any kind but approved ends as one.
    Decision decision{Decision::Denied{}};
    if (outcome->kind == SSHJITRemoteOutcome::Kind::approved) {
        if (outcome->mode == SSHJITApprovalMode::session) {
            const auto& descriptorOffer = request.descriptor.offeredDurationSeconds;
            // A session must have been offered and come back with exactly the duration in the
            // descriptor: an answer of 1800 to an offer of 3600 is given up, not shortened or
            // rounded.
            if (!allowsSession || !outcome->durationSeconds || !descriptorOffer ||
                *outcome->durationSeconds != *descriptorOffer) {
                return giveUp(request, "the session approved is not the one offered");
            }
            decision = {Decision::ApprovedForSession{request.descriptor.approvalID, outcome->source,
                                                     static_cast<double>(*outcome->durationSeconds), now,
                                                     platform::systemUptime()}};
        } else {
            // Any mode other than session approves this one use.
            decision = {Decision::ApprovedOnce{request.descriptor.approvalID, outcome->source, now}};
        }
    }
    return candidateFor(request, decision);
}

// Tells whether a decision may still be used. One that did not come from the paired phone passes
// at once; for the rest, a setting switched off, a missing entry, a changed pairing or a check
// that does not finish in time all give false.
bool SSHRemoteApprovalClient::validateDecisionSource(const SSHAgentApprovalDecision& decision) {
    const auto source = decision.approvalSource();
    if (!source || source->kind != SSHJITApprovalSourceKind::pairedIPhone) {
        return true;
    }
    BridgeSettings::synchronizeSharedDefaults(c_.sharedDefaults);
    if (!BridgeSettings::isRemoteApprovalEnabled(c_.sharedDefaults)) {
        return false;
    }
    auto& service = c_.service;
    // A decision drawn from an earlier grant is not looked up in the table; only its source is
    // checked with the service.
    if (std::holds_alternative<Decision::ApprovedFromSSHJITGrant>(decision.value)) {
        return shared_->waitBounded(
            [&service, source = *source] { return service.isSSHApprovalSourceCurrent(source); },
            c_.grantSourceWait);
    }
    std::optional<SSHJITRemoteApprovalRequest> request;
    {
        std::lock_guard guard(shared_->completionLock);
        // The entry is there only after the candidate's accept has run, so validation has to come
        // after accept and before completeRequest.
        const auto found = shared_->requestsAwaitingCompletion.find(*decision.approvalID());
        if (found == shared_->requestsAwaitingCompletion.end()) {
            return false;
        }
        // Copied, so the lock is free during the pairing lookup and the wait below.
        request = found->second;
    }
    std::optional<RemoteApprovalStoredPairing> pairing;
    try {
        pairing = c_.identityStore->loadActivePairing();
    } catch (...) {
        return false;
    }
    const auto& descriptor = request->descriptor;
    // The pairing active now must be the one the request was made under and the one that signed
    // the answer. If the phone was paired again in between, the generation differs and the
    // decision fails here, before the service is asked.
    if (!pairing || !pairing->hasCapability(RemoteApprovalPeerCapability::sshJIT) ||
        pairing->generationID != descriptor.pairingGenerationID ||
        source->pairingGenerationID != pairing->generationID ||
        pairing->macDeviceID != descriptor.macDeviceID ||
        pairing->iphoneDeviceID != descriptor.iphoneDeviceID ||
        source->signingKeyFingerprint != pairing->iphoneSigningKeyFingerprint) {
        return false;
    }
    return shared_->waitBounded(
        [&service, request = *request] { return service.isSSHDecisionCurrent(request); },
        c_.remoteDecisionWait);
}

// Finding and erasing happen under one lock, so a second call for the same approval finds nothing
// and sends no second acknowledgement. Denials and rejected candidates never entered the table and
// return here too.
void SSHRemoteApprovalClient::completeRequest(const SSHAgentApprovalResolution& resolution) {
    std::optional<SSHJITRemoteApprovalRequest> request;
    {
        std::lock_guard guard(shared_->completionLock);
        const auto found = shared_->requestsAwaitingCompletion.find(resolution.approvalID);
        if (found == shared_->requestsAwaitingCompletion.end()) {
            return;
        }
        request = std::move(found->second);
        shared_->requestsAwaitingCompletion.erase(found);
    }
    // Stands for every outcome that is neither a session nor a single approval; duration and
    // expiry are then left empty.
    auto outcome = SSHJITRemoteAcknowledgementOutcome::executionFailed;
    std::optional<std::int64_t> duration;
    std::optional<std::int64_t> expiry;
    if (const auto* session =
            std::get_if<SSHAgentApprovalExecutionOutcome::ApprovedSession>(&resolution.outcome.value)) {
        outcome = SSHJITRemoteAcknowledgementOutcome::approvedSession;
        // Fractions are dropped, not rounded: 3599.9 is reported as 3599.
        duration = static_cast<std::int64_t>(std::trunc(session->duration));
        expiry = std::chrono::duration_cast<std::chrono::milliseconds>(
                     session->effectiveExpiresAt.time_since_epoch())
                     .count();
    } else if (std::holds_alternative<SSHAgentApprovalExecutionOutcome::ApprovedOnce>(
                   resolution.outcome.value)) {
        outcome = SSHJITRemoteAcknowledgementOutcome::approvedOnce;
    }
    // Sent from a thread so the caller does not wait for the service. If the acknowledgement
    // throws, the request is closed instead so that it does not stay open.
    shared_->start([&service = c_.service, request = *request, outcome, duration, expiry] {
        try {
            service.publishSSHAcknowledgement(request, outcome, duration, expiry);
        } catch (...) {
            service.closeRequest(request.descriptor.approvalID, request.descriptor.expiresAtMilliseconds);
        }
    });
}

// The hooks keep a plain pointer to this client, so it must live as long as the panel may call
// them.
void SSHRemoteApprovalClient::install(SSHAgentApprovalPanel& panel) {
    panel.setRemoteHooks(
        [this](const SSHAgentApprovalRequest& request, std::stop_token stop) {
            return requestDecision(request, std::move(stop));
        },
        [this](const SSHAgentApprovalDecision& decision) { return validateDecisionSource(decision); },
        [this](const SSHAgentApprovalResolution& resolution) { completeRequest(resolution); });
}

// Counts approvals accepted but not yet completed; requests still being polled are not among them.
std::size_t SSHRemoteApprovalClient::awaitingCompletion() const {
    std::lock_guard guard(shared_->completionLock);
    return shared_->requestsAwaitingCompletion.size();
}

} // namespace quorvel
