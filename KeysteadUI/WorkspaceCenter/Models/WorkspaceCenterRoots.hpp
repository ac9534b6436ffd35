#pragma once

#include <string>
#include <string_view>

// What the Workspace Center model's files share of a project's root: its
// standard form and its last component, and the name of the environment a
// project selects when it names none.
namespace quorvel::workspace_center {

inline constexpr std::string_view defaultEnvironment = "Default environment";

// The standardised form of a root: dot segments resolved, no trailing "/".
std::string standardisedRoot(std::string_view root);
// The last piece of a path; the path itself when it has none.
std::string lastComponent(std::string_view path);

} // namespace quorvel::workspace_center
