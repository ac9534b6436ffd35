#include "KeysteadBridge/Workspace/WorkspaceAuthority.hpp"

#include "Platform/Files/Paths.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace quorvel {

namespace {

namespace fs = std::filesystem;

std::string standardized(const std::string& path) {
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(fs::path(path), error);
    if (error) {
        resolved = fs::path(path).lexically_normal();
    }
    std::string text = resolved.string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

bool isDirectory(const std::string& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

// A mount point as /proc/self/mountinfo writes it, with the kernel's octal
// escapes of blanks and backslashes undone.
std::string unescapedMountPoint(const std::string& field) {
    std::string out;
    for (std::size_t index = 0; index < field.size(); ++index) {
        if (field[index] == '\\' && index + 3 < field.size()) {
            const std::string digits = field.substr(index + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
                index += 3;
                continue;
            }
        }
        out.push_back(field[index]);
    }
    return out;
}

bool isMountPoint(const std::string& standardizedRoot) {
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string mountID, parentID, device, source, mountPoint;
        if (!(fields >> mountID >> parentID >> device >> source >> mountPoint)) {
            continue;
        }
        if (standardized(unescapedMountPoint(mountPoint)) == standardizedRoot) {
            return true;
        }
    }
    return false;
}

bool exists(const std::string& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// The first line of a small file, without its line break.
std::optional<std::string> firstLine(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    if (!file || !std::getline(file, line)) {
        return std::nullopt;
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
        line.pop_back();
    }
    return line;
}

std::string resolvedAgainst(const std::string& path, const std::string& base) {
    return standardized(path.starts_with('/') ? path : base + "/" + path);
}

// The git directory shared by a working tree and all its linked worktrees.
std::optional<std::string> commonGitDirectory(const std::string& root) {
    const std::string dotGit = root + "/.git";
    if (isDirectory(dotGit)) {
        return standardized(dotGit);
    }
    const auto pointer = firstLine(dotGit);
    constexpr std::string_view marker = "gitdir:";
    if (!pointer || !pointer->starts_with(marker)) {
        return std::nullopt;
    }
    std::string named = pointer->substr(marker.size());
    named.erase(0, named.find_first_not_of(" \t"));
    if (named.empty()) {
        return std::nullopt;
    }
    const std::string gitDirectory = resolvedAgainst(named, root);
    const auto back = firstLine(gitDirectory + "/gitdir");
    if (!back || resolvedAgainst(*back, gitDirectory) != standardized(dotGit)) {
        return std::nullopt;
    }
    const auto common = firstLine(gitDirectory + "/commondir");
    if (!common || common->empty()) {
        return std::nullopt;
    }
    const std::string commonDirectory = resolvedAgainst(*common, gitDirectory);
    if (!gitDirectory.starts_with(commonDirectory + "/worktrees/")) {
        return std::nullopt;
    }
    return commonDirectory;
}

} // namespace

bool WorkspaceAuthority::isSameRepository(const std::string& first, const std::string& second) {
    if (!first.starts_with('/') || !second.starts_with('/')) {
        return false;
    }
    const std::string firstRoot = standardized(first);
    if (!validatedRoot(firstRoot, firstRoot) || !exists(firstRoot + "/.git")) {
        return false;
    }
    const std::string secondDirectory = standardized(second);
    std::string secondRoot = secondDirectory;
    while (!exists(secondRoot + "/.git")) {
        if (secondRoot == "/") {
            return false;
        }
        secondRoot = fs::path(secondRoot).parent_path().string();
    }
    if (!validatedRoot(secondRoot, secondDirectory)) {
        return false;
    }
    const auto firstCommon = commonGitDirectory(firstRoot);
    const auto secondCommon = commonGitDirectory(secondRoot);
    return firstCommon && secondCommon && *firstCommon == *secondCommon;
}

std::optional<std::string>
WorkspaceAuthority::validatedRoot(const std::optional<std::string>& root,
                                  const std::optional<std::string>& workingDirectory) {
    if (!root || !workingDirectory || !root->starts_with('/') || !workingDirectory->starts_with('/')) {
        return std::nullopt;
    }
    const std::string standardRoot = standardized(*root);
    const std::string standardDirectory = standardized(*workingDirectory);
    if (standardRoot == "/" || standardRoot == standardized(platform::paths::homeDirectory().string())) {
        return std::nullopt;
    }
    if (!isDirectory(standardRoot) || !isDirectory(standardDirectory)) {
        return std::nullopt;
    }
    if (standardDirectory != standardRoot && !standardDirectory.starts_with(standardRoot + "/")) {
        return std::nullopt;
    }
    if (isMountPoint(standardRoot)) {
        return std::nullopt;
    }
    return standardRoot;
}

std::optional<std::string>
WorkspaceAuthority::resolvedRoot(const std::optional<std::string>& workingDirectory,
                                 const std::optional<std::string>& authorityPath) {
    if (!workingDirectory) {
        return std::nullopt;
    }
    if (auto root = validatedRoot(authorityPath ? authorityPath : workingDirectory, workingDirectory)) {
        return root;
    }
    return standardizedDirectory(*workingDirectory);
}

std::optional<std::string> WorkspaceAuthority::standardizedDirectory(const std::string& path) {
    if (!path.starts_with('/')) {
        return std::nullopt;
    }
    const std::string standard = standardized(path);
    if (!isDirectory(standard)) {
        return std::nullopt;
    }
    return standard;
}

} // namespace quorvel
