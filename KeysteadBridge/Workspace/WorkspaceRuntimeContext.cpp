/*
 * Describes a workspace by name, root label and optional folder, with two ways in. Raw text goes
 * through cleaned(), which refuses or shortens it, while fromJson passes its values unaltered to
 * the Unchecked constructor. toJson writes the keys that fromJson reads, so the two must change
 * together.
 */
#include "KeysteadBridge/Workspace/WorkspaceRuntimeContext.hpp"

#include "Platform/Text/Text.hpp"

#include <vector>

namespace quorvel {

namespace json = platform::json;
namespace text = platform::text;

namespace {

std::string graphemePrefix(const std::string& utf8, std::size_t limit) {
    return utf8.substr(0, text::graphemePrefixLength(utf8, limit));
}

// The trimmed text, or nothing when it is empty or holds a control character.
std::optional<std::string> cleaned(std::string_view raw, std::size_t limit) {
    // Trimming comes before the check, so whitespace around the text is dropped rather than a
    // reason to refuse it. A text that is too long is cut afterwards, not refused.
    const std::string trimmed = text::trimWhitespace(text::sanitizeUTF8(raw));
    if (trimmed.empty() || text::containsControlOrFormatCharacter(trimmed)) {
        return std::nullopt;
    }
    return graphemePrefix(trimmed, limit);
}

} // namespace

WorkspaceRuntimeContext::WorkspaceRuntimeContext(std::string_view name, std::string_view rootLabel,
                                                 std::optional<std::string_view> quorvelFolder)
    : name(cleaned(name, maximumNameLength).value_or("Workspace")) {
    // The parameters hide the members of the same name: `this->name` is the cleaned name, so a
    // refused label falls back to text that is already bounded.
    this->rootLabel = cleaned(rootLabel, maximumRootLabelLength).value_or(this->name);
    if (quorvelFolder) {
        this->quorvelFolder = cleaned(*quorvelFolder, maximumFolderLength);
    }
}

WorkspaceRuntimeContext::WorkspaceRuntimeContext(Unchecked, std::string name, std::string rootLabel,
                                                 std::optional<std::string> quorvelFolder)
    : name(std::move(name)), rootLabel(std::move(rootLabel)), quorvelFolder(std::move(quorvelFolder)) {}

std::string WorkspaceRuntimeContext::displayLabel() const {
    // A label that fell back to the name would otherwise show twice; "app" with "src" gives "app
    // (src)".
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
    return {Unchecked{}, json::requireString(value, "name"), json::requireString(value, "rootLabel"),
            json::optionalString(value, "quorvelFolder")};
}

} // namespace quorvel
