#pragma once

#include "Platform/Files/JsonFwd.hpp"

#include <string>
#include <string_view>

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
// - integers in decimal; a double that holds a whole number below 2^63 as
//   that integer, any other in the shortest text that reads back to the
//   same double (std::to_chars), so that writing, reading and writing again
//   gives the same bytes.
// Throws JsonError for a number that is not finite, or for an object whose
// keys collide once invalid UTF-8 is replaced.
std::string canonicalJson(const Json& value);

// Appends the text as canonicalJson writes a string value, quotes included,
// for writers that put a known object together member by member.
void appendCanonicalString(std::string_view text, std::string& out);

} // namespace quorvel::platform::json
