#pragma once

#include "KeysteadUI/DeveloperControlCenter/Models/ClipboardSecretImportPanelModel.hpp"
#include "KeysteadUI/DeveloperControlCenter/Models/DeveloperControlCenterMenu.hpp"
#include "KeysteadUI/DeveloperControlCenter/Widgets/ClipboardSecretImportPanel.hpp"

#include "KeysteadBridge/Agent/AgentJITGrant.hpp"
#include "KeysteadBridge/SSHJIT/SSHJITGrantControlPayloads.hpp"

#include <QPointer>

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QObject;

namespace quorvel {

class AgentJITGrantControlling;
class ClipboardImportHotKey;
class ClipboardImportShortcut;
class ClipboardWriting;
class DeveloperControlCenterNavigation;
class DeveloperControlCenterStatusItem;
class SSHJITGrantControlling;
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
        // The bridge's agent and SSH grants; none: no grants to show.
        std::shared_ptr<AgentJITGrantControlling> grantControl = nullptr;
        std::shared_ptr<SSHJITGrantControlling> sshGrantControl = nullptr;
        // Ends every CLI session the bridge holds, off the main thread;
        // throws as the grant controls do. None: no sessions to end.
        std::function<void()> endAllCLISessions = {};
    };

    explicit AppDeveloperControlCenter(Collaborators collaborators);
    // What Revoke All calls last, once the bridge has answered: the Access
    // Center's kept snapshot is made before the section exists.
    void setAccessCenterSnapshotDiscard(std::function<void()> discard) {
        discardAccessCenterSnapshot_ = std::move(discard);
    }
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
    // Calls `changed` each time a load has landed, so that a menu already
    // open shows it; the result stops the calls.
    std::function<void()> watch(std::function<void()> changed);
    // Whether the tray icon can show: else the main window carries the menu.
    bool statusAreaAvailable() const;
    ClipboardSecretImportPanel* panel() const { return panel_.data(); }

private:
    // What a load fetched from the bridge, off the main thread.
    struct Fetched {
        std::vector<AgentJITGrant> agentGrants;
        std::optional<std::string> agentError;
        std::optional<SSHJITGrantSnapshotPayload> sshSnapshot;
        std::optional<std::string> sshError;
    };

    void refresh();
    void startLoad(std::uint64_t sequence);
    void apply(std::uint64_t sequence, const Fetched& fetched);
    void revokeAll();
    // Runs `work` off the main thread; the destructor waits for it.
    void inBackground(std::function<void()> work);
    void rebuild();
    std::vector<DeveloperControlCenterWorkspace> readyWorkspaces();
    DeveloperControlCenterMenuActions actions();
    void copy(const std::string& text);

    Collaborators c_;
    DeveloperControlCenterSnapshot snapshot_;
    std::optional<std::string> loadError_;
    // The last revoke-all's failures, shown with every later load.
    std::optional<std::string> mutationError_;
    std::optional<SSHJITGrantSnapshotPayload> lastSSHSnapshot_;
    bool sshMutationInFlight_ = false;
    std::function<void()> discardAccessCenterSnapshot_;
    std::uint64_t sequence_ = 0;
    // The latest Revoke All: an earlier one that ends after it leaves what
    // the latest says in place.
    std::uint64_t revocation_ = 0;
    std::map<std::uint64_t, std::function<void()>> watchers_;
    std::uint64_t nextWatcher_ = 0;
    std::unique_ptr<QObject> owner_;
    DeveloperControlCenterStatusItem* statusItem_ = nullptr;
    ClipboardImportHotKey* hotKey_ = nullptr;
    std::unique_ptr<ClipboardSecretImportVault> panelVault_;
    QPointer<ClipboardSecretImportPanel> panel_;
    std::uint64_t defaultsToken_ = 0;
    bool observingDefaults_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<std::future<void>> background_;
};

} // namespace quorvel
