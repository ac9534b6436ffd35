/*
 * Recognises grants that came through the MCP client and words them, along with single command
 * events, for the Access Center and its exports. MCPAccessPresentation::make is the gate: it
 * accepts a grant by agent type and session id, then builds labels and export metadata in one
 * pass, and grantMatchesSource sorts grants into sources from its result. The other functions
 * never call make. They rely on isAdmissionOnly wherever admissions differ from tool calls, so
 * labels, filter and state texts agree. No state is kept between calls.
 */
#include "KeysteadUI/AccessCenter/Models/MCPAccessPresentation.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Text/DateFormat.hpp"
#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <filesystem>

namespace quorvel {

namespace json = platform::json;

namespace {

// Missing text, another prefix and a remainder that does not parse all give none, so callers need
// not tell these cases apart.
std::optional<platform::Uuid> prefixedUuid(const std::optional<std::string>& text, std::string_view prefix) {
    if (!text || !text->starts_with(prefix)) {
        return std::nullopt;
    }
    return platform::Uuid::parse(std::string_view(*text).substr(prefix.size()));
}

// Accepts 1 to 32 characters: an ASCII letter first, then letters, digits, '_' or '-'. Comparing
// the ranges directly keeps the answer independent of the locale, which isalpha would not.
bool isUpstreamName(std::string_view name) {
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (name.empty() || name.size() > 32 || !letter(name.front())) {
        return false;
    }
    return std::all_of(name.begin() + 1, name.end(),
                       [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-'; });
}

// Keeps the last path component only: "/usr/bin/git" becomes "git", so directories do not reach
// the summary.
std::string executableName(const AgentCommandEvent& event) {
    if (!event.executable) {
        return "unknown executable";
    }
    return std::filesystem::path(*event.executable).filename().string();
}

} // namespace

json::Json MCPAccessExportMetadata::toJson() const {
    json::Json object = json::Json::object();
    object["source"] = source;
    object["clientLabel"] = clientLabel;
    json::putOptional(object, "upstreamName", upstreamName);
    object["sessionID"] = sessionID;
    json::putOptional(object, "invocationID", invocationID);
    // The array is written even when it is empty, because fromJson requires the key.
    json::Json ids = json::Json::array();
    for (const auto& id : invocationIDs) {
        ids.push_back(id);
    }
    object["invocationIDs"] = std::move(ids);
    return object;
}

MCPAccessExportMetadata MCPAccessExportMetadata::fromJson(const json::Json& value) {
    const auto& object = json::requireObject(value, "mcp");
    MCPAccessExportMetadata metadata;
    metadata.source = json::requireString(object, "source");
    metadata.clientLabel = json::requireString(object, "clientLabel");
    metadata.upstreamName = json::optionalString(object, "upstreamName");
    metadata.sessionID = json::requireString(object, "sessionID");
    metadata.invocationID = json::optionalString(object, "invocationID");
    for (const auto& id : json::requireArray(object, "invocationIDs")) {
        metadata.invocationIDs.push_back(json::asString(id, "invocationIDs"));
    }
    return metadata;
}

// Two things decide whether a grant has a presentation: the proxy agent type and a session id of
// the form "mcp:<UUID>". Everything read after that is optional and only changes the wording.
std::optional<MCPAccessPresentation> MCPAccessPresentation::make(const AgentJITGrant& grant) {
    const auto& context = grant.agentRuntimeContext;
    if (!context || context->agentType() != std::optional<std::string>(AgentJITGrant::mcpProxyAgentType)) {
        return std::nullopt;
    }
    const auto session = prefixedUuid(AgentRuntimeContext::sanitizedField(context->sessionID()), "mcp:");
    if (!session) {
        return std::nullopt;
    }
    // The requester's name falls back from the agent name to the platform and then to "Agent", so
    // no label starts with an empty name.
    auto requester = AgentRuntimeContext::sanitizedField(grant.agentName);
    if (!requester) {
        requester = AgentRuntimeContext::sanitizedField(context->platform());
    }
    const std::string client = requester.value_or("Agent");
    // A missing or malformed call id does not reject the grant; it only leaves out the invocation
    // label and ids.
    const auto invocation =
        prefixedUuid(AgentRuntimeContext::sanitizedField(context->toolUseID()), "mcp-call:");
    const auto upstream = proxyUpstreamName(context->agentID());
    const bool admission = isAdmissionOnly(grant);

    MCPAccessPresentation presentation;
    if (admission) {
        presentation.requesterLabel =
            upstream ? client + " admitted local MCP server " + *upstream : client + " local MCP admission";
        presentation.badgeLabel = "MCP Admission";
    } else {
        presentation.requesterLabel =
            upstream ? client + " via Quorvel MCP proxy " + *upstream : client + " via Quorvel MCP";
        presentation.badgeLabel = upstream ? "MCP proxy" : "Quorvel MCP";
    }
    // The UUID is printed again from its parsed form, so ids that differ only in letter case
    // export the same text. Eight characters are the part before the first dash: 3f2a9c01-... is
    // shown as "Instance 3F2A9C01".
    const auto sessionText = session->uppercaseString();
    presentation.instanceLabel = "Instance " + sessionText.substr(0, 8);
    if (invocation) {
        presentation.invocationLabel = "Invocation " + invocation->uppercaseString().substr(0, 8);
    }
    presentation.isAdmissionGrant = admission;
    auto& metadata = presentation.exportMetadata;
    metadata.clientLabel = client;
    metadata.upstreamName = upstream;
    metadata.sessionID = "mcp:" + sessionText;
    if (invocation) {
        metadata.invocationID = "mcp-call:" + invocation->uppercaseString();
        // The list starts with the grant's own call; MCPAccessActivityExport::assemble adds those
        // of the timeline.
        metadata.invocationIDs = {*metadata.invocationID};
    }
    return presentation;
}

// "proxy:files-2" gives "files-2", while "proxy:" and "proxy:2files" give none because the name
// must start with a letter.
std::optional<std::string> proxyUpstreamName(const std::optional<std::string>& agentID) {
    const auto clean = AgentRuntimeContext::sanitizedField(agentID);
    constexpr std::string_view prefix = "proxy:";
    if (!clean || !clean->starts_with(prefix)) {
        return std::nullopt;
    }
    auto name = clean->substr(prefix.size());
    return isUpstreamName(name) ? std::optional<std::string>(std::move(name)) : std::nullopt;
}

bool isAdmissionOnly(const AgentJITGrant& grant) {
    // The whole set is compared, so a grant that holds admission and one more capability is not an
    // admission, and neither is one with no capabilities.
    return grant.capabilities == std::set{AgentJITCapability::mcpAdmission};
}

bool grantMatchesSource(const AgentJITGrant& grant, MCPGrantSourceFilter source) {
    if (source == MCPGrantSourceFilter::all) {
        return true;
    }
    const auto presentation = MCPAccessPresentation::make(grant);
    if (!presentation) {
        return source == MCPGrantSourceFilter::directAgents;
    }
    // An admission counts as proxied even when it names no upstream. Testing the name alone would
    // move such grants to the other MCP source.
    const bool proxied = presentation->isAdmissionGrant || presentation->exportMetadata.upstreamName;
    return source == (proxied ? MCPGrantSourceFilter::mcpProxy : MCPGrantSourceFilter::quorvelMCP);
}

std::optional<std::string> mcpToolName(const AgentCommandEvent& event) {
    // The size check comes before the indexing: the tool name is the second argument, after the
    // marker "mcp-tool".
    if (event.captureSource != AgentCommandCaptureSource::mcpProxy || event.arguments.size() < 2 ||
        event.arguments[0] != "mcp-tool" || event.arguments[1].empty()) {
        return std::nullopt;
    }
    return event.arguments[1];
}

std::string mcpCallOutcomeText(const AgentCommandEvent& event) {
    if (!event.mcpProxyOutcome) {
        return "Recorded";
    }
    const std::string title(displayTitle(*event.mcpProxyOutcome));
    // The exit reason is used for an exited child only and then wins over an error code. Other
    // outcomes show the code if it is not empty, and the bare title otherwise.
    if (*event.mcpProxyOutcome == MCPProxyCallOutcome::childExited && event.mcpProxyChildExitReason) {
        return title + " · " + std::string(displayTitle(*event.mcpProxyChildExitReason));
    }
    if (event.mcpProxyErrorCode && !event.mcpProxyErrorCode->empty()) {
        return title + " · " + *event.mcpProxyErrorCode;
    }
    return title;
}

std::string redactedCommandSummary(const AgentCommandEvent& event) {
    std::string suffix;
    if (event.mcpProxyOutcome) {
        suffix += "; outcome " + platform::text::lowercased(displayTitle(*event.mcpProxyOutcome));
    }
    if (event.mcpProxyErrorCode && !event.mcpProxyErrorCode->empty()) {
        suffix += "; " + *event.mcpProxyErrorCode;
    }
    if (event.mcpProxyStage) {
        suffix += "; " + platform::text::lowercased(displayTitle(*event.mcpProxyStage));
    }
    if (event.mcpProxyChildExitReason) {
        suffix += "; " + platform::text::lowercased(displayTitle(*event.mcpProxyChildExitReason));
    }
    // The tool name is the one argument that is spelled out. Other events give just the number of
    // arguments, such as "1 redacted argv item" or "3 redacted argv items", so values added to
    // this line later must stay out as well.
    if (const auto tool = mcpToolName(event)) {
        return "MCP proxy; " + executableName(event) + "; tool " + *tool + suffix;
    }
    const auto count = event.arguments.size();
    return std::string(rawValue(event.captureSource)) + "; " + executableName(event) + "; " +
           std::to_string(count) + " redacted argv item" + (count == 1 ? "" : "s") + suffix;
}

std::optional<std::string> admissionChildStateText(const AgentJITGrant& grant,
                                                   const std::vector<AgentCommandEvent>& events) {
    if (!isAdmissionOnly(grant)) {
        return std::nullopt;
    }
    // Picks the latest recorded exit; of equal times the first in the list stays. The events are
    // not matched with the grant here, so the caller has to pass those that belong to it.
    const AgentCommandEvent* latest = nullptr;
    for (const auto& event : events) {
        if (event.mcpProxyOutcome == MCPProxyCallOutcome::childExited &&
            (!latest || event.recordedAt > latest->recordedAt)) {
            latest = &event;
        }
    }
    if (!latest) {
        return std::nullopt;
    }
    return latest->mcpProxyChildExitReason == MCPProxyChildExitReason::revoked ? "Killed" : "Child exited";
}

std::optional<std::string> lastUseText(const AgentJITGrant& grant) {
    if (isAdmissionOnly(grant) || !grant.lastUsedAt) {
        return std::nullopt;
    }
    return "Last used " + platform::text::formatDate(platform::secondsSince1970(*grant.lastUsedAt), "jmm");
}

} // namespace quorvel
