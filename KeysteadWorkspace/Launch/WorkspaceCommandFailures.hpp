#pragma once

#include "KeysteadWorkspace/Launch/WorkspaceCommandRunner.hpp"

#include <string>
#include <string_view>
#include <vector>

// The one style in which every workspace screen reports a failed run of the
// command-line tool: a title, the detail, and what to do next. The command
// a text tells the user to run comes from a project (folder names, binding
// names), so each of its arguments is shell-quoted where it needs it: a
// pasted command never runs what a name smuggled into it.
namespace quorvel {

// The words after "workspace", each quoted for a shell unless it is made
// only of characters no shell reads specially.
std::string workspaceCommandText(const std::vector<std::string>& arguments);

std::string workspaceCommandErrorText(const WorkspaceCommandOutcome& failure);
bool workspaceCommandErrorHasOutput(const WorkspaceCommandOutcome& failure);
std::string workspaceCommandFailureMessage(std::string_view title, const WorkspaceCommandOutcome& failure,
                                           const std::vector<std::string>& command);
// For a failure before the tool ran: its description.
std::string workspaceCommandStartFailureMessage(std::string_view title, std::string_view description,
                                                const std::vector<std::string>& command);
std::string workspacePayloadReadFailureMessage(std::string_view title, std::string_view description,
                                               const std::vector<std::string>& command);
std::string workspaceBundleShareGuidance(std::string_view name, std::string_view folder,
                                         std::string_view description);

inline constexpr std::string_view missingWorkspaceMarker = "No Quorvel workspace found";
inline constexpr std::string_view missingWorkspaceStatus =
    "This workspace's setup is no longer present. Refreshed the workspace list.";
// Whether a failure says the project has no workspace setup any more.
bool reportsMissingWorkspace(const WorkspaceCommandOutcome& failure);

} // namespace quorvel
