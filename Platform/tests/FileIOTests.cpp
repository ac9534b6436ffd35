#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::platform::files {
namespace {

// A fresh folder under the test's own temporary folder, and a umask that
// would spoil any mode that did not get set explicitly.
class FileIOTests : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = paths::temporaryDirectory() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        savedMask_ = ::umask(0077);
    }
    void TearDown() override {
        ::umask(savedMask_);
        std::filesystem::remove_all(root_);
    }

    static mode_t modeBits(const std::filesystem::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }

    std::filesystem::path root_;
    mode_t savedMask_ = 0;
};

TEST_F(FileIOTests, CreateExclusiveSetsExactModeAndRefusesExistingFiles) {
    for (const mode_t mode : {mode_t{0600}, mode_t{0644}, mode_t{0755}}) {
        const auto path = root_ / ("file" + std::to_string(mode));
        std::error_code error;
        const int fd = createExclusive(path, mode, error);
        ASSERT_GE(fd, 0) << error.message();
        EXPECT_FALSE(writeAll(fd, std::vector<std::uint8_t>{'h', 'i'}));
        ::close(fd);
        EXPECT_EQ(modeBits(path), mode);
        EXPECT_EQ(permissions(path), mode);

        EXPECT_LT(createExclusive(path, mode, error), 0);
        EXPECT_EQ(error, std::errc::file_exists);
        EXPECT_EQ(readTextFile(path, error), "hi");
    }
}

TEST_F(FileIOTests, CreateExclusiveDoesNotFollowSymbolicLinks) {
    const auto target = root_ / "target";
    std::filesystem::create_symlink(target, root_ / "link");
    std::error_code error;
    EXPECT_LT(createExclusive(root_ / "link", 0600, error), 0);
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(FileIOTests, CreateDirectoriesMakesParentsWithTheMode) {
    const auto nested = root_ / "a" / "b" / "c";
    EXPECT_FALSE(createDirectories(nested, 0750));
    EXPECT_EQ(modeBits(root_ / "a"), 0750U);
    EXPECT_EQ(modeBits(nested), 0750U);
    EXPECT_FALSE(createDirectories(nested, 0700)); // existing folders are left alone
    EXPECT_EQ(modeBits(nested), 0750U);

    std::error_code error;
    ::close(createExclusive(root_ / "plain", 0600, error));
    EXPECT_EQ(createDirectories(root_ / "plain" / "x"), std::errc::not_a_directory);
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
        contents[i] = static_cast<std::uint8_t>(i * 7);
    }
    EXPECT_FALSE(writeAll(fd, contents));
    ::close(fd);
    EXPECT_EQ(readFile(path, error), contents);
    EXPECT_FALSE(error);
    EXPECT_FALSE(syncDirectory(root_));
    EXPECT_FALSE(permissions(root_ / "missing"));
}

} // namespace
} // namespace quorvel::platform::files
