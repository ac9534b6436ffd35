/*
 * Turns vault items into reference URIs or shell export lines and puts them on the clipboard. The
 * line for one item is the building block: the folder menu, the bulk actions and the single-item
 * copy all reach vaultItemPathLine, which chooses the format. An export line wraps the same URI in
 * single quotes after a variable name derived from the item. The functions keep no state, and an
 * empty set of items leaves the clipboard untouched. The vault's empty state is also described
 * here.
 */
#include "KeysteadUI/VaultBrowser/Models/VaultPathLines.hpp"

#include "KeysteadTerms/Vault/VaultItemKind.hpp"

#include "Platform/UTF8/UTF8.hpp"

#include <array>

namespace quorvel {

namespace {

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Works byte by byte, so a UTF-8 "é" becomes "%C3%A9". A slash is encoded too, which keeps a name
// such as "a/b" within one path segment.
std::string percentEncoded(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char character : text) {
        // Where char is signed, a byte from 0x80 up would be negative and the shift below would
        // index before the table.
        const auto byte = static_cast<unsigned char>(character);
        if (isUnreserved(byte)) {
            encoded += character;
        } else {
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0x0F];
        }
    }
    return encoded;
}

// Variables a POSIX shell, bash or the dynamic loader give a meaning.
bool isReservedVariable(std::string_view name) {
    static constexpr std::array<std::string_view, 13> reserved = {
        "PATH",     "IFS", "ENV", "BASH_ENV", "PROMPT_COMMAND", "CDPATH", "HOME", "SHELL", "SHELLOPTS",
        "BASHOPTS", "PS1", "PS2", "PS4"};
    for (const auto each : reserved) {
        if (name == each) {
            return true;
        }
    }
    return name.starts_with("LD_");
}

} // namespace

// Name and folder are percent-encoded, but typeSegment and field go in as given and must already
// fit a URI. A folder that is missing or just whitespace adds no query; " Work/API " adds
// "?folder=Work%2FAPI".
std::string vaultItemReferenceURI(std::string_view typeSegment, std::string_view name, std::string_view field,
                                  const std::optional<std::string>& folderPath) {
    std::string uri =
        "quorvel://" + std::string(typeSegment) + "/" + percentEncoded(name) + "/" + std::string(field);
    if (folderPath) {
        const auto folder = platform::text::trimWhitespace(*folderPath);
        if (!folder.empty()) {
            uri += "?folder=" + percentEncoded(folder);
        }
    }
    return uri;
}

std::string vaultItemReferenceURI(const VaultListViewModel::FolderItem& item) {
    const auto& kind = vaultItemKind(item.type);
    return vaultItemReferenceURI(kind.referenceWord, item.name(), kind.secretKey, item.folderPath());
}

// A reserved name gets a leading underscore, so an item whose variable would be PATH exports _PATH
// and leaves the shell's search path alone.
std::string vaultShellExportVariableName(std::string_view name) {
    auto variable = shellExportVariableName(name);
    if (isReservedVariable(variable)) {
        variable.insert(variable.begin(), '_');
    }
    return variable;
}

std::string vaultItemShellExportLine(const VaultListViewModel::FolderItem& item) {
    std::string quoted;
    for (const char character : vaultItemReferenceURI(item)) {
        if (character == '\'') {
            // A single-quoted shell string cannot contain a quote, so this closes the string, adds
            // an escaped quote and opens it again. Quotes in the name or folder arrive here as
            // "%27" already.
            quoted += "'\\''";
        } else {
            quoted += character;
        }
    }
    return "export " + vaultShellExportVariableName(item.name()) + "='" + quoted + "'";
}

std::string vaultItemPathLine(const VaultListViewModel::FolderItem& item, QuorvelPathCopyFormat format) {
    return format == QuorvelPathCopyFormat::uri ? vaultItemReferenceURI(item)
                                                : vaultItemShellExportLine(item);
}

std::optional<std::string> vaultPathLines(const std::vector<VaultListViewModel::FolderItem>& items,
                                          QuorvelPathCopyFormat format) {
    if (items.empty()) {
        return std::nullopt;
    }
    std::string text;
    for (const auto& item : items) {
        // Testing the text for emptiness is enough to find the first item, because a line in
        // either format has a fixed beginning and is not empty. The result has no newline at its
        // end.
        if (!text.empty()) {
            text += '\n';
        }
        text += vaultItemPathLine(item, format);
    }
    return text;
}

// The set orders ids by value, which means nothing to the user, so the model's lists are walked
// instead: by kind, then in the model's order. Ids the model does not list are dropped.
std::vector<VaultListViewModel::FolderItem> selectedItemsInKindOrder(const VaultListViewModel& model,
                                                                     const std::set<platform::Uuid>& ids) {
    std::vector<VaultListViewModel::FolderItem> selected;
    if (ids.empty()) {
        return selected;
    }
    for (const auto type : allVaultItemTypes) {
        for (const auto& item : model.items(type)) {
            if (ids.contains(item.id)) {
                selected.push_back(item);
            }
        }
    }
    return selected;
}

void copySelectionPaths(const VaultListViewModel& model, const std::set<platform::Uuid>& ids,
                        QuorvelPathCopyFormat format, ClipboardWriting& clipboard) {
    if (const auto text = vaultPathLines(selectedItemsInKindOrder(model, ids), format)) {
        clipboard.copy(*text, false);
    }
}

void copyItemPath(const VaultListViewModel& model, const MultiSelectState<platform::Uuid>& selection,
                  const VaultListViewModel::FolderItem& item, QuorvelPathCopyFormat format,
                  ClipboardWriting& clipboard) {
    // The selection decides whether a copy on this item stands for the whole selection; if not,
    // just this item's line is copied.
    if (selection.actsOnSelection(item.id)) {
        const std::set<platform::Uuid> ids(selection.selectedIDs.begin(), selection.selectedIDs.end());
        copySelectionPaths(model, ids, format, clipboard);
        return;
    }
    clipboard.copy(vaultItemPathLine(item, format), false);
}

EmptyStateContent vaultEmptyState(std::function<void()> addSecrets, std::function<void()> newFolder) {
    EmptyStateContent content;
    content.icon = "lock.shield";
    content.title = "Your vault is empty";
    content.description = "Store passwords, API keys,\ncertificates, secure notes,\nand SSH keys";
    content.actionTitle = "Add secrets";
    content.action = std::move(addSecrets);
    content.secondaryActionTitle = "New Folder";
    content.secondarySystemImage = "folder.badge.plus";
    content.secondaryAction = std::move(newFolder);
    return content;
}

// An empty model that is still loading may yet receive items, so the empty state waits until
// loading has ended.
bool showsVaultEmptyState(const VaultListViewModel& model) {
    return model.isEmpty() && !model.isLoading();
}

} // namespace quorvel
