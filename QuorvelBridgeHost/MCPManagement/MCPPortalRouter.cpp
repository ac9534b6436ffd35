/*
 * Answers the portal's HTTP requests. The public entry wraps the routing step, which checks host,
 * path prefix, origin and session in that order before it picks a handler. The exchange alone runs
 * before the session check: it turns a link's capability into a session through the shared session
 * store, once the person has agreed. The other handlers shown fetch their data through the
 * injected dependencies and leave encoding to the JSON builders. Requests may run at once, so the
 * record of refusals and the open sign-in question each have a mutex of their own.
 */
#include "QuorvelBridgeHost/MCPManagement/MCPPortalRouter.hpp"

#include "QuorvelBridgeHost/MCPManagement/MCPPortalResponses.hpp"

#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/Base64.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Text/Text.hpp"

#include <algorithm>

namespace quorvel {

namespace json = platform::json;
using namespace mcpportal;

namespace {

constexpr std::string_view apiPrefix = "/api/v1/";
constexpr std::string_view serversPrefix = "/api/v1/servers/";

// Header names are ASCII tokens: no Unicode folding may make another
// name match.
bool sameName(std::string_view a, std::string_view b) {
    // The four-iterator form also compares lengths, so "Host" does not match "Hostname".
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// Text made only of blanks gives an empty view. Past that check a non-blank character exists, so
// the search for the last one cannot fail.
std::string_view trimmed(std::string_view text, std::string_view blanks) {
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// HttpOnly hides the session ID from scripts, which is why the proof travels separately in the
// exchange's body. The browser keeps the cookie for 28800 seconds, eight hours, but the session
// store decides by its own lifetimes whether the session still counts.
std::string sessionCookie(std::string_view sessionID) {
    return std::string(MCPPortalRouter::sessionCookieName) + "=" + std::string(sessionID) +
           "; HttpOnly; SameSite=Strict; Path=/api/v1; Max-Age=28800";
}

// A browser replaces a cookie only when name and path match, so the path here must stay the same
// as in sessionCookie. Max-Age=0 makes the browser drop it at once.
const std::string clearingCookie =
    std::string(MCPPortalRouter::sessionCookieName) + "=; HttpOnly; SameSite=Strict; Path=/api/v1; Max-Age=0";

} // namespace

std::optional<std::string> firstHeader(const MCPPortalHeaders& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (sameName(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

std::vector<std::string> headerValues(const MCPPortalHeaders& headers, std::string_view name) {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers) {
        if (sameName(key, name)) {
            values.push_back(value);
        }
    }
    return values;
}

MCPPortalRouter::MCPPortalRouter(MCPManagerRuntimeDependencies dependencies,
                                 std::shared_ptr<MCPPortalSessionStore> sessions)
    : MCPPortalRouter(std::move(dependencies), std::move(sessions), systemClocks()) {}

MCPPortalRouter::Clocks MCPPortalRouter::systemClocks() {
    return {MCPPortalSessionStore::continuousNow, [] { return platform::systemClock().now(); }};
}

// The operation store is built from clocks_ and dependencies_, not from the parameters, which have
// been moved from by then. Members are initialised in the order of their declaration, so
// operations_ must stay declared after both.
MCPPortalRouter::MCPPortalRouter(MCPManagerRuntimeDependencies dependencies,
                                 std::shared_ptr<MCPPortalSessionStore> sessions, Clocks clocks)
    : dependencies_(std::move(dependencies)), sessions_(std::move(sessions)), clocks_(std::move(clocks)),
      operations_(clocks_.wall, dependencies_.managementAudit) {}

// The plain 400 is made first, so it stands as the answer when something other than a
// std::exception is thrown, or when building the error answer fails too.
MCPPortalResponse MCPPortalRouter::handle(const MCPPortalRequest& request) const noexcept {
    MCPPortalResponse response{{400, "Bad Request"}, {}, {}};
    try {
        response = route(request);
    } catch (const std::exception& failure) {
        try {
            response = managementErrorResponse(failure);
        } catch (...) {
        }
    } catch (...) {
    }
    // Nothing of the portal may be kept by a browser or a proxy; the
    // connection's writer sets the header again, this keeps the router's
    // answers whole on their own.
    try {
        auto& headers = response.headers;
        const auto isCacheControl = [](const auto& header) {
            return sameName(header.first, "Cache-Control");
        };
        // The first Cache-Control is overwritten in place and later ones are removed, so just one
        // value remains even when a handler, like portalPage, has set its own.
        const auto first = std::find_if(headers.begin(), headers.end(), isCacheControl);
        if (first == headers.end()) {
            headers.emplace_back("Cache-Control", "no-store");
        } else {
            first->second = "no-store";
            headers.erase(std::remove_if(first + 1, headers.end(), isCacheControl), headers.end());
        }
    } catch (...) {
    }
    return response;
}

MCPPortalResponse MCPPortalRouter::route(const MCPPortalRequest& request) const {
    const std::optional<std::string> host = firstHeader(request.headers, "Host");
    if (!host || *host != allowedHost) {
        return codeResponse(403, "invalidHost");
    }
    // Without a '?' the search gives npos and substr keeps the whole target.
    // "/api/v1/activity?x=1" is routed as "/api/v1/activity"; the activity handler reads the query
    // from request.uri itself.
    const std::string_view target = request.uri;
    const std::string_view path = target.substr(0, target.find('?'));
    const std::string& method = request.method;
    // The page comes before the origin and session checks because a browser opening it has neither
    // an Origin header nor a session yet. Another method on "/" falls through to the 404 below.
    if (path == "/" && method == "GET") {
        return portalPage();
    }
    if (!path.starts_with(apiPrefix)) {
        return codeResponse(404, "notFound");
    }
    // Browsers leave Origin out of ordinary same-origin GETs, so a GET without it passes unless
    // Sec-Fetch-Site says "cross-site". Any other method must carry the header: a POST without
    // Origin is refused.
    if (const std::optional<std::string> origin = firstHeader(request.headers, "Origin")) {
        if (*origin != allowedOrigin) {
            return codeResponse(403, "invalidOrigin");
        }
    } else if (method != "GET" || firstHeader(request.headers, "Sec-Fetch-Site") == "cross-site") {
        return codeResponse(403, "invalidOrigin");
    }
    // This must stay above the session check, since the caller comes here to obtain its first
    // session.
    if (path == exchangePath && method == "POST") {
        return exchangeSession(request);
    }

    const std::optional<std::string> sessionID = cookieValue(sessionCookieName, request.headers);
    const std::optional<std::string> proof = firstHeader(request.headers, proofHeader);
    // A successful validation also renews the session's idle time, so every admitted request
    // counts as use, whatever its path. Without a session, unknown API paths answer 401 and not
    // 404.
    if (!sessions_->validate(sessionID, proof, clocks_.continuous())) {
        return codeResponse(401, "authenticationRequired");
    }

    if (method == "POST" && path == "/api/v1/session/logout") {
        return logout(sessionID);
    }
    if (method == "GET" && path == "/api/v1/status") {
        return status();
    }
    if (method == "GET" && path == "/api/v1/registry") {
        return registry();
    }
    if (method == "GET" && path == "/api/v1/activity") {
        return activity(request);
    }
    if (method == "GET" && path == "/api/v1/credentials") {
        return credentials();
    }
    if (method == "GET" && path == "/api/v1/grants") {
        return grants();
    }
    if (method == "POST" && path == "/api/v1/open-access-center") {
        return openAccessCenter();
    }
    if (method == "POST" && path == "/api/v1/operations") {
        return prepareOperation(request, sessionID);
    }
    if (method == "GET" && path.starts_with(serversPrefix)) {
        return server(path.substr(serversPrefix.size()));
    }
    // Whatever is left goes here, including known paths with the wrong method. The session ID and
    // proof are passed along for the checks an operation needs.
    return operationRoute(request, path, sessionID, proof);
}

// Cookie headers are split at commas, then at semicolons, then at the first '=', so a value may
// itself contain '='. For "a=1; quorvel_mcp_session=tok" the second part splits into "
// quorvel_mcp_session" and "tok"; trimming the blank makes the name match, and "tok" is returned.
std::optional<std::string> MCPPortalRouter::cookieValue(std::string_view name,
                                                        const MCPPortalHeaders& headers) {
    constexpr std::string_view whiteSpace = " \t\r\n\v\f";
    constexpr std::string_view blanks = " \t\v\f";
    for (const std::string& header : headerValues(headers, "Cookie")) {
        for (const std::string_view piece : platform::text::components(header, ',')) {
            for (const std::string_view part : platform::text::components(trimmed(piece, whiteSpace), ';')) {
                if (part.empty()) {
                    continue;
                }
                const std::size_t equals = part.find('=');
                std::vector<std::string_view> sides;
                for (const std::string_view side :
                     {part.substr(0, equals),
                      equals == std::string_view::npos ? std::string_view() : part.substr(equals + 1)}) {
                    // Empty sides are left out, so "name=" and a bare "name" both yield one side,
                    // fail the size check below, and the search goes on to later cookies.
                    if (!side.empty()) {
                        sides.push_back(trimmed(side, blanks));
                    }
                }
                if (sides.size() == 2 && sides[0] == name) {
                    return std::string(sides[1]);
                }
            }
        }
    }
    return std::nullopt;
}

// Each hash covers the exact bytes between the tags, white space included, because the browser
// hashes the same bytes; the document given here must therefore be the one that is sent. Tags are
// matched literally, so a script tag with attributes gets no hash and the browser will not run it
// inline. Two scripts give two quoted hashes separated by a space.
std::string MCPPortalRouter::contentSecurityPolicy(std::string_view document) {
    constexpr std::string_view open = "<script>";
    constexpr std::string_view close = "</script>";
    std::string sources;
    for (std::size_t at = document.find(open); at != std::string_view::npos; at = document.find(open, at)) {
        const std::size_t start = at + open.size();
        const std::size_t end = document.find(close, start);
        // An unclosed script ends the scan; the hashes collected so far are kept.
        if (end == std::string_view::npos) {
            break;
        }
        const platform::crypto::Bytes digest =
            platform::crypto::sha256(platform::crypto::bytesOf(document.substr(start, end - start)));
        if (!sources.empty()) {
            sources += ' ';
        }
        sources += "'sha256-" + platform::base64::encode(digest) + "'";
        at = end + close.size();
    }
    if (sources.empty()) {
        sources = "'none'";
    }
    return "default-src 'none'; script-src " + sources +
           "; style-src 'unsafe-inline'; connect-src 'self'; img-src 'self' data:; frame-ancestors 'none'; "
           "base-uri 'none'; form-action 'none'";
}

// Braced initialisers are evaluated from left to right, so the policy is computed before the
// document is moved into the body. Putting the body ahead of the headers would hash a moved-from
// string.
MCPPortalResponse MCPPortalRouter::portalPage() const {
    std::string document = dependencies_.portalDocument();
    return MCPPortalResponse{{200, "OK"},
                             {{"Content-Type", "text/html; charset=utf-8"},
                              {"Cache-Control", "no-store"},
                              {"Content-Security-Policy", contentSecurityPolicy(document)},
                              {"Referrer-Policy", "no-referrer"},
                              {"X-Content-Type-Options", "nosniff"}},
                             std::move(document)};
}

// The checks run from cheap to costly: body size, JSON, a live link, earlier refusals, and only
// then a question to the person. The capability is spent last, so none of the refusals before that
// uses up the link.
MCPPortalResponse MCPPortalRouter::exchangeSession(const MCPPortalRequest& request) const {
    if (request.body.size() > maximumExchangeBodyBytes) {
        return codeResponse(400, "invalidRequest");
    }
    std::optional<std::string> capability;
    if (const std::optional<json::Json> body = json::tryParse(request.body); body && body->is_object()) {
        try {
            capability = json::optionalString(*body, "capability");
        } catch (const json::JsonError&) {
        }
    }
    // Text that is not JSON, JSON that is not an object, and a capability that is absent or
    // unreadable all end here with the same 400.
    if (!capability) {
        return codeResponse(400, "invalidRequest");
    }
    const MCPPortalCaller& caller = request.caller;
    // Reports a second use of a link, naming who spent it first and who asks now. An unknown or
    // expired link has no such record and brings no report, yet the client gets the same 401 in
    // each case.
    const auto spent = [&] {
        if (const auto first = sessions_->spentBy(*capability, clocks_.continuous());
            first && dependencies_.linkAlreadyUsed) {
            dependencies_.linkAlreadyUsed(*first, caller.program);
        }
        return codeResponse(401, "invalidCapability");
    };
    // This only looks; the capability is consumed by the exchange further down.
    if (!sessions_->holds(*capability, clocks_.continuous())) {
        return spent();
    }
    // Every program of the user can read the link the app opened: only the
    // person tells their browser from the others, by the names the kernel
    // gives the program that asks and the processes that started it. A
    // program that an agent started, or a browser another program drives,
    // is none of theirs: it is refused without a question, and the person
    // hears of it once. The link stays live while they decide, and after a
    // no, for the browser still to come.
    if (caller.refusal) {
        if (firstRefusal(*capability, caller) && dependencies_.signInRefused) {
            dependencies_.signInRefused(caller);
        }
        return codeResponse(403, "signInRefused");
    }
    // After a no, the same program asks in vain: one question per program
    // and link.
    if (refusedBefore(*capability, caller)) {
        return codeResponse(403, "signInRefused");
    }
    // Questions never queue: while one is open, another program's sign-in
    // is turned away at once, to try again once the person has answered.
    std::unique_lock asking(signInQuestion_, std::try_to_lock);
    if (!asking.owns_lock()) {
        return codeResponse(403, "signInPending");
    }
    // With no confirmSignIn callback nobody can say yes, so that counts as a no. The result of
    // firstRefusal is dropped because the person has just answered and needs no further notice.
    if (!dependencies_.confirmSignIn || !dependencies_.confirmSignIn(caller)) {
        (void)firstRefusal(*capability, caller);
        return codeResponse(403, "signInRefused");
    }
    // The question is over, so other programs may ask again; the exchange relies on the session
    // store's own lock.
    asking.unlock();
    std::pair<std::string, std::string> session;
    try {
        // The clock is read afresh because the person may have taken a while: the link can have
        // expired, or been spent by another request, since holds was called. The fallback name
        // must not be empty, as the store records a spender only under a non-empty name.
        session = sessions_->exchange(*capability, clocks_.continuous(),
                                      caller.program.value_or(std::string(unnamedProgram)));
    } catch (const std::exception&) {
        return spent();
    }
    json::Json body = json::Json::object();
    // The page's script reads the proof here and sends it back as a header, while the session ID
    // goes only into the cookie. Later requests need both.
    body["proof"] = session.second;
    MCPPortalResponse response = fixedResponse(200, body);
    response.headers.emplace_back("Set-Cookie", sessionCookie(session.first));
    return response;
}

// Sweeps out records of dead links, then tests the caller's keys before adding them, all under one
// lock, so two simultaneous refusals of the same caller cannot both count as the first.
bool MCPPortalRouter::firstRefusal(const std::string& capability, const MCPPortalCaller& caller) const {
    const std::lock_guard held(refusalsLock_);
    // Links live a minute: what was refused for a link that is gone no
    // longer matters.
    std::erase_if(refusals_, [&](const auto& entry) {
        return !sessions_->holds(entry.first, clocks_.continuous()) &&
               !sessions_->spentBy(entry.first, clocks_.continuous());
    });
    // The reference is taken after the sweep, which could otherwise erase the very set it points
    // to. A link's first refusal creates its set here.
    std::set<std::string>& refused = refusals_[capability];
    const std::vector<std::string> keys = refusalKeys(caller);
    const bool first =
        std::none_of(keys.begin(), keys.end(), [&](const std::string& key) { return refused.contains(key); });
    refused.insert(keys.begin(), keys.end());
    // What it starts next asks in vain too.
    if (caller.program) {
        // If "X" was refused, a later caller whose startedBy begins with "X" gets the key "started
        // by X" from refusalKeys and is found by refusedBefore. The prefix must be spelled the
        // same in both places.
        refused.insert("started by " + *caller.program);
    }
    return first;
}

// Uses find, not the subscript, so that a mere lookup leaves no empty entry behind. One matching
// key is enough for a refusal.
bool MCPPortalRouter::refusedBefore(const std::string& capability, const MCPPortalCaller& caller) const {
    const std::lock_guard held(refusalsLock_);
    const auto found = refusals_.find(capability);
    if (found == refusals_.end()) {
        return false;
    }
    const std::vector<std::string> keys = refusalKeys(caller);
    return std::any_of(keys.begin(), keys.end(),
                       [&](const std::string& key) { return found->second.contains(key); });
}

// The "started by " prefix keeps a starter's key apart from a process key with the same text. A
// caller without a process name gets the empty string as its key, so all such callers share one.
std::vector<std::string> MCPPortalRouter::refusalKeys(const MCPPortalCaller& caller) {
    // A program the kernel cannot name is one program: each of them would
    // otherwise bring a question of its own. And a program that asks
    // through a new child each time is one asker: a program started by the
    // one a no was given to, or by its parent, asks in vain too.
    std::vector<std::string> keys{caller.process.value_or(std::string())};
    if (!caller.startedBy.empty()) {
        keys.push_back("started by " + caller.startedBy.front());
    }
    return keys;
}

// The session is ended in the store first, so the old ID and proof stop working even if the
// browser ignores the clearing cookie.
MCPPortalResponse MCPPortalRouter::logout(const std::optional<std::string>& sessionID) const {
    if (sessionID) {
        sessions_->endSession(*sessionID);
    }
    json::Json body = json::Json::object();
    body["loggedOut"] = true;
    MCPPortalResponse response = fixedResponse(200, body);
    response.headers.emplace_back("Set-Cookie", clearingCookie);
    return response;
}

// Only mcpAccessEnabled is looked up for each request; the other fields are constants.
MCPPortalResponse MCPPortalRouter::status() const {
    json::Json body = json::Json::object();
    body["httpProxyAvailable"] = true;
    body["mcpAccessEnabled"] = dependencies_.mcpAccessEnabled();
    body["registryLoaded"] = true;
    body["state"] = "running";
    body["stdioProxyAvailable"] = true;
    return fixedResponse(200, body);
}

// Loading and encoding fail apart: a management error while loading gives 400 with its own code,
// any other standard exception 503, and a snapshot that cannot be encoded 500.
MCPPortalResponse MCPPortalRouter::registry() const {
    MCPRegistrySnapshot snapshot;
    try {
        snapshot = dependencies_.registrySnapshot();
    } catch (const MCPManagementError& failure) {
        // A source that can never list (this build's) says so, rather than
        // passing for one that failed this once.
        return managementErrorResponse(failure);
    } catch (const std::exception&) {
        return codeResponse(503, "registryUnavailable");
    }
    return typedResponse([&] { return snapshot.toJson(mcpPortalDateCoding); });
}

// Searches a fresh snapshot for the exact id, taken from the path without decoding. An unknown id
// answers 400 with the notFound code, since managementErrorResponse fixes the status.
MCPPortalResponse MCPPortalRouter::server(std::string_view id) const {
    MCPRegistrySnapshot snapshot;
    try {
        snapshot = dependencies_.registrySnapshot();
    } catch (const std::exception& failure) {
        return managementErrorResponse(failure);
    }
    const auto found = std::find_if(snapshot.servers.begin(), snapshot.servers.end(),
                                    [&](const MCPServerSnapshot& server) { return server.id == id; });
    if (found == snapshot.servers.end()) {
        return managementErrorResponse(MCPManagementError(MCPManagementError::Case::notFound));
    }
    return typedResponse([&] { return found->toJson(mcpPortalDateCoding); });
}

// Nothing is caught here: a failing query or load travels up to handle, which turns it into a 400.
MCPPortalResponse MCPPortalRouter::activity(const MCPPortalRequest& request) const {
    const MCPActivityPage page =
        dependencies_.loadHTTPActivity(MCPActivityQuery::fromRequestTarget(request.uri));
    return typedResponse([&] { return encodeMCPActivityPage(page, mcpPortalDateCoding); });
}

MCPPortalResponse MCPPortalRouter::credentials() const {
    std::vector<MCPCredentialOption> options;
    try {
        options = dependencies_.credentialOptions();
    } catch (const std::exception&) {
        return codeResponse(503, "credentialsUnavailable");
    }
    // Starting from an explicit array makes an empty list come out as [] and not as null.
    return typedResponse([&] {
        json::Json list = json::Json::array();
        for (const MCPCredentialOption& option : options) {
            list.push_back(encodeMCPCredentialOption(option));
        }
        return list;
    });
}

// Follows the same pattern as credentials: 503 when the source fails, 500 when a grant cannot be
// encoded.
MCPPortalResponse MCPPortalRouter::grants() const {
    std::vector<MCPManagerGrantView> grants;
    try {
        grants = dependencies_.listGrants();
    } catch (const std::exception&) {
        return codeResponse(503, "grantsUnavailable");
    }
    return typedResponse([&] {
        json::Json list = json::Json::array();
        for (const MCPManagerGrantView& grant : grants) {
            list.push_back(encodeMCPManagerGrantView(grant, mcpPortalDateCoding));
        }
        return list;
    });
}

// The call stays outside typedResponse, so that its failure is not reported as encodingFailed. A
// false result is still a 200, with "opened" set to false.
MCPPortalResponse MCPPortalRouter::openAccessCenter() const {
    const bool opened = dependencies_.openAccessCenter();
    return typedResponse([&] {
        json::Json body = json::Json::object();
        body["opened"] = opened;
        return body;
    });
}

} // namespace quorvel
