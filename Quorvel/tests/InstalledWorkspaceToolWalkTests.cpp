#include "TerminalSessionSupport.hpp"
#include "TestSupport/Workspace/ShopProject.hpp"

#include "KeysteadWorkspace/Plans/WorkspaceSyncPlanPayload.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quorvel::InstalledWorkspaceToolWalkTests_tests {

using testing::PersonsShell;
using testing::TerminalSessions;
namespace shop = testing::shop_project;
namespace fs = std::filesystem;

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

TEST_F(TerminalSessions, TheInstalledToolSetsAProjectUpSyncsANewKeyAndPutsItBack) {
    ASSERT_NO_FATAL_FAILURE(startBridge("approve"));
    static std::atomic<int> counter{0};
    const fs::path root = fs::canonical(platform::paths::temporaryDirectory()) /
                          ("quorvel-installed-workspace-" + std::to_string(counter++)) / "shop";
    fs::remove_all(root);
    fs::create_directories(root);
    shop::writeFiles(root);
    PersonsShell shell(tools_);
    const std::string here = "cd " + quoted(root) + " && ";
    ASSERT_EQ(shell.type(here + std::string(shop::gitStart)).status, 0);
    for (const auto& [kind, name, value] : shop::storedKeys) {
        const auto added = shell.type("printf %s '" + value + "' | quorvel add " + kind + " " + name +
                                      " --folder Workspaces/shop");
        ASSERT_EQ(added.status, 0) << added.output << bridge_->output();
    }

    const auto planned = shell.type(here + "quorvel workspace init --plan-json");
    ASSERT_EQ(planned.status, 0) << planned.output;
    shop::expectNoValue(planned.output);
    const auto init = shell.type(here + "quorvel workspace init");
    ASSERT_EQ(init.status, 0) << init.output << bridge_->output();
    shop::expectNoValue(init.output);
    EXPECT_NE(init.output.find("Moved 10 secrets into the vault folder Workspaces/shop."), std::string::npos)
        << init.output;
    EXPECT_NE(init.output.find("2 were already in the vault folder and kept the stored value."),
              std::string::npos);
    // The moved secrets are this computer's: the vault folder lists them
    // beside the two it held before.
    const auto listed = shell.type("quorvel list --folder Workspaces/shop");
    ASSERT_EQ(listed.status, 0) << listed.output << bridge_->output();
    for (const char* name :
         {"GITHUB_TOKEN", "ADMIN_PASSWORD", "DATABASE_PASSWORD", "STRIPE_SECRET_KEY", "SESSION_SECRET"}) {
        EXPECT_NE(listed.output.find(name), std::string::npos) << listed.output;
    }
    shop::expectNoValue(listed.output);

    // Only values changed, .env.example not at all, and each reference
    // resolves: the vault's two keep their own values.
    const auto diff = shell.type(here + "git --no-pager diff --stat --no-color");
    EXPECT_NE(diff.output.find("2 files changed, 10 insertions(+), 10 deletions(-)"), std::string::npos)
        << diff.output;
    EXPECT_EQ(shop::readText(root / ".env.example"), shop::exampleText);
    EXPECT_NE(shop::readText(root / ".env").find("  # rotate monthly\n"), std::string::npos);
    const auto resolved = shell.type(
        here +
        "quorvel exec $(grep -hoE '^(export )?[A-Z_]+=quorvel://[^ ]+' .env .env.local | sed 's/^export //') "
        "-- sh -c "
        "'printf \"%s|%s|%s|%s\\n\" \"$DATABASE_PASSWORD\" \"$GITHUB_TOKEN\" \"$ADMIN_PASSWORD\" "
        "\"$WEBHOOK_SECRET\"'");
    EXPECT_NE(resolved.output.find("s3cret-db-pass|vault-gh|vault-admin|whsec_123"), std::string::npos)
        << resolved.output << bridge_->output();

    // A key added later is the only one the sync plans, and applying it
    // moves just that value.
    shop::writeText(root / ".env", shop::readText(root / ".env") + std::string(shop::laterKeyLine));
    const auto sync = shell.type(here + "quorvel workspace sync --plan-json");
    ASSERT_EQ(sync.status, 0) << sync.output;
    shop::expectNoValue(sync.output);
    const auto json =
        sync.output.substr(sync.output.find('{'), sync.output.rfind('}') - sync.output.find('{') + 1);
    const auto plan = WorkspaceSyncPlanPayload::decode(json);
    std::vector<std::string> changing;
    for (const auto& row : plan.rows) {
        if (!isSettled(row.status)) {
            changing.push_back(row.envName);
        }
    }
    EXPECT_EQ(changing, (std::vector<std::string>{"NEW_API_KEY"})) << json;
    const auto synced = shell.type(here + "quorvel workspace sync");
    ASSERT_EQ(synced.status, 0) << synced.output << bridge_->output();
    EXPECT_NE(shop::readText(root / ".env").find("NEW_API_KEY=quorvel://api-key/"), std::string::npos);

    // Reset puts each file back byte for byte, the later key with it.
    const auto reset = shell.type(here + "quorvel workspace reset --yes");
    ASSERT_EQ(reset.status, 0) << reset.output << bridge_->output();
    shop::expectNoValue(reset.output);
    EXPECT_EQ(shop::readText(root / ".env"), std::string(shop::envText) + std::string(shop::laterKeyLine));
    EXPECT_EQ(shop::readText(root / ".env.local"), shop::localText);
    EXPECT_FALSE(fs::exists(root / ".quorvel"));
}

} // namespace quorvel::InstalledWorkspaceToolWalkTests_tests
