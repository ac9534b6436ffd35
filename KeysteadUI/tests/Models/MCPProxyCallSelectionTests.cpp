/*
 * Checks how a journal of agent commands is reduced to its latest proxy call and its latest failed
 * one, and how grants and events are ordered. A table of small journals goes through both
 * selectors, and each result is cut down to the last digit of the chosen event's id. The ordering
 * test sorts short lists and reads them back as strings of such digits. Times are offsets from one
 * fixed date, so no result depends on the clock.
 */
#include "KeysteadUI/AccessCenter/Models/MCPProxyCallSelection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {
namespace mcp_proxy_call_selection_tests {

using namespace std::chrono_literals;
using Outcome = MCPProxyCallOutcome;

const platform::Date ten = platform::dateFromSecondsSince1970(1'800'000'000);

// The digit fills the last place of an otherwise fixed UUID, so ids compare as their digits do and
// the digit can be read back from the end. The parse result is dereferenced at once, so the
// argument must be a hexadecimal digit.
platform::Uuid idOf(char digit) {
    return *platform::Uuid::parse(std::string("00000000-0000-4000-8000-00000000000") + digit);
}

AgentCommandEvent call(char id, platform::Date at, std::optional<Outcome> outcome,
                       AgentCommandCaptureSource source = AgentCommandCaptureSource::mcpProxy) {
    AgentCommandEvent event;
    event.id = idOf(id);
    event.recordedAt = at;
    event.captureSource = source;
    event.mcpProxyOutcome = outcome;
    return event;
}

// The chosen event's id digit, or '-' for none.
char chosen(const AgentCommandEvent* event) {
    return event ? event->id.uppercaseString().back() : '-';
}

TEST(MCPProxyCallSelection, TheLatestCallAndTheLatestFailure) {
    struct Case {
        const char* what;
        std::vector<AgentCommandEvent> journal;
        char call;
        char failure;
    };
    // In the last case the times run 3, 1, 2, so event 2 wins both columns from the middle of the
    // journal: position does not count.
    const std::vector<Case> cases = {
        {"no proxy event", {call('1', ten, Outcome::mcpError, AgentCommandCaptureSource::hook)}, '-', '-'},
        {"no outcome is a call, never a failure",
         {call('1', ten - 1h, Outcome::denied), call('2', ten, std::nullopt)},
         '2',
         '1'},
        {"a child's start and exit never count",
         {call('1', ten - 1h, Outcome::timedOut), call('2', ten, Outcome::childStarted),
          call('3', ten + 1h, Outcome::childExited)},
         '1',
         '1'},
        {"started and succeeded are no failures",
         {call('1', ten, Outcome::started), call('2', ten + 1h, Outcome::succeeded)},
         '2',
         '-'},
        {"equal times: the greater id, whatever the order",
         {call('9', ten, Outcome::busy), call('3', ten, Outcome::cancelled)},
         '9',
         '9'},
        {"every failure kind counts",
         {call('1', ten, Outcome::mcpError), call('2', ten + 1s, Outcome::upstreamUnavailable),
          call('3', ten - 1s, Outcome::succeeded)},
         '2',
         '2'},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(chosen(latestMCPProxyCall(each.journal)), each.call) << each.what;
        EXPECT_EQ(chosen(latestFailedMCPProxyCall(each.journal)), each.failure) << each.what;
    }
}

TEST(MCPProxyCallSelection, TheSectionsOrders) {
    const auto granted = [](char id, std::optional<platform::Date> created) {
        MCPHTTPGrantSummary grant;
        grant.id = idOf(id);
        grant.createdAt = created;
        return grant;
    };
    // Listed in the reverse of the expected order, so a comparison that did nothing would leave
    // "123". The grant without a creation date goes last.
    std::vector<MCPHTTPGrantSummary> grants = {granted('1', std::nullopt), granted('2', ten - 1h),
                                               granted('3', ten)};
    std::stable_sort(grants.begin(), grants.end(), mcpHTTPGrantSummaryOrder);
    std::string order;
    for (const auto& grant : grants) {
        order += grant.id.uppercaseString().back();
    }
    EXPECT_EQ(order, "321");

    const auto sorted = [](std::vector<AgentCommandEvent> events, auto comesBefore) {
        std::stable_sort(events.begin(), events.end(), comesBefore);
        std::string digits;
        for (const auto& event : events) {
            digits += chosen(&event);
        }
        return digits;
    };
    const std::vector<AgentCommandEvent> journal = {call('2', ten, Outcome::succeeded),
                                                    call('7', ten, Outcome::denied),
                                                    call('1', ten + 1h, Outcome::started)};
    // Event 1 is an hour newer and leads in both. Events 2 and 7 share a time: the first order
    // puts the greater id ahead, the second leaves 2 before 7, as in the journal.
    EXPECT_EQ(sorted(journal, mcpProxyCallEventOrder), "172");
    EXPECT_EQ(sorted(journal, admissionGrantCallEventOrder), "127");
}

} // namespace mcp_proxy_call_selection_tests
} // namespace quorvel
