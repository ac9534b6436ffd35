#include "QuorvelBridgeHost/TemporarySecrets/TemporaryWorkspaceEndNotice.hpp"

#include "Platform/Log/Log.hpp"
#include "Platform/Process/Process.hpp"

#include <cstdlib>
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
    if (!root.has_filename() && root.has_parent_path()) {
        root = root.parent_path();
    }
    const std::string name = root.filename().string();
    std::string deleted;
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

void postTemporaryWorkspaceEndedNotification(const std::string& title, const std::string& body,
                                             const TemporaryWorkspaceRecord& record) {
    static const platform::Log log("TemporaryWorkspaces", "app.quorvel.bridge");
    const auto identifier = temporaryWorkspaceNotificationIdentifier(record);
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const auto gdbus = platform::findExecutable("gdbus");
    if (bus != nullptr && *bus != '\0' && gdbus) {
        std::error_code error;
        const auto result = platform::runProcess(
            {.executable = *gdbus,
             .arguments = {"call", "--session", "--dest", "org.freedesktop.Notifications", "--object-path",
                           "/org/freedesktop/Notifications", "--method",
                           "org.freedesktop.Notifications.Notify", "Quorvel", "0", "dialog-password", title,
                           body, "[]", "{}", "-1"}},
            {.timeout = std::chrono::seconds(5)}, error);
        if (result && result->termination.succeeded()) {
            return;
        }
    }
    log.notice(identifier + ": " + title + " " + body);
}

} // namespace quorvel
