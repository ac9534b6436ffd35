/*
 * Turns a raw approval request into the descriptor an approval panel shows, then answers questions
 * about it. make does the cleaning once: it moves or copies the request's fields across, sorts the
 * capabilities, and passes item names and folders through displayText and item types through
 * itemTypeLabel. The const methods derive workspace names, the grant's lifetime and the reuse text
 * from the stored fields alone, so they rely on what make settled, such as capabilities without
 * repeats.
 */
#include "KeysteadBridge/Agent/AgentJITApprovalDescriptor.hpp"

#include "KeysteadTerms/Vault/VaultItemKind.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <set>

namespace quorvel {

namespace text = platform::text;

namespace {

// The type word is normalized before the lookup, and a word that matches no vault item kind still
// gets a generic label.
std::string itemTypeLabel(std::string_view type) {
    const VaultItemKind* kind = vaultItemKindOfTypeWord(normalizedAgentJITItemType(type));
    if (kind == nullptr) {
        return "Vault item";
    }
    return std::string(kind->singularTitle);
}

// Trimmed and cut for display, or `fallback` when blank or holding a
// control character.
std::string displayText(std::string_view value, std::string_view fallback) {
    const std::string trimmed = text::trimWhitespace(value);
    // The check covers the whole trimmed text before the cut, so a control character past the
    // display limit also brings the fallback.
    if (trimmed.empty() || platform::text::containsControlOrFormatCharacter(trimmed)) {
        return std::string(fallback);
    }
    // Cutting at a grapheme boundary keeps the limit from splitting a visible character.
    return trimmed.substr(0, text::graphemePrefixLength(trimmed, agentJITTextLimit));
}

} // namespace

AgentJITApprovalDescriptor AgentJITApprovalDescriptor::make(Request request) {
    AgentJITApprovalDescriptor descriptor;
    // Fields moved out of request here and below must not be read from it again.
    descriptor.callerFingerprint = std::move(request.callerFingerprint);
    // The set drops repeats but follows the enum's own order, so the sort below is still needed to
    // order by raw value.
    const std::set<AgentJITCapability> unique(request.capabilities.begin(), request.capabilities.end());
    descriptor.capabilities.assign(unique.begin(), unique.end());
    std::sort(descriptor.capabilities.begin(), descriptor.capabilities.end(),
              [](auto a, auto b) { return rawValue(a) < rawValue(b); });
    descriptor.resourceScope = std::move(request.resourceScope);
    descriptor.environmentScope = std::move(request.environmentScope);
    for (const auto& reference : request.requestedItems) {
        const auto id = platform::Uuid::parse(reference.id);
        if (!id) {
            continue;
        }
        // Stays empty when the request named no folder, which differs from a blank folder path,
        // shown as "Root".
        std::optional<std::string> folder;
        if (reference.folderPath) {
            folder = displayText(*reference.folderPath, "Root");
        }
        descriptor.requestedItems.push_back({*id, itemTypeLabel(reference.type),
                                             displayText(reference.name, "Unnamed item"), std::move(folder)});
    }
    descriptor.requestIssuedAtMilliseconds = request.requestIssuedAtMilliseconds;
    descriptor.grantExpiresAtMilliseconds = request.grantExpiresAtMilliseconds;
    descriptor.mcpUpstreamName = sanitizedAgentJITText(request.mcpUpstreamName);
    descriptor.mcpUpstreamCommand = sanitizedAgentJITText(request.mcpUpstreamCommand);
    descriptor.mcpToolName = sanitizedAgentJITText(request.mcpToolName);
    descriptor.mcpToolPolicy = request.mcpToolPolicy;
    descriptor.servedCommand = sanitizedAgentJITText(request.servedCommand);
    descriptor.isMCPToolApproval = request.isMCPToolApproval;
    // A path the caller's launcher chose: shown only when it is one plain
    // absolute path.
    if (const auto& path = request.mcpWorkspacePath;
        path && path->starts_with('/') && !platform::text::containsControlOrFormatCharacter(*path)) {
        // When the path is refused the field stays empty, and workspaceName falls back to the
        // working directory.
        descriptor.mcpWorkspacePath = path;
    }
    if (const auto& context = request.agentRuntimeContext; context && context->hasAnyValue()) {
        descriptor.agentRuntimeContext = context;
    }
    return descriptor;
}

namespace {

std::string lastComponent(const std::optional<std::string>& directory) {
    if (!directory || *directory == "/") {
        return "/";
    }
    std::string_view path = *directory;
    // Trailing slashes go first, so "/work/app/" gives "app" and "//" ends up empty and gives "/".
    while (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    const std::size_t slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return last.empty() ? "/" : std::string(last);
}

} // namespace

std::string AgentJITApprovalDescriptor::workingDirectoryName() const {
    return lastComponent(callerFingerprint.workingDirectory);
}

std::string AgentJITApprovalDescriptor::workspaceName() const {
    return mcpWorkspacePath ? lastComponent(mcpWorkspacePath) : workingDirectoryName();
}

std::int64_t AgentJITApprovalDescriptor::grantLifetimeSeconds() const {
    const std::int64_t difference = grantExpiresAtMilliseconds - requestIssuedAtMilliseconds;
    // Division truncates toward zero: 90500 ms gives 90, 999 ms gives 0, and an expiry before the
    // request gives 0.
    return difference < -999 ? 0 : std::max<std::int64_t>(0, difference / 1000);
}

std::string AgentJITApprovalDescriptor::reuseLabel() const {
    if (isMCPToolApproval) {
        return "This invocation only";
    }
    // Matches only when admission is the sole capability; together with others, the resource scope
    // decides the label.
    if (capabilities == std::vector{AgentJITCapability::mcpAdmission}) {
        return "MCP server admission";
    }
    if (resourceScope.items()) {
        return "Exact items only";
    }
    // Reached only when the scope holds no items, so this dereference relies on it holding a
    // folder.
    const auto& folder = *resourceScope.folder();
    return "Folder reuse: " + (folder.path ? folder.normalizedPath().value_or("") : std::string("Root"));
}

} // namespace quorvel
