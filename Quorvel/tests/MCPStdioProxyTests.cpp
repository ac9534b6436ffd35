#include "TerminalSessionSupport.hpp"

#include "KeysteadBridge/MCP/Upstream/MCPProxyChildRegistry.hpp"

#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::mcp_stdio_proxy_tests {
namespace {

using testing::PersonsShell;
using testing::TerminalSessions;
namespace fs = std::filesystem;
namespace json = platform::json;

const fs::path peers = QUORVEL_NPM_PEERS;

// An AI client starts the installed tool's stdio proxy in front of the
// everything server, declared in a workspace with a vault item in its
// environment and a tool policy.
class MCPStdioProxy : public TerminalSessions {
protected:
    void SetUp() override {
        TerminalSessions::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        if (!fs::exists(sdk()) || !fs::exists(server())) {
            GTEST_SKIP()
                << "the MCP SDK and the everything server are not installed (scripts/install-deps.sh)";
        }
        workspace_ = testing::home() / "shop";
        fs::create_directories(workspace_ / ".quorvel");
        json::Json upstream = {
            {"name", "everything"},
            {"command", "node"},
            {"args", json::Json::array({server().string(), "stdio"})},
            {"env", {{"SHOP_TOKEN", "quorvel://api-key/shop-token"}, {"SHOP_MODE", "test"}}},
            {"tools",
             {{"allow", json::Json::array({"echo", "get-env"})},
              {"approve", json::Json::array({"get-sum"})},
              {"deny", json::Json::array({"get-tiny-image"})}}}};
        json::Json crashing = {
            {"name", "crashing"},
            {"command", "python3"},
            {"args", json::Json::array({(fs::path(QUORVEL_TEST_DATA_DIR) / "mcp-crashing-server.py").string(),
                                        leftBehindFile().string()})},
            {"tools", {{"allow", json::Json::array({"crash", "fork", "echo"})}}}};
        json::Json missing = {{"name", "missing"},
                              {"command", "quorvel-test-no-such-server"},
                              {"tools", {{"allow", json::Json::array({"echo"})}}}};
        json::Json file = {{"schemaVersion", 1},
                           {"workspace", {{"name", "shop"}, {"quorvelFolder", "shop"}}},
                           {"mcpUpstreams", json::Json::array({upstream, crashing, missing})}};
        std::ofstream(workspace_ / ".quorvel" / "workspace.json") << json::dump(file);
    }

    static fs::path sdk() { return peers / "node_modules/@modelcontextprotocol/sdk"; }
    static fs::path server() {
        return peers / "node_modules/@modelcontextprotocol/server-everything/dist/index.js";
    }

    void addToken() {
        PersonsShell shell(tools_);
        const auto added =
            shell.type("printf %s 'sk_shop_42' | quorvel add api-key shop-token --folder shop");
        ASSERT_EQ(added.status, 0) << added.output << bridge_->output();
    }

    // Where the crashing server names the process it leaves behind.
    fs::path leftBehindFile() const { return testing::home() / "left-behind.pid"; }

    platform::ProcessLaunch client(const std::string& calls, bool hold = false,
                                   const std::string& upstream = "everything") const {
        std::vector<std::string> arguments = {
            (fs::path(QUORVEL_TEST_DATA_DIR) / "mcp-stdio-client.mjs").string(), sdk().string(),
            (tools_ / "quorvel").string(), calls};
        if (hold) {
            arguments.emplace_back("hold");
        }
        return {.executable = "/usr/bin/node",
                .arguments = std::move(arguments),
                .environment = testing::environmentWith(
                    {"QUORVEL_MCP_UPSTREAM=" + upstream, "WORKSPACE_FOLDER_PATHS=" + workspace_.string()})};
    }

    // The client's JSON report of the tools it saw and the calls it made.
    json::Json clientRuns(const std::string& calls, const std::string& upstream = "everything") {
        const auto finished = testing::run(client(calls, false, upstream));
        EXPECT_EQ(finished.termination.status, 0) << finished.standardError << bridge_->output();
        const auto report = json::tryParse(finished.standardOutput);
        EXPECT_TRUE(report) << finished.standardOutput << finished.standardError;
        return report.value_or(json::Json::object());
    }

    std::vector<std::string> proxyActivity() {
        std::vector<std::string> lines;
        for (const auto& record : auditRecords()) {
            if (record.at("command") == "mcpProxyActivity") {
                lines.push_back(record.at("fullCommand").get<std::string>());
            }
        }
        return lines;
    }

    fs::path workspace_;
};

TEST_F(MCPStdioProxy, AnAdmittedServerGetsItsSecretAndOnlyPermittedCallsReachIt) {
    ASSERT_NO_FATAL_FAILURE(startBridge("approve"));
    ASSERT_NO_FATAL_FAILURE(addToken());
    const auto report = clientRuns(R"([["echo", {"message": "hi"}], ["get-env", {}],
                                       ["get-sum", {"a": 2, "b": 3}], ["get-tiny-image", {}]])");

    // The catalog holds the tools the policy lets through, nothing else.
    auto tools = report.at("tools").get<std::vector<std::string>>();
    std::sort(tools.begin(), tools.end());
    EXPECT_EQ(tools, (std::vector<std::string>{"echo", "get-env", "get-sum"}));
    const auto& calls = report.at("calls");
    ASSERT_EQ(calls.size(), 4U) << json::dump(report);
    EXPECT_NE(calls[0].at("text").get<std::string>().find("hi"), std::string::npos);
    // The server's environment holds the vault item and the plain value.
    const auto environment = calls[1].at("text").get<std::string>();
    EXPECT_NE(environment.find("sk_shop_42"), std::string::npos) << environment;
    EXPECT_NE(environment.find("\"SHOP_MODE\": \"test\""), std::string::npos) << environment;
    EXPECT_NE(calls[2].at("text").get<std::string>().find('5'), std::string::npos) << json::dump(calls[2]);
    EXPECT_EQ(calls[3].at("error"), -32010);

    // One admission, one grant for the variable, one approval for the call
    // on the approve list; the denied call asked nothing.
    std::vector<std::string> asked = approvalsAsked();
    const auto count = [&](std::string_view part) {
        return std::count_if(asked.begin(), asked.end(),
                             [&](const std::string& line) { return line.find(part) != std::string::npos; });
    };
    EXPECT_EQ(count("to start local MCP server everything"), 1) << bridge_->output();
    EXPECT_EQ(count("to call get-sum on MCP server everything"), 1) << bridge_->output();
    EXPECT_EQ(count("get-tiny-image"), 0);

    const auto activity = proxyActivity();
    for (const char* line : {"mcp-tool everything childStarted", "mcp-tool echo started",
                             "mcp-tool echo succeeded", "mcp-tool get-sum succeeded",
                             "mcp-tool get-tiny-image denied", "mcp-tool everything childExited"}) {
        EXPECT_NE(std::find(activity.begin(), activity.end(), line), activity.end()) << line;
    }
    // The secret went to the server's environment only: no file holds it in
    // the clear but the history of the shell that typed it in.
    auto holding = filesHolding("sk_shop_42");
    std::erase_if(holding, [](const fs::path& file) { return file.filename() == ".bash_history"; });
    EXPECT_EQ(holding, std::vector<fs::path>{});
}

// An AI client starts its servers anew for each conversation and after
// each reload: one admission covers every start while it lasts.
TEST_F(MCPStdioProxy, LaterStartsReuseTheActiveAdmission) {
    ASSERT_NO_FATAL_FAILURE(startBridge("approve"));
    ASSERT_NO_FATAL_FAILURE(addToken());
    for (int start = 0; start < 3; ++start) {
        const auto report = clientRuns(R"([["echo", {"message": "again"}]])");
        ASSERT_EQ(report.value("calls", json::Json::array()).size(), 1U) << json::dump(report);
    }
    const std::vector<std::string> asked = approvalsAsked();
    EXPECT_EQ(std::count_if(asked.begin(), asked.end(),
                            [](const std::string& line) {
                                return line.find("to start local MCP server everything") != std::string::npos;
                            }),
              1)
        << bridge_->output();
}

// AI clients often start their servers from the home folder and name the
// workspace in WORKSPACE_FOLDER_PATHS: the admission still belongs to the
// workspace, where the Access Center and MCP Manager look for it.
TEST_F(MCPStdioProxy, TheAdmissionIsAskedFromTheWorkspaceWhereverTheClientStarted) {
    ASSERT_NO_FATAL_FAILURE(startBridge("approve"));
    ASSERT_NO_FATAL_FAILURE(addToken());
    auto launch = client(R"([["echo", {"message": "hi"}]])");
    launch.workingDirectory = testing::home();
    const auto finished = testing::run(launch);
    ASSERT_EQ(finished.termination.status, 0) << finished.standardError << bridge_->output();
    std::vector<std::string> directories;
    for (const auto& record : auditRecords()) {
        if (record.contains("agentJITGrantID") && record.contains("callerWorkingDirectory")) {
            directories.push_back(record.at("callerWorkingDirectory").get<std::string>());
        }
    }
    ASSERT_FALSE(directories.empty()) << bridge_->output();
    for (const auto& directory : directories) {
        EXPECT_EQ(directory, workspace_.string());
    }
}

TEST_F(MCPStdioProxy, RevokingTheAdmissionEndsTheServerItsProxyRegistered) {
    ASSERT_NO_FATAL_FAILURE(startBridge("approve"));
    ASSERT_NO_FATAL_FAILURE(addToken());
    // A process group of the test's own, which the revocation must leave.
    std::error_code error;
    auto bystander = platform::Process::launch({.executable = "/bin/sleep", .arguments = {"60"}}, error);
    ASSERT_TRUE(bystander) << error.message();

    testing::Watched running(client(R"([["echo", {"message": "hi"}]])", true),
                             testing::Watched::Reading::dialogue);
    ASSERT_TRUE(running.waitFor("\"calls\"")) << running.output() << bridge_->output();
    const auto file = MCPProxyChildRegistry::defaultFileURL();
    const auto records = MCPProxyChildRegistry::records(file);
    ASSERT_EQ(records.size(), 1U);
    const auto server = records.front();
    EXPECT_EQ(::kill(-server.processGroupID, 0), 0);

    // What the bridge does when the app revokes the grant.
    MCPProxyChildRegistry::terminateChildren(server.grantID, file, 2.0);
    EXPECT_TRUE(running.waitFor("closed")) << running.output();
    EXPECT_EQ(::kill(-server.processGroupID, 0), -1);
    EXPECT_TRUE(MCPProxyChildRegistry::records(file).empty());
    EXPECT_TRUE(bystander->isRunning());
    bystander->terminate();
}

// Waits a while for the process to be gone; whether it is.
bool ends(pid_t pid) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (::kill(pid, 0) != 0 && errno == ESRCH) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// A server that crashes in a call takes down with it what it started in
// its group, though that holds the server's output open.
// A server whose command is not there: the client's stderr says which, where
// the proxy ended without a word.
TEST_F(MCPStdioProxy, AServerThatCannotStartIsNamedOnTheClientsStderr) {
    ASSERT_NO_FATAL_FAILURE(startBridge("approve"));
    const auto finished = testing::run(client(R"([["echo", {}]])", false, "missing"));
    EXPECT_NE(finished.termination.status, 0);
    EXPECT_NE(finished.standardError.find(
                  "quorvel: cannot start MCP server missing: \"quorvel-test-no-such-server\" "
                  "was not found"),
              std::string::npos)
        << finished.standardError;
}

TEST_F(MCPStdioProxy, AServerThatCrashesMidCallLeavesNothingOfItsGroup) {
    ASSERT_NO_FATAL_FAILURE(startBridge("approve"));
    const auto report = clientRuns(R"([["echo", {}], ["crash", {}]])", "crashing");
    const auto& calls = report.at("calls");
    ASSERT_EQ(calls.size(), 2U) << json::dump(report);
    EXPECT_EQ(calls[0].value("text", ""), "echoed");
    EXPECT_TRUE(calls[1].contains("error")) << json::dump(report);

    std::ifstream recorded(leftBehindFile());
    pid_t leftBehind = 0;
    ASSERT_TRUE(recorded >> leftBehind) << "the server did not start its process";
    EXPECT_TRUE(ends(leftBehind)) << "process " << leftBehind << " of the crashed server's group runs on";
    EXPECT_TRUE(MCPProxyChildRegistry::records(MCPProxyChildRegistry::defaultFileURL()).empty());
}

// A proxy killed outright takes its server with it, and the next proxy's
// start clears the record the killed one left.
TEST_F(MCPStdioProxy, AKilledProxysServerEndsAndTheNextStartClearsItsRecord) {
    ASSERT_NO_FATAL_FAILURE(startBridge("approve"));
    ASSERT_NO_FATAL_FAILURE(addToken());
    const auto file = MCPProxyChildRegistry::defaultFileURL();
    MCPProxyChildRegistry::Record server;
    {
        testing::Watched running(client(R"([["echo", {"message": "hi"}]])", true),
                                 testing::Watched::Reading::dialogue);
        ASSERT_TRUE(running.waitFor("\"calls\"")) << running.output() << bridge_->output();
        const auto records = MCPProxyChildRegistry::records(file);
        ASSERT_EQ(records.size(), 1U);
        server = records.front();
        ASSERT_EQ(::kill(server.proxyProcessID, SIGKILL), 0);
        EXPECT_TRUE(running.waitFor("closed")) << running.output();
    }
    EXPECT_TRUE(ends(server.childProcessID)) << "the server outlived its killed proxy";
    ASSERT_EQ(MCPProxyChildRegistry::records(file), std::vector{server})
        << "nothing but the proxy removes it";

    const auto report = clientRuns(R"([["echo", {"message": "again"}]])");
    EXPECT_EQ(report.value("calls", json::Json::array()).size(), 1U) << json::dump(report);
    EXPECT_TRUE(MCPProxyChildRegistry::records(file).empty());
}

// A proxy killed outright ends its server's whole group, what the server
// started included, while a process of the proxy's own group is left.
TEST_F(MCPStdioProxy, AKilledProxyEndsEverythingItsServerStarted) {
    ASSERT_NO_FATAL_FAILURE(startBridge("approve"));
    const auto file = MCPProxyChildRegistry::defaultFileURL();
    MCPProxyChildRegistry::Record server;
    pid_t grandchild = 0;
    {
        testing::Watched running(client(R"([["fork", {}]])", true, "crashing"),
                                 testing::Watched::Reading::dialogue);
        ASSERT_TRUE(running.waitFor("\"calls\"")) << running.output() << bridge_->output();
        EXPECT_NE(running.output().find("forked"), std::string::npos) << running.output();
        std::ifstream recorded(leftBehindFile());
        ASSERT_TRUE(recorded >> grandchild) << "the server did not start its process";
        const auto records = MCPProxyChildRegistry::records(file);
        ASSERT_EQ(records.size(), 1U);
        server = records.front();
        ASSERT_EQ(::getpgid(grandchild), server.processGroupID);
        ASSERT_EQ(::kill(server.proxyProcessID, SIGKILL), 0);
        EXPECT_TRUE(running.waitFor("closed")) << running.output();
    }
    EXPECT_TRUE(ends(server.childProcessID)) << "the server outlived its killed proxy";
    EXPECT_TRUE(ends(grandchild)) << "process " << grandchild
                                  << " the server started outlived its killed proxy";
    EXPECT_EQ(::kill(-server.processGroupID, 0), -1);
}

} // namespace
} // namespace quorvel::mcp_stdio_proxy_tests
