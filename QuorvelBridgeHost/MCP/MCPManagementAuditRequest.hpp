#pragma once

#include "QuorvelBridgeHost/Audit/BridgeAuditRecording.hpp"

#include "KeysteadBridge/Caller/CallerIdentity.hpp"

#include "KeysteadWire/Envelope/BridgeErrorPayload.hpp"

#include "Platform/SecretBytes/SecretBytes.hpp"

#include <optional>
#include <string_view>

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
    };

    struct Refusal {
        BridgeErrorCode code;
        std::string_view message;
    };

    static constexpr std::string_view restrictedMessage = "Management audit is restricted to Quorvel.app";
    static constexpr std::string_view unavailableMessage = "Management audit is unavailable";

    explicit MCPManagementAuditRequest(Dependencies dependencies) : dependencies_(dependencies) {}

    // Records the event `data` holds for `caller`. None when it is
    // recorded, else the error to answer with: policyDenied when the caller
    // is not the app or the data is no event, appUnavailable when either
    // write fails or the event breaks the journal's rules.
    std::optional<Refusal> record(const std::optional<platform::SecretBytes>& data,
                                  const std::optional<CallerIdentity>& caller) const;

private:
    Dependencies dependencies_;
};

} // namespace quorvel
