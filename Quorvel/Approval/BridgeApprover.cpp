/*
 * Puts approval questions to the person and reports each result through a handler. approve chooses
 * between a race with the paired phone, an autofill question shared by several callers, and a
 * plain local question; the local part of each runs through approveLocally. Terminal pairing has
 * its own path, with a timer that closes the panel when the request expires. State is touched on
 * the main thread alone, so handlers that may run elsewhere post to the executor first. Callbacks
 * that can outlive the object hold a weak reference to alive_ and check it before they use
 * members.
 */
#include "Quorvel/Approval/BridgeApprover.hpp"

#include <utility>

namespace quorvel {

namespace {

// The plain no: the confirmation was closed, failed or could not run, and no approval was
// recorded.
RemoteJITApprovalOutcome deniedOnThisComputer() {
    return RemoteJITApprovalOutcome::denied(RemoteJITApprovalSource::macPanel());
}

// A login password the system refused is the confirmation's own no, which
// the log and the caller tell from a panel the person closed.
RemoteJITApprovalOutcome passwordRefused() {
    return RemoteJITApprovalOutcome::denied(RemoteJITApprovalSource::macBiometric());
}

} // namespace

DefaultBridgeApprover::DefaultBridgeApprover(Collaborators collaborators) : c_(std::move(collaborators)) {}

// Pairing timers are cancelled here. Other callbacks still under way are stopped by alive_, which
// expires with the object; that works because destruction happens on the same thread as their
// checks.
DefaultBridgeApprover::~DefaultBridgeApprover() {
    for (const auto& [id, timer] : expiryTimers_) {
        c_.timers.cancel(timer);
    }
}

void DefaultBridgeApprover::activate() {
    // Calling an empty std::function throws, so a missing hook is skipped and the prompt appears
    // without it.
    if (c_.activateAppForApproval) {
        c_.activateAppForApproval();
    }
}

void DefaultBridgeApprover::approve(Arguments arguments, ApprovalCancellationRef asking,
                                    OutcomeHandler done) {
    // From here on the code uses asking without null checks, so a caller without one gets an
    // object that nobody cancels.
    if (!asking) {
        asking = std::make_shared<ApprovalCancellation>();
    }
    // If any of the three conditions fails, a preflight request is decided on this computer alone,
    // even when it carries remote requests.
    if (arguments.command == BridgeRequestType::agentJITPreflight && !arguments.remoteRequests.empty() &&
        c_.remoteCoordinator != nullptr) {
        race(std::move(arguments), std::move(asking), std::move(done));
        return;
    }
    // A request with its own label, field, callback, descriptors or remote requests is kept out,
    // because one answer could not stand for different questions. The caller's asking is not
    // handed on, so cancelling it does not close the shared panel.
    if (arguments.command == BridgeRequestType::list &&
        arguments.prompt == BridgeApprovalPresentationContext::chromeAutofillPrompt && !arguments.itemLabel &&
        !arguments.field && !arguments.callback && arguments.descriptors.empty() &&
        arguments.remoteRequests.empty()) {
        approveSharedAutofill(std::move(arguments), std::move(done));
        return;
    }
    approveLocally(platform::Uuid::random(), std::move(arguments), std::move(asking), std::move(done));
}

// The handler runs on whichever thread cancels, for instance one waiting in
// BlockingBridgeApprover, so it only posts. The executor is captured by itself so that this is not
// read on that thread. Once the cancelled confirmation reports back, its callback finds asking
// cancelled and ends the request.
std::uint64_t DefaultBridgeApprover::cancelConfirmationOnCancel(const ApprovalCancellationRef& asking,
                                                                const platform::Uuid& requestID) {
    std::weak_ptr<bool> alive = alive_;
    auto& executor = c_.executor;
    return asking->onCancel([this, alive, requestID, &executor] {
        executor.post([this, alive, requestID] {
            if (!alive.expired()) {
                c_.biometric.cancel(requestID);
            }
        });
    });
}

// Each road out of this method goes through finish, which must run once. The confirmation comes
// first; withoutConfirmation handles everything short of a yes.
void DefaultBridgeApprover::approveLocally(const platform::Uuid& requestID, Arguments arguments,
                                           ApprovalCancellationRef asking, OutcomeHandler done) {
    auto context = arguments.browser
                       ? BridgeApprovalPresentationContext::browserRead(arguments.prompt, *arguments.browser)
                       : BridgeApprovalPresentationContext::make(arguments.command, arguments.prompt,
                                                                 arguments.descriptors);
    // The process that asks for Quorvel's own MCP server runs the command
    // inside itself, and its command line names only the server.
    const bool served = !arguments.descriptors.empty() && arguments.descriptors.front().servedCommand;
    context.addRequester(arguments.requester, served);
    // The record has an id of its own for the pending approval center, while requestID names the
    // panel and the confirmation. The two must not be swapped in the calls below.
    const BridgeApprovalRequest record{platform::Uuid::random(), arguments.command, arguments.prompt,
                                       arguments.itemLabel,      arguments.field,   c_.clock.now()};
    // Published before anything can call consumeApproval, which looks for an approval under this
    // record's id.
    c_.pendingApprovalCenter.publish(record);
    activePrompts_.insert(requestID);
    activate();
    c_.contextPresenter.show(context, requestID);

    // A dropped connection or a decided race ends the confirmation that is
    // still on screen, so the panel does not outlive its asker.
    const auto token = cancelConfirmationOnCancel(asking, requestID);
    std::weak_ptr<bool> alive = alive_;
    // Shared because the confirmation callback and withoutConfirmation both need it, while done
    // can be moved in only once. It uses this, so callers that run later check alive first.
    auto finish = std::make_shared<std::function<void(RemoteJITApprovalOutcome)>>(
        [this, requestID, recordID = record.id, asking, token,
         done = std::move(done)](RemoteJITApprovalOutcome outcome) {
            // All traces of the prompt are removed before done runs, as done may release a waiting
            // caller or start the next question.
            asking->removeHandler(token);
            c_.contextPresenter.close(requestID);
            activePrompts_.erase(requestID);
            c_.pendingApprovalCenter.clear(recordID);
            done(std::move(outcome));
        });
    // Copied into a string, since the callbacks use it after context has gone out of scope.
    const std::string reason(visualStyle(context.visualKind).confirmationReason);

    // refused is true only when the system rejected the password, and it decides which denial is
    // reported at the end. Cancellation is tested before a recorded approval, so an asker that has
    // gone is never granted one.
    auto withoutConfirmation = [this, alive, reason, recordID = record.id, arguments = std::move(arguments),
                                asking, finish](bool refused) {
        if (asking->isCancelled()) {
            (*finish)(RemoteJITApprovalOutcome::superseded());
            return;
        }
        if (c_.pendingApprovalCenter.consumeApproval(recordID)) {
            (*finish)(RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macPanel()));
            return;
        }
        // The center is read again after the peer has replied, because an approval may have been
        // recorded in the meantime. Without a callback this happens at once: a closed dialog with
        // nothing recorded ends in deniedOnThisComputer, a refused password in passwordRefused.
        requestPeerApproval(
            reason, arguments, asking, [this, alive, recordID, asking, finish, refused](bool) {
                if (alive.expired()) {
                    return;
                }
                // The peer is the program that asked: its "yes" would let a
                // caller approve its own request, so only the person counts.
                if (asking->isCancelled()) {
                    (*finish)(RemoteJITApprovalOutcome::superseded());
                } else if (c_.pendingApprovalCenter.consumeApproval(recordID)) {
                    (*finish)(RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macPanel()));
                } else {
                    (*finish)(refused ? passwordRefused() : deniedOnThisComputer());
                }
            });
    };

    // No password was tried, so false keeps this from being reported as a refused one.
    if (!c_.biometric.canAuthenticate()) {
        withoutConfirmation(false);
        return;
    }
    c_.biometric.authenticateTellingWhy(
        reason, requestID,
        [alive, asking, finish,
         withoutConfirmation = std::move(withoutConfirmation)](BiometricAuthenticating::Answer answer) {
            if (alive.expired()) {
                return;
            }
            // Even a confirmed answer is checked for cancellation: the person may have confirmed
            // just as the asker went away or the race was decided.
            if (answer != BiometricAuthenticating::Answer::confirmed) {
                withoutConfirmation(answer == BiometricAuthenticating::Answer::refused);
            } else if (asking->isCancelled()) {
                (*finish)(RemoteJITApprovalOutcome::superseded());
            } else {
                (*finish)(RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macBiometric()));
            }
        });
}

// The gate brings together three possible endings: the peer's answer, the time limit and
// cancellation. The prompt text passed in is the confirmation's reason, not the request's own
// prompt.
void DefaultBridgeApprover::requestPeerApproval(const std::string& prompt, const Arguments& arguments,
                                                ApprovalCancellationRef asking,
                                                std::function<void(bool)> done) {
    // done runs before this method returns here, whereas with a callback it runs later from the
    // executor.
    if (!arguments.callback) {
        done(false);
        return;
    }
    auto gate = std::make_shared<BridgeApprovalContinuationGate>();
    const auto token = asking->onCancel([gate] { gate->cancel(); });
    // A peer that never answers holds nobody forever.
    const auto timer = c_.timers.after(peerAnswerLimit, [gate] { gate->resume(false); });
    std::weak_ptr<bool> alive = alive_;
    auto& executor = c_.executor;
    // The answer may come in on another thread, so the work is posted. done is moved out on the
    // way, which means this handler can deliver only once.
    const bool armed = gate->arm(
        [this, alive, &executor, asking, token, timer, done = std::move(done)](bool answer) mutable {
            executor.post([this, alive, asking, token, timer, answer, done = std::move(done)] {
                if (alive.expired()) {
                    return;
                }
                // Whichever ending came first, the other two are put away here, so no timer or
                // cancel handler remains for a finished question.
                asking->removeHandler(token);
                c_.timers.cancel(timer);
                done(answer);
            });
        });
    // The peer is asked only after the gate holds its handler; a peer that answers inside the call
    // would otherwise find nothing to resume.
    if (armed) {
        arguments.callback->requestApproval(prompt, std::string(rawValue(arguments.command)),
                                            arguments.itemLabel, arguments.field,
                                            [gate](bool answer) { gate->resume(answer); });
    }
}

void DefaultBridgeApprover::approveSharedAutofill(Arguments arguments, OutcomeHandler done) {
    // A joining caller adds only its handler; its arguments are dropped and the panel goes on
    // describing the first request. Three calls during one prompt give one panel and three
    // handlers with the same outcome.
    if (inFlightAutofill_) {
        inFlightAutofill_->waiters.push_back(std::move(done));
        return;
    }
    // The slot ties the outcome to this round of waiters, so a result from another round cannot
    // answer them.
    const auto slot = platform::Uuid::random();
    inFlightAutofill_ = SharedAutofill{slot, {std::move(done)}};
    std::weak_ptr<bool> alive = alive_;
    // Its own asker: one caller going away does not end the approval the
    // others wait for.
    approveLocally(platform::Uuid::random(), std::move(arguments), std::make_shared<ApprovalCancellation>(),
                   [this, alive, slot](RemoteJITApprovalOutcome outcome) {
                       if (alive.expired() || !inFlightAutofill_ || inFlightAutofill_->slot != slot) {
                           return;
                       }
                       // The list is taken out and the slot cleared before any waiter runs. A
                       // waiter that asks again then opens a new question instead of growing the
                       // list being walked.
                       auto waiters = std::move(inFlightAutofill_->waiters);
                       inFlightAutofill_.reset();
                       for (auto& waiter : waiters) {
                           waiter(outcome);
                       }
                   });
}

void DefaultBridgeApprover::race(Arguments arguments, ApprovalCancellationRef asking, OutcomeHandler done) {
    // One id serves the local prompt, its dismissal and the fallback, so dismissLocalApproval can
    // find what raceLocalApproval opened.
    const auto requestID = platform::Uuid::random();
    std::weak_ptr<bool> alive = alive_;
    // The callbacks below run at different times and after this method has returned, so they share
    // one copy of the arguments.
    auto shared = std::make_shared<Arguments>(std::move(arguments));
    c_.remoteCoordinator->requestApproval(
        shared->remoteRequests,
        [this, alive, requestID, shared](ApprovalCancellationRef local, OutcomeHandler localDone) {
            if (!alive.expired()) {
                raceLocalApproval(requestID, *shared, std::move(local), std::move(localDone));
            }
        },
        [this, alive, requestID](std::function<void()> dismissed) {
            // Only the closing of the prompt depends on this object; dismissed is called either
            // way, so the coordinator is not left waiting for it.
            if (!alive.expired()) {
                dismissLocalApproval(requestID);
            }
            dismissed();
        },
        asking,
        [this, alive, requestID, shared, asking,
         done = std::move(done)](std::optional<RemoteJITApprovalOutcome> outcome) {
            if (alive.expired()) {
                return;
            }
            // An empty outcome means the race decided nothing, and the question is then put on
            // this computer alone. approveLocally is called directly, as approve could lead back
            // into the race.
            if (outcome) {
                done(std::move(*outcome));
                return;
            }
            auto arguments = *shared;
            arguments.remoteRequests.clear();
            approveLocally(requestID, std::move(arguments), asking, done);
        });
}

void DefaultBridgeApprover::raceLocalApproval(const platform::Uuid& requestID, const Arguments& arguments,
                                              ApprovalCancellationRef asking, OutcomeHandler done) {
    // Only a peer's no is final here. A password dialog cancelled, failed
    // or unavailable leaves the request to the paired phone, which is the
    // same person's, until its lease ends; this computer says nothing
    // meanwhile.
    const bool answerableHere = arguments.callback != nullptr;
    // asking is the race's own cancellation for the local side, not the caller's.
    std::weak_ptr<bool> alive = alive_;
    auto local = arguments;
    local.remoteRequests.clear();
    approveLocally(requestID, std::move(local), asking,
                   [&executor = c_.executor, alive, answerableHere, asking,
                    done = std::move(done)](RemoteJITApprovalOutcome outcome) {
                       // Approvals and superseded outcomes pass straight through. A denial passes
                       // only if the request has a callback; without one, closing the password
                       // dialog reports nothing and the phone can still approve.
                       if (answerableHere || outcome.kind != RemoteJITApprovalOutcome::Kind::denied) {
                           done(std::move(outcome));
                           return;
                       }
                       // Say nothing until the race is over.
                       auto delivered = std::make_shared<bool>(false);
                       // The flag is shared by copies of this function, so the coordinator hears
                       // from the local side once.
                       auto deliver = [delivered, done] {
                           if (!*delivered) {
                               *delivered = true;
                               done(RemoteJITApprovalOutcome::superseded());
                           }
                       };
                       // The withheld denial is reported as superseded once the race cancels its
                       // local side. The handler may run on another thread, hence the post.
                       asking->onCancel([&executor, alive, deliver] {
                           executor.post([alive, deliver] {
                               if (!alive.expired()) {
                                   deliver();
                               }
                           });
                       });
                   });
}

// The prompt id and the pending record are left alone here; finish in approveLocally removes them
// when the cancelled confirmation reports.
void DefaultBridgeApprover::dismissLocalApproval(const platform::Uuid& requestID) {
    c_.biometric.cancel(requestID);
    c_.contextPresenter.close(requestID);
}

void DefaultBridgeApprover::approveTerminalPairing(const TerminalPairingApprovalRequest& request,
                                                   ApprovalCancellationRef asking,
                                                   std::function<void(bool)> done) {
    if (!asking) {
        asking = std::make_shared<ApprovalCancellation>();
    }
    const auto context = BridgeApprovalPresentationContext::terminalPairing(request);
    // The request's own id names the panel, so a later cancelTerminalPairing with that id reaches
    // it.
    const auto id = request.id;
    activePrompts_.insert(id);
    activate();
    c_.contextPresenter.show(context, id);
    // Pairing has no second way to a yes: neither a recorded approval nor a peer is consulted, so
    // without a confirmation it is refused.
    if (!c_.biometric.canAuthenticate()) {
        c_.contextPresenter.close(id);
        activePrompts_.erase(id);
        done(false);
        return;
    }
    // Registered after the early return above, which therefore has no handler to remove.
    const auto token = cancelConfirmationOnCancel(asking, id);
    std::weak_ptr<bool> alive = alive_;
    c_.biometric.authenticate(std::string(visualStyle(context.visualKind).confirmationReason), id,
                              [this, alive, request, asking, token, done = std::move(done)](bool confirmed) {
                                  if (alive.expired()) {
                                      return;
                                  }
                                  asking->removeHandler(token);
                                  // The expiry must lie strictly ahead: a request that expires at
                                  // 12:00:00 and is confirmed at exactly 12:00:00 is refused.
                                  if (confirmed && !asking->isCancelled() &&
                                      request.expiresAt > c_.clock.now()) {
                                      // The panel stays open to show the code, and from now on
                                      // this timer is what closes it if nobody cancels. The id
                                      // leaves activePrompts_ because the question itself has been
                                      // answered.
                                      scheduleTerminalPairingExpiry(request);
                                      activePrompts_.erase(request.id);
                                      done(true);
                                      return;
                                  }
                                  c_.contextPresenter.close(request.id);
                                  activePrompts_.erase(request.id);
                                  done(false);
                              });
}

void DefaultBridgeApprover::scheduleTerminalPairingExpiry(const TerminalPairingApprovalRequest& request) {
    // Each request has at most one timer. Overwriting the entry without cancelling would leave the
    // old timer running, and it could close the panel too early.
    if (const auto found = expiryTimers_.find(request.id); found != expiryTimers_.end()) {
        c_.timers.cancel(found->second);
        expiryTimers_.erase(found);
    }
    // The clock is read again after the caller's check and may have passed the expiry since; the
    // lower bound of 0 then closes the panel right away. Fractions of a millisecond are dropped,
    // so 2.7 ms becomes 2.
    const auto remaining =
        std::max(std::chrono::duration_cast<std::chrono::milliseconds>(request.expiresAt - c_.clock.now()),
                 std::chrono::milliseconds(0));
    std::weak_ptr<bool> alive = alive_;
    expiryTimers_[request.id] = c_.timers.after(remaining, [this, alive, id = request.id] {
        if (!alive.expired()) {
            cancelTerminalPairing(id);
        }
    });
}

// Serves both the caller and the expiry timer, at any stage of a pairing. If the person is still
// being asked, ending the confirmation leads to a no; if the code is already showing, closing the
// panel is what counts. An id without a timer simply skips the first step.
void DefaultBridgeApprover::cancelTerminalPairing(const platform::Uuid& requestID) {
    if (const auto found = expiryTimers_.find(requestID); found != expiryTimers_.end()) {
        c_.timers.cancel(found->second);
        expiryTimers_.erase(found);
    }
    c_.biometric.cancel(requestID);
    c_.contextPresenter.close(requestID);
}

} // namespace quorvel
