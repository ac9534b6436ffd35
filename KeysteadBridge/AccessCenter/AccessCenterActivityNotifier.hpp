#pragma once

#include "Platform/Notifications/DistributedNotificationCenter.hpp"

#include <string_view>

namespace quorvel {

// The name under which every change of agent grants is announced to all
// processes; it names no sender, so every receiver reloads, its own changes
// included.
inline constexpr std::string_view agentJITGrantDidChangeName = "com.quorvel.agentJITGrantDidChange";

// Wakes the Access Center of every process of the user when any of them
// records access activity or changes agent grants. Posting never waits for
// receivers and reports nothing; safe from any thread.
class AccessCenterActivityNotifier {
public:
    static constexpr std::string_view activityDidChangeName = "com.quorvel.accessCenter.activityDidChange";
    // Receivers of activity subscribe for this object.
    static constexpr std::string_view notificationObject = "app.quorvel.access-center";
    // The user-info key of the posting process's identifier.
    static constexpr std::string_view processIdentifierKey = "pid";

    explicit AccessCenterActivityNotifier(platform::DistributedNotificationCenter& center)
        : center_(center) {}

    // The activity notification, naming this process as its sender.
    void post() const;
    // The same notification, posted by the audit log.
    void postActivity() const { post(); }
    void postAgentJITGrantDidChange() const;

    // Whether this process sent `notification`: its "pid" entry, a JSON
    // integer or another JSON number, equals this process's identifier.
    static bool isFromCurrentProcess(const platform::Notification& notification);

private:
    platform::DistributedNotificationCenter& center_;
};

} // namespace quorvel
