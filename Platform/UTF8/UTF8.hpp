#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The UTF-8 and white-space rules that need no Unicode database: walking
// scalars, validity, and the fixed sets of White_Space and control
// characters. Programs that must not carry ICU (the command-line tool) get
// the same answers here as from Platform/Text, which builds on these.
namespace quorvel::platform::text {

// Bytes read as text, without a copy: valid while the bytes are.
inline std::string_view bytesAsText(std::span<const std::uint8_t> bytes) noexcept {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

struct DecodedScalar {
    char32_t scalar;
    std::size_t length; // bytes, at least 1
};
// The scalar that starts at byte `offset` (< text.size()). An invalid sequence
// decodes as U+FFFD over its maximal bad subpart, so a walk always advances
// and never reads past the end.
DecodedScalar decodeScalar(std::string_view text, std::size_t offset) noexcept;

bool isValidUTF8(std::string_view text) noexcept;
// The length of the well-formed sequence that starts at byte `offset`
// (< text.size()): no overlong forms, no encoded surrogates, nothing beyond
// U+10FFFF; 0 where none starts there.
std::size_t wellFormedSequenceLength(std::string_view text, std::size_t offset) noexcept;
// Appends the UTF-8 form of `scalar` (at most U+10FFFF, not a surrogate)
// to any string of chars, the wiping ones of secrets included.
template <class String>
void appendUTF8(String& out, char32_t scalar) {
    if (scalar < 0x80) {
        out.push_back(static_cast<char>(scalar));
    } else if (scalar < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else if (scalar < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    }
}
// Replaces every invalid sequence with U+FFFD.
std::string sanitizeUTF8(std::string_view text);
// Number of Unicode scalars.
std::size_t scalarCount(std::string_view text);

// The Unicode White_Space property (which includes line breaks).
bool isWhitespace(char32_t scalar) noexcept;
// Without leading and trailing white space. Inner white space stays.
std::string trimWhitespace(std::string_view text);
// Only white space (or empty).
bool isBlank(std::string_view text);

// General category Cc: C0 controls, DEL and C1 controls.
bool isControlCharacter(char32_t scalar) noexcept;

} // namespace quorvel::platform::text
