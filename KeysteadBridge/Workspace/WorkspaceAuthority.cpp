/*
 * Decides which folder a request may treat as its workspace and whether two folders belong to one
 * git repository. Paths are first brought to one resolved spelling, because the later checks
 * compare them as strings. validatedRoot holds the central rules on roots, and the authorization
 * and repository checks build on it. The git checks read small marker files through firstLine and
 * follow a linked worktree to its common directory. Failures to read or resolve something mostly
 * end in an empty or false answer, not in an exception.
 */
#include "KeysteadBridge/Workspace/WorkspaceAuthority.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Text/Text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace quorvel {

namespace {

namespace fs = std::filesystem;
namespace text = platform::text;

// Resolves links in the part of the path that exists and tidies the rest by text. If resolving
// fails, the whole path is tidied by text and its links stay as they are. Trailing slashes go, so
// "/w/app/" becomes "/w/app" and callers can append "/" for prefix checks; "/" itself stays.
std::string standardized(const std::string& path) {
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(fs::path(path), error);
    if (error) {
        resolved = fs::path(path).lexically_normal();
    }
    std::string standard = resolved.string();
    while (standard.size() > 1 && standard.back() == '/') {
        standard.pop_back();
    }
    return standard;
}

bool isDirectory(const std::string& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

// The item's own kind, a final link not followed; none when it cannot be
// read.
std::optional<mode_t> itemKind(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return info.st_mode & S_IFMT;
}

// A mount point as /proc/self/mountinfo writes it, with the kernel's octal
// escapes of blanks and backslashes undone.
std::string unescapedMountPoint(const std::string& field) {
    std::string out;
    for (std::size_t index = 0; index < field.size(); ++index) {
        // For "\040" the digits are read as octal 32, a blank, and the index skips them. A
        // backslash without three octal digits after it is copied as it stands.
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

// Whether the folder is the root of a mount: a bind mount of a project
// folder is a volume too. The kernel tells it of the path itself (Linux
// 5.8 and later); where it cannot, every mount point is listed afresh and
// compared, which costs a path resolution per mount on every request.
bool isMountPoint(const std::string& standardizedRoot) {
    struct statx info {};
    // The mask tells whether the mount root bit was reported at all. Without that test a clear bit
    // could mean "not known" as well as "not a mount".
    if (::statx(AT_FDCWD, standardizedRoot.c_str(), AT_NO_AUTOMOUNT, 0, &info) == 0 &&
        (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
        return (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    }
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string mountID, parentID, device, source, mountPoint;
        // Splitting on blanks works because blanks inside a path are still escaped at this point;
        // unescaping must come after it.
        if (!(fields >> mountID >> parentID >> device >> source >> mountPoint)) {
            continue;
        }
        if (standardized(unescapedMountPoint(mountPoint)) == standardizedRoot) {
            return true;
        }
    }
    return false;
}

// Whether a standardized folder is the user's home. Resolving the home's
// path costs a look at each of its components; two folders that are not
// the same file cannot have the same resolved path, which one stat() of
// each tells first.
bool isHomeFolder(const std::string& standardizedFolder) {
    const std::string home = platform::paths::homeDirectory().string();
    struct stat folderInfo {};
    struct stat homeInfo {};
    // Only two successful looks that differ give an early no. If either fails, the resolved paths
    // decide.
    if (::stat(standardizedFolder.c_str(), &folderInfo) == 0 && ::stat(home.c_str(), &homeInfo) == 0 &&
        (folderInfo.st_dev != homeInfo.st_dev || folderInfo.st_ino != homeInfo.st_ino)) {
        return false;
    }
    return standardizedFolder == standardized(home);
}

// A relative reference counts from the base: "../.." against "/r/.git/worktrees/w" gives
// "/r/.git".
std::string resolvedAgainst(const std::string& reference, const std::string& base) {
    return standardized(reference.starts_with('/') ? reference : base + "/" + reference);
}

bool isLineBreak(char32_t scalar) {
    return (scalar >= U'\n' && scalar <= U'\r') || scalar == U'\u0085' || scalar == U'\u2028' ||
           scalar == U'\u2029';
}

std::string_view trimmedBlanks(std::string_view line) {
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return line.substr(first, line.find_last_not_of(" \t") - first + 1);
}

} // namespace

// Gives the first non-empty line of a small regular file, without the blanks around it. A link, an
// unreadable or oversized file, or invalid UTF-8 gives none.
std::optional<std::string> WorkspaceAuthority::firstLine(const std::string& path) {
    if (itemKind(path) != S_IFREG) {
        return std::nullopt;
    }
    // The item may be replaced after the look above. O_NOFOLLOW then refuses a final link, and
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer.
    const platform::files::Descriptor fd(
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.isOpen()) {
        return std::nullopt;
    }
    // One read of at most one byte more than a marker file may have.
    std::array<char, kMaxMarkerFileBytes + 1> buffer{};
    std::size_t filled = 0;
    // A read may return fewer bytes than asked for or be interrupted by a signal, so reading goes
    // on until the end of the file or a full buffer.
    while (filled < buffer.size()) {
        const ssize_t got = ::read(fd.get(), buffer.data() + filled, buffer.size() - filled);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    // The spare byte in the buffer tells a file of exactly the limit, which is accepted, from a
    // longer one, which is refused instead of being cut.
    if (filled == 0 || filled > kMaxMarkerFileBytes) {
        return std::nullopt;
    }
    const std::string_view content(buffer.data(), filled);
    if (!text::isValidUTF8(content)) {
        return std::nullopt;
    }
    // The first line that is not empty; a line of blanks only is the answer
    // too, and then there is none.
    std::size_t start = 0;
    // The end of the content counts as a line break, so a last line without one is still found. In
    // "\r\n  main\t\n" the two leading breaks only move the start to 2, and the next break yields
    // "main".
    for (std::size_t offset = 0; offset <= content.size();) {
        const bool atEnd = offset == content.size();
        const auto decoded = atEnd ? text::DecodedScalar{U'\n', 1} : text::decodeScalar(content, offset);
        if (atEnd || isLineBreak(decoded.scalar)) {
            if (offset > start) {
                const auto line = trimmedBlanks(content.substr(start, offset - start));
                return line.empty() ? std::nullopt : std::optional<std::string>(line);
            }
            start = offset + decoded.length;
        }
        offset += decoded.length;
    }
    return std::nullopt;
}

// Gives the resolved root if it is an existing folder that contains the working directory, and is
// neither "/", the home folder nor a mount point. Both paths must be absolute.
std::optional<std::string>
WorkspaceAuthority::validatedRoot(const std::optional<std::string>& root,
                                  const std::optional<std::string>& workingDirectory) {
    if (!root || !workingDirectory || !root->starts_with('/') || !workingDirectory->starts_with('/')) {
        return std::nullopt;
    }
    // Most requests name no root of their own: the working directory is
    // then resolved, and looked at, once.
    const bool rootIsDirectory = *root == *workingDirectory;
    const std::string standardRoot = standardized(*root);
    const std::string standardDirectory = rootIsDirectory ? standardRoot : standardized(*workingDirectory);
    if (standardRoot == "/" || isHomeFolder(standardRoot)) {
        return std::nullopt;
    }
    if (!isDirectory(standardRoot) || (!rootIsDirectory && !isDirectory(standardDirectory))) {
        return std::nullopt;
    }
    // The added slash keeps siblings out: "/w/app2" starts with "/w/app" but not with "/w/app/".
    if (standardDirectory != standardRoot && !standardDirectory.starts_with(standardRoot + "/")) {
        return std::nullopt;
    }
    // Comes last because it may have to resolve every mount point.
    if (isMountPoint(standardRoot)) {
        return std::nullopt;
    }
    return standardRoot;
}

bool WorkspaceAuthority::isAuthorizedRoot(const std::optional<std::string>& path,
                                          const std::optional<std::string>& root) {
    if (!path || !root) {
        return false;
    }
    const std::string standardPath = standardized(*path);
    const std::string standardRoot = standardized(*root);
    // The same folder is accepted at once, without the marker or the root checks. A path below the
    // root needs both.
    if (standardPath == standardRoot) {
        return true;
    }
    return itemKind(standardRoot + "/.quorvel/workspace.json").has_value() &&
           validatedRoot(standardRoot, standardPath).has_value();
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
    // The fallback checks only that the working directory exists, so a result does not prove that
    // validatedRoot accepted it: a request made from the home folder gets the home folder back.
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

// Gives the repository directory that all worktrees of a folder's repository share. For a main
// checkout that is its .git folder. For a linked worktree "/w" it follows the .git file to, say,
// "/r/.git/worktrees/w" and from there to "/r/.git". A .git that is a link gives none.
std::optional<std::string> WorkspaceAuthority::gitCommonDirectory(const std::string& folder) {
    const std::string dotGit = folder + "/.git";
    const auto kind = itemKind(dotGit);
    if (kind == S_IFDIR) {
        return standardized(dotGit);
    }
    if (kind != S_IFREG) {
        return std::nullopt;
    }
    constexpr std::string_view marker = "gitdir:";
    const auto pointer = firstLine(dotGit);
    if (!pointer || !pointer->starts_with(marker)) {
        return std::nullopt;
    }
    const std::string reference(trimmedBlanks(std::string_view(*pointer).substr(marker.size())));
    if (reference.empty()) {
        return std::nullopt;
    }
    const std::string gitDirectory = resolvedAgainst(reference, folder);
    const auto back = firstLine(gitDirectory + "/gitdir");
    // A .git file can name any directory, so the worktree's entry must point back to this same
    // .git before the claim counts.
    if (!back || resolvedAgainst(*back, gitDirectory) != standardized(dotGit)) {
        return std::nullopt;
    }
    const auto common = firstLine(gitDirectory + "/commondir");
    if (!common) {
        return std::nullopt;
    }
    const std::string commonDirectory = resolvedAgainst(*common, gitDirectory);
    // The entry must also lie under the worktrees folder of the common directory it names, so
    // commondir cannot lead to an unrelated repository.
    if (!gitDirectory.starts_with(commonDirectory + "/worktrees/")) {
        return std::nullopt;
    }
    return commonDirectory;
}

std::optional<std::string> WorkspaceAuthority::nearestGitRoot(const std::string& folder) {
    std::string current = folder;
    while (current != "/" && !current.empty()) {
        // An item of any kind named .git ends the walk, so a folder with an unusable .git is not
        // passed over for a repository further out. From "/w/app/src" the walk tries "/w/app" and
        // then "/w"; "/" is not tried.
        if (itemKind(current + "/.git")) {
            return current;
        }
        const std::string parent = fs::path(current).parent_path().string();
        if (parent == "/" || parent == current) {
            return std::nullopt;
        }
        current = parent;
    }
    return std::nullopt;
}

// The root must hold .git itself, while the path may lie deeper in its own checkout. Both
// checkouts must pass validatedRoot.
bool WorkspaceAuthority::sharesGitRepository(const std::string& root, const std::string& path) {
    if (!root.starts_with('/') || !path.starts_with('/')) {
        return false;
    }
    const std::string standardRoot = standardized(root);
    if (!validatedRoot(standardRoot, standardRoot)) {
        return false;
    }
    const auto rootCommon = gitCommonDirectory(standardRoot);
    if (!rootCommon) {
        return false;
    }
    const std::string standardPath = standardized(path);
    const auto pathRoot = nearestGitRoot(standardPath);
    if (!pathRoot || !validatedRoot(*pathRoot, standardPath)) {
        return false;
    }
    const auto pathCommon = gitCommonDirectory(*pathRoot);
    // Comparing text is enough because both directories come out of standardized.
    return pathCommon && *pathCommon == *rootCommon;
}

} // namespace quorvel
