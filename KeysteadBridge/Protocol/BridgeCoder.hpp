#pragma once

#include "Platform/Files/Json.hpp"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

using platform::json::Json;
using platform::json::JsonError;

// A record that travels on the bridge: written to a JSON value and read back
// from one, failing with JsonError when the value is not a valid record.
template <typename T>
concept BridgeRecord = requires(const T& record, const Json& value) {
    { record.toJson() } -> std::same_as<Json>;
    { T::fromJson(value) } -> std::same_as<T>;
};

// The JSON coder shared by every writer and reader of bridge documents:
// ISO-8601 dates in UTC without fractions, standard Base64 bytes, upper-case
// UUID text, compact output with "/" escaped. Stateless; safe on any thread.
class BridgeCoder {
public:
    // Larger documents are refused before parsing: no bridge request or reply
    // comes near it, and it bounds the memory a peer can make us spend.
    static constexpr std::size_t maximumDocumentSize = 64 * 1024 * 1024;

    template <BridgeRecord T>
    static std::string encode(const T& record) {
        return encodeValue(record.toJson());
    }

    template <BridgeRecord T>
    static std::vector<std::uint8_t> encodeData(const T& record) {
        std::string text = encode(record);
        std::vector<std::uint8_t> data(text.begin(), text.end());
        platform::secureWipe(text);
        return data;
    }

    // Throws JsonError for malformed JSON, a missing required key, a wrong
    // type, an unknown enumeration value, a bad identifier, date or Base64.
    template <BridgeRecord T>
    static T decode(std::string_view bytes) {
        return T::fromJson(decodeValue(bytes));
    }

    template <BridgeRecord T>
    static T decode(std::span<const std::uint8_t> bytes) {
        return decode<T>(asText(bytes));
    }

    // As decode, but yields no value (and the reason in `error`) instead of
    // throwing, for callers that answer bad input with a reply. Only a
    // decoding error means bad input; anything else is a fault of ours and
    // passes through.
    template <BridgeRecord T>
    static std::optional<T> tryDecode(std::string_view bytes, std::string* error = nullptr) {
        try {
            return decode<T>(bytes);
        } catch (const JsonError& failure) {
            if (error != nullptr) {
                *error = failure.what();
            }
            return std::nullopt;
        }
    }

    template <BridgeRecord T>
    static std::optional<T> tryDecode(std::span<const std::uint8_t> bytes, std::string* error = nullptr) {
        return tryDecode<T>(asText(bytes), error);
    }

    static std::string encodeValue(const Json& value);
    static Json decodeValue(std::string_view bytes);

private:
    static std::string_view asText(std::span<const std::uint8_t> bytes) noexcept {
        return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
    }
};

} // namespace quorvel
