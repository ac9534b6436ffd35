#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A goal handed to a coding agent ends up on the clipboard and in the
// agent's conversation, so it must not carry a pasted secret: the guard
// tests it against the forms of well-known keys and tokens.
namespace quorvel {

enum class AgentWorkspaceGoalValidationFailure { empty, likelySecret };

namespace AgentGoalSecretGuard {

// The bound of each pattern's search, in steps of ICU's match engine: a
// text that would keep a pattern searching longer counts as holding a
// secret, so a goal of any size is judged in bounded time.
inline constexpr std::int32_t matchTimeLimit = 1000;

bool containsLikelySecret(std::string_view text);
std::optional<AgentWorkspaceGoalValidationFailure> validate(std::string_view goal);

} // namespace AgentGoalSecretGuard

} // namespace quorvel
