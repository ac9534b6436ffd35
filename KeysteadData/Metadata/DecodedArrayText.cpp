/*
 * Splits the text of a JSON array into views of its elements in one forward walk, and digests such
 * a text so that equal ones can be recognised. The walk tracks only strings, escapes and bracket
 * depth. The views point into the given text, which has to outlive them.
 */
#include "KeysteadData/Metadata/DecodedArrayText.hpp"

#include "Platform/Crypto/Crypto.hpp"

#include <algorithm>

namespace quorvel {

namespace {

bool isBlank(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Far below the parser's own limit, so that an element the parser would
// refuse inside the array is never taken alone; no stored record nests
// anywhere near this deep.
constexpr int kDeepest = 64;

} // namespace

std::optional<std::vector<std::string_view>> jsonArrayElementTexts(std::string_view text) {
    std::size_t at = 0;
    const auto skipBlanks = [&] {
        while (at < text.size() && isBlank(text[at])) {
            ++at;
        }
    };
    skipBlanks();
    if (at == text.size() || text[at] != '[') {
        return std::nullopt;
    }
    ++at;
    skipBlanks();
    std::vector<std::string_view> elements;
    if (at < text.size() && text[at] == ']') {
        ++at;
        skipBlanks();
        return at == text.size() ? std::optional(elements) : std::nullopt;
    }
    // Each round takes one element. `[1, {"a":"]"}]` gives `1` and `{"a":"]"}`, because a bracket
    // inside a string does not count.
    for (;;) {
        const std::size_t start = at;
        int depth = 0;
        bool inString = false;
        for (; at < text.size(); ++at) {
            const char c = text[at];
            if (inString) {
                if (c == '\\') {
                    // A backslash at the very end pushes `at` past the text; inString is then
                    // still true, so the check after the loop refuses it.
                    ++at; // the escaped character, whatever it is
                } else if (c == '"') {
                    inString = false;
                }
                continue;
            }
            if (c == '"') {
                inString = true;
            } else if (c == '{' || c == '[') {
                // Depth 64 passes and 65 gives none. Both bracket kinds share one count, so a
                // mismatched pair is left for the element's decoding to refuse.
                if (++depth > kDeepest) {
                    return std::nullopt;
                }
            } else if (c == '}' || c == ']') {
                if (depth == 0) {
                    break; // the array's own end
                }
                --depth;
            } else if (depth == 0 && (c == ',' || isBlank(c))) {
                break;
            }
        }
        // An empty element ends here: in `[1,]` the walk stops at `]` without moving, so `at ==
        // start`.
        if (inString || depth != 0 || at >= text.size() || at == start) {
            return std::nullopt;
        }
        elements.emplace_back(text.data() + start, at - start);
        skipBlanks();
        if (at == text.size()) {
            return std::nullopt;
        }
        if (text[at] == ',') {
            ++at;
            skipBlanks();
            continue;
        }
        // Two values without a comma, as in `[1 2]`, stop here.
        if (text[at] != ']') {
            return std::nullopt;
        }
        ++at;
        skipBlanks();
        return at == text.size() ? std::optional(elements) : std::nullopt;
    }
}

std::array<std::uint8_t, 32> elementTextDigest(std::string_view part) {
    const auto digest = platform::crypto::sha256(platform::crypto::bytesOf(part));
    std::array<std::uint8_t, 32> fixed{};
    std::copy_n(digest.begin(), fixed.size(), fixed.begin());
    return fixed;
}

} // namespace quorvel
