#include "KeysteadUI/AccessCenter/Models/SSHJITTerminalAttempt.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace ssh_terminal_attempt_tests {

using namespace std::chrono_literals;
using platform::Uuid;
using Event = SSHJITAuditEvent;
using Decision = SSHJITTerminalDecision;
using Execution = SSHJITTerminalExecution;

const platform::Date historyNow = platform::dateFromSecondsSince1970(1'773'133'200);
const Uuid request = *Uuid::parse("D1000000-0000-4000-8000-000000000001");

struct Step {
    Event event;
    std::chrono::seconds ago;
    std::optional<SSHJITApprovalMode> mode = std::nullopt;
    std::optional<SSHJITAuthorizationBasis> basis = std::nullopt;
    std::optional<Uuid> grant = std::nullopt;
    std::optional<std::string> itemName = std::nullopt;
};

std::vector<BridgeAuditRecord> trail(const std::vector<Step>& steps) {
    std::vector<BridgeAuditRecord> records;
    for (const auto& step : steps) {
        BridgeAuditRecord record;
        record.timestamp = historyNow - step.ago;
        record.itemName = step.itemName;
        SSHJITAuditInfo info;
        info.event = step.event;
        info.requestID = request;
        info.selectedMode = step.mode;
        info.authorizationBasis = step.basis;
        info.grantID = step.grant;
        record.sshJIT = info;
        records.push_back(record);
    }
    return records;
}

TEST(SSHJITTerminalHistory, EachFinishedRequestIsOneAttemptDecidedByItsTrail) {
    const auto cutoff = std::optional(historyNow - 120s);
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::optional<platform::Date> cutoff;
        std::optional<std::tuple<Decision, Execution, Event>> expected;
    };
    const std::vector<Case> cases{
        {"open and recent", {{Event::requestCreated, 30s}}, cutoff, std::nullopt},
        {"open and old",
         {{Event::requestCreated, 180s}},
         cutoff,
         std::tuple{Decision::interrupted, Execution::noSignature, Event::requestCreated}},
        {"open and old without a cutoff", {{Event::requestCreated, 180s}}, std::nullopt, std::nullopt},
        {"approved for the session and delivered",
         {{Event::requestCreated, 10s},
          {Event::decisionAccepted, 9s, SSHJITApprovalMode::session},
          {Event::signatureGenerated, 8s},
          {Event::responseDelivered, 7s}},
         cutoff,
         std::tuple{Decision::approvedSession, Execution::signatureDelivered, Event::responseDelivered}},
        {"denied after a mode",
         {{Event::decisionAccepted, 9s, SSHJITApprovalMode::once}, {Event::denied, 8s}},
         cutoff,
         std::tuple{Decision::denied, Execution::noSignature, Event::denied}},
        {"the request expired",
         {{Event::requestCreated, 10s}, {Event::expired, 5s}},
         cutoff,
         std::tuple{Decision::timedOut, Execution::noSignature, Event::expired}},
        {"a grant expired",
         {{Event::requestCreated, 10s}, {Event::expired, 5s, std::nullopt, std::nullopt, request}},
         cutoff,
         std::nullopt},
        {"key policy then a failed signature",
         {{Event::requestCreated, 10s, std::nullopt, SSHJITAuthorizationBasis::keyPolicy},
          {Event::signatureFailed, 5s}},
         cutoff,
         std::tuple{Decision::approvedByKeyPolicy, Execution::signatureFailed, Event::signatureFailed}},
        {"the walk starts at the latest record",
         {{Event::requestCreated, 180s}, {Event::signatureGenerated, 30s}},
         cutoff,
         std::tuple{Decision::interrupted, Execution::signatureGenerated, Event::requestCreated}},
    };
    for (const auto& testCase : cases) {
        const auto history = sshTerminalHistory(trail(testCase.steps), testCase.cutoff);
        if (!testCase.expected) {
            EXPECT_TRUE(history.empty()) << testCase.name;
            continue;
        }
        ASSERT_EQ(history.size(), 1u) << testCase.name;
        const auto& [decision, execution, latest] = *testCase.expected;
        EXPECT_EQ(history[0].decision, decision) << testCase.name;
        EXPECT_EQ(history[0].execution, execution) << testCase.name;
        EXPECT_EQ(history[0].latestEvent, latest) << testCase.name;
        EXPECT_EQ(history[0].keyName, "SSH key") << testCase.name;
    }
}

TEST(SSHJITTerminalHistory, RecordsAtOneInstantAreOrderedByEventNameAndTheKeyNameIsTheLast) {
    auto records = trail({{Event::requestCreated, 5s, std::nullopt, std::nullopt, std::nullopt, "deploy key"},
                          {Event::denied, 5s}});
    std::swap(records[0], records[1]);
    const auto history = sshTerminalHistory(records, std::nullopt);
    ASSERT_EQ(history.size(), 1u);
    // "denied" sorts before "requestCreated", so the denial is not last but
    // still ends the request.
    EXPECT_EQ(history[0].latestEvent, Event::denied);
    EXPECT_EQ(history[0].keyName, "deploy key");
    EXPECT_EQ(history[0].completedAt, historyNow - 5s);
}

} // namespace ssh_terminal_attempt_tests
} // namespace quorvel
