#pragma once

#include "QuorvelBridgeHost/TemporarySecrets/TemporaryWorkspaceStore.hpp"
#include "QuorvelBridgeHost/TemporarySecrets/TemporaryWorkspaceTeardown.hpp"

#include <optional>
#include <string>
#include <utility>

namespace quorvel {

// What the person is told when a temporary workspace ended on its own;
// none when they ended it themselves.
std::optional<std::pair<std::string, std::string>>
temporaryWorkspaceEndedNotificationText(const TemporaryWorkspaceRecord& record,
                                        TemporaryWorkspaceTeardownReason reason);

// "quorvel-temporary-workspace-<ID>": a later notice of the same workspace
// replaces the earlier one.
std::string temporaryWorkspaceNotificationIdentifier(const TemporaryWorkspaceRecord& record);

// Shows the notice on the desktop where a session bus answers; logs it
// otherwise, or when the desktop refuses it. Never throws.
void postTemporaryWorkspaceEndedNotification(const std::string& title, const std::string& body,
                                             const TemporaryWorkspaceRecord& record);

} // namespace quorvel
