#pragma once

#include "KeysteadUI/FirstRunSetup/Models/ShellIntegrationBlock.hpp"

#include <exception>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvel {

struct CLIStatus {
    bool isInstalled = false;
    std::optional<std::string> installedPath;
    std::optional<std::string> installedTarget;
    std::optional<std::string> installedVersion;
    std::optional<std::string> bundledVersion;
    std::optional<std::string> bundledHelperPath;
    bool isBundled = false;

    // The link no longer matches the running install.
    bool isStale() const;
};

class CLIInstallerError final : public std::exception {
public:
    enum class Kind {
        userInstallPathConflict,
        cliNotBundled,
        installationFailed,
        uninstallFailed,
        notInstalled,
        notOurInstallation
    };

    static CLIInstallerError userInstallPathConflict(const std::string& path);
    static CLIInstallerError cliNotBundled();
    static CLIInstallerError installationFailed();
    static CLIInstallerError uninstallFailed();
    static CLIInstallerError notInstalled();
    static CLIInstallerError notOurInstallation();

    Kind kind() const noexcept { return kind_; }
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    CLIInstallerError(Kind kind, std::string description)
        : kind_(kind), description_(std::move(description)) {}

    Kind kind_;
    std::string description_;
};

// Makes the install's command-line tool reachable from a terminal: a link
// ~/.local/bin/quorvel to <prefix>/bin/quorvel (never a system folder, never
// through an administrator prompt). A link counts as this install's when it
// points at an install's tool; the user's other files are never replaced.
//
// The managed shell-integration block evaluates the tool's shell set-up,
// which this build's tool does not print yet: the installer writes no
// block, and only reports one that is there.
class CLIInstaller {
public:
    static constexpr std::string_view managedBlockStartMarker = shell_integration::managedBlockStartMarker;
    static constexpr std::string_view managedBlockEndMarker = shell_integration::managedBlockEndMarker;

    CLIInstaller(std::filesystem::path home, std::filesystem::path bundledTool);

    std::filesystem::path userLink() const { return home_ / ".local/bin/quorvel"; }
    CLIStatus status() const;
    // Throws CLIInstallerError.
    void install() const;
    // Removes the link when it is an install's; throws CLIInstallerError
    // (notInstalled, notOurInstallation, uninstallFailed) otherwise. The
    // user's own file there is never touched.
    void uninstall() const;
    // Whether a start-up file holds both markers of the managed block.
    // Whether installShellIntegration writes a block: not until the tool
    // prints its shell set-up, so no text may say one was installed.
    static constexpr bool offersShellIntegration = false;
    bool hasManagedShellIntegration() const;
    void installShellIntegration() const;

private:
    bool isBundledToolItself(const std::filesystem::path& link) const;

    std::filesystem::path home_;
    std::filesystem::path bundledTool_;
};

} // namespace quorvel
