/*
 * The tests drive a list model against a fake repository that records its calls and can be told
 * which of them to fail. Work queued on the executor runs only when a test pumps it, so state
 * checked straight after an action is the model's own edit, and state checked after settling
 * includes what the store and its notifications brought. A typical test fills the repository,
 * loads, acts on the model, and compares both the lists shown and the calls recorded. Whole folder
 * trees are compared as one line of text.
 */
#include "KeysteadUI/Vault/Models/VaultListViewModel.hpp"

#include "TestSupport/VaultList/FakeVaultRepository.hpp"

#include "Platform/Notifications/DistributedNotificationCenter.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quorvel::vault_list_model_tests {
namespace {

using testing::FakeVaultRepository;
using testing::makeVaultItem;
using Row = VaultListViewModel::FolderTreeRow;
using T = VaultItemType;

// The outline in one line: a folder as its name, count and children in
// brackets, an item as its name.
std::string render(const std::vector<Row>& rows) {
    std::string text;
    for (const auto& row : rows) {
        // The space goes between rows only, so neither the line nor a bracketed group starts or
        // ends with one.
        if (!text.empty()) {
            text += " ";
        }
        // A row that has no folder is taken to be an item, which is why the other branch uses
        // item() without a check.
        if (const auto* folder = row.folder()) {
            // The count is printed as the model reports it and is not recounted from the children,
            // so a wrong subtree total shows in the text.
            text += folder->name + "(" + std::to_string(folder->itemCount) + ")";
            // Children may be absent or empty; both print no brackets, as in "Work(0)".
            if (row.children && !row.children->empty()) {
                text += "[" + render(*row.children) + "]";
            }
        } else {
            text += row.item()->name();
        }
    }
    return text;
}

// Every folder row's id at every depth, in the tree's order.
std::vector<std::string> folderIDs(const std::vector<Row>& rows) {
    std::vector<std::string> ids;
    for (const auto& row : rows) {
        // Item rows are skipped, and a folder's id goes in before those of its descendants. The
        // same sequence is expected from the model's folderRowIDs.
        if (row.folder()) {
            ids.push_back(row.id);
            // A folder without children yields an empty list here, which ends the recursion.
            const auto inner = folderIDs(row.children.value_or(std::vector<Row>{}));
            ids.insert(ids.end(), inner.begin(), inner.end());
        }
    }
    return ids;
}

// Keeps the order of the items, so comparing the result checks their sequence as well as which
// ones are there.
std::vector<std::string> names(const std::vector<VaultListItem>& items) {
    std::vector<std::string> shown;
    for (const auto& item : items) {
        shown.push_back(item.name());
    }
    return shown;
}

// Each test gets a new fixture, so items, recorded calls and failures never carry over between
// tests. Loops over cases inside one test share it and have to reset what they touch.
class VaultListModelTest : public ::testing::Test {
protected:
    // Runs passes until one finds nothing to do, because work done in one pass can queue more: a
    // stored change posts a notification, and that queues a refresh. A test that must stop between
    // the two calls runPending once instead.
    void settle() {
        while (executor.runPending() > 0) {
        }
    }
    // This leaves a "reload" in the repository's calls, so tests that count calls either clear
    // them afterwards or allow for it.
    void load() {
        model.reload();
        settle();
    }
    // Changes the repository only; the model shows the item after the next load or notification.
    VaultListItem& add(T type, std::string name, std::optional<std::string> folder = {},
                       bool favorite = false) {
        repository.put(makeVaultItem(type, std::move(name), std::move(folder), favorite));
        // The reference is to the last stored item of that kind, for setting further fields. Use
        // it before adding another item of the same kind, which may move the stored ones.
        return repository.stored[vaultKindIndex(type)].back();
    }
    // Looks in the model's lists, not in the repository, and ignores any search text. The first
    // match in kind order wins, so names looked up in a test should be unique across kinds. An
    // unknown name throws, which fails the test instead of handing back a wrong item.
    const VaultListItem& shown(const std::string& name) const {
        for (const auto type : allVaultItemTypes) {
            for (const auto& item : model.items(type)) {
                if (item.name() == name) {
                    return item;
                }
            }
        }
        throw std::logic_error("no item " + name);
    }
    // Needs the item to be loaded already, since the id is read from the model.
    platform::Uuid id(const std::string& name) const { return shown(name).id; }
    // Waits for the other process's notification to reach this one.
    void awaitLoads(std::uint64_t count) {
        // Gives up silently after five seconds; the caller's own expectation then fails. The
        // steady clock keeps the limit unaffected by changes to the system time. Each round
        // settles first, as the load itself runs on the executor.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (model.loadCount() < count && std::chrono::steady_clock::now() < until) {
            settle();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // The order of these members matters. The repository takes the address of the notification
    // centre, and the model is given the five objects declared before it, so it must be built last
    // and destroyed first.
    platform::NotificationCenter notifications;
    platform::DistributedNotificationCenter distributed{
        platform::DistributedNotificationCenter::defaultFolder()};
    platform::MainExecutor executor;
    // Time stands still, so a changed item's date can be compared with clock.now() exactly.
    platform::FixedClock clock{platform::dateFromSecondsSince1970(1'800'000'000)};
    FakeVaultRepository repository{&notifications};
    VaultListViewModel model{repository, notifications, distributed, executor, clock};
};

// MARK: loading

TEST_F(VaultListModelTest, CreatingLoadsNothingAndAKindsNotificationRefreshesEveryList) {
    // The repository is filled after the model was built and nothing is loaded, so the empty lists
    // and empty call record below show that construction reads nothing.
    add(T::password, "GitHub");
    add(T::sshKey, "deploy");
    repository.storedFolders[T::password] = {"Work"};
    EXPECT_TRUE(model.isEmpty());
    EXPECT_TRUE(model.folders().empty());
    EXPECT_FALSE(model.isLoading());
    EXPECT_FALSE(model.loadError());
    EXPECT_TRUE(repository.calls.empty());

    // The secure note kind is announced although the stored items are a password and an SSH key;
    // both must still appear.
    notifications.post(std::string(vaultItemKind(T::secureNote).changeName));
    EXPECT_TRUE(model.isEmpty()) << "the notification is handled on a later turn";
    settle();
    // A notification from this process ends in one refreshIfNeeded for all kinds, while changes
    // from other processes and model.reload() end in "reload".
    EXPECT_EQ(repository.calls, std::vector<std::string>{"refreshIfNeeded"});
    EXPECT_EQ(names(model.passwords()), std::vector<std::string>{"GitHub"});
    EXPECT_EQ(names(model.sshKeys()), std::vector<std::string>{"deploy"});
    EXPECT_EQ(model.folders().at(T::password), std::vector<std::string>{"Work"});
}

TEST_F(VaultListModelTest, OtherProcessesChangesReloadInFullAndOwnEchoesNone) {
    struct Case {
        const char* name;
        std::optional<platform::json::Json> userInfo;
        bool reloads;
    };
    // Only a numeric pid equal to the repository's own marks an echo. A missing pid, or the same
    // number sent as text, still reloads, so a sender that cannot be identified costs a load
    // instead of leaving the list stale.
    const std::vector<Case> cases = {
        {"own pid", platform::json::Json{{"pid", repository.ownPID}}, false},
        {"another pid", platform::json::Json{{"pid", repository.ownPID + 1}}, true},
        {"no pid", std::nullopt, true},
        {"pid as text", platform::json::Json{{"pid", std::to_string(repository.ownPID)}}, true},
    };
    for (const auto& each : cases) {
        repository.calls.clear();
        // The load count keeps growing across the cases, so each one is measured from its own
        // starting value.
        const auto before = model.loadCount();
        distributed.post(std::string(VaultListViewModel::externalDidChange), std::string("app.quorvel.vault"),
                         each.userInfo);
        if (each.reloads) {
            awaitLoads(before + 1);
            EXPECT_EQ(repository.calls, std::vector<std::string>{"reload"}) << each.name;
        } else {
            // Nothing is to happen: give the delivery time to arrive.
            for (int turn = 0; turn < 30; ++turn) {
                // Thirty rounds of ten milliseconds wait at least 0.3 seconds. Waiting with
                // awaitLoads would use up its full five seconds, because no load is expected.
                settle();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_EQ(model.loadCount(), before) << each.name;
            EXPECT_TRUE(repository.calls.empty()) << each.name;
        }
    }
}

TEST_F(VaultListModelTest, AFailedLoadKeepsTheListAndTheNextLoadClearsTheError) {
    add(T::apiKey, "Stripe");
    load();
    // With the store emptied, a failed load that still replaced the list would lose "Stripe". The
    // later successful load does lose it, which shows that the emptied store is what gets read.
    repository.stored = {};
    repository.failing = {"reload"};
    load();
    EXPECT_EQ(model.loadError(), std::optional<std::string>("reload failed"));
    EXPECT_EQ(names(model.apiKeys()), std::vector<std::string>{"Stripe"});
    EXPECT_FALSE(model.isLoading());
    repository.failing.clear();
    load();
    EXPECT_FALSE(model.loadError());
    EXPECT_TRUE(model.apiKeys().empty());
}

// MARK: filtering

TEST_F(VaultListModelTest, SearchLooksOnlyInEachKindsNamedFieldsAndTags) {
    {
        auto& password = add(T::password, "GitHub");
        password.setText("username", "octo cat");
        password.setText("notes", "zebra");
    }
    {
        auto& apiKey = add(T::apiKey, "Stripe");
        apiKey.setText("website", "https://stripe.com");
        apiKey.common.environments = {"Production"};
    }
    add(T::certificate, "Root CA").setText("subject", "CN=intranet");
    add(T::secureNote, "Recovery codes").common.folderPath = "zebra";
    {
        auto& ssh = add(T::sshKey, "deploy");
        ssh.setText("comment", "ci@build");
        ssh.setText("fingerprint", "SHA256:abc");
        ssh.setText("publicKey", "ssh-ed25519 AAAAzebra");
    }
    load();

    struct Case {
        std::string search;
        std::vector<std::string> found;
    };
    // The search text is one substring, compared without regard to case and neither trimmed nor
    // split. "octo cat" finds the username while "octocat" does not, and "hub " misses "GitHub"
    // because of its trailing space. A single space is a real search: it matches the username
    // "octo cat", "Root CA" and "Recovery codes", and leaves out "Stripe" and "deploy".
    const std::vector<Case> cases = {
        {"", {"GitHub", "Stripe", "Root CA", "Recovery codes", "deploy"}},
        {"OCTO", {"GitHub"}},
        {"octo cat", {"GitHub"}},
        {"octocat", {}},
        {"STRIPE.COM", {"Stripe"}},
        {"duct", {"Stripe"}}, // in a tag, in another case
        {"intranet", {"Root CA"}},
        {"codes", {"Recovery codes"}},
        {"sha256", {"deploy"}},
        {"zebra", {}}, // notes, folders and public keys are not searched
        {" ", {"GitHub", "Root CA", "Recovery codes"}},
        {"hub ", {}},
    };
    for (const auto& each : cases) {
        model.setSearchText(each.search);
        std::vector<std::string> found;
        // Results are gathered kind by kind, so the expected lists follow the order of the kinds:
        // password, API key, certificate, note, SSH key.
        for (const auto type : allVaultItemTypes) {
            for (const auto& name : names(model.filteredItems(type))) {
                found.push_back(name);
            }
        }
        EXPECT_EQ(found, each.found) << "\"" << each.search << "\"";
        // The total and the emptiness describe the whole vault, so they stay the same even for a
        // search that finds nothing.
        EXPECT_EQ(model.totalItemCount(), 5);
        EXPECT_FALSE(model.isEmpty());
    }
}

TEST_F(VaultListModelTest, AVaultWithFoldersButNoItemsIsEmpty) {
    repository.storedFolders[T::password] = {"Work"};
    load();
    // Emptiness looks at items alone. The stored folder still gives the outline a row, with a
    // count of 0.
    EXPECT_TRUE(model.isEmpty());
    EXPECT_EQ(model.totalItemCount(), 0);
    EXPECT_EQ(render(model.folderTree(std::nullopt, true, false, std::nullopt)), "Work(0)");
}

// MARK: folder tree

TEST_F(VaultListModelTest, TheOutlineBuildsFoldersCountsAndTheUnfiledRow) {
    struct Case {
        const char* name;
        // Kind, name, folder path and favourite flag, in the order in which add takes them.
        std::vector<std::tuple<T, std::string, std::optional<std::string>, bool>> items;
        // Folders stored in their own right. A path used by an item need not be listed here,
        // because the tree makes its folders from the item.
        VaultListFolders folders;
        std::optional<T> type;
        // When set, folders left without a favourite disappear: "Work/Clients" and "Empty" are
        // stored in that case, yet only "Work(1)[A]" remains.
        bool favoritesOnly;
        // Without a value the manual order applies, in which favourites lead.
        std::optional<BrowseSortOrder> order;
        std::string outline;
    };
    // Counts cover the subtree: in "Work(2)[Sub(1)[deep] top]" the item deep counts in both
    // folders. Path parts are trimmed and blank ones dropped, so " Work / Cloud " and
    // "Work//Cloud" are one folder, and " / " is no folder at all. Case still matters: "work"
    // stays apart from "Work". "Workspaces" leads only at the top and only in that spelling; under
    // banana it sorts after Apple. Manual order gives "fav n1 n2 n3", while name order ignores
    // both the flag and case: "a b b C".
    const std::vector<Case> cases = {
        {"nothing", {}, {}, std::nullopt, false, std::nullopt, ""},
        {"folders made on the fly",
         {{T::password, "A", "Work/Cloud", false}},
         {},
         T::password,
         false,
         std::nullopt,
         "Work(1)[Cloud(1)[A]]"},
        {"empty folders listed",
         {},
         {{T::password, {"Work/Clients"}}},
         T::password,
         false,
         std::nullopt,
         "Work(0)[Clients(0)]"},
        {"empty folders pruned for favourites",
         {{T::password, "A", "Work", true}},
         {{T::password, {"Work/Clients", "Empty"}}},
         T::password,
         true,
         std::nullopt,
         "Work(1)[A]"},
        {"unfiled last, blank paths unfiled",
         {{T::password, "A", std::nullopt, false},
          {T::password, "B", " / ", false},
          {T::password, "C", "", false},
          {T::password, "D", "Zed", false}},
         {},
         T::password,
         false,
         std::nullopt,
         "Zed(1)[D] Unfiled(3)[A B C]"},
        {"Workspaces first at the top only",
         {{T::password, "A", "banana/Workspaces", false}, {T::password, "B", "banana/Apple", false}},
         {{T::password, {"Apple", "Workspaces", "workspaces"}}},
         T::password,
         false,
         std::nullopt,
         "Workspaces(0) Apple(0) banana(2)[Apple(1)[B] Workspaces(1)[A]] workspaces(0)"},
        {"spelling of one folder",
         {{T::password, "A", " Work / Cloud ", false},
          {T::password, "B", "Work//Cloud", false},
          {T::password, "C", "work", false}},
         {{T::password, {"Work", " Work ", "Work/"}}},
         T::password,
         false,
         std::nullopt,
         "Work(2)[Cloud(2)[A B]] work(1)[C]"},
        {"all kinds share folders",
         {{T::password, "pw", "Infra", false}, {T::sshKey, "key", "Infra", false}},
         {{T::sshKey, {"Infra"}}},
         std::nullopt,
         false,
         std::nullopt,
         "Infra(2)[pw key]"},
        {"one kind only",
         {{T::password, "pw", "Infra", false}, {T::sshKey, "key", "Infra", false}},
         {},
         T::sshKey,
         false,
         std::nullopt,
         "Infra(1)[key]"},
        {"subfolders before items",
         {{T::password, "top", "Work", false}, {T::password, "deep", "Work/Sub", false}},
         {},
         T::password,
         false,
         std::nullopt,
         "Work(2)[Sub(1)[deep] top]"},
        {"manual order puts favourites first",
         {{T::password, "n1", "W", false},
          {T::password, "n2", "W", false},
          {T::password, "n3", "W", false},
          {T::password, "fav", "W", true}},
         {},
         T::password,
         false,
         std::nullopt,
         "W(4)[fav n1 n2 n3]"},
        {"name order ignores favourites",
         {{T::password, "b", "W", false},
          {T::password, "C", "W", false},
          {T::password, "a", "W", true},
          {T::password, "b", "W", true}},
         {},
         T::password,
         false,
         BrowseSortOrder::name,
         "W(4)[a b b C]"},
    };
    for (const auto& each : cases) {
        // Both stores are replaced and loaded again for each case, otherwise the previous case's
        // rows would appear in this outline.
        repository.stored = {};
        repository.storedFolders = each.folders;
        for (const auto& [type, name, folder, favorite] : each.items) {
            add(type, name, folder, favorite);
        }
        load();
        const auto tree = model.folderTree(each.type, true, each.favoritesOnly, each.order);
        EXPECT_EQ(render(tree), each.outline) << each.name;
        // The ids must match the tree's in the same sequence, although this call takes no sort
        // order. The order chosen for items must therefore leave the order of folders alone.
        EXPECT_EQ(model.folderRowIDs(each.type, true, each.favoritesOnly), folderIDs(tree)) << each.name;
    }
}

TEST_F(VaultListModelTest, RowIdentifiersAndRecentOrderKeepStoredOrderOnTies) {
    add(T::apiKey, "first", "Work/Clients");
    add(T::apiKey, "second", "Work/Clients");
    add(T::apiKey, "loose");
    load();
    // The test gives the items no dates of their own, and "first" is expected to stay before
    // "second", as they were stored.
    const auto rows = model.folderTree(T::apiKey, true, false, BrowseSortOrder::recent);
    // An assertion, because the lines below index into the rows and must not run on a shorter
    // list.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, "folder:Work");
    EXPECT_EQ((*rows[0].children)[0].id, "folder:Work/Clients");
    // The prefixes keep folder rows and item rows apart. The item part is the UUID in upper case,
    // so code that builds such an id has to use the same form.
    EXPECT_EQ((*(*rows[0].children)[0].children)[0].id, "item:" + id("first").uppercaseString());
    EXPECT_EQ(render(rows), "Work(2)[Clients(2)[first second]] Unfiled(1)[loose]");
    EXPECT_EQ(rows[1].id, VaultListViewModel::unfiledRowID);
    EXPECT_TRUE(rows[1].isUnfiled());
    // The unfiled row answers folder() like any folder row, so code that handles folder rows must
    // allow for a missing full path.
    EXPECT_FALSE(rows[1].folder()->fullPath);
}

TEST_F(VaultListModelTest, SearchRowsShowOnlyFoldersWithMatchesOneLevelAboveThem) {
    add(T::password, "alpha", "Work");
    add(T::password, "beta");
    add(T::password, "gamma", "Other");
    repository.storedFolders[T::password] = {"Empty/Inner"};
    load();
    // The letter occurs in alpha, beta and gamma, so all three items match, and only the stored
    // "Empty/Inner" has nothing to show.
    model.setSearchText("a");
    std::vector<std::string> flat;
    for (const auto& row : model.searchPresentationRows(T::password, false, std::nullopt)) {
        flat.push_back(std::to_string(row.depth) + " " +
                       (row.row.folder() ? row.row.id : row.row.item()->name()));
    }
    // Folders come by name, Other before Work, although Work was added first. The unfiled beta
    // comes last at depth 1 like the others, with no heading row of its own.
    EXPECT_EQ(flat,
              (std::vector<std::string>{"0 folder:Other", "1 gamma", "0 folder:Work", "1 alpha", "1 beta"}));
}

TEST_F(VaultListModelTest, AFoldersContentsIgnoreTheSearchAndNeighbouringNames) {
    add(T::password, "in", "Work");
    add(T::sshKey, "below", "Work/Cloud");
    add(T::password, "beside", "Workshop");
    add(T::password, "loose");
    load();
    // No item matches this text, so whatever the calls below return was read from the full lists.
    model.setSearchText("nothing matches");
    // The path is trimmed first and then compared at slashes: "Work/Cloud" lies inside "Work",
    // while "Workshop" only begins with the same letters.
    EXPECT_EQ(names(model.itemsInFolder(std::string(" Work "), std::nullopt)),
              (std::vector<std::string>{"in", "below"}));
    EXPECT_EQ(names(model.itemsInFolder(std::string("Work"), T::password)), std::vector<std::string>{"in"});
    // A path with no parts left returns nothing; it stands neither for the unfiled items nor for
    // the whole vault.
    EXPECT_TRUE(model.itemsInFolder(std::string("/"), std::nullopt).empty());
}

TEST(VaultListPaths, NormalisingParentsAndWorkspaceRoots) {
    EXPECT_EQ(VaultListViewModel::normalizedFolderPath(std::string("  Work / Clients ")), "Work/Clients");
    EXPECT_EQ(VaultListViewModel::normalizedFolderPath(std::string("Work//Clients")), "Work/Clients");
    // When no part is left the result is empty, the same as for an item without a folder, so
    // callers have one case to handle.
    EXPECT_FALSE(VaultListViewModel::normalizedFolderPath(std::string(" / ")));
    EXPECT_FALSE(VaultListViewModel::normalizedFolderPath(std::nullopt));
    // The list is normalised, sorted and freed of duplicates: " a" and "a/" become one "a", the
    // blank entry goes, and the second "b" is dropped. "B" is a different folder and sorts after
    // "b".
    EXPECT_EQ(VaultListViewModel::normalizedFolderList({"b", " a", "B", "a/", "", "b"}),
              (std::vector<std::string>{"a", "b", "B"}));
    // The path is normalised to "a/b/c" before its last part is cut off. A single part has no
    // parent.
    EXPECT_EQ(VaultListViewModel::parentFolderPath(std::string(" a / b /c")), "a/b");
    EXPECT_FALSE(VaultListViewModel::parentFolderPath(std::string("a")));
    EXPECT_FALSE(VaultListViewModel::parentFolderPath(std::string("/")));
    // A root is the first two parts of the path, so "Workspaces/api/x" gives "Workspaces/api".
    // "Workspaces" alone has no second part and gives none.
    EXPECT_EQ(VaultListViewModel::workspaceFolderRoots(
                  {std::string("Workspaces/api/x"), std::string("Workspaces/web")}),
              (std::set<std::string>{"Workspaces/api", "Workspaces/web"}));
    EXPECT_TRUE(VaultListViewModel::workspaceFolderRoots({std::string("Workspaces")}).empty());
    // One path outside a workspace, here a missing one, empties the whole answer, even though the
    // other path has a root.
    EXPECT_TRUE(
        VaultListViewModel::workspaceFolderRoots({std::string("Workspaces/api"), std::nullopt}).empty());
    EXPECT_TRUE(VaultListViewModel::workspaceFolderRoots({}).empty());
}

// MARK: folder management

TEST_F(VaultListModelTest, CreatingAFolderStoresItOnceHoweverItIsSpelled) {
    model.createFolder("Team / API ", T::password);
    // Read before settling: the model lists the normalised path at once, and the store is told
    // afterwards.
    EXPECT_EQ(model.folders().at(T::password), std::vector<std::string>{"Team/API"});
    settle();
    EXPECT_EQ(repository.count("addFolder Team/API"), 1u);
    repository.calls.clear();
    // Another spelling of the folder just made, then two paths that come to nothing. None of them
    // reaches the store.
    model.createFolder("Team/API/", T::password);
    model.createFolder("", T::password);
    model.createFolder("/", T::apiKey);
    settle();
    EXPECT_EQ(repository.count("addFolder"), 0u);
    // A refused path must not leave an empty entry behind for the kind.
    EXPECT_FALSE(model.folders().contains(T::apiKey));
}

TEST_F(VaultListModelTest, RenamingRewritesTheSubtreeOfOneKind) {
    // "a/bc" shares the text "a/b" without lying inside it, and "c" is already there when the
    // rename targets it.
    repository.storedFolders[T::password] = {"a", "a/b", "a/b/x", "a/bc", "c"};
    add(T::password, "in b", "a/b");
    add(T::password, "in x", "a/b/x");
    add(T::password, "in bc", "a/bc");
    add(T::sshKey, "other kind", "a/b");
    load();
    // Renames that must do nothing: into the folder's own subtree, to the same name once trimmed,
    // and from an empty path.
    for (const auto& [from, to] :
         std::vector<std::pair<std::string, std::string>>{{"a", "a/b"}, {"a", " a "}, {"", "b"}}) {
        model.renameFolder(from, to, T::password);
    }
    settle();
    EXPECT_EQ(repository.count("saveFolders"), 0u);

    // The leading "a/b" is replaced for the folder and all below it: "a/b" becomes "c" and merges
    // with the stored one, and "a/b/x" becomes "c/x". The checks up to the next settle see the
    // model's own edit.
    model.renameFolder("a/b", "c", T::password);
    EXPECT_EQ(model.folders().at(T::password), (std::vector<std::string>{"a", "a/bc", "c", "c/x"}));
    EXPECT_EQ(shown("in b").folderPath(), "c");
    EXPECT_EQ(shown("in x").folderPath(), "c/x");
    EXPECT_EQ(shown("in bc").folderPath(), "a/bc");
    // Same path but another kind, and the rename was for passwords only.
    EXPECT_EQ(shown("other kind").folderPath(), "a/b");
    settle();
    // One move for each of the two items whose path changed, and a single write of the folder
    // list.
    EXPECT_EQ(repository.count("moveItem"), 2u);
    EXPECT_EQ(repository.count("saveFolders"), 1u);
}

TEST_F(VaultListModelTest, MovingFoldersGoesByWayOfRenames) {
    repository.storedFolders[T::secureNote] = {"a", "x/a", "a/b"};
    load();
    // With this off, moves change the model's list only; the counts at the end confirm that the
    // repository was not called.
    model.shouldPersistFolderChanges = false;
    // Refused moves leave the list as it was loaded.
    model.moveFolder("a", std::string("a/b"), T::secureNote);
    EXPECT_EQ(model.folders().at(T::secureNote), (std::vector<std::string>{"a", "x/a", "a/b"}));
    // "a" is at the top already, so its new path equals the old one. The list keeps its loaded,
    // unsorted order, which shows that it was not rewritten.
    model.moveFolder("a", std::nullopt, T::secureNote);
    EXPECT_EQ(model.folders().at(T::secureNote), (std::vector<std::string>{"a", "x/a", "a/b"}));
    // At the top "x/a" becomes "a", which exists, so the two merge into one entry.
    model.moveFolder("x/a", std::nullopt, T::secureNote);
    EXPECT_EQ(model.folders().at(T::secureNote), (std::vector<std::string>{"a", "a/b"}));
    settle();
    EXPECT_EQ(repository.count("saveFolders"), 0u);
    EXPECT_EQ(repository.count("moveItem"), 0u);
}

TEST_F(VaultListModelTest, DeletingAFolderRemovesItsItemsOfEveryKind) {
    repository.storedFolders[T::password] = {"a/b", "a/bc"};
    repository.storedFolders[T::apiKey] = {"a/b/c"};
    add(T::password, "in b", "a/b");
    add(T::apiKey, "in c", "a/b/c");
    add(T::password, "in bc", "a/bc");
    add(T::sshKey, "in a", "a");
    add(T::sshKey, "loose");
    load();
    // The path is trimmed, and no kind means every kind. "a/b" and what lies below it go, while
    // the neighbour "a/bc" and the parent "a" keep their items.
    model.deleteFolder(" a/b ", std::nullopt);
    EXPECT_EQ(names(model.allItemsInKindOrder()), (std::vector<std::string>{"in bc", "in a", "loose"}));
    EXPECT_EQ(model.folders().at(T::password), std::vector<std::string>{"a/bc"});
    // A kind whose last folder is removed loses its entry altogether, so readers must not expect
    // every kind as a key.
    EXPECT_FALSE(model.folders().contains(T::apiKey));
    settle();
    // The store is called once for each of the five kinds, including those with nothing in the
    // folder.
    EXPECT_EQ(repository.count("deleteFolder a/b"), 5u);
}

TEST_F(VaultListModelTest, AFailedStoreReloadsAndThenShowsTheFailure) {
    struct Case {
        const char* name;
        // The repository call that is made to fail. Reloading is left working, so the model can
        // recover from the store.
        std::string failing;
        std::function<void(VaultListViewModel&, const platform::Uuid&)> act;
    };
    const std::vector<Case> cases = {
        {"rename", "moveItem",
         [](auto& model, const auto&) { model.renameFolder("Work", "Job", T::password); }},
        {"delete", "deleteFolder",
         [](auto& model, const auto&) { model.deleteFolder("Work", std::nullopt); }},
        {"move", "moveItem", [](auto& model, const auto& id) { model.moveItems({id}, std::string("Else")); }},
        {"cli", "disableCLIAccess",
         [](auto& model, const auto& id) { model.disableCLIAccess(std::set<platform::Uuid>{id}); }},
        {"tags", "applyEnvironmentMutation",
         [](auto& model, const auto& id) {
             model.setEnvironments({id}, VaultEnvironmentBulkMutation::add("staging"));
         }},
    };
    for (const auto& each : cases) {
        repository.stored = {};
        // Access starts switched on so that the "cli" case has something to change; a request that
        // changes nothing would not reach the store.
        add(T::password, "GitHub", "Work").common.isCliEnabled = true;
        load();
        repository.failing = {each.failing};
        // Cleared after loading, so the one "reload" counted below is the recovery after the
        // failure.
        repository.calls.clear();
        each.act(model, id("GitHub"));
        settle();
        EXPECT_EQ(repository.count("reload"), 1u) << each.name;
        // A successful load clears the error, so the failure has to be set after the recovery
        // load, or the user would never see it.
        ASSERT_TRUE(model.loadError()) << each.name;
        EXPECT_NE(model.loadError()->find("failed"), std::string::npos) << each.name;
        // These three checks cover all the cases: whatever the action changed in advance is back
        // to what the store holds.
        EXPECT_EQ(shown("GitHub").folderPath(), "Work") << each.name;
        EXPECT_TRUE(shown("GitHub").isCliEnabled()) << each.name;
        EXPECT_TRUE(shown("GitHub").environments().empty()) << each.name;
        repository.failing.clear();
    }
}

// MARK: placement and moves

TEST_F(VaultListModelTest, MovesRegisterTheTargetAndSkipWhatIsAlreadyThere) {
    add(T::password, "same", "Work");
    add(T::password, "padded", " Work ");
    add(T::sshKey, "key");
    add(T::apiKey, "filed", "Old");
    load();
    model.moveItems({id("same")}, std::string("Work"));
    settle();
    EXPECT_EQ(repository.count("moveItem"), 0u);
    // Nothing moved, so the target is not registered either. It also shows that folders() lists
    // stored folders and does not collect them from the items.
    EXPECT_FALSE(model.folders().contains(T::password));

    // " Work " is the same folder but different text, so that item is moved to get the plain
    // spelling. "same" is skipped, which leaves two moves for three ids.
    model.moveItems({id("padded"), id("key"), id("same")}, std::string("Work"));
    EXPECT_EQ(shown("padded").folderPath(), "Work");
    EXPECT_EQ(shown("key").folderPath(), "Work");
    // The target is registered for the kind of each item that moved, here for passwords and SSH
    // keys.
    EXPECT_EQ(model.folders().at(T::password), std::vector<std::string>{"Work"});
    EXPECT_EQ(model.folders().at(T::sshKey), std::vector<std::string>{"Work"});
    settle();
    EXPECT_EQ(repository.count("moveItem"), 2u);
    EXPECT_EQ(repository.count("inOneChange"), 1u) << "a selection is stored as one change";

    // One the store refuses keeps neither the others from being stored nor
    // its failure from being shown.
    repository.failing = {"moveItem key -> Archive"};
    model.moveItems({id("padded"), id("key")}, std::string("Archive"));
    // The store's own turn; the reload its stored move announces comes on
    // the next.
    executor.runPending();
    EXPECT_EQ(repository.count("inOneChange"), 2u);
    EXPECT_EQ(shown("padded").folderPath(), "Archive");
    // After this single turn the refused item is back in its old folder, while the accepted one
    // keeps its new place.
    EXPECT_EQ(shown("key").folderPath(), "Work");
    EXPECT_EQ(model.loadError(), "moveItem key -> Archive failed");
    repository.failing.clear();
    settle();

    // Each of these normalises to no folder, which means moving the item out to the top level. No
    // folder is registered for that.
    for (const auto* top : {"/", "", " / "}) {
        model.moveItems({id("filed")}, std::string(top));
        EXPECT_FALSE(shown("filed").folderPath()) << top;
    }
    EXPECT_FALSE(model.folders().contains(T::apiKey));
}

TEST_F(VaultListModelTest, FolderOptionsForItemsSelectionsAndFolders) {
    repository.storedFolders[T::password] = {"a/b/c"};
    repository.storedFolders[T::apiKey] = {"a", "a/b", "ab", "c"};
    add(T::password, "pw");
    add(T::apiKey, "key");
    load();
    // Only "a/b/c" is stored for passwords, yet its parents are offered too, since an item can be
    // moved into them.
    EXPECT_EQ(model.moveFolderOptions(T::password), (std::vector<std::string>{"a", "a/b", "a/b/c"}));
    EXPECT_EQ(model.moveFolderOptionsForItem(id("key")), (std::vector<std::string>{"a", "a/b", "ab", "c"}));
    // A mixed selection is offered the folders of all its kinds together, without duplicates.
    EXPECT_EQ(model.moveFolderOptionsForSelection({id("pw"), id("key")}),
              (std::vector<std::string>{"a", "a/b", "a/b/c", "ab", "c"}));
    EXPECT_TRUE(model.moveFolderOptionsForSelection({}).empty());
    EXPECT_TRUE(model.moveFolderOptionsForSelection({platform::Uuid::random()}).empty());
    // A folder cannot go into itself or its own subtree, so "a" and "a/b" are left out. "ab" only
    // looks alike and stays.
    EXPECT_EQ(model.moveFolderOptionsExcluding("a", T::apiKey), (std::vector<std::string>{"ab", "c"}));
    EXPECT_TRUE(model.folderHasSubfolders("a", T::password));
    EXPECT_FALSE(model.folderHasSubfolders("a/b/c", T::password));
    EXPECT_FALSE(model.folderHasSubfolders("c", T::apiKey));
    // This form takes the kind from the item; an id that is not in the list has no kind and
    // answers false.
    EXPECT_TRUE(model.folderHasSubfolders("a", id("key")));
    EXPECT_FALSE(model.folderHasSubfolders("a", platform::Uuid::random()));
    EXPECT_FALSE(model.itemType(platform::Uuid::random()));
    EXPECT_EQ(model.itemType(id("key")), T::apiKey);
}

TEST_F(VaultListModelTest, CopiesGoThroughTheStoreAndShowUpOnItsNotification) {
    add(T::secureNote, "plan", "Work");
    load();
    model.copyItems({id("plan"), platform::Uuid::random()}, std::string(" Archive "));
    // The copy is not added in advance. It appears once the store has made it and its notification
    // has been handled.
    EXPECT_EQ(model.notes().size(), 1u);
    settle();
    // The unknown id is passed on as well, so one real item gives two calls. The target arrives
    // trimmed.
    EXPECT_EQ(repository.count("duplicateItem -> Archive"), 2u);
    repository.failing = {"duplicateItem"};
    model.copyItems({id("plan")}, std::nullopt);
    settle();
    EXPECT_EQ(model.loadError(), std::optional<std::string>("duplicateItem failed"));
    // Nothing was changed in advance, so a failed copy has nothing to take back and only the error
    // is set.
    EXPECT_EQ(repository.count("reload"), 1u) << "only the first load";
}

// MARK: manual order

TEST_F(VaultListModelTest, ManualMovesStayAmongPeers) {
    struct Case {
        const char* name;
        // Name, folder path and favourite flag; all items here are passwords.
        std::vector<std::tuple<std::string, std::optional<std::string>, bool>> items;
        std::string moved;
        BrowseSelectionMove direction;
        std::vector<std::string> after;
        // Whether the move should write the order. A move that leaves the item where it is writes
        // nothing.
        bool stores;
    };
    using M = BrowseSelectionMove;
    // Peers are items in the same folder with the same favourite flag, and a move steps over
    // everything in between. In A, B (folder F), C, moving C up puts it before its peer A, giving
    // C A B; moving A down puts it after C, giving B C A. In Work, B goes past C to land after D.
    // " Work/ " counts as "Work", so D can go to the top of that folder.
    const std::vector<Case> cases = {
        {"up past another folder",
         {{"A", {}, false}, {"B", "F", false}, {"C", {}, false}},
         "C",
         M::previous,
         {"C", "A", "B"},
         true},
        {"down past another folder",
         {{"A", {}, false}, {"B", "F", false}, {"C", {}, false}},
         "A",
         M::next,
         {"B", "C", "A"},
         true},
        {"favourite comes first",
         {{"N1", "W", false}, {"F1", "W", true}, {"N2", "W", false}},
         "N2",
         M::previous,
         {"F1", "N2", "N1"},
         true},
        {"down in Work",
         {{"A", "Work", false}, {"B", "Work", false}, {"C", {}, false}, {"D", "Work", false}},
         "B",
         M::next,
         {"A", "C", "D", "B"},
         true},
        {"to the top of Work",
         {{"A", "Work", false}, {"B", "Work", false}, {"C", {}, false}, {"D", " Work/ ", false}},
         "D",
         M::first,
         {"D", "A", "B", "C"},
         true},
        {"first peer up", {{"A", {}, false}, {"B", {}, false}}, "A", M::previous, {"A", "B"}, false},
        {"first peer to the top", {{"A", {}, false}, {"B", {}, false}}, "A", M::first, {"A", "B"}, false},
        {"last peer down", {{"A", {}, false}, {"B", {}, false}}, "B", M::last, {"A", "B"}, false},
        {"no favourite above", {{"F", {}, true}, {"N", {}, false}}, "N", M::previous, {"F", "N"}, false},
    };
    for (const auto& each : cases) {
        repository.stored = {};
        for (const auto& [name, folder, favorite] : each.items) {
            add(T::password, name, folder, favorite);
        }
        load();
        repository.calls.clear();
        model.moveItem(id(each.moved), each.direction);
        EXPECT_EQ(names(model.passwords()), each.after) << each.name;
        // Counted without settling first, so the order is stored within the move itself.
        EXPECT_EQ(repository.count("saveAllMetadata"), each.stores ? 1u : 0u) << each.name;
    }
}

TEST_F(VaultListModelTest, OrderAvailabilityFollowsPeersAndTheSearch) {
    add(T::apiKey, "other folder", "X");
    add(T::apiKey, "first");
    add(T::apiKey, "last");
    add(T::apiKey, "X tail", "X");
    add(T::apiKey, "lonely favourite", {}, true);
    load();
    // "first" and "last" are the ends among the unfiled items, although items of folder X lie
    // outside them in the list.
    EXPECT_FALSE(model.canMoveUp(id("first")));
    EXPECT_TRUE(model.canMoveDown(id("first")));
    EXPECT_TRUE(model.canMoveUp(id("last")));
    EXPECT_FALSE(model.canMoveDown(id("last")));
    // The only favourite has no peers, so it can move neither way.
    EXPECT_FALSE(model.canMoveUp(id("lonely favourite")));
    EXPECT_FALSE(model.canMoveDown(id("lonely favourite")));
    EXPECT_FALSE(model.canMoveUp(platform::Uuid::random()));
    // A single space is enough to count as a search, and reordering is off while one is active.
    // Both answers below were true a moment ago.
    model.setSearchText(" ");
    EXPECT_FALSE(model.canMoveUp(id("last")));
    EXPECT_FALSE(model.canMoveDown(id("first")));
    // The move itself is refused too, so a caller that skips the availability checks cannot
    // reorder a filtered list.
    model.moveItem(id("first"), BrowseSelectionMove::next);
    EXPECT_EQ(names(model.apiKeys())[1], "first");
    EXPECT_EQ(repository.count("saveAllMetadata"), 0u);
}

TEST_F(VaultListModelTest, OrderIsKeptLocalWithoutPersistenceAndAFailedStoreIsShown) {
    add(T::sshKey, "A");
    add(T::sshKey, "B");
    load();
    // With this off the new order shows in the list but is not written.
    model.shouldPersistVaultItemOrder = false;
    model.moveItem(id("A"), BrowseSelectionMove::last);
    EXPECT_EQ(names(model.sshKeys()), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(repository.count("saveAllMetadata"), 0u);
    model.shouldPersistVaultItemOrder = true;
    repository.failing = {"saveAllMetadata"};
    model.moveItem(id("A"), BrowseSelectionMove::first);
    // The new order stays on screen although the write failed; the error is the sign that it was
    // not stored.
    EXPECT_EQ(names(model.sshKeys()), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(model.loadError(), std::optional<std::string>("saveAllMetadata failed"));
}

// MARK: favourites and deletions

TEST_F(VaultListModelTest, FavouritesAndDeletionsChangeTheListOnlyThroughTheStore) {
    add(T::password, "one");
    add(T::password, "two");
    add(T::password, "three");
    add(T::certificate, "cert");
    load();
    model.toggleFavorite(T::certificate, id("cert"));
    // Unlike folder moves, the flag is not changed in advance: it shows only after the store has
    // switched it and the model has refreshed.
    EXPECT_FALSE(shown("cert").isFavorite());
    settle();
    EXPECT_TRUE(shown("cert").isFavorite());
    EXPECT_EQ(names(model.certificates()), std::vector<std::string>{"cert"});

    repository.calls.clear();
    for (const auto* name : {"one", "two", "three"}) {
        // Looking up each id inside the loop works because deleted items stay in the list until
        // the executor runs.
        model.deleteItem(T::password, id(name));
    }
    settle();
    EXPECT_EQ(repository.count("deleteItem"), 3u);
    EXPECT_TRUE(model.passwords().empty());
    EXPECT_EQ(repository.count("refreshIfNeeded"), 1u) << "the three notifications of one turn load once";

    add(T::password, "kept");
    load();
    // Both calls are made to fail, and the error expected below is that of the deletion, which was
    // asked for first.
    repository.failing = {"deleteItem", "toggleFavorite"};
    model.deleteItem(T::password, id("kept"));
    model.toggleFavorite(T::password, id("kept"));
    settle();
    EXPECT_EQ(names(model.passwords()), std::vector<std::string>{"kept"});
    EXPECT_EQ(model.loadError(), std::optional<std::string>("deleteItem failed"));
}

// MARK: command-line access

TEST_F(VaultListModelTest, CLIAccessSwitchesOnlyWhatDiffersAndStoresTheWholeSelection) {
    add(T::password, "on").common.isCliEnabled = true;
    add(T::sshKey, "off").common.isCliEnabled = false;
    load();
    // The item already has access, so nothing changes and the store is not called.
    model.enableCLIAccess(std::set<platform::Uuid>{id("on")});
    settle();
    EXPECT_EQ(repository.count("enableCLIAccess"), 0u);

    // The result counts the items switched: "on" has access already and the random id is unknown,
    // which leaves one.
    EXPECT_EQ(model.setCLIAccess(true, {id("on"), id("off"), platform::Uuid::random()}), 1);
    model.disableCLIAccess(std::set<platform::Uuid>{id("on"), id("off"), platform::Uuid::random()});
    EXPECT_FALSE(shown("on").isCliEnabled());
    EXPECT_FALSE(shown("off").isCliEnabled());
    settle();
    // As soon as anything differs, the store gets the whole selection, here three ids including
    // the one the model does not know.
    EXPECT_EQ(repository.calls.back(), "disableCLIAccess ids 3");
}

TEST_F(VaultListModelTest, CLIAccessOfAFolderCoversItsSubtreeOnly) {
    // Two places inside "a/b", then a neighbour with the same beginning, the parent, and no folder
    // at all.
    const std::vector<std::pair<std::string, std::optional<std::string>>> placed = {{"in a/b", "a/b"},
                                                                                    {"in a/b/c", "a/b/c"},
                                                                                    {"in a/bc", "a/bc"},
                                                                                    {"in a", "a"},
                                                                                    {"loose", std::nullopt}};
    for (const auto type : allVaultItemTypes) {
        for (const auto& [name, folder] : placed) {
            // The kind is part of the name because items are looked up by name, and the same five
            // places are used for every kind.
            add(type, std::string(rawValue(type)) + " " + name, folder);
        }
    }
    load();
    model.disableCLIAccess(" a/b ", std::nullopt);
    for (const auto type : allVaultItemTypes) {
        for (const auto& [name, folder] : placed) {
            const bool switched = name == "in a/b" || name == "in a/b/c";
            // Items start with access on, so those outside the folder must still have it.
            EXPECT_EQ(shown(std::string(rawValue(type)) + " " + name).isCliEnabled(), !switched) << name;
        }
    }
    settle();
    // One call covers all kinds, with the path trimmed; deleting a folder makes one call per kind
    // instead.
    EXPECT_EQ(repository.calls.back(), "disableCLIAccess a/b all");
    // Enabling "a" reaches down into "a/b", but only for SSH keys, so the password there stays
    // off.
    model.enableCLIAccess("a", T::sshKey);
    settle();
    EXPECT_EQ(repository.calls.back(), "enableCLIAccess a sshKey");
    EXPECT_TRUE(shown("sshKey in a/b").isCliEnabled());
    EXPECT_FALSE(shown("password in a/b").isCliEnabled());
    repository.calls.clear();
    // A path with no parts does nothing. It must not be read as the whole vault.
    model.enableCLIAccess(" / ", std::nullopt);
    settle();
    EXPECT_TRUE(repository.calls.empty());
}

// MARK: environment tags

TEST_F(VaultListModelTest, EnvironmentChangesRedateOnlyChangedItems) {
    add(T::password, "has it").common.environments = {"staging"};
    add(T::password, "lacks it");
    add(T::sshKey, "key");
    load();
    const auto before = shown("has it").modifiedAt();
    model.setEnvironments({id("has it"), id("lacks it"), id("key"), platform::Uuid::random()},
                          VaultEnvironmentBulkMutation::add("staging"));
    // This item already had the tag, so its date stays as it was; the two that gained it take the
    // clock's time.
    EXPECT_EQ(shown("has it").modifiedAt(), before);
    EXPECT_EQ(shown("lacks it").modifiedAt(), clock.now());
    EXPECT_EQ(shown("key").modifiedAt(), clock.now());
    EXPECT_EQ(shown("key").environments(), std::vector<std::string>{"staging"});
    settle();
    // The store is given all four ids, although only two items changed in the model.
    EXPECT_EQ(repository.calls.back(), "applyEnvironmentMutation 4");
    repository.calls.clear();
    // Removing a tag the item lacks and changing an empty selection both alter nothing, so neither
    // reaches the store.
    model.setEnvironments({id("key")}, VaultEnvironmentBulkMutation::remove("production"));
    model.setEnvironments({}, VaultEnvironmentBulkMutation::add("x"));
    settle();
    EXPECT_TRUE(repository.calls.empty());
}

TEST_F(VaultListModelTest, OfferedTagsComeFromTheSelectionsWorkspacesOrTheWholeVault) {
    add(T::password, "api secret", "Workspaces/api/secrets").common.environments = {"Prod"};
    add(T::apiKey, "api root", "Workspaces/api").common.environments = {"prod", "All"};
    // Begins like "Workspaces/api" but is a workspace of its own; its tag must not be offered for
    // api.
    add(T::apiKey, "apiv2", "Workspaces/apiv2").common.environments = {"canary"};
    add(T::sshKey, "web", "Workspaces/web").common.environments = {"edge"};
    add(T::secureNote, "personal", "Personal").common.environments = {"home"};
    add(T::secureNote, "flat", "Workspaces").common.environments = {"flat"};
    load();
    struct Case {
        std::vector<std::string> selected;
        std::vector<std::string> offered;
    };
    // The first two items share the workspace api, so only its tags are offered: "Prod" and "prod"
    // count as one, and "All" is left out. Adding web brings in "edge", sorted without regard to
    // case. As soon as one selected item lies outside a workspace, as in "Personal" or directly in
    // "Workspaces", the tags of the whole vault are offered.
    const std::vector<Case> cases = {
        {{"api secret", "api root"}, {"Prod"}},
        {{"api secret", "web"}, {"edge", "Prod"}},
        {{"personal", "api secret"}, {"canary", "edge", "flat", "home", "Prod"}},
        {{"flat"}, {"canary", "edge", "flat", "home", "Prod"}},
    };
    for (const auto& each : cases) {
        std::set<platform::Uuid> ids;
        for (const auto& name : each.selected) {
            ids.insert(id(name));
        }
        EXPECT_EQ(model.namedEnvironmentTags(ids), each.offered) << each.selected.front();
    }
    // Here nothing is merged or left out. The lists come in kind order and then stored order, so
    // the password's is first although its id is given last.
    EXPECT_EQ(model.selectedItemEnvironments({id("api root"), id("apiv2"), id("api secret")}),
              (std::vector<std::vector<std::string>>{{"Prod"}, {"prod", "All"}, {"canary"}}))
        << "each list as the item holds it";
}

} // namespace
} // namespace quorvel::vault_list_model_tests
