#pragma once

#include "KeysteadUI/AppShell/Models/DeveloperControlCenterNavigation.hpp"
#include "KeysteadUI/AppShell/Widgets/SectionPages.hpp"
#include "KeysteadUI/Kit/Models/Scheduler.hpp"

#include "KeysteadData/Vault/VaultRepository.hpp"

#include "Platform/Files/Uuid.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Platform/XPC/XPCRuntime.hpp"

#include <QString>

#include <filesystem>
#include <functional>

namespace quorvel {

class MCPManagerService;

// What the Access Center section of every main window is made with; all of
// it outlives the windows.
struct AccessCenterSectionServices {
    platform::XPCRuntime& xpcRuntime;
    platform::MainExecutor& executor;
    platform::NotificationCenter& notifications;
    platform::DistributedNotificationCenter& distributedNotifications;
    platform::UserDefaults& standardDefaults;
    DeveloperControlCenterNavigation& navigation;
    Scheduler& scheduler;
    // Read on the main thread only; the loader asks for its items there.
    VaultRepository& vault;
    // Opens MCP Manager; none when it did, otherwise what stopped it
    // (empty: nothing the person can act on). None: never opens.
    std::function<std::optional<std::string>()> openMCPManager = {};
    // The app's MCP manager, made when it was not yet; asked on the main
    // thread. None: the client entries' sheets change nothing.
    std::function<MCPManagerService*()> mcpManager = {};
    // Ends an MCP HTTP grant through the app's MCP manager, closing its
    // sessions; false when the manager was never made.
    std::function<bool(const platform::Uuid&)> revokeHTTPGrantThroughProxy = {};
    // Runs `work` with the app's MCP manager on the calling thread, off the
    // main thread, the manager kept until it returns; false (and `work` not
    // run) when the manager is gone or was never made.
    std::function<bool(const std::function<void(MCPManagerService&)>& work)> useMCPManager = {};
    // A grant card's Activity (false) or flags (true) button, with the
    // grant's id. None: the buttons open nothing.
    std::function<void(const QString& grantId, bool flags)> openGrantActivity = {};
    // The command-line tool beside the running app. Empty: the installed
    // one alone starts the proxy.
    std::filesystem::path commandLineTool = {};
};

// Makes the Access Center section the real screen: one loader, one pair of
// grant clients and one last snapshot for the process, and a fresh screen
// each time a window shows the section. Returns what forgets that last
// snapshot, so a screen shown after a revocation elsewhere does not start
// from the state before it.
std::function<void()> provideAccessCenterSection(SectionPages& pages, AccessCenterSectionServices services);

} // namespace quorvel
