#pragma once

#include "KeysteadBridge/MCP/Clients/MCPDiscoveryProjection.hpp"
#include "KeysteadBridge/MCP/Common/MCPClientConfigTypes.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPUpstreamModel.hpp"
#include "Platform/Files/Date.hpp"
#include "Platform/Files/JsonFwd.hpp"
#include "Platform/Files/Uuid.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The registry snapshot the app's MCP manager shows and serves, its
// readiness records, and the record of one tool call through the HTTP
// proxy. Plain values; their JSON has one key per field, optional fields
// left out when absent, and dates in the form the carrying channel chooses
// (the management portal: seconds since 2001-01-01).
namespace quorvel {

using MCPDateCoding = platform::json::DateCoding;
inline constexpr MCPDateCoding mcpPortalDateCoding = MCPDateCoding::secondsSinceReferenceDate;

struct MCPActivityRecord;
struct MCPClientServerFinding;
struct MCPServerSnapshot;

enum class MCPRegistryDiagnosticCode { missing, unreadable, malformed, oversized };
std::string_view rawValue(MCPRegistryDiagnosticCode code) noexcept;
std::optional<MCPRegistryDiagnosticCode> parseMCPRegistryDiagnosticCode(std::string_view text) noexcept;

enum class MCPHTTPActivityOutcome {
    started,
    succeeded,
    denied,
    upstreamUnavailable,
    mcpError,
    cancelled,
    timedOut,
    busy,
    childStarted,
    childExited,
    incomplete,
    failed,
};
std::string_view rawValue(MCPHTTPActivityOutcome outcome) noexcept;
std::optional<MCPHTTPActivityOutcome> parseMCPHTTPActivityOutcome(std::string_view text) noexcept;

enum class MCPCatalogQuality { missing, nameOnly, recorded };
std::string_view rawValue(MCPCatalogQuality quality) noexcept;

struct MCPClientReadiness {
    enum class State {
        repairRequired,
        awaitingClient,
        callSucceeded,
        callFailed,
        callPending,
        disabled,
        overridden
    };

    State state = State::awaitingClient;
    std::string detail;
    std::optional<platform::Date> lastObservedAt;
    std::optional<std::vector<std::string>> setupSteps;
    friend bool operator==(const MCPClientReadiness&, const MCPClientReadiness&) = default;

    platform::json::Json toJson(MCPDateCoding coding = mcpPortalDateCoding) const;
    static MCPClientReadiness fromJson(const platform::json::Json& value,
                                       MCPDateCoding coding = mcpPortalDateCoding);

    // Where one client entry of the declared server `serverID` stands;
    // `records` may hold other servers' records, which do not count.
    // `onlyRoute`: no other entry routes the server through Quorvel, so a
    // call whose client no known client's label names came through this
    // entry and counts as its own.
    static MCPClientReadiness evaluate(const MCPClientServerFinding& finding, std::string_view serverID,
                                       const std::vector<MCPActivityRecord>& records, bool repairPending,
                                       bool onlyRoute = false);
    // Whether the entry starts the server through Quorvel's proxy or points
    // at its protected endpoint.
    static bool isRouted(const MCPClientServerFinding& finding, std::string_view serverID);
};
std::string_view rawValue(MCPClientReadiness::State state) noexcept;
std::optional<MCPClientReadiness::State> parseMCPClientReadinessState(std::string_view text) noexcept;

struct MCPReadinessFact {
    std::string id;
    std::string state;
    std::string detail;
    bool complete = false;
    friend bool operator==(const MCPReadinessFact&, const MCPReadinessFact&) = default;

    platform::json::Json toJson() const;
    static MCPReadinessFact fromJson(const platform::json::Json& value);
};

struct MCPReadinessAction {
    std::string kind;
    std::string label;
    std::string reason;
    friend bool operator==(const MCPReadinessAction&, const MCPReadinessAction&) = default;

    platform::json::Json toJson() const;
    static MCPReadinessAction fromJson(const platform::json::Json& value);
};

struct MCPServerReadiness {
    std::vector<MCPReadinessFact> facts;
    std::optional<MCPReadinessAction> next;
    platform::Date checkedAt{};
    friend bool operator==(const MCPServerReadiness&, const MCPServerReadiness&) = default;

    platform::json::Json toJson(MCPDateCoding coding = mcpPortalDateCoding) const;
    static MCPServerReadiness fromJson(const platform::json::Json& value,
                                       MCPDateCoding coding = mcpPortalDateCoding);

    // The seven setup facts of a finished server row and what to do next.
    static MCPServerReadiness checklist(const MCPServerSnapshot& server,
                                        const std::vector<MCPActivityRecord>& records, platform::Date now);
};

struct MCPCredentialBindingView {
    std::string name;
    std::string itemLabel;
    std::string itemID;
    std::optional<std::string> folderPath;
    std::optional<std::vector<std::string>> environments;
    std::string kind; // "env" or "header"
    friend bool operator==(const MCPCredentialBindingView&, const MCPCredentialBindingView&) = default;

    platform::json::Json toJson() const;
    static MCPCredentialBindingView fromJson(const platform::json::Json& value);
};

struct MCPClientAssociation {
    std::string id;
    MCPClientConfigSource source = MCPClientConfigSource::codex;
    MCPClientConfigScope scope = MCPClientConfigScope::userGlobal;
    MCPClientConfigPrecedence precedence = MCPClientConfigPrecedence::effective;
    MCPClientServerAdmissionStatus status = MCPClientServerAdmissionStatus::unadmitted;
    std::string configPathLabel;
    std::optional<bool> canEnrollHTTP;
    std::optional<std::string> managementReason;
    std::optional<MCPClientReadiness> readiness;
    friend bool operator==(const MCPClientAssociation&, const MCPClientAssociation&) = default;

    platform::json::Json toJson(MCPDateCoding coding = mcpPortalDateCoding) const;
    static MCPClientAssociation fromJson(const platform::json::Json& value,
                                         MCPDateCoding coding = mcpPortalDateCoding);
};

struct MCPServerSnapshot {
    std::string id;
    MCPServerIdentity identity;
    std::string displayName;
    MCPUpstreamTransport transport = MCPUpstreamTransport::stdio;
    std::optional<std::string> commandLabel;
    std::optional<std::string> endpointLabel;
    MCPUpstreamToolPolicy policy;
    std::vector<MCPUpstreamToolDescriptor> catalog;
    std::vector<std::string> credentialLabels;
    bool hasCredentialHeaders = false;
    std::vector<MCPClientAssociation> clientAssociations;
    std::int64_t observedCallCount = 0;
    std::string authorizationRevision;
    std::optional<std::string> launchCommand;
    std::optional<std::string> catalogBlockReason;
    std::optional<platform::Date> catalogCapturedAt;
    std::optional<std::string> catalogQuality;
    std::vector<MCPCredentialBindingView> credentialBindings;
    std::optional<MCPServerReadiness> readiness;
    friend bool operator==(const MCPServerSnapshot&, const MCPServerSnapshot&) = default;

    platform::json::Json toJson(MCPDateCoding coding = mcpPortalDateCoding) const;
    static MCPServerSnapshot fromJson(const platform::json::Json& value,
                                      MCPDateCoding coding = mcpPortalDateCoding);
};

struct MCPRegistryDiagnostic {
    std::optional<MCPClientConfigSource> source;
    std::string pathLabel;
    MCPRegistryDiagnosticCode code = MCPRegistryDiagnosticCode::missing;
    friend bool operator==(const MCPRegistryDiagnostic&, const MCPRegistryDiagnostic&) = default;

    platform::json::Json toJson() const;
    static MCPRegistryDiagnostic fromJson(const platform::json::Json& value);
};

struct MCPWorkspaceSummary {
    std::string id;
    std::string label;
    friend bool operator==(const MCPWorkspaceSummary&, const MCPWorkspaceSummary&) = default;

    platform::json::Json toJson() const;
    static MCPWorkspaceSummary fromJson(const platform::json::Json& value);
};

platform::json::Json encodeMCPDiscoveredServer(const MCPDiscoveredServer& server);
MCPDiscoveredServer decodeMCPDiscoveredServer(const platform::json::Json& value);

struct MCPRegistrySnapshot {
    std::string revision;
    std::vector<MCPServerSnapshot> servers;
    std::vector<MCPRegistryDiagnostic> diagnostics;
    std::vector<MCPWorkspaceSummary> workspaces;
    std::optional<std::vector<MCPDiscoveredServer>> discoveredServers;
    std::optional<std::vector<MCPClientConfigSource>> protectableClients;
    friend bool operator==(const MCPRegistrySnapshot&, const MCPRegistrySnapshot&) = default;

    platform::json::Json toJson(MCPDateCoding coding = mcpPortalDateCoding) const;
    static MCPRegistrySnapshot fromJson(const platform::json::Json& value,
                                        MCPDateCoding coding = mcpPortalDateCoding);
};

// One tool call through the HTTP proxy. Its default coding is the bridge's
// (ISO-8601 dates), since audit records carry it whole.
struct MCPHTTPActivityEvent {
    platform::Uuid id;
    platform::Date recordedAt{};
    std::string serverID;
    std::string serverName;
    std::string workspacePath;
    std::string toolName;
    MCPHTTPActivityOutcome outcome = MCPHTTPActivityOutcome::started;
    std::string attribution;
    std::vector<platform::Uuid> grantIDs;
    std::optional<MCPUpstreamTransport> transport;
    std::optional<std::string> reasonCode;
    friend bool operator==(const MCPHTTPActivityEvent&, const MCPHTTPActivityEvent&) = default;

    platform::json::Json toJson(MCPDateCoding coding = MCPDateCoding::iso8601) const;
    static MCPHTTPActivityEvent fromJson(const platform::json::Json& value,
                                         MCPDateCoding coding = MCPDateCoding::iso8601);
};

} // namespace quorvel

template <>
struct std::hash<quorvel::MCPServerIdentity> {
    std::size_t operator()(const quorvel::MCPServerIdentity& identity) const noexcept;
};
