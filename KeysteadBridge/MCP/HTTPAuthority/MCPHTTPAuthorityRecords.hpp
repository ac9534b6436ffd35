#pragma once

#include "KeysteadBridge/Agent/AgentJITGrant.hpp"
#include "KeysteadBridge/MCP/Common/MCPClientConfigTypes.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPUpstreamModel.hpp"
#include "Platform/Files/Date.hpp"
#include "Platform/Files/JsonFwd.hpp"
#include "Platform/Files/Uuid.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

// What the app sees of the HTTP authority that admits AI clients to the
// loopback MCP proxy. The JSON keys are the field names; identifiers are
// canonical UUID text and dates seconds since 2001-01-01, the form the
// authority's commands, replies and stored state share. Decoders throw
// platform::json::JsonError; unknown keys are ignored and null reads as
// absent.
namespace quorvel {

// MCPHTTPAssociationBinding (MCPUpstreamModel.hpp): `serverID` is meant to
// be mcpStableID of `identity`; the authority refuses an enrolment where it
// is not.

// An enrolled client; the same `id` under another `generation` is another
// principal.
struct MCPHTTPPrincipal {
    platform::Uuid id;
    MCPHTTPAssociationBinding binding;
    platform::Uuid generation;

    friend bool operator==(const MCPHTTPPrincipal&, const MCPHTTPPrincipal&) = default;
};

// One admission grant of a principal for one MCP session.
struct MCPHTTPGrantSummary {
    platform::Uuid id;
    MCPHTTPPrincipal principal;
    std::string sessionID;
    std::string revision;
    platform::Date expiresAt;
    std::vector<std::string> credentialLabels;
    std::optional<platform::Date> createdAt;
    std::optional<platform::Date> revokedAt;

    // Revoked wins over expired; an expiry at the instant itself has passed.
    AgentJITGrantStatus status(platform::Date instant) const noexcept;

    friend bool operator==(const MCPHTTPGrantSummary&, const MCPHTTPGrantSummary&) = default;
};

// What one authorised call may use: the headers to add upstream and the
// values to conceal in what comes back.
struct MCPHTTPLease {
    MCPHTTPGrantSummary grant;
    std::map<std::string, std::string> headers;
    std::vector<std::string> secrets;
};

// A pending enrolment. `token` is the bearer token in clear; this is the
// only record that carries it out of the authority.
struct MCPHTTPEnrollmentTicket {
    platform::Uuid id;
    std::string token;
    platform::Date expiresAt;
};

MCPHTTPAssociationBinding decodeMCPHTTPAssociationBinding(const platform::json::Json& value);
platform::json::Json encodeMCPHTTPAssociationBinding(const MCPHTTPAssociationBinding& binding);
MCPHTTPPrincipal decodeMCPHTTPPrincipal(const platform::json::Json& value);
platform::json::Json encodeMCPHTTPPrincipal(const MCPHTTPPrincipal& principal);
MCPHTTPGrantSummary decodeMCPHTTPGrantSummary(const platform::json::Json& value);
platform::json::Json encodeMCPHTTPGrantSummary(const MCPHTTPGrantSummary& grant);
MCPHTTPLease decodeMCPHTTPLease(const platform::json::Json& value);
platform::json::Json encodeMCPHTTPLease(const MCPHTTPLease& lease);
MCPHTTPEnrollmentTicket decodeMCPHTTPEnrollmentTicket(const platform::json::Json& value);
platform::json::Json encodeMCPHTTPEnrollmentTicket(const MCPHTTPEnrollmentTicket& ticket);

} // namespace quorvel
