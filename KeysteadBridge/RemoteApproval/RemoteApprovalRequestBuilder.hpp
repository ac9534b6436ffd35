#pragma once

#include "KeysteadBridge/RemoteApproval/RemoteApprovalCoordinator.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteApprovalIdentityStore.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteJITApproval.hpp"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorvel {

class RemoteApprovalRequestBuilderError : public std::exception {
public:
    enum class Case { notPaired, pairingIdentityMismatch, randomGenerationFailed };
    explicit RemoteApprovalRequestBuilderError(Case kind) noexcept : kind_(kind) {}
    Case kind() const noexcept { return kind_; }
    const char* what() const noexcept override {
        switch (kind_) {
        case Case::notPaired:
            return "no phone is paired";
        case Case::pairingIdentityMismatch:
            return "this computer's key is not the one the phone was paired with";
        case Case::randomGenerationFailed:
            return "no random bytes for the request";
        }
        return "remote approval request not built";
    }

private:
    Case kind_;
};

// This computer's identity as the active pairing knows it, and the pairing
// to bind requests to.
struct ValidatedRemoteApprovalMacContext {
    RemoteApprovalMacIdentity identity;
    RemoteJITApprovalPairingBinding binding;
};

// notPaired without a pairing (or one without `capability`),
// pairingIdentityMismatch when the keychain's identity is not the one the
// pairing was made with; the keychain's errors as they are.
ValidatedRemoteApprovalMacContext
validatedRemoteApprovalMacContext(const RemoteApprovalIdentityStore& store,
                                  std::optional<RemoteApprovalPeerCapability> capability);

// Turns what the bridge asks approval for into requests signed by this
// computer and bound to the active pairing, one per input, in order.
class RemoteApprovalRequestBuilder {
public:
    struct Collaborators {
        std::shared_ptr<const RemoteApprovalIdentityStore> identityStore;
        std::function<platform::Uuid()> makeUUID = [] { return platform::Uuid::random(); };
        // Throws, or returns other than the count, on failure.
        std::function<std::vector<std::uint8_t>(std::size_t)> randomBytes = {};
        std::function<void(RemoteApprovalDiagnosticEvent)> diagnostics = logRemoteApprovalDiagnostic;
    };

    explicit RemoteApprovalRequestBuilder(Collaborators collaborators);

    // None for none, without looking at the keychain. Any failure ends the
    // whole call, after one diagnostic event.
    std::vector<RemoteJITApprovalRequest>
    makeRequests(const std::vector<RemoteJITApprovalDescriptorInput>& inputs,
                 const std::optional<AgentRuntimeContext>& context) const;

private:
    Collaborators c_;
};

} // namespace quorvel
