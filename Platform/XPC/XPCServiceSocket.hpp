#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace quorvel::platform::XPCServiceSocket {

// 1 to 100 letters, digits, ".", "_" or "-", not starting with ".", so a
// name can never reach outside the socket folder.
bool isValidServiceName(std::string_view name) noexcept;

// The socket of a service: "<service>.sock" in the per-user runtime folder
// ($XDG_RUNTIME_DIR/quorvel, else /run/user/<uid>/quorvel when that folder is
// ours, else ~/.quorvel/run). Fails with invalid_argument for a bad name,
// filename_too_long when the path does not fit a socket address, and
// no_such_file_or_directory when there is no folder to derive it from.
std::optional<std::filesystem::path> path(std::string_view serviceName, std::error_code& error);

// The socket of a service in a folder only root and the protection
// boundary's group can write, shared by every user: "<service>.<uid>.sock"
// for this process's real user. Fails as `path` does.
std::optional<std::filesystem::path>
protectedPath(std::string_view serviceName, const std::filesystem::path& folder, std::error_code& error);

// Creates the socket folder (0700) and checks that it is a folder of ours,
// not a link; a folder of ours open to others is closed to them.
std::error_code prepareFolder(const std::filesystem::path& folder);

} // namespace quorvel::platform::XPCServiceSocket
