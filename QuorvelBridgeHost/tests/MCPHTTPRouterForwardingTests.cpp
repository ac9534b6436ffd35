/*
 * Runs tool calls through a live proxy and checks each from several sides: the reply the client
 * gets, the activity lines recorded for it, the commands the scripted authority received and
 * whether the session still answers a ping. A test usually starts an upstream, opens a session,
 * posts a call by hand or through the stock client, and then waits for the records, which may
 * arrive after the reply. The fixture's activity_, server_ and activityFails_ are touched under
 * mutex_. Overrides on the authority replace single decisions; where one returns nullopt, the
 * scripted default answers. A ping of 200 means the session was kept, 404 that it is gone.
 */
#include "LoopbackListener.hpp"
#include "MCPHTTPRouterTestSupport.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::ProxyReply;
using testing::ScriptedAuthority;
namespace json = platform::json;
namespace fs = std::filesystem;

// Tool calls through the proxy to an SDK upstream, made by a stock SDK
// client or by hand.
class MCPHTTPRouterForwarding : public testing::RouterFixture {
protected:
    // The base fixture is set up first, then the tools are looked for. GTEST_SKIP inside SetUp
    // keeps the test body from running, so this covers the tests that post by hand as well as
    // those that run the stock client.
    void SetUp() override {
        RouterFixture::SetUp();
        if (!std::filesystem::exists(sdk()) || !platform::findExecutable("node")) {
            GTEST_SKIP() << "node and the MCP SDK are not installed (scripts/install-deps.sh)";
        }
    }

    // The mode, "json" or "sse" in these tests, is handed to the upstream script. The helper
    // returns void because the ASSERT macros need that.
    void useUpstream(const std::string& mode) {
        ASSERT_TRUE(startUpstream(mode)) << "the test upstream did not start";
    }

    // Steps is a JSON array of objects whose "do" names the action. The report is read back with
    // testing::stepsOf, which the tests index in the order the steps were given.
    json::Json runClient(const std::string& steps) {
        return testing::runStockClient(sdk(), "http://" + host() + path(), "good-token", steps);
    }

    // A granted session: one echo call went through and was recorded to
    // its end (the record follows the reply), leaving no records behind.
    std::string grantedSession() {
        // Anything recorded while the session opened is dropped first, so that the exact
        // comparison below sees the warm-up call alone.
        const std::string session = openSession();
        {
            std::lock_guard lock(mutex_);
            activity_.clear();
        }
        const ProxyReply echoed = post(session, call("1", "echo", R"({"message":"warm"})"));
        EXPECT_EQ(echoed.status, 200) << echoed.body;
        const std::vector<std::string> recorded = {"echo started", "echo succeeded"};
        // Waiting for both lines before clearing matters: a late "echo succeeded" would otherwise
        // land among the records that the calling test compares exactly.
        EXPECT_EQ(awaitActivity(recorded), recorded);
        std::lock_guard lock(mutex_);
        activity_.clear();
        return session;
    }

    // Needs a session that was granted something, since value() throws when there is nothing to
    // return. Some tests call it after the session has ended, so it relies on the authority still
    // knowing the grant by then.
    MCPHTTPGrantSummary grantOf(const std::string& session) { return authority_.grantOf(session).value(); }
};

TEST_F(MCPHTTPRouterForwarding, AStockClientReachesTheUpstreamWithTheLeaseAndSeesItConcealed) {
    // The same steps run against both reply modes, and the expectations do not differ: how the
    // upstream frames its answers must not show in what the client gets.
    for (const std::string mode : {"json", "sse"}) {
        SCOPED_TRACE(mode);
        useUpstream(mode);
        {
            // The second round reuses the fixture. Without this, the first round's events would
            // stay in the list, and each tool would show two call ids where one is expected.
            std::lock_guard lock(mutex_);
            activity_.clear();
        }
        const auto report = runClient(R"([{"do": "ping"}, {"do": "list"},
            {"do": "call", "name": "echo", "arguments": {"message": "hi"}},
            {"do": "call", "name": "sum", "arguments": {"a": 2, "b": 3}},
            {"do": "call", "name": "whoami"}])");
        const auto done = testing::stepsOf(report);
        ASSERT_EQ(done.size(), 5U) << json::dump(report);
        EXPECT_EQ(done[0], json::parse(R"({"ok":true})"));
        // The tool "danger", which the policy denies in a later test, is not in the list the
        // client sees.
        EXPECT_EQ(done[1]["tools"], json::parse(R"(["echo","sum","slow","whoami","moved"])"));
        EXPECT_EQ(done[2].value("text", ""), "Echo: hi") << json::dump(done[2]);
        EXPECT_EQ(done[3].value("text", ""), "5") << json::dump(done[3]);
        EXPECT_EQ(done[4].value("text", ""), "<concealed by quorvel>") << json::dump(done[4]);
        // The upstream got the lease's header, never the client's token.
        const auto seen = upstream_->authorizations();
        ASSERT_FALSE(seen.empty());
        // Every request the upstream saw is checked, not just the tool calls, so the handshake and
        // the listing must carry the lease's header too.
        for (const std::string& value : seen) {
            EXPECT_EQ(value, "Bearer " + std::string(ScriptedAuthority::kUpstreamSecret));
        }
        const std::vector<std::string> recorded = {"echo started",  "echo succeeded", "sum started",
                                                   "sum succeeded", "whoami started", "whoami succeeded"};
        // Lines are grouped by tool before comparing: the records of one tool are held against
        // each other, while the interleaving between tools is left open.
        EXPECT_EQ(awaitActivityPerTool(recorded), perTool(recorded));
        const auto events = activity();
        ASSERT_FALSE(events.empty());
        // Whichever event came first will do, because the fields checked here are the same for all
        // three calls. The tool name is left out for that reason.
        const MCPHTTPActivityEvent& first = events.front();
        EXPECT_EQ(first.serverID, kServerID);
        EXPECT_EQ(first.serverName, "Shop");
        EXPECT_EQ(first.workspacePath, kIdentity.workspacePath);
        EXPECT_EQ(first.attribution, "claude");
        EXPECT_EQ(first.transport, MCPUpstreamTransport::streamableHTTP);
        EXPECT_EQ(first.grantIDs.size(), 1U);
        // The records are written off the reply's path, so their order is
        // not promised; that the records of one call carry one id is.
        std::map<std::string, std::set<platform::Uuid>> idsPerTool;
        // Gathers the ids seen under each tool name. A call leaves two events, started and
        // succeeded, and a set of size one proves that they share their id.
        for (const MCPHTTPActivityEvent& event : events) {
            idsPerTool[event.toolName].insert(event.id);
        }
        std::set<platform::Uuid> distinct;
        for (const auto& [tool, ids] : idsPerTool) {
            EXPECT_EQ(ids.size(), 1U) << tool;
            distinct.insert(ids.begin(), ids.end());
        }
        // Three tools were called, so three ids must remain after merging. If echo and sum shared
        // an id, the merged set would hold two.
        EXPECT_EQ(distinct.size(), 3U);
    }
}

// A port nobody listens on just now, for a server that must be told one.
std::uint16_t freePort() {
    // Binds to port 0, which lets the kernel pick a free port, reads the number back and closes
    // the socket again. Returns 0 when binding or reading back fails, and the caller checks for
    // that.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    // The braces above zeroed the structure, so sin_port is 0 and needs no line of its own.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        // The kernel reports the port in network byte order; callers put it into URLs and need it
        // in host order.
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

// Runs a separately installed MCP server as a child process instead of the scripted upstream, and
// points the proxy at it by rewriting the server entry.
TEST_F(MCPHTTPRouterForwarding, TheEverythingServerAnswersThroughTheProxy) {
    const fs::path everything =
        peers() / "node_modules/@modelcontextprotocol/server-everything/dist/index.js";
    if (!fs::exists(everything)) {
        GTEST_SKIP() << "the everything server is not installed";
    }
    const std::uint16_t port = freePort();
    ASSERT_NE(port, 0);
    platform::ProcessLaunch launch;
    launch.executable = *platform::findExecutable("node");
    launch.arguments = {everything.string(), "streamableHttp"};
    std::vector<std::string> environment;
    // The child gets a copy of this process's environment with PORT added, which carries the
    // number that freePort found.
    for (char** entry = environ; *entry; ++entry) {
        environment.emplace_back(*entry);
    }
    environment.push_back("PORT=" + std::to_string(port));
    launch.environment = environment;
    launch.standardInput = platform::StandardStream::pipe;
    launch.standardOutput = platform::StandardStream::pipe;
    launch.standardError = platform::StandardStream::pipe;
    std::error_code error;
    const auto server = platform::Process::launch(launch, error);
    ASSERT_TRUE(server) << error.message();
    // The launch returns before the server listens, so a bare connection is tried every 50 ms.
    // After 20 seconds the test goes on regardless, and the checks on the report then fail.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!testing::RawClient(port).connected() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    {
        // The entry is changed before the client opens its session. The policy names three tools
        // in its lists; get-env appears in none of them, which is what the last step below depends
        // on.
        std::lock_guard lock(mutex_);
        server_.endpointLabel = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
        server_.policy = {{"echo", "get-sum"}, {"trigger-long-running-operation"}, {}};
    }
    const auto report = runClient(R"([{"do": "list"},
        {"do": "call", "name": "echo", "arguments": {"message": "hi"}},
        {"do": "call", "name": "get-sum", "arguments": {"a": 2, "b": 3}},
        {"do": "call", "name": "trigger-long-running-operation", "arguments": {"duration": 1, "steps": 2},
         "progress": true},
        {"do": "call", "name": "get-env"}])");
    // The server is stopped before the report is checked, so an ASSERT that leaves the test early
    // finds the child already ended.
    server->terminate();
    server->waitUntilExit();
    const auto done = testing::stepsOf(report);
    ASSERT_EQ(done.size(), 5U) << json::dump(report);
    EXPECT_EQ(done[0]["tools"], json::parse(R"(["echo","get-sum","trigger-long-running-operation"])"));
    EXPECT_NE(done[1].value("text", std::string()).find("hi"), std::string::npos) << json::dump(done[1]);
    EXPECT_NE(done[2].value("text", std::string()).find('5'), std::string::npos) << json::dump(done[2]);
    // The call asked for two steps, and the client must have been told of both.
    EXPECT_EQ(done[3].value("progress", json::Json::array()).size(), 2U) << json::dump(done[3]);
    // The tool get-env is missing from the policy, so the call is refused with the same code as a
    // denied tool, and the listing above leaves it out as well.
    EXPECT_EQ(done[4].value("error", 0), -32010);
}

TEST_F(MCPHTTPRouterForwarding, ProgressReachesTheClientAsTheUpstreamSendsIt) {
    useUpstream("sse");
    const auto report =
        runClient(R"([{"do": "call", "name": "slow", "arguments": {"steps": 3}, "progress": true}])");
    const auto done = testing::stepsOf(report);
    ASSERT_EQ(done.size(), 1U) << json::dump(report);
    EXPECT_EQ(done[0].value("text", ""), "done") << json::dump(done[0]);
    const json::Json progress = done[0].value("progress", json::Json::array());
    ASSERT_EQ(progress.size(), 3U) << json::dump(done[0]);
    for (std::size_t step = 0; step < progress.size(); ++step) {
        // Progress counts from 1 while the index counts from 0: the three entries must read 1, 2,
        // 3, which also proves that none was lost or swapped.
        EXPECT_EQ(progress[step]["progress"], step + 1);
    }
    // The upstream waits 300 ms before each step: the first progress came
    // well before the answer, not with it.
    EXPECT_GE(done[0]["at"].get<std::int64_t>() - progress[0]["at"].get<std::int64_t>(), 400)
        << json::dump(done[0]);
}

TEST_F(MCPHTTPRouterForwarding, RefusedAndFailedCallsGetTheirCodesAndRecords) {
    useUpstream("json");
    // Stands in for a person who refuses the tool "sum". Other commands get nullopt and so the
    // default decision, which lets echo and moved through.
    authority_.setOverride(
        [](const MCPHTTPAuthorityCommand& command) -> std::optional<MCPHTTPAuthorityReply> {
            const auto* call = ScriptedAuthority::toolCall(command);
            if (call && call->tool == "sum") {
                return MCPHTTPAuthorityReply::error(MCPManagementError(MCPManagementError::Case::denied));
            }
            return std::nullopt;
        });
    // The order counts: echo after three refusals shows that a refusal leaves the session usable,
    // and moved comes last before the ping because it ends the session.
    const auto report = runClient(R"([
        {"do": "call", "name": "danger"}, {"do": "call", "name": "unlisted"},
        {"do": "call", "name": "sum", "arguments": {"a": 1, "b": 1}},
        {"do": "call", "name": "echo", "arguments": {"message": "still here"}},
        {"do": "call", "name": "moved"}, {"do": "ping"}])");
    const auto done = testing::stepsOf(report);
    ASSERT_EQ(done.size(), 6U) << json::dump(report);
    EXPECT_EQ(done[0].value("error", 0), -32010);
    EXPECT_EQ(done[1].value("error", 0), -32010);
    EXPECT_EQ(done[2].value("error", 0), -32010);
    // The policy's refusals name the tool and what the policy says of it;
    // the person's refusal names neither.
    EXPECT_EQ(
        done[0].value("message", ""),
        "MCP error -32010: MCP request was rejected: the server's tool policy denies the tool \"danger\". "
        "To allow it, change the server's Tool policy in MCP Manager (run quorvel mcp start).");
    EXPECT_EQ(
        done[1].value("message", ""),
        "MCP error -32010: MCP request was rejected: the tool \"unlisted\" is not named in the server's "
        "tool policy. To allow it, name it under the server's Tool policy in MCP Manager (run quorvel mcp "
        "start).");
    EXPECT_EQ(done[2].value("message", ""), "MCP error -32010: MCP request was rejected");
    EXPECT_EQ(done[3].value("text", ""), "Echo: still here");
    // A redirect is never followed; the session goes with it.
    EXPECT_EQ(done[4].value("error", 0), -32020);
    EXPECT_TRUE(done[5].contains("error")) << json::dump(done[5]);
    // A call refused before admission leaves a single line, the tool with its outcome and reason,
    // and no "started". An admitted call leaves two, even when it fails as moved does.
    const std::vector<std::string> expected = {"danger denied policy",
                                               "unlisted denied policy",
                                               "sum denied denied",
                                               "echo started",
                                               "echo succeeded",
                                               "moved started",
                                               "moved upstreamUnavailable unavailable"};
    EXPECT_EQ(awaitActivityPerTool(expected), perTool(expected));
}

TEST_F(MCPHTTPRouterForwarding, ANinthCallInFlightIsRefusedForCapacity) {
    useUpstream("sse");
    json::Json calls = json::Json::array();
    // Eight steps of 300 ms keep a call busy for about 2.4 seconds, long enough for all nine to
    // overlap. Calls that finished quickly could free a place before the ninth arrived, and
    // nothing would be refused.
    for (int i = 0; i < 9; ++i) {
        calls.push_back(json::parse(R"({"name": "slow", "arguments": {"steps": 8}})"));
    }
    json::Json parallel = json::Json::object();
    parallel["do"] = "parallel";
    parallel["calls"] = calls;
    json::Json all = json::Json::array();
    all.push_back(parallel);
    const auto report = runClient(json::dump(all));
    const auto done = testing::stepsOf(report);
    ASSERT_EQ(done.size(), 1U) << json::dump(report);
    std::vector<std::string> answers;
    for (const json::Json& result : done[0]["calls"]) {
        // An error is reduced to its code as text, so that refusals and answers can be sorted in
        // one list.
        answers.push_back(result.contains("error") ? json::dump(result["error"])
                                                   : result.value("text", std::string()));
    }
    // Which of the nine is refused depends on timing. Sorting removes that: "-32013" starts with a
    // minus sign, which sorts before the letter d, so it comes first whichever call it was.
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers, (std::vector<std::string>{"-32013", "done", "done", "done", "done", "done", "done",
                                                 "done", "done"}));
    // Only the refused call's line is counted, so the other eight calls' records may be in any
    // state or order.
    const auto lines = activityLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "slow busy capacity"), 1)
        << ::testing::PrintToString(lines);
}

TEST_F(MCPHTTPRouterForwarding, AnAbortedCallIsRecordedCancelledAndTheSessionGoesOn) {
    useUpstream("sse");
    // Twenty steps would take about 6 seconds, so an abort after 700 ms falls in the middle of the
    // stream, when some progress has been sent and the answer has not.
    const auto report = runClient(R"([
        {"do": "call", "name": "slow", "arguments": {"steps": 20}, "abortAfter": 700},
        {"do": "call", "name": "echo", "arguments": {"message": "after"}}])");
    const auto done = testing::stepsOf(report);
    ASSERT_EQ(done.size(), 2U) << json::dump(report);
    EXPECT_TRUE(done[0].contains("error")) << json::dump(done[0]);
    EXPECT_EQ(done[1].value("text", ""), "Echo: after") << json::dump(done[1]);
    const auto lines = awaitActivity({"slow started", "slow cancelled", "echo started", "echo succeeded"});
    // Counted rather than compared in order, because the cancelled line may be written before or
    // after echo's own records.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "slow cancelled"), 1) << ::testing::PrintToString(lines);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "echo succeeded"), 1) << ::testing::PrintToString(lines);
}

TEST_F(MCPHTTPRouterForwarding, ARevocationStopsAStreamAtItsNextMessage) {
    useUpstream("sse");
    const std::string session = grantedSession();
    const platform::Uuid grant = grantOf(session).id;
    // The request is sent by hand, without post, because the test has to act between two pieces of
    // one reply, and post hands back the reply as a whole.
    platform::net::HTTPClientRequest request;
    request.method = "POST";
    request.url = "http://" + host() + path();
    request.headers = {{"Host", host()}, {"Authorization", "Bearer good-token"}, {"MCP-Session-Id", session}};
    request.body = testing::bytesOf(
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"slow","arguments":{"steps":4},"_meta":{"progressToken":"t"}}})");
    std::error_code error;
    auto exchange = client_.send(request, error);
    ASSERT_TRUE(exchange) << error.message();
    EXPECT_EQ(exchange->head().status, 200);
    EXPECT_EQ(platform::net::headerValue(exchange->head().headers, "Content-Type"), "text/event-stream");
    EXPECT_EQ(platform::net::headerValue(exchange->head().headers, "MCP-Session-Id"), session);
    std::string body;
    std::vector<std::uint8_t> chunk;
    // Reads until the blank line that ends an event is in the body. An error or an empty chunk
    // also ends the loop, and the comparison below then fails instead of the test hanging.
    while (body.find("\n\n") == std::string::npos && !exchange->read(chunk) && !chunk.empty()) {
        body.append(chunk.begin(), chunk.end());
    }
    EXPECT_EQ(
        body,
        R"(data: {"jsonrpc":"2.0","method":"notifications/progress","params":{"progress":1,"progressToken":"t","total":4}})"
        "\n\n");
    // The revocation falls between the first progress message and the second, with three of the
    // four steps still to come.
    authority_.revoke(grant);
    while (!exchange->read(chunk) && !chunk.empty()) {
        body.append(chunk.begin(), chunk.end());
    }
    // One event ends in two newlines, so a count of 2 means that nothing followed the first one. A
    // second progress message getting through would make it 4.
    EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 2) << body;
    // A stream cut by a revocation is recorded as upstreamUnavailable, unlike a call that the
    // client aborts, which is recorded as cancelled.
    const std::vector<std::string> expected = {"slow started", "slow upstreamUnavailable"};
    EXPECT_EQ(awaitActivity(expected), expected);
    EXPECT_EQ(post(session, R"({"jsonrpc":"2.0","id":3,"method":"ping"})").status, 404);
    EXPECT_TRUE(authority_.awaitRevocation(grant));
}

TEST_F(MCPHTTPRouterForwarding, TheRelayPassesAnswersAndProgressOnlyAndJudgesWhatElseComes) {
    useUpstream("json");
    const std::string mask = "<concealed by quorvel>";
    const std::size_t four = 4 * 1024 * 1024;
    // The three progress events as the client should receive them, joined without gaps. Two rows
    // below use this text: one adds an answer to it, the other ends after it.
    std::string burst;
    for (const char* progress : {"1", "2", "3"}) {
        burst +=
            std::string(R"(data: {"jsonrpc":"2.0","method":"notifications/progress","params":{"progress":)") +
            progress + R"(,"progressToken":1}})" + "\n\n";
    }
    struct Row {
        std::string tool;
        std::string arguments;
        bool complete;      // the reply ended as announced
        std::string answer; // the body; its size only when it starts with "#"
        // The second activity line is built as the tool, a space and this text, so a reason such
        // as "unsupported" belongs in here too.
        std::string outcome;
        bool sessionKept;
    };
    // A failure shows in one of two ways. Either the reply breaks off, with complete false and the
    // body holding just what had passed by then, or, as for raw-text, it is a whole refusal with
    // code -32020. The session's fate is separate: an oversized reply, a foreign id and a batch
    // end it, while a scalar, an empty reply and unwanted messages leave it open. The size limit
    // is tested on both sides, with 4194304 bytes passing and one more byte failing.
    const std::vector<Row> rows = {
        {"raw-error", "{}", true,
         R"({"error":{"code":-1,"message":"upstream says no"},"id":"r","jsonrpc":"2.0"})", "mcpError", true},
        {"raw-is-error", "{}", true, R"({"id":"r","jsonrpc":"2.0","result":{"content":[],"isError":true}})",
         "mcpError", true},
        {"raw-secret", R"({"key":"upstream-secret-42"})", true,
         R"({"id":"r","jsonrpc":"2.0","result":{"content":[{"text":"22:)" + mask + " " + mask +
             R"(","type":"text"}]}})",
         "succeeded", true},
        {"raw-four-mebibytes", "{}", true, "#" + std::to_string(four), "succeeded", true},
        {"raw-four-mebibytes-and-one", "{}", false, "", "upstreamUnavailable", false},
        {"raw-other-id", "{}", false, "", "upstreamUnavailable", false},
        {"raw-batch", "{}", false, "", "upstreamUnavailable", false},
        {"raw-scalar", "{}", false, "", "upstreamUnavailable", true},
        {"raw-empty", "{}", false, "", "upstreamUnavailable", true},
        {"raw-sampling", "{}", false, "", "upstreamUnavailable", true},
        {"raw-log", "{}", false, "", "upstreamUnavailable", true},
        {"raw-unanswered", "{}", false,
         R"(data: {"jsonrpc":"2.0","method":"notifications/progress","params":{"progress":1,"progressToken":1}})"
         "\n\n",
         "upstreamUnavailable", true},
        {"raw-text", "{}", true, refusalBody(-32020, R"("r")"), "upstreamUnavailable unsupported", false},
        {"raw-burst", "{}", true,
         burst + R"(data: {"id":"r","jsonrpc":"2.0","result":{}})"
                 "\n\n",
         "succeeded", true},
        // What passed before the refused message still reaches the client.
        {"raw-burst-refused", "{}", false, burst, "upstreamUnavailable", true},
    };
    {
        // Without these entries the policy would refuse the tools with -32010, and the calls would
        // not reach the relay at all.
        std::lock_guard lock(mutex_);
        for (const Row& row : rows) {
            server_.policy.allow.push_back(row.tool);
        }
    }
    for (const Row& row : rows) {
        // Each row gets a new session, because several rows end theirs. The warm-up inside also
        // means that the records compared below belong to this row alone.
        const std::string session = grantedSession();
        const ProxyReply reply = post(session, call(R"("r")", row.tool, row.arguments));
        // The status is 200 in every row, failed ones included, so a failure can be told from
        // complete and the body but not from the status.
        EXPECT_EQ(reply.status, 200) << row.tool;
        EXPECT_EQ(reply.complete, row.complete) << row.tool;
        // For the large reply only the length is compared: "#4194304" loses its first character
        // and is held against the body's size, which spares a failure message of four mebibytes.
        if (row.answer.starts_with("#")) {
            EXPECT_EQ(std::to_string(reply.body.size()), row.answer.substr(1)) << row.tool;
        } else {
            EXPECT_EQ(reply.body, row.answer) << row.tool;
        }
        const std::vector<std::string> expected = {row.tool + " started", row.tool + " " + row.outcome};
        EXPECT_EQ(awaitActivity(expected), expected) << row.tool;
        EXPECT_EQ(post(session, R"({"jsonrpc":"2.0","id":1,"method":"ping"})").status,
                  row.sessionKept ? 200 : 404)
            << row.tool;
        // Closes the session if the row kept it. The result is not looked at, since for the other
        // rows the session is already gone.
        send("DELETE", "", {}, session);
    }
}

TEST_F(MCPHTTPRouterForwarding, ACancellationDuringTheApprovalEndsTheCallBeforeItIsSent) {
    useUpstream("json");
    const std::string session = openSession();
    std::promise<void> asked;
    std::promise<void> decided;
    // Shared, so that the hook can hold its own copy of the future while this test keeps the
    // promise that releases it.
    auto decision = decided.get_future().share();
    // The question's thread runs on after the call is answered: what it
    // waits on is its own copy, and the override stays until the fixture ends.
    authority_.setOverride(
        [&asked, decision](const MCPHTTPAuthorityCommand& command) -> std::optional<MCPHTTPAuthorityReply> {
            if (ScriptedAuthority::toolCall(command)) {
                // A promise can be set once, and a second set_value would throw. The test
                // therefore makes exactly one tool call while this hook is in place.
                asked.set_value();
                decision.wait();
            }
            return std::nullopt;
        });
    auto called = std::async(std::launch::async, [&] { return post(session, call("5", "echo", "{}")); });
    // The cancellation must not be sent before the authority holds the question, or the call would
    // be cancelled at some earlier point than the one under test.
    asked.get_future().wait();
    EXPECT_EQ(
        post(session, R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":5}})")
            .status,
        202);
    // Answered at once, while the question is still open: the client gave
    // up, and the bridge is told to close the question of that call.
    EXPECT_EQ(called.get().body, refusalBody(-32020, "5"));
    // Takes the last call id the authority was asked about and the last one it was told to drop,
    // and demands that they match. The check that asked is set keeps two empty values, which
    // compare equal, from counting as success.
    const auto cancelled = [&] {
        std::optional<platform::Uuid> asked;
        std::optional<platform::Uuid> told;
        for (const auto& command : authority_.commands()) {
            if (const auto* authorize = std::get_if<MCPHTTPAuthorityCommand::Authorize>(&command.value)) {
                asked = authorize->callID;
            } else if (const auto* cancel =
                           std::get_if<MCPHTTPAuthorityCommand::CancelAuthorization>(&command.value)) {
                told = cancel->callID;
            }
        }
        return asked && told == asked;
    };
    // The client's answer does not wait for the bridge to be told, so the commands are polled for
    // up to 20 seconds.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!cancelled() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(cancelled()) << "the bridge was not told";
    // Lets the waiting question go on. It comes after the checks above, so those ran while no
    // decision had been made.
    decided.set_value();
    // There is no "started" line: that record belongs to admitted calls, and this one ended before
    // admission.
    const std::vector<std::string> expected = {"echo cancelled"};
    EXPECT_EQ(awaitActivity(expected), expected);
    EXPECT_EQ(post(session, R"({"jsonrpc":"2.0","id":1,"method":"ping"})").status, 200);
    // The admission never came: the upstream was not even reached.
    EXPECT_EQ(upstream_->authorizations().size(), 0U);
}

TEST_F(MCPHTTPRouterForwarding, TwoCallsOnAFreshSessionShareOneFailedUpstreamStart) {
    // An upstream that takes the connection and drops it a little later
    // without a word, so the start fails only after the other call joined it.
    const testing::LoopbackListener upstream([](int) { std::this_thread::sleep_for(300ms); });
    {
        std::lock_guard lock(mutex_);
        server_.endpointLabel = "http://127.0.0.1:" + std::to_string(upstream.port()) + "/mcp";
    }
    const std::string session = openSession();
    // Local to this test and separate from the fixture's mutex_: it guards only the count of
    // questions that the hook keeps.
    std::mutex mutex;
    std::condition_variable bothAsked;
    int asked = 0;
    // A meeting point for the two calls: the first question waits here until the second has
    // arrived, then both are let through together. Without it one call could fail and end the
    // session before the other got as far as the upstream start.
    authority_.setOverride(
        [&](const MCPHTTPAuthorityCommand& command) -> std::optional<MCPHTTPAuthorityReply> {
            if (ScriptedAuthority::toolCall(command)) {
                std::unique_lock lock(mutex);
                ++asked;
                bothAsked.notify_all();
                bothAsked.wait(lock, [&] { return asked == 2; });
            }
            return std::nullopt;
        });
    auto first = std::async(std::launch::async, [&] { return post(session, call("1", "echo", "{}")); });
    auto second = std::async(std::launch::async, [&] { return post(session, call("2", "echo", "{}")); });
    // Both callers get the same failure, each under its own request id.
    EXPECT_EQ(first.get().body, refusalBody(-32020, "1"));
    EXPECT_EQ(second.get().body, refusalBody(-32020, "2"));
    const auto commands = authority_.commands();
    // One start: its grant check is the only validation.
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                            [](const MCPHTTPAuthorityCommand& command) {
                                return std::holds_alternative<MCPHTTPAuthorityCommand::Validate>(
                                    command.value);
                            }),
              1);
    EXPECT_EQ(post(session, R"({"jsonrpc":"2.0","id":3,"method":"ping"})").status, 404);
    const std::vector<std::string> expected = {"echo started", "echo started", "echo upstreamUnavailable",
                                               "echo upstreamUnavailable"};
    auto lines = activityLines();
    // The order of the four lines is open, so they are sorted by length: "echo started" has 12
    // characters and "echo upstreamUnavailable" 24. Lines of equal length are identical here, so
    // it does not matter that std::sort may swap them.
    std::sort(lines.begin(), lines.end(),
              [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
    EXPECT_EQ(lines, expected);
}

TEST_F(MCPHTTPRouterForwarding, TheUpstreamSessionStartsOnceWithWhatTheUpstreamChose) {
    useUpstream("json");
    const std::string base = "http://127.0.0.1:" + std::to_string(upstream_->port()) + "/quirk/";
    // Builds the text that the probe tool should answer with: the headers its call arrived with,
    // as JSON. A missing session id is written as null, and without an Accept from the lease the
    // proxy's own value is expected.
    const auto seen = [](std::optional<std::string> accept, std::optional<std::string> session) {
        json::Json headers = json::Json::object();
        headers["accept"] = accept.value_or("application/json, text/event-stream");
        headers["content-type"] = "application/json";
        headers["mcp-protocol-version"] = "2025-03-26";
        headers["mcp-session-id"] = session ? json::Json(*session) : json::Json();
        return json::dump(headers);
    };
    struct Row {
        std::string kind;
        std::optional<std::string> leaseAccept;
        std::string answer; // the headers the call came with, or empty for -32020
    };
    // The part of the path after /quirk/ picks the upstream's behaviour. A session id of 256
    // characters is taken and sent back, while one of 257 or one with a space fails the start. An
    // upstream that gives no id is accepted, and the call then goes out without that header.
    const std::vector<Row> rows = {
        {"plain", std::nullopt, seen(std::nullopt, "upstream-session")},
        {"sse-init", std::nullopt, seen(std::nullopt, "upstream-session")},
        {"no-id", std::nullopt, seen(std::nullopt, std::nullopt)},
        {"id-256", std::nullopt, seen(std::nullopt, std::string(256, 'i'))},
        {"plain", "application/json", seen("application/json", "upstream-session")},
        {"id-257", std::nullopt, ""},
        {"spaced-id", std::nullopt, ""},
        {"old-version", std::nullopt, ""},
        {"refused", std::nullopt, ""},
    };
    for (const Row& row : rows) {
        {
            std::lock_guard lock(mutex_);
            server_.endpointLabel = base + row.kind;
            server_.policy.allow = {"probe"};
        }
        authority_.setOverride(
            [&](const MCPHTTPAuthorityCommand& command) -> std::optional<MCPHTTPAuthorityReply> {
                const auto* call = ScriptedAuthority::toolCall(command);
                // Rows without an Accept of their own use the default lease; this hook stays out
                // of their way.
                if (!call || !row.leaseAccept) {
                    return std::nullopt;
                }
                MCPHTTPAuthorityReply reply;
                reply.valid = true;
                // The lease repeats the principal, session and revision of the call it answers. A
                // lease that does not fit its call is refused, as the row "a lease of another
                // session" in a later test shows.
                reply.lease = MCPHTTPLease{{platform::Uuid::random(),
                                            call->principal,
                                            call->sessionID,
                                            call->revision,
                                            std::chrono::system_clock::now() + 1h,
                                            {},
                                            std::nullopt,
                                            std::nullopt},
                                           {{"Accept", *row.leaseAccept}},
                                           {}};
                return reply;
            });
        const std::string session = openSession();
        const ProxyReply reply = post(session, call("1", "probe"));
        authority_.setOverride(nullptr);
        const std::string label = row.kind + (row.leaseAccept ? " with an Accept of the lease" : "");
        // An empty answer marks a start that must fail: the call gets -32020 and the session ends
        // with it, which leaves nothing to delete, hence the continue.
        if (row.answer.empty()) {
            EXPECT_EQ(reply.body, refusalBody(-32020, "1")) << label;
            EXPECT_EQ(post(session, R"({"jsonrpc":"2.0","id":2,"method":"ping"})").status, 404) << label;
            continue;
        }
        const std::string text = reply.json()["result"]["content"][0].value("text", std::string());
        EXPECT_EQ(text, row.answer) << label << ": " << reply.body;
        send("DELETE", "", {}, session);
    }
}

TEST_F(MCPHTTPRouterForwarding, ASessionPassesOnSixteenMebibytesOfRepliesAndNoMore) {
    useUpstream("json");
    {
        std::lock_guard lock(mutex_);
        server_.policy.allow = {"raw-four-mebibytes", "echo"};
    }
    // A plain session, not a granted one: the warm-up echo would count towards the total, and the
    // fourth large reply would then no longer fit.
    const std::string session = openSession();
    // Four replies of 4194304 bytes make 16777216, exactly the limit, so the last one must still
    // arrive whole.
    for (int reply = 0; reply < 4; ++reply) {
        const ProxyReply relayed = post(session, call("\"r\"", "raw-four-mebibytes"));
        EXPECT_TRUE(relayed.complete) << reply;
        EXPECT_EQ(relayed.body.size(), 4U * 1024 * 1024) << reply;
    }
    // With the allowance used up, even a short echo is too much. The reply breaks off with an
    // empty body, and the session is closed.
    const ProxyReply over = post(session, call("\"e\"", "echo", R"({"message":"one more"})"));
    EXPECT_FALSE(over.complete);
    EXPECT_EQ(over.body, "");
    EXPECT_EQ(post(session, R"({"jsonrpc":"2.0","id":2,"method":"ping"})").status, 404);
}

TEST_F(MCPHTTPRouterForwarding, StoppingTheProxyEndsARunningCallAndForgetsItsSession) {
    useUpstream("sse");
    const std::string session = grantedSession();
    // Fifty steps would run for about 15 seconds, far beyond the limits below, so the call cannot
    // end on its own and be mistaken for one that was stopped.
    auto running =
        std::async(std::launch::async, [&] { return post(session, call("2", "slow", R"({"steps":50})")); });
    const std::vector<std::string> started = {"slow started"};
    // The call has to be admitted and recorded before the stop; the short sleep after it gives the
    // reply time to get under way.
    ASSERT_EQ(awaitActivity(started), started);
    std::this_thread::sleep_for(200ms);
    const auto before = std::chrono::steady_clock::now();
    proxy_->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    // Waiting with a limit before get turns a call that outlives the proxy into a failed check at
    // this point.
    ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(running.get().complete);
    const std::vector<std::string> expected = {"slow started", "slow cancelled"};
    EXPECT_EQ(awaitActivity(expected), expected);
    EXPECT_TRUE(authority_.awaitRevocation(grantOf(session).id));
}

TEST_F(MCPHTTPRouterForwarding, TheAuthorityAndTheActivityStoreDecideACall) {
    useUpstream("json");
    using Hook = ScriptedAuthority::Override;
    // Makes a hook from a test on the command and an answer to give. The answer is a function,
    // called when a command matches, so a row can also throw from it, as the unreachable authority
    // does.
    const auto onCommand = [](auto matches, std::function<MCPHTTPAuthorityReply()> answer) -> Hook {
        return [matches,
                answer](const MCPHTTPAuthorityCommand& command) -> std::optional<MCPHTTPAuthorityReply> {
            if (matches(command)) {
                return answer();
            }
            return std::nullopt;
        };
    };
    // True for the authorization of a tool call only; other commands pass on to the default.
    const auto authorize = [](const MCPHTTPAuthorityCommand& command) {
        return ScriptedAuthority::toolCall(command) != nullptr;
    };
    const auto validate = [](const MCPHTTPAuthorityCommand& command) {
        return std::holds_alternative<MCPHTTPAuthorityCommand::Validate>(command.value);
    };
    struct Row {
        std::string name;
        bool warm; // a call went through before
        Hook hook;
        bool activityFails;
        int code;
        bool sessionKept;
        std::vector<std::string> records; // of the refused call
    };
    // A refusal by the authority, with -32010, leaves the session open, whereas an unreachable
    // authority or a record that cannot be written closes it. The last row needs a warm session:
    // its grant already exists, so the hook answers the later check of that grant, and the call is
    // recorded as started before it is denied.
    const std::vector<Row> rows = {
        {"authority unreachable",
         false,
         onCommand(authorize, []() -> MCPHTTPAuthorityReply { throw std::runtime_error("no bridge"); }),
         false,
         -32020,
         false,
         {"echo upstreamUnavailable"}},
        {"a stale grant",
         false,
         onCommand(authorize,
                   [] {
                       return MCPHTTPAuthorityReply::error(
                           MCPManagementError(MCPManagementError::Case::stale));
                   }),
         false,
         -32010,
         true,
         {"echo denied stale"}},
        {"a lease of another session",
         false,
         onCommand(authorize,
                   [] {
                       MCPHTTPAuthorityReply reply;
                       reply.valid = true;
                       reply.lease = MCPHTTPLease{};
                       return reply;
                   }),
         false,
         -32010,
         true,
         {"echo denied denied"}},
        {"the started record not written", false, nullptr, true, -32030, false, {}},
        {"a grant no longer valid",
         true,
         onCommand(validate,
                   [] {
                       MCPHTTPAuthorityReply reply;
                       reply.valid = false;
                       return reply;
                   }),
         false,
         -32010,
         true,
         {"echo started", "echo denied denied"}},
    };
    for (const Row& row : rows) {
        authority_.setOverride(nullptr);
        const std::string session = row.warm ? grantedSession() : openSession();
        {
            // The store is made to fail after the session was prepared; done earlier, it would
            // break the recording of a warm row's first call.
            std::lock_guard lock(mutex_);
            activity_.clear();
            activityFails_ = row.activityFails;
        }
        // Set after the warm-up for the same reason: that call must be decided by the default.
        authority_.setOverride(row.hook);
        const ProxyReply reply = post(session, call("\"c\"", "echo", R"({"message":"x"})"));
        // Both hook and failure are taken back before the ping and the DELETE, so the session's
        // state is judged without them.
        authority_.setOverride(nullptr);
        {
            std::lock_guard lock(mutex_);
            activityFails_ = false;
        }
        EXPECT_EQ(reply.status, 200) << row.name;
        EXPECT_EQ(reply.body, refusalBody(row.code, R"("c")")) << row.name;
        EXPECT_EQ(activityLines(), row.records) << row.name;
        EXPECT_EQ(post(session, R"({"jsonrpc":"2.0","id":1,"method":"ping"})").status,
                  row.sessionKept ? 200 : 404)
            << row.name;
        send("DELETE", "", {}, session);
    }
}

TEST_F(MCPHTTPRouterForwarding, AnEventStreamOpensOnceACallWasAdmitted) {
    useUpstream("sse");
    const std::string session = grantedSession();
    // The GET returns when its stream ends, so it runs on a thread of its own while the test
    // closes the session from here.
    auto stream = std::async(std::launch::async, [&] { return send("GET", "", {}, session); });
    // A timeout is the result wanted: after half a second the stream is still open and has not
    // been turned away.
    EXPECT_EQ(stream.wait_for(500ms), std::future_status::timeout);
    // Closing the session ends the stream it holds.
    EXPECT_EQ(send("DELETE", "", {}, session).status, 200);
    ASSERT_EQ(stream.wait_for(10s), std::future_status::ready);
    const ProxyReply reply = stream.get();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), "text/event-stream");
    EXPECT_EQ(reply.header("MCP-Session-Id"), session);
    // The stream ended without an event on it, so closing a session sends the client no message.
    EXPECT_EQ(reply.body, "");
}

TEST_F(MCPHTTPRouterForwarding, RevokingAGrantOrABindingClosesItsSessionsFirst) {
    useUpstream("json");
    const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    const std::string granted = grantedSession();
    const std::string plain = openSession();
    const platform::Uuid grant = grantOf(granted).id;

    // The session that holds the grant is gone as soon as this returns: the next ping is made
    // without waiting. The session without a grant is untouched.
    router_->revokeGrant(grant);
    EXPECT_EQ(post(granted, ping).status, 404);
    EXPECT_EQ(post(plain, ping).status, 200);
    // Once from the closed session, once from the revocation itself.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    auto revoked = authority_.revocations();
    while (std::count(revoked.begin(), revoked.end(), grant) < 2 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        revoked = authority_.revocations();
    }
    EXPECT_EQ(std::count(revoked.begin(), revoked.end(), grant), 2);

    // A grant that no session holds is still passed on to the authority, and no session is closed
    // for it.
    const platform::Uuid nobodys = platform::Uuid::random();
    router_->revokeGrant(nobodys);
    EXPECT_TRUE(authority_.awaitRevocation(nobodys));
    EXPECT_EQ(post(plain, ping).status, 200);

    // The binding differs from the session's own in the client alone, and that is enough for the
    // session to stay.
    MCPHTTPAssociationBinding otherClient = authority_.principal(0).binding;
    otherClient.client = MCPClientConfigSource::codex;
    router_->revokeBinding(otherClient);
    EXPECT_EQ(post(plain, ping).status, 200);

    const std::string second = grantedSession();
    // The authority fails on the revocation itself, which makes the order visible: the error
    // reaches the caller, yet both sessions are already closed.
    authority_.setOverride(
        [](const MCPHTTPAuthorityCommand& command) -> std::optional<MCPHTTPAuthorityReply> {
            if (std::holds_alternative<MCPHTTPAuthorityCommand::RevokeBinding>(command.value)) {
                throw MCPManagementError(MCPManagementError::Case::unavailable);
            }
            return std::nullopt;
        });
    EXPECT_THROW(router_->revokeBinding(authority_.principal(0).binding), MCPManagementError);
    EXPECT_EQ(post(plain, ping).status, 404);
    EXPECT_EQ(post(second, ping).status, 404);
    // The closed session gives back its grant on its own, although revoking the binding failed.
    EXPECT_TRUE(authority_.awaitRevocation(grantOf(second).id));
}

TEST_F(MCPHTTPRouterForwarding, AClosedSessionRevokesOnlyAGrantItHeld) {
    useUpstream("json");
    const std::string plain = openSession();
    EXPECT_EQ(send("DELETE", "", {}, plain).status, 200);
    const std::string granted = grantedSession();
    const platform::Uuid grant = grantOf(granted).id;
    EXPECT_EQ(send("DELETE", "", {}, granted).status, 200);
    EXPECT_TRUE(authority_.awaitRevocation(grant));
    // Comparing the whole list shows both halves: the granted session gave back its one grant, and
    // the plain session, closed earlier, caused no revocation.
    EXPECT_EQ(authority_.revocations(), std::vector<platform::Uuid>{grant});
}

TEST_F(MCPHTTPRouterForwarding, ASessionEndsWhenItsGrantExpires) {
    useUpstream("json");
    // Set before the session is granted anything, because the lifetime has to apply to the grant
    // that the warm-up call brings.
    authority_.setLifetime(3s);
    const std::string session = grantedSession();
    const platform::Uuid grant = grantOf(session).id;
    // Closed by the grant's expiry alone, with no request to notice it.
    EXPECT_EQ(post(session, R"({"jsonrpc":"2.0","id":1,"method":"ping"})").status, 200);
    // No request is made while waiting, so a session that noticed its expiry only on the next
    // request would fail here.
    EXPECT_TRUE(authority_.awaitRevocation(grant));
    EXPECT_EQ(post(session, R"({"jsonrpc":"2.0","id":1,"method":"ping"})").status, 404);
}

} // namespace
} // namespace quorvel
