#include "KeysteadBridge/Agent/AgentJITGrantItemReference.hpp"

namespace quorvel {

namespace json = platform::json;

std::string_view rawValue(AgentJITCapability capability) noexcept {
    switch (capability) {
    case AgentJITCapability::exec:
        return "exec";
    case AgentJITCapability::list:
        return "list";
    case AgentJITCapability::mcpAdmission:
        return "mcp-admission";
    }
    return "";
}

std::optional<AgentJITCapability> agentJITCapabilityFromRawValue(std::string_view text) noexcept {
    for (const auto capability :
         {AgentJITCapability::exec, AgentJITCapability::list, AgentJITCapability::mcpAdmission}) {
        if (rawValue(capability) == text) {
            return capability;
        }
    }
    return std::nullopt;
}

Json capabilitiesToJson(const std::vector<AgentJITCapability>& capabilities) {
    Json out = Json::array();
    for (const auto capability : capabilities) {
        out.push_back(rawValue(capability));
    }
    return out;
}

std::vector<AgentJITCapability> capabilitiesFromJson(const Json& array, std::string_view path) {
    if (!array.is_array()) {
        throw JsonError(std::string(path), "expected an array");
    }
    return json::readElements(array, path, [](const Json& element) {
        const auto capability = agentJITCapabilityFromRawValue(json::asString(element, ""));
        if (!capability) {
            throw JsonError("", "unknown capability");
        }
        return *capability;
    });
}

Json AgentJITGrantItemReference::toJson() const {
    Json out = Json::object();
    out["type"] = type;
    out["id"] = id;
    out["name"] = name;
    json::putOptional(out, "folderPath", folderPath);
    return out;
}

AgentJITGrantItemReference AgentJITGrantItemReference::fromJson(const Json& value) {
    json::requireObject(value, "requestedItems");
    return {json::requireString(value, "type"), json::requireString(value, "id"),
            json::requireString(value, "name"), json::optionalString(value, "folderPath")};
}

} // namespace quorvel
