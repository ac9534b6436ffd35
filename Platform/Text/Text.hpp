#pragma once

#include "Platform/UTF8/UTF8.hpp"

#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Unicode text operations on UTF-8 strings. Invalid UTF-8 in an argument is
// read as U+FFFD; nothing here throws on bad text.
namespace quorvel::platform::text {

// White space, validity and scalar walks are in Platform/UTF8/UTF8.hpp.

// Locale-independent full case folding; diacritics and width stay.
std::string caseFold(std::string_view text);
// Case and diacritic folding under a fixed locale, for search.
std::string foldCaseAndDiacritics(std::string_view text);
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);

// Canonical composition (NFC) and decomposition (NFD).
std::string nfc(std::string_view text);
std::string nfd(std::string_view text);
// Canonically equivalent texts ("é" precomposed and decomposed are equal).
bool canonicallyEqual(std::string_view a, std::string_view b);
// Orders by Unicode scalar values after canonical composition.
std::strong_ordering compareScalars(std::string_view a, std::string_view b);

// Case-insensitive comparison by case folding (not locale aware).
std::weak_ordering compareCaseInsensitive(std::string_view a, std::string_view b);
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// The collation locale an environment names: the first of LC_ALL,
// LC_COLLATE and LANG that is set and not empty, without its codeset and
// modifier ("sv_SE.UTF-8" gives "sv_SE"). Empty, the root collation, for
// "C", "POSIX", none, or a name that is no locale name.
std::string collationLocaleName(const std::function<const char*(const char* name)>& environmentValue);
// The process's collation locale, read from its environment on first use.
const std::string& processCollationLocaleName();

// Collation under the process's collation locale where letter case is
// ignored but accents count, as the platform's localized case-insensitive
// comparison.
std::weak_ordering localizedCaseInsensitiveCompare(std::string_view a, std::string_view b);
// The same under a named collation locale (see collationLocaleName).
std::weak_ordering localizedCaseInsensitiveCompare(std::string_view a, std::string_view b,
                                                   std::string_view localeName);
// The ordering a file browser gives names: letter case ignored, accents
// counted, digit runs compared as numbers ("item 9" before "Item 10").
std::weak_ordering localizedStandardCompare(std::string_view a, std::string_view b);
std::weak_ordering localizedStandardCompare(std::string_view a, std::string_view b,
                                            std::string_view localeName);
// A key whose byte order is the order of localizedCaseInsensitiveCompare
// under the process's collation locale: for ordering many texts, each
// collated once instead of once per comparison.
std::string localizedCaseInsensitiveSortKey(std::string_view text);
std::string localizedCaseInsensitiveSortKey(std::string_view text, std::string_view localeName);
bool localizedCaseInsensitiveContains(std::string_view haystack, std::string_view needle);

// Number of user-perceived characters.
std::size_t graphemeCount(std::string_view text);
// Byte length of the first `count` user-perceived characters (the whole text
// when it has fewer).
std::size_t graphemePrefixLength(std::string_view text, std::size_t count);

enum class GeneralCategory {
    letter,
    mark,
    number,
    punctuation,
    symbol,
    separator,
    control,
    format,
    other,
};
GeneralCategory generalCategory(char32_t scalar) noexcept;
// Whether some scalar is of the control or format category.
bool containsControlOrFormatCharacter(std::string_view text);

// Control and format characters made visible (as \u{XXXX}); declared with
// its table in Platform/UTF8/VisibleText.hpp, which needs no ICU.
std::string makeControlCharactersVisible(std::string_view text);

// The pieces between each `separator`, empty ones kept: "/a//b" is "", "a",
// "", "b". The views point into `text`.
std::vector<std::string_view> components(std::string_view text, char separator);
// The pieces with `separator` between each two.
std::string joined(const std::vector<std::string>& pieces, std::string_view separator);

} // namespace quorvel::platform::text
