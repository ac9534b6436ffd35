/*
 * Installs, finds and removes the user's "quorvel" command, which is a symlink to the bundled
 * tool, together with the managed block in the shells' startup files. status() looks at the user's
 * link first and then along the search path, while install() and uninstall() change only the
 * user's link. Both deal with the link before the startup files, so a failure in the second step
 * leaves the first one done. Ownership is judged by where a link points, and failures are thrown
 * as CLIInstallerError.
 */
#include "Quorvel/App/CLIInstaller.hpp"

#include "KeysteadUI/FirstRunSetup/Models/StartupFileUpdate.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Process/Process.hpp"

#include <cstdlib>
#include <pwd.h>
#include <system_error>
#include <unistd.h>

namespace quorvel {

namespace fs = std::filesystem;

// A difference counts only when both sides are known, so a missing target or version never makes
// an install stale by itself. An installed target of /opt/old/bin/quorvel against a bundled
// /usr/bin/quorvel is stale even if the versions match.
bool CLIStatus::isStale() const {
    if (!isInstalled) {
        return false;
    }
    const bool targetDiffers = installedTarget && bundledHelperPath && *installedTarget != *bundledHelperPath;
    const bool versionDiffers = installedVersion && bundledVersion && *installedVersion != *bundledVersion;
    return targetDiffers || versionDiffers;
}

CLIInstallerError CLIInstallerError::userInstallPathConflict(const std::string& path) {
    return {Kind::userInstallPathConflict,
            "Cannot update " + path + " because it is not a symlink. Rename/remove it and retry."};
}

CLIInstallerError CLIInstallerError::shellIntegrationFailed(const std::string& detail) {
    return {Kind::shellIntegrationFailed, "CLI installed, but shell integration setup failed: " + detail};
}

CLIInstallerError CLIInstallerError::cliNotBundled() {
    return {Kind::cliNotBundled, "CLI binary not found in the Quorvel install. Please reinstall Quorvel."};
}

CLIInstallerError CLIInstallerError::installationFailed() {
    return {Kind::installationFailed, "Failed to install CLI. Please try again."};
}

CLIInstallerError CLIInstallerError::uninstallFailed() {
    return {Kind::uninstallFailed, "Failed to uninstall CLI. Please try again."};
}

CLIInstallerError CLIInstallerError::notInstalled() {
    return {Kind::notInstalled, "CLI is not installed."};
}

CLIInstallerError CLIInstallerError::notOurInstallation() {
    return {Kind::notOurInstallation, "The existing CLI installation was not created by this app."};
}

ShellStartupFacts ShellStartupFacts::current() {
    ShellStartupFacts facts;
    // A relative or empty ZDOTDIR is ignored, and startupFiles() then falls back to the home
    // folder.
    if (const char* folder = std::getenv("ZDOTDIR"); folder != nullptr && *folder == '/') {
        facts.zshFolder = folder;
    }
    // The login shell comes from the account entry, not from the SHELL variable, and is cut to its
    // file name: /usr/bin/zsh gives "zsh".
    if (const passwd* account = ::getpwuid(::getuid()); account != nullptr && account->pw_shell != nullptr) {
        facts.loginShell = fs::path(account->pw_shell).filename().string();
    }
    std::error_code error;
    // One sign of a sandbox is enough. The error overload makes a failed lookup count as false
    // instead of throwing.
    facts.sandboxed = fs::exists("/.flatpak-info", error) || std::getenv("FLATPAK_ID") != nullptr ||
                      std::getenv("SNAP") != nullptr;
    if (const char* path = std::getenv("PATH")) {
        facts.searchPath = path;
    }
    return facts;
}

CLIInstaller::CLIInstaller(std::filesystem::path home, std::filesystem::path bundledTool,
                           ShellStartupFacts shell)
    : home_(std::move(home)), bundledTool_(std::move(bundledTool)), shell_(std::move(shell)) {}

namespace {

// A link belongs to Quorvel when it points at the tool of an install: a
// "quorvel" in the bin folder of a prefix that holds an install's manifest.
bool isInstallsTool(const fs::path& target) {
    std::error_code error;
    // For /opt/app/bin/quorvel the manifest looked for is
    // /opt/app/share/quorvel/code-identity.json. Relative targets are refused, and so is a link
    // whose install has since been deleted, because the manifest has to exist now.
    return target.is_absolute() && target.filename() == "quorvel" &&
           target.parent_path().filename() == "bin" &&
           fs::exists(target.parent_path().parent_path() / "share/quorvel/code-identity.json", error);
}

} // namespace

// True when the path is the tool's own file, not a link to it: symlink_status() does not follow
// links, so a symlink fails the regular file test. equivalent() compares file identity, so a
// different spelling of the same place still matches.
bool CLIInstaller::isBundledToolItself(const fs::path& link) const {
    std::error_code error;
    const auto linkStatus = fs::symlink_status(link, error);
    if (error || !fs::is_regular_file(linkStatus)) {
        return false;
    }
    return fs::equivalent(link, bundledTool_, error) && !error;
}

CLIStatus CLIInstaller::status() const {
    CLIStatus status;
    std::error_code error;
    if (fs::exists(bundledTool_, error)) {
        status.isBundled = true;
        status.bundledHelperPath = bundledTool_.string();
    }
    const auto link = userLink();
    // An install into the user's own prefix puts the tool where the link
    // would go: the tool is there already, and is the one to use.
    if (status.isBundled && isBundledToolItself(link)) {
        status.isInstalled = true;
        status.installedPath = link.string();
        status.installedTarget = bundledTool_.string();
        return status;
    }
    // A symlink in the user's place settles the answer. If it points elsewhere the status is not
    // installed, and the search path is not consulted.
    if (fs::is_symlink(fs::symlink_status(link, error))) {
        const auto target = fs::read_symlink(link, error);
        if (!error && isInstallsTool(target)) {
            status.isInstalled = true;
            status.installedPath = link.string();
            status.installedTarget = target.string();
        }
        return status;
    }
    // No link of ours: the command a terminal finds first, when it is this
    // install's tool (an install into the system's prefix puts it on the
    // path itself) or a link to an install's.
    std::string_view folders = shell_.searchPath;
    // Takes one folder per pass. "/usr/local/bin::/usr/bin" gives /usr/local/bin, an empty entry
    // and /usr/bin; the empty one is skipped, as is any relative folder. Without a further colon
    // the rest is the last folder and the view becomes empty, which ends the loop.
    while (!folders.empty()) {
        const auto colon = folders.find(':');
        const fs::path folder(folders.substr(0, colon));
        folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
        if (!folder.is_absolute()) {
            continue;
        }
        const auto candidate = folder / "quorvel";
        // The entry itself is examined, so a dangling link also counts as found and ends the
        // search.
        const auto candidateStatus = fs::symlink_status(candidate, error);
        if (error || !fs::exists(candidateStatus)) {
            error.clear();
            continue;
        }
        if (status.isBundled && isBundledToolItself(candidate)) {
            status.isInstalled = true;
            status.installedPath = candidate.string();
            status.installedTarget = bundledTool_.string();
        } else if (fs::is_symlink(candidateStatus)) {
            const auto target = fs::read_symlink(candidate, error);
            if (!error && isInstallsTool(target)) {
                status.isInstalled = true;
                status.installedPath = candidate.string();
                status.installedTarget = target.string();
            }
        }
        // The first one found is the one a terminal runs.
        break;
    }
    return status;
}

// Puts the user's link in place, or replaces an existing one, then updates the startup files.
// Running it again is allowed and makes the link afresh.
void CLIInstaller::install() const {
    std::error_code error;
    if (!fs::exists(bundledTool_, error)) {
        throw CLIInstallerError::cliNotBundled();
    }
    const auto link = userLink();
    // The tool already occupies the link's place, so linking would mean replacing the tool with a
    // link to itself.
    if (isBundledToolItself(link)) {
        installShellIntegration();
        return;
    }
    // The app is set-group-ID: a folder it makes for the user is the
    // user's own, group included.
    if (platform::files::createDirectories(link.parent_path(), 0700)) {
        throw CLIInstallerError::installationFailed();
    }
    // Looks at the link, not its target; otherwise a dangling link would seem absent and
    // create_symlink() would fail on it.
    const auto existing = fs::symlink_status(link, error);
    if (fs::exists(existing) || fs::is_symlink(existing)) {
        // Only a symlink is replaced, whatever it points at. A real file or folder is left
        // untouched and reported with its path.
        if (!fs::is_symlink(existing)) {
            throw CLIInstallerError::userInstallPathConflict(link.string());
        }
        fs::remove(link, error);
        if (error) {
            throw CLIInstallerError::installationFailed();
        }
    }
    fs::create_symlink(bundledTool_, link, error);
    if (error) {
        throw CLIInstallerError::installationFailed();
    }
    // Made by a set-group-ID app: the link is the user's, not the group's.
    platform::files::restoreUserGroup(link);
    // If this throws, the link stays and the command is usable by its path.
    installShellIntegration();
    // Checks the result by the same rules status() uses, so the bundled tool must sit in a bin
    // folder whose prefix holds the manifest; otherwise this throws although the link was made.
    if (!status().isInstalled) {
        throw CLIInstallerError::installationFailed();
    }
}

// Removes the user's link only when it is a symlink to an install's tool. A tool installed
// directly at that place is a regular file and is refused, and one found elsewhere on the search
// path is not considered.
void CLIInstaller::uninstall() const {
    std::error_code error;
    const auto link = userLink();
    const auto existing = fs::symlink_status(link, error);
    if (!fs::exists(existing) && !fs::is_symlink(existing)) {
        throw CLIInstallerError::notInstalled();
    }
    if (!fs::is_symlink(existing)) {
        throw CLIInstallerError::notOurInstallation();
    }
    const auto target = fs::read_symlink(link, error);
    if (error || !isInstallsTool(target)) {
        throw CLIInstallerError::notOurInstallation();
    }
    fs::remove(link, error);
    if (error) {
        throw CLIInstallerError::uninstallFailed();
    }
    // Comes last, so a refused or failed removal leaves the startup files as they were.
    removeShellIntegration();
}

// The last field says whether a missing file may be created: .zshrc only for a zsh login shell,
// .bashrc in every case, .bash_profile not at all. A new .bash_profile would make a login bash
// stop reading an existing .profile.
std::vector<CLIInstaller::StartupFile> CLIInstaller::startupFiles() const {
    return {
        {shell_.zshFolder.value_or(home_) / ".zshrc", "zsh", shell_.loginShell == "zsh"},
        {home_ / ".bashrc", "bash", true},
        {home_ / ".bash_profile", "bash", false},
    };
}

bool CLIInstaller::hasManagedShellIntegration() const {
    for (const auto& file : startupFiles()) {
        std::error_code error;
        // A missing or unreadable file counts as empty text and so as having no block.
        const auto text = platform::files::readTextFile(file.path, error).value_or("");
        if (shell_integration::hasManagedBlock(text)) {
            return true;
        }
    }
    return false;
}

namespace {

// Applies `change` to each file's text. One skipped file does not stop the others: the messages
// are gathered, joined by spaces, and thrown as a single error at the end, when the remaining
// files have already been handled.
void updateStartupFiles(const fs::path& home, const auto& files,
                        const std::function<std::string(std::string_view, const std::string&)>& change,
                        bool mayCreate) {
    std::string refused;
    const auto bash = platform::findExecutable("bash");
    for (const auto& file : files) {
        // Creation needs both the caller's leave and the file's own flag. The bash path is passed
        // only for bash files, and is empty if no bash was found.
        const auto update = shell_integration::updateStartupFile(
            file.path, [&](std::string_view text) { return change(text, file.shell); },
            {.backupFolder = home / ".quorvel" / "backups",
             .createIfMissing = mayCreate && file.createIfMissing,
             .bashToCheckWith = file.shell == "bash" ? bash : std::nullopt});
        if (update.outcome == shell_integration::StartupFileUpdate::Outcome::skipped) {
            refused += (refused.empty() ? "" : " ") + update.message;
        }
    }
    if (!refused.empty()) {
        throw CLIInstallerError::shellIntegrationFailed(refused);
    }
}

} // namespace

void CLIInstaller::installShellIntegration() const {
    // A sandbox's home folder is not where the person's shells look.
    if (shell_.sandboxed) {
        return;
    }
    updateStartupFiles(
        home_, startupFiles(),
        [](std::string_view text, const std::string& shell) {
            // Old integration lines are taken out first, so the managed block is applied to text
            // that no longer holds them.
            return shell_integration::applyingManagedBlock(
                shell_integration::removingLegacyIntegrationLines(text, shell), shell);
        },
        true);
}

// Mirrors the install step with the same files and the same sandbox rule, but passes false at the
// end, so removal does not create a startup file that was missing.
void CLIInstaller::removeShellIntegration() const {
    if (shell_.sandboxed) {
        return;
    }
    updateStartupFiles(
        home_, startupFiles(),
        [](std::string_view text, const std::string& shell) {
            return shell_integration::removingManagedBlock(
                shell_integration::removingLegacyIntegrationLines(text, shell));
        },
        false);
}

} // namespace quorvel
