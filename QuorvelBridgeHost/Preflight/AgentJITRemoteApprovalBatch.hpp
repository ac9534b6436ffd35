#pragma once

#include "QuorvelBridgeHost/Grants/AgentJITScopeResolution.hpp"

#include "KeysteadBridge/Agent/AgentRuntimeContext.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteJITApproval.hpp"

#include "Platform/Log/Log.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace quorvel {

// Signs the requests the paired phone is shown, one per input, in order;
// throws when it cannot.
using RemoteJITApprovalRequestBuilding = std::function<std::vector<RemoteJITApprovalRequest>(
    const std::vector<RemoteJITApprovalDescriptorInput>& inputs,
    const std::optional<AgentRuntimeContext>& context)>;

struct AgentJITRemoteApprovalFacts {
    platform::Uuid bridgeRequestID;
    std::int64_t requestIssuedAtMilliseconds = 0;
    std::int64_t grantExpiresAtMilliseconds = 0;
    AgentJITCallerFingerprint callerFingerprint;
    std::vector<AgentJITCapability> capabilities;
    std::optional<EnvironmentAccessScope> environmentScope;
    std::optional<AgentRuntimeContext> agentRuntimeContext;
};

// The requests the paired phone may answer for the pending resolutions, in
// their order. Never fails: an item the phone's form refuses, a failing
// builder or an answer that does not match the inputs one by one gives no
// request, and only this computer's panel can answer. Each such request
// is one line in `log`, saying why; none when no phone is paired
// (`phonePaired`, asked only then; none: paired), which is nothing wrong.
// Without a builder, remote approval is off.
std::vector<RemoteJITApprovalRequest>
remoteJITApprovalRequests(const RemoteJITApprovalRequestBuilding& builder,
                          const AgentJITRemoteApprovalFacts& facts,
                          const std::vector<AgentJITScopeResolution>& pendingResolutions,
                          const platform::Log& log, const std::function<bool()>& phonePaired = {});

// The log those lines go to.
const platform::Log& remoteApprovalLogger();

} // namespace quorvel
