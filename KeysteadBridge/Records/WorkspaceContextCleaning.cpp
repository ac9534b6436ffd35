// The clean-up of a workspace's names counts user-perceived characters and
// finds format characters, which needs the Unicode database: it runs only in
// the service, never in the wire clients.

#include "KeysteadWire/Envelope/WorkspaceRuntimeContext.hpp"

#include "Platform/Text/Text.hpp"

namespace quorvel {

namespace text = platform::text;

namespace {

std::string graphemePrefix(const std::string& utf8, std::size_t limit) {
    return utf8.substr(0, text::graphemePrefixLength(utf8, limit));
}

// The trimmed text, or nothing when it is empty or holds a control character.
std::optional<std::string> cleaned(std::string_view raw, std::size_t limit) {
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
    this->rootLabel = cleaned(rootLabel, maximumRootLabelLength).value_or(this->name);
    if (quorvelFolder) {
        this->quorvelFolder = cleaned(*quorvelFolder, maximumFolderLength);
    }
}

} // namespace quorvel
