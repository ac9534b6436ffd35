#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

namespace platform {
class Log;
} // namespace platform

// The text a person is shown for the failure that ended `action`: a typed
// error's own (the vault's and the stores' localized errors, the bridge
// client's), which already says what went wrong and what to do. Anything
// else shows `untyped`, a fixed text that says what to do next, and its
// own words go only to `log`, after `action`: they were written for a
// developer, not for the screen.
std::string failureTextForPerson(const std::exception_ptr& failure, std::string_view untyped,
                                 const platform::Log& log, std::string_view action);
// The typed error's own text; none for anything else, whose words are
// logged as above.
std::optional<std::string> typedFailureText(const std::exception_ptr& failure, const platform::Log& log,
                                            std::string_view action);

} // namespace quorvel
