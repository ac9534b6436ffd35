#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::testing {

// A plain TCP client of a loopback server, for the exact bytes on the wire.
class RawClient {
public:
    explicit RawClient(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { closeNow(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }
    int descriptor() const { return fd_; }

    // False when the server no longer takes bytes.
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // Everything until the server closes the connection. A server that
    // never closes fails the test after a minute instead of hanging it.
    std::string readToEnd() {
        std::string received;
        while (readSome(received)) {
        }
        return received;
    }

    // Reads until `received` holds at least `size` bytes or the server
    // closes; false when it closed first.
    bool readAtLeast(std::string& received, std::size_t size) {
        while (received.size() < size) {
            if (!readSome(received)) {
                return false;
            }
        }
        return true;
    }

    // Reads until `marker` has arrived; false when the server closed first.
    bool readUntil(std::string& received, std::string_view marker) {
        while (received.find(marker) == std::string::npos) {
            if (!readSome(received)) {
                return false;
            }
        }
        return true;
    }

    void closeNow() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    bool readSome(std::string& received) {
        pollfd waiting{fd_, POLLIN, 0};
        if (::poll(&waiting, 1, 60'000) <= 0) {
            ADD_FAILURE() << "the server neither answered nor closed";
            return false;
        }
        char buffer[64 * 1024];
        const ssize_t read = ::recv(fd_, buffer, sizeof buffer, 0);
        if (read <= 0) {
            return false;
        }
        received.append(buffer, static_cast<std::size_t>(read));
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
};

} // namespace quorvel::testing
