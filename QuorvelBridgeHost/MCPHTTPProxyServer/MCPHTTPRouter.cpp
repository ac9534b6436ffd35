#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPRouter.hpp"

#include "KeysteadBridge/MCP/Common/MCPJSONRPCErrorCodes.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPToolPolicy.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Net/HTTPStatus.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPEventStreamParser.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPSpareThreads.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPUpstreamConnection.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace quorvel {

using platform::json::Json;
using platform::net::HTTPClientExchange;
using platform::net::NetError;
using Failure = MCPManagementError::Case;
using Outcome = MCPHTTPActivityOutcome;
using SteadyTime = std::chrono::steady_clock::time_point;

namespace {

using Status = platform::net::HTTPStatus;
namespace RPC = mcp_jsonrpc_error;

constexpr std::array<std::string_view, 3> kAcceptedVersions = {"2025-11-25", "2025-06-18", "2025-03-26"};
constexpr std::string_view kOfferedVersion = "2025-11-25";
constexpr std::size_t kMostSessions = 32;
constexpr std::size_t kMostSessionsPerPrincipal = 4;
constexpr std::size_t kMostRequestsPerSession = 512;
constexpr std::size_t kMostCallsInFlight = 8;
constexpr std::size_t kMostEmittedBytes = 16 * 1024 * 1024;
constexpr auto kIdleLimit = std::chrono::seconds(600);
constexpr auto kUpstreamRequestTimeout = std::chrono::seconds(60);
constexpr std::string_view kInitializedNotification =
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

[[noreturn]] void fail(Failure kind) {
    throw MCPManagementError(kind);
}

[[noreturn]] void failCancelled() {
    throw std::system_error(make_error_code(NetError::cancelled));
}

bool isCancellation(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::system_error& error) {
        return error.code() == make_error_code(NetError::cancelled);
    } catch (...) {
        return false;
    }
}

std::optional<Failure> managementFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const MCPManagementError& error) {
        return error.kind();
    } catch (...) {
        return std::nullopt;
    }
}

bool isAcceptedVersion(std::string_view version) {
    return std::find(kAcceptedVersions.begin(), kAcceptedVersions.end(), version) != kAcceptedVersions.end();
}

std::string_view textOf(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::vector<std::uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

std::vector<std::string_view> headerValues(const MCPHTTPHeaders& headers, std::string_view name) {
    std::vector<std::string_view> values;
    for (const auto& [field, value] : headers) {
        if (platform::net::equalsIgnoringCase(field, name)) {
            values.emplace_back(value);
        }
    }
    return values;
}

// A JSON-RPC id as the text that keys the calls of a session: a number as
// its digits, a string as itself.
std::string requestKey(const Json& id) {
    if (id.is_string()) {
        const auto& text = id.get_ref<const platform::json::JsonString&>();
        return {text.begin(), text.end()};
    }
    if (id.is_number_integer()) {
        return std::to_string(id.get<std::int64_t>());
    }
    if (id.is_number_unsigned()) {
        return std::to_string(id.get<std::uint64_t>());
    }
    return platform::json::dump(id);
}

MCPHTTPResponse jsonAnswer(const Json& body, MCPHTTPHeaders headers = {}) {
    MCPHTTPResponse response;
    response.status = platform::net::code(Status::ok);
    response.headers = {{"Content-Type", "application/json"}};
    response.headers.insert(response.headers.end(), headers.begin(), headers.end());
    response.body = bytesOf(platform::json::dump(body));
    return response;
}

MCPHTTPResponse emptyAnswer(Status status, MCPHTTPHeaders headers = {}) {
    MCPHTTPResponse response;
    response.status = platform::net::code(status);
    response.headers = std::move(headers);
    return response;
}

MCPHTTPResponse refusal(int code, const Json& id, Status status) {
    return MCPHTTPResponse::rejection(code, id.is_null() ? std::nullopt : std::optional<Json>(id),
                                      platform::net::code(status));
}

Json resultAnswer(const Json& id, Json result) {
    return Json::object({{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}});
}

// The upstream's own session id: visible ASCII only, 1 to 256 bytes.
bool isUpstreamSessionID(std::string_view value) {
    return !value.empty() && value.size() <= 256 &&
           std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x21 && c <= 0x7E; });
}

// An upstream send waiting for its reply head, which a client's
// cancellation may abandon: the exchange is cut as soon as it exists, or at
// once when it does already, which wakes the send waiting for it.
class PendingSend {
public:
    // The exchange the send started; cut at once after a cancellation.
    void attach(const std::shared_ptr<HTTPClientExchange>& exchange) {
        {
            std::lock_guard lock(mutex_);
            if (!cancelled_) {
                exchange_ = exchange;
                return;
            }
        }
        exchange->cancel();
    }

    void cancel() {
        std::shared_ptr<HTTPClientExchange> exchange;
        {
            std::lock_guard lock(mutex_);
            if (cancelled_) {
                return;
            }
            cancelled_ = true;
            exchange = std::move(exchange_);
        }
        if (exchange) {
            exchange->cancel();
        }
    }

    bool cancelled() {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }

private:
    std::mutex mutex_;
    bool cancelled_ = false;
    std::shared_ptr<HTTPClientExchange> exchange_;
};

struct UpstreamStart {
    bool done = false;
    std::exception_ptr failure;
};

} // namespace

// One client session; every field but the constant ones is read and written
// under the router's lock.
struct MCPHTTPRouterSession {
    std::string id;
    MCPHTTPPrincipal principal;
    MCPServerSnapshot server;
    std::string version;
    std::string upstreamVersion;
    std::shared_ptr<MCPHTTPUpstreamConnection> connection = std::make_shared<MCPHTTPUpstreamConnection>();
    std::optional<std::string> upstreamID;
    std::shared_ptr<UpstreamStart> initialization;
    std::optional<MCPHTTPGrantSummary> grant;
    SteadyTime lastUsed;
    std::size_t requests = 0;
    std::size_t emittedBytes = 0;
    std::set<std::string> inFlight;
    std::set<std::string> cancelled;
    std::map<std::string, std::shared_ptr<HTTPClientExchange>> requestTasks;
    std::map<std::string, std::shared_ptr<PendingSend>> pendingRequests;
    std::map<platform::Uuid, std::shared_ptr<HTTPClientExchange>> streams;
    // When the grant expires and the session with it.
    std::optional<SteadyTime> lifetime;
    bool closed = false;
};

namespace {

using Session = std::shared_ptr<MCPHTTPRouterSession>;

// What a relayed reply carries from its forward to its producer, its
// completion and its abort.
struct ReplyContext {
    Session session;
    MCPHTTPLease lease;
    std::shared_ptr<HTTPClientExchange> exchange;
    platform::Uuid streamID;
    std::optional<std::string> requestKey;
    std::optional<std::string> expectedID;
    std::optional<platform::Uuid> activityID;
    std::optional<std::string> toolName;
    bool eventStream = false;
};

// A request after admission: who sent it and what its body said.
struct Admitted {
    const MCPHTTPRequest& request;
    std::string serverID;
    MCPHTTPPrincipal principal;
    std::optional<Json> object;
    std::optional<std::string> method;
    Json id;
};

} // namespace

struct MCPHTTPRouter::Core : std::enable_shared_from_this<MCPHTTPRouter::Core> {
    Core(MCPManagerRuntimeDependencies dependencies, Clock clock)
        : dependencies(std::move(dependencies)), clock(std::move(clock)) {}

    MCPManagerRuntimeDependencies dependencies;
    Clock clock;
    std::atomic<std::uint16_t> port{kDefaultPort};

    std::mutex mutex;
    // Told when an upstream start ends.
    std::condition_variable started;
    // Told when an authority answer a request waits for arrives, and when
    // waiting for one has lost its purpose.
    std::condition_variable answers;
    std::map<std::string, Session> sessions;
    bool stopped = false;

    // The router's own thread: revocations of closed sessions and grant
    // expiries.
    std::condition_variable housekeeping;
    std::deque<std::function<void()>> jobs;
    bool shuttingDown = false;
    std::thread worker;

    MCPHTTPAuthorityReply authority(const MCPHTTPAuthorityCommand& command) {
        if (!dependencies.httpAuthority) {
            throw std::logic_error("the MCP proxy has no HTTP authority");
        }
        MCPHTTPAuthorityReply reply = dependencies.httpAuthority(command);
        reply.orThrow();
        return reply;
    }

    // An approval may take minutes in the bridge; neither the proxy's stop,
    // which waits for every request, nor a closed session may wait for it.
    // The call goes on by itself and a late answer is dropped: the session
    // could not take its grant any more.
    MCPHTTPAuthorityReply authorityWhileOpen(const Session& session, const MCPHTTPAuthorityCommand& command) {
        struct Answer {
            bool done = false;
            MCPHTTPAuthorityReply reply;
            std::exception_ptr failure;
        };
        auto answer = std::make_shared<Answer>();
        runOnSpareThread([self = shared_from_this(), command, answer] {
            MCPHTTPAuthorityReply reply;
            std::exception_ptr failure;
            try {
                reply = self->authority(command);
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard lock(self->mutex);
            answer->reply = std::move(reply);
            answer->failure = failure;
            answer->done = true;
            self->answers.notify_all();
        });
        std::unique_lock lock(mutex);
        answers.wait(lock, [&] { return answer->done || stopped || session->closed; });
        if (!answer->done) {
            fail(Failure::denied);
        }
        if (answer->failure) {
            std::rethrow_exception(answer->failure);
        }
        return std::move(answer->reply);
    }

    bool accessEnabled() {
        try {
            return dependencies.mcpAccessEnabled && dependencies.mcpAccessEnabled();
        } catch (...) {
            return false;
        }
    }

    std::optional<MCPServerSnapshot> serverRow(const std::string& serverID) {
        try {
            if (!dependencies.registrySnapshot) {
                return std::nullopt;
            }
            const MCPRegistrySnapshot snapshot = dependencies.registrySnapshot();
            for (const MCPServerSnapshot& server : snapshot.servers) {
                if (server.id == serverID) {
                    return server;
                }
            }
        } catch (...) {
            // A registry that cannot be read knows no server.
        }
        return std::nullopt;
    }

    bool registered(const Session& session) const {
        const auto found = sessions.find(session->id);
        return found != sessions.end() && found->second == session;
    }

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            if (!jobs.empty()) {
                auto job = std::move(jobs.front());
                jobs.pop_front();
                lock.unlock();
                try {
                    job();
                } catch (...) {
                    // Background work reports to nobody.
                }
                lock.lock();
                continue;
            }
            if (shuttingDown) {
                return;
            }
            const SteadyTime now = std::chrono::steady_clock::now();
            std::optional<SteadyTime> next;
            std::vector<Session> expired;
            for (const auto& [id, session] : sessions) {
                if (!session->lifetime) {
                    continue;
                }
                if (*session->lifetime <= now) {
                    expired.push_back(session);
                } else if (!next || *session->lifetime < *next) {
                    next = session->lifetime;
                }
            }
            for (const Session& session : expired) {
                closeSessionLocked(session);
            }
            if (!expired.empty()) {
                continue;
            }
            if (next) {
                housekeeping.wait_until(lock, *next);
            } else {
                housekeeping.wait(lock);
            }
        }
    }

    void shutdown() {
        {
            std::lock_guard lock(mutex);
            shuttingDown = true;
            housekeeping.notify_all();
        }
        if (worker.joinable()) {
            worker.join();
        }
    }

    // The one way a session ends; the upstream is not told, the authority
    // is (in the background, failures dropped).
    void closeSessionLocked(const Session& session) {
        if (session->closed) {
            return;
        }
        session->closed = true;
        if (registered(session)) {
            sessions.erase(session->id);
        }
        session->lifetime.reset();
        for (const auto& [id, exchange] : session->streams) {
            exchange->cancel();
        }
        session->connection->invalidate();
        for (const auto& [key, pending] : session->pendingRequests) {
            pending->cancel();
        }
        if (session->grant) {
            jobs.push_back([this, grantID = session->grant->id] {
                (void)authority(MCPHTTPAuthorityCommand{MCPHTTPAuthorityCommand::Revoke{grantID}});
            });
        }
        housekeeping.notify_all();
        started.notify_all();
        answers.notify_all();
    }

    void closeSession(const Session& session) {
        std::lock_guard lock(mutex);
        closeSessionLocked(session);
    }

    template <class Matches>
    void closeSessionsWhere(Matches&& matches) {
        std::lock_guard lock(mutex);
        std::vector<Session> affected;
        for (const auto& [id, session] : sessions) {
            if (matches(*session)) {
                affected.push_back(session);
            }
        }
        for (const Session& session : affected) {
            closeSessionLocked(session);
        }
    }

    void expireIdleSessionsLocked() {
        const SteadyTime limit = clock() - kIdleLimit;
        std::vector<Session> idle;
        for (const auto& [id, session] : sessions) {
            if (session->lastUsed < limit) {
                idle.push_back(session);
            }
        }
        for (const Session& session : idle) {
            closeSessionLocked(session);
        }
    }

    static void releaseRequestLocked(MCPHTTPRouterSession& session, const platform::Uuid& streamID,
                                     const std::optional<std::string>& key) {
        session.streams.erase(streamID);
        if (key) {
            session.inFlight.erase(*key);
            session.requestTasks.erase(*key);
            session.cancelled.erase(*key);
        }
    }

    MCPHTTPActivityEvent activityEvent(const Session& session, const std::string& tool,
                                       const platform::Uuid& activityID, Outcome outcome,
                                       const std::optional<std::string>& reason) {
        MCPHTTPActivityEvent event;
        event.id = activityID;
        event.recordedAt = std::chrono::system_clock::now();
        event.serverID = session->server.id;
        event.serverName = session->server.displayName;
        event.workspacePath = session->server.identity.workspacePath;
        event.toolName = tool;
        event.outcome = outcome;
        event.attribution = std::string(rawValue(session->principal.binding.client));
        {
            std::lock_guard lock(mutex);
            if (session->grant) {
                event.grantIDs = {session->grant->id};
            }
        }
        event.transport = MCPUpstreamTransport::streamableHTTP;
        event.reasonCode = reason;
        return event;
    }

    void store(const MCPHTTPActivityEvent& event) {
        if (!dependencies.recordHTTPActivity) {
            throw std::logic_error("the MCP proxy has no activity record");
        }
        dependencies.recordHTTPActivity(event);
    }

    // Stored once; throws auditUnavailable when it cannot be.
    void recordWithReason(const Session& session, const std::string& tool, const platform::Uuid& activityID,
                          Outcome outcome, const std::optional<std::string>& reason) {
        try {
            store(activityEvent(session, tool, activityID, outcome, reason));
        } catch (...) {
            fail(Failure::auditUnavailable);
        }
    }

    void recordQuietly(const Session& session, const std::string& tool, const platform::Uuid& activityID,
                       Outcome outcome, const std::optional<std::string>& reason) {
        try {
            store(activityEvent(session, tool, activityID, outcome, reason));
        } catch (...) {
            // The caller's answer does not depend on this record.
        }
    }

    // A final outcome gets one retry with a fresh time.
    void recordOutcome(const Session& session, const std::string& tool, const platform::Uuid& activityID,
                       Outcome outcome) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                store(activityEvent(session, tool, activityID, outcome, std::nullopt));
                return;
            } catch (...) {
                // Tried once more below; a second failure is dropped.
            }
        }
    }

    bool validateGrant(const Session& session, const platform::Uuid& grantID) {
        {
            std::lock_guard lock(mutex);
            if (stopped || !registered(session)) {
                return false;
            }
        }
        if (!accessEnabled()) {
            return false;
        }
        const MCPHTTPAuthorityReply reply =
            authority(MCPHTTPAuthorityCommand{MCPHTTPAuthorityCommand::Validate{
                grantID, session->principal, session->id, session->server.authorizationRevision}});
        std::lock_guard lock(mutex);
        return reply.valid && !stopped && registered(session);
    }

    MCPHTTPLease admit(const Session& session, const std::string& tool, bool existingOnly) {
        const MCPHTTPAuthorityCommand::ToolCall call{session->principal, session->id,
                                                     session->server.authorizationRevision, tool};
        const MCPHTTPAuthorityReply reply =
            existingOnly
                ? authorityWhileOpen(
                      session, MCPHTTPAuthorityCommand{MCPHTTPAuthorityCommand::AuthorizeExisting{call}})
                : authorityWhileOpen(session,
                                     MCPHTTPAuthorityCommand{MCPHTTPAuthorityCommand::Authorize{call}});
        std::lock_guard lock(mutex);
        if (!reply.lease || stopped || !registered(session) ||
            reply.lease->grant.principal != session->principal ||
            reply.lease->grant.sessionID != session->id ||
            reply.lease->grant.revision != session->server.authorizationRevision) {
            fail(Failure::denied);
        }
        // Nearly every call is admitted under the grant the session has
        // already, whose expiry the housekeeping thread waits for: only
        // another grant or expiry moves the session's end and wakes it.
        const bool sameEnd = session->grant && session->lifetime &&
                             session->grant->id == reply.lease->grant.id &&
                             session->grant->expiresAt == reply.lease->grant.expiresAt;
        session->grant = reply.lease->grant;
        if (!sameEnd) {
            const auto remaining = std::max(std::chrono::system_clock::duration::zero(),
                                            reply.lease->grant.expiresAt - std::chrono::system_clock::now());
            session->lifetime = std::chrono::steady_clock::now() +
                                std::chrono::duration_cast<std::chrono::steady_clock::duration>(remaining);
            housekeeping.notify_all();
        }
        return *reply.lease;
    }

    std::shared_ptr<HTTPClientExchange>
    sendUpstream(const Session& session, const std::string& method, std::vector<std::uint8_t> body,
                 const MCPHTTPLease& lease, bool initialize,
                 const std::function<void(const std::shared_ptr<HTTPClientExchange>&)>& started = {}) {
        if (!session->server.endpointLabel) {
            fail(Failure::denied);
        }
        platform::net::HTTPClientRequest request;
        request.url = MCPLocalHTTPEndpointValidator::validate(*session->server.endpointLabel);
        request.method = method;
        request.body = std::move(body);
        request.idleTimeout = kUpstreamRequestTimeout;
        std::string version;
        std::optional<std::string> upstreamID;
        {
            std::lock_guard lock(mutex);
            version = initialize ? session->version : session->upstreamVersion;
            upstreamID = session->upstreamID;
        }
        request.headers = {{"Accept", "application/json, text/event-stream"},
                           {"Content-Type", "application/json"},
                           {"MCP-Protocol-Version", version}};
        if (upstreamID && !initialize) {
            request.headers.emplace_back("MCP-Session-Id", *upstreamID);
        }
        for (const auto& [name, value] : lease.headers) {
            // Bound by name: clang before 16 cannot capture a structured binding.
            std::erase_if(request.headers, [&name = name](const platform::net::HTTPHeader& header) {
                return platform::net::equalsIgnoringCase(header.first, name);
            });
            request.headers.emplace_back(name, value);
        }
        std::error_code error;
        auto exchange = session->connection->session().send(request, error, started);
        if (error || !exchange) {
            throw std::system_error(error ? error : make_error_code(NetError::cancelled),
                                    "the upstream could not be reached");
        }
        const int status = exchange->head().status;
        if (platform::net::isRedirection(status)) {
            // Redirects are never followed.
            exchange->cancel();
            fail(Failure::unavailable);
        }
        return exchange;
    }

    void initializeUpstream(const Session& session, const MCPHTTPLease& lease) {
        if (!validateGrant(session, lease.grant.id)) {
            fail(Failure::denied);
        }
        const Json request = Json::object(
            {{"jsonrpc", "2.0"},
             {"id", "quorvel-initialize"},
             {"method", "initialize"},
             {"params",
              Json::object({{"protocolVersion", session->version},
                            {"capabilities", Json::object()},
                            {"clientInfo", Json::object({{"name", "quorvel"}, {"version", "1.0"}})}})}});
        const auto exchange =
            sendUpstream(session, "POST", bytesOf(platform::json::dump(request)), lease, true);
        const std::vector<std::uint8_t> reply = MCPHTTPUpstreamConnection::readUpstreamReply(*exchange);
        if (exchange->head().status != platform::net::code(Status::ok)) {
            fail(Failure::unavailable);
        }
        const Json answer = platform::json::parse(textOf(reply));
        if (!answer.is_object() || answer.value("jsonrpc", Json()) != "2.0" ||
            answer.value("id", Json()) != "quorvel-initialize" || answer.contains("error")) {
            fail(Failure::unavailable);
        }
        const Json result = answer.value("result", Json());
        const Json chosen = result.is_object() ? result.value("protocolVersion", Json()) : Json();
        if (!chosen.is_string() || !isAcceptedVersion(requestKey(chosen))) {
            fail(Failure::unavailable);
        }
        const auto upstreamID = platform::net::headerValue(exchange->head().headers, "MCP-Session-Id");
        {
            std::lock_guard lock(mutex);
            if (!registered(session)) {
                fail(Failure::unavailable);
            }
            session->upstreamVersion = requestKey(chosen);
            if (upstreamID) {
                if (!isUpstreamSessionID(*upstreamID)) {
                    fail(Failure::invalidRequest);
                }
                session->upstreamID = std::string(*upstreamID);
            }
        }
        if (!validateGrant(session, lease.grant.id)) {
            fail(Failure::denied);
        }
        const auto notified = sendUpstream(session, "POST", bytesOf(kInitializedNotification), lease, false);
        const int status = notified->head().status;
        notified->cancel();
        if (!platform::net::isSuccess(status)) {
            fail(Failure::unavailable);
        }
    }

    // Opens the upstream session once; every later request waits for the
    // same start, and a failed start closes the session.
    void ensureUpstreamSession(const MCPHTTPLease& lease, const Session& session) {
        std::unique_lock lock(mutex);
        if (auto start = session->initialization) {
            started.wait(lock, [&] { return start->done; });
            if (start->failure) {
                std::rethrow_exception(start->failure);
            }
            return;
        }
        auto start = std::make_shared<UpstreamStart>();
        session->initialization = start;
        lock.unlock();
        std::exception_ptr failure;
        try {
            initializeUpstream(session, lease);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        start->done = true;
        start->failure = failure;
        started.notify_all();
        if (failure) {
            closeSessionLocked(session);
            std::rethrow_exception(failure);
        }
    }

    MCPHTTPResponse forward(const Session& session, const std::string& method, std::vector<std::uint8_t> body,
                            const MCPHTTPLease& lease, std::optional<platform::Uuid> activityID,
                            std::optional<std::string> tool, std::optional<std::string> key,
                            const std::shared_ptr<MCPHTTPCancellation>& cancellation) {
        if (!validateGrant(session, lease.grant.id)) {
            fail(Failure::denied);
        }
        if (!session->server.endpointLabel) {
            fail(Failure::denied);
        }
        auto pending = std::make_shared<PendingSend>();
        {
            std::lock_guard lock(mutex);
            if (key && session->cancelled.contains(*key)) {
                failCancelled();
            }
            if (key) {
                session->pendingRequests[*key] = pending;
            }
        }
        cancellation->onCancel([weak = std::weak_ptr<PendingSend>(pending)] {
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
            if (pending->cancelled()) {
                failCancelled();
            }
            throw;
        }
        if (pending->cancelled()) {
            exchange->cancel();
            failCancelled();
        }
        if (key) {
            std::lock_guard lock(mutex);
            const auto entry = session->pendingRequests.find(*key);
            if (entry != session->pendingRequests.end() && entry->second == pending) {
                session->pendingRequests.erase(entry);
            }
        }

        const int status = exchange->head().status;
        if (method == "GET" && status == platform::net::code(Status::methodNotAllowed)) {
            exchange->cancel();
            return emptyAnswer(Status::methodNotAllowed);
        }
        if (!platform::net::isSuccess(status)) {
            exchange->cancel();
            fail(Failure::unavailable);
        }
        const platform::Uuid streamID = platform::Uuid::random();
        const auto unregister = [&] {
            std::lock_guard lock(mutex);
            session->streams.erase(streamID);
            if (key) {
                session->requestTasks.erase(*key);
            }
        };
        {
            std::lock_guard lock(mutex);
            session->streams[streamID] = exchange;
            if (key) {
                session->requestTasks[*key] = exchange;
            }
            if ((key && session->cancelled.contains(*key)) || session->closed) {
                exchange->cancel();
                session->streams.erase(streamID);
                if (key) {
                    session->requestTasks.erase(*key);
                }
                failCancelled();
            }
        }
        const std::string contentType(
            platform::net::headerValue(exchange->head().headers, "Content-Type").value_or(""));
        bool eventStream = false;
        if (contentType.starts_with("text/event-stream")) {
            eventStream = true;
        } else if (!contentType.starts_with("application/json")) {
            exchange->cancel();
            unregister();
            fail(Failure::unsupported);
        }
        // A client that goes away ends the transfer, so a stream waiting for
        // upstream bytes notices at once.
        cancellation->onCancel([weak = std::weak_ptr<HTTPClientExchange>(exchange)] {
            if (auto transfer = weak.lock()) {
                transfer->cancel();
            }
        });

        ReplyContext context{session,         lease,      exchange, streamID, key, key, std::move(activityID),
                             std::move(tool), eventStream};
        MCPHTTPResponse response;
        response.status = status;
        response.headers = {{"Content-Type", eventStream ? "text/event-stream" : "application/json"},
                            {"MCP-Session-Id", session->id}};
        response.stream = [self = shared_from_this(), context](const MCPHTTPSend& send) {
            return self->streamReply(context, send);
        };
        response.onFailure = [self = shared_from_this(), context] { self->cancelReply(context); };
        return response;
    }

    std::optional<Outcome> relayMessage(const ReplyContext& context, const std::vector<std::uint8_t>& message,
                                        const MCPHTTPSend& send) {
        if (!validateGrant(context.session, context.lease.grant.id)) {
            fail(Failure::denied);
        }
        const Json value = platform::json::parse(textOf(message));
        if (value.is_array()) {
            fail(Failure::denied);
        }
        if (!value.is_object()) {
            // A bare scalar is no JSON-RPC message at all, as if unreadable.
            throw platform::json::JsonError::ofValue("message", "expected an object");
        }
        const auto method = value.find("method");
        if (method != value.end() && method->is_string()) {
            if (value.contains("id") || *method != "notifications/progress") {
                fail(Failure::unsupported);
            }
        } else if (context.expectedID) {
            const auto id = value.find("id");
            if (id == value.end() || requestKey(*id) != *context.expectedID) {
                fail(Failure::invalidRequest);
            }
        }
        const std::vector<std::uint8_t> concealed =
            MCPHTTPUpstreamConnection::concealSecrets(message, context.lease.secrets);
        {
            std::lock_guard lock(mutex);
            context.session->emittedBytes += concealed.size();
            if (context.session->emittedBytes > kMostEmittedBytes) {
                fail(Failure::busy);
            }
        }
        if (context.eventStream) {
            std::vector<std::uint8_t> framed = bytesOf("data: ");
            framed.insert(framed.end(), concealed.begin(), concealed.end());
            framed.push_back('\n');
            framed.push_back('\n');
            send(framed);
        } else {
            send(concealed);
        }
        if (value.contains("error")) {
            return Outcome::mcpError;
        }
        if (const auto result = value.find("result"); result != value.end()) {
            const bool isError = result->is_object() && result->value("isError", Json()) == Json(true);
            return isError ? Outcome::mcpError : Outcome::succeeded;
        }
        return std::nullopt;
    }

    MCPHTTPCompletionAction streamReply(const ReplyContext& context, const MCPHTTPSend& send) {
        try {
            std::optional<Outcome> outcome;
            MCPEventStreamParser parser;
            std::vector<std::uint8_t> whole;
            std::vector<std::uint8_t> chunk;
            while (!outcome) {
                if (const std::error_code error = context.exchange->read(chunk)) {
                    throw std::system_error(error, "the upstream reply could not be read");
                }
                if (chunk.empty()) {
                    break;
                }
                for (const std::uint8_t byte : chunk) {
                    if (!context.eventStream) {
                        if (whole.size() >= MCPHTTPUpstreamConnection::kMaximumReplyBytes) {
                            fail(Failure::busy);
                        }
                        whole.push_back(byte);
                        continue;
                    }
                    const auto event = parser.consume(byte);
                    if (event && !event->empty()) {
                        outcome = relayMessage(context, *event, send);
                        if (outcome) {
                            break;
                        }
                    }
                }
            }
            if (!outcome && !context.eventStream) {
                outcome = relayMessage(context, whole, send);
            }
            context.exchange->cancel();
            if (!outcome) {
                if (context.expectedID) {
                    fail(Failure::unavailable);
                }
                outcome = Outcome::upstreamUnavailable;
            }
            return [self = shared_from_this(), context, outcome = *outcome] {
                self->finishReply(context, outcome);
            };
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            context.exchange->cancel();
            bool wasRegistered = false;
            {
                std::lock_guard lock(mutex);
                wasRegistered = context.session->streams.contains(context.streamID);
                releaseRequestLocked(*context.session, context.streamID, context.requestKey);
            }
            if (wasRegistered && context.activityID && context.toolName) {
                recordQuietly(context.session, *context.toolName, *context.activityID,
                              isCancellation(failure) ? Outcome::cancelled : Outcome::upstreamUnavailable,
                              std::nullopt);
            }
            const auto kind = managementFailure(failure);
            if (kind && (*kind == Failure::invalidRequest || *kind == Failure::denied ||
                         *kind == Failure::stale || *kind == Failure::busy)) {
                closeSession(context.session);
            }
            std::rethrow_exception(failure);
        }
    }

    void finishReply(const ReplyContext& context, Outcome outcome) {
        if (context.activityID && context.toolName) {
            recordOutcome(context.session, *context.toolName, *context.activityID, outcome);
        }
        std::lock_guard lock(mutex);
        releaseRequestLocked(*context.session, context.streamID, context.requestKey);
    }

    void cancelReply(const ReplyContext& context) {
        context.exchange->cancel();
        bool wasRegistered = false;
        {
            std::lock_guard lock(mutex);
            wasRegistered = context.session->streams.contains(context.streamID);
            if (wasRegistered) {
                releaseRequestLocked(*context.session, context.streamID, context.requestKey);
            }
        }
        if (wasRegistered && context.activityID && context.toolName) {
            recordQuietly(context.session, *context.toolName, *context.activityID, Outcome::cancelled,
                          std::nullopt);
        }
    }

    MCPHTTPResponse route(const MCPHTTPRequest& request,
                          const std::shared_ptr<MCPHTTPCancellation>& cancellation) {
        const Json none;
        {
            std::lock_guard lock(mutex);
            if (stopped) {
                return refusal(RPC::unauthorized, none, Status::unauthorized);
            }
        }
        const auto hosts = headerValues(request.headers, "Host");
        if (hosts.size() != 1 || hosts.front() != "127.0.0.1:" + std::to_string(port.load())) {
            return refusal(RPC::unauthorized, none, Status::unauthorized);
        }
        if (!headerValues(request.headers, "Origin").empty()) {
            return refusal(RPC::unauthorized, none, Status::unauthorized);
        }
        if (request.body.size() > kMCPHTTPMaximumBodyBytes) {
            return refusal(RPC::unauthorized, none, Status::unauthorized);
        }
        const auto credentials = headerValues(request.headers, "Authorization");
        if (credentials.size() != 1 || !credentials.front().starts_with("Bearer ")) {
            return refusal(RPC::unauthorized, none, Status::unauthorized);
        }
        const std::string token(credentials.front().substr(7));
        const auto serverID = serverIDOf(request.uri);
        if (!serverID) {
            return refusal(RPC::invalidRequest, none, Status::badRequest);
        }
        if (!accessEnabled()) {
            return refusal(RPC::unauthorized, none, Status::unauthorized);
        }
        std::optional<MCPHTTPPrincipal> principal;
        try {
            principal =
                authority(MCPHTTPAuthorityCommand{MCPHTTPAuthorityCommand::Authenticate{*serverID, token}})
                    .principal;
        } catch (...) {
            principal.reset();
        }
        if (!principal) {
            return refusal(RPC::unauthorized, none, Status::unauthorized);
        }
        {
            std::lock_guard lock(mutex);
            if (stopped) {
                return refusal(RPC::unauthorized, none, Status::serviceUnavailable);
            }
            expireIdleSessionsLocked();
        }
        Admitted admitted{request, *serverID, *principal, std::nullopt, std::nullopt, Json()};
        if (auto body = platform::json::tryParse(textOf(request.body)); body && body->is_object()) {
            if (const auto method = body->find("method"); method != body->end() && method->is_string()) {
                admitted.method = requestKey(*method);
            }
            admitted.id = body->value("id", Json());
            admitted.object = std::move(body);
        }
        if (request.method == "POST" && admitted.method == "initialize") {
            return initialize(admitted);
        }
        return onSession(admitted, cancellation);
    }

    // "/mcp/<server id>" exactly: no prefix, no trailing slash, no query.
    static std::optional<std::string> serverIDOf(std::string_view target) {
        std::vector<std::string_view> pieces;
        std::size_t from = 0;
        for (;;) {
            const std::size_t slash = target.find('/', from);
            pieces.push_back(
                target.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from));
            if (slash == std::string_view::npos) {
                break;
            }
            from = slash + 1;
        }
        if (pieces.size() != 3 || !pieces[0].empty() || pieces[1] != "mcp" || pieces[2].empty() ||
            pieces[2].find('?') != std::string_view::npos) {
            return std::nullopt;
        }
        return std::string(pieces[2]);
    }

    MCPHTTPResponse initialize(const Admitted& admitted) {
        const auto refuse = [&] { return refusal(RPC::invalidParams, admitted.id, Status::badRequest); };
        const Json& object = *admitted.object;
        if (!headerValues(admitted.request.headers, "MCP-Session-Id").empty() ||
            object.value("jsonrpc", Json()) != "2.0" || !object.contains("id")) {
            return refuse();
        }
        {
            std::lock_guard lock(mutex);
            const auto mine = std::count_if(sessions.begin(), sessions.end(), [&](const auto& entry) {
                return entry.second->principal.id == admitted.principal.id;
            });
            if (sessions.size() >= kMostSessions ||
                static_cast<std::size_t>(mine) >= kMostSessionsPerPrincipal) {
                return refuse();
            }
        }
        const Json params = object.value("params", Json());
        const Json asked = params.is_object() ? params.value("protocolVersion", Json()) : Json();
        if (!asked.is_string() || requestKey(asked).empty()) {
            return refuse();
        }
        const auto server = serverRow(admitted.serverID);
        if (!server || server->identity != admitted.principal.binding.identity ||
            (server->transport != MCPUpstreamTransport::http &&
             server->transport != MCPUpstreamTransport::streamableHTTP) ||
            !server->endpointLabel || !MCPLocalHTTPEndpointValidator::isValid(*server->endpointLabel)) {
            return refuse();
        }
        const std::string version =
            isAcceptedVersion(requestKey(asked)) ? requestKey(asked) : std::string(kOfferedVersion);
        auto session = std::make_shared<MCPHTTPRouterSession>();
        session->id = platform::Uuid::random().uppercaseString();
        session->principal = admitted.principal;
        session->server = *server;
        session->version = version;
        session->upstreamVersion = version;
        session->lastUsed = clock();
        {
            // The limits again: the registry was read without the lock.
            std::lock_guard lock(mutex);
            const auto mine = std::count_if(sessions.begin(), sessions.end(), [&](const auto& entry) {
                return entry.second->principal.id == admitted.principal.id;
            });
            if (stopped || sessions.size() >= kMostSessions ||
                static_cast<std::size_t>(mine) >= kMostSessionsPerPrincipal) {
                return refuse();
            }
            sessions[session->id] = session;
        }
        const Json result = Json::object(
            {{"capabilities", Json::object({{"tools", Json::object({{"listChanged", false}})}})},
             {"protocolVersion", version},
             {"serverInfo", Json::object({{"name", "quorvel-http-proxy"}, {"version", "1.0"}})}});
        return jsonAnswer(resultAnswer(admitted.id, result), {{"MCP-Session-Id", session->id}});
    }

    MCPHTTPResponse onSession(const Admitted& admitted,
                              const std::shared_ptr<MCPHTTPCancellation>& cancellation) {
        const Json& id = admitted.id;
        const auto& headers = admitted.request.headers;
        Session session;
        {
            std::lock_guard lock(mutex);
            const auto named = headerValues(headers, "MCP-Session-Id");
            if (named.size() == 1) {
                const auto found = sessions.find(std::string(named.front()));
                if (found != sessions.end() && found->second->principal == admitted.principal) {
                    session = found->second;
                }
            }
            if (!session) {
                return refusal(RPC::sessionNotFound, id, Status::notFound);
            }
            const auto versions = headerValues(headers, "MCP-Protocol-Version");
            if (versions.size() > 1 || (versions.size() == 1 && versions.front() != session->version)) {
                return refusal(RPC::invalidRequest, id, Status::badRequest);
            }
        }
        const auto server = serverRow(admitted.serverID);
        {
            std::lock_guard lock(mutex);
            if (!registered(session)) {
                return refusal(RPC::sessionNotFound, id, Status::notFound);
            }
            if (!server || server->authorizationRevision != session->server.authorizationRevision) {
                closeSessionLocked(session);
                return refusal(RPC::sessionNotFound, id, Status::notFound);
            }
            session->lastUsed = clock();
            if (++session->requests > kMostRequestsPerSession) {
                closeSessionLocked(session);
                return refusal(RPC::sessionNotFound, id, Status::notFound);
            }
            if (admitted.request.method == "DELETE") {
                closeSessionLocked(session);
                return emptyAnswer(Status::ok);
            }
        }
        if (admitted.request.method == "GET") {
            return eventStream(admitted, session, cancellation);
        }
        if (admitted.request.method != "POST" || !admitted.object ||
            admitted.object->value("jsonrpc", Json()) != "2.0" || !admitted.method) {
            return refusal(RPC::invalidRequest, id, Status::badRequest);
        }
        const std::string& method = *admitted.method;
        if (method == "notifications/initialized") {
            return emptyAnswer(Status::accepted);
        }
        if (method == "ping") {
            return jsonAnswer(resultAnswer(id, Json::object()));
        }
        if (method == "tools/list") {
            return jsonAnswer(resultAnswer(id, Json::object({{"tools", toolEntries(session->server)}})));
        }
        if (method == "notifications/cancelled") {
            cancelCall(session, *admitted.object);
            return emptyAnswer(Status::accepted);
        }
        if (method == "tools/call") {
            return toolCall(session, admitted, cancellation);
        }
        if (!admitted.object->contains("id")) {
            // A notification the proxy has no use for is taken and dropped.
            return emptyAnswer(Status::accepted);
        }
        return refusal(RPC::methodNotFound, id, Status::ok);
    }

    static Json toolEntries(const MCPServerSnapshot& server) {
        std::map<std::string, const MCPUpstreamToolDescriptor*> catalog;
        for (const MCPUpstreamToolDescriptor& tool : server.catalog) {
            catalog.emplace(tool.name, &tool);
        }
        Json entries = Json::array();
        for (const std::string& name : MCPToolPolicyEvaluator::permittedToolNames(server.policy)) {
            const auto found = catalog.find(name);
            Json schema = Json::object({{"type", "object"}});
            if (found != catalog.end()) {
                try {
                    schema = found->second->inputSchema.encode();
                } catch (...) {
                    schema = Json::object({{"type", "object"}});
                }
            }
            entries.push_back(
                Json::object({{"name", name},
                              {"description", found != catalog.end() ? found->second->description : ""},
                              {"inputSchema", std::move(schema)}}));
        }
        return entries;
    }

    void cancelCall(const Session& session, const Json& object) {
        const Json params = object.value("params", Json());
        if (!params.is_object() || !params.contains("requestId")) {
            return;
        }
        const std::string key = requestKey(params.at("requestId"));
        std::lock_guard lock(mutex);
        if (!session->inFlight.contains(key)) {
            return;
        }
        session->cancelled.insert(key);
        if (const auto transfer = session->requestTasks.find(key); transfer != session->requestTasks.end()) {
            transfer->second->cancel();
        }
        if (const auto pending = session->pendingRequests.find(key);
            pending != session->pendingRequests.end()) {
            pending->second->cancel();
        }
    }

    MCPHTTPResponse eventStream(const Admitted& admitted, const Session& session,
                                const std::shared_ptr<MCPHTTPCancellation>& cancellation) {
        if (!headerValues(admitted.request.headers, "Last-Event-ID").empty()) {
            return refusal(RPC::invalidParams, admitted.id, Status::badRequest);
        }
        {
            std::lock_guard lock(mutex);
            if (!session->grant) {
                return emptyAnswer(Status::methodNotAllowed, {{"Allow", "POST, DELETE"}});
            }
        }
        try {
            const MCPHTTPLease lease = admit(session, "initialize", true);
            ensureUpstreamSession(lease, session);
            return forward(session, "GET", {}, lease, std::nullopt, std::nullopt, std::nullopt, cancellation);
        } catch (...) {
            closeSession(session);
            return refusal(RPC::upstreamUnavailable, admitted.id, Status::badGateway);
        }
    }

    MCPHTTPResponse toolCall(const Session& session, const Admitted& admitted,
                             const std::shared_ptr<MCPHTTPCancellation>& cancellation) {
        const Json& object = *admitted.object;
        const Json& id = admitted.id;
        const Json params = object.value("params", Json());
        if (!object.contains("id") || !params.is_object() || !params.value("name", Json()).is_string()) {
            return refusal(RPC::methodNotFound, id, Status::ok);
        }
        const std::string tool = requestKey(params.at("name"));
        const MCPToolPolicyDecision decision = MCPToolPolicyEvaluator::decision(tool, session->server.policy);
        if (decision == MCPToolPolicyDecision::deny || decision == MCPToolPolicyDecision::unlisted) {
            recordQuietly(session, tool, platform::Uuid::random(), Outcome::denied, "policy");
            return refusal(RPC::toolCallRefused, id, Status::ok);
        }
        const std::string key = requestKey(id);
        bool admittedCall = false;
        {
            std::lock_guard lock(mutex);
            if (session->inFlight.size() < kMostCallsInFlight && !session->inFlight.contains(key)) {
                session->inFlight.insert(key);
                admittedCall = true;
            }
        }
        if (!admittedCall) {
            recordQuietly(session, tool, platform::Uuid::random(), Outcome::busy, "capacity");
            return refusal(RPC::overCapacity, id, Status::ok);
        }
        const platform::Uuid activityID = platform::Uuid::random();
        try {
            const MCPHTTPLease lease = admit(session, tool, false);
            recordWithReason(session, tool, activityID, Outcome::started, std::nullopt);
            ensureUpstreamSession(lease, session);
            if (!validateGrant(session, lease.grant.id)) {
                fail(Failure::denied);
            }
            {
                std::lock_guard lock(mutex);
                if (session->cancelled.contains(key)) {
                    failCancelled();
                }
            }
            std::vector<std::uint8_t> body =
                MCPHTTPUpstreamConnection::concealSecrets(admitted.request.body, lease.secrets);
            return forward(session, "POST", std::move(body), lease, activityID, tool, key, cancellation);
        } catch (...) {
            return failedCall(session, tool, activityID, key, id, std::current_exception());
        }
    }

    MCPHTTPResponse failedCall(const Session& session, const std::string& tool,
                               const platform::Uuid& activityID, const std::string& key, const Json& id,
                               const std::exception_ptr& failure) {
        {
            std::lock_guard lock(mutex);
            session->inFlight.erase(key);
            session->cancelled.erase(key);
            session->pendingRequests.erase(key);
        }
        const bool cancelled = isCancellation(failure);
        Outcome outcome = Outcome::upstreamUnavailable;
        int code = RPC::upstreamUnavailable;
        bool closes = true;
        std::optional<std::string> reason;
        if (const auto kind = managementFailure(failure)) {
            reason = std::string(MCPManagementError(*kind).rawValue());
            if (*kind == Failure::denied || *kind == Failure::stale) {
                outcome = Outcome::denied;
                code = RPC::toolCallRefused;
                closes = false;
            } else if (*kind == Failure::auditUnavailable) {
                outcome = Outcome::incomplete;
                code = RPC::auditUnavailable;
            }
        }
        if (cancelled) {
            outcome = Outcome::cancelled;
            closes = false;
        }
        recordQuietly(session, tool, activityID, outcome, reason);
        if (closes) {
            closeSession(session);
        }
        return refusal(code, id, Status::ok);
    }
};

MCPHTTPRouter::MCPHTTPRouter(MCPManagerRuntimeDependencies dependencies)
    : MCPHTTPRouter(std::move(dependencies), [] { return std::chrono::steady_clock::now(); }) {}

MCPHTTPRouter::MCPHTTPRouter(MCPManagerRuntimeDependencies dependencies, Clock clock)
    : core_(std::make_shared<Core>(std::move(dependencies), std::move(clock))) {
    core_->worker = std::thread([core = core_.get()] { core->run(); });
}

MCPHTTPRouter::~MCPHTTPRouter() {
    core_->shutdown();
}

void MCPHTTPRouter::handle(MCPHTTPRequest request, std::shared_ptr<MCPHTTPCancellation> cancellation,
                           std::function<void(MCPHTTPResponse)> reply) {
    if (!cancellation) {
        cancellation = std::make_shared<MCPHTTPCancellation>();
    }
    MCPHTTPResponse response;
    try {
        response = core_->route(request, cancellation);
    } catch (...) {
        // Every failure the steps foresee is an answer already; this one is
        // the last resort and says nothing of its cause.
        response = MCPHTTPResponse::rejection(RPC::upstreamUnavailable, std::nullopt,
                                              platform::net::code(Status::badGateway));
    }
    reply(std::move(response));
}

void MCPHTTPRouter::stop() {
    std::lock_guard lock(core_->mutex);
    core_->stopped = true;
    core_->answers.notify_all();
    std::vector<Session> open;
    for (const auto& [id, session] : core_->sessions) {
        open.push_back(session);
    }
    for (const Session& session : open) {
        core_->closeSessionLocked(session);
    }
}

void MCPHTTPRouter::revokeGrant(const platform::Uuid& grantID) {
    core_->closeSessionsWhere(
        [&](const MCPHTTPRouterSession& session) { return session.grant && session.grant->id == grantID; });
    (void)core_->authority(MCPHTTPAuthorityCommand{MCPHTTPAuthorityCommand::Revoke{grantID}});
}

void MCPHTTPRouter::revokeBinding(const MCPHTTPAssociationBinding& binding) {
    core_->closeSessionsWhere(
        [&](const MCPHTTPRouterSession& session) { return session.principal.binding == binding; });
    (void)core_->authority(MCPHTTPAuthorityCommand{MCPHTTPAuthorityCommand::RevokeBinding{binding}});
}

void MCPHTTPRouter::listenOn(std::uint16_t port) {
    core_->port = port;
}

} // namespace quorvel
