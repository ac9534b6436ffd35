/*
 * Keeps the state behind the tray menu and acts on what is chosen there. A load fetches grants on
 * worker threads and posts the result through the executor; `apply` turns it, with local status
 * files and the audit log's end, into the snapshot from which menus are built. The workers leave
 * the shared members to the posted work and the callers, which therefore have to run on one
 * thread. `sequence_` drops outdated loads, `revocation_` outdated revocations, and `alive_` work
 * that arrives after destruction. `start` sets up the key, the observer and the icon.
 */
#include "Quorvel/App/AppDeveloperControlCenter.hpp"

#include "Quorvel/App/AppVaultItemSaving.hpp"
#include "Quorvel/App/AppWorkspaceCenter.hpp"

#include "KeysteadWorkspace/Environments/WorkspaceEnvironmentSelectionSnapshot.hpp"
#include "KeysteadWorkspace/KnownRoots/WorkspaceKnownRoots.hpp"
#include "KeysteadWorkspace/Launch/WorkspaceAgentToolLaunch.hpp"
#include "KeysteadWorkspace/Launch/WorkspaceTerminalLaunch.hpp"
#include "KeysteadWorkspace/Summaries/WorkspaceCenterSummary.hpp"
#include "KeysteadWorkspace/Summaries/WorkspaceSummaryCache.hpp"

#include "KeysteadUI/AccessCenter/Models/JITGrantControlling.hpp"
#include "KeysteadUI/AppShell/Models/DeveloperControlCenterNavigation.hpp"
#include "KeysteadUI/DeveloperControlCenter/Widgets/ClipboardImportHotKey.hpp"
#include "KeysteadUI/DeveloperControlCenter/Widgets/ClipboardSecretImportPanel.hpp"
#include "KeysteadUI/DeveloperControlCenter/Widgets/DeveloperControlCenterStatusItem.hpp"
#include "KeysteadUI/Kit/Models/AppInterfaceTextSize.hpp"
#include "KeysteadUI/Kit/Models/ClipboardWriting.hpp"
#include "KeysteadUI/Kit/Models/FailureText.hpp"
#include "KeysteadUI/Kit/Widgets/KitSheets.hpp"
#include "KeysteadUI/Settings/Models/SettingsKeys.hpp"

#include "KeysteadBridge/Audit/BridgeAuditLogger.hpp"
#include "KeysteadBridge/SSHJIT/SSHAgentSessionStatusStore.hpp"
#include "KeysteadBridge/SSHJIT/SSHAutomationGrantStore.hpp"
#include "KeysteadBridge/Settings/BridgeSettings.hpp"
#include "KeysteadBridge/Status/BridgeActiveSession.hpp"

#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"

#include "KeysteadData/Vault/VaultRepository.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QObject>

#include <csignal>

namespace quorvel {

namespace {

const platform::Log& log() {
    static const platform::Log instance("DeveloperControlCenter");
    return instance;
}

// The panel's view of the app's vault repository.
class RepositoryImportVault final : public ClipboardSecretImportVault {
public:
    // `repository` is kept by reference and also behind the saving adapter, so it has to outlive
    // this object, and what the panel saves goes to the same repository it lists from.
    explicit RepositoryImportVault(VaultRepository& repository)
        : repository_(repository), saving_(repository) {}

    std::vector<ClipboardSecretImportExistingItemIndex::Entry> reloadExistingItems() override {
        // Reloaded first, so that items changed since the last read are matched too. Without it
        // the panel could offer as new what the vault already has.
        repository_.reload();
        std::vector<ClipboardSecretImportExistingItemIndex::Entry> entries;
        for (const auto& item : repository_.passwords()) {
            entries.push_back({SecretTextImportKind::password, item.name, item.common.folderPath, item.id(),
                               item.common.environments});
        }
        for (const auto& item : repository_.apiKeys()) {
            entries.push_back({SecretTextImportKind::apiKey, item.name, item.common.folderPath, item.id(),
                               item.common.environments});
        }
        for (const auto& item : repository_.notes()) {
            entries.push_back({SecretTextImportKind::secureNote, item.title, item.common.folderPath,
                               item.id(), item.common.environments});
        }
        return entries;
    }
    // Does not reload: it gives the folders the repository has at the moment. The lists are joined
    // as they are, kind by kind, so a path known for passwords and for API keys comes twice, and a
    // kind without folders adds nothing.
    std::vector<std::string> knownFolderPaths() override {
        std::vector<std::string> folders;
        for (const auto type : {VaultItemType::password, VaultItemType::apiKey, VaultItemType::secureNote}) {
            if (const auto found = repository_.folders().find(type); found != repository_.folders().end()) {
                folders.insert(folders.end(), found->second.begin(), found->second.end());
            }
        }
        return folders;
    }

    VaultItemSaving& items() override { return saving_; }

private:
    VaultRepository& repository_;
    VaultItemSavingAdapter saving_;
};

// How much of the audit log's end the menu reads.
constexpr std::uint64_t menuAuditBytes = 16 * 1024 * 1024;

// Signal 0 sends nothing and only asks whether the process could be signalled. EPERM still means
// that it exists, under another user; another error, such as ESRCH, counts as gone. Zero and
// negative numbers are refused first, because kill takes them for process groups: for pid 0 it
// would answer for the caller's own group and look alive.
bool isProcessAlive(std::int32_t pid) {
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

std::vector<DeveloperControlCenterChoice> terminalChoices() {
    std::vector<DeveloperControlCenterChoice> choices;
    for (const auto preference : WorkspaceTerminalPreferences::allCases()) {
        std::string image = "terminal";
        if (preference == WorkspaceTerminalPreference::automatic) {
            image = "sparkles";
        } else if (preference == WorkspaceTerminalPreference::copyCommandOnly) {
            image = "doc.on.clipboard";
        }
        choices.push_back({std::string(WorkspaceTerminalPreferences::rawValue(preference)),
                           std::string(WorkspaceTerminalPreferences::displayName(preference)), image});
    }
    return choices;
}

std::vector<DeveloperControlCenterChoice> agentToolChoices() {
    std::vector<DeveloperControlCenterChoice> choices;
    for (const auto tool : WorkspaceAgenticTools::allCases()) {
        choices.push_back({std::string(WorkspaceAgenticTools::rawValue(tool)),
                           std::string(WorkspaceAgenticTools::displayName(tool)),
                           WorkspaceAgenticTools::isTerminalTool(tool) ? "sparkles" : "app"});
    }
    return choices;
}

// Gathers roots from three sources in a fixed order: the snapshot's project environments, the
// pinned roots, then the known ones. Duplicates are not dropped here: one environment, two pinned
// roots and one known root hand four paths to the loader, even if two are equal.
std::vector<WorkspaceCenterSummary> workspaceSummaries(platform::UserDefaults& defaults,
                                                       VaultRepository& vault,
                                                       const DeveloperControlCenterSnapshot& snapshot) {
    std::vector<std::string> roots;
    for (const auto& environment : snapshot.projectEnvironments) {
        roots.push_back(environment.path);
    }
    for (const auto& pinned :
         decodeWorkspacePathList(defaults.value<std::string>("workspacePinnedRoots").value_or("[]"))) {
        roots.push_back(pinned);
    }
    for (const auto& known : loadKnownWorkspaceRoots(defaults)) {
        roots.push_back(known);
    }
    // The vault's folders and items, so that a workspace whose folder or
    // references the vault lacks is not offered as ready.
    const auto inputs = loadVaultInputs(vault);
    return loadWorkspaceSummaries(roots, {}, inputs.knownVaultFolders, inputs.index, nullptr,
                                  platform::paths::homeDirectory());
}

bool isReady(const WorkspaceCenterSummary& summary) {
    if (summary.isProjectLinkMissing || summary.isConfigInvalid || summary.isSetupMissing) {
        return false;
    }
    const auto references = summary.referenceCount();
    // A missing vault folder alone does not rule a workspace out. It does when a reference is
    // scoped to that folder, or when there are env files without a single reference. With one env
    // file and two references that point elsewhere this test passes; with the same file and no
    // reference it fails.
    if (summary.isWorkspaceFolderMissing &&
        (summary.hasWorkspaceFolderScopedReference() || (!summary.envFiles.empty() && references == 0))) {
        return false;
    }
    if (std::any_of(summary.envFiles.begin(), summary.envFiles.end(),
                    [](const auto& f) { return f.isMissing; }) ||
        !summary.duplicateBindings().empty() || (summary.hasVaultItemsInWorkspaceFolder && references == 0) ||
        summary.missingQuorvelReferenceCount > 0 ||
        (summary.environmentPreview && !summary.environmentPreview->issues.empty())) {
        return false;
    }
    return std::all_of(summary.agentRules.begin(), summary.agentRules.end(),
                       [](const auto& rule) { return rule.isInstalled; });
}

} // namespace

AppDeveloperControlCenter::AppDeveloperControlCenter(Collaborators collaborators)
    : c_(std::move(collaborators)), owner_(std::make_unique<QObject>()),
      panelVault_(std::make_unique<RepositoryImportVault>(c_.vault)) {
    // Read now rather than with the first load, since the CLI toggle flips the value in the
    // snapshot and would otherwise start from the default.
    snapshot_.isCliAccessEnabled = BridgeSettings::isCLIAccessEnabled(c_.defaults);
}

// The flag falls first, so work already posted finds it false and leaves the members alone. Then
// the workers are waited for, as they still use the executor by reference. The panel goes in the
// body, before the members: its model refers to `panelVault_`.
AppDeveloperControlCenter::~AppDeveloperControlCenter() {
    *alive_ = false;
    // A fetch still waiting for the bridge ends within the clients' time-out.
    for (auto& work : background_) {
        work.wait();
    }
    if (observingDefaults_ && c_.notifications != nullptr) {
        c_.notifications->removeObserver({defaultsToken_});
    }
    delete panel_.data();
}

// Can be called again: the key and the observer are set up once, behind their own tests, and a
// repeat only brings the icon up to date and loads anew.
void AppDeveloperControlCenter::start() {
    if (hotKey_ == nullptr) {
        hotKey_ = new ClipboardImportHotKey([this] { storeClipboard(); }, owner_.get());
        const bool registered = hotKey_->registerKey();
        c_.shortcut.setIsRegistered(registered);
        log().notice(registered ? "The clipboard-import key is registered"
                                : "The clipboard-import key is unavailable");
    }
    if (!observingDefaults_ && c_.notifications != nullptr) {
        // Posted on the main thread by the settings; the change applies there.
        defaultsToken_ = c_.notifications
                             ->addObserver(std::string(AppInterfaceTextSize::defaultsDidChangeNotification),
                                           std::nullopt, {},
                                           [this, alive = alive_](const platform::Notification&) {
                                               // `applyVisibility` can delete the status item, so
                                               // it is posted instead of run inside the call that
                                               // delivers the notification. The flag is tested when
                                               // the posted work runs, as this object may be gone
                                               // by then.
                                               c_.executor.post([this, alive] {
                                                   if (*alive) {
                                                       applyVisibility();
                                                   }
                                               });
                                           })
                             .value;
        observingDefaults_ = true;
    }
    applyVisibility();
    // The first opening then shows what is live, not what was at launch.
    refresh();
}

bool AppDeveloperControlCenter::statusAreaAvailable() const {
    return (statusItem_ != nullptr && statusItem_->isShown()) ||
           DeveloperControlCenterStatusItem::isStatusAreaAvailable();
}

void AppDeveloperControlCenter::applyVisibility() {
    SettingsStore store(c_.defaults);
    const bool visible = DeveloperControlCenterVisibility::isVisible(store);
    if (visible && statusItem_ == nullptr) {
        statusItem_ = new DeveloperControlCenterStatusItem([this](bool refresh) { return menu(refresh); },
                                                           owner_.get());
        // The icon is shown by this very call, inside the log line; its answer only picks the
        // text. The item is kept even when no status area answers, so a later call does not make a
        // second one.
        log().notice(statusItem_->show() ? "The tray icon is shown"
                                         : "No status area answers; the menu is in the main window");
    } else if (!visible && statusItem_ != nullptr) {
        delete statusItem_;
        statusItem_ = nullptr;
    }
}

// Futures are kept because one from std::async waits in its destructor until the work ends:
// dropping it here would block the caller for the whole fetch. Only those already finished are
// erased, which costs no wait. The rest stay for the destructor to wait on.
void AppDeveloperControlCenter::inBackground(std::function<void()> work) {
    std::erase_if(background_, [](const std::future<void>& done) {
        return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    background_.push_back(std::async(std::launch::async, std::move(work)));
}

// Raising the number before the load makes every earlier load outdated: with 4 and 5 under way,
// `apply` ignores the result of 4, whichever arrives first.
void AppDeveloperControlCenter::refresh() {
    startLoad(++sequence_);
}

void AppDeveloperControlCenter::startLoad(std::uint64_t sequence) {
    inBackground([this, sequence, alive = alive_, agents = c_.grantControl, ssh = c_.sshGrantControl,
                  &executor = c_.executor] {
        // Both fetches fill the same value without a lock, which holds only while they write
        // different fields: the SSH fields in the inner task, the agent fields here.
        Fetched fetched;
        // Both at once: each may wait for the bridge until its time-out.
        auto sshFetch = std::async(std::launch::async, [ssh, &fetched] {
            if (!ssh) {
                return;
            }
            try {
                fetched.sshSnapshot = ssh->snapshot();
            } catch (...) {
                fetched.sshError = describeGrantControlFailure(std::current_exception());
            }
        });
        // Without a client there is neither a list nor an error. A failure becomes text here,
        // since an exception must not leave the worker: the post below would be skipped and the
        // menu would keep the old state.
        if (agents) {
            try {
                auto snapshot = agents->snapshot();
                fetched.agentGrants = std::move(snapshot.active);
                fetched.agentGrants.insert(fetched.agentGrants.end(), snapshot.history.begin(),
                                           snapshot.history.end());
            } catch (...) {
                fetched.agentError = describeGrantControlFailure(std::current_exception());
            }
        }
        // The result is moved away below, so the inner task must have finished writing to it.
        sshFetch.wait();
        executor.post([this, sequence, alive, fetched = std::move(fetched)] {
            if (*alive) {
                apply(sequence, fetched);
            }
        });
    });
}

void AppDeveloperControlCenter::apply(std::uint64_t sequence, const Fetched& fetched) {
    // A result is dropped when a newer load was asked for, or while a revocation runs: it may have
    // been fetched before the grants were ended and would show them again. Nothing is lost, since
    // the revocation's end starts a load of its own.
    if (sequence != sequence_ || sshMutationInFlight_) {
        return;
    }
    std::vector<std::string> lines;
    if (fetched.agentError) {
        lines.push_back(*fetched.agentError);
    }
    if (fetched.sshError) {
        lines.push_back(*fetched.sshError);
    } else if (fetched.sshSnapshot) {
        // Only a successful fetch replaces the last SSH snapshot. After a failure the rows keep
        // showing the previous one beside the error line.
        lastSSHSnapshot_ = fetched.sshSnapshot;
    }
    if (mutationError_) {
        lines.push_back(*mutationError_);
    }
    loadError_.reset();
    for (const auto& line : lines) {
        loadError_ = loadError_ ? *loadError_ + "\n" + line : line;
    }
    DeveloperControlCenterInputs inputs;
    inputs.now = std::chrono::system_clock::now();
    inputs.sessions = statusForAccessCenter(inputs.now);
    inputs.agentGrants = fetched.agentGrants;
    inputs.sshSnapshot = lastSSHSnapshot_;
    if (const auto snapshot =
            SSHAgentSessionStatusStore::readSnapshot(SSHAgentSessionStatusStore::defaultFileURL())) {
        inputs.sshAgentStatus = SSHAgentSessionStatusStore::status(*snapshot, inputs.now, isProcessAlive);
    }
    // Only the log's end, as far as the menu shows it: the log of a busy
    // month runs to hundreds of megabytes.
    DeveloperControlCenterRows::RecentAuditRecords recent(inputs.now - std::chrono::seconds(2'592'000));
    std::size_t unreadable = 0;
    try {
        unreadable = BridgeAuditLogger::scanBackward(
            BridgeAuditLogger::defaultFileURL(c_.auditFolder),
            [&recent](BridgeAuditRecord&& record) { return recent.take(std::move(record)); },
            BridgeAuditLogger::tailWindowBytes, menuAuditBytes);
    } catch (const std::exception&) {
        // Unreadable: no recent activity to show.
    }
    inputs.auditRecords = std::move(recent).records();
    if (unreadable > 0) {
        const auto line =
            std::to_string(unreadable) + (unreadable == 1 ? " unreadable audit record was left out."
                                                          : " unreadable audit records were left out.");
        loadError_ = loadError_ ? *loadError_ + "\n" + line : line;
    }
    inputs.automationGrants = SSHAutomationGrantStore::records(SSHAutomationGrantStore::defaultFileURL());
    inputs.isCliAccessEnabled = BridgeSettings::isCLIAccessEnabled(c_.defaults);
    snapshot_ = DeveloperControlCenterRows::makeSnapshot(inputs);
    // Counts only: the rows name items and projects.
    log().notice("The Developer Control Center shows " + std::to_string(snapshot_.agentGrants.size()) +
                 " agent grants, " + std::to_string(snapshot_.sshSigningApprovals.size()) +
                 " SSH approvals, " + std::to_string(snapshot_.terminalSessions.size()) +
                 " terminal sessions" + (loadError_ ? " and a load error" : ""));
    // Told only now, with snapshot and error both in place. The fill asks for no refresh:
    // `menu(true)` would start a load that ends here again, without end.
    if (statusItem_ != nullptr) {
        statusItem_->fill(false);
    }
    // A watcher may stop watching from inside its call.
    const auto watchers = watchers_;
    // Walks a copy, as erasing from the real map would break the loop, and tests the real map
    // before each call, so a watcher stopped by an earlier one is not called. One added meanwhile
    // waits for the next load.
    for (const auto& [id, changed] : watchers) {
        if (watchers_.contains(id)) {
            changed();
        }
    }
}

// Ids are not reused, so stopping twice erases nothing the second time and cannot hit another
// watcher. The returned function may outlive this object: the flag then keeps it from touching the
// map.
std::function<void()> AppDeveloperControlCenter::watch(std::function<void()> changed) {
    const auto id = nextWatcher_++;
    watchers_.emplace(id, std::move(changed));
    return [this, id, alive = alive_] {
        if (*alive) {
            watchers_.erase(id);
        }
    };
}

void AppDeveloperControlCenter::revokeAll() {
    mutationError_.reset();
    // Makes every load under way outdated, as it may carry grants from before the revocation; the
    // flag holds back those started while it runs.
    ++sequence_;
    sshMutationInFlight_ = true;
    // A second Revoke All raises the number, so only the last one lowers the flag and reports.
    // With 1 and 2 under way, the end of 1 changes nothing, whichever finishes first.
    const std::uint64_t revocation = ++revocation_;
    inBackground([this, alive = alive_, agents = c_.grantControl, ssh = c_.sshGrantControl,
                  endSessions = c_.endAllCLISessions, &executor = c_.executor, revocation] {
        std::vector<std::string> lines;
        bool sshRevoked = ssh == nullptr;
        // Both are tried, whichever fails.
        if (agents) {
            try {
                agents->revokeAll();
            } catch (...) {
                lines.push_back("Vault and MCP grants: " +
                                describeGrantControlFailure(std::current_exception()));
            }
        }
        if (ssh) {
            try {
                ssh->revokeAll();
                sshRevoked = true;
            } catch (...) {
                lines.push_back("SSH grants: " + describeGrantControlFailure(std::current_exception()));
            }
        }
        // The sessions live in the bridge, which ends and audits them.
        if (endSessions) {
            try {
                endSessions();
            } catch (...) {
                lines.push_back("CLI sessions: " + describeGrantControlFailure(std::current_exception()));
            }
        }
        executor.post([this, alive, lines = std::move(lines), sshRevoked, revocation] {
            if (!*alive || revocation != revocation_) {
                return;
            }
            std::error_code error;
            std::filesystem::remove(SSHAgentSessionStatusStore::defaultFileURL(), error);
            if (sshRevoked) {
                // Past grants stay listed; only the active ones are emptied. This happens at once,
                // so the rows no longer rest on them even when the load below fails to reach the
                // bridge.
                SSHJITGrantSnapshotPayload empty;
                if (lastSSHSnapshot_) {
                    empty.history = lastSSHSnapshot_->history;
                }
                empty.generatedAt = std::chrono::system_clock::now();
                lastSSHSnapshot_ = std::move(empty);
                std::filesystem::remove(SSHAutomationGrantStore::defaultFileURL(), error);
            }
            // The Access Center starts its next screen from its own last snapshot, which could
            // still hold the revoked grants.
            if (discardAccessCenterSnapshot_) {
                discardAccessCenterSnapshot_();
            }
            // Lowered before the load that ends this step, otherwise `apply` could drop that one
            // too and the menu would stay at the state before the revocation.
            sshMutationInFlight_ = false;
            mutationError_.reset();
            for (const auto& line : lines) {
                mutationError_ = mutationError_ ? *mutationError_ + "\n" + line : line;
            }
            loadError_ = mutationError_;
            log().notice(mutationError_ ? "Revoke All left grants the bridge did not revoke"
                                        : "Revoke All revoked every grant");
            startLoad(++sequence_);
        });
    });
}

// Works from the snapshot in place, so project environments from a load still under way are not in
// it yet. Paths are normalised by their text alone, without a look at the disk: /work/app/../api
// becomes /work/api.
std::vector<DeveloperControlCenterWorkspace> AppDeveloperControlCenter::readyWorkspaces() {
    std::vector<DeveloperControlCenterWorkspace> workspaces;
    for (const auto& summary : workspaceSummaries(c_.defaults, c_.vault, snapshot_)) {
        if (isReady(summary)) {
            workspaces.push_back({std::filesystem::path(summary.rootPath).lexically_normal().string(),
                                  summary.name, summary.activeEnvironment, summary.availableEnvironments,
                                  summary.guardAutoTabsEnabled});
        }
    }
    return workspaces;
}

// A refresh only starts here. The menu is built at once from the last snapshot, and the new state
// arrives later, when `apply` fills the icon again.
MenuContent AppDeveloperControlCenter::menu(bool refresh) {
    if (refresh) {
        this->refresh();
    }
    DeveloperControlCenterMenuInputs inputs;
    inputs.snapshot = snapshot_;
    inputs.loadError = loadError_;
    inputs.hotKeyShortcut = c_.shortcut.isRegistered() ? ClipboardImportHotKey::shortcutText : "";
    inputs.readyWorkspaces = readyWorkspaces();
    inputs.terminals = terminalChoices();
    inputs.agentTools = agentToolChoices();
    inputs.preferredTerminal =
        c_.defaults.value<std::string>(WorkspaceTerminalPreferences::defaultsKey).value_or("automatic");
    inputs.preferredAgentTool =
        c_.defaults.value<std::string>(WorkspaceAgenticTools::defaultsKey).value_or("codex");
    return DeveloperControlCenterMenu::build(inputs, actions());
}

void AppDeveloperControlCenter::rebuild() {
    if (statusItem_ != nullptr) {
        statusItem_->fill(true);
    }
}

void AppDeveloperControlCenter::copy(const std::string& text) {
    c_.clipboard.copy(text, false);
}

// The functions hold `this` without a test of the flag, so a menu built from them must not be used
// after this object is gone.
DeveloperControlCenterMenuActions AppDeveloperControlCenter::actions() {
    DeveloperControlCenterMenuActions actions;
    actions.openAccessCenter = [this] { c_.navigation.requestSection(AppSection::accessCenter); };
    actions.toggleCliAccess = [this] {
        (void)c_.defaults.set(BridgeSettings::cliAccessEnabledKey, !snapshot_.isCliAccessEnabled);
        rebuild();
    };
    actions.storeClipboardInQuorvel = [this] { storeClipboard(); };
    actions.revokeAll = [this] {
        revokeAll();
        rebuild();
    };
    actions.refresh = [this] { rebuild(); };
    actions.copyText = [this](const std::string& text) { copy(text); };
    // The chosen terminal is saved first, so the next menu gets it as the preferred one even when
    // this action only copies a command. A value that is not recognised is opened as automatic.
    actions.openWorkspaceTerminal = [this](const WorkspaceOpenMenuAction& action) {
        (void)c_.defaults.set(WorkspaceTerminalPreferences::defaultsKey, action.terminalPreference);
        const auto preference = WorkspaceTerminalPreferences::fromRawValue(action.terminalPreference)
                                    .value_or(WorkspaceTerminalPreference::automatic);
        const std::filesystem::path root = std::filesystem::path(action.rootPath).lexically_normal();
        auto context = WorkspaceLaunchContext::current([this](const std::string& text) { copy(text); });
        if (action.guardedTerminal) {
            openGuardedWorkspaceTerminal(
                root, preference, std::move(context), [](const auto&) {}, c_.executor);
            return;
        }
        if (preference == WorkspaceTerminalPreference::copyCommandOnly) {
            // Quoted for the shell, since a path can hold spaces: /work/my app is copied as cd
            // '/work/my app'.
            copy("cd " + shellSingleQuoted(root.string()));
            return;
        }
        // The launch blocks on the terminal it starts: on the pool, whose
        // threads the executor ends before it goes.
        c_.executor.runOnPool(
            [root, preference, context = std::move(context)] {
                (void)launchPlainTerminal(root, preference, context);
            },
            [](std::future<void>) {});
    };
    actions.openWorkspaceAgentTool = [this](const WorkspaceOpenMenuAction& action) {
        const auto tool =
            action.agentTool ? WorkspaceAgenticTools::fromRawValue(*action.agentTool) : std::nullopt;
        // An absent or unknown tool ends the action before anything is saved, so the last valid
        // choice stays.
        if (!tool) {
            return;
        }
        (void)c_.defaults.set(WorkspaceAgenticTools::defaultsKey, *action.agentTool);
        const auto terminal = WorkspaceTerminalPreferences::fromRawValue(action.terminalPreference)
                                  .value_or(WorkspaceTerminalPreference::automatic);
        const std::filesystem::path root = std::filesystem::path(action.rootPath).lexically_normal();
        // Copying replaces the launch only for tools that run in a terminal. Any other tool is
        // started whatever the terminal preference says.
        if (WorkspaceAgenticTools::isTerminalTool(*tool) &&
            terminal == WorkspaceTerminalPreference::copyCommandOnly) {
            copy(WorkspaceAgenticTools::guardedLaunchCommand(root.string(), *tool));
            return;
        }
        auto context = WorkspaceLaunchContext::current([this](const std::string& text) { copy(text); });
        c_.executor.runOnPool(
            [root, tool = *tool, terminal, context = std::move(context)] {
                (void)launchAgentTool(root, tool, terminal, context);
            },
            [](std::future<void>) {});
    };
    // Only copies: unlike opening the tool, this does not make it the preferred one. An unknown
    // tool copies nothing.
    actions.copyWorkspaceAgentToolCommand = [this](const WorkspaceOpenMenuAction& action) {
        if (const auto tool =
                action.agentTool ? WorkspaceAgenticTools::fromRawValue(*action.agentTool) : std::nullopt) {
            copy(WorkspaceAgenticTools::guardedLaunchCommand(
                std::filesystem::path(action.rootPath).lexically_normal().string(), *tool));
        }
    };
    actions.selectWorkspaceEnvironment = [this](const WorkspaceEnvironmentMenuAction& action) {
        try {
            WorkspaceEnvironmentSelectionSnapshot::setActiveEnvironment(
                action.environment, std::filesystem::path(action.rootPath));
        } catch (...) {
            // A menu has no place for a failure: it comes as an alert of its own.
            auto* box =
                makeAlertBox({.title = "Environment Not Changed",
                              .message = failureTextForPerson(
                                  std::current_exception(),
                                  "The choice was not saved. Check that the .quorvel folder in "
                                  "your home folder can be written, then choose again.",
                                  log(), "Saving a workspace's environment"),
                              .buttons = {{.title = "OK", .role = AlertButton::Role::cancel, .action = {}}},
                              .onDismiss = {}},
                             nullptr);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->show();
        }
        rebuild();
    };
    return actions;
}

// Used by the key and by the menu. The refresh ends later, so the workspaces below come from the
// snapshot already in place.
void AppDeveloperControlCenter::storeClipboard() {
    refresh();
    const QString text = QGuiApplication::clipboard()->text(QClipboard::Clipboard);
    std::vector<ClipboardSecretImportWorkspaceContext> contexts;
    for (const auto& summary : workspaceSummaries(c_.defaults, c_.vault, snapshot_)) {
        // Looser than `isReady`: only a broken setup is left out. A workspace with missing env
        // files or missing references can still be stored into.
        if (summary.isConfigInvalid || summary.isSetupMissing || summary.isProjectLinkMissing) {
            continue;
        }
        ClipboardSecretImportWorkspaceContext context;
        context.root = summary.rootPath;
        context.name = summary.name;
        context.folderPath = summary.folder;
        for (const auto& file : summary.envFiles) {
            context.envFiles.push_back(file.relativePath);
            if (!file.environments.empty()) {
                context.envFileEnvironments[file.relativePath] = file.environments;
            }
        }
        if (summary.activeEnvironment) {
            // Normalised in the same way as the available ones below, so the two can be compared.
            // If nothing is left of the name, no environment is active.
            const auto active = VaultEnvironmentTags::normalized({*summary.activeEnvironment});
            if (!active.empty()) {
                context.activeEnvironment = active.front();
            }
        }
        context.availableEnvironments = VaultEnvironmentTags::normalized(summary.availableEnvironments);
        contexts.push_back(std::move(context));
    }
    // One panel at a time: the old one goes before its successor is made. `panel_` has to read
    // null once a closed panel has deleted itself, or this would delete it twice.
    delete panel_.data();
    const std::string source = text.toStdString();
    auto model = std::make_unique<ClipboardSecretImportPanelModel>(
        ClipboardSecretImportPanelModel::Inputs{
            .sourceText = platform::SecretBytes(source),
            // A project's own folder is chosen by choosing its workspace.
            .preferredFolderPath = std::nullopt,
            .workspaceContexts = std::move(contexts),
            .onCancel =
                [this] {
                    if (panel_) {
                        panel_->close();
                    }
                },
            .onSaved =
                [source](bool clear) {
                    log().notice("Items from the clipboard are stored in the vault");
                    if (!clear) {
                        return;
                    }
                    // Only while it still holds what was imported; the
                    // selection too, which keeps a copy on X.
                    auto* clipboard = QGuiApplication::clipboard();
                    for (const auto mode : {QClipboard::Clipboard, QClipboard::Selection}) {
                        // Each buffer is compared on its own: if the person has copied something
                        // else since, that text stays, while the selection is still cleared when
                        // it holds the imported one.
                        if (clipboard->text(mode).toStdString() == source) {
                            clipboard->clear(mode);
                            log().notice(mode == QClipboard::Clipboard ? "The clipboard is cleared"
                                                                       : "The selection is cleared");
                        }
                    }
                },
            .copyText = [this](const std::string& value) { copy(value); }},
        *panelVault_, platform::systemClock());
    // Counted now, because the next line gives the model away.
    const auto candidates = model->candidates().size();
    auto* panel = new ClipboardSecretImportPanel(std::move(model));
    // Closing ends the panel, its copy of the clipboard text and candidates.
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel_ = panel;
    panel->show();
    panel->raise();
    panel->activateWindow();
    // Counts only: the clipboard's text and the candidates stay out of logs.
    const auto& shown = panel->model();
    std::size_t existing = 0;
    for (std::size_t i = 0; i < candidates; ++i) {
        // Counts candidates, not matches: with 2, 0 and 1 matches for three candidates it adds up
        // to 2.
        existing += shown.matches(i).empty() ? 0 : 1;
    }
    log().notice("The clipboard panel shows " + std::to_string(candidates) + " candidates, " +
                 std::to_string(existing) + " already in the vault" +
                 (shown.parseMessage() ? ": " + *shown.parseMessage() : std::string()) + "; " +
                 std::to_string(shown.workspaceContexts().size()) + " workspaces to store into, " +
                 (shown.isWorkspaceDestination() ? "one chosen" : "storing for this task only"));
}

} // namespace quorvel
