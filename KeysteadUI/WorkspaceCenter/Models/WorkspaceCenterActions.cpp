/*
 * Carries out the user's choices on a workspace: it calls a service, then records the outcome in
 * the model and shows it as a status message. Service functions are optional, so they are tested
 * before a call, and a missing one leads to an error text, a command to run by hand or no effect.
 * Wizards report back through the callbacks made by wizardReport and wizardApplied. Steps that
 * need consent store a pending value, which the alert functions turn into buttons that clear it
 * and go on. setStatusMessage calls changed(), so state that belongs with a message is set before
 * it.
 */
#include "KeysteadUI/WorkspaceCenter/Models/WorkspaceCenterModel.hpp"
#include "KeysteadUI/WorkspaceCenter/Models/WorkspaceCenterRoots.hpp"

#include "Platform/Text/Text.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <set>
#include <span>
#include <utility>

// What the Workspace Center does with a project: its environment, the
// terminal and agent tool it opens, its setup, link, pin, hiding, guard,
// deletion, reset, sharing and the defaults' choices.

namespace quorvel {

using workspace_center::defaultEnvironment;
using workspace_center::lastComponent;
using workspace_center::standardisedRoot;

// MARK: actions

std::optional<std::string> WorkspaceCenterModel::environmentLabel(const std::string& rootPath) const {
    // Null means the root has no launch summary. A known root with no active environment gives the
    // default environment's name instead, so callers can tell the two apart.
    const auto* summary = launchSummary(rootPath);
    if (summary == nullptr) {
        return std::nullopt;
    }
    return summary->activeEnvironment.value_or(std::string(defaultEnvironment));
}

void WorkspaceCenterModel::setCardStatus(const std::string& rootPath, WorkspaceCardStatusContent status) {
    // Keyed by the standardised root, so spellings that standardise alike share one status. This
    // does not call changed(); the callers here follow it with setStatusMessage or another call
    // that does.
    cardStatuses_[standardisedRoot(rootPath)] = std::move(status);
}

void WorkspaceCenterModel::setStatusMessage(std::optional<std::string> message) {
    statusMessage_ = std::move(message);
    changed();
}

// A null environment selects the Default one. The service returns an error text, or null for
// success, and a missing service counts as the error "unavailable". On failure the card and the
// status line get the same text and no refresh runs.
void WorkspaceCenterModel::activateWorkspaceEnvironment(const std::string& rootPath,
                                                        const std::optional<std::string>& environment) {
    const auto error = services_.activateEnvironment ? services_.activateEnvironment(rootPath, environment)
                                                     : std::optional<std::string>("unavailable");
    if (error) {
        const auto message = "Could not change workspace environment: " + *error;
        setCardStatus(rootPath, {message, true, std::nullopt});
        setStatusMessage(message);
        return;
    }
    const auto message = environment ? "Environment " + *environment + " activated."
                                     : std::string("Using the Default environment.");
    setCardStatus(rootPath, {message, false, std::nullopt});
    setStatusMessage(message);
    refreshWorkspaces(true);
}

void WorkspaceCenterModel::openPreferredTerminal(const std::string& rootPath) {
    const auto terminal =
        services_.launchTerminal ? services_.launchTerminal(preferredTerminal()) : preferredTerminal();
    openTerminal(rootPath, terminal);
}

void WorkspaceCenterModel::openTerminal(const std::string& rootPath, const std::string& terminalRawValue) {
    openActionsRoot_.reset();
    const auto* summary = launchSummary(rootPath);
    // Read into a plain bool before changed(), so the summary pointer is not used afterwards. A
    // root without a summary opens unguarded.
    const bool guarded = summary != nullptr && summary->guardAutoTabsEnabled;
    changed();
    if (!services_.openTerminal) {
        return;
    }
    services_.openTerminal(standardisedRoot(rootPath), terminalRawValue, guarded, environmentLabel(rootPath),
                           [this](std::string message) { setStatusMessage(std::move(message)); });
}

void WorkspaceCenterModel::openAgentTool(const std::string& rootPath, const std::string& toolRawValue) {
    openActionsRoot_.reset();
    changed();
    if (!services_.openAgentTool) {
        return;
    }
    services_.openAgentTool(standardisedRoot(rootPath), toolRawValue, environmentLabel(rootPath),
                            [this](std::string message) { setStatusMessage(std::move(message)); });
}

void WorkspaceCenterModel::copyAgentToolLaunchCommand(const std::string& rootPath,
                                                      const std::string& toolRawValue) {
    openActionsRoot_.reset();
    // setStatusMessage calls changed() itself, so only the branch without a message has to, or the
    // cleared openActionsRoot_ would go unreported.
    if (services_.copyLaunchCommand) {
        setStatusMessage(services_.copyLaunchCommand(standardisedRoot(rootPath), toolRawValue));
    } else {
        changed();
    }
}

void WorkspaceCenterModel::chooseWorkspaceFolder(const std::optional<std::string>& vaultFolder, bool setup) {
    if (!services_.chooseFolder) {
        return;
    }
    const auto chosen = services_.chooseFolder(
        "Choose Workspace Folder",
        vaultFolder
            ? "Select the local repo or project folder to link with " + *vaultFolder + "."
            : std::string("Select the local repo or project folder to initialize or manage with Quorvel."));
    if (!chosen) {
        return;
    }
    // vaultFolder is looked at first: with it the choice is linked and `setup` is ignored. Without
    // it, `setup` picks between the setup wizard and plain selection. A cancelled chooser has
    // already returned with nothing changed.
    if (vaultFolder) {
        linkImportedWorkspace(*vaultFolder, *chosen);
    } else if (setup) {
        startWorkspaceSetup(*chosen);
    } else {
        selectWorkspaceRoot(*chosen);
    }
}

void WorkspaceCenterModel::startWorkspaceSetup(const std::string& folderPath) {
    const auto root = standardisedRoot(folderPath);
    const auto summary = services_.loadSummary ? services_.loadSummary(root) : std::nullopt;
    // Only a folder that already has a summary is selected before the wizard opens. Any other
    // stays unselected here until the wizard applies, when wizardApplied selects it.
    if (summary) {
        selectWorkspaceRoot(root);
    }
    openSetupWizard(root, summary && !summary->isSetupMissing ? "update" : "setup");
}

void WorkspaceCenterModel::startSelectedFolderSetup() {
    // Opens the setup alone: the folder stays selected as it is.
    if (selectedRoot_) {
        openSetupWizard(*selectedRoot_, "setup");
    }
}

void WorkspaceCenterModel::openSetupWizard(const std::string& root, const std::string& step) {
    // The service tells by its result whether a wizard opened. When it did not, or there is no
    // service, the status names a command to run in the folder instead.
    if (services_.openWizard && services_.openWizard(root, step, wizardReport(), wizardApplied())) {
        changed();
        return;
    }
    setStatusMessage("Run quorvel workspace init in " + root + " to continue.");
}

// Links a chosen local folder to a vault folder in one of two ways. Without a summary the local
// folder's own name must match; with one, the vault folder that summary names must. A mismatch
// leaves the selection alone and stores an error under vaultFolder, which the next matching choice
// erases.
void WorkspaceCenterModel::linkImportedWorkspace(const std::string& vaultFolder,
                                                 const std::string& folderPath) {
    const auto chosen = standardisedRoot(folderPath);
    const auto display = workspaceFolderDisplayName(vaultFolder);
    const auto summary = services_.loadSummary ? services_.loadSummary(chosen) : std::nullopt;
    if (!summary) {
        const auto name = lastComponent(chosen);
        // Case is ignored: for a display name Api, the folder /src/api is accepted and /src/web
        // refused.
        if (platform::text::localizedCaseInsensitiveCompare(name, display) !=
            std::weak_ordering::equivalent) {
            linkErrors_[vaultFolder] = "Selected folder " + name + " does not match imported workspace " +
                                       display + ". Choose the local project folder named " + display + ".";
            setStatusMessage("Choose the matching local project folder for " + display + ".");
            return;
        }
        // The folder is reviewed against the vault folder in the sync
        // wizard; its apply writes the project file that names the folder.
        linkErrors_.erase(vaultFolder);
        selectedRoot_ = chosen;
        // No summary was loaded for this folder, so one left from an earlier selection must go, or
        // it would describe another project.
        selectedSummary_.reset();
        if (services_.rememberRoot) {
            services_.rememberRoot(chosen);
        }
        openLinkedSyncWizard(chosen, vaultFolder);
        return;
    }
    // Both sides are cleaned before comparing, so differences in spelling that cleaning removes do
    // not count. The local folder's name plays no part here, as the summary already names a vault
    // folder.
    if (cleanWorkspaceFolderPath(summary->folder) != cleanWorkspaceFolderPath(vaultFolder)) {
        linkErrors_[vaultFolder] =
            "Selected folder is already linked to " + summary->folder + ", not " + vaultFolder + ".";
        setStatusMessage("Choose the local project for " + display + ".");
        return;
    }
    linkErrors_.erase(vaultFolder);
    selectedRoot_ = chosen;
    selectedSummary_ = summary;
    if (services_.rememberRoot) {
        services_.rememberRoot(chosen);
    }
    // Its project file names the folder already.
    openLinkedSyncWizard(chosen, std::nullopt);
}

void WorkspaceCenterModel::openLinkedSyncWizard(const std::string& root,
                                                const std::optional<std::string>& vaultFolder) {
    if (services_.openSyncWizard && services_.openSyncWizard(root, vaultFolder, wizardReport())) {
        changed();
        return;
    }
    setStatusMessage("Run quorvel workspace sync in " + root + " to continue.");
}

void WorkspaceCenterModel::selectWorkspaceRoot(const std::string& folderPath) {
    // The root is standardised first, so the same spelling is remembered and used to load the
    // summary. A folder without a summary can still be selected; selectedSummary_ is then null and
    // not the previous one.
    selectedRoot_ = standardisedRoot(folderPath);
    if (services_.rememberRoot) {
        services_.rememberRoot(*selectedRoot_);
    }
    selectedSummary_ = services_.loadSummary ? services_.loadSummary(*selectedRoot_) : std::nullopt;
    changed();
    refreshWorkspaces(false);
}

void WorkspaceCenterModel::togglePin(const std::string& rootPath) {
    overflowRoot_.reset();
    // Read before the write, since it picks both the list change and the message; asked afterwards
    // it could give the new state.
    const bool pinned = isPinned(rootPath);
    if (services_.writeDefault && services_.addingPath && services_.removingPath) {
        const auto json = defaultText(pinnedRootsKey, "[]");
        services_.writeDefault(std::string(pinnedRootsKey), pinned ? services_.removingPath(rootPath, json)
                                                                   : services_.addingPath(rootPath, json));
    }
    setStatusMessage(pinned ? "Unpinned workspace." : "Pinned workspace.");
    refreshWorkspaces(false);
}

void WorkspaceCenterModel::hideSyncedWorkspace(const std::string& rootPath) {
    const auto* summary = summaryFor(rootPath);
    if (summary == nullptr || !summary->isPseudoRoot()) {
        return;
    }
    // Copied out, so the message below does not depend on the summary pointer after the write. The
    // folder, not the root path, is what goes on the hidden list.
    const auto folder = summary->folder;
    const auto name = summary->name;
    if (services_.writeDefault && services_.addingPath) {
        services_.writeDefault(std::string(hiddenFoldersKey),
                               services_.addingPath(folder, defaultText(hiddenFoldersKey, "[]")));
    }
    if (expandedRoot_ == rootPath) {
        expandedRoot_.reset();
    }
    setStatusMessage("Hid " + name + " on this computer. Its vault folder and items are unchanged.");
}

void WorkspaceCenterModel::setAutoGuard(const std::string& rootPath, bool enabled) {
    const auto* summary = summaryFor(rootPath);
    const std::string name = summary != nullptr ? summary->name : rootPath;
    const auto error = services_.setAutoGuard ? services_.setAutoGuard(enabled, rootPath)
                                              : std::optional<std::string>("unavailable");
    if (error) {
        // A failed write leaves every summary as it was: the error goes to loadError_ with what to
        // fix, and the return comes before the in-memory change.
        loadError_ = workspaceConfigWriteFailureMessage(
            "Could not save Auto-guard new tabs for " + name + ".", *error,
            "Fix .quorvel/workspace.json or file permissions, then retry the Auto-guard new tabs toggle.");
        changed();
        return;
    }
    // The new value is put into the summaries at once, so they already agree with the message when
    // the refresh below starts. selectedSummary_ is a separate copy and needs the same change.
    for (auto& each : summaries_) {
        if (each.rootPath == rootPath) {
            each.guardAutoTabsEnabled = enabled;
        }
    }
    // Editing summaries_ in place goes with clearing heldCards_ and raising summariesVersion_,
    // here and in deleteWorkspace; without both, what was made from the old summaries could be
    // used again.
    heldCards_.clear();
    ++summariesVersion_;
    if (selectedSummary_ && selectedSummary_->rootPath == rootPath) {
        selectedSummary_->guardAutoTabsEnabled = enabled;
    }
    setStatusMessage(enabled ? "Auto-guard new tabs enabled for " + name + "."
                             : "Auto-guard new tabs disabled for " + name + ".");
    refreshWorkspaces(true);
    loadError_.reset();
}

// The root leaves the remembered and pinned lists before the refresh at the end, as a refresh that
// reads the old lists could bring it back. It is compared as given, so it must be spelled as in
// the summaries.
void WorkspaceCenterModel::deleteWorkspace(const std::string& rootPath) {
    if (services_.forgetRoot) {
        services_.forgetRoot(rootPath);
    }
    if (services_.writeDefault && services_.removingPath) {
        services_.writeDefault(std::string(pinnedRootsKey),
                               services_.removingPath(rootPath, defaultText(pinnedRootsKey, "[]")));
    }
    std::erase_if(summaries_, [&](const auto& summary) { return summary.rootPath == rootPath; });
    heldCards_.clear();
    ++summariesVersion_;
    if (selectedSummary_ && selectedSummary_->rootPath == rootPath) {
        selectedSummary_.reset();
        selectedRoot_.reset();
    }
    if (expandedRoot_ == rootPath) {
        expandedRoot_.reset();
    }
    setStatusMessage("Deleted workspace.");
    refreshWorkspaces(true);
}

void WorkspaceCenterModel::requestWorkspaceDeletion(const WorkspaceCardContent& summary) {
    overflowRoot_.reset();
    // A setup that never finished has nothing to reset, so a confirmation is enough. Otherwise the
    // reset wizard comes first and the workspace is deleted only from its callback, so a wizard
    // that never calls back leaves it in place.
    if (summary.isSetupMissing) {
        pendingDeletion = summary;
        changed();
        return;
    }
    if (services_.openResetWizard &&
        services_.openResetWizard(summary.rootPath, summary.rootPath, wizardReport(),
                                  [this](const std::string& rootPath) { deleteWorkspace(rootPath); })) {
        changed();
        return;
    }
    setStatusMessage("Reset the setup of " + summary.name +
                     " with quorvel workspace reset before deleting it.");
}

void WorkspaceCenterModel::resetWorkspaceSetup(const std::string& rootPath) {
    overflowRoot_.reset();
    // The second argument is null here, where a deletion passes the root. When the wizard calls
    // back, the folder becomes the selected one but its summary is dropped, since that described
    // the setup before the reset.
    if (services_.openResetWizard &&
        services_.openResetWizard(rootPath, std::nullopt, wizardReport(), [this](const std::string& root) {
            selectedRoot_ = standardisedRoot(root);
            selectedSummary_.reset();
            changed();
        })) {
        changed();
        return;
    }
    performCardAction(rootPath, "step:reset");
}

WorkspaceCenterServices::WizardApplied WorkspaceCenterModel::wizardApplied() {
    return [this](const std::string& root, std::optional<WorkspaceCardStatusContent> status) {
        // The status is set before the selection, whose changed() call then covers both. A null
        // status keeps the one the card has.
        if (status) {
            setCardStatus(root, std::move(*status));
        }
        // Selected, so remembered: the project is known here from now on,
        // and its card no longer says it is not linked.
        selectWorkspaceRoot(root);
    };
}

std::function<void(std::optional<std::string>, bool)> WorkspaceCenterModel::wizardReport() {
    return [this](std::optional<std::string> status, bool refresh) {
        if (status) {
            setStatusMessage(std::move(status));
        }
        if (refresh) {
            refreshWorkspaces(true);
        }
    };
}

std::optional<AlertContent> WorkspaceCenterModel::pendingDeletionAlert() {
    if (!pendingDeletion) {
        return std::nullopt;
    }
    AlertContent alert;
    alert.title = "Delete workspace?";
    alert.message =
        "Remove " + pendingDeletion->name +
        " from Workspace Center. Its setup never finished, so no project files or vault items change.";
    // The button clears pendingDeletion before it deletes, so it needs its own copy of the root; a
    // reference would dangle.
    const auto root = pendingDeletion->rootPath;
    alert.buttons.push_back({"Delete workspace", AlertButton::Role::destructive, [this, root] {
                                 pendingDeletion.reset();
                                 deleteWorkspace(root);
                             }});
    alert.buttons.push_back({"Cancel", AlertButton::Role::cancel, [this] { pendingDeletion.reset(); }});
    alert.onDismiss = [this] { pendingDeletion.reset(); };
    return alert;
}

std::optional<AlertContent> WorkspaceCenterModel::pendingEnvBindingRemovalAlert() {
    if (!pendingEnvBindingRemoval) {
        return std::nullopt;
    }
    const auto& binding = pendingEnvBindingRemoval->binding;
    AlertContent alert;
    alert.title = "Remove secret binding?";
    alert.message = services_.envBindingRemovalMessage
                        ? services_.envBindingRemovalMessage(binding)
                        : "Remove " + binding.name + " from this workspace. The vault item stays in place.";
    // Holds no binding of its own: confirmEnvBindingRemoval takes the pending one when it runs,
    // and does nothing if that has been cleared.
    alert.buttons.push_back(
        {"Remove " + binding.name, AlertButton::Role::destructive, [this] { confirmEnvBindingRemoval(); }});
    alert.buttons.push_back(
        {"Cancel", AlertButton::Role::cancel, [this] { pendingEnvBindingRemoval.reset(); }});
    alert.onDismiss = [this] { pendingEnvBindingRemoval.reset(); };
    return alert;
}

void WorkspaceCenterModel::confirmEnvBindingRemoval() {
    if (!pendingEnvBindingRemoval) {
        return;
    }
    // Taken out and cleared before the service runs, so a second confirmation finds nothing and
    // cannot ask for the removal twice.
    const auto pending = std::move(*pendingEnvBindingRemoval);
    pendingEnvBindingRemoval.reset();
    const auto root = pending.summary.rootPath;
    if (!services_.removeEnvBinding) {
        const auto message = "Could not remove " + pending.binding.name + ".";
        setCardStatus(root, {message, true, std::nullopt});
        setStatusMessage(message);
        return;
    }
    changed();
    services_.removeEnvBinding(root, pending.binding,
                               [this, root, alive = std::weak_ptr<const int>(lifetime_)](
                                   WorkspaceCardStatusContent status, bool refresh) {
                                   // The answer may come after the model is gone, when `this` must
                                   // not be touched. The weak pointer expires with lifetime_, so
                                   // the callback can tell and return.
                                   if (alive.expired()) {
                                       return;
                                   }
                                   if (refresh) {
                                       refreshWorkspaces(true);
                                   }
                                   auto message = status.message;
                                   setCardStatus(root, std::move(status));
                                   setStatusMessage(std::move(message));
                               });
}

void WorkspaceCenterModel::refreshWorkspaceStatus(const std::string& rootPath) {
    overflowRoot_.reset();
    expandedRoot_ = rootPath;
    const auto* summary = summaryFor(rootPath);
    setStatusMessage("Refreshing status for " + (summary ? summary->name : rootPath) + ".");
    refreshWorkspaces(true);
}

void WorkspaceCenterModel::shareWorkspace(const std::string& rootPath) {
    overflowRoot_.reset();
    const auto* summary = summaryFor(rootPath);
    if (summary == nullptr) {
        return;
    }
    // A known obstacle ends the request before the folder is looked at, so nobody is asked to
    // confirm a share that cannot be made.
    if (summary->shareIssue) {
        workspaceShareError = *summary->shareIssue;
        changed();
        return;
    }
    // The folder comes from a project file anyone could have committed:
    // secrets from outside the workspaces are shared only when confirmed.
    if (!cleanWorkspaceFolderPath(summary->folder).starts_with("Workspaces/")) {
        // The slash belongs to the prefix, so Workspaces/app goes straight on, while Personal or
        // WorkspacesOld/app stops here. The summary is copied and kept for outsideShareAlert, and
        // nothing is bundled yet.
        pendingOutsideShare = *summary;
        changed();
        return;
    }
    prepareBundle(*summary);
}

void WorkspaceCenterModel::prepareBundle(const WorkspaceCardContent& summary) {
    // The service returns a failure text, or null once the bundle is ready. A failure reaches the
    // user through workspaceShareError and shareErrorAlert, not through the status line.
    const auto failure = services_.shareBundle ? services_.shareBundle(summary.name, summary.folder)
                                               : std::optional<std::string>("Sharing is unavailable.");
    if (failure) {
        workspaceShareError = *failure;
        changed();
        return;
    }
    setStatusMessage("Prepared encrypted workspace bundle for " + summary.name +
                     ". Contains the folder's secrets, encrypted.");
}

std::optional<AlertContent> WorkspaceCenterModel::shareErrorAlert() {
    if (!workspaceShareError) {
        return std::nullopt;
    }
    AlertContent alert;
    alert.title = "Workspace Bundle Unavailable";
    alert.message = *workspaceShareError;
    alert.buttons.push_back({"OK", AlertButton::Role::cancel, [this] { workspaceShareError.reset(); }});
    alert.onDismiss = [this] { workspaceShareError.reset(); };
    return alert;
}

std::optional<AlertContent> WorkspaceCenterModel::outsideShareAlert() {
    if (!pendingOutsideShare) {
        return std::nullopt;
    }
    // Copied for the Share button, which clears pendingOutsideShare before it calls prepareBundle.
    // Cancel and dismissal only clear it, so from this alert the bundle is made by the Share
    // button alone.
    const auto summary = *pendingOutsideShare;
    AlertContent alert;
    alert.title = "Share secrets from outside Workspaces?";
    alert.message = "The project file of " + summary.name + " names the vault folder " + summary.folder +
                    ", which is not a workspace folder. The bundle would hold every secret in it and its "
                    "subfolders.";
    alert.buttons.push_back({"Share " + summary.folder, AlertButton::Role::normal, [this, summary] {
                                 pendingOutsideShare.reset();
                                 prepareBundle(summary);
                             }});
    alert.buttons.push_back({"Cancel", AlertButton::Role::cancel, [this] { pendingOutsideShare.reset(); }});
    alert.onDismiss = [this] { pendingOutsideShare.reset(); };
    return alert;
}

void WorkspaceCenterModel::setDefaultTerminal(const std::string& rawValue) {
    showsWorkspaceDefaults = false;
    if (services_.writeDefault) {
        services_.writeDefault(std::string(preferredTerminalKey), rawValue);
    }
    // The name is only for the message; a raw value not in the list is still stored and is shown
    // as it is.
    const auto found = std::find_if(services_.terminals.begin(), services_.terminals.end(),
                                    [&](const auto& terminal) { return terminal.rawValue == rawValue; });
    setStatusMessage("Default terminal: " + (found == services_.terminals.end() ? rawValue : found->name) +
                     ".");
}

void WorkspaceCenterModel::setDefaultAgentTool(const std::string& rawValue) {
    showsWorkspaceDefaults = false;
    if (services_.writeDefault) {
        services_.writeDefault(std::string(preferredAgenticToolKey), rawValue);
    }
    const auto found = std::find_if(services_.agentTools.begin(), services_.agentTools.end(),
                                    [&](const auto& tool) { return tool.rawValue == rawValue; });
    setStatusMessage("Default agent tool: " + (found == services_.agentTools.end() ? rawValue : found->name) +
                     ".");
}

std::string WorkspaceCenterModel::temporarySwitchTitle() const {
    // Three temporary workspaces read "Temporary (3)"; with none the count is dropped instead of
    // showing (0).
    return temporaryWorkspaces_.empty() ? std::string("Temporary")
                                        : "Temporary (" + std::to_string(temporaryWorkspaces_.size()) + ")";
}

} // namespace quorvel
