/*
 * Serves a fixed HTTP reply on a loopback port from one background thread, one connection at a
 * time, while the owner reads the port and the counts. Construction starts the thread and
 * destruction ends it; the counters are atomic because both threads touch them.
 */
#pragma once

#include "TestSupport/LoopbackListener.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>

namespace quorvel::testing {

// Answers every request on loopback with "ok", the body of a request read
// first, and counts the requests and the POSTs among them.
class AnsweringLoopbackServer {
public:
    AnsweringLoopbackServer() {
        const auto listener = listenOnLoopback(8);
        socket_ = listener.descriptor;
        port_ = listener.port;
        // With port 0 no thread is started, and the destructor's joinable check covers that case.
        if (port_ == 0) {
            return;
        }
        thread_ = std::thread([this] {
            for (;;) {
                const int client = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) {
                    return;
                }
                std::string request;
                char buffer[4096];
                // The headers, then the body its length names.
                for (;;) {
                    const ssize_t got = ::read(client, buffer, sizeof buffer);
                    // A connection that closes early still gets the reply and is counted.
                    if (got <= 0) {
                        break;
                    }
                    request.append(buffer, static_cast<std::size_t>(got));
                    const auto end = request.find("\r\n\r\n");
                    const auto length = request.find("Content-Length: ");
                    // The 16 skips "Content-Length: " and the 4 the blank line. Headers ending at
                    // offset 60 with length 5 need 69 bytes.
                    if (end != std::string::npos &&
                        (length == std::string::npos ||
                         request.size() >= end + 4 + std::stoul(request.substr(length + 16)))) {
                        break;
                    }
                }
                if (request.starts_with("POST ")) {
                    ++posts_;
                }
                constexpr std::string_view answer = "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nok\n";
                (void)!::write(client, answer.data(), answer.size());
                ::close(client);
                // Raised after the reply is sent, whereas posts_ is raised before it.
                ++answered_;
            }
        });
    }
    // The thread holds this object's address, so it must not be copied.
    AnsweringLoopbackServer(const AnsweringLoopbackServer&) = delete;
    AnsweringLoopbackServer& operator=(const AnsweringLoopbackServer&) = delete;
    // Shutting the socket down wakes the blocked accept4 with an error, which ends the thread.
    // Closing waits for the join, so the descriptor cannot be reused under it.
    ~AnsweringLoopbackServer() {
        ::shutdown(socket_, SHUT_RDWR);
        if (thread_.joinable()) {
            thread_.join();
        }
        ::close(socket_);
    }
    int port() const { return port_; }
    int answered() const { return answered_; }
    int posts() const { return posts_; }

private:
    int socket_ = -1;
    int port_ = 0;
    std::atomic<int> answered_{0};
    std::atomic<int> posts_{0};
    std::thread thread_;
};

} // namespace quorvel::testing
