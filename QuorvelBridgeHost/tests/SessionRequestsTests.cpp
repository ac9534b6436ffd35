#include "ScriptedApprover.hpp"
#include "SessionTestSupport.hpp"

#include "QuorvelBridgeHost/Sessions/SessionRequests.hpp"

#include "KeysteadBridge/Settings/BridgeSettings.hpp"
#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Envelope/BridgeResponse.hpp"
#include "KeysteadWire/Records/BridgeSecretPayloads.hpp"
#include "KeysteadWire/Records/VaultWritePayloads.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <unistd.h>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Outcome = RemoteJITApprovalOutcome;
using Source = RemoteJITApprovalSource;

const platform::Date now = *platform::parseISO8601("2026-03-01T09:30:00Z");
const std::string ownScope = "tty:/dev/pts/4:sid:4100";

CallerIdentity terminalCaller(std::string terminal) {
    CallerIdentity caller;
    caller.pid = 5200;
    caller.processName = "quorvel";
    caller.controllingTerminal = std::move(terminal);
    return caller;
}

class SessionRequestsTest : public ::testing::Test {
protected:
    BridgeCall request(BridgeRequestType type, std::optional<std::string> scope = ownScope,
                       std::optional<std::string> token = std::nullopt) {
        BridgeRequest out;
        out.id = platform::Uuid::random();
        out.type = type;
        out.context.isTTY = true;
        out.context.timestamp = now;
        out.context.securityProtocolVersion = BridgeContext::currentSecurityProtocolVersion;
        out.context.sessionScope = std::move(scope);
        out.context.workingDirectory = "/home/dev/project";
        out.context.requestedCommand = type == BridgeRequestType::unlock ? "unlock" : "lock";
        if (token) {
            out.sessionToken = platform::SecretBytes(*token);
        }
        return {out, caller_};
    }

    template <class Payload>
    BridgeResponse<Payload> answer(const AccessAnswer& answer) {
        EXPECT_TRUE(answer.response);
        return BridgeResponse<Payload>::fromJson(answer.response.value_or(Json::object()));
    }

    BridgeResponse<UnlockPayload> unlock(std::optional<std::string> scope = ownScope) {
        return answer<UnlockPayload>(requests_.unlock(request(BridgeRequestType::unlock, std::move(scope))));
    }

    std::string lock(std::optional<std::string> scope = ownScope,
                     std::optional<std::string> token = std::nullopt) {
        const auto reply = answer<WriteResultPayload>(
            requests_.lock(request(BridgeRequestType::lock, std::move(scope), std::move(token))));
        EXPECT_TRUE(reply.payload);
        return reply.payload ? reply.payload->message : std::string();
    }

    testing::SessionManagerParts parts_{now};
    BridgeSessionManager sessions_ = parts_.makeManager();
    testing::ScriptedApprover approver_;
    std::optional<CallerIdentity> caller_ = terminalCaller("pts/4");
    bool human_ = true;
    bool paired_ = false;
    std::vector<BridgeAuditRecord> audited_;
    std::ostringstream auditFailures_;
    SessionRequests requests_{{
        sessions_,
        parts_.clock,
        parts_.defaults,
        &approver_,
        [this](const std::optional<CallerIdentity>&) { return human_; },
        [this](const BridgeRequest&, const std::optional<CallerIdentity>&) { return paired_; },
        {},
        {},
        nullptr,
        [this](const BridgeAuditRecord& record, bool) { audited_.push_back(record); },
        auditFailures_,
    }};
};

TEST_F(SessionRequestsTest, AnApprovedUnlockOpensASessionForTheTerminalAndAuditsIt) {
    const auto reply = unlock();
    ASSERT_TRUE(reply.payload) << (reply.error ? reply.error->message : "");
    EXPECT_EQ(reply.payload->ttlSeconds, 15);
    EXPECT_EQ(reply.payload->expiresAt, now + 15s);
    EXPECT_EQ(approver_.prompts, (std::vector<std::string>{"Unlock CLI session for 15 seconds"}));

    const auto session = sessions_.session(ownScope);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->sessionToken(), reply.payload->sessionToken);
    EXPECT_TRUE(BridgeSessionStatusStore::liveSessions(ownScope, parts_.statusFile, ::getpid(), now));

    ASSERT_EQ(audited_.size(), 1U);
    EXPECT_EQ(audited_[0].command, BridgeRequestType::unlock);
    EXPECT_EQ(audited_[0].itemId, "");
    EXPECT_EQ(audited_[0].approvedBy, "mac-panel");
    EXPECT_EQ(audited_[0].caller, caller_);
    EXPECT_EQ(audited_[0].requestedCommand, "unlock");
}

TEST_F(SessionRequestsTest, UnlockIsRefusedToTheWrongCallersAndWithoutApproval) {
    struct Case {
        const char* name;
        bool human;
        bool paired;
        bool canAsk;
        Outcome outcome;
        std::optional<BridgeErrorCode> code;
        std::string message;
        bool asked;
    };
    const Case cases[] = {
        {"paired terminal", false, true, true, Outcome::approved(Source::macBiometric()), std::nullopt, "",
         true},
        {"neither", false, false, true, Outcome::approved(Source::macPanel()), BridgeErrorCode::policyDenied,
         std::string(SessionRequests::notEligibleMessage), false},
        {"declined", true, false, true, Outcome::denied(Source::macPanel()), BridgeErrorCode::notAuthorized,
         "Unlock denied", true},
        {"timed out", true, false, true, Outcome::timedOut(), BridgeErrorCode::notAuthorized, "Unlock denied",
         true},
        {"nothing can ask", true, false, false, Outcome::approved(Source::macPanel()),
         BridgeErrorCode::notAuthorized, std::string(AccessCredentialRequests::approvalUnavailableMessage),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sessions_.endAllSessions();
        approver_.prompts.clear();
        human_ = c.human;
        paired_ = c.paired;
        approver_.outcome = c.outcome;
        SessionRequests::Dependencies dependencies{
            sessions_,
            parts_.clock,
            parts_.defaults,
            c.canAsk ? &approver_ : nullptr,
            [this](const std::optional<CallerIdentity>&) { return human_; },
            [this](const BridgeRequest&, const std::optional<CallerIdentity>&) { return paired_; },
            {},
            {},
            nullptr,
            [](const BridgeAuditRecord&, bool) {},
            auditFailures_};
        SessionRequests requests(dependencies);
        const auto reply = answer<UnlockPayload>(requests.unlock(request(BridgeRequestType::unlock)));
        if (!c.code) {
            EXPECT_TRUE(reply.payload);
        } else {
            ASSERT_TRUE(reply.error);
            EXPECT_EQ(reply.error->code, c.code);
            EXPECT_EQ(reply.error->message, c.message);
            EXPECT_FALSE(sessions_.session(ownScope));
        }
        EXPECT_EQ(!approver_.prompts.empty(), c.asked);
    }
}

TEST_F(SessionRequestsTest, TheTimeToLiveSettingShapesThePromptAndTheSession) {
    struct Case {
        double setting;
        std::int64_t seconds;
    };
    for (const auto& [setting, seconds] : {Case{0, 15}, Case{90000, 86400}, Case{42.9, 42}}) {
        ASSERT_FALSE(parts_.defaults.set(BridgeSettings::cliSessionTTLKey, setting));
        approver_.prompts.clear();
        const auto reply = unlock();
        ASSERT_TRUE(reply.payload);
        EXPECT_EQ(reply.payload->ttlSeconds, seconds);
        EXPECT_EQ(approver_.prompts.front(),
                  "Unlock CLI session for " + std::to_string(seconds) + " seconds");
    }
}

TEST_F(SessionRequestsTest, LockEndsTheCallersOwnTerminalSessionOnce) {
    ASSERT_TRUE(unlock().payload);
    EXPECT_EQ(lock(), SessionRequests::lockedMessage);
    EXPECT_FALSE(sessions_.session(ownScope));
    EXPECT_FALSE(BridgeSessionStatusStore::liveSessions(ownScope, parts_.statusFile, ::getpid(), now));
    EXPECT_EQ(lock(), SessionRequests::nothingToLockMessage);
}

TEST_F(SessionRequestsTest, LockNeverEndsOrSpoilsAnotherTerminalsSession) {
    const std::string otherScope = "tty:/dev/pts/9:sid:4900";
    const auto token = unlock(otherScope).payload->sessionToken;
    EXPECT_EQ(lock(otherScope), SessionRequests::nothingToLockMessage);
    EXPECT_EQ(lock(otherScope, std::string(BridgeSession::tokenLength, 'A')),
              SessionRequests::nothingToLockMessage);
    EXPECT_EQ(sessions_.session(otherScope)->sessionToken(), token);

    // A scope that names no terminal ends only with its own token.
    const auto unscoped = unlock(std::nullopt).payload->sessionToken;
    EXPECT_EQ(lock(std::nullopt), SessionRequests::nothingToLockMessage);
    EXPECT_TRUE(sessions_.session(std::nullopt));
    EXPECT_EQ(lock(std::nullopt, std::string(unscoped.view())), SessionRequests::lockedMessage);
    EXPECT_FALSE(sessions_.session(std::nullopt));
}

TEST_F(SessionRequestsTest, AWrongTokenForTheOwnScopeSpoilsTheSessionButLocksNothing) {
    ASSERT_TRUE(unlock().payload);
    EXPECT_EQ(lock(ownScope, std::string(BridgeSession::tokenLength, 'A')),
              SessionRequests::nothingToLockMessage);
    EXPECT_FALSE(sessions_.session(ownScope));
}

} // namespace
} // namespace quorvel
