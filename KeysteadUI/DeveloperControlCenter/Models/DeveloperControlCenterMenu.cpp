#include "KeysteadUI/DeveloperControlCenter/Models/DeveloperControlCenterMenu.hpp"

#include <algorithm>
#include <filesystem>

namespace quorvel::DeveloperControlCenterMenu {

namespace {

namespace Rows = DeveloperControlCenterRows;

MenuEntry infoLine(std::string title, std::string image) {
    MenuEntry entry = MenuEntry::text(std::move(title));
    entry.systemImage = std::move(image);
    return entry;
}

MenuEntry section(std::string title, std::string image, MenuContent children) {
    return MenuEntry::submenu(std::move(title), std::move(image), std::move(children));
}

MenuContent activityRows(const std::vector<DeveloperControlCenterRow>& rows, const std::string& image,
                         const std::string& placeholder) {
    MenuContent entries;
    for (const auto& row : rows) {
        // Enabled, without an action: drawn like normal text.
        entries.push_back(MenuEntry::button(rowTitle(row.title, row.detail), image, {}));
    }
    if (entries.empty()) {
        entries.push_back(infoLine(placeholder, image));
    }
    return entries;
}

const DeveloperControlCenterChoice* choice(const std::vector<DeveloperControlCenterChoice>& choices,
                                           const std::string& raw) {
    const auto found =
        std::find_if(choices.begin(), choices.end(), [&](const auto& c) { return c.rawValue == raw; });
    if (found != choices.end()) {
        return &*found;
    }
    return choices.empty() ? nullptr : &choices.front();
}

std::string lastPathComponent(const std::string& path) {
    std::filesystem::path p(path);
    std::string name = p.filename().string();
    if (name.empty()) {
        name = p.parent_path().filename().string();
    }
    return name;
}

MenuContent openWorkspaceSection(const DeveloperControlCenterMenuInputs& inputs,
                                 const DeveloperControlCenterMenuActions& actions) {
    MenuContent entries;
    for (const auto& workspace : inputs.readyWorkspaces) {
        auto entry = MenuEntry::submenu(Rows::truncatedMenuTitle(workspace.name), "folder",
                                        workspaceSubmenu(workspace, inputs, actions));
        entry.toolTip = workspace.rootPath;
        entries.push_back(std::move(entry));
    }
    if (entries.empty()) {
        entries.push_back(infoLine("No ready workspaces", "checkmark.circle"));
    }
    return entries;
}

MenuContent environmentSubmenu(const DeveloperControlCenterWorkspace& workspace,
                               const DeveloperControlCenterMenuActions& actions) {
    MenuContent entries;
    const auto& available = workspace.availableEnvironments;
    if (workspace.activeEnvironment &&
        std::find(available.begin(), available.end(), *workspace.activeEnvironment) == available.end()) {
        entries.push_back(infoLine(Rows::truncatedMenuTitle(*workspace.activeEnvironment) + " - unavailable",
                                   "exclamationmark.triangle"));
        entries.push_back(MenuEntry::separator());
    }
    auto select = [&](std::optional<std::string> environment) {
        return [run = actions.selectWorkspaceEnvironment,
                action = WorkspaceEnvironmentMenuAction{workspace.rootPath, std::move(environment)}] {
            if (run) {
                run(action);
            }
        };
    };
    auto defaultEntry = MenuEntry::button("Default environment", "person.2", select(std::nullopt));
    defaultEntry.checked = !workspace.activeEnvironment;
    entries.push_back(std::move(defaultEntry));
    if (!available.empty()) {
        entries.push_back(MenuEntry::separator());
        for (const auto& name : available) {
            auto entry = MenuEntry::button(Rows::truncatedMenuTitle(name), "shippingbox", select(name));
            entry.checked = workspace.activeEnvironment == name;
            entry.toolTip = name;
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

} // namespace

std::string rowTitle(std::string_view title, std::string_view detail) {
    return std::string(title) + " - " + Rows::shortened(detail, statusTextLimit);
}

MenuContent recentCommandsPage(const std::vector<DeveloperControlCenterCommand>& commands, std::size_t first,
                               const DeveloperControlCenterMenuActions& actions) {
    MenuContent entries;
    if (first >= commands.size()) {
        entries.push_back(infoLine("No recent Quorvel commands", "terminal"));
        return entries;
    }
    const std::size_t end = std::min(commands.size(), first + Rows::recentCommandsPerPage);
    for (std::size_t i = first; i < end; ++i) {
        const auto& command = commands[i];
        auto entry = MenuEntry::button(rowTitle(command.title, command.detail), "terminal",
                                       [copy = actions.copyText, text = command.copyValue] {
                                           if (copy) {
                                               copy(text);
                                           }
                                       });
        entry.toolTip = command.hoverPreview;
        entries.push_back(std::move(entry));
    }
    if (end < commands.size()) {
        entries.push_back(MenuEntry::submenu("Show More", "chevron.down.circle",
                                             recentCommandsPage(commands, end, actions)));
    }
    return entries;
}

MenuContent workspaceSubmenu(const DeveloperControlCenterWorkspace& workspace,
                             const DeveloperControlCenterMenuInputs& inputs,
                             const DeveloperControlCenterMenuActions& actions) {
    const std::string label = workspace.activeEnvironment.value_or("Default environment");
    const auto* terminal = choice(inputs.terminals, inputs.preferredTerminal);
    const auto* tool = choice(inputs.agentTools, inputs.preferredAgentTool);
    const std::string terminalRaw = terminal != nullptr ? terminal->rawValue : std::string();
    auto run = [](const std::function<void(const WorkspaceOpenMenuAction&)>& action,
                  WorkspaceOpenMenuAction value) {
        return [action, value = std::move(value)] {
            if (action) {
                action(value);
            }
        };
    };

    MenuContent entries;
    auto environment = MenuEntry::submenu("Environment: " + Rows::truncatedMenuTitle(label), "shippingbox",
                                          environmentSubmenu(workspace, actions));
    environment.toolTip = label;
    entries.push_back(std::move(environment));
    entries.push_back(MenuEntry::separator());
    entries.push_back(
        MenuEntry::button("Open Terminal", "terminal",
                          run(actions.openWorkspaceTerminal, {workspace.rootPath, terminalRaw, std::nullopt,
                                                              workspace.guardAutoTabsEnabled})));
    if (tool != nullptr) {
        entries.push_back(MenuEntry::button(
            "Open " + tool->title, tool->systemImage,
            run(actions.openWorkspaceAgentTool, {workspace.rootPath, terminalRaw, tool->rawValue, false})));
    }
    entries.push_back(MenuEntry::separator());
    MenuContent terminals;
    for (const auto& each : inputs.terminals) {
        terminals.push_back(MenuEntry::button(
            each.title, each.systemImage,
            run(actions.openWorkspaceTerminal,
                {workspace.rootPath, each.rawValue, std::nullopt, workspace.guardAutoTabsEnabled})));
    }
    MenuContent tools;
    MenuContent copies;
    for (const auto& each : inputs.agentTools) {
        tools.push_back(MenuEntry::button(
            each.title, each.systemImage,
            run(actions.openWorkspaceAgentTool, {workspace.rootPath, terminalRaw, each.rawValue, false})));
        copies.push_back(MenuEntry::button("Copy " + each.title, "doc.on.clipboard",
                                           run(actions.copyWorkspaceAgentToolCommand,
                                               {workspace.rootPath, terminalRaw, each.rawValue, false})));
    }
    entries.push_back(MenuEntry::submenu("Terminal", "terminal", std::move(terminals)));
    entries.push_back(MenuEntry::submenu("Agent Tools", "sparkles", std::move(tools)));
    entries.push_back(MenuEntry::submenu("Copy Launch Command", "doc.on.clipboard", std::move(copies)));
    return entries;
}

MenuContent build(const DeveloperControlCenterMenuInputs& inputs,
                  const DeveloperControlCenterMenuActions& actions) {
    const auto& snapshot = inputs.snapshot;
    const bool active = snapshot.isCliAccessEnabled;
    MenuContent menu;
    menu.push_back(infoLine(active ? "CLI Access Active" : "CLI Access Paused",
                            active ? "checkmark.shield" : "pause.circle"));
    if (inputs.loadError) {
        menu.push_back(
            infoLine(Rows::shortened(*inputs.loadError, statusTextLimit), "exclamationmark.triangle"));
    }
    menu.push_back(MenuEntry::separator());
    menu.push_back(
        section("Active terminal sessions", "terminal",
                activityRows(snapshot.terminalSessions, "terminal", "No active terminal sessions")));
    menu.push_back(section("Active agent grants", "cpu",
                           activityRows(snapshot.agentGrants, "cpu", "No active agent grants")));
    menu.push_back(section("Active SSH signing approvals", "key",
                           activityRows(snapshot.sshSigningApprovals, "key", "No active SSH approvals")));

    MenuContent access;
    for (const auto& row : snapshot.recentSecretAccess) {
        access.push_back(MenuEntry::button(rowTitle(row.title, row.detail), "clock",
                                           [copy = actions.copyText, value = row.copyValue] {
                                               if (copy && value) {
                                                   copy(*value);
                                               }
                                           }));
    }
    if (access.empty()) {
        access.push_back(infoLine("No recent secret access", "clock"));
    }
    menu.push_back(section("Recent secret access", "clock", std::move(access)));
    menu.push_back(section("Recent Quorvel commands", "terminal",
                           recentCommandsPage(snapshot.recentQuorvelCommands, 0, actions)));

    MenuContent directories;
    for (const auto& environment : snapshot.projectEnvironments) {
        directories.push_back(infoLine(lastPathComponent(environment.path) + " - " +
                                           Rows::shortened(environment.path, statusTextLimit),
                                       "folder"));
    }
    if (directories.empty()) {
        directories.push_back(infoLine("No active project directories", "folder"));
    }
    menu.push_back(section("Active project directories", "folder", std::move(directories)));
    menu.push_back(MenuEntry::separator());

    menu.push_back(
        section("Open Workspace", "folder.badge.gearshape", openWorkspaceSection(inputs, actions)));
    menu.push_back(MenuEntry::button("Open Access Center", "person.crop.circle.badge.checkmark",
                                     actions.openAccessCenter));
    menu.push_back(MenuEntry::button(active ? "Pause CLI Access" : "Resume CLI Access",
                                     active ? "pause.circle" : "play.circle", actions.toggleCliAccess));
    auto store = MenuEntry::button("Store Clipboard in Quorvel...", "square.and.arrow.down",
                                   actions.storeClipboardInQuorvel);
    store.shortcut = inputs.hotKeyShortcut;
    menu.push_back(std::move(store));
    const bool anyAccess = !snapshot.terminalSessions.empty() || !snapshot.agentGrants.empty() ||
                           !snapshot.sshSigningApprovals.empty();
    menu.push_back(MenuEntry::button("Revoke All", "xmark.circle.fill", actions.revokeAll, anyAccess));
    menu.push_back(MenuEntry::button("Refresh", "arrow.clockwise", actions.refresh));
    return menu;
}

} // namespace quorvel::DeveloperControlCenterMenu
