/*
 * Finds the newest proxy call, or the newest failed one, in a single pass over an unsorted
 * journal, and supplies the newest-first orders for the lists. Both searches share one scan and
 * differ only in the outcomes they accept. The result points into the caller's vector, so it is
 * valid only while that vector is neither changed nor destroyed.
 */
#include "KeysteadUI/AccessCenter/Models/MCPProxyCallSelection.hpp"

namespace quorvel {

namespace {

bool isFailure(MCPProxyCallOutcome outcome) {
    switch (outcome) {
    case MCPProxyCallOutcome::mcpError:
    case MCPProxyCallOutcome::timedOut:
    case MCPProxyCallOutcome::cancelled:
    case MCPProxyCallOutcome::upstreamUnavailable:
    case MCPProxyCallOutcome::denied:
    case MCPProxyCallOutcome::busy:
        return true;
    case MCPProxyCallOutcome::started:
    case MCPProxyCallOutcome::succeeded:
    case MCPProxyCallOutcome::childStarted:
    case MCPProxyCallOutcome::childExited:
        return false;
    }
    return false;
}

template <class Counts>
const AgentCommandEvent* latest(const std::vector<AgentCommandEvent>& events, Counts counts) {
    const AgentCommandEvent* found = nullptr;
    for (const auto& event : events) {
        if (event.captureSource != AgentCommandCaptureSource::mcpProxy || !counts(event.mcpProxyOutcome)) {
            continue;
        }
        // Ranks events as mcpProxyCallEventOrder does, so the pick matches the head of a list of
        // the same events sorted with it. Keep the two in step.
        if (!found || event.recordedAt > found->recordedAt ||
            (event.recordedAt == found->recordedAt &&
             event.id.uppercaseString() > found->id.uppercaseString())) {
            found = &event;
        }
    }
    return found;
}

} // namespace

const AgentCommandEvent* latestMCPProxyCall(const std::vector<AgentCommandEvent>& events) {
    return latest(events, [](const std::optional<MCPProxyCallOutcome>& outcome) {
        // An empty optional differs from both values, which is how an event without an outcome
        // passes.
        return outcome != MCPProxyCallOutcome::childStarted && outcome != MCPProxyCallOutcome::childExited;
    });
}

const AgentCommandEvent* latestFailedMCPProxyCall(const std::vector<AgentCommandEvent>& events) {
    return latest(events, [](const std::optional<MCPProxyCallOutcome>& outcome) {
        return outcome && isFailure(*outcome);
    });
}

// Two absent times compare as equal, so a stable sort keeps their order.
bool mcpHTTPGrantSummaryOrder(const MCPHTTPGrantSummary& a, const MCPHTTPGrantSummary& b) {
    // An absent time is the most distant past.
    return a.createdAt && (!b.createdAt || *a.createdAt > *b.createdAt);
}

bool mcpProxyCallEventOrder(const AgentCommandEvent& a, const AgentCommandEvent& b) {
    if (a.recordedAt != b.recordedAt) {
        return a.recordedAt > b.recordedAt;
    }
    return a.id.uppercaseString() > b.id.uppercaseString();
}

bool admissionGrantCallEventOrder(const AgentCommandEvent& a, const AgentCommandEvent& b) {
    return a.recordedAt > b.recordedAt;
}

} // namespace quorvel
