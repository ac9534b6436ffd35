#include "Platform/Text/Regex.hpp"
#include "Platform/Text/Text.hpp"
#include "Platform/UTF8/VisibleText.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace quorvel::platform::text {
namespace {

TEST(TextTests, TrimsUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trimWhitespace("\t\n \xc2\x85\xe3\x80\x80 a b \xe3\x80\x80\r\n"), "a b");
    EXPECT_EQ(trimWhitespace("\xe2\x80\x8b"
                             "a"),
              "\xe2\x80\x8b"
              "a"); // zero-width space is not white space
    EXPECT_EQ(trimWhitespace(" \xff "), "\xef\xbf\xbd");
    EXPECT_TRUE(isBlank(" \xc2\xa0\n"));
    EXPECT_TRUE(isBlank(""));
    EXPECT_FALSE(isBlank(" . "));
}

TEST(TextTests, FoldsCaseAndComparesCanonically) {
    EXPECT_EQ(caseFold("Stra\xc3\x9f"
                       "E"),
              "strasse");
    EXPECT_TRUE(equalsIgnoringCase("STRASSE", "stra\xc3\x9f"
                                              "e"));
    EXPECT_EQ(caseFold("\xc3\x89"), "\xc3\xa9"); // accents stay
    EXPECT_EQ(foldCaseAndDiacritics("Cr\xc3\xa8me BR\xc3\x9bL\xc3\x89"
                                    "E"),
              "creme brulee");
    EXPECT_EQ(lowercased("\xc3\x84"
                         "BC"),
              "\xc3\xa4"
              "bc");
    // Plain ASCII takes a path of its own to the same texts.
    for (const auto& [text, lowered] : std::vector<std::pair<std::string, std::string>>{
             {"", ""},
             {"GitHub @ Work/Ops [Z] {A}", "github @ work/ops [z] {a}"},
             {std::string("NUL\0BYTE", 8), std::string("nul\0byte", 8)},
             {"\x01\x7f`@[", "\x01\x7f`@["},
             {"K\xe2\x84\xaa", "kk"}}) { // the Kelvin sign: beyond ASCII
        EXPECT_EQ(lowercased(text), lowered) << text;
    }
    EXPECT_EQ(uppercased("stra\xc3\x9f"
                         "e"),
              "STRASSE");

    const char* composed = "\xc3\xa9";
    const char* decomposed = "e\xcc\x81";
    EXPECT_TRUE(canonicallyEqual(composed, decomposed));
    EXPECT_EQ(nfc(decomposed), composed);
    EXPECT_EQ(nfd(composed), decomposed);
    EXPECT_EQ(compareScalars(composed, decomposed), std::strong_ordering::equal);
    EXPECT_EQ(compareScalars("Z", "a"), std::strong_ordering::less);
    EXPECT_EQ(compareCaseInsensitive("Z", "a"), std::weak_ordering::greater);
}

TEST(TextTests, LocalizedComparisonIgnoresCaseButNotAccents) {
    EXPECT_EQ(localizedCaseInsensitiveCompare("apple", "APPLE"), std::weak_ordering::equivalent);
    EXPECT_EQ(localizedCaseInsensitiveCompare("apple", "Banana"), std::weak_ordering::less);
    EXPECT_EQ(localizedCaseInsensitiveCompare("Zebra", "apple"), std::weak_ordering::greater);
    EXPECT_NE(localizedCaseInsensitiveCompare("resume", "r\xc3\xa9sum\xc3\xa9"),
              std::weak_ordering::equivalent);
    EXPECT_EQ(localizedCaseInsensitiveCompare("e\xcc\x81", "\xc3\x89"), std::weak_ordering::equivalent);

    EXPECT_TRUE(localizedCaseInsensitiveContains("Cr\xc3\xa8me", "CR\xc3\x88"));
    EXPECT_FALSE(localizedCaseInsensitiveContains("Cr\xc3\xa8me", "creme"));
}

TEST(TextTests, StandardComparisonOrdersDigitRunsAsNumbers) {
    EXPECT_EQ(localizedStandardCompare("item 9", "Item 10"), std::weak_ordering::less);
    EXPECT_EQ(localizedStandardCompare("v2.10", "v2.9"), std::weak_ordering::greater);
    EXPECT_EQ(localizedStandardCompare("Shop", "shop"), std::weak_ordering::equivalent);
    EXPECT_EQ(localizedStandardCompare("apple", "Banana"), std::weak_ordering::less);
    EXPECT_NE(localizedStandardCompare("resume", "r\xc3\xa9sum\xc3\xa9"), std::weak_ordering::equivalent);
    // The other flavour of collator is not disturbed by this one.
    EXPECT_EQ(localizedCaseInsensitiveCompare("item 9", "Item 10"), std::weak_ordering::greater);
}

TEST(TextTests, CollationLocaleComesFromTheEnvironment) {
    using Environment = std::map<std::string, std::string>;
    const struct {
        Environment environment;
        std::string expected;
    } cases[] = {
        {{}, ""},
        {{{"LANG", "sv_SE.UTF-8"}}, "sv_SE"},
        {{{"LANG", "sv_SE.UTF-8"}, {"LC_COLLATE", "de_DE.ISO-8859-1"}}, "de_DE"},
        {{{"LANG", "en_US"}, {"LC_COLLATE", "de_DE"}, {"LC_ALL", "sv_SE.UTF-8"}}, "sv_SE"},
        {{{"LANG", "sv_SE"}, {"LC_ALL", ""}}, "sv_SE"},
        {{{"LANG", "sv_SE"}, {"LC_ALL", "C"}}, ""},
        {{{"LANG", "C.UTF-8"}}, ""},
        {{{"LANG", "POSIX"}}, ""},
        {{{"LANG", "de_DE@euro"}}, "de_DE"},
        {{{"LANG", "zh-Hant-TW"}}, "zh-Hant-TW"},
        {{{"LANG", "../../tmp/x"}}, ""},
        {{{"LANG", "sv SE"}}, ""},
    };
    for (const auto& c : cases) {
        const auto lookup = [&](const char* name) -> const char* {
            const auto found = c.environment.find(name);
            return found == c.environment.end() ? nullptr : found->second.c_str();
        };
        EXPECT_EQ(collationLocaleName(lookup), c.expected) << c.expected;
    }
}

TEST(TextTests, LocalizedComparisonFollowsTheCollationLocale) {
    const char* apple = "\xc3\xa4pple"; // "äpple"
    const struct {
        const char* locale;
        const char* a;
        const char* b;
        std::weak_ordering expected;
    } cases[] = {
        {"", apple, "zebra", std::weak_ordering::less},
        {"de_DE", apple, "zebra", std::weak_ordering::less},
        {"sv_SE", apple, "zebra", std::weak_ordering::greater},
        {"sv_SE", "\xc3\x84PPLE", apple, std::weak_ordering::equivalent},
        {"sv_SE", "Zebra", "apple", std::weak_ordering::greater},
        {"xx_YY", apple, "zebra", std::weak_ordering::less},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(localizedCaseInsensitiveCompare(c.a, c.b, c.locale), c.expected) << c.locale << " " << c.a;
        EXPECT_EQ(localizedCaseInsensitiveSortKey(c.a, c.locale) <=>
                      localizedCaseInsensitiveSortKey(c.b, c.locale),
                  c.expected)
            << "sort keys order as the comparison does: " << c.locale << " " << c.a;
    }
}

TEST(TextTests, SortKeysOrderAsTheComparisonDoes) {
    // Long enough to outgrow a first guess at the key's size.
    const std::string longName(300, 'x');
    const std::vector<std::string> texts = {
        "apple", "APPLE", "Banana", "r\xc3\xa9sum\xc3\xa9", "resume",  "e\xcc\x81", "\xc3\x89", "",
        "a",     "Zebra", longName, longName + "y",         "item 10", "item 9"};
    for (const auto& a : texts) {
        for (const auto& b : texts) {
            EXPECT_EQ(localizedCaseInsensitiveSortKey(a) <=> localizedCaseInsensitiveSortKey(b),
                      localizedCaseInsensitiveCompare(a, b))
                << a << " / " << b;
        }
    }
}

// The process reads its locale once, so a fresh process is needed to see
// another one.
TEST(TextTests, ProcessCollationFollowsLCALL) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("LC_ALL", "sv_SE.UTF-8", 1);
            const bool after = localizedCaseInsensitiveCompare("\xc3\xa4pple", "zebra") > 0;
            std::_Exit(after && processCollationLocaleName() == "sv_SE" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(TextTests, CountsGraphemesAndScalars) {
    struct Case {
        const char* text;
        std::size_t graphemes;
        std::size_t scalars;
    };
    const Case cases[] = {
        {"", 0, 0},
        {"abc", 3, 3},
        {"e\xcc\x81", 1, 2},
        {"\xf0\x9f\x87\xab\xf0\x9f\x87\xb7\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa", 2, 4},         // two flags
        {"\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7", 1, 5}, // family
        {"\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", 1, 2},                                         // skin tone
        {"\r\n", 1, 2},
        {"a\r\nb", 3, 4},
        {"\r\r\n\n", 3, 4},
        {"\n\r", 2, 2},
        {"\r", 1, 1},
        {"\r\n\xcc\x81", 2, 3}, // a combining mark does not join a line break
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(graphemeCount(testCase.text), testCase.graphemes) << testCase.text;
        EXPECT_EQ(scalarCount(testCase.text), testCase.scalars) << testCase.text;
    }
}

TEST(TextTests, ReplacesInvalidUTF8AndShowsControls) {
    EXPECT_TRUE(isValidUTF8("a\xc3\xa9\xf0\x9f\x91\x8d"));
    const char* invalid[] = {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"};
    for (const char* text : invalid) {
        EXPECT_FALSE(isValidUTF8(text)) << text;
        EXPECT_TRUE(isValidUTF8(sanitizeUTF8(text))) << text;
    }
    EXPECT_EQ(sanitizeUTF8("a\xff"
                           "b"),
              "a\xef\xbf\xbd"
              "b");

    EXPECT_EQ(makeControlCharactersVisible("a\x1b[0m\xe2\x80\xae"
                                           "b\xc3\xa9\a\xe2\x80\x8b\xef\xbb\xbf"),
              "a\\u{001B}[0m\\u{202E}b\xc3\xa9\\u{0007}\\u{200B}\\u{FEFF}");
    // The table the tool uses without the Unicode database is that
    // database's format category.
    for (char32_t scalar = 0; scalar <= 0x10FFFF; ++scalar) {
        if (scalar >= 0xD800 && scalar <= 0xDFFF) {
            continue;
        }
        ASSERT_EQ(isFormatCharacter(scalar), generalCategory(scalar) == GeneralCategory::format)
            << std::hex << static_cast<unsigned>(scalar);
        ASSERT_EQ(isControlCharacter(scalar), generalCategory(scalar) == GeneralCategory::control)
            << std::hex << static_cast<unsigned>(scalar);
    }
    EXPECT_EQ(generalCategory(U'a'), GeneralCategory::letter);
    EXPECT_EQ(generalCategory(0x0301), GeneralCategory::mark);
    EXPECT_EQ(generalCategory(U'7'), GeneralCategory::number);
    EXPECT_EQ(generalCategory(U'\n'), GeneralCategory::control);
    EXPECT_EQ(generalCategory(0x200B), GeneralCategory::format);
    EXPECT_EQ(generalCategory(0x3000), GeneralCategory::separator);
    EXPECT_TRUE(isWhitespace(0x0085));
    EXPECT_FALSE(isWhitespace(0x200B));
}

TEST(TextTests, WalksScalarsAndCharacterPrefixes) {
    // "e" + combining acute, a flag (two regional indicators), then "x".
    const std::string text = "e\xcc\x81\xf0\x9f\x87\xa9\xf0\x9f\x87\xaax";
    EXPECT_EQ(graphemePrefixLength(text, 0), 0u);
    EXPECT_EQ(graphemePrefixLength(text, 1), 3u);
    EXPECT_EQ(graphemePrefixLength(text, 2), 11u);
    EXPECT_EQ(graphemePrefixLength(text, 3), text.size());
    EXPECT_EQ(graphemePrefixLength(text, 10), text.size());
    // ASCII takes a shorter road, where a CR LF pair is still one character.
    EXPECT_EQ(graphemePrefixLength("a\r\nb", 2), 3u);
    EXPECT_EQ(graphemePrefixLength("a\r\nb", 3), 4u);
    EXPECT_EQ(graphemePrefixLength("\r\r\n", 1), 1u);
    EXPECT_EQ(graphemePrefixLength("ab", 5), 2u);

    const auto first = decodeScalar(text, 0);
    EXPECT_EQ(first.scalar, U'e');
    EXPECT_EQ(first.length, 1u);
    EXPECT_EQ(decodeScalar(text, 3).scalar, 0x1F1E9u);
    // A truncated sequence still advances and never reads past the end.
    const auto cut = decodeScalar("\xf0\x9f", 0);
    EXPECT_EQ(cut.scalar, 0xFFFDu);
    EXPECT_GE(cut.length, 1u);
    EXPECT_LE(cut.length, 2u);

    EXPECT_TRUE(containsControlOrFormatCharacter("a\x07"));
    EXPECT_TRUE(containsControlOrFormatCharacter("a\xe2\x80\x8b")); // zero-width space
    EXPECT_FALSE(containsControlOrFormatCharacter("plain caf\xc3\xa9"));
}

} // namespace
TEST(TextTests, ABoundedSearchAnswersOrSaysItRanOutOfTime) {
    const Regex nested("(a+)+b");
    EXPECT_EQ(nested.containsWithin("xxaab", 10), true);
    EXPECT_EQ(nested.containsWithin("xxaac", 10), false);
    // Backtracking over every split of the run: without a limit this
    // search takes longer than the universe has; with one it gives up.
    EXPECT_EQ(nested.containsWithin(std::string(64, 'a') + "c", 1), std::nullopt);
}

TEST(TextTests, ComponentsKeepEmptyPieces) {
    const struct {
        std::string_view text;
        std::vector<std::string_view> parts;
    } cases[] = {
        {"", {""}}, {"a", {"a"}}, {"/a//b", {"", "a", "", "b"}}, {"a/", {"a", ""}}, {"/", {"", ""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::components(c.text, '/'), c.parts) << c.text;
    }
}

} // namespace quorvel::platform::text
