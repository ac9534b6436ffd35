#pragma once

#include <string>

namespace quorvel {

// A finished conversion of a vault folder into a workspace that can still
// be moved back: the folder's path before, and the workspace folder it
// became. The Workspace Center and the setup wizard it opens both carry it.
struct WorkspaceConversionRevert {
    std::string source;
    std::string folder;
    friend bool operator==(const WorkspaceConversionRevert&, const WorkspaceConversionRevert&) = default;
};

} // namespace quorvel
