#pragma once

#include "Platform/SecretBytes/WipingAllocator.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

// The JSON value type and the date coding by name only, for headers that
// merely declare readers and writers; their sources include Json.hpp.
namespace quorvel::platform::json {

// Texts of JSON values and keys.
using JsonString = WipingString;

// Every JSON document of the system may carry secrets (the bridge's bodies,
// exports, stored items), so values keep their texts, keys and containers in
// storage that is wiped when released. Json.hpp tells how parsing keeps the
// same promise.
using Json = nlohmann::basic_json<std::map, std::vector, JsonString, bool, std::int64_t, std::uint64_t,
                                  double, WipingAllocator>;

class JsonError;

// No bound on the memory a parsed value may take.
inline constexpr std::size_t kUnboundedMemory = SIZE_MAX;

// Records that travel inside several documents take their date form from the
// document that carries them.
enum class DateCoding {
    iso8601,                   // text, UTC, whole seconds
    secondsSinceReferenceDate, // number of seconds since 2001-01-01T00:00:00Z
};

} // namespace quorvel::platform::json
