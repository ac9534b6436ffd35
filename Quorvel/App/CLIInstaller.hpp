#pragma once

#include "KeysteadUI/FirstRunSetup/Models/ShellIntegrationBlock.hpp"

#include "Platform/Result/LocalizedError.hpp"

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

class CLIInstallerError final : public platform::LocalizedError {
public:
    enum class Kind {
        userInstallPathConflict,
        shellIntegrationFailed,
        cliNotBundled,
        installationFailed,
        uninstallFailed,
        notInstalled,
        notOurInstallation
    };

    static CLIInstallerError userInstallPathConflict(const std::string& path);
    static CLIInstallerError shellIntegrationFailed(const std::string& detail);
    static CLIInstallerError cliNotBundled();
    static CLIInstallerError installationFailed();
    static CLIInstallerError uninstallFailed();
    static CLIInstallerError notInstalled();
    static CLIInstallerError notOurInstallation();

    Kind kind() const noexcept { return kind_; }
    const std::string& description() const noexcept { return localizedDescription(); }

private:
    CLIInstallerError(Kind kind, std::string description)
        : platform::LocalizedError(static_cast<int>(kind), std::move(description)), kind_(kind) {}

    Kind kind_;
};

// Where the shell start-up files are and whether they may be changed.
struct ShellStartupFacts {
    // The folder zsh reads .zshrc from ($ZDOTDIR); the home folder if none.
    std::optional<std::filesystem::path> zshFolder;
    // The login shell's program name ("bash", "zsh", ...).
    std::string loginShell;
    // A Flatpak or Snap, whose home is not the person's own.
    bool sandboxed = false;
    // The folders a terminal looks for commands in ($PATH), in order.
    std::string searchPath{};

    // The facts of this process and the person's account.
    static ShellStartupFacts current();
};

// Makes the install's command-line tool reachable from a terminal: a link
// ~/.local/bin/quorvel to <prefix>/bin/quorvel (never a system folder, never
// through an administrator prompt). A link counts as this install's when it
// points at an install's tool; the user's other files are never replaced.
//
// The shell-integration block goes into ~/.bashrc (made when missing), into
// ~/.bash_profile only where it exists (making one would hide ~/.profile
// from login shells), and into zsh's .zshrc where it exists or zsh is the
// login shell.
class CLIInstaller {
public:
    static constexpr std::string_view managedBlockStartMarker = shell_integration::managedBlockStartMarker;
    static constexpr std::string_view managedBlockEndMarker = shell_integration::managedBlockEndMarker;

    CLIInstaller(std::filesystem::path home, std::filesystem::path bundledTool, ShellStartupFacts shell = {});

    std::filesystem::path userLink() const { return home_ / ".local/bin/quorvel"; }
    CLIStatus status() const;
    // Throws CLIInstallerError.
    void install() const;
    // Removes the link when it is an install's; throws CLIInstallerError
    // (notInstalled, notOurInstallation, uninstallFailed) otherwise. The
    // user's own file there is never touched.
    void uninstall() const;
    static constexpr bool offersShellIntegration = true;
    // Whether a start-up file holds both markers of the managed block.
    bool hasManagedShellIntegration() const;
    // Brings every start-up file up to date with the block; a second run
    // writes nothing. Throws shellIntegrationFailed naming the files left as
    // they were (unreadable, not UTF-8, or refused by bash afterwards).
    void installShellIntegration() const;
    // Takes the block and the older one-line set-ups out again.
    void removeShellIntegration() const;

private:
    bool isBundledToolItself(const std::filesystem::path& link) const;
    struct StartupFile {
        std::filesystem::path path;
        std::string shell;
        bool createIfMissing;
    };
    std::vector<StartupFile> startupFiles() const;

    std::filesystem::path home_;
    std::filesystem::path bundledTool_;
    ShellStartupFacts shell_;
};

} // namespace quorvel
