/*
 * Runs the proxy server on a loopback port and checks what its clients, its router and its streams
 * get to see. Nearly every test hands a handler to the fixture's start, which wraps it in a
 * TestRouter behind a new server; a raw socket client then sends bytes and reads until the
 * connection closes. Handlers run on the server's side, so tests order events with one-shot
 * signals and by polling the server's connection count, seldom with fixed sleeps. Streamed answers
 * carry a stream function and a failure action, and the tests check which of completion and
 * failure ran, and how often. Two tests work without the fixture's server: one exercises the
 * request deadline alone, the other a start that fails.
 */
#include "LoopbackPortHolder.hpp"
#include "MCPHTTPTestSupport.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Process/Process.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPProxyServer.hpp"
#include "TestSupport/IdleHolders.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <sstream>
#include <thread>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::RawClient;
using testing::TestRouter;

// The largest body that is still answered: the tests below send exactly this many bytes and expect
// a 200, then one byte more and expect a close with no answer.
constexpr std::size_t kLimit = kMCPHTTPMaximumBodyBytes;
// A cap small enough to fill.
constexpr std::size_t kCap = 16;

// A one-shot signal between a test and the threads of the server.
struct Signal {
    std::promise<void> promise;
    // Built from the promise above, so the promise has to stay declared first. It is shared so
    // that several threads can wait on the same signal; a plain future gives up its result once.
    std::shared_future<void> future = promise.get_future().share();
    std::once_flag once;
    // May be called repeatedly and from several threads. A second set_value on the promise would
    // throw, so the once flag lets the first call through and turns later ones into nothing.
    void raise() {
        std::call_once(once, [&] { promise.set_value(); });
    }
    void wait() const { future.wait(); }
};

// The declared length is taken from the body itself, so a request made here is always complete and
// a test of the size limit states its true size. Partial requests are written out by hand instead.
std::string postRequest(std::string_view path, std::string_view body) {
    return "POST " + std::string(path) +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// Owns one router and one server at a time. A test that calls start in a loop stops the server at
// the end of each pass, before the next start replaces it.
class MCPHTTPProxyServerTest : public ::testing::Test {
protected:
    // Port 0 lets the system pick a free port, so tests do not collide; the number can be read
    // only after the server has started. The handler is called for the requests that reach the
    // router.
    void start(TestRouter::Handler handler, MCPHTTPProxyServer::Options options = {}) {
        router_ = std::make_shared<TestRouter>(std::move(handler));
        server_ = std::make_unique<MCPHTTPProxyServer>(router_, options);
        server_->start("127.0.0.1", 0);
        port_ = server_->port();
    }

    // The pointer is null in tests that never called start, were skipped or reset the server. Many
    // tests have already stopped it by now, so stop has to bear being called twice.
    void TearDown() override {
        if (server_) {
            server_->stop();
        }
    }

    std::shared_ptr<TestRouter> router_;
    std::unique_ptr<MCPHTTPProxyServer> server_;
    std::uint16_t port_ = 0;
};

TEST_F(MCPHTTPProxyServerTest, AnswersCarryTheRoutersHeadersThenTheirOwnAndCloseTheConnection) {
    MCPHTTPResponse json;
    json.headers = {{"Content-Type", "application/json"}, {"MCP-Session-Id", "ABC"}};
    json.body = testing::bytesOf("{}");
    MCPHTTPResponse empty;
    empty.status = 202;
    struct Row {
        MCPHTTPResponse response;
        std::string expected;
    };
    // The expected text fixes the order as well: the router's headers, then Cache-Control,
    // Connection and Content-Length. A rejection without an id carries a JSON null, one with an id
    // repeats it; null is three characters longer than 7, hence 88 bytes against 85.
    const std::vector<Row> rows = {
        {json, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nMCP-Session-Id: ABC\r\n"
               "Cache-Control: no-store\r\nConnection: close\r\nContent-Length: 2\r\n\r\n{}"},
        {empty, "HTTP/1.1 202 Accepted\r\nCache-Control: no-store\r\nConnection: close\r\nContent-Length: "
                "0\r\n\r\n"},
        {MCPHTTPResponse::rejection(-32001, std::nullopt, 401),
         "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n"
         "Connection: close\r\nContent-Length: 88\r\n\r\n"
         R"({"error":{"code":-32001,"message":"MCP request was rejected"},"id":null,"jsonrpc":"2.0"})"},
        {MCPHTTPResponse::rejection(-32600, platform::json::Json(7), 400),
         "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n"
         "Connection: close\r\nContent-Length: 85\r\n\r\n"
         R"({"error":{"code":-32600,"message":"MCP request was rejected"},"id":7,"jsonrpc":"2.0"})"},
    };
    // Pairs the nth request with the nth row. That holds because the loop below reads each
    // connection to its close before it opens the next.
    std::size_t next = 0;
    std::mutex mutex;
    start([&](MCPHTTPRequest, std::shared_ptr<MCPHTTPCancellation>,
              std::function<void(MCPHTTPResponse)> reply) {
        std::lock_guard lock(mutex);
        reply(rows.at(next++).response);
    });
    for (const Row& row : rows) {
        RawClient client(port_);
        ASSERT_TRUE(client.send(postRequest("/mcp/server", "{}")));
        // The whole answer, then the close.
        EXPECT_EQ(client.readToEnd(), row.expected);
    }
}

TEST_F(MCPHTTPProxyServerTest, TheRouterSeesTheRequestAsItWasSent) {
    start(TestRouter::answering(MCPHTTPResponse{}));
    RawClient client(port_);
    // Each part would show a kind of tidying: %20 must not be decoded, the query must stay on the
    // URI, and two headers that differ only in case must stay apart, in order, with their spelling
    // kept.
    ASSERT_TRUE(client.send("DELETE /mcp/a%20b?x=1 HTTP/1.1\r\nHost: 127.0.0.1:8788\r\nX-Twice: one\r\n"
                            "x-twice: two\r\nContent-Length: 3\r\n\r\nabc"));
    // Waiting for the close means the answer has been given, so the router has its record of the
    // request before it is read.
    client.readToEnd();
    const auto seen = router_->seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "DELETE");
    EXPECT_EQ(seen[0].uri, "/mcp/a%20b?x=1");
    const MCPHTTPHeaders expected = {
        {"Host", "127.0.0.1:8788"}, {"X-Twice", "one"}, {"x-twice", "two"}, {"Content-Length", "3"}};
    EXPECT_EQ(seen[0].headers, expected);
    EXPECT_EQ(testing::textOf(seen[0].body), "abc");
}

TEST_F(MCPHTTPProxyServerTest, ABodyOverFourMebibytesClosesTheConnectionUnanswered) {
    start(TestRouter::answering(MCPHTTPResponse{}));
    const std::string head = "POST /mcp/server HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    const std::string chunkedOver = [&] {
        // The same total in two chunks: the limit counts the whole body.
        const std::string half(kLimit / 2, 'x');
        // One byte more than the other half, so an even limit is passed by exactly one byte while
        // each chunk alone is far below it. With a limit of 4194304 the chunk sizes are written as
        // 200000 and 200001.
        const std::string rest(kLimit / 2 + 1, 'y');
        std::ostringstream text;
        // Chunk sizes in HTTP are hexadecimal. The setting stays on the stream, so it covers both
        // sizes.
        text << std::hex << head << "Transfer-Encoding: chunked\r\n\r\n"
             << half.size() << "\r\n"
             << half << "\r\n"
             << rest.size() << "\r\n"
             << rest << "\r\n0\r\n\r\n";
        return text.str();
    }();
    struct Row {
        std::string request;
        bool answered;
        std::size_t bodySize;
    };
    const std::vector<Row> rows = {
        {postRequest("/mcp/server", std::string(kLimit, 'a')), true, kLimit},
        {postRequest("/mcp/server", std::string(kLimit + 1, 'a')), false, 0},
        {chunkedOver, false, 0},
    };
    // The router's record grows over all rows, so each row is judged by the growth: one more entry
    // when answered, none when cut off.
    std::size_t seenBefore = 0;
    for (const Row& row : rows) {
        RawClient client(port_);
        // The result is not checked, because the server may close an oversized request before the
        // client has written all of it.
        client.send(row.request);
        const std::string answer = client.readToEnd();
        const auto seen = router_->seen();
        if (row.answered) {
            EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n"));
            ASSERT_EQ(seen.size(), seenBefore + 1);
            EXPECT_EQ(seen.back().body.size(), row.bodySize);
        } else {
            EXPECT_EQ(answer, "");
            EXPECT_EQ(seen.size(), seenBefore);
        }
        seenBefore = seen.size();
    }
}

// Polls until `done` holds or a minute has gone; whether it held.
template <class Condition>
bool eventually(Condition done) {
    // A steady clock, so a change of the system time neither shortens nor stretches the minute.
    // The condition is tried before the clock on each pass, so one that has come true counts even
    // if the time is just up.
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
// are closed keep no client of the proxy out: they fit within the user's
// cap, and are closed again and again when their first byte is late.
TEST_F(MCPHTTPProxyServerTest, TwoHundredIdleHoldersLeaveEveryRequestAnswered) {
    // With five seconds the holders sit on their places; with 100 ms they are thrown out and
    // return throughout the forty requests.
    for (const auto firstByteLimit : {std::chrono::nanoseconds(5s), std::chrono::nanoseconds(100ms)}) {
        MCPHTTPProxyServer::Options options;
        options.firstByteLimit = firstByteLimit;
        start(TestRouter::answering(MCPHTTPResponse{}), options);
        {
            testing::IdleHolders holders(port_, 200);
            // Asks for 150 and not for all 200: with the short limit connections are being closed
            // and reopened all the while, so the full number may never be there at one moment.
            ASSERT_TRUE(eventually([&] { return server_->children()->count() >= 150; }));
            std::size_t answered = 0;
            for (int request = 0; request < 40; ++request) {
                RawClient client(port_);
                // A failed send or a wrong answer only goes uncounted, so the loop finishes and
                // the check below reports how many of the forty got through.
                if (client.send(postRequest("/mcp/server", "{}")) &&
                    client.readToEnd().starts_with("HTTP/1.1 200 OK\r\n")) {
                    ++answered;
                }
            }
            EXPECT_EQ(answered, 40U) << firstByteLimit.count() << " ns to the first byte";
        }
        server_->stop();
        server_.reset();
    }
}

// Past a cap of the proxy's, connections that send nothing (and would
// reconnect whenever closed) cannot keep the proxy from a client: the one
// idle longest makes room. Only connections at work are never cut for a
// newcomer.
TEST_F(MCPHTTPProxyServerTest, WhenFullTheLongestIdleConnectionMakesRoomAndBusyOnesStay) {
    // Both time limits are far longer than the test, so neither can close a connection here.
    // Whatever is closed was closed for want of room.
    MCPHTTPProxyServer::Options options;
    options.requestTimeout = 10min;
    options.firstByteLimit = 10min;
    options.connections = kCap;
    Signal release;
    std::atomic<bool> holding{false};
    start(
        [&](MCPHTTPRequest, std::shared_ptr<MCPHTTPCancellation>,
            std::function<void(MCPHTTPResponse)> reply) {
            // Off during the first half, where requests are answered at once. Once it is on, each
            // handler waits for the release and its connection stays at work.
            if (holding) {
                release.wait();
            }
            reply(MCPHTTPResponse{});
        },
        options);
    // Opens the connections one by one and waits until the server has counted each, so their order
    // in the list is the order in which they became idle. The assertion leaves only this lambda,
    // which is why the callers wrap it in ASSERT_NO_FATAL_FAILURE.
    const auto fill = [&](std::vector<std::unique_ptr<RawClient>>& held) {
        for (std::size_t i = 0; i < kCap; ++i) {
            held.push_back(std::make_unique<RawClient>(port_));
            ASSERT_TRUE(held.back()->connected());
            while (server_->children()->count() < i + 1) {
                std::this_thread::sleep_for(1ms);
            }
        }
    };
    {
        std::vector<std::unique_ptr<RawClient>> idle;
        ASSERT_NO_FATAL_FAILURE(fill(idle));
        // The list starts with sixteen, oldest first. Round 0 pushes out entry 0 and appends a new
        // one at index 16, the youngest; round 1 then has to push out entry 1, and round 2 entry
        // 2.
        for (std::size_t round = 0; round < 3; ++round) {
            RawClient served(port_);
            ASSERT_TRUE(served.send(postRequest("/mcp/server", "{}")));
            EXPECT_TRUE(served.readToEnd().starts_with("HTTP/1.1 200 OK\r\n")) << round;
            // The oldest idle one went, and was told nothing.
            EXPECT_EQ(idle[round]->readToEnd(), "") << round;
            // It comes back at once, as such a client would.
            while (server_->children()->count() >= kCap) {
                std::this_thread::sleep_for(1ms);
            }
            idle.push_back(std::make_unique<RawClient>(port_));
            // Full again before the next round starts, or the next request would find room and
            // nobody would have to go.
            while (server_->children()->count() < kCap) {
                std::this_thread::sleep_for(1ms);
            }
        }
        EXPECT_LE(server_->children()->count(), kCap);
    }
    // The idle clients were closed at the end of their scope, but the server notices that in its
    // own time. The second fill compares the count with its own progress, so it has to begin at
    // zero.
    while (server_->children()->count() > 0) {
        std::this_thread::sleep_for(1ms);
    }

    // Set before any of the busy requests is sent, so none of them can slip past the wait.
    holding = true;
    std::vector<std::unique_ptr<RawClient>> busy;
    ASSERT_NO_FATAL_FAILURE(fill(busy));
    for (const auto& client : busy) {
        ASSERT_TRUE(client->send(postRequest("/mcp/server", "{}")));
    }
    // Until its request has reached the router a connection might still pass for idle and make
    // room. Sixteen requests seen means that all sixteen are at work.
    while (router_->seen().size() < kCap) {
        std::this_thread::sleep_for(1ms);
    }
    // One more than the cap of sixteen. It does get connected, but with no idle connection to give
    // way it is the newcomer that is closed, without a byte of answer.
    RawClient seventeenth(port_);
    ASSERT_TRUE(seventeenth.connected());
    EXPECT_EQ(seventeenth.readToEnd(), "");
    // Released only after the newcomer was turned away, so the sixteen answers below show that
    // none of the busy connections was given up for it.
    release.raise();
    for (const auto& client : busy) {
        EXPECT_TRUE(client->readToEnd().starts_with("HTTP/1.1 200 OK\r\n"));
    }
}

TEST_F(MCPHTTPProxyServerTest, ARequestNotWhollyArrivedByTheDeadlineIsCutWithoutAnAnswer) {
    MCPHTTPProxyServer::Options options;
    options.requestTimeout = 200ms;
    start(TestRouter::answering(MCPHTTPResponse{}), options);
    // Three ways of being late: no byte at all, a head without its closing blank line, and a full
    // head with 5 of the 10 promised body bytes.
    const std::vector<std::string> partials = {
        "",
        "POST /mcp/server HTTP/1.1\r\nHost: 127.0.0.1\r\n",
        "POST /mcp/server HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\n12345",
    };
    for (const std::string& partial : partials) {
        RawClient client(port_);
        client.send(partial);
        EXPECT_EQ(client.readToEnd(), "") << partial;
    }
    // Even the third request, whose head was complete, never got to the router: it is called for
    // whole requests only.
    EXPECT_TRUE(router_->seen().empty());
}

// What the deadline passes on, for a deadline of the default length.
class RecordingInbound final : public platform::net::HTTPServerInbound {
public:
    void requestHead(platform::net::HTTPRequestHead) override {}
    void requestBody(std::span<const std::uint8_t>) override {}
    // The one event the test waits for; the others are dropped.
    void requestEnd() override { ended.raise(); }
    void inactive() override {}
    Signal ended;
};

TEST(MCPHTTPRequestDeadline, IsFifteenSecondsAndStopsWhenTheRequestHasArrived) {
    EXPECT_EQ(MCPHTTPProxyServer::Options{}.requestTimeout, 15s);
    EXPECT_EQ(MCPHTTPProxyServer::Options{}.writeStallLimit, 120s);

    platform::net::EventLoopGroup group(1);
    // The connection callback runs on the event loop's thread, so the deadline it installs is
    // handed to the test through a promise. The promise can be set once, which suits a test that
    // opens a single connection.
    auto installed = std::make_shared<std::promise<std::shared_ptr<MCPHTTPRequestDeadline>>>();
    auto inbound = std::make_shared<RecordingInbound>();
    std::error_code error;
    auto listener = platform::net::HTTPListener::bind(
        group, "127.0.0.1", 0, 1, {},
        [&](const std::shared_ptr<platform::net::HTTPServerConnection>& connection) {
            installed->set_value(MCPHTTPRequestDeadline::install(connection, inbound));
        },
        error);
    ASSERT_FALSE(error) << error.message();
    RawClient client(listener->port());
    const auto deadline = installed->get_future().get();
    EXPECT_EQ(deadline->timeout(), 15s);
    EXPECT_TRUE(deadline->receiving());
    client.send(postRequest("/mcp/server", "{}"));
    inbound->ended.wait();
    // Read straight after the signal, so this relies on the deadline leaving its receiving state
    // before it passes the end of the request on.
    EXPECT_FALSE(deadline->receiving());
    listener->close();
}

// Builds a 200 answer whose body comes from the stream function. What that function returns is the
// action for a complete delivery; onFailure is for a stream that breaks off, and is left empty
// where a test has no interest in it.
MCPHTTPResponse streaming(MCPHTTPStream stream, std::function<void()> onFailure = {}) {
    MCPHTTPResponse response;
    response.headers = {{"Content-Type", "text/event-stream"}};
    response.stream = std::move(stream);
    response.onFailure = std::move(onFailure);
    return response;
}

TEST_F(MCPHTTPProxyServerTest, AStreamedAnswerArrivesChunkByChunkAndItsCompletionRunsAfterTheEnd) {
    auto firstArrived = std::make_shared<Signal>();
    auto completed = std::make_shared<Signal>();
    std::atomic<int> failures{0};
    start(TestRouter::answering(streaming(
        [firstArrived, completed](const MCPHTTPSend& send) -> MCPHTTPCompletionAction {
            send(testing::bytesOf("data: {\"n\":1}\n\n"));
            // The second event is sent only once the client holds the first.
            firstArrived->wait();
            send(testing::bytesOf("data: {\"n\":2}\n\n"));
            return [completed] { completed->raise(); };
        },
        [&failures] { ++failures; })));
    RawClient client(port_);
    client.send(postRequest("/mcp/server", "{}"));
    std::string received;
    // Reads up to the line break that closes the first chunk. The stream is held at its wait until
    // the signal below, so the second event cannot be in the text yet, and a server that saved up
    // chunks would never let this return.
    ASSERT_TRUE(client.readUntil(received, "data: {\"n\":1}\n\n\r\n"));
    EXPECT_TRUE(received.starts_with(
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
        "Connection: close\r\nTransfer-Encoding: chunked\r\n\r\n"));
    EXPECT_EQ(received.find("Content-Length"), std::string::npos);
    EXPECT_EQ(received.find("data: {\"n\":2}"), std::string::npos);
    firstArrived->raise();
    received += client.readToEnd();
    // Skips the four characters of the blank line that ends the head, leaving the chunked body.
    const std::string body = received.substr(received.find("\r\n\r\n") + 4);
    // Each event is 15 bytes, 6 for "data: ", 7 for the JSON and 2 line feeds, so its size line
    // reads f. The zero chunk marks a regular end.
    EXPECT_EQ(body, "f\r\ndata: {\"n\":1}\n\n\r\nf\r\ndata: {\"n\":2}\n\n\r\n0\r\n\r\n");
    completed->wait();
    EXPECT_EQ(failures.load(), 0);
}

// The client sees a streamed answer's head before any chunk: while the
// stream is still silent, and before the close of one that fails first.
TEST_F(MCPHTTPProxyServerTest, AStreamsHeadReachesTheClientBeforeAnyChunkWhenItMust) {
    constexpr std::string_view head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
        "Connection: close\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct Case {
        std::string_view method;
        bool fails;
    };
    // Both methods, each with a stream that stays silent and one that throws before it has sent
    // anything.
    for (const Case& tried :
         {Case{"POST", false}, Case{"GET", false}, Case{"POST", true}, Case{"GET", true}}) {
        SCOPED_TRACE(std::string(tried.method) + (tried.fails ? " failing" : " silent"));
        auto headSeen = std::make_shared<Signal>();
        auto failed = std::make_shared<Signal>();
        std::atomic<int> failures{0};
        start(TestRouter::answering(streaming(
            [headSeen, fails = tried.fails](const MCPHTTPSend& send) -> MCPHTTPCompletionAction {
                if (fails) {
                    throw std::runtime_error("the upstream went away");
                }
                // Raised only after the client has read the head. A server that kept the head back
                // until the first chunk would leave both sides waiting here.
                headSeen->wait();
                send(testing::bytesOf("data: {}\n\n"));
                return {};
            },
            [&failures, failed] {
                ++failures;
                failed->raise();
            })));
        RawClient client(port_);
        client.send(std::string(tried.method) + " /mcp/server HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        std::string received;
        ASSERT_TRUE(client.readUntil(received, "\r\n\r\n"));
        EXPECT_EQ(received, head);
        headSeen->raise();
        received += client.readToEnd();
        // A failed stream is closed without the final zero chunk, which is how a client can tell
        // it from a finished one. In the other case the event's 10 bytes give the size a.
        EXPECT_EQ(received.substr(head.size()), tried.fails ? "" : "a\r\ndata: {}\n\n\r\n0\r\n\r\n");
        if (tried.fails) {
            failed->wait();
        }
        // The failure action refers to this pass's counter, so the server is stopped before the
        // counter goes out of scope.
        server_->stop();
        EXPECT_EQ(failures.load(), tried.fails ? 1 : 0);
    }
}

TEST_F(MCPHTTPProxyServerTest, AStreamOutlastingTheDeadlineIsNotCut) {
    MCPHTTPProxyServer::Options options;
    // The stream below takes at least four times 100 ms, well past this limit, which covers only
    // the arrival of the request. The final zero chunk in the answer shows that the stream ended
    // by itself.
    options.requestTimeout = 100ms;
    start(TestRouter::answering(streaming([](const MCPHTTPSend& send) -> MCPHTTPCompletionAction {
              for (int i = 0; i < 4; ++i) {
                  std::this_thread::sleep_for(100ms);
                  send(testing::bytesOf("data: {}\n\n"));
              }
              return {};
          })),
          options);
    RawClient client(port_);
    client.send(postRequest("/mcp/server", "{}"));
    const std::string answer = client.readToEnd();
    EXPECT_TRUE(answer.ends_with("a\r\ndata: {}\n\n\r\n0\r\n\r\n")) << answer;
}

TEST_F(MCPHTTPProxyServerTest, BytesAfterTheRequestCloseTheConnectionAndTheFailureActionRunsOnce) {
    // Keeps the reply function for later, so the test decides when the first request is answered:
    // after its connection has gone.
    auto replyTaken = std::make_shared<std::promise<std::function<void(MCPHTTPResponse)>>>();
    auto failed = std::make_shared<Signal>();
    std::atomic<int> failures{0};
    std::atomic<bool> completionRan{false};
    auto cancelled = std::make_shared<Signal>();
    start([replyTaken, cancelled](MCPHTTPRequest, std::shared_ptr<MCPHTTPCancellation> cancellation,
                                  std::function<void(MCPHTTPResponse)> reply) {
        cancellation->onCancel([cancelled] { cancelled->raise(); });
        replyTaken->set_value(std::move(reply));
    });
    RawClient client(port_);
    // Two requests in one write: the second arrives while the first is
    // being answered.
    client.send(postRequest("/mcp/server", "{}") + postRequest("/mcp/server", "{}"));
    EXPECT_EQ(client.readToEnd(), "");
    // The work on the first request learns that its connection is gone.
    cancelled->wait();
    auto reply = replyTaken->get_future().get();
    // An answer to a closed connection is still accepted, but it must end in the failure action
    // and never in the completion action.
    reply(streaming(
        [&completionRan](const MCPHTTPSend& send) -> MCPHTTPCompletionAction {
            send(testing::bytesOf("data: {}\n\n"));
            return [&completionRan] { completionRan = true; };
        },
        [&failures, failed] {
            ++failures;
            failed->raise();
        }));
    failed->wait();
    server_->stop();
    // Counted after the stop, so a second run caused by stopping would be noticed as well.
    EXPECT_EQ(failures.load(), 1);
    EXPECT_FALSE(completionRan.load());
    // The second request in the same write never reached the router.
    EXPECT_EQ(router_->seen().size(), 1u);
}

TEST_F(MCPHTTPProxyServerTest, AClientLeavingDuringAStreamEndsItAndTheFailureActionRunsOnce) {
    auto firstArrived = std::make_shared<Signal>();
    auto failed = std::make_shared<Signal>();
    std::atomic<int> failures{0};
    std::atomic<bool> completionRan{false};
    start([&](MCPHTTPRequest, std::shared_ptr<MCPHTTPCancellation>,
              std::function<void(MCPHTTPResponse)> reply) {
        reply(streaming(
            [&](const MCPHTTPSend& send) -> MCPHTTPCompletionAction {
                send(testing::bytesOf("data: {}\n\n"));
                firstArrived->wait();
                // Sends until the connection refuses, as a relay of a
                // long event stream would.
                for (;;) {
                    // The loop has no condition: the stream gets out only when send throws, which
                    // it has to do once the client is gone.
                    std::this_thread::sleep_for(5ms);
                    send(testing::bytesOf("data: {}\n\n"));
                }
                return [&completionRan] { completionRan = true; };
            },
            [&failures, failed] {
                ++failures;
                failed->raise();
            }));
    });
    {
        // Lives only in this block. It leaves after the first event, while the stream is waiting,
        // so the later sends meet a connection whose client has gone.
        RawClient client(port_);
        client.send(postRequest("/mcp/server", "{}"));
        std::string received;
        ASSERT_TRUE(client.readUntil(received, "data: {}"));
    }
    firstArrived->raise();
    failed->wait();
    server_->stop();
    EXPECT_EQ(failures.load(), 1);
    EXPECT_FALSE(completionRan.load());
}

TEST_F(MCPHTTPProxyServerTest, AWriterMakingNoProgressIsClosedAndItsFailureActionRunsOnce) {
    MCPHTTPProxyServer::Options options;
    options.writeStallLimit = 200ms;
    auto failed = std::make_shared<Signal>();
    std::atomic<int> failures{0};
    start(TestRouter::answering(streaming(
              [](const MCPHTTPSend& send) -> MCPHTTPCompletionAction {
                  // Large chunks, so that an unread connection fills up after few sends.
                  const std::vector<std::uint8_t> chunk(256 * 1024, 'x');
                  for (;;) {
                      send(chunk);
                  }
              },
              [&failures, failed] {
                  ++failures;
                  failed->raise();
              })),
          options);
    RawClient client(port_);
    // A small receive buffer on the client's side leaves the system little room to take in data
    // nobody reads, so the server's writes stall sooner.
    const int small = 4096;
    ::setsockopt(client.descriptor(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    client.send(postRequest("/mcp/server", "{}"));
    // The client reads nothing; the server's buffers fill and its writes
    // stop moving.
    failed->wait();
    server_->stop();
    EXPECT_EQ(failures.load(), 1);
}

TEST_F(MCPHTTPProxyServerTest, BytesThatAreNotHTTPGetABadRequestAnswerBeforeTheClose) {
    start(TestRouter::answering(MCPHTTPResponse{}));
    RawClient client(port_);
    client.send("NOT HTTP AT ALL\r\n\r\n");
    // This answer does not come from the router, and its header order shows it: Content-Length
    // stands first here and last in the routed answers.
    EXPECT_EQ(client.readToEnd(), "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nCache-Control: "
                                  "no-store\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(router_->seen().empty());
}

TEST_F(MCPHTTPProxyServerTest, StartingFailsCleanlyWhileAnotherProcessHoldsThePort) {
    testing::PortHolder holder(0);
    if (!holder.holding()) {
        GTEST_SKIP() << "python3 is not installed";
    }
    const std::uint16_t port = holder.port();

    // Linux lists one entry per thread of the process in this directory. The first count is taken
    // after the port holder is up and before the server exists, so a difference can only come from
    // the server.
    const auto threads = [] {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
            ++count;
        }
        return count;
    };
    const std::size_t threadsBefore = threads();
    auto router = std::make_shared<TestRouter>(TestRouter::answering(MCPHTTPResponse{}));
    MCPHTTPProxyServer server(router);
    try {
        server.start("127.0.0.1", port);
        // Not fatal, so the checks on the state after the start still run.
        ADD_FAILURE() << "bound a port another process listens on";
    } catch (const std::system_error& failure) {
        EXPECT_EQ(failure.code(), std::errc::address_in_use);
    }
    EXPECT_FALSE(server.running());
    // A failed start leaves the server as if it had never been started: not running, port 0, and
    // still fit to be stopped.
    EXPECT_EQ(server.port(), 0);
    // The event-loop threads it started are gone again.
    EXPECT_EQ(threads(), threadsBefore);
    server.stop();
}

TEST_F(MCPHTTPProxyServerTest, StoppingStopsTheRouterAndClosesOpenConnections) {
    MCPHTTPProxyServer::Options options;
    // Long enough that the idle connection cannot run into the request deadline, so its close is
    // owed to the stop.
    options.requestTimeout = 10min;
    start(TestRouter::answering(MCPHTTPResponse{}), options);
    RawClient idle(port_);
    // Waits until the server has the connection on its books; before that the stop might not find
    // it.
    while (server_->children()->count() < 1) {
        std::this_thread::sleep_for(1ms);
    }
    server_->stop();
    EXPECT_TRUE(router_->stopped());
    EXPECT_FALSE(server_->running());
    EXPECT_EQ(idle.readToEnd(), "");
    EXPECT_FALSE(RawClient(port_).connected());

    MCPHTTPProxyServer neverStarted(std::make_shared<TestRouter>(TestRouter::answering(MCPHTTPResponse{})));
    EXPECT_NO_THROW(neverStarted.stop());
}

TEST_F(MCPHTTPProxyServerTest, CurlSeesTheStatusesHeadersAndBodies) {
    const auto curl = platform::findExecutable("curl");
    if (!curl) {
        GTEST_SKIP() << "curl is not installed";
    }
    start([](MCPHTTPRequest request, std::shared_ptr<MCPHTTPCancellation>,
             std::function<void(MCPHTTPResponse)> reply) {
        if (request.uri == "/mcp/unauthorized") {
            reply(MCPHTTPResponse::rejection(-32001, std::nullopt, 401));
        } else if (request.uri == "/mcp/invalid") {
            reply(MCPHTTPResponse::rejection(-32600, platform::json::Json(7), 400));
        } else if (request.uri == "/mcp/upstream") {
            reply(MCPHTTPResponse::rejection(-32020, platform::json::Json("a"), 502));
        } else {
            MCPHTTPResponse response;
            response.headers = {{"Content-Type", "application/json"}};
            // Answers with the size of the body it received, so the large row proves that every
            // byte arrived and not only that the request was accepted.
            response.body = testing::bytesOf(std::to_string(request.body.size()));
            reply(response);
        }
    });
    struct Row {
        std::string path;
        std::size_t bodySize;
        std::string status; // curl's %{http_code}; 000 when no answer came
        std::string body;
    };
    const std::vector<Row> rows = {
        {"/mcp/unauthorized", 2, "401",
         R"({"error":{"code":-32001,"message":"MCP request was rejected"},"id":null,"jsonrpc":"2.0"})"},
        {"/mcp/invalid", 2, "400",
         R"({"error":{"code":-32600,"message":"MCP request was rejected"},"id":7,"jsonrpc":"2.0"})"},
        {"/mcp/upstream", 2, "502",
         R"({"error":{"code":-32020,"message":"MCP request was rejected"},"id":"a","jsonrpc":"2.0"})"},
        // curl asks "Expect: 100-continue" for a body this large.
        {"/mcp/large", kLimit, "200", std::to_string(kLimit)},
        {"/mcp/large", kLimit + 1, "000", ""},
    };
    for (const Row& row : rows) {
        platform::ProcessLaunch launch;
        launch.executable = *curl;
        // Headers, body and status all go to standard output, in that order, so one string holds
        // the whole exchange. The noproxy star keeps a proxy set in the environment from getting
        // between curl and the server.
        launch.arguments = {"--silent",
                            "--http1.1",
                            "--noproxy",
                            "*",
                            "--dump-header",
                            "-",
                            "--write-out",
                            "\n%{http_code}",
                            "--data-binary",
                            "@-",
                            "-H",
                            "Content-Type: application/json",
                            "http://127.0.0.1:" + std::to_string(port_) + row.path};
        platform::ProcessRunOptions run;
        // A run of opening braces is not valid JSON, although the header says JSON. The proxy is
        // expected to carry the body without parsing it.
        run.input = std::string(row.bodySize, '{');
        run.timeout = 60s;
        std::error_code error;
        const auto result = platform::runProcess(launch, run, error);
        ASSERT_TRUE(result) << error.message();
        const std::string& output = result->standardOutput;
        EXPECT_TRUE(output.ends_with("\n" + row.status)) << row.path << ": " << output;
        // Without an answer there are no headers and no body to look at.
        if (row.status == "000") {
            continue;
        }
        EXPECT_NE(output.find("Cache-Control: no-store\r\n"), std::string::npos);
        EXPECT_NE(output.find("Connection: close\r\n"), std::string::npos);
        EXPECT_NE(output.find("Content-Length: " + std::to_string(row.body.size()) + "\r\n"),
                  std::string::npos);
        // Joins the blank line, the body and the status written after it, so extra bytes on either
        // side of the body would make the search fail.
        EXPECT_NE(output.find("\r\n\r\n" + row.body + "\n" + row.status), std::string::npos) << output;
    }
}

} // namespace
} // namespace quorvel
