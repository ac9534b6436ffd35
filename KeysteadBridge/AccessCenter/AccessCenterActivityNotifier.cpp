/*
 * Sends two distributed notifications: one carries this process's pid in its user info, so a
 * receiver can recognise its own posts, and the other carries a name alone.
 */
#include "KeysteadBridge/AccessCenter/AccessCenterActivityNotifier.hpp"

#include <cstdint>
#include <unistd.h>

namespace quorvel {

void AccessCenterActivityNotifier::post() const {
    const std::int32_t pid = ::getpid();
    center_.post(std::string(activityDidChangeName), std::string(notificationObject),
                 platform::json::Json{{std::string(processIdentifierKey), pid}});
}

void AccessCenterActivityNotifier::postAgentJITGrantDidChange() const {
    center_.post(std::string(agentJITGrantDidChangeName));
}

bool AccessCenterActivityNotifier::isFromCurrentProcess(const platform::Notification& notification) {
    // A notification without the pid entry counts as foreign.
    const auto sender = notification.integerUserInfo(processIdentifierKey);
    return sender && *sender == static_cast<std::int64_t>(::getpid());
}

} // namespace quorvel
