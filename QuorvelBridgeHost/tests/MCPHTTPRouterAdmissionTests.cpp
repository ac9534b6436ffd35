/*
 * Drives a running HTTP router through the requests a client could send and compares statuses,
 * bodies and headers with exact expectations. Most tests walk a table of rows, sending one request
 * per row through curl, a raw socket or the fixture's send() and post(), and name the row when a
 * check fails. The fixture's members are the levers: server_ and registryFails_ are edited under
 * mutex_, while accessEnabled_, clockOffset_ and authority_ steer access, time and authentication.
 * The checks build on one another, from admission and initialize, through session limits and
 * session requests, to expiry and stopping. Session tests must first call openSession(), since its
 * id is what later requests are matched against.
 */
#include "MCPHTTPRouterTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::ProxyReply;
namespace json = platform::json;

// Used on both sides of the boundary: a body of exactly this size is let in, one byte more is not.
constexpr std::size_t kAdmissionLimit = kMCPHTTPMaximumBodyBytes;

class MCPHTTPRouterAdmission : public testing::RouterFixture {};

// Runs one real curl process per row, so the answers are judged as an independent HTTP client sees
// them. Without curl on the machine the test is skipped, not failed.
TEST_F(MCPHTTPRouterAdmission, CurlSeesTheAdmissionStatusesAndBodies) {
    const auto curl = platform::findExecutable("curl");
    if (!curl) {
        GTEST_SKIP() << "curl is not installed";
    }
    // Both bodies carry a null id although the initialize request sent with them has id 1: a
    // refusal at this stage does not echo the request's id.
    const std::string unadmitted = refusalBody(-32001, "null");
    const std::string invalid = refusalBody(-32600, "null");
    struct Row {
        std::string name;
        std::vector<std::string> headers; // -H arguments; "Host:" replaces curl's own
        std::string path;
        std::string body;
        std::string status; // 000 when no answer came
        std::string answer;
    };
    const std::string token = "Authorization: Bearer good-token";
    const std::string init = initializeBody();
    // The rows also pin the order of the checks. A trailing slash gives 400 with a good token but
    // 401 without one, so credentials are judged before the path. The Origin row names the
    // server's own address and is still refused. The body of spaces passes admission at exactly
    // the limit and then gets 404, with a null id because it holds no JSON to take one from.
    const std::vector<Row> rows = {
        {"host named localhost",
         {"Host: localhost:" + std::to_string(port_), token},
         path(),
         init,
         "401",
         unadmitted},
        {"host without the port", {"Host: 127.0.0.1", token}, path(), init, "401", unadmitted},
        {"host of another port", {"Host: 127.0.0.1:8789", token}, path(), init, "401", unadmitted},
        {"any origin",
         {"Origin: http://127.0.0.1:" + std::to_string(port_), token},
         path(),
         init,
         "401",
         unadmitted},
        {"lower-case scheme", {"Authorization: bearer good-token"}, path(), init, "401", unadmitted},
        {"no credentials", {}, path(), init, "401", unadmitted},
        {"empty token", {"Authorization: Bearer "}, path(), init, "401", unadmitted},
        {"unknown token", {"Authorization: Bearer other"}, path(), init, "401", unadmitted},
        {"trailing slash", {token}, path() + "/", init, "400", invalid},
        {"trailing slash without a token", {}, path() + "/", init, "401", unadmitted},
        {"query", {token}, path() + "?a=1", init, "400", invalid},
        {"prefix", {token}, "/p" + path(), init, "400", invalid},
        {"empty id", {token}, "/mcp/", init, "400", invalid},
        // Admitted, but no session is named.
        {"four mebibytes",
         {token},
         path(),
         std::string(kAdmissionLimit, ' '),
         "404",
         refusalBody(-32004, "null")},
        {"four mebibytes and one byte", {token}, path(), std::string(kAdmissionLimit + 1, ' '), "000", ""},
        {"initialize",
         {token},
         path(),
         init,
         "200",
         R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},)"
         R"("protocolVersion":"2025-06-18","serverInfo":{"name":"quorvel-http-proxy","version":"1.0"}}})"},
    };
    for (const Row& row : rows) {
        platform::ProcessLaunch launch;
        launch.executable = *curl;
        // The options shape the output that is parsed below: --dump-header - puts the response
        // headers on standard output ahead of the body, and --write-out adds a newline and the
        // status after it. --noproxy * keeps proxy settings in the environment from diverting the
        // loopback request. --data-binary @- makes it a POST and takes the body from standard
        // input unchanged, so megabytes need not fit on a command line.
        launch.arguments = {"--silent",      "--http1.1", "--noproxy",   "*",
                            "--dump-header", "-",         "--write-out", "\n%{http_code}",
                            "--data-binary", "@-",        "-H",          "Content-Type: application/json"};
        for (const std::string& header : row.headers) {
            launch.arguments.push_back("-H");
            launch.arguments.push_back(header);
        }
        // The connection goes to the numeric loopback address in every row, so the host rows
        // differ in the Host header alone and not in where curl connects.
        launch.arguments.push_back("http://127.0.0.1:" + std::to_string(port_) + row.path);
        platform::ProcessRunOptions run;
        run.input = row.body;
        run.timeout = 60s;
        std::error_code error;
        const auto result = platform::runProcess(launch, run, error);
        // This asks only that the process ran and gave a result. curl's exit code is not examined,
        // so the row that ends without an answer is judged by the 000 it prints.
        ASSERT_TRUE(result) << error.message();
        const std::string& output = result->standardOutput;
        EXPECT_TRUE(output.ends_with("\n" + row.status)) << row.name << ": " << output;
        // With no response there are no headers or body to look at, so the remaining checks would
        // have nothing to match.
        if (row.status == "000") {
            continue;
        }
        // Anchoring the body between the blank line that ends the headers and the status makes
        // this an exact match: a 401 must read "\r\n\r\n", the refusal, "\n401". A stray byte on
        // either side of the body fails it, while the headers before it may vary.
        EXPECT_NE(output.find("\r\n\r\n" + row.answer + "\n" + row.status), std::string::npos)
            << row.name << ": " << output;
        EXPECT_EQ(output.find("Content-Type: application/json\r\n") != std::string::npos, !row.answer.empty())
            << row.name;
        // A session id is handed out only with the accepted initialize; no refusal may carry one.
        EXPECT_EQ(output.find("MCP-Session-Id: ") != std::string::npos, row.name == "initialize") << row.name;
    }
}

// Writes the request by hand, because the repeated header lines have to reach the server exactly
// as given. The refusal has a null id even though the body that follows carries one, so it does
// not draw on the body.
TEST_F(MCPHTTPRouterAdmission, RepeatedHostOrCredentialsAreRefusedBeforeTheBodyIsRead) {
    struct Row {
        std::string name;
        std::string headers;
    };
    // The qualifier is needed: inside its own initializer the local name host already hides the
    // fixture's host().
    const std::string host = "Host: " + this->host() + "\r\n";
    const std::string token = "Authorization: Bearer good-token\r\n";
    // Both copies of a header are identical and valid, so it is the repetition that is refused and
    // not a conflict between values.
    const std::vector<Row> rows = {
        {"two hosts", host + host + token},
        {"two credentials", host + token + token},
    };
    for (const Row& row : rows) {
        testing::RawClient client(port_);
        ASSERT_TRUE(client.connected());
        const std::string body = initializeBody();
        client.send("POST " + path() + " HTTP/1.1\r\n" + row.headers +
                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        const std::string answer = client.readToEnd();
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 401")) << row.name << ": " << answer;
        EXPECT_TRUE(answer.ends_with(refusalBody(-32001, "null"))) << row.name << ": " << answer;
    }
}

// Covers two ways of losing access. The session is opened first, while everything works, so that
// the later ping names a live session and can fail only because of the authority.
TEST_F(MCPHTTPRouterAdmission, AccessSwitchedOffOrAnAuthorityAwayRefusesEveryRequest) {
    const std::string session = openSession();
    ASSERT_FALSE(session.empty());
    accessEnabled_ = false;
    EXPECT_EQ(send("POST", initializeBody()).body, refusalBody(-32001, "null"));
    // Access is restored before the authority is replaced, so the second half depends on the
    // authority alone. An exception thrown there must come out as an ordinary 401.
    accessEnabled_ = true;
    authority_.setOverride([](const MCPHTTPAuthorityCommand&) -> std::optional<MCPHTTPAuthorityReply> {
        throw std::runtime_error("the bridge is not running");
    });
    for (const ProxyReply& reply :
         {send("POST", initializeBody()), post(session, R"({"jsonrpc":"2.0","id":2,"method":"ping"})")}) {
        EXPECT_EQ(reply.status, 401);
        EXPECT_EQ(reply.body, refusalBody(-32001, "null"));
    }
}

// Checks which initialize requests open a session, both by what the request says and by what the
// registered server looks like at that moment.
TEST_F(MCPHTTPRouterAdmission, InitializeAgreesAVersionOrRefusesWithInvalidParams) {
    struct Row {
        std::string name;
        std::string body;
        MCPHTTPHeaders headers;
        std::function<void(MCPServerSnapshot&)> change;
        int status;
        std::string version; // agreed, when accepted
    };
    const auto none = [](MCPServerSnapshot&) {};
    // A known version is agreed as asked, so 2025-03-26 comes back unchanged. An unknown one such
    // as 2024-11-05 is not an error: the answer offers 2025-11-25 instead. An empty or absent
    // version is refused. The rows with a change keep the request valid and alter one property of
    // the server, so the refusal can be traced to that property.
    const std::vector<Row> rows = {
        {"an accepted version", initializeBody("2025-03-26"), {}, none, 200, "2025-03-26"},
        {"another version", initializeBody("2024-11-05"), {}, none, 200, "2025-11-25"},
        {"an empty version", initializeBody(""), {}, none, 400, ""},
        {"no params", R"({"jsonrpc":"2.0","id":1,"method":"initialize"})", {}, none, 400, ""},
        {"no id",
         R"({"jsonrpc":"2.0","method":"initialize","params":{"protocolVersion":"2025-06-18"}})",
         {},
         none,
         400,
         ""},
        {"another jsonrpc",
         R"({"jsonrpc":"1.0","id":1,"method":"initialize","params":{"protocolVersion":"x"}})",
         {},
         none,
         400,
         ""},
        {"a session id already", initializeBody(), {{"MCP-Session-Id", "S"}}, none, 400, ""},
        {"a stdio server",
         initializeBody(),
         {},
         [](MCPServerSnapshot& s) { s.transport = MCPUpstreamTransport::stdio; },
         400,
         ""},
        {"an sse server",
         initializeBody(),
         {},
         [](MCPServerSnapshot& s) { s.transport = MCPUpstreamTransport::sse; },
         400,
         ""},
        {"a plain http server",
         initializeBody(),
         {},
         [](MCPServerSnapshot& s) { s.transport = MCPUpstreamTransport::http; },
         200,
         "2025-06-18"},
        {"the proxy's own port",
         initializeBody(),
         {},
         [](MCPServerSnapshot& s) { s.endpointLabel = "http://127.0.0.1:8788/mcp"; },
         400,
         ""},
        {"a host that is not loopback",
         initializeBody(),
         {},
         [](MCPServerSnapshot& s) { s.endpointLabel = "http://10.0.0.1:3000/mcp"; },
         400,
         ""},
        {"no endpoint", initializeBody(), {}, [](MCPServerSnapshot& s) { s.endpointLabel.reset(); }, 400, ""},
        {"another identity",
         initializeBody(),
         {},
         [](MCPServerSnapshot& s) { s.identity.upstreamName = "other"; },
         400,
         ""},
        {"another server id", initializeBody(), {}, [](MCPServerSnapshot& s) { s.id = "other"; }, 400, ""},
    };
    // Each row starts from this copy; otherwise a change such as the removed endpoint would carry
    // over into the rows after it.
    const MCPServerSnapshot original = server_;
    for (const Row& row : rows) {
        {
            // The lock covers the edit only and is released before the request goes out, so
            // serving that request can take mutex_ itself.
            std::lock_guard lock(mutex_);
            server_ = original;
            row.change(server_);
        }
        const ProxyReply reply = send("POST", row.body, row.headers);
        EXPECT_EQ(reply.status, row.status) << row.name;
        if (row.status != 200) {
            // The expected id is read from the request text: a body containing "id":1 expects 1,
            // and the row without an id expects null. The search is literal, so a space after the
            // colon in a row's body would make it expect null.
            const std::string id = row.body.find(R"("id":1)") != std::string::npos ? "1" : "null";
            EXPECT_EQ(reply.body, refusalBody(-32602, id)) << row.name;
            continue;
        }
        EXPECT_EQ(reply.json()["result"]["protocolVersion"], row.version) << row.name;
        const std::string session = reply.header("MCP-Session-Id");
        // The id must parse as a UUID and equal its own upper-case form, which rules out
        // lower-case or otherwise differently written ids. The first operand guards the
        // dereference in the second.
        EXPECT_TRUE(platform::Uuid::parse(session) &&
                    session == platform::Uuid::parse(session)->uppercaseString())
            << session;
        // Closing the session keeps accepted rows from adding up towards the limit of four
        // sessions per principal.
        EXPECT_EQ(send("DELETE", "", {}, session).status, 200);
    }
}

// Fills both limits in turn. The default principal takes four sessions and seven more principals
// take four each, which makes 8 x 4 = 32.
TEST_F(MCPHTTPRouterAdmission, APrincipalHoldsFourSessionsAndTheRouterThirtyTwo) {
    std::vector<std::string> mine;
    for (int i = 0; i < 4; ++i) {
        mine.push_back(openSession());
        ASSERT_FALSE(mine.back().empty());
    }
    // The fifth session is refused with the request's id, so this limit is applied after the body
    // has been read. Deleting one session must then free its place at once.
    EXPECT_EQ(send("POST", initializeBody()).body, refusalBody(-32602, "1"));
    EXPECT_EQ(send("DELETE", "", {}, mine.front()).status, 200);
    EXPECT_FALSE(openSession().empty());
    for (int principal = 1; principal < 8; ++principal) {
        for (int i = 0; i < 4; ++i) {
            ASSERT_FALSE(openSession(principal).empty()) << principal << " " << i;
        }
    }
    // This principal holds no session yet, so its own limit cannot be the reason; the refusal
    // comes from the total of 32.
    const ProxyReply refused = send("POST", initializeBody(), {}, std::nullopt, "good-token-9");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, refusalBody(-32602, "1"));
}

// Sends a table of requests over one session and checks the answers that need no upstream call.
TEST_F(MCPHTTPRouterAdmission, RequestsOnASessionAreCheckedAndTheLocalMethodsAnswered) {
    const std::string session = openSession();
    // Belongs to another principal. Used with the first principal's token it must get the same 404
    // as an unknown id, so the answer does not reveal that the session exists.
    const std::string other = openSession(1);
    ASSERT_FALSE(session.empty());
    ASSERT_FALSE(other.empty());
    struct Row {
        std::string name;
        std::string method;
        std::string body;
        MCPHTTPHeaders headers;
        // Sent in addition to the headers of the row, which is how one row sends the session id
        // twice. Even two equal ids are refused.
        std::optional<std::string> session;
        std::string token;
        int status;
        std::string answer;
    };
    const std::string ping = R"({"jsonrpc":"2.0","id":"p","method":"ping"})";
    const std::string token = "good-token";
    // The status tells the kinds of failure apart. A malformed message gets 400, an unserved
    // method with an id gets 200 with a JSON-RPC error, and a notification gets 202 with no body.
    // The id is echoed wherever a single message could be read, even for PUT, while a batch gets
    // null although the ping inside it has one. A tools/call without an id is not treated as a
    // notification: it gets an error with a null id.
    const std::vector<Row> rows = {
        {"no session id", "POST", ping, {}, std::nullopt, token, 404, refusalBody(-32004, R"("p")")},
        {"an unknown session", "POST", ping, {}, "ABC", token, 404, refusalBody(-32004, R"("p")")},
        {"another client's session", "POST", ping, {}, other, token, 404, refusalBody(-32004, R"("p")")},
        {"two session ids",
         "POST",
         ping,
         {{"MCP-Session-Id", session}},
         session,
         token,
         404,
         refusalBody(-32004, R"("p")")},
        {"another protocol version",
         "POST",
         ping,
         {{"MCP-Protocol-Version", "2025-03-26"}},
         session,
         token,
         400,
         refusalBody(-32600, R"("p")")},
        {"the session's version",
         "POST",
         ping,
         {{"MCP-Protocol-Version", "2025-06-18"}},
         session,
         token,
         200,
         R"({"id":"p","jsonrpc":"2.0","result":{}})"},
        {"ping",
         "POST",
         R"({"jsonrpc":"2.0","id":7,"method":"ping"})",
         {},
         session,
         token,
         200,
         R"({"id":7,"jsonrpc":"2.0","result":{}})"},
        {"another HTTP method", "PUT", ping, {}, session, token, 400, refusalBody(-32600, R"("p")")},
        {"a batch", "POST", "[" + ping + "]", {}, session, token, 400, refusalBody(-32600, "null")},
        {"not JSON", "POST", "{", {}, session, token, 400, refusalBody(-32600, "null")},
        {"a response",
         "POST",
         R"({"jsonrpc":"2.0","id":3,"result":{}})",
         {},
         session,
         token,
         400,
         refusalBody(-32600, "3")},
        {"another jsonrpc",
         "POST",
         R"({"jsonrpc":"1.0","id":3,"method":"ping"})",
         {},
         session,
         token,
         400,
         refusalBody(-32600, "3")},
        {"a method not served",
         "POST",
         R"({"jsonrpc":"2.0","id":4,"method":"resources/list"})",
         {},
         session,
         token,
         200,
         refusalBody(-32601, "4")},
        {"a notification not served",
         "POST",
         R"({"jsonrpc":"2.0","method":"notifications/roots/list_changed"})",
         {},
         session,
         token,
         202,
         ""},
        {"initialized",
         "POST",
         R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
         {},
         session,
         token,
         202,
         ""},
        {"cancelling nothing in flight",
         "POST",
         R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":9}})",
         {},
         session,
         token,
         202,
         ""},
        {"a call without a name",
         "POST",
         R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{}})",
         {},
         session,
         token,
         200,
         refusalBody(-32601, "5")},
        {"a call without an id",
         "POST",
         R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"echo"}})",
         {},
         session,
         token,
         200,
         refusalBody(-32601, "null")},
        {"a stream before any grant", "GET", "", {}, session, token, 405, ""},
        {"a stream resumed",
         "GET",
         "",
         {{"Last-Event-ID", "1"}},
         session,
         token,
         400,
         refusalBody(-32602, "null")},
    };
    // The rows share one session, so a row that closed it by mistake would also turn later rows
    // into 404.
    for (const Row& row : rows) {
        const ProxyReply reply = send(row.method, row.body, row.headers, row.session, row.token);
        EXPECT_EQ(reply.status, row.status) << row.name;
        EXPECT_EQ(reply.body, row.answer) << row.name;
        // The 405 must name the methods that are allowed; any other answer must leave the header
        // out.
        EXPECT_EQ(reply.header("Allow"), row.status == 405 ? "POST, DELETE" : "") << row.name;
        EXPECT_EQ(reply.header("Content-Type"), row.answer.empty() ? "" : "application/json") << row.name;
    }
    // None of the refusals closed the session.
    EXPECT_EQ(post(session, ping).status, 200);
    // Neither the refusals nor the locally answered methods leave an activity entry, and that
    // includes the incomplete tools/call requests.
    EXPECT_TRUE(activity().empty());
}

// Checks how the policy's name lists and the recorded catalog combine into the answer to
// tools/list.
TEST_F(MCPHTTPRouterAdmission, TheToolListHoldsThePermittedNamesWithTheirRecordedEntries) {
    {
        std::lock_guard lock(mutex_);
        // The first two lists contribute names and the third takes them away: sum, echo and slow,
        // less sum, leaves echo and slow. Repeating sum in the first list does not save it.
        server_.policy = {{"sum", "echo", "sum"}, {"slow"}, {"sum"}};
        // echo is recorded twice and the first entry must win, keeping its extra schema member x.
        // slow has no entry, yet it is still listed, with an empty description and a plain object
        // schema.
        server_.catalog = {
            {"echo", "Says it back", MCPJSONValue::decode(json::parse(R"({"type":"object","x":1})"))},
            {"echo", "A later entry", defaultMCPToolInputSchema()},
            {"sum", "Adds", defaultMCPToolInputSchema()}};
    }
    const std::string session = openSession();
    const ProxyReply reply = post(session, R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.json(), json::parse(R"({"id":2,"jsonrpc":"2.0","result":{"tools":[
        {"name":"echo","description":"Says it back","inputSchema":{"type":"object","x":1}},
        {"name":"slow","description":"","inputSchema":{"type":"object"}}]}})"));
}

// Goes through the ways a session ends, opening a fresh one for each so that the causes do not
// mix.
TEST_F(MCPHTTPRouterAdmission, ASessionEndsAtDeleteAChangedRevisionOrItsFiveHundredThirteenthRequest) {
    const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    const std::string deleted = openSession();
    EXPECT_EQ(send("DELETE", "", {}, deleted).status, 200);
    EXPECT_EQ(post(deleted, ping).body, refusalBody(-32004, "1"));

    const std::string revised = openSession();
    {
        std::lock_guard lock(mutex_);
        server_.authorizationRevision = "rev-2";
    }
    EXPECT_EQ(post(revised, ping).status, 404);
    {
        std::lock_guard lock(mutex_);
        // Putting the old revision back must not revive the session: the mismatch ended it for
        // good and did not just fail one request.
        server_.authorizationRevision = "rev-1";
    }
    EXPECT_EQ(post(revised, ping).status, 404);

    const std::string unreadable = openSession();
    {
        std::lock_guard lock(mutex_);
        // A registry that cannot be read counts against the session like a changed revision, and
        // the session stays closed once reading works again.
        registryFails_ = true;
    }
    EXPECT_EQ(post(unreadable, ping).status, 404);
    {
        std::lock_guard lock(mutex_);
        registryFails_ = false;
    }
    EXPECT_EQ(post(unreadable, ping).status, 404);

    const std::string used = openSession();
    // Sends 511 pings; the notification below is request 512, the last one accepted. The
    // initialize that opened the session is not part of the count.
    for (int request = 1; request < 512; ++request) {
        ASSERT_EQ(post(used, ping).status, 200) << request;
    }
    EXPECT_EQ(post(used, R"({"jsonrpc":"2.0","method":"notifications/initialized"})").status, 202);
    // Request 513 finds the session over. Had the notification not been counted, this DELETE would
    // have been number 512 and answered with 200.
    const ProxyReply last = send("DELETE", "", {}, used);
    EXPECT_EQ(last.status, 404);
    EXPECT_EQ(last.body, refusalBody(-32004, "null"));
}

// Moves the clock by offsets in seconds and never sleeps. The steps bracket the idle limit: 599 s
// without use keeps a session, 601 s closes it.
TEST_F(MCPHTTPRouterAdmission, AnIdleSessionIsClosedByTheNextAdmittedRequest) {
    const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    const std::string kept = openSession();
    const std::string idle = openSession(1);
    clockOffset_ = 300;
    EXPECT_EQ(post(kept, ping).status, 200);
    clockOffset_ = 899; // the kept session was used 599 s ago, the idle one 899 s ago
    // Sent with the owner's own token, so the 404 means that the session is gone and not that it
    // belongs to someone else.
    EXPECT_EQ(send("POST", ping, {}, idle, "good-token-1").status, 404);
    EXPECT_EQ(post(kept, ping).status, 200);
    // The kept session was last used at 899, so at 1500 it has been idle for 601 s.
    clockOffset_ = 899 + 601;
    // A refused request of another client does not sweep; an admitted one does.
    EXPECT_EQ(send("POST", ping, {}, kept, "bad").status, 401);
    EXPECT_EQ(send("POST", initializeBody(), {}, std::nullopt, "good-token-2").status, 200);
    EXPECT_EQ(post(kept, ping).status, 404);
}

// Only the router is stopped, so the request still gets an answer. It is the 401 of a refused
// admission, not the 404 of a missing session.
TEST_F(MCPHTTPRouterAdmission, AStoppedRouterRefusesAndForgetsItsSessions) {
    const std::string session = openSession();
    router_->stop();
    const ProxyReply reply = post(session, R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    EXPECT_EQ(reply.status, 401);
    EXPECT_EQ(reply.body, refusalBody(-32001, "null"));
}

// Stops the router while a request is held inside authentication. Such a request gets 503, unlike
// one that arrives after the stop, which gets 401; the error code in the body is the same.
TEST_F(MCPHTTPRouterAdmission, StoppingWhileTheAuthorityAuthenticatesAnswersUnavailable) {
    std::promise<void> asked;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::once_flag once;
    authority_.setOverride(
        [&](const MCPHTTPAuthorityCommand& command) -> std::optional<MCPHTTPAuthorityReply> {
            if (std::holds_alternative<MCPHTTPAuthorityCommand::Authenticate>(command.value)) {
                // The override may be asked to authenticate more than once, and setting a promise
                // a second time throws.
                std::call_once(once, [&] { asked.set_value(); });
                released.wait();
            }
            return std::nullopt;
        });
    // The explicit async policy matters: a deferred task would not start until get(), and the wait
    // for asked below would never end.
    auto reply = std::async(std::launch::async, [this] { return send("POST", initializeBody()); });
    asked.get_future().wait();
    // The order is the point of the test. The authority is still blocked here, so stop() has to
    // return without waiting for it; release is set only afterwards.
    router_->stop();
    release.set_value();
    const ProxyReply answer = reply.get();
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.body, refusalBody(-32001, "null"));
}

// Holds a tool call inside the authority, as an undecided approval would, and requires the whole
// proxy to stop without the answer.
TEST_F(MCPHTTPRouterAdmission, StoppingWhileACallWaitsForApprovalDoesNotWaitForTheApproval) {
    const std::string session = openSession();
    std::promise<void> asked;
    std::promise<void> release;
    auto released = release.get_future().share();
    // Set on the thread that runs the override and polled by the test's own thread, hence atomic.
    std::atomic<bool> answered{false};
    authority_.setOverride(
        [&](const MCPHTTPAuthorityCommand& command) -> std::optional<MCPHTTPAuthorityReply> {
            if (!testing::ScriptedAuthority::toolCall(command)) {
                return std::nullopt;
            }
            asked.set_value();
            released.wait();
            answered = true;
            return MCPHTTPAuthorityReply{};
        });
    auto waiting = std::async(std::launch::async, [&] { return post(session, call("1", "echo")); });
    asked.get_future().wait();
    // Stopping runs on its own thread so that its duration can be bounded from here.
    auto stopping = std::async(std::launch::async, [this] { proxy_->stop(); });
    // The result is kept and checked only after the release. If the stop did wait for the
    // approval, the test would then fail after 5 s instead of hanging.
    const bool stoppedInTime = stopping.wait_for(5s) == std::future_status::ready;
    release.set_value();
    stopping.wait();
    EXPECT_TRUE(stoppedInTime);
    // The call either loses its connection with the stop or, when its
    // refusal gets out first, is refused.
    const ProxyReply answer = waiting.get();
    if (answer.complete) {
        EXPECT_EQ(answer.body, refusalBody(-32010, "1"));
    }
    // The person's late answer reaches nobody.
    while (!answered) {
        // The override holds the promise, the future and the flag by reference, so the test must
        // not return while the blocked call can still touch them.
        std::this_thread::sleep_for(10ms);
    }
    // The flag is set just before the override returns, so this pause gives the late reply time to
    // be handled while the fixture still exists.
    std::this_thread::sleep_for(100ms);
}

} // namespace
} // namespace quorvel
