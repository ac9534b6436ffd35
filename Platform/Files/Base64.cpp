/*
 * Converts between bytes and Base64 text in the standard and URL-safe alphabets, with one encoder
 * and one decoder behind both. The public functions pick the alphabet and settle the padding; the
 * shared helpers then work on whole groups and finish the short tail separately, writing into
 * buffers sized beforehand. Malformed text yields nullopt, and bytes already decoded at that point
 * are wiped first.
 */
#include "Platform/Files/Base64.hpp"

#include "Platform/SecretBytes/SecretBytes.hpp"

#include <algorithm>
#include <array>

namespace quorvel::platform::base64 {

namespace {

constexpr std::string_view kStandardAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kURLSafeAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Written in place: a large envelope's ciphertext is megabytes, and a
// check of the capacity per character cost more than the coding.
std::string encodeWith(std::span<const std::uint8_t> bytes, std::string_view alphabet, bool pad) {
    // The exact output size is computed here, since the writes below are unchecked. Five bytes
    // leave a rest of 2: 4 + 4 = 8 characters with padding, 4 + 3 = 7 without.
    const std::size_t rest = bytes.size() % 3;
    const std::size_t tail = rest == 0 ? 0 : (pad ? 4 : rest + 1);
    std::string out(bytes.size() / 3 * 4 + tail, '\0');
    char* next = out.data();
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form a 24-bit number that is cut into four 6-bit indexes, highest first.
        // "Man" is 0x4D616E, which gives 19, 22, 5, 46 and so "TWFu".
        const std::uint32_t group =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        next[0] = alphabet[(group >> 18) & 0x3F];
        next[1] = alphabet[(group >> 12) & 0x3F];
        next[2] = alphabet[(group >> 6) & 0x3F];
        next[3] = alphabet[group & 0x3F];
        next += 4;
    }
    if (rest > 0) {
        // The last one or two bytes sit at the top of the group with zeros below, so the unused
        // bits come out as the zeros a strict decoder demands. The single byte 0x4D gives "TQ", or
        // "TQ==" with padding.
        std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) {
            group |= std::uint32_t{bytes[i + 1]} << 8;
        }
        *next++ = alphabet[(group >> 18) & 0x3F];
        *next++ = alphabet[(group >> 12) & 0x3F];
        if (rest == 2) {
            *next++ = alphabet[(group >> 6) & 0x3F];
        }
        if (pad) {
            std::fill(next, out.data() + out.size(), '=');
        }
    }
    return out;
}

// Maps each byte value to its 6-bit index, or -1 outside the alphabet. "=" is outside it too, so
// padding in the middle of a text fails as an ordinary bad character. The unsigned cast keeps
// bytes from 0x80 up from becoming negative indexes.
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
    // A single left-over character carries 6 bits, too few for a byte, so that length cannot
    // occur. Otherwise two extra characters give one byte and three give two: 7 characters make 3
    // + 2 = 5 bytes.
    const std::size_t rest = text.size() % 4;
    if (rest == 1) {
        return std::nullopt;
    }
    // Whole groups four characters at a time, written in place; the last
    // two or three characters bit by bit.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + (rest == 0 ? 0 : rest - 1));
    std::uint8_t* next = out.data();
    const auto valueAt = [&](std::size_t index) { return table[static_cast<unsigned char>(text[index])]; };
    std::size_t i = 0;
    for (; i + 4 <= text.size(); i += 4) {
        const int a = valueAt(i);
        const int b = valueAt(i + 1);
        const int c = valueAt(i + 2);
        const int d = valueAt(i + 3);
        // A -1 from any of the four lookups sets the sign bit of the combined value, so one
        // comparison checks the whole group.
        if ((a | b | c | d) < 0) {
            // What was decoded so far may be part of a secret.
            secureWipe(out);
            return std::nullopt;
        }
        const auto group = (static_cast<std::uint32_t>(a) << 18) | (static_cast<std::uint32_t>(b) << 12) |
                           (static_cast<std::uint32_t>(c) << 6) | static_cast<std::uint32_t>(d);
        next[0] = static_cast<std::uint8_t>(group >> 16);
        next[1] = static_cast<std::uint8_t>((group >> 8) & 0xFF);
        next[2] = static_cast<std::uint8_t>(group & 0xFF);
        next += 3;
    }
    // Collects the tail 6 bits at a time and emits a byte whenever 8 are there. "TQ" is 19, 16: 12
    // bits, of which the upper 8 are 0x4D and the lower 4 are zero. "TR" leaves 0001 instead,
    // which mustBeZero refuses and `ignored` drops. Without a tail, `bits` stays 0 and the check
    // below passes.
    std::uint32_t buffer = 0;
    int bits = 0;
    for (; i < text.size(); ++i) {
        const int value = valueAt(i);
        if (value < 0) {
            secureWipe(out);
            return std::nullopt;
        }
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            *next++ = static_cast<std::uint8_t>((buffer >> bits) & 0xFF);
        }
    }
    // Left-over bits must be zero, so every byte string has one encoding.
    if (unusedBits == UnusedBits::mustBeZero && (buffer & ((1U << bits) - 1)) != 0) {
        secureWipe(out);
        return std::nullopt;
    }
    return out;
}

// Counting stops at 3, which is enough for the callers to tell that there is too much padding.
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
    // Built once, on the first call; initialisation of a local static is thread-safe.
    static const auto table = reverseTable(kStandardAlphabet);
    // Empty text passes this test and decodes to an empty vector, which is distinct from the
    // nullopt of a failure.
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
    // Without padding any length goes on to the decoder; with it the total must be a multiple of
    // four. "TQ" and "TQ==" are accepted, "TQ=" is not.
    if (padding != 0 && (text.size() % 4 != 0 || body.size() % 4 != 4 - padding)) {
        return std::nullopt;
    }
    return decodeUnpadded(body, table);
}

} // namespace quorvel::platform::base64
