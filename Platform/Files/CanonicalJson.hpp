#pragma once

#include "Platform/Files/Json.hpp"

#include <string>

namespace quorvel::platform::json {

// The one byte form of a JSON value for everything that signs or hashes
// JSON, so that a signature or hash made by one process is reproduced by any
// other from the decoded value:
// - object keys sorted by Unicode code point at every level, no white space;
// - strings as raw UTF-8, invalid UTF-8 replaced with U+FFFD first (keys
//   are sorted after the replacement);
// - escaped: the quotation mark, the backslash, "/" (as "\/"), and every
//   control character below U+0020 (\b \t \n \f \r, the rest as \u00xx);
//   nothing else;
// - integers in decimal; a number with a fraction or exponent (a double) is
//   refused, since its text is not stable across writers.
// Throws JsonError for a double, or for an object whose keys collide once
// invalid UTF-8 is replaced.
std::string canonicalJson(const Json& value);

} // namespace quorvel::platform::json
