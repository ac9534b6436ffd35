#include "Platform/Text/Text.hpp"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace quorvel::platform::text {

namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

// Calls `visit(scalar, start, end)` for each scalar; an invalid sequence is
// one U+FFFD covering the bytes ICU treats as one maximal bad subpart.
template <typename Visit>
void forEachScalar(std::string_view text, Visit visit) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t index = 0;
    while (index < length) {
        const std::int32_t start = index;
        UChar32 scalar = 0;
        U8_NEXT_OR_FFFD(bytes, index, length, scalar);
        visit(static_cast<char32_t>(scalar), static_cast<std::size_t>(start),
              static_cast<std::size_t>(index));
    }
}

icu::UnicodeString toUnicode(std::string_view text) {
    // fromUTF8 replaces invalid sequences with U+FFFD.
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

icu::UnicodeString normalize(const icu::UnicodeString& text, bool compose) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer =
        compose ? icu::Normalizer2::getNFCInstance(status) : icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status) || normalizer == nullptr) {
        return text;
    }
    icu::UnicodeString out = normalizer->normalize(text, status);
    return U_FAILURE(status) ? text : out;
}

icu::UnicodeString folded(std::string_view text) {
    icu::UnicodeString unicode = toUnicode(text);
    unicode.foldCase(U_FOLD_CASE_DEFAULT);
    return normalize(unicode, true);
}

icu::UnicodeString withoutDiacritics(const icu::UnicodeString& text) {
    const icu::UnicodeString decomposed = normalize(text, false);
    icu::UnicodeString out;
    for (std::int32_t i = 0; i < decomposed.length();) {
        const UChar32 scalar = decomposed.char32At(i);
        if (u_charType(scalar) != U_NON_SPACING_MARK) {
            out.append(scalar);
        }
        i += U16_LENGTH(scalar);
    }
    return normalize(out, true);
}

bool contains(const icu::UnicodeString& haystack, const icu::UnicodeString& needle) {
    // An empty needle is found nowhere, as with the platform's range search.
    return !needle.isEmpty() && haystack.indexOf(needle) >= 0;
}

// Collators are costly to open, and one per thread avoids sharing mutable
// state across threads. A thread keeps the one of the locale it last used,
// which is the process's own outside tests.
// With `numeric`, digit runs compare as numbers, as a file browser orders
// names; each flavour has its own cached collator.
icu::Collator* caseInsensitiveCollator(std::string_view localeName, bool numeric = false) {
    struct Cached {
        std::string localeName;
        std::unique_ptr<icu::Collator> collator;
    };
    thread_local std::optional<Cached> cachedFlavours[2];
    auto& cached = cachedFlavours[numeric ? 1 : 0];
    if (cached && cached->localeName == localeName) {
        return cached->collator.get();
    }
    UErrorCode status = U_ZERO_ERROR;
    const std::string name(localeName);
    const icu::Locale locale = name.empty() ? icu::Locale::getRoot() : icu::Locale(name.c_str());
    std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(locale, status));
    if (U_SUCCESS(status)) {
        made->setStrength(icu::Collator::SECONDARY);
        made->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
        if (numeric) {
            made->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        }
    }
    if (U_FAILURE(status)) {
        made.reset();
    }
    cached = Cached{name, std::move(made)};
    return cached->collator.get();
}

// Language, script, territory and variant letters joined by "_" or "-";
// anything else is no locale name and must not reach the locale lookup.
bool isLocaleName(std::string_view name) noexcept {
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-';
    });
}

std::weak_ordering toWeakOrdering(int comparison) noexcept {
    if (comparison < 0) {
        return std::weak_ordering::less;
    }
    return comparison > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
}

} // namespace

std::string caseFold(std::string_view text) {
    icu::UnicodeString unicode = toUnicode(text);
    unicode.foldCase(U_FOLD_CASE_DEFAULT);
    return toUTF8(unicode);
}

std::string foldCaseAndDiacritics(std::string_view text) {
    return toUTF8(withoutDiacritics(folded(text)));
}

std::string lowercased(std::string_view text) {
    // Plain ASCII, most of what a vault holds, lower-cases letter by letter
    // to the text the Unicode mapping gives, at a fraction of its cost.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return out;
    }
    icu::UnicodeString unicode = toUnicode(text);
    unicode.toLower(icu::Locale::getRoot());
    return toUTF8(unicode);
}

std::string uppercased(std::string_view text) {
    icu::UnicodeString unicode = toUnicode(text);
    unicode.toUpper(icu::Locale::getRoot());
    return toUTF8(unicode);
}

std::string nfc(std::string_view text) {
    return toUTF8(normalize(toUnicode(text), true));
}

std::string nfd(std::string_view text) {
    return toUTF8(normalize(toUnicode(text), false));
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    // Equal bytes, or plain ASCII (its own normal form), need no
    // normalising, which is most of the cost of a comparison.
    if (a == b) {
        return true;
    }
    const auto isASCII = [](std::string_view text) {
        return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    if (isASCII(a) && isASCII(b)) {
        return false;
    }
    return nfc(a) == nfc(b);
}

std::strong_ordering compareScalars(std::string_view a, std::string_view b) {
    // UTF-8 byte order is scalar order.
    return nfc(a) <=> nfc(b);
}

std::weak_ordering compareCaseInsensitive(std::string_view a, std::string_view b) {
    const std::string left = toUTF8(folded(a));
    const std::string right = toUTF8(folded(b));
    return toWeakOrdering(left.compare(right));
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return compareCaseInsensitive(a, b) == std::weak_ordering::equivalent;
}

std::string collationLocaleName(const std::function<const char*(const char* name)>& environmentValue) {
    std::string_view value;
    for (const char* variable : {"LC_ALL", "LC_COLLATE", "LANG"}) {
        const char* found = environmentValue(variable);
        if (found != nullptr && *found != '\0') {
            value = found;
            break;
        }
    }
    // "language_TERRITORY.codeset@modifier": only the first part names a
    // collation.
    value = value.substr(0, value.find_first_of(".@"));
    if (value == "C" || value == "POSIX" || !isLocaleName(value)) {
        return {};
    }
    return std::string(value);
}

const std::string& processCollationLocaleName() {
    static const std::string name =
        collationLocaleName([](const char* variable) { return std::getenv(variable); });
    return name;
}

std::weak_ordering localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) {
    return localizedCaseInsensitiveCompare(a, b, processCollationLocaleName());
}

std::weak_ordering localizedCaseInsensitiveCompare(std::string_view a, std::string_view b,
                                                   std::string_view localeName) {
    icu::Collator* collator = caseInsensitiveCollator(localeName);
    if (collator == nullptr) {
        return compareCaseInsensitive(a, b);
    }
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result = collator->compare(toUnicode(a), toUnicode(b), status);
    if (U_FAILURE(status)) {
        return compareCaseInsensitive(a, b);
    }
    return toWeakOrdering(static_cast<int>(result));
}

std::weak_ordering localizedStandardCompare(std::string_view a, std::string_view b) {
    return localizedStandardCompare(a, b, processCollationLocaleName());
}

std::weak_ordering localizedStandardCompare(std::string_view a, std::string_view b,
                                            std::string_view localeName) {
    icu::Collator* collator = caseInsensitiveCollator(localeName, true);
    if (collator != nullptr) {
        UErrorCode status = U_ZERO_ERROR;
        const UCollationResult result = collator->compare(toUnicode(a), toUnicode(b), status);
        if (U_SUCCESS(status)) {
            return toWeakOrdering(static_cast<int>(result));
        }
    }
    return compareCaseInsensitive(a, b);
}

std::string localizedCaseInsensitiveSortKey(std::string_view text) {
    return localizedCaseInsensitiveSortKey(text, processCollationLocaleName());
}

std::string localizedCaseInsensitiveSortKey(std::string_view text, std::string_view localeName) {
    icu::Collator* collator = caseInsensitiveCollator(localeName);
    if (collator == nullptr) {
        return toUTF8(folded(text));
    }
    const icu::UnicodeString unicode = toUnicode(text);
    std::string key(64, '\0');
    for (;;) {
        const std::int32_t size = collator->getSortKey(unicode, reinterpret_cast<std::uint8_t*>(key.data()),
                                                       static_cast<std::int32_t>(key.size()));
        if (size <= 0) {
            return toUTF8(folded(text));
        }
        // The key ends in a zero byte, which orders nothing.
        if (static_cast<std::size_t>(size) <= key.size()) {
            key.resize(static_cast<std::size_t>(size) - 1);
            return key;
        }
        key.resize(static_cast<std::size_t>(size));
    }
}

bool localizedCaseInsensitiveContains(std::string_view haystack, std::string_view needle) {
    return contains(folded(haystack), folded(needle));
}

namespace {

bool isASCII(std::string_view text) noexcept {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// In ASCII every character is a grapheme of its own but for a carriage
// return followed by a line feed, which is one: nothing else in that range
// extends, joins or prepends. Names and labels are checked on every request
// the proxy serves, and building a break iterator cost more than the rest of
// the check.
std::size_t asciiGraphemeEnd(std::string_view text, std::size_t from) noexcept {
    return text[from] == '\r' && from + 1 < text.size() && text[from + 1] == '\n' ? from + 2 : from + 1;
}

// One character iterator per thread, made once: creating one loads and
// compiles the break rules.
icu::BreakIterator* characterIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_FAILURE(status) ? nullptr : std::move(made);
    }();
    return iterator.get();
}

// Points the shared iterator away from text that is about to go, so it
// never holds a pointer into freed memory between calls.
void forgetText(icu::BreakIterator& iterator) {
    static const icu::UnicodeString nothing;
    iterator.setText(nothing);
}

} // namespace

std::size_t graphemeCount(std::string_view text) {
    if (isASCII(text)) {
        std::size_t count = 0;
        for (std::size_t position = 0; position < text.size(); position = asciiGraphemeEnd(text, position)) {
            ++count;
        }
        return count;
    }
    icu::BreakIterator* iterator = characterIterator();
    if (iterator == nullptr) {
        return scalarCount(text);
    }
    const icu::UnicodeString unicode = toUnicode(text);
    iterator->setText(unicode);
    std::size_t count = 0;
    for (std::int32_t position = iterator->next(); position != icu::BreakIterator::DONE;
         position = iterator->next()) {
        ++count;
    }
    forgetText(*iterator);
    return count;
}

std::size_t graphemePrefixLength(std::string_view text, std::size_t count) {
    if (count == 0) {
        return 0;
    }
    if (isASCII(text)) {
        std::size_t position = 0;
        for (std::size_t seen = 0; seen < count && position < text.size(); ++seen) {
            position = asciiGraphemeEnd(text, position);
        }
        return position;
    }
    UErrorCode status = U_ZERO_ERROR;
    // UText over UTF-8 reports break positions as byte offsets.
    std::unique_ptr<UText, decltype(&utext_close)> utf8(
        utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status), &utext_close);
    icu::BreakIterator* iterator = characterIterator();
    if (U_FAILURE(status) || iterator == nullptr) {
        return text.size();
    }
    iterator->setText(utf8.get(), status);
    if (U_FAILURE(status)) {
        forgetText(*iterator);
        return text.size();
    }
    std::size_t position = 0;
    for (std::size_t seen = 0; seen < count; ++seen) {
        const std::int32_t next = iterator->next();
        if (next == icu::BreakIterator::DONE) {
            position = text.size();
            break;
        }
        position = static_cast<std::size_t>(next);
    }
    forgetText(*iterator);
    return position;
}

bool containsControlOrFormatCharacter(std::string_view text) {
    bool found = false;
    forEachScalar(text, [&](char32_t scalar, std::size_t, std::size_t) {
        const auto category = generalCategory(scalar);
        found = found || category == GeneralCategory::control || category == GeneralCategory::format;
    });
    return found;
}

GeneralCategory generalCategory(char32_t scalar) noexcept {
    switch (u_charType(static_cast<UChar32>(scalar))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
        return GeneralCategory::letter;
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
        return GeneralCategory::mark;
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
        return GeneralCategory::number;
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_CONNECTOR_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
        return GeneralCategory::punctuation;
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL:
        return GeneralCategory::symbol;
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
        return GeneralCategory::separator;
    case U_CONTROL_CHAR:
        return GeneralCategory::control;
    case U_FORMAT_CHAR:
        return GeneralCategory::format;
    default:
        return GeneralCategory::other;
    }
}

std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i != 0) {
            out += separator;
        }
        out += pieces[i];
    }
    return out;
}

std::vector<std::string_view> components(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

} // namespace quorvel::platform::text
