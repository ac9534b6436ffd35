#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <utility>

namespace quorvel::testing {

// A listening socket on 127.0.0.1 for the tests' own small servers: a thread
// of its own takes the connections one at a time and hands each to the
// test's reaction, then closes it. Declared last in its owner, so it stops
// before what the reaction uses goes.
class LoopbackListener {
public:
    using Reaction = std::function<void(int connection)>;

    struct Options {
        // 0 takes any free port.
        std::uint16_t port = 0;
        int backlog = 8;
        // How long a fixed port that another test still holds is waited for.
        std::chrono::milliseconds waitForPort{0};
    };

    explicit LoopbackListener(Reaction reaction) : LoopbackListener(std::move(reaction), Options{}) {}
    LoopbackListener(Reaction reaction, Options options) : reaction_(std::move(reaction)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(options.port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const auto deadline = std::chrono::steady_clock::now() + options.waitForPort;
        bool bound = false;
        while (!(bound = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) &&
               errno == EADDRINUSE && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        socklen_t length = sizeof address;
        if (!bound || ::listen(fd_, options.backlog) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackListener() {
        stopping_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        ::close(fd_);
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    bool listening() const { return port_ != 0; }
    std::uint16_t port() const { return port_; }

private:
    void serve() {
        while (!stopping_) {
            pollfd waiting{fd_, POLLIN, 0};
            if (::poll(&waiting, 1, 20) <= 0) {
                continue;
            }
            const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0) {
                reaction_(connection);
                ::close(connection);
            }
        }
    }

    Reaction reaction_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace quorvel::testing
