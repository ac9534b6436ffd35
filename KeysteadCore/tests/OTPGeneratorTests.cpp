/*
 * Checks the one-time codes of OTPGenerator against published test vectors and independently
 * computed values. HOTP is pinned first, and some TOTP tests then compare with HOTP at the
 * expected counter, which isolates the step calculation. TOTP is called both with whole seconds
 * and with a clock date, and the two must agree wherever the clock can hold the time. The
 * remaining tests cover the digit range, inputs that yield the placeholder instead of a code, and
 * an empty secret.
 */
#include "KeysteadCore/OTP/OTPGenerator.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {
namespace {

std::vector<std::uint8_t> asciiBytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// Converts fractional seconds to the clock's own tick, truncating toward zero. Negative values
// pass through, which the placeholder test needs for dates before 1970.
platform::Date atSeconds(double secondsSince1970) {
    return platform::Date(std::chrono::duration_cast<platform::Date::duration>(
        std::chrono::duration<double>(secondsSince1970)));
}

const auto rfc4226Secret = asciiBytes("12345678901234567890");

TEST(OTPGenerator, HOTPMatchesRFC4226) {
    struct Case {
        std::uint64_t counter;
        const char* sixDigits;
        const char* tenDigits; // the whole truncated value, zero-padded
    };
    // The six-digit code is the last six digits of the ten-digit one: for counter 0, 1284755224
    // modulo 10^6 is 755224. The truncated value has 31 bits, at most 2147483647, so ten digits
    // always show all of it.
    const Case cases[] = {
        {0, "755224", "1284755224"}, {1, "287082", "1094287082"}, {2, "359152", "0137359152"},
        {3, "969429", "1726969429"}, {4, "338314", "1640338314"}, {5, "254676", "0868254676"},
        {6, "287922", "1918287922"}, {7, "162583", "0082162583"}, {8, "399871", "0673399871"},
        {9, "520489", "0645520489"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OTPGenerator::generateHOTP(rfc4226Secret, c.counter, 6, OTPAlgorithm::sha1), c.sixDigits);
        EXPECT_EQ(OTPGenerator::generateHOTP(rfc4226Secret, c.counter, 10, OTPAlgorithm::sha1), c.tenDigits);
    }
}

TEST(OTPGenerator, TOTPMatchesRFC6238ForEveryHash) {
    // Each hash gets a key as long as its digest: 20, 32 and 64 bytes. Using one key for all three
    // would not reproduce the expected codes.
    const auto sha1Key = asciiBytes("12345678901234567890");
    const auto sha256Key = asciiBytes("12345678901234567890123456789012");
    const auto sha512Key = asciiBytes("1234567890123456789012345678901234567890123456789012345678901234");
    struct Case {
        std::int64_t seconds;
        const char* sha1;
        const char* sha256;
        const char* sha512;
    };
    // Second 59 lies in step 1, so its SHA-1 code 94287082 is the HOTP value 1094287082 for
    // counter 1 cut to eight digits. 1111111109 and 1111111111 are two seconds apart but fall in
    // steps 37037036 and 37037037.
    const Case cases[] = {
        {59, "94287082", "46119246", "90693936"},         {1111111109, "07081804", "68084774", "25091201"},
        {1111111111, "14050471", "67062674", "99943326"}, {1234567890, "89005924", "91819424", "93441116"},
        {2000000000, "69279037", "90698825", "38618901"}, {20000000000, "65353130", "77737706", "47863826"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(OTPGenerator::generateTOTP(sha1Key, c.seconds, 30, 8, OTPAlgorithm::sha1), c.sha1);
        EXPECT_EQ(OTPGenerator::generateTOTP(sha256Key, c.seconds, 30, 8, OTPAlgorithm::sha256), c.sha256);
        EXPECT_EQ(OTPGenerator::generateTOTP(sha512Key, c.seconds, 30, 8, OTPAlgorithm::sha512), c.sha512);
        // The clock's nanosecond range ends in 2262.
        if (c.seconds < 9'000'000'000) {
            const platform::Date date{std::chrono::seconds(c.seconds)};
            EXPECT_EQ(OTPGenerator::generateTOTP(sha1Key, date, 30, 8, OTPAlgorithm::sha1), c.sha1);
            EXPECT_EQ(OTPGenerator::generateTOTP(sha256Key, date, 30, 8, OTPAlgorithm::sha256), c.sha256);
            EXPECT_EQ(OTPGenerator::generateTOTP(sha512Key, date, 30, 8, OTPAlgorithm::sha512), c.sha512);
        }
    }
}

// Codes of whole periods checked against oathtool --totp -d 8 -s <period>s -N @<seconds>.
TEST(OTPGenerator, FarDatesKeepWholeSecondsExact) {
    constexpr auto maxSeconds = std::numeric_limits<std::int64_t>::max();
    // The clock's nanosecond range ends in 2262.
    constexpr auto lastDate =
        std::chrono::floor<std::chrono::seconds>(platform::Date::duration::max()).count();
    const auto placeholder = std::string(OTPGenerator::uncomputableCode);
    struct Case {
        std::int64_t seconds;
        double period;
        std::string code;
    };
    // 6662920185 is exactly 444194679 times 15, so rounding the time down at all would give the
    // code of the step before. 9007199254740992 is 2^53, which a double holds exactly, and a
    // period of 0.5 turns it into counter 2^54. One second more has no exact double, so the
    // fractional period gets the placeholder, while whole periods work up to the largest 64-bit
    // second.
    const Case cases[] = {
        // A period starts exactly here: the nanosecond count lies above
        // 2^62, where one double cannot hold it.
        {6662920185, 15, "12288765"},
        {9223372036, 15, "56433509"},
        {maxSeconds, 1, "50181742"},
        {maxSeconds, 30, "48451934"},
        {9007199254740992, 0.5, "32766594"},
        // Beyond 2^53 a fractional period would work on a rounded date.
        {9007199254740993, 0.5, placeholder},
        {maxSeconds, 0.25, placeholder},
        {-1, 30, placeholder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.seconds) + " / " + std::to_string(c.period));
        EXPECT_EQ(OTPGenerator::generateTOTP(rfc4226Secret, c.seconds, c.period, 8, OTPAlgorithm::sha1),
                  c.code);
        // Later seconds would overflow the clock's duration, so they are tested through the
        // integer overload alone. The row with -1 passes this condition and must give the
        // placeholder both ways.
        if (c.seconds <= lastDate) {
            const platform::Date date{std::chrono::seconds(c.seconds)};
            EXPECT_EQ(OTPGenerator::generateTOTP(rfc4226Secret, date, c.period, 8, OTPAlgorithm::sha1),
                      c.code);
        }
    }
}

// Dates read from a number of seconds, as stored formats and the wire give
// them, at the first second of a step after 2116; codes checked against
// oathtool --totp -d 7 -s <period>s -N @<seconds>.
TEST(OTPGenerator, DatesReadFromSecondsGiveTheCodeOfTheirStep) {
    // Each time is a multiple of its period, for example 4961806005 = 330787067 * 15. An error of
    // one tick downwards in the conversion to a date would therefore show up as the previous
    // step's code.
    const struct {
        double seconds;
        double period;
        const char* code;
    } cases[] = {
        {4961806005, 15, "6768279"}, {4961806005, 5, "5937330"},  {6662920185, 1, "1018089"},
        {6662920185, 15, "2288765"}, {6662920200, 30, "8087188"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.seconds) + " / " + std::to_string(c.period));
        const auto whole = static_cast<std::int64_t>(c.seconds);
        EXPECT_EQ(OTPGenerator::generateTOTP(rfc4226Secret, whole, c.period, 7, OTPAlgorithm::sha1), c.code);
        EXPECT_EQ(OTPGenerator::generateTOTP(rfc4226Secret, platform::dateFromSecondsSince1970(c.seconds),
                                             c.period, 7, OTPAlgorithm::sha1),
                  c.code);
        // The same instant counted from the reference date: the offset is taken off here, so the
        // result must match the two calls above.
        EXPECT_EQ(OTPGenerator::generateTOTP(rfc4226Secret,
                                             platform::dateFromSecondsSinceReferenceDate(
                                                 c.seconds - platform::kReferenceDateOffsetSeconds),
                                             c.period, 7, OTPAlgorithm::sha1),
                  c.code);
    }
}

TEST(OTPGenerator, TOTPUsesTheTimeStepContainingTheDate) {
    struct Case {
        double seconds;
        double period;
        std::uint64_t counter;
    };
    // A step includes its first instant and excludes its end: 59 is in step 1 and 60 in step 2.
    // 4294967326 divided by 30 gives 143165577, whereas seconds cut to 32 bits would leave 30 and
    // counter 1. Periods need not be whole: 10 / 2.5 is 4.
    const Case cases[] = {
        {29.999, 30, 0}, {59, 30, 1}, {60, 30, 2}, {0, 30, 0}, {4294967296.0 + 30, 30, 143165577},
        {10, 2.5, 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            OTPGenerator::generateTOTP(rfc4226Secret, atSeconds(c.seconds), c.period, 6, OTPAlgorithm::sha1),
            OTPGenerator::generateHOTP(rfc4226Secret, c.counter, 6, OTPAlgorithm::sha1))
            << c.seconds << " / " << c.period;
    }
}

TEST(OTPGenerator, DigitsSetTheWidthUpToEighteen) {
    struct Case {
        std::int64_t digits;
        const char* code;
    };
    // Zero digits gives "0" rather than empty text. Eighteen digits puts eight zeros before the
    // ten-digit value 1284755224.
    const Case cases[] = {
        {0, "0"},
        {1, "4"},
        {9, "284755224"},
        {18, "000000001284755224"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OTPGenerator::generateHOTP(rfc4226Secret, 0, c.digits, OTPAlgorithm::sha1), c.code);
    }
}

TEST(OTPGenerator, InputsWithoutACodeYieldThePlaceholder) {
    const auto placeholder = std::string(OTPGenerator::uncomputableCode);
    const auto maxInt = std::numeric_limits<std::int64_t>::max();
    const auto minInt = std::numeric_limits<std::int64_t>::min();
    // The values just outside the accepted range of 0 to 18, then both ends of the integer type.
    for (const std::int64_t digits : {std::int64_t{-1}, std::int64_t{19}, maxInt, minInt}) {
        EXPECT_EQ(OTPGenerator::generateHOTP(rfc4226Secret, 0, digits, OTPAlgorithm::sha1), placeholder)
            << digits;
        EXPECT_EQ(OTPGenerator::generateTOTP(rfc4226Secret, atSeconds(59), 30, digits, OTPAlgorithm::sha1),
                  placeholder)
            << digits;
    }

    struct Case {
        double seconds;
        double period;
    };
    const double infinity = std::numeric_limits<double>::infinity();
    // An infinite period would otherwise divide to 0 and pass as counter 0, and -0.5 / 30 would
    // also become 0 if truncated toward zero. NaN fails every ordered comparison, so a plain
    // "period <= 0" test would let it through. 2e9 / 1e-12 is 2e21, well above 2^64.
    const Case cases[] = {
        {59, 0},
        {59, -30},
        {59, std::nan("")},
        {59, infinity},
        {-0.5, 30},
        {-1e9, 30},
        // The quotient passes 2^64 and has no 64-bit counter.
        {2e9, 1e-12},
        {2e9, std::numeric_limits<double>::denorm_min()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            OTPGenerator::generateTOTP(rfc4226Secret, atSeconds(c.seconds), c.period, 6, OTPAlgorithm::sha1),
            placeholder)
            << c.seconds << " / " << c.period;
    }
}

// HMAC accepts an empty key, so the generator returns a code here although the parser refuses
// links whose secret decodes to nothing. Only the shape is checked, six decimal digits, for each
// algorithm in the list.
TEST(OTPGenerator, EmptySecretStillYieldsACode) {
    for (const auto algorithm : allOTPAlgorithms) {
        const auto code = OTPGenerator::generateHOTP({}, 1, 6, algorithm);
        EXPECT_EQ(code.size(), 6u);
        EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos) << code;
    }
}

} // namespace
} // namespace quorvel
