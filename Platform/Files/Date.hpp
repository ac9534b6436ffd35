#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvel::platform {

// An instant. Nanosecond resolution; whole-second forms are applied where a
// file or wire format asks for them.
using Date = std::chrono::system_clock::time_point;

// Seconds since 1970-01-01T00:00:00Z, fractions kept.
double secondsSince1970(Date date) noexcept;
Date dateFromSecondsSince1970(double seconds) noexcept;

// Seconds since 2001-01-01T00:00:00Z, the reference date of some stored
// formats, fractions kept.
inline constexpr std::int64_t kReferenceDateOffsetSeconds = 978307200;
double secondsSinceReferenceDate(Date date) noexcept;
Date dateFromSecondsSinceReferenceDate(double seconds) noexcept;

// Drops the sub-second part (towards the past).
Date floorToWholeSeconds(Date date) noexcept;

// "2024-01-02T03:04:05Z": UTC, whole seconds (truncated towards the past).
std::string formatISO8601(Date date);

// Room for formatISO8601's text of any date.
inline constexpr std::size_t kISO8601Capacity = 40;
// formatISO8601's text written into `buffer`, for writers that put many
// dates into one document without a string each; returns its length.
std::size_t writeISO8601(Date date, std::span<char, kISO8601Capacity> buffer) noexcept;

enum class FractionalSeconds { refused, accepted };

// Reads "YYYY-MM-DDTHH:MM:SS" followed by "Z" or a "+HH:MM"/"-HH:MM" offset.
// Fractional seconds (".123") are refused unless asked for. Anything else,
// including out-of-range fields, yields no value.
std::optional<Date> parseISO8601(std::string_view text,
                                 FractionalSeconds fractions = FractionalSeconds::refused);

// Where the current time comes from; tests hand in a fixed clock.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Date now() const = 0;
};

class SystemClock final : public Clock {
public:
    Date now() const override { return std::chrono::system_clock::now(); }
};

Clock& systemClock();

// A settable clock for tests and replays.
class FixedClock final : public Clock {
public:
    explicit FixedClock(Date date) : date_(date) {}
    Date now() const override { return date_; }
    void set(Date date) { date_ = date; }
    // Test hook: a test moves its clock on.
    void advance(std::chrono::nanoseconds by) { date_ += std::chrono::duration_cast<Date::duration>(by); }

private:
    Date date_;
};

} // namespace quorvel::platform
