#pragma once

#include "KeysteadWire/Envelope/BridgeErrorPayload.hpp"
#include "KeysteadWire/Envelope/BridgeRequest.hpp"

#include <optional>
#include <string_view>

namespace quorvel {

// The bridge's first check of every decoded request, before any handler runs.
namespace BridgeRequestPolicy {

inline constexpr std::string_view protocolMismatchMessage =
    "Quorvel CLI and app security protocols do not match. Upgrade both before retrying.";
inline constexpr std::string_view sshDeniedMessage = "SSH access not allowed";
inline constexpr std::string_view ciDeniedMessage = "CI environment access not allowed";

// None when the request may go on, else the policyDenied error to answer.
std::optional<BridgeErrorPayload> validate(const BridgeRequest& request);

} // namespace BridgeRequestPolicy

} // namespace quorvel
