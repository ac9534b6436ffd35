#pragma once

#include "KeysteadWire/Coding/BridgeCoder.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Json.hpp"

#include <optional>
#include <string>

namespace quorvel {

// The payload of ping and status replies.
struct BridgePingPayload {
    // The decimal text of the bridge's security protocol version.
    std::string protocolVersion;
    std::optional<std::string> appVersion;
    std::optional<std::string> bundledCLIPath;
    std::optional<bool> sessionActive;
    std::optional<platform::Date> sessionExpiresAt;
    std::optional<bool> cliAccessEnabled;
    // The caller's terminal pairing, as the pairing subsystem writes it (a
    // JSON object).
    std::optional<Json> terminalPairing;
    // The MCP integrations switch as the bridge reads it: behind the
    // protection boundary the tool cannot read the settings itself.
    std::optional<bool> mcpAccessEnabled;

    Json toJson() const;
    static BridgePingPayload fromJson(const Json& value);

    friend bool operator==(const BridgePingPayload&, const BridgePingPayload&) = default;
};

} // namespace quorvel
