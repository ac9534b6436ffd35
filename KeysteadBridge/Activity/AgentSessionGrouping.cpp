/*
 * Sorts grants, commands and lineage records into agent sessions, for a filter, for titled groups
 * and for an export. The sessionKey functions decide which session a grant belongs to, and the
 * filter, the groups and the export build on them, so a change there moves grants in all three. A
 * grant without a key belongs to no session and appears in none of them. Command events carry no
 * runtime context, so the export reads their session text directly and applies its own MCP test.
 * Groups point into the grants they were given, while summaries hold copies.
 */
#include "KeysteadBridge/Activity/AgentSessionGrouping.hpp"

#include "KeysteadBridge/Activity/AgentAttributionPresentation.hpp"
#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "KeysteadBridge/Activity/AgentCommandRedactor.hpp"
#include "KeysteadBridge/Activity/AgentLineageStore.hpp"
#include "KeysteadBridge/Agent/AgentJITGrant.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace quorvel {

namespace json = platform::json;

namespace {

// Orders session keys and sub-agent types in the export by Unicode scalars; texts that compare as
// equal become one entry.
struct SessionTextOrder {
    bool operator()(const std::string& left, const std::string& right) const {
        return platform::text::compareScalars(left, right) < 0;
    }
};

std::optional<std::string> sanitize(const std::optional<std::string>& value) {
    return AgentRuntimeContext::sanitizedField(value);
}

// For commands, which have just a session text to go by. Case does not matter, so "MCP:7" counts
// as well as "mcp:7".
bool isMCPSessionText(const std::string& session) {
    return platform::text::lowercased(session).starts_with("mcp:");
}

} // namespace

namespace AgentSessionGrouping {

// Once a caller is present it decides alone: with less than high confidence, or with a session
// text that sanitizes to nothing, there is no key, and the context's own session is not tried
// instead. The MCP test comes after the caller, so a proxy context acting for a well attributed
// caller still gets the caller's session.
std::optional<std::string> sessionKey(const std::optional<AgentRuntimeContext>& context) {
    if (!context) {
        return std::nullopt;
    }
    if (const auto& caller = context->caller()) {
        if (caller->attributionConfidence != AgentAttributionConfidence::high) {
            return std::nullopt;
        }
        return sanitize(caller->sessionID);
    }
    if (isMCPProxyContext(context->agentType(), context->sessionID())) {
        return std::nullopt;
    }
    return sanitize(context->sessionID());
}

std::optional<std::string> sessionKey(const AgentJITGrant& grant) {
    return sessionKey(grant.agentRuntimeContext);
}

// Looks at the context's own type and session, not at its caller, so it can be true for a context
// that has a session key.
bool isMCPContext(const std::optional<AgentRuntimeContext>& context) {
    return context && isMCPProxyContext(context->agentType(), context->sessionID());
}

// Options follow the order in which sessions first appear among the grants, and the first grant of
// a session supplies its label.
std::vector<AgentSessionFilterOption> sessionFilterOptions(const std::vector<AgentJITGrant>& grants) {
    std::vector<AgentSessionFilterOption> options;
    std::set<std::string> seen;
    for (const AgentJITGrant& grant : grants) {
        std::optional<std::string> key = sessionKey(grant);
        if (!key || !seen.insert(*key).second) {
            continue;
        }
        const auto& context = grant.agentRuntimeContext;
        // The grant's agent name is used only when its context names no platform.
        const std::string client = context && context->platform()
                                       ? agentClientDisplayName(context->platform()).value_or("")
                                       : grant.agentName;
        options.push_back({*key, client + " \u00B7 " + shortSessionIdentifier(*key)});
    }
    return options;
}

// No filter and the all-sessions value let everything through, including grants without a key,
// which no single session's filter matches.
bool grantMatchesSessionFilter(const AgentJITGrant& grant, const std::optional<std::string>& filter) {
    if (!filter || *filter == allSessionsFilter) {
        return true;
    }
    const std::optional<std::string> key = sessionKey(grant);
    return key && *key == *filter;
}

// The key selects lineage records only. Grants and commands are taken as they come, so the caller
// must pass those of this session alone. The result is sorted and free of duplicates.
std::vector<std::string> subAgentTypes(std::string_view key, const std::vector<const AgentJITGrant*>& grants,
                                       const std::vector<const AgentCommandEvent*>& commands,
                                       const std::vector<AgentLineageRecord>& lineage) {
    std::set<std::string, SessionTextOrder> types;
    const auto add = [&](const std::optional<std::string>& type) {
        if (type) {
            // Canonically equal spellings count once.
            const std::string composed = platform::text::nfc(*type);
            types.insert(composed);
        }
    };
    for (const AgentJITGrant* grant : grants) {
        if (const auto& context = grant->agentRuntimeContext) {
            const auto& caller = context->caller();
            // The caller's type goes before the context's. If it is set but sanitizes to nothing,
            // the grant adds no type.
            add(sanitize(caller && caller->agentType ? caller->agentType : context->agentType()));
        }
    }
    for (const AgentCommandEvent* command : commands) {
        add(sanitize(command->agentType));
    }
    for (const AgentLineageRecord& record : lineage) {
        if (record.sessionID == std::optional<std::string>(std::string(key))) {
            add(record.agentType);
        }
    }
    return {types.begin(), types.end()};
}

// Groups stand in the order of their first grants. They keep pointers to the elements of the
// grants vector, so it must outlive them and must not be resized meanwhile.
std::vector<AgentSessionGroup> sessionGroups(const std::vector<AgentJITGrant>& grants,
                                             const std::vector<AgentLineageRecord>& lineage) {
    std::vector<AgentSessionGroup> groups;
    for (const AgentJITGrant& grant : grants) {
        const std::optional<std::string> key = sessionKey(grant);
        if (!key) {
            continue;
        }
        auto group = std::find_if(groups.begin(), groups.end(), [&](const AgentSessionGroup& candidate) {
            return candidate.sessionKey == *key;
        });
        if (group == groups.end()) {
            groups.push_back({*key, {}, {}});
            // push_back may move the groups and invalidate the iterator, so it is taken again.
            group = groups.end() - 1;
        }
        group->grants.push_back(&grant);
    }
    for (AgentSessionGroup& group : groups) {
        // No commands are passed, so a type seen only in commands is missing from the title's
        // count, though the export lists it.
        const std::vector<std::string> types = subAgentTypes(group.sessionKey, group.grants, {}, lineage);
        // A group is created together with its first grant, so front() exists. That grant alone
        // supplies the platform, even when it names none and a later one does.
        const auto& context = group.grants.front()->agentRuntimeContext;
        group.title = agentGrantCountText(context ? context->platform() : std::nullopt, group.sessionKey,
                                          static_cast<long long>(group.grants.size()),
                                          static_cast<long long>(types.size()));
    }
    return groups;
}

// Keeps the session's records of the acting agent, or those of the whole session when no agent
// identifier remains. A key implies a context, so reading it after the check is sound.
std::vector<AgentLineageRecord> lineageRecords(const std::optional<AgentRuntimeContext>& context,
                                               const std::vector<AgentLineageRecord>& lineage) {
    const std::optional<std::string> key = sessionKey(context);
    if (!key) {
        return {};
    }
    const auto& caller = context->caller();
    // A caller's identifier that sanitizes to nothing is not replaced by the context's; the
    // records of the whole session are then kept.
    const std::optional<std::string> actor =
        caller && caller->agentID ? sanitize(caller->agentID) : sanitize(context->agentID());
    std::vector<AgentLineageRecord> kept;
    for (const AgentLineageRecord& record : lineage) {
        if (record.sessionID == key && (!actor || record.agentID == actor)) {
            kept.push_back(record);
        }
    }
    return kept;
}

// Covers sessions known from grants or from commands, in the order of their keys. Lineage adds
// types to these sessions but does not bring in new ones.
std::vector<AgentSessionExportSummary> exportSummaries(const std::vector<AgentJITGrant>& grants,
                                                       const std::vector<AgentCommandEvent>& commands,
                                                       const std::vector<AgentLineageRecord>& lineage) {
    std::map<std::string, long long, SessionTextOrder> counts;
    std::map<std::string, std::string> platforms;
    for (const AgentJITGrant& grant : grants) {
        const std::optional<std::string> key = sessionKey(grant);
        if (!key) {
            continue;
        }
        ++counts[*key];
        // The first grant that names a platform settles it for the session, and commands further
        // down can only fill a gap.
        if (!platforms.contains(*key) && grant.agentRuntimeContext && grant.agentRuntimeContext->platform()) {
            platforms[*key] = *grant.agentRuntimeContext->platform();
        }
    }
    for (const AgentCommandEvent& command : commands) {
        const std::optional<std::string> key = sanitize(command.sessionID);
        // Matches the grants' side, where a proxy's own session gives no key.
        if (!key || isMCPSessionText(*key)) {
            continue;
        }
        if (!platforms.contains(*key) && command.agentPlatform) {
            platforms[*key] = *command.agentPlatform;
        }
        // Leaves an existing count alone: three grants and two commands give 3, while a session
        // seen only in commands is listed with 0.
        counts.try_emplace(*key, 0);
    }
    std::vector<AgentSessionExportSummary> summaries;
    for (const auto& [key, count] : counts) {
        std::vector<const AgentJITGrant*> sessionGrants;
        for (const AgentJITGrant& grant : grants) {
            // The same key rules as in the counting above, so the grants gathered here are the
            // ones counted.
            if (sessionKey(grant) == key) {
                sessionGrants.push_back(&grant);
            }
        }
        std::vector<const AgentCommandEvent*> sessionCommands;
        for (const AgentCommandEvent& command : commands) {
            if (sanitize(command.sessionID) == key) {
                sessionCommands.push_back(&command);
            }
        }
        AgentSessionExportSummary summary;
        summary.sessionID = key;
        if (const auto found = platforms.find(key); found != platforms.end()) {
            summary.platform = found->second;
        }
        summary.grantCount = count;
        summary.subAgentTypes = subAgentTypes(key, sessionGrants, sessionCommands, lineage);
        summaries.push_back(std::move(summary));
    }
    return summaries;
}

} // namespace AgentSessionGrouping

json::Json AgentSessionExportSummary::toJson() const {
    json::Json out = json::Json::object();
    out["sessionID"] = sessionID;
    json::putOptional(out, "platform", platform);
    out["grantCount"] = grantCount;
    out["subAgentTypes"] = subAgentTypes;
    return out;
}

// Reads the keys that toJson writes, so the two must change together. Only the platform may be
// absent.
AgentSessionExportSummary AgentSessionExportSummary::fromJson(const json::Json& in) {
    json::requireObject(in, "agent session summary");
    AgentSessionExportSummary summary;
    summary.sessionID = json::requireString(in, "sessionID");
    summary.platform = json::optionalString(in, "platform");
    summary.grantCount = json::requireInt64(in, "grantCount");
    summary.subAgentTypes = json::requireStringArray(in, "subAgentTypes");
    return summary;
}

std::vector<AgentSessionExportSummary>
AgentSessionExportSummary::summaries(const std::vector<AgentJITGrant>& grants,
                                     const std::vector<AgentCommandEvent>& commands,
                                     const std::vector<AgentLineageRecord>& lineage) {
    return AgentSessionGrouping::exportSummaries(grants, commands, lineage);
}

} // namespace quorvel
