#pragma once

#include "Platform/Net/HTTPMessage.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

// An HTTP/1.1 client for upstream servers on the loopback interface: plain
// HTTP to a literal 127.0.0.1 or [::1] only, no name lookup, no proxy, no
// cookies, no stored credentials, no cache and redirects never followed (a
// 3xx reply reaches the caller as it is). Replies are decoded by llhttp; a
// reply body is read as it arrives.
namespace quorvel::platform::net {

struct HTTPClientConfiguration {
    // Longest wait for the next bytes of a reply.
    std::chrono::nanoseconds idleTimeout = std::chrono::seconds(120);
    // Longest time for a whole exchange, a long reply stream included.
    std::chrono::nanoseconds transferLimit = std::chrono::seconds(120);
    // The exchanges' work runs on the threads that wait for them (a send
    // waiting for its head, a read waiting for bytes) rather than on a
    // thread of the session's own: a caller that does one exchange at a
    // time then never hands its request to another thread and waits to be
    // woken with the reply. Nothing else changes; a kept connection is
    // still closed when its time is up.
    bool runsOnCallers = false;
};

struct HTTPClientRequest {
    std::string method = "GET";
    // "http://127.0.0.1:<port>/<path and query>" or "http://[::1]:<port>/...".
    std::string url;
    // Sent as given; "Host" and "Content-Length" are added when missing.
    HTTPHeaders headers;
    std::vector<std::uint8_t> body;
    // Replaces the session's idle time-out for this request.
    std::optional<std::chrono::nanoseconds> idleTimeout;
};

// One request and its reply. Reading blocks the calling thread; cancelling
// may come from any thread. Once the whole reply has arrived, its connection
// goes back to the session for a later request if the server keeps it open
// (HTTP/1.1 without "Connection: close", a body not ended by the close, no
// bytes after the reply, and a request that did not ask for the close); a
// cancel after that, which is how callers say they are done, leaves it so.
// Any other end of an exchange closes the connection: a failure, a time-out,
// or a cancel while the reply is still arriving or paused for the reader.
class HTTPClientExchange {
public:
    virtual ~HTTPClientExchange() = default;
    virtual const HTTPResponseHead& head() const noexcept = 0;
    // The next bytes of the reply body. An empty chunk without an error
    // means the body has ended.
    virtual std::error_code read(std::vector<std::uint8_t>& chunk) = 0;
    virtual void cancel() = 0;
};

// Owns the thread that runs its exchanges (unless they run on their
// callers), and the connections kept for reuse: at most 4 to each address
// and port, each closed 2 seconds after its last reply. A send uses the most recently kept one that the
// server has neither closed nor written to meanwhile, else connects anew; a request that fails is not sent
// again. Invalidating the session, or destroying it, cancels every exchange still running and closes the kept
// connections.
class HTTPClientSession {
public:
    explicit HTTPClientSession(HTTPClientConfiguration configuration = {});
    ~HTTPClientSession();
    HTTPClientSession(const HTTPClientSession&) = delete;
    HTTPClientSession& operator=(const HTTPClientSession&) = delete;

    // Sends the request and waits for the reply's head. `started`, when
    // given, is handed the exchange before the wait, so that another thread
    // can cancel it, which ends the wait.
    std::shared_ptr<HTTPClientExchange>
    send(const HTTPClientRequest& request, std::error_code& error,
         const std::function<void(const std::shared_ptr<HTTPClientExchange>&)>& started = {});
    // Cancels every running exchange; later sends fail with cancelled.
    void invalidate();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace quorvel::platform::net
