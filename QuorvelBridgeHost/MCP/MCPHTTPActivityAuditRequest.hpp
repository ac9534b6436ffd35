#pragma once

#include "QuorvelBridgeHost/Audit/BridgeAuditRecording.hpp"
#include "QuorvelBridgeHost/MCPEndpoint/MCPManagerEndpointRegistry.hpp"

#include "KeysteadBridge/Caller/CallerIdentity.hpp"

#include "KeysteadWire/Envelope/BridgeErrorPayload.hpp"

#include "Platform/SecretBytes/SecretBytes.hpp"

#include <optional>
#include <string_view>
#include <utility>

namespace quorvel {

// The bridge's side of the MCP HTTP proxy's tool-call reports: each event
// the app sends becomes one audit record, forced to disk, and then one
// entry of the agent command history. The audit record comes first and
// stays when the history cannot take the entry: the log is the evidence,
// the history only a view of it. Only the app may report; the history is
// opened afresh for every event, since the app reads the same file.
class MCPHTTPActivityAuditRequest {
public:
    struct Dependencies {
        // The bridge's audit log; every accepted event goes there first.
        BridgeAuditRecording& auditLogger;
        // Who the app is.
        MCPManagerEndpointRegistry::Recognition isApp = &MCPManagerEndpointRegistry::isApp;
    };

    struct Refusal {
        BridgeErrorCode code;
        std::string_view message;
    };

    static constexpr std::string_view restrictedMessage = "HTTP audit is restricted to Quorvel.app";
    static constexpr std::string_view unavailableMessage = "HTTP audit is unavailable";

    explicit MCPHTTPActivityAuditRequest(Dependencies dependencies)
        : dependencies_(std::move(dependencies)) {}

    // Records the event `data` holds for `caller`. None when it is
    // recorded, else the error to answer with: policyDenied when the caller
    // is not the app or the data is no acceptable event, appUnavailable when
    // either write fails.
    std::optional<Refusal> record(const std::optional<platform::SecretBytes>& data,
                                  const std::optional<CallerIdentity>& caller) const;

private:
    Dependencies dependencies_;
};

} // namespace quorvel
