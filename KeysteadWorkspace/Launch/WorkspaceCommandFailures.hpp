#pragma once

#include "KeysteadWorkspace/Launch/WorkspaceCommandRunner.hpp"

#include <exception>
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
// What a workspace sheet says of a failure of the app's own work (a plan it
// could not read, a selection it could not write): a typed error
// (`platform::LocalizedError`) already speaks to the person and is shown as
// it is; anything else was worded for a developer, so the sheet says
// `untyped` and the failure's own words go to the log, after `action`.
std::string workspaceFailureText(const std::exception_ptr& failure, std::string_view untyped,
                                 std::string_view action);
std::string workspaceBundleShareGuidance(std::string_view name, std::string_view folder,
                                         std::string_view description);

inline constexpr std::string_view missingWorkspaceMarker = "No Quorvel workspace found";
inline constexpr std::string_view missingWorkspaceStatus =
    "This workspace's setup is no longer present. Refreshed the workspace list.";
// Whether a failure says the project has no workspace setup any more.
bool reportsMissingWorkspace(const WorkspaceCommandOutcome& failure);

} // namespace quorvel
