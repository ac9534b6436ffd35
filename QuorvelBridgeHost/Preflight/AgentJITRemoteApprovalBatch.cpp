#include "QuorvelBridgeHost/Preflight/AgentJITRemoteApprovalBatch.hpp"

#include "QuorvelBridgeHost/Grants/AgentJITGrantTiming.hpp"

#include "KeysteadBridge/RemoteApproval/RemoteApprovalRequestBuilder.hpp"

#include <exception>

namespace quorvel {

const platform::Log& remoteApprovalLogger() {
    static const platform::Log log("RemoteApproval", "app.quorvel");
    return log;
}

std::vector<RemoteJITApprovalRequest> remoteJITApprovalRequests(
    const RemoteJITApprovalRequestBuilding& builder, const AgentJITRemoteApprovalFacts& facts,
    const std::vector<AgentJITScopeResolution>& pendingResolutions, const platform::Log& log) {
    if (!builder) {
        return {};
    }
    std::vector<RemoteJITApprovalDescriptorInput> inputs;
    std::vector<RemoteJITApprovalRequest> requests;
    try {
        for (const auto& resolution : pendingResolutions) {
            inputs.push_back(remoteJITApprovalDescriptorInput(
                facts.bridgeRequestID, facts.requestIssuedAtMilliseconds, facts.grantExpiresAtMilliseconds,
                facts.callerFingerprint, facts.capabilities, facts.environmentScope, resolution));
        }
        requests = builder(inputs, facts.agentRuntimeContext);
    } catch (const RemoteApprovalRequestBuilderError& error) {
        // No phone paired is how most computers run: nothing to report.
        if (error.kind() != RemoteApprovalRequestBuilderError::Case::notPaired) {
            log.error(std::string("remote-request-build-rejected: ") + error.what());
        }
        return {};
    } catch (const std::exception& error) {
        log.error(std::string("remote-request-build-rejected: ") + error.what());
        return {};
    } catch (...) {
        log.error("remote-request-build-rejected: Unknown error");
        return {};
    }
    bool matches = requests.size() == inputs.size();
    for (std::size_t index = 0; matches && index < inputs.size(); ++index) {
        matches = requests[index].descriptor.normalizedInput == inputs[index];
    }
    if (!matches) {
        log.error("remote-request-batch-mismatch");
        return {};
    }
    return requests;
}

} // namespace quorvel
