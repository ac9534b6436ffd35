#pragma once

#include "Platform/SecretBytes/SecretBytes.hpp"
#include "Platform/XPC/XPCError.hpp"
#include "Platform/XPC/XPCInterface.hpp"
#include "Platform/XPC/XPCRuntime.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace quorvel::platform {

namespace detail {
struct XPCAcceptedSocket;
} // namespace detail

class XPCConnection;

// The process on the other end, as the kernel saw it when the connection was
// made (SO_PEERCRED), never as the peer describes itself. The start time
// (clock ticks after boot, as /proc reports it) pins the process against
// reuse of its pid. At the client end it is the process that set up the
// service's socket: the service manager when it passed the socket on.
struct XPCPeer {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::uint64_t startTime = 0;

    friend bool operator==(const XPCPeer&, const XPCPeer&) = default;
};

// Whether the peer's process still runs under its pid: false once it has
// gone, also when another process has got the pid since. A decision about a
// peer made from /proc/PID holds only when this holds after it.
bool isRunning(const XPCPeer& peer);

// An incoming call: the method and its data argument, if it takes one.
struct XPCCall {
    std::string method;
    std::optional<SecretBytes> data;
};

// What a call comes back with: optional data and an optional error.
struct XPCResult {
    std::optional<SecretBytes> data;
    std::optional<XPCError> error;
};

using XPCReplyHandler = std::function<void(XPCResult result)>;

// The answer to one incoming call. Copies share one reply: the first send of
// any copy goes to the caller, later ones are logged and dropped. When the
// last copy goes without a send, the caller gets replyInvalid. Safe from any
// thread, also after the connection has ended (the reply then goes nowhere).
class XPCReply {
public:
    void operator()(std::optional<SecretBytes> data, std::optional<XPCError> error = std::nullopt) const;
    void send(XPCResult result) const;
    bool hasReplied() const noexcept;

    struct State;
    explicit XPCReply(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}

private:
    std::shared_ptr<State> state_;
};

using XPCCallHandler = std::function<void(XPCCall call, XPCReply reply)>;

// How long a service end waits for its peer, and how many peers a listener
// serves at once. A peer that has not finished its greeting within
// `greeting`, that stops in the middle of a message for `stall`, or that
// sits with no call outstanding in either direction for `idle` is closed;
// a call waiting for its reply (an approval, say) is never idle.
struct XPCConnectionLimits {
    std::chrono::milliseconds greeting{5000};
    std::chrono::milliseconds stall{30000};
    std::chrono::milliseconds idle{600000};
    // Above these the listener closes the connection that has been idle
    // longest, or turns the new one away when none is idle. The total is
    // also kept below the process's descriptor limit.
    std::size_t connections = 1024;
    std::size_t connectionsPerUser = 512;
};

// One connection between two processes over a Unix stream socket: the client
// end made by `toService`, or the service end handed to a listener's accept
// handler. Either end may export an interface and call the other's.
//
// Configure it, then `resume`; the setters throw std::logic_error after
// that. Handlers, reply handlers and the interruption and invalidation
// handlers of one connection run one at a time on its serial executor.
//
// A resumed connection lives until it is invalidated, by `invalidate`, by
// the other end, or by a malformed message, an unknown method or a wrongly
// typed argument from the other end; dropping the last reference does not
// end it. Invalidation fails the calls in flight with connectionInvalidated,
// runs the invalidation handler and lets go of every handler. The client end
// of a service whose process goes away is interrupted instead: its calls in
// flight fail with connectionInterrupted, the interruption handler runs, and
// its next call connects again. Every call's reply handler runs exactly once.
class XPCConnection : public std::enable_shared_from_this<XPCConnection> {
public:
    // A client of the service `serviceName` (see XPCServiceSocket).
    static std::shared_ptr<XPCConnection> toService(XPCRuntime& runtime, std::string serviceName);
    // The service end of an accepted socket; for XPCListener.
    static std::shared_ptr<XPCConnection> accepted(const std::shared_ptr<detail::XPCRuntimeCore>& runtime,
                                                   std::string serviceName,
                                                   detail::XPCAcceptedSocket&& socket,
                                                   const XPCConnectionLimits& limits);

    ~XPCConnection();
    XPCConnection(const XPCConnection&) = delete;
    XPCConnection& operator=(const XPCConnection&) = delete;

    // The interface this end serves and the handler of its calls. Without
    // one, any call from the other end invalidates the connection.
    void setExportedInterface(XPCInterface interface, XPCCallHandler handler);
    // The interface of the other end; calls are checked against it.
    void setRemoteInterface(XPCInterface interface);
    // The identifier this end states in its greeting. The other end cannot
    // check it; it counts only for a peer whose group the kernel vouches for
    // (our own set-group-ID programs).
    void setStatedIdentifier(std::string identifier);
    // The token this end carries in its greeting: 1 to 255 bytes. Throws
    // std::invalid_argument otherwise.
    void setToken(SecretBytes token);
    // A client end: the service is at `path` itself rather than where its
    // name puts it; the server is still checked as at any other path.
    void setSocketPath(std::filesystem::path path);
    // A client end: the service is at XPCServiceSocket::protectedPath in
    // `folder`, and only a server whose group (SO_PEERCRED) is `group` is
    // accepted; any other gets nothing, not even the greeting.
    void setProtectedService(std::filesystem::path folder, gid_t group);
    void setInterruptionHandler(std::function<void()> handler);
    void setInvalidationHandler(std::function<void()> handler);
    // Runs on the connection's executor each time the other end's greeting
    // arrives: for a client, once the service has accepted the connection.
    void setGreetingHandler(std::function<void()> handler);

    // Starts the connection (a client connects now). Again: nothing.
    void resume();
    // Ends the connection for good. Safe from any thread, any number of times.
    void invalidate();
    // Instead of `resume`, at the service end: tells the peer why it is
    // turned away, in the one message it gets, and ends the connection. Its
    // calls fail with `error`. Nothing once resumed or invalidated.
    void refuse(XPCError error);

    // Calls `method` of the remote interface; `onReply` runs once on this
    // connection's executor. A call outside the remote interface, with a
    // data argument the method does not take (or without one it needs), or
    // before `resume` fails with invalidCall; one too large for a frame or
    // for the method's largest argument with messageTooLarge. Nothing of
    // either is sent.
    void call(std::string method, std::optional<SecretBytes> data, XPCReplyHandler onReply);

    const std::string& serviceName() const noexcept;
    // Unique among the connections of this process.
    std::uint64_t identifier() const noexcept;
    bool isServiceEnd() const noexcept;
    // The process on the other end; none before a client has connected.
    std::optional<XPCPeer> peer() const;
    // The interface the other end says it exports, from its first message;
    // none before that message and when it exports none.
    // Test hook: a test sees what the other end stated.
    std::optional<std::string> peerExportedInterface() const;
    // The identifier the other end states in its first message; none before
    // that message and when it states none.
    std::optional<std::string> peerStatedIdentifier() const;
    // The token the other end carries in its first message; none before that
    // message and when it carries none.
    std::optional<SecretBytes> peerToken() const;
    bool isInvalidated() const;
    // Since when no call has been outstanding in either direction (the last
    // byte received or reply sent); none while one is.
    std::optional<std::chrono::steady_clock::time_point> idleSince() const;
    // The socket of the last server refused for its group, if one was.
    std::optional<std::filesystem::path> refusedService() const;

    // The connection whose call is being handled on this thread: set only
    // while a call handler runs, or inside a CurrentScope.
    static std::shared_ptr<XPCConnection> current() noexcept;

    // Makes `connection` the one `current` answers on this thread while the
    // scope lives: for a handler that hands a call's work to another thread,
    // where whatever asks who called must still find the caller.
    class CurrentScope {
    public:
        explicit CurrentScope(std::shared_ptr<XPCConnection> connection) noexcept;
        ~CurrentScope();
        CurrentScope(const CurrentScope&) = delete;
        CurrentScope& operator=(const CurrentScope&) = delete;

    private:
        std::shared_ptr<XPCConnection> connection_;
        XPCConnection* previous_;
    };

    struct Impl;

private:
    struct ConstructionKey {};

public:
    XPCConnection(ConstructionKey, std::unique_ptr<Impl> impl);

private:
    friend struct XPCReply::State;

    static std::shared_ptr<XPCConnection> make(std::unique_ptr<Impl> impl);
    // Sends a reply to call `id` of the socket session `session`.
    void sendReply(std::uint64_t session, std::uint64_t id, XPCResult result);

    std::unique_ptr<Impl> impl_;
};

} // namespace quorvel::platform
