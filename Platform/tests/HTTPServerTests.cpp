/*
 * Tests the HTTP server and client against each other and, where exact bytes matter, the server
 * against a raw TCP client. A test calls listen() with an answer; each connection then gets a
 * ScriptedInbound that gathers a request, records it in the fixture and passes its head to that
 * answer. Many answers come from answerWith, which writes on a detached thread and waits for each
 * write before the next. Such threads are counted in a global that TearDown waits on, so they are
 * done before the event loops are destroyed. Some tests call listen() more than once: the listener
 * and port are replaced, while the recorded requests run on.
 */
#include "Platform/Net/HTTPClient.hpp"
#include "Platform/Net/HTTPServer.hpp"
#include "Platform/Process/Process.hpp"
#include "TestSupport/RawTCPClient.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::platform::net {
namespace {

using namespace std::chrono_literals;
using quorvel::testing::RawClient;

using Answer = std::function<void(const std::shared_ptr<HTTPServerConnection>&, const HTTPRequestHead&)>;

// Gathers each request and answers it through the test's answer.
class ScriptedInbound final : public HTTPServerInbound {
public:
    ScriptedInbound(std::weak_ptr<HTTPServerConnection> connection, Answer answer,
                    std::function<void(const HTTPRequestHead&, const std::string&)> record)
        : connection_(std::move(connection)), answer_(std::move(answer)), record_(std::move(record)) {}

    void requestHead(HTTPRequestHead head) override {
        head_ = std::move(head);
        // Cleared at each head, so bodies of successive requests on one connection do not run
        // together.
        body_.clear();
    }
    void requestBody(std::span<const std::uint8_t> bytes) override {
        body_.append(bytes.begin(), bytes.end());
    }
    void requestEnd() override {
        // Recorded before the answer starts, so a test that has seen a reply also finds its
        // request in heads().
        record_(head_, body_);
        if (auto connection = connection_.lock()) {
            answer_(connection, head_);
        }
    }
    void inactive() override {}

private:
    std::weak_ptr<HTTPServerConnection> connection_;
    Answer answer_;
    std::function<void(const HTTPRequestHead&, const std::string&)> record_;
    HTTPRequestHead head_;
    std::string body_;
};

std::vector<std::uint8_t> textBytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// The answering threads still running; a test waits for them before its
// event loops go, as the proxy waits for its tasks.
std::atomic<int> answering{0};

// Head, the given body parts, end, close.
Answer answerWith(HTTPResponseHead head, std::vector<std::string> parts,
                  std::function<void(std::size_t)> afterPart = {}) {
    // Everything is captured by value, since the answer outlives this call and may serve several
    // connections at once.
    return [head, parts, afterPart](const std::shared_ptr<HTTPServerConnection>& connection,
                                    const HTTPRequestHead&) {
        // Off the event loop, as the proxy writes its answers.
        ++answering;
        std::thread([held = connection, head, parts, afterPart]() mutable {
            // Counts down in a destructor so that the early returns are covered too. Being the
            // first local of the thread, it is destroyed last, after the connection below.
            struct Done {
                ~Done() { --answering; }
            } done;
            // Released before the thread counts as ended.
            const auto connection = std::move(held);
            // Turns a write with a completion callback into a blocking call that returns the
            // write's error. It would hang on a thread that has to run the callback itself.
            const auto wait = [](auto write) {
                std::promise<std::error_code> done;
                write([&done](std::error_code error) { done.set_value(error); });
                return done.get_future().get();
            };
            // An error code that converts to true means the write failed; the rest of the answer
            // is dropped and the connection closed.
            if (wait([&](auto done) { connection->writeHead(head, done); })) {
                return connection->close();
            }
            for (std::size_t i = 0; i < parts.size(); ++i) {
                if (wait([&](auto done) { connection->writeBody(textBytes(parts[i]), done); })) {
                    return connection->close();
                }
                if (afterPart) {
                    // Runs on the answering thread once part i is written, so a callback that
                    // blocks or sleeps holds back the next part.
                    afterPart(i);
                }
            }
            (void)wait([&](auto done) { connection->writeEnd(done); });
            // Closes even when the request did not ask for it; the raw clients' readToEnd relies
            // on this close to return.
            connection->close();
        }).detach();
    };
}

class HTTPServerTest : public ::testing::Test {
protected:
    // May be called again in a test. It replaces listener_ and port_ but leaves heads_ and bodies_
    // as they are, so later counts must be taken relative to what was there.
    void listen(Answer answer, HTTPServerLimits limits = {}) {
        std::error_code error;
        listener_ = HTTPListener::bind(
            group_, "127.0.0.1", 0, 32, limits,
            [this, answer](const std::shared_ptr<HTTPServerConnection>& connection) {
                connection->setInbound(std::make_shared<ScriptedInbound>(
                    connection, answer, [this](const HTTPRequestHead& head, const std::string& body) {
                        // The group has two event loops, so requests on different connections may
                        // be recorded at the same time, and the test thread reads the list as
                        // well.
                        std::lock_guard lock(mutex_);
                        heads_.push_back(head);
                        bodies_.push_back(body);
                    }));
            },
            error);
        ASSERT_FALSE(error) << error.message();
        port_ = listener_->port();
    }

    void TearDown() override {
        if (listener_) {
            // The listener is closed before the wait, so that no new connection adds answering
            // threads while the count runs down.
            listener_->close();
        }
        while (answering.load() > 0) {
            std::this_thread::sleep_for(1ms);
        }
    }

    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

    std::vector<HTTPRequestHead> heads() {
        std::lock_guard lock(mutex_);
        // Returns a copy, so a test can look through it while the server goes on recording.
        return heads_;
    }

    EventLoopGroup group_{2};
    std::shared_ptr<HTTPListener> listener_;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::vector<HTTPRequestHead> heads_;
    std::vector<std::string> bodies_;
};

// The zero length makes the reply complete after its head; tests use it with no parts.
const HTTPResponseHead kEmptyOK{200, {{"Content-Length", "0"}}};

TEST_F(HTTPServerTest, RequestsOverTheDecoderLimitsOrNotHTTPGetABadRequestThenTheClose) {
    listen(answerWith(kEmptyOK, {}));
    const std::string badRequest = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nCache-Control: "
                                   "no-store\r\nConnection: close\r\n\r\n";
    // Builds a request with exactly the given number of fields, X-0 upwards. It has no Host field,
    // which would count as one more.
    const auto withHeaders = [](std::size_t count) {
        std::string head = "GET / HTTP/1.1\r\n";
        for (std::size_t i = 0; i < count; ++i) {
            head += "X-" + std::to_string(i) + ": v\r\n";
        }
        return head + "\r\n";
    };
    struct Row {
        std::string name;
        std::string request;
        bool accepted;
    };
    // Pairs on either side of a limit pin it down. "/" and 8191 letters make a target of 8192
    // bytes, which passes; one letter more makes 8193 and is refused. In the 64 KiB row the value
    // alone is 65536 bytes, so its name and separators take the block over.
    const std::vector<Row> rows = {
        {"target of 8 KiB", "GET /" + std::string(8 * 1024 - 1, 'a') + " HTTP/1.1\r\n\r\n", true},
        {"target over 8 KiB", "GET /" + std::string(8 * 1024, 'a') + " HTTP/1.1\r\n\r\n", false},
        {"100 header fields", withHeaders(100), true},
        {"101 header fields", withHeaders(101), false},
        {"header block over 64 KiB", "GET / HTTP/1.1\r\nX: " + std::string(64 * 1024, 'v') + "\r\n\r\n",
         false},
        {"header name that is not a token", "GET / HTTP/1.1\r\nBad Name: v\r\n\r\n", false},
        {"not HTTP", "HELLO\r\n\r\n", false},
        {"chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         true},
        // The two bytes after a chunk's data must be CR LF: taken for them,
        // the next chunk's size was read as data and the server waited.
        {"chunk not followed by CR LF",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXY0\r\n\r\n", false},
        {"chunk followed by LF alone",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\n0\r\n\r\n", false},
        {"chunk followed by the next size",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello0\r\n\r\n", false},
    };
    for (const Row& row : rows) {
        RawClient client(port_);
        client.send(row.request);
        // Returns when the server closes, so a row also shows that the connection ended and, by
        // the exact comparison below, that nothing followed the 400.
        const std::string answer = client.readToEnd();
        if (row.accepted) {
            EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << row.name;
        } else {
            EXPECT_EQ(answer, badRequest) << row.name;
        }
    }
}

// Polls until `done` holds or a minute has gone; whether it held.
template <class Condition>
bool eventually(Condition done) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // The condition is tried before the first sleep, so one that already holds costs no time.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST_F(HTTPServerTest, AConnectionThatSendsNoByteInTimeIsClosedAndOneThatStartedIsServed) {
    HTTPServerLimits limits;
    // Short enough to wait out, and half the pause below, so the slow client is clearly past it
    // when it goes on.
    limits.firstByteLimit = 300ms;
    listen(answerWith(kEmptyOK, {}), limits);
    RawClient silent(port_);
    RawClient slow(port_);
    // One byte is enough to count as started; the rest of the request line follows later.
    ASSERT_TRUE(slow.send("G"));
    // Empty means closed without any reply, not even a 400. Reading to the end also waits until
    // the limit has struck.
    EXPECT_EQ(silent.readToEnd(), "");
    // Well past the limit: the first byte stopped its clock.
    std::this_thread::sleep_for(600ms);
    // Completes the "G" sent earlier to "GET / HTTP/1.1", which works only if the server kept that
    // first byte.
    ASSERT_TRUE(slow.send("ET / HTTP/1.1\r\nConnection: close\r\n\r\n"));
    EXPECT_TRUE(slow.readToEnd().starts_with("HTTP/1.1 200 OK\r\n"));
}

// Past a cap, the connection that has waited longest for a request makes
// room for a newcomer, which is served; one whose request is being
// answered is never cut, and with only those a newcomer is closed. The
// user's cap counts this test's own connections, known by the socket's
// owner.
TEST_F(HTTPServerTest, PastACapTheLongestWaitingConnectionMakesRoomAndBusyOnesStay) {
    struct Row {
        std::string name;
        std::size_t connections;
        std::size_t perUser;
    };
    // Each row sets one cap to 3 and the other to 100, so only the cap under test can be reached.
    const std::vector<Row> rows = {{"in all", 3, 100}, {"of the user", 100, 3}};
    for (const Row& row : rows) {
        HTTPServerLimits limits;
        // The waiting clients never send a byte and two of them must stay open, so a first-byte
        // limit may not strike here; zero stands for none.
        limits.firstByteLimit = 0s;
        limits.maximumConnections = row.connections;
        limits.maximumConnectionsPerUser = row.perUser;
        listen(answerWith(kEmptyOK, {}), limits);
        std::vector<std::unique_ptr<RawClient>> waiting;
        for (int i = 0; i < 3; ++i) {
            waiting.push_back(std::make_unique<RawClient>(port_));
            // Waits until the server has counted each client before the next one connects. That
            // fixes the order of arrival and makes waiting[0] the one that has waited longest.
            ASSERT_TRUE(eventually([&] { return listener_->connectionCount() == waiting.size(); }))
                << row.name;
        }
        RawClient newcomer(port_);
        ASSERT_TRUE(newcomer.send("GET / HTTP/1.1\r\nConnection: close\r\n\r\n"));
        EXPECT_TRUE(newcomer.readToEnd().starts_with("HTTP/1.1 200 OK\r\n")) << row.name;
        EXPECT_EQ(waiting[0]->readToEnd(), "") << row.name << ": the one waiting longest made room";
        // Three waiting and one newcomer make four; one gave way and the newcomer was closed after
        // its answer, which leaves 2.
        ASSERT_TRUE(eventually([&] { return listener_->connectionCount() == 2; })) << row.name;
        listener_->close();
    }

    // Another user's connection counts against that user's cap, not this
    // test's: with three of ours waiting and our cap at three, it is served
    // and none of ours goes.
    if (const auto setpriv = findExecutable("setpriv"); ::geteuid() == 0 && setpriv) {
        HTTPServerLimits limits;
        limits.firstByteLimit = 0s;
        // Only the user's cap is set; the total keeps its default, so it is the count per user
        // that is tested.
        limits.maximumConnectionsPerUser = 3;
        listen(answerWith(kEmptyOK, {}), limits);
        std::vector<std::unique_ptr<RawClient>> ours;
        for (int i = 0; i < 3; ++i) {
            ours.push_back(std::make_unique<RawClient>(port_));
            ASSERT_TRUE(eventually([&] { return listener_->connectionCount() == ours.size(); }));
        }
        // A separate process is needed because the server tells users apart by the owner of the
        // socket. The script prints at most the first 100 bytes of the reply, enough for the
        // status line checked below.
        const std::string script = "import socket, sys\n"
                                   "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
                                   "s.sendall(b'GET / HTTP/1.1\\r\\nConnection: close\\r\\n\\r\\n')\n"
                                   "sys.stdout.write(s.recv(100).decode())\n";
        std::error_code error;
        const auto theirs =
            runProcess({.executable = *setpriv,
                        .arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                      "/usr/bin/python3", "-c", script, std::to_string(port_)}},
                       {.timeout = 60s}, error);
        ASSERT_TRUE(theirs) << error.message();
        EXPECT_TRUE(theirs->standardOutput.starts_with("HTTP/1.1 200 OK\r\n")) << theirs->standardError;
        pollfd first{ours[0]->descriptor(), POLLIN, 0};
        // With a timeout of 0, poll reports the present state. A connection closed by the server
        // would be readable, so 0 means that our longest waiting one is still open.
        EXPECT_EQ(::poll(&first, 1, 0), 0) << "another user's connection made ours give way";
        // Their reply may reach them before the server has seen them close.
        EXPECT_TRUE(eventually([&] { return listener_->connectionCount() == 3U; }))
            << listener_->connectionCount();
        listener_->close();
    }

    // Three at work fill the user's cap: a fourth is closed unserved.
    std::promise<void> releasePromise;
    // Shared, because several threads wait for the same release.
    std::shared_future<void> release = releasePromise.get_future().share();
    HTTPServerLimits limits;
    limits.maximumConnectionsPerUser = 3;
    const auto answer = answerWith(kEmptyOK, {});
    listen(
        [&, answer](const std::shared_ptr<HTTPServerConnection>& connection, const HTTPRequestHead& head) {
            // Counted from here as well as inside answerWith. The inner count goes up before
            // answer() returns and this one goes down after, so the total cannot touch zero
            // between the two and let TearDown go on early.
            ++answering;
            std::thread([&, answer, connection, head] {
                release.wait();
                answer(connection, head);
                --answering;
            }).detach();
        },
        limits);
    // The earlier parts of this test have recorded requests too, so the three new ones are counted
    // from here.
    const std::size_t seen = heads().size();
    std::vector<std::unique_ptr<RawClient>> busy;
    for (int i = 0; i < 3; ++i) {
        busy.push_back(std::make_unique<RawClient>(port_));
        ASSERT_TRUE(busy.back()->send("GET / HTTP/1.1\r\nConnection: close\r\n\r\n"));
    }
    // All three at work before the fourth comes: one whose request is not
    // read yet still waits, and would rightly make room.
    ASSERT_TRUE(eventually([&] { return heads().size() == seen + 3; })) << heads().size() - seen;
    RawClient fourth(port_);
    // Nothing at all is sent to the fourth: it is closed without a status line.
    EXPECT_EQ(fourth.readToEnd(), "");
    // Only now may the three finish. Released earlier, one could have ended and left a free place
    // for the fourth.
    releasePromise.set_value();
    for (const auto& client : busy) {
        EXPECT_TRUE(client->readToEnd().starts_with("HTTP/1.1 200 OK\r\n"));
    }
}

TEST_F(HTTPServerTest, ChunkedAnswersFrameEachPartHTTP10AnswersEndWithTheConnectionAndHeadAnswersHaveNoBody) {
    // The empty part in the middle must not be framed: a chunk of size 0 would end the body before
    // "cdef".
    listen(answerWith({200, {{"Transfer-Encoding", "chunked"}}}, {"ab", "", "cdef"}));
    struct Row {
        std::string version;
        std::string expected;
    };
    // Over HTTP/1.1 "ab" becomes "2", CR LF, "ab", CR LF, and the end adds the "0" chunk. HTTP/1.0
    // has no chunked coding, so the header is left out, the parts go out bare and the close ends
    // the body.
    const std::vector<Row> rows = {
        {"HTTP/1.1",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n4\r\ncdef\r\n0\r\n\r\n"},
        {"HTTP/1.0", "HTTP/1.1 200 OK\r\n\r\nabcdef"},
    };
    // An answer to HEAD has its head only.
    {
        RawClient client(port_);
        client.send("HEAD /stream HTTP/1.1\r\n\r\n");
        // The same answer still hands over its three parts; the server has to drop them and the
        // final chunk for HEAD.
        EXPECT_EQ(client.readToEnd(), "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    }
    for (const Row& row : rows) {
        RawClient client(port_);
        client.send("GET /stream " + row.version + "\r\n\r\n");
        EXPECT_EQ(client.readToEnd(), row.expected) << row.version;
    }
}

TEST_F(HTTPServerTest, ExpectContinueIsAnsweredOnlyForABodyWithinTheLimit) {
    HTTPServerLimits limits;
    // The two requests below announce 8 and 9 bytes, one at the limit and one just over it.
    limits.maximumBodyBytes = 8;
    listen(answerWith(kEmptyOK, {}), limits);
    {
        RawClient client(port_);
        client.send("POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 8\r\n\r\n");
        std::string received;
        // Reads up to the first blank line only. The body has not been sent yet, so the interim
        // reply must come on the strength of the head alone.
        ASSERT_TRUE(client.readUntil(received, "\r\n\r\n"));
        EXPECT_EQ(received, "HTTP/1.1 100 Continue\r\n\r\n");
        client.send("12345678");
        EXPECT_TRUE(client.readToEnd().starts_with("HTTP/1.1 200 OK\r\n"));
    }
    {
        RawClient client(port_);
        client.send("POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 9\r\n\r\n123456789");
        // The reply begins with the final status, so no 100 Continue came before it. The 200
        // itself comes from the scripted answer, which does not look at the body.
        EXPECT_TRUE(client.readToEnd().starts_with("HTTP/1.1 200 OK\r\n"));
    }
}

TEST_F(HTTPServerTest, TheClientSendsWhatItIsGivenAndReadsAReplyAsItArrives) {
    // Ties the server to the client's progress: after "one" the answering thread waits until the
    // test has read it. A client that held back data until the reply was complete would never get
    // "two", and both sides would wait for good.
    auto firstRead = std::make_shared<std::promise<void>>();
    auto firstReadDone = firstRead->get_future().share();
    listen(answerWith({201, {{"Transfer-Encoding", "chunked"}, {"X-Reply", "yes"}}}, {"one", "two"},
                      [firstReadDone](std::size_t part) {
                          if (part == 0) {
                              firstReadDone.wait();
                          }
                      }));
    HTTPClientSession session;
    HTTPClientRequest request;
    request.method = "POST";
    request.url = url("/mcp?x=1");
    request.headers = {{"Authorization", "Bearer t"}};
    request.body = textBytes("{}");
    std::error_code error;
    auto exchange = session.send(request, error);
    ASSERT_TRUE(exchange) << error.message();
    EXPECT_EQ(exchange->head().status, 201);
    // Sent as "X-Reply" and looked up in lower case, so the lookup must ignore case.
    EXPECT_EQ(headerValue(exchange->head().headers, "x-reply"), "yes");
    std::vector<std::uint8_t> chunk;
    ASSERT_FALSE(exchange->read(chunk));
    EXPECT_EQ(std::string(chunk.begin(), chunk.end()), "one");
    firstRead->set_value();
    ASSERT_FALSE(exchange->read(chunk));
    EXPECT_EQ(std::string(chunk.begin(), chunk.end()), "two");
    // No error and an empty chunk: the reply ended as it should, with the final chunk.
    ASSERT_FALSE(exchange->read(chunk));
    EXPECT_TRUE(chunk.empty());

    const auto seen = heads();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/mcp?x=1");
    // Compared as a whole, so order counts and an extra header would fail the test: Host first,
    // then the caller's own, then a length of 2 for the body "{}".
    const HTTPHeaders expected = {{"Host", "127.0.0.1:" + std::to_string(port_)},
                                  {"Authorization", "Bearer t"},
                                  {"Content-Length", "2"}};
    EXPECT_EQ(seen[0].headers, expected);
}

TEST_F(HTTPServerTest, WhatArrivedBeforeTheServerWentAwayIsReadBeforeTheFailure) {
    listen([](const std::shared_ptr<HTTPServerConnection>& connection, const HTTPRequestHead&) {
        // The reply is chunked but never ended with writeEnd, so the close cuts it short; that is
        // why the client has to report a failure and not a normal end.
        connection->writeHead({200, {{"Transfer-Encoding", "chunked"}}}, [](std::error_code) {});
        connection->writeBody(textBytes("one"), [connection](std::error_code) { connection->close(); });
    });
    HTTPClientSession session;
    std::error_code error;
    auto exchange = session.send({"GET", url("/"), {}, {}, {}}, error);
    ASSERT_TRUE(exchange) << error.message();
    // By now the bytes and the close have both arrived.
    std::this_thread::sleep_for(200ms);
    std::vector<std::uint8_t> chunk;
    ASSERT_FALSE(exchange->read(chunk));
    EXPECT_EQ(std::string(chunk.begin(), chunk.end()), "one");
    // The failure comes only on the second read, after the data that arrived ahead of it was
    // handed out.
    EXPECT_EQ(exchange->read(chunk), NetError::connectionClosed);

    // A cancelled exchange hands out nothing more.
    auto cancelled = session.send({"GET", url("/"), {}, {}, {}}, error);
    ASSERT_TRUE(cancelled) << error.message();
    std::this_thread::sleep_for(200ms);
    cancelled->cancel();
    // "one" has arrived here as well, yet after the cancel the read gives an error and leaves the
    // chunk empty.
    EXPECT_TRUE(cancelled->read(chunk));
    EXPECT_TRUE(chunk.empty());
}

TEST_F(HTTPServerTest, PartsHandedOverJustBeforeTheCloseStillGoOut) {
    for (const bool fromAnotherThread : {false, true}) {
        listen([fromAnotherThread](const std::shared_ptr<HTTPServerConnection>& connection,
                                   const HTTPRequestHead&) {
            const auto answer = [connection] {
                // The writes get empty callbacks and nothing waits for them, so the close is
                // called while they may still be under way. It must let them finish first.
                connection->writeHead({200, {{"Transfer-Encoding", "chunked"}}}, {});
                connection->writeBody(textBytes("one"), {});
                connection->writeEnd({});
                connection->close();
            };
            if (fromAnotherThread) {
                // Joined at once, so this callback returns only after the other thread has made
                // all four calls.
                std::thread(answer).join();
            } else {
                answer();
            }
        });
        HTTPClientSession session;
        std::error_code error;
        auto exchange = session.send({"GET", url("/"), {}, {}, {}}, error);
        ASSERT_TRUE(exchange) << fromAnotherThread << ": " << error.message();
        std::vector<std::uint8_t> chunk;
        ASSERT_FALSE(exchange->read(chunk)) << fromAnotherThread;
        EXPECT_EQ(std::string(chunk.begin(), chunk.end()), "one") << fromAnotherThread;
        // An empty chunk without an error shows that the final chunk got out too; had the close
        // overtaken it, this read would fail.
        ASSERT_FALSE(exchange->read(chunk)) << fromAnotherThread;
        EXPECT_TRUE(chunk.empty()) << fromAnotherThread;
        listener_->close();
    }
}

TEST_F(HTTPServerTest, TheClientEndsAReplyWithoutBodyForHeadAndRefusesContentCodings) {
    listen([](const std::shared_ptr<HTTPServerConnection>& connection, const HTTPRequestHead& head) {
        // It closes after each answer, and says so.
        HTTPResponseHead reply{200, {{"Content-Length", "10"}, {"Connection", "close"}}};
        if (head.target == "/gzip") {
            reply.headers.emplace_back("Content-Encoding", "gzip");
        }
        // The head promises 10 bytes in both cases, but for HEAD no part is written. A client that
        // took the length at its word would wait for bytes that never come.
        answerWith(reply, head.method == "HEAD" ? std::vector<std::string>{}
                                                : std::vector<std::string>{"0123456789"})(connection, head);
    });
    HTTPClientSession session;
    std::error_code error;
    auto head = session.send({"HEAD", url("/"), {}, {}, {}}, error);
    ASSERT_TRUE(head) << error.message();
    std::vector<std::uint8_t> chunk;
    EXPECT_FALSE(head->read(chunk));
    EXPECT_TRUE(chunk.empty());

    // The coding is known from the head, so the send itself fails and no exchange is handed out.
    EXPECT_EQ(session.send({"GET", url("/gzip"), {}, {}, {}}, error), nullptr);
    EXPECT_EQ(error, NetError::unsupportedEncoding);
}

TEST_F(HTTPServerTest, TheClientGivesUpOnASilentServerAndOnATransferOverItsLimit) {
    listen([](const std::shared_ptr<HTTPServerConnection>& connection, const HTTPRequestHead& head) {
        if (head.target == "/endless") {
            // 100000 parts with 10 ms after each last at least 1000 seconds, far beyond the
            // transfer limit. The answering thread stops at the first write that reports an error,
            // so it need not run through them all.
            std::vector<std::string> parts(100000, "data: {}\n\n");
            answerWith({200, {{"Transfer-Encoding", "chunked"}}}, parts,
                       [](std::size_t) { std::this_thread::sleep_for(10ms); })(connection, head);
        }
        // Anything else is never answered.
    });
    // The limit covers the head too, so it leaves a loaded machine's server
    // thread time to answer; the endless stream outlasts any limit.
    HTTPClientConfiguration configuration;
    configuration.transferLimit = 1500ms;
    HTTPClientSession session(configuration);
    std::error_code error;
    // The last field is this request's own idle limit. At 100 ms it strikes well before the 1500
    // ms for the whole transfer, so the error shows which of the two ended the send.
    HTTPClientRequest silent{"GET", url("/silent"), {}, {}, 100ms};
    EXPECT_EQ(session.send(silent, error), nullptr);
    EXPECT_EQ(error, NetError::idleTimedOut);

    auto endless = session.send({"GET", url("/endless"), {}, {}, {}}, error);
    ASSERT_TRUE(endless) << error.message();
    std::vector<std::uint8_t> chunk;
    // Data keeps arriving, so the idle limit does not apply. A normal end would leave the loop
    // with no error and fail the check below.
    do {
        error = endless->read(chunk);
    } while (!error && !chunk.empty());
    EXPECT_EQ(error, NetError::transferTimedOut);
}

TEST_F(HTTPServerTest, AnExchangeHandedOutBeforeItsHeadIsCancelledFromAnotherThreadAndTheSendReturns) {
    listen([](const std::shared_ptr<HTTPServerConnection>&, const HTTPRequestHead&) {
        // Never answered: only the cancel can end the send's wait.
    });
    HTTPClientSession session;
    std::shared_ptr<HTTPClientExchange> started;
    std::thread canceller;
    std::error_code error;
    // The callback given to send receives the exchange while send is still waiting for the head,
    // which gives another thread something to cancel.
    const auto sent = session.send({"GET", url("/silent"), {}, {}, {}}, error,
                                   [&](const std::shared_ptr<HTTPClientExchange>& exchange) {
                                       started = exchange;
                                       // The thread holds its own reference to the exchange. Its
                                       // pause lets the send get into its wait before the cancel
                                       // comes.
                                       canceller = std::thread([exchange] {
                                           std::this_thread::sleep_for(200ms);
                                           exchange->cancel();
                                       });
                                   });
    // Joined before anything can leave the scope, since destroying a thread that is still joinable
    // ends the program.
    canceller.join();
    EXPECT_NE(started, nullptr);
    EXPECT_EQ(sent, nullptr);
    EXPECT_EQ(error, NetError::cancelled);
}

// What has arrived by the time of a read goes out in that read, however
// many parts the server sent it in: the client's caller reads nothing
// before every part and the end are written, then takes them in one read.
TEST_F(HTTPServerTest, AReadHandsOutEveryPartThatHasArrivedAtOnce) {
    std::promise<void> written;
    auto allWritten = written.get_future();
    listen([&written](const std::shared_ptr<HTTPServerConnection>& connection, const HTTPRequestHead&) {
        ++answering;
        std::thread([connection, &written] {
            connection->writeHead({200, {{"Transfer-Encoding", "chunked"}}}, {});
            for (const std::string_view part : {"data: one\n\n", "data: two\n\n", "data: three\n\n"}) {
                connection->writeBody(textBytes(part), {});
            }
            // The parts are handed over without callbacks; only the end, the last write, is waited
            // for.
            std::promise<std::error_code> ended;
            connection->writeEnd([&ended](std::error_code error) { ended.set_value(error); });
            // Set only when the end was written without an error. After a failure the test's wait
            // of 5 seconds runs out and reports it, instead of a read of partial data.
            if (!ended.get_future().get()) {
                written.set_value();
            }
            connection->close();
            --answering;
        }).detach();
    });
    HTTPClientConfiguration configuration;
    // With the session's work done on its callers, nothing takes bytes in between the return of
    // send and the first read, so the parts can gather.
    configuration.runsOnCallers = true;
    HTTPClientSession session(configuration);
    std::error_code error;
    auto exchange = session.send({"GET", url("/events"), {}, {}, {}}, error);
    ASSERT_TRUE(exchange) << error.message();
    ASSERT_EQ(allWritten.wait_for(5s), std::future_status::ready);
    std::vector<std::uint8_t> chunk;
    ASSERT_FALSE(exchange->read(chunk));
    EXPECT_EQ(std::string(chunk.begin(), chunk.end()), "data: one\n\ndata: two\n\ndata: three\n\n");
    // The end is reported by a read of its own, after the one that carried all the data.
    ASSERT_FALSE(exchange->read(chunk));
    EXPECT_TRUE(chunk.empty());
}

} // namespace
} // namespace quorvel::platform::net
