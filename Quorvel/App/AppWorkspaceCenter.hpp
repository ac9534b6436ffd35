#pragma once

#include "Quorvel/App/AppWorkGate.hpp"

#include "KeysteadUI/VaultImport/Models/VaultImportWizard.hpp"
#include "KeysteadUI/WorkspaceCenter/Models/WorkspaceCenterContent.hpp"
#include "KeysteadUI/WorkspaceCenter/Models/WorkspaceCenterModel.hpp"

#include "KeysteadWorkspace/Flows/KeptWorkspaceSetup.hpp"
#include "KeysteadWorkspace/Summaries/WorkspaceCenterSummary.hpp"
#include "KeysteadWorkspace/Summaries/WorkspaceSummaryCache.hpp"

#include "KeysteadCore/Workspace/TemporaryWorkspaceRecord.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QWidget;

namespace quorvel {

class AgentJITGrantControlling;
class ClipboardWriting;
class TemporaryWorkspaceStore;
class SectionPages;
class VaultRepository;

// What a read of the vault gives the workspaces' summaries: the folders it
// knows and the index their references are looked up in. A Workspace
// Center refresh keeps it for the next; the tray menu reads it afresh.
struct WorkspaceCenterVaultInputs {
    std::optional<std::set<std::string>> knownVaultFolders;
    WorkspaceSummaryCache::SharedIndex index;
};
// The vault read for those inputs, after what the bridge and the tool wrote
// since is taken in.
WorkspaceCenterVaultInputs loadVaultInputs(VaultRepository& vault);

namespace platform {
class MainExecutor;
class UserDefaults;
} // namespace platform

struct AppWorkspaceCenterDependencies;

// Sets a kept temporary workspace's project up through the tool (the kept folder, the restored
// bindings); `told` runs on the main thread with how it ended.
void setUpKeptWorkspace(AppWorkspaceCenterDependencies& dependencies, const std::filesystem::path& root,
                        const std::string& folder, std::vector<WorkspaceRestoredEnvBinding> bindings,
                        std::function<void(WorkspaceCenterServices::KeptSetupOutcome)> told);

// Has the tool remove the binding from its project, off the main thread;
// the completion runs on `executor`'s main thread with the card's status
// and whether the workspaces are to be refreshed.
void removeWorkspaceEnvBinding(const std::string& root, const WorkspaceEnvBindingContent& binding,
                               platform::MainExecutor& executor,
                               std::function<void(WorkspaceCardStatusContent, bool refresh)> completion);

struct AppWorkspaceCenterDependencies {
    VaultRepository& vault;
    platform::UserDefaults& defaults;
    platform::MainExecutor& executor;
    ClipboardWriting& clipboard;
    // Whether the bridge answers; asked off the main thread.
    std::function<bool()> bridgeAnswers;
    // The temporary workspaces the bridge keeps.
    std::function<std::vector<TemporaryWorkspaceRecord>()> temporaryWorkspaces;
    // A folder from the user; none when cancelled. Defaults to a folder
    // dialog over `parent`.
    std::function<std::optional<std::string>(QWidget* parent, const std::string& title,
                                             const std::string& message)>
        chooseFolder;
    // Where those records are kept, and the bridge's agent grants: a
    // person's keep or delete ends the agent's access through them. Without
    // either, neither action can run.
    std::shared_ptr<TemporaryWorkspaceStore> temporaryStore;
    std::shared_ptr<AgentJITGrantControlling> grantControl;
    // Where the vault's changes are announced; without them the list takes
    // a change in only when the screen is entered again.
    platform::NotificationCenter* notifications = nullptr;
    platform::DistributedNotificationCenter* distributedNotifications = nullptr;
    // Where the status menu's Store Clipboard is, which the wizards' texts
    // for adding a secret name; none: the tray icon's.
    std::function<StoreClipboardPlace()> storeClipboardPlace = {};
    // Entered by each refresh on the pool; none: nothing to wait for.
    std::shared_ptr<AppWorkGate> workGate = {};
};

// Runs `changed` on `executor`'s main thread after each change of the
// vault: each kind this process changes, and each change another process
// announces (never this process's own announcement, whose changes it has
// seen by kind). The observation lasts as long as the returned value.
std::shared_ptr<void> observeVaultChanges(platform::NotificationCenter* local,
                                          platform::DistributedNotificationCenter* distributed,
                                          platform::MainExecutor& executor, std::function<void()> changed);

// What outlives each page of the section: the last vault inputs, the
// summary cache and the known-roots store.
struct WorkspaceCenterKeptState;
// A fresh one, as the section makes once.
std::shared_ptr<WorkspaceCenterKeptState> makeWorkspaceCenterKeptState();

// The services the Workspace Center's model runs on: the refresh over the
// workspace loaders, the launchers, the stores and the vault.
WorkspaceCenterServices makeWorkspaceCenterServices(AppWorkspaceCenterDependencies dependencies,
                                                    std::shared_ptr<WorkspaceCenterKeptState> kept,
                                                    std::function<QWidget*()> window);

// Puts the Workspace Center in the main window's workspace section.
void provideWorkspaceSection(SectionPages& pages, AppWorkspaceCenterDependencies dependencies);

} // namespace quorvel
