/*
 * Turns each request into a stored payload and section, tells the observers synchronously, then
 * asks for the main window. A value that no observer takes stays pending, so a window opened by
 * the last step can pick it up when it appears. Coverage requests arrive as notifications and join
 * the same path through posted work, which may outlive the object and therefore checks a shared
 * flag.
 */
#include "KeysteadUI/AppShell/Models/DeveloperControlCenterNavigation.hpp"

#include "KeysteadBridge/MCP/Management/MCPAccessSettings.hpp"

namespace quorvel {

void DeveloperControlCenterNavigation::requestSection(AppSection section) {
    // Stored before the observers run, because MainWindowModel reads it inside changed(); set
    // later, it would wait for the next request or appearance.
    pendingSection = section;
    changed();
    activateMainWindow();
}

void DeveloperControlCenterNavigation::requestVaultItem(const platform::Uuid& itemID) {
    pendingVaultItemID = itemID;
    requestSection(AppSection::vault);
}

void DeveloperControlCenterNavigation::requestVaultFolder(const std::string& folderPath) {
    pendingVaultFolder = folderPath;
    requestSection(AppSection::vault);
}

void DeveloperControlCenterNavigation::requestProjectSetup() {
    pendingProjectSetup = true;
    requestSection(AppSection::workspace);
}

void DeveloperControlCenterNavigation::observeCoverageRequests(
    platform::NotificationCenter& notifications, std::function<void(std::function<void()>)> post) {
    // Only one token is kept, so a second registration would overwrite the first and leave that
    // observer impossible to remove.
    if (notifications_ != nullptr) {
        return;
    }
    notifications_ = &notifications;
    coverageToken_ =
        notifications
            .addObserver(std::string(MCPAccessSettings::coverageNotificationName), std::nullopt, {},
                         [this, post = std::move(post), alive = alive_](const platform::Notification&) {
                             // The work holds its own share of the flag, which stays readable
                             // after this object is gone; the members are touched only while it is
                             // true.
                             post([this, alive] {
                                 if (*alive) {
                                     pendingMCPProxyCoverage = true;
                                     requestSection(AppSection::accessCenter);
                                 }
                             });
                         })
            .value;
}

DeveloperControlCenterNavigation::~DeveloperControlCenterNavigation() {
    *alive_ = false;
    if (notifications_ != nullptr) {
        notifications_->removeObserver({coverageToken_});
    }
}

void DeveloperControlCenterNavigation::requestAccessItem(const platform::Uuid& itemID) {
    pendingAccessItemID = itemID;
    requestSection(AppSection::accessCenter);
}

void DeveloperControlCenterNavigation::requestWorkspaceFolder(const std::string& folderPath) {
    pendingWorkspaceFolder = folderPath;
    requestSection(AppSection::workspace);
}

void DeveloperControlCenterNavigation::requestWorkspaceFolderAction(const std::string& folderPath) {
    pendingWorkspaceConversionFolder = folderPath;
    requestSection(AppSection::workspace);
}

void DeveloperControlCenterNavigation::activateMainWindow() const {
    if (activateMainWindow_) {
        activateMainWindow_();
    }
}

} // namespace quorvel
