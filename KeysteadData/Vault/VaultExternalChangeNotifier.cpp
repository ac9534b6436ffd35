/*
 * Announces vault changes by posting each name inside the process and then sending one message
 * with this process's pid to the others.
 */
#include "KeysteadData/Vault/VaultExternalChangeNotifier.hpp"

#include <cstdint>
#include <string>
#include <unistd.h>

namespace quorvel {

void VaultExternalChangeNotifier::post(const std::vector<std::string_view>& names) const {
    if (names.empty()) {
        return;
    }
    for (const auto name : names) {
        local_.post(std::string(name));
    }
    postExternalChange();
}

void VaultExternalChangeNotifier::postExternalChange() const {
    const std::int32_t pid = ::getpid();
    distributed_.post(std::string(externalDidChange), std::string(externalChangeObject),
                      platform::json::Json{{std::string(processIdentifierKey), pid}});
}

bool VaultExternalChangeNotifier::isOwnNotification(const platform::Notification& notification) {
    // A missing or non-integer pid counts as another sender's. Comparing in 64 bits keeps an
    // oversized number from being cut down to a match.
    const auto sender = notification.integerUserInfo(processIdentifierKey);
    return sender && *sender == static_cast<std::int64_t>(::getpid());
}

} // namespace quorvel
