#include "TerminalSessionSupport.hpp"

#include "Quorvel/Workspace/WorkspaceSyncPlanPayload.hpp"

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
namespace fs = std::filesystem;

// Thirty keys over three files, two of them already in the vault folder.
constexpr std::string_view envText = "# shop settings\n"
                                     "PORT=3000\n"
                                     "NODE_ENV=development\n"
                                     "DATABASE_PASSWORD=\"s3cret-db-pass\"\n"
                                     "export STRIPE_SECRET_KEY=sk_live_51Habc\n"
                                     "SESSION_SECRET='sess-xyz-123'  # rotate monthly\n"
                                     "LOG_LEVEL=info\n"
                                     "GITHUB_TOKEN=ghp_abcdefghijkl\n"
                                     "CACHE_TTL=60\n"
                                     "SMTP_PASSWORD=mail-pass-9\n"
                                     "APP_NAME=shop\n"
                                     "AWS_ACCESS_KEY=AKIAXYZ\n"
                                     "REGION=eu-west-1\n";
constexpr std::string_view localText = "DEBUG=true\n"
                                       "SENTRY_TOKEN=sentry-tok-77\n"
                                       "FEATURE_FLAGS=a,b\n"
                                       "ADMIN_PASSWORD=admin-pw-local\n"
                                       "TIMEOUT=30\n"
                                       "OPENAI_API_KEY=sk-openai-local\n"
                                       "WORKERS=4\n"
                                       "WEBHOOK_SECRET=whsec_123\n"
                                       "HOST=localhost\n";
constexpr std::string_view exampleText = "PORT=3000\nDATABASE_PASSWORD=changeme\nSTRIPE_SECRET_KEY=\n"
                                         "SESSION_SECRET=\nGITHUB_TOKEN=\nSMTP_PASSWORD=\nAWS_ACCESS_KEY=\n"
                                         "SENTRY_TOKEN=\nOPENAI_API_KEY=\n";
const std::vector<std::string> values{
    "s3cret-db-pass", "sk_live_51Habc", "sess-xyz-123",    "ghp_abcdefghijkl", "mail-pass-9", "AKIAXYZ",
    "sentry-tok-77",  "admin-pw-local", "sk-openai-local", "whsec_123",        "new-key-1"};

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeText(const fs::path& file, std::string_view text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

void expectNoValue(const std::string& output) {
    for (const auto& value : values) {
        EXPECT_EQ(output.find(value), std::string::npos) << "printed " << value << ":\n" << output;
    }
}

TEST_F(TerminalSessions, TheInstalledToolSetsAProjectUpSyncsANewKeyAndPutsItBack) {
    ASSERT_NO_FATAL_FAILURE(startBridge("approve"));
    static std::atomic<int> counter{0};
    const fs::path root = fs::canonical(platform::paths::temporaryDirectory()) /
                          ("quorvel-installed-workspace-" + std::to_string(counter++)) / "shop";
    fs::remove_all(root);
    fs::create_directories(root);
    writeText(root / ".env", envText);
    writeText(root / ".env.local", localText);
    writeText(root / ".env.example", exampleText);
    PersonsShell shell(tools_);
    const std::string here = "cd " + quoted(root) + " && ";
    ASSERT_EQ(shell
                  .type(here +
                        "git init -q && git add -f .env .env.local .env.example && git -c user.name=t -c "
                        "user.email=t@t commit -qm start")
                  .status,
              0);
    for (const auto& [kind, name, value] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"api-key", "GITHUB_TOKEN", "vault-gh"}, {"password", "ADMIN_PASSWORD", "vault-admin"}}) {
        const auto added = shell.type("printf %s '" + value + "' | quorvel add " + kind + " " + name +
                                      " --folder Workspaces/shop");
        ASSERT_EQ(added.status, 0) << added.output << bridge_->output();
    }

    const auto planned = shell.type(here + "quorvel workspace init --plan-json");
    ASSERT_EQ(planned.status, 0) << planned.output;
    expectNoValue(planned.output);
    const auto init = shell.type(here + "quorvel workspace init");
    ASSERT_EQ(init.status, 0) << init.output << bridge_->output();
    expectNoValue(init.output);
    EXPECT_NE(init.output.find("Moved 10 secrets into the vault folder Workspaces/shop."), std::string::npos)
        << init.output;
    EXPECT_NE(init.output.find("2 were already in the vault folder and kept the stored value."),
              std::string::npos);

    // Only values changed, .env.example not at all, and each reference
    // resolves: the vault's two keep their own values.
    const auto diff = shell.type(here + "git --no-pager diff --stat --no-color");
    EXPECT_NE(diff.output.find("2 files changed, 10 insertions(+), 10 deletions(-)"), std::string::npos)
        << diff.output;
    EXPECT_EQ(readText(root / ".env.example"), exampleText);
    EXPECT_NE(readText(root / ".env").find("  # rotate monthly\n"), std::string::npos);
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
    writeText(root / ".env", readText(root / ".env") + "NEW_API_KEY=new-key-1\n");
    const auto sync = shell.type(here + "quorvel workspace sync --plan-json");
    ASSERT_EQ(sync.status, 0) << sync.output;
    expectNoValue(sync.output);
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
    EXPECT_NE(readText(root / ".env").find("NEW_API_KEY=quorvel://api-key/"), std::string::npos);

    // Reset puts each file back byte for byte, the later key with it.
    const auto reset = shell.type(here + "quorvel workspace reset --yes");
    ASSERT_EQ(reset.status, 0) << reset.output << bridge_->output();
    expectNoValue(reset.output);
    EXPECT_EQ(readText(root / ".env"), std::string(envText) + "NEW_API_KEY=new-key-1\n");
    EXPECT_EQ(readText(root / ".env.local"), localText);
    EXPECT_FALSE(fs::exists(root / ".quorvel"));
}

} // namespace quorvel::InstalledWorkspaceToolWalkTests_tests
