/*
 * Runs terminal pairing from the first refused request to an open session. The decisions object
 * raises a challenge with a request identifier, a completion request carries that identifier back
 * with the code, and the handler answers with a session payload or an error. Both objects are
 * built over the same test parts, so a challenge from one can be completed by the other, and the
 * tests then read the pairing store, sessions, audit records and cancelled prompts from those
 * parts.
 */
#include "DecisionsTestSupport.hpp"

#include "TestSupport/BridgeHost/HandlerContextSupport.hpp"

#include "QuorvelBridgeHost/Pairing/TerminalPairingRequests.hpp"

#include "KeysteadBridge/Settings/BridgeSettings.hpp"
#include "KeysteadWire/Envelope/BridgeResponse.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::personInEditorTerminal;

const platform::Date now = *platform::parseISO8601("2026-03-01T09:30:00Z");

class TerminalPairingRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The result of set() tests true on failure, hence ASSERT_FALSE. The 600 seconds stored
        // here come back as the lifetime of both the session and the pairing.
        ASSERT_FALSE(parts_.sessionParts.defaults.set(BridgeSettings::cliSessionTTLKey, 600.0));
    }

    // A challenge the person confirmed; its request identifier.
    platform::Uuid challenge() {
        // The challenge is raised for a fresh personInEditorTerminal() and not for caller_, so a
        // test can alter caller_ and have the completion come from a different caller than the one
        // challenged.
        const auto answer = decisions_.requireTerminalPairing(
            parts_.request(BridgeRequestType::getPassword, "get"), personInEditorTerminal());
        const auto response = BridgeResponse<std::string>::fromJson(*answer.response);
        EXPECT_EQ(response.error->code, BridgeErrorCode::requiresPairing);
        // The identifier travels inside the requiresPairing error, so the refusal itself tells the
        // command which request to complete.
        return *response.error->pairingRequestID;
    }

    BridgeRequest completion(const platform::Uuid& pairingRequestID, std::string code) const {
        // Starting from an ordinary request brings its session scope along, which the tests later
        // use to look the session up.
        auto out = parts_.request(BridgeRequestType::terminalPairingComplete, "pair");
        out.context.securityProtocolVersion = BridgeContext::currentSecurityProtocolVersion;
        out.body = platform::SecretBytes(BridgeCoder::encodeValue(
            TerminalPairingCompletionRequest{pairingRequestID, std::move(code)}.toJson()));
        return out;
    }

    BridgeResponse<TerminalPairingSessionPayload> complete(const BridgeRequest& request) {
        const auto answer = requests_.complete(BridgeCall{request, caller_});
        // A refused completion is still a proper response with an error in it, so this must hold
        // for the failing cases too.
        EXPECT_FALSE(answer.transportError);
        return BridgeResponse<TerminalPairingSessionPayload>::fromJson(
            answer.response.value_or(Json::object()));
    }

    BridgeResponse<TerminalPairingSessionPayload> complete(const platform::Uuid& id, std::string code) {
        return complete(completion(id, std::move(code)));
    }

    // One answer covers a second wrong code, an unknown identifier, a changed caller and a late
    // code, so the reply does not reveal which check failed. Unlike the answer that allows a
    // retry, it carries no request identifier.
    static BridgeErrorPayload denied() {
        return {BridgeErrorCode::policyDenied, "Terminal pairing is invalid or expired.", std::nullopt};
    }

    // Must stay declared ahead of decisions_ and requests_: members are built in declaration
    // order, and the handler's context is given addresses inside this object.
    testing::DecisionParts parts_{now};
    BridgeRequestDecisions decisions_{parts_.dependencies()};
    std::optional<CallerIdentity> caller_ = personInEditorTerminal();
    testing::HandlerContextStandIns standIns_;
    TerminalPairingRequests requests_{
        standIns_.context({
            .clock = &parts_.sessionParts.clock,
            .sharedDefaults = &parts_.sessionParts.defaults,
            .audit = [this](const BridgeAuditRecord& record, bool) { parts_.audited.push_back(record); },
            .auditFailureOutput = &parts_.auditFailures,
            .sessions = &parts_.sessions,
        }),
        {.decisions = decisions_, .pairingStore = parts_.pairingStore}};
};

TEST_F(TerminalPairingRequestsTest, TheRightCodeTypedLooselyPairsTheTerminalAndOpensASession) {
    const auto id = challenge();
    const auto request = completion(id, "  k7qx\n");
    const auto reply = complete(request);
    ASSERT_TRUE(reply.payload) << (reply.error ? reply.error->message : "");
    EXPECT_EQ(reply.id, request.id);
    EXPECT_EQ(reply.payload->ttlSeconds, 600);
    EXPECT_EQ(reply.payload->expiresAt, now + 600s);
    // Token and expiry are given both in the envelope and in the payload, and the two must agree.
    EXPECT_EQ(reply.sessionToken, reply.payload->sessionToken);
    EXPECT_EQ(reply.sessionExpiresAt, now + 600s);

    ASSERT_EQ(parts_.pairingStore.pairings.size(), 1u);
    const auto& pairing = parts_.pairingStore.pairings.front();
    EXPECT_EQ(pairing.id, reply.payload->pairingID);
    EXPECT_EQ(pairing.controllingTerminal, "pts/4");
    EXPECT_EQ(pairing.anchorShellPID, 4100);
    EXPECT_EQ(pairing.anchorShellStartTime, 1772350000u);
    // The pairing and its session end at the same moment, now + 600s, so neither outlasts the
    // other.
    EXPECT_EQ(pairing.expiresAt, now + 600s);

    const auto session = parts_.sessions.session(request.context.sessionScope);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->sessionToken(), reply.payload->sessionToken);
    const auto listed = parts_.sessions.activeSessions();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed.front().approvedBy, "paired-human");
    EXPECT_EQ(listed.front().workingDirectory, pairing.workspaceRoot);

    ASSERT_EQ(parts_.audited.size(), 1u);
    const auto& record = parts_.audited.front();
    EXPECT_EQ(record.command, BridgeRequestType::terminalPairingComplete);
    // The pairing is recorded twice, as upper-case text in the item field and as an identifier in
    // its own field.
    EXPECT_EQ(record.itemId, pairing.id.uppercaseString());
    EXPECT_EQ(record.approvedBy, "paired-human");
    EXPECT_EQ(record.terminalPairingID, pairing.id);
    EXPECT_EQ(record.caller, caller_);
    EXPECT_EQ(record.requestedCommand, "pair");
    EXPECT_FALSE(record.fullCommand);
    // Success also cancels the prompt of the completed request, exactly once.
    EXPECT_EQ(parts_.pairingApprover.cancelled, std::vector{id});

    // A later request from the same caller now counts as coming from the paired person and no
    // longer as an agent's.
    auto next = parts_.request(BridgeRequestType::getPassword, "get");
    EXPECT_TRUE(decisions_.isPairedTerminalCaller(next, caller_));
    EXPECT_FALSE(decisions_.isAgentCaller(next, caller_));
}

TEST_F(TerminalPairingRequestsTest, OneWrongCodeLeavesOneMoreTryAndTheSecondEndsThePairing) {
    const auto id = challenge();
    const auto retry = complete(id, "AAAA");
    EXPECT_EQ(retry.error, (BridgeErrorPayload{BridgeErrorCode::requiresPairing,
                                               "Pairing code did not match. One attempt remains.", id}));
    // The prompt has to stay while a try remains, since the same request can still be completed.
    EXPECT_TRUE(parts_.pairingApprover.cancelled.empty());
    EXPECT_TRUE(complete(id, "K7QX").payload);

    // Removes the pairing made by the first half, so that the empty store at the end speaks for
    // the second half alone.
    parts_.pairingStore.pairings.clear();
    const auto again = challenge();
    EXPECT_EQ(complete(again, "AAAA").error->code, BridgeErrorCode::requiresPairing);
    EXPECT_EQ(complete(again, "BBBB").error, denied());
    EXPECT_EQ(complete(again, "K7QX").error, denied());
    EXPECT_TRUE(parts_.pairingStore.pairings.empty());
}

TEST_F(TerminalPairingRequestsTest, AnotherRequestsIdentifierChangesNothing) {
    const auto id = challenge();
    const auto other = platform::Uuid::random();
    EXPECT_EQ(complete(other, "K7QX").error, denied());
    // The cancellation goes out under the identifier that was sent, not under that of the pending
    // request, which therefore can still be completed below.
    EXPECT_EQ(parts_.pairingApprover.cancelled, std::vector{other});
    EXPECT_TRUE(complete(id, "K7QX").payload);
}

TEST_F(TerminalPairingRequestsTest, AnotherTerminalAnotherShellOrALateCodeEndsThePairing) {
    const struct {
        std::string name;
        std::function<void()> change;
    } cases[] = {
        {"another terminal", [this] { caller_->controllingTerminal = "pts/9"; }},
        {"another shell", [this] { caller_->shellAncestryPrefix->front().startTimeSeconds = 1; }},
        {"the shell has exited", [this] { parts_.running.erase(4100); }},
        {"no caller", [this] { caller_.reset(); }},
        {"after the request expired", [this] { parts_.sessionParts.clock.advance(61s); }},
    };
    for (const auto& c : cases) {
        // The challenge needs the shell running with its usual start time, so the table and the
        // caller are reset before each case.
        parts_.running[4100] = 1772350000;
        caller_ = personInEditorTerminal();
        const auto id = challenge();
        c.change();
        EXPECT_EQ(complete(id, "K7QX").error, denied()) << c.name;
        caller_ = personInEditorTerminal();
        parts_.running[4100] = 1772350000;
        // With caller and shell restored, the right code is still refused, which shows that the
        // first attempt ended the request instead of just failing. The clock is not turned back,
        // so in the last case this attempt is late as well.
        EXPECT_EQ(complete(id, "K7QX").error, denied()) << c.name;
        EXPECT_TRUE(parts_.pairingStore.pairings.empty()) << c.name;
    }
}

TEST_F(TerminalPairingRequestsTest, WithoutAScopeTheSessionIsTheUnscopedOne) {
    auto request = completion(challenge(), "K7QX");
    request.context.sessionScope.reset();
    ASSERT_TRUE(complete(request).payload);
    // A blank scope finds the session that was opened without one, so both lead to the same entry.
    EXPECT_TRUE(parts_.sessions.session("  "));
}

TEST_F(TerminalPairingRequestsTest, NothingIsLeftPairedWhenThePairingOrItsSessionCannotBeKept) {
    parts_.pairingStore.failing = true;
    auto reply = complete(challenge(), "K7QX");
    EXPECT_EQ(reply.error, (BridgeErrorPayload{BridgeErrorCode::appUnavailable,
                                               "Failed to save terminal pairing.", std::nullopt}));
    parts_.pairingStore.failing = false;

    // A directory at the path of the status file keeps the file from being written, which makes
    // session creation fail while the pairing store works again.
    std::filesystem::create_directories(parts_.sessionParts.statusFile);
    reply = complete(challenge(), "K7QX");
    EXPECT_EQ(reply.error, (BridgeErrorPayload{BridgeErrorCode::appUnavailable, "Session creation failed.",
                                               std::nullopt}));
    EXPECT_FALSE(reply.sessionToken);
    // The store accepts pairings at this point, so an empty one means that no pairing survives
    // without its session. Neither failure leaves an audit record of a pairing.
    EXPECT_TRUE(parts_.pairingStore.pairings.empty());
    EXPECT_TRUE(parts_.audited.empty());
}

TEST_F(TerminalPairingRequestsTest, WhatIsNoCompletionRequestIsAnsweredUnderANewIdentifier) {
    auto wrongType = completion(challenge(), "K7QX");
    // The body is still a valid completion here, so the type alone must cause the refusal.
    wrongType.type = BridgeRequestType::getPassword;
    auto noBody = wrongType;
    noBody.type = BridgeRequestType::terminalPairingComplete;
    // Now the type is right, and the body is readable JSON but lacks the pairing request
    // identifier.
    noBody.body = platform::SecretBytes(std::string("{\"code\":\"K7QX\"}"));
    for (const auto& request : {wrongType, noBody}) {
        const auto reply = complete(request);
        // The reply must not echo the identifier of a request that was not accepted as a
        // completion.
        EXPECT_NE(reply.id, request.id);
        EXPECT_EQ(reply.error, (BridgeErrorPayload{BridgeErrorCode::invalidRequest,
                                                   "Invalid terminal pairing request", std::nullopt}));
    }
    // What cannot be read as a request at all is answered alike.
    const auto garbage = TerminalPairingRequests::undecodable();
    ASSERT_TRUE(garbage.response);
    EXPECT_EQ(BridgeResponse<std::string>::fromJson(*garbage.response).error->code,
              BridgeErrorCode::invalidRequest);
}

} // namespace
} // namespace quorvel
