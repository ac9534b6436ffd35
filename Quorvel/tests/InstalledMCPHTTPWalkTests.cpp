// The install as root, its MCP HTTP proxy set up as a person sets it up: a
// user made for the run with a login password, the installed bridge started
// by hand with its panels and the installed app with its windows on a real
// X server, the manager's portal asked over HTTP for the enrolment of Codex
// and of Cursor, which the person confirms in the app's window, Codex's own
// command-line program reading the entry it got, Visual Studio Code's entry
// shown as one it cannot enrol, and the stock MCP SDK's HTTP client
// calling the everything server through the proxy with the vault's secret
// in the upstream's header and kept out of what comes back. The grant the
// client's session holds is listed in the app's Access Center with its
// calls, and its Revoke there ends the session.

#include "InstalledMCPUpstream.hpp"

#include "KeysteadBridge/MCP/Upstream/MCPWorkspaceStore.hpp"
#include "KeysteadCore/Logging/CoreLogger.hpp"
#include "KeysteadData/Services/DataServices.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Keychain/Keychain.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace json = platform::json;

constexpr const char* upstreamSecret = "sk-upstream-7d1e93c04b";
constexpr std::uint16_t upstreamPort = 18931;
// The controls the walk uses, by the names a screen reader reads.
// The sidebar's rows are checked as their section shows.
const testing::Named accessCenterInSidebar{"Access Center", "check box"};
// It counts the history: "Show history (1)".
const testing::Named showHistory{"Show history*", "push button"};
const testing::Named allSources{"All", "", "Grant source"};
const testing::Named mcpProxySource{"MCP proxy", "", "Grant source"};
const testing::Named directAgentsSource{"Direct agents", "", "Grant source"};
// The newer client's card, which the list paints with its disclosure at
// the top of its right edge and its Revoke at the right of its foot.
const testing::Named codexCard{"Codex admitted everything", "list item"};
constexpr testing::Control::Spot disclosure{-24, 30};
constexpr testing::Control::Spot revoke{-47, -28};

struct PortalReply {
    int status = 0;
    std::string headers;
    json::Json body;
};

class InstalledMCPHTTPWalk : public testing::InstalledMCPUpstream {
protected:
    InstalledMCPHTTPWalk() {
        readsControls_ = true;
        // Over the Access Center, which scrolls its heading with its lists.
        wheel_ = testing::Point{740, 400};
    }

    // The project that declares the everything server over HTTP, pinned for
    // the app.
    void declareUpstream() {
        workspace_ = root_->home() / "shop";
        fs::create_directories(workspace_ / ".quorvel");
        const json::Json upstream = {
            {"name", "everything"},
            {"transport", "streamable-http"},
            {"url", "http://127.0.0.1:" + std::to_string(upstreamPort) + "/mcp"},
            {"tools", {{"allow", json::Json::array({"echo", "get-env"})}}},
            {"catalog", json::Json::array({json::Json{{"name", "echo"}}, json::Json{{"name", "get-env"}}})}};
        std::ofstream(workspace_ / ".quorvel/workspace.json")
            << json::dump({{"schemaVersion", 3},
                           {"workspace", {{"name", "shop"}, {"quorvelFolder", "shop"}}},
                           {"mcpUpstreams", json::Json::array({upstream})}},
                          json::Style::pretty);
        for (const fs::path& path :
             {workspace_, workspace_ / ".quorvel", workspace_ / ".quorvel/workspace.json"}) {
            ASSERT_EQ(::chown(path.c_str(), user_->uid(), user_->gid()), 0);
        }
        ASSERT_NO_FATAL_FAILURE(setProtectedDefault("workspacePinnedRoots",
                                                    json::dump(json::Json::array({workspace_.string()}))));
        serverID_ = MCPWorkspaceStore::serverID({workspace_.string(), "everything"});
    }

    void startUpstream() { InstalledMCPUpstream::startUpstream(upstreamPort, upstreamSecret); }

    PortalReply portal(const std::string& method, const std::string& path,
                       const std::optional<json::Json>& body = std::nullopt) {
        std::vector<std::string> arguments = {"-s",         "-i",
                                              "--max-time", "200",
                                              "-X",         method,
                                              "-H",         "Host: 127.0.0.1:8787",
                                              "-H",         "Origin: http://127.0.0.1:8787",
                                              "-H",         "Content-Type: application/json"};
        if (!cookie_.empty()) {
            arguments.insert(arguments.end(),
                             {"-H", "Cookie: " + cookie_, "-H", "X-Quorvel-Proof: " + proof_});
        }
        if (body) {
            arguments.insert(arguments.end(), {"--data-binary", json::dump(*body)});
        }
        arguments.push_back("http://127.0.0.1:8787" + path);
        const auto done = testing::run({.executable = tools_.at("curl"), .arguments = arguments});
        PortalReply reply;
        const auto split = done.standardOutput.find("\r\n\r\n");
        reply.headers = done.standardOutput.substr(0, split);
        if (reply.headers.size() > 9) {
            reply.status = std::atoi(reply.headers.c_str() + 9);
        }
        if (split != std::string::npos) {
            reply.body = json::tryParse(done.standardOutput.substr(split + 4)).value_or(json::Json::object());
        }
        if (!reply.body.is_object() && !reply.body.is_array()) {
            reply.body = json::Json::object({{"unreadable", done.standardOutput}});
        }
        return reply;
    }

    // Signs in with the link the portal's start handed the user's opener.
    void signIn(const fs::path& opener) {
        std::string page;
        ASSERT_TRUE(waitUntil([&] {
            std::ifstream in(opener.string() + ".page");
            page.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            return page.find("#bootstrap=") != std::string::npos;
        })) << app_->output();
        const auto start = page.find("#bootstrap=") + 11;
        const std::string capability = page.substr(start, page.find('"', start) - start);
        // The exchange waits for the person's yes in the app.
        const std::size_t asked = signInQuestionsTakingInput();
        auto exchanging = std::async(std::launch::async, [this, capability] {
            return portal("POST", "/api/v1/session/exchange", json::Json{{"capability", capability}});
        });
        ASSERT_NO_FATAL_FAILURE(answerSignIn(asked, true));
        const auto exchanged = exchanging.get();
        ASSERT_EQ(exchanged.status, 200) << exchanged.headers << json::dump(exchanged.body);
        proof_ = exchanged.body.value("proof", std::string());
        const auto at = exchanged.headers.find("quorvel_mcp_session=");
        ASSERT_NE(at, std::string::npos) << exchanged.headers;
        cookie_ = exchanged.headers.substr(at, exchanged.headers.find(';', at) - at);
    }

    // The app and its bridge started by the user with MCP Manager served,
    // the person at the screen, and the portal signed in with the link the
    // user's opener got; skipped when the bridge cannot be started by hand.
    void serveThePortal() {
        const auto opener = root_->home() / "opener";
        std::ofstream(opener) << "#!/bin/sh\ncp \"$1\" \"$0.page\"\n";
        ASSERT_EQ(::chown(opener.c_str(), user_->uid(), user_->gid()), 0);
        ::chmod(opener.c_str(), 0700);
        extraEnvironment_.push_back("QUORVEL_URL_OPENER=" + opener.string());
        if (!startBridge()) {
            GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";
        }
        ASSERT_NO_FATAL_FAILURE(startApp());
        ASSERT_TRUE(app_->waitFor("MCP Manager control is served")) << app_->output();
        const auto main = mainWindow();
        ASSERT_TRUE(main) << app_->output();
        main_ = *main;
        startPerson(main_);
        const auto started = tool({"mcp", "start"});
        ASSERT_EQ(started.termination.status, 0) << started.standardError << app_->output();
        ASSERT_NO_FATAL_FAILURE(signIn(opener));
    }

    // The vault's one key bound as the upstream's bearer token, confirmed in
    // the app.
    void bindKey() {
        const auto credentials = portal("GET", "/api/v1/credentials");
        ASSERT_EQ(credentials.status, 200) << json::dump(credentials.body);
        ASSERT_EQ(credentials.body.size(), 1U) << json::dump(credentials.body);
        const auto bound =
            changeConfirmedBy({{"kind", "credential"},
                               {"serverID", serverID_},
                               {"bindingName", "Authorization"},
                               {"credentialID", credentials.body[0].value("id", std::string())},
                               {"headerFormat", "bearer"}},
                              "Return");
        EXPECT_EQ(bound.value("state", std::string()), "succeeded") << json::dump(bound) << app_->output();
        EXPECT_EQ(bound.value("message", std::string()), "Workspace MCP declaration updated.");
    }

    // The proxy's HTTP status for an initialize that presents `token`.
    int proxyStatus(const std::string& token) {
        const auto done = testing::run(
            {.executable = tools_.at("curl"),
             .arguments = {"-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "30", "-X", "POST",
                           "-H", "Authorization: Bearer " + token, "-H", "Content-Type: application/json",
                           "-H", "Accept: application/json, text/event-stream", "--data-binary",
                           R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":)"
                           R"("2025-06-18","capabilities":{},"clientInfo":{"name":"walk","version":"1"}}})",
                           "http://127.0.0.1:8788/mcp/" + serverID_}});
        return std::atoi(done.standardOutput.c_str());
    }

    // The scoped token an enrolment wrote into a client's file.
    static std::string bearerToken(const std::string& written) {
        const auto at = written.find("Bearer ") + 7;
        return written.substr(at, written.find('"', at) - at);
    }

    // The detail of the card headed `title` as the app logged it last, from
    // its status on.
    std::string httpCard(const std::string& title) const {
        const std::string said = app_->output();
        const std::string start = "The Access Center shows an HTTP grant: " + title + " · ";
        const auto at = said.rfind(start);
        if (at == std::string::npos) {
            return {};
        }
        return said.substr(at + start.size(), said.find('\n', at) - at - start.size());
    }

    // The bridge's audit records of the end of the grant `id` by a revoke.
    std::size_t revocationsAudited(std::string id) const {
        std::ifstream log(userFolder_ / "bridge_audit.log");
        std::ranges::transform(id, id.begin(), [](unsigned char c) { return std::toupper(c); });
        std::size_t revocations = 0;
        for (std::string line; std::getline(log, line);) {
            const auto record =
                json::tryParse(line).value_or(json::Json::object()).value("record", json::Json::object());
            std::ranges::transform(line, line.begin(), [](unsigned char c) { return std::toupper(c); });
            if (record.value("approvedBy", std::string()) == "revoked" &&
                line.find(id) != std::string::npos) {
                ++revocations;
            }
        }
        return revocations;
    }

    // `notches` turns of the wheel (button 4 up, 5 down) over the Access
    // Center's list.
    void scroll(int button, int notches) {
        ASSERT_TRUE(xdotool({"mousemove", "--window", main_, "740", "400"}));
        for (int notch = 0; notch < notches; ++notch) {
            ASSERT_TRUE(xdotool({"click", std::to_string(button)}));
        }
        settle();
    }

    // The main window as the screen shows it, into QUORVEL_SCREENSHOTS.
    void picture(const std::string& name) { InstalledMCPUpstream::picture(main_, name); }

    // Prepares a change in the portal and asks for its confirmation, which
    // the person answers in the app's window by `key` (Return for Apply
    // change, Escape for Cancel); the operation's final view.
    json::Json changeConfirmedBy(const json::Json& request, const std::string& key,
                                 const std::string& shot = "") {
        const std::size_t takingInput = confirmationsTakingInput();
        const auto prepared = portal("POST", "/api/v1/operations", request);
        EXPECT_EQ(prepared.status, 200) << json::dump(prepared.body) << app_->output();
        const std::string id = prepared.body.value("id", std::string());
        auto asked = std::async(std::launch::async, [this, id] {
            return portal("POST", "/api/v1/operations/" + id + "/request-confirmation");
        });
        const auto dialog = window("^Confirm MCP management change$", loadedPatience);
        EXPECT_TRUE(dialog) << app_->output();
        if (dialog) {
            if (!shot.empty()) {
                shoot(*dialog, shot);
            }
            EXPECT_TRUE(waitUntil([&] { return confirmationsTakingInput() > takingInput; }, loadedPatience))
                << app_->output();
            EXPECT_TRUE(xdotool({"windowfocus", "--sync", *dialog}));
            (void)xdotool({"key", key});
        }
        json::Json done = asked.get().body;
        const std::string state = done.value("state", std::string());
        // The outcome is the portal's to show; the app adds no window.
        if (state == "succeeded" || state == "failed") {
            EXPECT_TRUE(windows("^MCP Manager$").empty()) << app_->output();
        }
        return done;
    }

    // The stock client through the proxy with the enrolled token, given
    // `patience` to end.
    std::future<platform::ProcessResult> client(const std::string& token, const std::string& steps,
                                                std::chrono::milliseconds patience = testing::patience) {
        auto launch =
            root_->asUser(tools_.at("node"), {httpClient().string(), sdk().string(),
                                              "http://127.0.0.1:8788/mcp/" + serverID_, token, steps});
        return std::async(std::launch::async, [launch, patience] {
            std::error_code error;
            auto ended = platform::runProcess(launch, {.timeout = patience}, error);
            return ended ? std::move(*ended) : platform::ProcessResult{};
        });
    }

    fs::path workspace_;
    std::string serverID_;
    std::string cookie_;
    std::string proof_;
    std::string main_;
};

std::string walkFileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(InstalledMCPHTTPWalk, ACodexEnrolmentConfirmedInTheAppCallsTheCredentialedUpstreamThroughTheProxy) {
    ASSERT_NO_FATAL_FAILURE(seedKey(upstreamSecret));
    ASSERT_NO_FATAL_FAILURE(declareUpstream());
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("mcpAccessEnabled", true));
    ASSERT_NO_FATAL_FAILURE(startUpstream());
    ASSERT_NO_FATAL_FAILURE(serveThePortal());
    if (IsSkipped()) {
        return;
    }

    // The vault's key bound as the upstream's bearer token through the
    // portal, confirmed in the app; the registry then names the item.
    ASSERT_NO_FATAL_FAILURE(bindKey());
    const auto registry = portal("GET", "/api/v1/registry");
    ASSERT_EQ(registry.status, 200) << json::dump(registry.body);
    ASSERT_EQ(registry.body["servers"].size(), 1U) << json::dump(registry.body);
    EXPECT_EQ(registry.body["servers"][0]["id"], serverID_);
    EXPECT_EQ(registry.body["servers"][0]["credentialLabels"], json::Json::array({"everything key"}));

    // Cancelled: nothing written.
    const fs::path codexConfig = root_->home() / ".codex/config.toml";
    const json::Json enrolCodex = {{"kind", "enrollHTTP"}, {"serverID", serverID_}, {"client", "codex"}};
    const auto cancelled = changeConfirmedBy(enrolCodex, "Escape");
    EXPECT_EQ(cancelled.value("state", std::string()), "denied") << json::dump(cancelled);
    EXPECT_FALSE(fs::exists(codexConfig));

    // Applied: Codex's file gets the protected endpoint and a scoped token,
    // and Codex reads it.
    const auto applied = changeConfirmedBy(enrolCodex, "Return", "mcp-manager-confirmation-walk");
    EXPECT_EQ(applied.value("state", std::string()), "succeeded") << json::dump(applied) << app_->output();
    EXPECT_EQ(applied.value("message", std::string()),
              "Client enrolled. Reconnect the client to request admission.");
    const std::string written = walkFileText(codexConfig);
    EXPECT_NE(written.find("url = \"http://127.0.0.1:8788/mcp/" + serverID_ + "\""), std::string::npos)
        << written;
    const auto read = testing::run(root_->asUser(codex(), {"mcp", "get", "everything", "--json"}));
    ASSERT_EQ(read.termination.status, 0) << read.standardError;
    const auto entry = json::tryParse(read.standardOutput);
    ASSERT_TRUE(entry) << read.standardOutput;
    EXPECT_NE(json::dump(*entry).find("http://127.0.0.1:8788/mcp/" + serverID_), std::string::npos)
        << read.standardOutput;
    const std::string token = bearerToken(written);

    // Cursor's user file gets its own entry and token under "mcpServers",
    // readable by its owner alone.
    const fs::path cursorConfig = root_->home() / ".cursor/mcp.json";
    const auto cursor =
        changeConfirmedBy({{"kind", "enrollHTTP"}, {"serverID", serverID_}, {"client", "cursor"}}, "Return",
                          "mcp-manager-cursor-confirmation-walk");
    EXPECT_EQ(cursor.value("state", std::string()), "succeeded") << json::dump(cursor) << app_->output();
    const auto cursorEntry = json::tryParse(walkFileText(cursorConfig));
    ASSERT_TRUE(cursorEntry && cursorEntry->contains("mcpServers")) << walkFileText(cursorConfig);
    const json::Json& cursorServer = (*cursorEntry)["mcpServers"]["everything"];
    EXPECT_EQ(cursorServer.value("url", std::string()), "http://127.0.0.1:8788/mcp/" + serverID_);
    const std::string cursorToken = cursorServer["headers"].value("Authorization", std::string());
    EXPECT_TRUE(cursorToken.starts_with("Bearer ")) << json::dump(cursorServer);
    EXPECT_NE(cursorToken, "Bearer " + token);
    EXPECT_EQ(fs::status(cursorConfig).permissions() & (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);

    // Visual Studio Code's project entry for the server is shown with the
    // note that it has no enrolment writer, and its enrolment is refused
    // with no file written.
    const fs::path vsCodeProject = workspace_ / ".vscode/mcp.json";
    fs::create_directories(vsCodeProject.parent_path());
    std::ofstream(vsCodeProject) << R"({"servers": {"everything": {"type": "http", "url": "http://127.0.0.1:)"
                                 << upstreamPort << R"(/mcp"}}})";
    for (const fs::path& path : {vsCodeProject.parent_path(), vsCodeProject}) {
        ASSERT_EQ(::chown(path.c_str(), user_->uid(), user_->gid()), 0);
    }
    const std::string vsCodeBefore = walkFileText(vsCodeProject);
    const auto listed = portal("GET", "/api/v1/registry");
    ASSERT_EQ(listed.status, 200) << json::dump(listed.body);
    json::Json vsCodeAssociation;
    for (const json::Json& association :
         listed.body["servers"][0].value("clientAssociations", json::Json::array())) {
        if (association.value("source", std::string()) == "vscode") {
            vsCodeAssociation = association;
        }
    }
    ASSERT_TRUE(vsCodeAssociation.is_object()) << json::dump(listed.body);
    EXPECT_FALSE(vsCodeAssociation.value("canEnrollHTTP", true)) << json::dump(vsCodeAssociation);
    EXPECT_EQ(
        vsCodeAssociation.value("managementReason", std::string()),
        "Quorvel can show this Visual Studio Code HTTP entry, but it has no automatic enrollment writer. "
        "Configure the protected localhost endpoint in the client.");
    const auto vsCode =
        portal("POST", "/api/v1/operations",
               json::Json{{"kind", "enrollHTTP"}, {"serverID", serverID_}, {"client", "vscode"}});
    EXPECT_EQ(vsCode.status, 400) << json::dump(vsCode.body);
    EXPECT_EQ(vsCode.body.value("code", std::string()), "unsupported") << json::dump(vsCode.body);
    EXPECT_TRUE(windows("^Confirm MCP management change$").empty());
    EXPECT_EQ(walkFileText(vsCodeProject), vsCodeBefore);
    EXPECT_FALSE(fs::exists(root_->home() / ".config/Code/User/mcp.json"));

    // The stock client calls through the proxy: the upstream got the key in
    // its header, the reply never carries it. After the grant is revoked
    // in the portal the session answers 404 and the client begins anew.
    auto calls = client(token, R"([{"do": "call", "name": "get-env"},
        {"do": "wait", "ms": 25000}, {"do": "call", "name": "echo", "arguments": {"message": "again"}}])");
    json::Json grants;
    if (!waitUntil(
            [&] {
                grants = portal("GET", "/api/v1/grants").body;
                return grants.is_array() && !grants.empty();
            },
            30s)) {
        const auto ended = calls.get();
        FAIL() << "no grant\n"
               << ended.standardOutput << ended.standardError << helpers_->output() << app_->output();
    }
    // The admission's panel names the client at the other end of the
    // connection, not the app that relays its call: its process and its
    // command line, without its bearer token. (What started it is not the
    // user's here: the test's own runner, which the panel leaves out.)
    const std::string panels = helpers_->output();
    const auto panel = panels.find("Approval panel: Secret request; Client process: ");
    ASSERT_NE(panel, std::string::npos) << panels;
    const std::string line = panels.substr(panel, panels.find('\n', panel) - panel);
    EXPECT_NE(line.find("node (process "), std::string::npos) << line;
    EXPECT_NE(line.find("; Client command: "), std::string::npos) << line;
    EXPECT_NE(line.find(httpClient().filename().string()), std::string::npos) << line;
    EXPECT_EQ(line.find(token), std::string::npos) << "the client's token is shown";
    EXPECT_EQ(line.find("Relay"), std::string::npos) << line;
    const auto revoked = changeConfirmedBy({{"kind", "revoke"},
                                            {"grantID", grants[0].value("id", std::string())},
                                            {"transport", "streamable-http"}},
                                           "Return");
    EXPECT_EQ(revoked.value("state", std::string()), "succeeded") << json::dump(revoked);
    const auto ran = calls.get();
    const auto report = json::tryParse(ran.standardOutput).value_or(json::Json::object());
    const auto steps = report.value("steps", json::Json::array());
    ASSERT_EQ(steps.size(), 3U) << ran.standardOutput << ran.standardError << helpers_->output();
    const std::string environment = steps[0].value("text", std::string());
    EXPECT_NE(environment.find("UPSTREAM_TOKEN"), std::string::npos) << json::dump(steps[0]);
    EXPECT_EQ(environment.find(upstreamSecret), std::string::npos) << "the secret reached the client";
    EXPECT_EQ(steps[2].value("text", std::string()), "Echo: again") << json::dump(steps[2]);
    EXPECT_TRUE(steps[2].value("newSession", false)) << json::dump(steps[2]);

    // Enrolled again, Codex's file gets a new token: from then on the old
    // one is refused and the new one calls through.
    const auto renewed = changeConfirmedBy(enrolCodex, "Return");
    EXPECT_EQ(renewed.value("state", std::string()), "succeeded") << json::dump(renewed) << app_->output();
    const std::string renewedToken = bearerToken(walkFileText(codexConfig));
    EXPECT_NE(renewedToken, token);
    EXPECT_EQ(proxyStatus(token), 401);
    const auto renewedCall =
        client(renewedToken, R"([{"do": "call", "name": "echo", "arguments": {"message": "renewed"}}])")
            .get();
    EXPECT_NE(renewedCall.standardOutput.find("Echo: renewed"), std::string::npos)
        << renewedCall.standardOutput << renewedCall.standardError;

    // Locked, the app takes no change: the manager stops with the lock, and
    // every file stays as it was.
    const std::string codexBefore = walkFileText(codexConfig);
    const std::string workspaceBefore = walkFileText(workspace_ / ".quorvel/workspace.json");
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", main_}));
    (void)xdotool({"key", "ctrl+l"});
    ASSERT_TRUE(app_->waitFor("Quorvel is locked")) << app_->output();
    const auto refused =
        portal("POST", "/api/v1/operations",
               json::Json{{"kind", "enrollHTTP"}, {"serverID", serverID_}, {"client", "claude"}});
    EXPECT_NE(refused.status, 200) << json::dump(refused.body);
    EXPECT_FALSE(fs::exists(root_->home() / ".claude.json"));
    EXPECT_EQ(walkFileText(codexConfig), codexBefore);
    EXPECT_EQ(walkFileText(workspace_ / ".quorvel/workspace.json"), workspaceBefore);
    stopPerson();
}

TEST_F(InstalledMCPHTTPWalk, TheProxysHTTPGrantIsListedInTheAccessCenterWithItsCallsAndRevokedThere) {
    ASSERT_NO_FATAL_FAILURE(seedKey(upstreamSecret));
    ASSERT_NO_FATAL_FAILURE(declareUpstream());
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("mcpAccessEnabled", true));
    // A grant that carries the key lives no longer than a terminal's
    // session: long enough for the walk.
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("cliSessionTTL", 3600.0));
    ASSERT_NO_FATAL_FAILURE(startUpstream());
    ASSERT_NO_FATAL_FAILURE(serveThePortal());
    if (IsSkipped()) {
        return;
    }
    ASSERT_NO_FATAL_FAILURE(bindKey());
    const auto enrolled =
        changeConfirmedBy({{"kind", "enrollHTTP"}, {"serverID", serverID_}, {"client", "codex"}}, "Return");
    ASSERT_EQ(enrolled.value("state", std::string()), "succeeded") << json::dump(enrolled) << app_->output();
    const std::string token = bearerToken(walkFileText(root_->home() / ".codex/config.toml"));
    const auto cursor =
        changeConfirmedBy({{"kind", "enrollHTTP"}, {"serverID", serverID_}, {"client", "cursor"}}, "Return");
    ASSERT_EQ(cursor.value("state", std::string()), "succeeded") << json::dump(cursor) << app_->output();
    // Cursor's one call first: its grant is the older one.
    const auto cursorCalled =
        client(bearerToken(walkFileText(root_->home() / ".cursor/mcp.json")),
               R"([{"do": "call", "name": "echo", "arguments": {"message": "cursor"}}])")
            .get();
    ASSERT_NE(cursorCalled.standardOutput.find("Echo: cursor"), std::string::npos)
        << cursorCalled.standardOutput << cursorCalled.standardError;

    ASSERT_NO_FATAL_FAILURE(clickOn(accessCenterInSidebar));
    ASSERT_TRUE(app_->waitFor("The main window shows Access Center\n")) << app_->output();

    // One session of the stock client: a call, a second once the first is
    // listed, and a third once the grant is revoked in the app.
    const fs::path listedOnce = root_->home() / "listed-once";
    const fs::path revokedInApp = root_->home() / "revoked-in-app";
    auto calls =
        client(token,
               json::dump(json::Json::array(
                   {json::Json{{"do", "call"}, {"name", "get-env"}},
                    json::Json{{"do", "waitFor"}, {"path", listedOnce.string()}},
                    json::Json{{"do", "call"}, {"name", "echo"}, {"arguments", {{"message", "first"}}}},
                    json::Json{{"do", "waitFor"}, {"path", revokedInApp.string()}},
                    json::Json{{"do", "call"}, {"name", "echo"}, {"arguments", {{"message", "again"}}}}})),
               180s);
    const auto unblock = [&] {
        std::ofstream(listedOnce).put('\n');
        std::ofstream(revokedInApp).put('\n');
    };
    if (!waitUntil([&] {
            return httpCard("Codex admitted everything")
                .starts_with("Active | Transport: Streamable HTTP | Workspace: " + workspace_.string() +
                             " | ");
        })) {
        unblock();
        const auto ended = calls.get();
        FAIL() << "the grant is not listed\n"
               << ended.standardOutput << ended.standardError << app_->output();
    }
    EXPECT_TRUE(waitUntil([&] {
        return httpCard("Codex admitted everything")
                   .find(" | Credentials: everything key | Activity (1) | ") != std::string::npos;
    })) << app_->output();
    // The journal keeps whole seconds: the second call is made in a later
    // one than the first.
    const auto firstListed = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    EXPECT_TRUE(waitUntil([&] { return std::chrono::system_clock::now() >= firstListed + 1s; }));
    std::ofstream(listedOnce).put('\n');
    // Both calls under the grant, the newer first.
    EXPECT_TRUE(waitUntil([&] {
        return httpCard("Codex admitted everything").find(" | Activity (2) | ") != std::string::npos;
    })) << app_->output();
    const std::string detail = httpCard("Codex admitted everything");
    EXPECT_LT(detail.find("  echo  "), detail.find("  get-env  ")) << detail;
    // Listed newest first among the agent grants, from every source that
    // holds the proxy's grants and from no other.
    const std::string both =
        "The Access Center shows Agent grants (Codex admitted everything, Cursor admitted everything)\n";
    EXPECT_TRUE(app_->waitFor(both)) << app_->output();
    // Each source chosen changes the list from the one before, which the
    // screen then logs.
    const std::string none = "The Access Center shows Agent grants ()\n";
    for (const auto& [source, listing] : {std::pair{directAgentsSource, none},
                                          {mcpProxySource, both},
                                          {directAgentsSource, none},
                                          {allSources, both}}) {
        const auto before = app_->output().size();
        ASSERT_NO_FATAL_FAILURE(clickOn(source));
        EXPECT_TRUE(waitUntil([&, &listing = listing] {
            return app_->output().find(listing, before) != std::string::npos;
        })) << listing
            << app_->output();
    }
    std::string grantID;
    for (const json::Json& grant : portal("GET", "/api/v1/grants").body) {
        if (grant.value("clientLabel", std::string()) == "Codex") {
            grantID = grant.value("id", std::string());
        }
    }
    ASSERT_FALSE(grantID.empty()) << json::dump(portal("GET", "/api/v1/grants").body);
    // Opened with the list at its end, the card shows its calls; closed
    // again there.
    ASSERT_NO_FATAL_FAILURE(scroll(5, 10));
    ASSERT_NO_FATAL_FAILURE(clickOn(codexCard, disclosure));
    ASSERT_NO_FATAL_FAILURE(scroll(5, 10));
    ASSERT_NO_FATAL_FAILURE(picture("access-lists-installed-http-grant"));
    ASSERT_NO_FATAL_FAILURE(clickOn(codexCard, disclosure));
    settle();

    // Revoked on its card: the grant leaves the live rows, the bridge
    // audits its end, and the client's next call in that session is
    // refused, so that it begins anew. The card's foot is below the window's
    // until the list is scrolled to its end.
    ASSERT_NO_FATAL_FAILURE(scroll(5, 10));
    const auto beforeRevoke = app_->output().size();
    ASSERT_NO_FATAL_FAILURE(clickOn(codexCard, revoke));
    EXPECT_TRUE(waitUntil([&] {
        return app_->output().find("The Access Center shows Agent grants (Cursor admitted everything)\n",
                                   beforeRevoke) != std::string::npos;
    })) << app_->output();
    ASSERT_NO_FATAL_FAILURE(scroll(5, 10));
    ASSERT_NO_FATAL_FAILURE(clickOn(showHistory));
    EXPECT_TRUE(
        app_->waitFor("The Access Center shows Agent grants (Cursor admitted everything); History (Codex "
                      "admitted everything)"))
        << app_->output();
    EXPECT_TRUE(waitUntil([&] { return httpCard("Codex admitted everything").starts_with("Revoked | "); }))
        << app_->output();
    // Scrolled to its end, the history shows the revoked card.
    ASSERT_NO_FATAL_FAILURE(scroll(5, 10));
    ASSERT_NO_FATAL_FAILURE(picture("access-lists-installed-http-grant-revoked"));
    EXPECT_TRUE(waitUntil([&] { return revocationsAudited(grantID) == 1; }))
        << walkFileText(userFolder_ / "bridge_audit.log");
    std::ofstream(revokedInApp).put('\n');
    const auto ran = calls.get();
    const auto steps =
        json::tryParse(ran.standardOutput).value_or(json::Json::object()).value("steps", json::Json::array());
    ASSERT_EQ(steps.size(), 5U) << ran.standardOutput << ran.standardError << helpers_->output();
    EXPECT_EQ(steps[2].value("text", std::string()), "Echo: first") << json::dump(steps[2]);
    EXPECT_FALSE(steps[2].value("newSession", false)) << json::dump(steps[2]);
    EXPECT_EQ(steps[4].value("text", std::string()), "Echo: again") << json::dump(steps[4]);
    EXPECT_TRUE(steps[4].value("newSession", false)) << json::dump(steps[4]);
    stopPerson();
}

} // namespace
} // namespace quorvel
