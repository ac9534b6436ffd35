/*
 * Writes an environment scope as an object whose single case key tells which kind it is, and reads
 * it back by finding that key.
 */
#include "KeysteadWire/Records/EnvironmentAccessScope.hpp"

#include "Platform/Files/Json.hpp"

namespace quorvel {

namespace json = platform::json;

Json EnvironmentAccessScope::toJson() const {
    Json out = Json::object();
    if (name_) {
        out["named"] = Json{{"_0", *name_}};
    } else {
        out["defaultOnly"] = Json::object();
    }
    return out;
}

EnvironmentAccessScope EnvironmentAccessScope::fromJson(const Json& value) {
    json::requireObject(value, "environmentScope");
    const bool hasNamed = value.contains("named");
    const bool hasDefaultOnly = value.contains("defaultOnly");
    // Equal flags mean neither key or both: {} compares false with false and throws, as does an
    // object holding both names.
    if (hasNamed == hasDefaultOnly) {
        throw JsonError("environmentScope", "Invalid number of keys found, expected one.");
    }
    if (hasNamed) {
        return named(json::readObjectMember(
            value, "named", [](const Json& member) { return json::requireString(member, "_0"); }));
    }
    json::requireObjectMember(value, "defaultOnly");
    return defaultOnly();
}

} // namespace quorvel
