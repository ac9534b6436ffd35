#pragma once

#include "KeysteadBridgeIPC/Caller/AutomationCredentialLookup.hpp"
#include "KeysteadWire/Envelope/BridgeRequest.hpp"
#include "KeysteadWire/Records/AutomationCredentialScope.hpp"
#include "KeysteadWire/Records/CapabilityCommand.hpp"
#include "KeysteadWire/Records/EnvironmentAccessScope.hpp"

#include "Platform/Files/Date.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// What the automation credential of a request decides.
struct AutomationAuthorizationDecision {
    enum class Kind { allowWithoutApproval, deny, notAutomation };

    Kind kind = Kind::notAutomation;
    // The credential's scope, for allowWithoutApproval.
    std::optional<AutomationCredentialScope::Normalized> scope;
    // The refusal, for deny.
    std::string message;

    static AutomationAuthorizationDecision allowWithoutApproval(AutomationCredentialScope::Normalized scope) {
        return {Kind::allowWithoutApproval, std::move(scope), {}};
    }
    static AutomationAuthorizationDecision deny(std::string message) {
        return {Kind::deny, std::nullopt, std::move(message)};
    }
    static AutomationAuthorizationDecision notAutomation() { return {}; }

    friend bool operator==(const AutomationAuthorizationDecision&,
                           const AutomationAuthorizationDecision&) = default;
};

// Whether a request made with an automation credential (a token in its
// context) may read or list without approval. The credential is only reached
// through `TokenLookup`, which validates the token and, when asked to
// consume, counts one use. A use is counted only after every check passed,
// so a refused request never uses one up. Automation never receives OTP
// codes, and a credential named by its identifier alone is refused.
namespace AutomationAuthorizationPolicy {

using TokenLookup = std::function<AutomationCredentialLookup::Result(
    std::string_view token, CapabilityCommand command, bool consume)>;

// The inputs of one evaluation besides the request.
struct Item {
    // The folder of the item read (none: the top level); unused for lists.
    std::optional<std::string> folderPath;
    std::vector<std::string> environments;
    // The caller's word for the item's kind, used in refusals.
    std::string noun;
};

bool isAutomationRequest(const BridgeRequest& request);
// "completion" on a list request counts as list; otherwise the exact name.
std::optional<CapabilityCommand> capabilityCommand(const BridgeRequest& request,
                                                   std::string_view requestedCommand);

// Never throws; `machineID` is this machine's identifier, if it has one.
AutomationAuthorizationDecision evaluate(const BridgeRequest& request, const Item& item,
                                         const TokenLookup& tokenLookup, platform::Date now,
                                         const std::optional<std::string>& machineID);

// The environment scope of the request's credential, looked up without
// consuming; none when there is no usable credential or it has no scope.
std::optional<EnvironmentAccessScope> credentialEnvironmentScope(const BridgeRequest& request,
                                                                 const TokenLookup& tokenLookup);

} // namespace AutomationAuthorizationPolicy

} // namespace quorvel
