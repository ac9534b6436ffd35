#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The per-user instruction files of coding agents, in which the
// command-line tool writes or takes out Quorvel's block; the app only
// chooses the tool, runs the command-line tool and reads the markers.
namespace quorvel {

enum class GlobalAgentRulesTool { claudeCode, codex, cursor, copilot, devin, antigravity };

inline constexpr std::array<GlobalAgentRulesTool, 6> allGlobalAgentRulesTools{
    GlobalAgentRulesTool::claudeCode, GlobalAgentRulesTool::codex, GlobalAgentRulesTool::cursor,
    GlobalAgentRulesTool::copilot,    GlobalAgentRulesTool::devin, GlobalAgentRulesTool::antigravity};

// The "--agent" argument.
std::string_view rawValue(GlobalAgentRulesTool tool) noexcept;
std::string_view displayName(GlobalAgentRulesTool tool) noexcept;
// Relative to the home folder.
std::string_view ruleFilePath(GlobalAgentRulesTool tool) noexcept;
// Exactly the six raw values, case-sensitively.

// The command-line tool's failure, with what it wrote to standard error.
struct GlobalAgentRulesError {
    std::string message;
    std::string description() const;
};

// Starts the command-line tool with `arguments` away from the main thread
// and answers once on it: none on success, else the failure's description.
using GlobalAgentRulesRunner = std::function<void(
    std::vector<std::string> arguments, std::function<void(std::optional<std::string> failure)> done)>;

namespace GlobalAgentRules {

inline constexpr std::string_view beginMarker = "<!-- >>> Quorvel global agent rules >>> -->";
inline constexpr std::string_view endMarker = "<!-- <<< Quorvel global agent rules <<< -->";

std::vector<std::string> arguments(GlobalAgentRulesTool tool, bool enabled);

// Runs `tool` with exactly `arguments` (the app's environment, no working
// folder of its own) to its end, with no time limit. None on success; the
// user-facing description of the failure otherwise: the trimmed standard
// error for a non-zero exit, the system's text when it cannot start.
std::optional<std::string> run(const std::filesystem::path& tool, const std::vector<std::string>& arguments);

// The error a non-zero exit yields from the bytes on standard error.
GlobalAgentRulesError errorFromStandardError(std::string_view bytes);

// Whether the tool's rule file under `home` holds a begin marker and an
// end marker after it. Never throws.
bool isInstalled(GlobalAgentRulesTool tool, const std::filesystem::path& home) noexcept;

} // namespace GlobalAgentRules

} // namespace quorvel
