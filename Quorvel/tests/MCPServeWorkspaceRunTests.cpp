/*
 * Runs the installed tool's MCP server behind a real Node client and checks what its run tool does
 * with vault references in a project's .env. The fixture writes the workspace file and the
 * client's configuration; a test then starts the bridge, adds the token, writes .env and sends one
 * call through the client. Results come back on two roads: the client's JSON report, and the audit
 * records and approvals read through the base fixture. The bridge has to be up before the token is
 * added, because adding it goes through the tool and the failure messages read the bridge's
 * output.
 */
#include "TerminalSessionSupport.hpp"

#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quorvel::mcp_serve_workspace_run_tests {
namespace {

using testing::PersonsShell;
using testing::TerminalSessions;
namespace fs = std::filesystem;
namespace json = platform::json;

const fs::path peers = QUORVEL_NPM_PEERS;

// An AI client starts the installed tool's own MCP server in a project whose
// managed env file holds a vault reference, and calls its run tool.
class MCPServeWorkspaceRun : public TerminalSessions {
protected:
    void SetUp() override {
        TerminalSessions::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be checked here before going on.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        if (!fs::exists(sdk())) {
            GTEST_SKIP() << "the MCP SDK is not installed (scripts/install-deps.sh)";
        }
        workspace_ = testing::home() / "shop";
        fs::create_directories(workspace_ / ".quorvel");
        const json::Json file = {{"schemaVersion", 2},
                                 {"workspace", {{"name", "shop"}, {"quorvelFolder", "shop"}}},
                                 {"managedEnvFiles", json::Json::array({".env"})}};
        // The stream is a temporary, so the file is flushed and closed by the end of this
        // statement, before a child process can read it.
        std::ofstream(workspace_ / ".quorvel/workspace.json") << json::dump(file);
        const json::Json client = {
            {"mcpServers",
             {{"quorvel",
               {{"command", (tools_ / "quorvel").string()},
                {"args", json::Json::array({"mcp", "serve", "--workspace", workspace_.string()})}}}}}};
        std::ofstream(testing::home() / "client.json") << json::dump(client);
    }

    static fs::path sdk() { return peers / "node_modules/@modelcontextprotocol/sdk"; }

    // Opening truncates, so each call replaces the whole file.
    void writeEnv(const std::string& text) { std::ofstream(workspace_ / ".env") << text; }

    void addToken() {
        PersonsShell shell(tools_);
        // printf %s sends the value without a trailing newline.
        const auto added =
            shell.type("printf %s 'sk_shop_42' | quorvel add api-key shop-token --folder shop");
        // A fatal assertion leaves only this helper, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(added.status, 0) << added.output << bridge_->output();
    }

    // The one call's answer, as the stock client reports it.
    json::Json runThroughTheClient(const json::Json& command) {
        // A list of [tool, arguments] pairs: for touch x it dumps as
        // [["workspace_run",{"command":["touch","x"]}]].
        const json::Json calls =
            json::Json::array({json::Json::array({"workspace_run", {{"command", command}}})});
        const auto finished =
            testing::run({.executable = "/usr/bin/node",
                          .arguments = {(fs::path(QUORVEL_TEST_DATA_DIR) / "mcp-config-client.mjs").string(),
                                        sdk().string(), (testing::home() / "client.json").string(),
                                        "mcpServers.quorvel", json::dump(calls), workspace_.string()},
                          .environment = testing::environmentWith({})});
        EXPECT_EQ(finished.termination.status, 0) << finished.standardError << bridge_->output();
        // Output that isn't JSON falls back to an empty object, then to no calls, so the count
        // check below reports it and the caller gets an empty object instead of an exception.
        const auto report = json::tryParse(finished.standardOutput).value_or(json::Json::object());
        const auto answers = report.value("calls", json::Json::array());
        EXPECT_EQ(answers.size(), 1U) << finished.standardOutput << finished.standardError;
        return answers.empty() ? json::Json::object() : answers[0];
    }

    // The command lines the bridge recorded for the agents' exec grants.
    std::vector<std::string> grantedCommands() const {
        std::vector<std::string> commands;
        for (const auto& record : auditRecords()) {
            if (record.value("command", std::string()) == "agentJITPreflight" &&
                record.contains("fullCommand")) {
                commands.push_back(record.at("fullCommand").get<std::string>());
            }
        }
        return commands;
    }

    fs::path workspace_;
};

TEST_F(MCPServeWorkspaceRun, AnEnvFilesReferenceIsGrantedForTheCommandAndReachesIt) {
    ASSERT_NO_FATAL_FAILURE(startBridge("approve"));
    ASSERT_NO_FATAL_FAILURE(addToken());
    writeEnv("SHOP_MODE=test\nSHOP_TOKEN=quorvel://api-key/shop-token/key?folder=shop\n");
    // Counted after addToken, so an approval raised by the add can't pass for the grant's.
    const auto panels = approvalsAsked().size();

    // The script is one argument, so its variables are expanded by the sh that the tool runs, from
    // that process's environment.
    const auto answer = runThroughTheClient(
        json::Json::array({"sh", "-c", "printf 'token=%s mode=%s' \"$SHOP_TOKEN\" \"$SHOP_MODE\""}));
    // The default is the failing value: an answer without the flag counts as an error here.
    EXPECT_FALSE(answer.value("isError", true)) << json::dump(answer) << bridge_->output();
    // The answer's text is itself a JSON document, hence the second parse.
    const auto ran = json::tryParse(answer.value("text", std::string())).value_or(json::Json::object());
    EXPECT_EQ(ran.value("exitStatus", -1), 0) << json::dump(answer);
    // The command got the value, which the answer masks.
    EXPECT_EQ(ran["stdout"].value("text", std::string()), "token=[REDACTED] mode=") << json::dump(answer);
    // Searches the whole answer, not just stdout.
    EXPECT_EQ(json::dump(answer).find("sk_shop_42"), std::string::npos);

    EXPECT_GT(approvalsAsked().size(), panels) << "the grant was asked for" << bridge_->output();
    const auto commands = grantedCommands();
    // Fatal, since back() below needs at least one element.
    ASSERT_FALSE(commands.empty()) << bridge_->output();
    // The command line as the grant's records keep it, what looks like a
    // secret in it masked.
    EXPECT_TRUE(commands.back().starts_with("quorvel workspace run -- sh -c printf 'token="))
        << commands.back() << ": the grant names the command that gets the value, not the server";
}

TEST_F(MCPServeWorkspaceRun, AReferenceThatDoesNotResolveRunsNothing) {
    ASSERT_NO_FATAL_FAILURE(startBridge("approve"));
    ASSERT_NO_FATAL_FAILURE(addToken());
    // A marker that exists only if the command ran.
    const fs::path ran = testing::home() / "ran";
    // The first reference names the item just added and the second one never added, so a single
    // failure has to stop the whole run.
    writeEnv("SHOP_TOKEN=quorvel://api-key/shop-token/key?folder=shop\n"
             "MISSING_KEY=quorvel://api-key/nowhere/key?folder=shop\n");

    const auto answer = runThroughTheClient(json::Json::array({"touch", ran.string()}));
    EXPECT_TRUE(answer.value("isError", false)) << json::dump(answer) << bridge_->output();
    EXPECT_NE(answer.value("text", std::string()).find("MISSING_KEY (.env)"), std::string::npos)
        << json::dump(answer);
    EXPECT_FALSE(fs::exists(ran));
    // Not even the reference that could resolve led to a recorded grant.
    EXPECT_TRUE(grantedCommands().empty()) << "nothing was asked for";
}

} // namespace
} // namespace quorvel::mcp_serve_workspace_run_tests
