#pragma once

#include <functional>
#include <string>
#include <string_view>

// Dates as the desktop's locale writes them, through ICU skeletons.
namespace quorvel::platform::text {

// The locale dates are written in where the desktop names none.
inline constexpr std::string_view defaultDateLocaleName = "en_US";

// The locale an environment writes dates in: the first of LC_ALL, LC_TIME
// and LANG that is set and not empty, without codeset and modifier
// ("de_DE.UTF-8" gives "de_DE"); defaultDateLocaleName for "C", "POSIX",
// none, or a name that is no locale name.
std::string dateLocaleName(const std::function<const char*(const char* name)>& environmentValue);
// The process's date locale, read from its environment on first use.
const std::string& processDateLocaleName();

// `secondsSince1970` written by the ICU `skeleton` ("yMMMd": Jan 5, 2026 in
// en_US; "yMMMdjmm" adds the time) in `localeName` (empty: root) and the
// process's time zone (TZ). Empty when ICU cannot build the pattern.
std::string formatDate(double secondsSince1970, std::string_view skeleton, std::string_view localeName);
std::string formatDate(double secondsSince1970, std::string_view skeleton);
// "HH:mm" (24-hour clock) in the time zone of that identifier; an unknown
// identifier writes UTC.
std::string formatTimeOfDay(double secondsSince1970, std::string_view timeZoneIdentifier);
// The identifier of the process's time zone (TZ, else the system's), such
// as "Europe/Berlin"; "UTC" when ICU names none.
std::string processTimeZoneIdentifier();

// A date relative to `now` in ICU's short style ("2 hr. ago", "in 3 days"),
// in the largest unit it reaches; empty when ICU cannot format it.
std::string formatRelativeDate(double secondsSince1970, double nowSecondsSince1970,
                               std::string_view localeName);
std::string formatRelativeDate(double secondsSince1970, double nowSecondsSince1970);

} // namespace quorvel::platform::text
