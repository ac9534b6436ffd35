#pragma once

#include "KeysteadUI/Kit/Models/CardList.hpp"
#include "KeysteadUI/Kit/Models/MenuContent.hpp"
#include "KeysteadUI/WorkspaceCenter/Models/WorkspaceCardDetails.hpp"
#include "KeysteadUI/WorkspaceCenter/Models/WorkspaceCenterContent.hpp"

#include "KeysteadCore/Workspace/WorkspaceConversionRevert.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The Workspace Center's state and behaviour without Qt: the ordered,
// searched and paged list of workspaces, the cards as the kit's card list
// draws them, the popovers and menus as data, the refresh's one-at-a-time
// rule, and the actions, which reach the workspaces only through the
// services the app gives. Main thread only.
namespace quorvel {

// A terminal or agent tool the Open and Defaults menus offer.
struct WorkspaceLaunchChoice {
    std::string rawValue;
    std::string name;
    std::string symbol;
    friend bool operator==(const WorkspaceLaunchChoice&, const WorkspaceLaunchChoice&) = default;
};

// The inputs of one card's drawing: the card is described again only when
// this changes.
struct WorkspaceRowFingerprint {
    WorkspaceCardContent summary;
    bool isExpanded = false;
    bool isProjectDetailsExpanded = false;
    bool isOpenActionsPresented = false;
    bool isEnvironmentActionsPresented = false;
    bool isOverflowActionsPresented = false;
    std::int64_t environmentVisibleEntryCount = 10;
    WorkspaceEnvironmentFilter environmentFilter = WorkspaceEnvironmentFilter::all;
    std::string environmentSearch;
    std::int64_t envBindingVisibleCount = 10;
    bool isPinned = false;
    bool guardAutoTabsEnabled = true;
    WorkspaceAgentContent agenticStatus;
    std::optional<std::string> linkError;
    std::optional<WorkspaceCardStatusContent> cardStatus;
    std::string preferredTerminalRawValue;
    std::string preferredAgenticToolRawValue;
    // "xterm, Claude Code": the launchers Open uses, as read out.
    std::string launchNames;
    friend bool operator==(const WorkspaceRowFingerprint&, const WorkspaceRowFingerprint&) = default;
};

// What the screen asks the app to do. Completions run on the main thread.
struct WorkspaceCenterServices {
    struct RefreshRequest {
        bool reloadVaultInputs = false;
        std::vector<std::string> pinnedRoots;
        std::optional<std::string> selectedRoot;
    };
    std::function<void(const RefreshRequest&, std::function<void(WorkspaceCenterSnapshot)>)> refresh;
    // The error's text, none when the choice was recorded.
    std::function<std::optional<std::string>(const std::string& root, const std::optional<std::string>&)>
        activateEnvironment;
    // Opens a terminal in the project, guarded or plain; the completion gets
    // the outcome's line (with the environment suffix when one is given).
    std::function<void(const std::string& root, const std::string& terminalRawValue, bool guarded,
                       const std::optional<std::string>& environment, std::function<void(std::string)>)>
        openTerminal;
    std::function<void(const std::string& root, const std::string& toolRawValue,
                       const std::optional<std::string>& environment, std::function<void(std::string)>)>
        openAgentTool;
    // Shows a vault item, or a vault folder, in the Vault.
    std::function<void(const std::string& itemID)> showVaultItem;
    std::function<void(const std::string& folder)> showVaultFolder;
    // Copies the tool's guarded launch command; the outcome's line.
    std::function<std::string(const std::string& root, const std::string& toolRawValue)> copyLaunchCommand;
    std::function<void(const std::string&)> copyText;
    // A folder from the user, none when cancelled.
    std::function<std::optional<std::string>(const std::string& title, const std::string& message)>
        chooseFolder;
    // The folder's summary, none without a readable project file.
    std::function<std::optional<WorkspaceCardContent>(const std::string& root)> loadSummary;
    std::function<void(const std::string& root)> rememberRoot;
    // What a setup's apply hands back: the project's root, which the screen
    // selects and remembers, and its card's status line when the apply
    // finished.
    using WizardApplied =
        std::function<void(const std::string& root, std::optional<WorkspaceCardStatusContent> cardStatus)>;
    // Opens the wizard of a card's step ("setup", "update" ...) for the
    // project; its outcome's status line, and whether the list is to be
    // refreshed, come back through the report, an apply through `applied`.
    // False when this step has no wizard here.
    std::function<bool(const std::string& root, const std::string& step,
                       std::function<void(std::optional<std::string> status, bool refresh)> report,
                       WizardApplied applied)>
        openWizard;
    // Opens the setup wizard on a project right after its vault folder was
    // converted: the converted folder is the setup's, and a setup closed
    // without being applied hands the conversion back through
    // `offerRevert`, once its sheet has gone. False when there is no
    // wizard here.
    std::function<bool(const std::string& root, const WorkspaceConversionRevert& converted,
                       std::function<void(std::optional<std::string> status, bool refresh)> report,
                       std::function<void(const WorkspaceConversionRevert&)> offerRevert,
                       WizardApplied applied)>
        openConvertedSetup;
    // Opens the reset wizard for the project, in delete mode when
    // `deletingRootPath` is given: once a reset ran, `finished` gets the root
    // path it ran for (the one to remove in delete mode), before the report
    // of its status line. False when there is no wizard here.
    std::function<bool(const std::string& root, const std::optional<std::string>& deletingRootPath,
                       std::function<void(std::optional<std::string> status, bool refresh)> report,
                       std::function<void(const std::string& rootPath)> finished)>
        openResetWizard;
    // Opens the vault sync wizard on a project; given a vault folder, it
    // reviews the project against that folder, as for a folder being linked
    // to a workspace from the vault whose project file does not name it yet.
    // Its outcome's status line comes back through the report. False when
    // there is no wizard here.
    std::function<bool(const std::string& root, const std::optional<std::string>& vaultFolder,
                       std::function<void(std::optional<std::string> status, bool refresh)> report)>
        openSyncWizard;
    std::function<std::optional<std::string>(bool enabled, const std::string& root)> setAutoGuard;
    // Forgets a root: known roots, pins.
    std::function<void(const std::string& root)> forgetRoot;
    // Moves a vault folder to Workspaces/<name>: the new folder, or the
    // error's text.
    std::function<std::pair<std::optional<std::string>, std::optional<std::string>>(const std::string& source,
                                                                                    const std::string& name)>
        convertFolder;
    // Moves a converted workspace folder back to where it was. The failure,
    // none on success: whether the old path holds items again, and the
    // error's description.
    struct RevertFailure {
        bool destinationExists = false;
        std::string description;
    };
    std::function<std::optional<RevertFailure>(const std::string& folder, const std::string& source)>
        revertFolder;
    // Exports the folder's secrets of every kind and shows them in the
    // export sheet, which saves them only encrypted; the failure's text.
    std::function<std::optional<std::string>(const std::string& workspaceName, const std::string& folder)>
        shareBundle;
    std::function<std::optional<std::string>(const std::string& key)> readDefault;
    std::function<void(const std::string& key, const std::string& value)> writeDefault;
    // copyCommandOnly and unknown values read as the automatic terminal.
    std::function<std::string(const std::string& rawValue)> launchTerminal;
    // The JSON path lists of the pinned roots and the hidden folders.
    std::function<std::vector<std::string>(const std::string& json)> decodePathList;
    std::function<std::string(const std::string& path, const std::string& json)> addingPath;
    std::function<std::string(const std::string& path, const std::string& json)> removingPath;
    std::vector<WorkspaceLaunchChoice> terminals;
    std::vector<WorkspaceLaunchChoice> agentTools;

    // How setting a kept temporary workspace's project up ended: the
    // screen's line, and the card's status under its root once set up.
    struct KeptSetupOutcome {
        std::string statusMessage;
        std::optional<std::pair<std::string, WorkspaceCardStatusContent>> cardStatus;
    };
    // The outcome of a delete or keep of a temporary workspace.
    struct TemporaryOutcome {
        enum class Kind { done, invalidDestination, failed };
        Kind kind = Kind::done;
        // The kept folder when done; the error's description when failed.
        std::string text;
        // After a keep whose project is still to be set up: sets it up to
        // use the kept folder and tells how that ended, on the main thread.
        std::function<void(std::function<void(KeptSetupOutcome)>)> setUp;
    };
    // Both end the agent's access first; keep moves the agent's values to
    // Workspaces/ and the folder name and sets the project up to use them.
    std::function<void(const std::string& id, std::function<void(TemporaryOutcome)>)>
        deleteTemporaryWorkspace;
    std::function<void(const std::string& id, const std::string& folderName,
                       std::function<void(TemporaryOutcome)>)>
        keepTemporaryWorkspace;
    // The confirmation's message for removing this binding of the card.
    std::function<std::string(const WorkspaceEnvBindingContent&)> envBindingRemovalMessage;
    // Has the tool remove the binding in the project, off the main thread;
    // the completion gets the card's status and whether to refresh.
    std::function<void(const std::string& root, const WorkspaceEnvBindingContent&,
                       std::function<void(WorkspaceCardStatusContent, bool refresh)>)>
        removeEnvBinding;
    // The records as the store holds them now, newest first.
    std::function<std::vector<TemporaryWorkspaceContent>()> loadTemporaryWorkspaces;
};

// A confirmation the temporary workspaces section shows.
struct PendingTemporaryAction {
    enum class Kind { keep, remove };
    Kind kind = Kind::keep;
    TemporaryWorkspaceContent record;
    // "keep-" or "delete-" and the record's id.
    std::string identity() const;
};

// A binding awaiting "Remove secret binding?", with its workspace.
struct WorkspacePendingEnvBindingRemoval {
    WorkspaceCardContent summary;
    WorkspaceEnvBindingContent binding;
};

// The "Convert to workspace" sheet's state.
struct WorkspaceFolderConversion {
    std::string source;
    std::string workspaceName;
    std::optional<std::string> projectRoot;
    std::optional<std::string> errorMessage;

    static WorkspaceFolderConversion forSource(const std::string& source);
    std::string destinationPreview() const;
    bool canConvert() const;
};

// Pure texts the screen and its sheets share.
std::string cleanWorkspaceFolderPath(std::string_view path);
std::string workspaceFolderDisplayName(std::string_view path);
std::string hiddenSyncedWorkspacesText(std::int64_t count);
// The title, the error's description when it has one, the hint and the
// setup hint, one a line.
std::string workspaceConfigWriteFailureMessage(std::string_view title, std::string_view error,
                                               std::string_view hint);

struct WorkspaceGuideSection {
    std::string_view title;
    std::string_view body;
};
// "How workspaces work", in order.
const std::vector<WorkspaceGuideSection>& workspaceGuideSections();

class WorkspaceCenterModel {
public:
    static constexpr std::string_view pinnedRootsKey = "workspacePinnedRoots";
    static constexpr std::string_view hiddenFoldersKey = "workspaceHiddenSyncedFolders";
    static constexpr std::string_view preferredTerminalKey = "workspacePreferredTerminal";
    static constexpr std::string_view preferredAgenticToolKey = "workspacePreferredAgenticTool";
    static constexpr std::int64_t pageSize = 10;

    explicit WorkspaceCenterModel(WorkspaceCenterServices services);

    // Told after every change of what the screen shows.
    std::function<void()> onChange;

    // MARK: the list

    // Ordered once for each change of what orders them.
    const std::vector<WorkspaceCardContent>& visibleWorkspaceSummaries() const;
    static std::vector<WorkspaceCardContent> filteredBySearch(const std::vector<WorkspaceCardContent>& list,
                                                              std::string_view search);
    const std::vector<WorkspaceCardContent>& filteredWorkspaces() const;
    // Which summaries the list shows, in order, without describing their
    // cards as cards() does.
    // Test hook: the tests read the shown list apart from its cards.
    std::vector<WorkspaceCardContent> shownWorkspaces() const;
    std::int64_t hiddenSyncedWorkspaceCount() const;
    std::optional<std::string> selectedWorkspacePath() const;
    // The folder the selected-folder panel shows: chosen, with no readable
    // project file. Its Open button launches as for a folder without a
    // summary: never guarded, with no environment named.
    std::optional<std::string> selectedFolderPanelRoot() const;
    // "xterm, Claude Code": the default terminal and agent tool Open uses,
    // as read out.
    std::string launchNames() const;
    // "Default terminal xterm, default agent tool Claude Code": what the
    // Defaults button reads out beside its name.
    std::string defaultsAccessibilityValue() const;
    WorkspaceRowFingerprint workspaceRowFingerprint(const WorkspaceCardContent& summary) const;
    bool isProjectDetailsExpanded(const WorkspaceCardContent& summary) const;
    WorkspaceAgentContent agenticStatus(const WorkspaceCardContent& summary) const;
    bool isPinned(const std::string& rootPath) const;
    bool showsEmptyState() const;
    bool showsSearchField() const;
    std::optional<std::string> pagingText() const;
    std::optional<std::string> noMatchText() const;
    bool hasLiveAgentAccess() const;

    void setWorkspaceListSearch(const std::string& text);
    const std::string& workspaceListSearch() const noexcept { return workspaceListSearch_; }
    void clearWorkspaceSearch();
    void showMoreWorkspaces();
    void showAllWorkspaces();
    void showHiddenSyncedWorkspaces();

    // MARK: cards

    // The card as the kit draws it, from its fingerprint alone.
    static CardDescription describeCard(const WorkspaceRowFingerprint& fingerprint);
    // The cards to show now. A card whose fingerprint is the one it was last
    // described with is reused as it was; `describedCount` counts the others.
    std::vector<CardDescription> cards();
    std::int64_t describedCount() const noexcept { return describedCount_; }
    // A card's action, by the ids describeCard gives.
    void performCardAction(const std::string& rootPath, const std::string& actionID);
    void toggleWorkspaceExpansion(const std::string& rootPath);
    void toggleProjectDetails(const std::string& rootPath);
    // The panels of the expanded card; none for a root the list lacks.
    std::optional<WorkspaceCardDetails> cardDetails(const std::string& rootPath) const;
    // A link's or button's action of those panels.
    void performDetailAction(const std::string& rootPath, const WorkspaceDetailAction& action);
    // Each starts the entry table again at its first 10 rows.
    void setEnvironmentFilter(const std::string& rootPath, WorkspaceEnvironmentFilter filter);
    void setEnvironmentSearch(const std::string& rootPath, const std::string& text);
    void clearEnvironmentFilters(const std::string& rootPath);
    const std::optional<std::string>& expandedWorkspaceRootPath() const noexcept { return expandedRoot_; }

    // MARK: popovers, each shown while its root path is set

    const std::optional<std::string>& openActionsRootPath() const noexcept { return openActionsRoot_; }
    const std::optional<std::string>& environmentActionsRootPath() const noexcept { return environmentRoot_; }
    const std::optional<std::string>& overflowActionsRootPath() const noexcept { return overflowRoot_; }
    void presentOpenActions(const std::string& rootPath);
    void presentEnvironmentActions(const std::string& rootPath);
    void presentOverflowActions(const std::string& rootPath);
    // The popover closed by itself: cleared only while it still names root.
    void popoverClosed(const std::string& rootPath);
    MenuContent openActionsMenu(const std::string& rootPath) const;
    MenuContent environmentMenu(const std::string& rootPath) const;
    MenuContent moreActionsMenu(const std::string& rootPath) const;
    MenuContent defaultsMenu() const;
    bool showsWorkspaceDefaults = false;
    bool showsWorkspaceGuide = false;

    // MARK: actions

    void refreshWorkspaces(bool reloadVaultInputs);
    // Told after each refresh's result was taken in.
    std::function<void()> onRefreshed;
    // Shows the workspace of a vault folder another screen asked for; false
    // while a refresh must come first, so the request stays.
    bool revealWorkspaceFolder(const std::string& folder);
    void applySnapshot(const WorkspaceCenterSnapshot& snapshot);
    bool isRefreshing() const noexcept { return isRefreshing_; }
    void activateWorkspaceEnvironment(const std::string& rootPath,
                                      const std::optional<std::string>& environment);
    void openTerminal(const std::string& rootPath, const std::string& terminalRawValue);
    void openPreferredTerminal(const std::string& rootPath);
    void openAgentTool(const std::string& rootPath, const std::string& toolRawValue);
    void copyAgentToolLaunchCommand(const std::string& rootPath, const std::string& toolRawValue);
    void chooseWorkspaceFolder(const std::optional<std::string>& vaultFolder, bool setup);
    void linkImportedWorkspace(const std::string& vaultFolder, const std::string& folderPath);
    void selectWorkspaceRoot(const std::string& folderPath);
    void togglePin(const std::string& rootPath);
    void hideSyncedWorkspace(const std::string& rootPath);
    void setAutoGuard(const std::string& rootPath, bool enabled);
    void deleteWorkspace(const std::string& rootPath);
    // A card's delete action: a workspace whose setup never finished only
    // asks; one that is set up goes through the reset wizard first.
    void requestWorkspaceDeletion(const WorkspaceCardContent& summary);
    // A card's reset action: the reset wizard, after which the project is
    // selected again.
    void resetWorkspaceSetup(const std::string& rootPath);
    void refreshWorkspaceStatus(const std::string& rootPath);
    void shareWorkspace(const std::string& rootPath);
    void setDefaultTerminal(const std::string& rawValue);
    void setDefaultAgentTool(const std::string& rawValue);
    std::string preferredTerminal() const;
    std::string preferredAgenticTool() const;

    // Why a bundle could not be prepared, shown as "Workspace Bundle
    // Unavailable" while set.
    std::optional<std::string> workspaceShareError;
    std::optional<AlertContent> shareErrorAlert();
    // A bundle of a folder outside Workspaces/ waits for "Share secrets from
    // outside Workspaces?".
    std::optional<WorkspaceCardContent> pendingOutsideShare;
    std::optional<AlertContent> outsideShareAlert();

    // MARK: the vault folder conversion

    void requestFolderConversion(const std::string& source);
    std::optional<WorkspaceFolderConversion> folderConversion;
    void chooseConversionProject();
    // Moves the folder; true when the sheet may close. The project is left
    // as it is: its setup follows once the sheet has gone.
    bool convertFolder();
    // A conversion that just finished, with its project root, until its
    // sheet has gone.
    std::optional<std::pair<WorkspaceConversionRevert, std::string>> convertedProject;
    // When the conversion sheet has gone: selects the project and opens its
    // setup on the converted folder.
    void openSetupAfterConversion();
    // The folder chosen for "Set up a project" opens in the setup wizard,
    // selected first when it has a project file.
    void startWorkspaceSetup(const std::string& folderPath);
    // "Setup" on the selected-folder panel.
    void startSelectedFolderSetup();
    void cancelFolderConversion();
    // Set by a setup that closed without being applied; offered once its
    // sheet has gone.
    std::optional<WorkspaceConversionRevert> conversionRevert;
    bool showsConversionRevert = false;
    void offerConversionRevert();
    // "Move the folder back?" while it is offered.
    std::optional<AlertContent> conversionRevertAlert();
    void revertFolderConversion();

    // MARK: confirmations

    // The summary whose deletion waits for "Delete workspace?".
    std::optional<WorkspaceCardContent> pendingDeletion;
    std::optional<AlertContent> pendingDeletionAlert();
    // Set by a card's "removeBinding:<index>" action.
    std::optional<WorkspacePendingEnvBindingRemoval> pendingEnvBindingRemoval;
    std::optional<AlertContent> pendingEnvBindingRemovalAlert();
    // Clears the pending removal, then has the tool remove the binding.
    void confirmEnvBindingRemoval();

    // MARK: what the header and footer show

    const std::optional<std::string>& statusMessage() const noexcept { return statusMessage_; }
    const std::optional<std::string>& loadError() const noexcept { return loadError_; }
    const std::optional<std::string>& selectedWorkspaceRoot() const noexcept { return selectedRoot_; }
    const std::vector<WorkspaceCardContent>& workspaceSummaries() const noexcept { return summaries_; }
    const std::vector<TemporaryWorkspaceContent>& temporaryWorkspaces() const noexcept {
        return temporaryWorkspaces_;
    }
    bool showsTemporaryWorkspaces() const noexcept { return showsTemporary_; }
    // The section's own state (the confirmation asked, the folder typed,
    // its result line) lasts only while it is shown.
    void setShowsTemporaryWorkspaces(bool shown);
    std::string temporarySwitchTitle() const;

    // MARK: the temporary workspaces section

    std::optional<PendingTemporaryAction> pendingTemporaryAction;
    // The keep confirmation's folder field.
    std::string keepFolderName;
    void askToKeepTemporaryWorkspace(const std::string& id);
    void askToDeleteTemporaryWorkspace(const std::string& id);
    // "Delete these secrets now?" while a delete waits for it.
    std::optional<AlertContent> pendingTemporaryDeletionAlert();
    void cancelTemporaryAction();
    // Each does nothing while another keep or delete runs.
    void deleteTemporaryWorkspace(const std::string& id);
    void keepTemporaryWorkspace(const std::string& id);
    const std::optional<std::string>& temporaryStatusMessage() const noexcept { return temporaryStatus_; }
    const std::optional<std::string>& workingTemporaryRecordID() const noexcept { return workingRecord_; }
    const std::optional<std::string>& workingTemporaryMessage() const noexcept { return workingMessage_; }
    const std::map<std::string, std::string>& workspaceLinkErrors() const noexcept { return linkErrors_; }
    std::optional<WorkspaceCardStatusContent> cardStatus(const std::string& rootPath) const;
    void setStatusMessage(std::optional<std::string> message);

private:
    // The sync wizard a link opens, reviewing `root` against `vaultFolder`
    // when its project file does not name it yet.
    void openLinkedSyncWizard(const std::string& root, const std::optional<std::string>& vaultFolder);
    // What a wizard reports back: the status line, and whether the list is
    // to be refreshed with the vault's inputs.
    std::function<void(std::optional<std::string>, bool)> wizardReport();
    WorkspaceCenterServices::WizardApplied wizardApplied();
    void openSetupWizard(const std::string& root, const std::string& step);
    std::vector<std::string> pinnedRoots() const;
    std::vector<std::string> hiddenFolders() const;
    std::string defaultText(std::string_view key, std::string_view fallback) const;
    std::string launchNames(const std::string& terminalRawValue, const std::string& toolRawValue) const;
    std::pair<std::string, std::string> launchNamePair(const std::string& terminalRawValue,
                                                       const std::string& toolRawValue) const;
    const WorkspaceCardContent* summaryFor(const std::string& rootPath) const;
    // The summary a launch in rootPath reads its guard and environment from:
    // none for the selected-folder panel's folder.
    const WorkspaceCardContent* launchSummary(const std::string& rootPath) const;
    std::optional<std::string> environmentLabel(const std::string& rootPath) const;
    void setCardStatus(const std::string& rootPath, WorkspaceCardStatusContent status);
    void changed();
    void prepareBundle(const WorkspaceCardContent& summary);
    // What every card's fingerprint shares, read once per drawing.
    struct RowDefaults {
        std::vector<std::string> pinnedRoots;
        std::string terminalRawValue;
        std::string agenticToolRawValue;
        std::string launchNames;
    };
    RowDefaults rowDefaults() const;
    // Without the summary, which the caller compares or copies in.
    WorkspaceRowFingerprint rowFingerprintBesideSummary(const WorkspaceCardContent& summary,
                                                        const RowDefaults& defaults) const;
    // The ordered and the searched list, and what they were made from.
    struct Lists {
        std::uint64_t summariesVersion = 0;
        std::optional<WorkspaceCardContent> selectedSummary;
        std::optional<std::string> selectedRoot;
        std::vector<std::string> recentRoots;
        std::string pinnedRoots;
        std::string hiddenFolders;
        std::string search;
        std::shared_ptr<std::vector<WorkspaceCardContent>> visible;
        std::shared_ptr<std::vector<WorkspaceCardContent>> filtered;
    };
    const Lists& lists() const;
    // Takes the cards changed where they stand into the lists; false when
    // the lists must be made again.
    bool patchLists() const;
    std::vector<WorkspaceCardContent> orderedWorkspaceSummaries() const;
    const TemporaryWorkspaceContent* temporaryRecord(const std::string& id) const;
    void temporaryActionEnded(std::string status);
    // The section comes up with the first record and goes with the last.
    void takeTemporaryWorkspaces(std::vector<TemporaryWorkspaceContent> records);

    WorkspaceCenterServices services_;
    std::vector<WorkspaceCardContent> summaries_;
    // The cards summaries_ holds as the last refresh handed them: the next
    // one's card that is the same object is known unchanged. None once
    // summaries_ was changed here.
    std::vector<SharedWorkspaceCard> heldCards_;
    // Grows with each change of summaries_ that can move a card in the
    // lists; the roots of cards changed where they stand wait here until
    // the lists take them in.
    std::uint64_t summariesVersion_ = 0;
    mutable std::set<std::string> changedInPlace_;
    mutable std::optional<Lists> lists_;
    std::map<std::string, WorkspaceAgentContent> agentStatuses_;
    std::vector<std::string> recentRoots_;
    std::vector<TemporaryWorkspaceContent> temporaryWorkspaces_;
    std::optional<std::string> temporaryStatus_;
    bool showsTemporary_ = false;
    std::optional<std::string> workingRecord_;
    std::optional<std::string> workingMessage_;
    std::optional<std::string> selectedRoot_;
    std::optional<WorkspaceCardContent> selectedSummary_;
    std::optional<std::string> statusMessage_;
    std::optional<std::string> loadError_;
    std::string workspaceListSearch_;
    std::int64_t visibleWorkspaceCount_ = pageSize;
    std::optional<std::string> expandedRoot_;
    std::optional<std::string> openActionsRoot_;
    std::optional<std::string> environmentRoot_;
    std::optional<std::string> overflowRoot_;
    std::map<std::string, bool> projectDetailsExpanded_;
    std::map<std::string, std::int64_t> visibleEntryCounts_;
    std::map<std::string, std::int64_t> visibleBindingCounts_;
    std::map<std::string, WorkspaceEnvironmentFilter> environmentFilters_;
    std::map<std::string, std::string> environmentSearches_;
    std::map<std::string, std::string> linkErrors_;
    std::map<std::string, WorkspaceCardStatusContent> cardStatuses_;
    bool isRefreshing_ = false;
    std::optional<bool> pendingRefreshVaultInputs_;
    bool hasRefreshed_ = false;
    // Which lists, and how often a root's card was changed in them since
    // they were made: a card whose stamp is the same is the one it was.
    using ListStamp = std::pair<std::uint64_t, std::uint64_t>;
    ListStamp listStamp(const std::string& rootPath) const;
    mutable std::uint64_t listsMade_ = 0;
    mutable std::unordered_map<std::string, std::uint64_t> listPatches_;
    // The description each card was last given, with what, and the lists'
    // card it was last found equal to.
    struct Described {
        WorkspaceRowFingerprint fingerprint;
        CardDescription card;
        ListStamp stamp;
    };
    std::map<std::string, Described> described_;
    std::int64_t describedCount_ = 0;
    // Answers of the tool that arrive after the model went are dropped.
    std::shared_ptr<const int> lifetime_ = std::make_shared<const int>(0);
};

} // namespace quorvel
