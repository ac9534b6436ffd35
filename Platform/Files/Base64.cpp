#include "Platform/Files/Base64.hpp"

#include "Platform/SecretBytes/SecretBytes.hpp"

#include <array>

namespace quorvel::platform::base64 {

namespace {

constexpr std::string_view kStandardAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kURLSafeAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encodeWith(std::span<const std::uint8_t> bytes, std::string_view alphabet, bool pad) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out.push_back(alphabet[(group >> 18) & 0x3F]);
        out.push_back(alphabet[(group >> 12) & 0x3F]);
        out.push_back(alphabet[(group >> 6) & 0x3F]);
        out.push_back(alphabet[group & 0x3F]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) {
            group |= std::uint32_t{bytes[i + 1]} << 8;
        }
        out.push_back(alphabet[(group >> 18) & 0x3F]);
        out.push_back(alphabet[(group >> 12) & 0x3F]);
        if (rest == 2) {
            out.push_back(alphabet[(group >> 6) & 0x3F]);
        }
        if (pad) {
            out.append(3 - rest, '=');
        }
    }
    return out;
}

std::array<int, 256> reverseTable(std::string_view alphabet) {
    std::array<int, 256> table{};
    table.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    }
    return table;
}

// Decodes unpadded characters; the caller has dealt with "=".
std::optional<std::vector<std::uint8_t>> decodeUnpadded(std::string_view text,
                                                        const std::array<int, 256>& table,
                                                        UnusedBits unusedBits = UnusedBits::mustBeZero) {
    if (text.size() % 4 == 1) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        const int value = table[static_cast<unsigned char>(c)];
        if (value < 0) {
            // What was decoded so far may be part of a secret.
            secureWipe(out);
            return std::nullopt;
        }
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
        }
    }
    // Left-over bits must be zero, so every byte string has one encoding.
    if (unusedBits == UnusedBits::mustBeZero && (buffer & ((1U << bits) - 1)) != 0) {
        secureWipe(out);
        return std::nullopt;
    }
    return out;
}

std::size_t paddingLength(std::string_view text) noexcept {
    std::size_t count = 0;
    while (count < text.size() && count < 3 && text[text.size() - 1 - count] == '=') {
        ++count;
    }
    return count;
}

} // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
    return encodeWith(bytes, kStandardAlphabet, true);
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text, UnusedBits unusedBits) {
    static const auto table = reverseTable(kStandardAlphabet);
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    const std::size_t padding = paddingLength(text);
    if (padding > 2) {
        return std::nullopt;
    }
    const std::string_view body = text.substr(0, text.size() - padding);
    // Padding must fill exactly the last group.
    if (padding != 0 && body.size() % 4 != 4 - padding) {
        return std::nullopt;
    }
    return decodeUnpadded(body, table, unusedBits);
}

std::string encodeURLSafe(std::span<const std::uint8_t> bytes, Padding padding) {
    return encodeWith(bytes, kURLSafeAlphabet, padding == Padding::included);
}

std::optional<std::vector<std::uint8_t>> decodeURLSafe(std::string_view text) {
    static const auto table = reverseTable(kURLSafeAlphabet);
    const std::size_t padding = paddingLength(text);
    if (padding > 2) {
        return std::nullopt;
    }
    const std::string_view body = text.substr(0, text.size() - padding);
    if (padding != 0 && (text.size() % 4 != 0 || body.size() % 4 != 4 - padding)) {
        return std::nullopt;
    }
    return decodeUnpadded(body, table);
}

} // namespace quorvel::platform::base64
