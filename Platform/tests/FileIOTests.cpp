/*
 * Checks creating, reading and atomically replacing files on a real file system, down to exact
 * mode bits and error codes. The fixture gives a test its own folder and a strict umask, and its
 * helpers plant files, read them back and look for temporary files left over. The replacement
 * tests share one pattern: prepare a target, call replaceAtomically, then check contents, mode and
 * the absence of stray temporaries.
 */
#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvel::platform::files {
namespace {

// A fresh folder under the test's own temporary folder, and a umask that
// would spoil any mode that did not get set explicitly.
class FileIOTests : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = paths::temporaryDirectory() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // An earlier run that was cut short may have left its folder behind, and createExclusive
        // would then fail on the old files.
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        // Under this mask a plain open with 0644 gives 0600, and one with 0755 gives 0700, so a
        // mode test passes only if the code sets the mode itself. The folders and files are made
        // with this mask in force.
        savedMask_ = ::umask(0077);
    }
    // The umask belongs to the whole process, so it has to be put back for the tests that run
    // afterwards.
    void TearDown() override {
        ::umask(savedMask_);
        std::filesystem::remove_all(root_);
    }

    static mode_t modeBits(const std::filesystem::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        // Keeps the set-id and sticky bits along with the nine permission bits, so a set-id bit
        // that was not dropped shows up in the comparison.
        return info.st_mode & 07777;
    }

    static std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

    // Returns void because ASSERT needs it. A failed ASSERT leaves only this helper, and the
    // calling test goes on without the file.
    static void plant(const std::filesystem::path& path, std::string_view contents, mode_t mode) {
        std::error_code error;
        const int fd = createExclusive(path, mode, error);
        ASSERT_GE(fd, 0) << error.message();
        EXPECT_FALSE(writeAll(fd, bytes(contents)));
        ::close(fd);
    }

    static std::string read(const std::filesystem::path& path) {
        std::error_code error;
        // The marker stands in for a failed read, so a missing file fails the comparison with a
        // clear message and does not look like an empty one.
        return readTextFile(path, error).value_or("<unreadable>");
    }

    // Temporary siblings left behind anywhere under the root.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
            if (entry.path().filename().string().ends_with(".tmp")) {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    }

    std::filesystem::path root_;
    mode_t savedMask_ = 0;
};

TEST_F(FileIOTests, CreateExclusiveSetsExactModeAndRefusesExistingFiles) {
    for (const mode_t mode : {mode_t{0600}, mode_t{0644}, mode_t{0755}}) {
        // The mode is written in decimal, so 0600 gives "file384". The names differ, which lets
        // the loop create a new file every time.
        const auto path = root_ / ("file" + std::to_string(mode));
        std::error_code error;
        const int fd = createExclusive(path, mode, error);
        ASSERT_GE(fd, 0) << error.message();
        EXPECT_FALSE(writeAll(fd, std::vector<std::uint8_t>{'h', 'i'}));
        ::close(fd);
        EXPECT_EQ(modeBits(path), mode);
        EXPECT_EQ(permissions(path), mode);

        // The second attempt must fail and also leave the contents alone, which the read below
        // confirms.
        EXPECT_LT(createExclusive(path, mode, error), 0);
        EXPECT_EQ(error, std::errc::file_exists);
        EXPECT_EQ(readTextFile(path, error), "hi");
    }
}

TEST_F(FileIOTests, CreateExclusiveDoesNotFollowSymbolicLinks) {
    const auto target = root_ / "target";
    std::filesystem::create_symlink(target, root_ / "link");
    std::error_code error;
    // The link dangles, so an open that followed it would succeed and create the target. The
    // refusal has to come from the link itself.
    EXPECT_LT(createExclusive(root_ / "link", 0600, error), 0);
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(FileIOTests, CreateDirectoriesMakesParentsWithTheMode) {
    const auto nested = root_ / "a" / "b" / "c";
    EXPECT_FALSE(createDirectories(nested, 0750));
    // The parents need the mode set explicitly as well: with the umask alone, 0750 would end up as
    // 0700.
    EXPECT_EQ(modeBits(root_ / "a"), 0750U);
    EXPECT_EQ(modeBits(nested), 0750U);
    EXPECT_FALSE(createDirectories(nested, 0700)); // existing folders are left alone
    EXPECT_EQ(modeBits(nested), 0750U);

    std::error_code error;
    ::close(createExclusive(root_ / "plain", 0600, error));
    EXPECT_EQ(createDirectories(root_ / "plain" / "x"), std::errc::not_a_directory);
    // An existing path counts as success only if it is a folder.
    EXPECT_EQ(createDirectories(root_ / "plain"), std::errc::not_a_directory);
}

TEST_F(FileIOTests, ReadingTellsAbsenceFromOtherFaults) {
    std::error_code error;
    EXPECT_FALSE(readFile(root_ / "missing", error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(readFile(root_, error));
    EXPECT_EQ(error, std::errc::is_a_directory);

    const auto path = root_ / "big";
    const int fd = createExclusive(path, 0600, error);
    std::vector<std::uint8_t> contents(200'000);
    for (std::size_t i = 0; i < contents.size(); ++i) {
        // Multiplying by 7 runs through all 256 byte values before repeating, so zero bytes and
        // bytes above 127 are covered. For example, index 37 gives 259, stored as 3.
        contents[i] = static_cast<std::uint8_t>(i * 7);
    }
    EXPECT_FALSE(writeAll(fd, contents));
    ::close(fd);
    EXPECT_EQ(readFile(path, error), contents);
    // The variable held is_a_directory after the folder was read, so a success since then must
    // have cleared it.
    EXPECT_FALSE(error);
    EXPECT_FALSE(syncDirectory(root_));
    EXPECT_FALSE(permissions(root_ / "missing"));
}

TEST_F(FileIOTests, TheBoundedReadTakesRegularFilesUpToItsLimitOnly) {
    plant(root_ / "ten", "0123456789", 0600);
    std::error_code error;
    // The limit is inclusive: ten bytes pass with a limit of 10. With a limit of 9 the read fails
    // as a whole and does not return a shortened text.
    EXPECT_EQ(readBoundedFile(root_ / "ten", 10, error)->view(), "0123456789");
    EXPECT_FALSE(readBoundedFile(root_ / "ten", 9, error));
    EXPECT_EQ(error, std::errc::file_too_large);
    plant(root_ / "empty", "", 0600);
    EXPECT_TRUE(readBoundedFile(root_ / "empty", 0, error)->empty());
    EXPECT_FALSE(readBoundedFile(root_ / "missing", 10, error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(readBoundedFile(root_, 10, error));
    EXPECT_EQ(error, std::errc::is_a_directory);
    // A FIFO nobody writes to, and a device that never ends, fail at once.
    ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer comes, so a regression here would
    // show as a hang.
    EXPECT_FALSE(readBoundedFile(root_ / "fifo", 10, error));
    EXPECT_EQ(error, std::errc::invalid_argument);
    // A device reports no useful size, so comparing the size with the limit would not stop it. The
    // kind of file has to be checked.
    std::filesystem::create_symlink("/dev/zero", root_ / "zero");
    EXPECT_FALSE(readBoundedFile(root_ / "zero", 10, error));
    EXPECT_EQ(error, std::errc::invalid_argument);
}

TEST_F(FileIOTests, ReplacingSetsTheAskedOrTheKeptMode) {
    struct Case {
        const char* name;
        // Without a value, the target does not exist before the call.
        std::optional<mode_t> existingMode;
        ReplaceOptions options;
        mode_t expectedMode;
    };
    // With keepExistingMode, the asked mode serves only when there is no file to take one from.
    // Set-id bits are masked off in both cases: 04755 becomes 0755, and 02750 becomes 0750.
    const Case cases[] = {
        {"new file, default", std::nullopt, {}, 0600},
        {"new file, 0644", std::nullopt, {.mode = 0644}, 0644},
        {"new file, kept mode asked", std::nullopt, {.mode = 0640, .keepExistingMode = true}, 0640},
        {"existing 0644 gets the asked mode", 0644, {.mode = 0600}, 0600},
        {"existing 0640 keeps its mode", 0640, {.mode = 0600, .keepExistingMode = true}, 0640},
        {"set-id bits asked are dropped", std::nullopt, {.mode = 04755}, 0755},
        {"set-id bits kept are dropped", 02750, {.mode = 0600, .keepExistingMode = true}, 0750},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto target = root_ / "settings.json";
        // The cases share one name, so the file of the previous case must go first or its mode
        // would carry over.
        std::filesystem::remove(target);
        if (c.existingMode) {
            plant(target, "old", 0600);
            // chmod is not subject to the umask, so the starting mode is the one the case names.
            ASSERT_EQ(::chmod(target.c_str(), *c.existingMode), 0);
        }
        replaceAtomically(target, bytes("new ü"), c.options);
        EXPECT_EQ(read(target), "new ü");
        EXPECT_EQ(modeBits(target), c.expectedMode);
        EXPECT_TRUE(leftovers().empty());
    }
}

TEST_F(FileIOTests, ReplacingALinkReplacesTheLinkNotItsTarget) {
    plant(root_ / "elsewhere", "untouched", 0644);
    std::filesystem::create_symlink(root_ / "elsewhere", root_ / "link");
    // Renaming over a link replaces the folder entry and never opens what it points to.
    replaceAtomically(root_ / "link", bytes("new"));
    EXPECT_FALSE(std::filesystem::is_symlink(root_ / "link"));
    EXPECT_EQ(read(root_ / "link"), "new");
    EXPECT_EQ(read(root_ / "elsewhere"), "untouched");
}

TEST_F(FileIOTests, FailedReplacementLeavesTheTargetAndNoTemporaryFile) {
    // Failures that root meets too, so the test holds in CI.
    plant(root_ / "regular", "not a folder", 0600);
    // A file can't be renamed over a folder, whoever runs the test, whereas a permission fault
    // would not stop root.
    std::filesystem::create_directories(root_ / "busy");
    plant(root_ / "busy" / "inside", "kept", 0600);

    struct Case {
        const char* name;
        std::filesystem::path target;
        std::errc expected;
        const char* step;
    };
    const Case cases[] = {
        {"parent is a regular file", root_ / "regular" / "file", std::errc::not_a_directory,
         "create temporary file"},
        {"parent does not exist", root_ / "missing" / "file", std::errc::no_such_file_or_directory,
         "create temporary file"},
        // Fails only at the rename, after the temporary file was written.
        {"target is a folder", root_ / "busy", std::errc::is_a_directory, "replace file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            replaceAtomically(c.target, bytes("new contents"));
            ADD_FAILURE() << "replaced";
        } catch (const std::filesystem::filesystem_error& error) {
            // The code tells the cause and the text names the step that failed. Both matter, as
            // the last case must get as far as the rename.
            EXPECT_EQ(error.code(), std::make_error_code(c.expected)) << error.what();
            EXPECT_NE(std::string(error.what()).find(c.step), std::string::npos) << error.what();
        }
        // The temporary is made beside the target, so for "busy" it would be left directly under
        // the root.
        EXPECT_TRUE(leftovers().empty());
        EXPECT_FALSE(std::filesystem::exists(root_ / "missing"));
        EXPECT_EQ(read(root_ / "regular"), "not a folder");
        EXPECT_EQ(read(root_ / "busy" / "inside"), "kept");
    }
}

TEST_F(FileIOTests, ReplacingRemovesTheTargetsTemporariesOfEndedWriters) {
    // A pid no process holds any more: a child that has exited and been reaped.
    const pid_t ended = ::fork();
    ASSERT_GE(ended, 0);
    // The child leaves through _exit so that it runs neither the fixture's teardown nor the test
    // program's exit handlers.
    if (ended == 0) {
        ::_exit(0);
    }
    int status = 0;
    // An exited child keeps its pid until it is waited for, and would still look like a live
    // process to the replacement.
    ASSERT_EQ(::waitpid(ended, &status, 0), ended);

    // Pid 4242 and "snapshot.json" give ".snapshot.json.quorvel-4242-0A1B.tmp". This has to match
    // the names replaceAtomically looks for, or the crashed file would stay.
    const auto temporary = [](std::string_view target, pid_t pid) {
        return "." + std::string(target) + ".quorvel-" + std::to_string(pid) + "-0A1B.tmp";
    };
    const std::string crashed = temporary("snapshot.json", ended);
    const std::vector<std::string> kept = {
        temporary("snapshot.json", ::getpid()),    // a write of this process in flight
        temporary("other.json", ended),            // another file's leftover waits for that file
        ".snapshot.json.quorvel-notapid-0A1B.tmp", // not a name this writer makes
    };
    plant(root_ / crashed, "half", 0600);
    for (const auto& name : kept) {
        plant(root_ / name, "half", 0600);
    }

    replaceAtomically(root_ / "snapshot.json", bytes("whole"));

    EXPECT_EQ(read(root_ / "snapshot.json"), "whole");
    EXPECT_FALSE(std::filesystem::exists(root_ / crashed));
    for (const auto& name : kept) {
        EXPECT_TRUE(std::filesystem::exists(root_ / name)) << name;
    }
}

} // namespace
} // namespace quorvel::platform::files
