#pragma once

#include <optional>
#include <string_view>

// The next steps that guidance texts name by their menu titles; the
// workspace checks turn each title into a "quorvel-workspace-action://"
// link of the step's raw value.
namespace quorvel {

enum class WorkspaceGuidanceAction { setup, update, sync, addBindings };

namespace WorkspaceGuidanceActions {

inline constexpr std::string_view linkScheme = "quorvel-workspace-action";
inline constexpr WorkspaceGuidanceAction all[] = {
    WorkspaceGuidanceAction::setup, WorkspaceGuidanceAction::update, WorkspaceGuidanceAction::sync,
    WorkspaceGuidanceAction::addBindings};

std::string_view rawValue(WorkspaceGuidanceAction action);
std::string_view title(WorkspaceGuidanceAction action);
// Exact, letter case included.
std::optional<WorkspaceGuidanceAction> fromRawValue(std::string_view text);
// Only "quorvel-workspace-action://<raw value>", scheme and host exact.
std::optional<WorkspaceGuidanceAction> fromLink(std::string_view url);

} // namespace WorkspaceGuidanceActions

} // namespace quorvel
