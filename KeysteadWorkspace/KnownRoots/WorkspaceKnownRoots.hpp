#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::platform {
class UserDefaults;
}

// The project folders the user worked with, as the user default
// "workspaceKnownRoots" (a JSON array of paths) lists them, merged with the
// known-roots store when the defaults are the process's standard ones, and
// every change mirrored into it. The same list operations serve the pinned
// roots and the hidden synced folders.
namespace quorvel {

class WorkspaceKnownRootsStore;

inline constexpr std::string_view workspaceKnownRootsKey = "workspaceKnownRoots";

// Trimmed, blanks and repeats dropped; anything that is not a JSON array of
// strings reads as empty.
std::vector<std::string> decodeWorkspacePathList(std::string_view json);
// Compact, "/" written "\/".
std::string encodeWorkspacePathList(const std::vector<std::string>& paths);
std::string addingWorkspacePath(std::string_view path, std::string_view json);
std::string removingWorkspacePath(std::string_view path, std::string_view json);

// The defaults' roots, then the store's (or `storeRoots` when given).
std::vector<std::string> loadKnownWorkspaceRoots(platform::UserDefaults& defaults,
                                                 const std::vector<std::string>* storeRoots,
                                                 WorkspaceKnownRootsStore* store);
// With the standard defaults, the roots of the store in the standard place
// too; with any other suite the defaults' alone.
std::vector<std::string> loadKnownWorkspaceRoots(platform::UserDefaults& defaults);
void addKnownWorkspaceRoots(const std::vector<std::string>& paths, platform::UserDefaults& defaults,
                            WorkspaceKnownRootsStore* store);
void rememberKnownWorkspaceRoot(std::string_view root, platform::UserDefaults& defaults,
                                WorkspaceKnownRootsStore* store);
void removeWorkspaceRootOnDelete(std::string_view path, platform::UserDefaults& defaults,
                                 WorkspaceKnownRootsStore* store);
// The roots that are no existing folder any more, dropped from both lists.
std::vector<std::string> pruneMissingKnownWorkspaceRoots(platform::UserDefaults& defaults,
                                                         WorkspaceKnownRootsStore* store);

} // namespace quorvel
