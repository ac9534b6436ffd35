#pragma once

#include "Platform/Files/Json.hpp"

#include <string>
#include <string_view>

namespace quorvel::platform::json {

// An instant kept to the nanosecond where the date texts hold whole
// seconds, as their readers expect: the text under `key`, and the rest of
// its second under `key` + "Nanoseconds", left out when there is none.
void putInstant(Json& object, std::string_view key, Date date);
// `whole`, the date read from the text under `key`, with the rest of its
// second where one is kept; a rest outside 0 to 999999999 fails.
Date withSubsecond(const Json& object, std::string_view key, Date whole);
// The name the rest of a second is kept under beside `key`.
std::string subsecondKey(std::string_view key);

} // namespace quorvel::platform::json
