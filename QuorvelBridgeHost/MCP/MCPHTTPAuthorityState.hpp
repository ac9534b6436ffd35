#pragma once

#include "KeysteadBridge/MCP/HTTPAuthority/MCPHTTPAuthorityRecords.hpp"
#include "KeysteadBridge/MCP/HTTPAuthority/MCPHTTPGrantAuditEvent.hpp"
#include "KeysteadBridge/MCP/HTTPAuthority/MCPHTTPResolvedItem.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/JsonFwd.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Everything the MCP HTTP authority keeps between commands, as one record:
// the enrolled clients (by the digest of their bearer token, never the
// token), the live grants with the vault items they may inject, the ended
// grants, and the lifecycle events the audit log has not taken yet.
namespace quorvel {

struct MCPHTTPAuthorityState {
    static constexpr std::int64_t currentVersion = 1;
    static constexpr std::size_t maximumHistory = 512;
    // Larger records are refused when read, never cut.
    static constexpr std::size_t maximumEncodedSize = 4'194'304;

    struct Association {
        MCPHTTPPrincipal principal;
        // SHA-256 of the bearer token's UTF-8 bytes.
        std::array<std::uint8_t, 32> digest{};
        std::optional<platform::Uuid> enrollmentID;

        friend bool operator==(const Association&, const Association&) = default;
    };

    struct Grant {
        MCPHTTPGrantSummary summary;
        // In the order the credential headers were resolved.
        std::vector<MCPHTTPResolvedItem> items;

        friend bool operator==(const Grant&, const Grant&) = default;
    };

    std::int64_t version = currentVersion;
    std::vector<Association> associations;
    std::vector<Grant> grants;
    // Absent and empty mean the same.
    std::optional<std::vector<MCPHTTPGrantSummary>> history;
    // Written as absent whenever empty. The events' dates are written in the
    // record's own form, seconds since 2001-01-01.
    std::optional<std::vector<MCPHTTPGrantAuditEvent>> pendingAudit;

    // Appends the summaries to the history and keeps only its newest
    // maximumHistory entries.
    void appendToHistory(const std::vector<MCPHTTPGrantSummary>& summaries);
    // Every grant expired at `now` leaves `grants` for the history, with
    // `revokedAt` = now only when asked.
    void sweepExpired(platform::Date now, bool setRevocationDate);
    // Every grant that `matches` leaves `grants` for the history with
    // `revokedAt` = now.
    void revokeGrants(platform::Date now, const std::function<bool(const Grant&)>& matches);

    friend bool operator==(const MCPHTTPAuthorityState&, const MCPHTTPAuthorityState&) = default;
};

// The record's JSON: keys equal to the field names, dates as seconds since
// 2001-01-01, the digest as standard Base64, unknown keys ignored. Throws
// platform::json::JsonError.
MCPHTTPAuthorityState decodeMCPHTTPAuthorityState(const platform::json::Json& value);
platform::json::Json encodeMCPHTTPAuthorityState(const MCPHTTPAuthorityState& state);

// The lifecycle event of `grant`: its binding's server, client and
// workspace, its session and expiry.
MCPHTTPGrantAuditEvent makeMCPHTTPGrantAuditEvent(const platform::Uuid& id, const platform::Uuid& grantID,
                                                  platform::Date recordedAt, std::string_view reason,
                                                  const MCPHTTPGrantSummary& grant);

} // namespace quorvel
