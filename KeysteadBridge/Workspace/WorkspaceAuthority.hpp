#pragma once

#include <optional>
#include <string>

namespace quorvel {

// Which folder counts as the workspace a caller works in, judged from the
// paths the caller reports. Only absolute paths are accepted, and a root is
// never "/", the home folder or a mount point: those would make every
// folder below them one workspace.
//
// Reads the file system only; never fails: any failed check gives none.
class WorkspaceAuthority {
public:
    // The root, standardised (symbolic links resolved, "." and ".." removed),
    // when it is an existing directory other than "/", the home folder or a
    // mount point, and the working directory is an existing directory equal
    // to it or below it.
    static std::optional<std::string> validatedRoot(const std::optional<std::string>& root,
                                                    const std::optional<std::string>& workingDirectory);

    // Whether two working directories belong to one git repository: the
    // first is a working tree's root, the second lies in a working tree (the
    // nearest folder up from it holding ".git"), both roots validate, and
    // both lead to the same common git directory, as a checkout and its
    // linked worktrees do. A linked worktree counts only when its git
    // directory names it back and lies in the common directory's
    // "worktrees" folder.
    static bool isSameRepository(const std::string& first, const std::string& second);
    // The same test, under the name the temporary workspaces' teardown
    // knows it by: `first` is the workspace's repository root, `second` the
    // agent's working directory.
    static bool isSameGitRepository(const std::string& first, const std::string& second) {
        return isSameRepository(first, second);
    }

    // The authority path when it validates for the working directory, else
    // the working directory itself when it is an existing absolute
    // directory.
    static std::optional<std::string> resolvedRoot(const std::optional<std::string>& workingDirectory,
                                                   const std::optional<std::string>& authorityPath);

    // The standardised path of an existing absolute directory.
    static std::optional<std::string> standardizedDirectory(const std::string& path);

    WorkspaceAuthority() = delete;
};

} // namespace quorvel
