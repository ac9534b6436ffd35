#pragma once

#include "Platform/Net/HTTPServer.hpp"
#include "QuorvelBridgeHost/MCPManagement/MCPPortalRequest.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace quorvel {

class MCPPortalRouter;
class MCPHTTPRequestTasks;

// Lets answers that a router works on past the portal's stop find their
// connection gone instead of writing onto event loops that no longer run.
// The server shuts it before it lets its threads go.
class MCPPortalAnswerGate {
public:
    // Runs `write` with the connection while the portal still serves, under
    // the gate, so the connection is released before the loops can stop.
    void pass(const std::weak_ptr<platform::net::HTTPServerConnection>& connection,
              const std::function<void(const std::shared_ptr<platform::net::HTTPServerConnection>&)>& write);
    void shut();

private:
    std::mutex lock_;
    bool open_ = true;
};

// The last handler of a portal connection: gathers one request at a time,
// hands it to the router off the event loop and writes the answer with the
// framing every portal answer carries. HTTP/1.1 connections stay open unless
// the client asks otherwise. A body over the limit is answered with 413 and
// the connection closes after the answer; the router never sees it. The
// reactions run on the connection's event loop.
class MCPPortalHTTPHandler final : public platform::net::HTTPServerInbound {
public:
    static constexpr std::size_t kMaximumBodyBytes = 1024 * 1024;

    MCPPortalHTTPHandler(std::shared_ptr<const MCPPortalRouter> router,
                         std::weak_ptr<platform::net::HTTPServerConnection> connection,
                         std::shared_ptr<MCPHTTPRequestTasks> tasks,
                         std::shared_ptr<MCPPortalAnswerGate> gate, bool trustsBrowsersItOpens = false);

    void requestHead(platform::net::HTTPRequestHead head) override;
    void requestBody(std::span<const std::uint8_t> bytes) override;
    void requestEnd() override;
    void inactive() override;

    // Whether the connection stays open after the answer to this head.
    static bool keepsAlive(const platform::net::HTTPRequestHead& head);
    // Content-Length, Cache-Control and Connection replace whatever the
    // router put under those names; closes the connection after the end
    // when keep-alive is off.
    static void writeResponse(const std::shared_ptr<platform::net::HTTPServerConnection>& connection,
                              MCPPortalResponse response, bool keepAlive);

private:
    void refuseTooLarge();

    std::shared_ptr<const MCPPortalRouter> router_;
    std::weak_ptr<platform::net::HTTPServerConnection> connection_;
    std::shared_ptr<MCPHTTPRequestTasks> tasks_;
    std::shared_ptr<MCPPortalAnswerGate> gate_;
    // Test hook: see MCPManagerRuntimeDependencies::portalTrustsBrowsersItOpens.
    bool trustsBrowsersItOpens_ = false;
    std::optional<platform::net::HTTPRequestHead> head_;
    std::string body_;
    // Set by a 413: what still arrives of that request is dropped, and the
    // connection closes once the answer is out.
    bool refused_ = false;
};

} // namespace quorvel
