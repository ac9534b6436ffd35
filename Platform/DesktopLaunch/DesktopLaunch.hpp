#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// Starting desktop programs (terminals, editors) for the user: found on
// PATH, started with an argument vector and an explicit environment, in a
// session of their own with standard input from /dev/null, and reaped by a
// thread of their own. There is no shell anywhere on the way.
namespace quorvel::platform::DesktopLaunch {

// The terminals known by their argument conventions.
enum class Terminal {
    system, // x-terminal-emulator, Debian's alternative
    gnomeTerminal,
    konsole,
    xfce4Terminal,
    kitty,
    alacritty,
    foot,
    wezterm,
    ghostty,
    xterm,
};

std::string_view executableName(Terminal terminal);
// The arguments after the program's name that open a window in `folder`
// running the program at `script`, which takes no arguments.
std::vector<std::string> scriptArguments(Terminal terminal, const std::filesystem::path& folder,
                                         const std::filesystem::path& script);
// The terminal named for the desktop of XDG_CURRENT_DESKTOP (GNOME, KDE,
// XFCE), if any.
std::optional<Terminal> desktopTerminal(std::string_view currentDesktop);

// The first executable regular file named `name` in the folders of `path`
// (a PATH value).
std::optional<std::filesystem::path> findOnPath(std::string_view name, std::string_view path);

struct Launch {
    std::filesystem::path executable;
    std::vector<std::string> arguments;
    // "NAME=value" entries: the program's whole environment.
    std::vector<std::string> environment;
    std::optional<std::filesystem::path> workingDirectory;
};

// Starts the program. It counts as started when it is still running after
// `settle` or has ended with status 0 by then; an error otherwise (the
// spawn's errno, or std::errc::io_error for a program that ended otherwise).
std::error_code launchDetached(const Launch& launch,
                               std::chrono::milliseconds settle = std::chrono::milliseconds(1500));

// The desktop's opener of folders, files and links: the program
// QUORVEL_URL_OPENER names, else xdg-open on PATH.
std::filesystem::path desktopOpener();

// Hands `target` (a folder, a file or a link) to desktopOpener(), with this
// process's environment. Started by launchDetached, so a set-group-ID app
// never lends the install's group to a file manager; not waited for.
std::error_code openWithDesktop(const std::string& target);

// Whether a path can stand as one word wherever a terminal might pass it
// through sh -c: letters, digits and "/._-+,@%:" only.
bool isShellInert(std::string_view path);

} // namespace quorvel::platform::DesktopLaunch
