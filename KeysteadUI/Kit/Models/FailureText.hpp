#pragma once

#include "Platform/Log/FailureLog.hpp"

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// Every screen words a failure here. A typed error (a
// `platform::LocalizedError`, which the vault's, the stores' and the bridge
// clients' errors are) already says what went wrong and what to do, in the
// person's words: it is shown as it is. Anything else was worded for a
// developer: the screen shows `untyped`, a fixed text that says what to do
// next, and the failure's own words go only to the log, after `action`.
std::string failureTextForPerson(const std::exception_ptr& failure, std::string_view untyped,
                                 const platform::Log& log, std::string_view action);
// As above, in the screens' log.
std::string failureTextForPerson(const std::exception_ptr& failure, std::string_view untyped,
                                 std::string_view action);
// The typed error's own text; none for anything else, whose words are
// logged as above.
using platform::typedFailureText;
// For a failure already known to be of no shown type: `shown`, its words
// logged in the screens' log.
std::string untypedFailureText(const std::exception& failure, std::string_view action,
                               std::string_view shown);

} // namespace quorvel
