/*
 * Pins down which locale dates are written in, and that formatting calls given no locale really
 * use it. The rule itself is checked through a lookup over a plain map, so the real environment
 * stays untouched. Its effect on formatting is checked in child processes that change their own
 * variables and report back through their exit code.
 */
#include "Platform/Text/DateFormat.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

namespace quorvel::platform::text {
namespace {

// 1 January 2027, 10:53:00 UTC.
constexpr double newYear = 1'798'761'600 + 10 * 3'600 + 53 * 60;

TEST(DateFormatTests, DateLocaleComesFromTheEnvironmentAndCIsTheProductsOwn) {
    using Environment = std::map<std::string, std::string>;
    // LC_ALL outranks LC_TIME, which outranks LANG, and an empty value counts as unset. The
    // codeset and modifier are cut off, so "fr_FR@euro" gives "fr_FR". A value not shaped like a
    // locale name, such as a path, falls back to en_US.
    const struct {
        Environment environment;
        std::string expected;
    } cases[] = {
        {{}, "en_US"},
        {{{"LANG", "C"}}, "en_US"},
        {{{"LANG", "C.UTF-8"}}, "en_US"},
        {{{"LANG", "POSIX"}}, "en_US"},
        {{{"LANG", ""}}, "en_US"},
        {{{"LANG", "de_DE.UTF-8"}, {"LC_ALL", "C"}}, "en_US"},
        {{{"LANG", "C.UTF-8"}, {"LC_TIME", "de_DE.UTF-8"}}, "de_DE"},
        {{{"LANG", "en_GB.UTF-8"}}, "en_GB"},
        {{{"LANG", "sv_SE"}, {"LC_ALL", ""}}, "sv_SE"},
        {{{"LANG", "fr_FR@euro"}}, "fr_FR"},
        {{{"LANG", "../../tmp/x"}}, "en_US"},
    };
    for (const auto& c : cases) {
        // Answers as getenv does, with null for an unset name. The pointer stays valid because the
        // map outlives the call.
        const auto lookup = [&](const char* name) -> const char* {
            const auto found = c.environment.find(name);
            return found == c.environment.end() ? nullptr : found->second.c_str();
        };
        std::string described;
        for (const auto& [name, value] : c.environment) {
            described += name + "=" + value + " ";
        }
        EXPECT_EQ(dateLocaleName(lookup), c.expected) << described;
    }
}

// The process reads its locale once, so each environment needs a fresh
// process: under the C locale, set or not, dates and ages read as en_US
// writes them, never as ICU's root ("2027 M01 1", "-58 s").
TEST(DateFormatTests, TheProcessWritesDatesAsEnUSUnderTheCLocale) {
    // This style starts the test binary anew for the child, so no locale already read by the
    // parent is carried over.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string expectedDate = formatDate(newYear, "yMMMd", "en_US");
    ASSERT_EQ(expectedDate, "Jan 1, 2027");
    EXPECT_EQ(formatRelativeDate(newYear - 58, newYear, "en_US"), "58 sec. ago");
    // A named locale keeps its own way of writing.
    EXPECT_NE(formatDate(newYear, "yMMMd", "de_DE"), expectedDate);
    const struct {
        const char* lang;
        const char* locale;
    } cases[] = {
        {nullptr, "en_US"}, {"C", "en_US"},           {"C.UTF-8", "en_US"},
        {"POSIX", "en_US"}, {"de_DE.UTF-8", "de_DE"},
    };
    for (const auto& c : cases) {
        // The variables must be set before the first formatting call, since the locale is read
        // once.
        EXPECT_EXIT(
            {
                ::unsetenv("LC_ALL");
                ::unsetenv("LC_TIME");
                if (c.lang == nullptr) {
                    ::unsetenv("LANG");
                } else {
                    ::setenv("LANG", c.lang, 1);
                }
                ::setenv("TZ", "UTC", 1);
                const bool dated = formatDate(newYear, "yMMMd") == formatDate(newYear, "yMMMd", c.locale);
                const bool aged = formatRelativeDate(newYear - 58, newYear) ==
                                  formatRelativeDate(newYear - 58, newYear, c.locale);
                std::_Exit(dated && aged ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << (c.lang == nullptr ? "LANG unset" : c.lang);
    }
}

} // namespace
} // namespace quorvel::platform::text
