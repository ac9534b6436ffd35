#pragma once

#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Envelope/BridgeContext.hpp"
#include "KeysteadWire/Envelope/BridgeRequestType.hpp"

#include "Platform/Files/Uuid.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvel {

// Output options of a request, carried unchanged for the host's handlers.
struct BridgeOptions {
    std::optional<std::string> field;
    bool copy = false;

    Json toJson() const;
    static BridgeOptions fromJson(const Json& value);

    friend bool operator==(const BridgeOptions&, const BridgeOptions&) = default;
};

// One request to the bridge.
struct BridgeRequest {
    // New for every request: a CLI session accepts each identifier once.
    platform::Uuid id;
    BridgeRequestType type = BridgeRequestType::ping;
    // The item or items the request is about (identifier or name); may be
    // empty.
    std::string query;
    BridgeOptions options;
    BridgeContext context;
    // The request type's payload record, itself a bridge JSON document; it
    // may carry secrets, such as the password of a write.
    std::optional<platform::SecretBytes> body;
    // The CLI session token an earlier reply handed out.
    std::optional<platform::SecretBytes> sessionToken;

    Json toJson() const;
    static BridgeRequest fromJson(const Json& value);

    // A request document as the service receives it from a client: read
    // within the bounds of bridgeRequestDocumentLimit, no value when it is
    // not a request or exceeds them.
    static std::optional<BridgeRequest> decodeReceived(std::span<const std::uint8_t> data);

    friend bool operator==(const BridgeRequest&, const BridgeRequest&) = default;
};

} // namespace quorvel
