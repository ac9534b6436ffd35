#pragma once

#include "Platform/Result/LocalizedError.hpp"

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

struct ChromeNativeHostStatus {
    bool isInstalled = false;
    bool isStale = false;
    bool isChromeInstalled = false;
    std::string manifestPath;
    std::optional<std::string> nativeHostPath;
    std::string message;
};

class ChromeNativeHostInstallerError final : public platform::LocalizedError {
public:
    ChromeNativeHostInstallerError()
        : platform::LocalizedError(0, "The Quorvel Chrome native host is missing from this app build.") {}
    const std::string& description() const noexcept { return localizedDescription(); }
};

// Browser autofill on and off: the native-messaging manifest that tells
// Google Chrome and Chromium where the install's host program lies, in
// both browsers' folders of the user's configuration, 0644.
class ChromeNativeHostInstaller {
public:
    static constexpr const char* hostName = "com.quorvel.nativehost";

    // `configHome`: $XDG_CONFIG_HOME or ~/.config. `hostProgram`: the
    // install's host, none when the install lacks it. `chromeInstalled`
    // tells whether a Chrome or Chromium is there.
    ChromeNativeHostInstaller(std::filesystem::path configHome,
                              std::optional<std::filesystem::path> hostProgram,
                              std::function<bool()> chromeInstalled);

    std::vector<std::filesystem::path> manifestPaths() const;
    ChromeNativeHostStatus currentStatus() const;
    // Throws ChromeNativeHostInstallerError when the install has no host,
    // and the file system's error when a manifest cannot be written.
    ChromeNativeHostStatus install() const;
    ChromeNativeHostStatus uninstall() const;

    // The manifest as this install writes it.
    std::string manifestText() const;
    // Chrome or Chromium on PATH.
    static bool isChromeOnPath();

private:
    std::filesystem::path configHome_;
    std::optional<std::filesystem::path> hostProgram_;
    std::function<bool()> chromeInstalled_;
};

} // namespace quorvel
