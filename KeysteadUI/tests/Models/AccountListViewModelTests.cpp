/*
 * Runs AccountListViewModel against a fake repository, a fixed clock and a hand-driven scheduler,
 * so that time and queued work advance when a test says so. A test usually fills the repository
 * through store(), which loads the model and drains the executor, then acts on the model and
 * compares what it shows with what the repository holds. Many edits change the list in memory at
 * once and reach the repository in a later task, so settle() has to run before stored data or call
 * counts are checked. Reordering is the exception and is checked without it. The clock and the
 * scheduler are independent, so a timer test has to move both.
 */
#include "KeysteadUI/Accounts/Models/AccountListViewModel.hpp"

#include "TestSupport/AccountList/FakeAccountRepository.hpp"
#include "TestSupport/AccountList/ManualScheduler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvel {
namespace {

using testing::FakeAccountRepository;
using testing::makeAccount;
using testing::ManualScheduler;
using ListFilter = AccountListViewModel::ListFilter;
using Row = AccountListViewModel::FolderTreeRow;

// GoogleTest builds a new fixture for each test, so stored accounts, call counts and injected
// failures do not carry over from one test to the next.
class AccountListModelTest : public ::testing::Test {
protected:
    // Loads what the repository stores and runs the tasks that follow.
    void load() {
        model.loadData();
        settle();
    }
    // A task may queue another one while it runs, so a single pass may not be enough; the loop
    // ends when a pass reports that nothing was run.
    void settle() {
        while (executor.runPending() > 0) {
        }
    }
    // Replaces the whole repository content, folders included: leaving out the second argument
    // empties the stored folder list.
    void store(std::vector<Account> accounts, std::vector<std::string> folders = {}) {
        repository.stored = std::move(accounts);
        repository.storedFolders = std::move(folders);
        load();
    }
    std::vector<std::string> issuers(const std::vector<Account>& accounts) const {
        std::vector<std::string> names;
        for (const auto& account : accounts) {
            names.push_back(account.issuer);
        }
        return names;
    }
    std::vector<std::string> shown() const { return issuers(model.accounts()); }
    // Returns the first match, so a test that uses it needs distinct issuers. The result refers
    // into the model's own list; take the id or a copy if it is needed after that list changes. A
    // missing name throws, which GoogleTest reports as a failure of that test.
    const Account& shownNamed(const std::string& issuer) const {
        for (const auto& account : model.accounts()) {
            if (account.issuer == issuer) {
                return account;
            }
        }
        throw std::logic_error("no account " + issuer);
    }
    std::vector<std::string> storedIssuers() const { return issuers(repository.stored); }

    FakeAccountRepository repository;
    platform::NotificationCenter notifications;
    platform::MainExecutor executor;
    ManualScheduler scheduler;
    // With a 30-second period, second 59 lies in time step 1 (59 / 30 = 1, rounded down), with one
    // second left.
    platform::FixedClock clock{platform::dateFromSecondsSince1970(59)};
    // Declared last because it is built from the members above. Members are destroyed in reverse
    // order, so the model goes before the objects it works with.
    AccountListViewModel model{repository, notifications, executor, scheduler, clock};
};

TEST_F(AccountListModelTest, LoadSortsFavouritesFirstAndLeavesOutUnreadableAccounts) {
    auto lost = makeAccount("Lost");
    // An account whose secret cannot be read is dropped from the list without turning the load
    // into an error, and it gets no code: four are stored, three are shown.
    repository.unreadableSecrets.insert(lost.id());
    store({makeAccount("A"), makeAccount("B", "x", std::nullopt, true), lost,
           makeAccount("C", "x", std::nullopt, true)},
          {"Work"});
    EXPECT_EQ(shown(), (std::vector<std::string>{"B", "C", "A"}));
    EXPECT_EQ(model.folders(), std::vector<std::string>{"Work"});
    EXPECT_FALSE(model.loadError());
    EXPECT_EQ(model.codes().size(), 3u);
}

TEST_F(AccountListModelTest, AFailedLoadKeepsTheListAndTheNextLoadClearsTheError) {
    store({makeAccount("A")});
    repository.failing.insert("load");
    // Emptying the store makes the check meaningful: had the failed load replaced the list, "A"
    // would be gone. The next successful load does pick up the empty store.
    repository.stored.clear();
    load();
    EXPECT_EQ(shown(), std::vector<std::string>{"A"});
    EXPECT_EQ(model.loadError(), "The operation couldn\u2019t be completed (load)");
    repository.failing.clear();
    load();
    EXPECT_FALSE(model.loadError());
    EXPECT_TRUE(shown().empty());
}

TEST_F(AccountListModelTest, SearchMatchesIssuerOrLabelIgnoringCaseButNotAccents) {
    store({makeAccount("GitHub", "work"), makeAccount("Forge", "GIT admin"), makeAccount("Mail", "a b"),
           makeAccount("Caf\u00E9", "x"), makeAccount("Other", "y", std::nullopt, true)});
    // The single space matches the labels "GIT admin" and "a b", so search text is not trimmed.
    // Plain "cafe" does not match the accented name, but an E followed by a combining acute accent
    // does, so composed and decomposed spellings are treated as equal. An empty search shows all
    // five accounts, with the favourite first.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"", {"Other", "GitHub", "Forge", "Mail", "Caf\u00E9"}},
        {"git", {"GitHub", "Forge"}},
        {" ", {"Forge", "Mail"}},
        {"cafe", {}},
        {"CAFE\u0301", {"Caf\u00E9"}},
    };
    for (const auto& [search, expected] : cases) {
        model.setSearchText(search);
        EXPECT_EQ(shown(), expected) << "'" << search << "'";
    }
    // After a refresh, codes and remaining times are held for the accounts that match the search,
    // here two of the five.
    model.setSearchText("git");
    model.refreshCodes(clock.now());
    EXPECT_EQ(model.codes().size(), 2u);
    EXPECT_EQ(model.remainings().size(), 2u);
}

TEST_F(AccountListModelTest, SortOrdersReplaceTheFavouritesGrouping) {
    auto older = makeAccount("apple", "b");
    auto newer = makeAccount("Apple", "a", std::nullopt, true);
    auto same = makeAccount("Zulu", "z");
    auto sameToo = makeAccount("zulu", "z");
    // "Apple" is stored second but was used an hour later, so it has to come first in the recent
    // order.
    newer.lastUsed = older.lastUsed + std::chrono::hours(1);
    store({older, newer, same, sameToo});
    // A case-sensitive sort would give Apple, Zulu, apple, zulu; the expected order keeps the
    // spellings of each name together.
    EXPECT_EQ(issuers(model.filteredAccounts(ListFilter::all, BrowseSortOrder::name)),
              (std::vector<std::string>{"Apple", "apple", "Zulu", "zulu"}));
    EXPECT_EQ(issuers(model.filteredAccounts(ListFilter::all, BrowseSortOrder::recent)).front(), "Apple");
    EXPECT_EQ(issuers(model.filteredAccounts(ListFilter::favorites, std::nullopt)),
              std::vector<std::string>{"Apple"});
    // A sort order does not switch the filter off: with no favourite stored, the favourites list
    // stays empty.
    store({older});
    EXPECT_TRUE(model.filteredAccounts(ListFilter::favorites, BrowseSortOrder::name).empty());
}

TEST(AccountListRemaining, FullPeriodOnABoundaryAndZeroForUnusablePeriods) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // The result is the period less the time already spent in the current step. For 107.25 with
    // period 30, 17.25 seconds are spent and 12.75 remain. Exactly on a boundary, as at 120, a
    // full period remains rather than zero. Zero, negative, infinite and NaN periods give 0.
    const std::tuple<double, double, double> cases[] = {
        {30, 107.25, 12.75}, {30, 120, 30},         {30, 149.999, 0.001}, {60, 107.25, 12.75}, {0, 107.25, 0},
        {-30, 107.25, 0},    {infinity, 107.25, 0}, {nan, 107.25, 0},     {30, 1000, 20},
    };
    for (const auto& [period, seconds, remaining] : cases) {
        EXPECT_NEAR(
            AccountListViewModel::remainingSeconds(period, platform::dateFromSecondsSince1970(seconds)),
            remaining, 1e-6)
            << period << " at " << seconds;
    }
}

TEST_F(AccountListModelTest, CodesAreTheTimeBasedCodesOfTheSecretAndDashesWhenNoneCanBeMade) {
    auto sha1 =
        makeAccount("SHA1", "x", std::nullopt, false, "12345678901234567890", OTPAlgorithm::sha1, 8, 30);
    auto sha256 = makeAccount("SHA256", "x", std::nullopt, false, "12345678901234567890123456789012",
                              OTPAlgorithm::sha256, 8, 30);
    auto six = makeAccount("Six");
    // Nineteen digits, like the zero period below, cannot produce a code, so the entry stays in
    // the map with the noCode text instead of being left out.
    auto tooManyDigits =
        makeAccount("Digits", "x", std::nullopt, false, "12345678901234567890", OTPAlgorithm::sha1, 19, 30);
    auto noPeriod =
        makeAccount("Period", "x", std::nullopt, false, "12345678901234567890", OTPAlgorithm::sha1, 6, 0);
    // Counter 1 equals the time step at second 59, which is why this account is expected to show
    // the same six digits as the time-based one.
    auto counter = makeAccount("Counter");
    counter.type = OTPType::hotp;
    counter.counter = 1;
    store({sha1, sha256, six, tooManyDigits, noPeriod, counter});
    EXPECT_EQ(model.codes().at(sha1.id()), "94287082");
    EXPECT_EQ(model.codes().at(sha256.id()), "46119246");
    // This is the eight-digit code cut to its last six digits: 94287082 modulo 1000000 is 287082.
    EXPECT_EQ(model.codes().at(six.id()), "287082");
    EXPECT_EQ(model.codes().at(tooManyDigits.id()), AccountListViewModel::noCode);
    EXPECT_EQ(model.codes().at(noPeriod.id()), AccountListViewModel::noCode);
    EXPECT_EQ(model.remainings().at(noPeriod.id()), 0);
    // RFC 4226's second value; the counter stays as stored.
    EXPECT_EQ(model.codes().at(counter.id()), "287082");
    EXPECT_EQ(model.remainings().at(counter.id()), 0);
    // Moving the clock changes the time-based code and leaves the counter-based one alone. The new
    // code starts with a zero, which has to be kept, so codes are compared as text.
    clock.set(platform::dateFromSecondsSince1970(1111111109));
    model.refreshCodes(clock.now());
    EXPECT_EQ(model.codes().at(sha1.id()), "07081804");
    EXPECT_EQ(model.codes().at(counter.id()), "287082");
    EXPECT_EQ(model.code(sha1), "07081804");
}

TEST_F(AccountListModelTest, TicksAnnounceOnlyWhatChangedAndTheTimerStaysSingle) {
    clock.set(platform::dateFromSecondsSince1970(1000.5));
    auto account = makeAccount("A");
    auto counter = makeAccount("Counter");
    counter.type = OTPType::hotp;
    store({account, counter});
    std::vector<unsigned> announced;
    // Set after the load, so the changes made by loading are not recorded.
    model.onChange = [&](unsigned changes) { announced.push_back(changes); };

    // The clock has not moved since the load, so codes and remaining times come out the same and
    // no callback is made.
    model.refreshCodes(clock.now());
    EXPECT_TRUE(announced.empty());

    // The second start must not schedule a second tick, or each second would be announced twice.
    model.startTimer();
    model.startTimer();
    EXPECT_EQ(scheduler.pending(), 1u);
    // The tick reads the clock, so the clock is set before the scheduler fires. At 1001.5, 11.5
    // seconds of the step are spent and 18.5 remain. The step is still 33, so the code is the
    // same. The counter account's remaining time does not change, which keeps it out of
    // changedIDs.
    clock.set(platform::dateFromSecondsSince1970(1001.5));
    scheduler.advance(1);
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0], unsigned(AccountListViewModel::remainingsChanged));
    EXPECT_EQ(model.changedIDs(), std::unordered_set<platform::Uuid>{account.id()});
    EXPECT_DOUBLE_EQ(model.remainings().at(account.id()), 18.5);

    const auto before = model.codes().at(account.id());
    // 1020 starts step 34, so this tick changes the code as well as the remaining time. Both flags
    // arrive combined in one callback.
    clock.set(platform::dateFromSecondsSince1970(1020.5));
    scheduler.advance(1);
    EXPECT_EQ(announced.back(),
              unsigned(AccountListViewModel::remainingsChanged | AccountListViewModel::codesChanged));
    EXPECT_NE(model.codes().at(account.id()), before);

    model.stop();
    EXPECT_FALSE(model.isTimerRunning());
    // A stopped timer must not fire again, so the number of announcements stays at two. Stopping
    // is not final: the timer can be started afterwards.
    scheduler.advance(5);
    EXPECT_EQ(announced.size(), 2u);
    model.startTimer();
    EXPECT_TRUE(model.isTimerRunning());
}

TEST_F(AccountListModelTest, TheAccountsChangedNotificationReloads) {
    store({});
    repository.stored = {makeAccount("Imported")};
    notifications.post(std::string(AccountListViewModel::accountsDidChangeNotification));
    // Posting does not reload on the spot; the list changes once the executor has run its tasks.
    EXPECT_TRUE(shown().empty());
    settle();
    EXPECT_EQ(shown(), std::vector<std::string>{"Imported"});
}

// Describes one level of the tree: folders as row id with item count, accounts by issuer because
// their row id is built from the account id. Children have to be passed in separately.
std::vector<std::string> rowIDs(const std::vector<Row>& rows) {
    std::vector<std::string> ids;
    for (const auto& row : rows) {
        ids.push_back(row.folder() ? row.id + "(" + std::to_string(row.folder()->itemCount) + ")"
                                   : row.account()->issuer);
    }
    return ids;
}

TEST_F(AccountListModelTest, FolderTreeHoldsFolderListAndAccountFoldersWithCounts) {
    // With no accounts and no folders there is no Unfiled row either.
    EXPECT_TRUE(model.folderTreeRows(ListFilter::all, std::nullopt).empty());

    // " Work " and "Work/" normalise to the same folder and give one row. Its count of 1 comes
    // from the account in the subfolder Work/Cloud, so counts include everything below a folder.
    store({makeAccount("Loose"), makeAccount("Cloud", "x", "Work/Cloud")}, {"Personal", " Work ", "Work/"});
    const auto rows = model.folderTreeRows(ListFilter::all, std::nullopt);
    EXPECT_EQ(rowIDs(rows),
              (std::vector<std::string>{"folder:Personal(0)", "folder:Work(1)", "folder:__unfiled__(1)"}));
    EXPECT_EQ(rowIDs(*rows[1].children), std::vector<std::string>{"folder:Work/Cloud(1)"});
    EXPECT_EQ((*rows[1].children)[0].folderPath(), "Work/Cloud");
    EXPECT_EQ(rows[2].folderName(), "Unfiled");
    // The Unfiled row has a display name but no path, since it stands for accounts without a
    // folder.
    EXPECT_EQ(rows[2].folderPath(), std::nullopt);
    EXPECT_EQ((*rows[2].children)[0].id, AccountListViewModel::accountRowID(shownNamed("Loose").id()));
}

TEST_F(AccountListModelTest, FavouritesPruneEmptyFoldersAndSearchRowsSkipThem) {
    store({makeAccount("Plain", "x", "Work"), makeAccount("Star", "x", "Home/Deep", true),
           makeAccount("Loose")},
          {"Work", "Home", "Empty"});
    // Under the favourites filter, folders without a favourite below them disappear, as does
    // Unfiled, because "Loose" is not a favourite.
    EXPECT_EQ(rowIDs(model.folderTreeRows(ListFilter::favorites, std::nullopt)),
              std::vector<std::string>{"folder:Home(1)"});

    // The flat rows list each folder before its content and leave out "Empty". The Unfiled heading
    // is left out too, yet its accounts keep the depth they would have beneath it, so "Loose" is
    // at depth 1.
    std::vector<std::string> presented;
    for (const auto& entry : model.searchPresentationRows(ListFilter::all, std::nullopt)) {
        presented.push_back(std::to_string(entry.depth) + " " +
                            (entry.row.folder() ? entry.row.folder()->name : entry.row.account()->issuer));
    }
    EXPECT_EQ(presented,
              (std::vector<std::string>{"0 Home", "1 Deep", "2 Star", "0 Work", "1 Plain", "1 Loose"}));

    store({makeAccount("Only")});
    const auto unfiledOnly = model.searchPresentationRows(ListFilter::all, std::nullopt);
    ASSERT_EQ(unfiledOnly.size(), 1u);
    EXPECT_EQ(unfiledOnly[0].depth, 1);
}

TEST_F(AccountListModelTest, FolderQueriesCompareWholeComponents) {
    store({makeAccount("W", "x", "Work"), makeAccount("C", "x", "Work/Cloud"),
           makeAccount("S", "x", "Workshop")},
          {"Work/Cloud", "work", "Workshop"});
    // The list joins stored folders with those the accounts use. "Work" and "work" stay separate,
    // which makes four paths with Work/Cloud and Workshop.
    const auto paths = model.allFolderPaths();
    ASSERT_EQ(paths.size(), 4u);
    EXPECT_EQ(paths.back(), "Workshop");
    EXPECT_EQ(paths[2], "Work/Cloud");
    // "Workshop" begins with the letters of "Work" but is not inside it. A plain prefix comparison
    // would wrongly add account S to the results for "Work".
    EXPECT_TRUE(model.folderHasSubfolders("Work"));
    EXPECT_FALSE(model.folderHasSubfolders("Workshop"));
    EXPECT_FALSE(model.folderHasSubfolders(" / "));
    EXPECT_EQ(issuers(model.accounts(std::string("Work"))), (std::vector<std::string>{"W", "C"}));
    EXPECT_TRUE(model.accounts(std::nullopt).empty());
    // Each component is trimmed and blank ones are dropped; a path with nothing left becomes
    // nullopt.
    EXPECT_EQ(AccountListViewModel::normalizeFolderPath(" Work / / Cloud / "), "Work/Cloud");
    EXPECT_EQ(AccountListViewModel::normalizeFolderPath("///"), std::nullopt);
    EXPECT_EQ(AccountListViewModel::normalizedFolderList({"b", " a", "a/", ""}),
              (std::vector<std::string>{"a", "b"}));
}

// Starts each test with two blocks: favourites A and B at positions 0 and 1, then C, D and E at 2
// to 4.
class AccountOrderTest : public AccountListModelTest {
protected:
    void SetUp() override {
        store({makeAccount("A", "x", std::nullopt, true), makeAccount("B", "x", std::nullopt, true),
               makeAccount("C"), makeAccount("D"), makeAccount("E")});
    }
};

TEST_F(AccountOrderTest, StepsStayInsideTheirBlock) {
    // C has a row above it but is first in its block, so it cannot move up; likewise B cannot move
    // down past the favourites.
    EXPECT_FALSE(model.canMoveUp(shownNamed("A")));
    EXPECT_FALSE(model.canMoveUp(shownNamed("C")));
    EXPECT_FALSE(model.canMoveDown(shownNamed("B")));
    EXPECT_FALSE(model.canMoveDown(shownNamed("E")));
    EXPECT_TRUE(model.canMoveUp(shownNamed("D")));
    // Top and bottom mean the ends of the account's own block, so E lands at position 2, below the
    // favourites.
    model.moveAccountToTop(shownNamed("E"));
    EXPECT_EQ(shown(), (std::vector<std::string>{"A", "B", "E", "C", "D"}));
    model.moveAccountToBottom(shownNamed("A"));
    EXPECT_EQ(shown(), (std::vector<std::string>{"B", "A", "E", "C", "D"}));
    model.moveAccountDown(shownNamed("E"));
    model.moveAccountUp(shownNamed("D"));
    EXPECT_EQ(shown(), (std::vector<std::string>{"B", "A", "C", "D", "E"}));
    // The order is written at once, not in a task.
    EXPECT_EQ(storedIssuers(), shown());
    // One write for each of the four moves.
    EXPECT_EQ(repository.count("saveMetadata"), 4u);
}

TEST_F(AccountOrderTest, DragsAndDropsRespectTheBlocksAndTheSearch) {
    // The destination is an insertion position counted before the rows are taken out. Moving C
    // into the favourites, or moving B and C together across the two blocks, leaves the list as it
    // was.
    model.move({2}, 1);
    model.move({1, 2}, 4);
    EXPECT_EQ(shown(), (std::vector<std::string>{"A", "B", "C", "D", "E"}));
    // Position 5 is the end of the five rows, so C goes last; inserting at 2 puts it back at the
    // start of its block.
    model.move({2}, 5);
    EXPECT_EQ(shown(), (std::vector<std::string>{"A", "B", "D", "E", "C"}));
    model.move({4}, 2);
    EXPECT_EQ(shown(), (std::vector<std::string>{"A", "B", "C", "D", "E"}));

    // The direction decides the side: dragged down onto E, C lands after it; dragged up onto D, it
    // lands before it. A target in the other block, or the account itself, is refused with false.
    EXPECT_TRUE(model.moveAccount(shownNamed("C"), shownNamed("E")));
    EXPECT_EQ(shown(), (std::vector<std::string>{"A", "B", "D", "E", "C"}));
    EXPECT_TRUE(model.moveAccount(shownNamed("C"), shownNamed("D")));
    EXPECT_EQ(shown(), (std::vector<std::string>{"A", "B", "C", "D", "E"}));
    EXPECT_FALSE(model.moveAccount(shownNamed("C"), shownNamed("A")));
    EXPECT_FALSE(model.moveAccount(shownNamed("C"), shownNamed("C")));

    // While a search is set, reordering is off even between accounts that are still listed. The
    // calls that return a result give false, and the others leave the list alone.
    model.setSearchText("x");
    const auto before = shown();
    EXPECT_FALSE(model.moveAccount(shownNamed("D"), shownNamed("E")));
    EXPECT_FALSE(model.canMoveUp(shownNamed("D")));
    model.move({3}, 2);
    model.moveAccountUp(shownNamed("D"));
    EXPECT_EQ(shown(), before);
}

TEST_F(AccountOrderTest, FavouritingMovesBlocksInMemoryAndWritesTheRecord) {
    // D joins the end of the favourites block. Only its own record is written and the stored order
    // stays as it was; the next load groups favourites again and arrives at the same list.
    model.toggleFavorite(shownNamed("D").id());
    EXPECT_EQ(shown(), (std::vector<std::string>{"A", "B", "D", "C", "E"}));
    settle();
    EXPECT_EQ(repository.count("updateMetadata D"), 1u);
    EXPECT_EQ(storedIssuers(), (std::vector<std::string>{"A", "B", "C", "D", "E"}));
    load();
    EXPECT_EQ(shown(), (std::vector<std::string>{"A", "B", "D", "C", "E"}));
}

TEST_F(AccountListModelTest, AnEditedSecretIsWrittenWithTheRecord) {
    store({makeAccount("A")});
    // A copy, so edits reach the model only through update().
    auto edited = model.accounts()[0];
    edited.label = "renamed";
    model.update(edited);
    settle();
    // The secret is the same as before, so a metadata write is enough. A changed secret takes the
    // updateAccount path below.
    EXPECT_EQ(repository.count("updateMetadata A"), 1u);
    const auto oldCode = model.codes().at(edited.id());
    edited.secret = platform::SecretBytes(std::string_view("another secret"));
    // The new folder is normalised and also added to the folder list, which is saved as well.
    edited.folderPath = " New / Place ";
    model.update(edited);
    // The shown code follows the new secret, not the one made before.
    model.refreshCodes(clock.now());
    EXPECT_EQ(model.codes().at(edited.id()), AccountListViewModel::generateCode(edited, clock.now()));
    EXPECT_NE(model.codes().at(edited.id()), oldCode);
    settle();
    EXPECT_EQ(repository.count("updateAccount A"), 1u);
    EXPECT_EQ(repository.stored[0].secret, edited.secret);
    EXPECT_EQ(repository.storedFolders, std::vector<std::string>{"New/Place"});
    EXPECT_EQ(model.folders(), std::vector<std::string>{"New/Place"});
}

TEST_F(AccountListModelTest, FolderChangesAndTheirWrites) {
    store({makeAccount("W", "x", "Work"), makeAccount("C", "x", "Work/Cloud"),
           makeAccount("S", "x", "Workshop"), makeAccount("L")},
          {"Work", "Work/Cloud", "Workshop"});
    // Normalises to a folder that already exists, so nothing is saved. The next call, with a path
    // that has no usable component, adds no folder either.
    model.createFolder(" Work ");
    settle();
    EXPECT_EQ(repository.count("saveFolders"), 0u);
    model.createFolder("  / ");
    model.createFolder("Team/API");
    settle();
    EXPECT_EQ(repository.storedFolders,
              (std::vector<std::string>{"Team/API", "Work", "Work/Cloud", "Workshop"}));

    // Deleting a folder also deletes its subfolders and the accounts inside them, here W and C.
    // Workshop is a different component and survives. The list changes at once, the repository
    // after the tasks have run.
    model.deleteFolder("Work");
    EXPECT_EQ(shown(), (std::vector<std::string>{"S", "L"}));
    settle();
    EXPECT_EQ(repository.storedFolders, (std::vector<std::string>{"Team/API", "Workshop"}));
    EXPECT_EQ(storedIssuers(), (std::vector<std::string>{"S", "L"}));

    // Keeps the id, because each move changes the account while the calls below still need to name
    // it.
    const auto loose = shownNamed("L").id();
    model.moveAccountsToFolder({loose}, std::string("Workshop"));
    settle();
    EXPECT_EQ(repository.count("updateMetadata L"), 1u);
    // The path normalises to the folder the account is already in, so no second write is made.
    model.moveAccountsToFolder({loose}, std::string(" Workshop "));
    settle();
    EXPECT_EQ(repository.count("updateMetadata L"), 1u);
    const auto foldersSaved = repository.count("saveFolders");
    // A path without components means no folder: the account becomes unfiled, and the folder list
    // needs no saving.
    model.moveAccountsToFolder({loose}, std::string(" / "));
    settle();
    EXPECT_EQ(shownNamed("L").folderPath, std::nullopt);
    EXPECT_EQ(repository.count("saveFolders"), foldersSaved);
    EXPECT_EQ(repository.stored[1].folderPath, std::nullopt);
}

TEST_F(AccountListModelTest, BatchDeletionsGoOnPastFailuresAndKeepTheListChanged) {
    store({makeAccount("A"), makeAccount("B"), makeAccount("C")});
    repository.failing.insert("deleteAccount");
    // Both accounts leave the list at once, and a failing delete does not bring them back. B's
    // delete is still tried after A's has failed, and the failure is reported through loadError.
    // The call total also includes the load made by store().
    model.deleteAccounts({shownNamed("A").id(), shownNamed("B").id()});
    EXPECT_EQ(shown(), std::vector<std::string>{"C"});
    settle();
    EXPECT_EQ(repository.calls.size(), 3u);
    ASSERT_TRUE(model.loadError());
    repository.failing.clear();
    model.deleteAccounts({shownNamed("C").id()});
    EXPECT_TRUE(shown().empty());
    settle();
    // A and B are still stored because their deletes failed; only C was removed.
    EXPECT_TRUE(repository.stored.size() == 2u);
}

} // namespace
} // namespace quorvel
