/*
 * Opens a terminal in a workspace folder, with or without the workspace guard, and falls back to
 * copying a shell command. A preference is turned into an ordered list of candidates, and each one
 * whose program is on PATH is tried until one opens. A guarded launch writes a one-time script for
 * the terminal to run; the script deletes itself first, and that disappearance is how the launch
 * learns that it worked. A plain launch needs no script and goes by the launch error alone.
 * openGuardedWorkspaceTerminal moves the guarded launch, which can wait for a while, to the
 * executor's pool.
 */
#include "KeysteadWorkspace/Launch/WorkspaceTerminalLaunch.hpp"

#include "KeysteadWorkspace/Launch/WorkspaceCommandRunner.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <chrono>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quorvel {

namespace fs = std::filesystem;
using Preference = WorkspaceTerminalPreference;
using platform::DesktopLaunch::Terminal;

namespace WorkspaceTerminalPreferences {

// The order matters: launchCandidates follows it when it fills up the automatic list. fromRawValue
// searches this list too, so a preference missing here could neither be found by its raw value nor
// be tried automatically.
const std::vector<Preference>& allCases() {
    static const std::vector<Preference> cases{
        Preference::automatic, Preference::system,        Preference::gnomeTerminal,
        Preference::konsole,   Preference::xfce4Terminal, Preference::kitty,
        Preference::alacritty, Preference::foot,          Preference::wezterm,
        Preference::ghostty,   Preference::xterm,         Preference::copyCommandOnly};
    return cases;
}

// These texts are what fromRawValue matches, so changing one makes the old text unknown. Note that
// automatic is written "auto".
std::string_view rawValue(Preference preference) {
    switch (preference) {
    case Preference::automatic:
        return "auto";
    case Preference::system:
        return "system";
    case Preference::gnomeTerminal:
        return "gnomeTerminal";
    case Preference::konsole:
        return "konsole";
    case Preference::xfce4Terminal:
        return "xfce4Terminal";
    case Preference::kitty:
        return "kitty";
    case Preference::alacritty:
        return "alacritty";
    case Preference::foot:
        return "foot";
    case Preference::wezterm:
        return "wezterm";
    case Preference::ghostty:
        return "ghostty";
    case Preference::xterm:
        return "xterm";
    case Preference::copyCommandOnly:
        return "copyCommandOnly";
    }
    // Reached only by a value outside the enumerators, which then reads as automatic.
    return "auto";
}

// Compares against rawValue instead of keeping a second table, so the two directions can't drift
// apart. The match is exact: "auto" is found, "Auto" is not.
std::optional<Preference> fromRawValue(std::string_view raw) {
    for (const Preference preference : allCases()) {
        if (rawValue(preference) == raw) {
            return preference;
        }
    }
    return std::nullopt;
}

// These names go into the result messages and are not read back by fromRawValue, so their wording
// can change without affecting which raw values are recognised.
std::string_view displayName(Preference preference) {
    switch (preference) {
    case Preference::automatic:
        return "Auto";
    case Preference::system:
        return "System terminal";
    case Preference::gnomeTerminal:
        return "GNOME Terminal";
    case Preference::konsole:
        return "Konsole";
    case Preference::xfce4Terminal:
        return "Xfce Terminal";
    case Preference::kitty:
        return "kitty";
    case Preference::alacritty:
        return "Alacritty";
    case Preference::foot:
        return "foot";
    case Preference::wezterm:
        return "WezTerm";
    case Preference::ghostty:
        return "Ghostty";
    case Preference::xterm:
        return "xterm";
    case Preference::copyCommandOnly:
        return "Copy command only";
    }
    return "Auto";
}

// Unknown text and the copy-only choice both become automatic, so the result is always a
// preference for which launchCandidates has something to try.
Preference launchTerminal(std::string_view raw) {
    const auto preference = fromRawValue(raw);
    if (!preference || *preference == Preference::copyCommandOnly) {
        return Preference::automatic;
    }
    return *preference;
}

// Automatic and copy-only name no single program and give no terminal. launchCandidates relies on
// this to keep both out of the automatic list.
std::optional<Terminal> desktopTerminal(Preference preference) {
    switch (preference) {
    case Preference::system:
        return Terminal::system;
    case Preference::gnomeTerminal:
        return Terminal::gnomeTerminal;
    case Preference::konsole:
        return Terminal::konsole;
    case Preference::xfce4Terminal:
        return Terminal::xfce4Terminal;
    case Preference::kitty:
        return Terminal::kitty;
    case Preference::alacritty:
        return Terminal::alacritty;
    case Preference::foot:
        return Terminal::foot;
    case Preference::wezterm:
        return Terminal::wezterm;
    case Preference::ghostty:
        return Terminal::ghostty;
    case Preference::xterm:
        return Terminal::xterm;
    case Preference::automatic:
    case Preference::copyCommandOnly:
        return std::nullopt;
    }
    return std::nullopt;
}

// An explicit choice is tried alone, so the person never gets a different terminal from the one
// chosen. Copy-only gives an empty list, which sends the launch functions straight to their copy
// fallback.
std::vector<Preference> launchCandidates(Preference preference, std::string_view currentDesktop) {
    if (preference == Preference::copyCommandOnly) {
        return {};
    }
    if (preference != Preference::automatic) {
        return {preference};
    }
    // Automatic tries the system terminal, then the one belonging to the current desktop, then the
    // rest in the order of allCases. If the desktop's own is Konsole, the list starts system,
    // konsole, gnomeTerminal, xfce4Terminal.
    std::vector<Preference> candidates{Preference::system};
    if (const auto own = platform::DesktopLaunch::desktopTerminal(currentDesktop)) {
        for (const Preference each : allCases()) {
            if (desktopTerminal(each) == own) {
                candidates.push_back(each);
            }
        }
    }
    for (const Preference each : allCases()) {
        // The search through the list so far keeps the terminals added above from being tried a
        // second time.
        if (desktopTerminal(each) && std::ranges::find(candidates, each) == candidates.end()) {
            candidates.push_back(each);
        }
    }
    return candidates;
}

} // namespace WorkspaceTerminalPreferences

// Inside single quotes a POSIX shell reads every character literally except the quote itself. Each
// quote therefore closes the string, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'. Empty text becomes '', which is still one argument.
std::string shellSingleQuoted(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// Meant for pasting into a shell that is already open, so the directory and the guard stay in
// effect there. The tool's output goes through a variable because the assignment keeps the tool's
// exit status; with eval around the substitution, a failed tool would go unnoticed. The && chain
// stops at the first failure.
std::string guardedShellCommand(std::string_view projectRootPath, std::string_view toolPath) {
    return "cd " + shellSingleQuoted(projectRootPath) + " && __quorvel_guard_env=\"$(" +
           shellSingleQuoted(toolPath) +
           " workspace guard --print-env)\" && eval \"$__quorvel_guard_env\" && unset __quorvel_guard_env";
}

std::string guardedTerminalLaunchResultText(const WorkspaceGuardedTerminalLaunchResult& result) {
    using namespace WorkspaceTerminalPreferences;
    if (result.kind == WorkspaceGuardedTerminalLaunchResult::Kind::opened) {
        return "Opened guarded " + std::string(displayName(result.terminal)) + ".";
    }
    // No attempted terminal means that automatic or copy-only was asked for, so there is no single
    // program to name as the one that failed.
    if (!result.attemptedTerminal) {
        return "Copied guarded terminal setup command.";
    }
    return "Could not open guarded terminal in " + std::string(displayName(*result.attemptedTerminal)) +
           ". Paste the copied command into a terminal, or choose another terminal from Open > Guarded "
           "terminal.";
}

std::string terminalLaunchResultText(const WorkspaceTerminalLaunchResult& result) {
    if (result.kind == WorkspaceTerminalLaunchResult::Kind::copiedFallback) {
        return "Copied workspace folder command.";
    }
    return "Opened " + std::string(WorkspaceTerminalPreferences::displayName(result.terminal)) + ".";
}

// An absent and a blank environment both leave the message unchanged. "Opened kitty." with " dev "
// becomes "Opened kitty. Selected environment: dev."
std::string messageWithSelectedEnvironment(std::string_view message,
                                           const std::optional<std::string>& environment) {
    if (environment) {
        const std::string trimmed = platform::text::trimWhitespace(*environment);
        if (!trimmed.empty()) {
            return std::string(message) + " Selected environment: " + trimmed + ".";
        }
    }
    return std::string(message);
}

// The tool may be absent in the result; the guarded launch then writes the bare name quorvel into
// its commands and leaves the lookup to the shell.
WorkspaceLaunchContext WorkspaceLaunchContext::current(std::function<void(const std::string&)> copyText) {
    WorkspaceLaunchContext context;
    context.scriptFolder = platform::paths::runtimeDirectory() / "launch";
    context.tool = WorkspaceCommandRunner::locateExecutable();
    context.copyText = std::move(copyText);
    return context;
}

namespace {

// Makes sure that only the current user can reach the launch scripts, since a terminal will
// execute what lies in this folder.
std::error_code preparePrivateFolder(const fs::path& folder) {
    if (const auto failure = platform::files::createDirectories(folder, 0700)) {
        return failure;
    }
    struct stat status {};
    // Creating the folder does not settle who owns one that was already there, so it is checked
    // afterwards. lstat does not follow a symbolic link, so a link in the folder's place fails the
    // directory test.
    if (::lstat(folder.c_str(), &status) != 0) {
        return {errno, std::generic_category()};
    }
    // The mask 077 covers all group and other permissions: mode 0700 leaves 0 and passes, 0750
    // leaves 050 and is refused.
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) {
        return std::make_error_code(std::errc::permission_denied);
    }
    return {};
}

// An unset variable and one set to nothing look the same to the caller.
std::string environmentValue(const WorkspaceChildEnvironment::Environment& environment,
                             const std::string& name) {
    const auto found = environment.find(name);
    return found == environment.end() ? std::string() : found->second;
}

// Waits until the terminal has run the script, which removes itself first.
bool scriptWasRun(const fs::path& script, std::chrono::milliseconds deadline) {
    // The steady clock keeps a change of the system time from stretching or cutting the wait.
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        std::error_code error;
        if (!fs::exists(fs::symlink_status(script, error))) {
            return true;
        }
        // The deadline is tested after the file, so even a deadline of zero looks once.
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Gives guardedTerminalLaunchResultText a terminal to name only when the person picked a
// particular one.
std::optional<Preference> attemptedFor(Preference preference) {
    if (preference == Preference::automatic || preference == Preference::copyCommandOnly) {
        return std::nullopt;
    }
    return preference;
}

} // namespace

// Returns the script's path, or an empty path with error set. The caller owns the file until the
// script is run, and has to remove it if that doesn't happen.
fs::path writeGuardLaunchScript(const fs::path& folder, const fs::path& projectRoot,
                                std::string_view toolPath, const std::optional<std::string>& thenRun,
                                std::error_code& error) {
    error = preparePrivateFolder(folder);
    if (error) {
        return {};
    }
    // A fresh random name for each script keeps launches that overlap from waiting on each other's
    // file.
    const fs::path script = folder / platform::Uuid::random().uppercaseString();
    std::string text = "#!/bin/sh\n";
    // This has to stay the first command, because scriptWasRun takes the missing file as proof of
    // the start. Placed after the guard, a slow tool would use up the deadline and look like a
    // terminal that never opened.
    text += "rm -f -- " + shellSingleQuoted(script.string()) + "\n";
    text += "cd -- " + shellSingleQuoted(projectRoot.string()) + " || exit 1\n";
    // The tool's status decides: on success its output is evaluated in this shell, otherwise the
    // script says so, waits for Enter so that the window stays readable, and exits without opening
    // an unguarded shell.
    text += "if __quorvel_guard_env=\"$(" + shellSingleQuoted(toolPath) +
            " workspace guard --print-env)\"; then\n"
            "    eval \"$__quorvel_guard_env\"\n"
            "    unset __quorvel_guard_env\n"
            "else\n"
            "    echo 'quorvel: the workspace guard could not be loaded; this shell is not guarded.' >&2\n"
            "    echo 'Press Enter to close.' >&2\n"
            "    read __quorvel_answer\n"
            "    exit 1\n"
            "fi\n";
    // The text goes in as shell code, unquoted, so the caller has to quote any names in it. It
    // runs after the guard is loaded, and a failing status from it does not keep the shell below
    // from starting.
    if (thenRun) {
        text += *thenRun + "\n";
    }
    // exec replaces the script with the interactive shell, which inherits the directory and the
    // exported guard variables. /bin/sh steps in when SHELL is unset or empty.
    text += "exec \"${SHELL:-/bin/sh}\" -i\n";
    // Exclusive creation fails if something already has this name, so no existing file is
    // overwritten. The mode includes execute permission because the script itself is the program
    // to run.
    const int fd = platform::files::createExclusive(script, 0700, error);
    if (fd < 0) {
        return {};
    }
    // The descriptor is closed after the write whether or not it worked, and before the path is
    // returned: Linux refuses to execute a file that is still open for writing.
    error = platform::files::writeAll(
        fd, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    ::close(fd);
    // A half-written script is removed so that it can't be run; a failure of the removal is
    // ignored to keep the write error for the caller.
    if (error) {
        std::error_code ignored;
        fs::remove(script, ignored);
        return {};
    }
    return script;
}

// Tries the candidates in turn and counts one as opened only when its script has run. The command
// is part of the result in either case, but it is copied only on fallback.
WorkspaceGuardedTerminalLaunchResult launchGuardedTerminal(const fs::path& projectRoot, Preference preference,
                                                           const WorkspaceLaunchContext& context,
                                                           const std::optional<std::string>& thenRun,
                                                           const std::optional<std::string>& copyCommand) {
    const std::string toolPath = context.tool ? context.tool->string() : std::string("quorvel");
    // The caller's copyCommand replaces the command that is copied and returned, not what the
    // script runs.
    const std::string command = copyCommand.value_or(guardedShellCommand(projectRoot.string(), toolPath));
    const auto environment = WorkspaceChildEnvironment::terminalEnvironment(context.environment);
    const std::string path = environmentValue(environment, "PATH");
    for (const Preference candidate : WorkspaceTerminalPreferences::launchCandidates(
             preference, environmentValue(environment, "XDG_CURRENT_DESKTOP"))) {
        const auto terminal = WorkspaceTerminalPreferences::desktopTerminal(candidate);
        const auto executable = terminal ? platform::DesktopLaunch::findOnPath(
                                               platform::DesktopLaunch::executableName(*terminal), path)
                                         : std::nullopt;
        // A terminal that isn't installed is passed over before a script is written for it.
        if (!executable) {
            continue;
        }
        std::error_code error;
        // Each candidate gets a script of its own, since the one before was removed after its
        // failed attempt.
        const fs::path script =
            writeGuardLaunchScript(context.scriptFolder, projectRoot, toolPath, thenRun, error);
        // A terminal may hand its -e argument to sh -c: the path must read
        // the same either way.
        if (error || !platform::DesktopLaunch::isShellInert(script.string())) {
            std::error_code ignored;
            if (!script.empty()) {
                fs::remove(script, ignored);
            }
            // Stops instead of trying the next candidate, because the folder and the project root
            // would be the same for it.
            break;
        }
        error = platform::DesktopLaunch::launchDetached(
            {.executable = *executable,
             .arguments = platform::DesktopLaunch::scriptArguments(*terminal, projectRoot, script),
             .environment = WorkspaceChildEnvironment::entries(environment),
             .workingDirectory = projectRoot},
            context.settle);
        // The launch error is tested first, so a failed start moves on at once without waiting for
        // the deadline.
        if (!error && scriptWasRun(script, context.scriptDeadline)) {
            return {WorkspaceGuardedTerminalLaunchResult::Kind::opened, candidate, command, std::nullopt};
        }
        std::error_code ignored;
        // Takes the script away from a terminal that was too slow, so that it can't open a second
        // guarded shell after another candidate has been tried.
        fs::remove(script, ignored);
    }
    if (context.copyText) {
        context.copyText(command);
    }
    return {WorkspaceGuardedTerminalLaunchResult::Kind::copiedFallback, preference, command,
            attemptedFor(preference)};
}

// Works like the guarded launch but without a script, so a start without error already counts as
// opened. The terminal gets no arguments and finds its folder through the working directory.
WorkspaceTerminalLaunchResult launchPlainTerminal(const fs::path& folder, Preference preference,
                                                  const WorkspaceLaunchContext& context) {
    const std::string copyText = "cd " + shellSingleQuoted(folder.string());
    const auto environment = WorkspaceChildEnvironment::terminalEnvironment(context.environment);
    const std::string path = environmentValue(environment, "PATH");
    for (const Preference candidate : WorkspaceTerminalPreferences::launchCandidates(
             preference, environmentValue(environment, "XDG_CURRENT_DESKTOP"))) {
        const auto terminal = WorkspaceTerminalPreferences::desktopTerminal(candidate);
        const auto executable = terminal ? platform::DesktopLaunch::findOnPath(
                                               platform::DesktopLaunch::executableName(*terminal), path)
                                         : std::nullopt;
        if (!executable) {
            continue;
        }
        const auto error = platform::DesktopLaunch::launchDetached(
            {.executable = *executable,
             .arguments = {},
             .environment = WorkspaceChildEnvironment::entries(environment),
             .workingDirectory = folder},
            context.settle);
        if (!error) {
            return {WorkspaceTerminalLaunchResult::Kind::opened, candidate, copyText};
        }
    }
    // The copy action is optional; without one the result still carries the command for the caller
    // to use.
    if (context.copyText) {
        context.copyText(copyText);
    }
    return {WorkspaceTerminalLaunchResult::Kind::copiedFallback, preference, copyText};
}

void openGuardedWorkspaceTerminal(const fs::path& projectRoot, Preference preference,
                                  WorkspaceLaunchContext context,
                                  std::function<void(const WorkspaceGuardedTerminalLaunchResult&)> completion,
                                  platform::MainExecutor& executor) {
    // Copying needs no waiting, so this case stays on the calling thread and the completion runs
    // before the function returns. In the other cases it runs later, so callers must cope with
    // both.
    if (preference == Preference::copyCommandOnly) {
        const std::string toolPath = context.tool ? context.tool->string() : std::string("quorvel");
        const std::string command = guardedShellCommand(projectRoot.string(), toolPath);
        if (context.copyText) {
            context.copyText(command);
        }
        completion(
            {WorkspaceGuardedTerminalLaunchResult::Kind::copiedFallback, preference, command, std::nullopt});
        return;
    }
    // On the executor's pool, which it finishes before it goes, so a launch
    // still settling when its window's executor ends posts to nothing freed.
    executor.runOnPool(
        [projectRoot, preference, context = std::move(context)] {
            // On this path the context's copy action is called from the pool, so it must not count
            // on the caller's thread.
            return launchGuardedTerminal(projectRoot, preference, context);
        },
        [completion = std::move(completion)](std::future<WorkspaceGuardedTerminalLaunchResult> result) {
            // get() hands over the result, or throws here what the launch threw on the pool, in
            // which case the completion is not called.
            completion(result.get());
        });
}

} // namespace quorvel
