#include "KeysteadWorkspace/Center/WorkspaceCenterRefresh.hpp"
#include "KeysteadWorkspace/KnownRoots/WorkspaceKnownRoots.hpp"
#include "WorkspaceTestFolders.hpp"

#include "Platform/UserDefaults/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::freshWorkspaceFolder;
using testing::writeText;
using Type = WorkspaceQuorvelReference::ItemType;

// Projects of their own, listed through a settings suite of the test's.
class WorkspaceCenterRefreshListing : public ::testing::Test {
protected:
    fs::path project(std::string_view name) {
        const fs::path root = base_ / name;
        writeText(root / ".quorvel/workspace.json",
                  R"({"schemaVersion": 2, "workspace": {"name": ")" + std::string(name) +
                      R"(", "quorvelFolder": "Workspaces/)" + std::string(name) +
                      R"("}, "managedEnvFiles": [".env"]})");
        writeText(root / ".env", "DB_PASSWORD=quorvel://password/DB_PASSWORD\n");
        return root;
    }

    WorkspaceCenterListing load(std::vector<std::string> pinned, std::optional<std::string> selected = {},
                                bool reloadVaultInputs = false) {
        return refresh_.load({.reloadVaultInputs = reloadVaultInputs,
                              .pinnedRoots = std::move(pinned),
                              .selectedRoot = std::move(selected),
                              .knownVaultFolders = std::nullopt,
                              .index = index_,
                              .grants = {},
                              .now = std::chrono::system_clock::now(),
                              .homeDirectory = std::nullopt},
                             defaults_, nullptr);
    }

    fs::path base_ = freshWorkspaceFolder("center");
    platform::UserDefaults defaults_{"app.quorvel.workspace-center-refresh-tests", base_ / "defaults"};
    std::shared_ptr<const WorkspaceVaultReferenceIndex> index_ =
        std::make_shared<const WorkspaceVaultReferenceIndex>(std::vector<WorkspaceVaultReferenceIndex::Item>{
            {Type::password, platform::Uuid::random(), "DB_PASSWORD", std::nullopt, {}, true, true}});
    WorkspaceCenterRefresh refresh_;
};

// The unchanged cards are the objects the last refresh handed out; a
// changed project is read again, alone, and the selected one is read once.
TEST_F(WorkspaceCenterRefreshListing, AChangedProjectIsTheOnlyOneReadAgain) {
    std::vector<std::string> roots;
    for (const auto* name : {"a", "b", "c"}) {
        roots.push_back(project(name).string());
    }
    const auto first = load(roots, roots[0]);
    ASSERT_EQ(first.workspaces.size(), 3u);
    ASSERT_TRUE(first.selected);
    EXPECT_EQ(first.selected->summary, first.workspaces[0].summary);
    EXPECT_EQ(refresh_.cache().recomputeCount(), 3);
    // The projects found become known roots.
    EXPECT_EQ(loadKnownWorkspaceRoots(defaults_).size(), 3u);
    EXPECT_EQ(first.recentRoots.size(), 3u);

    const auto second = load(roots);
    EXPECT_EQ(refresh_.cache().recomputeCount(), 3);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(second.workspaces[i].summary, first.workspaces[i].summary) << i;
    }
    EXPECT_FALSE(second.selected);

    writeText(fs::path(roots[1]) / ".env", "DB_PASSWORD=quorvel://password/ABSENT_NAME\n");
    const auto third = load(roots);
    EXPECT_EQ(refresh_.cache().recomputeCount(), 4);
    EXPECT_EQ(third.workspaces[0].summary, first.workspaces[0].summary);
    EXPECT_NE(third.workspaces[1].summary, first.workspaces[1].summary);
    EXPECT_EQ(third.workspaces[1].summary->missingQuorvelReferenceCount, 1);
    EXPECT_EQ(third.workspaces[2].summary, first.workspaces[2].summary);
}

// One project read alone goes through the refresh's cache: a project the
// last refresh read is the very summary it listed, until its files change,
// and a folder with no project file is none.
TEST_F(WorkspaceCenterRefreshListing, OneProjectIsReadThroughTheRefreshsCache) {
    const auto root = project("shop").string();
    const auto listed = load({root});
    ASSERT_EQ(listed.workspaces.size(), 1u);
    EXPECT_EQ(refresh_.loadOne(root, std::nullopt, index_, std::nullopt), listed.workspaces[0].summary);
    EXPECT_EQ(refresh_.cache().recomputeCount(), 1);

    writeText(fs::path(root) / ".env", "DB_PASSWORD=quorvel://password/ABSENT_NAME\n");
    const auto changed = refresh_.loadOne(root, std::nullopt, index_, std::nullopt);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->missingQuorvelReferenceCount, 1);
    EXPECT_EQ(refresh_.cache().recomputeCount(), 2);
    EXPECT_EQ(load({root}).workspaces[0].summary, changed) << "the next refresh reads it no more";

    fs::create_directories(base_ / "plain");
    EXPECT_EQ(refresh_.loadOne((base_ / "plain").string(), std::nullopt, index_, std::nullopt), nullptr);
}

// What a refresh remembered of a root stands only while nothing on its
// way changed: a project file removed lists the folder as not set up, one
// written again lists the project.
TEST_F(WorkspaceCenterRefreshListing, ARootIsLookedAtAgainOnceItsProjectFileChanges) {
    const auto root = project("shop");
    ASSERT_EQ(load({root.string()}).workspaces.size(), 1u);
    fs::remove(root / ".quorvel/workspace.json");
    auto listed = load({root.string()});
    ASSERT_EQ(listed.workspaces.size(), 1u);
    EXPECT_TRUE(listed.workspaces[0].summary->isSetupMissing);
    project("shop");
    listed = load({root.string()});
    ASSERT_EQ(listed.workspaces.size(), 1u);
    EXPECT_FALSE(listed.workspaces[0].summary->isSetupMissing);
    EXPECT_EQ(listed.workspaces[0].summary->folder, "Workspaces/shop");

    // Moved away, with a link where it was: the link's target is listed.
    const auto moved = base_ / "moved";
    fs::rename(root, moved);
    fs::create_directory_symlink(moved, root);
    listed = load({root.string()});
    ASSERT_EQ(listed.workspaces.size(), 1u);
    EXPECT_EQ(listed.workspaces[0].summary->name, "shop");
}

// A refresh reuses what it found of an unchanged project: its summary and
// its root's checks. Each change still shows at the next refresh.
TEST_F(WorkspaceCenterRefreshListing, EveryChangeShowsAtTheNextRefresh) {
    // The root's card, none when it is not listed.
    using Card = const WorkspaceCenterSummary*;
    struct Case {
        std::string name;
        // Changing a folder's owner takes the superuser.
        bool asSuperuser;
        std::function<void(const fs::path& root)> change;
        std::function<void(Card)> check;
    };
    const auto missingOne = [](Card card) {
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->missingQuorvelReferenceCount, 1);
    };
    const auto unlisted = [](Card card) { EXPECT_EQ(card, nullptr); };
    const auto otherProject = [](const fs::path& root) {
        writeText(
            root / ".quorvel/workspace.json",
            R"({"schemaVersion": 2, "workspace": {"name": "other", "quorvelFolder": "Workspaces/other"},)"
            R"( "managedEnvFiles": [".env"]})");
        writeText(root / ".env", "DB_PASSWORD=quorvel://password/DB_PASSWORD\n");
    };
    const std::vector<Case> cases{
        // Its size and modification time as they were: its change time
        // still tells, where the kernel's watches cannot.
        {"an env file rewritten at its size, its time put back", false,
         [](const fs::path& root) {
             const auto file = root / ".env";
             const auto modified = fs::last_write_time(file);
             writeText(file, "DB_PASSWORD=quorvel://password/NO_PASSWORD\n");
             fs::last_write_time(file, modified);
         },
         missingOne},
        {"the project file removed", false,
         [](const fs::path& root) { fs::remove(root / ".quorvel/workspace.json"); },
         [](Card card) {
             ASSERT_NE(card, nullptr);
             EXPECT_TRUE(card->isSetupMissing);
         }},
        {"the root replaced by another project at its path", false,
         [otherProject](const fs::path& root) {
             fs::rename(root, root.string() + "-old");
             otherProject(root);
         },
         [](Card card) {
             ASSERT_NE(card, nullptr);
             EXPECT_EQ(card->name, "other");
         }},
        {"the root removed", false, [](const fs::path& root) { fs::remove_all(root); }, unlisted},
        {"the root given to another user", true,
         [](const fs::path& root) { ASSERT_EQ(::chown(root.c_str(), 65534, 65534), 0); }, unlisted},
        {"the root replaced by another user's project at its path", true,
         [otherProject](const fs::path& root) {
             fs::rename(root, root.string() + "-old");
             otherProject(root);
             ASSERT_EQ(::chown(root.c_str(), 65534, 65534), 0);
         },
         unlisted},
        {"the vault read again without the item", false,
         [this](const fs::path&) {
             index_ = std::make_shared<const WorkspaceVaultReferenceIndex>(
                 std::vector<WorkspaceVaultReferenceIndex::Item>{});
         },
         missingOne},
    };
    const auto vaultIndex = index_;
    for (std::size_t at = 0; at < cases.size(); ++at) {
        const auto& each = cases[at];
        SCOPED_TRACE(each.name);
        if (each.asSuperuser && ::geteuid() != 0) {
            continue;
        }
        index_ = vaultIndex;
        const auto root = project("case-" + std::to_string(at));
        const std::vector<std::string> pinned{root.string()};
        const auto cardOf = [&](const WorkspaceCenterListing& listed) -> Card {
            for (const auto& card : listed.workspaces) {
                if (card.summary->rootPath == root.string()) {
                    return card.summary.get();
                }
            }
            return nullptr;
        };
        const auto first = load(pinned);
        ASSERT_NE(cardOf(first), nullptr);
        EXPECT_EQ(cardOf(first)->missingQuorvelReferenceCount, 0);
        // Unchanged, the refresh hands out the card it made.
        const auto reused = load(pinned);
        EXPECT_EQ(cardOf(reused), cardOf(first));
        each.change(root);
        const auto changed = load(pinned, std::nullopt, index_ != vaultIndex);
        each.check(cardOf(changed));
    }
}

} // namespace
} // namespace quorvel
