/*
 * Exercises the life of a command-line session held in memory and mirrored in a status file. A
 * session is created for a scope, then validated with its token, a request identifier and an
 * origin, and finally expires, is pruned or is ended. Several tests change the clock, the settings
 * or the status file between these steps, because validation depends on them as well as on the
 * manager's own memory. The fixture's parts are shared by each manager a test makes from them,
 * which lets a second manager stand for another process using the same file.
 */
#include "TestSupport/BridgeHost/SessionTestSupport.hpp"

#include "QuorvelBridgeHost/CLISessions/BridgeSessionManager.hpp"

#include "KeysteadBridge/Settings/BridgeSettings.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The parse result is dereferenced unchecked while the program starts, so this text must stay a
// valid date.
const platform::Date start = *platform::parseISO8601("2026-03-01T09:30:00Z");
const std::optional<std::string> terminal = "tty:/dev/pts/4:sid:4100";

// Makes session creation fail at the point where random bytes are needed.
class FailingRandom final : public platform::crypto::RandomSource {
public:
    void fill(std::span<std::uint8_t>) override {
        throw platform::crypto::CryptoError("generator unavailable");
    }
};

std::string token(const BridgeSession& session) {
    return std::string(session.sessionToken().view());
}

// The manager is made from the parts, so the parts must be declared first: members are constructed
// in order of declaration and destroyed in reverse.
class BridgeSessionManagerTest : public ::testing::Test {
protected:
    void setTTL(double seconds) {
        // A result that converts to false counts as success here. A failed assertion leaves only
        // this helper, not the test that called it.
        ASSERT_FALSE(parts_.defaults.set(BridgeSettings::cliSessionTTLKey, seconds));
    }

    testing::SessionManagerParts parts_{start};
    BridgeSessionManager manager_ = parts_.makeManager();
};

TEST_F(BridgeSessionManagerTest, BlankAndAbsentScopesShareTheUnscopedSession) {
    EXPECT_EQ(BridgeSessionManager::scopeKey(std::nullopt), "__unscoped__");
    EXPECT_EQ(BridgeSessionManager::scopeKey(" \n\t"), "__unscoped__");
    EXPECT_EQ(BridgeSessionManager::scopeKey(" tty:/dev/pts/1\n"), "tty:/dev/pts/1");

    // A scope of two spaces creates the session that an absent scope then finds, while the
    // terminal's scope stays empty.
    const auto session = manager_.createSession(std::string("  "), 15);
    EXPECT_EQ(manager_.session(std::nullopt), session);
    EXPECT_TRUE(manager_.validate(token(session), platform::Uuid::random(), std::nullopt, std::nullopt));
    EXPECT_FALSE(manager_.session(terminal));
}

// The shorter of the creation lifetime and the current setting wins, and the limit itself is
// already too late. Lowering the setting to 5 leaves the session live at 4 s and dead at 5 s;
// raising it to 60 does not prolong the 15 s given at creation.
TEST_F(BridgeSessionManagerTest, LivenessFollowsTheExpiryAndTheTimeToLiveReadAtEachCheck) {
    struct Case {
        std::optional<double> settingAfterCreation;
        std::chrono::seconds lastLive;
    };
    for (const auto& [setting, lastLive] : {Case{std::nullopt, 14s}, Case{5.0, 4s}, Case{60.0, 14s}}) {
        SCOPED_TRACE(setting.value_or(0));
        // The previous round moved the clock and may have changed the setting, so both go back
        // before a new session is created.
        parts_.clock.set(start);
        setTTL(15);
        const auto session = manager_.createSession(terminal, 15);
        if (setting) {
            setTTL(*setting);
        }
        parts_.clock.set(start + lastLive);
        EXPECT_TRUE(manager_.validate(token(session), platform::Uuid::random(), terminal, std::nullopt));
        parts_.clock.set(start + lastLive + 1s);
        EXPECT_FALSE(manager_.validate(token(session), platform::Uuid::random(), terminal, std::nullopt));
        EXPECT_FALSE(manager_.session(terminal));
    }
}

// Two identifiers are accepted before the loop, which starts at 2 and includes the maximum, so it
// adds one fewer than the maximum. The total is one above what is remembered, which pushes out
// exactly one identifier.
TEST_F(BridgeSessionManagerTest, EachRequestIdentifierIsAcceptedOnceAndTheOldestAreForgottenFirst) {
    const auto session = manager_.createSession(terminal, 15);
    const auto first = platform::Uuid::random();
    EXPECT_TRUE(manager_.validate(token(session), first, terminal, std::nullopt));
    EXPECT_FALSE(manager_.validate(token(session), first, terminal, std::nullopt));

    const auto second = platform::Uuid::random();
    EXPECT_TRUE(manager_.validate(token(session), second, terminal, std::nullopt));
    for (std::size_t accepted = 2; accepted <= BridgeSessionManager::maximumRememberedRequestIDs;
         ++accepted) {
        ASSERT_TRUE(manager_.validate(token(session), platform::Uuid::random(), terminal, std::nullopt));
    }
    // 1001 accepted: only the very first has been forgotten.
    EXPECT_FALSE(manager_.validate(token(session), second, terminal, std::nullopt));
    // This has to follow the check of the second identifier: accepting the first one again adds an
    // entry, and the second would be the next to be forgotten.
    EXPECT_TRUE(manager_.validate(token(session), first, terminal, std::nullopt));
}

TEST_F(BridgeSessionManagerTest, AWrongTokenIsRefusedButOnlyEndingWithItSpoilsTheSession) {
    const auto session = manager_.createSession(terminal, 15);
    // Uses the real token length, so the refusal cannot be put down to a difference in length.
    const std::string wrong(BridgeSession::tokenLength, 'A');
    EXPECT_FALSE(manager_.validate(wrong, platform::Uuid::random(), terminal, std::nullopt));
    EXPECT_TRUE(manager_.validate(token(session), platform::Uuid::random(), terminal, std::nullopt));

    // The call answers false and still ends the session in memory, so even the right token is
    // refused afterwards. A wrong token given to validation has no such effect.
    EXPECT_FALSE(manager_.endSession(wrong, terminal));
    EXPECT_FALSE(manager_.validate(token(session), platform::Uuid::random(), terminal, std::nullopt));
    // The status file still lists it: only the right token removes it.
    EXPECT_TRUE(BridgeSessionStatusStore::liveSessions(*terminal, parts_.statusFile, ::getpid(), start));
}

TEST_F(BridgeSessionManagerTest, EndingWithTheRightTokenRemovesTheStatusRecord) {
    const auto session = manager_.createSession(terminal, 15);
    EXPECT_TRUE(manager_.endSession(token(session), terminal));
    EXPECT_FALSE(BridgeSessionStatusStore::liveSessions(*terminal, parts_.statusFile, ::getpid(), start));
    EXPECT_FALSE(manager_.session(terminal));
}

// Memory alone does not keep a session valid. Each round creates a session, proves it good, then
// changes only the file: the record is removed, the file is deleted, or the record is rewritten
// under another process identifier.
TEST_F(BridgeSessionManagerTest, ASessionCountsOnlyWhileTheStatusFileOfThisProcessListsIt) {
    const auto dropRecord = [&] { parts_.statusStore.removeSessions(*terminal, parts_.statusFile); };
    const auto deleteFile = [&] { fs::remove(parts_.statusFile); };
    const auto otherBridge = [&] {
        // The scope is the same and the expiry lies an hour ahead, so the process identifier is
        // what makes this record not count.
        parts_.statusStore.record(*terminal, start + 1h, ::getpid() + 1, parts_.statusFile, start);
    };
    // The lambdas have different types, so each is wrapped in the same function type to let the
    // braced list deduce one element type.
    for (const auto& change : {std::function<void()>(dropRecord), std::function<void()>(deleteFile),
                               std::function<void()>(otherBridge)}) {
        const auto session = manager_.createSession(terminal, 15);
        ASSERT_TRUE(manager_.validate(token(session), platform::Uuid::random(), terminal, std::nullopt));
        change();
        EXPECT_FALSE(manager_.validate(token(session), platform::Uuid::random(), terminal, std::nullopt));
        // Clears what the change left behind before the next round. Removing a file that is
        // already gone is not an error, which matters after the deleting change.
        fs::remove(parts_.statusFile);
    }
}

// An origin missing on one side is a mismatch, not a wildcard; two missing origins agree. The two
// sample origins differ only in their process identifier, 4200 against 4201, and that is enough
// for a refusal.
TEST_F(BridgeSessionManagerTest, OriginsMustMatchOrBeAbsentOnBothSides) {
    const BridgeSessionOrigin cli{4200, "quorvel", std::nullopt};
    const BridgeSessionOrigin other{4201, "quorvel", std::nullopt};
    struct Case {
        std::optional<BridgeSessionOrigin> opened;
        std::optional<BridgeSessionOrigin> presented;
        bool accepted;
    };
    for (const auto& [opened, presented, accepted] :
         {Case{cli, cli, true}, Case{cli, std::nullopt, false}, Case{std::nullopt, cli, false},
          Case{std::nullopt, std::nullopt, true}, Case{cli, other, false}}) {
        BridgeSessionStatusStore::SessionDetails details;
        details.origin = opened;
        const auto session = manager_.createSession(terminal, 15, details);
        EXPECT_EQ(manager_.validate(token(session), platform::Uuid::random(), terminal, presented), accepted);
        // A refused origin leaves the session in place: in the last row the other origin is turned
        // down, yet the scope still matches the one that opened it.
        EXPECT_EQ(manager_.matchesOrigin(terminal, cli), opened == cli);
    }
}

TEST_F(BridgeSessionManagerTest, AClosedTerminalIsDroppedAtTheNextPruningNotByValidation) {
    bool terminalOpen = true;
    // The check captures the flag by reference, so the test can close the terminal after the
    // session exists. The flag is declared before the manager and therefore outlives it.
    auto manager = parts_.makeManager(::getpid(), [&](std::string_view) { return terminalOpen; });
    const auto session = manager.createSession(terminal, 15);
    terminalOpen = false;
    EXPECT_TRUE(manager.validate(token(session), platform::Uuid::random(), terminal, std::nullopt));
    // Listing the sessions is what prunes here. The same token that passed one line earlier is
    // refused after this call, so the order of these checks matters.
    EXPECT_TRUE(manager.activeSessions().empty());
    EXPECT_FALSE(manager.session(terminal));
    EXPECT_FALSE(manager.validate(token(session), platform::Uuid::random(), terminal, std::nullopt));
}

TEST_F(BridgeSessionManagerTest, EndingAScopeAnswersFromTheStatusFileInAProcessWithoutSessions) {
    manager_.createSession(terminal, 15);
    // This manager holds no session of its own but shares the status file. Its first call finds a
    // record to remove and answers true, the second finds none, and the creating manager loses its
    // session because the file no longer lists it.
    auto app = parts_.makeManager();
    EXPECT_TRUE(app.endSession(terminal));
    EXPECT_FALSE(app.endSession(terminal));
    EXPECT_FALSE(manager_.session(terminal));
}

TEST_F(BridgeSessionManagerTest, EndingAllSessionsDeletesTheStatusFile) {
    manager_.createSession(terminal, 15);
    manager_.createSession(std::nullopt, 15);
    manager_.endAllSessions();
    EXPECT_FALSE(fs::exists(parts_.statusFile));
    EXPECT_FALSE(manager_.currentSession());
}

TEST_F(BridgeSessionManagerTest, TheListingPutsScopedSessionsFirstInScopeOrder) {
    BridgeSessionStatusStore::SessionDetails details;
    details.workingDirectory = "/home/dev/project";
    details.approvedBy = "terminal";
    // Created as unscoped, 9, 1 and expected back as 1, 9, unscoped, so creation order cannot
    // produce the result by chance.
    manager_.createSession(std::nullopt, 15);
    manager_.createSession(std::string("tty:/dev/pts/9"), 15, details);
    manager_.createSession(std::string("tty:/dev/pts/1"), 15);

    const auto sessions = manager_.activeSessions();
    ASSERT_EQ(sessions.size(), 3U);
    EXPECT_EQ(sessions[0].scope, "tty:/dev/pts/1");
    EXPECT_EQ(sessions[1].scope, "tty:/dev/pts/9");
    EXPECT_EQ(sessions[1].workingDirectory, "/home/dev/project");
    EXPECT_EQ(sessions[1].approvedBy, "terminal");
    EXPECT_EQ(sessions[1].createdAt, start);
    EXPECT_TRUE(sessions[1].requestedItems.empty());
    // The unscoped entry reports no scope, while its identifier is the key that stands for blank
    // and absent scopes.
    EXPECT_FALSE(sessions[2].scope);
    EXPECT_EQ(sessions[2].id(), "__unscoped__");
}

TEST_F(BridgeSessionManagerTest, AFailedCreationKeepsNothing) {
    FailingRandom failing;
    // Built by hand to swap in the failing generator; the terminal check always answers true, so
    // it cannot cause the failure.
    BridgeSessionManager manager({parts_.statusStore, parts_.defaults, parts_.clock, failing},
                                 parts_.statusFile, ::getpid(), [](std::string_view) { return true; });
    // The generator's own error reaches the caller as a session error. The second form of creation
    // reports the same failure as an empty result, and neither leaves a status file.
    EXPECT_THROW(manager.createSession(terminal, 15), BridgeSession::SessionError);
    EXPECT_FALSE(manager.createSessionIfPossible(terminal, 15));
    EXPECT_FALSE(fs::exists(parts_.statusFile));

    // A status file that cannot be written: its folder is a plain file.
    fs::create_directories(parts_.folder);
    // The temporary stream closes at the end of the statement, so the plain file is in place
    // before the manager tries to use it as a folder.
    std::ofstream(parts_.folder / "blocked") << "x";
    BridgeSessionManager blocked({parts_.statusStore, parts_.defaults, parts_.clock, parts_.random},
                                 parts_.folder / "blocked" / "status.json", ::getpid(),
                                 [](std::string_view) { return true; });
    EXPECT_THROW(blocked.createSession(terminal, 15), fs::filesystem_error);
    // The token could be generated this time, so this shows that a failed write of the status file
    // leaves no session in memory either.
    EXPECT_FALSE(blocked.currentSession());
}

} // namespace
} // namespace quorvel
