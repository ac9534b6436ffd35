/*
 * Finds the vault folder tied to a directory by climbing to the nearest workspace file and reading
 * the folder name from its JSON. A file that is missing, too large or of the wrong shape gives no
 * folder.
 */
#include "QuorvelBridgeHost/List/CallerWorkspace.hpp"

#include "KeysteadTerms/Vault/VaultFolderPath.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"

#include <system_error>

namespace quorvel {

namespace {

namespace fs = std::filesystem;

fs::path workspaceFile(const fs::path& root) {
    return root / ".quorvel" / "workspace.json";
}

} // namespace

std::optional<fs::path> CallerWorkspace::nearestWorkspaceRoot(const fs::path& directory) {
    if (!directory.is_absolute()) {
        return std::nullopt;
    }
    // Normalising is purely textual: ".." parts go, but symbolic links are not resolved.
    fs::path current = directory.lexically_normal();
    while (true) {
        std::error_code error;
        // A lookup error counts as not found, and the climb goes on. From /home/dev/app/src, a
        // file under /home/dev/app makes that directory the root.
        if (fs::exists(workspaceFile(current), error)) {
            return current;
        }
        const fs::path parent = current.parent_path();
        // The filesystem root is its own parent, which ends the loop.
        if (parent == current || parent.empty()) {
            return std::nullopt;
        }
        current = parent;
    }
}

std::optional<std::string> CallerWorkspace::vaultFolder(const fs::path& root) {
    const auto file = workspaceFile(root);
    std::error_code error;
    const auto size = fs::file_size(file, error);
    // Checked before reading, so an oversized file is never loaded; a file of exactly the maximum
    // passes.
    if (error || size > maximumWorkspaceFileSize) {
        return std::nullopt;
    }
    const auto text = platform::files::readTextFile(file, error);
    if (!text) {
        return std::nullopt;
    }
    const auto document = platform::json::tryParse(*text, 8 * maximumWorkspaceFileSize);
    if (!document || !document->is_object()) {
        return std::nullopt;
    }
    const auto workspace = document->find("workspace");
    if (workspace == document->end() || !workspace->is_object()) {
        return std::nullopt;
    }
    const auto folder = workspace->find("quorvelFolder");
    if (folder == workspace->end() || !folder->is_string()) {
        return std::nullopt;
    }
    return VaultFolderPath::normalized(folder->get<std::string>());
}

std::optional<std::string> CallerWorkspace::vaultFolderOfDirectory(const fs::path& directory) {
    const auto root = nearestWorkspaceRoot(directory);
    // Only the nearest root is tried. If its file is unusable, parent workspaces are not
    // consulted.
    return root ? vaultFolder(*root) : std::nullopt;
}

} // namespace quorvel
