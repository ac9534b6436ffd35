/*
 * Checks how a bridge session gets its token and expiry, how policy decides on a request, and what
 * a reply says about the session. Time and the source of random bytes are passed in, so results do
 * not depend on the clock, and a failing source can be simulated. The policy test feeds a table of
 * requests to one evaluate call, with a new context and session for each row.
 */
#include "TestSupport/Wire/BridgeTestSupport.hpp"

#include "KeysteadBridge/Sessions/BridgePolicy.hpp"
#include "KeysteadBridge/Sessions/BridgeSession.hpp"
#include "KeysteadWire/Envelope/BridgeResponseBuilder.hpp"

#include "Platform/Files/Base64.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::date;
using testing::plainContext;

using testing::CountingRandom;
using testing::FailingRandom;

const platform::Date now = date("2026-03-01T09:30:00Z");

TEST(BridgeSessionTest, TokensAreFreshBase64Of32SecureRandomBytes) {
    const BridgeSession first(now + 15min, platform::crypto::systemRandom());
    const BridgeSession second(now + 15min, platform::crypto::systemRandom());
    EXPECT_NE(first.id(), second.id());
    EXPECT_NE(first.sessionToken(), second.sessionToken());
    for (const auto& session : {first, second}) {
        // Base64 writes 3 bytes as 4 characters and pads the last group, so 32 bytes give 44
        // characters.
        EXPECT_EQ(session.sessionToken().size(), BridgeSession::tokenLength);
        const auto raw = platform::base64::decode(session.sessionToken().view());
        ASSERT_TRUE(raw);
        EXPECT_EQ(raw->size(), BridgeSession::tokenByteCount);
        EXPECT_EQ(session.expiresAt(), now + 15min);
    }
}

TEST(BridgeSessionTest, DrawsIdentifierAndTokenFromTheGivenSource) {
    // Hands out bytes that rise by one, which makes the origin of the token visible.
    CountingRandom random;
    const BridgeSession session(now, random);
    const auto token = platform::base64::decode(session.sessionToken().view());
    ASSERT_TRUE(token);
    ASSERT_EQ(token->size(), BridgeSession::tokenByteCount);
    for (std::size_t i = 1; i < token->size(); ++i) {
        // The cast lets the count wrap from 255 to 0. Without it the sum would be the int 256 and
        // never match a byte.
        EXPECT_EQ((*token)[i], static_cast<std::uint8_t>((*token)[i - 1] + 1));
    }
}

TEST(BridgeSessionTest, GeneratorFailureCreatesNoSession) {
    FailingRandom random;
    // A try block is used because the test also looks at the kind and text of the error. FAIL() is
    // reached only if the constructor returns normally.
    try {
        BridgeSession session(now, random);
        FAIL() << "a session was created without random bytes";
    } catch (const BridgeSession::SessionError& error) {
        EXPECT_EQ(error.kind(), BridgeSession::SessionError::Case::cryptographyFailure);
        EXPECT_EQ(error.description(), "Failed to generate secure random bytes for session token.");
    }
}

TEST(BridgeSessionTest, AcceptsOnlyTheExactToken) {
    const BridgeSession session(platform::Uuid::random(), now,
                                platform::SecretBytes("QUHJYDKDF6kAEuuMPA6FEXOKB5DOAexVFSvcVcLyUOJ="));
    EXPECT_TRUE(session.hasToken("QUHJYDKDF6kAEuuMPA6FEXOKB5DOAexVFSvcVcLyUOJ="));
    // Near misses: nothing, one padding sign too few, one too many, and the first letter in other
    // case. The token is compared as text, so a spelling that a lenient decoder might read as the
    // same bytes is still refused.
    for (const std::string_view presented :
         {"", "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWY",
          "QUHJYDKDF6kAEuuMPA6FEXOKB5DOAexVFSvcVcLyUOJ==", "qUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWY="}) {
        EXPECT_FALSE(session.hasToken(presented)) << presented;
    }
}

TEST(BridgeSessionTest, IsActiveOnlyBeforeItsExpiry) {
    const BridgeSession session(platform::Uuid::random(), now, platform::SecretBytes("token"));
    EXPECT_TRUE(session.isActive(now - 1s));
    // The moment of expiry itself no longer counts as active.
    EXPECT_FALSE(session.isActive(now));
    EXPECT_FALSE(session.isActive(now + 1s));
}

struct SessionPolicyCase {
    const char* name;
    BridgeRequestType type;
    bool isSSH = false;
    bool isCI = false;
    bool credential = false;
    // Empty means that there is no session at all, as opposed to one that has expired.
    std::optional<platform::Date> sessionExpiry;
    bool requiresApproval = false;
    BridgePolicyDecision expected;
};

TEST(BridgePolicyTest, FirstMatchingRuleDecides) {
    using enum BridgeRequestType;
    const auto allow = BridgePolicyDecision::allow();
    const auto approve = BridgePolicyDecision::requireApproval();
    // Rows that meet several rules show which one wins. SSH comes before CI and before a
    // credential, CI before a credential, and a credential before required approval. Required
    // approval in turn outweighs an active session, which by itself is enough for a list or an OTP
    // but not for a password.
    const std::vector<SessionPolicyCase> cases{
        {"SSH and CI", list, true, true, false, std::nullopt, false, BridgePolicyDecision::deny("ssh")},
        {"SSH with a credential", list, true, false, true, std::nullopt, false,
         BridgePolicyDecision::deny("ssh")},
        {"CI", getOTP, false, true, true, now + 60s, false, BridgePolicyDecision::deny("ci")},
        {"credential despite approval", getPassword, false, false, true, std::nullopt, true, allow},
        {"list on an active session", list, false, false, false, now + 1s, false, allow},
        {"OTP on an active session", getOTP, false, false, false, now + 60s, false, allow},
        {"list on a session expiring now", list, false, false, false, now, false, approve},
        {"list without a session", list, false, false, false, std::nullopt, false, approve},
        {"password on an active session", getPassword, false, false, false, now + 60s, false, approve},
        {"list that must be approved", list, false, false, false, now + 60s, true, approve},
    };
    for (const auto& c : cases) {
        // Built anew for each row, so a flag or credential from one case cannot affect the next.
        BridgeContext context = plainContext();
        context.isSSH = c.isSSH;
        context.isCI = c.isCI;
        if (c.credential) {
            context.automationCredentialToken = platform::SecretBytes("qv_token");
        }
        std::optional<BridgeSession> session;
        if (c.sessionExpiry) {
            session.emplace(platform::Uuid::random(), *c.sessionExpiry, platform::SecretBytes("token"));
        }
        // The time is an argument, so a session that expires exactly now can be tested: it no
        // longer helps, and approval is required.
        EXPECT_EQ(BridgePolicy::evaluate(c.type, context, session, c.requiresApproval, now), c.expected)
            << c.name;
    }
}

TEST(BridgeResponseBuilderTest, FailureDropsTheCallersSession) {
    const BridgeSession session(now + 15min, platform::crypto::systemRandom());
    const auto id = platform::Uuid::random();

    const auto success =
        BridgeResponseBuilder::success(id, std::string("done"), session.sessionToken(), session.expiresAt());
    EXPECT_EQ(success.sessionToken, session.sessionToken());
    EXPECT_EQ(success.sessionExpiresAt, session.expiresAt());
    EXPECT_FALSE(success.error);

    const auto failure =
        BridgeResponseBuilder::failure<Json>(id, BridgeErrorCode::appUnavailable, "Session creation failed");
    EXPECT_EQ(failure.id, id);
    EXPECT_FALSE(failure.payload);
    // A failure has neither token nor expiry, so a caller cannot take a session from a refused
    // request.
    EXPECT_FALSE(failure.sessionToken);
    EXPECT_FALSE(failure.sessionExpiresAt);
    EXPECT_EQ(failure.error,
              (BridgeErrorPayload{BridgeErrorCode::appUnavailable, "Session creation failed", {}}));
}

} // namespace
} // namespace quorvel
