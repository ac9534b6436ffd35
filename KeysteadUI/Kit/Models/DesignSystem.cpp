/*
 * Resolves colour tokens to their light and dark values through one constant table, and spaces out
 * six-character codes for reading. A token either owns a colour pair or borrows another token's,
 * and `colorValue` goes through `colorPair`, which follows the borrowing before it reads a pair.
 * The table is indexed by the enum's value, so its rows and `ColorToken` must change together.
 */
#include "KeysteadUI/Kit/Models/DesignSystem.hpp"

#include "Platform/Text/Text.hpp"

namespace quorvel {

namespace {

// `aliasOf` holds the token itself when the row has its own colours, and the source token when it
// borrows them.
struct TokenEntry {
    std::string_view name;
    ColorToken aliasOf;
    ColorPair pair;
};

constexpr TokenEntry entry(std::string_view name, ColorToken self, std::uint32_t light, std::uint32_t dark) {
    return {name, self, {RGB::hex(light), RGB::hex(dark)}};
}

// The pair stays empty because `colorPair` reads the source's row instead.
constexpr TokenEntry alias(std::string_view name, ColorToken source) {
    return {name, source, {}};
}

// In the order of ColorToken.
constexpr std::array<TokenEntry, colorTokenCount> entries{{
    entry("brand", ColorToken::brand, 0xFF4F00, 0xFF6B2E),
    entry("brandStrong", ColorToken::brandStrong, 0xCC3F00, 0xFF8F5C),
    entry("success", ColorToken::success, 0x168A4A, 0x58D68D),
    entry("warning", ColorToken::warning, 0xB7791F, 0xF4C95D),
    entry("destructive", ColorToken::destructive, 0xD92D20, 0xFF6B63),
    entry("info", ColorToken::info, 0x2563EB, 0x7EA8FF),
    entry("password", ColorToken::password, 0x2563EB, 0x7EA8FF),
    entry("apiKey", ColorToken::apiKey, 0x0E7490, 0x67E8F9),
    alias("certificate", ColorToken::success),
    alias("note", ColorToken::warning),
    entry("sshKey", ColorToken::sshKey, 0x7C3AED, 0xB69CFF),
    entry("folder", ColorToken::folder, 0xC58A12, 0xF4C95D),
    entry("background", ColorToken::background, 0xFAF9F7, 0x0F0E0D),
    entry("backgroundSecondary", ColorToken::backgroundSecondary, 0xF5F3F0, 0x151413),
    alias("surfaceInset", ColorToken::backgroundSecondary),
    entry("detailBackground", ColorToken::detailBackground, 0xFAF9F7, 0x2D2B2A),
    entry("listBackground", ColorToken::listBackground, 0xF5F3F0, 0x242221),
    entry("surfaceElevated", ColorToken::surfaceElevated, 0xFFFFFF, 0x222120),
    entry("surfaceHover", ColorToken::surfaceHover, 0xFFF5EE, 0x2A2625),
    entry("listRow", ColorToken::listRow, 0xFFFFFF, 0x2C2A29),
    entry("listRowHover", ColorToken::listRowHover, 0xFFF5EE, 0x353231),
    entry("rowSelected", ColorToken::rowSelected, 0xFFE8D6, 0x3D2E22),
    entry("controlFill", ColorToken::controlFill, 0xF0ECE8, 0x252220),
    entry("separator", ColorToken::separator, 0xE8E4E0, 0x2E2A28),
    entry("separatorStrong", ColorToken::separatorStrong, 0xD4CFC9, 0x3A3533),
    entry("textPrimary", ColorToken::textPrimary, 0x1C1917, 0xFAF9F7),
    entry("textSecondary", ColorToken::textSecondary, 0x78716C, 0xA8A29E),
    entry("textTertiary", ColorToken::textTertiary, 0xA8A29E, 0x78716C),
}};

// No bounds or name check happens here: a row out of order gives another token's colours, and a
// missing one still compiles, leaving the last row value-initialized.
const TokenEntry& entryOf(ColorToken token) noexcept {
    return entries[static_cast<std::size_t>(token)];
}

} // namespace

// Follows a single step, so `certificate` gives `success` and `success` gives itself. An alias
// must therefore name a token with its own colours; an alias of an alias would end at an empty
// pair.
ColorToken resolvedToken(ColorToken token) noexcept {
    return entryOf(token).aliasOf;
}

ColorPair colorPair(ColorToken token) noexcept {
    return entryOf(resolvedToken(token)).pair;
}

RGB colorValue(ColorToken token, Appearance appearance) noexcept {
    const auto pair = colorPair(token);
    return appearance == Appearance::dark ? pair.dark : pair.light;
}

std::string DesignSystem::formatCode(std::string_view code) {
    // Counts characters as a reader sees them, not bytes. "123456" becomes "123 456", while a code
    // of another length, or one already spaced, comes back unchanged.
    if (platform::text::graphemeCount(code) != 6) {
        return std::string(code);
    }
    // The byte length of the first three characters, which `substr` needs; a plain 3 could cut a
    // multi-byte character apart.
    const auto split = platform::text::graphemePrefixLength(code, 3);
    std::string formatted(code.substr(0, split));
    formatted += ' ';
    formatted += code.substr(split);
    return formatted;
}

} // namespace quorvel
