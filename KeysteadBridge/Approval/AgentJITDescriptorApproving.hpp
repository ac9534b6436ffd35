#pragma once

#include "KeysteadBridge/Agent/AgentJITApprovalDescriptor.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteJITApproval.hpp"
#include "KeysteadWire/Activity/AgentArgumentMasking.hpp"
#include "KeysteadWire/Envelope/BridgeRequestType.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// An approver that can show what a preflight would grant, scope by scope,
// and race the paired phone with the requests published to it.
class AgentJITDescriptorApproving {
public:
    virtual ~AgentJITDescriptorApproving() = default;

    // Blocks until the user, the phone or a timeout decides. `handedOut`:
    // the values the grant would hand out, masked wherever the panel shows
    // or logs the asker's command line, which may carry them.
    virtual RemoteJITApprovalOutcome approveAgentJITDescriptor(
        const std::string& prompt, BridgeRequestType command, const std::optional<std::string>& detail,
        const std::vector<AgentJITApprovalDescriptor>& descriptors,
        const std::vector<RemoteJITApprovalRequest>& remoteRequests, const InjectedValues& handedOut) = 0;
};

} // namespace quorvel
