#pragma once

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/Uuid.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

// Writers for the optional bridge fields that the shared JSON helpers do not
// cover; like them, they write nothing for an absent value.
namespace quorvel::bridge_json {

using platform::json::Json;

// A signed 32-bit integer, such as a process identifier.
inline std::int32_t requireInt32(const Json& object, std::string_view key) {
    const std::int64_t value = platform::json::requireInt64(object, key);
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        throw platform::json::JsonError(std::string(key), "integer out of range");
    }
    return static_cast<std::int32_t>(value);
}

inline void putOptionalBool(Json& object, std::string_view key, const std::optional<bool>& value) {
    if (value) {
        object[key] = *value;
    }
}

inline void putOptionalDate(Json& object, std::string_view key, const std::optional<platform::Date>& value) {
    if (value) {
        object[key] = platform::json::iso8601Value(*value);
    }
}

inline void putOptionalUuid(Json& object, std::string_view key, const std::optional<platform::Uuid>& value) {
    if (value) {
        object[key] = platform::json::uuidValue(*value);
    }
}

// The records of a list as a JSON array, each written by its toJson.
template <class Record>
Json recordArray(const std::vector<Record>& records) {
    Json list = Json::array();
    for (const auto& record : records) {
        list.push_back(record.toJson());
    }
    return list;
}

// Identifiers as a JSON array of their canonical texts.
inline Json uuidArray(const std::vector<platform::Uuid>& ids) {
    Json list = Json::array();
    for (const auto& id : ids) {
        list.push_back(platform::json::uuidValue(id));
    }
    return list;
}

// One element of such an array.
inline platform::Uuid uuidElement(const Json& element) {
    const auto id = platform::Uuid::parse(platform::json::asString(element, "id"));
    if (!id) {
        throw platform::json::JsonError::ofValue("id", "expected a UUID");
    }
    return *id;
}

} // namespace quorvel::bridge_json
