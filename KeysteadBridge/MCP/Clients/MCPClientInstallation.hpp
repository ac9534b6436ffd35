#pragma once

#include "KeysteadBridge/MCP/Common/MCPClientConfigTypes.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// Whether an AI client application is installed. Only Devin, Visual Studio
// Code and Antigravity are looked for; every other client counts as
// installed.
class MCPClientInstallation {
public:
    struct Probe {
        std::function<bool(std::string_view bundleIdentifier)> bundleInstalled;
        std::function<bool(std::string_view appName)> appExists;
        std::function<bool(std::string_view commandName)> cliInstalled;

        // The file-system lookups: an application is its launcher on the
        // search path ("Visual Studio Code.app" is `code`); no lookup by
        // bundle identifier. `searchPath` is a PATH value.
        static Probe live(const std::filesystem::path& home, std::string searchPath);
        // With this process's HOME and PATH.
        static Probe live();
    };

    static inline const std::vector<MCPClientConfigSource> candidates = {
        MCPClientConfigSource::codex,        MCPClientConfigSource::claude,
        MCPClientConfigSource::cursor,       MCPClientConfigSource::vscode,
        MCPClientConfigSource::devin,        MCPClientConfigSource::antigravity,
        MCPClientConfigSource::claudeDesktop};

    static bool isInstalled(MCPClientConfigSource source, const Probe& probe);
    static std::vector<MCPClientConfigSource> installedSources(const Probe& probe);

    // The app's probe: `probe` with the lookup by bundle identifier, which
    // finds the client's desktop entry in an XDG "applications" folder (the
    // user's under `home`, the system's, and the Flatpak and snap exports).
    static Probe withDesktopEntries(Probe probe, const std::filesystem::path& home);
};

} // namespace quorvel
