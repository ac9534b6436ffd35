/*
 * Bounds the time a connection may take to deliver a complete request, standing between the
 * connection and the next inbound handler. Installing it starts the timer; the request's end
 * cancels it and shuts out further input until the response's end part has been seen, which admits
 * a new request under a new timer.
 */
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPRequestDeadline.hpp"

namespace quorvel {

using platform::net::HTTPResponsePart;

MCPHTTPRequestDeadline::MCPHTTPRequestDeadline(std::weak_ptr<platform::net::HTTPServerConnection> connection,
                                               std::shared_ptr<platform::net::HTTPServerInbound> next,
                                               std::chrono::nanoseconds timeout)
    : connection_(std::move(connection)), next_(std::move(next)), timeout_(timeout) {}

std::shared_ptr<MCPHTTPRequestDeadline>
MCPHTTPRequestDeadline::install(const std::shared_ptr<platform::net::HTTPServerConnection>& connection,
                                std::shared_ptr<platform::net::HTTPServerInbound> next,
                                std::chrono::nanoseconds timeout) {
    auto deadline = std::shared_ptr<MCPHTTPRequestDeadline>(
        new MCPHTTPRequestDeadline(connection, std::move(next), timeout));
    connection->setInbound(deadline);
    connection->setOutboundObserver([weak = std::weak_ptr(deadline)](HTTPResponsePart part) {
        if (auto self = weak.lock()) {
            self->responsePart(part);
        }
    });
    deadline->arm();
    return deadline;
}

void MCPHTTPRequestDeadline::arm() {
    // One timer covers the whole request: arriving bytes do not extend it, and arming again while
    // it is set changes nothing.
    if (deadline_) {
        return;
    }
    auto connection = connection_.lock();
    if (!connection) {
        return;
    }
    // The scheduled close holds the connection, not this handler; nothing is
    // written to the client.
    deadline_ = connection->schedule(timeout_, [weak = connection_] {
        if (auto target = weak.lock()) {
            target->close();
        }
    });
}

void MCPHTTPRequestDeadline::cancelDeadline() {
    if (deadline_) {
        deadline_->cancel();
        deadline_.reset();
    }
}

bool MCPHTTPRequestDeadline::admit() {
    // Input that arrives between a request's end and the end of its response closes the connection
    // and is not passed on.
    if (!receiving_) {
        if (auto connection = connection_.lock()) {
            connection->close();
        }
        return false;
    }
    return true;
}

void MCPHTTPRequestDeadline::requestHead(platform::net::HTTPRequestHead head) {
    if (admit()) {
        next_->requestHead(std::move(head));
    }
}

void MCPHTTPRequestDeadline::requestBody(std::span<const std::uint8_t> bytes) {
    if (admit()) {
        next_->requestBody(bytes);
    }
}

void MCPHTTPRequestDeadline::requestEnd() {
    if (!admit()) {
        return;
    }
    // Set before the next handler runs: were the response to end within that call, setting it
    // afterwards would undo the readmission. Answering time is not limited here: with a 30-second
    // timeout, a request complete after 10 seconds may take 60 to answer.
    receiving_ = false;
    cancelDeadline();
    next_->requestEnd();
}

void MCPHTTPRequestDeadline::inactive() {
    cancelDeadline();
    // Passed on without admit, so the next handler learns of the closing even while a response is
    // pending.
    next_->inactive();
}

void MCPHTTPRequestDeadline::responsePart(HTTPResponsePart part) {
    if (part == HTTPResponsePart::end) {
        receiving_ = true;
        arm();
    }
}

} // namespace quorvel
