/*
 * Derives how ready a server and its clients are from configuration findings, a server snapshot
 * and recorded activity. MCPClientReadiness::evaluate judges one client entry by the first rule
 * that applies and turns to the records only for a routed entry. MCPServerReadiness::checklist
 * judges the whole server, collecting facts in a fixed order and then choosing at most one next
 * action. The two meet in the readiness stored on each client association: a repairRequired state
 * found there outranks every other action of the checklist, so associations need their readiness
 * set beforehand.
 */
#include "KeysteadBridge/MCP/Activity/MCPReadinessProjection.hpp"

#include "KeysteadBridge/MCP/Activity/MCPActivityRecords.hpp"
#include "KeysteadBridge/MCP/Clients/MCPClientActionSupport.hpp"
#include "KeysteadBridge/MCP/Clients/MCPClientConfigScanner.hpp"
#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPToolPolicy.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <set>

namespace quorvel {

namespace {

using Source = MCPClientConfigSource;
using Status = MCPClientServerAdmissionStatus;
using Outcome = MCPHTTPActivityOutcome;
using State = MCPClientReadiness::State;

constexpr std::string_view proxyEndpointPrefix = "http://127.0.0.1:8788/mcp/";

// Calls that are merely started or incomplete are not failures, so on their own they leave the
// runtime fact at "not observed".
bool isFailure(Outcome outcome) {
    return outcome == Outcome::denied || outcome == Outcome::upstreamUnavailable ||
           outcome == Outcome::mcpError || outcome == Outcome::timedOut;
}

bool permitsSomeTool(const MCPUpstreamToolPolicy& policy) {
    return !MCPToolPolicyEvaluator::permittedToolNames(policy).empty();
}

bool isListed(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Steps come before the observation time here, the reverse of the struct's order. A caller with a
// time but no steps has to pass nullopt in between.
MCPClientReadiness readiness(State state, std::string detail,
                             std::optional<std::vector<std::string>> steps = std::nullopt,
                             std::optional<platform::Date> observed = std::nullopt) {
    return {state, std::move(detail), observed, std::move(steps)};
}

// Expects a label already in lower case, since the comparison is exact. evaluate uses it to tell a
// label nobody claims from one that belongs to another client.
bool isKnownClientLabel(std::string_view label) {
    for (const Source source : allMCPClientConfigSources) {
        const auto& labels = MCPServerReadinessProjection::activityClientLabels(source);
        if (std::find(labels.begin(), labels.end(), label) != labels.end()) {
            return true;
        }
    }
    return false;
}

} // namespace

// The labels must stay in lower case, because evaluate lowers the recorded label before comparing.
// Matching is by whole label, so "claude-desktop" never counts for the source that lists "claude".
// The lists are static, which keeps the returned reference valid.
const std::vector<std::string_view>& MCPServerReadinessProjection::activityClientLabels(Source source) {
    static const std::vector<std::string_view> codex{"codex", "codex-mcp-client"};
    static const std::vector<std::string_view> claude{"claude", "claude-code"};
    static const std::vector<std::string_view> cursor{"cursor", "cursor-vscode"};
    static const std::vector<std::string_view> devin{"devin"};
    static const std::vector<std::string_view> vscode{"vscode", "visual studio code"};
    static const std::vector<std::string_view> antigravity{"antigravity", "antigravity-client",
                                                           "antigravity-cli", "agy"};
    static const std::vector<std::string_view> claudeDesktop{"claude-desktop", "claude desktop"};
    static const std::vector<std::string_view> catalog{"quorvel-catalog", "quorvel manager"};
    switch (source) {
    case Source::codex:
        return codex;
    case Source::claude:
        return claude;
    case Source::cursor:
        return cursor;
    case Source::devin:
        return devin;
    case Source::vscode:
        return vscode;
    case Source::antigravity:
        return antigravity;
    case Source::claudeDesktop:
        return claudeDesktop;
    case Source::quorvelCatalog:
        break;
    }
    return catalog;
}

// Any one of three signs is enough. The endpoint must equal the proxy prefix followed directly by
// this server's id; another server's id, a different host spelling or a trailing slash does not
// match.
bool MCPClientReadiness::isRouted(const MCPClientServerFinding& finding, std::string_view serverID) {
    return finding.status == Status::admittedWrapped || finding.isQuorvelProxyLaunch ||
           (finding.localHTTPEndpoint &&
            *finding.localHTTPEndpoint == std::string(proxyEndpointPrefix) + std::string(serverID));
}

// The order of the checks is the rule: overridden, disabled, repair pending, not routed, and only
// then the recorded calls. An entry that is both disabled and awaiting repair is therefore
// reported as disabled. `onlyRoute` widens which client labels may be credited to this entry.
MCPClientReadiness MCPClientReadiness::evaluate(const MCPClientServerFinding& finding,
                                                std::string_view serverID,
                                                const std::vector<MCPActivityRecord>& records,
                                                bool repairPending, bool onlyRoute) {
    const std::string warning(finding.source == Source::cursor ? MCPClientActionSupport::cursorWarning : "");
    const std::vector<std::string> steps = MCPClientActionSupport::setupSteps(
        finding.source, finding.configScope, finding.workspacePathLabel, finding.serverName);
    const bool routed = isRouted(finding, serverID);

    // Comes first because an overridden entry has no effect, so neither its route nor its calls
    // say anything about the client.
    if (finding.precedence == MCPClientConfigPrecedence::overridden) {
        return readiness(
            State::overridden,
            "Another configuration overrides this entry. Open the effective entry for this client.");
    }
    // Setup steps are given only for a routed entry; an unrouted one is told to stay disabled
    // until protection is configured.
    if (finding.status == Status::disabled) {
        if (routed) {
            return readiness(State::disabled, "This protected route is disabled. " + warning, steps);
        }
        return readiness(State::disabled,
                         "This disabled entry is not routed through Quorvel. Keep it disabled and "
                         "configure protection before enabling or calling tools.");
    }
    // Every source but Visual Studio Code gets the Cursor wording, so `repairPending` must be set
    // for those two sources only.
    if (repairPending) {
        return readiness(
            State::repairRequired,
            finding.source == Source::vscode
                ? "This Visual Studio Code route needs a project workspace binding. Repair configures "
                  "the selected project's MCP entry; the global fallback stays unpinned and tool "
                  "policy stays unchanged."
                : "This Cursor project route has no concrete workspace binding. Repair binds only this "
                  "project entry to the selected workspace; global settings and tool policy stay "
                  "unchanged.");
    }
    // Returns before the records are read, so a successful call to the same server cannot make an
    // unrouted entry look ready. The state is the same as for a routed entry without calls; only
    // the detail tells them apart.
    if (!routed) {
        return readiness(
            State::awaitingClient,
            "This entry is not routed through Quorvel. Configure protection before enabling or calling "
            "tools.");
    }

    const std::vector<std::string_view>& labels =
        MCPServerReadinessProjection::activityClientLabels(finding.source);
    // A client may list the server under a name of its own, so the declared upstream name is
    // preferred when records are matched by name.
    const std::string upstreamName = finding.declaredUpstreamName.value_or(finding.serverName);
    // Points into `records`. The scan compares times, so the records may come in any order.
    const MCPActivityRecord* latest = nullptr;
    for (const MCPActivityRecord& record : records) {
        if (record.kind != MCPActivityEventKind::toolCall || !record.matchesServer(serverID, upstreamName)) {
            continue;
        }
        const std::string label = platform::text::lowercased(record.clientLabel);
        // For a Codex entry the label "Codex" matches once lowered. An unlisted label such as
        // "my-agent" counts only when `onlyRoute` is set, as no other route could have carried it.
        // A label listed for another scanned source is refused even then.
        if (std::find(labels.begin(), labels.end(), label) == labels.end() &&
            !(onlyRoute && !isKnownClientLabel(label))) {
            continue;
        }
        // The first of several at the same time decides.
        if (latest == nullptr || record.recordedAt > latest->recordedAt) {
            latest = &record;
        }
    }
    if (latest == nullptr) {
        return readiness(State::awaitingClient, "No successful call from this client is recorded. " + warning,
                         steps);
    }
    // Both parts are needed: a succeeded call whose evidence is not "recorded" is still reported
    // as pending. As only the latest call is judged, a newly started one also hides an earlier
    // success.
    const bool completed = latest->outcome != Outcome::started && latest->outcome != Outcome::incomplete &&
                           latest->evidenceStatus == "recorded";
    if (!completed) {
        return readiness(
            State::callPending,
            "No completed result is recorded for the latest call from this client. Check Activity and "
            "any pending approval before retrying.",
            std::nullopt, latest->recordedAt);
    }
    if (latest->outcome == Outcome::succeeded) {
        return readiness(
            State::callSucceeded,
            "The last observed call from this client succeeded. This is historical evidence, not a "
            "live connection check.",
            std::nullopt, latest->recordedAt);
    }
    // Takes every completed outcome other than succeeded without consulting isFailure, so an
    // outcome added to the enum later would be reported here as a failed call.
    return readiness(State::callFailed,
                     "The last observed call from this client did not succeed. Open Activity for the failure "
                     "details. " +
                         warning,
                     steps, latest->recordedAt);
}

MCPCatalogQuality
MCPServerReadinessProjection::catalogQuality(const std::vector<MCPUpstreamToolDescriptor>& catalog,
                                             const MCPUpstreamToolPolicy& policy) {
    // Without descriptors the policy can still name tools, which makes the catalog nameOnly
    // instead of missing.
    if (catalog.empty()) {
        return permitsSomeTool(policy) ? MCPCatalogQuality::nameOnly : MCPCatalogQuality::missing;
    }
    // One tool with a top-level "properties" member is enough for the whole catalog. The plain
    // {"type": "object"} schema that catalog recording falls back to has none and does not count.
    const bool hasSchemaProperties = std::any_of(catalog.begin(), catalog.end(), [](const auto& descriptor) {
        const MCPJSONValue::Object* schema = descriptor.inputSchema.asObject();
        return schema != nullptr && schema->contains("properties");
    });
    if (hasSchemaProperties) {
        return MCPCatalogQuality::recorded;
    }
    // Without schema properties, descriptions decide: two tools with plain schemas and no
    // descriptions are nameOnly, and describing either one makes the catalog recorded.
    const bool allUndescribed = std::all_of(catalog.begin(), catalog.end(), [](const auto& descriptor) {
        return descriptor.description.empty();
    });
    return allUndescribed ? MCPCatalogQuality::nameOnly : MCPCatalogQuality::recorded;
}

// `quality` and `hasTools` must be computed from this same server, because the recorded text
// counts the snapshot's own descriptors.
std::string MCPServerReadinessProjection::catalogDetail(const MCPServerSnapshot& server,
                                                        MCPCatalogQuality quality, bool hasTools) {
    std::string detail;
    switch (quality) {
    case MCPCatalogQuality::missing:
        detail = "No catalog or permitted tool names are recorded.";
        break;
    case MCPCatalogQuality::nameOnly:
        detail = "Tool names are known; descriptors or schemas may be missing.";
        break;
    case MCPCatalogQuality::recorded:
        detail = std::to_string(server.catalog.size()) + " tool descriptor(s) recorded.";
        break;
    }
    if (server.catalogCapturedAt) {
        detail += " Capture time is recorded.";
    } else if (hasTools) {
        // Said only when there are tools; with none known there is no capture whose time could be
        // missing.
        detail += " Capture time is unknown.";
    }
    if (!server.authorizationRevision.empty()) {
        detail += " Launch revision is recorded.";
    }
    return detail;
}

namespace {

// Keeps records of every kind, so the evidence fact also weighs lifecycle and management rows,
// while the call checks filter by kind themselves. The pointers stay valid only as long as
// `records` is unchanged.
std::vector<const MCPActivityRecord*> recordsOfServer(const MCPServerSnapshot& server,
                                                      const std::vector<MCPActivityRecord>& records) {
    std::vector<const MCPActivityRecord*> matching;
    for (const MCPActivityRecord& record : records) {
        if (record.matchesServer(server.id, server.identity.upstreamName)) {
            matching.push_back(&record);
        }
    }
    return matching;
}

// The catalog's tools that no list of the policy names.
std::size_t unclassifiedToolCount(const MCPServerSnapshot& server) {
    // A set, so that a repeated name counts once: a catalog of a, a and b with b allowed gives 1.
    std::set<std::string> unclassified;
    for (const MCPUpstreamToolDescriptor& descriptor : server.catalog) {
        if (!isListed(server.policy.allow, descriptor.name) &&
            !isListed(server.policy.approve, descriptor.name) &&
            !isListed(server.policy.deny, descriptor.name)) {
            unclassified.insert(descriptor.name);
        }
    }
    return unclassified.size();
}

// The clients' configurations that take effect: neither overridden nor
// disabled.
std::vector<const MCPClientAssociation*> activeAssociations(const MCPServerSnapshot& server) {
    std::vector<const MCPClientAssociation*> active;
    for (const MCPClientAssociation& association : server.clientAssociations) {
        if (association.precedence != MCPClientConfigPrecedence::overridden &&
            association.status != Status::disabled) {
            active.push_back(&association);
        }
    }
    return active;
}

} // namespace

// Each of the seven facts is pushed exactly once, whichever branch applies. The next action
// follows the first gap in a fixed order of priority and is not assigned when the configuration is
// protected and a call has succeeded.
MCPServerReadiness MCPServerReadiness::checklist(const MCPServerSnapshot& server,
                                                 const std::vector<MCPActivityRecord>& records,
                                                 platform::Date now) {
    const std::vector<const MCPActivityRecord*> matching = recordsOfServer(server, records);
    // The kind test matters because records of other kinds carry an outcome too, and that must not
    // pass for a tool call.
    const auto anyCall = [&](auto&& predicate) {
        return std::any_of(matching.begin(), matching.end(), [&](const MCPActivityRecord* record) {
            return record->kind == MCPActivityEventKind::toolCall && predicate(record->outcome);
        });
    };
    const bool succeeded = anyCall([](Outcome outcome) { return outcome == Outcome::succeeded; });
    const bool failed = anyCall(isFailure);
    const bool hasTools = !server.catalog.empty() || permitsSomeTool(server.policy);
    const std::size_t unclassifiedCount = unclassifiedToolCount(server);
    const std::string_view executableMissingText =
        MCPManagementError(MCPManagementError::Case::catalogExecutableMissing).description();
    // The block reason is recognised by its wording, so it has to be stored exactly as the error
    // describes itself. A reworded copy would be taken for some other block.
    const bool executableMissing =
        server.catalogBlockReason && *server.catalogBlockReason == executableMissingText;
    // A missing executable overrules a recorded launch command. Otherwise stdio needs a command
    // and other transports an endpoint label.
    const bool launchAvailable = !executableMissing && (server.transport == MCPUpstreamTransport::stdio
                                                            ? server.launchCommand.has_value()
                                                            : server.endpointLabel.has_value());
    const std::vector<const MCPClientAssociation*> active = activeAssociations(server);
    // Finds the first such client only; another one in need of repair comes up once this one no
    // longer is. Overridden and disabled entries were dropped earlier and are not offered for
    // repair.
    const auto repairTarget = std::find_if(active.begin(), active.end(), [](const MCPClientAssociation* a) {
        return a->readiness && a->readiness->state == State::repairRequired;
    });
    const bool hasRepairTarget = repairTarget != active.end();
    // The emptiness test is needed because all_of holds for an empty list, which would call a
    // server without clients protected. Only the admittedWrapped status counts here, and one
    // pending repair rules protection out even when every client has that status.
    const bool protectedConfig =
        !hasRepairTarget && !active.empty() && std::all_of(active.begin(), active.end(), [](const auto* a) {
            return a->status == Status::admittedWrapped;
        });
    // One bypassing client is enough: with one wrapped and one direct, `protectedConfig` is false
    // and the route fact reads "direct".
    const bool directLaunch = std::any_of(active.begin(), active.end(),
                                          [](const auto* a) { return a->status == Status::directBypass; });
    const MCPCatalogQuality quality =
        MCPServerReadinessProjection::catalogQuality(server.catalog, server.policy);

    MCPServerReadiness out;
    out.checkedAt = now;
    out.facts.push_back({"declaration", "valid", "Workspace declaration is present.", true});
    if (launchAvailable) {
        out.facts.push_back({"launch", "available", "Launch target is recorded.", true});
    } else if (executableMissing) {
        out.facts.push_back({"launch", "unknown", *server.catalogBlockReason, false});
    } else {
        out.facts.push_back({"launch", "unknown", "Set the executable or localhost endpoint.", false});
    }
    out.facts.push_back({"catalog", std::string(rawValue(quality)),
                         MCPServerReadinessProjection::catalogDetail(server, quality, hasTools), hasTools});
    // A catalog of a, b and c with only a allowed and b denied leaves c, so the fact reports 1.
    // With no tools known at all, the count is 0 and the fact reads "no permitted tools".
    if (unclassifiedCount > 0) {
        out.facts.push_back({"policy", "unclassified",
                             std::to_string(unclassifiedCount) + " catalog tool(s) have no policy decision.",
                             false});
    } else {
        out.facts.push_back({"policy", hasTools ? "reviewed" : "no permitted tools",
                             "Every known tool has an explicit decision.", hasTools});
    }
    if (protectedConfig) {
        out.facts.push_back(
            {"clientRoute", "protected config", "Scanned clients route through Quorvel.", true});
    } else if (directLaunch) {
        out.facts.push_back({"clientRoute", "direct", "At least one client still launches directly.", false});
    } else {
        out.facts.push_back({"clientRoute", "unknown", "No effective client association yet.", false});
    }
    // Any recorded success settles this fact, even if later calls failed. That differs from
    // evaluate, which goes by a client's latest call; "failure" appears here only when no call
    // succeeded.
    if (succeeded) {
        out.facts.push_back({"runtime", "successful call observed", "A protected call succeeded.", true});
    } else {
        out.facts.push_back({"runtime", failed ? "failure" : "not observed",
                             "Ask the client to reload, then make an explicit permitted call.", false});
    }
    // Two separate tests, because a status may be neither "incomplete" nor "recorded". Such a
    // record leaves the fact at "available" but keeps its flag false.
    const bool someIncomplete = std::any_of(matching.begin(), matching.end(), [](const auto* record) {
        return record->evidenceStatus == "incomplete";
    });
    const bool allRecorded = std::all_of(matching.begin(), matching.end(), [](const auto* record) {
        return record->evidenceStatus == "recorded";
    });
    out.facts.push_back(
        {"evidence", someIncomplete ? "incomplete" : (matching.empty() ? "unavailable" : "available"),
         "Activity is redacted command-history evidence, not HMAC verification of another log.",
         allRecorded});

    // From here on the earlier condition wins, so a pending repair is named before a missing
    // launch target, and missing tools before the connection. Reading the target's readiness is
    // valid because the search above accepted only associations that have one.
    if (hasRepairTarget) {
        out.next = MCPReadinessAction{"wrap", "Repair " + std::string(displayName((*repairTarget)->source)),
                                      (*repairTarget)->readiness->detail};
    } else if (!launchAvailable) {
        out.next =
            MCPReadinessAction{"configure", "Edit server",
                               executableMissing ? *server.catalogBlockReason
                                                 : std::string("Set the executable or localhost endpoint.")};
    } else if (!hasTools) {
        // When a reason blocks the capture, the user is sent to the policy, where tools can be
        // named by hand; otherwise recording the catalog comes first.
        out.next = server.catalogBlockReason
                       ? MCPReadinessAction{"policy", "Edit tool policy", *server.catalogBlockReason}
                       : MCPReadinessAction{"catalog", "Record catalog",
                                            "Record or name the tools this server may expose."};
    } else if (unclassifiedCount > 0) {
        out.next = MCPReadinessAction{"policy", "Edit tool policy",
                                      "Review unclassified catalog tools before protecting a client."};
    } else if (protectedConfig) {
        // A protected configuration alone does not finish the checklist; one successful call has
        // to be seen as well.
        if (!succeeded) {
            out.next = MCPReadinessAction{"observe", "Reload the client and make a permitted call",
                                          "Configuration is not proof of protected use."};
        }
    } else if (server.transport == MCPUpstreamTransport::stdio) {
        out.next =
            MCPReadinessAction{"wrap", "Protect connection", "Route a supported client through Quorvel."};
    } else if (!active.empty() && std::none_of(active.begin(), active.end(), [](const auto* a) {
                   return a->canEnrollHTTP.value_or(false);
               })) {
        out.next = MCPReadinessAction{"observe", "Configure the client endpoint",
                                      "This HTTP client has no automatic enrollment writer."};
    } else {
        out.next = MCPReadinessAction{"enrollHTTP", "Protect connection",
                                      "Point a supported client at the protected localhost endpoint."};
    }
    return out;
}

} // namespace quorvel
