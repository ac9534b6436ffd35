#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPUpstreamModel.hpp"
#include "TestSupport/FailureKind.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using Error = MCPManagementError;

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void write(const fs::path& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

bool temporaryLeft(const fs::path& folder) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().filename().string().starts_with(".quorvel-")) {
            return true;
        }
    }
    return false;
}

std::optional<Error::Case> failureOf(const std::function<void()>& run) {
    return testing::kindThrownBy<Error>(run);
}

class MCPPreparedFileChanges : public ::testing::Test {
protected:
    fs::path root = fs::path(::testing::TempDir()) / ("prepared-" + std::to_string(::getpid()));
    fs::path folder;
    void SetUp() override {
        fs::remove_all(root);
        fs::create_directories(root / "config");
        folder = resolvedFolderPath(root / "config" / "x").parent_path();
    }
    void TearDown() override { fs::remove_all(root); }
};

TEST_F(MCPPreparedFileChanges, ApplyWritesOnlyWhatWasPlannedAndKeepsTheMode) {
    struct Row {
        std::string name;
        std::optional<std::string> onDisk; // before the apply; none: no file
        mode_t diskMode;
        std::optional<std::string> original;
        bool bearer;
        bool link; // the file is a symbolic link to a file holding onDisk
        std::optional<Error::Case> failure;
        mode_t modeAfter;
    };
    const std::vector<Row> rows = {
        {"new file", std::nullopt, 0, std::nullopt, false, false, std::nullopt, 0600},
        {"kept mode", "old", 0644, "old", false, false, std::nullopt, 0644},
        {"token drops group and other", "old", 0664, "old", true, false, std::nullopt, 0600},
        {"exists though planned absent", "old", 0644, std::nullopt, false, false, Error::Case::stale, 0644},
        {"deleted since planning", std::nullopt, 0, "old", false, false, Error::Case::stale, 0},
        {"edited since planning", "edited", 0644, "old", false, false, Error::Case::stale, 0644},
        {"link with the planned bytes", "old", 0644, "old", false, true, Error::Case::invalidRequest, 0777},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        const fs::path file = folder / "mcp.json";
        if (row.onDisk && row.link) {
            write(folder / "real.json", *row.onDisk, row.diskMode);
            fs::create_symlink(folder / "real.json", file);
        } else if (row.onDisk) {
            write(file, *row.onDisk, row.diskMode);
        }
        const MCPPreparedFileChange change{file, row.original, "new", row.bearer};
        EXPECT_EQ(failureOf([&] { change.validate(); }), row.failure);
        EXPECT_EQ(failureOf([&] { change.apply(); }), row.failure);
        if (!row.failure) {
            EXPECT_EQ(contents(file), "new");
        } else if (row.onDisk) {
            EXPECT_EQ(contents(file), *row.onDisk);
        } else {
            EXPECT_FALSE(fs::exists(file));
        }
        EXPECT_EQ(modeOf(file), row.modeAfter);
        EXPECT_FALSE(temporaryLeft(folder));
    }
}

TEST_F(MCPPreparedFileChanges, ApplyCreatesMissingFoldersAndRevertUndoesOnlyItsOwnChange) {
    const fs::path deep = folder / "a" / "b" / "mcp.json";
    const MCPPreparedFileChange created{deep, std::nullopt, "{}"};
    created.apply();
    EXPECT_EQ(contents(deep), "{}");
    EXPECT_EQ(modeOf(deep), 0600u);
    created.revert();
    EXPECT_FALSE(fs::exists(deep));

    const fs::path file = folder / "mcp.json";
    write(file, "old", 0640);
    const MCPPreparedFileChange changed{file, "old", "new"};
    changed.apply();
    changed.revert();
    EXPECT_EQ(contents(file), "old");
    EXPECT_EQ(modeOf(file), 0640u);

    changed.apply();
    write(file, "user edit", 0640);
    EXPECT_EQ(failureOf([&] { changed.revert(); }), Error::Case::stale);
    EXPECT_EQ(contents(file), "user edit");
    EXPECT_FALSE(temporaryLeft(folder));
}

// Names are taken relative to the folder opened without following a link,
// so a folder swapped for a link after planning is never written through.
TEST_F(MCPPreparedFileChanges, AFolderSwappedForALinkIsNotWrittenThrough) {
    const fs::path file = folder / "mcp.json";
    const fs::path elsewhere = root / "elsewhere";
    const auto swapFolder = [&] {
        fs::rename(folder, elsewhere);
        fs::create_directory_symlink(elsewhere, folder);
    };
    struct Row {
        std::string name;
        bool appliedBefore;
        std::function<void(const MCPPreparedFileChange&)> run;
    };
    const std::vector<Row> rows = {
        {"apply", false, [](const MCPPreparedFileChange& change) { change.apply(); }},
        {"revert", true, [](const MCPPreparedFileChange& change) { change.revert(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(root);
        fs::create_directories(folder);
        write(file, "old", 0644);
        const MCPPreparedFileChange change{file, "old", "new"};
        if (row.appliedBefore) {
            change.apply();
        }
        swapFolder();
        EXPECT_ANY_THROW(row.run(change));
        EXPECT_EQ(contents(elsewhere / "mcp.json"), row.appliedBefore ? "new" : "old");
        EXPECT_FALSE(temporaryLeft(elsewhere));
    }
}

TEST_F(MCPPreparedFileChanges, ConcurrentAppliesOfOneProcessRunOneAfterTheOther) {
    const fs::path file = folder / "mcp.json";
    const MCPPreparedFileChange first{file, std::nullopt, "first"};
    const MCPPreparedFileChange second{file, std::nullopt, "second"};
    std::optional<Error::Case> failures[2];
    std::thread one([&] { failures[0] = failureOf([&] { first.apply(); }); });
    std::thread two([&] { failures[1] = failureOf([&] { second.apply(); }); });
    one.join();
    two.join();
    // Exactly one finds the file absent as planned; the other sees it stale.
    EXPECT_NE(failures[0].has_value(), failures[1].has_value());
    EXPECT_EQ(contents(file), failures[0] ? "second" : "first");
    EXPECT_FALSE(temporaryLeft(folder));
}

} // namespace
} // namespace quorvel
