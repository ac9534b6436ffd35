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
