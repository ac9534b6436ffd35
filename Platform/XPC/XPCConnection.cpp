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
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <span>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <utility>

namespace quorvel::platform {

namespace {

using Strand = asio::strand<asio::io_context::executor_type>;

thread_local XPCConnection* currentConnection = nullptr;

// The largest refusal a client reads in place of a greeting.
constexpr std::size_t maximumRefusalSize = 64 * 1024;
// How long a connection waits before it asks again for room in the budget
// of large frames.
constexpr std::chrono::milliseconds frameBudgetRetryDelay{50};

std::int64_t steadyTicks(std::chrono::steady_clock::time_point time) noexcept {
    return time.time_since_epoch().count();
}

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

enum class SendOutcome { sent, full, failed };

// Writes `pieces` (frames, or the parts of one), from piece `piece` at
// `offset` on, as far as the socket takes them without waiting, several in
// one system call; moves `piece` and `offset` past what went out.
template <class Pieces>
SendOutcome sendPieces(int fd, Pieces& pieces, std::size_t& piece, std::size_t& offset) {
    while (piece < pieces.size()) {
        if (offset == pieces[piece].size()) {
            ++piece;
            offset = 0;
            continue;
        }
        std::array<iovec, 8> vectors{};
        std::size_t count = 0;
        for (std::size_t index = piece; index < pieces.size() && count < vectors.size(); ++index) {
            const std::size_t skipped = index == piece ? offset : 0;
            vectors[count++] = {pieces[index].data() + skipped, pieces[index].size() - skipped};
        }
        msghdr message{};
        message.msg_iov = vectors.data();
        message.msg_iovlen = count;
        // MSG_NOSIGNAL: a peer that is gone must not raise SIGPIPE here.
        const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            return SendOutcome::failed;
        }
        if (sent <= 0) {
            return SendOutcome::full;
        }
        for (auto left = static_cast<std::size_t>(sent); left > 0;) {
            const std::size_t taken = std::min(left, pieces[piece].size() - offset);
            offset += taken;
            left -= taken;
            if (offset == pieces[piece].size()) {
                ++piece;
                offset = 0;
            }
        }
    }
    return SendOutcome::sent;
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
            owner->sendReply(session, id, std::move(result));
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
        if (asio::io_context* io = core->leaseContext(contextIndex)) {
            leasedContext = true;
            strand.emplace(asio::make_strand(io->get_executor()));
        }
    }

    ~Impl() {
        if (leasedContext) {
            core->releaseContext(contextIndex);
        }
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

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

    // Why a call on an ended connection fails: the service's reason when it
    // turned this end away, that the connection was invalidated otherwise.
    // A call can be handed to the executor just before a refusal arrives
    // and reach it just after, so it asks here rather than at the call.
    XPCError endedError() {
        const std::lock_guard lock(mutex);
        return endedErrorLocked();
    }
    // The same under `mutex`.
    XPCError endedErrorLocked() const {
        return refusal ? *refusal : connectionError(XPCErrorCode::connectionInvalidated);
    }

    // Everything below runs on the connection's executor.

    bool connect() {
        std::error_code error;
        const auto path = socketPath ? std::optional(*socketPath)
                          : protectedFolder
                              ? XPCServiceSocket::protectedPath(serviceName, *protectedFolder, error)
                              : XPCServiceSocket::path(serviceName, error);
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
        // Refused before the greeting: nothing at all reaches such a server.
        if (serviceGroup && servicePeer->gid != *serviceGroup) {
            detail::xpcLog().error("Refused service " + serviceName + " at " + path->string() +
                                   " served by process " + std::to_string(servicePeer->pid) + " of group " +
                                   std::to_string(servicePeer->gid));
            const std::lock_guard lock(mutex);
            refusedService = *path;
            return false;
        }
        {
            const std::lock_guard lock(mutex);
            peer = servicePeer;
            peerInterface.reset();
            peerIdentifier.reset();
            peerToken.reset();
        }
        socket = std::move(descriptor);
        startSession();
        return true;
    }

    void startSession() {
        auto hello = XPCWire::encodeFrame(XPCWire::Hello{
            exportedInterface ? std::optional<std::string>(exportedInterface->name()) : std::nullopt,
            statedIdentifier, token});
        {
            // The greeting is queued in the same step that lets calls be
            // written in place, so it goes first.
            const std::lock_guard lock(wireMutex);
            ++session;
            fd = socket->native_handle();
            closeWhenFlushed = false;
            outgoing.push_back(std::move(hello));
        }
        helloReceived = false;
        sessionStartedAt = lastByteAt = std::chrono::steady_clock::now();
        touch();
        armWatch();
        flush();
        receive();
    }

    // A service's refusal goes out in place of its greeting; the
    // connection ends once it is written.
    void sendRefusal(const XPCError& error) {
        XPCWire::Message refusal = XPCWire::Refusal{error};
        if (tornDown || !socket || XPCWire::encodingProblem(refusal)) {
            teardown();
            return;
        }
        {
            const std::lock_guard lock(wireMutex);
            ++session;
            fd = socket->native_handle();
            closeWhenFlushed = true;
            outgoing.push_back(XPCWire::encodeFrame(refusal));
        }
        sessionStartedAt = lastByteAt = std::chrono::steady_clock::now();
        // A peer that never reads is still let go at the greeting limit.
        armWatch();
        flush();
    }

    void touch() noexcept { lastActivity.store(steadyTicks(std::chrono::steady_clock::now())); }

    void callAnswered() noexcept {
        unansweredCalls.fetch_sub(1);
        touch();
    }

    bool callsOutstanding() {
        if (unansweredCalls.load() > 0) {
            return true;
        }
        const std::lock_guard lock(wireMutex);
        return !pending.empty() || queuedCalls > 0;
    }

    // The timeouts of a service end: one timer, armed for the next moment
    // the connection could be due to close, and armed again from there
    // when activity has moved that moment on.
    void armWatch() {
        if (!limits || !strand) {
            return;
        }
        if (!watchTimer) {
            watchTimer = std::make_unique<asio::steady_timer>(strand->get_inner_executor());
        }
        watchTimer->expires_at(watchDeadline().first);
        watchTimer->async_wait(
            onStrand([self = owner->shared_from_this(), current = session](std::error_code error) {
                self->impl_->guardedIO("Watching an XPC connection",
                                       [&] { self->impl_->onWatch(current, error); });
            }));
    }

    // When the connection is due to close, and why.
    std::pair<std::chrono::steady_clock::time_point, std::string> watchDeadline() {
        const auto now = std::chrono::steady_clock::now();
        const auto milliseconds = [](std::chrono::milliseconds limit) {
            return std::to_string(limit.count()) + " ms";
        };
        if (!helloReceived) {
            return {sessionStartedAt + limits->greeting,
                    "it did not finish its greeting within " + milliseconds(limits->greeting)};
        }
        if (callsOutstanding()) {
            return {now + limits->idle, {}};
        }
        // Waiting for the frame budget counts too: a peer that announced a
        // frame it does not send must not hold a place in that queue.
        if (inboxEnd > inboxStart) {
            return {lastByteAt + limits->stall,
                    "it sent nothing more of a message for " + milliseconds(limits->stall)};
        }
        return {
            std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(lastActivity.load())) +
                limits->idle,
            "it was idle for " + milliseconds(limits->idle)};
    }

    void onWatch(std::uint64_t current, std::error_code error) {
        if (error || !isCurrent(current)) {
            return;
        }
        const auto [deadline, reason] = watchDeadline();
        if (std::chrono::steady_clock::now() >= deadline) {
            detail::xpcLog().notice("Closing a connection of " + describePeer() + ": " + reason);
            teardown();
            return;
        }
        armWatch();
    }

    // The largest body this end reads: a greeting first (or, at a client, a
    // service's refusal); then a call of the interface it exports, or any
    // reply once it calls the other end.
    std::size_t incomingLimit() const noexcept {
        if (!helloReceived) {
            return serviceEnd ? XPCWire::maximumHelloSize : maximumRefusalSize;
        }
        if (remoteInterface) {
            return XPCWire::maximumFrameSize;
        }
        return std::max(XPCWire::maximumHelloSize,
                        exportedInterface ? exportedInterface->largestCallBody() : std::size_t{0});
    }

    bool isCurrent(std::uint64_t expected) const noexcept { return expected == session && socket; }

    // Frames are read into one buffer that lives with the session: a
    // readiness brings in whatever has arrived, and every whole frame in it
    // is handled before the next read.
    void receive() {
        if (!socket || stoppedReading) {
            return;
        }
        if (!makeRoom()) {
            waitForFrameBudget();
            return;
        }
        asio::mutable_buffer space(inbox.data() + inboxEnd, inbox.size() - inboxEnd);
        socket->async_read_some(space, onStrand([self = owner->shared_from_this(), current = session](
                                                    std::error_code error, std::size_t count) {
                                    self->impl_->guardedIO("Reading an XPC message", [&] {
                                        self->impl_->onReceived(current, error, count);
                                    });
                                }));
    }

    void waitForFrameBudget() {
        waitingForBudget = true;
        budgetTimer =
            std::make_unique<asio::steady_timer>(strand->get_inner_executor(), frameBudgetRetryDelay);
        budgetTimer->async_wait(
            onStrand([self = owner->shared_from_this(), current = session](std::error_code error) {
                self->impl_->guardedIO("Reading an XPC message", [&] {
                    Impl& impl = *self->impl_;
                    if (!error && impl.isCurrent(current)) {
                        impl.waitingForBudget = false;
                        impl.receive();
                    }
                });
            }));
    }

    // The bytes the frame at the front of the buffer needs to be handled:
    // its header, then its body; over the limit, only a call's prefix (to
    // answer it), or nothing more before the greeting.
    std::size_t frontFrameNeeds() const noexcept {
        if (inboxEnd - inboxStart < XPCWire::frameHeaderSize) {
            return XPCWire::frameHeaderSize;
        }
        const std::size_t length =
            XPCWire::bodyLength(std::span<const std::uint8_t, XPCWire::frameHeaderSize>(
                inbox.data() + inboxStart, XPCWire::frameHeaderSize));
        if (length <= incomingLimit()) {
            return XPCWire::frameHeaderSize + length;
        }
        return XPCWire::frameHeaderSize + (helloReceived ? std::min(length, XPCWire::callPrefixSize) : 0);
    }

    void releaseFrameReservation() noexcept {
        if (frameReservation > 0) {
            core->releaseFrameBytes(frameReservation);
            frameReservation = 0;
        }
    }

    // False when the front frame cannot have its share of the frame budget
    // yet.
    bool makeRoom() {
        if (inboxStart == inboxEnd) {
            inboxStart = inboxEnd = 0;
            // A buffer grown for a large frame goes with it; one grown for
            // replies the size of a list is kept for the next, as they
            // tend to come again.
            if (inbox.size() > keptInboxCapacity || inbox.size() < inboxCapacity) {
                // Only what arrives is ever read: no zero-filling first.
                inbox = SecretBytes::unfilled(inboxCapacity);
            }
        }
        const std::size_t held = inboxEnd - inboxStart;
        const std::size_t frame = frontFrameNeeds();
        if (frame > inboxCapacity && frameReservation == 0) {
            if (!core->reserveFrameBytes(frame)) {
                return false;
            }
            frameReservation = frame;
        }
        // A large frame's buffer grows as its bytes arrive, doubling once
        // what came fills it, so a peer that announces much and sends little
        // costs little, and a frame of megabytes is copied a few times, not
        // once for every read that brings a part of it.
        if (frame > inboxCapacity && inboxEnd < inbox.size()) {
            return true;
        }
        // The service this end connected to is sized for at once: its
        // replies (a list of the whole vault) are the large frames here.
        const std::size_t grown = serviceEnd ? std::max(inboxCapacity, 2 * held) : frame;
        const std::size_t needed = frame <= inboxCapacity ? inboxCapacity : std::min(frame, grown);
        if (inboxStart + needed <= inbox.size() && inboxEnd < inbox.size()) {
            return true;
        }
        if (needed > inbox.size()) {
            auto grown = SecretBytes::unfilled(needed);
            std::memcpy(grown.data(), inbox.data() + inboxStart, held);
            inbox = std::move(grown);
        } else {
            std::memmove(inbox.data(), inbox.data() + inboxStart, held);
            secureWipe(inbox.data() + held, inbox.size() - held);
        }
        inboxStart = 0;
        inboxEnd = held;
        return true;
    }

    void onReceived(std::uint64_t current, std::error_code error, std::size_t count) {
        if (!isCurrent(current)) {
            return;
        }
        if (error) {
            peerClosed();
            return;
        }
        inboxEnd += count;
        lastByteAt = std::chrono::steady_clock::now();
        touch();
        if (takeFrames(current)) {
            receive();
        }
    }

    // Handles the whole frames at the front of the buffer; false once the
    // session has ended or reads no more.
    bool takeFrames(std::uint64_t current) {
        while (inboxEnd - inboxStart >= XPCWire::frameHeaderSize) {
            const std::size_t needed = frontFrameNeeds();
            if (inboxEnd - inboxStart < needed) {
                return true;
            }
            const std::span<const std::uint8_t> frame(inbox.data() + inboxStart, needed);
            const std::size_t length = XPCWire::bodyLength(frame.first<XPCWire::frameHeaderSize>());
            if (length == 0) {
                violation("an empty frame");
                return false;
            }
            if (length > incomingLimit()) {
                releaseFrameReservation();
                if (!helloReceived) {
                    violation("a first message of " + std::to_string(length) + " bytes");
                } else {
                    refuseOversized(length, frame.subspan(XPCWire::frameHeaderSize));
                }
                return false;
            }
            std::optional<XPCWire::Message> message;
            if (needed > keptInboxCapacity && inboxEnd - inboxStart == needed) {
                // A large frame alone in its buffer: its data stays where it
                // arrived, and the buffer goes with the message.
                message = XPCWire::decodeBody(std::exchange(inbox, SecretBytes()),
                                              inboxStart + XPCWire::frameHeaderSize, length);
                inboxStart = inboxEnd = 0;
            } else {
                message = XPCWire::decodeBody(frame.subspan(XPCWire::frameHeaderSize));
                secureWipe(inbox.data() + inboxStart, needed);
                inboxStart += needed;
            }
            releaseFrameReservation();
            if (!message) {
                violation("a malformed message");
                return false;
            }
            handleMessage(std::move(*message));
            if (!isCurrent(current)) {
                return false;
            }
        }
        return true;
    }

    // Only the kind and id of a frame over the cap are read, to answer a
    // call; the rest is never taken in.
    void refuseOversized(std::size_t length, std::span<const std::uint8_t> prefix) {
        detail::xpcLog().error("Ending a connection of " + describePeer() + ": a message of " +
                               std::to_string(length) + " bytes exceeds the limit of " +
                               std::to_string(incomingLimit()));
        std::array<std::uint8_t, XPCWire::callPrefixSize> padded{};
        std::copy(prefix.begin(), prefix.end(), padded.begin());
        const auto id = XPCWire::callIdentifier(padded);
        if (!id) {
            teardown();
            return;
        }
        stoppedReading = true;
        {
            const std::lock_guard lock(wireMutex);
            closeWhenFlushed = true;
        }
        enqueue(XPCWire::Reply{
            *id, std::nullopt,
            makeXPCError(XPCErrorCode::messageTooLarge, "The request exceeds the size limit.")});
    }

    void handleMessage(XPCWire::Message message) {
        if (auto* refusal = std::get_if<XPCWire::Refusal>(&message)) {
            if (serviceEnd || helloReceived) {
                violation("a refusal after the greeting");
            } else {
                refused(std::move(refusal->error));
            }
            return;
        }
        if (!helloReceived) {
            auto* hello = std::get_if<XPCWire::Hello>(&message);
            if (hello == nullptr) {
                violation("a message before the greeting");
                return;
            }
            helloReceived = true;
            {
                const std::lock_guard lock(mutex);
                peerInterface = std::move(hello->exportedInterface);
                peerIdentifier = std::move(hello->statedIdentifier);
                peerToken = std::move(hello->token);
            }
            if (greetingHandler) {
                guarded("A greeting handler", greetingHandler);
            }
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

    // The service turned this end away: the calls made so far fail with its
    // reason, and the connection ends.
    void refused(XPCError error) {
        detail::xpcLog().notice("Service " + serviceName + " refused the connection: " +
                                error.localizedDescription().value_or("no reason given"));
        {
            const std::lock_guard lock(mutex);
            refusal = error;
        }
        std::map<std::uint64_t, XPCReplyHandler> calls;
        {
            const std::lock_guard lock(wireMutex);
            calls.swap(pending);
        }
        teardown();
        for (auto& entry : calls) {
            guarded("A reply handler", [&] { entry.second(XPCResult{std::nullopt, error}); });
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
        unansweredCalls.fetch_add(1);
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
        XPCReplyHandler handler;
        {
            const std::lock_guard lock(wireMutex);
            const auto entry = pending.find(reply.id);
            if (entry != pending.end()) {
                handler = std::move(entry->second);
                pending.erase(entry);
            }
        }
        if (!handler) {
            violation("a reply to no call");
            return;
        }
        touch();
        guarded("A reply handler", [&] {
            handler(XPCResult{std::move(reply.data), std::move(reply.error)});
        });
    }

    // The calling thread writes the call itself when the session is up and
    // no call queued before it waits on the executor; false leaves `call`
    // and `onReply` to the executor.
    bool callInPlace(XPCWire::Message& call, XPCReplyHandler& onReply) {
        std::optional<SecretBytes> frame;
        if (!XPCWire::encodingProblem(call)) {
            frame = XPCWire::encodeFrame(call);
        }
        bool flushNeeded = false;
        {
            const std::lock_guard lock(wireMutex);
            if (!frame || fd < 0 || queuedCalls > 0 || closeWhenFlushed) {
                ++queuedCalls;
                return false;
            }
            pending.emplace(std::get<XPCWire::Call>(call).id, std::move(onReply));
            flushNeeded = writeLocked(std::move(*frame));
        }
        if (flushNeeded) {
            scheduleFlush();
        }
        return true;
    }

    // A call `callInPlace` left to the executor.
    void sendCall(XPCWire::Message message, XPCReplyHandler onReply) {
        // After an interruption the client end connects again.
        if (!tornDown && !socket && !connect()) {
            teardown();
        }
        std::optional<XPCError> failure;
        if (tornDown || !socket) {
            failure = endedError();
        } else if (const auto problem = XPCWire::encodingProblem(message)) {
            failure = makeXPCError(*problem, "The request exceeds the size limit.");
        }
        std::optional<SecretBytes> frame;
        if (!failure) {
            frame = XPCWire::encodeFrame(message);
        }
        {
            // Queued in the same step that lets later calls go in place, so
            // none overtakes this one.
            const std::lock_guard lock(wireMutex);
            --queuedCalls;
            if (frame) {
                pending.emplace(std::get<XPCWire::Call>(message).id, std::move(onReply));
                outgoing.push_back(std::move(*frame));
            }
        }
        if (failure) {
            guarded("A reply handler", [&] { onReply(XPCResult{std::nullopt, std::move(failure)}); });
            return;
        }
        flush();
    }

    // From whichever thread answers: the reply goes out from there unless
    // earlier frames still wait for the socket.
    void sendReply(std::uint64_t replySession, std::uint64_t id, XPCResult result) {
        // Once this end has invalidated the connection nothing more goes
        // out, though the socket stays open until the teardown reaches it.
        {
            const std::lock_guard lock(mutex);
            if (invalidated) {
                return;
            }
        }
        XPCWire::Message reply = XPCWire::Reply{id, std::move(result.data), std::move(result.error)};
        if (const auto problem = XPCWire::encodingProblem(reply)) {
            detail::xpcLog().error("A reply to " + describePeer() + " could not be sent whole");
            reply = XPCWire::Reply{
                id, std::nullopt,
                *problem == XPCErrorCode::messageTooLarge
                    ? makeXPCError(XPCErrorCode::messageTooLarge, "The reply exceeds the size limit.")
                    : makeXPCError(XPCErrorCode::replyInvalid, "The reply could not be sent.")};
        }
        // The data goes out from where the handler left it, behind the
        // frame's head, instead of being copied into one frame first.
        auto& replied = std::get<XPCWire::Reply>(reply);
        std::array<SecretBytes, 2> pieces{XPCWire::encodeFrameHead(reply),
                                          replied.data ? std::move(*replied.data) : SecretBytes()};
        bool flushNeeded = false;
        {
            const std::lock_guard lock(wireMutex);
            if (replySession != session || fd < 0 || closeWhenFlushed) {
                return;
            }
            flushNeeded = writeLocked(pieces);
        }
        if (flushNeeded) {
            scheduleFlush();
        }
    }

    bool writeLocked(SecretBytes frame) { return writeLocked(std::span<SecretBytes>(&frame, 1)); }

    // Sends `pieces`, one frame in order, now if nothing is queued before
    // them, else queues them. True when the caller must have the executor
    // finish the write; with `wireMutex` held.
    bool writeLocked(std::span<SecretBytes> pieces) {
        const auto queueFrom = [&](std::size_t first) {
            for (std::size_t index = first; index < pieces.size(); ++index) {
                if (!pieces[index].empty()) {
                    outgoing.push_back(std::move(pieces[index]));
                }
            }
        };
        if (!outgoing.empty() || waitingToWrite || flushScheduled) {
            queueFrom(0);
            return false;
        }
        std::size_t piece = 0;
        std::size_t offset = 0;
        if (sendPieces(fd, pieces, piece, offset) == SendOutcome::sent) {
            return false;
        }
        // The socket is full or failed: the executor waits for room or ends
        // the session.
        queueFrom(piece);
        outgoingOffset = offset;
        flushScheduled = true;
        return true;
    }

    void scheduleFlush() {
        post([this] {
            {
                const std::lock_guard lock(wireMutex);
                flushScheduled = false;
            }
            flush();
        });
    }

    // On the executor.
    void enqueue(const XPCWire::Message& message) {
        auto frame = XPCWire::encodeFrame(message);
        {
            const std::lock_guard lock(wireMutex);
            if (fd < 0) {
                return;
            }
            outgoing.push_back(std::move(frame));
        }
        flush();
    }

    // On the executor: writes what is queued, waits for room when the
    // socket is full, and ends the session when the peer is gone.
    void flush() {
        bool failed = false;
        bool flushedToClose = false;
        {
            const std::lock_guard lock(wireMutex);
            if (fd < 0 || waitingToWrite) {
                return;
            }
            std::size_t piece = 0;
            std::size_t offset = outgoingOffset;
            const auto outcome = sendPieces(fd, outgoing, piece, offset);
            outgoing.erase(outgoing.begin(), outgoing.begin() + static_cast<std::ptrdiff_t>(piece));
            outgoingOffset = offset;
            if (outcome == SendOutcome::full) {
                waitingToWrite = true;
                socket->async_wait(
                    asio::posix::stream_descriptor::wait_write,
                    onStrand([self = owner->shared_from_this(), current = session](std::error_code error) {
                        self->impl_->guardedIO("Writing an XPC message",
                                               [&] { self->impl_->onWritable(current, error); });
                    }));
                return;
            }
            failed = outcome == SendOutcome::failed;
            flushedToClose = !failed && closeWhenFlushed;
            if (failed && !serviceEnd && socket && !stoppedReading) {
                // A service that refused a call from its header answers it and
                // closes before the rest arrives: the read side ends the
                // session once it has taken in that answer.
                outgoing.clear();
                outgoingOffset = 0;
                return;
            }
        }
        if (failed) {
            peerClosed();
        } else if (flushedToClose) {
            teardown();
        }
    }

    void onWritable(std::uint64_t current, std::error_code error) {
        if (!isCurrent(current) || error) {
            return;
        }
        {
            const std::lock_guard lock(wireMutex);
            waitingToWrite = false;
        }
        flush();
    }

    void endSession() {
        {
            // No thread writes to the socket once this is released.
            const std::lock_guard lock(wireMutex);
            ++session;
            fd = -1;
            outgoing.clear();
            outgoingOffset = 0;
            waitingToWrite = false;
            flushScheduled = false;
            closeWhenFlushed = false;
        }
        if (socket) {
            std::error_code ignored;
            socket->close(ignored);
            socket.reset();
        }
        helloReceived = false;
        stoppedReading = false;
        inbox = SecretBytes();
        inboxStart = inboxEnd = 0;
        releaseFrameReservation();
        waitingForBudget = false;
        watchTimer.reset();
        budgetTimer.reset();
    }

    void failPending(XPCErrorCode code) {
        std::map<std::uint64_t, XPCReplyHandler> calls;
        {
            const std::lock_guard lock(wireMutex);
            calls.swap(pending);
        }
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
        std::function<void()> onGreeting;
        XPCCallHandler onCall;
        {
            const std::lock_guard lock(mutex);
            invalidated = true;
            // Handlers often hold the connection; letting go of them ends
            // that cycle. They go once the lock is released: what they hold
            // (a reply, say) may call back into the connection.
            onInvalidation.swap(invalidationHandler);
            onInterruption.swap(interruptionHandler);
            onGreeting.swap(greetingHandler);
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
    std::size_t contextIndex = 0;
    bool leasedContext = false;

    mutable std::mutex mutex;
    // Guarded by `mutex`.
    bool resumed = false;
    bool invalidated = false;
    std::optional<Strand> strand;
    std::optional<XPCPeer> peer;
    std::optional<std::string> peerInterface;
    std::optional<std::string> peerIdentifier;
    std::optional<SecretBytes> peerToken;
    std::optional<std::filesystem::path> refusedService;
    // The service's reason for turning this end away, kept for the calls
    // made after it arrived.
    std::optional<XPCError> refusal;
    // Set under `mutex` before `resume`; read on the executor after it.
    std::optional<XPCInterface> exportedInterface;
    std::optional<std::string> statedIdentifier;
    std::optional<SecretBytes> token;
    std::optional<std::filesystem::path> socketPath;
    std::optional<std::filesystem::path> protectedFolder;
    std::optional<gid_t> serviceGroup;
    XPCCallHandler callHandler;
    std::optional<XPCInterface> remoteInterface;
    // A service end's timeouts; none at a client.
    std::optional<XPCConnectionLimits> limits;
    std::function<void()> interruptionHandler;
    std::function<void()> invalidationHandler;
    std::function<void()> greetingHandler;

    // Calls and replies are written by the thread that makes them, so the
    // write side is shared under its own lock; the executor alone opens and
    // closes the socket, and changes `session` only with the lock held.
    std::mutex wireMutex;
    int fd = -1;
    std::uint64_t session = 0;
    std::deque<SecretBytes> outgoing;
    std::size_t outgoingOffset = 0;
    // The executor waits for room in the socket or has been asked to write.
    bool waitingToWrite = false;
    bool flushScheduled = false;
    bool closeWhenFlushed = false;
    // Calls handed to the executor and not yet written: later calls queue
    // behind them to keep their order.
    std::size_t queuedCalls = 0;
    std::map<std::uint64_t, XPCReplyHandler> pending;
    std::atomic<std::uint64_t> lastCallId{0};
    // Calls of the other end not answered yet, and when anything last came
    // in or a reply went out: what makes a connection busy or idle.
    std::atomic<std::size_t> unansweredCalls{0};
    std::atomic<std::int64_t> lastActivity{steadyTicks(std::chrono::steady_clock::now())};

    // Only on the executor.
    static constexpr std::size_t inboxCapacity = 16 * 1024;
    static constexpr std::size_t keptInboxCapacity = 256 * 1024;
    std::unique_ptr<asio::posix::stream_descriptor> socket;
    bool helloReceived = false;
    bool tornDown = false;
    bool stoppedReading = false;
    SecretBytes inbox;
    std::size_t inboxStart = 0;
    std::size_t inboxEnd = 0;
    // The share of the runtime's frame budget the front frame holds.
    std::size_t frameReservation = 0;
    bool waitingForBudget = false;
    std::unique_ptr<asio::steady_timer> budgetTimer;
    std::unique_ptr<asio::steady_timer> watchTimer;
    std::chrono::steady_clock::time_point sessionStartedAt;
    std::chrono::steady_clock::time_point lastByteAt;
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
                                                       detail::XPCAcceptedSocket&& socket,
                                                       const XPCConnectionLimits& limits) {
    auto impl = std::make_unique<Impl>(runtime, std::move(serviceName), true);
    impl->peer = socket.peer;
    impl->limits = limits;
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

void XPCConnection::setToken(SecretBytes token) {
    if (token.empty() || token.size() > XPCWire::maximumTokenLength) {
        throw std::invalid_argument("An XPC token is 1 to 255 bytes");
    }
    impl_->configure([&] { impl_->token = std::move(token); });
}

void XPCConnection::setSocketPath(std::filesystem::path path) {
    impl_->configure([&] { impl_->socketPath = std::move(path); });
}

void XPCConnection::setProtectedService(std::filesystem::path folder, gid_t group) {
    impl_->configure([&] {
        impl_->protectedFolder = std::move(folder);
        impl_->serviceGroup = group;
    });
}

std::optional<std::filesystem::path> XPCConnection::refusedService() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->refusedService;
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

void XPCConnection::setGreetingHandler(std::function<void()> handler) {
    impl_->configure([&] { impl_->greetingHandler.swap(handler); });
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

void XPCConnection::refuse(XPCError error) {
    {
        const std::lock_guard lock(impl_->mutex);
        if (impl_->resumed || impl_->invalidated || !impl_->serviceEnd) {
            return;
        }
        impl_->resumed = true;
        impl_->invalidated = true;
    }
    impl_->post([this, error = std::move(error)] { impl_->sendRefusal(error); });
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
            refusal = impl_->endedErrorLocked();
        } else if (!impl_->resumed) {
            refusal = makeXPCError(XPCErrorCode::invalidCall, "The connection has not been resumed.");
        } else if (entry == nullptr) {
            refusal = makeXPCError(XPCErrorCode::invalidCall, "The other end has no method " + method + ".");
        } else if (entry->takesData != data.has_value()) {
            refusal = makeXPCError(XPCErrorCode::invalidCall,
                                   entry->takesData ? "The method " + method + " takes a data argument."
                                                    : "The method " + method + " takes no data argument.");
        } else if (data && data->size() > entry->maximumDataSize) {
            // The other end would refuse it from its header.
            refusal = makeXPCError(XPCErrorCode::messageTooLarge, "The request exceeds the size limit.");
        }
    }
    bool posted = false;
    if (refusal) {
        posted = impl_->post([onReply, refusal] {
            guarded("A reply handler", [&] { onReply(XPCResult{std::nullopt, refusal}); });
        });
    } else {
        XPCWire::Message message = XPCWire::Call{++impl_->lastCallId, std::move(method), std::move(data)};
        if (impl_->callInPlace(message, onReply)) {
            return;
        }
        posted = impl_->post([this, message = std::move(message), onReply]() mutable {
            impl_->sendCall(std::move(message), std::move(onReply));
        });
        if (!posted) {
            const std::lock_guard lock(impl_->wireMutex);
            --impl_->queuedCalls;
        }
    }
    if (!posted) {
        guarded("A reply handler", [&] {
            onReply(XPCResult{std::nullopt, impl_->connectionError(XPCErrorCode::connectionInvalidated)});
        });
    }
}

void XPCConnection::sendReply(std::uint64_t session, std::uint64_t id, XPCResult result) {
    impl_->callAnswered();
    impl_->sendReply(session, id, std::move(result));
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

std::optional<SecretBytes> XPCConnection::peerToken() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->peerToken;
}

bool XPCConnection::isInvalidated() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->invalidated;
}

std::optional<std::chrono::steady_clock::time_point> XPCConnection::idleSince() const {
    if (impl_->callsOutstanding()) {
        return std::nullopt;
    }
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(impl_->lastActivity.load()));
}

std::shared_ptr<XPCConnection> XPCConnection::current() noexcept {
    return currentConnection != nullptr ? currentConnection->shared_from_this() : nullptr;
}

XPCConnection::CurrentScope::CurrentScope(std::shared_ptr<XPCConnection> connection) noexcept
    : connection_(std::move(connection)), previous_(std::exchange(currentConnection, connection_.get())) {}

XPCConnection::CurrentScope::~CurrentScope() {
    currentConnection = previous_;
}

} // namespace quorvel::platform
