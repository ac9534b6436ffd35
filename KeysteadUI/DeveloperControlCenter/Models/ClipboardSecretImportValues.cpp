/*
 * Folder paths are reduced to one cleaned spelling here, and the duplicate index, the folder menus
 * and the reference URIs are built on it. A path is cut up by pieces and joined again by
 * cleanFolderPath; folderKey lower-cases the result for comparison, while referenceURI and the
 * menus keep its case. No state is shared between calls. A lookup in the index has to build its
 * key with the same key function that make used, or it misses.
 */
#include "KeysteadUI/DeveloperControlCenter/Models/ClipboardSecretImportValues.hpp"

#include "Platform/Text/Text.hpp"
#include "Platform/URL/URL.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <set>

namespace quorvel {

namespace {

// The kind's part of an index key. Each kind has its own word, so a password and an API key of one
// name and folder do not count as duplicates.
std::string_view duplicateKeyWord(SecretTextImportKind kind) {
    switch (kind) {
    case SecretTextImportKind::apiKey:
        return "apiKey";
    case SecretTextImportKind::password:
        return "password";
    case SecretTextImportKind::secureNote:
        return "note";
    }
    return "password";
}

// Trimming comes before the empty test, so a piece of blanks alone disappears too: " Work / /CI/"
// gives "Work" and "CI".
std::vector<std::string> pieces(std::string_view path) {
    std::vector<std::string> result;
    for (const auto piece : platform::text::components(path, '/')) {
        std::string trimmed = platform::text::trimWhitespace(piece);
        if (!trimmed.empty()) {
            result.push_back(std::move(trimmed));
        }
    }
    return result;
}

// Stable, so paths with equal sort keys, such as "Work" and "work", keep the order they came in.
void sortLocalized(std::vector<std::string>& paths) {
    std::stable_sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
        return platform::text::localizedCaseInsensitiveSortKey(a) <
               platform::text::localizedCaseInsensitiveSortKey(b);
    });
}

} // namespace

// Normalises the text of the path without asking the file system, so a root that does not exist
// has an identity too.
std::string ClipboardSecretImportWorkspaceContext::identity() const {
    return root.lexically_normal().string();
}

std::string_view rawValue(ClipboardSecretImportSaveAction action) {
    switch (action) {
    case ClipboardSecretImportSaveAction::create:
        return "create";
    case ClipboardSecretImportSaveAction::updateExisting:
        return "updateExisting";
    case ClipboardSecretImportSaveAction::skip:
        return "skip";
    }
    return "create";
}

ClipboardSecretImportExistingItemIndex::Key
ClipboardSecretImportExistingItemIndex::key(SecretTextImportKind kind, std::string_view name,
                                            const std::optional<std::string>& folderPath) {
    // A missing folder and one that cleans to nothing both become "", so they share a key. An API
    // key " Deploy Token " in "Work / CI" gives "apiKey", "deploy token", "work/ci".
    return {std::string(duplicateKeyWord(kind)),
            platform::text::lowercased(platform::text::trimWhitespace(name)),
            ClipboardSecretImport::folderKey(folderPath).value_or("")};
}

ClipboardSecretImportExistingItemIndex
ClipboardSecretImportExistingItemIndex::make(const std::vector<Entry>& entries) {
    ClipboardSecretImportExistingItemIndex index;
    for (const auto& entry : entries) {
        // Entries of one key gather in one list in input order, so no duplicate overwrites
        // another.
        index.entriesByKey[key(entry.kind, entry.name, entry.folderPath)].push_back(entry);
    }
    return index;
}

namespace ClipboardSecretImport {

std::optional<std::string> cleanFolderPath(std::string_view path) {
    const auto parts = pieces(path);
    if (parts.empty()) {
        return std::nullopt;
    }
    return platform::text::joined(parts, "/");
}

std::optional<std::string> folderKey(const std::optional<std::string>& path) {
    if (!path) {
        return std::nullopt;
    }
    const auto cleaned = cleanFolderPath(*path);
    if (!cleaned) {
        return std::nullopt;
    }
    return platform::text::lowercased(*cleaned);
}

std::string referenceURI(SecretTextImportKind kind, std::string_view name,
                         const std::optional<std::string>& folder) {
    std::string_view kindWord = "password";
    std::string_view field = "password";
    if (kind == SecretTextImportKind::apiKey) {
        kindWord = "api-key";
        field = "key";
    } else if (kind == SecretTextImportKind::secureNote) {
        kindWord = "note";
        field = "content";
    }
    std::string uri = "quorvel://" + std::string(kindWord) + "/" +
                      platform::percentEncode(name, "!$&'()*+,=:@") + "/" + std::string(field);
    if (folder) {
        if (const auto cleaned = cleanFolderPath(*folder)) {
            // Unlike the list for the name, this one leaves out "&", "+" and "=", which can have a
            // meaning of their own in a query.
            uri += "?folder=" + platform::percentEncode(*cleaned, "!$'()*,;:@");
        }
    }
    return uri;
}

ClipboardImportFolderOptions makeFolderOptions(const std::vector<std::string>& folders) {
    std::vector<std::string> paths;
    std::set<std::string> seen;
    for (const auto& folder : folders) {
        // Duplicates are found after cleaning but with case kept: "Work/" and "Work" are one
        // choice, "Work" and "work" are two.
        if (auto cleaned = cleanFolderPath(folder); cleaned && seen.insert(*cleaned).second) {
            paths.push_back(std::move(*cleaned));
        }
    }
    sortLocalized(paths);
    // Has to run before the return statement moves paths away.
    auto menuPaths = folderMenuPaths(paths);
    return {std::move(paths), std::move(menuPaths)};
}

// Adds each ancestor once: "Work/CI/Keys" gives "Work", "Work/CI" and "Work/CI/Keys", and a
// following "Work/Web" adds only itself.
std::vector<std::string> folderMenuPaths(const std::vector<std::string>& sortedPaths) {
    std::vector<std::string> result;
    std::set<std::string> seen;
    for (const auto& path : sortedPaths) {
        const auto parts = pieces(path);
        std::vector<std::string> prefix;
        for (const auto& part : parts) {
            prefix.push_back(part);
            if (auto joined = platform::text::joined(prefix, "/"); seen.insert(joined).second) {
                result.push_back(std::move(joined));
            }
        }
    }
    sortLocalized(result);
    return result;
}

ClipboardImportFolderOptions workspaceFolderOptions(const std::vector<std::string>& knownFolders,
                                                    const std::optional<std::string>& workspaceFolder) {
    auto folders = knownFolders;
    if (workspaceFolder) {
        folders.push_back(*workspaceFolder);
    }
    return makeFolderOptions(folders);
}

// Direct children only. For the parent "Work" the depth is 2 and the prefix "Work/": "Work/CI"
// stays, "Work/CI/Keys" is too deep and "Workshop/CI" lacks the prefix. Without a usable parent
// the top level is returned.
std::vector<std::string> childFolderPaths(const std::optional<std::string>& parentPath,
                                          const std::vector<std::string>& menuPaths) {
    std::size_t depth = 1;
    std::string prefix;
    if (parentPath) {
        if (const auto cleaned = cleanFolderPath(*parentPath)) {
            depth = pieces(*cleaned).size() + 1;
            prefix = *cleaned + "/";
        }
    }
    std::vector<std::string> children;
    for (const auto& path : menuPaths) {
        if (pieces(path).size() == depth && (prefix.empty() || path.starts_with(prefix))) {
            children.push_back(path);
        }
    }
    sortLocalized(children);
    return children;
}

std::string folderDisplayName(std::string_view path) {
    const auto parts = pieces(path);
    return parts.empty() ? std::string(path) : parts.back();
}

// Display text only: index keys and URIs have words of their own, so a new label here changes
// neither.
std::string kindLabel(SecretTextImportKind kind) {
    switch (kind) {
    case SecretTextImportKind::apiKey:
        return "API Key";
    case SecretTextImportKind::password:
        return "Password";
    case SecretTextImportKind::secureNote:
        return "Secure Note";
    }
    return "Password";
}

} // namespace ClipboardSecretImport
} // namespace quorvel
