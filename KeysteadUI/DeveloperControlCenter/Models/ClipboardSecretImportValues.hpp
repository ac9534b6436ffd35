#pragma once

#include "KeysteadCore/Paste/SecretTextImportParser.hpp"

#include "Platform/Files/Uuid.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

// The values of the "Store Clipboard in Quorvel" panel that more than one of
// its parts use: the workspaces it can store into, the existing items a
// candidate may duplicate, folder paths and the vault references of stored
// items.
namespace quorvel {

// One workspace the panel can store into.
struct ClipboardSecretImportWorkspaceContext {
    std::filesystem::path root;
    std::string name;
    std::string folderPath;
    // Relative to `root`; the first is the default choice.
    std::vector<std::string> envFiles;
    std::map<std::string, std::vector<std::string>> envFileEnvironments;
    std::optional<std::string> activeEnvironment;
    std::vector<std::string> availableEnvironments;

    // The root's standardised path: the context's identity.
    std::string identity() const;

    friend bool operator==(const ClipboardSecretImportWorkspaceContext&,
                           const ClipboardSecretImportWorkspaceContext&) = default;
};

enum class ClipboardSecretImportSaveAction { create, updateExisting, skip };
std::string_view rawValue(ClipboardSecretImportSaveAction action);

struct ClipboardSecretImportSavedReference {
    std::string name;
    std::string uri;
    std::vector<std::string> environments;

    friend bool operator==(const ClipboardSecretImportSavedReference&,
                           const ClipboardSecretImportSavedReference&) = default;
};

struct ClipboardSecretImportSaveFailure {
    platform::Uuid id;
    std::string name;
    std::string message;

    friend bool operator==(const ClipboardSecretImportSaveFailure&,
                           const ClipboardSecretImportSaveFailure&) = default;
};

// The vault's passwords, API keys and notes by kind, trimmed lower-cased name
// and folder.
struct ClipboardSecretImportExistingItemIndex {
    struct Key {
        std::string kind;
        std::string name;
        std::string folderPath;

        friend auto operator<=>(const Key&, const Key&) = default;
    };
    struct Entry {
        SecretTextImportKind kind = SecretTextImportKind::password;
        std::string name;
        std::optional<std::string> folderPath;
        platform::Uuid itemID;
        std::vector<std::string> environments;

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    std::map<Key, std::vector<Entry>> entriesByKey;

    static Key key(SecretTextImportKind kind, std::string_view name,
                   const std::optional<std::string>& folderPath);
    static ClipboardSecretImportExistingItemIndex make(const std::vector<Entry>& entries);

    friend bool operator==(const ClipboardSecretImportExistingItemIndex&,
                           const ClipboardSecretImportExistingItemIndex&) = default;
};

// The folder choices of the panel: `paths` can be chosen, `menuPaths` adds
// their ancestors for the nested menu.
struct ClipboardImportFolderOptions {
    std::vector<std::string> paths;
    std::vector<std::string> menuPaths;

    friend bool operator==(const ClipboardImportFolderOptions&,
                           const ClipboardImportFolderOptions&) = default;
};

namespace ClipboardSecretImport {

inline constexpr std::string_view unnamedSecret = "Unnamed secret";

// Pieces split at "/", trimmed, empty ones dropped; none when nothing is left.
std::optional<std::string> cleanFolderPath(std::string_view path);
// cleanFolderPath lower-cased.
std::optional<std::string> folderKey(const std::optional<std::string>& path);
// "quorvel://<kind>/<name>/<field>", with "?folder=" when there is a folder.
std::string referenceURI(SecretTextImportKind kind, std::string_view name,
                         const std::optional<std::string>& folder);

ClipboardImportFolderOptions makeFolderOptions(const std::vector<std::string>& folders);
std::vector<std::string> folderMenuPaths(const std::vector<std::string>& sortedPaths);
ClipboardImportFolderOptions workspaceFolderOptions(const std::vector<std::string>& knownFolders,
                                                    const std::optional<std::string>& workspaceFolder);
std::vector<std::string> childFolderPaths(const std::optional<std::string>& parentPath,
                                          const std::vector<std::string>& menuPaths);
std::string folderDisplayName(std::string_view path);

std::string kindLabel(SecretTextImportKind kind);

} // namespace ClipboardSecretImport
} // namespace quorvel
