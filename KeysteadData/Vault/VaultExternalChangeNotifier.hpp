#pragma once

#include "KeysteadTerms/Vault/VaultItemKind.hpp"
#include "KeysteadTerms/Vault/VaultItemType.hpp"

#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"

#include <string_view>
#include <vector>

namespace quorvel {

// How vault changes are announced. Inside the process one notification per
// changed kind (or for the folders) tells observers which lists to re-read;
// other processes of the user get one notification that only says the vault
// changed, carrying the sender's process identifier so that the sender can
// recognise its own announcement (whose in-process notifications it has
// already seen) and skip it.
class VaultExternalChangeNotifier {
public:
    // The kinds' names, as their descriptions keep them.
    static constexpr std::string_view passwordsDidChange = vaultItemKind(VaultItemType::password).changeName;
    static constexpr std::string_view apiKeysDidChange = vaultItemKind(VaultItemType::apiKey).changeName;
    static constexpr std::string_view certificatesDidChange =
        vaultItemKind(VaultItemType::certificate).changeName;
    static constexpr std::string_view notesDidChange = vaultItemKind(VaultItemType::secureNote).changeName;
    static constexpr std::string_view sshKeysDidChange = vaultItemKind(VaultItemType::sshKey).changeName;
    static constexpr std::string_view foldersDidChange = "com.quorvel.vault.foldersDidChange";

    // Sent to every process of the user with `externalChangeObject` and one
    // user-info entry: `processIdentifierKey` → the sender's pid (a number).
    static constexpr std::string_view externalDidChange = "com.quorvel.vault.externalDidChange";
    static constexpr std::string_view externalChangeObject = "app.quorvel.vault";
    static constexpr std::string_view processIdentifierKey = "pid";

    // The in-process name of a kind's list.
    static std::string_view changeName(VaultItemType type) noexcept { return vaultItemKind(type).changeName; }

    VaultExternalChangeNotifier(platform::NotificationCenter& local,
                                platform::DistributedNotificationCenter& distributed)
        : local_(local), distributed_(distributed) {}

    // Posts each name in order in the process (observers run before the next
    // name is posted), then the cross-process notification once. An empty
    // list posts nothing at all. Never fails.
    void post(const std::vector<std::string_view>& names) const;
    void postExternalChange() const;

    // Whether this process sent `notification`: its user info holds "pid" as
    // a number equal to this process's identifier. Name and object are not
    // looked at.
    static bool isOwnNotification(const platform::Notification& notification);

private:
    platform::NotificationCenter& local_;
    platform::DistributedNotificationCenter& distributed_;
};

} // namespace quorvel
