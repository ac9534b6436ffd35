#pragma once

#include "QuorvelBridgeHost/Audit/BridgeAuditRecording.hpp"
#include "QuorvelBridgeHost/MCPEndpoint/MCPManagerEndpointRegistry.hpp"

#include "KeysteadBridge/Audit/BridgeAuditLogger.hpp"
#include "KeysteadBridge/Caller/CallerIdentity.hpp"
#include "KeysteadBridge/MCP/Management/MCPManagementAuditStore.hpp"

#include "KeysteadWire/Envelope/BridgeErrorPayload.hpp"

#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace quorvel {

// The bridge's side of the app's management journal: one event the app
// sends before or after a management change, written to the audit log and
// then to the journal. Only the app may send one; the journal is opened
// afresh for every event, since the app and the bridge both work from the
// file alone.
class MCPManagementAuditRequest {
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

    static constexpr std::string_view restrictedMessage = "Management audit is restricted to Quorvel.app";
    static constexpr std::string_view unavailableMessage = "Management audit is unavailable";

    explicit MCPManagementAuditRequest(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

    // Records the event `data` holds for `caller`. None when it is
    // recorded, else the error to answer with: policyDenied when the caller
    // is not the app or the data is no event, appUnavailable when either
    // write fails or the event breaks the journal's rules.
    std::optional<Refusal> record(const std::optional<platform::SecretBytes>& data,
                                  const std::optional<CallerIdentity>& caller) const;

private:
    Dependencies dependencies_;
};

// The bridge's step for one journal event from the app: checks it, writes
// it to the audit log (flushed) and then to the journal. Throws
// MCPManagementError invalidRequest for an event that breaks the rules or
// whose record would take 48 KiB or more, else the failing write's error.
void recordMCPManagementAudit(const MCPManagementAuditEvent& event,
                              const std::optional<CallerIdentity>& caller, BridgeAuditLogger& auditLogger,
                              MCPManagementAuditStore& journal);
// The same step through the request handler's audit seam.
void recordMCPManagementAudit(const MCPManagementAuditEvent& event,
                              const std::optional<CallerIdentity>& caller, BridgeAuditRecording& auditLogger,
                              MCPManagementAuditStore& journal);

inline constexpr std::size_t maximumMCPManagementAuditRecordBytes = 49'152;

} // namespace quorvel
