#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace quorvel::testing {

// Connections to a loopback port that never send a byte and come back at
// once whenever the server closes one: what a program of the user does to
// keep a server from everyone else. Held until the object goes.
class IdleHolders {
public:
    IdleHolders(std::uint16_t port, std::size_t count) : port_(port), held_(count, -1) {
        for (int& fd : held_) {
            fd = connectOne();
        }
        thread_ = std::thread([this] { hold(); });
    }
    ~IdleHolders() {
        stop_ = true;
        thread_.join();
        for (const int fd : held_) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    IdleHolders(const IdleHolders&) = delete;
    IdleHolders& operator=(const IdleHolders&) = delete;

    // How many times a closed connection was opened again.
    std::size_t reconnections() const { return reconnections_.load(); }

private:
    int connectOne() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    void hold() {
        std::vector<pollfd> watched(held_.size());
        while (!stop_) {
            for (std::size_t i = 0; i < held_.size(); ++i) {
                if (held_[i] < 0) {
                    held_[i] = connectOne();
                    ++reconnections_;
                }
                watched[i] = {held_[i], POLLIN, 0};
            }
            if (::poll(watched.data(), watched.size(), 20) <= 0) {
                continue;
            }
            for (std::size_t i = 0; i < held_.size(); ++i) {
                if (watched[i].revents == 0) {
                    continue;
                }
                char byte = 0;
                if (::recv(held_[i], &byte, 1, MSG_DONTWAIT) <= 0) {
                    ::close(held_[i]);
                    held_[i] = -1;
                }
            }
        }
    }

    std::uint16_t port_;
    std::vector<int> held_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> reconnections_{0};
    std::thread thread_;
};

} // namespace quorvel::testing
