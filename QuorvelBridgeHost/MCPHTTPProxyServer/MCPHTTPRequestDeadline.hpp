#pragma once

#include "Platform/Net/HTTPServer.hpp"

#include <chrono>
#include <functional>
#include <memory>

namespace quorvel {

// Closes a connection whose request has not wholly arrived within `timeout`
// of the connection's start, and one whose client sends anything while its
// request is answered. Sits in front of the request handler: it sees every
// request part first and every response part as it is written. No timer
// runs while a request is worked on or answered, so long event streams are
// never cut here. Everything runs on the connection's event loop.
class MCPHTTPRequestDeadline final : public platform::net::HTTPServerInbound,
                                     public std::enable_shared_from_this<MCPHTTPRequestDeadline> {
public:
    static constexpr std::chrono::nanoseconds kDefaultTimeout = std::chrono::seconds(15);

    // Installs itself in front of `next` on `connection` and arms.
    static std::shared_ptr<MCPHTTPRequestDeadline>
    install(const std::shared_ptr<platform::net::HTTPServerConnection>& connection,
            std::shared_ptr<platform::net::HTTPServerInbound> next,
            std::chrono::nanoseconds timeout = kDefaultTimeout);

    void requestHead(platform::net::HTTPRequestHead head) override;
    void requestBody(std::span<const std::uint8_t> bytes) override;
    void requestEnd() override;
    void inactive() override;

    std::chrono::nanoseconds timeout() const noexcept { return timeout_; }
    bool receiving() const noexcept { return receiving_; }

private:
    MCPHTTPRequestDeadline(std::weak_ptr<platform::net::HTTPServerConnection> connection,
                           std::shared_ptr<platform::net::HTTPServerInbound> next,
                           std::chrono::nanoseconds timeout);

    void arm();
    void cancelDeadline();
    // False when the part closed the connection instead.
    bool admit();
    void responsePart(platform::net::HTTPResponsePart part);

    std::weak_ptr<platform::net::HTTPServerConnection> connection_;
    std::shared_ptr<platform::net::HTTPServerInbound> next_;
    std::chrono::nanoseconds timeout_;
    std::shared_ptr<platform::net::HTTPServerTimer> deadline_;
    bool receiving_ = true;
};

} // namespace quorvel
