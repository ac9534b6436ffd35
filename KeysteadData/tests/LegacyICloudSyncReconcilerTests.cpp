/*
 * Checks the reconciler's state in the user defaults and the lock file that keeps processes from
 * reconciling at once. The flags and the unresolved keys live in the defaults suite, so several
 * reconcilers built on one suite see each other's changes, and the tests use that to look behind a
 * reconciler's back. A task scope overrides the stored state for one thread. The lock tests cover
 * file permissions, nested use and a wait for a real second process.
 */
#include "KeysteadData/Keychain/LegacyICloudSyncReconciler.hpp"

#include "Platform/Files/FileLock.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The program has to declare this itself; posix_spawn below passes it on as the child's
// environment.
extern char** environ;

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using Role = LegacyICloudSyncReconciler::StoreRole;
using Keys = std::set<std::string>;

class LegacyICloudSyncReconcilerTest : public ::testing::Test {
protected:
    // The folder is not created here, so the lock test can check the permissions of a folder that
    // withReconcileLock made.
    fs::path lockFile_ = platform::paths::temporaryDirectory() / "support" / "Quorvel" / "reconcile.lock";
    platform::UserDefaults defaults_{"reconciliation", platform::paths::temporaryDirectory() / "defaults"};
    // Declared last because it is built from the two members above.
    LegacyICloudSyncReconciler reconciler_{defaults_, Role::other, lockFile_, false};

    std::optional<platform::DefaultsValue> storedKeys() {
        return defaults_.object(LegacyICloudSyncReconciler::kUnresolvedKeysKey);
    }
};

TEST_F(LegacyICloudSyncReconcilerTest, StateFollowsTheSharedSettings) {
    struct Case {
        std::optional<bool> enabled;
        std::optional<bool> reconciled;
        bool needsReconciliation;
        bool isReconciled;
    };
    // A move is needed when sync was enabled and reconciled is not true. An absent reconciled flag
    // counts as false, and once it is true the enabled flag no longer matters.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, false, false},
        {true, std::nullopt, true, false},
        {true, false, true, false},
        {true, true, false, true},
        {false, true, false, true},
    };
    for (const auto& c : cases) {
        for (const auto& [key, value] :
             {std::pair{LegacyICloudSyncReconciler::kSyncEnabledKey, c.enabled},
              std::pair{LegacyICloudSyncReconciler::kReconciledKey, c.reconciled}}) {
            // An absent value is removed rather than skipped, so nothing carries over from the
            // previous row. Both calls return an error, so a false result means success.
            ASSERT_FALSE(value ? defaults_.set(key, *value) : defaults_.removeObject(key));
        }
        EXPECT_EQ(reconciler_.needsReconciliation(), c.needsReconciliation);
        EXPECT_EQ(reconciler_.isReconciled(), c.isReconciled);
    }
}

TEST_F(LegacyICloudSyncReconcilerTest, UnresolvedKeysAreKeptSortedAndRemovedWhenEmpty) {
    // The stored order compares characters by code, which puts "A" before "a" and both before
    // "password-B".
    ASSERT_FALSE(reconciler_.setUnresolvedKeys({"password-B", "A", "a"}));
    EXPECT_EQ(storedKeys(), platform::DefaultsValue(std::vector<std::string>{"A", "a", "password-B"}));
    EXPECT_EQ(reconciler_.unresolvedKeys(), (Keys{"A", "a", "password-B"}));

    // An empty set removes the entry instead of storing an empty list.
    ASSERT_FALSE(reconciler_.setUnresolvedKeys({}));
    EXPECT_FALSE(storedKeys());

    // A value of the wrong type reads as no keys and does not throw.
    ASSERT_FALSE(defaults_.set(LegacyICloudSyncReconciler::kUnresolvedKeysKey, "not a list"));
    EXPECT_TRUE(reconciler_.unresolvedKeys().empty());
}

TEST_F(LegacyICloudSyncReconcilerTest, UnchangedSetsAreNotWritten) {
    // Stored out of order, so any rewrite would show as a sorted list.
    const platform::DefaultsValue unsorted(std::vector<std::string>{"b", "a"});
    ASSERT_FALSE(defaults_.set(LegacyICloudSyncReconciler::kUnresolvedKeysKey, unsorted));

    // None of these three calls changes the set: "c" is not in it, "a" already is, and the last
    // adds nothing.
    reconciler_.markKeyResolved("c");
    reconciler_.markKeysUnresolved({"a"});
    reconciler_.markKeysUnresolved({});
    EXPECT_EQ(storedKeys(), unsorted);

    // The first real change, from two keys to three, is what finally triggers a write.
    reconciler_.markKeysUnresolved({"c"});
    EXPECT_EQ(reconciler_.unresolvedKeys(), (Keys{"a", "b", "c"}));
    reconciler_.markKeyResolved("a");
    EXPECT_EQ(storedKeys(), platform::DefaultsValue(std::vector<std::string>{"b", "c"}));
}

TEST_F(LegacyICloudSyncReconcilerTest, SharedStoreIsQuietUnderTheTestHost) {
    ASSERT_FALSE(defaults_.set(LegacyICloudSyncReconciler::kSyncEnabledKey, true));
    ASSERT_FALSE(reconciler_.setUnresolvedKeys({"key"}));
    // The combination of shared role and test host, the final true, silences both directions:
    // stored state is not reported and changes are not written.
    const LegacyICloudSyncReconciler quiet(defaults_, Role::shared, lockFile_, true);

    EXPECT_FALSE(quiet.needsReconciliation());
    EXPECT_FALSE(quiet.isReconciled());
    EXPECT_TRUE(quiet.unresolvedKeys().empty());
    quiet.markKeyResolved("key");
    EXPECT_EQ(reconciler_.unresolvedKeys(), Keys{"key"});

    // With the other role the same test host flag has no such effect.
    const LegacyICloudSyncReconciler testOwn(defaults_, Role::other, lockFile_, true);
    EXPECT_TRUE(testOwn.needsReconciliation());
    testOwn.markKeyResolved("key");
    EXPECT_TRUE(reconciler_.unresolvedKeys().empty());
}

TEST_F(LegacyICloudSyncReconcilerTest, TaskValuesHoldOnlyForTheirOwnWork) {
    {
        // The defaults are empty here, so the true answers below can only come from the scope.
        LegacyICloudSyncReconciler::TaskScope scope({true, true, true});
        EXPECT_TRUE(reconciler_.needsReconciliation());
        EXPECT_TRUE(reconciler_.isReconciled());
        EXPECT_TRUE(LegacyICloudSyncReconciler::failFastKeychainReads());
        // A new thread does not inherit the values and falls back to the stored state.
        std::thread([this] {
            EXPECT_FALSE(reconciler_.needsReconciliation());
            EXPECT_FALSE(LegacyICloudSyncReconciler::failFastKeychainReads());
        }).join();
    }
    EXPECT_FALSE(reconciler_.needsReconciliation());
    EXPECT_FALSE(LegacyICloudSyncReconciler::failFastKeychainReads());
}

TEST_F(LegacyICloudSyncReconcilerTest, LockFileIsPrivateAndNestedUseDoesNotWait) {
    const int result = LegacyICloudSyncReconciler::withReconcileLock(lockFile_, [&] {
        // The inner call asks for a lock its own thread holds and must run at once. The 7 also
        // shows that the result is handed out through both levels.
        return LegacyICloudSyncReconciler::withReconcileLock(lockFile_, [] { return 7; });
    });
    EXPECT_EQ(result, 7);
    struct stat info {};
    ASSERT_EQ(::stat(lockFile_.c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions together with the set-id and
    // sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(lockFile_.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    // A folder that cannot be made fails before the work runs.
    const fs::path blocked = platform::paths::temporaryDirectory() / "file";
    // A regular file now sits where the lock's folder would have to be.
    std::ofstream(blocked) << "x";
    bool ran = false;
    EXPECT_THROW(
        LegacyICloudSyncReconciler::withReconcileLock(blocked / "reconcile.lock", [&] { ran = true; }),
        std::system_error);
    EXPECT_FALSE(ran);
}

std::optional<std::string> findOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    // For "/usr/bin:/bin", 13 characters long, the first colon is at 8, so the next start is 9; no
    // further colon is found, the end becomes 13 and the start 14 stops the loop. An empty entry
    // gives the bare name, looked up in the current folder.
    for (std::size_t start = 0; start <= folders.size();) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const fs::path candidate = fs::path(folders.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
        start = end + 1;
    }
    return std::nullopt;
}

TEST_F(LegacyICloudSyncReconcilerTest, LockHeldByAnotherProcessMakesTheWorkWait) {
    const auto flock = findOnPath("flock");
    if (!flock) {
        GTEST_SKIP() << "the flock command of util-linux is not installed";
    }
    // The flock command creates the lock file but not its folder.
    fs::create_directories(lockFile_.parent_path());
    // --no-fork: the holder becomes `sleep` itself, so ending it frees the lock.
    std::vector<std::string> arguments = {*flock, "--no-fork", lockFile_.string(), "sleep", "60"};
    // These pointers lead into the strings of arguments, which must stay unchanged until the
    // spawn; the list must end in a null pointer.
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t holder = 0;
    ASSERT_EQ(::posix_spawn(&holder, flock->c_str(), nullptr, nullptr, argv.data(), environ), 0);

    // Wait until the other process holds the lock.
    bool held = false;
    for (int attempt = 0; attempt < 1000 && !held; ++attempt) {
        std::error_code error;
        // A refused lock without an error means someone else holds it. A real error must not pass
        // for that, hence the second test. At 10 ms a round, 1000 attempts give up after about ten
        // seconds.
        held =
            !platform::FileLock::tryAcquire(lockFile_, platform::FileLock::Mode::exclusive, error) && !error;
        if (!held) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ASSERT_TRUE(held);

    // Atomic because the waiter thread writes it while this one reads.
    std::atomic<bool> ran = false;
    std::thread waiter(
        [&] { LegacyICloudSyncReconciler::withReconcileLock(lockFile_, [&] { ran = true; }); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(ran) << "the work ran while another process held the lock";

    ::kill(holder, SIGTERM);
    int status = 0;
    ::waitpid(holder, &status, 0);
    // Returns once the freed lock has let the work run, so the flag is final when it is read.
    waiter.join();
    EXPECT_TRUE(ran);
}

} // namespace
} // namespace quorvel
