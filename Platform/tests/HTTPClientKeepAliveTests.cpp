/*
 * Runs an HTTP client session against a small server in the same process and judges connection
 * reuse from the server's side. The fixture binds a listener on a free local port, gives each
 * accepted connection an Inbound that answers by path, and counts connections accepted and closed.
 * The tests fetch paths through a session and then compare those counts, since a reused connection
 * leaves the accepted count as it was. Server callbacks and the test thread share the lists and
 * the close count, which are guarded by one mutex. The fixture is built anew for each test, so the
 * counts start at zero there.
 */
#include "Platform/Net/HTTPClient.hpp"
#include "Platform/Net/HTTPServer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::platform::net {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

// A keep-alive server that counts the connections it accepts and sees
// closed. What it answers depends on the request's path:
//   /keep        a 2-byte body, connection left open
//   /close-said  the same with "Connection: close", connection left open
//   /eof         a body that ends with the connection
//   /extra       a 2-byte body followed by bytes of no reply
//   /held        the head only; the rest when the test releases it
class HTTPClientKeepAliveTest : public ::testing::TestWithParam<bool> {
protected:
    class Inbound final : public HTTPServerInbound {
    public:
        // Holds the connection weakly: the connection is handed this object, and a strong pointer
        // back would let the two keep each other alive.
        Inbound(HTTPClientKeepAliveTest& test, std::weak_ptr<HTTPServerConnection> connection)
            : test_(test), connection_(std::move(connection)) {}

        // A kept connection carries several requests, so each head replaces the path of the one
        // before; requestEnd answers by the latest.
        void requestHead(HTTPRequestHead head) override { path_ = head.target; }
        void requestBody(std::span<const std::uint8_t>) override {}
        void requestEnd() override {
            if (auto connection = connection_.lock()) {
                test_.answer(connection, path_);
            }
        }
        void inactive() override { test_.sawClose(); }

    private:
        HTTPClientKeepAliveTest& test_;
        std::weak_ptr<HTTPServerConnection> connection_;
        std::string path_;
    };

    void SetUp() override {
        std::error_code error;
        // Port 0 lets the system pick a free port; url() asks the listener which one it got.
        listener_ = HTTPListener::bind(
            group_, "127.0.0.1", 0, 32, {},
            [this](const std::shared_ptr<HTTPServerConnection>& connection) {
                {
                    std::lock_guard lock(mutex_);
                    // Entries are weak and never removed, so the size of this list is the number
                    // of connections ever accepted, not the number still open.
                    connections_.push_back(connection);
                }
                connection->setInbound(std::make_shared<Inbound>(*this, connection));
            },
            error);
        ASSERT_FALSE(error) << error.message();
    }

    void TearDown() override {
        // The listener goes first, so the list copied below is not outgrown by newcomers.
        listener_->close();
        std::vector<std::weak_ptr<HTTPServerConnection>> connections;
        {
            std::lock_guard lock(mutex_);
            connections = connections_;
        }
        // Closing happens on a copy with the mutex released, because a close is reported through
        // sawClose, which takes the same mutex; std::mutex cannot be locked twice by one thread.
        for (const auto& entry : connections) {
            if (auto connection = entry.lock()) {
                connection->close();
            }
        }
    }

    void answer(const std::shared_ptr<HTTPServerConnection>& connection, const std::string& path) {
        const auto ignore = [](std::error_code) {};
        const HTTPHeaders twoBytes = {{"Content-Length", "2"}};
        if (path == "/held") {
            // Held before the head goes out, so a client that has the head
            // can release it.
            {
                std::lock_guard lock(mutex_);
                held_.push_back(connection);
            }
            connection->writeHead({200, twoBytes}, ignore);
            return;
        }
        if (path == "/eof") {
            // No Content-Length and no chunked coding, so only the close can tell the client where
            // this body ends.
            connection->writeHead({200, {}}, ignore);
            // Closed once the body is out, or close would drop it.
            connection->writeBody(bytesOf("ok"), [connection](std::error_code) { connection->close(); });
            return;
        }
        HTTPResponseHead head{200, twoBytes};
        if (path == "/close-said") {
            head.headers.emplace_back("Connection", "close");
        }
        connection->writeHead(head, ignore);
        // The head announces 2 bytes, so for /extra the reply is complete after "ok". The surplus
        // is shaped like a whole reply on purpose: a client that reused the connection could take
        // it for the answer to its next request.
        connection->writeBody(
            bytesOf(path == "/extra" ? "okHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n" : "ok"), ignore);
        connection->writeEnd(ignore);
    }

    void sawClose() {
        {
            std::lock_guard lock(mutex_);
            ++closed_;
        }
        changed_.notify_all();
    }

    std::size_t accepted() {
        std::lock_guard lock(mutex_);
        return connections_.size();
    }

    // The count is a total since the test began, so a test waiting for its second close asks for
    // 2. A limit of zero checks the present count without waiting.
    bool closedWithin(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return closed_ >= count; });
    }

    // Needs at least one accepted connection, as back() on an empty vector is undefined. The
    // result is null when that connection is already gone.
    std::shared_ptr<HTTPServerConnection> latest() {
        std::lock_guard lock(mutex_);
        return connections_.back().lock();
    }

    // Ends every answer the server holds.
    void release() {
        std::vector<std::weak_ptr<HTTPServerConnection>> held;
        {
            std::lock_guard lock(mutex_);
            // Swapping empties the list, so a later release() does not end the same answers twice,
            // and the writes below run without the mutex.
            held.swap(held_);
        }
        for (const auto& entry : held) {
            if (auto connection = entry.lock()) {
                connection->writeBody(bytesOf("ok"), [](std::error_code) {});
                connection->writeEnd([](std::error_code) {});
            }
        }
    }

    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(listener_->port()) + std::string(path);
    }

    std::shared_ptr<HTTPClientExchange> send(HTTPClientSession& session, std::string_view path,
                                             HTTPHeaders headers = {}) {
        std::error_code error;
        auto exchange = session.send({"GET", url(path), std::move(headers), {}, {}}, error);
        // This check does not stop the test, so a failed send returns null to the caller, which
        // has to look before using it.
        EXPECT_TRUE(exchange) << path << ": " << error.message();
        return exchange;
    }

    // The whole body, then the cancel with which callers say they are done.
    static std::string readToEnd(HTTPClientExchange& exchange) {
        std::string body;
        std::vector<std::uint8_t> chunk;
        for (;;) {
            if (const std::error_code error = exchange.read(chunk)) {
                ADD_FAILURE() << error.message();
                break;
            }
            // An empty chunk without an error marks the end of the body.
            if (chunk.empty()) {
                break;
            }
            body.append(chunk.begin(), chunk.end());
        }
        // Reached after a complete body, this cancel must not cost the connection; the tests that
        // expect reuse depend on that.
        exchange.cancel();
        return body;
    }

    // Each case runs with the session's own thread and on its callers.
    static HTTPClientConfiguration configuration() {
        HTTPClientConfiguration configuration;
        configuration.runsOnCallers = GetParam();
        return configuration;
    }

    std::string fetch(HTTPClientSession& session, std::string_view path) {
        const auto exchange = send(session, path);
        // A failed send becomes an empty string, so a comparison with "ok" fails instead of a null
        // pointer being followed.
        return exchange ? readToEnd(*exchange) : std::string();
    }

    // Declared before the listener and so destroyed after it, because the listener is bound to
    // this group.
    EventLoopGroup group_{2};
    std::shared_ptr<HTTPListener> listener_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::weak_ptr<HTTPServerConnection>> connections_;
    std::vector<std::weak_ptr<HTTPServerConnection>> held_;
    std::size_t closed_ = 0;
};

TEST_P(HTTPClientKeepAliveTest, ExchangesInARowShareOneConnection) {
    HTTPClientSession session(configuration());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(fetch(session, "/keep"), "ok");
    }
    EXPECT_EQ(accepted(), 1u);
}

TEST_P(HTTPClientKeepAliveTest, AReplyThatMayNotLeaveItsConnectionOpenMakesTheNextExchangeConnectAnew) {
    struct Row {
        std::string name;
        std::string path;
        HTTPHeaders request;
        bool readToTheEnd;
        std::string body;
        // New connections made by the row's exchange and the /keep fetch after it together: 1 when
        // they share one, 2 when the second had to connect anew.
        std::size_t connections;
    };
    const std::vector<Row> rows = {
        {"a reply that leaves it open", "/keep", {}, true, "ok", 1},
        {"a request that asked to close", "/keep", {{"Connection", "close"}}, true, "ok", 2},
        {"a reply that said it closes", "/close-said", {}, true, "ok", 2},
        {"a body ended by the close", "/eof", {}, true, "ok", 2},
        {"bytes after the reply", "/extra", {}, true, "ok", 2},
        {"a cancel before the end", "/held", {}, false, "", 2},
    };
    for (const Row& row : rows) {
        // The count runs on across rows, so each row is judged by the difference. The first row
        // takes it from 0 to 1, the second from 1 to 3, which is 2 for that row.
        const std::size_t before = accepted();
        {
            // A session of its own for each row, so that no row can start on a connection kept
            // from the one before.
            HTTPClientSession session(configuration());
            const auto first = send(session, row.path, row.request);
            ASSERT_TRUE(first);
            if (row.readToTheEnd) {
                EXPECT_EQ(readToEnd(*first), row.body) << row.name;
            } else {
                // The head has arrived but its two body bytes have not, and the server is never
                // told to release them.
                first->cancel();
            }
            EXPECT_EQ(fetch(session, "/keep"), "ok") << row.name;
        }
        EXPECT_EQ(accepted() - before, row.connections) << row.name;
    }
}

TEST_P(HTTPClientKeepAliveTest, AKeptConnectionTheServerClosedIsNotUsed) {
    HTTPClientSession session(configuration());
    EXPECT_EQ(fetch(session, "/keep"), "ok");
    latest()->close();
    // Waits until the server side reports the close, so the next fetch does not race with it.
    ASSERT_TRUE(closedWithin(1, 10s));
    EXPECT_EQ(fetch(session, "/keep"), "ok");
    EXPECT_EQ(accepted(), 2u);
}

TEST_P(HTTPClientKeepAliveTest, AConnectionIsKeptForTwoSecondsAtMost) {
    HTTPClientSession session(configuration());
    EXPECT_EQ(fetch(session, "/keep"), "ok");
    // 200 ms beyond the two seconds, as slack for the timer.
    std::this_thread::sleep_for(2200ms);
    // Closed by the client when its time was up, not when next looked at.
    EXPECT_TRUE(closedWithin(1, 0ms));
    EXPECT_EQ(fetch(session, "/keep"), "ok");
    EXPECT_EQ(accepted(), 2u);
}

TEST_P(HTTPClientKeepAliveTest, ExchangesAtTheSameTimeEachHaveTheirOwnConnection) {
    HTTPClientSession session(configuration());
    const auto both = [&] {
        const auto first = send(session, "/held");
        const auto second = send(session, "/held");
        ASSERT_TRUE(first && second);
        // Released only after both sends have returned, so neither connection was free while the
        // other exchange was being started.
        release();
        EXPECT_EQ(readToEnd(*first), "ok");
        EXPECT_EQ(readToEnd(*second), "ok");
    };
    both();
    EXPECT_EQ(accepted(), 2u);
    // Both were kept, and each goes to one exchange.
    both();
    EXPECT_EQ(accepted(), 2u);
}

TEST_P(HTTPClientKeepAliveTest, InvalidatingOrDestroyingTheSessionClosesTheKeptConnections) {
    HTTPClientSession invalidated(configuration());
    EXPECT_EQ(fetch(invalidated, "/keep"), "ok");
    invalidated.invalidate();
    // Well before the kept connection's time would be up.
    EXPECT_TRUE(closedWithin(1, 1s));
    std::error_code error;
    // An invalidated session refuses new work: the send gives null and reports a cancel.
    EXPECT_EQ(invalidated.send({"GET", url("/keep"), {}, {}, {}}, error), nullptr);
    EXPECT_EQ(error, NetError::cancelled);

    {
        HTTPClientSession destroyed(configuration());
        EXPECT_EQ(fetch(destroyed, "/keep"), "ok");
    }
    // Two, because the close of the first session's connection is already counted.
    EXPECT_TRUE(closedWithin(2, 1s));
}

INSTANTIATE_TEST_SUITE_P(Threads, HTTPClientKeepAliveTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "OnCallers" : "OnItsOwnThread";
                         });

} // namespace
} // namespace quorvel::platform::net
