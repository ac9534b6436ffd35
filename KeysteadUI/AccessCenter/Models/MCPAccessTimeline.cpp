/*
 * Builds the dated history of one MCP grant from the grant, its audit records and the command
 * events correlated with it, and converts the entries to and from JSON. buildTimeline first picks
 * the grant's audit records, because their ids help to decide which command events belong to it.
 * It then appends approval, commands, authorizations, evidence and the end of the grant, and
 * finally drops repeated ids and sorts. Entry ids are made from stable parts, so the same input
 * gives the same ids and order each time.
 */
#include "KeysteadUI/AccessCenter/Models/MCPAccessTimeline.hpp"

#include "KeysteadUI/AccessCenter/Models/MCPAccessPresentation.hpp"
#include "KeysteadUI/Kit/Models/BrowseTexts.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

namespace quorvel {

namespace json = platform::json;

namespace {

// Both tables are indexed by the enumerator's number, so their order has to match the enum
// declarations. These texts are also what an export carries: changing one makes documents written
// earlier unreadable to the lookup below.
constexpr std::array<std::string_view, 10> kindNames = {
    "approved",        "executionObserved", "executionOutcome", "authorizedAccess", "fileEvidence",
    "networkEvidence", "processEvidence",   "unavailable",      "revoked",          "expired"};
constexpr std::array<std::string_view, 5> destinationNames = {"authorization", "commands", "files", "network",
                                                              "processTree"};

using Kind = MCPAccessTimelineKind;
using Destination = MCPAccessTimelineDestination;

std::optional<std::string> sanitized(const std::optional<std::string>& text) {
    return AgentRuntimeContext::sanitizedField(text);
}

// Lets the callers read a field of an absent context as none, so they need no check of their own
// before sanitizing.
std::optional<std::string> contextField(const std::optional<AgentRuntimeContext>& context,
                                        const std::optional<std::string>& (AgentRuntimeContext::*field)()
                                            const) {
    return context ? ((*context).*field)() : std::nullopt;
}

std::string countText(std::int64_t count) {
    return std::to_string(count) + " recorded event" + (count == 1 ? "" : "s");
}

// The tool call id is preferred and the turn id stands in only when the event has no tool call id.
// The choice is made before sanitizing.
std::optional<std::string> eventInvocation(const AgentCommandEvent& event) {
    return sanitized(event.toolUseID ? event.toolUseID : event.turnID);
}

// Rounds to the nearest millisecond, so 12.3456 seconds becomes "12346". The text serves as a part
// of audit entry ids.
std::string milliseconds(platform::Date date) {
    return std::to_string(std::llround(platform::secondsSince1970(date) * 1000.0));
}

} // namespace

std::string_view rawValue(MCPAccessTimelineKind kind) noexcept {
    return kindNames[static_cast<std::size_t>(kind)];
}

std::optional<MCPAccessTimelineKind> mcpAccessTimelineKindFromRawValue(std::string_view text) noexcept {
    // The position found in the table is the enumerator's number, the reverse of rawValue. Unknown
    // text gives none.
    const auto found = std::find(kindNames.begin(), kindNames.end(), text);
    return found == kindNames.end() ? std::nullopt
                                    : std::optional(static_cast<Kind>(found - kindNames.begin()));
}

std::string_view rawValue(MCPAccessTimelineDestination destination) noexcept {
    return destinationNames[static_cast<std::size_t>(destination)];
}

std::optional<MCPAccessTimelineDestination>
mcpAccessTimelineDestinationFromRawValue(std::string_view text) noexcept {
    const auto found = std::find(destinationNames.begin(), destinationNames.end(), text);
    return found == destinationNames.end()
               ? std::nullopt
               : std::optional(static_cast<Destination>(found - destinationNames.begin()));
}

std::string mcpAccessApprovalDetail(const AgentJITGrant& grant) {
    // A scope of any kind but root must carry a path, since it is dereferenced here without a
    // check. A path that does not normalize leaves the folder part empty.
    const std::string folder = grant.folderScope.kind() == AgentJITFolderScope::Kind::root
                                   ? std::string("Root")
                                   : normalizedFolderPath(*grant.folderScope.path).value_or("");
    std::vector<std::string> capabilities;
    for (const auto capability : grant.capabilities) {
        capabilities.emplace_back(rawValue(capability));
    }
    // The set iterates in the capabilities' own order; sorting the raw texts makes the wording
    // alphabetical and independent of the enum.
    std::sort(capabilities.begin(), capabilities.end());
    std::string environments = "all allowed environments";
    // No scope means every allowed environment. A scope that is not default-only must name its
    // environment, which is dereferenced below.
    if (grant.environmentScope) {
        environments = grant.environmentScope->isDefaultOnly()
                           ? std::string("default environment")
                           : "environment " + *grant.environmentScope->requestedEnvironment();
    }
    const auto presentation = MCPAccessPresentation::make(grant);
    const std::string instance =
        presentation ? presentation->instanceLabel : std::string("MCP instance unavailable");
    return folder + "; " + platform::text::joined(capabilities, ", ") + "; " + environments + "; " +
           instance + "; approved by " + grant.approvedBy;
}

bool isCorrelatedCommandEvent(const AgentCommandEvent& event, const AgentJITGrant& grant,
                              const std::vector<const BridgeAuditRecord*>& correlatedRecords) {
    // A grant id on the event settles the question alone, in both directions: an event that names
    // another grant is refused even if its session and call ids would match.
    if (event.agentJITGrantID) {
        return *event.agentJITGrantID == grant.id;
    }
    // Without a grant id, the session has to match first. A grant without a usable session matches
    // nothing here, which keeps two absent sessions from counting as equal.
    const auto session = sanitized(contextField(grant.agentRuntimeContext, &AgentRuntimeContext::sessionID));
    if (!session || session != sanitized(event.sessionID)) {
        return false;
    }
    // Tool call ids and turn ids go into one set, from the grant and from its audit records. An
    // event therefore matches if either of its ids equals either kind of id there; for example,
    // its turn id may equal a record's tool call id.
    std::set<std::string> keys;
    const auto addKeys = [&](const std::optional<AgentRuntimeContext>& context) {
        for (const auto& key : {sanitized(contextField(context, &AgentRuntimeContext::toolUseID)),
                                sanitized(contextField(context, &AgentRuntimeContext::turnID))}) {
            if (key) {
                keys.insert(*key);
            }
        }
    };
    addKeys(grant.agentRuntimeContext);
    for (const auto* record : correlatedRecords) {
        addKeys(record->agentRuntimeContext);
    }
    for (const auto& key : {sanitized(event.toolUseID), sanitized(event.turnID)}) {
        if (key && keys.contains(*key)) {
            return true;
        }
    }
    return false;
}

namespace {

// What each command event the grant's calls made shows: its call, and its
// outcome where one was recorded.
void addCommandEntries(std::vector<MCPAccessTimelineEntry>& entries,
                       const std::vector<const AgentCommandEvent*>& events) {
    // Each event gives an execution entry and at most one outcome entry. Both carry the event's
    // time, and since "execution:" sorts before "outcome:", the call comes before its own result
    // in the finished timeline.
    for (const auto* event : events) {
        const std::string eventID = event->id.uppercaseString();
        const auto invocation = eventInvocation(*event);
        std::string title = event->captureSource == AgentCommandCaptureSource::mcpProxy ? "MCP tool called"
                                                                                        : "Command observed";
        if (event->mcpProxyOutcome == MCPProxyCallOutcome::childStarted) {
            title = "MCP child started";
        } else if (event->mcpProxyOutcome == MCPProxyCallOutcome::childExited) {
            title = "MCP child exited";
        }
        entries.push_back({"execution:" + eventID, event->recordedAt, Kind::executionObserved, title,
                           redactedCommandSummary(*event), invocation, Destination::commands});
        const std::string outcomeID = "outcome:" + eventID;
        // Events without a proxy outcome fall back to the exit status: 0 reads "Execution
        // completed", 3 reads "Execution exited" with "Exit status 3". With neither, the execution
        // entry stands alone.
        if (!event->mcpProxyOutcome) {
            if (event->exitStatus) {
                entries.push_back({outcomeID, event->recordedAt, Kind::executionOutcome,
                                   *event->exitStatus == 0 ? "Execution completed" : "Execution exited",
                                   "Exit status " + std::to_string(*event->exitStatus), invocation,
                                   Destination::commands});
            }
            continue;
        }
        const auto outcome = *event->mcpProxyOutcome;
        // A call whose recorded outcome is still "started" has no result to show, so it is
        // reported as unavailable rather than as an outcome. Child start and exit get no second
        // entry, because the execution title already tells them.
        if (outcome == MCPProxyCallOutcome::started) {
            entries.push_back({outcomeID, event->recordedAt, Kind::unavailable, "Call outcome unavailable",
                               "The proxy stopped before a terminal outcome was recorded.", invocation,
                               Destination::commands});
        } else if (outcome != MCPProxyCallOutcome::childStarted &&
                   outcome != MCPProxyCallOutcome::childExited) {
            const std::string outcomeTitle(displayTitle(outcome));
            const std::string detail = event->mcpProxyChildExitReason
                                           ? std::string(displayTitle(*event->mcpProxyChildExitReason))
                                           : outcomeTitle;
            entries.push_back({outcomeID, event->recordedAt, Kind::executionOutcome,
                               "Call " + platform::text::lowercased(outcomeTitle), detail, invocation,
                               Destination::commands});
        }
    }
}

// The evidence of each kind, or that none was recorded.
void addEvidenceEntries(std::vector<MCPAccessTimelineEntry>& entries, const AgentJITGrant& grant,
                        MCPAccessTimelineEntry::EvidenceCounts counts, bool noCommands, bool authorized) {
    const std::string grantID = grant.id.uppercaseString();
    // The counts carry no times of their own, so these entries are dated by the last use, or by
    // the creation of a grant that was never used.
    const auto evidenceTime = grant.lastUsedAt.value_or(grant.createdAt);
    struct Evidence {
        std::int64_t count;
        std::string_view evidenceID, unavailableID;
        Kind kind;
        std::string_view title, unavailableTitle;
        Destination destination;
    };
    for (const Evidence& evidence : {
             Evidence{counts.fileEvents, "evidence:files:", "unavailable:files:", Kind::fileEvidence,
                      "File activity", "File activity unavailable", Destination::files},
             Evidence{counts.networkRecords,
                      "evidence:network:", "unavailable:network:", Kind::networkEvidence, "Network activity",
                      "Network activity unavailable", Destination::network},
             Evidence{counts.processTreeRuns,
                      "evidence:processTree:", "unavailable:processTree:", Kind::processEvidence,
                      "Process-tree activity", "Process-tree activity unavailable", Destination::processTree},
         }) {
        // Each kind yields exactly one entry, either the evidence with its count or a note that
        // none was recorded. A count of zero or less takes the second path.
        if (evidence.count > 0) {
            entries.push_back({std::string(evidence.evidenceID) + grantID, evidenceTime, evidence.kind,
                               std::string(evidence.title), countText(evidence.count), std::nullopt,
                               evidence.destination});
        } else {
            entries.push_back({std::string(evidence.unavailableID) + grantID, evidenceTime, Kind::unavailable,
                               std::string(evidence.unavailableTitle), "No correlated evidence was recorded",
                               std::nullopt, evidence.destination});
        }
    }
    if (noCommands) {
        entries.push_back({"unavailable:commands:" + grantID, evidenceTime, Kind::unavailable,
                           "Command evidence unavailable", "No correlated evidence was recorded",
                           std::nullopt, Destination::commands});
    }
    if (!authorized) {
        entries.push_back({"unavailable:authorization:" + grantID, evidenceTime, Kind::unavailable,
                           "Authorization evidence unavailable", "No correlated evidence was recorded",
                           std::nullopt, Destination::authorization});
    }
}

} // namespace

// Returns none for a grant that MCPAccessPresentation::make does not accept, which differs from a
// timeline with few entries: an accepted grant has at least its approval. The time passed as now
// is used only to decide on expiry.
std::optional<std::vector<MCPAccessTimelineEntry>>
MCPAccessTimelineEntry::buildTimeline(const AgentJITGrant& grant,
                                      const std::vector<BridgeAuditRecord>& auditRecords,
                                      const std::vector<AgentCommandEvent>& commandEvents,
                                      EvidenceCounts counts, bool omitEvidence, platform::Date now) {
    if (!MCPAccessPresentation::make(grant)) {
        return std::nullopt;
    }
    const std::string grantID = grant.id.uppercaseString();
    std::vector<MCPAccessTimelineEntry> entries;
    entries.push_back({"approved:" + grantID, grant.createdAt, Kind::approved, "Access approved",
                       mcpAccessApprovalDetail(grant),
                       sanitized(contextField(grant.agentRuntimeContext, &AgentRuntimeContext::toolUseID)),
                       Destination::authorization});

    // These lists point into the caller's vectors, which must stay unchanged until the function
    // returns.
    std::vector<const BridgeAuditRecord*> records;
    for (const auto& record : auditRecords) {
        if (record.agentJITGrantID == grant.id) {
            records.push_back(&record);
        }
    }
    std::vector<const AgentCommandEvent*> events;
    for (const auto& event : commandEvents) {
        if (isCorrelatedCommandEvent(event, grant, records)) {
            events.push_back(&event);
        }
    }
    // Events are put in time order before their entries are made. If the same event id occurs
    // twice, the earlier one is added first and is the one the removal of repeated ids keeps.
    std::stable_sort(events.begin(), events.end(),
                     [](const auto* a, const auto* b) { return a->recordedAt < b->recordedAt; });

    addCommandEntries(entries, events);

    bool authorized = false;
    for (const auto* record : records) {
        // Preflight records are no access to a secret. A grant that has only these stays
        // unauthorized here and gets the entry saying that authorization evidence is unavailable.
        if (record->command == BridgeRequestType::agentJITPreflight) {
            continue;
        }
        authorized = true;
        const auto toolUse = contextField(record->agentRuntimeContext, &AgentRuntimeContext::toolUseID);
        const std::string label =
            sanitized(record->requestedCommand).value_or(std::string(rawValue(record->command)));
        // The id joins command, time in milliseconds and tool call, with "none" for a missing
        // call. Records equal in all three share an id and show as one entry.
        entries.push_back({"audit:" + std::string(rawValue(record->command)) + ":" +
                               milliseconds(record->timestamp) + ":" + toolUse.value_or("none"),
                           record->timestamp, Kind::authorizedAccess, "Secret access authorized",
                           label + " approved by " + record->approvedBy, sanitized(toolUse),
                           Destination::authorization});
    }

    // Omitting evidence also leaves out the notes about missing commands and authorization, but
    // not the command and audit entries added above.
    if (!omitEvidence) {
        addEvidenceEntries(entries, grant, counts, events.empty(), authorized);
    }

    // Revocation takes precedence, so a revoked grant never shows an expiry as well, even when its
    // end time has passed.
    if (grant.revokedAt) {
        const BridgeAuditRecord* revocation = nullptr;
        for (const auto& record : auditRecords) {
            // The latest preflight record marked "revoked" supplies the time and the invocation.
            // Without one, the grant's own revocation time is used and the entry has no
            // invocation.
            if (record.agentJITGrantID == grant.id &&
                record.command == BridgeRequestType::agentJITPreflight && record.approvedBy == "revoked" &&
                (!revocation || record.timestamp > revocation->timestamp)) {
                revocation = &record;
            }
        }
        entries.push_back({"revoked:" + grantID, revocation ? revocation->timestamp : *grant.revokedAt,
                           Kind::revoked, "Access revoked", std::nullopt,
                           revocation ? sanitized(contextField(revocation->agentRuntimeContext,
                                                               &AgentRuntimeContext::toolUseID))
                                      : std::nullopt,
                           Destination::authorization});
    } else if (grant.expiresAt <= now) {
        entries.push_back({"expired:" + grantID, grant.expiresAt, Kind::expired, "Access expired",
                           std::nullopt, std::nullopt, Destination::authorization});
    }

    // The first entry with an id stays, so this has to run while the entries are still in the
    // order they were added.
    std::set<std::string> seen;
    std::erase_if(entries, [&](const auto& entry) { return !seen.insert(entry.id).second; });
    // Equal times are ordered by id, and as ids are unique by now the order is fully determined.
    // For an unused grant without evidence, all entries share the creation time: "approved:" comes
    // first, then "unavailable:authorization:", "unavailable:commands:", "unavailable:files:",
    // "unavailable:network:" and "unavailable:processTree:".
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        if (a.timestamp != b.timestamp) {
            return a.timestamp < b.timestamp;
        }
        return a.id < b.id;
    });
    return entries;
}

json::Json MCPAccessTimelineEntry::toJson() const {
    json::Json object = json::Json::object();
    object["id"] = id;
    object["timestamp"] = json::iso8601Value(timestamp);
    // Kind and destination are written as their table texts and not as numbers, so documents stay
    // readable when the enumerators are renumbered together with the tables.
    object["kind"] = std::string(rawValue(kind));
    object["title"] = title;
    json::putOptional(object, "detail", detail);
    json::putOptional(object, "invocationID", invocationID);
    if (destination) {
        object["destination"] = std::string(rawValue(*destination));
    }
    return object;
}

MCPAccessTimelineEntry MCPAccessTimelineEntry::fromJson(const json::Json& value) {
    const auto& object = json::requireObject(value, "timeline entry");
    MCPAccessTimelineEntry entry;
    entry.id = json::requireString(object, "id");
    entry.timestamp = json::requireISO8601Date(object, "timestamp");
    entry.kind = json::requireRawValue(object, "kind", mcpAccessTimelineKindFromRawValue);
    entry.title = json::requireString(object, "title");
    entry.detail = json::optionalString(object, "detail");
    entry.invocationID = json::optionalString(object, "invocationID");
    // Unlike the kind, the destination may be missing, matching toJson, which writes the key only
    // for an entry that has one.
    entry.destination =
        json::optionalRawValue(object, "destination", mcpAccessTimelineDestinationFromRawValue);
    return entry;
}

} // namespace quorvel
