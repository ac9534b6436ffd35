#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPCatalogCapture.hpp"

#include "KeysteadBridge/MCP/Activity/MCPCatalogRecording.hpp"
#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Net/HTTPClient.hpp"
#include "Platform/UTF8/UTF8.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPUpstreamConnection.hpp"

#include <memory>
#include <optional>
#include <system_error>
#include <utility>

namespace quorvel {

namespace {

namespace net = platform::net;
using platform::json::Json;
using Case = MCPManagementError::Case;

// A later setting of a header replaces an earlier one of the same name, in
// any letter case, so a lease header wins over a protocol header.
void setHeader(net::HTTPHeaders& headers, std::string_view name, std::string value) {
    for (auto& [present, presentValue] : headers) {
        if (net::equalsIgnoringCase(present, name)) {
            present = std::string(name);
            presentValue = std::move(value);
            return;
        }
    }
    headers.emplace_back(std::string(name), std::move(value));
}

// The capture's own short session with the upstream, over a connection that
// lives exactly as long as the capture.
class CatalogSession {
public:
    CatalogSession(std::string url, const std::map<std::string, std::string>& headers)
        : url_(std::move(url)), headers_(headers) {}
    ~CatalogSession() { connection_.invalidate(); }
    CatalogSession(const CatalogSession&) = delete;
    CatalogSession& operator=(const CatalogSession&) = delete;

    // Sends one body and waits for the reply's head. A reply that is not
    // HTTP, or a redirect, ends the capture: the connection never follows
    // one, and its target is not an endpoint anybody checked.
    std::shared_ptr<net::HTTPClientExchange> post(const Json& body) {
        net::HTTPClientRequest request;
        request.method = "POST";
        request.url = MCPLocalHTTPEndpointValidator::validate(url_);
        setHeader(request.headers, "Accept", "application/json, text/event-stream");
        setHeader(request.headers, "Content-Type", "application/json");
        setHeader(request.headers, "MCP-Protocol-Version", version_);
        if (upstreamSession_) {
            setHeader(request.headers, "MCP-Session-Id", *upstreamSession_);
        }
        for (const auto& [name, value] : headers_) {
            setHeader(request.headers, name, value);
        }
        const std::string text = platform::json::dump(body);
        request.body.assign(text.begin(), text.end());
        request.idleTimeout = MCPHTTPCatalogCapture::kRequestTimeout;

        std::error_code error;
        auto exchange = connection_.session().send(request, error);
        if (error == net::NetError::malformedMessage) {
            throw MCPManagementError(Case::unavailable);
        }
        if (error) {
            throw std::system_error(error, "the upstream request failed");
        }
        if (const int status = exchange->head().status; status >= 300 && status <= 399) {
            exchange->cancel();
            throw MCPManagementError(Case::unavailable);
        }
        return exchange;
    }

    void initialize() {
        const auto exchange = post(MCPCatalogPages::initializeRequest());
        const auto reply = MCPHTTPUpstreamConnection::readUpstreamReply(*exchange);
        if (exchange->head().status != 200) {
            throw MCPManagementError(Case::catalogStartupFailed);
        }
        const auto version =
            MCPCatalogPages::negotiatedVersion(platform::json::parse(platform::text::bytesAsText(reply)));
        if (!version) {
            throw MCPManagementError(Case::catalogStartupFailed);
        }
        version_ = *version;
        if (const auto session = net::headerValue(exchange->head().headers, "MCP-Session-Id")) {
            upstreamSession_ = std::string(*session);
        }
    }

    void notifyInitialized() {
        const auto exchange = post(MCPCatalogPages::initializedNotification());
        const int status = exchange->head().status;
        // Whatever the upstream says besides its status is of no use here.
        exchange->cancel();
        if (status < 200 || status > 299) {
            throw MCPManagementError(Case::catalogStartupFailed);
        }
    }

    struct Page {
        int status = 0;
        Json message;
    };

    // The reply to one tools/list request, concealed before anything reads
    // it, so a secret echoed into a description never reaches the catalog.
    Page list(const MCPCatalogPages& pages, const std::vector<std::string>& secrets) {
        const auto exchange = post(MCPCatalogPages::listRequest(pages.page(), pages.cursor()));
        const auto reply = MCPHTTPUpstreamConnection::readUpstreamReply(*exchange);
        if (reply.size() > MCPHTTPUpstreamConnection::kMaximumReplyBytes) {
            throw MCPManagementError(Case::busy);
        }
        const Json message = platform::json::parse(platform::text::bytesAsText(reply));
        return {exchange->head().status, MCPHTTPUpstreamConnection::concealValue(message, secrets)};
    }

private:
    std::string url_;
    const std::map<std::string, std::string>& headers_;
    std::string version_ = std::string(MCPCatalogPages::protocolVersion);
    std::optional<std::string> upstreamSession_;
    MCPHTTPUpstreamConnection connection_;
};

} // namespace

std::vector<MCPUpstreamToolDescriptor>
MCPHTTPCatalogCapture::capture(std::string_view endpoint, const std::map<std::string, std::string>& headers,
                               const std::vector<std::string>& secrets, const LeaseCheck& checkLease) {
    const auto check = [&checkLease] {
        if (checkLease) {
            checkLease();
        }
    };
    CatalogSession session(MCPLocalHTTPEndpointValidator::validate(endpoint), headers);
    session.initialize();
    session.notifyInitialized();
    check();
    MCPCatalogPages pages;
    for (;;) {
        const auto page = session.list(pages, secrets);
        check();
        if (page.status != 200) {
            throw MCPManagementError(Case::catalogEmpty);
        }
        switch (pages.add(page.message)) {
        case MCPCatalogPages::Step::nextPage:
            check();
            continue;
        case MCPCatalogPages::Step::complete:
            check();
            return pages.tools();
        case MCPCatalogPages::Step::empty:
            throw MCPManagementError(Case::catalogEmpty);
        case MCPCatalogPages::Step::incomplete:
            throw MCPManagementError(Case::catalogIncomplete);
        }
    }
}

} // namespace quorvel
