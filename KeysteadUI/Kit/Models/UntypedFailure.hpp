#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace quorvel {

// What a screen shows for a failure of no known type: `shown`, a fixed text
// that says what to do next. The failure's own words were written for a
// developer: they go to the log, after `action`.
std::string untypedFailureText(const std::exception& failure, std::string_view action,
                               std::string_view shown);

} // namespace quorvel
