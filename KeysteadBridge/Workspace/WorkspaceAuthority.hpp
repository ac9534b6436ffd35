#pragma once

#include <optional>
#include <string>

namespace quorvel {

// Which folder counts as the workspace a caller works in, judged from the
// paths the caller reports. Only absolute paths are accepted, and a root is
// never "/", the home folder or a mount point: those would make every
// folder below them one workspace.
//
// Paths are compared standardised: symbolic links resolved, "." and ".."
// removed. Reads the file system only, with small bounded reads of git's
// marker files; keeps nothing between calls and never fails: any failed
// check gives none or false.
class WorkspaceAuthority {
public:
    // A marker file longer than this is refused, not cut.
    static constexpr std::size_t kMaxMarkerFileBytes = 4096;

    // The root, standardised, when it is an existing directory other than
    // "/", the home folder or a mount point, and the working directory is an
    // existing directory equal to it or below it.
    static std::optional<std::string> validatedRoot(const std::optional<std::string>& root,
                                                    const std::optional<std::string>& workingDirectory);

    // Whether `path` counts as inside `root`: the same path, or a validated
    // root holding the project file ".quorvel/workspace.json" with `path`
    // in it.
    static bool isAuthorizedRoot(const std::optional<std::string>& path,
                                 const std::optional<std::string>& root);

    // The authority path when it validates for the working directory, else
    // the working directory itself when it is an existing absolute
    // directory.
    static std::optional<std::string> resolvedRoot(const std::optional<std::string>& workingDirectory,
                                                   const std::optional<std::string>& authorityPath);

    // Whether `path` lies in a working tree of the repository whose working
    // tree `root` is: the nearest folder up from `path` holding ".git", and
    // `root`, both validate and lead to the same common git directory, as a
    // checkout and its linked worktrees do.
    static bool sharesGitRepository(const std::string& root, const std::string& path);

    // The git directory a checkout's folder shares with all its linked
    // worktrees: its own ".git" folder, or for a linked worktree the main
    // checkout's, when the worktree's git directory names it back and lies
    // in that directory's "worktrees" folder. None otherwise (a submodule's
    // ".git" file has no back link).
    static std::optional<std::string> gitCommonDirectory(const std::string& folder);

    // The nearest folder from `folder` up (below "/") holding ".git".
    static std::optional<std::string> nearestGitRoot(const std::string& folder);

    // The standardised path of an existing absolute directory.
    static std::optional<std::string> standardizedDirectory(const std::string& path);

    // The first non-empty line of a small regular file (not followed
    // through a final link), trimmed of blanks and tabs.
    static std::optional<std::string> firstLine(const std::string& path);

    WorkspaceAuthority() = delete;
};

} // namespace quorvel
