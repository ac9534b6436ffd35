/*
 * Cleans caller text one Unicode scalar at a time and, in the second overload, cuts the cleaned
 * result. Invalid UTF-8 is replaced first, so both loops step over whole sequences and never split
 * one.
 */
#include "KeysteadBridge/Approval/ApprovalPromptText.hpp"

#include "Platform/Text/Text.hpp"

namespace quorvel {

namespace {

bool breaksPrompt(char32_t scalar) noexcept {
    using platform::text::GeneralCategory;
    // Newline, tab and U+0085 fall in this category; the scalars listed below belong to others and
    // need naming.
    if (platform::text::generalCategory(scalar) == GeneralCategory::control) {
        return true;
    }
    // Line and paragraph separators, and the embeddings, overrides and
    // isolates that reorder what follows them.
    return scalar == 0x2028 || scalar == 0x2029 || (scalar >= 0x202A && scalar <= 0x202E) ||
           (scalar >= 0x2066 && scalar <= 0x2069) || scalar == 0x200E || scalar == 0x200F || scalar == 0x061C;
}

} // namespace

std::string promptSafeText(std::string_view text) {
    const std::string valid = platform::text::sanitizeUTF8(text);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t offset = 0; offset < valid.size();) {
        const auto decoded = platform::text::decodeScalar(valid, offset);
        if (breaksPrompt(decoded.scalar)) {
            out += ' ';
        } else {
            out.append(valid, offset, decoded.length);
        }
        offset += decoded.length;
    }
    return out;
}

std::string promptSafeText(std::string_view text, std::size_t maximumLength) {
    const std::string safe = promptSafeText(text);
    std::size_t offset = 0;
    for (std::size_t count = 0; offset < safe.size() && count < maximumLength; ++count) {
        offset += platform::text::decodeScalar(safe, offset).length;
    }
    // With a maximum of 3, "abc" comes back whole, while "abcd" stops at offset 3 and becomes
    // "abc…", one scalar over the maximum.
    if (offset >= safe.size()) {
        return safe;
    }
    return safe.substr(0, offset) + "\u2026";
}

} // namespace quorvel
