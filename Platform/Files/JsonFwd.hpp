#pragma once

#include <nlohmann/json_fwd.hpp>

// The JSON value type and the date coding by name only, for headers that
// merely declare readers and writers; their sources include Json.hpp.
namespace quorvel::platform::json {

using Json = nlohmann::json;

class JsonError;

// Records that travel inside several documents take their date form from the
// document that carries them.
enum class DateCoding {
    iso8601,                   // text, UTC, whole seconds
    secondsSinceReferenceDate, // number of seconds since 2001-01-01T00:00:00Z
};

} // namespace quorvel::platform::json
