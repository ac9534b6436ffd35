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
// Strict: standard alphabet, padding required, no white space, and the
// unused bits of the last character must be zero.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

enum class Padding { omitted, included };

// URL-safe alphabet ("-" and "_").
std::string encodeURLSafe(std::span<const std::uint8_t> bytes, Padding padding = Padding::omitted);
// Strict URL-safe decoding; padding may be present (then it must be right)
// or absent.
std::optional<std::vector<std::uint8_t>> decodeURLSafe(std::string_view text);

} // namespace quorvel::platform::base64
