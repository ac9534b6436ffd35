// Two processes changing one stored list at the same moment: a deterministic
// race for each read-modify-write (the other change runs between the read
// and the write), and the same operations racing in two real processes.

#include "KeysteadData/Accounts/AccountRepository.hpp"
#include "KeysteadData/Metadata/MetadataStore.hpp"
#include "KeysteadData/Vault/VaultMetadataStore.hpp"
#include "KeysteadData/Vault/VaultRepository.hpp"

#include "AccountTestSupport.hpp"
#include "StoreRaceSupport.hpp"

#include "TestSupport/Vault/VaultRepositoryTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace quorvel {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// racingStore_ and LockRace are both given this path, so the race watches the very lock the store
// under test takes. A different path in either place would leave the two unrelated.
std::filesystem::path vaultLockFile() {
    return platform::paths::applicationSupportDirectory() / VaultMetadataStore::kLockFileName;
}

// The account lock is placed beside this file through parent_path, so moving this one moves both.
std::filesystem::path reconcileLockFile() {
    return platform::paths::temporaryDirectory() / "Quorvel" / "legacy-icloud-reconcile.lock";
}

std::filesystem::path accountLockFile() {
    return reconcileLockFile().parent_path() / MetadataStore::kLockFileName;
}

// The number sets both the id and the secret, so 2 gives uuid(2) and "otp-secret-2" and no two
// accounts in a test share either. Both dates lie before now, a day and an hour back, and the
// account has no folder unless the test passes one.
Account otpAccount(int n, std::string issuer, platform::Date now,
                   std::optional<std::string> folder = std::nullopt) {
    return Account(uuid(n), std::move(issuer), "me", std::move(folder),
                   platform::SecretBytes("otp-secret-" + std::to_string(n)), OTPAlgorithm::sha1, 6,
                   OTPType::totp, 30, 0, now - 24h, now - 1h, false, true, false, std::nullopt, std::nullopt,
                   false);
}

// Blocks until the child ends and reaps it. A failed wait and a child ended by a signal both give
// -1, so a crash can't be taken for the 0 of a normal exit.
int exitCodeOf(pid_t child) {
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// MARK: one process, the other change between read and write

class VaultRaceTest : public VaultRepositoryFixture {
protected:
    // Wraps the fixture's keychain store so that a test can run code in the middle of a metadata
    // change. It stands before racingStore_, which is built on it, because members are initialised
    // in the order they are declared.
    RacingVaultMetadataKeychain racing_{keychainStore_};
    VaultMetadataStore racingStore_{racing_, reconciler_, std::nullopt, vaultLockFile()};
};

TEST_F(VaultRaceTest, ADeleteKeepsWhatAnotherProcessAddsBetweenItsReadAndItsWrite) {
    auto repository = makeRepository(nullptr, nullptr, true, &racingStore_);
    repository->reload();
    // Added while no trigger is set, so this setup write can't use up the race.
    repository->addPassword(passwordItem(1, "Leaving"));

    LockRace race(vaultLockFile());
    // The action is what the other process does inside the window. It builds its own vault stack
    // there and reloads it, so its add starts from what is stored at that moment and not from
    // anything this repository holds.
    racing_.trigger = {VaultMetadataStore::kPasswordTombstonesKey, VaultMetadataStore::kPasswordsKey, [&] {
                           race.run([] {
                               ProcessVault other;
                               other.repository.reload();
                               other.repository.addPassword(passwordItem(2, "Arriving"));
                           });
                       }};
    repository->deletePassword(uuid(1));
    race.finish();
    // Without this count the test could pass with no race at all: had the action never run, there
    // would have been no other change to lose.
    ASSERT_EQ(race.runs, 1);

    repository->reload();
    // One comparison covers both changes. "Leaving" would come back if the delete were lost, and
    // "Arriving" would be missing if the delete wrote back the list it had read before the add.
    EXPECT_EQ(namesOf(repository->passwords()), std::vector<std::string>{"Arriving"});
    // The list record and the secret are separate data, so the new item's secret is read as well
    // as its name.
    EXPECT_EQ(secretText(repository->password(repository->passwords().at(0)).password), "pw-secret-2");
}

TEST_F(VaultRaceTest, FolderChangesKeepAFolderAnotherProcessAddsBetweenTheirReadAndTheirWrite) {
    using Type = VaultItemType;
    auto repository = makeRepository(nullptr, nullptr, true, &racingStore_);
    repository->reload();
    repository->addFolder("Old", Type::password);

    // Rows build on each other because the stored folders are not reset between them. The second
    // row therefore still expects "Theirs add" from the first, and no longer expects "Old", which
    // its saved map leaves out.
    struct Edit {
        const char* name;
        std::function<void()> run;
        std::set<std::string> expected;
    };
    const std::vector<Edit> edits = {
        {"add", [&] { repository->addFolder("Mine", Type::password); }, {"Mine", "Old", "Theirs add"}},
        {"rename by whole map",
         [&] {
             // Starts from a copy of the whole map and replaces the password list alone, so the
             // folders of other kinds are saved as they were.
             auto folders = repository->folders();
             folders[Type::password] = {"Mine", "Renamed"};
             repository->saveFolders(folders);
         },
         {"Mine", "Renamed", "Theirs add", "Theirs rename by whole map"}},
    };
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.name);
        // The other process adds its folder once this one's map is read.
        LockRace race(vaultLockFile());
        // The folder name is built from the row's name, so each round adds a different one,
        // "Theirs add" and then "Theirs rename by whole map". The inner lambda owns its copy of
        // that text.
        racing_.trigger = {VaultMetadataStore::kFolderStatesKey, VaultMetadataStore::kFoldersKey, [&] {
                               race.run([name = std::string("Theirs ") + edit.name] {
                                   ProcessVault other;
                                   other.repository.reload();
                                   other.repository.addFolder(name, Type::password);
                               });
                           }};
        edit.run();
        race.finish();
        ASSERT_EQ(race.runs, 1);

        // A new stack has nothing in memory, so the check sees what was stored and not what the
        // racing repository believes.
        ProcessVault reader;
        reader.repository.reload();
        const auto& paths = reader.repository.folders().at(Type::password);
        // Compared as sets, since the order of the folders is not what is tested here.
        EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()), edit.expected);
    }
}

class AccountRaceTest : public KeychainFixture {
protected:
    // Loads through other_, so the result is the stored list whatever repository_ holds. Sorting
    // makes it independent of list order, and a vector keeps duplicates, so an account stored
    // twice would show.
    std::vector<std::string> issuers() {
        other_.repository.load();
        std::vector<std::string> out;
        for (const auto& record : other_.repository.accounts()) {
            out.push_back(record.issuer);
        }
        std::ranges::sort(out);
        return out;
    }

    std::ostringstream output_;
    CoreLogger logger_{output_, clock_};
    KeychainStore keychainStore_{keychain_, reconciler_};
    // Only metadata passes through this wrapper: metadata_ is built on it, while repository_ takes
    // keychainStore_ directly for the rest.
    RacingAccountMetadataKeychain racing_{keychainStore_};
    MetadataStore metadata_{racing_, reconciler_, logger_, accountLockFile()};
    platform::NotificationCenter notifications_;
    ImportExportService service_{logger_, notifications_, clock_};
    platform::MainExecutor executor_;
    AccountRepository repository_{keychainStore_, metadata_, nullptr, service_, clock_, executor_};
    // A second stack over the same keychain_ that does not pass through racing_, so its own reads
    // and writes can't fire the trigger again.
    AccountStack other_{keychain_, reconciler_, clock_};
};

TEST_F(AccountRaceTest, EditsKeepWhatAnotherProcessSavesBetweenTheirReadAndTheirWrite) {
    repository_.addAccount(otpAccount(1, "One", clock_.now()));
    repository_.addAccount(otpAccount(2, "Two", clock_.now()));
    repository_.addAccount(otpAccount(3, "Three", clock_.now()));
    // renameTwo takes account 2 from the list other_ holds, so that list has to be loaded before
    // any edit runs.
    other_.repository.load();

    // The other process renames account 2 while this one's list is stale.
    const auto renameTwo = [&] {
        // The result of the search is used directly, which relies on account 2 being in the list.
        // No row below deletes it.
        auto record = *std::ranges::find(other_.repository.accounts(), uuid(2), &AccountMetadata::id);
        record.issuer = "Two renamed";
        other_.repository.updateMetadata(record);
    };
    // Rows are cumulative and their expected issuers sorted. "One renamed" from the first row
    // stays until the third deletes account 1, and "Two renamed" is in each row because the other
    // process makes that change every time.
    struct Edit {
        const char* name;
        std::function<void()> run;
        std::vector<std::string> expected;
    };
    const std::vector<Edit> edits = {
        {"rename",
         [&] {
             // Position 0 is account 1 and position 2, used in the next row, is account 3: the
             // list keeps the order in which they were added.
             auto record = repository_.accounts().at(0);
             record.issuer = "One renamed";
             repository_.updateMetadata(record);
         },
         {"One renamed", "Three", "Two renamed"}},
        {"whole list",
         [&] {
             // Saves every record at once with only the third one's issuer changed. The row asks
             // whether the other process's name for account 2 outlives a save that carries account
             // 2 as well.
             repository_.refresh();
             auto list = repository_.accounts();
             list.at(2).issuer = "Three renamed";
             repository_.saveMetadata(list);
         },
         {"One renamed", "Three renamed", "Two renamed"}},
        {"delete", [&] { repository_.deleteAccount(uuid(1)); }, {"Three renamed", "Two renamed"}},
        {"add",
         [&] { repository_.addAccount(otpAccount(4, "Four", clock_.now())); },
         {"Four", "Three renamed", "Two renamed"}},
    };
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.name);
        // Restores account 2's name so that every edit races a real rename.
        other_.repository.load();
        auto record = *std::ranges::find(other_.repository.accounts(), uuid(2), &AccountMetadata::id);
        record.issuer = "Two";
        // Done before the trigger is set, and through other_, so the reset itself is never raced.
        other_.repository.updateMetadata(record);

        LockRace race(accountLockFile());
        // One key is enough here, so the first is left empty, unlike in the vault tests.
        racing_.trigger = {std::nullopt, MetadataStore::kMetadataKey, [&] { race.run(renameTwo); }};
        edit.run();
        race.finish();
        ASSERT_EQ(race.runs, 1);
        EXPECT_EQ(issuers(), edit.expected);
    }
}

TEST_F(AccountRaceTest, FolderChangesKeepAFolderAnotherProcessAddsBetweenTheirReadAndTheirWrite) {
    repository_.load();
    repository_.registerFolder("Old");

    // Folders gather from row to row: the last row expects its own "Filed" and "Theirs account in
    // a new folder" next to all that the first two left.
    struct Edit {
        const char* name;
        std::function<void()> run;
        std::vector<std::string> expected;
    };
    const std::vector<Edit> edits = {
        {"register", [&] { repository_.registerFolder("Mine"); }, {"Mine", "Old", "Theirs register"}},
        {"whole list",
         [&] {
             // "Old" is in the loaded list and dropped from the saved one, so it goes. "Theirs
             // whole list" is missing from the saved list too, but only because it was added after
             // the load, and it has to stay.
             auto folders = repository_.folders();
             std::erase(folders, "Old");
             folders.push_back("Renamed");
             repository_.saveFolders(folders);
         },
         {"Mine", "Renamed", "Theirs register", "Theirs whole list"}},
        {"account in a new folder",
         [&] { repository_.addAccount(otpAccount(1, "One", clock_.now(), "Filed")); },
         {"Filed", "Mine", "Renamed", "Theirs account in a new folder", "Theirs register",
          "Theirs whole list"}},
    };
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.name);
        // The other process adds its folder right after this one reads its
        // list, and this one then changes the list it holds.
        LockRace race(accountLockFile());
        racing_.trigger = {std::nullopt, MetadataStore::kFoldersKey, [&] {
                               race.run([&, name = std::string("Theirs ") + edit.name] {
                                   other_.repository.load();
                                   other_.repository.registerFolder(name);
                               });
                           }};
        // The load belongs inside the race: its read of the folder list is what fires the trigger,
        // so the edit after it works from a list that is already out of date.
        repository_.load();
        edit.run();
        race.finish();
        ASSERT_EQ(race.runs, 1);

        other_.repository.load();
        // A copy, since the list is sorted for the comparison.
        auto folders = other_.repository.folders();
        std::ranges::sort(folders);
        EXPECT_EQ(folders, edit.expected);
    }
}

// MARK: two real processes

// Every change rewrites the whole stored list, so counts stay small enough
// for a sanitizer build on two cores; the deterministic races above pin the
// window itself.
constexpr int kVaultRaceCount = 50;
// Counts the renames of one process; the test seeds twice as many accounts, one half for each
// side.
constexpr int kAccountRaceCount = 40;

// Runs in the forked child and never returns to the test runner. Failures travel as text: the
// parent waits for exactly "ready" and then "done", so a "failed: ..." reply fails its assertion
// and shows the reason.
[[noreturn]] void addPasswordsInChild(int commands, int replies) {
    // Holds the child back until the parent has seeded the vault. The text of the command is not
    // looked at.
    receive(commands);
    try {
        ProcessVault vault;
        vault.repository.reload();
        send(replies, "ready");
        for (int i = 0; i < kVaultRaceCount; ++i) {
            // Ids start at 1000, clear of the seeded 0 to 49, so the parent can tell whose record
            // is missing.
            vault.repository.addPassword(passwordItem(1000 + i, "added " + std::to_string(i)));
        }
        send(replies, "done");
    } catch (const std::exception& error) {
        send(replies, std::string("failed: ") + error.what());
    }
    ::_exit(0);
}

TEST(StoreRaceProcesses, AddsInOneProcessSurviveDeletesInAnother) {
    // The fork comes before the parent opens its vault, so the child gets no copy of an open store
    // and builds its own.
    const auto [child, commands, replies] = forkChild(addPasswordsInChild);
    {
        ProcessVault vault;
        std::vector<PasswordMetadata> seeded;
        for (int i = 0; i < kVaultRaceCount; ++i) {
            const auto item = passwordItem(i, "seeded " + std::to_string(i));
            // Secrets are saved one by one but the list in a single merge below, so seeding
            // doesn't rewrite the list once per item.
            vault.secrets.savePassword(item.password.span(), item.id());
            seeded.push_back(PasswordMetadata::make(item));
        }
        vault.metadata.mergePasswords(seeded);
        vault.repository.reload();
        ASSERT_EQ(vault.repository.passwords().size(), static_cast<std::size_t>(kVaultRaceCount));

        send(commands, "go");
        // Waiting for "ready" makes the two loops start close together; otherwise the deletes
        // could be over before the child has opened its vault.
        ASSERT_EQ(receive(replies), "ready");
        for (int i = 0; i < kVaultRaceCount; ++i) {
            vault.repository.deletePassword(uuid(i));
        }
        // The reload below must follow the child's last add, or adds still to come would be
        // counted as lost.
        ASSERT_EQ(receive(replies), "done");

        vault.repository.reload();
        std::set<platform::Uuid> listed;
        for (const auto& record : vault.repository.passwords()) {
            listed.insert(record.id());
        }
        // A stale list written back can do two kinds of harm, and each has its check: a deleted
        // record returns, or an added one disappears. All 50 adds must stand and none of the 50
        // seeded records may.
        int kept = 0;
        for (int i = 0; i < kVaultRaceCount; ++i) {
            EXPECT_FALSE(listed.contains(uuid(i))) << "seeded " << i;
            kept += listed.contains(uuid(1000 + i)) ? 1 : 0;
        }
        EXPECT_EQ(kept, kVaultRaceCount);
    }
    EXPECT_EQ(exitCodeOf(child), 0);
}

// One process's account stack over the shared home.
struct ProcessAccounts {
    // Both processes build this over the same directories, so all they share is what lies on disk.
    // The members are in building order: the stack needs the keychain and the reconciler.
    platform::Keychain keychain{
        std::make_shared<platform::EmbeddedKeychainBackend>(platform::paths::applicationSupportDirectory()),
        platform::systemClock(),
        {kGroup}};
    platform::UserDefaults defaults{"reconciliation", platform::paths::temporaryDirectory() / "defaults"};
    LegacyICloudSyncReconciler reconciler{defaults, LegacyICloudSyncReconciler::StoreRole::other,
                                          reconcileLockFile(), false};
    AccountStack stack{keychain, reconciler, platform::systemClock()};

    // Renames the accounts from `first` on, `count` of them, one edit each.
    void rename(int first, int count) {
        // Loaded once and not before each edit, so the list goes stale as the other process saves.
        // Each update then has to keep renames this process has never seen.
        stack.repository.load();
        for (int i = first; i < first + count; ++i) {
            const auto& accounts = stack.repository.accounts();
            // Works on a copy of the record; the change reaches the stored list only through
            // updateMetadata.
            auto record = *std::ranges::find(accounts, uuid(i), &AccountMetadata::id);
            record.issuer = "renamed " + std::to_string(i);
            stack.repository.updateMetadata(record);
        }
    }
};

// Renames accounts 40 to 79 while the parent takes 0 to 39. No account is renamed by both, so a
// missing rename means that one process overwrote the other's list.
[[noreturn]] void renameAccountsInChild(int commands, int replies) {
    receive(commands);
    try {
        ProcessAccounts accounts;
        send(replies, "ready");
        accounts.rename(kAccountRaceCount, kAccountRaceCount);
        send(replies, "done");
    } catch (const std::exception& error) {
        send(replies, std::string("failed: ") + error.what());
    }
    ::_exit(0);
}

TEST(StoreRaceProcesses, RenamesInTwoProcessesAllStand) {
    const auto [child, commands, replies] = forkChild(renameAccountsInChild);
    {
        ProcessAccounts accounts;
        std::vector<Account> seeded;
        for (int i = 0; i < 2 * kAccountRaceCount; ++i) {
            seeded.push_back(otpAccount(i, "account " + std::to_string(i), platform::systemClock().now()));
        }
        // All 80 accounts go in with one call, before the child is told to start.
        accounts.stack.repository.addAccounts(std::move(seeded));

        send(commands, "go");
        ASSERT_EQ(receive(replies), "ready");
        accounts.rename(0, kAccountRaceCount);
        ASSERT_EQ(receive(replies), "done");

        accounts.stack.repository.load();
        int renamed = 0;
        for (const auto& record : accounts.stack.repository.accounts()) {
            // Seeded names begin with "account ", so this prefix is found only where a rename has
            // stood.
            renamed += record.issuer.starts_with("renamed ") ? 1 : 0;
        }
        // Checked apart from the renames, so that a lost account and a lost rename give different
        // failures.
        EXPECT_EQ(accounts.stack.repository.accounts().size(),
                  static_cast<std::size_t>(2 * kAccountRaceCount));
        EXPECT_EQ(renamed, 2 * kAccountRaceCount);
    }
    EXPECT_EQ(exitCodeOf(child), 0);
}

} // namespace
} // namespace quorvel
