#include "Platform/Net/HTTPClient.hpp"

#include "Platform/Net/detail/NetLoop.hpp"
#include "Platform/Net/detail/PortableError.hpp"

#include <asio.hpp>
#include <llhttp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace quorvel::platform::net {

namespace {

// Reading pauses while the caller has this much of a reply not yet taken.
constexpr std::size_t kBufferedReplyLimit = 1024 * 1024;

// A connection kept for reuse is closed this long after its last reply
// ended: well within the keep-alive time-outs servers commonly use (Node's
// is 5 seconds), so a server seldom closes one just as it is reused.
constexpr auto kKeptConnectionLifetime = std::chrono::seconds(2);
constexpr std::size_t kKeptConnectionsPerTarget = 4;

void closeSocket(asio::ip::tcp::socket& socket) {
    std::error_code ignored;
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

// A kept connection is reused only while its server has neither closed it
// nor sent anything: bytes outside a reply mean the server is in another
// state than this client thinks.
bool isQuiet(asio::ip::tcp::socket& socket) {
    char byte = 0;
    for (;;) {
        const ssize_t got = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // EWOULDBLOCK is EAGAIN on Linux.
        return got < 0 && errno == EAGAIN;
    }
}

bool asksToClose(const HTTPHeaders& headers) {
    const auto connection = headerValue(headers, "Connection");
    return connection && equalsIgnoringCase(*connection, "close");
}

struct Target {
    asio::ip::address address;
    std::uint16_t port = 80;
    std::string hostHeader;
    std::string path;
};

std::optional<Target> parseURL(std::string_view url) {
    constexpr std::string_view scheme = "http://";
    if (url.substr(0, scheme.size()) != scheme) {
        return std::nullopt;
    }
    url.remove_prefix(scheme.size());
    const std::size_t end = url.find_first_of("/?#");
    std::string_view authority = url.substr(0, end);
    std::string_view rest = end == std::string_view::npos ? std::string_view() : url.substr(end);
    if (rest.find('#') != std::string_view::npos) {
        rest = rest.substr(0, rest.find('#'));
    }
    Target target;
    target.hostHeader = std::string(authority);
    std::string_view host;
    std::string_view port;
    if (authority.starts_with("[")) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        host = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return std::nullopt;
            }
            port = after.substr(1);
        }
        if (host != "::1") {
            return std::nullopt;
        }
    } else {
        const std::size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string_view::npos) {
            port = authority.substr(colon + 1);
        }
        if (host != "127.0.0.1") {
            return std::nullopt;
        }
    }
    if (!port.empty()) {
        unsigned value = 0;
        const auto [last, status] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (status != std::errc() || last != port.data() + port.size() || value == 0 || value > 65535) {
            return std::nullopt;
        }
        target.port = static_cast<std::uint16_t>(value);
    }
    std::error_code error;
    target.address = asio::ip::make_address(std::string(host), error);
    if (error) {
        return std::nullopt;
    }
    target.path = rest.empty() ? "/" : std::string(rest);
    if (target.path.front() == '?') {
        target.path.insert(target.path.begin(), '/');
    }
    return target;
}

std::vector<std::uint8_t> encodeRequest(const HTTPClientRequest& request, const Target& target) {
    std::string text = request.method + " " + target.path + " HTTP/1.1\r\n";
    if (!headerValue(request.headers, "Host")) {
        text += "Host: " + target.hostHeader + "\r\n";
    }
    for (const auto& [name, value] : request.headers) {
        text += name + ": " + value + "\r\n";
    }
    const bool bodyExpected =
        request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
    if (!headerValue(request.headers, "Content-Length") &&
        !headerValue(request.headers, "Transfer-Encoding") && (bodyExpected || !request.body.empty())) {
        text += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
    }
    text += "\r\n";
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.insert(bytes.end(), request.body.begin(), request.body.end());
    return bytes;
}

class Exchange;

} // namespace

struct HTTPClientSession::Impl {
    Impl() : guard(asio::make_work_guard(context)), keptExpiry(context) {}

    // Sessions whose exchanges run on their callers: a caller that waits
    // runs the session's loop until what it waits for holds, one caller at
    // a time; the others wait for their turn, or for the running one to
    // bring what they wait for.
    template <class Ready>
    void await(const Ready& ready) {
        std::unique_lock lock(driveMutex);
        while (!ready()) {
            if (driving) {
                turn.wait(lock);
                continue;
            }
            driving = true;
            lock.unlock();
            while (!ready()) {
                runOne();
            }
            lock.lock();
            driving = false;
            turn.notify_all();
        }
    }

    // Runs what is ready (a cancel's close, a kept connection's expiry)
    // when no caller runs the loop now, which runs it anyway; or, told to
    // wait, once that caller is done.
    bool pollIfIdle(bool waitForTurn = false, bool reminded = false) {
        {
            std::unique_lock lock(driveMutex);
            if (driving && !waitForTurn) {
                return false;
            }
            turn.wait(lock, [&] { return !driving; });
            driving = true;
        }
        for (;;) {
            try {
                context.poll();
                break;
            } catch (...) {
                detail::netLog().error("an event-loop task failed");
            }
        }
        if (reminded) {
            reminder.reset();
            if (!kept.empty()) {
                reminder = kept.front().until;
                remindAt(*reminder, self);
            }
        }
        {
            std::lock_guard lock(driveMutex);
            driving = false;
        }
        turn.notify_all();
        return true;
    }

    // Tells the callers waiting for their turn that something changed.
    void wake() {
        if (!configuration.runsOnCallers) {
            return;
        }
        { std::lock_guard lock(driveMutex); }
        turn.notify_all();
    }

    void runOne() {
        try {
            context.run_one();
        } catch (...) {
            // As on a session's own thread: logged with a fixed text, and
            // the loop goes on.
            detail::netLog().error("an event-loop task failed");
        }
    }

    bool isInvalidated() {
        std::lock_guard lock(mutex);
        return invalidated;
    }

    // The rest runs on the session's thread only, which alone touches the
    // kept connections.

    void keep(const asio::ip::tcp::endpoint& peer, asio::ip::tcp::socket socket) {
        if (isInvalidated()) {
            closeSocket(socket);
            return;
        }
        const auto same = [&](const Kept& entry) { return entry.peer == peer; };
        if (static_cast<std::size_t>(std::count_if(kept.begin(), kept.end(), same)) >=
            kKeptConnectionsPerTarget) {
            const auto oldest = std::find_if(kept.begin(), kept.end(), same);
            closeSocket(oldest->socket);
            kept.erase(oldest);
        }
        const auto until = std::chrono::steady_clock::now() + kKeptConnectionLifetime;
        kept.push_back({peer, std::move(socket), until});
        if (kept.size() == 1) {
            armKeptExpiry();
        }
    }

    // The most recently kept connection to the peer that is still fit for a
    // request; the unfit ones met on the way are closed.
    std::optional<asio::ip::tcp::socket> reuse(const asio::ip::tcp::endpoint& peer) {
        if (isInvalidated()) {
            return std::nullopt;
        }
        const auto now = std::chrono::steady_clock::now();
        for (auto entry = kept.end(); entry != kept.begin();) {
            --entry;
            if (entry->peer != peer) {
                continue;
            }
            asio::ip::tcp::socket socket = std::move(entry->socket);
            const bool fit = entry->until > now && isQuiet(socket);
            entry = kept.erase(entry);
            if (fit) {
                return socket;
            }
            closeSocket(socket);
        }
        return std::nullopt;
    }

    void closeKept() {
        for (Kept& entry : kept) {
            closeSocket(entry.socket);
        }
        kept.clear();
        keptExpiry.cancel();
    }

    // Kept connections are closed when their time is up rather than when
    // next looked at, so none stays open longer.
    void armKeptExpiry() {
        const auto until = kept.front().until;
        if (configuration.runsOnCallers && (!reminder || *reminder > until)) {
            reminder = until;
            remindAt(until, self);
        }
        keptExpiry.expires_at(until);
        keptExpiry.async_wait([this](const std::error_code& error) {
            if (error) {
                return;
            }
            const auto now = std::chrono::steady_clock::now();
            while (!kept.empty() && kept.front().until <= now) {
                closeSocket(kept.front().socket);
                kept.pop_front();
            }
            if (!kept.empty()) {
                armKeptExpiry();
            }
        });
    }

    struct Kept {
        asio::ip::tcp::endpoint peer;
        asio::ip::tcp::socket socket;
        std::chrono::steady_clock::time_point until;
    };

    // Sends a session that runs on its callers a poll at `when`, so that a
    // kept connection is closed when its time is up although no caller
    // runs the loop then.
    static void remindAt(std::chrono::steady_clock::time_point when, std::weak_ptr<Impl> session);

    asio::io_context context;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
    std::thread thread;
    std::weak_ptr<Impl> self;
    std::mutex driveMutex;
    std::condition_variable turn;
    bool driving = false;
    // When the reminder sent for the kept connections is due; touched by
    // whoever runs the loop.
    std::optional<std::chrono::steady_clock::time_point> reminder;
    HTTPClientConfiguration configuration;
    std::mutex mutex;
    bool invalidated = false;
    std::vector<std::weak_ptr<Exchange>> exchanges;
    // Oldest first; each entry's time is up later than the one before.
    std::deque<Kept> kept;
    asio::steady_timer keptExpiry;
};

namespace {

// One thread for every session that runs on its callers, which only sends
// those sessions their reminders; never destroyed, as a reminder may still
// be due when the process ends.
struct Reminders {
    std::mutex mutex;
    std::condition_variable changed;
    std::multimap<std::chrono::steady_clock::time_point, std::weak_ptr<HTTPClientSession::Impl>> due;
    bool running = false;

    void serve() {
        std::unique_lock lock(mutex);
        for (;;) {
            if (due.empty()) {
                changed.wait(lock);
                continue;
            }
            const auto next = due.begin()->first;
            if (std::chrono::steady_clock::now() < next) {
                changed.wait_until(lock, next);
                continue;
            }
            std::weak_ptr<HTTPClientSession::Impl> session = std::move(due.begin()->second);
            due.erase(due.begin());
            lock.unlock();
            if (auto held = session.lock(); held && !held->pollIfIdle(false, true)) {
                // A caller runs the loop now and may stop before the time
                // is up: looked at again a moment later.
                HTTPClientSession::Impl::remindAt(std::chrono::steady_clock::now() + kReminderRetry,
                                                  std::move(session));
            }
            lock.lock();
        }
    }

    static constexpr auto kReminderRetry = std::chrono::milliseconds(10);
};

Reminders& reminders() {
    static Reminders* const all = new Reminders;
    return *all;
}

} // namespace

void HTTPClientSession::Impl::remindAt(std::chrono::steady_clock::time_point when,
                                       std::weak_ptr<Impl> session) {
    Reminders& all = reminders();
    bool earliest = false;
    {
        std::lock_guard lock(all.mutex);
        earliest = all.due.empty() || when < all.due.begin()->first;
        all.due.emplace(when, std::move(session));
        if (!all.running) {
            all.running = true;
            // Detached: it serves the never-destroyed list above; sessions only by weak reference.
            std::thread([&all] { all.serve(); }).detach();
        }
    }
    // The thread waits for the earliest reminder; a later one changes
    // nothing for it.
    if (earliest) {
        all.changed.notify_one();
    }
}

namespace {

class Exchange final : public HTTPClientExchange, public std::enable_shared_from_this<Exchange> {
public:
    Exchange(std::shared_ptr<HTTPClientSession::Impl> session, Target target,
             std::vector<std::uint8_t> request, bool headRequest, bool closeAsked,
             std::chrono::nanoseconds idleTimeout)
        : session_(std::move(session)), socket_(session_->context), idleTimer_(session_->context),
          transferTimer_(session_->context), target_(std::move(target)), request_(std::move(request)),
          headRequest_(headRequest), closeAsked_(closeAsked), idleTimeout_(idleTimeout) {
        llhttp_settings_init(&settings_);
        settings_.on_header_field = [](llhttp_t* p, const char* at, std::size_t length) {
            return guarded(p, [&](Exchange& e) { return e.readHeaderField(at, length); });
        };
        settings_.on_header_value = [](llhttp_t* p, const char* at, std::size_t length) {
            return guarded(p, [&](Exchange& e) { return e.readHeaderValue(at, length); });
        };
        settings_.on_header_value_complete = [](llhttp_t* p) {
            return guarded(p, [](Exchange& e) { return e.finishHeader(); });
        };
        settings_.on_headers_complete = [](llhttp_t* p) {
            return guarded(p, [](Exchange& e) { return e.headersComplete(); });
        };
        settings_.on_body = [](llhttp_t* p, const char* at, std::size_t length) {
            return guarded(p, [&](Exchange& e) {
                e.deliver(std::vector<std::uint8_t>(at, at + length));
                return 0;
            });
        };
        settings_.on_message_complete = [](llhttp_t* p) {
            auto& self = of(p);
            // Interim replies (100 Continue) come before the real one.
            if (self.interim_) {
                self.interim_ = false;
                return 0;
            }
            self.ended_ = true;
            // Read now: the decoder forgets the reply's framing as it
            // resumes.
            self.reusable_ = llhttp_should_keep_alive(p) == 1 && !self.closeAsked_;
            self.complete();
            return static_cast<int>(HPE_PAUSED);
        };
        llhttp_init(&parser_, HTTP_RESPONSE, &settings_);
        parser_.data = this;
    }

    void start() {
        transferTimer_.expires_after(session_->configuration.transferLimit);
        transferTimer_.async_wait([weak = weak_from_this()](const std::error_code& error) {
            if (auto self = weak.lock(); self && !error) {
                self->fail(NetError::transferTimedOut);
            }
        });
        armIdle();
        // A request that fails on a kept connection is not sent again on
        // another: the server may have acted on it already.
        if (auto kept = session_->reuse(peer())) {
            socket_ = std::move(*kept);
            writeRequest();
            return;
        }
        socket_.async_connect(peer(), [self = shared_from_this()](const std::error_code& error) {
            if (self->done_) {
                return;
            }
            if (error) {
                self->fail(error);
                return;
            }
            std::error_code ignored;
            self->socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
            self->writeRequest();
        });
    }

    // Waits for the head; false when the exchange failed first.
    bool waitForHead(std::error_code& error) {
        waitUntil([&] { return headReady_ || error_; });
        std::unique_lock lock(mutex_);
        if (headReady_) {
            return true;
        }
        error = error_;
        return false;
    }

    const HTTPResponseHead& head() const noexcept override { return head_; }

    std::error_code read(std::vector<std::uint8_t>& chunk) override {
        chunk.clear();
        waitUntil([&] { return !chunks_.empty() || finished_ || error_; });
        std::unique_lock lock(mutex_);
        // Bytes that arrived before the connection failed are still the
        // reply's: a message the server sent just before it went away is
        // handed out before the failure. Only the caller's own cancel drops
        // what is buffered.
        if (error_ && (chunks_.empty() || cancelled_)) {
            return error_;
        }
        if (chunks_.empty()) {
            return {};
        }
        // Every part already here goes out at once: a reader that checks
        // something before it passes each read on (the MCP proxy checks the
        // grant before relaying what it read) then checks once for a burst
        // instead of once for each of its parts.
        chunk = std::move(chunks_.front());
        chunks_.pop_front();
        for (; !chunks_.empty(); chunks_.pop_front()) {
            chunk.insert(chunk.end(), chunks_.front().begin(), chunks_.front().end());
        }
        buffered_ -= chunk.size();
        if (paused_ && buffered_ < kBufferedReplyLimit) {
            paused_ = false;
            asio::post(session_->context, [weak = weak_from_this()] {
                if (auto self = weak.lock(); self && !self->done_) {
                    self->armIdle();
                    self->readMore();
                }
            });
        }
        return {};
    }

    void cancel() override {
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
            if (!error_ && !finished_) {
                error_ = NetError::cancelled;
            }
        }
        signal();
        asio::post(session_->context, [weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->fail(NetError::cancelled);
            }
        });
        // The connection closes now, not when a caller next waits.
        if (session_->configuration.runsOnCallers) {
            session_->pollIfIdle();
        }
    }

private:
    static Exchange& of(llhttp_t* parser) { return *static_cast<Exchange*>(parser->data); }

    // Waits until `ready` holds under the exchange's lock: on the session's
    // loop when it runs on its callers, else for its thread to tell.
    template <class Ready>
    void waitUntil(const Ready& ready) {
        if (session_->configuration.runsOnCallers) {
            session_->await([&] {
                std::lock_guard lock(mutex_);
                return ready();
            });
            return;
        }
        std::unique_lock lock(mutex_);
        ready_.wait(lock, ready);
    }

    // After a change the waiting callers look at, made under the lock and
    // told outside it.
    void signal() {
        ready_.notify_all();
        session_->wake();
    }

    asio::ip::tcp::endpoint peer() const { return {target_.address, target_.port}; }

    void writeRequest() {
        asio::async_write(socket_, asio::buffer(request_),
                          [self = shared_from_this()](const std::error_code& error, std::size_t) {
                              if (self->done_) {
                                  return;
                              }
                              if (error) {
                                  self->fail(error);
                                  return;
                              }
                              self->readMore();
                          });
    }

    // No exception crosses the decoder's C frames: a failing reaction ends
    // the exchange instead.
    template <class Reaction>
    static int guarded(llhttp_t* parser, Reaction&& reaction) noexcept {
        try {
            return reaction(of(parser));
        } catch (...) {
            of(parser).fail(std::make_error_code(std::errc::not_enough_memory));
            return -1;
        }
    }

    // Trailers of a chunked reply come after the head was handed out; they
    // are not kept.
    int readHeaderField(const char* at, std::size_t length) {
        if (!headDelivered_) {
            if (inValue_) {
                pushHeader();
            }
            field_.append(at, length);
        }
        return 0;
    }

    int readHeaderValue(const char* at, std::size_t length) {
        if (!headDelivered_) {
            inValue_ = true;
            value_.append(at, length);
        }
        return 0;
    }

    int finishHeader() {
        if (!headDelivered_) {
            pushHeader();
        }
        return 0;
    }

    void pushHeader() {
        if (!field_.empty() || !value_.empty()) {
            head_.headers.emplace_back(std::move(field_), std::move(value_));
        }
        field_.clear();
        value_.clear();
        inValue_ = false;
    }

    int headersComplete() {
        const int status = llhttp_get_status_code(&parser_);
        if (status >= 100 && status < 200) {
            interim_ = true;
            head_.headers.clear();
            return 0;
        }
        head_.status = status;
        if (const auto coding = headerValue(head_.headers, "Content-Encoding");
            coding && !equalsIgnoringCase(*coding, "identity")) {
            fail(NetError::unsupportedEncoding);
            return -1;
        }
        headDelivered_ = true;
        {
            std::lock_guard lock(mutex_);
            headReady_ = true;
        }
        signal();
        // A reply to HEAD has no body whatever its head says.
        return headRequest_ ? 1 : 0;
    }

    void deliver(std::vector<std::uint8_t> bytes) {
        {
            std::lock_guard lock(mutex_);
            buffered_ += bytes.size();
            chunks_.push_back(std::move(bytes));
        }
        signal();
    }

    // The connection is dealt with once the decoder returns.
    void complete() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        signal();
    }

    void fail(std::error_code failure) {
        const std::error_code error = detail::portable(failure);
        {
            std::lock_guard lock(mutex_);
            if (!error_ && !finished_) {
                error_ = error;
            }
        }
        signal();
        finish();
    }

    void finish(bool keepConnection = false) {
        if (done_) {
            return;
        }
        done_ = true;
        idleTimer_.cancel();
        transferTimer_.cancel();
        if (keepConnection) {
            session_->keep(peer(), std::move(socket_));
        } else {
            closeSocket(socket_);
        }
    }

    void armIdle() {
        idleTimer_.expires_after(idleTimeout_);
        idleTimer_.async_wait([weak = weak_from_this()](const std::error_code& error) {
            if (auto self = weak.lock(); self && !error) {
                self->fail(NetError::idleTimedOut);
            }
        });
    }

    void readMore() {
        socket_.async_read_some(asio::buffer(buffer_), [self = shared_from_this()](
                                                           const std::error_code& error, std::size_t length) {
            if (self->done_) {
                return;
            }
            if (error) {
                self->endOfInput(error);
                return;
            }
            self->armIdle();
            const llhttp_errno_t status = llhttp_execute(&self->parser_, self->buffer_.data(), length);
            if (self->done_) {
                return;
            }
            if (self->ended_) {
                // Bytes after the reply answer nothing this client asked.
                const bool whole = status == HPE_PAUSED &&
                                   llhttp_get_error_pos(&self->parser_) == self->buffer_.data() + length;
                self->finish(whole && self->reusable_);
                return;
            }
            if (status != HPE_OK) {
                self->fail(NetError::malformedMessage);
                return;
            }
            bool pause = false;
            {
                std::lock_guard lock(self->mutex_);
                pause = self->buffered_ >= kBufferedReplyLimit;
                self->paused_ = pause;
            }
            if (pause) {
                self->idleTimer_.cancel();
                return;
            }
            self->readMore();
        });
    }

    void endOfInput(const std::error_code& error) {
        if (error == asio::error::eof) {
            // A body that runs to the end of the connection ends here.
            const llhttp_errno_t status = llhttp_finish(&parser_);
            if (ended_) {
                finish();
            } else if (status == HPE_OK) {
                fail(headReady_ ? NetError::connectionClosed : NetError::malformedMessage);
            } else {
                fail(NetError::connectionClosed);
            }
            return;
        }
        fail(error);
    }

    std::shared_ptr<HTTPClientSession::Impl> session_;
    asio::ip::tcp::socket socket_;
    asio::steady_timer idleTimer_;
    asio::steady_timer transferTimer_;
    Target target_;
    std::vector<std::uint8_t> request_;
    bool headRequest_;
    bool closeAsked_;
    std::chrono::nanoseconds idleTimeout_;

    llhttp_t parser_{};
    llhttp_settings_t settings_{};
    std::array<char, 16 * 1024> buffer_{};
    std::string field_;
    std::string value_;
    bool inValue_ = false;
    bool interim_ = false;
    bool headDelivered_ = false; // on the session's thread only
    bool done_ = false;          // on the session's thread only
    bool ended_ = false;         // on the session's thread only
    bool reusable_ = false;      // on the session's thread only

    std::mutex mutex_;
    std::condition_variable ready_;
    HTTPResponseHead head_;
    bool headReady_ = false;
    bool finished_ = false;
    bool paused_ = false;
    bool cancelled_ = false;
    std::error_code error_;
    std::deque<std::vector<std::uint8_t>> chunks_;
    std::size_t buffered_ = 0;
};

} // namespace

HTTPClientSession::HTTPClientSession(HTTPClientConfiguration configuration)
    : impl_(std::make_shared<Impl>()) {
    impl_->configuration = configuration;
    impl_->self = impl_;
    if (!configuration.runsOnCallers) {
        impl_->thread = std::thread([impl = impl_.get()] { detail::runLoop(impl->context); });
    }
}

HTTPClientSession::~HTTPClientSession() {
    invalidate();
    if (impl_->configuration.runsOnCallers) {
        // Every exchange is closed by now: what their closes left to run
        // runs here, until a caller still running the loop is done.
        impl_->pollIfIdle(true);
        return;
    }
    impl_->guard.reset();
    // Every exchange is closed by now, so the thread runs out of work.
    impl_->thread.join();
}

std::shared_ptr<HTTPClientExchange>
HTTPClientSession::send(const HTTPClientRequest& request, std::error_code& error,
                        const std::function<void(const std::shared_ptr<HTTPClientExchange>&)>& started) {
    error.clear();
    const auto target = parseURL(request.url);
    if (!target) {
        error = NetError::unsupportedAddress;
        return nullptr;
    }
    auto exchange = std::make_shared<Exchange>(
        impl_, *target, encodeRequest(request, *target), request.method == "HEAD",
        asksToClose(request.headers), request.idleTimeout.value_or(impl_->configuration.idleTimeout));
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->invalidated) {
            error = NetError::cancelled;
            return nullptr;
        }
        std::erase_if(impl_->exchanges, [](const std::weak_ptr<Exchange>& entry) { return entry.expired(); });
        impl_->exchanges.push_back(exchange);
    }
    asio::post(impl_->context, [exchange] { exchange->start(); });
    if (started) {
        started(exchange);
    }
    if (!exchange->waitForHead(error)) {
        exchange->cancel();
        return nullptr;
    }
    return exchange;
}

void HTTPClientSession::invalidate() {
    std::vector<std::weak_ptr<Exchange>> exchanges;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->invalidated = true;
        exchanges.swap(impl_->exchanges);
    }
    for (const auto& entry : exchanges) {
        if (auto exchange = entry.lock()) {
            exchange->cancel();
        }
    }
    asio::post(impl_->context, [impl = impl_.get()] { impl->closeKept(); });
    if (impl_->configuration.runsOnCallers) {
        impl_->pollIfIdle();
    }
}

} // namespace quorvel::platform::net
