#pragma once

#include "KeysteadUI/DeveloperControlCenter/Models/ClipboardSecretImportPanelModel.hpp"
#include "KeysteadUI/DeveloperControlCenter/Models/DeveloperControlCenterMenu.hpp"
#include "KeysteadUI/DeveloperControlCenter/Widgets/ClipboardSecretImportPanel.hpp"

#include <QPointer>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class QObject;

namespace quorvel {

class ClipboardImportHotKey;
class ClipboardImportShortcut;
class ClipboardWriting;
class DeveloperControlCenterNavigation;
class DeveloperControlCenterStatusItem;
class VaultRepository;

namespace platform {
class MainExecutor;
class NotificationCenter;
class UserDefaults;
} // namespace platform

// The tray icon, its menu and actions, the clipboard-import key and the
// panel they open. One per app process; main thread only.
class AppDeveloperControlCenter {
public:
    struct Collaborators {
        platform::UserDefaults& defaults;
        VaultRepository& vault;
        DeveloperControlCenterNavigation& navigation;
        ClipboardImportShortcut& shortcut;
        ClipboardWriting& clipboard;
        platform::MainExecutor& executor;
        // Told of every settings change, which may switch the icon.
        platform::NotificationCenter* notifications = nullptr;
        // The folder of the bridge's audit log.
        std::filesystem::path auditFolder;
    };

    explicit AppDeveloperControlCenter(Collaborators collaborators);
    ~AppDeveloperControlCenter();
    AppDeveloperControlCenter(const AppDeveloperControlCenter&) = delete;
    AppDeveloperControlCenter& operator=(const AppDeveloperControlCenter&) = delete;

    // Registers the key once, then shows the tray icon as the setting says.
    void start();
    void applyVisibility();
    // Opens the panel on the clipboard's text and the workspaces it can
    // store into.
    void storeClipboard();
    // The menu as it shows now; `refresh` also starts a reload.
    MenuContent menu(bool refresh);
    // Whether the tray icon can show: else the main window carries the menu.
    bool statusAreaAvailable() const;
    ClipboardSecretImportPanel* panel() const { return panel_.data(); }

private:
    void refresh();
    void load();
    void rebuild();
    std::vector<DeveloperControlCenterWorkspace> readyWorkspaces();
    DeveloperControlCenterMenuActions actions();
    void copy(const std::string& text);

    Collaborators c_;
    DeveloperControlCenterSnapshot snapshot_;
    std::optional<std::string> loadError_;
    std::uint64_t sequence_ = 0;
    std::unique_ptr<QObject> owner_;
    DeveloperControlCenterStatusItem* statusItem_ = nullptr;
    ClipboardImportHotKey* hotKey_ = nullptr;
    std::unique_ptr<ClipboardSecretImportVault> panelVault_;
    QPointer<ClipboardSecretImportPanel> panel_;
    std::uint64_t defaultsToken_ = 0;
    bool observingDefaults_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace quorvel
