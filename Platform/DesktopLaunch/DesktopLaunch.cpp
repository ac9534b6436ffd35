/*
 * Maps terminals to their program names and command-line forms, looks programs up in PATH-style
 * lists and starts them detached through posix_spawn. launchDetached does the starting: it builds
 * the argument and environment arrays, spawns the child in its own session and leaves waiting for
 * it to a detached thread. That thread reports the exit through a shared state block, on which the
 * caller waits briefly to catch programs that fail at once. openWithDesktop takes the same route
 * with the program chosen by desktopOpener and no waiting time.
 */
#include "Platform/DesktopLaunch/DesktopLaunch.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quorvel::platform::DesktopLaunch {

namespace fs = std::filesystem;

std::string_view executableName(Terminal terminal) {
    switch (terminal) {
    case Terminal::system:
        return "x-terminal-emulator";
    case Terminal::gnomeTerminal:
        return "gnome-terminal";
    case Terminal::konsole:
        return "konsole";
    case Terminal::xfce4Terminal:
        return "xfce4-terminal";
    case Terminal::kitty:
        return "kitty";
    case Terminal::alacritty:
        return "alacritty";
    case Terminal::foot:
        return "foot";
    case Terminal::wezterm:
        return "wezterm";
    case Terminal::ghostty:
        return "ghostty";
    case Terminal::xterm:
        return "xterm";
    }
    return "xterm";
}

// The terminals differ in how they mark the end of their own options: "--", "-e", "-x", or, for
// kitty and foot, simply the first bare word. The script therefore has to stay the last element.
// Folder and script are separate argument strings, so spaces in them need no quoting.
std::vector<std::string> scriptArguments(Terminal terminal, const fs::path& folder, const fs::path& script) {
    const std::string d = folder.string();
    const std::string s = script.string();
    switch (terminal) {
    case Terminal::gnomeTerminal:
        return {"--working-directory=" + d, "--", s};
    case Terminal::konsole:
        return {"--workdir", d, "-e", s};
    case Terminal::xfce4Terminal:
        return {"--working-directory=" + d, "-x", s};
    case Terminal::kitty:
        return {"--directory", d, s};
    case Terminal::alacritty:
        return {"--working-directory", d, "-e", s};
    case Terminal::foot:
        return {"--working-directory=" + d, s};
    case Terminal::wezterm:
        return {"start", "--cwd", d, "--", s};
    case Terminal::ghostty:
        return {"--working-directory=" + d, "-e", s};
    // These two get no folder argument, so the folder has to reach them another way, such as
    // Launch::workingDirectory.
    case Terminal::system:
    case Terminal::xterm:
        return {"-e", s};
    }
    return {"-e", s};
}

std::optional<Terminal> desktopTerminal(std::string_view currentDesktop) {
    // Compares whole colon-separated entries, case-sensitively: "ubuntu:GNOME" matches "GNOME" on
    // the second round, while "GNOME-Classic" does not. At the last entry `colon` is npos and
    // substr takes all that remains.
    const auto names = [&](std::string_view wanted) {
        std::string_view rest = currentDesktop;
        for (;;) {
            const std::size_t colon = rest.find(':');
            if (rest.substr(0, colon) == wanted) {
                return true;
            }
            if (colon == std::string_view::npos) {
                return false;
            }
            rest = rest.substr(colon + 1);
        }
    };
    if (names("GNOME") || names("Unity") || names("Cinnamon")) {
        return Terminal::gnomeTerminal;
    }
    if (names("KDE")) {
        return Terminal::konsole;
    }
    if (names("XFCE")) {
        return Terminal::xfce4Terminal;
    }
    return std::nullopt;
}

std::optional<fs::path> findOnPath(std::string_view name, std::string_view path) {
    // A name with a slash could lead out of the listed folders, so it is refused before the
    // search.
    if (name.empty() || name.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = path;
    for (;;) {
        const std::size_t colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        // Empty and relative entries are skipped, which keeps the result independent of the
        // current directory: "/usr/bin:bin::/opt/x" searches only /usr/bin and /opt/x.
        if (!folder.empty() && folder.starts_with('/')) {
            const fs::path candidate = fs::path(folder) / name;
            struct stat status {};
            // stat follows symbolic links, so a link to a regular file counts. access tests with
            // the real user and group IDs, the ones launchDetached gives the program through
            // POSIX_SPAWN_RESETIDS.
            if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        rest = rest.substr(colon + 1);
    }
}

bool isShellInert(std::string_view path) {
    // An empty path is refused because, unquoted, it would vanish as a word; one space, quote or $
    // is enough to refuse the rest. The unsigned parameter keeps isalnum defined for bytes above
    // 0x7F.
    return !path.empty() && std::ranges::all_of(path, [](unsigned char c) {
        return std::isalnum(c) != 0 || std::strchr("/._-+,@%:", c) != nullptr;
    });
}

namespace {

// Shared by the launching call and the reaping thread, and freed by whichever lets go last.
// `status` means something only once `ended` is true, and both are accessed under the mutex.
struct Reaped {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    int status = 0;
};

// Ties the two spawn objects to a scope so they are destroyed on each return. Copying is deleted
// because a copy would destroy the same resources twice.
class SpawnAttributes {
public:
    SpawnAttributes() {
        posix_spawnattr_init(&attributes_);
        posix_spawn_file_actions_init(&actions_);
    }
    ~SpawnAttributes() {
        posix_spawnattr_destroy(&attributes_);
        posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t attributes_;
    posix_spawn_file_actions_t actions_;
};

} // namespace

std::error_code launchDetached(const Launch& launch, std::chrono::milliseconds settle) {
    std::vector<std::string> argumentTexts;
    argumentTexts.push_back(launch.executable.string());
    argumentTexts.insert(argumentTexts.end(), launch.arguments.begin(), launch.arguments.end());
    // The pointers refer into the strings of argumentTexts, so that vector must be complete before
    // this loop and unchanged until the spawn; growing it could move the strings. The arrays end
    // in a null pointer, as exec requires.
    std::vector<char*> argv;
    for (auto& text : argumentTexts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environmentTexts = launch.environment;
    std::vector<char*> envp;
    for (auto& text : environmentTexts) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);

    SpawnAttributes spawn;
    sigset_t defaults;
    // Ignored signals and the blocked mask survive exec. Resetting both keeps this process's
    // signal setup from reaching the program.
    sigfillset(&defaults);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&spawn.attributes_, &defaults);
    posix_spawnattr_setsigmask(&spawn.attributes_, &empty);
    // The new session detaches the child from the controlling terminal, and RESETIDS sets its
    // effective IDs back to the real ones. The default and mask sets above take effect only
    // through their flags here.
    posix_spawnattr_setflags(&spawn.attributes_,
                             static_cast<short>(POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF |
                                                POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_RESETIDS));
    posix_spawn_file_actions_addopen(&spawn.actions_, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&spawn.actions_, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&spawn.actions_, 2, "/dev/null", O_WRONLY, 0);
    // File actions run in the order they were added: the three standard streams are in place
    // before everything from descriptor 3 up is closed, so no open file or socket of this process
    // leaks into the program.
    posix_spawn_file_actions_addclosefrom_np(&spawn.actions_, 3);
    if (launch.workingDirectory) {
        posix_spawn_file_actions_addchdir_np(&spawn.actions_, launch.workingDirectory->c_str());
    }
    pid_t pid = -1;
    const int failure = ::posix_spawn(&pid, argumentTexts.front().c_str(), &spawn.actions_,
                                      &spawn.attributes_, argv.data(), envp.data());
    // posix_spawn returns the error number directly instead of setting errno.
    if (failure != 0) {
        return {failure, std::generic_category()};
    }
    auto reaped = std::make_shared<Reaped>();
    // Detached: only it reaps the program, which outlives the call by hours; it holds only `reaped`.
    std::thread([pid, reaped] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        const std::lock_guard lock(reaped->mutex);
        reaped->ended = true;
        reaped->status = status;
        reaped->changed.notify_all();
    }).detach();
    std::unique_lock lock(reaped->mutex);
    // The predicate covers a program that ended before the wait began as well as spurious
    // wake-ups. A timeout means it is still running, which counts as started.
    if (!reaped->changed.wait_for(lock, settle, [&] { return reaped->ended; })) {
        return {};
    }
    if (WIFEXITED(reaped->status) && WEXITSTATUS(reaped->status) == 0) {
        return {};
    }
    if (WIFEXITED(reaped->status) && WEXITSTATUS(reaped->status) == 127) {
        // A chdir or exec that failed in the child.
        return std::make_error_code(std::errc::no_such_file_or_directory);
    }
    // Covers other exit statuses, such as 1, and an end by a signal.
    return std::make_error_code(std::errc::io_error);
}

// A non-empty variable is taken as it is, without checking that the program exists. When PATH is
// unset or has no xdg-open, a fixed location is returned, so a missing opener shows up only as an
// error at launch.
fs::path desktopOpener() {
    const char* named = std::getenv("QUORVEL_URL_OPENER");
    if (named != nullptr && *named != '\0') {
        return named;
    }
    const char* path = std::getenv("PATH");
    return findOnPath("xdg-open", path != nullptr ? path : "").value_or("/usr/bin/xdg-open");
}

std::error_code openWithDesktop(const std::string& target) {
    Launch launch;
    launch.executable = desktopOpener();
    launch.arguments = {target};
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        launch.environment.emplace_back(*entry);
    }
    // With a zero wait, a program that has not ended yet counts as started, so a failure it meets
    // later is not reported.
    return launchDetached(launch, std::chrono::milliseconds(0));
}

} // namespace quorvel::platform::DesktopLaunch
