#pragma once

#include <filesystem>
#include <optional>

namespace quorvel {

// Where the browser's native-messaging host lies in an install: the only
// copy the bridge trusts when the host reads an item that is otherwise
// closed to the command-line tool, and the one the manifest names.
namespace ChromeNativeHostLocation {

// Relative to the install prefix (the folder holding bin/ and libexec/).
inline constexpr const char* relativePath = "libexec/quorvel/QuorvelNativeHost";

// The host program inside the install at `appBundle`; none when nothing
// exists there. Existence alone counts: a directory or an unreadable file
// at that path still names the place. Never throws.
std::optional<std::filesystem::path> executableURL(const std::filesystem::path& appBundle);

} // namespace ChromeNativeHostLocation

} // namespace quorvel
