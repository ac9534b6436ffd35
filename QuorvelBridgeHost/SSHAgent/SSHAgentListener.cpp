#include "QuorvelBridgeHost/SSHAgent/SSHAgentListener.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/ServiceManagement/ListeningSocket.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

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

bool sendAll(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t count = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && errno == EAGAIN) {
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

} // namespace

SSHAgentListener::SSHAgentListener(std::filesystem::path socketPath) : socketPath_(std::move(socketPath)) {}

SSHAgentListener::~SSHAgentListener() {
    stop();
}

SSHAgentResponse SSHAgentListener::respond(const SSHAgentMessage& message) {
    if (std::holds_alternative<SSHAgentMessage::RequestIdentities>(message.value)) {
        return {SSHAgentResponse::IdentitiesAnswer{}};
    }
    return {SSHAgentResponse::Failure{}};
}

std::error_code SSHAgentListener::start(std::string_view activationName) {
    const std::lock_guard lock(mutex_);
    if (state_ != State::stopped) {
        return {};
    }
    int fd = -1;
    if (const auto passed = platform::ListeningSocket::adoptPassed(activationName, serviceName, agentLog())) {
        fd = *passed;
        adopted_ = true;
        boundFile_ = false;
    } else {
        std::error_code error;
        if ((error = platform::files::createDirectories(socketPath_.parent_path(), 0700))) {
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
        boundFile_ = true;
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

void SSHAgentListener::stop() {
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
    connectionsChanged_.wait(lock, [this] { return connections_ == 0; });
    ::close(listenFD_);
    ::close(wakeRead_);
    listenFD_ = wakeRead_ = -1;
    if (boundFile_) {
        ::unlink(socketPath_.c_str());
    }
    state_ = State::stopped;
}

SSHAgentListener::State SSHAgentListener::state() const {
    const std::lock_guard lock(mutex_);
    return state_;
}

bool SSHAgentListener::isSocketAdopted() const {
    const std::lock_guard lock(mutex_);
    return adopted_;
}

void SSHAgentListener::acceptLoop() {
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
        {
            const std::lock_guard lock(mutex_);
            if (connections_ >= maximumConnections) {
                ::close(fd);
                continue;
            }
            ++connections_;
        }
        std::thread([this, fd] {
            serve(fd);
            ::close(fd);
            const std::lock_guard lock(mutex_);
            --connections_;
            connectionsChanged_.notify_all();
        }).detach();
    }
}

void SSHAgentListener::serve(int fd) {
    std::vector<std::uint8_t> buffer;
    std::array<std::uint8_t, 16 * 1024> chunk{};
    const int idleMilliseconds = static_cast<int>(std::chrono::milliseconds(idleTimeout).count());
    while (true) {
        // Answer every whole frame already read.
        while (true) {
            const auto parsed = SSHAgentMessage::parse(buffer);
            if (parsed.isIncomplete()) {
                break;
            }
            if (parsed.frameLength() == 0) {
                return;
            }
            const auto response = parsed.hasMessage() ? respond(parsed.message())
                                                      : SSHAgentResponse{SSHAgentResponse::Failure{}};
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(parsed.frameLength()));
            if (!sendAll(fd, response.serialized())) {
                return;
            }
        }
        std::array<pollfd, 2> watched{{{fd, POLLIN, 0}, {wakeRead_, POLLIN, 0}}};
        const int ready = ::poll(watched.data(), watched.size(), idleMilliseconds);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0 || watched[1].revents != 0) {
            return;
        }
        const ssize_t count = ::recv(fd, chunk.data(), chunk.size(), 0);
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (count <= 0) {
            return;
        }
        buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + count);
    }
}

} // namespace quorvel
