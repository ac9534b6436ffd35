#pragma once

#include "Platform/SecretBytes/SecretBytes.hpp"
#include "Platform/XPC/XPCError.hpp"
#include "Platform/XPC/XPCRuntime.hpp"

#include <chrono>
#include <optional>
#include <string_view>

namespace quorvel::BridgePing {

// Whether a ping reply is a BridgeResponse without error whose payload
// names the expected protocol version.
bool isExpectedPingReply(const std::optional<platform::SecretBytes>& data,
                         const std::optional<platform::XPCError>& error, std::string_view expectedVersion);

// Pings the bridge over a new connection: true when it answers the current
// protocol version within `timeout`. A dropped connection or a late reply
// answers false.
bool pingBridge(platform::XPCRuntime& runtime, std::chrono::milliseconds timeout);

} // namespace quorvel::BridgePing
