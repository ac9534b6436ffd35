#pragma once

#include "KeysteadUI/AccessCenter/Models/MCPAccessPresentation.hpp"
#include "KeysteadUI/AccessCenter/Models/MCPAccessTimeline.hpp"

#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "KeysteadBridge/Activity/AgentFileActivityStore.hpp"
#include "KeysteadBridge/Activity/AgentNetworkActivity.hpp"
#include "KeysteadBridge/Activity/AgentNetworkDomainEvidence.hpp"
#include "KeysteadBridge/Activity/AgentSessionGrouping.hpp"
#include "KeysteadBridge/Activity/InjectedProcessTree.hpp"
#include "KeysteadBridge/Findings/AgentCommandFinding.hpp"

#include "Platform/Files/Json.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// What the activity journals hold for one grant, as its export carries it.
struct GrantActivityEvidence {
    std::vector<AgentCommandEvent> commands;
    std::vector<AgentFileActivityExportEvent> files;
    std::vector<InjectedProcessTreeRun> processTrees;
    std::vector<AgentNetworkActivityRecord> network;
    // None: the domains were not looked at (the key is left out).
    std::optional<std::vector<AgentNetworkDomainEvidence>> networkDomains;
    // The coverage records in their own JSON form.
    std::vector<platform::json::Json> networkCoverage;
    std::vector<AgentCommandFinding> findings;
    AgentCommandFindingSummary summary;

    // The lists as members of an export document; reading needs every key
    // but "networkDomains" and throws JsonError.
    void writeInto(platform::json::Json& object) const;
    static GrantActivityEvidence readFrom(const platform::json::Json& object);

    friend bool operator==(const GrantActivityEvidence&, const GrantActivityEvidence&) = default;
};

// The coverage of one observed run without its records: run, grants,
// coverage, update and end times, the descendants that outlived the root.
platform::json::Json networkCoverageExport(const AgentNetworkActivityRunSnapshot& snapshot);

// One grant's lists in the export's orders: by time, equal times by id
// text; records and host names of all runs flattened; findings in their
// order and counted. Nothing is filtered.
GrantActivityEvidence
buildAgentActivityEvidence(std::vector<AgentCommandEvent> commands, std::vector<AgentFileActivityEvent> files,
                           std::vector<InjectedProcessTreeRun> processTrees,
                           std::vector<AgentNetworkActivityRunSnapshot> networkSnapshots,
                           std::vector<AgentCommandFinding> findings);

// The document the activity pane writes for a grant of a directly calling
// agent: its activity and the agent sessions it belongs to.
struct AgentSessionActivityExport {
    GrantActivityEvidence activity;
    std::vector<AgentSessionExportSummary> sessions;

    platform::json::Json toJson() const;
    std::string encoded() const;
    static AgentSessionActivityExport fromJson(const platform::json::Json& json);

    friend bool operator==(const AgentSessionActivityExport&, const AgentSessionActivityExport&) = default;
};

// The document the activity pane writes for a grant that came through the
// app's MCP client: its MCP identity, its timeline and its activity.
struct MCPAccessActivityExport {
    MCPAccessExportMetadata mcp;
    std::vector<MCPAccessTimelineEntry> timeline;
    // Written as members of the document itself.
    GrantActivityEvidence activity;

    // The invocation ids of the metadata and of every timeline entry, once
    // each and sorted, become the metadata's list.
    static MCPAccessActivityExport assemble(MCPAccessExportMetadata metadata,
                                            std::vector<MCPAccessTimelineEntry> timeline,
                                            GrantActivityEvidence activity);

    platform::json::Json toJson() const;
    // Pretty-printed with sorted keys, as the journals' exports are.
    std::string encoded() const;
    // Every required key must be there with its type; throws JsonError.
    static MCPAccessActivityExport fromJson(const platform::json::Json& json);

    friend bool operator==(const MCPAccessActivityExport&, const MCPAccessActivityExport&) = default;
};

} // namespace quorvel
