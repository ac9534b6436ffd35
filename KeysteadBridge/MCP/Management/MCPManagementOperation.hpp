#pragma once

#include "KeysteadBridge/MCP/Management/MCPAuditEvents.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPUpstreamModel.hpp"
#include "Platform/Files/Date.hpp"
#include "Platform/Files/JsonFwd.hpp"
#include "Platform/Files/Uuid.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Management operations as the portal, the app and the operation store
// share them: what kind of change, the sparse request that asks for one, the
// view the portal shows, and the journal events built for them. JSON keys
// are the field names; enumerations travel as their raw strings. Decoders
// throw platform::json::JsonError.
namespace quorvel {

enum class MCPManagementOperationKind {
    declare,
    configure,
    policy,
    credential,
    catalog,
    wrap,
    unwrap,
    enrollHTTP,
    revoke
};
std::string_view rawValue(MCPManagementOperationKind kind) noexcept;
std::optional<MCPManagementOperationKind> parseMCPManagementOperationKind(std::string_view text) noexcept;

// One record serves every kind; each kind reads the fields it needs.
struct MCPManagementOperationRequest {
    MCPManagementOperationKind kind = MCPManagementOperationKind::declare;
    std::optional<std::string> serverID;
    std::optional<std::string> sourceServerID;
    std::optional<std::string> workspaceID;
    std::optional<std::string> name;
    std::optional<MCPUpstreamTransport> transport;
    std::optional<std::string> command;
    std::optional<std::vector<std::string>> arguments;
    std::optional<std::string> endpoint;
    std::optional<MCPUpstreamToolPolicy> policy;
    std::optional<MCPClientConfigSource> client;
    std::optional<std::string> findingID;
    std::optional<std::string> credentialID;
    std::optional<std::string> bindingName;
    std::optional<MCPUpstreamCredentialHeaderFormat> headerFormat;
    std::optional<platform::Uuid> grantID;
    std::optional<bool> removeBinding;

    MCPManagementOperationRequest() = default;
    // A kind and one server, everything else absent.
    MCPManagementOperationRequest(MCPManagementOperationKind kind, std::string serverID)
        : kind(kind), serverID(std::move(serverID)) {}
};

struct MCPManagementOperationView {
    enum class State {
        prepared,
        awaitingNativeConfirmation,
        applying,
        succeeded,
        failed,
        denied,
        stale,
        expired
    };

    platform::Uuid id;
    MCPManagementOperationKind kind = MCPManagementOperationKind::declare;
    std::string preview;
    platform::Date expiresAt;
    State state = State::prepared;
    std::optional<std::string> message;

    friend bool operator==(const MCPManagementOperationView&, const MCPManagementOperationView&) = default;
};
std::string_view rawValue(MCPManagementOperationView::State state) noexcept;
std::optional<MCPManagementOperationView::State>
parseMCPManagementOperationState(std::string_view text) noexcept;

MCPManagementOperationRequest decodeMCPManagementOperationRequest(const platform::json::Json& value);
// Test hook: the portal's browser page writes requests; tests write them here.
platform::json::Json encodeMCPManagementOperationRequest(const MCPManagementOperationRequest& request);
// Test hook: the portal's browser page reads operation views; tests read them back here.
MCPManagementOperationView decodeMCPManagementOperationView(const platform::json::Json& value,
                                                            platform::json::DateCoding dates);
platform::json::Json encodeMCPManagementOperationView(const MCPManagementOperationView& view,
                                                      platform::json::DateCoding dates);

// A vault item the portal offers for a credential binding.
struct MCPCredentialOption {
    std::string id;
    std::string label;
    std::string type;
    std::optional<std::string> folderPath;
    std::optional<std::vector<std::string>> environments;
    std::optional<std::vector<std::string>> workspaceIDs;
    friend bool operator==(const MCPCredentialOption&, const MCPCredentialOption&) = default;
};
// Test hook: the portal's browser page reads credential options; tests read them back here.
MCPCredentialOption decodeMCPCredentialOption(const platform::json::Json& value);
platform::json::Json encodeMCPCredentialOption(const MCPCredentialOption& option);

// One grant as the portal lists it. `credentialLabels` is always written;
// a document without it reads as no labels.
struct MCPManagerGrantView {
    platform::Uuid id;
    std::optional<std::string> serverID;
    std::string serverName;
    std::optional<std::string> workspaceID;
    std::optional<std::string> workspacePath;
    std::string clientLabel;
    MCPUpstreamTransport transport = MCPUpstreamTransport::http;
    platform::Date expiresAt;
    std::optional<platform::Date> issuedAt;
    std::optional<std::string> scopeLabel;
    std::optional<std::string> approvalOrigin;
    std::vector<std::string> credentialLabels;
    friend bool operator==(const MCPManagerGrantView&, const MCPManagerGrantView&) = default;
};
// Test hook: the portal's browser page reads grant views; tests read them back here.
MCPManagerGrantView decodeMCPManagerGrantView(const platform::json::Json& value,
                                              platform::json::DateCoding dates);
platform::json::Json encodeMCPManagerGrantView(const MCPManagerGrantView& grant,
                                               platform::json::DateCoding dates);

// Which server, client and transport a change concerned.
struct MCPManagementActivityContext {
    MCPServerIdentity identity;
    std::optional<std::string> client;
    std::optional<MCPUpstreamTransport> transport;
    friend bool operator==(const MCPManagementActivityContext&,
                           const MCPManagementActivityContext&) = default;
};
platform::json::Json encodeMCPManagementActivityContext(const MCPManagementActivityContext& context);

inline constexpr std::size_t maximumMCPManagementSummaryLength = 4000;

// The summary of a journal event: trimmed, stripped of control characters
// but for line feeds, cut to 4000 user-perceived characters.
std::string cleanedMCPManagementSummary(std::string_view summary);

// A new journal event with its summary cleaned; recordedAt is kept in the
// form the audit log and the bridge's request carry (seconds since
// 2001-01-01).
MCPManagementAuditEvent
makeMCPManagementAuditEvent(std::int64_t schemaVersion, const platform::Uuid& id,
                            const platform::Uuid& operationID, std::string_view kind, std::string_view phase,
                            std::string_view actorClass, platform::Date recordedAt, std::string_view summary,
                            std::string_view result,
                            const std::optional<MCPManagementActivityContext>& context);

} // namespace quorvel
