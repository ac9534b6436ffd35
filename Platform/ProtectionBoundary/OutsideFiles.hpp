#pragma once

#include "Platform/Files/FileIO.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>

// Files that a program of the user names to a program behind the protection
// boundary (another start of the app, a drop, a file dialog): the set-group-ID
// program opens them with the user's own rights, never the group's, so no
// program of the user reaches the protected folder through it. The calling
// thread's file-system group is the user's own while the file is opened
// (other threads keep theirs), and a path inside the protected folder or the
// socket folder is refused whatever those rights would allow.
namespace quorvel::platform::OutsideFiles {

// permission_denied when `path` (relative paths from the working folder,
// every link followed as far as the user's rights reach) lies in the
// protected folder or the socket folder of this process's boundary; nothing
// in development mode, where this process holds no group to lend.
std::error_code refuseBoundaryPath(const std::filesystem::path& path);

// The contents of `path`, read as files::readBoundedFile reads them, with
// the user's own rights.
std::optional<SecretBytes> read(const std::filesystem::path& path, std::size_t limit, std::error_code& error);

// Replaces `path` as files::replaceAtomically does, with the user's own
// rights; throws std::filesystem::filesystem_error as it does.
void replace(const std::filesystem::path& path, std::span<const std::uint8_t> contents,
             const files::ReplaceOptions& options = {});

// While one lives, the calling thread opens files with the user's own rights
// (for a reader such as Qt's image reader that opens the file itself).
class UsersRights {
public:
    UsersRights() noexcept = default;
    UsersRights(const UsersRights&) = delete;
    UsersRights& operator=(const UsersRights&) = delete;

private:
    UserGroupReading reading_;
};

} // namespace quorvel::platform::OutsideFiles
