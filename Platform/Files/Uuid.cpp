/*
 * Converts 16 raw bytes to and from hyphenated hexadecimal text, fills new identifiers from a
 * random source and hashes them. The string methods and the in-place writer share one formatter
 * and differ in the digit alphabet or the destination they pass. Parsing takes either case, so
 * texts that differ only in case give equal values and equal hashes.
 */
#include "Platform/Files/Uuid.hpp"

#include "Platform/Crypto/Crypto.hpp"

#include <array>
#include <cstdint>

namespace quorvel::platform {

namespace {

constexpr bool isHyphenPosition(std::size_t index) noexcept {
    return index == 8 || index == 13 || index == 18 || index == 23;
}

int hexValue(char c) noexcept {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Byte 4 goes to places[4] = 9, so its digits fill 9 and 10, just past the dash at 8.
void format(const Uuid& id, const char* alphabet, std::span<char, 36> text) noexcept {
    // Where each byte's two digits go, past the dashes: a list writes one
    // identifier per item, and a loop without a branch per byte unrolls.
    static constexpr std::array<std::uint8_t, 16> places{0,  2,  4,  6,  9,  11, 14, 16,
                                                         19, 21, 24, 26, 28, 30, 32, 34};
    text[8] = text[13] = text[18] = text[23] = '-';
    for (std::size_t i = 0; i < places.size(); ++i) {
        text[places[i]] = alphabet[id.bytes[i] >> 4];
        text[places[i] + 1u] = alphabet[id.bytes[i] & 0x0F];
    }
}

std::string format(const Uuid& id, const char* alphabet) {
    // Sized in advance because the span overload writes into existing characters and cannot grow
    // the string.
    std::string out(36, '-');
    format(id, alphabet, std::span<char, 36>(out.data(), 36));
    return out;
}

} // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) noexcept {
    if (text.size() != 36) {
        return std::nullopt;
    }
    Uuid id;
    std::size_t byte = 0;
    // -1 means no digit is pending; a pending digit may be 0, hence the test for negative.
    int high = -1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-') {
                return std::nullopt;
            }
            continue;
        }
        const int value = hexValue(text[i]);
        if (value < 0) {
            return std::nullopt;
        }
        if (high < 0) {
            high = value;
        } else {
            // 'A' then '7' gives (10 << 4) | 7 = 0xA7. The 32 digits left beside four hyphens make
            // 16 pairs, so the index stays within the array.
            id.bytes[byte++] = static_cast<std::uint8_t>((high << 4) | value);
            high = -1;
        }
    }
    return id;
}

Uuid Uuid::random() {
    return random(crypto::systemRandom());
}

Uuid Uuid::random(crypto::RandomSource& source) {
    Uuid id;
    source.fill(id.bytes);
    // Only the high half is replaced: 0xAB becomes 0x4B.
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40); // version 4
    // The top two bits become 10, so 0xFF turns into 0xBF.
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    return id;
}

std::string Uuid::uppercaseString() const {
    return format(*this, "0123456789ABCDEF");
}

void Uuid::writeUppercase(std::span<char, 36> text) const noexcept {
    format(*this, "0123456789ABCDEF", text);
}

std::string Uuid::lowercaseString() const {
    return format(*this, "0123456789abcdef");
}

} // namespace quorvel::platform

std::size_t std::hash<quorvel::platform::Uuid>::operator()(const quorvel::platform::Uuid& id) const noexcept {
    // FNV-1a over the bytes: identifiers are mostly random, so this spreads well.
    std::uint64_t hash = 14695981039346656037ULL;
    for (std::uint8_t byte : id.bytes) {
        hash ^= byte;
        hash *= 1099511628211ULL;
    }
    // Where size_t has 32 bits, this keeps the low half.
    return static_cast<std::size_t>(hash);
}
