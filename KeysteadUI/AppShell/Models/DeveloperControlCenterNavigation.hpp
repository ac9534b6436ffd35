#pragma once

#include "KeysteadUI/AppShell/Models/AppSection.hpp"
#include "KeysteadUI/AppShell/Models/ShellKit.hpp"

#include "Platform/Files/Uuid.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace quorvel {

// Navigation requests other windows and the tray menu post for the main
// window, kept until a main window applies them. Main thread only.
class DeveloperControlCenterNavigation {
public:
    // `activateMainWindow` brings the main window forward, opening one when
    // there is none.
    explicit DeveloperControlCenterNavigation(std::function<void()> activateMainWindow)
        : activateMainWindow_(std::move(activateMainWindow)) {}

    std::optional<AppSection> pendingSection;
    bool pendingMCPProxyCoverage = false;
    bool pendingProjectSetup = false;
    std::optional<std::string> pendingWorkspaceConversionFolder;
    std::optional<platform::Uuid> pendingVaultItemID;
    std::optional<std::string> pendingVaultFolder;
    std::optional<std::string> pendingWorkspaceFolder;
    std::optional<platform::Uuid> pendingAccessItemID;

    void requestSection(AppSection section);
    void requestAccessItem(const platform::Uuid& itemID);
    void requestWorkspaceFolder(const std::string& folderPath);
    void requestWorkspaceFolderAction(const std::string& folderPath);
    void activateMainWindow() const;

    // Told after every request, so a shown main window applies it at once.
    std::uint64_t observe(std::function<void()> observer) { return observers_.add(std::move(observer)); }
    void removeObserver(std::uint64_t token) { observers_.remove(token); }
    void changed() { observers_.notify(); }

private:
    std::function<void()> activateMainWindow_;
    shellkit::ObserverList<> observers_;
};

} // namespace quorvel
