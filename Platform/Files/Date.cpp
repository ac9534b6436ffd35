#include "Platform/Files/Date.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string_view>

namespace quorvel::platform {

namespace {

using std::chrono::duration_cast;
using std::chrono::floor;
using std::chrono::seconds;

// A count of seconds, offset by whole seconds, as the instant it names to the
// nearest nanosecond (ties to even), clamped to what the clock holds (about
// ±292 years from 1970). Worked out in integers from the double's own bits:
// scaling the whole count to nanoseconds as a double would round a far whole
// second to just below itself.
Date dateFromSeconds(double value, std::int64_t offsetSeconds) noexcept {
    if (!std::isfinite(value)) {
        return Date{};
    }
    __extension__ typedef __int128 Wide;
    constexpr Wide nanosecondsPerSecond = 1'000'000'000;
    constexpr Wide largest = std::numeric_limits<Date::rep>::max();
    constexpr Wide smallest = std::numeric_limits<Date::rep>::min();
    // Far beyond the clock either way, and small enough that the scaling
    // below cannot overflow.
    constexpr double farBeyond = 1e11;
    if (value >= farBeyond) {
        return Date::max();
    }
    if (value <= -farBeyond) {
        return Date::min();
    }
    int exponent = 0;
    const double mantissa = std::frexp(std::fabs(value), &exponent);
    // |value| = significand / 2^shift exactly; below 2^37 the shift is at
    // least 16, and from 84 on the quotient is below one half.
    const auto significand = static_cast<std::uint64_t>(std::ldexp(mantissa, 53));
    const int shift = 53 - exponent;
    const Wide scaled = static_cast<Wide>(significand) * nanosecondsPerSecond;
    Wide nanoseconds = 0;
    if (shift < 84) {
        nanoseconds = scaled >> shift;
        const Wide rest = scaled - (nanoseconds << shift);
        const Wide half = Wide{1} << (shift - 1);
        if (rest > half || (rest == half && (nanoseconds & 1) != 0)) {
            ++nanoseconds;
        }
    }
    if (value < 0) {
        nanoseconds = -nanoseconds;
    }
    nanoseconds += static_cast<Wide>(offsetSeconds) * nanosecondsPerSecond;
    return Date{Date::duration{static_cast<Date::rep>(std::clamp(nanoseconds, smallest, largest))}};
}

// Seconds from `offsetSeconds` after 1970 to `date`. Whole seconds and the
// fraction apart, the offset taken off the whole seconds: the whole
// nanosecond count as one double would land beside whole seconds once it
// passes 2^53.
double secondsAfter(Date date, std::int64_t offsetSeconds) noexcept {
    const auto wholeSeconds = floor<seconds>(date);
    const auto fraction = duration_cast<std::chrono::nanoseconds>(date - wholeSeconds);
    return static_cast<double>(wholeSeconds.time_since_epoch().count() - offsetSeconds) +
           static_cast<double>(fraction.count()) / 1e9;
}

bool isDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// Reads exactly `count` digits at `position`.
std::optional<int> digits(std::string_view text, std::size_t position, std::size_t count) noexcept {
    if (position + count > text.size()) {
        return std::nullopt;
    }
    int value = 0;
    for (std::size_t i = position; i < position + count; ++i) {
        if (!isDigit(text[i])) {
            return std::nullopt;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool expect(std::string_view text, std::size_t position, char c) noexcept {
    return position < text.size() && text[position] == c;
}

} // namespace

double secondsSince1970(Date date) noexcept {
    return secondsAfter(date, 0);
}

Date dateFromSecondsSince1970(double seconds) noexcept {
    return dateFromSeconds(seconds, 0);
}

double secondsSinceReferenceDate(Date date) noexcept {
    return secondsAfter(date, kReferenceDateOffsetSeconds);
}

Date dateFromSecondsSinceReferenceDate(double seconds) noexcept {
    return dateFromSeconds(seconds, kReferenceDateOffsetSeconds);
}

Date floorToWholeSeconds(Date date) noexcept {
    return floor<seconds>(date);
}

std::size_t writeISO8601(Date date, std::span<char, kISO8601Capacity> buffer) noexcept {
    const auto wholeSeconds = floor<seconds>(date);
    const auto days = floor<std::chrono::days>(wholeSeconds);
    const std::chrono::year_month_day ymd{days};
    const std::chrono::hh_mm_ss time{wholeSeconds - days};
    const int year = static_cast<int>(ymd.year());
    // Lists format two dates per item, and snprintf was most of their cost;
    // the clock only holds four-digit years, the rest is a safety net.
    if (year < 0 || year > 9999) {
        const int length =
            std::snprintf(buffer.data(), buffer.size(), "%04d-%02u-%02uT%02d:%02d:%02dZ", year,
                          static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                          static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                          static_cast<int>(time.seconds().count()));
        return length < 0 ? 0 : std::min(static_cast<std::size_t>(length), buffer.size() - 1);
    }
    constexpr std::string_view pattern = "0000-00-00T00:00:00Z";
    std::copy(pattern.begin(), pattern.end(), buffer.begin());
    // Two digits at a time: every field is below 100 but the year.
    const auto put = [buffer](std::size_t position, unsigned value) {
        buffer[position] = static_cast<char>('0' + value / 10);
        buffer[position + 1] = static_cast<char>('0' + value % 10);
    };
    put(0, static_cast<unsigned>(year) / 100);
    put(2, static_cast<unsigned>(year) % 100);
    put(5, static_cast<unsigned>(ymd.month()));
    put(8, static_cast<unsigned>(ymd.day()));
    put(11, static_cast<unsigned>(time.hours().count()));
    put(14, static_cast<unsigned>(time.minutes().count()));
    put(17, static_cast<unsigned>(time.seconds().count()));
    return pattern.size();
}

std::string formatISO8601(Date date) {
    std::array<char, kISO8601Capacity> buffer{};
    return std::string(buffer.data(), writeISO8601(date, buffer));
}

std::optional<Date> parseISO8601(std::string_view text, FractionalSeconds fractions) {
    // YYYY-MM-DDTHH:MM:SS
    const auto year = digits(text, 0, 4);
    const auto month = digits(text, 5, 2);
    const auto day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2);
    const auto minute = digits(text, 14, 2);
    const auto second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second || !expect(text, 4, '-') ||
        !expect(text, 7, '-') || !expect(text, 10, 'T') || !expect(text, 13, ':') || !expect(text, 16, ':')) {
        return std::nullopt;
    }
    const std::chrono::year_month_day ymd{std::chrono::year{*year},
                                          std::chrono::month{static_cast<unsigned>(*month)},
                                          std::chrono::day{static_cast<unsigned>(*day)}};
    // Leap seconds (":60") are refused: the clock has no place for them.
    if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 59) {
        return std::nullopt;
    }
    std::size_t position = 19;

    std::chrono::nanoseconds fraction{0};
    if (expect(text, position, '.')) {
        if (fractions == FractionalSeconds::refused) {
            return std::nullopt;
        }
        ++position;
        const std::size_t start = position;
        std::int64_t nanos = 0;
        std::int64_t scale = 100'000'000;
        while (position < text.size() && isDigit(text[position])) {
            // Digits beyond nanoseconds are read and dropped.
            nanos += (text[position] - '0') * scale;
            scale /= 10;
            ++position;
        }
        if (position == start) {
            return std::nullopt;
        }
        fraction = std::chrono::nanoseconds{nanos};
    }

    std::chrono::minutes offset{0};
    if (expect(text, position, 'Z')) {
        ++position;
    } else if (expect(text, position, '+') || expect(text, position, '-')) {
        const bool negative = text[position] == '-';
        const auto offsetHours = digits(text, position + 1, 2);
        const auto offsetMinutes = digits(text, position + 4, 2);
        if (!offsetHours || !offsetMinutes || !expect(text, position + 3, ':') || *offsetHours > 23 ||
            *offsetMinutes > 59) {
            return std::nullopt;
        }
        offset = std::chrono::minutes{*offsetHours * 60 + *offsetMinutes};
        if (negative) {
            offset = -offset;
        }
        position += 6;
    } else {
        return std::nullopt;
    }
    if (position != text.size()) {
        return std::nullopt;
    }

    const auto local = std::chrono::sys_days{ymd} + std::chrono::hours{*hour} +
                       std::chrono::minutes{*minute} + std::chrono::seconds{*second};
    const auto utc = duration_cast<seconds>((local - offset).time_since_epoch());
    // Dates the clock cannot hold (roughly before 1678 or after 2261) are
    // refused rather than wrapped.
    constexpr auto limit = duration_cast<seconds>(Date::duration::max()) - seconds{1};
    if (utc > limit || utc < -limit) {
        return std::nullopt;
    }
    return Date{duration_cast<Date::duration>(utc) + duration_cast<Date::duration>(fraction)};
}

Clock& systemClock() {
    static SystemClock instance;
    return instance;
}

} // namespace quorvel::platform
