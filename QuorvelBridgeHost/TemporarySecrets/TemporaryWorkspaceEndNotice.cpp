/*
 * Words the notice for a temporary workspace that ended on its own and shows it on the desktop.
 * The text function gives a title and body, or none; the posting function hands them to one
 * process-wide notices object, which remembers the desktop's last id per workspace, and logs them
 * when the desktop shows nothing.
 */
#include "QuorvelBridgeHost/TemporarySecrets/TemporaryWorkspaceEndNotice.hpp"

#include "Platform/Log/Log.hpp"
#include "Platform/Notifications/DesktopNotifications.hpp"

#include <filesystem>

namespace quorvel {

std::optional<std::pair<std::string, std::string>>
temporaryWorkspaceEndedNotificationText(const TemporaryWorkspaceRecord& record,
                                        TemporaryWorkspaceTeardownReason reason) {
    std::string opening;
    switch (reason) {
    case TemporaryWorkspaceTeardownReason::agentEnded:
        opening = "The coding agent stopped.";
        break;
    case TemporaryWorkspaceTeardownReason::hardTTL:
        opening = "The 24-hour limit passed.";
        break;
    case TemporaryWorkspaceTeardownReason::userDeleted:
        return std::nullopt;
    }
    auto root = std::filesystem::path(record.repoRoot).lexically_normal();
    // A root with a closing slash has an empty last component: "/home/me/app/" is stepped back to
    // "/home/me/app", so the name becomes "app".
    if (!root.has_filename() && root.has_parent_path()) {
        root = root.parent_path();
    }
    const std::string name = root.filename().string();
    std::string deleted;
    // Adopted items existed before the workspace, so they are not listed. With API_KEY new, DB_URL
    // adopted and TOKEN new, the list is "API_KEY, TOKEN".
    for (const auto& binding : record.bindings) {
        if (!binding.adopted) {
            deleted += (deleted.empty() ? "" : ", ") + binding.envName;
        }
    }
    if (!deleted.empty()) {
        return std::pair{std::string("Temporary secrets deleted"),
                         opening + " Deleted " + deleted + " from " + name + "."};
    }
    return std::pair{std::string("Temporary access ended"),
                     opening + " The agent's access in " + name + " ended; your items were not changed."};
}

std::string temporaryWorkspaceNotificationIdentifier(const TemporaryWorkspaceRecord& record) {
    return "quorvel-temporary-workspace-" + record.id.uppercaseString();
}

std::optional<std::uint32_t> notifyOverSessionBus(const std::vector<std::string>& arguments) {
    return platform::DesktopNotifications().notify(arguments);
}

TemporaryWorkspaceNotices::TemporaryWorkspaceNotices(DesktopNotify notify) : notify_(std::move(notify)) {}

bool TemporaryWorkspaceNotices::post(const std::string& title, const std::string& body,
                                     const TemporaryWorkspaceRecord& record) {
    const auto identifier = temporaryWorkspaceNotificationIdentifier(record);
    // Held across the call to the desktop, so a second post for the same workspace waits and finds
    // the id the first one got.
    const std::lock_guard lock(mutex_);
    const auto earlier = shown_.find(identifier);
    const std::uint32_t replaces = earlier == shown_.end() ? 0 : earlier->second;
    std::optional<std::uint32_t> shown;
    // A throwing notify_ counts as no answer; the id remembered from before stays in shown_.
    try {
        shown =
            notify_({"Quorvel", std::to_string(replaces), "dialog-password", title, body, "[]", "{}", "-1"});
    } catch (...) {
    }
    if (!shown) {
        return false;
    }
    shown_[identifier] = *shown;
    return true;
}

void postTemporaryWorkspaceEndedNotification(const std::string& title, const std::string& body,
                                             const TemporaryWorkspaceRecord& record) {
    static const platform::Log log("TemporaryWorkspaces", "app.quorvel.bridge");
    // Static because the remembered ids live in this object: a fresh one per call would have no
    // earlier notice to replace.
    static TemporaryWorkspaceNotices notices;
    if (!notices.post(title, body, record)) {
        log.notice(temporaryWorkspaceNotificationIdentifier(record) + ": " + title + " " + body);
    }
}

} // namespace quorvel
