#pragma once

#include "KeysteadData/Workspaces/TemporaryWorkspaceStore.hpp"
#include "QuorvelBridgeHost/TemporarySecrets/TemporaryWorkspaceTeardown.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {

// What the person is told when a temporary workspace ended on its own;
// none when they ended it themselves.
std::optional<std::pair<std::string, std::string>>
temporaryWorkspaceEndedNotificationText(const TemporaryWorkspaceRecord& record,
                                        TemporaryWorkspaceTeardownReason reason);

// "quorvel-temporary-workspace-<ID>": a later notice of the same workspace
// replaces the earlier one.
std::string temporaryWorkspaceNotificationIdentifier(const TemporaryWorkspaceRecord& record);

// The desktop's notification service: Notify's arguments after the
// method (app name, replaces_id, icon, summary, body, actions, hints,
// timeout); the notification's id, none when nothing answered.
using DesktopNotify = std::function<std::optional<std::uint32_t>(const std::vector<std::string>& arguments)>;

// Over gdbus on the session bus, where one answers.
std::optional<std::uint32_t> notifyOverSessionBus(const std::vector<std::string>& arguments);

// The notices of temporary workspaces: the desktop replaces a workspace's
// earlier notice by the id it gave it.
class TemporaryWorkspaceNotices {
public:
    explicit TemporaryWorkspaceNotices(DesktopNotify notify = notifyOverSessionBus);

    // False when the desktop did not show it. Never throws.
    bool post(const std::string& title, const std::string& body, const TemporaryWorkspaceRecord& record);

private:
    DesktopNotify notify_;
    std::mutex mutex_;
    // By temporaryWorkspaceNotificationIdentifier.
    std::map<std::string, std::uint32_t> shown_;
};

// Shows the notice through `notices` (on the desktop where a session bus
// answers, in place of the workspace's earlier one); logs it otherwise, or
// when the desktop refuses it. Never throws.
void postTemporaryWorkspaceEndedNotification(TemporaryWorkspaceNotices& notices, const std::string& title,
                                             const std::string& body, const TemporaryWorkspaceRecord& record);

} // namespace quorvel
