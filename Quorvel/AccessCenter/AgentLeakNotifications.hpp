#pragma once

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/Notifications/DesktopNotifications.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace quorvel {

struct AgentLeakNotificationText {
    static constexpr std::string_view title = "Quorvel blocked or observed agent activity";
    static constexpr std::string_view body = "Open Access Center to review the redacted incident.";
    static constexpr std::string_view identifierPrefix = "quorvel-agent-leak-";
    // The notification's own identifier travels as this hint: the
    // notification service numbers notifications itself.
    static constexpr std::string_view identifierHint = "x-quorvel-identifier";
};

// The id of the command journal's newest event when that event carries leak
// evidence and was recorded within 30 seconds of `now`, either side; none
// otherwise, and when the journal cannot be read. Only the newest event
// counts: an ordinary command after an incident means nothing new to tell.
std::optional<platform::Uuid> latestAgentLeakEventID(const std::filesystem::path& commandJournal,
                                                     platform::Date now);

// Shows the incident's notification when a notification service answers;
// false when none does or it did not take the notification.
bool postAgentLeakNotification(const platform::DesktopNotifications& notifications);

} // namespace quorvel
