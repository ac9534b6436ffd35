#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// The variables of a guarded workspace shell, which puts a folder of
// command shims in front of PATH: whether an environment is guarded, the
// environment without the guard, and the shell text that runs a command
// outside it.
namespace quorvel::WorkspaceGuardEnvironment {

using Environment = std::map<std::string, std::string>;

inline constexpr std::string_view guardVariable = "QUORVEL_WORKSPACE_GUARD";
inline constexpr std::string_view shimDirectoryVariable = "QUORVEL_WORKSPACE_GUARD_SHIM_DIR";
inline constexpr std::string_view originalPathVariable = "QUORVEL_WORKSPACE_GUARD_ORIGINAL_PATH";
inline constexpr std::string_view shimInvocationVariable = "QUORVEL_WORKSPACE_GUARD_SHIM_INVOCATION";
inline constexpr std::array<std::string_view, 4> guardVariables{guardVariable, shimDirectoryVariable,
                                                                originalPathVariable, shimInvocationVariable};
inline constexpr std::string_view shimDirectoryPrefix = "quorvel-guard-";

// The last component of the path (trailing slashes aside) begins with the
// shim prefix.
bool isShimDirectory(std::string_view path);
bool isGuarded(const Environment& environment);
// PATH without the guard; none when there is nothing to restore.
std::optional<std::string> restoredPath(const Environment& environment);
Environment unguardedEnvironment(const Environment& environment);

// Whether a platform value may be written into shell text as it stands:
// the launcher's own identifiers ("claude-code", "codex") are.
bool isSafePlatformValue(std::string_view platform);

// "( … )": a subshell that runs `command` (shell text of the caller's) with
// the guard taken out of its environment and PATH, marked with the agent
// platform when one is given that passes isSafePlatformValue (another is
// left out).
std::string unguardedLaunchCommand(const std::optional<std::string>& agentPlatform, std::string_view command);

} // namespace quorvel::WorkspaceGuardEnvironment
