/*
 * Cleans the texts and item names that grants carry, and turns identities, capabilities and item
 * references into JSON and back. Kind names meet in one spelling through
 * normalizedAgentJITItemType, which the AgentJITItemIdentity constructor calls, while decoding
 * goes through stored() and keeps the text it was given. A reference carries its identifier as
 * plain text until identity() parses it and normalises the kind.
 */
#include "KeysteadBridge/Agent/AgentJITGrantItemReference.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Text/Text.hpp"

namespace quorvel {

namespace json = platform::json;
namespace text = platform::text;

std::optional<std::string> sanitizedAgentJITText(const std::optional<std::string>& value) {
    if (!value) {
        return std::nullopt;
    }
    // Trimming comes before the cut, so a cut result may still end in white space: 255 letters, a
    // space and another word come back as the letters and the space.
    std::string trimmed = text::trimWhitespace(*value);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    // The limit counts graphemes but substr counts bytes; graphemePrefixLength converts, so the
    // cut never splits a character.
    return trimmed.substr(0, text::graphemePrefixLength(trimmed, agentJITTextLimit));
}

std::string normalizedAgentJITItemType(std::string_view type) {
    std::string name = text::lowercased(text::trimWhitespace(type));
    if (name == "apikey" || name == "api-key") {
        return "api-key";
    }
    if (name == "cert" || name == "certificate") {
        return "certificate";
    }
    if (name == "ssh" || name == "sshkey" || name == "ssh-key") {
        return "ssh";
    }
    // A name outside the groups above passes through in lower case and is not refused: " Login "
    // gives "login".
    return name;
}

AgentJITItemIdentity::AgentJITItemIdentity(std::string_view kindName, platform::Uuid identifier)
    : type(normalizedAgentJITItemType(kindName)), id(identifier) {}

AgentJITItemIdentity AgentJITItemIdentity::stored(std::string type, platform::Uuid id) {
    // The kind is assigned after construction and so bypasses the normalising: "SSH-Key" stays as
    // it is and compares unequal to an identity constructed from the same text, whose type is
    // "ssh".
    AgentJITItemIdentity identity("", id);
    identity.type = std::move(type);
    return identity;
}

Json AgentJITItemIdentity::toJson() const {
    return {{"type", type}, {"id", json::uuidValue(id)}};
}

AgentJITItemIdentity AgentJITItemIdentity::fromJson(const Json& value) {
    json::requireObject(value, "item identity");
    return stored(json::requireString(value, "type"), json::requireUuid(value, "id"));
}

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
    // Goes through rawValue so that each name is spelt once. A new capability must join this list
    // as well as the switch, or its name could be written but not read back.
    for (const auto capability :
         {AgentJITCapability::exec, AgentJITCapability::list, AgentJITCapability::mcpAdmission}) {
        if (rawValue(capability) == text) {
            return capability;
        }
    }
    return std::nullopt;
}

Json capabilitiesToJson(const std::set<AgentJITCapability>& capabilities) {
    // A set iterates in enumerator order, so equal sets give the same array however they were
    // filled.
    return capabilitiesToJson(std::vector<AgentJITCapability>(capabilities.begin(), capabilities.end()));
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

std::optional<AgentJITItemIdentity> AgentJITGrantItemReference::identity() const {
    // fromJson takes any string as the id, so a reference with a malformed one still decodes and
    // can be displayed; it just yields no identity.
    const auto uuid = platform::Uuid::parse(id);
    if (!uuid) {
        return std::nullopt;
    }
    return AgentJITItemIdentity(type, *uuid);
}

} // namespace quorvel
