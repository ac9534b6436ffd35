/*
 * Answers whether a client application is present by looking at files alone, without starting
 * anything. A Probe bundles three lookups as callbacks: live() builds them from the search path,
 * withDesktopEntries() swaps in a desktop entry lookup, and isInstalled() combines them per
 * client. The callbacks own copies of their folder lists, so a probe outlives the call that built
 * it, and a later change to PATH or XDG_DATA_DIRS does not reach it. File checks run afresh on
 * each question.
 */
#include "KeysteadBridge/MCP/Clients/MCPClientInstallation.hpp"

#include "Platform/Files/Paths.hpp"

#include <cstdlib>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace fs = std::filesystem;

namespace {

using Source = MCPClientConfigSource;

// Uses lstat, so a symbolic link counts as present even when its target is gone. A failing lookup,
// for whatever reason, counts as absent.
bool itemExists(const fs::path& path) {
    struct ::stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Splits a PATH-like value and drops empty parts: "/a::/b:" gives "/a" and "/b". An empty PATH
// part would by convention mean the current folder, which is therefore not searched.
std::vector<std::string> splitColons(std::string_view value) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The bound includes the size itself: after a trailing colon `start` equals it, and substr
    // still accepts that position and returns an empty part.
    while (start <= value.size()) {
        const std::size_t colon = value.find(':', start);
        const std::string_view part =
            value.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        if (!part.empty()) {
            parts.emplace_back(part);
        }
        if (colon == std::string_view::npos) {
            break;
        }
        start = colon + 1;
    }
    return parts;
}

// What each application is called on the search path.
const std::map<std::string, std::string, std::less<>>& launcherOfApp() {
    // The transparent std::less<> lets callers look up a string_view without building a string
    // first.
    static const std::map<std::string, std::string, std::less<>> launchers = {
        {"Devin.app", "devin"},
        {"Devin Desktop.app", "devin"},
        {"Visual Studio Code.app", "code"},
        {"Visual Studio Code - Insiders.app", "code-insiders"},
        {"Antigravity.app", "antigravity"},
    };
    return launchers;
}

const std::map<std::string, std::vector<std::string>, std::less<>>& desktopEntries() {
    static const std::map<std::string, std::vector<std::string>, std::less<>> entries = {
        {"com.microsoft.VSCode", {"code.desktop", "com.visualstudio.code.desktop"}},
        {"com.microsoft.VSCodeInsiders", {"code-insiders.desktop"}},
        {"com.google.antigravity", {"antigravity.desktop"}},
        {"com.cognition.devin", {"devin.desktop"}},
    };
    return entries;
}

// The XDG data folders whose "applications" folders hold desktop entries.
std::vector<fs::path> desktopDataFolders(const fs::path& home) {
    std::vector<fs::path> folders = {home / ".local/share", home / ".local/share/flatpak/exports/share"};
    const char* system = std::getenv("XDG_DATA_DIRS");
    // Unset and empty are treated alike and fall back to the two standard system folders.
    const std::vector<std::string> systemFolders =
        splitColons(system != nullptr && *system != '\0' ? system : "/usr/local/share:/usr/share");
    folders.insert(folders.end(), systemFolders.begin(), systemFolders.end());
    folders.emplace_back("/var/lib/flatpak/exports/share");
    folders.emplace_back("/var/lib/snapd/desktop");
    return folders;
}

// One matching file in one folder is enough. An identifier outside the table is reported as not
// installed, without touching the disk.
bool desktopEntryInstalled(std::string_view bundleIdentifier, const std::vector<fs::path>& dataFolders) {
    const auto entries = desktopEntries().find(bundleIdentifier);
    if (entries == desktopEntries().end()) {
        return false;
    }
    for (const fs::path& folder : dataFolders) {
        for (const std::string& entry : entries->second) {
            if (itemExists(folder / "applications" / entry)) {
                return true;
            }
        }
    }
    return false;
}

// Accepts bare names only. A name with a slash could leave the listed folders, since joining an
// absolute path with "/" discards the folder on the left.
bool executableIn(const std::vector<std::string>& folders, std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos) {
        return false;
    }
    for (const std::string& folder : folders) {
        const fs::path candidate = fs::path(folder) / name;
        struct ::stat info {};
        // stat follows links, so a linked launcher counts if its target qualifies. The
        // regular-file test is needed because folders commonly pass the X_OK check too.
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

MCPClientInstallation::Probe MCPClientInstallation::Probe::live(const fs::path& home,
                                                                std::string searchPath) {
    std::vector<std::string> folders = splitColons(searchPath);
    // These folders are added to whatever PATH holds, so launchers there are found even when the
    // process was started with a short PATH.
    folders.emplace_back("/opt/homebrew/bin");
    folders.emplace_back("/usr/local/bin");
    folders.push_back((home / ".local/bin").string());
    Probe probe;
    // isInstalled calls this first, and an empty std::function would throw, so a stub that answers
    // false stands in until withDesktopEntries replaces it.
    probe.bundleInstalled = [](std::string_view) { return false; };
    probe.appExists = [folders](std::string_view appName) {
        const auto launcher = launcherOfApp().find(appName);
        return launcher != launcherOfApp().end() && executableIn(folders, launcher->second);
    };
    probe.cliInstalled = [folders, home](std::string_view name) {
        // For this one name, the folder under home is enough even if no executable is on the
        // search path.
        if (name == "agy" && itemExists(home / ".gemini/antigravity-cli")) {
            return true;
        }
        return executableIn(folders, name);
    };
    return probe;
}

MCPClientInstallation::Probe MCPClientInstallation::Probe::live() {
    const char* path = std::getenv("PATH");
    return live(platform::paths::homeDirectory(), path != nullptr ? path : "");
}

MCPClientInstallation::Probe MCPClientInstallation::withDesktopEntries(Probe probe, const fs::path& home) {
    // Only this callback is replaced; the launcher lookups of the given probe stay, so either kind
    // of evidence can still succeed.
    probe.bundleInstalled = [dataFolders = desktopDataFolders(home)](std::string_view bundleIdentifier) {
        return desktopEntryInstalled(bundleIdentifier, dataFolders);
    };
    return probe;
}

// Lookups run left to right and stop at the first hit. All three callbacks of the probe must be
// set, because an empty one throws when reached.
bool MCPClientInstallation::isInstalled(Source source, const Probe& probe) {
    switch (source) {
    case Source::devin:
        return probe.bundleInstalled("com.cognition.devin") || probe.appExists("Devin.app") ||
               probe.appExists("Devin Desktop.app");
    case Source::vscode:
        return probe.bundleInstalled("com.microsoft.VSCode") ||
               probe.bundleInstalled("com.microsoft.VSCodeInsiders") ||
               probe.appExists("Visual Studio Code.app") ||
               probe.appExists("Visual Studio Code - Insiders.app");
    case Source::antigravity:
        return probe.bundleInstalled("com.google.antigravity") || probe.appExists("Antigravity.app") ||
               probe.cliInstalled("agy");
    default:
        return true;
    }
}

// The result keeps the order of `candidates`.
std::vector<Source> MCPClientInstallation::installedSources(const Probe& probe) {
    std::vector<Source> installed;
    for (const Source source : candidates) {
        if (isInstalled(source, probe)) {
            installed.push_back(source);
        }
    }
    return installed;
}

} // namespace quorvel
