#pragma once

#include "Platform/Net/HTTPMessage.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

// A loopback HTTP/1.1 server layer: an event-loop group, a listening socket
// and accepted connections that decode requests and encode responses.
// Requests are decoded by llhttp in strict mode; nothing of the network
// library shows through these types.
namespace quorvel::platform::net {

// A fixed number of threads that run every socket of the servers bound on
// it. Shutting down waits for the threads; the destructor shuts down too.
class EventLoopGroup {
public:
    explicit EventLoopGroup(std::size_t threads);
    ~EventLoopGroup();
    EventLoopGroup(const EventLoopGroup&) = delete;
    EventLoopGroup& operator=(const EventLoopGroup&) = delete;

    // Lets running work finish, then stops and joins the threads. Fails when
    // called from one of the group's own threads, which cannot join itself.
    std::error_code shutdownGracefully();
    std::size_t threadCount() const noexcept;

    struct Impl;
    Impl& impl() noexcept { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

struct HTTPServerLimits {
    std::size_t maximumTargetBytes = 8 * 1024;
    std::size_t maximumHeaderBytes = 64 * 1024;
    std::size_t maximumHeaderFields = 100;
    // "Expect: 100-continue" is answered only when the declared length is at
    // most this; otherwise the body rule of the handler decides.
    std::size_t maximumBodyBytes = 4 * 1024 * 1024;
    // A response write that moves no byte for this long closes the
    // connection; the write then fails with NetError::writeStalled.
    std::chrono::nanoseconds writeStallLimit = std::chrono::seconds(120);
    // Keep-alive servers that answer in order: after the end of a request
    // nothing more of the connection is read until the end of that
    // request's answer has been written, so pipelined requests wait their
    // turn. A closing client goes unnoticed while its answer is worked on.
    bool holdsRequestsWhileAnswering = false;
    // A connection that sends no byte for this long after it was accepted
    // is closed unanswered; zero waits for ever.
    std::chrono::nanoseconds firstByteLimit = std::chrono::seconds(5);
    // The connections served at once, in all and of one user (the owner of
    // the socket at the other end). Past a cap the connection that has
    // waited longest for a request (among that user's own when it is the
    // user's cap) is closed to make room; with none waiting, the new one is
    // closed. A connection waits from its start and from the end of each
    // answer until a request has wholly arrived. The total is also kept
    // below the process's descriptor limit.
    std::size_t maximumConnections = 1024;
    std::size_t maximumConnectionsPerUser = 512;
};

// What a connection's request decoding produces, in order, on the
// connection's own event-loop thread.
class HTTPServerInbound {
public:
    virtual ~HTTPServerInbound() = default;
    virtual void requestHead(HTTPRequestHead head) = 0;
    virtual void requestBody(std::span<const std::uint8_t> bytes) = 0;
    virtual void requestEnd() = 0;
    // The connection closed, by either side. Called once, last.
    virtual void inactive() = 0;
};

enum class HTTPResponsePart { head, body, end };

// A scheduled action on a connection's event loop; cancelling one that ran
// or was cancelled already does nothing.
class HTTPServerTimer {
public:
    virtual ~HTTPServerTimer() = default;
    virtual void cancel() = 0;
};

// One accepted connection. Writes and close may be called from any thread;
// they run on the connection's event loop in the order they were called.
// The completions run on the event loop.
class HTTPServerConnection {
public:
    using Completion = std::function<void(std::error_code)>;

    virtual ~HTTPServerConnection() = default;

    // On the event loop, before reading starts (in the listener's
    // initializer) or from the connection's own callbacks.
    virtual void setInbound(std::shared_ptr<HTTPServerInbound> inbound) = 0;
    // Sees every response part just before it is written, on the event loop.
    virtual void setOutboundObserver(std::function<void(HTTPResponsePart)> observer) = 0;
    virtual std::shared_ptr<HTTPServerTimer> schedule(std::chrono::nanoseconds delay,
                                                      std::function<void()> action) = 0;
    // Runs once the connection is closed (at once when it is already).
    virtual void whenClosed(std::function<void()> action) = 0;

    // A head with "Transfer-Encoding: chunked" makes every later body part
    // one chunk (an empty part writes nothing) and the end the last chunk;
    // otherwise body parts go out as they are.
    virtual void writeHead(HTTPResponseHead head, Completion done) = 0;
    virtual void writeBody(std::vector<std::uint8_t> bytes, Completion done) = 0;
    virtual void writeEnd(Completion done) = 0;
    // Closes both directions; pending writes fail with connectionClosed.
    virtual void close(std::function<void()> done = {}) = 0;

    virtual std::uint64_t identity() const noexcept = 0;

    // The inode of the socket at the other end of the (loopback) connection
    // as it was accepted, by which /proc names the processes that hold it;
    // none where it is not known.
    virtual std::optional<std::uint64_t> peerSocketInode() const noexcept { return std::nullopt; }
};

// A listening socket on a literal IPv4 or IPv6 loopback address.
class HTTPListener {
public:
    // Runs on the new connection's event loop before anything is read from
    // it; it installs the inbound side or closes the connection.
    using Initializer = std::function<void(const std::shared_ptr<HTTPServerConnection>&)>;

    virtual ~HTTPListener() = default;
    // Stops accepting and closes the socket; waits until it is closed unless
    // called on the group's own thread.
    virtual void close() = 0;
    virtual std::uint16_t port() const noexcept = 0;
    // The accepted connections still open.
    virtual std::size_t connectionCount() const = 0;

    static std::shared_ptr<HTTPListener> bind(EventLoopGroup& group, const std::string& host,
                                              std::uint16_t port, int backlog, HTTPServerLimits limits,
                                              Initializer initializer, std::error_code& error);
};

} // namespace quorvel::platform::net
