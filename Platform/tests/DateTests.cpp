#include "Platform/Files/Date.hpp"

#include <gtest/gtest.h>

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
    EXPECT_EQ(formatISO8601(at(0) - 500ms), "1969-12-31T23:59:59Z");
    EXPECT_EQ(floorToWholeSeconds(at(10) - 1ns), at(9));
    const Date sample = at(1704164645);
    EXPECT_EQ(parseISO8601(formatISO8601(sample)), sample);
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
        EXPECT_EQ(secondsSince1970(c.date), c.seconds) << std::fixed << c.seconds;
        EXPECT_EQ(secondsSinceReferenceDate(c.date), c.seconds - kReferenceDateOffsetSeconds)
            << std::fixed << c.seconds;
    }
}

TEST(DateTests, ReferenceDateCountsFrom2001) {
    EXPECT_EQ(formatISO8601(dateFromSecondsSinceReferenceDate(0)), "2001-01-01T00:00:00Z");
    EXPECT_DOUBLE_EQ(secondsSinceReferenceDate(at(kReferenceDateOffsetSeconds) + 1500ms), 1.5);
    EXPECT_DOUBLE_EQ(secondsSince1970(dateFromSecondsSince1970(-2.25)), -2.25);
}

} // namespace
} // namespace quorvel::platform
