/*
 * Pins the texts, sizes and colours that the Access Center's support functions return for given
 * counts, findings, process lists and raw strings. The tests build small inputs in place and
 * compare exact results, so a change of wording fails here too. They share no state and can run in
 * any order. Process rows go through two helpers first: node() makes a process and describe()
 * folds the flattened rows into one line of text, which lets a single comparison check order,
 * nesting and last siblings together.
 */
#include "KeysteadUI/AccessCenter/Models/AccessCenterSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace quorvel {
namespace access_center_support_tests {

using namespace std::chrono_literals;

TEST(AccessCenterSupport, RevokeAllMessagesListWhatEnds) {
    struct Case {
        AccessCenterRevokeAllScope scope;
        std::string message;
    };
    // Fields not named in a scope stay at their defaults, so each case shows just what its message
    // is made from. Two parts are joined by "and", three by commas with "and" before the last. The
    // hidden flag only annotates a session count: with 0 sessions it adds nothing, and the message
    // is that of an empty scope.
    const std::vector<Case> cases = {
        {{}, "This revokes nothing. Agents and terminals must request approval again."},
        {{.httpGrantCount = 1},
         "This revokes 1 HTTP grant. Agents and terminals must request approval again."},
        {{.agentGrantCount = 1, .httpGrantCount = 2},
         "This revokes 1 agent grant and 2 HTTP grants. Agents and terminals must request approval again."},
        {{.agentGrantCount = 2,
          .directCLISessionCount = 1,
          .directCLISessionsHidden = true,
          .includesSSHAccess = true},
         "This revokes 2 agent grants, 1 direct CLI session (currently hidden), and all SSH requests and "
         "grants. "
         "Agents and terminals must request approval again."},
        {{.directCLISessionCount = 0, .directCLISessionsHidden = true},
         "This revokes nothing. Agents and terminals must request approval again."},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(test.scope.confirmationMessage(), test.message);
    }
    EXPECT_EQ(pluralizedCount(0, "item"), "0 items");
}

TEST(AccessCenterSupport, TrendBarsAndMetersKeepSmallSharesVisible) {
    // Heights scale to the largest value, which gets 30 points. The share of 1 in 100 would be 0.3
    // points, so a non-zero bar is raised to 6, while a zero bar is 4 high and marked empty to
    // stay distinct from it.
    const auto bars = trendBars({0, 1, 100});
    EXPECT_EQ(bars[0].height, 4);
    EXPECT_TRUE(bars[0].isEmpty);
    EXPECT_EQ(bars[1].height, 6) << "not 0.3 points";
    EXPECT_EQ(bars[2].height, 30);
    EXPECT_EQ(trendBars({0, 3, 0})[1].height, 30);
    EXPECT_EQ(trendAccessibilityValue({0, 3, 0}), "0, 3, 0");

    EXPECT_EQ(platformMeterFillWidth(5, 5, 120, 6), 120);
    EXPECT_EQ(platformMeterFillWidth(0, 5, 120, 6), 0);
    // 1 of 1000 on a meter 120 wide is 0.12, so the minimum of 6 applies. A value of 0 gets no
    // such minimum, and a total of 0 gives width 0 instead of a division by zero.
    EXPECT_EQ(platformMeterFillWidth(1, 1000, 120, 6), 6);
    EXPECT_EQ(platformMeterFillWidth(3, 0, 120, 6), 0);
}

// seenAt is an offset in seconds from a fixed moment, so equal offsets make a tie in time.
InjectedProcessTreeNode node(std::int32_t pid, std::int32_t ppid, std::int64_t depth, int seenAt) {
    InjectedProcessTreeNode made;
    made.pid = pid;
    made.ppid = ppid;
    made.depth = depth;
    made.firstSeenAt = platform::dateFromSecondsSince1970(1'800'000'000 + seenAt);
    return made;
}

// Writes each row as pid, then one mark per ancestor level in brackets ("|" when that ancestor has
// a later sibling, a blank when not), then L for a last sibling.
std::string describe(const std::vector<ProcessTreeDisplayNode>& rows) {
    std::string text;
    for (const auto& row : rows) {
        text += std::to_string(row.node.pid) + "[";
        for (const bool continues : row.ancestorContinuations) {
            text += continues ? "|" : " ";
        }
        text += row.isLastSibling ? "]L " : "] ";
    }
    return text;
}

TEST(ProcessTreeDisplayNode, FlattensParentsBeforeChildrenWithTheirContinuations) {
    InjectedProcessTreeRun run;
    // 11 gets "|" because its parent 10 is followed by 20, and 21 gets a blank because 20 is the
    // last child. Children of the root have empty brackets: the root itself adds no mark.
    run.nodes = {node(1, 0, 0, 0),   node(10, 1, 1, 1),  node(20, 1, 1, 2),
                 node(11, 10, 2, 3), node(21, 20, 2, 4), node(99, 77, 2, 5)};
    EXPECT_EQ(describe(ProcessTreeDisplayNode::flatten(run)), "1[]L 10[] 11[|]L 20[]L 21[ ]L ")
        << "the orphan of a missing parent is left out";

    InjectedProcessTreeRun ties;
    // All times within a level are equal here. The children 9 and 7 come out by pid, while the
    // roots keep their listed order, 5 before 3.
    ties.nodes = {node(5, 0, 0, 0), node(3, 0, 0, 0), node(9, 5, 1, 1), node(7, 5, 1, 1)};
    EXPECT_EQ(describe(ProcessTreeDisplayNode::flatten(ties)), "5[] 7[] 9[]L 3[]L ");
}

TEST(ProcessTreeDisplayNode, AReusedPidThatLoopsBackShowsEachNodeOnce) {
    InjectedProcessTreeRun run;
    // 2 is the child of 1, and a later 1 (the pid reused) the child of 2.
    run.nodes = {node(1, 0, 0, 0), node(2, 1, 1, 1), node(1, 2, 2, 2)};
    // Following pids alone would go from 1 to 2 to 1 without end. Three nodes must give three
    // rows.
    const auto rows = ProcessTreeDisplayNode::flatten(run);
    EXPECT_EQ(rows.size(), 3u);
}

TEST(AccessCenterSupport, ApprovalSourcesAndFindingsNeedingReview) {
    EXPECT_EQ(approvalSourceLabel("biometric"), "Local computer");
    EXPECT_EQ(approvalSourceLabel("session"), "Local computer (unlocked session)");
    EXPECT_EQ(approvalSourceLabel("ios-remote:abc"), "Paired phone");
    // Sources match by exact case, and the phone's needs the colon after its prefix.
    EXPECT_EQ(approvalSourceLabel("Biometric"), "Approval source not recorded");
    EXPECT_EQ(approvalSourceLabel("ios-remote"), "Approval source not recorded");
    AgentCommandFinding info;
    info.severity = AgentCommandFindingSeverity::info;
    EXPECT_TRUE(findingsNeedingReview({info, info}).empty());
    EXPECT_EQ(agentActivityViewFromRawValue("processTree"), AgentActivityView::processTree);
    EXPECT_EQ(agentActivityViewFromRawValue("Files"), std::nullopt);
}

TEST(AccessCenterSupport, FlagTextsAndColours) {
    EXPECT_EQ(investigationFlagSummaryText(0, 0), "No flags");
    EXPECT_EQ(investigationFlagSummaryText(2, 0), "2 need review");
    // The first number is the sum of both arguments, 1 + 1 = 2, and the bracket repeats the
    // warnings in it.
    EXPECT_EQ(investigationFlagSummaryText(1, 1), "2 need review (1 warning)");
    EXPECT_EQ(investigationFlagSummaryText(0, 3), "3 need review (3 warnings)");
    EXPECT_EQ(investigationFlagCountText(1), "1 investigation flag");
    EXPECT_EQ(investigationFlagCountText(2), "2 investigation flags");
    AgentCommandFinding review;
    review.severity = AgentCommandFindingSeverity::review;
    AgentCommandFinding warning;
    warning.severity = AgentCommandFindingSeverity::warning;
    // The most severe finding sets the colour, whatever else is in the list.
    EXPECT_EQ(findingSeverityColor({review, warning}), ColorToken::warning);
    EXPECT_EQ(findingSeverityColor({review}), ColorToken::brand);
    EXPECT_EQ(findingSeverityColor({}), ColorToken::textSecondary);
    EXPECT_EQ(
        dismissFlagsConfirmationText(2, 1),
        "This dismisses 2 review flags and 1 warning flag. Info findings stay listed, and new flags still "
        "appear.");
}

TEST(AccessCenterSupport, DismissedFindingIDsRoundTripSortedAndBadTextDismissesNothing) {
    EXPECT_EQ(encodeDismissedFindingIDs({"b", "a"}), R"(["a","b"])");
    EXPECT_EQ(encodeDismissedFindingIDs({}), "[]");
    EXPECT_EQ(decodeDismissedFindingIDs(R"(["a","b"])"), (std::set<std::string>{"a", "b"}));
    // One element of the wrong type voids the whole list: "a" is not kept from the last text.
    for (const std::string_view bad : {"", "{}", "[1]", "not json", "[\"a\",2]"}) {
        EXPECT_TRUE(decodeDismissedFindingIDs(bad).empty()) << bad;
    }
}

TEST(AccessCenterSupport, UntrustedTextLosesControlsAndOverridesAndIsCapped) {
    EXPECT_EQ(untrustedDisplayText("evil\u202Etxt.exe\u2066x\u2069\x07"), "eviltxt.exex");
    EXPECT_EQ(untrustedDisplayText("two\nlines"), "two lines");
    // The ellipsis comes on top of the 10 characters kept. The limit counts characters, not bytes,
    // so the two-byte "é" fits a limit of 1.
    EXPECT_EQ(untrustedDisplayText(std::string(300, 'a'), 10), std::string(10, 'a') + "…");
    EXPECT_EQ(untrustedDisplayText("é", 1), "é");
}

TEST(AccessCenterSupport, ActivityTitlesAndRelativeTimes) {
    EXPECT_EQ(activityTitle(BridgeRequestType::getCertificate), "Read Certificate");
    EXPECT_EQ(activityTitle(BridgeRequestType::mcpProxyActivity), "MCP tool called");
    // A request type without a title of its own shows its raw name.
    EXPECT_EQ(activityTitle(BridgeRequestType::agentJITRevoke), "agentJITRevoke");
    const auto now = platform::dateFromSecondsSince1970(1'800'000'000);
    EXPECT_EQ(relativeTimeText(std::nullopt, now), "Never");
    EXPECT_FALSE(relativeTimeText(now - 5min, now).empty());
}

} // namespace access_center_support_tests
} // namespace quorvel
