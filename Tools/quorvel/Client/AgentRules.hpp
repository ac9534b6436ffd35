#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// `quorvel agent init|remove --global --agent <tool>`: one block of
// Quorvel's instructions in a coding agent's own per-user instruction
// file, between two marker lines, written or taken out while everything
// else in the file stays as it was.
namespace quorvel::cli {

inline constexpr std::string_view agentRulesBeginMarker = "<!-- >>> Quorvel global agent rules >>> -->";
inline constexpr std::string_view agentRulesEndMarker = "<!-- <<< Quorvel global agent rules <<< -->";

struct AgentRuleFile {
    std::string_view tool;
    // Relative to the home folder.
    std::string_view path;
};

// The served tools in the order people see them.
inline constexpr std::array<AgentRuleFile, 6> agentRuleFiles{{
    {"claude-code", ".claude/CLAUDE.md"},
    {"codex", ".codex/AGENTS.md"},
    {"cursor", ".cursor/rules/quorvel.mdc"},
    {"copilot", ".copilot/copilot-instructions.md"},
    {"devin", ".config/devin/AGENTS.md"},
    {"antigravity", ".gemini/config/rules/quorvel.md"},
}};
// None for a name that is not served.
std::optional<AgentRuleFile> agentRuleFile(std::string_view tool);

// The marker lines of the block a project's own rule file holds, and its
// instructions, which name the workspace commands.
inline constexpr std::string_view projectAgentRulesBeginMarker = "<!-- >>> Quorvel agent rules >>> -->";
inline constexpr std::string_view projectAgentRulesEndMarker = "<!-- <<< Quorvel agent rules <<< -->";

// One kind of block: its marker lines and what stands between them.
struct AgentRulesBlock {
    std::string_view beginMarker;
    std::string_view endMarker;
    std::string_view instructions;

    // The whole block, its end marker followed by a line break.
    std::string text() const;
};
// The block of the agents' own per-user files, and the block of a project's.
AgentRulesBlock globalAgentRules();
AgentRulesBlock projectAgentRules();

// The file's text with the block written in: in place of the first block,
// or after the rest. None when the text has a begin marker and no end
// marker after it, since where the block ends is then a guess.
std::optional<std::string> withAgentRules(std::string_view text,
                                          const AgentRulesBlock& block = globalAgentRules());
// The text without its first block; the text as it is when it has none.
std::optional<std::string> withoutAgentRules(std::string_view text,
                                             const AgentRulesBlock& block = globalAgentRules());
// Whether the text holds the block's begin marker and, after it, its end
// marker.
bool holdsAgentRules(std::string_view text, const AgentRulesBlock& block);

// Writes the block into the file at `path` (`install`), creating it and its
// missing folders with `folderMode`, or takes the block out of it; the rest
// of the file stays as it was. Neither a link nor anything but a regular
// file is written. The message when that cannot be done; `changed`, when
// given, tells whether the file was written.
std::optional<std::string> changeAgentRuleFile(const std::filesystem::path& path, bool install,
                                               const AgentRulesBlock& block, mode_t folderMode,
                                               bool* changed = nullptr);

// Runs the command with the words after "agent"; `home` holds the rule
// files. Messages go to `err` as one line each.
int runAgentRulesCommand(const std::vector<std::string>& arguments, const std::filesystem::path& home,
                         std::ostream& out, std::ostream& err);

} // namespace quorvel::cli
