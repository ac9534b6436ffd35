/*
 * Relays a client's request to a session's upstream MCP server and streams the answer back.
 * ensureUpstreamSession comes before forward, which relies on the protocol version and session id
 * the start stored in the session. forward returns once the upstream's head is in; the body is
 * pulled later by streamReply through the response's stream callback. The request is released by
 * finishReply after a delivered answer, by streamReply itself when the relay fails, or by
 * cancelReply. The session's changing fields are shared under the table's mutex, which is let go
 * before a send, a read or a grant check.
 */
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPUpstreamForwarding.hpp"

#include "KeysteadBridge/MCP/Upstream/MCPUpstreamModel.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Net/HTTPStatus.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPEventStreamParser.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPRouterErrorMapping.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPRouterJSON.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPUpstreamConnection.hpp"

#include <algorithm>
#include <exception>
#include <string_view>
#include <system_error>
#include <utility>

namespace quorvel {

using namespace mcp_http_router;
using platform::json::Json;
using platform::net::HTTPClientExchange;
using platform::net::NetError;
using Errors = MCPHTTPRouterErrorMapping;
using Failure = MCPManagementError::Case;
using Outcome = MCPHTTPActivityOutcome;
using Status = platform::net::HTTPStatus;

namespace {

// Measured against the session's emittedBytes, which adds up over its replies, so this is no limit
// for a single reply. It comes to 16,777,216 bytes, and a total of exactly that still passes.
constexpr std::size_t kMostEmittedBytes = 16 * 1024 * 1024;
constexpr auto kUpstreamRequestTimeout = std::chrono::seconds(60);
constexpr std::string_view kInitializedNotification =
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

// The upstream's own session id: visible ASCII only, 1 to 256 bytes.
bool isUpstreamSessionID(std::string_view value) {
    // The emptiness test is needed because all_of holds for an empty range. Space and control
    // characters fall below 0x21, so an accepted id cannot break the header it is later sent in. A
    // byte above 0x7F fails as well: it is negative where char is signed and too large where it is
    // not.
    return !value.empty() && value.size() <= 256 &&
           std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x21 && c <= 0x7E; });
}

} // namespace

MCPHTTPUpstreamForwarding::MCPHTTPUpstreamForwarding(std::shared_ptr<MCPHTTPRouterSessionTable> table,
                                                     std::shared_ptr<MCPHTTPAuthorityClient> authority,
                                                     std::shared_ptr<MCPHTTPCallActivity> activity)
    : table_(std::move(table)), authority_(std::move(authority)), activity_(std::move(activity)) {}

// Blocks until the upstream's head arrives and returns the exchange with its body unread, so the
// caller must read it or cancel it. Statuses other than a redirect are handed back unjudged, error
// statuses included.
std::shared_ptr<HTTPClientExchange> MCPHTTPUpstreamForwarding::sendUpstream(
    const Session& session, const std::string& method, std::vector<std::uint8_t> body,
    const MCPHTTPLease& lease, bool initialize,
    const std::function<void(const std::shared_ptr<HTTPClientExchange>&)>& started) {
    if (!session->server.endpointLabel) {
        Errors::fail(Failure::denied);
    }
    platform::net::HTTPClientRequest request;
    request.url = MCPLocalHTTPEndpointValidator::validate(*session->server.endpointLabel);
    request.method = method;
    request.body = std::move(body);
    request.idleTimeout = kUpstreamRequestTimeout;
    std::string version;
    std::optional<std::string> upstreamID;
    {
        // Both values are copied so the send can run without the mutex, which would otherwise
        // block the table's other users for as long as the upstream takes. On the initialize
        // request the upstream has not chosen a version yet, so the session's own is offered.
        std::lock_guard lock(table_->mutex);
        version = initialize ? session->version : session->upstreamVersion;
        upstreamID = session->upstreamID;
    }
    request.headers = {{"Accept", "application/json, text/event-stream"},
                       {"Content-Type", "application/json"},
                       {"MCP-Protocol-Version", version}};
    if (upstreamID && !initialize) {
        request.headers.emplace_back("MCP-Session-Id", *upstreamID);
    }
    // A lease header replaces the default of the same name whatever its case: a lease's "accept"
    // removes "Accept" and is appended instead. If the lease holds one name twice, the later entry
    // wins, as the earlier one is erased in its turn.
    for (const auto& [name, value] : lease.headers) {
        // Bound by name: clang before 16 cannot capture a structured binding.
        std::erase_if(request.headers, [&name = name](const platform::net::HTTPHeader& header) {
            return platform::net::equalsIgnoringCase(header.first, name);
        });
        request.headers.emplace_back(name, value);
    }
    std::error_code error;
    auto exchange = session->connection->session().send(request, error, started);
    // A send that yields neither an error nor an exchange is reported as cancelled, so callers can
    // rely on a non-null result.
    if (error || !exchange) {
        throw std::system_error(error ? error : make_error_code(NetError::cancelled),
                                "the upstream could not be reached");
    }
    const int status = exchange->head().status;
    if (platform::net::isRedirection(status)) {
        // Redirects are never followed.
        exchange->cancel();
        Errors::fail(Failure::unavailable);
    }
    return exchange;
}

// Performs the MCP handshake: the initialize request, then the initialized notification, each
// preceded by a grant check. It changes the session only after the upstream's answer has passed
// its checks, and each failure leaves as an exception for ensureUpstreamSession to publish.
void MCPHTTPUpstreamForwarding::initializeUpstream(const Session& session, const MCPHTTPLease& lease) {
    if (!authority_->validateGrant(session, lease.grant.id)) {
        Errors::fail(Failure::denied);
    }
    const Json request = Json::object(
        {{"jsonrpc", "2.0"},
         {"id", "quorvel-initialize"},
         {"method", "initialize"},
         {"params",
          Json::object({{"protocolVersion", session->version},
                        {"capabilities", Json::object()},
                        {"clientInfo", Json::object({{"name", "quorvel"}, {"version", "1.0"}})}})}});
    const auto exchange = sendUpstream(session, "POST", bytesOf(platform::json::dump(request)), lease, true);
    const std::vector<std::uint8_t> reply = MCPHTTPUpstreamConnection::readUpstreamReply(*exchange);
    if (exchange->head().status != platform::net::code(Status::ok)) {
        Errors::fail(Failure::unavailable);
    }
    const Json answer = platform::json::parse(textOf(reply));
    // An absent member reads as null, which equals neither string, so a missing version or id is
    // refused just like a wrong one.
    if (!answer.is_object() || answer.value("jsonrpc", Json()) != "2.0" ||
        answer.value("id", Json()) != "quorvel-initialize" || answer.contains("error")) {
        Errors::fail(Failure::unavailable);
    }
    // A result that is absent or no object leaves chosen null, which then fails the is_string test
    // below instead of needing a branch of its own.
    const Json result = answer.value("result", Json());
    const Json chosen = result.is_object() ? result.value("protocolVersion", Json()) : Json();
    if (!chosen.is_string() || !isAcceptedVersion(requestKey(chosen))) {
        Errors::fail(Failure::unavailable);
    }
    const auto upstreamID = platform::net::headerValue(exchange->head().headers, "MCP-Session-Id");
    {
        std::lock_guard lock(table_->mutex);
        // The session may have been closed while the upstream was answering. Testing this under
        // the same lock as the stores below keeps a start that came too late from writing to a
        // session the table has dropped.
        if (!table_->registered(session)) {
            Errors::fail(Failure::unavailable);
        }
        session->upstreamVersion = requestKey(chosen);
        // The id is optional: an upstream that names none leaves upstreamID unset, and
        // sendUpstream then adds no MCP-Session-Id of its own.
        if (upstreamID) {
            if (!isUpstreamSessionID(*upstreamID)) {
                Errors::fail(Failure::invalidRequest);
            }
            session->upstreamID = std::string(*upstreamID);
        }
    }
    // Asked a second time because the grant may have been withdrawn during the round trip above.
    if (!authority_->validateGrant(session, lease.grant.id)) {
        Errors::fail(Failure::denied);
    }
    // With initialize false, this request already carries the version and session id stored just
    // above, so it has to come after them.
    const auto notified = sendUpstream(session, "POST", bytesOf(kInitializedNotification), lease, false);
    const int status = notified->head().status;
    // A notification gets no JSON-RPC answer, so only the status counts. It is copied out first
    // and the body is dropped unread.
    notified->cancel();
    if (!platform::net::isSuccess(status)) {
        Errors::fail(Failure::unavailable);
    }
}

// The first caller finds no start record and runs the handshake itself; callers that come
// meanwhile wait for it. The record stays in the session, so a later call returns at once after a
// success and rethrows the stored failure after a failed start.
void MCPHTTPUpstreamForwarding::ensureUpstreamSession(const MCPHTTPLease& lease, const Session& session) {
    std::unique_lock lock(table_->mutex);
    if (auto start = session->initialization) {
        // The condition variable belongs to the table and not to one session, so a wake-up may
        // announce another session's start. The predicate sends such a waiter back to sleep.
        table_->started.wait(lock, [&] { return start->done; });
        if (start->failure) {
            std::rethrow_exception(start->failure);
        }
        return;
    }
    auto start = std::make_shared<MCPHTTPUpstreamStart>();
    // Published before the mutex is released, so a second caller arriving during the handshake
    // finds the record and does not start another.
    session->initialization = start;
    lock.unlock();
    std::exception_ptr failure;
    // The exception is kept, not passed on at once: leaving here would skip setting done, and the
    // waiters would sleep on.
    try {
        initializeUpstream(session, lease);
    } catch (...) {
        failure = std::current_exception();
    }
    lock.lock();
    start->done = true;
    start->failure = failure;
    // Wakes all waiters, since waking just one could pick a waiter of another session.
    table_->started.notify_all();
    // The mutex is still held here, so the waiters woken above see the failure only after the
    // session has been closed.
    if (failure) {
        table_->closeSessionLocked(session);
        std::rethrow_exception(failure);
    }
}

// A keyed request is findable in two stages: in pendingRequests until the upstream's head arrives,
// then in requestTasks, so a cancellation by key has something to cut in either. The body is not
// read here; the returned response carries the callbacks that do it.
MCPHTTPResponse MCPHTTPUpstreamForwarding::forward(const Session& session, const std::string& method,
                                                   std::vector<std::uint8_t> body, const MCPHTTPLease& lease,
                                                   std::optional<platform::Uuid> activityID,
                                                   std::optional<std::string> tool,
                                                   std::optional<std::string> key,
                                                   const std::shared_ptr<MCPHTTPCancellation>& cancellation) {
    if (!authority_->validateGrant(session, lease.grant.id)) {
        Errors::fail(Failure::denied);
    }
    if (!session->server.endpointLabel) {
        Errors::fail(Failure::denied);
    }
    auto pending = std::make_shared<MCPHTTPPendingSend>();
    {
        // The look at cancelled and the registration share one lock, so a cancellation is either
        // seen here or finds the pending entry. With two locks it could fall between them and be
        // lost.
        std::lock_guard lock(table_->mutex);
        if (key && session->cancelled.contains(*key)) {
            Errors::failCancelled();
        }
        if (key) {
            session->pendingRequests[*key] = pending;
        }
    }
    // The handler holds the pending send weakly, so a cancellation object that lives longer does
    // not keep it alive.
    cancellation->onCancel([weak = std::weak_ptr<MCPHTTPPendingSend>(pending)] {
        if (auto waiting = weak.lock()) {
            waiting->cancel();
        }
    });
    // The send waits for the upstream's head on this thread; a
    // cancellation meanwhile cuts the exchange, which ends the wait.
    std::shared_ptr<HTTPClientExchange> exchange;
    try {
        exchange = sendUpstream(
            session, method, std::move(body), lease, false,
            [&pending](const std::shared_ptr<HTTPClientExchange>& started) { pending->attach(started); });
    } catch (...) {
        // A cut exchange surfaces as an ordinary send error. Asking the pending send tells a
        // client's cancellation from an upstream that really failed.
        if (pending->cancelled()) {
            Errors::failCancelled();
        }
        throw;
    }
    // The cancellation can also land just as the send succeeds; the answer is then dropped
    // although its head arrived.
    if (pending->cancelled()) {
        exchange->cancel();
        Errors::failCancelled();
    }
    if (key) {
        std::lock_guard lock(table_->mutex);
        const auto entry = session->pendingRequests.find(*key);
        // Compared by pointer because a later request with the same key overwrites the entry.
        // Erasing by key alone would take away that request's means of being cancelled.
        if (entry != session->pendingRequests.end() && entry->second == pending) {
            session->pendingRequests.erase(entry);
        }
    }

    const int status = exchange->head().status;
    // An MCP server may answer 405 to a GET when it offers no event stream, so the client gets
    // that status as it is. A 405 to another method falls through to the next check and becomes
    // unavailable.
    if (method == "GET" && status == platform::net::code(Status::methodNotAllowed)) {
        exchange->cancel();
        return emptyAnswer(Status::methodNotAllowed);
    }
    if (!platform::net::isSuccess(status)) {
        exchange->cancel();
        Errors::fail(Failure::unavailable);
    }
    // Whether this id is still in session->streams later tells streamReply and cancelReply if the
    // request is open and its outcome still theirs to record.
    const platform::Uuid streamID = platform::Uuid::random();
    // Takes the table's mutex itself, so the block below, which already holds it, erases the
    // entries by hand.
    const auto unregister = [&] {
        std::lock_guard lock(table_->mutex);
        session->streams.erase(streamID);
        if (key) {
            session->requestTasks.erase(*key);
        }
    };
    {
        std::lock_guard lock(table_->mutex);
        session->streams[streamID] = exchange;
        if (key) {
            session->requestTasks[*key] = exchange;
        }
        // Between leaving pendingRequests and being entered here, the request was in neither map.
        // A cancellation or a close from that gap is caught now, through the cancelled set and the
        // closed flag.
        if ((key && session->cancelled.contains(*key)) || session->closed) {
            exchange->cancel();
            session->streams.erase(streamID);
            if (key) {
                session->requestTasks.erase(*key);
            }
            Errors::failCancelled();
        }
    }
    // A missing header reads as empty text and ends as unsupported. The match is by prefix, so
    // parameters may follow: "application/json; charset=utf-8" is taken as JSON.
    const std::string contentType(
        platform::net::headerValue(exchange->head().headers, "Content-Type").value_or(""));
    bool eventStream = false;
    if (contentType.starts_with("text/event-stream")) {
        eventStream = true;
    } else if (!contentType.starts_with("application/json")) {
        exchange->cancel();
        unregister();
        Errors::fail(Failure::unsupported);
    }
    // A client that goes away ends the transfer, so a stream waiting for
    // upstream bytes notices at once.
    cancellation->onCancel([weak = std::weak_ptr<HTTPClientExchange>(exchange)] {
        if (auto transfer = weak.lock()) {
            transfer->cancel();
        }
    });

    // The values follow the field order of Reply. key goes in twice: as requestKey, which names
    // the entry to release, and as expectedID, which the upstream's reply has to match.
    Reply context{session,         lease,      exchange, streamID, key, key, std::move(activityID),
                  std::move(tool), eventStream};
    MCPHTTPResponse response;
    // The upstream's own success status is kept, so a 202 stays a 202. The session id sent to the
    // client is the router's, not the upstream's.
    response.status = status;
    response.headers = {{"Content-Type", eventStream ? "text/event-stream" : "application/json"},
                        {"MCP-Session-Id", session->id}};
    // The callback runs after forward has returned, so it owns a reference to this object and a
    // copy of the context. That copy also keeps the exchange alive, which the cancellation handler
    // above holds only weakly.
    response.stream = [self = shared_from_this(), context](const MCPHTTPSend& send) {
        return self->streamReply(context, send);
    };
    response.onFailure = [self = shared_from_this(), context] { self->cancelReply(context); };
    return response;
}

void MCPHTTPUpstreamForwarding::checkGrant(const Reply& context) {
    if (!authority_->validateGrant(context.session, context.lease.grant.id)) {
        Errors::fail(Failure::denied);
    }
}

// Each refusal throws before out is touched, so the buffer holds just the messages that passed and
// streamReply may still send it after a failure.
std::optional<Outcome> MCPHTTPUpstreamForwarding::relayMessage(const Reply& context,
                                                               const std::vector<std::uint8_t>& message,
                                                               std::vector<std::uint8_t>& out) {
    const Json value = platform::json::parse(textOf(message));
    // A JSON-RPC batch is refused whole, because the checks below judge one message with one id.
    if (value.is_array()) {
        Errors::fail(Failure::denied);
    }
    if (!value.is_object()) {
        // A bare scalar is no JSON-RPC message at all, as if unreadable.
        throw platform::json::JsonError::ofValue("message", "expected an object");
    }
    const auto method = value.find("method");
    if (method != value.end() && method->is_string()) {
        // Progress is the one notification let through, and an id beside a method marks a request
        // from the upstream, which is refused. So "notifications/progress" without an id passes,
        // while "notifications/message", or "ping" with id 1, is unsupported.
        if (value.contains("id") || *method != "notifications/progress") {
            Errors::fail(Failure::unsupported);
        }
    } else if (context.expectedID) {
        const auto id = value.find("id");
        if (id == value.end() || requestKey(*id) != *context.expectedID) {
            Errors::fail(Failure::invalidRequest);
        }
    }
    // Concealed from the value read above: reading the message a second
    // time was a fair part of what every relayed event cost.
    const std::string concealed =
        MCPHTTPUpstreamConnection::concealedText(value, message.size(), context.lease.secrets);
    {
        std::lock_guard lock(table_->mutex);
        // The size counts after concealment and without event framing. It is added before the
        // test, so a refused message counts too: at 16,777,000 bytes, one of 300 makes 16,777,300,
        // which is over the limit, and the session's later messages are refused as well.
        context.session->emittedBytes += concealed.size();
        if (context.session->emittedBytes > kMostEmittedBytes) {
            Errors::fail(Failure::busy);
        }
    }
    // The text goes out as a single data line and so must hold no raw newline. Framing adds 8
    // bytes: 6 of prefix and 2 newlines, the second of which ends the event.
    if (context.eventStream) {
        constexpr std::string_view prefix = "data: ";
        out.insert(out.end(), prefix.begin(), prefix.end());
        out.insert(out.end(), concealed.begin(), concealed.end());
        out.push_back('\n');
        out.push_back('\n');
    } else {
        out.insert(out.end(), concealed.begin(), concealed.end());
    }
    if (value.contains("error")) {
        return Outcome::mcpError;
    }
    if (const auto result = value.find("result"); result != value.end()) {
        // A tool can fail inside a valid JSON-RPC result: {"isError":true} gives mcpError, while
        // an empty result object gives succeeded. Comparing with Json(true) makes a value of
        // another type count as no error.
        const bool isError = result->is_object() && result->value("isError", Json()) == Json(true);
        return isError ? Outcome::mcpError : Outcome::succeeded;
    }
    // No outcome means the message was not the reply, as with a progress notification, and an
    // event stream reads on.
    return std::nullopt;
}

MCPHTTPCompletionAction MCPHTTPUpstreamForwarding::streamReply(const Reply& context,
                                                               const MCPHTTPSend& send) {
    // The messages of one read that passed their checks, sent together:
    // an upstream that sends a burst of events had each wait for the grant
    // check and the write of every one before it. The grant is checked once
    // before the messages of each read go, so a revocation still stops the
    // stream at the next message that arrives after it.
    std::vector<std::uint8_t> relayed;
    const auto flush = [&] {
        if (!relayed.empty()) {
            send(relayed);
            relayed.clear();
        }
    };
    try {
        std::optional<Outcome> outcome;
        // The parser lives across reads, so an event split over two chunks comes out with its last
        // byte and falls under the grant check of the later chunk.
        MCPEventStreamParser parser;
        std::vector<std::uint8_t> whole;
        std::vector<std::uint8_t> chunk;
        while (!outcome) {
            if (const std::error_code error = context.exchange->read(chunk)) {
                throw std::system_error(error, "the upstream reply could not be read");
            }
            // An empty chunk without an error marks the end of the body.
            if (chunk.empty()) {
                break;
            }
            bool checked = false;
            for (const std::uint8_t byte : chunk) {
                if (!context.eventStream) {
                    // Tested before the byte is added, so a body of exactly the maximum size still
                    // passes.
                    if (whole.size() >= MCPHTTPUpstreamConnection::kMaximumReplyBytes) {
                        Errors::fail(Failure::busy);
                    }
                    whole.push_back(byte);
                    continue;
                }
                const auto event = parser.consume(byte);
                if (event && !event->empty()) {
                    // The check waits for the first complete event, so a chunk that completes none
                    // costs no call to the authority.
                    if (!checked) {
                        checkGrant(context);
                        checked = true;
                    }
                    outcome = relayMessage(context, *event, relayed);
                    // Leaves only the loop over the bytes: the flush below still sends the reply,
                    // then the outer loop ends. Bytes after the reply in this chunk are dropped.
                    if (outcome) {
                        break;
                    }
                }
            }
            flush();
        }
        // A JSON body can be judged only when complete, so its grant check and relay come after
        // the last read.
        if (!outcome && !context.eventStream) {
            checkGrant(context);
            outcome = relayMessage(context, whole, relayed);
            flush();
        }
        if (!outcome) {
            // A keyed request whose stream ends without its reply has failed. Without a key there
            // was no reply to wait for, so the end is an ordinary completion, and finishReply
            // records the outcome below only for a tool call.
            if (context.expectedID) {
                Errors::fail(Failure::unavailable);
            }
            outcome = Outcome::upstreamUnavailable;
        }
        // The exchange ends in the completion, or in the failure action when
        // the answer is not delivered: cancelling it here came between the
        // last chunk and the end, which then often missed the write that
        // carried the chunk.
        return
            [self = shared_from_this(), context, outcome = *outcome] { self->finishReply(context, outcome); };
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // What passed before the failing message still goes first, as it
        // would have gone on its own.
        try {
            flush();
        } catch (...) {
            // The failure above is the one to report.
        }
        context.exchange->cancel();
        bool wasRegistered = false;
        {
            std::lock_guard lock(table_->mutex);
            // Read before the release that follows. If the stream is already gone, the request was
            // ended elsewhere and no second outcome is recorded.
            wasRegistered = context.session->streams.contains(context.streamID);
            MCPHTTPRouterSessionTable::releaseRequestLocked(*context.session, context.streamID,
                                                            context.requestKey);
        }
        if (wasRegistered && context.activityID && context.toolName) {
            activity_->recordQuietly(context.session, *context.toolName, *context.activityID,
                                     Errors::isCancellation(failure) ? Outcome::cancelled
                                                                     : Outcome::upstreamUnavailable,
                                     std::nullopt);
        }
        // Some failures cost the whole session, others just this reply. closeSession is called
        // once the lock above is released, unlike closeSessionLocked, which runs under it.
        if (Errors::endsSessionOfReply(failure)) {
            table_->closeSession(context.session);
        }
        std::rethrow_exception(failure);
    }
}

// The completion that streamReply hands back, run with the outcome it judged. The outcome is
// recorded outside the mutex and while the request is still registered; the release comes last.
void MCPHTTPUpstreamForwarding::finishReply(const Reply& context, Outcome outcome) {
    context.exchange->cancel();
    if (context.activityID && context.toolName) {
        activity_->recordOutcome(context.session, *context.toolName, *context.activityID, outcome);
    }
    std::lock_guard lock(table_->mutex);
    MCPHTTPRouterSessionTable::releaseRequestLocked(*context.session, context.streamID, context.requestKey);
}

// Can follow a failure that streamReply has already cleaned up. The stream is then no longer
// registered, so nothing is released or recorded again.
void MCPHTTPUpstreamForwarding::cancelReply(const Reply& context) {
    context.exchange->cancel();
    bool wasRegistered = false;
    {
        std::lock_guard lock(table_->mutex);
        wasRegistered = context.session->streams.contains(context.streamID);
        if (wasRegistered) {
            MCPHTTPRouterSessionTable::releaseRequestLocked(*context.session, context.streamID,
                                                            context.requestKey);
        }
    }
    if (wasRegistered && context.activityID && context.toolName) {
        activity_->recordQuietly(context.session, *context.toolName, *context.activityID, Outcome::cancelled,
                                 std::nullopt);
    }
}

} // namespace quorvel
