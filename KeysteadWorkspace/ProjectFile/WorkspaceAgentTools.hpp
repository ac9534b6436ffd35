#pragma once

#include <array>
#include <string_view>

// The coding agents a workspace can carry Quorvel's rules for, by the
// identifiers its project file lists them under: the rule files each reads in
// the project, and the per-user file its global rules go into (relative to
// the home folder). "windsurf" and "agy" are older names of two of them.
namespace quorvel {

struct WorkspaceAgentTool {
    std::string_view identifier;
    std::string_view title;
    // The first is the one a setup writes; an empty second means none.
    std::array<std::string_view, 2> projectFiles;
    std::string_view globalFile;
    // A name of its own, offered by a setup, rather than an older one.
    bool isOffered = true;
};

inline constexpr std::array<WorkspaceAgentTool, 8> workspaceAgentTools{{
    {"claude-code", "Claude Code", {"CLAUDE.md", ""}, ".claude/CLAUDE.md"},
    {"codex", "Codex", {"AGENTS.md", ""}, ".codex/AGENTS.md"},
    {"cursor", "Cursor", {".cursor/rules/quorvel.mdc", ""}, ".cursor/rules/quorvel.mdc"},
    {"copilot", "GitHub Copilot", {"AGENTS.md", ""}, ".copilot/copilot-instructions.md"},
    {"devin",
     "Devin Desktop",
     {".devin/rules/quorvel.md", ".windsurf/rules/quorvel.md"},
     ".config/devin/AGENTS.md"},
    {"windsurf",
     "Devin Desktop",
     {".devin/rules/quorvel.md", ".windsurf/rules/quorvel.md"},
     ".config/devin/AGENTS.md",
     false},
    {"antigravity", "Antigravity", {".agents/rules/quorvel.md", ""}, ".gemini/config/rules/quorvel.md"},
    {"agy", "Antigravity", {".agents/rules/quorvel.md", ""}, ".gemini/config/rules/quorvel.md", false},
}};

// None for an identifier that names no tool (compared exactly).
constexpr const WorkspaceAgentTool* workspaceAgentTool(std::string_view identifier) {
    for (const auto& tool : workspaceAgentTools) {
        if (tool.identifier == identifier) {
            return &tool;
        }
    }
    return nullptr;
}

} // namespace quorvel
