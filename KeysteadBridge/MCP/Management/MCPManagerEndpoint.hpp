#pragma once

#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace quorvel {

// The listener endpoint of the app's MCP manager as it crosses a bridge
// connection: the absolute path of its socket and the nonce a client
// carries in its greeting there. Encoded as the nonce's bytes followed by
// the path's; both the app and the bridge code it here.
struct MCPManagerEndpoint {
    static constexpr std::size_t nonceSize = 32;
    // What a socket address holds, its terminating zero left out.
    static constexpr std::size_t maximumPathLength = 107;

    std::string socketPath;
    platform::SecretBytes nonce;

    friend bool operator==(const MCPManagerEndpoint&, const MCPManagerEndpoint&) = default;

    // A nonce from the system's secure generator.
    static platform::SecretBytes newNonce();

    platform::SecretBytes encoded() const;
    // None unless the data holds a nonce of nonceSize bytes and an absolute
    // path that fits a socket address, free of control characters and of
    // "." or ".." components.
    static std::optional<MCPManagerEndpoint> decode(const std::optional<platform::SecretBytes>& data);
};

} // namespace quorvel
