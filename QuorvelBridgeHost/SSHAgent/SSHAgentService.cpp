#include "QuorvelBridgeHost/SSHAgent/SSHAgentService.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/ServiceManagement/ListeningSocket.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace quorvel {

namespace {

const platform::Log& agentLog() {
    static const platform::Log log("SSHAgent");
    return log;
}

constexpr std::string_view serviceName = "the SSH agent";

bool isOwnUser(int fd) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           credentials.uid == ::getuid();
}

bool writeReply(const std::vector<std::uint8_t>& bytes, int fd) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t count = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && errno == EAGAIN) {
            // A client that reads nothing for this long has gone.
            pollfd writable{fd, POLLOUT, 0};
            if (::poll(&writable, 1, 5000) <= 0) {
                return false;
            }
            continue;
        }
        if (count <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(count);
    }
    return true;
}

std::vector<std::uint8_t> failure() {
    return SSHAgentResponse{SSHAgentResponse::Failure{}}.serialized();
}

void logSignFailure(std::string_view reason) {
    agentLog().error("sign request failed: " + std::string(reason));
}

} // namespace

SSHAgentService::SSHAgentService(Collaborators collaborators)
    : socketPath_(std::move(collaborators.socketPath)), metadata_(collaborators.metadata),
      secrets_(collaborators.secrets), mutationGuard_(collaborators.mutationGuard),
      approvalProvider_(collaborators.approvalProvider),
      passphraseProvider_(collaborators.passphraseProvider),
      identities_(collaborators.metadata, collaborators.secrets, collaborators.homeDirectory),
      requesters_(collaborators.processes, collaborators.ssh),
      signingPlace_(std::move(collaborators.signingPlace)),
      homeDirectory_(std::move(collaborators.homeDirectory)), ssh_(std::move(collaborators.ssh)),
      sshConfiguration_(std::move(collaborators.sshConfiguration)),
      credentialValidation_(std::move(collaborators.automationCredentialValidationProvider)),
      leaseLookup_(std::move(collaborators.executionLeaseLookupProvider)),
      leaseConsumption_(std::move(collaborators.executionLeaseConsumptionProvider)),
      automationGrantFile_(std::move(collaborators.automationGrantFile)),
      auditLogger_(std::move(collaborators.auditLogger)), jitAuthority_(collaborators.sshJITGrantAuthority),
      pairingGeneration_(std::move(collaborators.remotePairingGenerationProvider)),
      settings_(collaborators.settings), processTable_(collaborators.processes),
      protectedSocket_(collaborators.protectedSocket), limits_(collaborators.limits),
      frameBudget_(collaborators.limits.frameBudget) {}

SSHAgentService::~SSHAgentService() {
    stop();
}

std::error_code SSHAgentService::start(std::string_view activationName) {
    const std::lock_guard lock(mutex_);
    if (state_ != State::stopped) {
        return {};
    }
    int fd = -1;
    // Behind the boundary a socket the service manager made would lie where
    // the user's programs can reach it: the agent binds its own.
    const auto passed = protectedSocket_
                            ? std::nullopt
                            : platform::ListeningSocket::adoptPassed(activationName, serviceName, agentLog());
    if (passed) {
        fd = *passed;
        adopted_ = true;
        boundFile_.reset();
    } else {
        std::error_code error;
        if (!protectedSocket_ &&
            (error = platform::files::createDirectories(socketPath_.parent_path(), 0700))) {
            agentLog().error("Cannot create " + socketPath_.parent_path().string() + ": " + error.message());
            return error;
        }
        switch (platform::ListeningSocket::bind(socketPath_, fd, error, agentLog())) {
        case platform::ListeningSocket::BindOutcome::failed:
            agentLog().error("Cannot listen at " + socketPath_.string() + ": " + error.message());
            return error;
        case platform::ListeningSocket::BindOutcome::servedElsewhere:
            state_ = State::idle;
            agentLog().notice("Another process serves " + socketPath_.string() + "; this agent stays idle");
            return {};
        case platform::ListeningSocket::BindOutcome::bound:
            break;
        }
        adopted_ = false;
        struct stat info {};
        if (::stat(socketPath_.c_str(), &info) == 0) {
            boundFile_ = std::make_pair(info.st_dev, info.st_ino);
        }
    }
    std::array<int, 2> wake{};
    if (::pipe2(wake.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        const std::error_code error(errno, std::generic_category());
        ::close(fd);
        return error;
    }
    listenFD_ = fd;
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    state_ = State::listening;
    acceptThread_ = std::thread([this] { acceptLoop(); });
    return {};
}

void SSHAgentService::stop() {
    std::unique_lock lock(mutex_);
    if (state_ == State::idle) {
        state_ = State::stopped;
        return;
    }
    if (state_ != State::listening) {
        return;
    }
    // The pipe's read end becomes readable for good: every poll wakes.
    ::close(wakeWrite_);
    wakeWrite_ = -1;
    lock.unlock();
    acceptThread_.join();
    lock.lock();
    connectionsChanged_.wait(lock, [this] { return connections_.empty(); });
    auto workers = std::exchange(workers_, {});
    finishedWorkers_.clear();
    lock.unlock();
    for (auto& [id, worker] : workers) {
        worker.join();
    }
    lock.lock();
    ::close(listenFD_);
    ::close(wakeRead_);
    listenFD_ = wakeRead_ = -1;
    if (boundFile_) {
        // Only the file this listener bound: a newer owner's stays.
        struct stat info {};
        if (::lstat(socketPath_.c_str(), &info) == 0 &&
            std::make_pair(info.st_dev, info.st_ino) == *boundFile_) {
            ::unlink(socketPath_.c_str());
        }
        boundFile_.reset();
    }
    state_ = State::stopped;
}

SSHAgentService::State SSHAgentService::state() const {
    const std::lock_guard lock(mutex_);
    return state_;
}

bool SSHAgentService::isSocketAdopted() const {
    const std::lock_guard lock(mutex_);
    return adopted_;
}

std::size_t SSHAgentService::connectionCount() const {
    const std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(connections_.begin(), connections_.end(),
                                                  [](const auto& entry) { return !entry.second.evicted; }));
}

bool SSHAgentService::makeRoomFor(uid_t uid) {
    std::vector<int> descriptors;
    std::vector<platform::ConnectionBounds::OpenConnection> open;
    for (const auto& [fd, connection] : connections_) {
        if (!connection.evicted) {
            descriptors.push_back(fd);
            open.push_back({connection.uid, connection.idleSince});
        }
    }
    const auto room = platform::ConnectionBounds::roomFor(uid, open, limits_.caps);
    if (!room.fits) {
        agentLog().error("Refused an SSH agent client: " + std::to_string(open.size()) +
                         " connections are open and none is idle");
        return false;
    }
    if (room.evict) {
        const int victim = descriptors[*room.evict];
        auto& connection = connections_.at(victim);
        connection.evicted = true;
        connection.idleSince.reset();
        // Its worker wakes to an ended stream, closes the descriptor and
        // goes; the descriptor stays open until then, so it names no other.
        ::shutdown(victim, SHUT_RDWR);
        agentLog().notice("Closing the SSH agent connection idle longest to make room for a new one");
    }
    return true;
}

void SSHAgentService::setIdle(int fd, std::optional<std::chrono::steady_clock::time_point> since) {
    const std::lock_guard lock(mutex_);
    if (const auto found = connections_.find(fd); found != connections_.end() && !found->second.evicted) {
        found->second.idleSince = since;
    }
}

void SSHAgentService::acceptLoop() {
    while (true) {
        std::array<pollfd, 2> watched{{{listenFD_, POLLIN, 0}, {wakeRead_, POLLIN, 0}}};
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            agentLog().error("The SSH agent stops accepting: " +
                             std::error_code(errno, std::generic_category()).message());
            return;
        }
        if (watched[1].revents != 0) {
            return;
        }
        // Close-on-exec: the OpenSSH children the agent starts must never
        // hold a client's connection.
        const int fd = ::accept4(listenFD_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE) {
                // Out of descriptors: wait a little instead of spinning.
                ::poll(nullptr, 0, 100);
            }
            continue;
        }
        if (!isOwnUser(fd)) {
            agentLog().error("Refused an SSH agent client of another user");
            ::close(fd);
            continue;
        }
        std::vector<std::thread> finished;
        {
            const std::lock_guard lock(mutex_);
            for (const auto id : std::exchange(finishedWorkers_, {})) {
                if (const auto found = workers_.find(id); found != workers_.end()) {
                    finished.push_back(std::move(found->second));
                    workers_.erase(found);
                }
            }
            if (!makeRoomFor(::getuid())) {
                ::close(fd);
            } else {
                // A new connection has asked nothing yet: it is idle.
                connections_[fd] = {::getuid(), std::chrono::steady_clock::now(), false};
                std::thread worker([this, fd] {
                    serveConnection(fd);
                    const std::lock_guard lock(mutex_);
                    connections_.erase(fd);
                    ::close(fd);
                    finishedWorkers_.push_back(std::this_thread::get_id());
                    connectionsChanged_.notify_all();
                });
                const auto id = worker.get_id();
                workers_.emplace(id, std::move(worker));
            }
        }
        for (auto& worker : finished) {
            worker.join();
        }
    }
}

// The share of the frame budget one large frame holds while it is read and
// answered.
class SSHAgentService::FrameReservation {
public:
    explicit FrameReservation(platform::ConnectionBounds::ByteBudget& budget) noexcept : budget_(budget) {}
    ~FrameReservation() { release(); }
    FrameReservation(const FrameReservation&) = delete;
    FrameReservation& operator=(const FrameReservation&) = delete;

    bool reserve(std::size_t bytes) noexcept {
        if (!budget_.reserve(bytes)) {
            return false;
        }
        bytes_ = bytes;
        return true;
    }
    void release() noexcept {
        if (bytes_ > 0) {
            budget_.release(bytes_);
            bytes_ = 0;
        }
    }

private:
    platform::ConnectionBounds::ByteBudget& budget_;
    std::size_t bytes_ = 0;
};

// The bytes of one frame over largeFrame: an anonymous mapping of the
// frame's whole size, whose pages the kernel provides only as the bytes
// written into them arrive, and unmaps when the frame is done. The memory a
// large frame holds is then what arrived of it, never a buffer's copies.
class SSHAgentService::MappedFrame {
public:
    MappedFrame() = default;
    ~MappedFrame() { release(); }
    MappedFrame(const MappedFrame&) = delete;
    MappedFrame& operator=(const MappedFrame&) = delete;

    // Empty when the mapping cannot be made.
    std::span<std::uint8_t> map(std::size_t size) noexcept {
        release();
        void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED) {
            return {};
        }
        // Never in a core file: an added key arrives in such a frame.
        (void)::madvise(pages, size, MADV_DONTDUMP);
        bytes_ = {static_cast<std::uint8_t*>(pages), size};
        return bytes_;
    }
    // The kernel clears the pages before anyone else gets them.
    void release() noexcept {
        if (!bytes_.empty()) {
            ::munmap(bytes_.data(), bytes_.size());
            bytes_ = {};
        }
    }

private:
    std::span<std::uint8_t> bytes_;
};

SSHAgentService::Received SSHAgentService::receiveSome(int fd, std::span<std::uint8_t> bytes,
                                                       std::size_t& count,
                                                       std::chrono::steady_clock::time_point deadline) {
    while (true) {
        const ssize_t received = ::recv(fd, bytes.data(), bytes.size(), 0);
        if (received > 0) {
            count = static_cast<std::size_t>(received);
            return Received::bytes;
        }
        if (received == 0 || (errno != EINTR && errno != EAGAIN)) {
            return Received::ended;
        }
        if (errno == EINTR) {
            continue;
        }
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return Received::timedOut;
        }
        std::array<pollfd, 2> watched{{{fd, POLLIN, 0}, {wakeRead_, POLLIN, 0}}};
        const int timeout = static_cast<int>(std::min<std::int64_t>(left.count(), 60000));
        if (::poll(watched.data(), watched.size(), timeout) < 0 && errno != EINTR) {
            return Received::ended;
        }
        if (watched[1].revents != 0) {
            return Received::ended;
        }
    }
}

std::optional<std::span<const std::uint8_t>> SSHAgentService::readFrame(int fd,
                                                                        std::vector<std::uint8_t>& small,
                                                                        MappedFrame& large,
                                                                        FrameReservation& reservation) {
    using Clock = std::chrono::steady_clock;
    const auto closing = [](const std::string& why) -> std::optional<std::span<const std::uint8_t>> {
        agentLog().notice("Closing an SSH agent connection: " + why);
        return std::nullopt;
    };
    const auto milliseconds = [](std::chrono::milliseconds limit) {
        return std::to_string(limit.count()) + " ms";
    };
    const auto idleSince = Clock::now();
    setIdle(fd, idleSince);
    std::array<std::uint8_t, sshAgentFrameHeaderLength> header{};
    std::size_t filled = 0;
    auto lastByte = idleSince;
    while (filled < header.size()) {
        const auto deadline = filled == 0 ? idleSince + limits_.idle : lastByte + limits_.stall;
        std::size_t count = 0;
        switch (receiveSome(fd, std::span(header).subspan(filled), count, deadline)) {
        case Received::ended:
            return std::nullopt;
        case Received::timedOut:
            return closing(filled == 0
                               ? "it was idle for " + milliseconds(limits_.idle)
                               : "it sent nothing more of a frame for " + milliseconds(limits_.stall));
        case Received::bytes:
            break;
        }
        filled += count;
        lastByte = Clock::now();
        // Waiting for the rest of a frame is waiting on the peer too: a
        // half-sent frame must not keep a newcomer out.
        setIdle(fd, lastByte);
    }
    const std::size_t length = (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) |
                               (std::size_t{header[2]} << 8) | std::size_t{header[3]};
    if (length == 0 || length > maximumFrameBodyLength) {
        return std::nullopt;
    }
    const std::size_t total = header.size() + length;
    // A large frame waits for its share of the budget, and the wait counts
    // as a stall: announcing a frame it does not send holds nothing.
    if (total > largeFrame) {
        while (!reservation.reserve(total)) {
            const auto left = lastByte + limits_.stall - Clock::now();
            if (left <= Clock::duration::zero()) {
                return closing("it sent nothing more of a frame for " + milliseconds(limits_.stall));
            }
            pollfd wake{wakeRead_, POLLIN, 0};
            const auto pause =
                std::min<std::int64_t>(50, std::chrono::ceil<std::chrono::milliseconds>(left).count());
            if (::poll(&wake, 1, static_cast<int>(pause)) > 0) {
                return std::nullopt;
            }
        }
    }
    // A peer that announces much and sends little holds little: a large
    // frame's pages come only with its bytes.
    std::span<std::uint8_t> frame;
    if (total > largeFrame) {
        frame = large.map(total);
        if (frame.empty()) {
            return closing("no memory for a frame of " + std::to_string(total) + " bytes");
        }
    } else {
        small.resize(total);
        frame = small;
    }
    std::copy(header.begin(), header.end(), frame.begin());
    filled = header.size();
    while (filled < total) {
        std::size_t count = 0;
        switch (receiveSome(fd, std::span(frame).subspan(filled), count, lastByte + limits_.stall)) {
        case Received::ended:
            return std::nullopt;
        case Received::timedOut:
            return closing("it sent nothing more of a frame for " + milliseconds(limits_.stall));
        case Received::bytes:
            break;
        }
        filled += count;
        lastByte = Clock::now();
        setIdle(fd, lastByte);
    }
    // Busy from here until the answer is written.
    setIdle(fd, std::nullopt);
    return std::span<const std::uint8_t>(frame);
}

void SSHAgentService::serveConnection(int fd) {
    // The session bindings OpenSSH sent on this connection, whole frames in
    // arrival order, for every later sign request of it.
    std::vector<std::vector<std::uint8_t>> sessionBinds;
    std::vector<std::uint8_t> small;
    while (true) {
        // Declared in this order, the frame's pages go before its share of
        // the budget.
        FrameReservation reservation(frameBudget_);
        MappedFrame large;
        const auto read = readFrame(fd, small, large, reservation);
        if (!read) {
            return;
        }
        const std::span<const std::uint8_t> frame = *read;

        DeliveryCallback delivery;
        std::vector<std::uint8_t> reply;
        const auto parsed = SSHAgentMessage::parse(frame);
        if (!parsed.hasMessage()) {
            reply = failure();
        } else if (std::holds_alternative<SSHAgentMessage::RequestIdentities>(parsed.message().value)) {
            reply = identitiesAnswer(fd);
        } else if (const auto* sign = std::get_if<SSHAgentMessage::SignRequest>(&parsed.message().value)) {
            reply = signReply(*sign, fd, sessionBinds, delivery);
        } else if (const auto* extension =
                       std::get_if<SSHAgentMessage::ExtensionRequest>(&parsed.message().value);
                   extension != nullptr && extension->name == sessionBindExtension) {
            if (sessionBinds.size() < maximumSessionBinds && frame.size() <= maximumSessionBindLength) {
                sessionBinds.emplace_back(frame.begin(), frame.end());
                reply = SSHAgentResponse{SSHAgentResponse::Success{}}.serialized();
            } else {
                reply = failure();
            }
        } else {
            // Adding or removing keys, other extensions, unknown types: the
            // vault is changed only through Quorvel itself.
            reply = failure();
        }
        const bool written = writeReply(reply, fd);
        if (delivery) {
            delivery(written);
        }
        if (!written) {
            return;
        }
    }
}

std::vector<std::uint8_t> SSHAgentService::identitiesAnswer(int fd) {
    std::vector<SSHKeyMetadata> records;
    try {
        records = metadata_.loadSSHKeys();
    } catch (const std::exception&) {
        // An unreadable vault lists nothing rather than failing the client.
    }
    SSHAgentResponse::IdentitiesAnswer answer;
    if (!records.empty()) {
        answer.keys = identities_.identities(records, requesters_.targetHost(fd));
    }
    return SSHAgentResponse{std::move(answer)}.serialized();
}

std::vector<std::uint8_t>
SSHAgentService::signReply(const SSHAgentMessage::SignRequest& request, int fd,
                           const std::vector<std::vector<std::uint8_t>>& sessionBinds,
                           DeliveryCallback& delivery) {
    const auto metadata = identities_.findKey(request.keyBlob);
    if (!metadata) {
        return failure();
    }
    const auto requester = requesters_.requesterInfo(fd);
    std::optional<SSHKeyPairSecrets> pair;
    try {
        pair = secrets_.readSSHKeyPair(metadata->id());
    } catch (const std::exception&) {
        logSignFailure("keychain SSH key lookup failed");
        return failure();
    }
    const auto now = std::chrono::system_clock::now();
    const auto publicKey = pair->publicKey.span();
    const SSHKeyItem key(metadata->id(), {.name = metadata->name,
                                          .publicKey = {publicKey.begin(), publicKey.end()},
                                          .privateKey = std::move(pair->privateKey),
                                          .comment = metadata->comment,
                                          .fingerprint = metadata->fingerprint,
                                          .keyType = metadata->keyType,
                                          .approvalPolicy = metadata->approvalPolicy,
                                          .boundHosts = metadata->boundHosts,
                                          .common = {.folderPath = metadata->common.folderPath,
                                                     .createdAt = now,
                                                     .modifiedAt = now,
                                                     .isFavorite = false,
                                                     .isCliEnabled = true,
                                                     .isScraped = false}});
    return handleSignRequest(key, requester, fd, request.keyBlob, request.data, request.flags, sessionBinds,
                             delivery);
}

std::optional<std::vector<std::uint8_t>>
SSHAgentService::signWithNestedAgent(const SSHKeyItem& key, std::optional<std::string_view> passphrase,
                                     std::span<const std::uint8_t> keyBlob,
                                     std::span<const std::uint8_t> data, std::uint32_t flags,
                                     const std::vector<std::vector<std::uint8_t>>& sessionBinds) const {
    return quorvel::signWithNestedAgent(signingPlace_, key.privateKey, passphrase, keyBlob, data, flags,
                                        sessionBinds);
}

void SSHAgentService::storePassphrase(std::string_view passphrase, const platform::Uuid& keyID) {
    try {
        mutationGuard_.guardMutation();
        secrets_.saveSSHPassphrase(
            std::span(reinterpret_cast<const std::uint8_t*>(passphrase.data()), passphrase.size()), keyID);
    } catch (const std::exception&) {
        // The signature that worked stands; the next one asks again.
    }
}

} // namespace quorvel
