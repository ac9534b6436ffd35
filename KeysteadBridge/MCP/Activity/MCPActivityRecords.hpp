#pragma once

#include "KeysteadBridge/MCP/Management/MCPRegistrySnapshot.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPUpstreamModel.hpp"
#include "Platform/Files/Date.hpp"
#include "Platform/Files/JsonFwd.hpp"
#include "Platform/Files/Uuid.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The rows and pages of the MCP activity view, the filters of one request
// and the rules that do not depend on where rows come from. JSON keys are
// the field names; optional fields are left out when absent; dates take the
// form of the document that carries them. Decoders throw
// platform::json::JsonError.
namespace quorvel {

enum class MCPActivityEventKind { toolCall, serverLifecycle, managementChange };
std::string_view rawValue(MCPActivityEventKind kind) noexcept;
std::optional<MCPActivityEventKind> parseMCPActivityEventKind(std::string_view text) noexcept;

enum class MCPActivitySourceHealth { ok, unavailable, incomplete, truncated };
std::string_view rawValue(MCPActivitySourceHealth health) noexcept;
std::optional<MCPActivitySourceHealth> parseMCPActivitySourceHealth(std::string_view text) noexcept;

struct MCPActivityRecord {
    std::int64_t schemaVersion = 1;
    platform::Uuid id;
    std::optional<std::string> callID;
    MCPActivityEventKind kind = MCPActivityEventKind::toolCall;
    platform::Date recordedAt;
    std::string workspacePath;
    std::string serverID;
    std::string serverName;
    std::optional<MCPUpstreamTransport> transport;
    std::string toolName;
    std::string clientLabel;
    std::string attributionConfidence;
    MCPHTTPActivityOutcome outcome = MCPHTTPActivityOutcome::started;
    std::optional<std::string> reasonCode;
    std::vector<platform::Uuid> grantIDs;
    std::string evidenceStatus;
    std::optional<std::string> changeSummary;
    std::optional<std::string> actorClass;

    // By id, else by name (any case) and the stable id of the row's
    // workspace with the given name.
    bool matchesServer(std::string_view serverID, std::string_view serverName) const;

    friend bool operator==(const MCPActivityRecord&, const MCPActivityRecord&) = default;
};

struct MCPActivityQuery {
    static constexpr std::int64_t maximumLimit = 200;

    std::optional<std::string> workspacePath;
    std::optional<std::string> serverID;
    std::optional<std::string> client;
    std::optional<std::string> transport;
    std::optional<std::string> outcome;
    std::optional<std::string> kind;
    std::optional<std::string> search;
    std::optional<std::string> cursor;
    std::int64_t limit = maximumLimit; // always within 1...200

    static std::int64_t clampedLimit(std::int64_t limit) noexcept;
    // The portal's parameters of a request target ("/api/v1/activity?q=x");
    // never fails: what cannot be read takes its default.
    static MCPActivityQuery fromRequestTarget(std::string_view target);

    bool matches(const MCPActivityRecord& record) const;

    friend bool operator==(const MCPActivityQuery&, const MCPActivityQuery&) = default;
};

// The completeness statement a page carries.
struct MCPAuditStatusView {
    std::string verificationState;
    std::string completeness;
    platform::Date checkedAt;
    std::string message;
    friend bool operator==(const MCPAuditStatusView&, const MCPAuditStatusView&) = default;
};

struct MCPActivityPage {
    std::vector<MCPActivityRecord> records; // newest first
    std::optional<std::string> cursor;
    platform::Date asOf;
    std::optional<platform::Date> retainedFrom;
    std::optional<platform::Date> retainedTo;
    bool truncated = false;
    std::string completeness;
    MCPActivitySourceHealth sourceHealth = MCPActivitySourceHealth::ok;
    platform::Date lastUpdate;
    std::optional<std::string> message;
    std::optional<MCPAuditStatusView> auditStatus;
    std::optional<std::map<std::string, MCPActivitySourceHealth>> sources;

    // The page that says nothing could be read.
    static MCPActivityPage unavailable(std::string message, platform::Date asOf);

    friend bool operator==(const MCPActivityPage&, const MCPActivityPage&) = default;
};

MCPActivityRecord decodeMCPActivityRecord(const platform::json::Json& value,
                                          platform::json::DateCoding dates);
platform::json::Json encodeMCPActivityRecord(const MCPActivityRecord& record,
                                             platform::json::DateCoding dates);
MCPAuditStatusView decodeMCPAuditStatusView(const platform::json::Json& value,
                                            platform::json::DateCoding dates);
platform::json::Json encodeMCPAuditStatusView(const MCPAuditStatusView& view,
                                              platform::json::DateCoding dates);
// Test hook: the portal's browser page reads this document; tests and the fuzzer read it back here.
MCPActivityPage decodeMCPActivityPage(const platform::json::Json& value, platform::json::DateCoding dates);
platform::json::Json encodeMCPActivityPage(const MCPActivityPage& page, platform::json::DateCoding dates);

} // namespace quorvel
