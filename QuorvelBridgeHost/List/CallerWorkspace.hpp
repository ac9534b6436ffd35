#pragma once

#include "Platform/ProcessInfo/ProcessTable.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvel {

// The project a process works in, found from its own working directory as
// the kernel reports it: the nearest directory at or above it holding
// ".quorvel/workspace.json", and the vault folder that file names. A
// process cannot claim another project's folder by reporting one.
namespace CallerWorkspace {

// A project file larger than this is not read.
inline constexpr std::size_t maximumWorkspaceFileSize = 1024 * 1024;

std::optional<std::filesystem::path> nearestWorkspaceRoot(const std::filesystem::path& directory);

// The normalised "workspace"."quorvelFolder" of the root's project file;
// none when the file is missing, unreadable, too large or names no folder.
std::optional<std::string> vaultFolder(const std::filesystem::path& root);

// The vault folder of the project holding `directory`.
std::optional<std::string> vaultFolderOfDirectory(const std::filesystem::path& directory);

} // namespace CallerWorkspace

} // namespace quorvel
