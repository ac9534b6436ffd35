#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

// The browser names the extension that connects as the host's first
// argument ("chrome-extension://<id>/"). Defence in depth only: the browser
// itself starts the host for the origins its manifest allows, and the
// bridge's approval stays the gate.
namespace quorvel::CallerOrigin {

inline constexpr std::string_view hostName = "com.quorvel.nativehost";
// A manifest is a few hundred bytes.
inline constexpr std::size_t maximumManifestSize = 64 * 1024;

// The manifests the install writes: Google Chrome's and Chromium's, under
// the user's configuration folder.
std::vector<std::filesystem::path>
manifestPaths(const std::optional<std::filesystem::path>& configurationHome);

// XDG_CONFIG_HOME when set, else ~/.config.
std::optional<std::filesystem::path> configurationHome();

// Whether one of `manifests` that describes this host (its name, and a path
// naming `hostExecutable`) lists `origin` among its allowed origins,
// exactly. A manifest that is missing or does not read allows nothing.
bool isAllowed(std::string_view origin, const std::vector<std::filesystem::path>& manifests,
               const std::filesystem::path& hostExecutable);

} // namespace quorvel::CallerOrigin
