/*
 * Pins down what URL::parse accepts, how it divides the text, and how percent-escapes are decoded
 * and encoded. Accepted text is read through two kinds of accessor: raw ones that return a
 * component as written, and decoding ones that can themselves come back empty when an escape is
 * bad. The tests share no state, so they can run in any order. The last one compares no results
 * and only drives parser and decoders over damaged input.
 */
#include "Platform/URL/URL.hpp"

#include <gtest/gtest.h>

namespace quorvel::platform {
namespace {

TEST(URLTests, SplitsComponents) {
    struct Case {
        const char* text;
        std::optional<std::string> scheme;
        std::optional<std::string> host;
        std::optional<int> port;
        std::string rawPath;
        // An absent component is nullopt and a present but empty one is "", and the table keeps
        // the two apart.
        std::optional<std::string> query;
        std::optional<std::string> fragment;
    };
    const Case cases[] = {
        {"otpauth://totp/ACME%20Co:jo%20doe?secret=JBSW&issuer=A", "otpauth", "totp", std::nullopt,
         "/ACME%20Co:jo%20doe", "secret=JBSW&issuer=A", std::nullopt},
        {"OTPAUTH://TOTP/jo?SECRET=S", "otpauth", "TOTP", std::nullopt, "/jo", "SECRET=S", std::nullopt},
        {"otpauth-migration://offline?data=x", "otpauth-migration", "offline", std::nullopt, "", "data=x",
         std::nullopt},
        {"https://user@example.com:8443/a/b?x=1#top", "https", "example.com", 8443, "/a/b", "x=1", "top"},
        {"http://[::1]:80/", "http", "::1", 80, "/", std::nullopt, std::nullopt},
        {"http://example.com:/", "http", "example.com", std::nullopt, "/", std::nullopt, std::nullopt},
        {"mailto:jo@example.com", "mailto", std::nullopt, std::nullopt, "jo@example.com", std::nullopt,
         std::nullopt},
        {"relative/path?q", std::nullopt, std::nullopt, std::nullopt, "relative/path", "q", std::nullopt},
        {"file:///tmp/a", "file", "", std::nullopt, "/tmp/a", std::nullopt, std::nullopt},
    };
    for (const auto& testCase : cases) {
        const auto url = URL::parse(testCase.text);
        ASSERT_TRUE(url) << testCase.text;
        EXPECT_EQ(url->scheme(), testCase.scheme) << testCase.text;
        EXPECT_EQ(url->host(), testCase.host) << testCase.text;
        EXPECT_EQ(url->port(), testCase.port) << testCase.text;
        EXPECT_EQ(url->rawPath(), testCase.rawPath) << testCase.text;
        EXPECT_EQ(url->rawQuery(), testCase.query) << testCase.text;
        EXPECT_EQ(url->fragment(), testCase.fragment) << testCase.text;
    }
    // path() and user() decode what rawPath() leaves alone, so %20 becomes a space and %40 an @
    // that doesn't end the user part.
    EXPECT_EQ(URL::parse("otpauth://totp/ACME%20Co:jo%20doe")->path(), "/ACME Co:jo doe");
    EXPECT_EQ(URL::parse("https://j%40o@x/")->user(), "j@o");
}

TEST(URLTests, RefusesTextThatIsNotAURL) {
    // Port 99999 is above 65535, and 8a is not a number. A bad escape in the host fails the whole
    // parse, unlike one in the path or query.
    const char* rejected[] = {
        "",
        "http://exa mple.com/",
        "otpauth://totp/jo doe?secret=S",
        "http://host:99999/",
        "http://host:8a/",
        "ht tp://x",
        "1http://x",
        "http://ho%zzst/",
        "http://x/\xc3\xa9",
        "http://x/a\"b",
        "http://[::1/",
        "http://x/?a=<b>",
    };
    for (const char* text : rejected) {
        EXPECT_FALSE(URL::parse(text).has_value()) << text;
    }
}

TEST(URLTests, QueryItemsArePercentDecodedWithPlusKept) {
    const auto items = URL::parse("otpauth://totp/x?a=1&b&c=&d=x+y&e=%41%3D&a=2")->queryItems();
    ASSERT_TRUE(items);
    const std::vector<std::pair<std::string, std::optional<std::string>>> expected = {
        {"a", "1"}, {"b", std::nullopt}, {"c", ""}, {"d", "x+y"}, {"e", "A="}, {"a", "2"}};
    // Has to stop the test on a mismatch, since the loop indexes items by the expected size.
    ASSERT_EQ(items->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*items)[i].name, expected[i].first);
        EXPECT_EQ((*items)[i].value, expected[i].second);
    }
    // No query at all gives nullopt, and so does a single undecodable item. Parsing still succeeds
    // for both %zz texts; only the decoding accessor reports the bad escape.
    EXPECT_FALSE(URL::parse("otpauth://totp/x")->queryItems());
    EXPECT_FALSE(URL::parse("otpauth://totp/x?a=%zz")->queryItems());
    EXPECT_FALSE(URL::parse("otpauth://totp/%zz")->path());
}

TEST(URLTests, PercentCodingRoundTrips) {
    EXPECT_EQ(percentDecode("a%20b%2fc"), "a b/c");
    EXPECT_EQ(percentDecode("%C3%A9"), "\xc3\xa9");
    // Decoded bytes must form UTF-8: FF never occurs in it, and C3 lacks its second byte. %4 is
    // short of a digit.
    EXPECT_FALSE(percentDecode("%FF"));
    EXPECT_FALSE(percentDecode("%C3"));
    EXPECT_FALSE(percentDecode("%4"));
    // The second argument names characters to leave unescaped, here the slash.
    EXPECT_EQ(percentEncode("a b/\xc3\xbc~%", "/"), "a%20b/%C3%BC~%25");
    EXPECT_EQ(percentDecode(percentEncode("x:y@z?&=#")), "x:y@z?&=#");
}

TEST(URLTests, SurvivesTruncatedAndFlippedInput) {
    const std::string seeds[] = {"otpauth://totp/ACME%20Co:jo?secret=JBSW&issuer=A%C3%A9#f",
                                 "https://u:p@[::1]:8443/a/b?x=1&y"};
    // Refusal is a fine outcome here; what matters is that neither parsing nor decoding crashes.
    const auto exercise = [](const std::string& text) {
        if (const auto url = URL::parse(text)) {
            (void)url->path();
            (void)url->queryItems();
        }
    };
    for (const auto& seed : seeds) {
        ASSERT_TRUE(URL::parse(seed)) << seed;
        // Runs from the empty text to the whole seed, so cuts also land inside escapes: the first
        // 20 characters of the first seed end in a bare "%".
        for (std::size_t length = 0; length <= seed.size(); ++length) {
            exercise(seed.substr(0, length));
        }
        for (std::size_t i = 0; i < seed.size(); ++i) {
            // For 'o' (0x6F), 0x20 gives 'O' and 0x80 gives the non-ASCII byte 0xEF.
            for (const unsigned char mask : {0x01, 0x20, 0x80, 0xFF}) {
                std::string mutated = seed;
                mutated[i] = static_cast<char>(static_cast<unsigned char>(mutated[i]) ^ mask);
                exercise(mutated);
            }
        }
    }
}

} // namespace
} // namespace quorvel::platform
