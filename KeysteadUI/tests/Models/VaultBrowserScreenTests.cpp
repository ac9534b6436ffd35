/*
 * Drives the vault browser's screen model the way its views would and checks the state, rows and
 * dialogs that result. Items start in a fake repository and reach the screen only through a
 * reload, a drained executor and a notice that the items changed. Delays run on a scheduler that
 * the tests advance by hand, so nothing waits for real time. Dialogs come back as values, and a
 * test runs a button's action and then the dismissal before it settles the work they queued. The
 * last tests cover the export file name and the folder sheet without the fixture.
 */
#include "KeysteadUI/VaultBrowser/Models/CreateVaultFolderSheetModel.hpp"
#include "KeysteadUI/VaultBrowser/Models/VaultBrowserScreen.hpp"
#include "KeysteadUI/VaultBrowser/Models/VaultPlacement.hpp"

#include "TestSupport/AccountList/ManualScheduler.hpp"
#include "TestSupport/VaultList/FakeVaultRepository.hpp"

#include "Platform/Notifications/DistributedNotificationCenter.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace quorvel::vault_browser_tests {
namespace {

using testing::FakeVaultRepository;
using testing::makeVaultItem;
using T = VaultItemType;
using Screen = VaultBrowserScreen;

// Given to the screen so that a test run leaves the real clipboard alone.
class RecordingClipboard final : public ClipboardWriting {
public:
    void copy(const std::string& text, bool sensitive) override { copies.emplace_back(text, sensitive); }
    std::vector<std::pair<std::string, bool>> copies;
};

// Holds one screen together with everything it depends on, new for each test. Only the user
// defaults can carry values over from an earlier run, which is why they are reset separately.
class VaultBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        (void)defaults.removeObject(Screen::listColumnWidthKey);
        (void)defaults.removeObject(Screen::cliChipHintDismissedKey);
    }
    void settle() {
        // Work that runs may queue more work, so the executor is drained until a pass finds
        // nothing. The empty body is intended: the condition does the work.
        while (executor.runPending() > 0) {
        }
    }
    // The order matters. The reload queues its work, settling runs it so the model has the new
    // items, and only then is the screen told to bring its selection and detail into line.
    void load() {
        model.reload();
        settle();
        screen.itemsChanged();
    }
    platform::Uuid add(T type, std::string name, std::optional<std::string> folder = {},
                       bool favorite = false) {
        // The item goes into the repository, not the model, so it is invisible to the screen until
        // load() runs. The id is read back from the end of that kind's list, where the new item
        // was just put.
        repository.put(makeVaultItem(type, std::move(name), std::move(folder), favorite));
        return repository.stored[vaultKindIndex(type)].back().id;
    }
    // The id must belong to an item the model has loaded, because the pointer is followed without
    // a check. Tests call this again after a change to read the new state.
    const VaultListItem& shown(const platform::Uuid& id) const { return *model.findItem(id); }
    // The rows in one line: folders as "+name" (open) or "-name", items as
    // their names, each indented by a dot per level.
    std::string rows() const {
        std::string text;
        for (const auto& row : screen.listRows()) {
            if (!text.empty()) {
                text += " ";
            }
            // Work open at the top with a closed subfolder Tools and an item GitHub reads "+Work
            // .-Tools .GitHub".
            text += std::string(static_cast<std::size_t>(row.depth), '.');
            if (row.kind == VaultBrowserRow::Kind::folder) {
                text += (row.isExpanded ? "+" : "-") + row.folderName;
            } else {
                // The item id is an optional that is read only for rows that are not folders.
                text += shown(*row.itemID).name();
            }
        }
        return text;
    }
    // The flag marks text dragged from this program. A payload with false plays the part of a drag
    // from elsewhere.
    VaultDropPayload ownDrop(const std::string& text) { return {true, text}; }
    // This toggles, so an id that is already selected would drop out. Toggling also switches
    // selection mode on, which later tests count on.
    void select(std::initializer_list<platform::Uuid> ids) {
        for (const auto& id : ids) {
            screen.toggleItemSelection(id);
        }
    }

    // The order of declaration is the order of construction. The screen is given the model,
    // clipboard, defaults and scheduler, so it comes last and is destroyed first.
    platform::NotificationCenter notifications;
    platform::DistributedNotificationCenter distributed{
        platform::DistributedNotificationCenter::defaultFolder()};
    platform::MainExecutor executor;
    platform::FixedClock clock{platform::dateFromSecondsSince1970(1'800'000'000)};
    FakeVaultRepository repository{&notifications};
    VaultListViewModel model{repository, notifications, distributed, executor, clock};
    RecordingClipboard clipboard;
    platform::UserDefaults defaults{"quorvel.vault-browser-tests"};
    testing::ManualScheduler scheduler;
    Screen screen{model, clipboard, defaults, scheduler, false};
};

// MARK: placement

TEST_F(VaultBrowserTest, ThePlacementFolderFollowsFolderTapsFilterChangesAndRequestsFromOtherScreens) {
    add(T::password, "GitHub", "Work/Clients");
    add(T::apiKey, "Stripe", "Ops");
    repository.storedFolders[T::password] = {"Work", "Work/Clients"};
    load();
    // The cases are steps on one screen, not separate setups. The last two expect "Work/Clients"
    // only because the step before them set it, so their order cannot be changed freely.
    struct Case {
        const char* name;
        std::function<void()> act;
        std::optional<std::string> placement;
    };
    const std::vector<Case> cases = {
        {"a folder row, cleaned", [&] { screen.selectFolder(" Work / Clients "); }, "Work/Clients"},
        {"the unfiled row", [&] { screen.selectFolder(std::nullopt); }, std::nullopt},
        {"a folder row again", [&] { screen.selectFolder("Ops"); }, "Ops"},
        {"the kind filter changes", [&] { screen.setSelectedFilter(T::apiKey); }, std::nullopt},
        {"a folder shown from elsewhere, after the update",
         [&] {
             // The assertion may be used here because the lambda returns nothing. A failure leaves
             // only the lambda, and the loop goes on to its own check.
             ASSERT_TRUE(screen.focusFolder(" Work /  Clients"));
             EXPECT_FALSE(screen.state().createItemPlacementState.selectedFolderPath)
                 << "not before the update";
             // Advancing by zero runs what was scheduled without a delay. A change of the kind
             // filter clears the placement, as the step before shows, and showing a folder also
             // resets the filter, so the placement has to be set after that.
             scheduler.advance(0);
         },
         "Work/Clients"},
        {"a folder no kind has changes nothing", [&] { EXPECT_FALSE(screen.focusFolder("Nowhere")); },
         "Work/Clients"},
        {"a request of blanks changes nothing", [&] { EXPECT_FALSE(screen.focusFolder(" / ")); },
         "Work/Clients"},
    };
    for (const auto& each : cases) {
        each.act();
        EXPECT_EQ(screen.state().createItemPlacementState.selectedFolderPath, each.placement) << each.name;
    }
    // The folder request showed every kind and opened the way down.
    EXPECT_FALSE(screen.state().selectedFilter);
    // Spaces around the parts of the requested path are gone by now, so the row ids are built from
    // the tidied path.
    EXPECT_TRUE(screen.state().expandedFolders.contains("folder:Work"));
    EXPECT_TRUE(screen.state().expandedFolders.contains("folder:Work/Clients"));
    EXPECT_EQ(screen.state().scrollTargetFolderRowID, "folder:Work/Clients");

    // New items start in the placement folder, on the filter's kind.
    screen.requestNewItem();
    ASSERT_TRUE(screen.state().addVaultItemRequest);
    EXPECT_EQ(screen.state().addVaultItemRequest->folderPath, "Work/Clients");
    EXPECT_EQ(screen.state().addVaultItemRequest->defaultType, T::password);
    // Changing the filter clears the placement again, so the second request has the filter's kind
    // and no folder, whereas the first had the folder and fell back to passwords.
    screen.setSelectedFilter(T::sshKey);
    screen.requestNewItem();
    EXPECT_FALSE(screen.state().addVaultItemRequest->folderPath);
    EXPECT_EQ(screen.state().addVaultItemRequest->defaultType, T::sshKey);
}

TEST_F(VaultBrowserTest, AnItemShownFromElsewhereClearsFiltersOpensItsFoldersAndFillsTheDetail) {
    const auto key = add(T::apiKey, "Stripe", "Ops/Payments");
    repository.storedFolders[T::apiKey] = {"Ops", "Ops/Payments"};
    load();
    // The search text and the favourites flag would each hide the item, which matches neither.
    // Showing it works only if both are cleared.
    model.setSearchText("zzz");
    screen.mutableState().showsFavoritesOnly = true;
    // The outer optional says whether the callback ran at all, the inner one which kind it
    // received. A plain optional could not tell "never called" from "no filter".
    std::optional<std::optional<T>> windowFilter;
    screen.onSelectedFilterChange = [&](std::optional<T> filter) { windowFilter = filter; };

    // The lookup has to come before any clearing, otherwise a failed request would throw away the
    // user's search.
    EXPECT_FALSE(screen.focusItem(platform::Uuid::random()));
    EXPECT_EQ(model.searchText(), "zzz") << "an unknown item changes nothing";

    ASSERT_TRUE(screen.focusItem(key));
    EXPECT_EQ(model.searchText(), "");
    EXPECT_FALSE(screen.state().showsFavoritesOnly);
    EXPECT_EQ(screen.state().selectedFilter, T::apiKey);
    EXPECT_EQ(windowFilter, std::optional<std::optional<T>>(T::apiKey));
    // "Ops/Payments" needs both itself and "Ops" open, or the row would not be in the list to
    // scroll to.
    EXPECT_EQ(screen.state().expandedFolders, (std::set<std::string>{"folder:Ops", "folder:Ops/Payments"}));
    EXPECT_EQ(screen.state().selectionState.focusedID, key);
    EXPECT_EQ(screen.state().scrollTargetItemID, key);
    ASSERT_TRUE(screen.state().selectedItem);
    EXPECT_EQ(screen.state().selectedItem->id, key);
}

// MARK: rows

TEST_F(VaultBrowserTest, TheTreeListsFoldersClosedItemsWithoutAFolderLastAndSearchRowsFlat) {
    add(T::password, "GitHub", "Work");
    add(T::password, "Jira", "Work/Tools");
    add(T::password, "Loose");
    // "Empty" has no items and still gets a row, because it is in the stored folder list.
    repository.storedFolders[T::password] = {"Work", "Work/Tools", "Empty"};
    load();
    screen.setSelectedFilter(T::password);
    // Folders start closed, so the two items under Work do not show, while the item without a
    // folder comes after the folder rows.
    EXPECT_EQ(rows(), "-Empty -Work Loose");
    screen.toggleFolderExpansion("folder:Work");
    EXPECT_EQ(rows(), "-Empty +Work .-Tools .GitHub Loose") << "subfolders before items";
    // Index 2 is Tools, after Empty and Work. A tap on a folder row does two things: it opens the
    // folder and makes it the place for new items.
    screen.tapFolderRow(screen.listRows()[2]);
    EXPECT_EQ(rows(), "-Empty +Work .+Tools ..Jira .GitHub Loose");
    EXPECT_EQ(screen.state().createItemPlacementState.selectedFolderPath, "Work/Tools");

    const auto unfiled = screen.listRows().back();
    EXPECT_TRUE(unfiled.isUnfiledItem);
    EXPECT_EQ(unfiled.depth, 0);

    model.setSearchText("   ");
    EXPECT_FALSE(screen.isSearching()) << "blanks keep the tree";
    // Work and Tools were opened above, yet they read as closed while their contents are listed.
    // Search rows ignore the stored open state, which is also why they cannot be toggled.
    model.setSearchText("j");
    EXPECT_TRUE(screen.isSearching());
    EXPECT_EQ(rows(), "-Work .-Tools ..Jira") << "only folders on the way to a match";
    EXPECT_FALSE(screen.listRows()[0].canToggle);
    // "Tools" contains "oo" as well, but only item names bring rows in here, so its folder stays
    // away. Only Loose matches.
    model.setSearchText("oo");
    EXPECT_EQ(rows(), ".Loose") << "no Unfiled row; its items one level in";
}

TEST_F(VaultBrowserTest, FolderRowsReadOutPlacementAndStateAndOfferTheAddMenuOnlyUnderAKind) {
    add(T::password, "GitHub", "Work");
    repository.storedFolders[T::password] = {"Work"};
    load();
    // Rows are read again on each call, because a row kept from before a change would show old
    // values.
    const auto row = [&] { return screen.listRows().front(); };
    screen.folderList().hoverFolder(true, "Work");
    EXPECT_FALSE(screen.folderRowDisplay(row()).showsAddMenu) << "never under All Items";
    screen.setSelectedFilter(T::password);
    screen.folderList().hoverFolder(true, "Work");
    EXPECT_TRUE(screen.folderRowDisplay(row()).showsAddMenu);
    EXPECT_EQ(screen.folderRowDisplay(row()).accessibilityLabel, "Work folder, 1 items");
    EXPECT_EQ(screen.folderRowDisplay(row()).accessibilityValue, "Collapsed");
    // Choosing the folder as placement does not open it, so both facts are read out together.
    screen.selectFolder("Work");
    EXPECT_EQ(screen.folderRowDisplay(row()).accessibilityValue, "Selected, Collapsed");
    EXPECT_TRUE(screen.folderRowDisplay(row()).isDropTarget) << "the placement folder is highlighted";
    // Moving between rows can report the entry into one before the exit from the other. An exit
    // therefore clears the hover only if its path is the one stored.
    screen.folderList().hoverFolder(false, "Other");
    EXPECT_EQ(screen.state().hoveredFolderPath, "Work") << "leaving another row keeps this one";
    screen.folderList().hoverFolder(false, "Work");
    EXPECT_FALSE(screen.state().hoveredFolderPath);
}

TEST_F(VaultBrowserTest, TheWorkspacesFolderAndEachWorkspaceDrawTheWorkspaceFolderIcon) {
    // The two items set the real workspace area against a folder that merely has the same name
    // further down, "Projects/Workspaces".
    add(T::apiKey, "Token", "Workspaces/proj/dev");
    add(T::password, "GitHub", "Projects/Workspaces");
    load();
    // Nested folders are listed only when their parents are open, so these three are opened to
    // bring all five folders into the rows.
    for (const char* id : {"folder:Workspaces", "folder:Workspaces/proj", "folder:Projects"}) {
        screen.toggleFolderExpansion(id);
    }
    std::map<std::string, FolderIconKind> kinds;
    for (const auto& row : screen.listRows()) {
        // Rows without a folder path are passed over, since the icon concerns folders only.
        if (row.folderPath) {
            kinds[*row.folderPath] = screen.folderRowDisplay(row).iconKind;
        }
    }
    // Only the top-level "Workspaces" and its direct children get the workspace icon.
    // "Workspaces/proj/dev" is one level too deep, and "Projects/Workspaces" does not start at the
    // top.
    EXPECT_EQ(kinds, (std::map<std::string, FolderIconKind>{
                         {"Workspaces", FolderIconKind::workspace},
                         {"Workspaces/proj", FolderIconKind::workspace},
                         {"Workspaces/proj/dev", FolderIconKind::standard},
                         {"Projects", FolderIconKind::standard},
                         {"Projects/Workspaces", FolderIconKind::standard},
                     }));
}

TEST_F(VaultBrowserTest, HeaderTitlesFollowTheFilterFavouritesAndSelection) {
    struct Case {
        std::optional<T> filter;
        bool favorites;
        const char* title;
    };
    const Case cases[] = {
        {T::password, false, "Passwords"},       {T::apiKey, false, "API Keys"},
        {T::certificate, false, "Certificates"}, {T::secureNote, false, "Notes"},
        {T::sshKey, false, "SSH Keys"},          {std::nullopt, false, "All Items"},
        {std::nullopt, true, "Favorites"},       {T::apiKey, true, "Favorite API Keys"},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(Screen::filterTitle(each.filter, each.favorites), each.title);
    }
    const auto a = add(T::password, "A");
    const auto b = add(T::apiKey, "B");
    const auto c = add(T::sshKey, "C");
    load();
    EXPECT_EQ(screen.listHeaderTitle(), "All Items");
    // With the mode on and nothing chosen the title is a prompt. As soon as ids are selected the
    // count replaces it, across kinds.
    screen.mutableState().selectionState.isActive = true;
    EXPECT_EQ(screen.listHeaderTitle(), "Select items");
    select({a, b, c});
    EXPECT_EQ(screen.listHeaderTitle(), "3 selected");
}

// MARK: deletion dialogs

TEST_F(VaultBrowserTest, TheFolderDeletionDialogNamesWhatGoesAndDeletesTheSubtreeOfItsKinds) {
    // Without a type the request covers every kind. The expected rest is given by name, because
    // the items are added anew for each case and get new ids.
    struct Case {
        const char* name;
        std::optional<T> type;
        const char* search;
        bool favorites;
        const char* message;
        // What is left afterwards, by name.
        std::set<std::string> kept;
    };
    // The message gives a number only while a search or the favourites filter hides rows. It
    // counts what will be deleted, not what shows: the search "Deep" matches one item, but
    // "Inside" goes too, hence 2. Under favourites only one item shows, and 3 are deleted.
    const Case cases[] = {
        {"one kind",
         T::password,
         "",
         false,
         "Delete 'Work/API' and all items inside it?",
         {"Other kind", "Sibling", "Loose"}},
        {"all kinds",
         std::nullopt,
         "",
         false,
         "Delete 'Work/API' and all items inside it across all vault categories?",
         {"Sibling", "Loose"}},
        {"one kind under a search counts what goes",
         T::password,
         "Deep",
         false,
         "Delete 'Work/API' and all 2 items inside it?",
         {"Other kind", "Sibling", "Loose"}},
        {"all kinds under favourites",
         std::nullopt,
         "",
         true,
         "Delete 'Work/API' and all 3 items inside it across all vault categories?",
         {"Sibling", "Loose"}},
    };
    for (const auto& each : cases) {
        // The case before has deleted items and folders, so both stores are emptied and filled
        // again.
        repository.stored = {};
        repository.storedFolders = {};
        add(T::password, "Inside", "Work/API");
        add(T::password, "Deep", "Work/API/Keys");
        add(T::apiKey, "Other kind", "Work/API", true);
        // "Work/APIs" begins with the same letters as "Work/API" but is not inside it. Deleting by
        // a bare text prefix would take this item as well.
        add(T::password, "Sibling", "Work/APIs");
        add(T::password, "Loose");
        repository.storedFolders[T::password] = {"Work/API", "Work/API/Keys", "Work/APIs"};
        repository.storedFolders[T::apiKey] = {"Work/API"};
        load();
        // Search and favourites are set before the dialog is asked for, since its message depends
        // on them.
        model.setSearchText(each.search);
        screen.mutableState().showsFavoritesOnly = each.favorites;

        screen.setPendingFolderDeletion(Screen::FolderDeletionRequest{"Work/API", each.type});
        auto alert = screen.folderDeletionAlert();
        ASSERT_TRUE(alert) << each.name;
        EXPECT_EQ(alert->title, "Delete Folder?");
        EXPECT_EQ(alert->message, each.message) << each.name;
        ASSERT_EQ(alert->buttons.size(), 2u);
        EXPECT_EQ(alert->buttons[0].title, "Cancel");
        EXPECT_EQ(alert->buttons[0].role, AlertButton::Role::cancel);
        EXPECT_EQ(alert->buttons[1].title, "Delete");
        EXPECT_EQ(alert->buttons[1].role, AlertButton::Role::destructive);
        // The action runs first and the dismissal second. The dismissal clears the pending
        // request, so the deletion must already have what it needs by then.
        alert->buttons[1].action();
        alert->onDismiss();
        EXPECT_FALSE(screen.state().pendingFolderDeletion);
        // The deletion is queued work, so the model is read only after it has run.
        settle();
        std::set<std::string> kept;
        for (const auto type : allVaultItemTypes) {
            for (const auto& item : model.items(type)) {
                kept.insert(item.name());
            }
        }
        EXPECT_EQ(kept, each.kept) << each.name;
        // Search and favourites live outside the repository and would otherwise carry over into
        // the next case.
        model.setSearchText("");
        screen.mutableState().showsFavoritesOnly = false;
    }
    // The identity joins kind and path, so requests for the same folder but different kinds count
    // as different dialogs.
    EXPECT_EQ((Screen::FolderDeletionRequest{"Work", T::password}.identity()), "password:Work");
    EXPECT_EQ((Screen::FolderDeletionRequest{"Work", T::apiKey}.identity()), "apiKey:Work");
    EXPECT_EQ((Screen::FolderDeletionRequest{"Work", std::nullopt}.identity()), "all:Work");
}

TEST_F(VaultBrowserTest, CancellingTheFolderDialogChangesNothing) {
    add(T::password, "Inside", "Work");
    repository.storedFolders[T::password] = {"Work"};
    load();
    screen.setPendingFolderDeletion(Screen::FolderDeletionRequest{"Work", T::password});
    auto alert = screen.folderDeletionAlert();
    // Only the dismissal runs, without a button. The item must stay, and the pending request must
    // be gone so the dialog does not come back.
    alert->onDismiss();
    settle();
    EXPECT_EQ(model.passwords().size(), 1u);
    EXPECT_FALSE(screen.folderDeletionAlert());
}

TEST_F(VaultBrowserTest, BulkDeletionCountsTheSelectionDeletesEachKindAndEndsSelectionMode) {
    struct Case {
        std::size_t selected;
        const char* message;
        const char* button;
    };
    const Case cases[] = {
        {1, "Permanently delete 1 item? This cannot be undone.", "Delete 1"},
        {3, "Permanently delete 3 items? This cannot be undone.", "Delete 3"},
    };
    for (const auto& each : cases) {
        repository.stored = {};
        // The three ids belong to three kinds, so deleting all of them shows that a bulk deletion
        // is not limited to one kind's list.
        const std::vector<platform::Uuid> ids{add(T::password, "P"), add(T::sshKey, "K"),
                                              add(T::apiKey, "A")};
        load();
        // Selects the first ids in the list, one in the first case and three in the second, to
        // cover both the singular and the plural wording.
        for (std::size_t index = 0; index < each.selected; ++index) {
            screen.toggleItemSelection(ids[index]);
        }
        screen.setShowBatchDeleteConfirmation(true);
        auto alert = screen.batchDeleteAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title, "Delete Selected Items?");
        EXPECT_EQ(alert->message, each.message);
        EXPECT_EQ(alert->buttons[1].title, each.button);
        EXPECT_EQ(alert->buttons[1].role, AlertButton::Role::destructive);
        repository.calls.clear();
        alert->buttons[1].action();
        alert->onDismiss();
        // Selection mode ends as soon as the button has acted, before the queued deletions run.
        EXPECT_FALSE(screen.state().selectionState.isActive);
        EXPECT_TRUE(screen.state().selectionState.selectedIDs.empty());
        settle();
        // Three items were added, so two are left after the first case and none after the second.
        EXPECT_EQ(static_cast<std::size_t>(model.totalItemCount()), 3 - each.selected);
    }
    // An empty selection never asks.
    screen.setShowBatchDeleteConfirmation(true);
    EXPECT_FALSE(screen.batchDeleteAlert());
}

TEST_F(VaultBrowserTest, ARowsDeleteAsksForTheSelectionOrForTheOneItem) {
    const auto a = add(T::password, "A");
    const auto b = add(T::password, "B");
    const auto c = add(T::password, "C");
    load();
    // Two of the three rows are selected, so the same command can be tried from inside the
    // selection and from outside it.
    select({a, b});
    screen.deleteItem(shown(a));
    EXPECT_TRUE(screen.state().showBatchDeleteConfirmation) << "one of two selected asks for both";
    // Clears the flag as closing the dialog would, so the next check shows what the second request
    // does by itself.
    screen.mutableState().showBatchDeleteConfirmation = false;

    screen.deleteItem(shown(c));
    EXPECT_FALSE(screen.state().showBatchDeleteConfirmation) << "outside the selection it acts alone";
    auto alert = screen.itemDeleteAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message, "Permanently delete 1 item? This cannot be undone.");
    EXPECT_EQ(alert->buttons[1].title, "Delete 1");
    alert->buttons[1].action();
    alert->onDismiss();
    settle();
    screen.itemsChanged();
    // Only the row that was asked about goes. The selected rows stay, even though a selection
    // existed the whole time.
    EXPECT_FALSE(model.findItem(c));
    EXPECT_TRUE(model.findItem(a));
}

TEST_F(VaultBrowserTest, ItemsThatGoLeaveTheSelectionAndTheDetail) {
    const auto a = add(T::password, "A");
    const auto b = add(T::sshKey, "B");
    load();
    select({a, b});
    // b is both selected and open in the detail, so its removal has to be noticed in two places.
    screen.openItem(shown(b));
    // The deletion goes through the model, behind the screen's back. The screen drops the id only
    // when itemsChanged() runs after the work has settled.
    model.deleteItem(T::sshKey, b);
    settle();
    screen.itemsChanged();
    EXPECT_EQ(screen.state().selectionState.selectedIDs, std::unordered_set<platform::Uuid>{a});
    EXPECT_FALSE(screen.state().selectedItem);
    EXPECT_TRUE(screen.state().selectionState.isActive);
    // While a was left the mode stayed on. Taking the last selected item away has to end it, or
    // the header would go on offering actions for nothing.
    model.deleteItem(T::password, a);
    settle();
    screen.itemsChanged();
    EXPECT_FALSE(screen.state().selectionState.isActive) << "the last item gone ends selection mode";
}

TEST_F(VaultBrowserTest, ErrorAlertsClearTheirTextOnOK) {
    // The dialog is derived from the model's error text, so clearing that text is what closes it.
    model.setLoadError("The vault could not be read.");
    auto metadata = screen.metadataUnavailableAlert();
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->title, "Metadata Unavailable");
    EXPECT_EQ(metadata->message, "The vault could not be read.");
    metadata->buttons[0].action();
    EXPECT_FALSE(model.loadError());

    screen.setFolderExportError("disk full");
    auto failed = screen.exportFailedAlert();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->title, "Export Failed");
    EXPECT_EQ(failed->buttons[0].title, "OK");
    // The button and the dismissal both run, as they would in the UI, and after them no text is
    // left to show again.
    failed->buttons[0].action();
    failed->onDismiss();
    EXPECT_FALSE(screen.exportFailedAlert());
}

// MARK: drag and drop

TEST_F(VaultBrowserTest, DragsCarryTheSelectionOnlyFromInsideItAndDropsMoveOnlyOwnDrags) {
    const auto a = add(T::password, "A");
    const auto b = add(T::sshKey, "B");
    const auto c = add(T::password, "C");
    repository.storedFolders[T::password] = {"Work"};
    load();
    select({a, b});
    // A drag that starts on a selected row carries the whole selection, with the dragged item's id
    // first.
    const auto payload = screen.dragPayload(a);
    EXPECT_TRUE(payload.starts_with("quorvel-vault-item:" + a.uppercaseString() + ","));
    // The prefix has 19 characters and an id in text form has 36, so two ids and the comma make 19
    // + 72 + 1 = 92.
    EXPECT_EQ(payload.size(), std::string("quorvel-vault-item:").size() + 36 * 2 + 1);
    EXPECT_EQ(screen.dragPayload(c), "quorvel-vault-item:" + c.uppercaseString());

    screen.folderList().beginDrag(a);
    // The payload text itself is valid here. It is refused only because the flag says it did not
    // come from this program.
    EXPECT_FALSE(screen.dropOnFolder({false, payload}, "Work")) << "another program's text";
    // The drop is accepted, because it is the program's own, but the prefix belongs to another
    // list, so c keeps its place.
    EXPECT_TRUE(screen.dropOnFolder(ownDrop("quorvel-account-item:" + c.uppercaseString()), "Work"));
    settle();
    EXPECT_FALSE(shown(c).folderPath()) << "another list's payload moves nothing";
    EXPECT_TRUE(screen.dropOnFolder(ownDrop(payload), "Work"));
    // The drag ends at once on the drop, while the move itself waits for the executor.
    EXPECT_FALSE(screen.state().draggingItemID);
    settle();
    EXPECT_EQ(shown(a).folderPath(), "Work");
    EXPECT_EQ(shown(b).folderPath(), "Work") << "each item moves within its own kind";

    screen.folderList().beginDrag(a);
    // The drag is over the list but not over a folder row, so the feedback points to the top
    // level, which is where the drop then puts the item.
    screen.folderList().dragLocation(200);
    EXPECT_TRUE(screen.state().dropFeedbackState.isTargetingUnfiled);
    EXPECT_TRUE(screen.dropOnList(ownDrop(payload)));
    settle();
    EXPECT_FALSE(shown(a).folderPath()) << "a drop outside folder rows goes to the top level";
    EXPECT_EQ(screen.state().dropFeedbackState, DropTargetFeedbackState{});
}

TEST_F(VaultBrowserTest, HoveringAFolderWithSubfoldersOpensItOnlyAfterTheDelayAndOnlyWhileStillOver) {
    const auto key = add(T::sshKey, "deploy");
    add(T::password, "GitHub");
    // Both kinds know "Servers", but only SSH keys have a subfolder in it. "Web" has one only
    // among the passwords. Which folder opens therefore shows whose tree was looked at.
    repository.storedFolders[T::sshKey] = {"Servers", "Servers/Prod"};
    repository.storedFolders[T::password] = {"Web", "Web/Old", "Servers"};
    load();
    struct Case {
        const char* name;
        std::optional<T> filter;
        const char* folder;
        double hover;
        bool leaveFirst;
        bool opens;
    };
    // 0.5 is too short and 0.6 is enough, so the delay lies between them. Under All Items the
    // dragged item's kind decides, so "Web" stays closed for an SSH key. Under a kind filter that
    // kind decides, so "Web" opens even for the same SSH key.
    const Case cases[] = {
        {"subfolders of the dragged kind", std::nullopt, "Servers", 0.6, false, true},
        {"left before the delay", std::nullopt, "Servers", 0.3, true, false},
        {"not long enough", std::nullopt, "Servers", 0.5, false, false},
        {"subfolders only of another kind", std::nullopt, "Web", 0.6, false, false},
        {"under a kind filter, that kind's", T::password, "Web", 0.6, false, true},
    };
    for (const auto& each : cases) {
        // An opening left over from the case before would make the next check meaningless.
        screen.mutableState().expandedFolders.clear();
        screen.setSelectedFilter(each.filter);
        screen.folderList().beginDrag(key);
        screen.setFolderDropTargeted(true, each.folder);
        if (each.leaveFirst) {
            scheduler.advance(each.hover);
            screen.setFolderDropTargeted(false, each.folder);
            // Going well past the delay after the pointer has left shows that the pending opening
            // was dropped, not merely late.
            scheduler.advance(1);
        } else {
            scheduler.advance(each.hover);
        }
        EXPECT_EQ(screen.state().expandedFolders.contains("folder:" + std::string(each.folder)), each.opens)
            << each.name;
        EXPECT_TRUE(screen.state().draggingItemID)
            << "leaving a folder row does not end the drag: " << each.name;
        screen.endDrag();
        // Any timer of this case runs out here, after the drag has ended, so it cannot open a
        // folder in the next one.
        scheduler.advance(1);
    }
}

TEST_F(VaultBrowserTest, EscapeDuringADragEndsItClearsTheSelectionAndTheDetail) {
    const auto a = add(T::password, "A");
    load();
    select({a});
    screen.openItem(shown(a));
    screen.folderList().beginDrag(a);
    // Scrolling at the edges needs the height of the list. With 400 set, position 10 is close to
    // the top, so the scroll timer starts.
    screen.mutableState().dropContainerHeight = 400;
    screen.folderList().dragLocation(10);
    EXPECT_TRUE(screen.edgeAutoScroller().hasTimer());
    // One key press has to undo all of it: the scroll timer, the drop feedback, the drag, the
    // selection and the open detail. A timer left running would keep scrolling without a drag.
    screen.handleEscape();
    EXPECT_FALSE(screen.edgeAutoScroller().hasTimer());
    EXPECT_EQ(screen.state().dropFeedbackState, DropTargetFeedbackState{});
    EXPECT_FALSE(screen.state().draggingItemID);
    EXPECT_FALSE(screen.state().selectionState.isActive);
    EXPECT_FALSE(screen.state().selectedItem);
}

// MARK: keyboard

TEST_F(VaultBrowserTest, ArrowKeysOpenItemsInDisplayOrderAndShiftExtends) {
    EXPECT_FALSE(screen.handleKeyboardMove(BrowseSelectionMove::next, false)) << "no visible items";
    const auto a = add(T::password, "A");
    const auto b = add(T::password, "B");
    load();
    // Nothing is focused yet, so next takes the first row and opens it in the detail too.
    EXPECT_EQ(screen.handleKeyboardMove(BrowseSelectionMove::next, false), a);
    EXPECT_EQ(screen.state().selectedItem->id, a);
    EXPECT_EQ(screen.handleKeyboardMove(BrowseSelectionMove::next, true), b);
    EXPECT_TRUE(screen.state().selectionState.isActive);
    EXPECT_EQ(screen.state().selectionState.selectedIDs.size(), 2u);
    // A plain move after an extended one drops the range and leaves selection mode, moving from b
    // back to a.
    EXPECT_EQ(screen.handleKeyboardMove(BrowseSelectionMove::previous, false), a);
    EXPECT_FALSE(screen.state().selectionState.isActive);
}

// MARK: sheets and settings

TEST_F(VaultBrowserTest, TheAddSecretsChooserActsOnlyAfterItClosedAndOnlyOnce) {
    // This counter runs on through all the cases, so the 1 expected after the clipboard case is
    // the same single call and not a new one.
    int clipboardImports = 0;
    screen.onImportClipboard = [&] { ++clipboardImports; };
    struct Case {
        std::optional<Screen::AddSecretsDestination> choice;
        std::optional<Screen::ImportMode> mode;
        const char* source;
        bool addsItem;
        int imports;
    };
    // The project choice sets no import mode, adds no item and imports nothing from the clipboard.
    // The last row has no choice at all and stands for closing the chooser without picking.
    const Case cases[] = {
        {Screen::AddSecretsDestination::files, Screen::ImportMode::scrape, "~/.zshrc", false, 0},
        {Screen::AddSecretsDestination::ssh, Screen::ImportMode::ssh, "~/.ssh", false, 0},
        {Screen::AddSecretsDestination::manual, std::nullopt, nullptr, true, 0},
        {Screen::AddSecretsDestination::clipboard, std::nullopt, nullptr, false, 1},
        {Screen::AddSecretsDestination::project, std::nullopt, nullptr, false, 1},
        {std::nullopt, std::nullopt, nullptr, false, 1},
    };
    for (const auto& each : cases) {
        screen.setImportMode(std::nullopt);
        screen.setAddVaultItemRequest(std::nullopt);
        screen.showAddSecrets();
        if (each.choice) {
            // Choosing only stores the destination and hides the chooser. The stored choice is
            // carried out by the dismissal below, so no second sheet is asked for while the first
            // is still up.
            screen.chooseAddSecrets(*each.choice);
            EXPECT_FALSE(screen.state().showsAddSecrets);
            EXPECT_FALSE(screen.state().importMode) << "nothing starts while the chooser is on screen";
        }
        screen.handleAddSecretsDismissal();
        EXPECT_EQ(screen.state().importMode, each.mode);
        if (each.source) {
            EXPECT_EQ(screen.importSource(), each.source);
        }
        EXPECT_EQ(screen.state().addVaultItemRequest.has_value(), each.addsItem);
        EXPECT_EQ(clipboardImports, each.imports);
        screen.setImportMode(std::nullopt);
        // The choice must have been used up by the first dismissal. If it were kept, closing the
        // chooser again would start the same import once more.
        screen.handleAddSecretsDismissal();
        EXPECT_FALSE(screen.state().importMode) << "a later close replays nothing";
    }
}

TEST_F(VaultBrowserTest, NewFolderRequestsFixTheKindUnderAFilterAndSubfoldersAndRenamesUseTheirKind) {
    add(T::password, "GitHub", "Team");
    repository.storedFolders[T::password] = {"Team"};
    load();
    screen.requestNewFolder();
    // Without a filter the kind is left open and passwords are only the suggestion. With a filter
    // the kind is fixed.
    EXPECT_FALSE(screen.state().createFolderRequest->fixedType);
    EXPECT_EQ(screen.state().createFolderRequest->defaultType, T::password);
    screen.setSelectedFilter(T::sshKey);
    screen.requestNewFolder();
    EXPECT_EQ(screen.state().createFolderRequest->fixedType, T::sshKey);

    // The SSH key filter is still on, but the request names passwords, and the folder must be
    // created among those. The second argument is the full path, parent included.
    screen.createSubfolder(Screen::FolderSubfolderRequest{"Team", T::password}, "Team/API");
    settle();
    EXPECT_EQ(model.folders().at(T::password), (std::vector<std::string>{"Team", "Team/API"}));
    // Renaming a folder to its own path has to change nothing. The rename after it takes the
    // subfolder and the item along, so "Team/API" becomes "Ops/Team/API".
    screen.renameFolder(Screen::FolderRenameRequest{"Team", T::password}, "Team");
    screen.renameFolder(Screen::FolderRenameRequest{"Team", T::password}, "Ops/Team");
    settle();
    EXPECT_EQ(model.folders().at(T::password), (std::vector<std::string>{"Ops/Team", "Ops/Team/API"}));
    EXPECT_EQ(model.passwords().front().folderPath(), "Ops/Team");
}

TEST_F(VaultBrowserTest, TheColumnWidthIsClampedOnAppearanceAndWrittenBackOnlyWhenOutside) {
    struct Case {
        std::optional<double> stored;
        double shown;
        std::optional<double> written;
    };
    // Widths are kept between 440 and 720. 300 and 900 are pulled to the nearer end and stored
    // that way, and 480 stays as it is. Without a stored value the list uses 480 but writes
    // nothing, so the default does not turn into a saved choice.
    const Case cases[] = {
        {300, 440, 440}, {900, 720, 720}, {480, 480, 480}, {std::nullopt, 480, std::nullopt}};
    for (const auto& each : cases) {
        (void)defaults.removeObject(Screen::listColumnWidthKey);
        if (each.stored) {
            (void)defaults.set(Screen::listColumnWidthKey, *each.stored);
        }
        screen.restoreListColumnWidth();
        EXPECT_EQ(screen.state().listColumnWidth, each.shown);
        EXPECT_EQ(defaults.value<double>(Screen::listColumnWidthKey), each.written);
    }
    // Saving applies the same limits as restoring, so 1000 is stored as 720.
    screen.persistListColumnWidth(1000);
    EXPECT_EQ(defaults.value<double>(Screen::listColumnWidthKey), 720);
}

TEST_F(VaultBrowserTest, TheCLIHintShowsWhileSomeItemHasCLIAccessUntilDismissed) {
    add(T::password, "A");
    // The stored item is changed directly in the repository, so the new value counts only after
    // the following load.
    repository.stored[0].front().common.isCliEnabled = false;
    load();
    EXPECT_FALSE(screen.showsCLIChipHint());
    repository.stored[0].front().common.isCliEnabled = true;
    load();
    EXPECT_TRUE(screen.showsCLIChipHint());
    // The item still has CLI access here, so it is the dismissal alone that hides the hint.
    screen.dismissCLIChipHint();
    EXPECT_FALSE(screen.showsCLIChipHint());
}

TEST_F(VaultBrowserTest, TheEmptyVaultOverlayShowsOnlyForAVaultWithoutItems) {
    // Nothing has been added or loaded yet, and a model without items already counts as an empty
    // vault.
    EXPECT_TRUE(screen.emptyVaultOverlay());
    add(T::secureNote, "hidden");
    load();
    // The item is loaded but no row is visible. The overlay must look at the vault's items, not at
    // the rows.
    model.setSearchText("nothing matches");
    EXPECT_FALSE(screen.emptyVaultOverlay()) << "a search that hides every row is no empty vault";
}

TEST_F(VaultBrowserTest, AListLeftEmptyByItsFilterOrSearchSaysSoAndOffersWhatFits) {
    add(T::password, "Mail");
    load();
    EXPECT_FALSE(screen.filteredEmptyOverlay()) << "the list shows a row";

    // The vault has one password, so it is not empty, but this filter leaves no row. The overlay
    // names the kind and its button starts a new item of that kind.
    screen.setSelectedFilter(T::certificate);
    auto overlay = screen.filteredEmptyOverlay();
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->title, "No Certificates");
    ASSERT_TRUE(overlay->showsMainButton());
    overlay->action();
    ASSERT_TRUE(screen.state().addVaultItemRequest);
    EXPECT_EQ(screen.state().addVaultItemRequest->defaultType, T::certificate)
        << "the new item is of the kind shown";

    // The certificate filter is still on. With a search text the message is about the search
    // instead, quotes it, and offers no button.
    model.setSearchText("nothing matches");
    settle();
    overlay = screen.filteredEmptyOverlay();
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->title, "No Results");
    EXPECT_EQ(overlay->description, "No items match \"nothing matches\".");
    EXPECT_FALSE(overlay->showsMainButton());

    model.setSearchText("");
    settle();
    screen.setSelectedFilter(std::nullopt);
    EXPECT_FALSE(screen.filteredEmptyOverlay());
    EXPECT_FALSE(screen.emptyVaultOverlay());
}

TEST_F(VaultBrowserTest, TheImportWizardGetsFolderPathsInKindOrderWithoutRepeats) {
    // The SSH key folders are set first, yet the password folders must come first in the result.
    // "Shared" is in both lists and appears once, at its first place.
    repository.storedFolders[T::sshKey] = {"Servers", "Shared"};
    repository.storedFolders[T::password] = {"Web", "Shared"};
    load();
    screen.selectFolder("Web");
    EXPECT_EQ(screen.importFolderPaths(), (std::vector<std::string>{"Web", "Shared", "Servers"}));
    // The import goes by default to the folder that was last chosen as placement.
    EXPECT_EQ(screen.importDestinationFolder(), "Web");
}

// MARK: the pieces around the screen

TEST(FolderExportFileName, SlugsKeepLettersAndDigitsOfAnyScriptAndStayShort) {
    struct Case {
        const char* path;
        std::optional<T> type;
        std::string prefix;
    };
    // Letters are put in lower case, including "Ä", and other characters become one hyphen each
    // without merging, so the space, slash and space in "Prod / DB" give three. A path with no
    // letter or digit falls back to the word "folder", and a missing type reads "all".
    const Case cases[] = {
        {"Team/API Keys", T::apiKey, "quorvel-vault-apiKey-folder-team-api-keys-backup"},
        {"Prod / DB", T::password, "quorvel-vault-password-folder-prod---db-backup"},
        {"Ops", std::nullopt, "quorvel-vault-all-folder-ops-backup"},
        {"///", T::sshKey, "quorvel-vault-sshKey-folder-folder-backup"},
        {"Äpfel/Büro", T::secureNote, "quorvel-vault-secureNote-folder-äpfel-büro-backup"},
        {"a  b", T::certificate, "quorvel-vault-certificate-folder-a--b-backup"},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(folderExportFileNamePrefix(each.path, each.type), each.prefix) << each.path;
    }
    std::string longPath;
    // Builds 100 characters of two bytes each, and the path passed on is twice that, 400 bytes, to
    // go well over the limit.
    for (int index = 0; index < 100; ++index) {
        longPath += "é";
    }
    const auto prefix = folderExportFileNamePrefix(longPath + longPath, T::password);
    const std::string start = "quorvel-vault-password-folder-";
    // Takes off the known start and the "-backup" end, so that only the slug itself is measured.
    const auto slug =
        prefix.substr(start.size(), prefix.size() - start.size() - std::string("-backup").size());
    EXPECT_EQ(slug.size(), folderExportSlugLimit) << "cut between characters of two bytes";
}

TEST(CreateVaultFolderSheet, ResolvesTypedPathsUnderAParentAndHandsTheKindOverOnce) {
    struct Case {
        std::optional<std::string> parent;
        const char* typed;
        std::optional<std::string> resolved;
    };
    // Parts are trimmed and empty ones dropped, so "Team//API/" gives "Team/API". Under a parent
    // the typed path is appended to it. If nothing usable was typed the result is empty even with
    // a parent, so the sheet cannot submit the parent itself as a new folder.
    const Case cases[] = {
        {std::nullopt, "", std::nullopt},
        {std::nullopt, "   ", std::nullopt},
        {std::nullopt, "//", std::nullopt},
        {std::nullopt, " Team / API ", "Team/API"},
        {std::nullopt, "Team//API/", "Team/API"},
        {"Team", "API", "Team/API"},
        {"Team", "A/B", "Team/A/B"},
        {"Team", " ", std::nullopt},
        {"Team", "/", std::nullopt},
        {"Team/API", "Keys", "Team/API/Keys"},
    };
    for (const auto& each : cases) {
        CreateVaultFolderSheetModel sheet("New Vault Folder", "e.g. Team/API", "Create", each.parent,
                                          std::nullopt, {}, each.typed, T::password);
        EXPECT_EQ(sheet.resolvedFolderPath(), each.resolved) << each.typed;
        EXPECT_EQ(sheet.canSubmit(), each.resolved.has_value());
    }
    std::vector<std::pair<std::string, T>> created;
    const auto record = [&](const std::string& path, T type) { created.emplace_back(path, type); };
    // The fixed kind, SSH keys, wins over the default of passwords given at the end, and with
    // nothing left to pick the sheet is lower.
    CreateVaultFolderSheetModel fixed("New Vault Folder", "", "Create", std::nullopt, T::sshKey, record,
                                      "Keys", T::password);
    EXPECT_FALSE(fixed.showsKindPicker());
    EXPECT_EQ(fixed.height(), 220);
    EXPECT_TRUE(fixed.submit());
    // The second submit also reports success but must not hand the folder over again: created
    // holds "Keys" once.
    EXPECT_TRUE(fixed.submit());
    CreateVaultFolderSheetModel picked("New Vault Folder", "", "Create", std::nullopt, std::nullopt, record,
                                       "Notes", T::password);
    EXPECT_TRUE(picked.showsKindPicker());
    EXPECT_EQ(picked.height(), 300);
    // The kind is read when the sheet is submitted, so a choice made after opening replaces the
    // default.
    picked.selectedType = T::secureNote;
    EXPECT_TRUE(picked.submit());
    EXPECT_EQ(created,
              (std::vector<std::pair<std::string, T>>{{"Keys", T::sshKey}, {"Notes", T::secureNote}}));
}

} // namespace
} // namespace quorvel::vault_browser_tests
