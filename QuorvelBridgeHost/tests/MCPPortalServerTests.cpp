/*
 * Drives a portal server over real loopback sockets, then checks apart from it how a caller's
 * process is judged and when an install's test hook counts. The server tests pass callbacks in as
 * dependencies, start on port 0 and read the chosen port back, then talk through curl or a raw
 * socket and compare status, headers and body. Sessions can be made straight in the server's own
 * store, which skips the sign-in exchange over HTTP. Tests that depend on connection state first
 * wait for the server's count of children, because a client's connect can finish before the server
 * has taken the connection. The later tests feed an invented process table to the inspection,
 * build small installs on disk as root, and ask the kernel about this process.
 */
#include "MCPPortalTestSupport.hpp"

#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPChannels.hpp"
#include "QuorvelBridgeHost/MCPManager/MCPManagerPortalServer.hpp"
#include "QuorvelBridgeHost/MCPManager/MCPPortalHTTPHandler.hpp"
#include "TestSupport/IdleHolders.hpp"

#include "QuorvelBridgeHost/MCPManagement/MCPPortalCallerInspection.hpp"
#include "QuorvelBridgeHost/MCPManagement/MCPPortalTestHook.hpp"

#include <gtest/gtest.h>

#include <map>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <regex>

#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::mcp_portal_server_tests {
namespace {

using namespace std::chrono_literals;
using testing::PortalAnswer;
using testing::RawClient;

// Taken from the handler, so the rows at the limit and one byte past it move along with the limit
// itself.
constexpr std::size_t kLimit = MCPPortalHTTPHandler::kMaximumBodyBytes;
constexpr std::string_view kPage = "<html><script>start()</script></html>";

// Every callback set here says yes, so a refusal in a test comes from the server or from a
// callback that test replaced. A test that needs another answer changes its copy before moving it
// into a server.
MCPManagerRuntimeDependencies portalDependencies() {
    MCPManagerRuntimeDependencies dependencies;
    dependencies.portalDocument = [] { return std::string(kPage); };
    dependencies.mcpAccessEnabled = [] { return true; };
    dependencies.confirmSignIn = [](const MCPPortalCaller&) { return true; };
    return dependencies;
}

// Each test gets its own server. Port 0 lets the kernel choose a free port, so tests running side
// by side do not collide, and the real number is known only after the start.
class MCPPortalServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_.start("127.0.0.1", 0);
        port_ = server_.port();
    }
    void TearDown() override { server_.stop(); }

    // Issues a capability and spends it at once in the server's store, with one clock reading for
    // both steps so that no time passes between them. The first member stays empty because no HTTP
    // answer was involved. The cookie is kept as name=id, ready for a Cookie header; code that
    // needs the bare id cuts it after the equals sign.
    testing::PortalSession session() {
        const auto now = MCPPortalSessionStore::continuousNow();
        const auto [id, proof] = server_.sessions()->exchange(server_.sessions()->issueCapability(now), now);
        return {{}, "quorvel_mcp_session=" + id, proof};
    }

    std::string url(std::string_view path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

    MCPManagerPortalServer server_{portalDependencies()};
    std::uint16_t port_ = 0;
};

// Sends one request per row and checks the framing headers as well as the body, so that pages,
// refusals and early size errors are held to the same rules.
TEST_F(MCPPortalServerTest, EveryAnswerIsFramedByTheServerWhateverTheRouterDecided) {
    const auto curl = platform::findExecutable("curl");
    if (!curl) {
        GTEST_SKIP() << "curl is not installed";
    }
    const testing::PortalSession live = session();
    // Given explicitly because curl would otherwise build Host from the URL, with the port the
    // kernel picked, and the router compares Host with the portal's own name, as the wrong host
    // row shows.
    const std::string host = "Host: " + std::string(testing::portalHost);
    const std::string origin = "Origin: " + std::string(testing::portalOrigin);
    struct Row {
        std::string name;
        std::string method;
        std::string path;
        std::vector<std::string> headers;
        std::size_t bodySize;
        int status;
        std::string body;
        std::string connection;
    };
    // Compared as plain text, so the order of the keys and the absence of spaces are part of what
    // is checked, not only the values.
    const std::string statusBody =
        R"({"httpProxyAvailable":true,"mcpAccessEnabled":true,"registryLoaded":true,"state":"running",)"
        R"("stdioProxyAvailable":true})";
    // The two sizes around the limit part two refusals. At exactly kLimit the body is read and the
    // router answers 400, with the connection kept; at kLimit + 1 the answer is 413 and the
    // connection closes.
    const std::vector<Row> rows = {
        // The page's own Cache-Control is replaced, not repeated.
        {"page", "GET", "/", {host}, 0, 200, std::string(kPage), "keep-alive"},
        {"page, asked to close",
         "GET",
         "/",
         {host, "Connection: close"},
         0,
         200,
         std::string(kPage),
         "close"},
        {"wrong host",
         "GET",
         "/",
         {"Host: localhost:8787"},
         0,
         403,
         R"({"code":"invalidHost"})",
         "keep-alive"},
        {"post without origin",
         "POST",
         "/api/v1/session/exchange",
         {host},
         2,
         403,
         R"({"code":"invalidOrigin"})",
         "keep-alive"},
        {"cookie without proof",
         "GET",
         "/api/v1/status",
         {host, "Cookie: " + live.cookie},
         0,
         401,
         R"({"code":"authenticationRequired"})",
         "keep-alive"},
        {"cookie and proof",
         "GET",
         "/api/v1/status",
         {host, "Cookie: " + live.cookie, "X-Quorvel-Proof: " + live.proof},
         0,
         200,
         statusBody,
         "keep-alive"},
        // The router itself refuses an exchange body this large.
        {"body at the limit",
         "POST",
         "/api/v1/session/exchange",
         {host, origin},
         kLimit,
         400,
         R"({"code":"invalidRequest"})",
         "keep-alive"},
        {"body over the limit",
         "POST",
         "/api/v1/session/exchange",
         {host, origin},
         kLimit + 1,
         413,
         R"({"code":"requestTooLarge"})",
         "close"},
        {"body over the limit, sent without waiting",
         "POST",
         "/api/v1/session/exchange",
         {host, origin, "Expect:"},
         kLimit + 1,
         413,
         R"({"code":"requestTooLarge"})",
         "close"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> arguments = {"--request", row.method};
        // A header given as "Expect:" with no value makes curl leave that header out. The last row
        // uses this so that curl sends its body at once instead of first waiting for a 100
        // Continue.
        for (const std::string& header : row.headers) {
            arguments.insert(arguments.end(), {"-H", header});
        }
        // Only POST rows read a body from standard input. Their bytes are all 'x', which is not
        // JSON, so a row that gets past the host, origin and size checks still ends in
        // invalidRequest.
        if (row.method == "POST") {
            arguments.insert(arguments.end(), {"--data-binary", "@-"});
        }
        arguments.push_back(url(row.path));
        const PortalAnswer answer = testing::runCurl(*curl, arguments, std::string(row.bodySize, 'x')).answer;
        EXPECT_EQ(answer.status, row.status);
        EXPECT_EQ(answer.body, row.body);
        // The whole list of values is compared, so a header sent twice fails as surely as a wrong
        // one. For {"code":"invalidHost"} the list must hold the single value 22.
        EXPECT_EQ(answer.values("Content-Length"), std::vector{std::to_string(row.body.size())});
        EXPECT_EQ(answer.values("Cache-Control"), std::vector<std::string>{"no-store"});
        EXPECT_EQ(answer.values("Connection"), std::vector{row.connection});
    }
}

// Both URLs go to one curl process, since curl can reuse a connection only within a run. The
// evidence is curl's own verbose trace, so these checks depend on its wording.
TEST_F(MCPPortalServerTest, CurlReusesOneConnectionUnlessItAsksToClose) {
    const auto curl = platform::findExecutable("curl");
    if (!curl) {
        GTEST_SKIP() << "curl is not installed";
    }
    const std::string host = "Host: " + std::string(testing::portalHost);
    const std::string kept = testing::runCurl(*curl, {"-v", "-H", host, url(), url()}).trace;
    EXPECT_NE(kept.find("Re-using existing connection"), std::string::npos) << kept;
    const std::string closed =
        testing::runCurl(*curl, {"-v", "-H", host, "-H", "Connection: close", url(), url()}).trace;
    // Both halves are needed: the missing reuse line shows that the second request got a new
    // connection, and the closing line shows that the first one was really given up.
    EXPECT_EQ(closed.find("Re-using existing connection"), std::string::npos) << closed;
    EXPECT_NE(closed.find("Closing connection"), std::string::npos) << closed;
}

// Checks the announced Connection header and then the socket itself, since a server could promise
// one thing and do the other.
TEST_F(MCPPortalServerTest, TheVersionAndConnectionHeaderDecideWhetherTheConnectionStaysOpen) {
    struct Row {
        std::string version;
        std::vector<std::string> headers;
        bool staysOpen;
    };
    // HTTP/1.1 stays open unless told to close, and HTTP/1.0 closes unless asked to stay. In
    // "Keep-Alive, CLOSE" the value is a list compared without regard to case, and close wins.
    const std::vector<Row> rows = {
        {"HTTP/1.1", {}, true},
        {"HTTP/1.1", {"Connection: close"}, false},
        {"HTTP/1.1", {"Connection: Keep-Alive, CLOSE"}, false},
        {"HTTP/1.0", {}, false},
        {"HTTP/1.0", {"Connection: keep-alive"}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.version + (row.headers.empty() ? "" : " " + row.headers.front()));
        RawClient client(port_);
        ASSERT_TRUE(client.send(testing::portalRequest("GET", "/", row.headers, {}, row.version)));
        const PortalAnswer first = testing::readAnswer(client);
        EXPECT_EQ(first.status, 200);
        EXPECT_EQ(first.values("Connection"),
                  std::vector<std::string>{row.staysOpen ? "keep-alive" : "close"});
        // An open connection is proven by a second full exchange on the same socket. A closed one
        // is proven by reading to the end and finding no bytes after the first answer.
        if (row.staysOpen) {
            ASSERT_TRUE(client.send(testing::portalRequest("GET", "/", row.headers, {}, row.version)));
            EXPECT_EQ(testing::readAnswer(client).body, kPage);
        } else {
            EXPECT_EQ(client.readToEnd(), "");
        }
    }
}

// All four requests leave in one send, so the server may find the next request already in its
// buffer when it finishes one. The 404 and 400 in the middle must not end the connection; only the
// last request asks for that.
TEST_F(MCPPortalServerTest, PipelinedRequestsAreAnsweredInTheOrderTheyWereSent) {
    RawClient client(port_);
    const std::string origin = "Origin: " + std::string(testing::portalOrigin);
    ASSERT_TRUE(client.send(testing::portalRequest("GET", "/") + testing::portalRequest("GET", "/missing") +
                            testing::portalRequest("POST", "/api/v1/session/exchange", {origin}, "[]") +
                            testing::portalRequest("GET", "/", {"Connection: close"})));
    struct Expected {
        int status;
        std::string body;
        std::string connection;
    };
    const std::vector<Expected> expected = {
        {200, std::string(kPage), "keep-alive"},
        {404, R"({"code":"notFound"})", "keep-alive"},
        {400, R"({"code":"invalidRequest"})", "keep-alive"},
        {200, std::string(kPage), "close"},
    };
    // Carries bytes over from one call to the next: a single read may bring in the start of the
    // following answer, which would be lost if each call began with an empty buffer.
    std::string pending;
    for (const Expected& each : expected) {
        const PortalAnswer answer = testing::readAnswer(client, pending);
        EXPECT_EQ(answer.status, each.status);
        EXPECT_EQ(answer.body, each.body);
        EXPECT_EQ(answer.values("Connection"), std::vector{each.connection});
    }
    // What is left in the buffer and what still comes before the close must both be empty, so
    // exactly four answers were sent.
    EXPECT_EQ(pending + client.readToEnd(), "");
}

TEST_F(MCPPortalServerTest, AnOversizedBodyIsAnsweredOnceAndTheConnectionCloses) {
    RawClient client(port_);
    // Written by hand so that the declared length and the body sent agree exactly, and so that
    // there is no Expect header that would let the server answer before the body is on its way.
    const std::string head = "POST /api/v1/session/exchange HTTP/1.1\r\nHost: 127.0.0.1:8787\r\nOrigin: " +
                             std::string(testing::portalOrigin) +
                             "\r\nContent-Length: " + std::to_string(kLimit + 1) + "\r\n\r\n";
    // The whole body is sent before anything is read, as a simple client would do. The answer has
    // to survive that: a connection reset while the client is still writing could discard it.
    ASSERT_TRUE(client.send(head + std::string(kLimit + 1, 'x')));
    // Returns once the server closes its side, so this read also checks the close. Bytes of the
    // body mistaken for a new request would show up here as a second answer.
    const std::string received = client.readToEnd();
    const PortalAnswer answer = testing::parseAnswer(received);
    EXPECT_EQ(answer.status, 413);
    EXPECT_EQ(answer.values("Content-Type"), std::vector<std::string>{"application/json; charset=utf-8"});
    // Nothing after the one answer: the end of the refused request reached
    // nobody.
    EXPECT_EQ(answer.body, R"({"code":"requestTooLarge"})");
}

// Polls until `done` holds or a minute has gone; whether it held.
template <class Condition>
bool eventually(Condition done) {
    // A steady clock is used because a change of the wall clock must not shorten or stretch the
    // wait. The condition is tested before the deadline, so one that already holds returns true
    // without sleeping.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Two hundred connections that send nothing and come back whenever they
// are closed keep no browser from the portal: they fit within the user's
// cap, and are closed again and again when their first byte is late.
TEST(MCPPortalServer, TwoHundredIdleHoldersLeaveEveryRequestAnswered) {
    // The two limits give two kinds of pressure. At 5 s the holders mostly sit on their places; at
    // 100 ms they are closed and come back many times while the 40 requests run.
    for (const auto firstByteLimit : {std::chrono::nanoseconds(5s), std::chrono::nanoseconds(100ms)}) {
        MCPManagerPortalServer server(portalDependencies(), {.firstByteLimit = firstByteLimit});
        server.start("127.0.0.1", 0);
        {
            // Lives in an inner block so that the holders are gone before the server is stopped,
            // and do not keep reconnecting to a server that is shutting down.
            testing::IdleHolders holders(server.port(), 200);
            // Waits for 150 and not for all 200, because at the short limit some holders are
            // between being closed and coming back at any given moment.
            ASSERT_TRUE(eventually([&] { return server.children()->count() >= 150; }));
            std::size_t answered = 0;
            // Each request opens a new connection, so each one has to win a place among the
            // holders. Successes are counted instead of asserted one by one, so a failure tells
            // how many got through.
            for (int request = 0; request < 40; ++request) {
                RawClient client(server.port());
                if (client.send(testing::portalRequest("GET", "/")) &&
                    testing::readAnswer(client).status == 200) {
                    ++answered;
                }
            }
            EXPECT_EQ(answered, 40U) << firstByteLimit.count() << " ns to the first byte";
        }
        server.stop();
    }
}

// Past a cap of the portal's, held connections that send nothing keep
// nobody out: the one idle longest makes room, and the kept ones are still
// served.
TEST(MCPPortalServer, WhenFullTheLongestIdleConnectionMakesRoom) {
    constexpr std::size_t cap = 16;
    // With ten minutes allowed for the first byte, no held connection is closed for being late
    // while the test runs, so a close must come from the cap.
    MCPManagerPortalServer server(portalDependencies(), {.firstByteLimit = 10min, .connections = cap});
    server.start("127.0.0.1", 0);
    const auto port = server.port();
    std::vector<std::unique_ptr<RawClient>> held;
    for (std::size_t i = 0; i < cap; ++i) {
        held.push_back(std::make_unique<RawClient>(port));
        ASSERT_TRUE(held.back()->connected());
        // Waits until this connection is counted before opening the next, so that the order of
        // arrival matches the index. Without it two connections could be taken in either order and
        // held[1] would not surely be the longest idle.
        while (server.children()->count() < i + 1) {
            std::this_thread::sleep_for(1ms);
        }
    }
    // A kept connection that was answered waits again, now the newest idle.
    ASSERT_TRUE(held.front()->send(testing::portalRequest("GET", "/")));
    EXPECT_EQ(testing::readAnswer(*held.front()).status, 200);

    // The seventeenth connection against a cap of 16. It is served, and the read on held[1] below
    // ends without a byte, which shows that its place was taken.
    RawClient newcomer(port);
    ASSERT_TRUE(newcomer.send(testing::portalRequest("GET", "/")));
    EXPECT_EQ(testing::readAnswer(newcomer).status, 200);
    EXPECT_EQ(held[1]->readToEnd(), "") << "the longest idle one makes room";
    // Checks both ends of the order: held[0] arrived first but was used since, and held[15] has
    // been silent from the start but arrived last. Neither may have been closed.
    ASSERT_TRUE(held.front()->send(testing::portalRequest("GET", "/")));
    EXPECT_EQ(testing::readAnswer(*held.front()).status, 200);
    ASSERT_TRUE(held.back()->send(testing::portalRequest("GET", "/")));
    EXPECT_EQ(testing::readAnswer(*held.back()).status, 200);
    held.clear();
    server.stop();
}

// Stops the server in the middle of the test; the fixture then stops it again in TearDown, so a
// second stop must do no harm.
TEST_F(MCPPortalServerTest, StoppingForgetsEverySessionAndClosesEveryConnection) {
    const testing::PortalSession live = session();
    // Kept unspent until after the stop, so that its later refusal cannot be put down to its
    // having been used already. The pattern must match the whole link, so nothing may follow the
    // 43 characters.
    const std::string link = server_.makeBootstrapURL();
    EXPECT_TRUE(
        std::regex_match(link, std::regex(R"(http://127\.0\.0\.1:8787/#bootstrap=[A-Za-z0-9_-]{43})")))
        << link;
    // Shows that the session works before the stop. Without this, the failed validation below
    // would prove nothing.
    EXPECT_EQ(testing::portalStatus(port_, live).status, 200);
    RawClient idle(port_);
    // Connecting returns before the server has necessarily accepted, so the test waits for the
    // count before it stops the server.
    while (server_.children()->count() < 1) {
        std::this_thread::sleep_for(1ms);
    }

    server_.stop();
    EXPECT_EQ(idle.readToEnd(), "");
    EXPECT_FALSE(testing::listening(port_));
    // A stopped server reports port 0, which is why the fixture's saved port_ is used to check
    // that nobody listens there any more.
    EXPECT_EQ(server_.port(), 0);
    const auto now = MCPPortalSessionStore::continuousNow();
    // The store still answers after the stop but has forgotten what it held. The substr drops the
    // cookie's name: "quorvel_mcp_session=abc" becomes "abc", the id that validate takes.
    EXPECT_FALSE(
        server_.sessions()->validate(live.cookie.substr(live.cookie.find('=') + 1), live.proof, now));
    // The first equals sign in the link stands right before the capability, so the same cut works
    // here. This one must throw, as exchange reports a refusal through an exception, while
    // validate reports it through its result.
    EXPECT_THROW((void)server_.sessions()->exchange(link.substr(link.find('=') + 1), now),
                 MCPPortalSessionStore::Failure);
}

// Makes the clash certain by asking for a port that the first server is known to hold, then checks
// that the second server looks as if it had never started.
TEST(MCPPortalServer, AFailedBindLeavesNothingRunning) {
    MCPManagerPortalServer first(portalDependencies());
    first.start("127.0.0.1", 0);
    MCPManagerPortalServer second(portalDependencies());
    try {
        second.start("127.0.0.1", first.port());
        // Reached only if start returned normally, which would otherwise let the test pass without
        // checking anything.
        ADD_FAILURE() << "bound a port another server listens on";
    } catch (const std::system_error& failure) {
        // Comparing with std::errc matches the portable meaning of the error, not a particular
        // errno number.
        EXPECT_EQ(failure.code(), std::errc::address_in_use);
    }
    EXPECT_EQ(second.port(), 0);
    // A caller may stop a server without knowing whether its start succeeded.
    EXPECT_NO_THROW(second.stop());
    first.stop();
}

// The person is asked about the program that really holds the other end
// of the connection, named by the kernel: here this very test program.
TEST(MCPPortalServer, TheSignInQuestionNamesTheProgramAtTheOtherEnd) {
    // Shared with the callback, which the server runs while handling the exchange. The count is
    // checked at the end, so a question asked twice for one sign-in would fail the test too.
    auto asked = std::make_shared<std::vector<std::optional<std::string>>>();
    MCPManagerRuntimeDependencies dependencies = portalDependencies();
    dependencies.confirmSignIn = [asked](const MCPPortalCaller& caller) {
        asked->push_back(caller.program);
        // Saying no covers the refusal as well: the capability is valid, yet the answer must be
        // 403 and carry no session cookie.
        return false;
    };
    MCPManagerPortalServer server(std::move(dependencies));
    server.start("127.0.0.1", 0);
    const auto capability = server.sessions()->issueCapability(MCPPortalSessionStore::continuousNow());
    const auto refused = testing::exchangeCapability(server.port(), capability);
    EXPECT_EQ(refused.answer.status, 403);
    EXPECT_TRUE(refused.cookie.empty());
    server.stop();
    std::error_code error;
    // Follows the kernel's link to this executable, the same source the expected name must agree
    // with. The error_code form yields an empty path on failure instead of throwing, and the
    // comparison below then fails.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    ASSERT_EQ(asked->size(), 1U);
    EXPECT_EQ(asked->front(), self.string() + " (process " + std::to_string(::getpid()) + ")");
}

TEST(MCPPortalServer, AStopDoesNotWaitForAnAnswerTheRouterStillWorksOn) {
    // Two signals in opposite directions: entered tells the test that the router is inside the
    // callback, and release lets the callback return. The order of the members matters, because
    // released is built from release.
    struct Hold {
        std::promise<void> entered;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
    };
    // Held by shared pointer because the callback can still be waiting on it after the server has
    // stopped, so it must not depend on the test's own stack.
    const auto hold = std::make_shared<Hold>();
    MCPManagerRuntimeDependencies dependencies = portalDependencies();
    dependencies.openAccessCenter = [hold] {
        // A promise can be set only once, and a second call would throw, so this callback suits
        // exactly one request.
        hold->entered.set_value();
        hold->released.wait();
        return true;
    };
    MCPManagerPortalServer server(std::move(dependencies));
    server.start("127.0.0.1", 0);
    const auto now = MCPPortalSessionStore::continuousNow();
    const auto [id, proof] = server.sessions()->exchange(server.sessions()->issueCapability(now), now);
    RawClient client(server.port());
    // Opening the access center changes something, so the request carries all three proofs: the
    // portal's origin, the session cookie and the matching proof header. A refusal for lack of one
    // would leave the callback uncalled and the next wait without end.
    ASSERT_TRUE(client.send(
        testing::portalRequest("POST", "/api/v1/open-access-center",
                               {"Origin: " + std::string(testing::portalOrigin),
                                "Cookie: quorvel_mcp_session=" + id, "X-Quorvel-Proof: " + proof})));
    // Blocks until the router is in the callback, so that the stop below surely meets an
    // unfinished answer and not one that has yet to begin.
    hold->entered.get_future().wait();

    // The callback is released only further down, so a stop that waited for it would hang here
    // forever.
    server.stop();
    // The client sees its connection end without one byte, not half an answer.
    EXPECT_EQ(client.readToEnd(), "");
    // The answer that comes after the stop goes nowhere; the router's
    // thread gets a moment to reach the stopped server before the test
    // ends.
    hold->release.set_value();
    std::this_thread::sleep_for(200ms);
}

} // namespace
} // namespace quorvel::mcp_portal_server_tests

namespace quorvel::portal_caller_inspection_tests {
namespace {

// A few processes as /proc would show them: executable, arguments,
// parent and user.
class ProcessesShown final : public platform::ProcessTable {
public:
    // By default a process hangs off process 1, which no case lists, and belongs to user 1000, the
    // user the inspection is run for. Cases spell out a user only where the walk has to meet
    // someone else's process.
    struct Process {
        std::string executable;
        std::vector<std::string> arguments;
        platform::ProcessID parent = 1;
        uid_t user = 1000;
    };
    explicit ProcessesShown(std::map<platform::ProcessID, Process> processes)
        : processes_(std::move(processes)) {}

    // A process missing from the map answers like one that has exited: nothing. That is also how a
    // chain of parents ends in most cases here.
    std::optional<std::string> executablePath(platform::ProcessID pid) const override {
        const auto found = processes_.find(pid);
        return found == processes_.end() ? std::nullopt : std::optional(found->second.executable);
    }
    platform::ProcessArguments arguments(platform::ProcessID pid) const override {
        const auto found = processes_.find(pid);
        return {std::nullopt,
                found == processes_.end() ? std::vector<std::string>{} : found->second.arguments};
    }
    std::optional<platform::ProcessEnvironment> environment(platform::ProcessID) const override {
        return std::nullopt;
    }
    std::optional<platform::ProcessID> parentProcessID(platform::ProcessID pid) const override {
        const auto found = processes_.find(pid);
        return found == processes_.end() ? std::nullopt : std::optional(found->second.parent);
    }
    std::optional<platform::ProcessID> sessionID(platform::ProcessID) const override { return std::nullopt; }
    std::optional<std::string> controllingTerminal(platform::ProcessID) const override {
        return std::nullopt;
    }
    // Derived from the number so that each process has its own start time: process 30 started at
    // 7030.
    std::optional<std::uint64_t> startTime(platform::ProcessID pid) const override {
        return processes_.contains(pid) ? std::optional<std::uint64_t>(7000 + pid) : std::nullopt;
    }
    std::optional<std::string> workingDirectory(platform::ProcessID) const override { return std::nullopt; }
    bool exists(platform::ProcessID pid) const override { return processes_.contains(pid); }
    std::optional<platform::RegularFileIdentity> regularFileIdentity(const std::string&) const override {
        return std::nullopt;
    }
    // Returns the path as given, so the outcome does not depend on which programs or links exist
    // on the machine running the test.
    std::optional<std::string> resolvedPath(const std::string& path) const override { return path; }

    // Not part of the process table's interface. The inspection takes the owner lookup as a
    // separate callback, and the loop over the cases passes this one in.
    std::optional<uid_t> owner(platform::ProcessID pid) const {
        const auto found = processes_.find(pid);
        return found == processes_.end() ? std::nullopt : std::optional(found->second.user);
    }

private:
    std::map<platform::ProcessID, Process> processes_;
};

// The process number standing for the app itself. Cases that include it test what changes when the
// app is among the caller's ancestors.
constexpr platform::ProcessID portal = 500;
const std::string chromium = "/usr/lib/chromium/chromium";
// Chromium can run its networking in a child process, so the program at the other end of the
// connection is this child. Its command line shows no sign of remote control; that has to be found
// on its parent.
const std::vector<std::string> networkService = {chromium, "--type=utility",
                                                 "--utility-sub-type=network.mojom.NetworkService"};

// Who is refused without a question, and who is named to the person.
TEST(MCPPortalCallerInspection, RefusesWhatAnAgentStartedOrAnotherProgramDrivesAndNamesTheRest) {
    using Process = ProcessesShown::Process;
    // An empty refusal means the person may be asked. The caller is process 30 in each case, and
    // startedBy lists its ancestors from the nearest outward, without the caller itself.
    struct Case {
        const char* name;
        std::map<platform::ProcessID, Process> processes;
        std::optional<std::string> refusal;
        std::vector<std::string> startedBy;
        bool trustsBrowsersItOpens = false;
    };
    // Its parent, process 1, is in no table, so the walk stops after naming it.
    const Process desktop{"/usr/lib/systemd/systemd", {"/usr/lib/systemd/systemd", "--user"}, 1};
    // In the first case the walk goes from 30 to 20 to 10 and stops at the unlisted 1, so the list
    // names 20 and then 10. A refusal does not cut that list short: the coding agent case still
    // names both bash and node. In the case of another user's process, 30 has parent 6, owned by
    // user 0; the walk ends before naming it, and the agent at 5 is not reached.
    const std::vector<Case> cases = {
        {"the person's browser",
         {{10, desktop},
          {20, {chromium, {chromium, "--enable-crashpad"}, 10}},
          {30, {chromium, networkService, 20}}},
         std::nullopt,
         {chromium + " (process 20)", "/usr/lib/systemd/systemd (process 10)"}},
        {"a headless browser with remote debugging",
         {{20,
           {chromium,
            {chromium, "--headless=new", "--remote-debugging-port=0", "--user-data-dir=/tmp/p"},
            1}},
          {30, {chromium, networkService, 20}}},
         "it is a browser another program controls: " + chromium + " (process 20) runs with --headless",
         {chromium + " (process 20)"}},
        {"a browser driven over its pipe",
         {{20, {chromium, {chromium, "--remote-debugging-pipe"}, 1}}, {30, {chromium, networkService, 20}}},
         "it is a browser another program controls: " + chromium +
             " (process 20) runs with "
             "--remote-debugging-pipe",
         {chromium + " (process 20)"}},
        {"a program a coding agent started",
         {{10, {"/usr/bin/node", {"node", "/home/u/.npm/bin/claude"}, 1}},
          {20, {"/usr/bin/bash", {"bash", "-c", "python3 poll.py"}, 10}},
          {30, {"/usr/bin/python3.11", {"python3", "poll.py"}, 20}}},
         "it was started by the coding agent /usr/bin/node (process 10)",
         {"/usr/bin/bash (process 20)", "/usr/bin/node (process 10)"}},
        {"a program quorvel exec runs",
         {{10, {"/usr/local/bin/quorvel", {"quorvel", "exec", "--", "curl", "http://127.0.0.1:8787/"}, 1}},
          {30, {"/usr/bin/curl", {"curl", "http://127.0.0.1:8787/"}, 10}}},
         "it was started by quorvel exec (/usr/local/bin/quorvel (process 10)), which runs commands for "
         "agents",
         {"/usr/local/bin/quorvel (process 10)"}},
        // The opener follows the user's default-browser files, which an
        // agent of the user's may point at its own headless browser.
        {"a headless browser the app's own opener started",
         {{portal, {"/usr/local/bin/quorvel-app", {"quorvel-app"}, 1}},
          {20, {chromium, {chromium, "--headless", "--remote-debugging-pipe"}, portal}},
          {30, {chromium, networkService, 20}}},
         "it is a browser another program controls: " + chromium + " (process 20) runs with --headless",
         {chromium + " (process 20)", "/usr/local/bin/quorvel-app (process 500)"}},
        {"the same browser where the protected install's test hook trusts it",
         {{portal, {"/usr/local/bin/quorvel-app", {"quorvel-app"}, 1}},
          {20, {chromium, {chromium, "--headless", "--remote-debugging-pipe"}, portal}},
          {30, {chromium, networkService, 20}}},
         std::nullopt,
         {chromium + " (process 20)", "/usr/local/bin/quorvel-app (process 500)"},
         true},
        {"the hook trusts no headless browser the app did not start",
         {{20, {chromium, {chromium, "--headless=new", "--remote-debugging-port=0"}, 1}},
          {30, {chromium, networkService, 20}}},
         "it is a browser another program controls: " + chromium + " (process 20) runs with --headless",
         {chromium + " (process 20)"},
         true},
        {"what started the app is not looked at",
         {{5, {"/usr/bin/node", {"node", "/usr/lib/node_modules/codex/bin/codex"}, 1}},
          {portal, {"/usr/local/bin/quorvel-app", {"quorvel-app"}, 5}},
          {30, {"/usr/bin/xdg-open", {"xdg-open", "page.html"}, portal}}},
         std::nullopt,
         {"/usr/local/bin/quorvel-app (process 500)"}},
        {"the walk ends at another user's process",
         {{5, {"/usr/bin/node", {"node", "/usr/lib/node_modules/codex/bin/codex"}, 1, 0}},
          {6, {"/usr/bin/setpriv", {"setpriv", "--reuid=1000"}, 5, 0}},
          {30, {"/usr/bin/python3.11", {"python3", "poll.py"}, 6}}},
         std::nullopt,
         {}},
    };
    for (const Case& c : cases) {
        const ProcessesShown processes(c.processes);
        // The arguments are the caller, the app's own process, the user whose processes are
        // followed, the table, the owner lookup and whether the test hook is in force.
        const auto caller = MCPPortalCallerInspection::inspect(
            30, portal, 1000, processes, [&](platform::ProcessID pid) { return processes.owner(pid); },
            c.trustsBrowsersItOpens);
        EXPECT_EQ(caller.refusal, c.refusal) << c.name;
        // Holds because in each case that lists the portal's process, that process is an ancestor
        // of the caller: directly, or through the browser at 20.
        EXPECT_EQ(caller.openedByTheApp, c.processes.contains(portal)) << c.name;
        EXPECT_EQ(caller.startedBy, c.startedBy) << c.name;
        EXPECT_EQ(caller.program, processes.executablePath(30).value_or("") + " (process 30)") << c.name;
        // The start time goes along with the number because the kernel reuses process numbers; 30
        // alone could later mean another program.
        EXPECT_EQ(caller.process, "30:7030") << c.name;
    }
}

TEST(MCPPortalCallerInspection, ReadsTheRemoteControlFlagsAndExecFromACommandLine) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> flag;
    };
    // A flag counts as a whole word and is reported without its value, so "--headless=new" gives
    // "--headless" while "--headlessly" gives nothing. The program's own name is not a flag, "--"
    // ends the flags, and the text inside a URL does not count. A command line rewritten into one
    // string is still searched word by word, and a path that merely contains a space must not be
    // misread.
    const std::vector<Case> cases = {
        {{"chromium", "--headless"}, "--headless"},
        {{"chromium", "--headless=new"}, "--headless"},
        {{"firefox", "-marionette"}, "-marionette"},
        {{"chromium", "--enable-automation", "--no-first-run"}, "--enable-automation"},
        {{"chromium", "--headlessly"}, std::nullopt},
        {{"chromium", "--", "--headless"}, std::nullopt},
        {{"--headless"}, std::nullopt},
        {{"chromium", "https://example.org/?--headless"}, std::nullopt},
        // As Chromium leaves its record once it has rewritten it.
        {{"/usr/lib/chromium/chromium --headless=new --remote-debugging-port=0 about:blank"}, "--headless"},
        {{"/usr/lib/chromium/chromium --type=renderer --enable-automation"}, "--enable-automation"},
        {{"/usr/lib/chromium/chromium --no-first-run https://example.org/?--headless"}, std::nullopt},
        {{"/opt/My Browser/browser"}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MCPPortalCallerInspection::remoteControlFlag(c.arguments), c.flag) << c.arguments.back();
    }
    // Both parts must hold: the executable is called quorvel, in whatever folder, and exec comes
    // directly after the program's name. Another quorvel command fails the second part, and a
    // shell given the word exec fails the first.
    EXPECT_TRUE(MCPPortalCallerInspection::runsQuorvelExec("/usr/bin/quorvel", {"quorvel", "exec", "sh"}));
    EXPECT_TRUE(
        MCPPortalCallerInspection::runsQuorvelExec("/opt/q/bin/quorvel", {"/opt/q/bin/quorvel", "exec"}));
    EXPECT_FALSE(MCPPortalCallerInspection::runsQuorvelExec("/usr/bin/quorvel", {"quorvel", "mcp", "start"}));
    EXPECT_FALSE(MCPPortalCallerInspection::runsQuorvelExec("/usr/bin/sh", {"sh", "exec"}));
}

// The marker is honoured only where no program of the user's can have
// made it or put it there.
TEST(MCPPortalTestHook, IsHonouredOnlyInARootProtectedInstall) {
    namespace fs = std::filesystem;
    // Giving files to another user needs root, and so does making files that root owns.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "root's files are made by root";
    }
    // Stands for a user other than root. Being constexpr, it can be read inside the lambdas below
    // without a capture, which is why they need none.
    constexpr uid_t user = 65534;
    const fs::path root = fs::path(::testing::TempDir()) / "test-hook-installs";
    // Each change starts from an install that is honoured and spoils or alters one thing, so the
    // result can be put down to that change.
    struct Case {
        const char* name;
        // Changes the install made as the suite's installer makes it.
        std::function<void(const fs::path& prefix, const fs::path& marker)> change;
        bool honoured;
    };
    const std::vector<Case> cases = {
        {"as the suite's installer writes it", [](const fs::path&, const fs::path&) {}, true},
        {"an install without it", [](const fs::path&, const fs::path& marker) { fs::remove(marker); }, false},
        {"the marker writable by its group",
         [](const fs::path&, const fs::path& marker) { ::chmod(marker.c_str(), 0664); }, false},
        {"the marker the user's",
         [](const fs::path&, const fs::path& marker) { ::chown(marker.c_str(), user, user); }, false},
        // A user's own ~/.local install.
        {"a folder above it the user's",
         [](const fs::path& prefix, const fs::path&) { ::chown(prefix.c_str(), user, user); }, false},
        {"a folder above it writable by all",
         [](const fs::path& prefix, const fs::path&) { ::chmod((prefix / "share").c_str(), 0777); }, false},
        // As /tmp is: none but root moves root's entries in it.
        {"a folder above it writable by all but sticky",
         [](const fs::path& prefix, const fs::path&) { ::chmod((prefix / "share").c_str(), 01777); }, true},
        {"a folder of the marker's path a link to root's own",
         [](const fs::path& prefix, const fs::path&) {
             // The marker can still be reached, and root still owns everything on the way, yet the
             // install is refused: the link in the path is enough by itself.
             fs::rename(prefix / "share", prefix / "real-share");
             fs::create_directory_symlink(prefix / "real-share", prefix / "share");
         },
         false},
        {"the marker a folder",
         [](const fs::path&, const fs::path& marker) {
             // Puts a folder under the marker's name, so that the name exists but is not a regular
             // file.
             fs::remove(marker);
             fs::create_directory(marker);
         },
         false},
    };
    for (const Case& c : cases) {
        // Starts over for each case, since a changed owner or mode would otherwise carry over into
        // the next one.
        fs::remove_all(root);
        const fs::path prefix = root / "prefix";
        const fs::path marker = prefix / MCPPortalTestHook::markerPath;
        fs::create_directories(marker.parent_path());
        // Climbs from the marker's folder up to and including root. The modes are set outright
        // because those from create_directories depend on the umask, and a loose umask would leave
        // folders that others can write to.
        for (fs::path at = marker.parent_path(); at != root.parent_path(); at = at.parent_path()) {
            ::chmod(at.c_str(), 0755);
        }
        // The temporary stream closes at the end of this statement, so the file exists, empty,
        // before its mode is set.
        std::ofstream(marker) << "";
        ::chmod(marker.c_str(), 0644);
        // Checks the untouched install first. If the folders above it are not acceptable, each
        // case expecting a refusal would pass for the wrong reason, so the test is skipped.
        if (!MCPPortalTestHook::honoured(prefix)) {
            GTEST_SKIP() << "the test's folder " << ::testing::TempDir() << " is not root's alone";
        }
        c.change(prefix, marker);
        EXPECT_EQ(MCPPortalTestHook::honoured(prefix), c.honoured) << c.name;
    }
    // A relative prefix means a different folder for each working directory, so it is refused
    // whatever it would lead to.
    EXPECT_FALSE(MCPPortalTestHook::honoured("prefix")) << "a relative prefix";
    fs::remove_all(root);
}

// Read from the kernel: this process's own real user.
TEST(MCPPortalCallerInspection, TellsAProcesssRealUserFromTheKernel) {
    // The folder to read from is a parameter, here the real /proc. The result is compared with
    // getuid, the real user, and not with geteuid, which can differ in a program that runs with
    // another user's rights.
    EXPECT_EQ(MCPPortalCallerInspection::realUser("/proc", ::getpid()), ::getuid());
    // Process 0 has no entry in /proc, so it stands for a process that cannot be looked up: the
    // answer is empty and not user 0, which would mean root.
    EXPECT_EQ(MCPPortalCallerInspection::realUser("/proc", 0), std::nullopt);
}

} // namespace
} // namespace quorvel::portal_caller_inspection_tests
