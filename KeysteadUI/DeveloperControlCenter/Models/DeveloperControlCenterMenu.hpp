#pragma once

#include "KeysteadUI/DeveloperControlCenter/Models/DeveloperControlCenterRows.hpp"
#include "KeysteadUI/Kit/Models/MenuContent.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The tray menu as data: the same content shows as the tray icon's menu and,
// where no status area answers, as a menu of the main window.
namespace quorvel {

// A workspace ready to work in, as the "Open Workspace" submenu lists it.
struct DeveloperControlCenterWorkspace {
    // The standardised project root.
    std::string rootPath;
    std::string name;
    std::optional<std::string> activeEnvironment;
    std::vector<std::string> availableEnvironments;
    bool guardAutoTabsEnabled = false;
};

// A terminal or an agent tool the workspace submenus offer; `rawValue` is
// what the preference keys store.
struct DeveloperControlCenterChoice {
    std::string rawValue;
    std::string title;
    std::string systemImage;
};

// What an open item carries to its action.
struct WorkspaceOpenMenuAction {
    std::string rootPath;
    std::string terminalPreference;
    // None for plain terminal items.
    std::optional<std::string> agentTool;
    bool guardedTerminal = false;

    friend bool operator==(const WorkspaceOpenMenuAction&, const WorkspaceOpenMenuAction&) = default;
};

struct WorkspaceEnvironmentMenuAction {
    std::string rootPath;
    // None selects the default environment.
    std::optional<std::string> environment;

    friend bool operator==(const WorkspaceEnvironmentMenuAction&,
                           const WorkspaceEnvironmentMenuAction&) = default;
};

struct DeveloperControlCenterMenuActions {
    std::function<void()> openAccessCenter;
    std::function<void()> toggleCliAccess;
    std::function<void()> storeClipboardInQuorvel;
    std::function<void()> revokeAll;
    std::function<void()> refresh;
    std::function<void(const std::string&)> copyText;
    std::function<void(const WorkspaceOpenMenuAction&)> openWorkspaceTerminal;
    std::function<void(const WorkspaceOpenMenuAction&)> openWorkspaceAgentTool;
    std::function<void(const WorkspaceOpenMenuAction&)> copyWorkspaceAgentToolCommand;
    std::function<void(const WorkspaceEnvironmentMenuAction&)> selectWorkspaceEnvironment;
};

struct DeveloperControlCenterMenuInputs {
    DeveloperControlCenterSnapshot snapshot;
    std::optional<std::string> loadError;
    // The global hot key's text when it is registered ("Meta+Shift+I"), shown
    // beside "Store Clipboard in Quorvel..."; empty when it is not.
    std::string hotKeyShortcut;
    std::vector<DeveloperControlCenterWorkspace> readyWorkspaces;
    std::vector<DeveloperControlCenterChoice> terminals;
    std::vector<DeveloperControlCenterChoice> agentTools;
    // Raw values; the first choice when unknown.
    std::string preferredTerminal;
    std::string preferredAgentTool;
};

namespace DeveloperControlCenterMenu {

inline constexpr std::string_view title = "Quorvel Developer Control Center";
inline constexpr std::size_t statusTextLimit = 44;

MenuContent build(const DeveloperControlCenterMenuInputs& inputs,
                  const DeveloperControlCenterMenuActions& actions);
// Twenty commands per level, the rest under a nested "Show More".
MenuContent recentCommandsPage(const std::vector<DeveloperControlCenterCommand>& commands, std::size_t first,
                               const DeveloperControlCenterMenuActions& actions);
MenuContent workspaceSubmenu(const DeveloperControlCenterWorkspace& workspace,
                             const DeveloperControlCenterMenuInputs& inputs,
                             const DeveloperControlCenterMenuActions& actions);

// A row's title, " - " and its detail shortened to 44 characters.
std::string rowTitle(std::string_view title, std::string_view detail);

} // namespace DeveloperControlCenterMenu
} // namespace quorvel
