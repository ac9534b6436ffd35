#include "KeysteadCore/Files/AtomicFileWriter.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

class AtomicFileWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = platform::paths::temporaryDirectory() / ("atomic-writer-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        // A tight umask shows that modes are set exactly, not filtered.
        previousUmask_ = ::umask(077);
    }
    void TearDown() override {
        ::umask(previousUmask_);
        fs::remove_all(folder_);
    }

    static void plant(const fs::path& path, const std::string& contents, mode_t mode) {
        std::ofstream(path) << contents;
        fs::permissions(path, static_cast<fs::perms>(mode));
    }
    static std::string read(const fs::path& path) {
        std::error_code error;
        return platform::files::readTextFile(path, error).value_or("<unreadable>");
    }
    static mode_t modeOf(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }
    // Temporary siblings left behind in the folder.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            const std::string name = entry.path().filename().string();
            if (name.find(".quorvel-") != std::string::npos) {
                names.push_back(name);
            }
        }
        return names;
    }

    fs::path folder_;
    mode_t previousUmask_ = 0;
};

TEST_F(AtomicFileWriterTest, WritesContentsWithTheExpectedMode) {
    struct Case {
        const char* name;
        std::optional<mode_t> existingMode;
        std::optional<mode_t> permissions;
        mode_t expectedMode;
    };
    const Case cases[] = {
        {"new file with 0600", std::nullopt, 0600, 0600},
        {"new file with 0644", std::nullopt, 0644, 0644},
        {"new file without permissions", std::nullopt, std::nullopt, 0600},
        {"existing 0640 keeps its mode", 0640, 0600, 0640},
        {"existing 0604 without permissions", 0604, std::nullopt, 0604},
        {"set-id bits are not carried over", std::nullopt, 04755, 0755},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = folder_ / "project.env";
        fs::remove(target);
        if (c.existingMode) {
            plant(target, "OLD=1\n", *c.existingMode);
        }
        AtomicFileWriter::write("NEW=ü\n", target, c.permissions);
        EXPECT_EQ(read(target), "NEW=ü\n");
        EXPECT_EQ(modeOf(target), c.expectedMode);
        EXPECT_TRUE(leftovers().empty());
    }
}

TEST_F(AtomicFileWriterTest, WritesRelativeToTheWorkingFolder) {
    const fs::path previous = fs::current_path();
    fs::current_path(folder_);
    AtomicFileWriter::write("x", "plain.txt");
    fs::current_path(previous);
    EXPECT_EQ(read(folder_ / "plain.txt"), "x");
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(AtomicFileWriterTest, FailureLeavesTheTargetAndNoTemporaryFile) {
    // Failures that root meets too, so the test holds in CI.
    plant(folder_ / "regular", "not a folder", 0600);
    fs::create_directories(folder_ / "busy");
    plant(folder_ / "busy" / "inside", "kept", 0600);

    struct Case {
        const char* name;
        fs::path target;
        std::errc expected;
    };
    const Case cases[] = {
        {"parent is a regular file", folder_ / "regular" / "file.txt", std::errc::not_a_directory},
        {"parent does not exist", folder_ / "missing" / "file.txt", std::errc::no_such_file_or_directory},
        // Fails only at the rename, after the temporary file was written.
        {"target is a folder", folder_ / "busy", std::errc::is_a_directory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            AtomicFileWriter::write("new contents", c.target, 0600);
            ADD_FAILURE() << "write succeeded";
        } catch (const fs::filesystem_error& error) {
            EXPECT_EQ(error.code(), std::make_error_code(c.expected)) << error.what();
        }
        EXPECT_TRUE(leftovers().empty());
        EXPECT_FALSE(fs::exists(folder_ / "missing"));
        EXPECT_EQ(read(folder_ / "regular"), "not a folder");
        EXPECT_EQ(read(folder_ / "busy" / "inside"), "kept");
    }
}

TEST_F(AtomicFileWriterTest, ConcurrentWritersLeaveOneWholeVersion) {
    const fs::path target = folder_ / "shared.json";
    std::set<std::string> versions;
    for (int writer = 0; writer < 6; ++writer) {
        versions.insert(std::string(4096 + writer, static_cast<char>('a' + writer)));
    }
    std::vector<std::thread> threads;
    for (const std::string& version : versions) {
        threads.emplace_back([&target, &version] {
            for (int round = 0; round < 20; ++round) {
                AtomicFileWriter::write(version, target);
            }
        });
    }
    // A reader racing the writers never sees a partial file.
    for (int look = 0; look < 200; ++look) {
        std::error_code error;
        if (auto seen = platform::files::readTextFile(target, error)) {
            EXPECT_EQ(versions.count(*seen), 1u) << seen->size();
        }
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(versions.count(read(target)), 1u);
    EXPECT_TRUE(leftovers().empty());
}

} // namespace
} // namespace quorvel
