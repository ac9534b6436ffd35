#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::platform::base64 {

// Standard alphabet with "=" padding.
std::string encode(std::span<const std::uint8_t> bytes);
// What decoding makes of the bits of the last character that no byte uses.
enum class UnusedBits {
    // They must be zero, so that every byte string has one encoding.
    mustBeZero,
    // They are dropped, as the decoders of other platforms do: for formats
    // whose files other programs write.
    ignored,
};

// Strict: standard alphabet, padding required, no white space, and (unless
// asked otherwise) the unused bits of the last character must be zero.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text,
                                                UnusedBits unusedBits = UnusedBits::mustBeZero);

enum class Padding { omitted, included };

// URL-safe alphabet ("-" and "_").
std::string encodeURLSafe(std::span<const std::uint8_t> bytes, Padding padding = Padding::omitted);
// Strict URL-safe decoding; padding may be present (then it must be right)
// or absent.
std::optional<std::vector<std::uint8_t>> decodeURLSafe(std::string_view text);

} // namespace quorvel::platform::base64
