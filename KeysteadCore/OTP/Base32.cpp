#include "KeysteadCore/OTP/Base32.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace quorvel {

namespace text = platform::text;

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// A reported character is cut off after this many scalars; only crafted
// input builds longer clusters, and the message stays readable.
constexpr std::size_t maxScalarsPerReportedCharacter = 32;

std::optional<std::uint8_t> valueOf(char c) noexcept {
    if (c >= 'A' && c <= 'Z') {
        return static_cast<std::uint8_t>(c - 'A');
    }
    if (c >= '2' && c <= '7') {
        return static_cast<std::uint8_t>(c - '2' + 26);
    }
    return std::nullopt;
}

// Byte length of the user-perceived character that starts `s`.
std::size_t firstCharacterLength(std::string_view s) {
    std::size_t length = text::decodeScalar(s, 0).length;
    for (std::size_t scalars = 1; scalars < maxScalarsPerReportedCharacter && length < s.size(); ++scalars) {
        const std::size_t extended = length + text::decodeScalar(s, length).length;
        if (text::graphemeCount(s.substr(0, extended)) != 1) {
            break;
        }
        length = extended;
    }
    return length;
}

std::string withoutWhitespaceAndDashes(std::string_view s) {
    std::string kept;
    kept.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto scalar = text::decodeScalar(s, i);
        if (scalar.scalar != U'-' && !text::isWhitespace(scalar.scalar)) {
            kept.append(s.substr(i, scalar.length));
        }
        i += scalar.length;
    }
    return kept;
}

} // namespace

Base32Error::Base32Error(std::string character)
    : character_(std::move(character)),
      description_("String contains invalid Base32 character: '" + character_ + "'") {}

Base32Error Base32Error::invalidCharacter(std::string character) {
    return Base32Error(std::move(character));
}

Base32DecodeResult Base32::decode(std::string_view input) {
    auto cleaned = text::uppercased(withoutWhitespaceAndDashes(text::foldCaseAndDiacritics(input)));
    std::erase(cleaned, '=');

    std::vector<std::uint8_t> bytes;
    bytes.reserve(cleaned.size() * 5 / 8);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::size_t i = 0; i < cleaned.size(); ++i) {
        const auto value = valueOf(cleaned[i]);
        // A letter that combines with what follows ("A" with a variation
        // selector) is a different character, not that letter.
        const bool combines =
            value && i + 1 < cleaned.size() && static_cast<unsigned char>(cleaned[i + 1]) >= 0x80 &&
            text::graphemeCount(
                std::string_view(cleaned).substr(i, 1 + text::decodeScalar(cleaned, i + 1).length)) == 1;
        if (!value || combines) {
            const auto rest = std::string_view(cleaned).substr(i);
            return Base32Error::invalidCharacter(std::string(rest.substr(0, firstCharacterLength(rest))));
        }
        buffer = (buffer << 5) | *value;
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
        }
    }
    return bytes;
}

std::string base32Encode(std::span<const std::uint8_t> bytes) {
    std::string encoded;
    encoded.reserve((bytes.size() * 8 + 4) / 5);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const auto byte : bytes) {
        buffer = (buffer << 8) | byte;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            encoded.push_back(alphabet[(buffer >> bits) & 0x1F]);
        }
    }
    if (bits > 0) {
        encoded.push_back(alphabet[(static_cast<std::uint32_t>(bytes.back()) << (5 - bits)) & 0x1F]);
    }
    return encoded;
}

} // namespace quorvel
