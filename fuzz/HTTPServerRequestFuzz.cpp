// libFuzzer entry point for the loopback HTTP server's request framing: any
// bytes a client sends, then its end of sending, are decoded into requests
// within the server's limits, each head before its body and its end, and
// the server ends the connection; it never waits on a client that has
// stopped sending.
#include "Platform/Net/HTTPServer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace quorvel::platform::net;

constexpr HTTPServerLimits limits() {
    HTTPServerLimits limits;
    limits.maximumTargetBytes = 256;
    limits.maximumHeaderBytes = 1024;
    limits.maximumHeaderFields = 8;
    limits.maximumBodyBytes = 4096;
    return limits;
}

// What one connection's decoding handed on, checked as it comes.
class CheckedInbound final : public HTTPServerInbound {
public:
    explicit CheckedInbound(std::weak_ptr<HTTPServerConnection> connection)
        : connection_(std::move(connection)) {}

    void requestHead(HTTPRequestHead head) override {
        const HTTPServerLimits bounds = limits();
        if (inRequest_ || head.method.empty() || head.target.size() > bounds.maximumTargetBytes ||
            head.headers.size() > bounds.maximumHeaderFields) {
            std::abort();
        }
        std::size_t headerBytes = 0;
        for (const auto& [name, value] : head.headers) {
            headerBytes += name.size() + value.size();
        }
        if (headerBytes > bounds.maximumHeaderBytes) {
            std::abort();
        }
        inRequest_ = true;
    }
    void requestBody(std::span<const std::uint8_t> bytes) override {
        if (!inRequest_) {
            std::abort();
        }
        received += bytes.size();
    }
    void requestEnd() override {
        if (!inRequest_) {
            std::abort();
        }
        inRequest_ = false;
        if (const auto connection = connection_.lock()) {
            HTTPResponseHead head;
            head.status = 204;
            connection->writeHead(std::move(head), [](std::error_code) {});
            connection->writeEnd([](std::error_code) {});
        }
    }
    void inactive() override {}

    static inline std::atomic<std::size_t> received{0};

private:
    std::weak_ptr<HTTPServerConnection> connection_;
    bool inRequest_ = false;
};

struct Server {
    EventLoopGroup group{1};
    std::shared_ptr<HTTPListener> listener;

    Server() {
        std::error_code error;
        listener = HTTPListener::bind(
            group, "127.0.0.1", 0, 16, limits(),
            [](const std::shared_ptr<HTTPServerConnection>& connection) {
                connection->setInbound(std::make_shared<CheckedInbound>(connection));
            },
            error);
        if (error || !listener) {
            std::abort();
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Server* server = new Server;
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        return 0;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server->listener->port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(socket);
        return 0;
    }
    CheckedInbound::received = 0;
    std::size_t sent = 0;
    while (sent < size) {
        const auto wrote = ::send(socket, data + sent, size - sent, MSG_NOSIGNAL);
        if (wrote <= 0) {
            break; // the server closed on a malformed start
        }
        sent += static_cast<std::size_t>(wrote);
    }
    ::shutdown(socket, SHUT_WR);
    // The server answers and closes; a client that has stopped sending is
    // never waited on past the end of what it sent.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char buffer[4096];
    for (;;) {
        pollfd ready{socket, POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) {
            std::abort();
        }
        if (::poll(&ready, 1, static_cast<int>(left)) <= 0) {
            continue;
        }
        const auto got = ::recv(socket, buffer, sizeof buffer, 0);
        if (got <= 0) {
            break;
        }
    }
    ::close(socket);
    // No body byte comes from nowhere: chunked framing only takes bytes away.
    if (CheckedInbound::received > size) {
        std::abort();
    }
    return 0;
}
