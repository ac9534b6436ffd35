/*
 * Stores an environment scope as an object with exactly one key and decides whether an item's tags
 * fall within a scope. A scope for "staging" is written as {"named": {"_0": "staging"}}, the
 * default scope as {"defaultOnly": {}}.
 */
#include "KeysteadBridge/Environment/EnvironmentAccessScope.hpp"

#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"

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
    // Equal flags mean that both keys are there or neither is, and both cases are refused; further
    // keys are not looked at.
    if (hasNamed == hasDefaultOnly) {
        throw JsonError("environmentScope", "Invalid number of keys found, expected one.");
    }
    if (hasNamed) {
        return named(json::readObjectMember(
            value, "named", [](const Json& member) { return json::requireString(member, "_0"); }));
    }
    // The value carries nothing, yet it still has to be an object.
    json::requireObjectMember(value, "defaultOnly");
    return defaultOnly();
}

bool itemEnvironmentsMatch(const std::vector<std::string>& itemEnvironments,
                           const std::optional<std::string>& requested) {
    if (requested && VaultEnvironmentTags::contains(*requested, itemEnvironments)) {
        return true;
    }
    if (!requested && itemEnvironments.empty()) {
        return true;
    }
    // Decides what is left: a named request without a tag of its own, and a default request for a
    // tagged item.
    return VaultEnvironmentTags::containsAll(itemEnvironments);
}

bool itemEnvironmentsMatch(const std::vector<std::string>& itemEnvironments,
                           const EnvironmentAccessScope& scope) {
    return itemEnvironmentsMatch(itemEnvironments, scope.requestedEnvironment());
}

} // namespace quorvel
