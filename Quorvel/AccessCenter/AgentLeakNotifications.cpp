/*
 * Looks for a fresh leak incident at the end of a command journal and posts a desktop notification
 * for one. The two functions neither call each other nor share state: the id found by the first is
 * not passed to the second, whose notification gets a random identifier.
 */
#include "Quorvel/AccessCenter/AgentLeakNotifications.hpp"

#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"

#include <chrono>

namespace quorvel {

namespace {

constexpr std::size_t leakJournalLimit = 5000;
constexpr double leakJournalRetention = 2'592'000;
constexpr auto incidentWindow = std::chrono::seconds(30);

} // namespace

std::optional<platform::Uuid> latestAgentLeakEventID(const std::filesystem::path& commandJournal,
                                                     platform::Date now) {
    std::vector<AgentCommandEvent> events;
    try {
        events =
            AgentCommandHistoryStore(commandJournal, leakJournalLimit, leakJournalRetention).loadEvents();
    } catch (...) {
        return std::nullopt;
    }
    if (events.empty()) {
        return std::nullopt;
    }
    // Taking the last element as the newest relies on loadEvents giving the oldest event first.
    const auto& newest = events.back();
    if (!newest.responseEvidence) {
        return std::nullopt;
    }
    // Subtracting the earlier time from the later keeps the distance from going negative. Exactly
    // 30 seconds apart still counts, while 31 does not.
    const auto apart = newest.recordedAt > now ? newest.recordedAt - now : now - newest.recordedAt;
    if (apart > incidentWindow) {
        return std::nullopt;
    }
    return newest.id;
}

bool postAgentLeakNotification(const platform::DesktopNotifications& notifications) {
    if (!notifications.isAuthorized()) {
        return false;
    }
    platform::DesktopNotification notification;
    notification.summary = std::string(AgentLeakNotificationText::title);
    notification.body = std::string(AgentLeakNotificationText::body);
    // A new identifier is made on each call, so posting twice for one incident gives two different
    // identifiers.
    notification.hints[std::string(AgentLeakNotificationText::identifierHint)] =
        std::string(AgentLeakNotificationText::identifierPrefix) + platform::Uuid::random().uppercaseString();
    return notifications.notify(notification).has_value();
}

} // namespace quorvel
