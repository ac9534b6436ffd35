// The tools of Quorvel's own MCP server over a vault that answers from
// memory and a workspace of the test's own.

#include "QuorvelMCPCLI/MCPServeTools.hpp"

#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

namespace quorvel::mcpcli {
namespace {

namespace fs = std::filesystem;
namespace json = platform::json;

// The id is random, so tests recognise items by name. An empty folder optional means the item is
// in no folder.
BridgeAPIKey apiKey(std::string name, std::optional<std::string> folder) {
    BridgeAPIKey item;
    item.id = platform::Uuid::random();
    item.name = std::move(name);
    item.common.folderPath = std::move(folder);
    item.common.isCliEnabled = true;
    return item;
}

// Answers from fields the test sets and keeps what it was asked. It does not check that a grant
// came before a list or a run, so the tests verify that from the recorded calls.
class RecordingVault final : public MCPServeVault {
public:
    std::optional<MCPServeFailure> grantList(const std::vector<AgentJITPreflightReference>& references,
                                             const platform::Uuid& invocation) override {
        // Recorded before any decision, so failed attempts count too. The tests work out the
        // number of retries from this.
        granted.push_back(references);
        invocations.push_back(invocation);
        if (refusal) {
            return refusal;
        }
        // As the bridge: no grant of a kind without a CLI-enabled item.
        for (const auto& reference : references) {
            // Reports the first missing kind and stops, so a caller learns of one kind per attempt
            // and has to ask again without it.
            if (!kindsWithItems.contains(reference.type)) {
                return MCPServeFailure{"No CLI-enabled " + reference.type +
                                       " items found for the requested JIT scope"};
            }
        }
        return std::nullopt;
    }
    // Returns the whole payload whatever the grant covered, so leaving out items of other folders
    // is up to the tools under test.
    std::variant<BridgeListPayload, MCPServeFailure> list(const platform::Uuid& invocation) override {
        invocations.push_back(invocation);
        return payload;
    }
    std::variant<MCPServeRunOutput, MCPServeFailure> run(const MCPServeRun& asked, const fs::path& root,
                                                         const platform::Uuid&) override {
        runs.emplace_back(asked, root);
        MCPServeRunOutput out;
        out.exitStatus = 3;
        out.standardOutput = "token=sk-live-ab12 and again sk-live-ab12\n";
        // The 12-character value starts 4 characters before the limit. Cutting first would leave
        // `sk-l` at the end, which masking could no longer recognise.
        out.standardError = std::string(MCPServeWorkspaceTools::maximumOutputBytes - 4, 'e') + "sk-live-ab12";
        out.injected.emplace_back(std::string_view("sk-live-ab12"));
        return out;
    }

    BridgeListPayload payload;
    // Of the five kinds asked for, one has items, so a request for all of them is cut down in
    // steps. Tests change this set to steer the retries.
    std::set<std::string> kindsWithItems = {"api-key"};
    std::optional<MCPServeFailure> refusal;
    std::vector<std::vector<AgentJITPreflightReference>> granted;
    std::vector<platform::Uuid> invocations;
    std::vector<std::pair<MCPServeRun, fs::path>> runs;
};

class MCPServeToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder has a fixed name, so it is cleared of whatever an earlier test left there.
        fs::remove_all(root_);
        fs::create_directories(root_ / ".quorvel");
        fs::create_directories(root_ / "src");
        // One binding and one server are declared. The server's arguments contain a secret written
        // inline, which must not come out in the status.
        std::ofstream(root_ / ".quorvel/workspace.json") << json::dump(
            {{"schemaVersion", 3},
             {"workspace", {{"name", "shop"}, {"quorvelFolder", "shop"}}},
             {"managedEnvFiles", json::Json::array()},
             {"envBindings", json::Json::array({json::Json{{"name", "SHOP_TOKEN"},
                                                           {"reference", "quorvel://api-key/shop-token"}}})},
             {"mcpUpstreams",
              json::Json::array({json::Json{{"name", "docs"},
                                            {"command", "docs-server"},
                                            {"args", json::Json::array({"--token", "sk-inline-99"})}}})}});
        // One key is in the workspace's folder and one outside it, so a missing folder filter
        // would show `elsewhere`.
        vault_.payload.apiKeys = {apiKey("shop-token", "shop"), apiKey("elsewhere", "other")};
    }

    // Checks the error flag, then returns the text parsed as JSON, or as a plain JSON string if it
    // does not parse. That lets error messages be compared directly with string literals.
    json::Json called(const std::string& tool, const json::Json& arguments, bool expectError = false) {
        const auto result = tools_.call(tool, arguments);
        EXPECT_TRUE(result);
        if (!result) {
            return {};
        }
        EXPECT_EQ(result->isError, expectError) << result->text;
        return json::tryParse(result->text).value_or(json::Json(result->text));
    }

    fs::path root_ = platform::paths::temporaryDirectory() / "serve-shop";
    RecordingVault vault_;
    // Declared after `vault_` and `root_` because members are built in that order and this one is
    // given both. It is built before SetUp runs, so the workspace does not have to exist at that
    // point.
    MCPServeWorkspaceTools tools_{vault_, root_, std::nullopt};
};

TEST_F(MCPServeToolsTest, TheWorkspaceIsShownWithItsFoldersItemsUnderAGrantOfThatFolder) {
    // `src` lies below the workspace, yet the root reported has to be the workspace folder itself.
    const json::Json status = called("workspace_status", {{"path", "src"}});
    EXPECT_EQ(status["root"], root_.string());
    EXPECT_EQ(status["name"], "shop");
    EXPECT_EQ(status["vaultFolder"], "shop");
    EXPECT_EQ(status["environmentBindings"],
              json::Json::array(
                  {json::Json{{"variable", "SHOP_TOKEN"}, {"reference", "quorvel://api-key/shop-token"}}}));
    // Searching the dumped text finds a name wherever it stands, so the test does not depend on
    // how items are grouped.
    const std::string items = json::dump(status["vaultItems"]);
    EXPECT_NE(items.find("shop-token"), std::string::npos) << items;
    EXPECT_EQ(items.find("elsewhere"), std::string::npos) << items;
    // A declared launch's arguments are shown redacted.
    EXPECT_EQ(status["mcpServers"][0]["name"], "docs");
    EXPECT_EQ(json::dump(status).find("sk-inline-99"), std::string::npos) << json::dump(status);

    // The grant asked for covers every kind of the workspace's folder; each
    // kind the bridge has no item of is left out, one at a time, and the
    // list went out as the same invocation.
    ASSERT_EQ(vault_.granted.size(), 5U);
    ASSERT_EQ(vault_.granted.front().size(), 5U);
    // An empty query with a folder asks for the whole folder and not for particular items.
    for (const auto& reference : vault_.granted.front()) {
        EXPECT_EQ(reference.folderPath, "shop");
        EXPECT_TRUE(reference.isFolderScoped);
        EXPECT_TRUE(reference.query.empty());
    }
    ASSERT_EQ(vault_.granted.back().size(), 1U);
    EXPECT_EQ(vault_.granted.back()[0].type, "api-key");
    // Five grant attempts, with 5, 4, 3, 2 and then 1 kind, plus the one list call.
    ASSERT_EQ(vault_.invocations.size(), 6U);
    EXPECT_TRUE(std::ranges::all_of(vault_.invocations,
                                    [&](const platform::Uuid& id) { return id == vault_.invocations[0]; }));

    // A folder without a CLI-enabled item is shown with none, and nothing
    // is listed without a grant.
    vault_.kindsWithItems.clear();
    // Cleared so that the count below covers the second call alone.
    vault_.invocations.clear();
    const json::Json none = called("workspace_status", json::Json::object())["vaultItems"];
    ASSERT_TRUE(none.is_object()) << json::dump(none);
    for (const auto& [kind, items] : none.items()) {
        EXPECT_EQ(items, json::Json::array()) << kind;
    }
    // All five attempts fail, the last one with a single kind left. A sixth entry would mean the
    // list was asked for without a grant.
    EXPECT_EQ(vault_.invocations.size(), 5U);
}

TEST_F(MCPServeToolsTest, ItemsAreListedUnderAGrantOfWhatWasAskedAndARefusalIsTheBridges) {
    struct Case {
        json::Json arguments;
        std::size_t references;
        std::optional<std::string> folder;
        bool listsOther;
    };
    // Without arguments all five kinds are asked for in no particular folder, so both keys are
    // listed. With a kind and a folder there is one reference, and the key from the other folder
    // has to be missing.
    for (const Case& c : std::vector<Case>{{json::Json::object(), 5, std::nullopt, true},
                                           {{{"kind", "api-key"}, {"folder", "shop"}}, 1, "shop", false}}) {
        SCOPED_TRACE(json::dump(c.arguments));
        // Cleared for each row, so `front()` is the first request of this row.
        vault_.granted.clear();
        const std::string listed = json::dump(called("list_items", c.arguments));
        ASSERT_EQ(vault_.granted.front().size(), c.references);
        ASSERT_EQ(vault_.granted.back().size(), 1U);
        EXPECT_EQ(vault_.granted.back()[0].type, "api-key");
        EXPECT_EQ(vault_.granted.back()[0].folderPath, c.folder);
        EXPECT_EQ(vault_.granted.back()[0].isFolderScoped, c.folder.has_value());
        EXPECT_NE(listed.find("shop-token"), std::string::npos);
        EXPECT_EQ(listed.find("elsewhere") != std::string::npos, c.listsOther) << listed;
    }
    EXPECT_EQ(called("list_items", {{"kind", "otp"}}, true), "Unknown kind \"otp\": use password, api-key, "
                                                             "certificate, note or ssh-key.");
    // Set after the rows because it makes each later grant fail. Both tools have to pass the
    // vault's message on unchanged, without retrying it as a missing kind.
    vault_.refusal = MCPServeFailure{"Access denied by the person."};
    EXPECT_EQ(called("list_items", json::Json::object(), true), "Access denied by the person.");
    EXPECT_EQ(called("workspace_status", json::Json::object(), true), "Access denied by the person.");
    // An unknown tool gives no result at all, unlike a known tool that fails, which gives a result
    // marked as an error.
    EXPECT_FALSE(tools_.call("unknown", json::Json::object()));
}

TEST_F(MCPServeToolsTest, ARunsOutputComesBackWithEveryInjectedValueMasked) {
    // An error is expected because the vault reports exit status 3. The output still comes back in
    // full structure, so the client can see why the command failed.
    const json::Json ran = called(
        "workspace_run", {{"command", json::Json::array({"make", "deploy"})}, {"environment", "prod"}}, true);
    ASSERT_EQ(vault_.runs.size(), 1U);
    EXPECT_EQ(vault_.runs[0].first.command, (std::vector<std::string>{"make", "deploy"}));
    EXPECT_EQ(vault_.runs[0].first.environment, "prod");
    // No path was given, so the run takes place in the workspace root.
    EXPECT_EQ(vault_.runs[0].second, root_);
    EXPECT_EQ(ran["exitStatus"], 3);
    EXPECT_EQ(ran["stdout"]["text"], "token=[REDACTED] and again [REDACTED]\n");
    // Masked before it was cut to size: no piece of the value is left.
    const std::string err = ran["stderr"]["text"].get<std::string>();
    EXPECT_EQ(err.find("sk-"), std::string::npos);
    // The stream was 8 characters over the limit. With the 12-character value replaced by the 10
    // of `[REDACTED]` it is 6 over, so the cut leaves exactly the maximum.
    EXPECT_EQ(err.size(), MCPServeWorkspaceTools::maximumOutputBytes);
    EXPECT_TRUE(ran["stderr"].contains("truncatedBytes"));

    // A missing command, an empty one, one with an element that is not a string, and an
    // environment named together with `defaultOnly`, which exclude each other.
    for (const json::Json& wrong :
         {json::Json::object(), json::Json{{"command", json::Json::array()}},
          json::Json{{"command", json::Json::array({"ls", 1})}},
          json::Json{
              {"command", json::Json::array({"ls"})}, {"environment", "prod"}, {"defaultOnly", true}}}) {
        (void)called("workspace_run", wrong, true);
    }
    // Still the one run from above: each malformed request was turned away before it reached the
    // vault.
    EXPECT_EQ(vault_.runs.size(), 1U);
}

} // namespace
} // namespace quorvel::mcpcli
