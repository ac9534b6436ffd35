#pragma once

#include <string>
#include <string_view>

// Dates as the desktop's locale writes them, through ICU skeletons.
namespace quorvel::platform::text {

// The locale dates are written in: the first of LC_ALL, LC_TIME and LANG
// that is set, without codeset and modifier; empty (ICU's root) for "C",
// "POSIX" or none.
const std::string& processDateLocaleName();

// `secondsSince1970` written by the ICU `skeleton` ("yMMMd": Jan 5, 2026 in
// en_US; "yMMMdjmm" adds the time) in `localeName` (empty: root) and the
// process's time zone (TZ). Empty when ICU cannot build the pattern.
std::string formatDate(double secondsSince1970, std::string_view skeleton, std::string_view localeName);
std::string formatDate(double secondsSince1970, std::string_view skeleton);

// A date relative to `now` in ICU's short style ("2 hr. ago", "in 3 days"),
// in the largest unit it reaches; empty when ICU cannot format it.
std::string formatRelativeDate(double secondsSince1970, double nowSecondsSince1970,
                               std::string_view localeName);
std::string formatRelativeDate(double secondsSince1970, double nowSecondsSince1970);

} // namespace quorvel::platform::text
