/*
 * Feeds otpauth links to OTPAuthParser and checks the account or the error that comes back. A
 * shared fixture supplies a fixed clock and a counting random source, so times can be compared
 * exactly. Tables cover accepted links, refused links with their error texts, and the defaults of
 * a new account. A last test cuts and alters seed links byte by byte and asks only that each
 * result is a usable account or a described error.
 */
#include "KeysteadCore/OTP/OTPAuthParser.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// "JBFHX9CSUMMI2IFV" in Base32.
const std::vector<std::uint8_t> secretBytes{'H', 'e', 'l', 'l', 'o', '!', 0xDE, 0xAD, 0xBE, 0xEF};

// Deterministic byte source: 1, 2, 3 and so on, wrapping from 255 to 0. The position carries over
// between calls, so a second short request gets other bytes than the first.
class CountingRandom final : public platform::crypto::RandomSource {
public:
    void fill(std::span<std::uint8_t> out) override {
        for (auto& byte : out) {
            byte = next_++;
        }
    }

private:
    std::uint8_t next_ = 1;
};

class OTPAuthParserTest : public ::testing::Test {
protected:
    // The parser is built from the clock and the random source, and members are initialised in
    // declaration order, so both must stay above it. GoogleTest makes a new fixture for each test,
    // which restarts the byte sequence.
    platform::FixedClock clock{platform::Date(1700000000s)};
    CountingRandom random;
    OTPAuthParser parser{clock, random};
};

struct Expected {
    std::string issuer{};
    std::string label = "jo";
    OTPType type = OTPType::totp;
    OTPAlgorithm algorithm = OTPAlgorithm::sha1;
    std::int64_t digits = 6;
    double period = 30;
    std::uint64_t counter = 0;
    std::vector<std::uint8_t> secret = secretBytes;
};

TEST_F(OTPAuthParserTest, ReadsLinks) {
    struct Case {
        const char* link;
        Expected expected;
    };
    // An issuer parameter beats the label prefix even when empty, but a bare "issuer" without "="
    // leaves the prefix in force. The label splits at its first colon, so "a:b:c" gives "a" and
    // "b:c", and blanks are trimmed only around such a split. "+" stays a plus sign, and the first
    // of two secrets counts. Numbers that cannot be read or do not fit keep their default: digits
    // of 2^63 stay 6 and a counter of 2^64 stays 0. Readable but odd values such as digits=-1 or
    // period=0 are kept.
    const Case cases[] = {
        {"otpauth://totp/ACME:jo?secret=JBFHX9CSUMMI2IFV", {.issuer = "ACME"}},
        {"OTPAUTH://TOTP/jo?SECRET=jbsw-y3dp-ehpk-3pxp", {}},
        {"otpauth://totp/ACME:jo?secret=JBFHX9CSUMMI2IFV&issuer=Other", {.issuer = "Other"}},
        {"otpauth://totp/ACME:jo?secret=JBFHX9CSUMMI2IFV&issuer=", {.issuer = ""}},
        {"otpauth://totp/ACME:jo?issuer&secret=JBFHX9CSUMMI2IFV", {.issuer = "ACME"}},
        {"otpauth://totp/%20jo%20?secret=JBFHX9CSUMMI2IFV", {.label = " jo "}},
        {"otpauth://totp/ACME%20:%20jo?secret=JBFHX9CSUMMI2IFV", {.issuer = "ACME"}},
        {"otpauth://totp/ACME%09Co%20:jo%20doe?secret=JBFHX9CSUMMI2IFV",
         {.issuer = "ACME\tCo", .label = "jo doe"}},
        {"otpauth://totp/a:b:c?secret=JBFHX9CSUMMI2IFV", {.issuer = "a", .label = "b:c"}},
        {"otpauth://totp?secret=JBFHX9CSUMMI2IFV", {.label = ""}},
        {"otpauth://totp/jo?secret=JBFHX9CSUMMI2IFV&issuer=A+B", {.issuer = "A+B"}},
        {"otpauth://totp/jo?secret=JBFHX9CSUMMI2IFV&secret=AB1C", {}},
        {"otpauth://hotp/jo?secret=JBFHX9CSUMMI2IFV&counter=42&period=15.5",
         {.type = OTPType::hotp, .period = 15.5, .counter = 42}},
        {"otpauth://totp/jo?secret=JBFHX9CSUMMI2IFV&algorithm=SHA512&digits=8",
         {.algorithm = OTPAlgorithm::sha512, .digits = 8}},
        {"otpauth://totp/jo?secret=JBFHX9CSUMMI2IFV&Algorithm=sha256&DIGITS=%2B7",
         {.algorithm = OTPAlgorithm::sha256, .digits = 7}},
        {"otpauth://totp/jo?secret=JBFHX9CSUMMI2IFV&algorithm=md5&digits=eight", {}},
        {"otpauth://totp/jo?secret=JBFHX9CSUMMI2IFV&digits=-1&counter=-5", {.digits = -1}},
        {"otpauth://totp/jo?secret=JBFHX9CSUMMI2IFV&digits=9223372036854775808&counter=18446744073709551616",
         {}},
        {"otpauth://totp/jo?secret=JBFHX9CSUMMI2IFV&digits=-9223372036854775808&counter=18446744073709551615",
         {.digits = INT64_MIN, .counter = UINT64_MAX}},
        {"otpauth://totp/jo?secret=JBFHX9CSUMMI2IFV&counter=-0&period=1e1", {.period = 10}},
        {"otpauth://totp/jo?secret=JBFHX9CSUMMI2IFV&counter=%2B7&period=-2", {.period = -2, .counter = 7}},
        {"otpauth://totp/jo?secret=JBFHX9CSUMMI2IFV&period=abc", {}},
        {"otpauth://totp/jo?secret=JBFHX9CSUMMI2IFV&period=15s", {}},
        {"otpauth://totp/jo?secret=JBFHX9CSUMMI2IFV&period=%2015", {}},
        {"otpauth://totp/jo?secret=JBFHX9CSUMMI2IFV&period=", {}},
        {"otpauth://totp/jo?secret=JBFHX9CSUMMI2IFV&period=0", {.period = 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        const auto result = parser.parse(c.link);
        // Ends the whole test at the first refused link, because value() on a failed result
        // throws.
        ASSERT_TRUE(result) << result.error().description();
        const auto& account = result.value();
        const auto& e = c.expected;
        EXPECT_EQ(account.issuer, e.issuer);
        EXPECT_EQ(account.label, e.label);
        EXPECT_EQ(account.type, e.type);
        EXPECT_EQ(account.algorithm, e.algorithm);
        EXPECT_EQ(account.digits, e.digits);
        // Exact comparison works because the periods in the table, such as 15.5 and 10, have exact
        // double values.
        EXPECT_EQ(account.period, e.period);
        EXPECT_EQ(account.counter, e.counter);
        EXPECT_EQ(account.secret, platform::SecretBytes(e.secret));
    }
}

// The same link is parsed twice to show that the id does not derive from the link's content. Both
// timestamps can be compared for equality because the clock stands still.
TEST_F(OTPAuthParserTest, NewAccountsAreFreshAndCliEnabled) {
    const auto first = parser.parse("otpauth://totp/jo?secret=JBFHX9CSUMMI2IFV").value();
    const auto second = parser.parse("otpauth://totp/jo?secret=JBFHX9CSUMMI2IFV").value();
    EXPECT_NE(first.id(), second.id());
    EXPECT_EQ(first.createdAt, clock.now());
    EXPECT_EQ(first.lastUsed, clock.now());
    EXPECT_TRUE(first.isCliEnabled);
    EXPECT_FALSE(first.isFavorite || first.isScraped || first.isExcludedFromWatch);
    EXPECT_FALSE(first.folderPath || first.icon || first.hosts);
}

TEST_F(OTPAuthParserTest, RefusesLinksItCannotUse) {
    struct Case {
        const char* link;
        OTPAuthError error;
        const char* description;
    };
    // The rows also pin which error wins. A link with period=nan and no secret reports the missing
    // secret, so that check comes before the period's. A broken escape anywhere in the query, as
    // in "x=%zz", makes even a good secret count as missing. With two secrets the first decides:
    // "AB1C" contains a 1, which Base32 lacks, and the valid second one does not rescue it.
    // Schemes are reported in lower case, and "1e999" is refused because it overflows a double.
    const Case cases[] = {
        {"totp/jo?secret=JBFHX9CSUMMI2IFV", OTPAuthError::invalidScheme(std::nullopt),
         "URL scheme missing. Must be 'otpauth'."},
        {"ftp://totp/jo?secret=JBFHX9CSUMMI2IFV", OTPAuthError::invalidScheme("ftp"),
         "Invalid URL scheme: 'ftp'. Must be 'otpauth'."},
        {"HTTPS://totp/jo?secret=JBFHX9CSUMMI2IFV", OTPAuthError::invalidScheme("https"),
         "Invalid URL scheme: 'https'. Must be 'otpauth'."},
        {"otpauth-migration://offline?data=CjEKCkhlbGxvId6tvu8", OTPAuthError::migrationNotSupported(),
         "Google Authenticator export codes (otpauth-migration) are not yet supported."},
        {"OTPAUTH-MIGRATION://offline", OTPAuthError::migrationNotSupported(),
         "Google Authenticator export codes (otpauth-migration) are not yet supported."},
        {"otpauth://steam/jo?secret=JBFHX9CSUMMI2IFV", OTPAuthError::invalidHost(),
         "URL host must be 'totp' or 'hotp'."},
        {"otpauth:/totp/jo?secret=JBFHX9CSUMMI2IFV", OTPAuthError::invalidHost(),
         "URL host must be 'totp' or 'hotp'."},
        {"otpauth://totp/jo", OTPAuthError::missingSecret(), "The 'secret' parameter is missing."},
        {"otpauth://totp/jo?issuer=ACME", OTPAuthError::missingSecret(),
         "The 'secret' parameter is missing."},
        {"otpauth://totp/jo?secret", OTPAuthError::missingSecret(), "The 'secret' parameter is missing."},
        // A secret that decodes to nothing gives no code at all.
        {"otpauth://totp/jo?secret=&issuer=A+B", OTPAuthError::missingSecret(),
         "The 'secret' parameter is missing."},
        {"otpauth://totp/jo?secret=%20-%20&issuer=A", OTPAuthError::missingSecret(),
         "The 'secret' parameter is missing."},
        {"otpauth://totp/jo?secret=====", OTPAuthError::missingSecret(),
         "The 'secret' parameter is missing."},
        {"otpauth://totp/jo?secret=AB1C", OTPAuthError::missingSecret(),
         "The 'secret' parameter is missing."},
        {"otpauth://totp/jo?secret=AB1C&secret=JBFHX9CSUMMI2IFV", OTPAuthError::missingSecret(),
         "The 'secret' parameter is missing."},
        {"otpauth://totp/jo?secret=JBFHX9CSUMMI2IFV&x=%zz", OTPAuthError::missingSecret(),
         "The 'secret' parameter is missing."},
        {"otpauth://totp/j o?secret=JBFHX9CSUMMI2IFV", OTPAuthError::malformedURL(), "The URL is malformed."},
        {"otpauth://totp:x/jo?secret=JBFHX9CSUMMI2IFV", OTPAuthError::malformedURL(),
         "The URL is malformed."},
        {"otpauth://totp/%FF?secret=JBFHX9CSUMMI2IFV", OTPAuthError::malformedURL(), "The URL is malformed."},
        {"", OTPAuthError::malformedURL(), "The URL is malformed."},
        // A period that is no finite number could never be stored.
        {"otpauth://totp/jo?secret=JBFHX9CSUMMI2IFV&period=nan", OTPAuthError::malformedURL(),
         "The URL is malformed."},
        {"otpauth://totp/jo?secret=JBFHX9CSUMMI2IFV&period=NAN(1)", OTPAuthError::malformedURL(),
         "The URL is malformed."},
        {"otpauth://totp/jo?secret=JBFHX9CSUMMI2IFV&period=inf", OTPAuthError::malformedURL(),
         "The URL is malformed."},
        {"otpauth://totp/jo?secret=JBFHX9CSUMMI2IFV&period=-Infinity", OTPAuthError::malformedURL(),
         "The URL is malformed."},
        {"otpauth://totp/jo?secret=JBFHX9CSUMMI2IFV&period=1e999", OTPAuthError::malformedURL(),
         "The URL is malformed."},
        {"otpauth://totp/jo?period=nan", OTPAuthError::missingSecret(), "The 'secret' parameter is missing."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        const auto result = parser.parse(c.link);
        // Guards the error() calls below, which are meant for a failed result.
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error) << result.error().description();
        EXPECT_EQ(result.error().description(), c.description);
        // Reading the value of a failed result throws the error itself. The cast to void marks the
        // result as deliberately unused.
        EXPECT_THROW((void)result.value(), OTPAuthError);
    }

    // The 25-character prefix puts the link 25 characters over the limit. "A" is a valid Base32
    // character, so it is the length that gets the link refused, not the secret's content.
    const auto huge = "otpauth://totp/jo?secret=" + std::string(OTPAuthParser::maxLinkLength, 'A');
    EXPECT_EQ(parser.parse(huge).error(), OTPAuthError::malformedURL());
}

// A missing scheme and an empty one are different errors, as are two different scheme names. The
// table of refused links depends on this: if equality ignored the payload, reporting the wrong
// scheme would still pass its error comparison.
TEST(OTPAuthError, SchemePayloadTakesPartInEquality) {
    EXPECT_EQ(OTPAuthError::invalidScheme(std::nullopt), OTPAuthError::invalidScheme(std::nullopt));
    EXPECT_NE(OTPAuthError::invalidScheme(std::nullopt), OTPAuthError::invalidScheme(""));
    EXPECT_NE(OTPAuthError::invalidScheme("ftp"), OTPAuthError::invalidScheme("http"));
    EXPECT_NE(OTPAuthError::invalidHost(), OTPAuthError::missingSecret());
}

// Truncated and corrupted links must parse or fail cleanly, which the
// sanitizers check along the way.
TEST_F(OTPAuthParserTest, SurvivesTruncatedAndCorruptedLinks) {
    // Between them the seeds hold percent escapes, a fragment, user info, a bracketed IPv6 host
    // with a port, and the migration scheme, so that the edits below hit each kind of syntax.
    const std::string seeds[] = {
        "otpauth://totp/ACME%20Co:jo%40example.com?secret=JBFHX9CSUMMI2IFV&issuer=ACME&algorithm=SHA256&"
        "digits=8&period=15.5&counter=7",
        "otpauth://hotp/%E2%82%AC:x?SECRET=jbsw-y3dp&Digits=%2B9&counter=-0#frag",
        "otpauth://user@[::1]:443/a?b",
        "otpauth-migration://offline?data=abc",
    };
    const unsigned char replacements[] = {0x00, 0x20, 0x23, 0x25, 0x2F, 0x3A,
                                          0x3D, 0x3F, 0x40, 0x5B, 0x80, 0xFF};
    // Whether a damaged link still parses is left open. A success must carry the default CLI flag
    // and a failure must have a description, so both branches read from the result. An exception
    // would fail the test.
    auto check = [this](const std::string& link) {
        const auto result = parser.parse(link);
        EXPECT_TRUE(result ? result.value().isCliEnabled : !result.error().description().empty());
    };
    for (const auto& seed : seeds) {
        // The bound is inclusive: length 0 gives the empty link and the last round gives the seed
        // unchanged.
        for (std::size_t length = 0; length <= seed.size(); ++length) {
            check(seed.substr(0, length));
        }
        for (std::size_t i = 0; i < seed.size(); ++i) {
            for (const auto replacement : replacements) {
                auto mutated = seed;
                mutated[i] = static_cast<char>(replacement);
                check(mutated);
            }
            auto flipped = seed;
            // Flipping this bit swaps the case of an ASCII letter ("o" 0x6F becomes "O" 0x4F) and
            // turns digits and most punctuation into control characters, for example "1" 0x31 into
            // 0x11. The XOR yields an int, hence the cast back.
            flipped[i] = static_cast<char>(seed[i] ^ 0x20);
            check(flipped);
        }
    }
}

} // namespace
} // namespace quorvel
