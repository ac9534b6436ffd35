#include "Platform/XPC/XPCConnection.hpp"

#include "Platform/Log/Log.hpp"
#include "Platform/XPC/XPCServiceSocket.hpp"
#include "Platform/XPC/XPCWire.hpp"
#include "Platform/XPC/detail/XPCRuntimeCore.hpp"
#include "Platform/XPC/detail/XPCSocket.hpp"

#include <asio/bind_executor.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/strand.hpp>

#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <unistd.h>
#include <utility>

namespace quorvel::platform {

namespace {

using Strand = asio::strand<asio::io_context::executor_type>;

thread_local XPCConnection* currentConnection = nullptr;

// Marks the connection whose call this thread handles, for `current`.
class CurrentConnectionScope {
public:
    explicit CurrentConnectionScope(XPCConnection* connection) noexcept
        : previous_(std::exchange(currentConnection, connection)) {}
    ~CurrentConnectionScope() { currentConnection = previous_; }
    CurrentConnectionScope(const CurrentConnectionScope&) = delete;
    CurrentConnectionScope& operator=(const CurrentConnectionScope&) = delete;

private:
    XPCConnection* previous_;
};

// Runs code of the layer's users or of an Asio completion: nothing thrown
// there may reach the I/O threads.
template <class Work>
void guarded(std::string_view what, Work&& work) noexcept {
    try {
        work();
    } catch (const std::exception& error) {
        detail::xpcLog().fault(std::string(what) + " failed: " + error.what());
    } catch (...) {
        detail::xpcLog().fault(std::string(what) + " failed");
    }
}

} // namespace

struct XPCReply::State {
    State(std::weak_ptr<XPCConnection> owner, std::uint64_t sessionNumber, std::uint64_t callId,
          std::string methodName)
        : connection(std::move(owner)), session(sessionNumber), id(callId), method(std::move(methodName)) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    ~State() {
        if (!replied.load()) {
            guarded("Answering a dropped reply", [&] {
                detail::xpcLog().error("The handler of " + method + " let go of its reply without answering");
                send(XPCResult{std::nullopt, makeXPCError(XPCErrorCode::replyInvalid,
                                                          "The service did not answer the request.")});
            });
        }
    }

    void send(XPCResult result) {
        if (replied.exchange(true)) {
            detail::xpcLog().error("A second reply to " + method + " was dropped");
            return;
        }
        if (auto owner = connection.lock()) {
            owner->postReply(session, id, std::move(result));
        }
    }

    std::weak_ptr<XPCConnection> connection;
    std::uint64_t session;
    std::uint64_t id;
    std::string method;
    std::atomic<bool> replied{false};
};

bool isRunning(const XPCPeer& peer) {
    return peer.pid > 0 && detail::processStartTime(peer.pid) == peer.startTime;
}

void XPCReply::operator()(std::optional<SecretBytes> data, std::optional<XPCError> error) const {
    send(XPCResult{std::move(data), std::move(error)});
}

void XPCReply::send(XPCResult result) const {
    state_->send(std::move(result));
}

bool XPCReply::hasReplied() const noexcept {
    return state_->replied.load();
}

struct XPCConnection::Impl {
    Impl(std::shared_ptr<detail::XPCRuntimeCore> runtimeCore, std::string service, bool isServiceEnd)
        : core(std::move(runtimeCore)), serviceName(std::move(service)), serviceEnd(isServiceEnd),
          identifier(core->nextIdentifier()) {
        if (asio::io_context* io = core->io()) {
            strand.emplace(asio::make_strand(io->get_executor()));
        }
    }

    // Runs `work` on the connection's executor, holding the connection;
    // false once the runtime is gone.
    template <class Work>
    bool post(Work work) {
        const std::lock_guard lock(mutex);
        if (!strand) {
            return false;
        }
        asio::post(*strand, [self = owner->shared_from_this(), work = std::move(work)]() mutable {
            self->impl_->guardedIO("An XPC connection task", work);
        });
        return true;
    }

    // Runs the layer's own work on the executor: a failure there (memory,
    // say) would leave the connection stuck, so it ends the connection.
    template <class Work>
    void guardedIO(std::string_view what, Work&& work) noexcept {
        try {
            work();
        } catch (const std::exception& error) {
            detail::xpcLog().fault(std::string(what) + " failed: " + error.what());
            guarded("Ending a failed connection", [&] { teardown(); });
        } catch (...) {
            detail::xpcLog().fault(std::string(what) + " failed");
            guarded("Ending a failed connection", [&] { teardown(); });
        }
    }

    // Configuration ends with `resume`; an invalidated connection keeps no
    // handlers, so it takes none. Setters swap, so a replaced handler goes
    // once the lock is released.
    template <class Change>
    void configure(Change change) {
        const std::lock_guard lock(mutex);
        if (resumed) {
            throw std::logic_error("XPC connection already resumed");
        }
        if (!invalidated) {
            change();
        }
    }

    template <class Handler>
    auto onStrand(Handler handler) {
        return asio::bind_executor(*strand, std::move(handler));
    }

    std::string describePeer() const {
        const std::lock_guard lock(mutex);
        std::string text = "service " + serviceName;
        if (peer) {
            text += " (process " + std::to_string(peer->pid) + ")";
        }
        return text;
    }

    XPCError connectionError(XPCErrorCode code) const {
        return makeXPCError(code, code == XPCErrorCode::connectionInterrupted
                                      ? "The connection to " + serviceName + " was interrupted."
                                      : "The connection to " + serviceName + " was invalidated.");
    }

    // Everything below runs on the connection's executor.

    bool connect() {
        std::error_code error;
        const auto path = XPCServiceSocket::path(serviceName, error);
        if (!path) {
            detail::xpcLog().error("Cannot reach service " + serviceName + ": " + error.message());
            return false;
        }
        const int fd = detail::makeStreamSocket(error);
        if (fd < 0) {
            detail::xpcLog().error("Cannot reach service " + serviceName + ": " + error.message());
            return false;
        }
        auto descriptor = std::make_unique<asio::posix::stream_descriptor>(strand->get_inner_executor(), fd);
        const auto address = detail::socketAddress(*path);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
            detail::xpcLog().info("Cannot connect to service " + serviceName + ": " +
                                  detail::lastError().message());
            return false;
        }
        const auto servicePeer = detail::peerOfSocket(fd, error);
        if (!servicePeer) {
            detail::xpcLog().error("Cannot identify the process serving " + serviceName + ": " +
                                   error.message());
            return false;
        }
        if (servicePeer->uid != ::getuid()) {
            detail::xpcLog().error("Refused service " + serviceName + " served by process " +
                                   std::to_string(servicePeer->pid) + " of user " +
                                   std::to_string(servicePeer->uid));
            return false;
        }
        {
            const std::lock_guard lock(mutex);
            peer = servicePeer;
            peerInterface.reset();
            peerIdentifier.reset();
        }
        socket = std::move(descriptor);
        startSession();
        return true;
    }

    void startSession() {
        ++session;
        helloReceived = false;
        enqueue(XPCWire::Hello{exportedInterface ? std::optional<std::string>(exportedInterface->name())
                                                 : std::nullopt,
                               statedIdentifier});
        readHeader();
    }

    bool isCurrent(std::uint64_t expected) const noexcept { return expected == session && socket; }

    void readHeader() {
        if (!socket || closeWhenFlushed) {
            return;
        }
        asio::async_read(*socket, asio::buffer(header),
                         onStrand([self = owner->shared_from_this(), current = session](std::error_code error,
                                                                                        std::size_t) {
                             self->impl_->guardedIO("Reading an XPC message",
                                                    [&] { self->impl_->onHeader(current, error); });
                         }));
    }

    void onHeader(std::uint64_t current, std::error_code error) {
        if (!isCurrent(current)) {
            return;
        }
        if (error) {
            peerClosed();
            return;
        }
        const std::size_t length = XPCWire::bodyLength(header);
        if (length == 0) {
            violation("an empty frame");
            return;
        }
        auto self = owner->shared_from_this();
        if (length > XPCWire::maximumFrameSize) {
            // Never allocated: only the kind and id are read, to answer a call.
            const std::size_t prefixLength = std::min(length, XPCWire::callPrefixSize);
            prefix.fill(0);
            asio::async_read(*socket, asio::buffer(prefix.data(), prefixLength),
                             onStrand([self, current, length](std::error_code readError, std::size_t) {
                                 self->impl_->guardedIO("Reading an XPC message", [&] {
                                     self->impl_->onOversizedPrefix(current, readError, length);
                                 });
                             }));
            return;
        }
        body = SecretBytes(length);
        asio::async_read(*socket, asio::buffer(body.data(), body.size()),
                         onStrand([self, current](std::error_code readError, std::size_t) {
                             self->impl_->guardedIO("Reading an XPC message",
                                                    [&] { self->impl_->onBody(current, readError); });
                         }));
    }

    void onOversizedPrefix(std::uint64_t current, std::error_code error, std::size_t length) {
        if (!isCurrent(current)) {
            return;
        }
        if (error) {
            peerClosed();
            return;
        }
        detail::xpcLog().error("Ending a connection of " + describePeer() + ": a message of " +
                               std::to_string(length) + " bytes exceeds the limit of " +
                               std::to_string(XPCWire::maximumFrameSize));
        const auto id = XPCWire::callIdentifier(prefix);
        if (!id) {
            teardown();
            return;
        }
        closeWhenFlushed = true;
        enqueue(XPCWire::Reply{
            *id, std::nullopt,
            makeXPCError(XPCErrorCode::messageTooLarge, "The request exceeds the size limit.")});
    }

    void onBody(std::uint64_t current, std::error_code error) {
        if (!isCurrent(current)) {
            return;
        }
        if (error) {
            peerClosed();
            return;
        }
        auto message = XPCWire::decodeBody(body.span());
        body.clear();
        if (!message) {
            violation("a malformed message");
            return;
        }
        handleMessage(std::move(*message));
        if (isCurrent(current)) {
            readHeader();
        }
    }

    void handleMessage(XPCWire::Message message) {
        if (!helloReceived) {
            auto* hello = std::get_if<XPCWire::Hello>(&message);
            if (hello == nullptr) {
                violation("a message before the greeting");
                return;
            }
            helloReceived = true;
            const std::lock_guard lock(mutex);
            peerInterface = std::move(hello->exportedInterface);
            peerIdentifier = std::move(hello->statedIdentifier);
            return;
        }
        if (auto* call = std::get_if<XPCWire::Call>(&message)) {
            dispatch(std::move(*call));
        } else if (auto* reply = std::get_if<XPCWire::Reply>(&message)) {
            deliverReply(std::move(*reply));
        } else {
            violation("a second greeting");
        }
    }

    void dispatch(XPCWire::Call call) {
        const XPCMethod* method = exportedInterface ? exportedInterface->method(call.method) : nullptr;
        if (method == nullptr) {
            violation("a call of the unknown method " + call.method);
            return;
        }
        if (method->takesData != call.data.has_value()) {
            violation("a wrongly typed argument of " + call.method);
            return;
        }
        XPCReply reply(
            std::make_shared<XPCReply::State>(owner->weak_from_this(), session, call.id, call.method));
        const CurrentConnectionScope scope(owner);
        try {
            callHandler(XPCCall{call.method, std::move(call.data)}, reply);
        } catch (const std::exception& error) {
            detail::xpcLog().fault("The handler of " + call.method + " failed: " + error.what());
            if (!reply.hasReplied()) {
                reply(std::nullopt,
                      makeXPCError(XPCErrorCode::replyInvalid, "The service failed the request."));
            }
        } catch (...) {
            detail::xpcLog().fault("The handler of " + call.method + " failed");
            if (!reply.hasReplied()) {
                reply(std::nullopt,
                      makeXPCError(XPCErrorCode::replyInvalid, "The service failed the request."));
            }
        }
    }

    void deliverReply(XPCWire::Reply reply) {
        const auto entry = pending.find(reply.id);
        if (entry == pending.end()) {
            violation("a reply to no call");
            return;
        }
        XPCReplyHandler handler = std::move(entry->second);
        pending.erase(entry);
        guarded("A reply handler", [&] {
            handler(XPCResult{std::move(reply.data), std::move(reply.error)});
        });
    }

    void sendCall(std::string method, std::optional<SecretBytes> data, XPCReplyHandler onReply) {
        // After an interruption the client end connects again.
        if (!tornDown && !socket && !connect()) {
            teardown();
        }
        if (tornDown || !socket) {
            guarded("A reply handler", [&] {
                onReply(XPCResult{std::nullopt, connectionError(XPCErrorCode::connectionInvalidated)});
            });
            return;
        }
        XPCWire::Call call{++lastCallId, std::move(method), std::move(data)};
        if (const auto problem = XPCWire::encodingProblem(call)) {
            guarded("A reply handler", [&] {
                onReply(
                    XPCResult{std::nullopt, makeXPCError(*problem, "The request exceeds the size limit.")});
            });
            return;
        }
        pending.emplace(call.id, std::move(onReply));
        enqueue(call);
    }

    void sendReply(std::uint64_t replySession, std::uint64_t id, XPCResult result) {
        if (!isCurrent(replySession) || tornDown || closeWhenFlushed) {
            return;
        }
        XPCWire::Reply reply{id, std::move(result.data), std::move(result.error)};
        if (const auto problem = XPCWire::encodingProblem(reply)) {
            detail::xpcLog().error("A reply to " + describePeer() + " could not be sent whole");
            reply = XPCWire::Reply{
                id, std::nullopt,
                *problem == XPCErrorCode::messageTooLarge
                    ? makeXPCError(XPCErrorCode::messageTooLarge, "The reply exceeds the size limit.")
                    : makeXPCError(XPCErrorCode::replyInvalid, "The reply could not be sent.")};
        }
        enqueue(reply);
    }

    void enqueue(const XPCWire::Message& message) {
        outgoing.push_back(XPCWire::encodeFrame(message));
        flush();
    }

    void flush() {
        if (!socket || waitingToWrite) {
            return;
        }
        const int fd = socket->native_handle();
        while (!outgoing.empty()) {
            const SecretBytes& frame = outgoing.front();
            // MSG_NOSIGNAL: a peer that is gone must not raise SIGPIPE here.
            const ssize_t sent = ::send(fd, frame.data() + outgoingOffset, frame.size() - outgoingOffset,
                                        MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0) {
                if (errno == EINTR) {
                    continue;
                }
                if (errno == EAGAIN) {
                    waitingToWrite = true;
                    socket->async_wait(asio::posix::stream_descriptor::wait_write,
                                       onStrand([self = owner->shared_from_this(),
                                                 current = session](std::error_code error) {
                                           self->impl_->guardedIO("Writing an XPC message", [&] {
                                               Impl& impl = *self->impl_;
                                               if (impl.isCurrent(current) && !error) {
                                                   impl.waitingToWrite = false;
                                                   impl.flush();
                                               }
                                           });
                                       }));
                    return;
                }
                peerClosed();
                return;
            }
            outgoingOffset += static_cast<std::size_t>(sent);
            if (outgoingOffset == frame.size()) {
                outgoing.pop_front();
                outgoingOffset = 0;
            }
        }
        if (closeWhenFlushed) {
            teardown();
        }
    }

    void endSession() {
        if (socket) {
            std::error_code ignored;
            socket->close(ignored);
            socket.reset();
        }
        ++session;
        helloReceived = false;
        outgoing.clear();
        outgoingOffset = 0;
        waitingToWrite = false;
        closeWhenFlushed = false;
        body.clear();
    }

    void failPending(XPCErrorCode code) {
        auto calls = std::move(pending);
        pending.clear();
        for (auto& entry : calls) {
            guarded("A reply handler", [&] { entry.second(XPCResult{std::nullopt, connectionError(code)}); });
        }
    }

    void peerClosed() {
        if (!serviceEnd && helloReceived) {
            detail::xpcLog().notice("The connection to " + describePeer() + " was interrupted");
            endSession();
            failPending(XPCErrorCode::connectionInterrupted);
            if (interruptionHandler) {
                guarded("An interruption handler", interruptionHandler);
            }
            return;
        }
        if (serviceEnd) {
            detail::xpcLog().debug("The client of a connection of " + describePeer() + " closed it");
        } else {
            detail::xpcLog().notice("Service " + serviceName + " closed the connection before accepting it");
        }
        teardown();
    }

    void violation(const std::string& reason) {
        detail::xpcLog().error("Invalidating a connection of " + describePeer() + ": " + reason);
        teardown();
    }

    void teardown() {
        if (tornDown) {
            return;
        }
        tornDown = true;
        std::function<void()> onInvalidation;
        std::function<void()> onInterruption;
        XPCCallHandler onCall;
        {
            const std::lock_guard lock(mutex);
            invalidated = true;
            // Handlers often hold the connection; letting go of them ends
            // that cycle. They go once the lock is released: what they hold
            // (a reply, say) may call back into the connection.
            onInvalidation.swap(invalidationHandler);
            onInterruption.swap(interruptionHandler);
            onCall.swap(callHandler);
        }
        endSession();
        failPending(XPCErrorCode::connectionInvalidated);
        if (onInvalidation) {
            guarded("An invalidation handler", onInvalidation);
        }
    }

    // With the runtime's threads stopped: the Asio objects go now, while the
    // I/O context still exists.
    void shutDown() {
        {
            const std::lock_guard lock(mutex);
            strand.reset();
        }
        teardown();
        socket.reset();
    }

    std::shared_ptr<detail::XPCRuntimeCore> core;
    const std::string serviceName;
    const bool serviceEnd;
    const std::uint64_t identifier;
    std::uint64_t registration = 0;
    XPCConnection* owner = nullptr;

    mutable std::mutex mutex;
    // Guarded by `mutex`.
    bool resumed = false;
    bool invalidated = false;
    std::optional<Strand> strand;
    std::optional<XPCPeer> peer;
    std::optional<std::string> peerInterface;
    std::optional<std::string> peerIdentifier;
    // Set under `mutex` before `resume`; read on the executor after it.
    std::optional<XPCInterface> exportedInterface;
    std::optional<std::string> statedIdentifier;
    XPCCallHandler callHandler;
    std::optional<XPCInterface> remoteInterface;
    std::function<void()> interruptionHandler;
    std::function<void()> invalidationHandler;

    // Only on the executor.
    std::unique_ptr<asio::posix::stream_descriptor> socket;
    std::uint64_t session = 0;
    bool helloReceived = false;
    bool tornDown = false;
    std::deque<SecretBytes> outgoing;
    std::size_t outgoingOffset = 0;
    bool waitingToWrite = false;
    bool closeWhenFlushed = false;
    std::map<std::uint64_t, XPCReplyHandler> pending;
    std::uint64_t lastCallId = 0;
    std::array<std::uint8_t, XPCWire::frameHeaderSize> header{};
    std::array<std::uint8_t, XPCWire::callPrefixSize> prefix{};
    SecretBytes body;
};

XPCConnection::XPCConnection(ConstructionKey, std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
    impl_->owner = this;
}

XPCConnection::~XPCConnection() {
    impl_->core->unregisterPart(impl_->registration);
}

std::shared_ptr<XPCConnection> XPCConnection::make(std::unique_ptr<Impl> impl) {
    auto connection = std::make_shared<XPCConnection>(ConstructionKey{}, std::move(impl));
    Impl& state = *connection->impl_;
    state.registration = state.core->registerPart([weak = std::weak_ptr<XPCConnection>(connection)] {
        if (auto alive = weak.lock()) {
            alive->impl_->shutDown();
        }
    });
    if (state.registration == 0) {
        // Made after its runtime went: born invalidated.
        state.strand.reset();
        state.socket.reset();
        state.tornDown = true;
        state.invalidated = true;
    }
    return connection;
}

std::shared_ptr<XPCConnection> XPCConnection::toService(XPCRuntime& runtime, std::string serviceName) {
    return make(std::make_unique<Impl>(runtime.core(), std::move(serviceName), false));
}

std::shared_ptr<XPCConnection> XPCConnection::accepted(const std::shared_ptr<detail::XPCRuntimeCore>& runtime,
                                                       std::string serviceName,
                                                       detail::XPCAcceptedSocket&& socket) {
    auto impl = std::make_unique<Impl>(runtime, std::move(serviceName), true);
    impl->peer = socket.peer;
    if (impl->strand) {
        impl->socket = std::make_unique<asio::posix::stream_descriptor>(impl->strand->get_inner_executor(),
                                                                        socket.take());
    }
    return make(std::move(impl));
}

void XPCConnection::setExportedInterface(XPCInterface interface, XPCCallHandler handler) {
    if (!handler) {
        throw std::invalid_argument("An exported XPC interface needs a handler");
    }
    impl_->configure([&] {
        impl_->exportedInterface = std::move(interface);
        impl_->callHandler.swap(handler);
    });
}

void XPCConnection::setStatedIdentifier(std::string identifier) {
    if (!XPCWire::isValidName(identifier)) {
        throw std::invalid_argument("An XPC identifier is 1 to 255 printable characters without spaces");
    }
    impl_->configure([&] { impl_->statedIdentifier = std::move(identifier); });
}

void XPCConnection::setRemoteInterface(XPCInterface interface) {
    impl_->configure([&] { impl_->remoteInterface = std::move(interface); });
}

void XPCConnection::setInterruptionHandler(std::function<void()> handler) {
    impl_->configure([&] { impl_->interruptionHandler.swap(handler); });
}

void XPCConnection::setInvalidationHandler(std::function<void()> handler) {
    impl_->configure([&] { impl_->invalidationHandler.swap(handler); });
}

void XPCConnection::resume() {
    {
        const std::lock_guard lock(impl_->mutex);
        if (impl_->resumed || impl_->invalidated) {
            return;
        }
        impl_->resumed = true;
    }
    impl_->post([this] {
        Impl& impl = *impl_;
        if (impl.tornDown) {
            return;
        }
        if (impl.serviceEnd) {
            impl.startSession();
        } else if (!impl.connect()) {
            impl.teardown();
        }
    });
}

void XPCConnection::invalidate() {
    {
        const std::lock_guard lock(impl_->mutex);
        if (impl_->invalidated) {
            return;
        }
        impl_->invalidated = true;
    }
    impl_->post([this] { impl_->teardown(); });
}

void XPCConnection::call(std::string method, std::optional<SecretBytes> data, XPCReplyHandler onReply) {
    std::optional<XPCError> refusal;
    {
        const std::lock_guard lock(impl_->mutex);
        const XPCMethod* entry = impl_->remoteInterface ? impl_->remoteInterface->method(method) : nullptr;
        if (impl_->invalidated) {
            refusal = impl_->connectionError(XPCErrorCode::connectionInvalidated);
        } else if (!impl_->resumed) {
            refusal = makeXPCError(XPCErrorCode::invalidCall, "The connection has not been resumed.");
        } else if (entry == nullptr) {
            refusal = makeXPCError(XPCErrorCode::invalidCall, "The other end has no method " + method + ".");
        } else if (entry->takesData != data.has_value()) {
            refusal = makeXPCError(XPCErrorCode::invalidCall,
                                   entry->takesData ? "The method " + method + " takes a data argument."
                                                    : "The method " + method + " takes no data argument.");
        }
    }
    bool posted = false;
    if (refusal) {
        posted = impl_->post([onReply, refusal] {
            guarded("A reply handler", [&] { onReply(XPCResult{std::nullopt, refusal}); });
        });
    } else {
        posted = impl_->post([this, method = std::move(method), data = std::move(data), onReply]() mutable {
            impl_->sendCall(std::move(method), std::move(data), std::move(onReply));
        });
    }
    if (!posted) {
        guarded("A reply handler", [&] {
            onReply(XPCResult{std::nullopt, impl_->connectionError(XPCErrorCode::connectionInvalidated)});
        });
    }
}

void XPCConnection::postReply(std::uint64_t session, std::uint64_t id, XPCResult result) {
    impl_->post([this, session, id, result = std::move(result)]() mutable {
        impl_->sendReply(session, id, std::move(result));
    });
}

const std::string& XPCConnection::serviceName() const noexcept {
    return impl_->serviceName;
}

std::uint64_t XPCConnection::identifier() const noexcept {
    return impl_->identifier;
}

bool XPCConnection::isServiceEnd() const noexcept {
    return impl_->serviceEnd;
}

std::optional<XPCPeer> XPCConnection::peer() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->peer;
}

std::optional<std::string> XPCConnection::peerExportedInterface() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->peerInterface;
}

std::optional<std::string> XPCConnection::peerStatedIdentifier() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->peerIdentifier;
}

bool XPCConnection::isInvalidated() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->invalidated;
}

std::shared_ptr<XPCConnection> XPCConnection::current() noexcept {
    return currentConnection != nullptr ? currentConnection->shared_from_this() : nullptr;
}

} // namespace quorvel::platform
