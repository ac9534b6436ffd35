#pragma once

#include "Platform/SecretBytes/SecretBytes.hpp"

#include <optional>
#include <string>

namespace quorvel {

// The listener endpoint of the app's MCP manager as it crosses a bridge
// connection: the name of the XPC service the manager listens under, as
// UTF-8 text. Both the app and the bridge code it here.
struct MCPManagerEndpoint {
    std::string serviceName;

    friend bool operator==(const MCPManagerEndpoint&, const MCPManagerEndpoint&) = default;

    platform::SecretBytes encoded() const;
    // None unless the data is a valid service name.
    static std::optional<MCPManagerEndpoint> decode(const std::optional<platform::SecretBytes>& data);
};

} // namespace quorvel
