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

    Json toJson() const;
    static BridgePingPayload fromJson(const Json& value);

    friend bool operator==(const BridgePingPayload&, const BridgePingPayload&) = default;
};

} // namespace quorvel
