#pragma once

#include "KeysteadWorkspace/Launch/WorkspaceTerminalLaunch.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Starting a coding-agent tool in a workspace: terminal tools in a guarded
// terminal, from which they run with the guard taken out and the agent
// variables set; application tools as a program of their own with the
// project folder as argument. Neither gets the app's QUORVEL_* or
// secret-looking variables.
namespace quorvel {

enum class WorkspaceAgenticToolPreference { codex, claudeCode, vsCode, cursor, devin, antigravity, agy };

namespace WorkspaceAgenticTools {
inline constexpr std::string_view defaultsKey = "workspacePreferredAgenticTool";
const std::vector<WorkspaceAgenticToolPreference>& allCases();
std::string_view rawValue(WorkspaceAgenticToolPreference tool);
// Also reads the earlier "windsurf" as devin.
std::optional<WorkspaceAgenticToolPreference> fromRawValue(std::string_view raw);
std::string_view displayName(WorkspaceAgenticToolPreference tool);
bool isTerminalTool(WorkspaceAgenticToolPreference tool);
std::string_view toolCommand(WorkspaceAgenticToolPreference tool);
std::string_view agentPlatform(WorkspaceAgenticToolPreference tool);
// The program an application tool is started as; none for terminal tools.
std::optional<std::string_view> applicationProgram(WorkspaceAgenticToolPreference tool);
std::string guardedLaunchCommand(std::string_view projectRootPath, WorkspaceAgenticToolPreference tool);
} // namespace WorkspaceAgenticTools

struct WorkspaceAgenticToolLaunchResult {
    enum class Kind { opened, openedTerminal, copiedCommand, copiedFallback };
    Kind kind = Kind::opened;
    WorkspaceAgenticToolPreference tool = WorkspaceAgenticToolPreference::claudeCode;
    std::optional<WorkspaceTerminalPreference> terminal;
    std::string command;
    std::optional<WorkspaceTerminalPreference> attemptedTerminal;

    std::string statusMessage() const;
};

// Blocks the calling thread while the tool or terminal starts.
WorkspaceAgenticToolLaunchResult launchAgentTool(const std::filesystem::path& projectRoot,
                                                 WorkspaceAgenticToolPreference tool,
                                                 WorkspaceTerminalPreference terminal,
                                                 const WorkspaceLaunchContext& context);

} // namespace quorvel
