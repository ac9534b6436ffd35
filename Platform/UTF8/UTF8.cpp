/*
 * Decodes UTF-8 one scalar at a time and builds cleaning, counting, trimming and escaping on that
 * walk. One internal decoder judges the bytes: it returns a scalar, the number of bytes it covers
 * and whether they were well-formed. The validity checks use that flag, while the walking
 * functions see a bad sequence only as U+FFFD. Nothing here keeps state between calls, and what is
 * returned is new text, a number or a yes or no.
 */
#include "Platform/UTF8/UTF8.hpp"
#include "Platform/UTF8/VisibleText.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace quorvel::platform::text {

namespace {

constexpr char32_t replacementCharacter = 0xFFFD;
constexpr std::size_t notValid = 0;

// The range the byte after `lead` must fall in for the sequence to stay
// well-formed (Unicode's table of well-formed byte sequences); the bytes after
// that are always 0x80–0xBF.
struct LeadRule {
    // Bytes in the whole sequence, the lead included; `notValid` marks a byte that cannot start
    // one.
    std::size_t length;
    std::uint8_t secondLow;
    std::uint8_t secondHigh;
    // The part of the scalar the lead itself carries, its length marker masked off.
    char32_t bits;
};

// The order matters: 0xE0 and 0xED are tested before the wider range that contains 0xED. Taken by
// that range, 0xED would accept a second byte of 0xA0 or more, which encodes a surrogate. The
// narrowed ranges after 0xE0 and 0xF0 keep out overlong forms, and the one after 0xF4 stops at
// U+10FFFF.
LeadRule ruleOf(std::uint8_t lead) noexcept {
    if (lead >= 0xC2 && lead <= 0xDF) {
        return {2, 0x80, 0xBF, lead & 0x1Fu};
    }
    if (lead == 0xE0) {
        return {3, 0xA0, 0xBF, lead & 0x0Fu};
    }
    if (lead == 0xED) {
        return {3, 0x80, 0x9F, lead & 0x0Fu};
    }
    if (lead >= 0xE1 && lead <= 0xEF) {
        return {3, 0x80, 0xBF, lead & 0x0Fu};
    }
    if (lead == 0xF0) {
        return {4, 0x90, 0xBF, lead & 0x07u};
    }
    if (lead >= 0xF1 && lead <= 0xF3) {
        return {4, 0x80, 0xBF, lead & 0x07u};
    }
    if (lead == 0xF4) {
        return {4, 0x80, 0x8F, lead & 0x07u};
    }
    // Left over are continuation bytes, 0xC0 and 0xC1 (which could only begin overlong forms) and
    // 0xF5 upwards.
    return {notValid, 0, 0, 0};
}

// The scalar at `offset`, or U+FFFD with the length of the maximal bad
// subpart and `valid` false.
DecodedScalar decode(std::string_view text, std::size_t offset, bool& valid) noexcept {
    const auto byteAt = [&](std::size_t index) { return static_cast<std::uint8_t>(text[index]); };
    const std::uint8_t lead = byteAt(offset);
    valid = true;
    if (lead < 0x80) {
        return {lead, 1};
    }
    const LeadRule rule = ruleOf(lead);
    valid = false;
    if (rule.length == notValid) {
        return {replacementCharacter, 1};
    }
    // Each later byte adds six bits. For E2 82 AC the lead gives 0x2, then 0x82, then 0x20AC, the
    // euro sign.
    char32_t scalar = rule.bits;
    std::size_t length = 1;
    for (; length < rule.length; ++length) {
        // Text that ends inside a sequence: a final E2 82 becomes a single U+FFFD of length 2.
        if (offset + length >= text.size()) {
            return {replacementCharacter, length};
        }
        const std::uint8_t next = byteAt(offset + length);
        const std::uint8_t low = length == 1 ? rule.secondLow : 0x80;
        const std::uint8_t high = length == 1 ? rule.secondHigh : 0xBF;
        // The byte that does not fit is left out of the length, so the walk looks at it again: E2
        // 41 gives U+FFFD and then "A".
        if (next < low || next > high) {
            return {replacementCharacter, length};
        }
        scalar = (scalar << 6) | (next & 0x3Fu);
    }
    valid = true;
    return {scalar, length};
}

// Calls `visit(scalar, start, end)` for each scalar.
template <typename Visit>
void forEachScalar(std::string_view text, Visit visit) {
    for (std::size_t offset = 0; offset < text.size();) {
        const auto [scalar, length] = decodeScalar(text, offset);
        visit(scalar, offset, offset + length);
        offset += length;
    }
}

} // namespace

DecodedScalar decodeScalar(std::string_view text, std::size_t offset) noexcept {
    bool valid = false;
    return decode(text, offset, valid);
}

std::size_t wellFormedSequenceLength(std::string_view text, std::size_t offset) noexcept {
    bool valid = false;
    // The decoder's length is at least 1 even for bad bytes, so it counts only when `valid` is
    // set.
    const std::size_t length = decode(text, offset, valid).length;
    return valid ? length : notValid;
}

bool isValidUTF8(std::string_view text) noexcept {
    for (std::size_t offset = 0; offset < text.size();) {
        bool valid = false;
        offset += decode(text, offset, valid).length;
        if (!valid) {
            return false;
        }
    }
    return true;
}

std::string sanitizeUTF8(std::string_view text) {
    if (isValidUTF8(text)) {
        return std::string(text);
    }
    std::string out;
    // A single bad byte grows to the three bytes of U+FFFD, so the result can be longer than the
    // input; the extra 8 merely spares a reallocation when there are few of them.
    out.reserve(text.size() + 8);
    forEachScalar(text, [&](char32_t scalar, std::size_t, std::size_t) { appendUTF8(out, scalar); });
    return out;
}

std::size_t scalarCount(std::string_view text) {
    std::size_t count = 0;
    forEachScalar(text, [&](char32_t, std::size_t, std::size_t) { ++count; });
    return count;
}

bool isWhitespace(char32_t scalar) noexcept {
    return (scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x20 || scalar == 0x85 || scalar == 0xA0 ||
           scalar == 0x1680 || (scalar >= 0x2000 && scalar <= 0x200A) || scalar == 0x2028 ||
           scalar == 0x2029 || scalar == 0x202F || scalar == 0x205F || scalar == 0x3000;
}

std::string trimWhitespace(std::string_view text) {
    // Plain ASCII, most of what is trimmed, is valid as it stands and
    // trimmed byte by byte, without a copy to clean first.
    const auto asciiSpace = [](char c) { return (c >= 0x09 && c <= 0x0D) || c == ' '; };
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        const auto first = std::find_if_not(text.begin(), text.end(), asciiSpace);
        // The backward search stops at `first`. With nothing but spaces, `first` is the end, the
        // range is empty and both iterators meet, giving an empty string.
        const auto last =
            std::find_if_not(text.rbegin(), std::make_reverse_iterator(first), asciiSpace).base();
        return std::string(first, last);
    }
    const std::string clean = sanitizeUTF8(text);
    // The bounds start crossed, so text without a visible scalar fails `first < last` below. For
    // U+00A0, "é", U+00A0, two bytes each, they end as 2 and 4. They are offsets into `clean`, not
    // into `text`, whose bytes may lie elsewhere.
    std::size_t first = clean.size();
    std::size_t last = 0;
    forEachScalar(clean, [&](char32_t scalar, std::size_t start, std::size_t end) {
        if (!isWhitespace(scalar)) {
            first = std::min(first, start);
            last = end;
        }
    });
    return first < last ? clean.substr(first, last - first) : std::string();
}

bool isBlank(std::string_view text) {
    bool blank = true;
    // Bad bytes arrive as U+FFFD, which is not white space, so they make the text not blank.
    forEachScalar(text,
                  [&](char32_t scalar, std::size_t, std::size_t) { blank = blank && isWhitespace(scalar); });
    return blank;
}

bool isControlCharacter(char32_t scalar) noexcept {
    return scalar <= 0x1F || (scalar >= 0x7F && scalar <= 0x9F);
}

bool isFormatCharacter(char32_t scalar) noexcept {
    // The Cf ranges of Unicode 15.1, which no later version has taken back.
    static constexpr std::pair<char32_t, char32_t> ranges[] = {
        {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
        {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
        {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
        {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
        {0xE0020, 0xE007F},
    };
    // The early exit needs the ranges in ascending order without overlap; a new one has to go in
    // its place, not at the end.
    for (const auto& [first, last] : ranges) {
        if (scalar < first) {
            return false;
        }
        if (scalar <= last) {
            return true;
        }
    }
    return false;
}

std::string makeControlCharactersVisible(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    forEachScalar(text, [&](char32_t scalar, std::size_t, std::size_t) {
        if (isControlCharacter(scalar) || isFormatCharacter(scalar)) {
            // Enough for the longest output: three characters before the digits, at most six
            // digits, the brace and the final null make 11.
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "\\u{%04X}", static_cast<unsigned>(scalar));
            out += buffer;
        } else {
            appendUTF8(out, scalar);
        }
    });
    return out;
}

} // namespace quorvel::platform::text
