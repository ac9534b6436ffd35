#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::platform {

class Log;

// How every person-facing layer words a failure. A typed error (a
// `LocalizedError`) already says what went wrong and what to do, in the
// person's words: its own text is returned. Anything else was worded for a
// developer: none is returned, and the failure's own words go to `log`,
// after `action`.
std::optional<std::string> typedFailureText(const std::exception_ptr& failure, const Log& log,
                                            std::string_view action);
// The one line a failure of no shown type leaves in `log`.
void logFailure(const Log& log, std::string_view action, std::string_view detail);

} // namespace quorvel::platform
