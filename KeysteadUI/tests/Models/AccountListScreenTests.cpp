/*
 * Drives the model of the account list screen through the calls its view would make and checks the
 * state, rows, menus, alerts and stored data that result. The fixture joins a real view model to a
 * fake repository, a manual scheduler, a fixed clock and a recording clipboard, so queued work and
 * timers run only when a test lets them. Most tests begin with store, which fills the repository,
 * loads the model, runs the queued work and then tells the screen that the shown accounts changed.
 * The fixture does not connect model changes to the screen: a test calls displayedAccountsChanged
 * itself, or sets onChange, before it checks what was dropped from the selection or the detail.
 */
#include "KeysteadUI/Accounts/Models/AccountListScreen.hpp"

#include "KeysteadUI/Kit/Models/DragPayload.hpp"

#include "TestSupport/AccountList/FakeAccountRepository.hpp"
#include "TestSupport/AccountList/ManualScheduler.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using platform::Uuid;
using testing::FakeAccountRepository;
using testing::makeAccount;
using testing::ManualScheduler;

// Keeps each copy in order together with its sensitive flag, so a test can check the text, whether
// it was marked as secret, and that no further copy took place.
class RecordingClipboard final : public ClipboardWriting {
public:
    void copy(const std::string& text, bool sensitive) override { copies.push_back({text, sensitive}); }
    std::vector<std::pair<std::string, bool>> copies;
};

class AccountScreenTest : public ::testing::Test {
protected:
    // Runs the queue until a pass reports no work done, because a task that runs may queue another
    // one.
    void settle() {
        while (executor.runPending() > 0) {
        }
    }
    // Replaces whatever an earlier call stored. The order matters: the work queued by loadData
    // must have run before the screen is told, or it would compare its selection with the old
    // accounts.
    void store(std::vector<Account> accounts, std::vector<std::string> folders = {}) {
        repository.stored = std::move(accounts);
        repository.storedFolders = std::move(folders);
        model.loadData();
        settle();
        screen.displayedAccountsChanged();
    }
    // Searches all accounts, not just the shown ones, so it also works while a search hides the
    // account. The first match wins, so issuers within a test must differ; an unknown one throws
    // and fails the test.
    Uuid id(const std::string& issuer) const {
        for (const auto& account : model.allAccounts()) {
            if (account.issuer == issuer) {
                return account.id();
            }
        }
        throw std::logic_error("no account " + issuer);
    }
    // The account must be known to the screen, as the result of shownAccount is dereferenced
    // directly. Tests call this again after a change instead of holding on to the reference.
    const Account& named(const std::string& issuer) const { return *screen.shownAccount(id(issuer)); }
    // Draws the list as text, with two spaces for each level and folders in brackets: a folder at
    // depth 1 reads "  [Cloud]" and an account at depth 2 reads "    Cloud".
    std::vector<std::string> rows() const {
        std::vector<std::string> shown;
        for (const auto& row : screen.listRows()) {
            const auto indent = std::string(static_cast<std::size_t>(row.depth) * 2, ' ');
            if (row.kind == AccountListRow::Kind::folder) {
                shown.push_back(indent + "[" + row.folderName + "]");
            } else {
                // An account row carries only an ID, so the issuer is looked up in the model.
                for (const auto& account : model.allAccounts()) {
                    if (account.id() == *row.itemID) {
                        shown.push_back(indent + account.issuer);
                    }
                }
            }
        }
        return shown;
    }
    // Setting the text alone does not prune the selection or the detail; the second call does
    // that, as it does at the end of store.
    void search(const std::string& text) {
        model.setSearchText(text);
        screen.displayedAccountsChanged();
    }
    // Returns a reference into the screen's state, so each use sees the current selection.
    const auto& selection() const { return screen.state().multiSelectState; }
    // Builds a drop as this list itself would offer it: the flag is true and the text carries the
    // list's own prefix before the IDs.
    AccountDropPayload ownDrop(const std::vector<Uuid>& ids) const {
        return {true, dragPayloadString(AccountListScreen::dragPrefix, ids)};
    }

    // Members are built in the order they are declared. The model takes the five objects above it,
    // and the screen takes the model, the clipboard, the defaults and the scheduler, so moving one
    // below its user would pass on an object that is not built yet.
    FakeAccountRepository repository;
    platform::NotificationCenter notifications;
    platform::MainExecutor executor;
    ManualScheduler scheduler;
    platform::FixedClock clock{platform::dateFromSecondsSince1970(1000)};
    AccountListViewModel model{repository, notifications, executor, scheduler, clock};
    RecordingClipboard clipboard;
    platform::UserDefaults defaults{"quorvel.account-screen-tests"};
    AccountListScreen screen{model, clipboard, defaults, scheduler, false};
};

TEST_F(AccountScreenTest, TheStoredColumnWidthIsClampedAndRewrittenOnlyWhenItChanges) {
    // Each row holds the stored width, the width shown and the width stored afterwards. 300 is
    // raised to 440 and 1000 lowered to 720, and both are written back. With nothing stored the
    // list shows 480, and that default is not written.
    const std::tuple<std::optional<double>, double, std::optional<double>> cases[] = {
        {300, 440, 440},
        {1000, 720, 720},
        {600, 600, 600},
        {std::nullopt, 480, std::nullopt},
    };
    for (const auto& [stored, width, afterwards] : cases) {
        if (stored) {
            // These are assertions and not expectations because the checks below mean nothing when
            // the stored value could not be prepared.
            ASSERT_FALSE(defaults.set(AccountListScreen::listColumnWidthKey, *stored));
        } else {
            ASSERT_FALSE(defaults.removeObject(AccountListScreen::listColumnWidthKey));
        }
        screen.restoreListColumnWidth();
        EXPECT_EQ(screen.state().listColumnWidth, width);
        EXPECT_EQ(defaults.value<double>(AccountListScreen::listColumnWidthKey), afterwards);
    }
    // Saving applies the same limits as restoring: 439.5 becomes 440 and 800 becomes 720.
    screen.persistListColumnWidth(439.5);
    EXPECT_EQ(defaults.value<double>(AccountListScreen::listColumnWidthKey), 440);
    screen.persistListColumnWidth(800);
    EXPECT_EQ(defaults.value<double>(AccountListScreen::listColumnWidthKey), 720);
}

TEST_F(AccountScreenTest, TitleFollowsSelectionModeAndFilter) {
    store({makeAccount("A"), makeAccount("B")});
    EXPECT_EQ(screen.listTitle(), "All Items");
    screen.mutableState().listFilter = AccountListViewModel::ListFilter::favorites;
    EXPECT_EQ(screen.listTitle(), "Favorites");
    // Entry 2 is the Select control while selection mode is off. From here the title speaks of the
    // selection, although the favourites filter is still set.
    screen.headerActions(0)[2].action();
    EXPECT_EQ(screen.listTitle(), "Select items");
    screen.onToggleSelection(id("A"));
    EXPECT_EQ(screen.listTitle(), "1 selected");
}

TEST_F(AccountScreenTest, EmptyStatesQuoteTheSearchAsTyped) {
    store({});
    auto empty = screen.emptyState();
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->title, "No Accounts");
    EXPECT_TRUE(empty->showsMainButton());
    empty->secondaryAction();
    EXPECT_TRUE(screen.state().showingCreateFolderSheet);
    // Two spaces already count as a search for the empty state: the text is quoted untrimmed, and
    // the buttons for creating something disappear.
    search("  ");
    empty = screen.emptyState();
    EXPECT_EQ(empty->title, "No Results");
    EXPECT_EQ(empty->description, "No accounts match \"  \".");
    EXPECT_FALSE(empty->showsMainButton());
    EXPECT_FALSE(empty->showsSecondaryButton());
    // The blank search still applies while the account is stored; only the cleared text afterwards
    // leaves no reason for an empty state.
    store({makeAccount("A")});
    search("");
    EXPECT_FALSE(screen.emptyState());
}

TEST_F(AccountScreenTest, SelectionAndDetailKeepOnlyShownAccounts) {
    store({makeAccount("GitHub"), makeAccount("GitLab"), makeAccount("Mail")});
    for (const auto* issuer : {"GitHub", "GitLab", "Mail"}) {
        screen.onToggleSelection(id(issuer));
    }
    screen.onSelect(id("Mail"));
    // "git" matches GitHub and GitLab, so Mail leaves both the selection and the detail. Two
    // accounts remain selected, and selection mode stays on.
    search("git");
    EXPECT_EQ(selection().selectedIDs.size(), 2u);
    EXPECT_TRUE(selection().isActive);
    EXPECT_FALSE(screen.state().selectedDetailAccountID);
    // Clearing the search brings Mail back into the list but does not reopen its detail.
    search("");
    EXPECT_FALSE(screen.detailPane().account);
    // When no selected account is shown any more, selection mode ends too, instead of staying on
    // with nothing selected.
    search("nothing");
    EXPECT_FALSE(selection().isActive);
    EXPECT_TRUE(selection().selectedIDs.empty());

    search("");
    screen.onSelect(id("Mail"));
    EXPECT_EQ(screen.detailPane().account->issuer, "Mail");
    model.deleteAccount(id("Mail"));
    // The deletion changes only the model; the detail closes once the screen has been told.
    screen.displayedAccountsChanged();
    EXPECT_FALSE(screen.detailPane().account);
}

TEST_F(AccountScreenTest, EscapeLeavesSelectionModeEndsTheDragAndClosesTheDetail) {
    store({makeAccount("A"), makeAccount("B")});
    // Selection mode, an open detail and a drag with feedback are set up together, since one
    // Escape has to clear them all.
    screen.onStartMultiSelect(id("A"));
    screen.onSelect(id("B"));
    screen.folderList().beginDrag(id("A"));
    screen.folderList().dragLocation(10);
    screen.handleEscape();
    // Comparing with a freshly built state also catches leftovers such as a focused ID, which a
    // check of the mode alone would miss.
    EXPECT_EQ(selection(), MultiSelectState<Uuid>{});
    EXPECT_FALSE(screen.state().selectedDetailAccountID);
    EXPECT_EQ(screen.state().accountDropFeedbackState, DropTargetFeedbackState{});
    EXPECT_FALSE(screen.state().dragCleanupMonitor);
    EXPECT_FALSE(screen.state().draggingAccountID);
}

TEST_F(AccountScreenTest, TreeRowsHideCollapsedFoldersAndPutUnfiledAccountsLast) {
    store({makeAccount("Loose"), makeAccount("Cloud", "x", "Work/Cloud"), makeAccount("Desk", "x", "Work")});
    // Folders start collapsed, so the accounts inside Work are missing here.
    EXPECT_EQ(rows(), (std::vector<std::string>{"[Work]", "Loose"}));
    screen.toggleFolder("folder:Work");
    // Within a folder the subfolders come before the folder's own accounts.
    EXPECT_EQ(rows(), (std::vector<std::string>{"[Work]", "  [Cloud]", "  Desk", "Loose"}));
    // Cloud is opened and then hidden by closing Work. When Work opens again Cloud is still open,
    // so closing a folder does not forget the state of those inside it.
    screen.toggleFolder("folder:Work/Cloud");
    screen.toggleFolder("folder:Work");
    EXPECT_EQ(rows(), (std::vector<std::string>{"[Work]", "Loose"}));
    screen.toggleFolder("folder:Work");
    EXPECT_EQ(rows(), (std::vector<std::string>{"[Work]", "  [Cloud]", "    Cloud", "  Desk", "Loose"}));
    // The keyboard order is that of the visible rows without the folders.
    EXPECT_EQ(screen.keyboardOrderedAccountIDs(), (std::vector<Uuid>{id("Cloud"), id("Desk"), id("Loose")}));

    search("   ");
    EXPECT_FALSE(screen.isSearchMode());
    // Matches appear with their folders open, whatever was collapsed before, and these folders
    // cannot be toggled. Desk is missing although its folder name Work contains an "o", so a
    // folder's name does not make its accounts match.
    search("o");
    EXPECT_TRUE(screen.isSearchMode());
    EXPECT_EQ(rows(), (std::vector<std::string>{"[Work]", "  [Cloud]", "    Cloud", "  Loose"}));
    EXPECT_FALSE(screen.listRows()[0].canToggle);

    // With no folder at all an account stands at depth 0, not indented as in the search result
    // above.
    store({makeAccount("Only")});
    search("");
    EXPECT_EQ(rows(), std::vector<std::string>{"Only"});
}

TEST_F(AccountScreenTest, RowActionsFollowTheScopeRule) {
    store({makeAccount("A", "x", "Work"), makeAccount("B", "x", "Work"), makeAccount("C")}, {"Work", "Home"});
    // Nothing is selected yet, so the action concerns this row alone and asks about a single
    // account.
    screen.onDelete(named("A"));
    EXPECT_TRUE(screen.state().showDeleteConfirmation);
    EXPECT_EQ(screen.state().accountToDelete->issuer, "A");

    screen.onToggleSelection(id("A"));
    EXPECT_TRUE(selection().isActive);
    // A selection of one is still handled as a single deletion; the batch question needs a second
    // selected account, which follows below.
    screen.onDelete(named("A"));
    EXPECT_FALSE(screen.state().showBatchDeleteConfirmation);
    screen.onToggleSelection(id("B"));
    screen.onDelete(named("B"));
    EXPECT_TRUE(screen.state().showBatchDeleteConfirmation);
    // The dragged account comes first, then the rest of the selection. C is not selected, so
    // dragging it takes C alone and leaves the selection out of it.
    EXPECT_EQ(screen.dragIdentifiers(id("B")).front(), id("B"));
    EXPECT_EQ(screen.dragIdentifiers(id("B")).size(), 2u);
    EXPECT_EQ(screen.dragIdentifiers(id("C")), std::vector<Uuid>{id("C")});

    // A belongs to the selection, so both paths are copied, one to a line. Unlike a code, a path
    // is not marked as sensitive.
    screen.onCopyPath(named("A"), QuorvelPathCopyFormat::uri);
    ASSERT_EQ(clipboard.copies.size(), 1u);
    EXPECT_EQ(clipboard.copies[0].first, "quorvel://otp/A/code\nquorvel://otp/B/code");
    EXPECT_FALSE(clipboard.copies[0].second);
    screen.onCopyPath(named("C"), QuorvelPathCopyFormat::uri);
    EXPECT_EQ(clipboard.copies.back().first, "quorvel://otp/C/code");

    EXPECT_EQ(screen.selectionCommonFolderPath(), "Work");
    // Moving A takes B along because both are selected, while C further down is moved by itself as
    // it is not selected yet.
    screen.onMoveToFolder(id("A"), std::string("Home"));
    EXPECT_EQ(named("A").folderPath, "Home");
    EXPECT_EQ(named("B").folderPath, "Home");
    screen.onMoveToFolder(id("C"), std::string("Home"));
    screen.onToggleSelection(id("C"));
    EXPECT_EQ(screen.selectionCommonFolderPath(), "Home");
    screen.onMoveToFolder(id("C"), std::nullopt);
    EXPECT_EQ(screen.selectionCommonFolderPath(), std::nullopt);

    // Clearing empties the selection but leaves the mode on, in contrast to a search that hides
    // all the selected accounts.
    screen.onClearSelection();
    EXPECT_TRUE(selection().isActive);
    EXPECT_TRUE(selection().selectedIDs.empty());
    screen.onSelect(id("A"));
    EXPECT_EQ(screen.rowState(id("A")).isActive, true);
    EXPECT_EQ(selection().focusedID, id("A"));
}

TEST_F(AccountScreenTest, CopyingACodeMarksItSecretAndADashCopiesNothing) {
    // The period of 0, the last argument, leaves no time step to compute a code from, so this
    // account has no code to copy.
    auto broken =
        makeAccount("Broken", "x", std::nullopt, false, "12345678901234567890", OTPAlgorithm::sha1, 6, 0);
    store({makeAccount("A"), broken});
    screen.copyCode(named("A"));
    // Checked with an assertion because the next lines read the first element, which must exist.
    ASSERT_EQ(clipboard.copies.size(), 1u);
    EXPECT_EQ(clipboard.copies[0].first.size(), 6u);
    EXPECT_TRUE(clipboard.copies[0].second);
    screen.copyCode(named("Broken"));
    EXPECT_EQ(clipboard.copies.size(), 1u);
}

TEST_F(AccountScreenTest, DropsFileOwnAccountsAndIgnoreEverythingElse) {
    store({makeAccount("A", "x", "Work"), makeAccount("B")}, {"Work"});
    screen.folderList().beginDrag(id("A"));
    EXPECT_TRUE(screen.state().dragCleanupMonitor);
    // The flag false marks the drop as not the list's own. It is refused even though its text is
    // well formed, and the drag ends all the same.
    EXPECT_FALSE(
        screen.folderList().dropOnList({false, dragPayloadString(AccountListScreen::dragPrefix, {id("A")})}));
    EXPECT_FALSE(screen.state().draggingAccountID);
    // With the flag true the drop is accepted, but unreadable text, the prefix of another kind of
    // item or no text at all changes nothing. A result of true therefore does not mean that an
    // account was moved.
    EXPECT_TRUE(screen.folderList().dropOnList({true, "plain words"}));
    EXPECT_TRUE(screen.folderList().dropOnList(
        {true, dragPayloadString(vaultItemDragType.payloadPrefix, {id("A")})}));
    EXPECT_TRUE(screen.folderList().dropOnList({true, std::nullopt}));
    EXPECT_EQ(named("A").folderPath, "Work");

    EXPECT_TRUE(screen.folderList().dropOnList(ownDrop({id("A")})));
    // The model shows the new folder at once, before any queued work has run.
    EXPECT_EQ(named("A").folderPath, std::nullopt);
    // B has no folder already, so dropping it on the list writes nothing. The queue is run first,
    // so that a pending write would be counted.
    EXPECT_TRUE(screen.folderList().dropOnList(ownDrop({id("B")})));
    settle();
    EXPECT_EQ(repository.count("updateMetadata B"), 0u);

    EXPECT_TRUE(screen.folderList().dropOnFolder(ownDrop({id("A"), id("B")}), std::string("Work")));
    EXPECT_EQ(named("B").folderPath, "Work");
}

TEST_F(AccountScreenTest, ListAreaFeedbackAndAutoScroll) {
    store({makeAccount("A")});
    // In a container only 139 high the list does not scroll, even with the pointer at 10, close to
    // the top. The feedback for dropping outside a folder appears regardless.
    screen.mutableState().dropContainerHeight = 139;
    screen.folderList().beginDrag(id("A"));
    screen.folderList().dragLocation(10);
    EXPECT_TRUE(screen.state().accountDropFeedbackState.isTargetingUnfiled);
    EXPECT_FALSE(screen.edgeAutoScroller().direction());
    screen.mutableState().dropContainerHeight = 600;
    // At a height of 600 both 72 and 528 scroll, and 600 - 528 is again 72, so the zones at the
    // two ends are equally deep. In the middle there is no direction.
    const std::pair<double, std::optional<DragEdgeAutoScrollDirection>> cases[] = {
        {72, DragEdgeAutoScrollDirection::up}, {528, DragEdgeAutoScrollDirection::down}, {300, std::nullopt}};
    for (const auto& [y, direction] : cases) {
        screen.folderList().dragLocation(y);
        EXPECT_EQ(screen.edgeAutoScroller().direction(), direction) << y;
    }
    // While a folder row is the target, movement over the list does not replace it with the list
    // area.
    screen.setFolderDropTargeted(true, std::string("Work"));
    screen.folderList().dragLocation(100);
    EXPECT_EQ(screen.state().accountDropFeedbackState.activeFolderPath, "Work");
    // Leaving the list does not end the drag as long as a folder row is still the target; leaving
    // that row as well does. Ending it on the first event would cut off a drag that is still over
    // a folder.
    screen.folderList().dragLeftList();
    EXPECT_TRUE(screen.state().draggingAccountID);
    screen.setFolderDropTargeted(false, std::string("Work"));
    EXPECT_FALSE(screen.state().draggingAccountID);
    EXPECT_FALSE(screen.state().dragCleanupMonitor);
}

TEST_F(AccountScreenTest, FolderTargetsSpringOpenOnlyFoldersWithSubfolders) {
    store({makeAccount("A", "x", "Team/API"), makeAccount("B", "x", "Solo")}, {"Team", "Team/API", "Solo"});
    screen.folderList().beginDrag(id("B"));
    screen.setFolderDropTargeted(true, std::string("Team"));
    // The folder is still closed after 0.5 s and open after 0.6 s, so the delay lies between the
    // two.
    scheduler.advance(0.5);
    EXPECT_FALSE(screen.state().expandedFolders.contains("folder:Team"));
    scheduler.advance(0.1);
    EXPECT_TRUE(screen.state().expandedFolders.contains("folder:Team"));

    // Solo holds an account but no subfolder, so it stays closed however long the pointer rests on
    // it in this test.
    screen.setFolderDropTargeted(true, std::string("Solo"));
    scheduler.advance(1);
    EXPECT_FALSE(screen.state().expandedFolders.contains("folder:Solo"));

    // Team was opened above, so the set is emptied first. Leaving after 0.3 s then cancels the
    // pending opening, and the full second afterwards changes nothing.
    screen.mutableState().expandedFolders.clear();
    screen.setFolderDropTargeted(true, std::string("Team"));
    scheduler.advance(0.3);
    screen.setFolderDropTargeted(false, std::string("Team"));
    scheduler.advance(1);
    EXPECT_FALSE(screen.state().expandedFolders.contains("folder:Team"));

    // The late exit of one row keeps the target the pointer moved onto.
    screen.setFolderDropTargeted(true, std::string("Team"));
    screen.setFolderDropTargeted(true, std::string("Solo"));
    // Team's exit arrives after Solo's entry. An exit may clear the target only if it names the
    // current one, or the pointer would rest on Solo with no target set; hovering follows the same
    // rule.
    screen.setFolderDropTargeted(false, std::string("Team"));
    EXPECT_EQ(screen.state().accountDropFeedbackState.activeFolderPath, "Solo");
    screen.folderList().hoverFolder(true, std::string("Team"));
    screen.folderList().hoverFolder(true, std::string("Solo"));
    screen.folderList().hoverFolder(false, std::string("Team"));
    EXPECT_EQ(screen.state().hoveredFolderPath, "Solo");
}

TEST_F(AccountScreenTest, FolderRowsReadOutAndOfferTheirCommands) {
    store({makeAccount("A", "x", "Work"), makeAccount("B", "x", "Work/Cloud")}, {"Work", "Empty"});
    const auto listRows = screen.listRows();
    // A reference into listRows, so that vector has to stay alive and unchanged while it is used.
    // Work is at index 1 because Empty comes before it.
    const auto& work = listRows[1];
    ASSERT_EQ(work.folderName, "Work");
    auto display = screen.folderRowDisplay(work);
    // The count includes subfolders: A lies in Work itself and B in Work/Cloud.
    EXPECT_EQ(display.accessibilityLabel, "Folder: Work, 2 items");
    EXPECT_EQ(display.accessibilityValue, "Collapsed");
    EXPECT_EQ(display.chevronOpacity, 1);
    EXPECT_FALSE(display.showsAddMenu);
    screen.folderList().hoverFolder(true, work.folderPath);
    display = screen.folderRowDisplay(work);
    EXPECT_TRUE(display.showsAddMenu);
    EXPECT_EQ(display.addMenuToolTip, "Add to Work");

    auto menu = screen.folderContextMenu(std::string("Work"), 2);
    EXPECT_EQ(menuTitles(menu), (std::vector<std::string>{"Add Item", "New Subfolder", "Copy All Paths",
                                                          "\u2014", "Delete Folder"}));
    // Copying from a folder reaches into its subfolders too, so B's path is included.
    findMenuEntry(menu, {"Copy All Paths", "Quorvel URI"})->action();
    EXPECT_EQ(clipboard.copies.back().first, "quorvel://otp/A/code\nquorvel://otp/B/code");
    EXPECT_FALSE(
        findMenuEntry(screen.folderContextMenu(std::string("Empty"), 0), {"Copy All Paths"})->enabled);
    // Without a folder path there is nothing to add to or delete, so the menu is empty even when
    // the count is 3.
    EXPECT_TRUE(screen.folderContextMenu(std::nullopt, 3).empty());

    findMenuEntry(menu, {"Add Item"})->action();
    EXPECT_EQ(screen.state().addItemDefaultFolderPath, "Work");
    EXPECT_TRUE(screen.state().showingAddSheet);
    // Closing the panel also forgets the folder, so that the next account is not filed under Work
    // by default.
    screen.addAccountPanelDidClose();
    EXPECT_FALSE(screen.state().showingAddSheet);
    EXPECT_FALSE(screen.state().addItemDefaultFolderPath);
    findMenuEntry(menu, {"New Subfolder"})->action();
    EXPECT_EQ(screen.state().pendingSubfolderParent, FolderSubfolderRequest{"Work"});
    // The command only records the request, and the alert is built from it. Dismissing without
    // pressing a button clears the request, and both accounts are still there.
    findMenuEntry(menu, {"Delete Folder"})->action();
    auto alert = screen.folderDeletionAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message, "Delete 'Work' and all accounts inside it?");
    EXPECT_FALSE(alert->buttons[0].action);
    alert->onDismiss();
    EXPECT_FALSE(screen.state().pendingFolderDeletion);
    EXPECT_EQ(model.accounts().size(), 2u);
}

TEST_F(AccountScreenTest, KeyboardMovesFollowTheVisibleOrder) {
    store({});
    // An empty list offers no account to move to, so the result is empty.
    EXPECT_FALSE(screen.moveKeyboardSelection(BrowseSelectionMove::next, false));
    store({makeAccount("A"), makeAccount("B"), makeAccount("C")});
    EXPECT_EQ(screen.moveKeyboardSelection(BrowseSelectionMove::next, false), id("A"));
    EXPECT_EQ(screen.state().selectedDetailAccountID, id("A"));
    // With true the move extends the selection from A to B and turns selection mode on. The plain
    // move after it goes on from B to C, keeps C alone and turns the mode off again.
    EXPECT_EQ(screen.moveKeyboardSelection(BrowseSelectionMove::next, true), id("B"));
    EXPECT_TRUE(selection().isActive);
    EXPECT_EQ(selection().selectedIDs.size(), 2u);
    EXPECT_EQ(screen.moveKeyboardSelection(BrowseSelectionMove::next, false), id("C"));
    EXPECT_FALSE(selection().isActive);
    EXPECT_EQ(selection().selectedIDs, std::unordered_set<Uuid>{id("C")});
    EXPECT_EQ(screen.moveKeyboardSelection(BrowseSelectionMove::first, false), id("A"));
}

// Appends " (off)" to disabled controls, so that one comparison covers the titles, their order and
// whether each can be used.
std::vector<std::string> controlTitles(const std::vector<HeaderControl>& controls) {
    std::vector<std::string> titles;
    for (const auto& control : controls) {
        titles.push_back(control.title + (control.enabled ? "" : " (off)"));
    }
    return titles;
}

TEST_F(AccountScreenTest, HeaderOffersSortFilterAndSelectThenTheBatchActions) {
    store({makeAccount("A", "x", "Work"), makeAccount("B", "x", "Work"), makeAccount("C")}, {"Work"});
    auto controls = screen.headerActions(0);
    EXPECT_EQ(controlTitles(controls), (std::vector<std::string>{"Name", "Filter", "Select"}));
    EXPECT_EQ(controls[0].toolTip, "Sort: Name");
    EXPECT_EQ(controls[0].menu[0].systemImage, "checkmark");
    EXPECT_EQ(menuTitles(controls[1].menu),
              (std::vector<std::string>{"All Items", "Favorites", "\u2014", "Expand All", "Collapse All"}));
    // Nothing is expanded yet, so there is nothing to collapse.
    EXPECT_FALSE(findMenuEntry(controls[1].menu, {"Collapse All"})->enabled);
    findMenuEntry(controls[1].menu, {"Favorites"})->action();
    EXPECT_EQ(screen.headerActions(0)[1].toolTip, "Filter: Favorites");
    EXPECT_EQ(screen.listTitle(), "Favorites");
    // The controls are fetched again for each step, because their titles, tips and entries
    // describe the state at the moment they are built.
    findMenuEntry(screen.headerActions(0)[1].menu, {"All Items"})->action();
    findMenuEntry(screen.headerActions(0)[1].menu, {"Expand All"})->action();
    EXPECT_TRUE(screen.state().expandedFolders.contains("folder:Work"));
    // Expand All also records the row for accounts without a folder, not just the real folders.
    EXPECT_TRUE(screen.state().expandedFolders.contains(std::string(AccountListViewModel::unfiledRowID)));

    // The mode begins with nothing selected, so only Done can be used. The caller passes the
    // number of selected accounts, which is why 2 is given once A and B are chosen.
    screen.headerActions(0)[2].action();
    EXPECT_EQ(controlTitles(screen.headerActions(0)),
              (std::vector<std::string>{"Copy (off)", "Move (off)", "Delete… (off)", "Done"}));
    screen.onToggleSelection(id("A"));
    screen.onToggleSelection(id("B"));
    controls = screen.headerActions(2);
    EXPECT_EQ(controlTitles(controls),
              (std::vector<std::string>{"Deselect All", "Copy", "Move", "Delete…", "Done"}));
    // Both accounts are in Work already, so moving them there is not offered.
    EXPECT_FALSE(findMenuEntry(controls[2].menu, {"Work"})->enabled);
    // The search drops B from the selection, so the export covers A alone although the controls
    // were built for a count of 2. The action works on the selection, not on that number.
    search("A");
    findMenuEntry(screen.headerActions(2)[1].menu, {"Shell Export"})->action();
    EXPECT_EQ(clipboard.copies.back().first, "export A='quorvel://otp/A/code'");
    // The search left only the shown account selected.
    search("");
    EXPECT_EQ(selection().selectedIDs, std::unordered_set<Uuid>{id("A")});
    screen.onToggleSelection(id("B"));
    // As the list's view follows the model: a change of the accounts
    // prunes the selection at once.
    model.onChange = [this](unsigned changes) {
        // The argument is a set of flags in one number, so the bit is tested with & and other
        // changes are passed over.
        if (changes & AccountListViewModel::accountsChanged) {
            screen.displayedAccountsChanged();
        }
    };
    screen.headerActions(2)[3].action();
    auto alert = screen.batchDeleteAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->buttons[1].title, "Delete 2");
    EXPECT_EQ(alert->message, "Permanently delete 2 accounts? This cannot be undone.");
    // The action runs first and onDismiss after it. The deletion prunes the selection through
    // onChange while the alert is still up, and both accounts must be gone all the same.
    alert->buttons[1].action();
    alert->onDismiss();
    EXPECT_FALSE(selection().isActive);
    EXPECT_EQ(model.accounts().size(), 1u);
    // Deleted from the store too, not only from the screen: the next load
    // does not bring them back.
    settle();
    EXPECT_EQ(repository.stored.size(), 1u);
    model.loadData();
    settle();
    EXPECT_EQ(model.allAccounts().size(), 1u);
}

TEST_F(AccountScreenTest, SingleDeleteAndLoadFailureAlerts) {
    store({makeAccount("A"), makeAccount("B")});
    screen.onToggleSelection(id("A"));
    screen.onDelete(named("A"));
    auto alert = screen.deleteAccountAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message, "Permanently delete the account \"A\"? This cannot be undone.");
    EXPECT_EQ(alert->buttons[1].role, AlertButton::Role::destructive);
    // Again the action comes before the dismissal, which clears the flag. The selection loses the
    // deleted account as well, without a call to displayedAccountsChanged.
    alert->buttons[1].action();
    alert->onDismiss();
    EXPECT_FALSE(screen.state().showDeleteConfirmation);
    EXPECT_TRUE(selection().selectedIDs.empty());
    EXPECT_EQ(model.accounts().size(), 1u);

    // The flag is raised without an account chosen. The alert then has no message, and its
    // destructive button deletes nothing.
    screen.mutableState().showDeleteConfirmation = true;
    alert = screen.deleteAccountAlert();
    EXPECT_FALSE(alert->message);
    alert->buttons[1].action();
    EXPECT_EQ(model.accounts().size(), 1u);

    EXPECT_FALSE(screen.metadataUnavailableAlert());
    // Makes the next load in the fake repository fail; the alert appears once the queued work has
    // run, and its first button clears it.
    repository.failing.insert("load");
    model.loadData();
    settle();
    alert = screen.metadataUnavailableAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, "Metadata Unavailable");
    alert->buttons[0].action();
    EXPECT_FALSE(screen.metadataUnavailableAlert());
}

TEST_F(AccountScreenTest, CreateActionsAndTheAddPanelFlag) {
    store({});
    auto actions = screen.createActions();
    EXPECT_EQ(actions.newItemTitle, "Add Account");
    actions.newFolder();
    EXPECT_TRUE(screen.state().showingCreateFolderSheet);
    actions.newItem();
    EXPECT_TRUE(screen.state().showingAddSheet);
    // Taken before the panel closes because store has already loaded once; closing must add
    // exactly one more load, so that a newly added account is picked up.
    const auto loads = repository.count("load");
    screen.addAccountPanelDidClose();
    settle();
    EXPECT_EQ(repository.count("load"), loads + 1);
    EXPECT_EQ(screen.searchFieldWidth(), 560);
    // The search field is wider in a pane of 900 than at the initial width, 660 against 560.
    screen.mutableState().detailPaneWidth = 900;
    EXPECT_EQ(screen.searchFieldWidth(), 660);
}

} // namespace
} // namespace quorvel
