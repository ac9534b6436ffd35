/*
 * Carries a workspace description between its record and a JSON object, and joins its two labels
 * for display. Reading uses the constructor tagged Unchecked, which moves the texts in as they
 * are.
 */
#include "KeysteadWire/Envelope/WorkspaceRuntimeContext.hpp"

#include "Platform/Files/Json.hpp"

namespace quorvel {

namespace json = platform::json;

WorkspaceRuntimeContext::WorkspaceRuntimeContext(Unchecked, std::string name, std::string rootLabel,
                                                 std::optional<std::string> quorvelFolder)
    : name(std::move(name)), rootLabel(std::move(rootLabel)), quorvelFolder(std::move(quorvelFolder)) {}

std::string WorkspaceRuntimeContext::displayLabel() const {
    // Equal labels are shown once: "web" in "web" gives "web", while "api" in "mono" gives "api
    // (mono)".
    if (name == rootLabel) {
        return name;
    }
    return name + " (" + rootLabel + ")";
}

Json WorkspaceRuntimeContext::toJson() const {
    Json out = Json::object();
    out["name"] = name;
    out["rootLabel"] = rootLabel;
    json::putOptional(out, "quorvelFolder", quorvelFolder);
    return out;
}

WorkspaceRuntimeContext WorkspaceRuntimeContext::fromJson(const Json& value) {
    json::requireObject(value, "workspaceContext");
    // The tag selects the private constructor instead of the public one that cleans its input.
    return {Unchecked{}, json::requireString(value, "name"), json::requireString(value, "rootLabel"),
            json::optionalString(value, "quorvelFolder")};
}

} // namespace quorvel
