/*
 * Checks the pairing ceremony that ties a terminal to one of its shells: a request is begun,
 * approved on the machine, then completed with a four-character code. The fixture fixes the code,
 * the begin time and the table of running processes, so a test can vary the caller, the table, the
 * typed code or the completion time and watch the result. The order begin, approve, complete
 * matters, and the coordinator holds one pending request at a time, so a new begin displaces the
 * one before.
 */
#include "QuorvelBridgeHost/PairingCeremony/TerminalPairingCoordinator.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Result = TerminalPairingCompletionResult;

const platform::Date start = *platform::parseISO8601("2026-03-01T09:30:00Z");
constexpr std::int32_t anchorPID = 5100;
constexpr std::uint64_t anchorStart = 1772350000;

// A shell is told apart by its identifier together with its start time, because an identifier can
// be given to a new process once the old one exits.
ParentProcessInfo shell(std::int32_t pid, std::optional<std::uint64_t> startTime) {
    ParentProcessInfo process;
    process.pid = pid;
    process.processName = "bash";
    process.startTimeSeconds = startTime;
    return process;
}

CallerIdentity callerIn(std::optional<std::string> terminal, std::vector<ParentProcessInfo> shells) {
    CallerIdentity caller;
    caller.pid = 5200;
    caller.processName = "quorvel";
    caller.controllingTerminal = std::move(terminal);
    caller.shellAncestryPrefix = std::move(shells);
    return caller;
}

class TerminalPairingCoordinatorTest : public ::testing::Test {
protected:
    // Every request begins at the same moment, so it expires at start + 60s whatever time a test
    // later passes to complete().
    TerminalPairingCoordinator::Begun begin() {
        return coordinator_.beginPairing("/home/dev/project", "pts/4", anchorPID, anchorStart,
                                         "quorvel get api", start);
    }

    // Begun and confirmed on this machine.
    platform::Uuid approved() {
        const auto id = begin().request.id;
        EXPECT_TRUE(coordinator_.markLocallyApproved(id));
        return id;
    }

    // The last argument is the pairing's lifetime in seconds, counted from the completion and not
    // from the begin: completing at start + 20s gives an expiry of start + 35s.
    Result complete(const platform::Uuid& id, std::string code, platform::Date at = start + 10s) {
        return coordinator_.completePairing({id, std::move(code)}, caller_, at, 15);
    }

    // Maps the identifier of a live process to its start time. The coordinator's lookup reads this
    // map at the moment it is called, so a test can end or replace the anchor shell after
    // approval.
    std::map<std::int32_t, std::uint64_t> running_{{anchorPID, anchorStart}};
    TerminalPairingCoordinator coordinator_{[] { return std::string("K7QX"); },
                                            [this](std::int32_t pid) -> std::optional<std::uint64_t> {
                                                const auto found = running_.find(pid);
                                                return found == running_.end() ? std::nullopt
                                                                               : std::optional(found->second);
                                            }};
    // The anchor comes last, behind another shell, so a completion has to find it within the
    // ancestry rather than look at the first entry alone.
    std::optional<CallerIdentity> caller_ =
        callerIn("pts/4", {shell(5150, 1772350100), shell(anchorPID, anchorStart)});
};

TEST(TerminalPairingCodeTest, CodesDrawEveryCharacterOfTheAlphabetAndNoOther) {
    platform::crypto::SystemRandom random;
    std::set<char> seen;
    for (int round = 0; round < 2000; ++round) {
        const std::string code = TerminalPairingCoordinator::generateCode(random);
        ASSERT_EQ(code.size(), 4U);
        seen.insert(code.begin(), code.end());
    }
    // A set of characters iterates in ascending order without repeats, so this holds only while
    // codeAlphabet is written in ascending order with no character twice. The 2000 rounds give
    // 8000 draws, which makes it very unlikely that a character is missing by chance.
    EXPECT_EQ(std::string(seen.begin(), seen.end()), TerminalPairingCoordinator::codeAlphabet);
}

TEST_F(TerminalPairingCoordinatorTest, TheRightCodeTypedInAnyCasePairsTheAnchorShellForTheLifetime) {
    const auto id = approved();
    const auto result = complete(id, " k7qx\n", start + 20s);
    ASSERT_EQ(result.kind, Result::Case::paired);
    const auto& pairing = *result.pairing;
    EXPECT_EQ(pairing.controllingTerminal, "pts/4");
    EXPECT_EQ(pairing.anchorShellPID, anchorPID);
    EXPECT_EQ(pairing.anchorShellStartTime, anchorStart);
    EXPECT_EQ(pairing.workspaceRoot, "/home/dev/project");
    EXPECT_EQ(pairing.createdAt, start + 20s);
    EXPECT_EQ(pairing.expiresAt, start + 35s);
    EXPECT_FALSE(coordinator_.pendingRequest(id));
}

TEST_F(TerminalPairingCoordinatorTest, OneWrongCodeIsForgivenTheSecondEndsTheCeremony) {
    auto id = approved();
    // Whitespace around a code is ignored, but a space inside it is not, so this counts as the one
    // forgiven miss and the request stays pending.
    EXPECT_EQ(complete(id, "K7 QX"), Result::retryRemaining());
    EXPECT_TRUE(coordinator_.pendingRequest(id));
    EXPECT_EQ(complete(id, "K7QX").kind, Result::Case::paired);

    id = approved();
    EXPECT_EQ(complete(id, "AAAA"), Result::retryRemaining());
    EXPECT_EQ(complete(id, "BBBB"), Result::invalid());
    EXPECT_EQ(complete(id, "K7QX"), Result::invalid());
}

TEST_F(TerminalPairingCoordinatorTest, ACompletionThatCannotStandEndsTheCeremonyEvenWithTheRightCode) {
    struct Case {
        const char* name;
        std::function<void()> change;
        platform::Date at;
    };
    // The first two cases fail on time alone, and the expiry itself is already too late. In
    // "reused identifier" the caller's ancestry disagrees with the request, while in the last two
    // the ancestry is right and the running table disagrees.
    const Case cases[] = {
        {"at the expiry", [] {}, start + 60s},
        {"after the expiry", [] {}, start + 61s},
        {"no terminal", [&] { caller_->controllingTerminal.reset(); }, start},
        {"another terminal", [&] { caller_->controllingTerminal = "pts/5"; }, start},
        {"no caller", [&] { caller_.reset(); }, start},
        {"no shells", [&] { caller_->shellAncestryPrefix->clear(); }, start},
        {"reused identifier",
         [&] { caller_->shellAncestryPrefix->back().startTimeSeconds = anchorStart + 9; }, start},
        {"anchor exited", [&] { running_.clear(); }, start},
        {"identifier taken since", [&] { running_[anchorPID] = anchorStart + 30; }, start},
    };
    for (const auto& [name, change, at] : cases) {
        SCOPED_TRACE(name);
        // The change is applied after approval, so it is the completion that must notice it. Both
        // copies are put back afterwards to keep one case from affecting the next.
        const auto saved = caller_;
        const auto savedRunning = running_;
        const auto id = approved();
        change();
        EXPECT_EQ(complete(id, "K7QX", at), Result::invalid());
        EXPECT_FALSE(coordinator_.pendingRequest(id));
        caller_ = saved;
        running_ = savedRunning;
    }
}

TEST_F(TerminalPairingCoordinatorTest, AnUnconfirmedRequestCannotBeCompleted) {
    const auto id = begin().request.id;
    // The right code does not make up for the missing approval, and the attempt uses the request
    // up, so approving it afterwards fails as well.
    EXPECT_EQ(complete(id, "K7QX"), Result::invalid());
    EXPECT_FALSE(coordinator_.markLocallyApproved(id));
}

TEST_F(TerminalPairingCoordinatorTest, ANewCeremonyReplacesTheOldAndOtherIdentifiersLeaveItAlone) {
    const auto first = begin();
    EXPECT_FALSE(first.replacedRequestID);
    EXPECT_EQ(first.request.code, "K7QX");
    EXPECT_EQ(first.request.expiresAt, start + 60s);
    const auto second = begin();
    EXPECT_EQ(second.replacedRequestID, first.request.id);

    EXPECT_FALSE(coordinator_.markLocallyApproved(first.request.id));
    // Cancelling under the replaced identifier must do nothing, or a late answer to the old
    // request would end the new one.
    coordinator_.cancelPending(first.request.id);
    EXPECT_EQ(complete(first.request.id, "K7QX"), Result::invalid());
    EXPECT_EQ(coordinator_.pendingRequest(second.request.id), second.request);

    EXPECT_TRUE(coordinator_.markLocallyApproved(second.request.id));
    EXPECT_EQ(complete(second.request.id, "K7QX").kind, Result::Case::paired);
}

} // namespace
} // namespace quorvel
