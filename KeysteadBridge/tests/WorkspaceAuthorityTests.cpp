#include "KeysteadBridge/Workspace/WorkspaceAuthority.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Files/Uuid.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

class WorkspaceAuthorityTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_ / "src");
        fs::create_directories(folder_ / "pp");
        fs::create_symlink(root_, folder_ / "link");
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string path(const fs::path& p) const { return p.string(); }

    fs::path folder_ = fs::canonical(platform::paths::temporaryDirectory()) /
                       ("workspace-" + platform::Uuid::random().uppercaseString());
    fs::path root_ = folder_ / "p";
};

TEST_F(WorkspaceAuthorityTest, ARootHoldsItsOwnFoldersOnly) {
    EXPECT_EQ(WorkspaceAuthority::validatedRoot(path(root_), path(root_ / "src")), path(root_));
    EXPECT_EQ(WorkspaceAuthority::validatedRoot(path(root_), path(root_ / "src" / "..")), path(root_));
    EXPECT_EQ(WorkspaceAuthority::validatedRoot(path(folder_ / "link"), path(root_ / "src")), path(root_));
    EXPECT_FALSE(WorkspaceAuthority::validatedRoot(path(root_), path(folder_ / "pp")));
    EXPECT_FALSE(WorkspaceAuthority::validatedRoot(path(root_), path(root_ / "missing")));
    EXPECT_FALSE(WorkspaceAuthority::validatedRoot("p", path(root_ / "src")));
    EXPECT_FALSE(WorkspaceAuthority::validatedRoot(path(root_), "src"));
    EXPECT_FALSE(WorkspaceAuthority::validatedRoot(std::nullopt, path(root_)));
}

TEST_F(WorkspaceAuthorityTest, TheTopTheHomeFolderAndMountPointsAreNeverRoots) {
    const auto home = fs::canonical(platform::paths::homeDirectory());
    EXPECT_FALSE(WorkspaceAuthority::validatedRoot("/", path(root_)));
    EXPECT_FALSE(WorkspaceAuthority::validatedRoot(path(home), path(home)));
    EXPECT_FALSE(WorkspaceAuthority::validatedRoot("/proc", "/proc/self"));
}

TEST_F(WorkspaceAuthorityTest, TheResolvedRootFallsBackToTheWorkingDirectory) {
    EXPECT_EQ(WorkspaceAuthority::resolvedRoot(path(root_ / "src"), path(root_)), path(root_));
    EXPECT_EQ(WorkspaceAuthority::resolvedRoot(path(root_ / "src"), std::nullopt), path(root_ / "src"));
    EXPECT_EQ(WorkspaceAuthority::resolvedRoot(path(root_ / "src"), path(folder_ / "pp")),
              path(root_ / "src"));
    EXPECT_FALSE(WorkspaceAuthority::resolvedRoot(std::nullopt, path(root_)));
    EXPECT_FALSE(WorkspaceAuthority::resolvedRoot(path(root_ / "missing"), std::nullopt));
}

} // namespace
} // namespace quorvel
