/*
 * Admits each request to the loopback MCP proxy, answers session and listing methods itself, and
 * passes tool calls and event streams to the upstream forwarding. handle() runs route(), which
 * checks host, credentials and principal before it parses the body, then goes to initialize() for
 * a new session or onSession() for an existing one. Core's parts share one session table whose
 * mutex guards the sessions and their sets of calls. The lock is dropped for registry reads,
 * authority calls and forwarding, so whatever was checked before such a step is checked again
 * after it. A failed tool call is answered through failedCall(), and whatever no step catches ends
 * in handle().
 */
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPRouter.hpp"

#include "KeysteadBridge/MCP/Common/MCPJSONRPCErrorCodes.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPToolPolicy.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Net/HTTPStatus.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPAuthorityClient.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPCallActivity.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPRouterErrorMapping.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPRouterJSON.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPRouterSessionTable.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPUpstreamConnection.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPUpstreamForwarding.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {

using namespace mcp_http_router;
using platform::json::Json;
using Errors = MCPHTTPRouterErrorMapping;
using Failure = MCPManagementError::Case;
using Outcome = MCPHTTPActivityOutcome;
using Session = MCPHTTPRouterSessionTable::Session;

namespace {

using Status = platform::net::HTTPStatus;
namespace RPC = mcp_jsonrpc_error;

constexpr std::size_t kMostSessions = 32;
// Counted by principal id among the open sessions: a principal with 4 open is refused a fifth,
// even if the table holds no more than those 4 of its 32.
constexpr std::size_t kMostSessionsPerPrincipal = 4;
constexpr std::size_t kMostRequestsPerSession = 512;
// This limit is for one session, not for the whole proxy.
constexpr std::size_t kMostCallsInFlight = 8;

MCPHTTPResponse refusal(int code, const Json& id, Status status) {
    return Errors::refusal(code, id, status);
}

// A request after admission: who sent it and what its body said.
struct Admitted {
    // A reference to the request route() was given, so an Admitted must not outlive that call.
    const MCPHTTPRequest& request;
    std::string serverID;
    MCPHTTPPrincipal principal;
    // Empty when the body is missing, malformed or not a JSON object.
    std::optional<Json> object;
    // Set only together with `object`, so code that has matched a method may dereference `object`.
    std::optional<std::string> method;
    // Null both when the id is absent and when it was sent as null; where the difference matters,
    // ask `object` whether it contains "id".
    Json id;
    std::string token;
};

} // namespace

// The router's parts over one session table: the authority client, the
// activity records and the upstream forwarding; the router itself admits
// each request, answers the local methods and hands tool calls on.
struct MCPHTTPRouter::Core {
    // Members are built in the order they are declared, and each later part takes earlier ones.
    // The initializers say this->dependencies because the parameter of that name has already been
    // moved from. The table's revocation callback captures its own copy of httpAuthority rather
    // than the authority client, which is itself given the table, so the two do not own each
    // other.
    Core(MCPManagerRuntimeDependencies dependencies, Clock clock)
        : dependencies(std::move(dependencies)),
          table(std::make_shared<MCPHTTPRouterSessionTable>(
              std::move(clock),
              [authority = this->dependencies.httpAuthority](const platform::Uuid& grantID) {
                  (void)MCPHTTPAuthorityClient::call(
                      authority, MCPHTTPAuthorityCommand{MCPHTTPAuthorityCommand::Revoke{grantID}});
              })),
          authority(std::make_shared<MCPHTTPAuthorityClient>(this->dependencies.httpAuthority,
                                                             this->dependencies.mcpAccessEnabled, table)),
          activity(std::make_shared<MCPHTTPCallActivity>(this->dependencies.recordHTTPActivity, table)),
          forwarding(std::make_shared<MCPHTTPUpstreamForwarding>(table, authority, activity)) {}

    MCPManagerRuntimeDependencies dependencies;
    // Atomic because listenOn() writes it without the table lock while route() may be reading it
    // on another thread.
    std::atomic<std::uint16_t> port{kDefaultPort};
    std::shared_ptr<MCPHTTPRouterSessionTable> table;
    std::shared_ptr<MCPHTTPAuthorityClient> authority;
    std::shared_ptr<MCPHTTPCallActivity> activity;
    std::shared_ptr<MCPHTTPUpstreamForwarding> forwarding;

    // Looks the server up in a fresh snapshot and returns a copy, since the snapshot ends with
    // this call. An absent registry function, an unknown id and a failed read all give nullopt, so
    // callers treat them alike. Call it without the table lock.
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

    MCPHTTPResponse route(const MCPHTTPRequest& request,
                          const std::shared_ptr<MCPHTTPCancellation>& cancellation) {
        // Refusals made before the body is parsed have no request id to quote; a null one makes
        // the refusal leave it out.
        const Json none;
        {
            std::lock_guard lock(table->mutex);
            if (table->stopped) {
                return refusal(RPC::unauthorized, none, Status::unauthorized);
            }
        }
        const auto hosts = headerValues(request.headers, "Host");
        if (hosts.size() != 1 || hosts.front() != "127.0.0.1:" + std::to_string(port.load())) {
            return refusal(RPC::unauthorized, none, Status::unauthorized);
        }
        // Browsers add Origin to cross-origin requests, so a request that carries one is turned
        // away whatever its value.
        if (!headerValues(request.headers, "Origin").empty()) {
            return refusal(RPC::unauthorized, none, Status::unauthorized);
        }
        if (request.body.size() > kMCPHTTPMaximumBodyBytes) {
            return refusal(RPC::unauthorized, none, Status::unauthorized);
        }
        // The scheme is matched with its exact case and one space, and a second Authorization
        // header is refused rather than choosing between the two.
        const auto credentials = headerValues(request.headers, "Authorization");
        if (credentials.size() != 1 || !credentials.front().starts_with("Bearer ")) {
            return refusal(RPC::unauthorized, none, Status::unauthorized);
        }
        // "Bearer " is 7 characters, so "Bearer abc" leaves "abc".
        const std::string token(credentials.front().substr(7));
        const auto serverID = serverIDOf(request.uri);
        if (!serverID) {
            return refusal(RPC::invalidRequest, none, Status::badRequest);
        }
        if (!authority->accessEnabled()) {
            return refusal(RPC::unauthorized, none, Status::unauthorized);
        }
        // The token is looked up together with the server id from the path, so the principal is
        // the one for this server.
        const std::optional<MCPHTTPPrincipal> principal = authority->principal(*serverID, token);
        if (!principal) {
            return refusal(RPC::unauthorized, none, Status::unauthorized);
        }
        {
            // The authority was asked without the lock, so a stop may have come meanwhile. It is
            // answered with 503 here, not the 401 of the first check.
            std::lock_guard lock(table->mutex);
            if (table->stopped) {
                return refusal(RPC::unauthorized, none, Status::serviceUnavailable);
            }
            // Idle sessions go before the lookup and the counting below, so that they are neither
            // found again nor counted against the limits.
            table->expireIdleSessionsLocked();
        }
        Admitted admitted{request, *serverID, *principal, std::nullopt, std::nullopt, Json(), token};
        // A body that is no JSON object is not refused yet: GET and DELETE need none, and
        // onSession() refuses such a POST once the session is known.
        if (auto body = platform::json::tryParse(textOf(request.body)); body && body->is_object()) {
            if (const auto method = body->find("method"); method != body->end() && method->is_string()) {
                admitted.method = requestKey(*method);
            }
            // Must be read before the next line moves the body away.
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
        // Splits on every slash, keeping empty pieces: "/mcp/a" gives "", "mcp" and "a", while
        // "/mcp/a/" gives a fourth, empty piece and fails the count below. The id is returned as
        // sent, without percent-decoding.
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

    // Checks the request, the limits, the asked version and the server row in turn, and stores a
    // session only when all of them hold. Every refusal is the same invalidParams answer, so the
    // client does not learn which check failed.
    MCPHTTPResponse initialize(const Admitted& admitted) {
        const auto refuse = [&] { return refusal(RPC::invalidParams, admitted.id, Status::badRequest); };
        const Json& object = *admitted.object;
        // A request that names a session cannot open another. The id must be present, though a
        // null one passes contains().
        if (!headerValues(admitted.request.headers, "MCP-Session-Id").empty() ||
            object.value("jsonrpc", Json()) != "2.0" || !object.contains("id")) {
            return refuse();
        }
        {
            // A first look at the limits spares the registry read when there is no room; the
            // binding check comes just before the session is stored.
            std::lock_guard lock(table->mutex);
            const auto mine =
                std::count_if(table->sessions.begin(), table->sessions.end(), [&](const auto& entry) {
                    return entry.second->principal.id == admitted.principal.id;
                });
            if (table->sessions.size() >= kMostSessions ||
                static_cast<std::size_t>(mine) >= kMostSessionsPerPrincipal) {
                return refuse();
            }
        }
        const Json params = object.value("params", Json());
        const Json asked = params.is_object() ? params.value("protocolVersion", Json()) : Json();
        if (!asked.is_string() || requestKey(asked).empty()) {
            return refuse();
        }
        // The row must still have the identity the principal was bound to, so a different server
        // registered under the same id is refused. Only HTTP transports with a valid local
        // endpoint can be proxied.
        const auto server = serverRow(admitted.serverID);
        if (!server || server->identity != admitted.principal.binding.identity ||
            (server->transport != MCPUpstreamTransport::http &&
             server->transport != MCPUpstreamTransport::streamableHTTP) ||
            !server->endpointLabel || !MCPLocalHTTPEndpointValidator::isValid(*server->endpointLabel)) {
            return refuse();
        }
        // An unknown version is not an error: the answer names kOfferedVersion and the client
        // decides whether to go on with it.
        const std::string version =
            isAcceptedVersion(requestKey(asked)) ? requestKey(asked) : std::string(kOfferedVersion);
        // The session is filled in completely before it enters the table, so no other thread can
        // find it half built.
        auto session = std::make_shared<MCPHTTPRouterSession>();
        session->id = platform::Uuid::random().uppercaseString();
        session->principal = admitted.principal;
        // The session keeps this copy of the row. Its policy and catalog serve later calls, and
        // onSession() compares its revision with the registry's.
        session->server = *server;
        session->version = version;
        session->upstreamVersion = version;
        session->lastUsed = table->clock();
        {
            // The limits again: the registry was read without the lock.
            std::lock_guard lock(table->mutex);
            const auto mine =
                std::count_if(table->sessions.begin(), table->sessions.end(), [&](const auto& entry) {
                    return entry.second->principal.id == admitted.principal.id;
                });
            // Two initialize requests from a principal with 3 sessions can both pass the first
            // check; here the first takes the fourth place and the second is refused.
            if (table->stopped || table->sessions.size() >= kMostSessions ||
                static_cast<std::size_t>(mine) >= kMostSessionsPerPrincipal) {
                return refuse();
            }
            table->sessions[session->id] = session;
        }
        const Json result = Json::object(
            {{"capabilities", Json::object({{"tools", Json::object({{"listChanged", false}})}})},
             {"protocolVersion", version},
             {"serverInfo", Json::object({{"name", "quorvel-http-proxy"}, {"version", "1.0"}})}});
        return jsonAnswer(resultAnswer(admitted.id, result), {{"MCP-Session-Id", session->id}});
    }

    // Finds the session, checks it against the registry, counts the request, and only then looks
    // at the HTTP method and the JSON-RPC method.
    MCPHTTPResponse onSession(const Admitted& admitted,
                              const std::shared_ptr<MCPHTTPCancellation>& cancellation) {
        const Json& id = admitted.id;
        const auto& headers = admitted.request.headers;
        // A shared pointer, so the session object stays alive for this request even if another
        // thread takes it out of the table.
        Session session;
        {
            std::lock_guard lock(table->mutex);
            const auto named = headerValues(headers, "MCP-Session-Id");
            // Another principal's session is answered just like an unknown one, so the reply does
            // not reveal that the id exists.
            if (named.size() == 1) {
                const auto found = table->sessions.find(std::string(named.front()));
                if (found != table->sessions.end() && found->second->principal == admitted.principal) {
                    session = found->second;
                }
            }
            if (!session) {
                return refusal(RPC::sessionNotFound, id, Status::notFound);
            }
            // The version header may be left out, but if sent it must appear once and match what
            // initialize() agreed.
            const auto versions = headerValues(headers, "MCP-Protocol-Version");
            if (versions.size() > 1 || (versions.size() == 1 && versions.front() != session->version)) {
                return refusal(RPC::invalidRequest, id, Status::badRequest);
            }
        }
        const auto server = serverRow(admitted.serverID);
        {
            std::lock_guard lock(table->mutex);
            // The session may have been closed while the registry was read without the lock.
            if (!table->registered(session)) {
                return refusal(RPC::sessionNotFound, id, Status::notFound);
            }
            // A removed server or a changed authorization revision ends the session, because its
            // stored policy no longer matches. The client has to initialize again to get the new
            // row.
            if (!server || server->authorizationRevision != session->server.authorizationRevision) {
                table->closeSessionLocked(session);
                return refusal(RPC::sessionNotFound, id, Status::notFound);
            }
            session->lastUsed = table->clock();
            // Raised before it is compared: a count of 512 is still served, and 513 closes the
            // session. Pings and notifications count as well.
            if (++session->requests > kMostRequestsPerSession) {
                table->closeSessionLocked(session);
                return refusal(RPC::sessionNotFound, id, Status::notFound);
            }
            // Closed under the same lock as the registered() check, so of two concurrent DELETEs
            // one closes the session and the other gets 404.
            if (admitted.request.method == "DELETE") {
                table->closeSessionLocked(session);
            }
        }
        if (admitted.request.method == "DELETE") {
            // A client that closed its session finds every call of it
            // recorded.
            flushActivity();
            return emptyAnswer(Status::ok);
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
        // Listed from the session's own row, the same one toolCall() takes its policy from, so the
        // listing and the decision agree.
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
        // The HTTP exchange itself succeeded, so the JSON-RPC error travels with status 200.
        return refusal(RPC::methodNotFound, id, Status::ok);
    }

    // The policy decides which tools are listed and the catalog only describes them. A permitted
    // tool that the catalog lacks still appears, with an empty description and a plain object
    // schema; a catalog tool that is not permitted is left out.
    static Json toolEntries(const MCPServerSnapshot& server) {
        // Holds pointers into server.catalog, so it is valid only while `server` is. Of two tools
        // with the same name, emplace keeps the first.
        std::map<std::string, const MCPUpstreamToolDescriptor*> catalog;
        for (const MCPUpstreamToolDescriptor& tool : server.catalog) {
            catalog.emplace(tool.name, &tool);
        }
        Json entries = Json::array();
        for (const std::string& name : MCPToolPolicyEvaluator::permittedToolNames(server.policy)) {
            const auto found = catalog.find(name);
            Json schema = Json::object({{"type", "object"}});
            if (found != catalog.end()) {
                // A schema that cannot be encoded costs this one entry its details, not the client
                // the whole list.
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
        // Built by the same requestKey() as in toolCall(), or the two would not meet.
        const std::string key = requestKey(params.at("requestId"));
        std::lock_guard lock(table->mutex);
        // Only a call in flight is marked. A mark left for a finished or unknown id would cancel a
        // later call that used the same id.
        if (!session->inFlight.contains(key)) {
            return;
        }
        // The mark stops a call that has no transfer yet, since toolCall() looks at it before
        // forwarding; transfers already under way are cancelled directly below.
        session->cancelled.insert(key);
        // A call still waiting for its admission stops waiting.
        table->answers.notify_all();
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
        // Resuming a stream is not offered, and refusing it keeps the client from taking a new
        // stream for a continuation of the old one.
        if (!headerValues(admitted.request.headers, "Last-Event-ID").empty()) {
            return refusal(RPC::invalidParams, admitted.id, Status::badRequest);
        }
        {
            std::lock_guard lock(table->mutex);
            // Without a grant there is nothing to open a stream under, so the client is told which
            // methods it may use for now.
            if (!session->grant) {
                return emptyAnswer(Status::methodNotAllowed, {{"Allow", "POST, DELETE"}});
            }
        }
        try {
            const MCPHTTPLease lease = authority->admit(session, "initialize", true);
            forwarding->ensureUpstreamSession(lease, session);
            // No activity id, tool or request key goes along, because a stream belongs to no
            // single call.
            return forwarding->forward(session, "GET", {}, lease, std::nullopt, std::nullopt, std::nullopt,
                                       cancellation);
        } catch (...) {
            // Any failure while the stream is being opened closes the whole session, so the client
            // must initialize again.
            table->closeSession(session);
            return refusal(RPC::upstreamUnavailable, admitted.id, Status::badGateway);
        }
    }

    // The flush function is optional, and its failure is swallowed so that a DELETE is still
    // answered with 200.
    void flushActivity() const {
        if (dependencies.flushHTTPActivity) {
            try {
                dependencies.flushHTTPActivity();
            } catch (...) {
                // What could not be stored is reported where it was refused.
            }
        }
    }

    // Takes a call through policy, capacity, authority, activity record and upstream session, in
    // that order, so each later step runs only for calls the earlier ones let through. From the
    // moment the key is in inFlight, a throw must end in failedCall(), which releases it.
    MCPHTTPResponse toolCall(const Session& session, const Admitted& admitted,
                             const std::shared_ptr<MCPHTTPCancellation>& cancellation) {
        const Json& object = *admitted.object;
        const Json& id = admitted.id;
        const Json params = object.value("params", Json());
        // A tools/call without an id is refused as well, since its result could not be matched to
        // a request.
        if (!object.contains("id") || !params.is_object() || !params.value("name", Json()).is_string()) {
            return refusal(RPC::methodNotFound, id, Status::ok);
        }
        const std::string tool = requestKey(params.at("name"));
        const MCPToolPolicyDecision decision = MCPToolPolicyEvaluator::decision(tool, session->server.policy);
        if (decision == MCPToolPolicyDecision::deny || decision == MCPToolPolicyDecision::unlisted) {
            // Denied before the authority is asked, so nobody is asked to approve a tool the
            // policy rules out. No start was recorded, hence a fresh activity id.
            activity->recordQuietly(session, tool, platform::Uuid::random(), Outcome::denied, "policy");
            return MCPHTTPResponse::rejection(
                RPC::toolCallRefused, id.is_null() ? std::nullopt : std::optional(id),
                platform::net::code(Status::ok), MCPToolPolicyEvaluator::refusalMessage(tool, decision));
        }
        const std::string key = requestKey(id);
        bool admittedCall = false;
        {
            std::lock_guard lock(table->mutex);
            // With 8 calls in flight the ninth is refused, and so is an id already in use, because
            // the key must identify one call for cancelling and cleanup.
            if (session->inFlight.size() < kMostCallsInFlight && !session->inFlight.contains(key)) {
                session->inFlight.insert(key);
                admittedCall = true;
            }
        }
        if (!admittedCall) {
            activity->recordQuietly(session, tool, platform::Uuid::random(), Outcome::busy, "capacity");
            return refusal(RPC::overCapacity, id, Status::ok);
        }
        // One id for the whole call, so the record of its start and that of its failure belong
        // together.
        const platform::Uuid activityID = platform::Uuid::random();
        try {
            const MCPHTTPAuthorityClient::Asker asker{key, cancellation, admitted.request.peerSocket,
                                                      admitted.token};
            const MCPHTTPLease lease = authority->admit(session, tool, false, &asker);
            // Recorded after admission and before anything goes upstream: if it throws, the call
            // ends unsent.
            activity->recordWithReason(session, tool, activityID, Outcome::started, std::nullopt);
            forwarding->ensureUpstreamSession(lease, session);
            {
                // A cancellation may have come during the approval or the start of the upstream
                // session, when there was no transfer of this call to cancel.
                std::lock_guard lock(table->mutex);
                if (session->cancelled.contains(key)) {
                    Errors::failCancelled();
                }
            }
            // The forwarding checks the grant before it sends: a grant
            // revoked while the upstream session started is caught there.
            std::vector<std::uint8_t> body =
                MCPHTTPUpstreamConnection::concealSecrets(admitted.request.body, lease.secrets);
            return forwarding->forward(session, "POST", std::move(body), lease, activityID, tool, key,
                                       cancellation);
        } catch (...) {
            return failedCall(session, tool, activityID, key, id, std::current_exception());
        }
    }

    // Releases the call's key, records the outcome, closes the session if the mapping says so, and
    // answers with a JSON-RPC error under HTTP 200.
    MCPHTTPResponse failedCall(const Session& session, const std::string& tool,
                               const platform::Uuid& activityID, const std::string& key, const Json& id,
                               const std::exception_ptr& failure) {
        {
            std::lock_guard lock(table->mutex);
            // The cancelled mark goes with the key; left behind, it would stop the next call that
            // used this id.
            session->inFlight.erase(key);
            session->cancelled.erase(key);
            session->pendingRequests.erase(key);
        }
        const Errors::CallFailure answer = Errors::failedCall(failure);
        activity->recordQuietly(session, tool, activityID, answer.outcome, answer.reason);
        if (answer.closesSession) {
            table->closeSession(session);
        }
        return refusal(answer.code, id, Status::ok);
    }
};

// The steady clock does not jump when the system time is changed, so idle times stay true.
MCPHTTPRouter::MCPHTTPRouter(MCPManagerRuntimeDependencies dependencies)
    : MCPHTTPRouter(std::move(dependencies), [] { return std::chrono::steady_clock::now(); }) {}

MCPHTTPRouter::MCPHTTPRouter(MCPManagerRuntimeDependencies dependencies, Clock clock)
    : core_(std::make_shared<Core>(std::move(dependencies), std::move(clock))) {
    core_->table->start();
}

MCPHTTPRouter::~MCPHTTPRouter() {
    core_->table->shutdown();
}

void MCPHTTPRouter::handle(MCPHTTPRequest request, std::shared_ptr<MCPHTTPCancellation> cancellation,
                           std::function<void(MCPHTTPResponse)> reply) {
    // The steps below can then rely on a cancellation object being there.
    if (!cancellation) {
        cancellation = std::make_shared<MCPHTTPCancellation>();
    }
    MCPHTTPResponse response;
    try {
        response = core_->route(request, cancellation);
    } catch (...) {
        // Every failure the steps foresee is an answer already; this one is
        // the last resort and says nothing of its cause.
        response = Errors::unforeseenFailure();
    }
    // Outside the try, so an exception from reply itself does not lead to a second reply.
    reply(std::move(response));
}

void MCPHTTPRouter::stop() {
    core_->table->stopAll();
}

void MCPHTTPRouter::flushActivity() {
    core_->flushActivity();
}

// Closes the local sessions first, so they end whatever the authority answers; its result is
// dropped. Sessions that hold no grant yet are passed over.
void MCPHTTPRouter::revokeGrant(const platform::Uuid& grantID) {
    core_->table->closeSessionsWhere(
        [&](const MCPHTTPRouterSession& session) { return session.grant && session.grant->id == grantID; });
    (void)core_->authority->call(MCPHTTPAuthorityCommand{MCPHTTPAuthorityCommand::Revoke{grantID}});
}

// Matches on the principal's binding, so sessions that have no grant yet are closed too.
void MCPHTTPRouter::revokeBinding(const MCPHTTPAssociationBinding& binding) {
    core_->table->closeSessionsWhere(
        [&](const MCPHTTPRouterSession& session) { return session.principal.binding == binding; });
    (void)core_->authority->call(MCPHTTPAuthorityCommand{MCPHTTPAuthorityCommand::RevokeBinding{binding}});
}

// Must be the port clients really connect to, because route() compares the Host header with it;
// until this is called, kDefaultPort applies.
void MCPHTTPRouter::listenOn(std::uint16_t port) {
    core_->port = port;
}

} // namespace quorvel
