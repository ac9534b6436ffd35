#include "Platform/Net/HTTPServer.hpp"

#include "Platform/Net/detail/NetLoop.hpp"
#include "Platform/Net/detail/PortableError.hpp"
#include "Platform/ServiceManagement/ConnectionBounds.hpp"

#include <asio.hpp>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <llhttp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

namespace quorvel::platform::net {

struct EventLoopGroup::Impl {
    // Told to expect one thread whatever the count: the loop then neither
    // wakes a second thread for every batch of ready sockets nor hands a
    // post made on a loop thread to the other one, so work handed from one
    // strand to another stays on the thread that is running anyway. The
    // other threads still take what other threads post, and take turns at
    // the sockets, under the loop's lock as before.
    explicit Impl(std::size_t) : context(1), guard(asio::make_work_guard(context)) {}

    asio::io_context context;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
    std::vector<std::thread> threads;
    std::mutex mutex;
    bool shutDown = false;
};

EventLoopGroup::EventLoopGroup(std::size_t threads)
    : impl_(std::make_unique<Impl>(threads == 0 ? 1 : threads)) {
    for (std::size_t i = 0; i < (threads == 0 ? 1 : threads); ++i) {
        impl_->threads.emplace_back([context = &impl_->context] { detail::runLoop(*context); });
    }
}

EventLoopGroup::~EventLoopGroup() {
    (void)shutdownGracefully();
}

std::size_t EventLoopGroup::threadCount() const noexcept {
    return impl_->threads.size();
}

std::error_code EventLoopGroup::shutdownGracefully() {
    std::lock_guard lock(impl_->mutex);
    if (impl_->shutDown) {
        return {};
    }
    for (const auto& thread : impl_->threads) {
        if (thread.get_id() == std::this_thread::get_id()) {
            return std::make_error_code(std::errc::resource_deadlock_would_occur);
        }
    }
    impl_->guard.reset();
    impl_->context.stop();
    for (auto& thread : impl_->threads) {
        thread.join();
    }
    impl_->shutDown = true;
    return {};
}

namespace {

using Strand = asio::strand<asio::io_context::executor_type>;
using detail::netLog;

std::atomic<std::uint64_t> nextIdentity{1};

// How long a connection refused with 400 keeps reading what its client
// still sends.
constexpr auto kDrainTime = std::chrono::seconds(2);

bool isChunked(const HTTPHeaders& headers) {
    for (const auto& [name, value] : headers) {
        if (equalsIgnoringCase(name, "Transfer-Encoding") && equalsIgnoringCase(value, "chunked")) {
            return true;
        }
    }
    return false;
}

// The characters of a header name (RFC 9110 tchar); the decoder lets some
// others through.
bool isToken(std::string_view name) {
    static constexpr std::string_view marks = "!#$%&'*+-.^_`|~";
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               marks.find(c) != std::string_view::npos;
    });
}

std::vector<std::uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

// The kernel's notation of an address and port in /proc/net/tcp and tcp6:
// each 32-bit word of the address as the machine holds it, in hex.
std::string procNotation(const asio::ip::tcp::endpoint& endpoint) {
    std::string text;
    char word[16];
    const auto add = [&](const unsigned char* bytes, std::size_t size) {
        for (std::size_t at = 0; at < size; at += 4) {
            std::uint32_t value = 0;
            std::memcpy(&value, bytes + at, 4);
            std::snprintf(word, sizeof word, "%08X", value);
            text += word;
        }
    };
    if (endpoint.address().is_v4()) {
        const auto bytes = endpoint.address().to_v4().to_bytes();
        add(bytes.data(), bytes.size());
    } else {
        const auto bytes = endpoint.address().to_v6().to_bytes();
        add(bytes.data(), bytes.size());
    }
    std::snprintf(word, sizeof word, ":%04X", static_cast<unsigned>(endpoint.port()));
    return text + word;
}

// The socket at the other end of a loopback connection: its owner, and its
// inode, by which /proc names the processes that hold it.
struct PeerSocket {
    uid_t uid = 0;
    std::uint64_t inode = 0;
};

// The socket at the other end of a loopback connection, asked of the
// kernel's socket diagnostics for that one socket: its local end is the
// peer's, its remote end ours.
std::optional<PeerSocket> askedOwner(const asio::ip::tcp::endpoint& peer,
                                     const asio::ip::tcp::endpoint& local) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) {
        return std::nullopt;
    }
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    const bool v4 = peer.address().is_v4();
    message.request.sdiag_family = v4 ? AF_INET : AF_INET6;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0U;
    auto& id = message.request.id;
    id.idiag_sport = htons(peer.port());
    id.idiag_dport = htons(local.port());
    if (v4) {
        const auto theirs = peer.address().to_v4().to_bytes();
        const auto ours = local.address().to_v4().to_bytes();
        std::memcpy(id.idiag_src, theirs.data(), theirs.size());
        std::memcpy(id.idiag_dst, ours.data(), ours.size());
    } else {
        const auto theirs = peer.address().to_v6().to_bytes();
        const auto ours = local.address().to_v6().to_bytes();
        std::memcpy(id.idiag_src, theirs.data(), theirs.size());
        std::memcpy(id.idiag_dst, ours.data(), ours.size());
    }
    id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    std::optional<PeerSocket> owner;
    alignas(nlmsghdr) char answer[8192];
    if (::send(fd, &message, sizeof message, 0) == static_cast<ssize_t>(sizeof message)) {
        const ssize_t received = ::recv(fd, answer, sizeof answer, 0);
        // The netlink macros cast the old way; the same arithmetic here.
        constexpr std::size_t headerSize = NLMSG_ALIGN(sizeof(nlmsghdr));
        nlmsghdr header{};
        if (received >= static_cast<ssize_t>(sizeof header)) {
            std::memcpy(&header, answer, sizeof header);
        }
        if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY &&
            header.nlmsg_len <= static_cast<std::size_t>(received) &&
            header.nlmsg_len >= headerSize + sizeof(inet_diag_msg)) {
            inet_diag_msg found{};
            std::memcpy(&found, answer + headerSize, sizeof found);
            owner = PeerSocket{found.idiag_uid, found.idiag_inode};
        }
    }
    ::close(fd);
    return owner;
}

// The same from the kernel's table of every TCP socket, where the socket
// diagnostics are not to be had: slower, as it lists them all.
std::optional<PeerSocket> listedOwner(const asio::ip::tcp::endpoint& peer,
                                      const asio::ip::tcp::endpoint& local) {
    const std::string theirs = procNotation(peer);
    const std::string ours = procNotation(local);
    std::ifstream table(peer.address().is_v4() ? "/proc/net/tcp" : "/proc/net/tcp6");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, localAddress, remoteAddress, state, queues, timer, retransmits;
        long long uid = -1;
        std::string timeout;
        std::uint64_t inode = 0;
        if (fields >> slot >> localAddress >> remoteAddress >> state >> queues >> timer >> retransmits >>
                uid &&
            localAddress == theirs && remoteAddress == ours && uid >= 0) {
            fields >> timeout >> inode;
            return PeerSocket{static_cast<uid_t>(uid), inode};
        }
    }
    return std::nullopt;
}

// The socket at the other end of a loopback connection; none when it is
// not found.
std::optional<PeerSocket> peerSocket(const asio::ip::tcp::socket& socket) {
    std::error_code error;
    const auto peer = socket.remote_endpoint(error);
    const auto local = error ? asio::ip::tcp::endpoint() : socket.local_endpoint(error);
    if (error) {
        return std::nullopt;
    }
    // Once the diagnostics have named one owner they are known to work:
    // a socket they do not find is gone, and listing every socket to look
    // for it again would only slow the accepts down.
    static std::atomic<bool> diagnosticsWork{false};
    if (const auto owner = askedOwner(peer, local)) {
        diagnosticsWork = true;
        return owner;
    }
    return diagnosticsWork ? std::nullopt : listedOwner(peer, local);
}

// The connections a listener has accepted and that are still open, with
// whether each waits for a request, so a new one can be made room for.
class ConnectionTable {
public:
    using Clock = std::chrono::steady_clock;

    explicit ConnectionTable(const HTTPServerLimits& limits)
        : caps_{.connections = limits.maximumConnections,
                .connectionsPerUser = limits.maximumConnectionsPerUser} {}

    // Whether a connection of `user` may be added; the one to close first
    // for it, if any, is taken out and handed back in `evicted`.
    template <class Connection>
    bool makeRoom(uid_t user, std::shared_ptr<Connection>& evicted) {
        std::lock_guard lock(mutex_);
        std::vector<ConnectionBounds::OpenConnection> open;
        std::vector<std::uint64_t> identities;
        open.reserve(entries_.size());
        identities.reserve(entries_.size());
        for (const auto& [identity, entry] : entries_) {
            open.push_back({entry.user, entry.idleSince});
            identities.push_back(identity);
        }
        const auto room = ConnectionBounds::roomFor(user, open, caps_);
        if (!room.fits) {
            return false;
        }
        if (room.evict) {
            const auto found = entries_.find(identities[*room.evict]);
            evicted = std::static_pointer_cast<Connection>(found->second.connection.lock());
            entries_.erase(found);
        }
        return true;
    }

    void add(std::uint64_t identity, uid_t user, std::weak_ptr<void> connection) {
        std::lock_guard lock(mutex_);
        entries_[identity] = Entry{std::move(connection), user, Clock::now()};
    }

    void setWaiting(std::uint64_t identity, bool waiting) {
        std::lock_guard lock(mutex_);
        if (const auto found = entries_.find(identity); found != entries_.end()) {
            found->second.idleSince = waiting ? std::optional(Clock::now()) : std::nullopt;
        }
    }

    void remove(std::uint64_t identity) {
        std::lock_guard lock(mutex_);
        entries_.erase(identity);
    }

    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }

private:
    struct Entry {
        std::weak_ptr<void> connection;
        uid_t user = 0;
        std::optional<Clock::time_point> idleSince;
    };

    ConnectionBounds::Caps caps_;
    mutable std::mutex mutex_;
    std::map<std::uint64_t, Entry> entries_;
};

class ServerTimer final : public HTTPServerTimer, public std::enable_shared_from_this<ServerTimer> {
public:
    ServerTimer(Strand strand) : strand_(strand), timer_(strand) {}

    void start(std::chrono::nanoseconds delay, std::function<void()> action) {
        timer_.expires_after(delay);
        timer_.async_wait(
            [self = shared_from_this(), action = std::move(action)](const std::error_code& error) {
                if (!error && !self->cancelled_) {
                    action();
                }
            });
    }

    void cancel() override {
        asio::dispatch(strand_, [self = shared_from_this()] {
            self->cancelled_ = true;
            self->timer_.cancel();
        });
    }

private:
    Strand strand_;
    asio::steady_timer timer_;
    bool cancelled_ = false;
};

class ServerConnection final : public HTTPServerConnection,
                               public std::enable_shared_from_this<ServerConnection> {
public:
    ServerConnection(asio::io_context& context, HTTPServerLimits limits)
        : strand_(asio::make_strand(context)), socket_(strand_), stallTimer_(strand_), drainTimer_(strand_),
          firstByteTimer_(strand_), limits_(limits), identity_(nextIdentity.fetch_add(1)) {
        llhttp_settings_init(&settings_);
        settings_.on_message_begin = [](llhttp_t* p) {
            return guarded(p, [](ServerConnection& c) { return c.messageBegin(); });
        };
        settings_.on_url = [](llhttp_t* p, const char* at, std::size_t length) {
            return guarded(p, [&](ServerConnection& c) { return c.url(at, length); });
        };
        settings_.on_header_field = [](llhttp_t* p, const char* at, std::size_t length) {
            return guarded(p, [&](ServerConnection& c) { return c.headerField(at, length); });
        };
        settings_.on_header_value = [](llhttp_t* p, const char* at, std::size_t length) {
            return guarded(p, [&](ServerConnection& c) { return c.headerValue(at, length); });
        };
        settings_.on_header_value_complete = [](llhttp_t* p) {
            return guarded(p, [](ServerConnection& c) { return c.headerComplete(); });
        };
        settings_.on_headers_complete = [](llhttp_t* p) {
            return guarded(p, [](ServerConnection& c) { return c.headersComplete(); });
        };
        settings_.on_body = [](llhttp_t* p, const char* at, std::size_t length) {
            return guarded(p, [&](ServerConnection& c) { return c.body(at, length); });
        };
        settings_.on_message_complete = [](llhttp_t* p) {
            return guarded(p, [](ServerConnection& c) { return c.messageComplete(); });
        };
        llhttp_init(&parser_, HTTP_REQUEST, &settings_);
        parser_.data = this;
    }

    asio::ip::tcp::socket& socket() { return socket_; }
    Strand strand() const { return strand_; }

    // Before `start`: the table that counts this connection.
    void joinTable(std::weak_ptr<ConnectionTable> table) { table_ = std::move(table); }

    void start() {
        if (closed_) {
            return;
        }
        if (limits_.firstByteLimit > std::chrono::nanoseconds::zero()) {
            firstByteTimer_.expires_after(limits_.firstByteLimit);
            firstByteTimer_.async_wait([weak = weak_from_this()](const std::error_code& error) {
                auto self = weak.lock();
                if (!error && self && !self->spoken_) {
                    self->closeNow();
                }
            });
        }
        readMore();
    }

    void setInbound(std::shared_ptr<HTTPServerInbound> inbound) override { inbound_ = std::move(inbound); }
    void setOutboundObserver(std::function<void(HTTPResponsePart)> observer) override {
        observer_ = std::move(observer);
    }

    std::shared_ptr<HTTPServerTimer> schedule(std::chrono::nanoseconds delay,
                                              std::function<void()> action) override {
        auto timer = std::make_shared<ServerTimer>(strand_);
        timer->start(delay, std::move(action));
        return timer;
    }

    void whenClosed(std::function<void()> action) override {
        onLoop([self = shared_from_this(), action = std::move(action)]() mutable {
            if (self->closed_) {
                asio::post(self->strand_, std::move(action));
            } else {
                self->closeActions_.push_back(std::move(action));
            }
        });
    }

    void writeHead(HTTPResponseHead head, Completion done) override {
        onLoop([self = shared_from_this(), head = std::move(head), done = std::move(done)]() mutable {
            self->enqueueHead(std::move(head), std::move(done));
        });
    }

    void writeBody(std::vector<std::uint8_t> bytes, Completion done) override {
        onLoop([self = shared_from_this(), bytes = std::move(bytes), done = std::move(done)]() mutable {
            self->notify(HTTPResponsePart::body);
            if (self->bodyless_) {
                self->enqueue({}, std::move(done));
            } else if (self->chunked_) {
                if (bytes.empty()) {
                    self->enqueue({}, std::move(done));
                    return;
                }
                char size[32];
                const int length = std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
                self->enqueue({std::string(size, static_cast<std::size_t>(length)), std::move(bytes), "\r\n",
                               std::move(done)});
            } else {
                self->enqueue({{}, std::move(bytes), {}, std::move(done)});
            }
        });
    }

    void writeEnd(Completion done) override {
        onLoop([self = shared_from_this(), done = std::move(done)]() mutable {
            self->notify(HTTPResponsePart::end);
            done = [weak = self->weak_from_this(), done = std::move(done)](std::error_code error) {
                if (done) {
                    done(error);
                }
                if (auto connection = weak.lock(); connection && !error) {
                    connection->answerEnded();
                }
            };
            if (self->limits_.holdsRequestsWhileAnswering) {
                done = [weak = self->weak_from_this(), done = std::move(done)](std::error_code error) {
                    if (done) {
                        done(error);
                    }
                    if (auto connection = weak.lock(); connection && !error) {
                        connection->answerWritten();
                    }
                };
            }
            self->enqueue(self->chunked_ ? bytesOf("0\r\n\r\n") : std::vector<std::uint8_t>{},
                          std::move(done));
        });
    }

    void close(std::function<void()> done) override {
        onLoop([self = shared_from_this(), done = std::move(done)]() mutable {
            // Parts handed over before the close start their write first,
            // as they would have had the loop not waited to gather them.
            self->startNextWrite();
            self->closeNow();
            if (done) {
                asio::post(self->strand_, std::move(done));
            }
        });
    }

    std::uint64_t identity() const noexcept override { return identity_; }
    std::optional<std::uint64_t> peerSocketInode() const noexcept override { return peerInode_; }

    // Before `start`, once: read by other threads afterwards only.
    void notePeerSocket(std::optional<std::uint64_t> inode) { peerInode_ = inode; }

private:
    // One gather write: a chunk's size line, its bytes and its line end go
    // out together without being copied into one buffer.
    struct PendingWrite {
        std::string prefix;
        std::vector<std::uint8_t> bytes;
        std::string suffix;
        Completion done;

        std::size_t size() const { return prefix.size() + bytes.size() + suffix.size(); }
        std::array<asio::const_buffer, 3> remaining(std::size_t offset) const {
            std::array<asio::const_buffer, 3> parts = {asio::buffer(prefix), asio::buffer(bytes),
                                                       asio::buffer(suffix)};
            for (auto& part : parts) {
                const std::size_t skip = std::min(offset, part.size());
                part += skip;
                offset -= skip;
            }
            return parts;
        }
    };

    // No exception crosses the decoder's C frames: a failing reaction ends
    // the connection instead.
    template <class Reaction>
    static int guarded(llhttp_t* parser, Reaction&& reaction) noexcept {
        auto& connection = *static_cast<ServerConnection*>(parser->data);
        try {
            return reaction(connection);
        } catch (...) {
            netLog().error("a reaction to a request failed; the connection is closed");
            connection.reactionFailed_ = true;
            return -1;
        }
    }

    // Work from the connection's own callbacks runs at once, so a close
    // asked for while a request part is delivered stops the parts after it.
    template <class Action>
    void onLoop(Action&& action) {
        if (strand_.running_in_this_thread()) {
            action();
        } else {
            asio::post(strand_, std::forward<Action>(action));
        }
    }

    void notify(HTTPResponsePart part) {
        if (observer_ && !closed_) {
            observer_(part);
        }
    }

    void enqueueHead(HTTPResponseHead head, Completion done) {
        notify(HTTPResponsePart::head);
        headWritten_ = true;
        // Answers to HEAD, and these statuses, have no body whatever their
        // head says.
        bodyless_ = headRequest_ || head.status == 204 || head.status == 304;
        chunked_ = isChunked(head.headers) && !bodyless_;
        if (chunked_ && http10_) {
            // HTTP/1.0 knows no chunks: the body ends with the connection.
            std::erase_if(head.headers, [](const HTTPHeader& header) {
                return equalsIgnoringCase(header.first, "Transfer-Encoding");
            });
            chunked_ = false;
        }
        std::string text =
            "HTTP/1.1 " + std::to_string(head.status) + " " + std::string(reasonPhrase(head.status));
        text += "\r\n";
        for (const auto& [name, value] : head.headers) {
            text += name;
            text += ": ";
            text += value;
            text += "\r\n";
        }
        text += "\r\n";
        enqueue(bytesOf(text), std::move(done));
    }

    void enqueue(std::vector<std::uint8_t> bytes, Completion done) {
        enqueue({{}, std::move(bytes), {}, std::move(done)});
    }

    void enqueue(PendingWrite write) {
        if (closed_) {
            if (write.done) {
                asio::post(strand_, [done = std::move(write.done)] { done(NetError::connectionClosed); });
            }
            return;
        }
        queue_.push_back(std::move(write));
        // The write starts once the loop has run what was posted with this
        // part: a head, a chunk and the end handed over together go out in
        // one write, not one each.
        if (!writing_ && !startPosted_) {
            startPosted_ = true;
            asio::post(strand_, [self = shared_from_this()] {
                self->startPosted_ = false;
                self->startNextWrite();
            });
        }
    }

    // What is queued goes out in one gather write, up to kMostGathered
    // parts; each part's completion runs once its last byte went out.
    void startNextWrite() {
        if (writing_ || queue_.empty() || closed_) {
            return;
        }
        writing_ = true;
        writeOffset_ = 0;
        gathered_ = std::min(queue_.size(), kMostGathered);
        if (gatheredSize() == 0) {
            asio::post(strand_, [self = shared_from_this()] { self->finishWrite({}); });
            return;
        }
        armStallTimer();
        writeSome();
    }

    std::size_t gatheredSize() const {
        std::size_t size = 0;
        for (std::size_t n = 0; n < gathered_; ++n) {
            size += queue_[n].size();
        }
        return size;
    }

    void armStallTimer() {
        stallTimer_.expires_after(limits_.writeStallLimit);
        stallTimer_.async_wait([weak = weak_from_this()](const std::error_code& error) {
            auto self = weak.lock();
            if (!error && self && self->writing_) {
                self->stalled_ = true;
                self->closeNow();
            }
        });
    }

    void writeSome() {
        std::vector<asio::const_buffer> buffers;
        buffers.reserve(3 * gathered_);
        std::size_t skip = writeOffset_;
        for (std::size_t n = 0; n < gathered_; ++n) {
            for (asio::const_buffer part : queue_[n].remaining(0)) {
                const std::size_t skipped = std::min(skip, part.size());
                part += skipped;
                skip -= skipped;
                if (part.size() > 0) {
                    buffers.push_back(part);
                }
            }
        }
        socket_.async_write_some(
            buffers, [self = shared_from_this()](const std::error_code& error, std::size_t written) {
                const std::size_t size = self->gatheredSize();
                // A write whose last bytes went out was delivered, even when
                // the peer, having read them, closed before this ran.
                const bool whole = !error && self->writeOffset_ + written >= size;
                if (!error) {
                    self->writeOffset_ += written;
                }
                if (error || (self->closed_ && !whole)) {
                    self->finishWrite(self->stalled_ ? NetError::writeStalled : NetError::connectionClosed);
                    self->closeNow();
                    return;
                }
                if (self->writeOffset_ < size) {
                    self->armStallTimer();
                    self->writeSome();
                    return;
                }
                self->finishWrite({});
            });
    }

    // The gathered parts whose bytes all went out were delivered; the first
    // that did not fails with `error`, the ones after it as closed.
    void finishWrite(std::error_code error) {
        stallTimer_.cancel();
        std::vector<std::pair<Completion, std::error_code>> completions;
        completions.reserve(gathered_);
        std::size_t delivered = writeOffset_;
        std::error_code failure = error;
        for (std::size_t n = 0; n < gathered_; ++n) {
            PendingWrite done = std::move(queue_.front());
            queue_.pop_front();
            std::error_code result;
            if (delivered >= done.size()) {
                delivered -= done.size();
            } else {
                delivered = 0;
                result = failure;
                failure = NetError::connectionClosed;
            }
            completions.emplace_back(std::move(done.done), result);
        }
        gathered_ = 0;
        writing_ = false;
        for (auto& [done, result] : completions) {
            if (done) {
                done(result);
            }
        }
        if (closed_) {
            failQueued();
        } else {
            startNextWrite();
        }
    }

    void failQueued() {
        while (!queue_.empty() && !writing_) {
            PendingWrite pending = std::move(queue_.front());
            queue_.pop_front();
            if (pending.done) {
                pending.done(NetError::connectionClosed);
            }
        }
    }

    void setWaiting(bool waiting) {
        if (auto table = table_.lock()) {
            table->setWaiting(identity_, waiting);
        }
    }

    // Waiting for a request again once every request that arrived has been
    // answered.
    void answerEnded() {
        ++answersEnded_;
        if (!closed_ && answersEnded_ >= requestsCompleted_) {
            setWaiting(true);
        }
    }

    void closeNow() {
        if (closed_) {
            return;
        }
        closed_ = true;
        if (auto table = table_.lock()) {
            table->remove(identity_);
        }
        std::error_code ignored;
        socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        stallTimer_.cancel();
        drainTimer_.cancel();
        firstByteTimer_.cancel();
        failQueued();
        // After the current callback returns, so the inbound side is never
        // re-entered from its own call.
        asio::post(strand_, [self = shared_from_this()] {
            auto actions = std::move(self->closeActions_);
            for (auto& action : actions) {
                action();
            }
            if (auto inbound = std::move(self->inbound_)) {
                inbound->inactive();
            }
            self->observer_ = nullptr;
        });
    }

    void readMore() {
        socket_.async_read_some(asio::buffer(readBuffer_),
                                [self = shared_from_this()](const std::error_code& error, std::size_t read) {
                                    if (error || self->closed_) {
                                        self->closeNow();
                                        return;
                                    }
                                    if (!self->spoken_) {
                                        self->spoken_ = true;
                                        self->firstByteTimer_.cancel();
                                    }
                                    self->feed(self->readBuffer_.data(), read);
                                    if (!self->closed_ && !self->holding_) {
                                        self->readMore();
                                    }
                                });
    }

    void feed(const char* data, std::size_t length) {
        if (draining_) {
            return;
        }
        if (upgraded_) {
            // Bytes after a request that asked for another protocol.
            closeNow();
            return;
        }
        const llhttp_errno_t status = llhttp_execute(&parser_, data, length);
        if (reactionFailed_) {
            closeNow();
        }
        if (closed_) {
            return;
        }
        if (status == HPE_PAUSED_UPGRADE) {
            upgraded_ = true;
            return;
        }
        if (status == HPE_PAUSED) {
            // A request ended and waits for its answer: what already
            // arrived after it is kept for then.
            const char* stop = llhttp_get_error_pos(&parser_);
            std::string rest(stop, static_cast<std::size_t>(data + length - stop));
            held_ = std::move(rest);
            holding_ = true;
            return;
        }
        if (status != HPE_OK) {
            protocolError();
        }
    }

    void answerWritten() {
        ++answersWritten_;
        if (!holding_ || closed_ || answersWritten_ < requestsCompleted_) {
            return;
        }
        holding_ = false;
        llhttp_resume(&parser_);
        const std::string held = std::move(held_);
        held_.clear();
        if (!held.empty()) {
            feed(held.data(), held.size());
        }
        if (!closed_ && !holding_) {
            readMore();
        }
    }

    void protocolError() {
        if (headWritten_ || requestsCompleted_ > 0) {
            closeNow();
            return;
        }
        HTTPResponseHead head{
            400, {{"Content-Length", "0"}, {"Cache-Control", "no-store"}, {"Connection", "close"}}};
        draining_ = true;
        enqueueHead(std::move(head), [self = shared_from_this()](std::error_code error) {
            if (error) {
                self->closeNow();
                return;
            }
            // Closing with unread request bytes would reset the connection
            // and could destroy the answer before the client reads it: the
            // client gets the end of the answer, and what it still sends is
            // read and dropped until it closes, for a short while at most.
            std::error_code ignored;
            self->socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
            self->drainTimer_.expires_after(kDrainTime);
            self->drainTimer_.async_wait([self](const std::error_code& waitError) {
                if (!waitError) {
                    self->closeNow();
                }
            });
        });
    }

    int messageBegin() {
        head_ = HTTPRequestHead{};
        field_.clear();
        value_.clear();
        headerBytes_ = 0;
        return 0;
    }

    int url(const char* at, std::size_t length) {
        if (head_.target.size() + length > limits_.maximumTargetBytes) {
            return -1;
        }
        head_.target.append(at, length);
        return 0;
    }

    int headerField(const char* at, std::size_t length) {
        headerBytes_ += length;
        if (headerBytes_ > limits_.maximumHeaderBytes) {
            return -1;
        }
        field_.append(at, length);
        return 0;
    }

    int headerValue(const char* at, std::size_t length) {
        headerBytes_ += length;
        if (headerBytes_ > limits_.maximumHeaderBytes) {
            return -1;
        }
        value_.append(at, length);
        return 0;
    }

    int headerComplete() {
        if (head_.headers.size() >= limits_.maximumHeaderFields || !isToken(field_)) {
            return -1;
        }
        head_.headers.emplace_back(std::move(field_), std::move(value_));
        field_.clear();
        value_.clear();
        return 0;
    }

    int headersComplete() {
        head_.method = llhttp_method_name(static_cast<llhttp_method_t>(llhttp_get_method(&parser_)));
        head_.versionMajor = llhttp_get_http_major(&parser_);
        head_.versionMinor = llhttp_get_http_minor(&parser_);
        http10_ = head_.versionMajor == 1 && head_.versionMinor == 0;
        headRequest_ = head_.method == "HEAD";
        const auto expect = net::headerValue(head_.headers, "Expect");
        if (expect && equalsIgnoringCase(*expect, "100-continue") && !headWritten_) {
            const bool declaredTooLarge =
                (parser_.flags & F_CONTENT_LENGTH) != 0 && parser_.content_length > limits_.maximumBodyBytes;
            if (!declaredTooLarge) {
                // An interim answer, not the response: observers do not see it.
                enqueue(bytesOf("HTTP/1.1 100 Continue\r\n\r\n"), {});
            }
        }
        if (inbound_) {
            inbound_->requestHead(std::move(head_));
        }
        return closed_ ? -1 : 0;
    }

    int body(const char* at, std::size_t length) {
        if (inbound_) {
            inbound_->requestBody({reinterpret_cast<const std::uint8_t*>(at), length});
        }
        return closed_ ? -1 : 0;
    }

    int messageComplete() {
        ++requestsCompleted_;
        setWaiting(false);
        if (inbound_) {
            inbound_->requestEnd();
        }
        if (closed_) {
            return -1;
        }
        return limits_.holdsRequestsWhileAnswering && answersWritten_ < requestsCompleted_ ? HPE_PAUSED : 0;
    }

    Strand strand_;
    asio::ip::tcp::socket socket_;
    std::optional<std::uint64_t> peerInode_;
    asio::steady_timer stallTimer_;
    asio::steady_timer drainTimer_;
    asio::steady_timer firstByteTimer_;
    HTTPServerLimits limits_;
    std::uint64_t identity_;
    std::weak_ptr<ConnectionTable> table_;
    bool spoken_ = false;
    std::size_t answersEnded_ = 0;

    llhttp_t parser_{};
    llhttp_settings_t settings_{};
    std::array<char, 16 * 1024> readBuffer_{};
    HTTPRequestHead head_;
    std::string field_;
    std::string value_;
    std::size_t headerBytes_ = 0;
    std::size_t requestsCompleted_ = 0;
    std::size_t answersWritten_ = 0;
    // Reading waits for an answer; `held_` is what arrived after the
    // request.
    bool holding_ = false;
    std::string held_;
    bool http10_ = false;
    bool upgraded_ = false;
    bool reactionFailed_ = false;
    bool draining_ = false;

    std::shared_ptr<HTTPServerInbound> inbound_;
    std::function<void(HTTPResponsePart)> observer_;
    std::vector<std::function<void()>> closeActions_;

    std::deque<PendingWrite> queue_;
    static constexpr std::size_t kMostGathered = 16;
    // The bytes of the gathered parts written so far.
    std::size_t writeOffset_ = 0;
    std::size_t gathered_ = 0;
    bool writing_ = false;
    bool startPosted_ = false;
    bool chunked_ = false;
    bool bodyless_ = false;
    bool headRequest_ = false;
    bool headWritten_ = false;
    bool stalled_ = false;
    bool closed_ = false;
};

class Listener final : public HTTPListener, public std::enable_shared_from_this<Listener> {
public:
    Listener(asio::io_context& context, HTTPServerLimits limits, Initializer initializer)
        : context_(context), strand_(asio::make_strand(context)), acceptor_(strand_), retry_(strand_),
          limits_(limits), initializer_(std::move(initializer)),
          table_(std::make_shared<ConnectionTable>(limits)) {}

    std::error_code open(const asio::ip::address& address, std::uint16_t port, int backlog) {
        std::error_code error;
        const asio::ip::tcp::endpoint endpoint(address, port);
        acceptor_.open(endpoint.protocol(), error);
        if (!error) {
            acceptor_.set_option(asio::socket_base::reuse_address(true), error);
        }
        if (!error) {
            acceptor_.bind(endpoint, error);
        }
        if (!error) {
            acceptor_.listen(backlog, error);
        }
        if (!error) {
            port_ = acceptor_.local_endpoint(error).port();
        }
        if (error) {
            std::error_code ignored;
            acceptor_.close(ignored);
        }
        return error;
    }

    void startAccepting() {
        asio::post(strand_, [self = shared_from_this()] { self->acceptNext(); });
    }

    void acceptNext() {
        auto connection = std::make_shared<ServerConnection>(context_, limits_);
        acceptor_.async_accept(
            connection->socket(), [self = shared_from_this(), connection](const std::error_code& error) {
                if (error == asio::error::operation_aborted || !self->acceptor_.is_open()) {
                    return;
                }
                if (error) {
                    // Out of descriptors or memory: wait a moment instead of
                    // spinning on a failure that repeats at once.
                    self->retry_.expires_after(std::chrono::milliseconds(50));
                    self->retry_.async_wait([self](const std::error_code& waitError) {
                        if (!waitError && self->acceptor_.is_open()) {
                            self->acceptNext();
                        }
                    });
                    return;
                }
                // The next accept is under way before this one is looked
                // at, so a crowd of newcomers does not wait on each other.
                self->acceptNext();
                self->admit(connection);
            });
    }

    // Counts the new connection within the caps, making room for it or
    // turning it away, then hands it to the initializer.
    void admit(const std::shared_ptr<ServerConnection>& connection) {
        std::error_code ignored;
        const auto peer = peerSocket(connection->socket());
        const uid_t user = peer ? peer->uid : static_cast<uid_t>(-1);
        std::shared_ptr<ServerConnection> evicted;
        if (!table_->makeRoom(user, evicted)) {
            netLog().notice("Refused a connection: every connection is at work");
            connection->socket().close(ignored);
            return;
        }
        if (evicted) {
            evicted->close({});
        }
        table_->add(connection->identity(), user, connection);
        connection->joinTable(table_);
        connection->notePeerSocket(peer && peer->inode != 0 ? std::optional(peer->inode) : std::nullopt);
        connection->socket().set_option(asio::ip::tcp::no_delay(true), ignored);
        asio::dispatch(connection->strand(), [connection, initializer = initializer_] {
            initializer(connection);
            connection->start();
        });
    }

    std::size_t connectionCount() const override { return table_->count(); }

    void close() override {
        if (strand_.running_in_this_thread()) {
            std::error_code ignored;
            acceptor_.close(ignored);
            retry_.cancel();
            return;
        }
        auto closed = std::make_shared<std::promise<void>>();
        auto done = closed->get_future();
        asio::post(strand_, [self = shared_from_this(), closed] {
            std::error_code ignored;
            self->acceptor_.close(ignored);
            self->retry_.cancel();
            closed->set_value();
        });
        if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // The group is not running; nothing accepts any more anyway.
            std::error_code ignored;
            acceptor_.close(ignored);
        }
    }

    std::uint16_t port() const noexcept override { return port_; }

private:
    asio::io_context& context_;
    Strand strand_;
    asio::ip::tcp::acceptor acceptor_;
    asio::steady_timer retry_;
    HTTPServerLimits limits_;
    Initializer initializer_;
    std::shared_ptr<ConnectionTable> table_;
    std::uint16_t port_ = 0;
};

} // namespace

std::shared_ptr<HTTPListener> HTTPListener::bind(EventLoopGroup& group, const std::string& host,
                                                 std::uint16_t port, int backlog, HTTPServerLimits limits,
                                                 Initializer initializer, std::error_code& error) {
    error.clear();
    std::error_code parseError;
    std::string literal = host;
    if (literal.size() > 2 && literal.front() == '[' && literal.back() == ']') {
        literal = literal.substr(1, literal.size() - 2);
    }
    const auto address = asio::ip::make_address(literal, parseError);
    if (parseError || !address.is_loopback()) {
        error = NetError::unsupportedAddress;
        return nullptr;
    }
    auto listener = std::make_shared<Listener>(group.impl().context, limits, std::move(initializer));
    // The acceptor belongs to its strand; until the first accept is queued
    // nothing else touches it, so it can be set up from here.
    error = detail::portable(listener->open(address, port, backlog));
    if (error) {
        return nullptr;
    }
    listener->startAccepting();
    return listener;
}

} // namespace quorvel::platform::net
