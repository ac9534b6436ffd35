#include "KeysteadUI/AppShell/Models/DeveloperControlCenterNavigation.hpp"

namespace quorvel {

void DeveloperControlCenterNavigation::requestSection(AppSection section) {
    pendingSection = section;
    changed();
    activateMainWindow();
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
