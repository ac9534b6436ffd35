#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A goal handed to a coding agent ends up on the clipboard and in the
// agent's conversation, so it must not carry a pasted secret: the guard
// tests it against the forms of well-known keys and tokens and builds the
// hand-off text.
namespace quorvel {

enum class AgentWorkspaceGoalValidationFailure { empty, likelySecret };

struct AgentWorkspaceGoalHandoff {
    std::string workspaceName;
    std::string toolName;
    std::string launchCommand;
    std::string goal;
    std::string clipboardText;
    friend bool operator==(const AgentWorkspaceGoalHandoff&, const AgentWorkspaceGoalHandoff&) = default;
};

namespace AgentGoalSecretGuard {

// The bound of each pattern's search, in steps of ICU's match engine: a
// text that would keep a pattern searching longer counts as holding a
// secret, so a goal of any size is judged in bounded time.
inline constexpr std::int32_t matchTimeLimit = 1000;

bool containsLikelySecret(std::string_view text);
std::optional<AgentWorkspaceGoalValidationFailure> validate(std::string_view goal);
std::optional<std::string> sanitizedGoal(std::string_view goal);
std::optional<AgentWorkspaceGoalHandoff> handoff(std::string workspaceName, std::string toolName,
                                                 std::string launchCommand, std::string_view goal);

} // namespace AgentGoalSecretGuard

} // namespace quorvel
