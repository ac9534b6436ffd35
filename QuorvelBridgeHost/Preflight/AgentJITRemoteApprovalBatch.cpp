#include "QuorvelBridgeHost/Preflight/AgentJITRemoteApprovalBatch.hpp"

#include "QuorvelBridgeHost/Grants/AgentJITGrantTiming.hpp"

#include "KeysteadBridge/RemoteApproval/RemoteApprovalRequestBuilder.hpp"

#include <exception>
#include <string>
#include <string_view>

namespace quorvel {

const platform::Log& remoteApprovalLogger() {
    static const platform::Log log("RemoteApproval", "app.quorvel");
    return log;
}

std::vector<RemoteJITApprovalRequest>
remoteJITApprovalRequests(const RemoteJITApprovalRequestBuilding& builder,
                          const AgentJITRemoteApprovalFacts& facts,
                          const std::vector<AgentJITScopeResolution>& pendingResolutions,
                          const platform::Log& log, const std::function<bool()>& phonePaired) {
    if (!builder) {
        return {};
    }
    const auto rejected = [&log](std::string_view why) {
        log.error("remote-request-build-rejected: " + std::string(why));
    };
    std::vector<RemoteJITApprovalDescriptorInput> inputs;
    try {
        for (const auto& resolution : pendingResolutions) {
            inputs.push_back(remoteJITApprovalDescriptorInput(
                facts.bridgeRequestID, facts.requestIssuedAtMilliseconds, facts.grantExpiresAtMilliseconds,
                facts.callerFingerprint, facts.capabilities, facts.environmentScope, resolution));
        }
    } catch (const std::exception& error) {
        // No phone paired is how most computers run: a request it could
        // not have been shown is nothing to report there.
        if (!phonePaired || phonePaired()) {
            rejected(error.what());
        }
        return {};
    }
    std::vector<RemoteJITApprovalRequest> requests;
    try {
        requests = builder(inputs, facts.agentRuntimeContext);
    } catch (const RemoteApprovalRequestBuilderError& error) {
        if (error.kind() != RemoteApprovalRequestBuilderError::Case::notPaired) {
            rejected(error.what());
        }
        return {};
    } catch (const std::exception& error) {
        rejected(error.what());
        return {};
    } catch (...) {
        rejected("Unknown error");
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
