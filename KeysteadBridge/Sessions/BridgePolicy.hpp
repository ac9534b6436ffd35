#pragma once

#include "KeysteadBridge/Sessions/BridgeSession.hpp"
#include "KeysteadWire/Envelope/BridgeContext.hpp"
#include "KeysteadWire/Envelope/BridgeRequestType.hpp"

#include "Platform/Files/Date.hpp"

#include <optional>
#include <string>

namespace quorvel {

// A client's own first decision on a request, before it asks the bridge,
// which makes its own checks regardless.
class BridgePolicyDecision {
public:
    enum class Kind { deny, allow, requireApproval };

    static BridgePolicyDecision deny(std::string reason) { return {Kind::deny, std::move(reason)}; }
    static BridgePolicyDecision allow() { return {Kind::allow, {}}; }
    static BridgePolicyDecision requireApproval() { return {Kind::requireApproval, {}}; }

    Kind kind() const noexcept { return kind_; }
    // Why a request is denied ("ssh", "ci"); empty otherwise.
    const std::string& reason() const noexcept { return reason_; }

    friend bool operator==(const BridgePolicyDecision&, const BridgePolicyDecision&) = default;

private:
    BridgePolicyDecision(Kind kind, std::string reason) : kind_(kind), reason_(std::move(reason)) {}

    Kind kind_;
    std::string reason_;
};

namespace BridgePolicy {

// SSH and CI contexts are denied; an automation credential goes straight to
// the bridge, which judges it; otherwise only listing and OTP reads ride on
// an unexpired session, and everything else asks for approval.
BridgePolicyDecision evaluate(BridgeRequestType type, const BridgeContext& context,
                              const std::optional<BridgeSession>& session, bool requiresApproval,
                              platform::Date now);

} // namespace BridgePolicy

} // namespace quorvel
