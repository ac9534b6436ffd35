#pragma once

#include "KeysteadWorkspace/Launch/WorkspaceChildEnvironment.hpp"
#include "Platform/DesktopLaunch/DesktopLaunch.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quorvel::platform {
class MainExecutor;
}

// Opening a workspace's project in a terminal, plain or guarded, and
// starting coding-agent tools in it. A guarded terminal always runs a
// launch script that loads the workspace guard first; a terminal that does
// not run it counts as failed, never as guarded. When nothing opens, the
// command is copied for the user to paste. No secret value is ever part of
// any of it: the guard prints references only.
namespace quorvel {

enum class WorkspaceTerminalPreference {
    automatic,
    system,
    gnomeTerminal,
    konsole,
    xfce4Terminal,
    kitty,
    alacritty,
    foot,
    wezterm,
    ghostty,
    xterm,
    copyCommandOnly,
};

namespace WorkspaceTerminalPreferences {
inline constexpr std::string_view defaultsKey = "workspacePreferredTerminal";
const std::vector<WorkspaceTerminalPreference>& allCases();
std::string_view rawValue(WorkspaceTerminalPreference preference);
std::optional<WorkspaceTerminalPreference> fromRawValue(std::string_view raw);
std::string_view displayName(WorkspaceTerminalPreference preference);
// copyCommandOnly and unknown texts mean automatic.
WorkspaceTerminalPreference launchTerminal(std::string_view raw);
// automatic: the system terminal, the desktop's own, then the rest.
std::vector<WorkspaceTerminalPreference> launchCandidates(WorkspaceTerminalPreference preference,
                                                          std::string_view currentDesktop);
std::optional<platform::DesktopLaunch::Terminal> desktopTerminal(WorkspaceTerminalPreference preference);
} // namespace WorkspaceTerminalPreferences

std::string shellSingleQuoted(std::string_view text);
// The command a user pastes to get a guarded shell in the project.
std::string guardedShellCommand(std::string_view projectRootPath, std::string_view toolPath);

struct WorkspaceGuardedTerminalLaunchResult {
    enum class Kind { opened, copiedFallback };
    Kind kind = Kind::opened;
    WorkspaceTerminalPreference terminal = WorkspaceTerminalPreference::automatic;
    std::string command;
    std::optional<WorkspaceTerminalPreference> attemptedTerminal;
};
std::string guardedTerminalLaunchResultText(const WorkspaceGuardedTerminalLaunchResult& result);

struct WorkspaceTerminalLaunchResult {
    enum class Kind { opened, copiedFallback };
    Kind kind = Kind::opened;
    WorkspaceTerminalPreference terminal = WorkspaceTerminalPreference::automatic;
    std::string copyText;
};
std::string terminalLaunchResultText(const WorkspaceTerminalLaunchResult& result);
std::string messageWithSelectedEnvironment(std::string_view message,
                                           const std::optional<std::string>& environment);

// What a launch needs of its surroundings; tests give their own.
struct WorkspaceLaunchContext {
    WorkspaceChildEnvironment::Environment environment =
        WorkspaceChildEnvironment::currentProcessEnvironment();
    // Where launch scripts are written; owned by the user, 0700.
    std::filesystem::path scriptFolder;
    // The command-line tool to call; none uses the bare name "quorvel".
    std::optional<std::filesystem::path> tool;
    std::function<void(const std::string&)> copyText;
    std::chrono::milliseconds settle = std::chrono::milliseconds(1500);
    // How long a terminal may take to run the launch script.
    std::chrono::milliseconds scriptDeadline = std::chrono::seconds(10);

    // This process's environment, $XDG_RUNTIME_DIR/quorvel/launch and the
    // located tool.
    static WorkspaceLaunchContext current(std::function<void(const std::string&)> copyText);
};

// The launch script: it removes itself, enters the project, loads the
// guard's exports, runs `thenRun` (shell text of ours) when given, and
// becomes an interactive shell. Written 0700 with O_EXCL into a folder that
// must be the user's own and closed to others.
std::filesystem::path writeGuardLaunchScript(const std::filesystem::path& folder,
                                             const std::filesystem::path& projectRoot,
                                             std::string_view toolPath,
                                             const std::optional<std::string>& thenRun,
                                             std::error_code& error);

// Tries the candidates on the calling thread, blocking while each starts.
WorkspaceGuardedTerminalLaunchResult
launchGuardedTerminal(const std::filesystem::path& projectRoot, WorkspaceTerminalPreference preference,
                      const WorkspaceLaunchContext& context,
                      const std::optional<std::string>& thenRun = std::nullopt,
                      const std::optional<std::string>& copyCommand = std::nullopt);
WorkspaceTerminalLaunchResult launchPlainTerminal(const std::filesystem::path& folder,
                                                  WorkspaceTerminalPreference preference,
                                                  const WorkspaceLaunchContext& context);

// The Workspace Center's entry: copy-only completes at once on the calling
// thread; otherwise the launch runs on a thread of its own and completes on
// `executor`'s main thread.
void openGuardedWorkspaceTerminal(const std::filesystem::path& projectRoot,
                                  WorkspaceTerminalPreference preference, WorkspaceLaunchContext context,
                                  std::function<void(const WorkspaceGuardedTerminalLaunchResult&)> completion,
                                  platform::MainExecutor& executor);

} // namespace quorvel
