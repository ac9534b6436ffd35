/*
 * Collects one request at a time from a connection, hands it to the router on a separate task and
 * writes the answer back. Head, body and end arrive as separate calls; the end moves the gathered
 * parts into the task, which keeps only a weak reference to the connection. The answer returns
 * through the gate shared with the server, which drops it once the portal is stopping or the
 * connection is gone. A body over the limit is refused directly, without the router, and ends the
 * connection.
 */
#include "QuorvelBridgeHost/MCPManager/MCPPortalHTTPHandler.hpp"

#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPHandler.hpp"
#include "QuorvelBridgeHost/MCPManagement/MCPPortalCallerInspection.hpp"
#include "QuorvelBridgeHost/MCPManagement/MCPPortalRouter.hpp"

#include "Platform/ProcessInfo/ProcNet.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>

#include <unistd.h>

namespace quorvel {

using platform::net::equalsIgnoringCase;
using platform::net::HTTPRequestHead;
using platform::net::HTTPServerConnection;

void MCPPortalAnswerGate::pass(
    const std::weak_ptr<HTTPServerConnection>& connection,
    const std::function<void(const std::shared_ptr<HTTPServerConnection>&)>& write) {
    // Held through the write, so shut() cannot return while an answer is half handed over. The
    // mutex is not recursive: write must not call back into the gate.
    std::lock_guard guard(lock_);
    if (!open_) {
        return;
    }
    if (const auto held = connection.lock()) {
        write(held);
    }
}

// There is no way to open the gate again, which is why a stopped server cannot serve a second
// start.
void MCPPortalAnswerGate::shut() {
    std::lock_guard guard(lock_);
    open_ = false;
}

MCPPortalHTTPHandler::MCPPortalHTTPHandler(std::shared_ptr<const MCPPortalRouter> router,
                                           std::weak_ptr<HTTPServerConnection> connection,
                                           std::shared_ptr<MCPHTTPRequestTasks> tasks,
                                           std::shared_ptr<MCPPortalAnswerGate> gate,
                                           bool trustsBrowsersItOpens)
    : router_(std::move(router)), connection_(std::move(connection)), tasks_(std::move(tasks)),
      gate_(std::move(gate)), trustsBrowsersItOpens_(trustsBrowsersItOpens) {}

namespace {

// Whether a comma-separated header value holds `token`, in any letter case.
bool listsToken(std::string_view value, std::string_view token) {
    // Takes one item per round: "Keep-Alive, close" yields "Keep-Alive" and leaves " close", whose
    // blank is trimmed next. Without a comma the whole rest is the item and the loop ends after
    // it.
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        std::string_view item = value.substr(0, comma);
        value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
        const std::size_t first = item.find_first_not_of(" \t");
        // Blank items, as in "close, ,upgrade", are skipped.
        if (first == std::string_view::npos) {
            continue;
        }
        item = item.substr(first, item.find_last_not_of(" \t") - first + 1);
        if (equalsIgnoringCase(item, token)) {
            return true;
        }
    }
    return false;
}

// Who holds the other end of a loopback connection, as the person can
// tell one program from another: its executable and process, and the
// processes that started it.
MCPPortalCaller callerAtTheOtherEnd(std::uint64_t socket, bool trustsBrowsersItOpens) noexcept {
    try {
        const auto pid = platform::procnet::processHoldingSocket("/proc", socket);
        // No holder found and a failed lookup both give an empty caller, so the router still gets
        // to decide on the request.
        if (!pid) {
            return {};
        }
        const platform::ProcessInfo processes;
        return MCPPortalCallerInspection::inspect(
            *pid, platform::ProcessInfo::currentProcessID(), ::getuid(), processes,
            [&](platform::ProcessID each) {
                return MCPPortalCallerInspection::realUser(processes.procRoot(), each);
            },
            trustsBrowsersItOpens);
    } catch (const std::exception&) {
        return {};
    }
}

bool sendsConnectionToken(const HTTPRequestHead& head, std::string_view token) {
    // Looks at every Connection header, since a client may send several.
    return std::any_of(head.headers.begin(), head.headers.end(), [&](const auto& header) {
        return equalsIgnoringCase(header.first, "Connection") && listsToken(header.second, token);
    });
}

// A client that waits for "100 Continue" before it sends a body declared
// over the limit gets its refusal at once instead of after a pause.
bool declaresTooLargeBody(const HTTPRequestHead& head) {
    const auto expect = platform::net::headerValue(head.headers, "Expect");
    const auto length = platform::net::headerValue(head.headers, "Content-Length");
    if (!expect || !equalsIgnoringCase(*expect, "100-continue") || !length) {
        return false;
    }
    std::size_t declared = 0;
    const auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), declared);
    // A number too big for size_t counts as too large. Text such as "12a" stops the parse early
    // and is not refused here; a length equal to the limit passes.
    return error == std::errc::result_out_of_range ||
           (error == std::errc{} && end == length->data() + length->size() &&
            declared > MCPPortalHTTPHandler::kMaximumBodyBytes);
}

} // namespace

bool MCPPortalHTTPHandler::keepsAlive(const HTTPRequestHead& head) {
    // HTTP/1.0 closes unless the client asks to keep the connection, while later versions keep it
    // unless the client asks to close.
    if (head.versionMajor == 1 && head.versionMinor == 0) {
        return sendsConnectionToken(head, "keep-alive");
    }
    return !sendsConnectionToken(head, "close");
}

void MCPPortalHTTPHandler::requestHead(HTTPRequestHead head) {
    // A refusal is final for this handler: refused_ is not reset, so whatever the client still
    // sends is ignored until the connection closes.
    if (refused_) {
        return;
    }
    const bool tooLarge = declaresTooLargeBody(head);
    head_ = std::move(head);
    body_.clear();
    if (tooLarge) {
        refuseTooLarge();
    }
}

void MCPPortalHTTPHandler::requestBody(std::span<const std::uint8_t> bytes) {
    if (refused_ || !head_) {
        return;
    }
    // Checked before appending, so the buffer never outgrows the limit even when no length was
    // declared. A body of exactly the limit is accepted.
    if (body_.size() + bytes.size() > kMaximumBodyBytes) {
        refuseTooLarge();
        return;
    }
    body_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void MCPPortalHTTPHandler::requestEnd() {
    if (refused_ || !head_) {
        return;
    }
    // Must be read before the next statement moves the headers out of head_.
    const bool keepAlive = keepsAlive(*head_);
    MCPPortalRequest request{std::move(head_->method), std::move(head_->target), std::move(head_->headers),
                             std::move(body_)};
    head_.reset();
    body_ = {};
    const auto held = connection_.lock();
    // Looked up while the connection is held; if it is already gone there is no inode and the
    // caller stays unset.
    const auto peer = held ? held->peerSocketInode() : std::nullopt;
    // The router may wait minutes for a person's confirmation: never on the
    // event loop, and never holding the connection while it works.
    tasks_->start([router = router_, request = std::move(request), connection = connection_, gate = gate_,
                   keepAlive, peer, trusts = trustsBrowsersItOpens_]() mutable {
        // Only the call that trades a capability for a session pays for the process lookup. The
        // query is cut off first, so a path followed by "?x=1" still matches.
        if (request.method == "POST" &&
            std::string_view(request.uri).substr(0, request.uri.find('?')) == MCPPortalRouter::exchangePath &&
            peer) {
            request.caller = callerAtTheOtherEnd(*peer, trusts);
        }
        MCPPortalResponse response = router->handle(request);
        gate->pass(connection, [&](const std::shared_ptr<HTTPServerConnection>& channel) {
            writeResponse(channel, std::move(response), keepAlive);
        });
    });
}

// Drops only a request still being gathered; a task already started owns its own copy and carries
// on.
void MCPPortalHTTPHandler::inactive() {
    head_.reset();
    body_ = {};
}

void MCPPortalHTTPHandler::refuseTooLarge() {
    // Set before writing, so later pieces of the same body cannot trigger a second refusal.
    refused_ = true;
    head_.reset();
    body_ = {};
    if (const auto connection = connection_.lock()) {
        MCPPortalResponse response;
        response.status = {413, "Payload Too Large"};
        response.headers = {{"Content-Type", "application/json; charset=utf-8"}};
        response.body = R"({"code":"requestTooLarge"})";
        writeResponse(connection, std::move(response), false);
    }
}

void MCPPortalHTTPHandler::writeResponse(const std::shared_ptr<HTTPServerConnection>& connection,
                                         MCPPortalResponse response, bool keepAlive) {
    platform::net::HTTPResponseHead head{response.status.code, std::move(response.headers)};
    // The router's own versions go first, in any letter case, so each of these headers appears
    // once and the length matches the body actually sent.
    std::erase_if(head.headers, [](const auto& header) {
        return equalsIgnoringCase(header.first, "Content-Length") ||
               equalsIgnoringCase(header.first, "Cache-Control") ||
               equalsIgnoringCase(header.first, "Connection");
    });
    head.headers.emplace_back("Content-Length", std::to_string(response.body.size()));
    head.headers.emplace_back("Cache-Control", "no-store");
    head.headers.emplace_back("Connection", keepAlive ? "keep-alive" : "close");
    // Writes run on the connection's loop in the order they are asked for.
    connection->writeHead(std::move(head), {});
    connection->writeBody(std::vector<std::uint8_t>(response.body.begin(), response.body.end()), {});
    // Closing waits for the end of the response to be written or to fail, as an earlier close
    // could cut it short. A write error closes even a connection meant to be kept. The weak
    // reference stops the callback from keeping its own connection alive.
    connection->writeEnd([weak = std::weak_ptr(connection), keepAlive](std::error_code error) {
        if (keepAlive && !error) {
            return;
        }
        if (const auto closing = weak.lock()) {
            closing->close();
        }
    });
}

} // namespace quorvel
