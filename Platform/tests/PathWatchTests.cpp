#include "Platform/Files/PathWatch.hpp"

#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace quorvel::platform::files {
namespace {

namespace fs = std::filesystem;

void writeText(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Writes over the start of `file` without truncating it, as an editor
// saving in place does: the size stays, and within a tick of the file's
// times so may every time.
bool overwriteInPlace(const fs::path& file, const std::string& text) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool written = ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && written;
}

// Runs `change` in a child process; false when it failed or threw.
bool inAnotherProcess(const std::function<bool()>& change) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        bool done = false;
        try {
            done = change();
        } catch (...) {
        }
        ::_exit(done ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class PathWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(file_.parent_path());
        writeText(file_, "{\"a\":1}");
    }

    const fs::path root_ = paths::temporaryDirectory() / "watched";
    const fs::path file_ = root_ / "a" / "b" / "settings.json";
};

// Every way another process can change what the path names or what the
// file holds ends the quiet; once looked at again, the watch is quiet until
// the next change.
TEST_F(PathWatchTest, EveryChangeByAnotherProcessEndsTheQuiet) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& root, const fs::path& file)> before;
        std::function<bool(const fs::path& root, const fs::path& file)> change;
    };
    const auto nothing = [](const fs::path&, const fs::path&) {};
    const std::vector<Case> cases = {
        {"replaced by renaming another over it", nothing,
         [](const fs::path&, const fs::path& file) {
             writeText(file.string() + ".tmp", "{\"a\":2}");
             return ::rename((file.string() + ".tmp").c_str(), file.c_str()) == 0;
         }},
        {"rewritten in place with the same size", nothing,
         [](const fs::path&, const fs::path& file) { return overwriteInPlace(file, "{\"a\":3}"); }},
        {"removed", nothing, [](const fs::path&, const fs::path& file) { return fs::remove(file); }},
        {"renamed away", nothing,
         [](const fs::path&, const fs::path& file) {
             return ::rename(file.c_str(), (file.parent_path() / "elsewhere.json").c_str()) == 0;
         }},
        {"given another mode", nothing,
         [](const fs::path&, const fs::path& file) { return ::chmod(file.c_str(), 0640) == 0; }},
        {"written through another link to it",
         [](const fs::path& root, const fs::path& file) { fs::create_hard_link(file, root / "other-name"); },
         [](const fs::path& root, const fs::path&) {
             return overwriteInPlace(root / "other-name", "{\"a\":4}");
         }},
        {"created where it was missing", [](const fs::path&, const fs::path& file) { fs::remove(file); },
         [](const fs::path&, const fs::path& file) {
             writeText(file, "{}");
             return true;
         }},
        {"created with the folders it was missing",
         [](const fs::path& root, const fs::path&) { fs::remove_all(root / "a"); },
         [](const fs::path&, const fs::path& file) {
             fs::create_directories(file.parent_path());
             writeText(file, "{}");
             return true;
         }},
        {"its folder moved away and another put in its place", nothing,
         [](const fs::path& root, const fs::path& file) {
             fs::rename(file.parent_path(), root / "old-b");
             fs::create_directories(file.parent_path());
             writeText(file, "{\"a\":5}");
             return true;
         }},
        {"a folder above moved away and another put in its place", nothing,
         [](const fs::path& root, const fs::path& file) {
             fs::rename(root / "a", root / "old-a");
             fs::create_directories(file.parent_path());
             writeText(file, "{\"a\":6}");
             return true;
         }},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        fs::remove_all(root_);
        SetUp();
        testCase.before(root_, file_);
        PathWatch watch(file_);
        EXPECT_FALSE(watch.quiet()) << "the first answer";
        EXPECT_TRUE(watch.quiet()) << "nothing changed";
        ASSERT_TRUE(inAnotherProcess([&] { return testCase.change(root_, file_); }));
        EXPECT_FALSE(watch.quiet()) << "after the change";
        EXPECT_TRUE(watch.quiet()) << "quiet again once looked at";
    }
}

// The file and a neighbour in its folder, each watched and asked once.
class PathWatchNeighbourTest : public PathWatchTest {
protected:
    void SetUp() override {
        PathWatchTest::SetUp();
        writeText(neighbour_, "{}");
        EXPECT_FALSE(watch_.quiet());
        EXPECT_FALSE(neighbourWatch_.quiet());
    }

    const fs::path neighbour_ = file_.parent_path() / "neighbour.json";
    PathWatch watch_{file_};
    PathWatch neighbourWatch_{neighbour_};
};

// A watch answers for its own file only: a neighbour's writes and a file of
// the folder written by this process leave it quiet, and its own change does
// not quiet the neighbour's watch either.
TEST_F(PathWatchNeighbourTest, WatchesOfOneFolderAnswerForTheirOwnFile) {
    writeText(neighbour_, "{\"b\":1}");
    writeText(file_.parent_path() / "unwatched.json", "{}");
    EXPECT_TRUE(watch_.quiet());
    EXPECT_FALSE(neighbourWatch_.quiet());
    EXPECT_TRUE(neighbourWatch_.quiet());
    writeText(file_, "{\"a\":7}");
    EXPECT_TRUE(neighbourWatch_.quiet());
    EXPECT_FALSE(watch_.quiet());
}

// A paused watch reports nothing until asked again; that answer, and the
// next of a neighbour watching the same folder, is not quiet, and from then
// on both report every change again.
TEST_F(PathWatchNeighbourTest, APausedWatchLooksAgainAndWatchesAgain) {
    watch_.pause();
    ASSERT_TRUE(overwriteInPlace(file_, "{\"a\":9}"));
    EXPECT_FALSE(watch_.quiet()) << "after the pause";
    EXPECT_FALSE(neighbourWatch_.quiet()) << "its folder's watch ended";
    EXPECT_TRUE(watch_.quiet());
    EXPECT_TRUE(neighbourWatch_.quiet());
    const std::vector<std::pair<fs::path, PathWatch*>> changes = {{file_, &watch_},
                                                                  {neighbour_, &neighbourWatch_}};
    for (const auto& [changed, changedWatch] : changes) {
        SCOPED_TRACE(changed.filename().string());
        ASSERT_TRUE(
            inAnotherProcess([&changed = changed] { return overwriteInPlace(changed, "{\"b\":2}"); }));
        EXPECT_FALSE(changedWatch->quiet());
        EXPECT_TRUE(changedWatch->quiet());
    }
    watch_.pause();
    watch_.pause();
    EXPECT_FALSE(watch_.quiet()) << "paused twice";
    EXPECT_TRUE(watch_.quiet());
}

// The queue is shared with a forked child: a child that asks gets no quiet
// answer and takes no event from the parent, which still sees the change.
TEST_F(PathWatchTest, AForkedChildNeitherAnswersQuietNorTakesTheParentsEvents) {
    PathWatch watch(file_);
    EXPECT_FALSE(watch.quiet());
    EXPECT_TRUE(watch.quiet());
    ASSERT_TRUE(inAnotherProcess([&] {
        const bool childQuiet = watch.quiet();
        return !childQuiet && overwriteInPlace(file_, "{\"a\":8}") && !watch.quiet();
    }));
    EXPECT_FALSE(watch.quiet());
}

// A symbolic link on the path, or a path not absolute, can change in ways no
// watch reports: such a watch never says quiet.
TEST_F(PathWatchTest, PathsThatCanChangeUnreportedAreNeverQuiet) {
    fs::create_directory_symlink(root_ / "a", root_ / "link");
    writeText(root_ / "target.json", "{}");
    fs::create_symlink(root_ / "target.json", root_ / "a" / "b" / "linked.json");
    for (const fs::path& path : {root_ / "link" / "b" / "settings.json", root_ / "a" / "b" / "linked.json",
                                 fs::path("relative") / "settings.json"}) {
        PathWatch watch(path);
        for (int ask = 0; ask < 3; ++ask) {
            EXPECT_FALSE(watch.quiet()) << path << ", answer " << ask;
        }
    }
}

} // namespace
} // namespace quorvel::platform::files
