/*
 * Small helpers that make wire-record tests repeatable: literal dates and ids, random sources with
 * a known outcome, a context with fixed values, and passes through `BridgeCoder` that either keep
 * the encoded record as it is or edit its JSON on the way.
 */
#pragma once

#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Envelope/BridgeContext.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvel::testing {

inline platform::Date date(std::string_view iso8601) {
    const auto parsed = platform::parseISO8601(iso8601);
    if (!parsed) {
        // A mistyped literal stops the test here instead of passing on as some other date.
        throw std::invalid_argument("bad test date");
    }
    return *parsed;
}

// `text` must be a well-formed identifier, since the parse result is dereferenced directly.
inline platform::Uuid uuid(std::string_view text) {
    return *platform::Uuid::parse(text);
}

// Counts up from `first`: distinct yet repeatable bytes.
class CountingRandom final : public platform::crypto::RandomSource {
public:
    explicit CountingRandom(std::uint8_t first = 0) : next_(first) {}

    void fill(std::span<std::uint8_t> out) override {
        for (auto& byte : out) {
            // Carries on across calls and wraps after 255: starting at 254, three bytes are 254,
            // 255, 0.
            byte = next_++;
        }
    }

private:
    std::uint8_t next_;
};

// Lets a test reach the error path of code that draws random bytes.
class FailingRandom final : public platform::crypto::RandomSource {
public:
    void fill(std::span<std::uint8_t>) override {
        throw platform::crypto::CryptoError("generator unavailable");
    }
};

inline BridgeContext plainContext() {
    BridgeContext context;
    context.isTTY = true;
    context.timestamp = date("2026-03-01T09:30:00Z");
    context.securityProtocolVersion = BridgeContext::currentSecurityProtocolVersion;
    return context;
}

// Encodes `record`, lets `change` edit the JSON, and decodes the result.
template <BridgeRecord T>
std::optional<T> decodeAfter(const T& record, const std::function<void(Json&)>& change) {
    Json value = Json::parse(BridgeCoder::encode(record));
    change(value);
    // The edited value is encoded again so that it goes through decoding from the wire form; an
    // empty result means the edit was refused.
    return BridgeCoder::tryDecode<T>(BridgeCoder::encodeValue(value));
}

template <BridgeRecord T>
T roundTrip(const T& record) {
    return BridgeCoder::decode<T>(BridgeCoder::encode(record));
}

} // namespace quorvel::testing
