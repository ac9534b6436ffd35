/*
 * Checks that file locks exclude other holders within one process and across processes, and that a
 * kept lock follows its path when the file there is replaced. The tests share one lock path,
 * removed before and after. A lock that is merely busy must be told apart from one that failed:
 * the first gives no lock and no error, the second sets the error.
 */
#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/FileLock.hpp"
#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quorvel::platform {
namespace {

using namespace std::chrono_literals;

class FileLockTests : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = paths::temporaryDirectory() / "quorvel-lock-test.lock";
        std::filesystem::remove(path_);
    }
    void TearDown() override { std::filesystem::remove(path_); }

    // Empty means that somebody else holds the lock. A real fault fails the test here, so callers
    // need only look at the optional.
    std::optional<FileLock> tryLock(FileLock::Mode mode) {
        std::error_code error;
        auto lock = FileLock::tryAcquire(path_, mode, error);
        EXPECT_FALSE(error) << error.message();
        return lock;
    }

    std::filesystem::path path_;
};

TEST_F(FileLockTests, TwoLocksInOneProcessExcludeEachOther) {
    auto exclusive = tryLock(FileLock::Mode::exclusive);
    ASSERT_TRUE(exclusive && exclusive->isHeld());
    EXPECT_EQ(files::permissions(path_), 0600U);
    // Locks owned by the process as a whole would not conflict here, so this holds only if each
    // acquisition counts as a holder of its own.
    EXPECT_FALSE(tryLock(FileLock::Mode::exclusive));
    EXPECT_FALSE(tryLock(FileLock::Mode::shared));

    std::error_code error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(FileLock::acquire(path_, FileLock::Mode::exclusive, 50ms, 10ms, error));
    EXPECT_FALSE(error);
    // Guards against giving up before the 50 ms have passed. Running out of time leaves the error
    // clear.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);

    // Moving hands over the one hold without letting go in between, which the attempt below
    // confirms. Only the new owner can then release it.
    FileLock moved = std::move(*exclusive);
    EXPECT_FALSE(exclusive->isHeld()); // NOLINT(bugprone-use-after-move)
    EXPECT_FALSE(tryLock(FileLock::Mode::exclusive));
    moved.release();

    auto reader = tryLock(FileLock::Mode::shared);
    auto secondReader = tryLock(FileLock::Mode::shared);
    EXPECT_TRUE(reader && secondReader);
    EXPECT_FALSE(tryLock(FileLock::Mode::exclusive));
}

TEST_F(FileLockTests, ExcludesAnotherProcess) {
    // Two pipes put the processes in step without sleeps: the child reports that it holds the
    // lock, then waits for the parent's byte before it ends.
    int toParent[2];
    int toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::error_code error;
        FileLock lock = FileLock::acquire(path_, FileLock::Mode::exclusive, error);
        // 'L' says the lock is held and 'E' that it is not, so the parent stops at once if the
        // child failed.
        char byte = lock.isHeld() ? 'L' : 'E';
        (void)!::write(toParent[1], &byte, 1);
        (void)!::read(toChild[0], &byte, 1); // hold until told to go
        ::_exit(0);
    }
    char byte = 0;
    // Blocks until the child has answered, so the attempts below can't run before the lock is
    // taken.
    ASSERT_EQ(::read(toParent[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'L');
    EXPECT_FALSE(tryLock(FileLock::Mode::exclusive));
    EXPECT_FALSE(tryLock(FileLock::Mode::shared));

    ASSERT_EQ(::write(toChild[1], "x", 1), 1);
    std::error_code error;
    // This form waits, so it does not matter whether the child has already gone. The child never
    // releases explicitly: the end of its process does.
    FileLock lock = FileLock::acquire(path_, FileLock::Mode::exclusive, error);
    EXPECT_TRUE(lock.isHeld()) << error.message();
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) {
        ::close(fd);
    }
}

TEST_F(FileLockTests, ReportsFailureToOpenTheLockFile) {
    std::error_code error;
    const FileLock lock =
        FileLock::acquire(path_ / "inside-a-file-that-is-missing", FileLock::Mode::shared, error);
    EXPECT_FALSE(lock.isHeld());
    EXPECT_TRUE(error);
    EXPECT_FALSE(FileLock::tryAcquire("/nonexistent-folder/x.lock", FileLock::Mode::shared, error));
    EXPECT_TRUE(error);
}

// The kept lock excludes other holders only while held, and one whose
// file was removed or renamed over while it was kept locks the file that is
// there at its next hold, never the one others can no longer open.
TEST_F(FileLockTests, AKeptLockHoldsTheFileThatIsThere) {
    KeptFileLock kept(path_);
    std::error_code error;
    ASSERT_TRUE(kept.lock(50ms, 10ms, error)) << error.message();
    EXPECT_GE(kept.descriptor(), 0);
    EXPECT_FALSE(tryLock(FileLock::Mode::shared));
    kept.unlock();
    EXPECT_EQ(kept.descriptor(), -1);
    {
        // The braces end this hold before the replacements start, since the kept lock could not be
        // taken otherwise.
        auto other = tryLock(FileLock::Mode::exclusive);
        ASSERT_TRUE(other);
        EXPECT_FALSE(kept.lock(30ms, 10ms, error));
        EXPECT_FALSE(error);
    }
    const std::filesystem::path aside = path_.string() + ".aside";
    const std::vector<std::pair<const char*, std::function<void()>>> replacements = {
        {"removed", [&] { std::filesystem::remove(path_); }},
        {"renamed over",
         [&] {
             std::filesystem::remove(aside);
             { std::ofstream(aside) << ""; }
             // After the rename the path leads to a different file, while a descriptor opened
             // earlier still refers to the old one. A lock on that one would exclude nobody who
             // opens the path now.
             std::filesystem::rename(aside, path_);
         }},
    };
    for (const auto& [name, replace] : replacements) {
        // Locking once before the replacement makes sure the kept lock has already used the old
        // file.
        ASSERT_TRUE(kept.lock(50ms, 10ms, error)) << name;
        kept.unlock();
        replace();
        ASSERT_TRUE(kept.lock(error)) << name << ": " << error.message();
        EXPECT_TRUE(std::filesystem::exists(path_)) << name;
        // A separate open of the path must be refused, which proves that the lock is on the
        // present file. In the "removed" case, that file had to be created again.
        EXPECT_FALSE(tryLock(FileLock::Mode::exclusive)) << name;
        kept.unlock();
    }
    std::filesystem::remove(aside);

    // The waiting form returns once the other holder lets go.
    auto other = tryLock(FileLock::Mode::exclusive);
    ASSERT_TRUE(other);
    // The thread alone touches the other lock until the join, while this one waits inside lock.
    std::thread releasing([&] {
        std::this_thread::sleep_for(20ms);
        other.reset();
    });
    EXPECT_TRUE(kept.lock(error)) << error.message();
    releasing.join();
    EXPECT_FALSE(tryLock(FileLock::Mode::shared));
    kept.unlock();
}

} // namespace
} // namespace quorvel::platform
