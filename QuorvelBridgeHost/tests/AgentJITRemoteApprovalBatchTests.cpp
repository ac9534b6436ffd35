#include "QuorvelBridgeHost/Preflight/AgentJITRemoteApprovalBatch.hpp"

#include "KeysteadBridge/RemoteApproval/RemoteApprovalRequestBuilder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace quorvel::agent_jit_remote_approval_batch_tests {
namespace {

using std::nullopt;

const auto requestID = *platform::Uuid::parse("11111111-2222-4333-8444-555555555555");
const std::string itemA = "8F0C1A52-6B3E-4D7A-9C21-5E4B3A2D1F00";
const std::string itemB = "8F0C1A52-6B3E-4D7A-9C21-5E4B3A2D1F01";

AgentJITRemoteApprovalFacts facts() {
    AgentJITCallerFingerprint caller;
    caller.processName = "quorvel";
    caller.sessionScope = "agent:codex:pid:300";
    caller.workingDirectory = "/work/project";
    return {requestID,
            1'700'000'000'000,
            1'700'000'900'000,
            caller,
            {AgentJITCapability::exec, AgentJITCapability::list},
            std::nullopt,
            std::nullopt};
}

AgentJITScopeResolution resolution(std::string folder, std::string type, const std::string& id) {
    return AgentJITScopeResolution::make(AgentJITFolderScope::folder(folder),
                                         {{std::move(type), id, "item", folder}}, {});
}

// Signs nothing: hands back requests describing the inputs, as asked.
RemoteJITApprovalRequestBuilding echoing(bool swapped = false) {
    return [swapped](const std::vector<RemoteJITApprovalDescriptorInput>& inputs, const auto&) {
        std::vector<RemoteJITApprovalRequest> requests;
        for (const auto& input : inputs) {
            RemoteJITApprovalRequest request;
            request.descriptor.normalizedInput = input;
            requests.push_back(std::move(request));
        }
        if (swapped) {
            std::reverse(requests.begin(), requests.end());
        }
        return requests;
    };
}

TEST(AgentJITRemoteApprovalBatchTests, ABatchIsWholeOrEmpty) {
    const std::vector two{resolution("A", "password", itemA), resolution("B", "note", itemB)};
    const struct {
        const char* name;
        RemoteJITApprovalRequestBuilding builder;
        std::vector<AgentJITScopeResolution> pending;
        std::size_t requests;
        std::string logged;
    } cases[] = {
        {"remote approval off", {}, two, 0, ""},
        {"one request per scope, in order", echoing(), two, 2, ""},
        {"an item kind the phone does not know",
         echoing(),
         {resolution("A", "apikey", itemA)},
         0,
         "remote-request-build-rejected: invalid remote approval request"},
        {"an identifier that is no UUID",
         echoing(),
         {resolution("A", "password", "db")},
         0,
         "remote-request-build-rejected: invalid remote approval request"},
        {"the builder fails",
         [](const auto&, const auto&) -> std::vector<RemoteJITApprovalRequest> {
             throw std::runtime_error("no pairing");
         },
         two, 0, "remote-request-build-rejected: no pairing"},
        {"no phone is paired",
         [](const auto&, const auto&) -> std::vector<RemoteJITApprovalRequest> {
             throw RemoteApprovalRequestBuilderError(RemoteApprovalRequestBuilderError::Case::notPaired);
         },
         two, 0, ""},
        {"the pairing's identity is not this computer's",
         [](const auto&, const auto&) -> std::vector<RemoteJITApprovalRequest> {
             throw RemoteApprovalRequestBuilderError(
                 RemoteApprovalRequestBuilderError::Case::pairingIdentityMismatch);
         },
         two, 0, "remote-request-build-rejected: remote approval request not built"},
        {"answers in another order", echoing(true), two, 0, "remote-request-batch-mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStderr();
        const auto requests =
            remoteJITApprovalRequests(c.builder, facts(), c.pending, remoteApprovalLogger());
        const auto logged = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(requests.size(), c.requests);
        if (c.logged.empty()) {
            EXPECT_EQ(logged, "");
        } else {
            EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
        }
    }
}

} // namespace
} // namespace quorvel::agent_jit_remote_approval_batch_tests
