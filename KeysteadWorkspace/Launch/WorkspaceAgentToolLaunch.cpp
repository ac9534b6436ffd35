#include "KeysteadWorkspace/Launch/WorkspaceAgentToolLaunch.hpp"

#include "KeysteadCore/Workspace/WorkspaceGuardEnvironment.hpp"

namespace quorvel {

namespace fs = std::filesystem;
using Tool = WorkspaceAgenticToolPreference;

namespace WorkspaceAgenticTools {

const std::vector<Tool>& allCases() {
    static const std::vector<Tool> cases{Tool::codex, Tool::claudeCode,  Tool::vsCode, Tool::cursor,
                                         Tool::devin, Tool::antigravity, Tool::agy};
    return cases;
}

std::string_view rawValue(Tool tool) {
    switch (tool) {
    case Tool::codex:
        return "codex";
    case Tool::claudeCode:
        return "claudeCode";
    case Tool::vsCode:
        return "vsCode";
    case Tool::cursor:
        return "cursor";
    case Tool::devin:
        return "devin";
    case Tool::antigravity:
        return "antigravity";
    case Tool::agy:
        return "agy";
    }
    return "claudeCode";
}

std::optional<Tool> fromRawValue(std::string_view raw) {
    if (raw == "windsurf") {
        return Tool::devin;
    }
    for (const Tool tool : allCases()) {
        if (rawValue(tool) == raw) {
            return tool;
        }
    }
    return std::nullopt;
}

std::string_view displayName(Tool tool) {
    switch (tool) {
    case Tool::codex:
        return "Codex";
    case Tool::claudeCode:
        return "Claude Code";
    case Tool::vsCode:
        return "VS Code";
    case Tool::cursor:
        return "Cursor";
    case Tool::devin:
        return "Devin Desktop";
    case Tool::antigravity:
        return "Antigravity";
    case Tool::agy:
        return "Antigravity CLI";
    }
    return "Claude Code";
}

bool isTerminalTool(Tool tool) {
    return tool == Tool::codex || tool == Tool::claudeCode || tool == Tool::agy;
}

std::string_view toolCommand(Tool tool) {
    switch (tool) {
    case Tool::codex:
        return "codex";
    case Tool::claudeCode:
        return "claude";
    case Tool::vsCode:
        return "code .";
    case Tool::cursor:
        return "cursor .";
    case Tool::devin:
        return "devin-desktop .";
    case Tool::antigravity:
        return "antigravity .";
    case Tool::agy:
        return "agy";
    }
    return "claude";
}

std::string_view agentPlatform(Tool tool) {
    switch (tool) {
    case Tool::codex:
        return "codex";
    case Tool::claudeCode:
        return "claude-code";
    case Tool::vsCode:
        return "copilot";
    case Tool::cursor:
        return "cursor";
    case Tool::devin:
        return "devin";
    case Tool::antigravity:
        return "antigravity";
    case Tool::agy:
        return "antigravity";
    }
    return "claude-code";
}

std::optional<std::string_view> applicationProgram(Tool tool) {
    switch (tool) {
    case Tool::vsCode:
        return "code";
    case Tool::cursor:
        return "cursor";
    case Tool::devin:
        return "devin-desktop";
    case Tool::antigravity:
        return "antigravity";
    case Tool::codex:
    case Tool::claudeCode:
    case Tool::agy:
        return std::nullopt;
    }
    return std::nullopt;
}

std::string guardedLaunchCommand(std::string_view projectRootPath, Tool tool) {
    return guardedShellCommand(projectRootPath, "quorvel") + " && " +
           WorkspaceGuardEnvironment::unguardedLaunchCommand(std::string(agentPlatform(tool)),
                                                             toolCommand(tool));
}

} // namespace WorkspaceAgenticTools

std::string WorkspaceAgenticToolLaunchResult::statusMessage() const {
    const std::string name(WorkspaceAgenticTools::displayName(tool));
    switch (kind) {
    case Kind::opened:
        return "Opened " + name + ".";
    case Kind::openedTerminal:
        return "Opened " + name + " in " +
               std::string(WorkspaceTerminalPreferences::displayName(
                   terminal.value_or(WorkspaceTerminalPreference::automatic))) +
               ".";
    case Kind::copiedCommand:
        return "Copied " + name + " launch command.";
    case Kind::copiedFallback:
        if (!attemptedTerminal) {
            return "Could not open " + name +
                   ". Paste the copied command into a terminal, or choose another terminal from Open > Agent "
                   "tools.";
        }
        return "Could not open " + name + " in " +
               std::string(WorkspaceTerminalPreferences::displayName(*attemptedTerminal)) +
               ". Paste the copied command into a terminal, or choose another terminal from Open > Agent "
               "tools.";
    }
    return {};
}

WorkspaceAgenticToolLaunchResult launchAgentTool(const fs::path& projectRoot, Tool tool,
                                                 WorkspaceTerminalPreference terminal,
                                                 const WorkspaceLaunchContext& context) {
    using Result = WorkspaceAgenticToolLaunchResult;
    const std::string command = WorkspaceAgenticTools::guardedLaunchCommand(projectRoot.string(), tool);
    const auto copyFallback = [&](std::optional<WorkspaceTerminalPreference> attempted) {
        if (context.copyText) {
            context.copyText(command);
        }
        return Result{Result::Kind::copiedFallback, tool, std::nullopt, command, attempted};
    };
    if (const auto program = WorkspaceAgenticTools::applicationProgram(tool)) {
        const auto environment = WorkspaceChildEnvironment::agentToolEnvironment(
            context.environment, WorkspaceAgenticTools::agentPlatform(tool));
        const auto path = environment.find("PATH");
        const auto executable = platform::DesktopLaunch::findOnPath(
            *program, path == environment.end() ? "" : std::string_view(path->second));
        if (executable && !platform::DesktopLaunch::launchDetached(
                              {.executable = *executable,
                               .arguments = {projectRoot.string()},
                               .environment = WorkspaceChildEnvironment::entries(environment),
                               .workingDirectory = projectRoot},
                              context.settle)) {
            return {Result::Kind::opened, tool, std::nullopt, command, std::nullopt};
        }
        return copyFallback(std::nullopt);
    }
    if (WorkspaceTerminalPreferences::launchCandidates(terminal, "").empty()) {
        if (context.copyText) {
            context.copyText(command);
        }
        return {Result::Kind::copiedCommand, tool, std::nullopt, command, std::nullopt};
    }
    WorkspaceLaunchContext agentContext = context;
    std::erase_if(agentContext.environment, [](const auto& entry) {
        return WorkspaceChildEnvironment::isSensitiveEnvironmentName(entry.first);
    });
    agentContext.copyText = nullptr;
    const std::string thenRun = WorkspaceGuardEnvironment::unguardedLaunchCommand(
        std::string(WorkspaceAgenticTools::agentPlatform(tool)), WorkspaceAgenticTools::toolCommand(tool));
    const auto opened = launchGuardedTerminal(projectRoot, terminal, agentContext, thenRun, command);
    if (opened.kind == WorkspaceGuardedTerminalLaunchResult::Kind::opened) {
        return {Result::Kind::openedTerminal, tool, opened.terminal, command, std::nullopt};
    }
    return copyFallback(opened.attemptedTerminal);
}

} // namespace quorvel
