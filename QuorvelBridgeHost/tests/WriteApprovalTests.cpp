/*
 * Checks how a request to write is settled: a scripted approver takes the person's place, and the
 * answer holds an approval, perhaps with a session, or a refusal text. The fixture shares one set
 * of parts between the decisions object and the tests, so a test can look at the recorded sessions
 * after a call. A request starts with a terminal scope and a caller at a terminal; single tests
 * take away the scope, the terminal or the approver to reach the other outcomes.
 */
#include "DecisionsTestSupport.hpp"

#include "TestSupport/BridgeHost/ScriptedApprover.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace quorvel::write_approval_tests {
namespace {

using namespace std::chrono_literals;
using testing::personAtTerminal;
using Outcome = RemoteJITApprovalOutcome;
using Source = RemoteJITApprovalSource;

// The parts get this fixed time, so an expiry can be compared exactly: a session opened at
// 09:30:00 ends at 09:30:15.
const platform::Date now = *platform::parseISO8601("2026-03-01T09:30:00Z");

// The command-line tool run by a script, with no terminal.
CallerIdentity scriptWithoutTerminal() {
    // Starting from the terminal caller keeps the rest of the identity equal, so a different
    // outcome comes from the four fields changed here.
    auto caller = personAtTerminal();
    caller.parentProcess = testing::processInfo(4200, "make");
    caller.hostProcess.reset();
    caller.controllingTerminal.reset();
    caller.shellAncestryPrefix.reset();
    return caller;
}

class WriteApprovalTest : public ::testing::Test {
protected:
    BridgeRequest write(std::optional<std::string> scope = "tty:/dev/pts/4:sid:4100") const {
        auto request = parts_.request(BridgeRequestType::addPassword, "add");
        request.context.sessionScope = std::move(scope);
        return request;
    }

    WriteApproval approve(const BridgeRequest& request, const CallerIdentity& caller = personAtTerminal()) {
        return decisions_.approveWrite(request, "Allow CLI to add a new password 'github'", "github", caller);
    }

    testing::DecisionParts parts_{now};
    testing::ScriptedApprover approver_;
    // Members are built in the order they are declared, so parts_ and approver_ must stand above
    // this one: the lambda reads both. The approver remains the fixture's own and is destroyed
    // after decisions_.
    BridgeRequestDecisions decisions_{[this] {
        auto dependencies = parts_.dependencies();
        dependencies.approver = &approver_;
        return dependencies;
    }()};
};

TEST_F(WriteApprovalTest, AnApprovedWriteFromATerminalOpensASessionThatPassesTheNextWriteOnce) {
    const auto first = approve(write());
    ASSERT_TRUE(first.approved);
    ASSERT_TRUE(first.session);
    EXPECT_EQ(first.session->expiresAt(), now + 15s);
    EXPECT_EQ(approver_.prompts, std::vector<std::string>{"Allow CLI to add a new password 'github'"});
    EXPECT_EQ(approver_.commands, std::vector{BridgeRequestType::addPassword});

    // The same write, now with the token from the first answer, passes without a second prompt and
    // opens no further session.
    auto next = write();
    next.sessionToken = first.session->sessionToken();
    const auto covered = approve(next);
    EXPECT_TRUE(covered.approved);
    EXPECT_FALSE(covered.session);
    EXPECT_EQ(approver_.prompts.size(), 1u);

    // The token was used up by the write before. With the approver now denying, a session still in
    // force would show as an approval without a prompt; instead the prompt count goes from one to
    // two.
    approver_.outcome = Outcome::denied(Source::macPanel());
    EXPECT_FALSE(approve(next).approved);
    EXPECT_EQ(approver_.prompts.size(), 2u);
}

TEST_F(WriteApprovalTest, OnlyAnApprovalOnThisMachineApproves) {
    const std::string mistyped =
        "Access denied: your login password was not accepted. Run the command again to type it anew.";
    // The refusal text depends on the source: a failed biometric check tells the person how to try
    // again, the other four rows get the short text. The last row is a real approval, but one
    // given on a phone, and it is refused like a denial.
    const std::pair<Outcome, std::string> refusals[] = {
        {Outcome::denied(Source::macBiometric()), mistyped},
        {Outcome::denied(Source::macPanel()), "Access denied"},
        {Outcome::superseded(), "Access denied"},
        {Outcome::timedOut(), "Access denied"},
        {Outcome::approved(Source::phone({platform::Uuid::random(), std::vector<std::uint8_t>(32, 7)})),
         "Access denied"},
    };
    for (const auto& [outcome, refusal] : refusals) {
        approver_.outcome = outcome;
        const auto answer = approve(write());
        EXPECT_FALSE(answer.approved);
        EXPECT_FALSE(answer.session);
        EXPECT_EQ(answer.refusal, refusal);
    }
    EXPECT_TRUE(parts_.sessions.activeSessions().empty());
}

TEST_F(WriteApprovalTest, AScriptWithoutATerminalIsApprovedWithoutASession) {
    const auto answer = approve(write(std::nullopt), scriptWithoutTerminal());
    EXPECT_TRUE(answer.approved);
    EXPECT_FALSE(answer.session);
    EXPECT_TRUE(parts_.sessions.activeSessions().empty());
}

TEST_F(WriteApprovalTest, ABlankScopeOpensTheUnscopedSession) {
    // A scope of two spaces counts as no scope, so the session is found under std::nullopt and has
    // the token that was handed out.
    const auto answer = approve(write("  "));
    ASSERT_TRUE(answer.session);
    EXPECT_EQ(parts_.sessions.session(std::nullopt)->sessionToken(), answer.session->sessionToken());
}

TEST_F(WriteApprovalTest, AWriteIsNotApprovedWhenItsSessionCannotBeRecordedOrNoOneCanBeAsked) {
    // A folder in the place of the status file keeps the session from being written. The approver
    // still says yes, so the refusal comes from the failed record alone.
    std::filesystem::create_directories(parts_.sessionParts.statusFile);
    EXPECT_FALSE(approve(write()).approved);

    // Built without setting an approver, so there is no one to ask and the write is refused.
    BridgeRequestDecisions unattended(parts_.dependencies());
    EXPECT_FALSE(unattended.canAskForApproval());
    EXPECT_FALSE(unattended.approveWrite(write(), "prompt", std::nullopt, personAtTerminal()).approved);
}

TEST_F(WriteApprovalTest, ASessionIsStartedOnlyForAPersonsPairedOrNativeHostsTerminal) {
    BridgeSessionManager::SessionDetails details;
    details.capabilities = std::vector{AgentJITCapability::exec};
    details.approvedBy = "mac-panel";
    EXPECT_FALSE(decisions_.startSession(write(), scriptWithoutTerminal(), details));
    EXPECT_FALSE(decisions_.startSession(write(), testing::personInEditorTerminal(), details));
    EXPECT_TRUE(parts_.sessions.activeSessions().empty());

    // Request and details are the same as in the two refused calls above, so the caller alone
    // makes the difference.
    const auto started = decisions_.startSession(write(), personAtTerminal(), details);
    ASSERT_TRUE(started);
    const auto listed = parts_.sessions.activeSessions();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed.front().approvedBy, "mac-panel");
    EXPECT_EQ(listed.front().capabilities, std::vector{AgentJITCapability::exec});
    // The details name neither a working directory nor an origin; startSession fills in both.
    EXPECT_EQ(listed.front().workingDirectory, parts_.project.string());
    EXPECT_EQ(listed.front().origin, decisions_.sessionOrigin(nullptr, personAtTerminal()));
}

} // namespace
} // namespace quorvel::write_approval_tests
