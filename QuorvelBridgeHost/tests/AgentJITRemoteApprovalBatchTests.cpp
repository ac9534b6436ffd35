/*
 * Checks remoteJITApprovalRequests, which asks a builder for one request per pending scope and
 * returns the whole batch or an empty one. Fake builders either echo their inputs or throw a
 * chosen error. One table runs them all and captures standard error around the call, because an
 * empty batch alone does not tell a refusal from a case that needs no phone.
 */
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
    // The folder serves both as the scope and as the item's own folder. Type and ID are not
    // checked here, so a case can pass values the batch must turn down, such as apikey or db.
    return AgentJITScopeResolution::make(AgentJITFolderScope::folder(folder),
                                         {{std::move(type), id, "item", folder}}, {});
}

// Signs nothing: hands back requests describing the inputs, as asked.
RemoteJITApprovalRequestBuilding echoing(bool swapped = false) {
    return [swapped](const std::vector<RemoteJITApprovalDescriptorInput>& inputs, const auto&) {
        std::vector<RemoteJITApprovalRequest> requests;
        for (const auto& input : inputs) {
            RemoteJITApprovalRequest request;
            // The only field filled in, so it is all that can tie an answer to the scope it was
            // made for.
            request.descriptor.normalizedInput = input;
            requests.push_back(std::move(request));
        }
        // Inputs A and B come back as B and A. The count is right, yet the batch is refused, since
        // answers must follow the order of the inputs. It takes two scopes to show this; reversing
        // one changes nothing.
        if (swapped) {
            std::reverse(requests.begin(), requests.end());
        }
        return requests;
    };
}

AgentJITRemoteApprovalFacts withoutScope() {
    auto out = facts();
    out.callerFingerprint.sessionScope.reset();
    return out;
}

// Each request that cannot go to the phone is one line saying why; one
// that needs no phone, or finds none paired, is none.
TEST(AgentJITRemoteApprovalBatchTests, ABatchIsWholeOrEmptyAndEachFailureIsOneLineWithItsReason) {
    const std::vector two{resolution("A", "password", itemA), resolution("B", "note", itemB)};
    const auto throwing = [](auto error) -> RemoteJITApprovalRequestBuilding {
        // The return type is spelled out because a body that only throws would deduce void. The
        // error is thrown with its own type, so a RemoteApprovalRequestBuilderError can still be
        // told from other exceptions.
        return [error](const auto&, const auto&) -> std::vector<RemoteJITApprovalRequest> { throw error; };
    };
    using BuilderCase = RemoteApprovalRequestBuilderError::Case;
    const struct {
        const char* name;
        RemoteJITApprovalRequestBuilding builder;
        AgentJITRemoteApprovalFacts facts;
        std::vector<AgentJITScopeResolution> pending;
        // Handed over as a callback. When false, a caller without a session scope is passed over
        // quietly; when true, the same caller costs a log line.
        bool paired;
        std::size_t requests;
        // A fragment to look for, or empty when nothing at all may be written.
        std::string logged;
    } cases[] = {
        {"remote approval off", {}, facts(), two, true, 0, ""},
        {"one request per scope, in order", echoing(), facts(), two, true, 2, ""},
        {"an item kind the phone does not know",
         echoing(),
         facts(),
         {resolution("A", "apikey", itemA)},
         true,
         0,
         "remote-request-build-rejected: invalid remote approval request: an item of a kind the phone does "
         "not "
         "know"},
        {"an identifier that is no UUID",
         echoing(),
         facts(),
         {resolution("A", "password", "db")},
         true,
         0,
         "remote-request-build-rejected: invalid remote approval request: an item without an identifier"},
        {"a caller without a session scope", echoing(), withoutScope(), two, true, 0,
         "remote-request-build-rejected: invalid remote approval request: the caller has no session scope"},
        {"the same caller with no phone paired", echoing(), withoutScope(), two, false, 0, ""},
        {"the builder fails", throwing(std::runtime_error("keychain locked")), facts(), two, true, 0,
         "remote-request-build-rejected: keychain locked"},
        {"no phone is paired", throwing(RemoteApprovalRequestBuilderError(BuilderCase::notPaired)), facts(),
         two, false, 0, ""},
        {"the pairing's identity is not this computer's",
         throwing(RemoteApprovalRequestBuilderError(BuilderCase::pairingIdentityMismatch)), facts(), two,
         true, 0,
         "remote-request-build-rejected: this computer's key is not the one the phone was paired with"},
        {"answers in another order", echoing(true), facts(), two, true, 0, "remote-request-batch-mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStderr();
        const auto requests = remoteJITApprovalRequests(c.builder, c.facts, c.pending, remoteApprovalLogger(),
                                                        [&c] { return c.paired; });
        // Ends the capture before the next case starts one, as GoogleTest allows a single standard
        // error capture at a time.
        const auto logged = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(requests.size(), c.requests);
        if (c.logged.empty()) {
            EXPECT_EQ(logged, "");
        } else {
            EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
            // Two pending scopes that fail for the same reason still give one line, not one each.
            EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
        }
    }
}

} // namespace
} // namespace quorvel::agent_jit_remote_approval_batch_tests
