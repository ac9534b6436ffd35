#pragma once

#include "KeysteadUI/AppShell/Models/AppSection.hpp"
#include "KeysteadUI/AppShell/Models/ShellKit.hpp"

#include "Platform/Files/Uuid.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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

    // Each sets its payload, then the section, then brings the main window
    // forward; the screen that handles a request resets its payload.
    void requestSection(AppSection section);
    void requestVaultItem(const platform::Uuid& itemID);
    void requestVaultFolder(const std::string& folderPath);
    void requestAccessItem(const platform::Uuid& itemID);
    void requestWorkspaceFolder(const std::string& folderPath);
    void requestWorkspaceFolderAction(const std::string& folderPath);
    void requestProjectSetup();
    void activateMainWindow() const;

    // The settings window's request for the MCP proxy coverage view, posted
    // on `notifications`; applied through `post`, after the posting code
    // has returned. Once per process.
    void observeCoverageRequests(platform::NotificationCenter& notifications,
                                 std::function<void(std::function<void()>)> post);
    ~DeveloperControlCenterNavigation();

    // Told after every request, so a shown main window applies it at once.
    std::uint64_t observe(std::function<void()> observer) { return observers_.add(std::move(observer)); }
    void removeObserver(std::uint64_t token) { observers_.remove(token); }
    void changed() { observers_.notify(); }

private:
    std::function<void()> activateMainWindow_;
    platform::NotificationCenter* notifications_ = nullptr;
    std::uint64_t coverageToken_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    shellkit::ObserverList<> observers_;
};

} // namespace quorvel
