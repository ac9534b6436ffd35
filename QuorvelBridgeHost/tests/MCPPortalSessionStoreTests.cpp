/*
 * Checks the session store through its public calls, with time handed in as an Instant so that
 * expiry is tested without waiting. issueCapability gives a capability, exchange trades it for a
 * session identifier and proof, and validate accepts that pair until the session idles out, grows
 * old, is ended or is cleared. Refusals take two forms: issuing and exchanging throw a
 * Store::Failure, which failureOf turns into an error code, while validate returns false.
 * FailingRandom replaces the system's randomness where a failure midway matters, and the last test
 * races threads over one capability.
 */
#include "Platform/Crypto/Crypto.hpp"
#include "QuorvelBridgeHost/MCPManagement/MCPPortalSessionStore.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>

namespace quorvel::mcp_portal_session_store_tests {
namespace {

using Store = MCPPortalSessionStore;
using Instant = Store::Instant;

// Fails every fill from the nth on.
struct FailingRandom final : platform::crypto::RandomSource {
    explicit FailingRandom(int failFrom) : failFrom(failFrom) {}
    void fill(std::span<std::uint8_t> out) override {
        // The count is compared before it grows, so failFrom is the number of fills that succeed:
        // 0 fails the first, 2 lets two through and fails the third.
        if (fills++ >= failFrom) {
            throw std::runtime_error("no entropy");
        }
        platform::crypto::systemRandom().fill(out);
    }
    int failFrom;
    int fills = 0;
};

// Runs the action and hands back the code of the Store::Failure it throws. An exception of another
// type passes through and fails the test by itself.
Store::Error failureOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const Store::Failure& failure) {
        return failure.error();
    }
    ADD_FAILURE() << "no failure";
    // Needed to return something; the test has already failed, even when the caller expects this
    // very code.
    return Store::Error::randomUnavailable;
}

TEST(MCPPortalSessionStore, TokensAreFortyThreeURLSafeCharacters) {
    Store store;
    std::set<std::string> seen;
    for (int index = 0; index < 64; ++index) {
        const std::string token = store.makeToken();
        EXPECT_EQ(token.size(), Store::tokenLength);
        EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos)
            << token;
        // The set drops repeats, so 64 entries at the end mean 64 different tokens.
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 64U);
}

TEST(MCPPortalSessionStore, ACapabilityIsExchangedOnceWithinItsMinute) {
    struct Case {
        double after;
        bool accepted;
    };
    // The limit itself is refused: issued at 100, a capability still works at 159.999 but not at
    // 160.
    for (const Case& c : {Case{0, true}, Case{59.999, true}, Case{60, false}, Case{600, false}}) {
        SCOPED_TRACE(c.after);
        Store store;
        const std::string capability = store.issueCapability(Instant(100));
        if (!c.accepted) {
            EXPECT_EQ(failureOf([&] { store.exchange(capability, Instant(100 + c.after)); }),
                      Store::Error::invalidCapability);
            continue;
        }
        const auto [sessionID, proof] = store.exchange(capability, Instant(100 + c.after));
        EXPECT_EQ(sessionID.size(), Store::tokenLength);
        EXPECT_EQ(proof.size(), Store::tokenLength);
        EXPECT_NE(sessionID, proof);
        EXPECT_TRUE(store.validate(sessionID, proof, Instant(101 + c.after)));
        // Repeats the exchange at the same instant, so age cannot be the reason for the refusal,
        // just the earlier use.
        EXPECT_EQ(failureOf([&] { store.exchange(capability, Instant(100 + c.after)); }),
                  Store::Error::invalidCapability);
    }
    Store store;
    EXPECT_EQ(failureOf([&] { store.exchange("never-issued", Instant(0)); }),
              Store::Error::invalidCapability);
}

TEST(MCPPortalSessionStore, ARandomFailureSpendsTheCapabilityAndMakesNoSession) {
    FailingRandom issueFails(0);
    Store refusing(issueFails);
    EXPECT_EQ(failureOf([&] { refusing.issueCapability(Instant(0)); }), Store::Error::randomUnavailable);

    // Two fills succeed, enough for issueCapability, and the exchange runs into the failing third
    // one.
    FailingRandom proofFails(2);
    Store store(proofFails);
    const std::string capability = store.issueCapability(Instant(0));
    EXPECT_EQ(failureOf([&] { store.exchange(capability, Instant(1)); }), Store::Error::randomUnavailable);
    // The code changes from randomUnavailable to invalidCapability although the source would still
    // fail: the first attempt used the capability up, and the store finds it missing before it
    // needs randomness.
    EXPECT_EQ(failureOf([&] { store.exchange(capability, Instant(1)); }), Store::Error::invalidCapability);
}

TEST(MCPPortalSessionStore, SessionsEndWhenIdleOrOld) {
    Store store;
    const auto [sessionID, proof] = store.exchange(store.issueCapability(Instant(0)), Instant(0));
    double now = 0;
    // Steps of 1740 seconds keep the session from idling out. The last one lands on 16 * 1740 =
    // 27840, just 960 seconds before the check at 28800, so that refusal can come from age alone.
    while (now + 29 * 60 < 28'800) {
        now += 29 * 60;
        ASSERT_TRUE(store.validate(sessionID, proof, Instant(now))) << now;
    }
    EXPECT_FALSE(store.validate(sessionID, proof, Instant(28'800)));

    const auto [idleID, idleProof] = store.exchange(store.issueCapability(Instant(0)), Instant(0));
    // This success restarts the idle time. The next check comes exactly 1800 seconds later, at
    // 3599.5, and is refused, so the idle limit excludes its end as well.
    EXPECT_TRUE(store.validate(idleID, idleProof, Instant(1799.5)));
    EXPECT_FALSE(store.validate(idleID, idleProof, Instant(1799.5 + 1800)));
    // Refused once, gone for good.
    EXPECT_FALSE(store.validate(idleID, idleProof, Instant(1799.5)));
}

TEST(MCPPortalSessionStore, OnlyTheExactProofOfTheSessionIsAccepted) {
    Store store;
    const auto [sessionID, proof] = store.exchange(store.issueCapability(Instant(0)), Instant(0));
    struct Case {
        std::string name;
        std::optional<std::string> id;
        std::optional<std::string> proof;
    };
    // Each row departs from the valid pair in one respect: a different, shortened, lengthened,
    // empty or absent proof, or an identifier that is absent or not the session's.
    const std::vector<Case> refused = {
        {"wrong proof", sessionID, store.makeToken()},
        {"prefix", sessionID, proof.substr(0, proof.size() - 1)},
        {"extra character", sessionID, proof + "A"},
        {"empty proof", sessionID, ""},
        {"no proof", sessionID, std::nullopt},
        {"no identifier", std::nullopt, proof},
        {"proof as identifier", proof, proof},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(store.validate(c.id, c.proof, Instant(1)));
        // A failed check never ends the session.
        EXPECT_TRUE(store.validate(sessionID, proof, Instant(1)));
    }
}

TEST(MCPPortalSessionStore, EndingAndClearingForgetSessions) {
    Store store;
    const auto [first, firstProof] = store.exchange(store.issueCapability(Instant(0)), Instant(0));
    const auto [second, secondProof] = store.exchange(store.issueCapability(Instant(0)), Instant(0));
    // Left unexchanged so that clear can be seen to drop waiting capabilities as well as sessions.
    const std::string unused = store.issueCapability(Instant(0));
    store.endSession(first);
    EXPECT_FALSE(store.validate(first, firstProof, Instant(1)));
    EXPECT_TRUE(store.validate(second, secondProof, Instant(1)));
    store.clear();
    EXPECT_FALSE(store.validate(second, secondProof, Instant(1)));
    EXPECT_EQ(failureOf([&] { store.exchange(unused, Instant(1)); }), Store::Error::invalidCapability);
}

TEST(MCPPortalSessionStore, TextComparisonCoversBothWholeTexts) {
    EXPECT_TRUE(constantTimeTextEquals("", ""));
    EXPECT_TRUE(constantTimeTextEquals("abc", "abc"));
    EXPECT_FALSE(constantTimeTextEquals("abc", "abd"));
    EXPECT_FALSE(constantTimeTextEquals("abc", "ab"));
    // The explicit length keeps the zero byte in the view, giving 3 characters against 2. A
    // comparison that padded the shorter text with zeros would wrongly call them equal.
    EXPECT_FALSE(constantTimeTextEquals(std::string_view("ab\0", 3), "ab"));
}

TEST(MCPPortalSessionConcurrency, SimultaneousExchangesOfOneCapabilityGiveOneSession) {
    Store store;
    for (int round = 0; round < 50; ++round) {
        const std::string capability = store.issueCapability(Instant(0));
        std::atomic<int> sessions = 0;
        std::atomic<bool> go = false;
        std::vector<std::thread> threads;
        for (int index = 0; index < 4; ++index) {
            threads.emplace_back([&] {
                // Holds each thread until all four exist, so that the exchanges overlap instead of
                // running one after another.
                while (!go) {
                }
                try {
                    const auto [id, proof] = store.exchange(capability, Instant(1));
                    // Counts a session when it validates, not merely when exchange returns.
                    if (store.validate(id, proof, Instant(1))) {
                        ++sessions;
                    }
                } catch (const Store::Failure& failure) {
                    // A losing thread must see the ordinary refusal for a spent capability, not
                    // some other error caused by the race.
                    EXPECT_EQ(failure.error(), Store::Error::invalidCapability);
                }
            });
        }
        go = true;
        // The threads hold references to this round's locals, so they have to be joined before the
        // round ends.
        for (std::thread& thread : threads) {
            thread.join();
        }
        ASSERT_EQ(sessions.load(), 1) << round;
    }
}

} // namespace
} // namespace quorvel::mcp_portal_session_store_tests
