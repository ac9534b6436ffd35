#pragma once

#include "Platform/Files/JsonFwd.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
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
    // Through decltype, where a call may name a value of a type only declared.
    requires std::same_as<decltype(record.toJson()), Json>;
    { T::fromJson(value) } -> std::same_as<T>;
};

// What a document received from a peer may cost: larger than `size` (or
// than BridgeCoder::maximumDocumentSize), it is refused unread; once its
// parsed value would take more than `memory` bytes, it is refused while
// parsing.
struct BridgeDocumentBounds {
    std::size_t size = SIZE_MAX;
    std::size_t memory = platform::json::kUnboundedMemory;
};

// The JSON coder shared by every writer and reader of bridge documents:
// ISO-8601 dates in UTC without fractions, standard Base64 bytes, upper-case
// UUID text, compact output with "/" escaped. Stateless; safe on any thread.
class BridgeCoder {
public:
    // Larger documents are refused before parsing: no bridge request or reply
    // comes near it, and it bounds the memory a peer can make us spend.
    static constexpr std::size_t maximumDocumentSize = 64 * 1024 * 1024;
    using Bounds = BridgeDocumentBounds;

    // The bounds of a document whose largest legitimate size is `sizeLimit`:
    // its value may take four times that. A list of records, the costliest
    // shape a request really carries, takes six to seven times its text, so
    // every one that fills up to about half of its limit reads, while many
    // tiny values, which take up to 45 times theirs, are stopped at a small
    // multiple of the limit instead.
    static constexpr Bounds boundedBy(std::size_t sizeLimit) noexcept { return {sizeLimit, 4 * sizeLimit}; }

    // Encoding builds the record's value here, so a caller of encode or
    // encodeData includes Platform/Files/Json.hpp; decoding hands the parsed
    // value over by reference and needs only this header.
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
    static T decode(std::string_view bytes, Bounds bounds = {}) {
        std::optional<T> record;
        readValue(bytes, bounds, [&](const Json& value) { record.emplace(T::fromJson(value)); });
        return std::move(*record);
    }

    template <BridgeRecord T>
    static T decode(std::span<const std::uint8_t> bytes, Bounds bounds = {}) {
        return decode<T>(asText(bytes), bounds);
    }

    // As decode, but yields no value (and the reason in `error`) instead of
    // throwing, for callers that answer bad input with a reply. Only a
    // decoding error means bad input; anything else is a fault of ours and
    // passes through.
    template <BridgeRecord T>
    static std::optional<T> tryDecode(std::string_view bytes, std::string* error = nullptr,
                                      Bounds bounds = {}) {
        std::optional<T> record;
        if (!tryReadValue(bytes, error, bounds,
                          [&](const Json& value) { record.emplace(T::fromJson(value)); })) {
            return std::nullopt;
        }
        return record;
    }

    template <BridgeRecord T>
    static std::optional<T> tryDecode(std::span<const std::uint8_t> bytes, std::string* error = nullptr,
                                      Bounds bounds = {}) {
        return tryDecode<T>(asText(bytes), error, bounds);
    }

    static std::string encodeValue(const Json& value);
    static Json decodeValue(std::string_view bytes, Bounds bounds = {});

private:
    using ValueReader = std::function<void(const Json&)>;
    // Parses the document as decodeValue does and hands its value to `read`.
    static void readValue(std::string_view bytes, Bounds bounds, const ValueReader& read);
    // As readValue, but a decoding error of the parse or of `read` yields
    // false (and the reason in `error`) instead of throwing.
    static bool tryReadValue(std::string_view bytes, std::string* error, Bounds bounds,
                             const ValueReader& read);

    static std::string_view asText(std::span<const std::uint8_t> bytes) noexcept {
        return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
    }
};

} // namespace quorvel
