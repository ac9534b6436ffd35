/*
 * Checks the conversions between Date, ISO 8601 text and seconds held in a double, counted from
 * 1970 or from 2001. Expected instants are built from integer counts, so rounding in the double
 * conversions can't hide in the expected side. Much of the weight lies on dates near the ends of
 * the clock's range, where a double can no longer hold the nanosecond count exactly.
 */
#include "Platform/Files/Date.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvel::platform {
namespace {

using namespace std::chrono_literals;

Date at(std::int64_t secondsSince1970) {
    return Date{std::chrono::seconds{secondsSince1970}};
}

TEST(DateTests, ParsesZonesAndOffsetsToTheSameInstant) {
    constexpr std::int64_t kInstant = 1704164645; // 2024-01-02T03:04:05Z
    struct Case {
        const char* text;
        FractionalSeconds fractions;
        std::optional<Date> expected;
    };
    const auto refused = FractionalSeconds::refused;
    const auto accepted = FractionalSeconds::accepted;
    // An offset is subtracted to reach UTC: 05:04:05+02:00 is 03:04:05Z, and 22:34:05-04:30 is
    // 03:04:05Z on the next day. Parsing is strict: a leap second, hour 24, lower-case letters, an
    // offset without its colon and a trailing space are refused rather than repaired. With
    // fractions accepted, the point still needs a digit after it.
    const Case cases[] = {
        {"2024-01-02T03:04:05Z", refused, at(kInstant)},
        {"2024-01-02T05:04:05+02:00", refused, at(kInstant)},
        {"2024-01-01T22:34:05-04:30", refused, at(kInstant)},
        {"2024-01-02T03:04:05.250Z", refused, std::nullopt},
        {"2024-01-02T03:04:05.250Z", accepted, at(kInstant) + 250ms},
        {"2024-01-02T05:04:05.5+02:00", accepted, at(kInstant) + 500ms},
        {"2024-01-02T03:04:05.Z", accepted, std::nullopt},
        {"2024-02-29T00:00:00Z", refused, at(1709164800)},
        {"2023-02-29T00:00:00Z", refused, std::nullopt},
        {"2024-02-30T00:00:00Z", refused, std::nullopt},
        {"2024-13-01T00:00:00Z", refused, std::nullopt},
        {"2024-00-10T00:00:00Z", refused, std::nullopt},
        {"2024-01-02T24:00:00Z", refused, std::nullopt},
        {"2016-12-31T23:59:60Z", refused, std::nullopt},
        {"24-01-02T03:04:05Z", refused, std::nullopt},
        {"2024-01-02T03:04:05", refused, std::nullopt},
        {"2024-01-02 03:04:05Z", refused, std::nullopt},
        {"2024-01-02t03:04:05z", refused, std::nullopt},
        {"2024-01-02T03:04:05+0200", refused, std::nullopt},
        {"2024-01-02T03:04:05+24:00", refused, std::nullopt},
        {"2024-01-02T03:04:05Z ", refused, std::nullopt},
        {"+2024-01-02T03:04:05Z", refused, std::nullopt},
        {"", refused, std::nullopt},
        {"9999-12-31T23:59:59Z", refused, std::nullopt}, // beyond what the clock holds
        {"1000-01-01T00:00:00Z", refused, std::nullopt},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(parseISO8601(testCase.text, testCase.fractions), testCase.expected) << testCase.text;
    }
}

TEST(DateTests, FormatsWholeSecondsInUTCTruncatingTowardsThePast) {
    EXPECT_EQ(formatISO8601(at(1704164645) + 999ms), "2024-01-02T03:04:05Z");
    // Half a second before 1970 belongs to the second that began at -1, so rounding goes down and
    // not towards zero.
    EXPECT_EQ(formatISO8601(at(0) - 500ms), "1969-12-31T23:59:59Z");
    EXPECT_EQ(floorToWholeSeconds(at(10) - 1ns), at(9));
    const Date sample = at(1704164645);
    EXPECT_EQ(parseISO8601(formatISO8601(sample)), sample);
    // The clock's ends lie at about -9223372036.85 and +9223372036.85 seconds. The floor takes the
    // first to -9223372037, hence 00:12:43, and the last to 9223372036, hence 23:47:16.
    const struct {
        Date date;
        const char* text;
    } cases[] = {
        {at(0), "1970-01-01T00:00:00Z"},         {at(946684799), "1999-12-31T23:59:59Z"},
        {at(951782400), "2000-02-29T00:00:00Z"}, {at(1709251199), "2024-02-29T23:59:59Z"},
        {Date::min(), "1677-09-21T00:12:43Z"},   {Date::max(), "2262-04-11T23:47:16Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatISO8601(c.date), c.text);
    }
}

TEST(DateTests, SecondsSince1970KeepWholeSecondsExact) {
    // Between 2^62 and 2^63 neighbouring doubles are 1024 apart, so turning the whole nanosecond
    // count into a double before dividing could lose up to 512 ns. 4611686019 is the first whole
    // second in that range.
    const struct {
        Date date;
        double seconds;
    } cases[] = {
        {at(0), 0},
        {at(1704164645), 1704164645},
        {at(1704164645) + 250ms, 1704164645.25},
        {at(0) - 500ms, -0.5},
        // From here on the nanosecond count is above 2^62.
        {at(4611686019), 4611686019},
        {at(6662920185), 6662920185},
        {at(9223372036), 9223372036},
        {at(-9223372036), -9223372036},
        {at(6662920185) + 500ms, 6662920185.5},
    };
    for (const auto& c : cases) {
        // Compared with EXPECT_EQ and no tolerance, because these seconds are exact in a double.
        EXPECT_EQ(secondsSince1970(c.date), c.seconds) << std::fixed << c.seconds;
        EXPECT_EQ(secondsSinceReferenceDate(c.date), c.seconds - kReferenceDateOffsetSeconds)
            << std::fixed << c.seconds;
    }
}

// Whole seconds, and seconds with a fraction a double holds exactly, read
// back as exactly that instant, however far the date: checked against
// integer arithmetic on nanoseconds.
TEST(DateTests, SecondsReadBackExactlyAtFarDates) {
    constexpr std::int64_t nanosecondsPerSecond = 1'000'000'000;
    // Fractions go to the nearest nanosecond, not towards zero: the double 0.3 is slightly less
    // than 0.3, so cutting it short would give 299,999,999. 1e-10 is a tenth of a nanosecond and
    // becomes 0. Out-of-range input is clamped, as the clock ends before second 9223372037.
    const struct {
        double seconds;
        std::int64_t nanoseconds;
    } cases[] = {
        {6662920185, 6662920185 * nanosecondsPerSecond}, // 2181-02-20T03:09:45Z
        {4961806005, 4961806005 * nanosecondsPerSecond},
        {4611686019, 4611686019 * nanosecondsPerSecond},
        {9223372036, 9223372036 * nanosecondsPerSecond},
        {-9223372036, -9223372036 * nanosecondsPerSecond},
        {6662920185.5, 6662920185 * nanosecondsPerSecond + 500'000'000},
        {6662920185.25, 6662920185 * nanosecondsPerSecond + 250'000'000},
        {-6662920185.75, -6662920185 * nanosecondsPerSecond - 750'000'000},
        // The nearest nanosecond to what the double 6662920185.1 holds
        // exactly (6662920185.1000003814697265625).
        {6662920185.1, 6662920185 * nanosecondsPerSecond + 100'000'381},
        {1.3, 1'300'000'000},
        {0.3, 300'000'000},
        {-0.1, -100'000'000},
        {1e-10, 0},
        {0, 0},
        // Beyond what the clock holds: its first and last instants.
        {9223372037, std::numeric_limits<std::int64_t>::max()},
        {2e10, std::numeric_limits<std::int64_t>::max()},
        {-2e10, std::numeric_limits<std::int64_t>::min()},
    };
    for (const auto& c : cases) {
        const Date expected{std::chrono::nanoseconds(c.nanoseconds)};
        EXPECT_EQ(dateFromSecondsSince1970(c.seconds), expected) << std::fixed << c.seconds;
        // Far enough out, taking the offset off leaves the double exact.
        if (std::fabs(c.seconds) >= 1e9 && std::fabs(c.seconds) < 9e9) {
            // Small values are left out because the subtraction would round them: near 978
            // million, doubles are about 119 ns apart, so 0.3 would not survive it. The upper
            // bound leaves out the rows at and past the clock's ends.
            EXPECT_EQ(dateFromSecondsSinceReferenceDate(c.seconds - kReferenceDateOffsetSeconds), expected)
                << std::fixed << c.seconds;
        }
    }
    EXPECT_EQ(formatISO8601(dateFromSecondsSince1970(6662920185)), "2181-02-20T03:09:45Z");

    // Every whole second, and every half and quarter past it, from 2116 to
    // the end of the clock's range, one in every 9973.
    for (std::int64_t second = 4'500'000'000; second < 9'223'372'036; second += 9973) {
        for (const std::int64_t quarters : {0, 1, 2, 3}) {
            // Quarters are exact in binary and doubles here are at most 2^-19 apart, so the sum is
            // exact. With quarters at 3, the integer side adds 750,000,000 ns.
            const double seconds = static_cast<double>(second) + static_cast<double>(quarters) / 4;
            const Date expected{
                std::chrono::nanoseconds(second * nanosecondsPerSecond + quarters * 250'000'000)};
            // ASSERT stops at the first mismatch, where EXPECT could print millions of them.
            ASSERT_EQ(dateFromSecondsSince1970(seconds), expected) << std::fixed << seconds;
            ASSERT_EQ(dateFromSecondsSinceReferenceDate(seconds - kReferenceDateOffsetSeconds), expected)
                << std::fixed << seconds;
            ASSERT_EQ(secondsSince1970(expected), seconds);
            ASSERT_EQ(secondsSinceReferenceDate(expected), seconds - kReferenceDateOffsetSeconds);
        }
    }
}

TEST(DateTests, ReferenceDateCountsFrom2001) {
    EXPECT_EQ(formatISO8601(dateFromSecondsSinceReferenceDate(0)), "2001-01-01T00:00:00Z");
    // The offset is the number of seconds from 1970 to 2001, so adding 1500 ms to it must leave
    // 1.5.
    EXPECT_DOUBLE_EQ(secondsSinceReferenceDate(at(kReferenceDateOffsetSeconds) + 1500ms), 1.5);
    EXPECT_DOUBLE_EQ(secondsSince1970(dateFromSecondsSince1970(-2.25)), -2.25);
}

} // namespace
} // namespace quorvel::platform
