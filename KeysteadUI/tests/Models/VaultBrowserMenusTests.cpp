/*
 * Checks the menu, selection and reference-line models behind the vault browser list without
 * drawing any UI. Most tests share a fixture that puts items straight into one list view model and
 * hands that model to the menu builders. Helpers then flatten a menu or a row of controls into
 * strings to compare, or look an entry up by title so the test can run its action. Effects are
 * read back from the model, from a clipboard that records copies, and from callbacks that append
 * to vectors or raise counters. Menu content shows the state at the time it was built, so a test
 * builds it again before checking text after a change.
 */
#include "KeysteadUI/VaultBrowser/Models/VaultListHeader.hpp"
#include "KeysteadUI/VaultBrowser/Models/VaultPathLines.hpp"

#include "TestSupport/VaultList/FakeVaultRepository.hpp"

#include "Platform/Notifications/DistributedNotificationCenter.hpp"

#include <gtest/gtest.h>

namespace quorvel::vault_browser_menus_tests {
namespace {

using testing::FakeVaultRepository;
using testing::makeVaultItem;
using T = VaultItemType;
using Titles = std::vector<std::string>;

// Keeps copied text in memory instead of writing to the system clipboard, so tests can count the
// copy calls as well as read their text.
class RecordingClipboard final : public ClipboardWriting {
public:
    void copy(const std::string& text, bool sensitive) override { copies.emplace_back(text, sensitive); }
    // One pair per copy call, oldest first: the text, then whether the caller marked it sensitive.
    // Several lines copied together still make one pair.
    std::vector<std::pair<std::string, bool>> copies;
};

// One level of a menu as "title[image]", disabled entries marked "!",
// separators "—".
Titles shown(const MenuContent& menu) {
    Titles lines;
    for (const auto& entry : menu) {
        // Separators are handled first and skipped, so the title and image of such an entry never
        // reach the text.
        if (entry.kind == MenuEntry::Kind::separator) {
            lines.push_back("—");
            continue;
        }
        // A disabled "Move Up" with the image "arrow.up" becomes "!Move Up[arrow.up]", and an
        // enabled "Recent" without an image stays "Recent". Children are not followed, so submenus
        // need a call of their own.
        lines.push_back((entry.enabled ? "" : "!") + entry.title +
                        (entry.systemImage.empty() ? "" : "[" + entry.systemImage + "]"));
    }
    return lines;
}

// Follows one title per menu level, so {"Add Tag", "Prod"} means Prod inside Add Tag. At least one
// title is required, because the failure message reads the last one. Throwing ends the test with
// that title in the message, where a null pointer would crash at the chained action call.
const MenuEntry& entry(const MenuContent& menu, std::vector<std::string_view> titles) {
    const auto* found = findMenuEntry(menu, titles);
    if (!found) {
        throw std::logic_error("no entry " + std::string(titles.back()));
    }
    return *found;
}

// Returns the first control with the title as a reference into the given vector. A call on a
// temporary vector must therefore be used up within the same expression, as in control(header(0),
// "Select").action().
const HeaderControl& control(const std::vector<HeaderControl>& controls, const std::string& title) {
    for (const auto& each : controls) {
        if (each.title == title) {
            return each;
        }
    }
    throw std::logic_error("no control " + title);
}

// Uses the same "!" mark for disabled controls as the menu helper, but leaves out images, tool
// tips and nested menus.
Titles titles(const std::vector<HeaderControl>& controls) {
    Titles shown;
    for (const auto& each : controls) {
        shown.push_back((each.enabled ? "" : "!") + each.title);
    }
    return shown;
}

// Google Test builds a new fixture object for each test, so the model, the recorded copies, the
// intents and the delete counter begin empty every time.
class VaultBrowserMenusTest : public ::testing::Test {
protected:
    // Adds the item to the model directly, without going through the repository, so no reload is
    // needed. The result is a copy taken at this moment: its id stays useful, but later moves or
    // tag changes do not show in it.
    VaultListItem put(T type, std::string name, std::optional<std::string> folder = {}, bool favorite = false,
                      std::vector<std::string> environments = {}) {
        auto item = makeVaultItem(type, std::move(name), std::move(folder), favorite);
        item.common.environments = std::move(environments);
        // The model takes a whole list per kind, so the current list is copied, extended and set
        // again. Stored order is therefore the order of the put calls, which the manual order
        // tests rely on.
        auto items = model.items(type);
        items.push_back(item);
        model.setItems(type, std::move(items));
        return item;
    }
    // Replaces the folder list of one kind and keeps those of the other kinds, by changing one
    // entry in a copy of the whole map.
    void folders(T type, std::vector<std::string> paths) {
        auto all = model.folders();
        all[type] = std::move(paths);
        model.setFolders(std::move(all));
    }
    // Builds the bulk actions for a fixed set of ids. The last two arguments only record that
    // something was asked for, so a delete request raises the counter and removes nothing from the
    // model. Both callbacks capture the fixture, so the result must not outlive the test.
    VaultBulkActions bulk(std::set<platform::Uuid> ids) {
        return VaultBulkActions{
            model, std::move(ids), clipboard,
            [this](VaultEnvironmentBulkCreateIntent intent) { intents.push_back(intent); },
            [this] { ++deleteRequests; }};
    }
    // The stored order of the folder's items, favourites left out.
    std::vector<std::string> namesIn(T type, const std::optional<std::string>& folder) const {
        std::vector<std::string> names;
        for (const auto& item : model.items(type)) {
            // The path is compared whole: "Work" does not match an item in "Work/API", and an
            // empty optional matches only items without a folder.
            if (item.folderPath() == folder && !item.isFavorite()) {
                names.push_back(item.name());
            }
        }
        return names;
    }

    // Members are built from top to bottom and destroyed in reverse. The repository takes the
    // address of notifications, and the model is given the five objects declared above it, so the
    // model has to stay below them.
    platform::NotificationCenter notifications;
    platform::DistributedNotificationCenter distributed{
        platform::DistributedNotificationCenter::defaultFolder()};
    platform::MainExecutor executor;
    // A fixed time keeps results that depend on the clock the same from run to run.
    platform::FixedClock clock{platform::dateFromSecondsSince1970(1'800'000'000)};
    FakeVaultRepository repository{&notifications};
    VaultListViewModel model{repository, notifications, distributed, executor, clock};
    RecordingClipboard clipboard;
    std::vector<VaultEnvironmentBulkCreateIntent> intents;
    int deleteRequests = 0;
};

// MARK: header

TEST(VaultListHeaderTexts, FilterTitles) {
    // An empty filter means no kind is chosen. Favourites alone read "Favorites", while favourites
    // together with a kind put the singular word in front, as in "Favorite API Keys".
    struct Case {
        std::optional<T> filter;
        bool favorites;
        std::string title;
    };
    const std::vector<Case> cases = {
        {std::nullopt, false, "All Items"}, {T::apiKey, false, "API Keys"},
        {std::nullopt, true, "Favorites"},  {T::apiKey, true, "Favorite API Keys"},
        {T::secureNote, false, "Notes"},    {T::sshKey, true, "Favorite SSH Keys"},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(vaultFilterTitle(each.filter, each.favorites), each.title);
    }
}

TEST_F(VaultBrowserMenusTest, HeaderNormalFormSortsFiltersAndExpands) {
    // Two kinds and one favourite give the filters something to separate. "Team" is known only
    // through its item, "Empty" only through the folder list, and "Work" only as the parent of
    // "Work/API".
    put(T::password, "b", "Work/API");
    put(T::apiKey, "a", "Team", true);
    folders(T::password, {"Work/API", "Empty"});
    VaultListHeaderState state;
    int changes = 0;
    // Folder row ids are worked out before the call and passed in, so the header has to be built
    // again after each change of state to see current rows.
    const auto header = [&] {
        return vaultHeaderActionsForFolders(state, vaultFolderRowIDs(model, state), 0, {},
                                            [&] { ++changes; });
    };

    auto controls = header();
    EXPECT_EQ(titles(controls), (Titles{"Name", "Filter", "Select"}));
    EXPECT_EQ(control(controls, "Name").toolTip, "Sort: Name");
    EXPECT_EQ(control(controls, "Name").accessibilityLabel, "Sort vault items");
    EXPECT_EQ(shown(control(controls, "Name").menu), (Titles{"Name[checkmark]", "Recent"}));
    // Choosing the sort order that is already ticked must not run the change callback, hence the
    // zero right after it.
    entry(control(controls, "Name").menu, {"Name"}).action();
    EXPECT_EQ(changes, 0) << "the current sort changes nothing";
    entry(control(controls, "Name").menu, {"Recent"}).action();
    EXPECT_EQ(state.sortOrder, BrowseSortOrder::recent);

    controls = header();
    // This reference points into controls, so it may be used only until controls is assigned again
    // further down.
    const auto& filter = control(controls, "Filter");
    // The tick sits on All Items because no kind is chosen. Collapse All is disabled because no
    // folder is open yet, while Expand All is enabled because folder rows exist.
    EXPECT_EQ(shown(filter.menu),
              (Titles{"Favorites", "—", "All Items[checkmark]", "Passwords", "API Keys", "Certificates",
                      "Notes", "SSH Keys", "—", "Expand All[rectangle.expand.vertical]",
                      "!Collapse All[rectangle.compress.vertical]"}));
    EXPECT_EQ(filter.toolTip, "Filter: All Items");

    entry(filter.menu, {"Expand All"}).action();
    // Every depth, the Unfiled row too, and replacing what was there.
    EXPECT_EQ(state.expandedFolders,
              (std::set<std::string>{"folder:Empty", "folder:Team", "folder:Work", "folder:Work/API"}));
    // An id without a folder is planted by hand. Expand All has to assign the set of current rows;
    // merging them into the old set would keep this one.
    state.expandedFolders.insert("folder:Gone");
    // Index 1 is the Filter control, the second of the three titles compared above.
    entry(header()[1].menu, {"Expand All"}).action();
    EXPECT_FALSE(state.expandedFolders.contains("folder:Gone"));

    // The favourites flag and the kind are separate settings that add up, so these two choices
    // together give "Favorite API Keys".
    entry(header()[1].menu, {"Favorites"}).action();
    entry(header()[1].menu, {"API Keys"}).action();
    controls = header();
    EXPECT_EQ(control(controls, "Filter").toolTip, "Filter: Favorite API Keys");
    EXPECT_EQ(control(controls, "Filter").accessibilityValue, "Favorite API Keys");
    // Only the favourite's folder is left.
    EXPECT_EQ(allFolderRowIDs(
                  model.folderTree(state.selectedFilter, true, state.showsFavoritesOnly, state.sortOrder)),
              (Titles{"folder:Team"}));
    // The row ids that feed the header must match a tree built by hand from the same state fields,
    // otherwise Expand All would open folders the list does not show.
    EXPECT_EQ(vaultFolderRowIDs(model, state), (Titles{"folder:Team"}));

    // The state is set directly here. No certificate exists, so there are no folder rows, yet
    // expandedFolders still holds the ids from the last Expand All. That is the mix in which the
    // two entries must differ: one looks at the rows, the other at the open set.
    state.showsFavoritesOnly = false;
    state.selectedFilter = T::certificate;
    EXPECT_TRUE(allFolderRowIDs(
                    model.folderTree(state.selectedFilter, true, state.showsFavoritesOnly, state.sortOrder))
                    .empty());
    EXPECT_TRUE(vaultFolderRowIDs(model, state).empty());
    controls = header();
    EXPECT_FALSE(entry(control(controls, "Filter").menu, {"Expand All"}).enabled) << "no folder row";
    EXPECT_TRUE(entry(control(controls, "Filter").menu, {"Collapse All"}).enabled)
        << "folders that no longer show still count";
    entry(control(controls, "Filter").menu, {"Collapse All"}).action();
    EXPECT_TRUE(state.expandedFolders.empty());
}

TEST_F(VaultBrowserMenusTest, HeaderSelectionForm) {
    const auto one = put(T::password, "one");
    VaultListHeaderState state;
    // The count is handed over separately from the ids in the state, so each call has to pass a
    // number that fits them. The change callback is left empty, so Select, Deselect All and Done
    // are run without one.
    const auto header = [&](std::size_t count) {
        return vaultHeaderActionsForFolders(state, {}, count, bulk(state.selectedIDs()).controls(), {});
    };
    control(header(0), "Select").action();
    EXPECT_TRUE(state.selectionState.isActive);
    // With nothing selected the bulk controls stay in place but disabled, Deselect All is missing,
    // and Done still offers a way out of the mode.
    EXPECT_EQ(titles(header(0)), (Titles{"!Copy", "!Environment", "!Move", "!Delete…", "Done"}));

    // Focus and anchor are set along with the selection, because Deselect All has to clear all
    // three. An anchor left behind would become the start of the next extended range.
    state.selectionState.selectedIDs = {one.id};
    state.selectionState.focusedID = one.id;
    state.selectionState.anchorID = one.id;
    auto controls = header(1);
    EXPECT_EQ(titles(controls), (Titles{"Deselect All", "Copy", "Environment", "Move", "Delete…", "Done"}));
    control(controls, "Deselect All").action();
    EXPECT_TRUE(state.selectionState.isActive) << "the mode stays on";
    EXPECT_TRUE(state.selectionState.selectedIDs.empty());
    EXPECT_FALSE(state.selectionState.focusedID);
    EXPECT_FALSE(state.selectionState.anchorID);

    // Done goes further than Deselect All: it returns the whole state to its default, with the
    // mode switched off as well.
    state.selectionState.selectedIDs = {one.id};
    control(header(1), "Done").action();
    EXPECT_EQ(state.selectionState, MultiSelectState<platform::Uuid>{});
}

// MARK: bulk actions

TEST_F(VaultBrowserMenusTest, SelectionMoveMenuTicksTheSharedFolder) {
    // Passwords and API keys are given different folders, so the menus show which kind's folder
    // list they were built from.
    const auto work1 = put(T::password, "w1", "Work");
    const auto work2 = put(T::password, "w2", "Work");
    const auto loose = put(T::password, "loose");
    const auto api1 = put(T::apiKey, "k1", "Work/API");
    const auto api2 = put(T::apiKey, "k2", "Work/API");
    const auto api3 = put(T::apiKey, "k3", "Work/API");
    folders(T::password, {"Work"});
    folders(T::apiKey, {"Work/API", "a/b/c"});
    struct Case {
        const char* name;
        std::set<platform::Uuid> ids;
        Titles top;
        // The Work submenu, when there is one.
        Titles work;
    };
    // A tick needs one folder shared by the whole selection. Two items in Work plus an unfiled one
    // share none, so Work stays a plain target. Three items in Work/API share it, so API is ticked
    // and disabled inside the Work submenu, where Move Here stands for Work itself.
    const std::vector<Case> cases = {
        {"two in Work and one unfiled",
         {work1.id, work2.id, loose.id},
         {"Work[folder]", "—", "Remove from Folder[folder.badge.minus]"},
         {}},
        {"three in Work/API",
         {api1.id, api2.id, api3.id},
         {"a[folder]", "Work[folder]", "—", "Remove from Folder[folder.badge.minus]"},
         {"Move Here[folder]", "—", "!API[checkmark]"}},
        {"all unfiled", {loose.id}, {"Work[folder]", "—", "Remove from Folder[folder.badge.minus]"}, {}},
    };
    for (const auto& each : cases) {
        const auto menu = bulk(each.ids).moveMenu().content();
        EXPECT_EQ(shown(menu), each.top) << each.name;
        if (!each.work.empty()) {
            EXPECT_EQ(shown(entry(menu, {"Work"}).children), each.work) << each.name;
        }
    }
    // Only the kinds selected offer their folders, ancestors included.
    EXPECT_EQ(model.moveFolderOptionsForSelection({api1.id}),
              (Titles{"a", "a/b", "a/b/c", "Work", "Work/API"}));
    EXPECT_EQ(selectionFolderPath(model, {api1.id, api2.id}), std::optional<std::string>("Work/API"));
    // Work and Work/API are different paths even though one contains the other, so this pair has
    // no shared folder.
    EXPECT_EQ(selectionFolderPath(model, {work1.id, api1.id}), std::nullopt);

    // One action moves items of two kinds, each staying in its own kind. Only the API keys listed
    // "a/b/c" beforehand, and the password is moved there all the same.
    entry(bulk({work1.id, api1.id}).moveMenu().content(), {"a", "b", "c"}).action();
    EXPECT_EQ(namesIn(T::password, "a/b/c"), Titles{"w1"});
    EXPECT_EQ(namesIn(T::apiKey, "a/b/c"), Titles{"k1"});
    // loose has no folder already and must come through unchanged, while w1 leaves "a/b/c".
    entry(bulk({work1.id, loose.id}).moveMenu().content(), {"Remove from Folder"}).action();
    EXPECT_EQ(namesIn(T::password, std::nullopt), (Titles{"w1", "loose"}));
}

TEST_F(VaultBrowserMenusTest, MoveMenuWithoutFolders) {
    const auto only = put(T::sshKey, "deploy");
    // Without folders a disabled line takes their place, so the menu is never just a separator.
    // Remove from Folder stays enabled although the item has no folder.
    EXPECT_EQ(shown(bulk({only.id}).moveMenu().content()),
              (Titles{"!No Folders", "—", "Remove from Folder[folder.badge.minus]"}));
}

TEST_F(VaultBrowserMenusTest, BulkCopyEnvironmentAndDelete) {
    const auto key = put(T::sshKey, "deploy key");
    const auto password = put(T::password, "db-prod", "Team/API", false, {"Prod"});
    const auto both = bulk({key.id, password.id});
    const auto controls = both.controls();
    // The SSH key was put first, yet the password's line has to come first in the text. Characters
    // such as the space and the hyphen become underscores in the variable names only; the
    // reference keeps the real name, percent-encoded.
    entry(control(controls, "Copy").menuContent(), {"Shell Export"}).action();
    ASSERT_EQ(clipboard.copies.size(), 1u);
    // Kind order, not the order of the selection or the screen.
    EXPECT_EQ(clipboard.copies[0].first,
              "export db_prod='quorvel://password/db-prod/password?folder=Team%2FAPI'\n"
              "export deploy_key='quorvel://ssh/deploy%20key/privateKey'");
    // The copied lines hold references and not the stored values, and the copy is not marked
    // sensitive.
    EXPECT_FALSE(clipboard.copies[0].second);

    const auto& environments = control(controls, "Environment");
    const auto environmentMenu = environments.menuContent();
    // Only the password carries "Prod" and the SSH key has no tag, so the two disagree and the
    // control reads as mixed.
    EXPECT_EQ(environments.accessibilityValue, "Mixed environments");
    EXPECT_EQ(environments.toolTip, "Change environments for the selected items");
    // The tag one item already has is offered for the rest. Afterwards the SSH key has exactly one
    // "Prod".
    entry(environmentMenu, {"Add Tag", "Prod"}).action();
    EXPECT_EQ(model.findItem(key.id)->environments(), Titles{"Prod"});
    // A new name still has to be asked for, so this entry changes no item and only reports the
    // intent to add.
    entry(environmentMenu, {"Add Tag", "New Environment…"}).action();
    EXPECT_EQ(intents, std::vector<VaultEnvironmentBulkCreateIntent>{VaultEnvironmentBulkCreateIntent::add});

    control(controls, "Delete…").action();
    EXPECT_EQ(deleteRequests, 1);

    // With nothing selected nothing happens, even when reached.
    const auto none = bulk({});
    EXPECT_EQ(none.environmentSelection().summaryText(), "No items selected");
    // Actions are run directly here, whatever the enabled flag says, so the guard has to be inside
    // them: the delete counter, the number of copies and the tags all stay as they were.
    control(none.controls(), "Delete…").action();
    entry(control(none.controls(), "Copy").menuContent(), {"Quorvel URI"}).action();
    none.mutateEnvironments(VaultEnvironmentBulkMutation::add("QA"));
    EXPECT_EQ(deleteRequests, 1);
    EXPECT_EQ(clipboard.copies.size(), 1u);
    EXPECT_EQ(model.findItem(key.id)->environments(), Titles{"Prod"});
}

// MARK: path lines

TEST(VaultPathLines, ReferencesAndShellLines) {
    struct Case {
        T type;
        std::string name;
        std::optional<std::string> folder;
        std::string uri;
        std::string shell;
    };
    // A folder is trimmed, so " x " gives "x" and blanks alone give no query, but a blank name is
    // kept as "%20%20%20". For the variable, "9lives" gains a leading underscore because a shell
    // name cannot start with a digit, a blank name falls back to QUORVEL_REF, and the name of
    // eight bytes in four characters gives four underscores. "PATHS" shows that reserved names are
    // compared whole.
    const std::vector<Case> cases = {
        {T::password, "db-prod", "Team/API", "quorvel://password/db-prod/password?folder=Team%2FAPI",
         "export db_prod='quorvel://password/db-prod/password?folder=Team%2FAPI'"},
        {T::apiKey, "Billing Live", "Work", "quorvel://api-key/Billing%20Live/key?folder=Work",
         "export Billing_Live='quorvel://api-key/Billing%20Live/key?folder=Work'"},
        {T::secureNote, "Notes", std::nullopt, "quorvel://note/Notes/content",
         "export Notes='quorvel://note/Notes/content'"},
        {T::sshKey, "deploy key", "   ", "quorvel://ssh/deploy%20key/privateKey",
         "export deploy_key='quorvel://ssh/deploy%20key/privateKey'"},
        {T::certificate, "9lives", " x ", "quorvel://cert/9lives/certificate?folder=x",
         "export _9lives='quorvel://cert/9lives/certificate?folder=x'"},
        {T::password, "   ", std::nullopt, "quorvel://password/%20%20%20/password",
         "export QUORVEL_REF='quorvel://password/%20%20%20/password'"},
        {T::password, "\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87", std::nullopt,
         "quorvel://password/%D0%BA%D0%BB%D1%8E%D1%87/password",
         "export ____='quorvel://password/%D0%BA%D0%BB%D1%8E%D1%87/password'"},
        // Names the shell or the loader act on are never assigned.
        {T::password, "PATH", std::nullopt, "quorvel://password/PATH/password",
         "export _PATH='quorvel://password/PATH/password'"},
        {T::password, "LD_PRELOAD", std::nullopt, "quorvel://password/LD_PRELOAD/password",
         "export _LD_PRELOAD='quorvel://password/LD_PRELOAD/password'"},
        {T::password, "PATHS", std::nullopt, "quorvel://password/PATHS/password",
         "export PATHS='quorvel://password/PATHS/password'"},
    };
    for (const auto& each : cases) {
        const auto item = makeVaultItem(each.type, each.name, each.folder);
        EXPECT_EQ(vaultItemPathLine(item, QuorvelPathCopyFormat::uri), each.uri) << each.name;
        EXPECT_EQ(vaultItemPathLine(item, QuorvelPathCopyFormat::shellExport), each.shell) << each.name;
    }
    // The quoting holds for whatever the reference carries.
    EXPECT_EQ(vaultItemReferenceURI("password", "it's", "password", std::nullopt),
              "quorvel://password/it%27s/password");
}

TEST_F(VaultBrowserMenusTest, RowCopyActsForTheSelectionOnlyInsideIt) {
    const auto a = put(T::password, "a");
    const auto b = put(T::password, "b");
    const auto c = put(T::apiKey, "c");
    // The row acted on is always a; a case varies only the selection around it. The last number is
    // how many references must be copied.
    struct Case {
        const char* name;
        bool active;
        std::unordered_set<platform::Uuid> selected;
        std::size_t lines;
    };
    const std::vector<Case> cases = {
        {"one of three selected", true, {a.id, b.id, c.id}, 3},
        {"selection inactive", false, {a.id, b.id, c.id}, 1},
        {"only the row", true, {a.id}, 1},
        {"row outside the selection", true, {b.id, c.id}, 1},
    };
    for (const auto& each : cases) {
        // Emptying the record for each case lets the size check prove that several references
        // arrive in one copy call.
        clipboard.copies.clear();
        MultiSelectState<platform::Uuid> selection;
        selection.isActive = each.active;
        selection.selectedIDs = each.selected;
        copyItemPath(model, selection, a, QuorvelPathCopyFormat::uri, clipboard);
        ASSERT_EQ(clipboard.copies.size(), 1u) << each.name;
        const auto& text = clipboard.copies[0].first;
        // Lines are joined by newlines with none at the end, so three references hold two newlines
        // and the count is one higher.
        EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1, each.lines)
            << each.name;
        EXPECT_NE(text.back(), '\n');
    }
}

TEST_F(VaultBrowserMenusTest, EmptyStateShowsOnlyForAnEmptyVaultAfterLoading) {
    int adds = 0;
    int newFolders = 0;
    const auto content = vaultEmptyState([&] { ++adds; }, [&] { ++newFolders; });
    EXPECT_EQ(content.icon, "lock.shield");
    EXPECT_EQ(content.title, "Your vault is empty");
    EXPECT_EQ(content.description, "Store passwords, API keys,\ncertificates, secure notes,\nand SSH keys");
    ASSERT_TRUE(content.showsMainButton());
    ASSERT_TRUE(content.showsSecondaryButton());
    EXPECT_EQ(content.actionTitle, "Add secrets");
    EXPECT_EQ(content.secondaryActionTitle, "New Folder");
    EXPECT_EQ(content.secondarySystemImage, "folder.badge.plus");
    // The actions belong to the content object, so they can be run without a view. Each must reach
    // its own callback for the sum to be 2.
    content.action();
    content.secondaryAction();
    EXPECT_EQ(adds + newFolders, 2);

    // A new model without items already counts as an empty vault. A single item of any kind ends
    // that, here a certificate.
    EXPECT_TRUE(showsVaultEmptyState(model));
    put(T::certificate, "ca");
    EXPECT_FALSE(showsVaultEmptyState(model));
}

// MARK: manual order

TEST_F(VaultBrowserMenusTest, OrderEntriesFollowThePlaceInTheGroup) {
    const auto first = put(T::password, "first", "Work");
    const auto middle = put(T::password, "middle", "Work");
    const auto last = put(T::password, "last", "Work");
    // This item is in the same folder as the other three but is a favourite, so it must neither
    // count as their neighbour nor get neighbours itself.
    const auto alone = put(T::password, "alone", "Work", true);
    struct Case {
        platform::Uuid id;
        Titles entries;
    };
    const std::vector<Case> cases = {
        {first.id,
         {"!Move to Top[arrow.up.to.line]", "!Move Up[arrow.up]", "Move Down[arrow.down]",
          "Move to Bottom[arrow.down.to.line]"}},
        {last.id,
         {"Move to Top[arrow.up.to.line]", "Move Up[arrow.up]", "!Move Down[arrow.down]",
          "!Move to Bottom[arrow.down.to.line]"}},
        // The favourite is a group of its own.
        {alone.id,
         {"!Move to Top[arrow.up.to.line]", "!Move Up[arrow.up]", "!Move Down[arrow.down]",
          "!Move to Bottom[arrow.down.to.line]"}},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(shown(VaultItemOrderMenuItems::forItem(model, each.id).content()), each.entries);
    }
    // Move to Top turns first, middle, last into last, first, middle. Move Down then swaps last
    // with the one item below it, giving first, last, middle.
    entry(VaultItemOrderMenuItems::forItem(model, last.id).content(), {"Move to Top"}).action();
    EXPECT_EQ(namesIn(T::password, "Work"), (Titles{"last", "first", "middle"}));
    entry(VaultItemOrderMenuItems::forItem(model, last.id).content(), {"Move Down"}).action();
    EXPECT_EQ(namesIn(T::password, "Work"), (Titles{"first", "last", "middle"}));

    // middle now has two items above it, so Move Up would normally be enabled. An active search
    // disables all four entries, because the visible rows are no longer the whole group.
    model.setSearchText("m");
    EXPECT_EQ(shown(VaultItemOrderMenuItems::forItem(model, middle.id).content()),
              (Titles{"!Move to Top[arrow.up.to.line]", "!Move Up[arrow.up]", "!Move Down[arrow.down]",
                      "!Move to Bottom[arrow.down.to.line]"}));
    // Calling the callback directly goes around the disabled entry. The order must still hold, so
    // the check is not left to the menu alone.
    VaultItemOrderMenuItems::forItem(model, middle.id).onMoveToTop();
    EXPECT_EQ(namesIn(T::password, "Work"), (Titles{"first", "last", "middle"}));
}

// MARK: folder menus

TEST_F(VaultBrowserMenusTest, FolderContextMenuEntriesByFolder) {
    // The two flags say which callbacks the menu is given. An entry that needs another screen, or
    // the conversion, appears only when its callback is set and the folder suits it.
    struct Case {
        const char* name;
        std::optional<std::string> path;
        std::optional<T> kind;
        bool crossScreen;
        bool converts;
        Titles entries;
    };
    const Titles cli = {"Enable CLI Access[terminal]", "Disable CLI Access[terminal]",
                        "Generate Command...[terminal]", "—"};
    // Joins three runs of titles. The head is taken by value because it is the list that grows and
    // is returned.
    const auto with = [](Titles head, const Titles& middle, Titles tail) {
        head.insert(head.end(), middle.begin(), middle.end());
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // Copy All Paths is disabled throughout this table: the model holds no items and the menu's
    // item count is left at its default.
    const Titles shareTail = {"Share Encrypted Folder...[square.and.arrow.up]", "!Copy All Paths[link]", "—",
                              "Delete Folder[trash]"};
    // Without a path the menu is empty whatever else is set. Add Item and New Subfolder appear
    // only with a kind filter. A workspace root gets neither Rename nor Move, while a folder
    // inside it gets both. "workspaces/x" and "WORKSPACES" are no workspaces, since case counts,
    // but they are not offered the conversion either.
    const std::vector<Case> cases = {
        {"unfiled", std::nullopt, T::password, true, true, {}},
        {"workspace root", "Workspaces/Acme", T::password, true, true,
         with({"Open in Workspace Center[folder.badge.gearshape]", "—"}, cli,
              {"Add Item[plus]", "New Subfolder[folder.badge.plus]", "—",
               "Share Workspace Bundle[square.and.arrow.up]", "!Copy All Paths[link]", "—",
               "Delete Folder[trash]"})},
        {"workspace member", "Workspaces/Acme/Config", T::password, true, true,
         with({"Open in Workspace Center[folder.badge.gearshape]", "—"}, cli,
              with({"Add Item[plus]", "New Subfolder[folder.badge.plus]", "Rename Folder[pencil]",
                    "Move to Folder[folder]", "—"},
                   {}, shareTail))},
        {"member without cross-screen actions", "Workspaces/Acme/Config", std::nullopt, false, true,
         with({}, cli, shareTail)},
        {"the workspaces folder", "Workspaces", std::nullopt, true, true,
         with({}, cli,
              {"Share Workspace Bundle[square.and.arrow.up]", "!Copy All Paths[link]", "—",
               "Delete Folder[trash]"})},
        {"lower case area", "workspaces/x", std::nullopt, true, true, with({}, cli, shareTail)},
        {"upper case area", "WORKSPACES", std::nullopt, true, true, with({}, cli, shareTail)},
        {"convertible", "Projects/api", std::nullopt, true, true,
         with({"Convert to workspace…[folder.badge.gearshape]", "—"}, cli, shareTail)},
        {"without the conversion", "Projects/api", std::nullopt, true, false, with({}, cli, shareTail)},
    };
    for (const auto& each : cases) {
        VaultFolderContextMenu menu;
        menu.folderPath = each.path;
        menu.kindFilter = each.kind;
        menu.model = &model;
        menu.clipboard = &clipboard;
        if (each.crossScreen) {
            menu.openWorkspace = [](const std::string&) {};
        }
        if (each.converts) {
            menu.onConvertFolderToWorkspace = [](const std::string&) {};
        }
        EXPECT_EQ(shown(menu.content()), each.entries) << each.name;
    }
}

TEST_F(VaultBrowserMenusTest, FolderContextMenuActions) {
    // Three items lie under Team, one of them an API key. With the filter on passwords, two count,
    // one in Team itself and one in its subfolder, which is the item count set below.
    put(T::password, "db-prod", "Team/API");
    put(T::password, "web", "Team");
    put(T::apiKey, "stripe", "Team");
    folders(T::password, {"Team", "Team/API", "Other"});
    std::vector<std::string> calls;
    VaultFolderContextMenu menu;
    menu.folderPath = "Team";
    menu.itemCount = 2;
    menu.kindFilter = T::password;
    menu.model = &model;
    menu.clipboard = &clipboard;
    menu.onAddItem = [&](const std::string& path, T) { calls.push_back("add " + path); };
    menu.onNewSubfolder = [&](const std::string& path, T) { calls.push_back("subfolder " + path); };
    menu.onRename = [&](const std::string& path, T) { calls.push_back("rename " + path); };
    menu.onGenerateCommand = [&](const QuorvelCommandGeneratorRequest& request) {
        calls.push_back("command " + request.itemScope + " " + request.selectedItemType);
    };
    // The optional kind tells one kind from all kinds, and the recorded text keeps that difference
    // visible.
    menu.onShare = [&](const std::string& path, std::optional<T> type) {
        calls.push_back("share " + path + (type ? " one kind" : " every kind"));
    };
    menu.onDelete = [&](const std::string& path, std::optional<T> type) {
        calls.push_back("delete " + path + (type ? " one kind" : " every kind"));
    };
    auto content = menu.content();
    // The entries are run in this order, so calls must hold the same six in the same order.
    for (const auto* title : {"Add Item", "New Subfolder", "Rename Folder", "Generate Command...",
                              "Share Encrypted Folder...", "Delete Folder"}) {
        entry(content, {title}).action();
    }
    EXPECT_EQ(calls, (Titles{"add Team", "subfolder Team", "rename Team", "command Team password",
                             "share Team one kind", "delete Team one kind"}));

    // The copy includes the subfolder's item and leaves out "stripe", because the menu is limited
    // to passwords.
    entry(content, {"Copy All Paths", "Shell Export"}).action();
    ASSERT_EQ(clipboard.copies.size(), 1u);
    EXPECT_EQ(clipboard.copies[0].first,
              "export db_prod='quorvel://password/db-prod/password?folder=Team%2FAPI'\n"
              "export web='quorvel://password/web/password?folder=Team'");

    // The move submenu never offers the folder's own subtree.
    EXPECT_EQ(shown(entry(content, {"Move to Folder"}).children), (Titles{"Other[folder]"}));
    // Team goes inside Other and keeps its own name, and its subfolder follows, so "Team/API"
    // becomes "Other/Team/API".
    entry(content, {"Move to Folder", "Other"}).action();
    EXPECT_EQ(namesIn(T::password, "Other/Team/API"), Titles{"db-prod"});

    // The kind filter is still set to passwords here, yet the share callback must receive no kind.
    menu.folderPath = "Workspaces/Acme";
    calls.clear();
    entry(menu.content(), {"Share Workspace Bundle"}).action();
    EXPECT_EQ(calls, Titles{"share Workspaces/Acme every kind"}) << "a workspace shares every kind";
}

TEST(FolderCommandGenerator, KindsAndWorkspaceRoots) {
    // With a kind, the generator is limited to that type and selects it. The workspace root below,
    // without a kind, lists the five kinds plus "workspace" and selects the workspace.
    const auto one = commandGeneratorForFolder("Team", T::apiKey);
    EXPECT_EQ(one.title, "Generate Command");
    EXPECT_EQ(one.itemTypes, Titles{"apiKey"});
    EXPECT_EQ(one.selectedItemType, "apiKey");
    EXPECT_FALSE(one.includeAllMachines);
    const auto all = commandGeneratorForFolder("Workspaces/Acme", std::nullopt);
    EXPECT_EQ(all.itemTypes, (Titles{"password", "apiKey", "certificate", "note", "sshKey", "workspace"}));
    EXPECT_EQ(all.selectedItemType, "workspace");
    EXPECT_NE(one.id, all.id);
}

TEST(BrowseKeyboardMovement, MovesTheFocusAndExtendsRanges) {
    const auto a = platform::Uuid::random();
    const auto b = platform::Uuid::random();
    const auto c = platform::Uuid::random();
    const auto gone = platform::Uuid::random();
    // Moves follow this order, which stands for the rows on screen.
    const std::vector<platform::Uuid> rows = {a, b, c};
    using Set = std::unordered_set<platform::Uuid>;
    // What must hold after one move. The focused id is also the value the move returns.
    struct Step {
        BrowseSelectionMove move;
        bool extend;
        std::optional<platform::Uuid> focused;
        Set selected;
        bool active;
        std::optional<platform::Uuid> anchor;
    };
    struct Case {
        const char* name;
        MultiSelectState<platform::Uuid> start;
        std::vector<Step> steps;
    };
    using M = BrowseSelectionMove;
    // A start state lists active flag, selected ids, focus and anchor. Without focus, next takes
    // the first row and previous the last. Extending keeps the anchor at a while the range grows
    // to b and c; the plain move from c then leaves b alone, ends the mode and moves the anchor to
    // b. A focus that is no longer a row is replaced by the selected b, so next lands on c.
    const std::vector<Case> cases = {
        {"nothing focused, next", {}, {{M::next, false, a, {a}, false, a}}},
        {"nothing focused, previous", {}, {{M::previous, false, c, {c}, false, c}}},
        {"stops at the end",
         {false, {}, b, {}},
         {{M::next, false, c, {c}, false, c}, {M::next, false, c, {c}, false, c}}},
        {"extends from the anchor, then a plain move",
         {false, {a}, a, a},
         {{M::next, true, b, {a, b}, true, a},
          {M::next, true, c, {a, b, c}, true, a},
          {M::previous, false, b, {b}, false, b}}},
        {"a stale focus falls back to the selection",
         {true, {b}, gone, {}},
         {{M::next, false, c, {c}, false, c}}},
        {"last extending without an anchor", {false, {}, a, {}}, {{M::last, true, c, {a, b, c}, true, a}}},
    };
    for (const auto& each : cases) {
        // One copy runs through all the steps of a case, so each step starts from the result of
        // the one before.
        auto state = each.start;
        for (const auto& step : each.steps) {
            EXPECT_EQ(state.applyKeyboardMove(step.move, step.extend, rows), step.focused) << each.name;
            EXPECT_EQ(state.focusedID, step.focused) << each.name;
            EXPECT_EQ(state.selectedIDs, step.selected) << each.name;
            EXPECT_EQ(state.isActive, step.active) << each.name;
            EXPECT_EQ(state.anchorID, step.anchor) << each.name;
        }
    }
    // Without rows there is nowhere to go: the move returns nothing and leaves selection, focus
    // and anchor alone, even when asked to extend.
    MultiSelectState<platform::Uuid> untouched{true, {a}, a, b};
    const auto before = untouched;
    EXPECT_EQ(untouched.applyKeyboardMove(M::next, true, {}), std::nullopt);
    EXPECT_EQ(untouched, before);
}

} // namespace
} // namespace quorvel::vault_browser_menus_tests
