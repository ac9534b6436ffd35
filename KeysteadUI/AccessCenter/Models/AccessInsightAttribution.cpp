// Which MCP session and which sub-agents a grant's use is told by.

#include "KeysteadUI/AccessCenter/Models/AccessInsightSummary.hpp"

#include "KeysteadBridge/Activity/AgentAttributionPresentation.hpp"
#include "KeysteadBridge/Activity/AgentSessionGrouping.hpp"

#include "Platform/Files/Uuid.hpp"
#include "Platform/Text/Text.hpp"

namespace quorvel {

// Returns the session as "mcp:" plus the UUID in upper case, so two spellings of one session that
// differ only in letter case yield the same key. It gives none unless the grant has a context
// whose agent type equals the proxy's, the sanitized session id starts with the prefix, and the
// rest parses as a UUID.
std::optional<std::string> mcpAccessSessionID(const AgentJITGrant& grant) {
    const auto& context = grant.agentRuntimeContext;
    if (!context || context->agentType() != std::optional<std::string>(AgentJITGrant::mcpProxyAgentType)) {
        return std::nullopt;
    }
    const auto session = AgentRuntimeContext::sanitizedField(context->sessionID());
    constexpr std::string_view prefix = "mcp:";
    if (!session || !session->starts_with(prefix)) {
        return std::nullopt;
    }
    // The prefix test above must come first: it guarantees the string is at least as long as the
    // prefix, so substr cannot throw.
    const auto uuid = platform::Uuid::parse(std::string_view(*session).substr(prefix.size()));
    if (!uuid) {
        return std::nullopt;
    }
    return std::string(prefix) + uuid->uppercaseString();
}

std::optional<std::string> agentGrantUsedByText(const AgentJITGrant& grant,
                                                const std::vector<BridgeAuditRecord>& records,
                                                const std::vector<AgentCommandEvent>& events) {
    // These pointers borrow from the caller's events, which outlive the call; nothing here owns or
    // copies an event.
    std::vector<const AgentCommandEvent*> pointed;
    pointed.reserve(events.size());
    for (const auto& event : events) {
        pointed.push_back(&event);
    }
    return agentGrantUsedByTextOf(grant, records, pointed);
}

std::optional<std::string> agentGrantUsedByTextOf(const AgentJITGrant& grant,
                                                  const std::vector<BridgeAuditRecord>& records,
                                                  const std::vector<const AgentCommandEvent*>& events) {
    // Contexts are gathered from the audit records first and then from the command events, and
    // both go into one list for the sub-agent texts.
    std::vector<std::optional<AgentRuntimeContext>> contexts;
    for (const auto& record : records) {
        // Records are matched to the grant by id here, but the events below are not, so whoever
        // passes them decides which belong to this grant.
        if (record.agentJITGrantID == grant.id && record.agentRuntimeContext) {
            contexts.push_back(record.agentRuntimeContext);
        }
    }
    for (const auto* pointed : events) {
        const auto& event = *pointed;
        const bool observed = event.captureSource == AgentCommandCaptureSource::process ||
                              event.captureSource == AgentCommandCaptureSource::injectedTree;
        // A missing type counts as the proxy's own. The type is lowercased before the comparison,
        // so letter case makes no difference.
        const bool proxyOwn = !event.agentType || platform::text::lowercased(*event.agentType) ==
                                                      AgentJITGrant::mcpProxyAgentType;
        // An observed event with no agent id and no type beyond the proxy's tells nothing about a
        // sub-agent. With captureSource process and no type it is skipped; the same event with an
        // agentID is kept.
        if (observed && !event.agentID && proxyOwn) {
            continue;
        }
        AgentRuntimeContext context(event.agentPlatform, event.sessionID, event.turnID, event.agentID,
                                    event.agentType, event.toolUseID, AgentAttributionConfidence::high);
        if (!context.isEmpty()) {
            contexts.push_back(std::move(context));
        }
    }
    return AgentAttributionPresentation::usedByText(
        AgentAttributionPresentation::otherSubAgentTexts(grant.agentRuntimeContext, contexts));
}

std::optional<std::string> grantProcessLineageText(const AgentJITGrant& grant,
                                                   const std::vector<AgentLineageRecord>& lineage,
                                                   std::string_view timeZone) {
    const auto& context = grant.agentRuntimeContext;
    std::string joined;
    for (const auto& record : AgentSessionGrouping::lineageRecords(context, lineage)) {
        // The lineage record's own type wins, and the grant's type stands in only when the record
        // has none. The label may still be empty after both.
        auto label = record.agentType;
        if (!label && context) {
            label = context->agentType();
        }
        // Records that yield no line add no separator either, so two lines out of three records
        // read "first; second".
        if (const auto line = processLineageText(label, record.startedAt, record.endedAt, timeZone)) {
            joined += (joined.empty() ? "" : "; ") + *line;
        }
    }
    if (joined.empty()) {
        return std::nullopt;
    }
    return joined;
}

} // namespace quorvel
