// The SSH agent's side of approval from the paired phone: requests built and
// signed here, published into a real record store file and answered (or
// not) by the independent test phone. Time is the test's: the wall clock
// moves only in the client's pauses, by exactly the pause.

#include "SSHTestPhone.hpp"

#include "Quorvel/Approval/SSHRemoteApprovalClient.hpp"

#include "KeysteadBridge/RemoteApproval/RemoteApprovalRequestBuilder.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteJITApprovalVerification.hpp"
#include "KeysteadBridge/Settings/BridgeSettings.hpp"

#include "Platform/Crypto/Crypto.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace quorvel {
namespace ssh_remote_approval_test {
namespace {

using namespace remote_approval_testing;
using namespace std::chrono_literals;
using Decision = SSHAgentApprovalDecision;
using Event = RemoteApprovalDiagnosticEvent;
using Execution = SSHAgentApprovalExecutionOutcome;
namespace crypto = platform::crypto;

// The key ID and name are the ones agentRequest() uses, so the context and the request describe
// the same key. The values are fixed, so two calls describe the same grant.
SSHJITAuthorizationContext grantContext() {
    return {uuid(3),
            "deploy",
            Bytes(32, 5),
            validateSSHJITRecordField(Bytes(32, 9), "bastion/prod", "git"),
            SSHJITCallerBinding::validated("tty:/dev/pts/3", SSHJITCallerScopeKind::terminal, 4242,
                                           1772355000, "zsh", std::nullopt, std::nullopt),
            Bytes(32, 7),
            std::string("git push")};
}

// Each call draws a new request ID, so requests in one test get separate records in the store. An
// empty offeredSession offers no session, and withContext = false leaves out the grant context,
// without which the client does not ask the phone.
SSHAgentApprovalRequest agentRequest(std::optional<double> offeredSession = std::nullopt,
                                     bool withContext = true) {
    SSHAgentApprovalRequest request;
    request.requestID = platform::Uuid::random();
    request.keyID = uuid(3);
    request.keyName = "deploy";
    if (withContext) {
        request.jitContext = grantContext();
    }
    request.offeredSessionDuration = offeredSession;
    // The client gives up on a request when this returns false, so tests that need an asker that
    // has gone replace it.
    request.requestIsActive = [] { return true; };
    return request;
}

// A pairing with the test phone, this computer's service over it, and a
// client whose pauses run what the test scripts for them.
class SSHRemoteApprovalTest : public ::testing::Test {
protected:
    void SetUp() override {
        // This key acts as the switch for remote approval in these tests: with it false, the
        // client asks nothing and accepts no decision that came from the phone.
        defaults_.set(BridgeSettings::remoteApprovalLegacyMigrationDoneKey, true);
        phone_.pair(*service_);
        ASSERT_TRUE(place_.identity->loadActivePairing());
    }

    // Reads the pairing at the time of the call and dereferences it, so it must be called before a
    // test forgets the pairing.
    SSHJITApprovalSource phoneSource() {
        const auto pairing = place_.identity->loadActivePairing();
        return SSHJITApprovalSource::validated(SSHJITApprovalSourceKind::pairedIPhone, pairing->generationID,
                                               pairing->iphoneSigningKeyFingerprint);
    }

    std::vector<Event> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // Ends the client and with it the closing and acknowledging it started.
    void finish() { client_.reset(); }

    PhoneFolder place_{"ssh-phone-"};
    std::unique_ptr<RemoteApprovalService> service_ = place_.makeService();
    platform::UserDefaults defaults_{"app.quorvel", place_.folder / "defaults"};
    ssh_remote_approval_testing::PairedSSHPhone phone_{place_};
    // Guards events_, which both the builder and the client append to through their diagnostics
    // callbacks. events() returns a copy, so a comparison runs without holding the lock.
    std::mutex mutex_;
    std::vector<Event> events_;
    std::vector<std::chrono::nanoseconds> pauses_;
    std::map<platform::Uuid, std::string> gaveUp_;
    // Run at the first pause of a request, as the phone's person would
    // while this computer waits; true stops the request there.
    std::function<bool(const platform::Uuid&)> duringFirstPause_;
    // The sleep callback receives no request ID, so ask() leaves it here for the scripted phone.
    platform::Uuid current_;
    SSHRemoteApprovalRequestBuilder builder_{{.identityStore = place_.identity,
                                              .diagnostics =
                                                  [this](Event e) {
                                                      std::lock_guard lock(mutex_);
                                                      events_.push_back(e);
                                                  },
                                              .nowMilliseconds = [this] { return place_.wallClock.load(); }}};
    // Declared after everything it refers to, so it is destroyed before the builder, the service
    // and the members its callbacks write. After finish() it is null, so a test must make its last
    // client call before that.
    std::unique_ptr<SSHRemoteApprovalClient> client_ =
        std::make_unique<SSHRemoteApprovalClient>(SSHRemoteApprovalClient::Collaborators{
            .service = *service_,
            .builder = builder_,
            .identityStore = place_.identity,
            .sharedDefaults = defaults_,
            .diagnostics =
                [this](Event e) {
                    std::lock_guard lock(mutex_);
                    events_.push_back(e);
                },
            .gaveUp = [this](const platform::Uuid& id,
                             std::string_view why) { gaveUp_[id] = std::string(why); },
            .nowMilliseconds = [this] { return place_.wallClock.load(); },
            .sleep =
                [this](std::chrono::nanoseconds pause, std::stop_token) {
                    // Recorded before the script is consulted, so a size of 1 marks the first
                    // pause. Later pauses of the same request do not run the script again.
                    pauses_.push_back(pause);
                    if (pauses_.size() == 1 && duringFirstPause_ && duringFirstPause_(current_)) {
                        return false;
                    }
                    // Moves the wall clock instead of really sleeping, so a two-minute expiry
                    // passes at once. Time the script added itself is kept, and the pause comes on
                    // top of it.
                    place_.wallClock += std::chrono::duration_cast<std::chrono::milliseconds>(pause).count();
                    return true;
                },
        });

    std::optional<SSHRemoteApprovalCandidate> ask(const SSHAgentApprovalRequest& request) {
        // Both assignments must come before the call, since the sleep callback uses them while
        // requestDecision() runs. Clearing the pauses makes the next one count as the first of
        // this request.
        current_ = request.requestID;
        pauses_.clear();
        return client_->requestDecision(request, {});
    }
};

TEST_F(SSHRemoteApprovalTest, ThePhonesSessionApprovalIsReleasedAndItsExecutionAcknowledgedSigned) {
    // Longer than any session: offered as a day.
    const auto request = agentRequest(100000);
    duringFirstPause_ = [this](const platform::Uuid& id) {
        EXPECT_TRUE(phone_.respond(id, "approve", "session").contains("changeTag"));
        return false;
    };
    auto candidate = ask(request);
    ASSERT_TRUE(candidate);
    // The offered 100000 seconds exceed a day, so the session granted is 86400 seconds. The
    // pointer is null if the phone's answer arrived as another kind of decision.
    const auto* session = std::get_if<Decision::ApprovedForSession>(&candidate->decision.value);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->approvalID, request.requestID);
    EXPECT_EQ(session->source, phoneSource());
    EXPECT_EQ(session->duration, 86400);
    // The whole list is compared, so polling and taking the answer must not add events of their
    // own.
    EXPECT_EQ(events(), (std::vector<Event>{Event::requestBuildSucceeded, Event::requestPublishSucceeded}));

    // Not released before the panel took it.
    EXPECT_FALSE(client_->validateDecisionSource(candidate->decision));
    candidate->accept();
    // The first accept() settles the candidate. The repeat and the later reject() must change
    // nothing: one request still awaits completion and its decision still validates.
    candidate->accept();
    candidate->reject();
    EXPECT_EQ(client_->awaitingCompletion(), 1U);
    EXPECT_TRUE(client_->validateDecisionSource(candidate->decision));
    // A source that names another key of the phone is not this pairing's.
    auto forged = candidate->decision;
    // The approval ID and the pairing generation stay right and only the fingerprint changes, so
    // matching a released approval by its ID alone is not enough.
    std::get<Decision::ApprovedForSession>(forged.value).source.signingKeyFingerprint = Bytes(32, 1);
    EXPECT_FALSE(client_->validateDecisionSource(forged));

    // 86,400,000 ms is the granted 86400 seconds, counted from the time of issue.
    const auto expiry = platform::Date(std::chrono::milliseconds(issuedAt + 86'400'000));
    client_->completeRequest({request.requestID, {Execution::ApprovedSession{86400.9, expiry}}});
    EXPECT_EQ(client_->awaitingCompletion(), 0U);
    // Completed once: a second report has nothing to acknowledge.
    client_->completeRequest({request.requestID, {Execution::Failed{}}});
    // The acknowledgement is written by work the client started, so the client has to be ended
    // before the phone looks for it.
    finish();
    const Json opened = phone_.acknowledgement(request.requestID);
    ASSERT_TRUE(opened.contains("verification")) << platform::json::dump(opened);
    EXPECT_EQ(opened["verification"], "valid");
    EXPECT_EQ(opened["payload"]["outcome"], "approvedSession");
    // The reported 86400.9 seconds are cut to whole seconds, while the expiry is carried
    // separately in milliseconds.
    EXPECT_EQ(opened["payload"]["acceptedDurationSeconds"], 86400);
    EXPECT_EQ(opened["payload"]["effectiveExpiresAtMilliseconds"], issuedAt + 86'400'000);
    EXPECT_EQ(opened["payload"]["approvalID"], request.requestID.uppercaseString());
}

TEST_F(SSHRemoteApprovalTest, AFailedSignatureIsAcknowledgedAsSuchAndADenialClosesTheRecord) {
    const auto once = agentRequest();
    duringFirstPause_ = [this](const platform::Uuid& id) {
        phone_.respond(id, "approve", "once");
        return false;
    };
    auto candidate = ask(once);
    ASSERT_TRUE(candidate);
    ASSERT_TRUE(std::holds_alternative<Decision::ApprovedOnce>(candidate->decision.value));
    candidate->accept();
    // The phone approved, but the signature then failed. That is reported as an outcome of its
    // own, so the phone does not take its approval for a completed use.
    client_->completeRequest({once.requestID, {Execution::Failed{}}});

    const auto denied = agentRequest();
    duringFirstPause_ = [this](const platform::Uuid& id) {
        phone_.respond(id, "deny", "");
        return false;
    };
    candidate = ask(denied);
    ASSERT_TRUE(candidate);
    EXPECT_TRUE(std::holds_alternative<Decision::Denied>(candidate->decision.value));
    candidate->accept();
    // The first request was completed above, and an accepted denial has no execution to wait for,
    // so nothing is left pending.
    EXPECT_EQ(client_->awaitingCompletion(), 0U);
    finish();

    const Json opened = phone_.acknowledgement(once.requestID);
    EXPECT_EQ(opened["verification"], "valid");
    EXPECT_EQ(opened["payload"]["outcome"], "executionFailed");
    // Both fields describe a session, so an acknowledgement of a failed execution leaves them out.
    EXPECT_FALSE(opened["payload"].contains("acceptedDurationSeconds"));
    EXPECT_FALSE(opened["payload"].contains("effectiveExpiresAtMilliseconds"));
    EXPECT_TRUE(phone_.record(denied.requestID).contains("missing"));
}

TEST_F(SSHRemoteApprovalTest, ATamperedReplayedExpiredOrOverlongAnswerGrantsNothingAndSaysWhy) {
    // An answer taken once, whose sealed record is then written into
    // another request's.
    const auto first = agentRequest();
    duringFirstPause_ = [this](const platform::Uuid& id) {
        phone_.respond(id, "approve", "once");
        return false;
    };
    auto taken = ask(first);
    ASSERT_TRUE(taken);
    // Taken while the answer is still in the store, because settling the candidate can close the
    // record and remove it.
    const Json answered = phone_.record(first.requestID);

    const struct {
        std::string name;
        std::optional<double> offeredSession;
        std::function<void(const platform::Uuid&)> phoneDoes;
        std::string why;
    } cases[] = {
        {"tampered", std::nullopt,
         [this](const platform::Uuid& id) {
             phone_.respond(id, "approve", "once", {{"tamper", true}});
         },
         "the answer was refused (invalidRequest)"},
        {"replayed", std::nullopt,
         [&](const platform::Uuid& id) {
             // Read afresh for its change tag and its own fields, so the update below applies to
             // the record as it now stands.
             const Json target = phone_.record(id);
             Json fields = target["fields"];
             // Only the sealed answer and its state are carried over; the remaining fields stay
             // those of the new request. The answer was sealed for another request, so opening it
             // here fails in the crypto step, before any decision is read.
             for (const char* key : {"transportState", "ciphertext", "nonce"}) {
                 fields[key] = answered["fields"][key];
             }
             ssh_remote_approval_testing::PairedSSHPhone::run(Json{{"command", "storeUpdate"},
                                                                   {"file", place_.storeFile.string()},
                                                                   {"zone", "RemoteJITApprovalsV1"},
                                                                   {"name", id.lowercaseString()},
                                                                   {"changeTag", target["changeTag"]},
                                                                   {"fields", fields}});
         },
         "the answer was refused (remote approval crypto failed)"},
        {"expired", std::nullopt,
         [this](const platform::Uuid& id) {
             phone_.respond(id, "approve", "once");
             // The answer itself is good, but the clock passes the expiry before the client looks
             // again. The first pause then adds its own 125 ms, so the client polls 120,125 ms
             // after the issue, past the 120,000 ms the request lives.
             place_.wallClock += 120'000;
         },
         "the request expired"},
        {"a longer session than offered", 600.0,
         [this](const platform::Uuid& id) {
             // The phone signs a session of 86400 seconds although 600 were offered. The answer is
             // refused as a whole, not shortened to the offer.
             phone_.respond(id, "approve", "session", {{"durationSeconds", 86400}});
         },
         "the answer was refused (invalidRequest)"},
    };
    std::vector<platform::Uuid> refused;
    for (const auto& c : cases) {
        const auto request = agentRequest(c.offeredSession);
        refused.push_back(request.requestID);
        // Captures the loop's case by reference, which holds because ask() returns before the next
        // case begins.
        duringFirstPause_ = [&](const platform::Uuid& id) {
            c.phoneDoes(id);
            return false;
        };
        EXPECT_FALSE(ask(request)) << c.name;
        EXPECT_EQ(gaveUp_[request.requestID], c.why) << c.name;
    }
    // This candidate was never settled. Rejecting an approval already taken must close its record
    // too, and it has to happen before finish() so that the close is done when the records are
    // read.
    taken->reject();
    finish();
    // Each is closed, so that the phone stops offering it.
    refused.push_back(first.requestID);
    for (const auto& id : refused) {
        EXPECT_TRUE(phone_.record(id).contains("missing")) << id.uppercaseString();
    }
}

// The pause doubles from 125 ms up to 2 s. The first four add up to 1.875 s; with full 2 s pauses
// after that, 59 of them reach 119.875 s and the 60th reaches 121.875 s, which is past the expiry.
// No script is set, so each pause just moves the clock.
TEST_F(SSHRemoteApprovalTest, NoAnswerBacksOffToTwoSecondsUntilTheRequestExpiresThenClosesIt) {
    const auto request = agentRequest();
    EXPECT_FALSE(ask(request));
    // Must stop the test when it fails, since the next check reads the first six entries.
    ASSERT_GE(pauses_.size(), 6U);
    EXPECT_EQ(std::vector<std::chrono::nanoseconds>(pauses_.begin(), pauses_.begin() + 6),
              (std::vector<std::chrono::nanoseconds>{125ms, 250ms, 500ms, 1s, 2s, 2s}));
    std::chrono::nanoseconds waited{};
    for (const auto pause : pauses_) {
        waited += pause;
    }
    // Polled until the two minutes after the issue have passed.
    EXPECT_GE(waited, 120s);
    // Without its last pause the wait falls short of two minutes, so the client did not go on
    // polling after the expiry.
    EXPECT_LT(waited - pauses_.back(), 120s);
    EXPECT_EQ(gaveUp_[request.requestID], "the request expired");
    finish();
    EXPECT_TRUE(phone_.record(request.requestID).contains("missing"));
}

TEST_F(SSHRemoteApprovalTest, StoppedOffOrOutsideTheGrantSchemeNothingIsAskedOrTheRequestIsClosed) {
    const auto stopped = agentRequest();
    // Returning true makes the sleep callback return false, which the client takes as the approval
    // having ended elsewhere.
    duringFirstPause_ = [](const platform::Uuid&) { return true; };
    EXPECT_FALSE(ask(stopped));
    EXPECT_EQ(gaveUp_[stopped.requestID], "the approval ended first");

    auto gone = agentRequest();
    gone.requestIsActive = [] { return false; };
    EXPECT_FALSE(ask(gone));
    EXPECT_EQ(gaveUp_[gone.requestID], "the SSH client is gone");

    // Counted after the first two requests, so the comparison below covers just the two that must
    // not be asked at all: one without a grant context and one with the switch off. Neither may
    // add a build or publish event.
    const auto before = events().size();
    const auto outside = agentRequest(std::nullopt, false);
    EXPECT_FALSE(ask(outside));
    defaults_.set(BridgeSettings::remoteApprovalLegacyMigrationDoneKey, false);
    const auto off = agentRequest();
    EXPECT_FALSE(ask(off));
    EXPECT_EQ(events().size(), before);
    finish();
    // The record is absent for two different reasons: the stopped and abandoned requests were
    // closed, while the other two were never published.
    for (const auto& id : {stopped.requestID, gone.requestID, outside.requestID, off.requestID}) {
        EXPECT_TRUE(phone_.record(id).contains("missing"));
    }
}

TEST_F(SSHRemoteApprovalTest, OnlyAPhonesApprovalIsCheckedAndNoneOnceTheSwitchOrThePairingIsGone) {
    const auto now = platform::Date(std::chrono::milliseconds(issuedAt));
    for (const auto kind : {SSHJITApprovalSourceKind::macBiometric, SSHJITApprovalSourceKind::macPanel}) {
        // A local source carries no pairing generation or fingerprint, so there is nothing to
        // compare with a pairing. These decisions pass although this client never released an
        // approval with that ID.
        const auto local = SSHJITApprovalSource::validated(kind, std::nullopt, std::nullopt);
        EXPECT_TRUE(client_->validateDecisionSource({Decision::ApprovedOnce{uuid(1), local, now}}));
        EXPECT_TRUE(client_->validateDecisionSource({Decision::ApprovedFromSSHJITGrant{uuid(1), local}}));
    }
    EXPECT_TRUE(client_->validateDecisionSource({Decision::Approved{}}));
    // A grant the phone approved stands while its pairing does.
    const Decision fromGrant{Decision::ApprovedFromSSHJITGrant{uuid(2), phoneSource()}};
    // The client never released approval uuid(2), yet the decision passes: for an earlier grant,
    // the phone's current pairing is what counts, not the list of released approvals.
    EXPECT_TRUE(client_->validateDecisionSource(fromGrant));

    const auto request = agentRequest();
    duringFirstPause_ = [this](const platform::Uuid& id) {
        phone_.respond(id, "approve", "once");
        return false;
    };
    auto candidate = ask(request);
    ASSERT_TRUE(candidate);
    // A fresh approval from the phone validates only after it is accepted, so the checks below
    // start from a decision that is known to pass.
    candidate->accept();
    EXPECT_TRUE(client_->validateDecisionSource(candidate->decision));
    // The pairing is still in place here, so the switch alone must be enough to refuse both the
    // fresh approval and the earlier grant.
    defaults_.set(BridgeSettings::remoteApprovalLegacyMigrationDoneKey, false);
    EXPECT_FALSE(client_->validateDecisionSource(candidate->decision));
    EXPECT_FALSE(client_->validateDecisionSource(fromGrant));
    // Switched back on so that the next two refusals can come only from the forgotten pairing.
    defaults_.set(BridgeSettings::remoteApprovalLegacyMigrationDoneKey, true);
    service_->forgetLocalPairing();
    EXPECT_FALSE(client_->validateDecisionSource(candidate->decision));
    EXPECT_FALSE(client_->validateDecisionSource(fromGrant));
}

TEST_F(SSHRemoteApprovalTest, TheBuilderBindsTheAgentsRequestToThePairingWithAFreshNonce) {
    const auto request = agentRequest();
    const auto context = grantContext();
    // Loaded before the pairing is forgotten further down, because the expected generation, keys
    // and device IDs are read from it.
    const auto pairing = place_.identity->loadActivePairing();
    const auto a = builder_.makeRequest(request, context, true, 1799.9);
    // Same inputs as the line before, so any difference between the two results comes from the
    // builder. The nonce is new each time, and the signature differs with it.
    const auto b = builder_.makeRequest(request, context, true, 1799.9);
    EXPECT_EQ(a.descriptor.approvalID, request.requestID);
    EXPECT_EQ(b.descriptor.approvalID, request.requestID);
    EXPECT_NE(a.descriptor.approvalNonce, b.descriptor.approvalNonce);
    EXPECT_NE(a.requestSignature, b.requestSignature);
    // Cut down, not rounded: 1799.9 becomes 1799, so the phone is never offered more than the
    // agent asked for.
    EXPECT_EQ(a.descriptor.offeredDurationSeconds, 1799);
    EXPECT_EQ(a.descriptor.pairingGenerationID, pairing->generationID);
    // The clock has not moved in this test, so the request is issued at issuedAt and lives 120,000
    // ms from there.
    EXPECT_EQ(a.descriptor.expiresAtMilliseconds, issuedAt + 120'000);
    // Checks the signature with this computer's public key and the binding built from the stored
    // pairing, at 1 ms after the issue and so well inside the request's lifetime.
    EXPECT_TRUE(SSHJITRemoteApprovalVerification::verifyRequest(
        a, pairing->macSigningPublicKeyX963,
        RemoteJITApprovalPairingBinding::validated(pairing->generationID, pairing->macDeviceID,
                                                   pairing->iphoneDeviceID, pairing->macSigningKeyFingerprint,
                                                   pairing->iphoneSigningKeyFingerprint),
        issuedAt + 1));
    // The one-day limit applies here as well: 100000.7 seconds become 86400.
    EXPECT_EQ(builder_.makeRequest(request, context, true, 100000.7).descriptor.offeredDurationSeconds,
              86400);
    // With the session flag false, the duration passed along is ignored and the descriptor offers
    // none.
    EXPECT_EQ(builder_.makeRequest(request, context, false, 600).descriptor.offeredDurationSeconds,
              std::nullopt);

    service_->forgetLocalPairing();
    try {
        builder_.makeRequest(request, context, false, 0);
        // The failure below is reached only if this call returns; the expected path is the
        // exception, whose kind tells a missing pairing from other build errors.
        ADD_FAILURE() << "built without a pairing";
    } catch (const RemoteApprovalRequestBuilderError& error) {
        EXPECT_EQ(error.kind(), RemoteApprovalRequestBuilderError::Case::notPaired);
    }
    // Through the client, the missing pairing shows up as no candidate, not as an exception. The
    // list of events is empty for the whole test, so the direct builder calls above reported none
    // either.
    EXPECT_FALSE(ask(request));
    EXPECT_EQ(events(), std::vector<Event>{}) << "no phone paired is nothing to report";
}

} // namespace
} // namespace ssh_remote_approval_test
} // namespace quorvel
