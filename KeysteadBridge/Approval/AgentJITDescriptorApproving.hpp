#pragma once

#include "KeysteadBridge/Agent/AgentJITApprovalDescriptor.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteJITApproval.hpp"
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

    // Blocks until the user, the phone or a timeout decides.
    virtual RemoteJITApprovalOutcome
    approveAgentJITDescriptor(const std::string& prompt, BridgeRequestType command,
                              const std::optional<std::string>& detail,
                              const std::vector<AgentJITApprovalDescriptor>& descriptors,
                              const std::vector<RemoteJITApprovalRequest>& remoteRequests) = 0;
};

} // namespace quorvel
