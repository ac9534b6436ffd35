/*
 * Tests the portal's router by handing it requests directly, without a socket, and comparing
 * status, headers and body. A fixture owns the session store, two clocks moved by hand and the
 * callbacks behind the router; these read the fixture's fields at each call, so a test changes the
 * router's surroundings by assigning a field. Most tests first trade a capability for a session's
 * cookie and proof and send both with every later call. A change takes two calls, one to prepare
 * it and one to ask for confirmation, and the fixture records what was prepared and applied. The
 * last tests deal with the page's document: how it is read and located, and whether the error
 * texts name sections it has.
 */
#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/Base64.hpp"
#include "Platform/Files/Json.hpp"
#include "QuorvelBridgeHost/MCPManagement/MCPPortalPage.hpp"
#include "QuorvelBridgeHost/MCPManagement/MCPPortalRouter.hpp"

#include <gtest/gtest.h>

#include <future>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

namespace quorvel {
namespace {

namespace json = platform::json;
using Error = MCPManagementError;
using Kind = MCPManagementOperationKind;
using State = MCPManagementOperationView::State;

// Errors carry this type as well as successful JSON answers, so the tests compare it for both.
constexpr std::string_view jsonType = "application/json; charset=utf-8";

// Keeps the journal's events in the order in which they were recorded, so that a test can look at
// a certain one by its position.
struct RecordingSink final : MCPManagementAuditing {
    void record(const MCPManagementAuditEvent& event) override { events.push_back(event); }
    std::vector<MCPManagementAuditEvent> events;
};

MCPRegistrySnapshot sampleRegistry() {
    MCPRegistrySnapshot snapshot;
    snapshot.revision = "r1";
    MCPServerSnapshot server;
    server.id = "srv1";
    server.identity = {"/work/app", "docs"};
    server.displayName = "Docs";
    server.transport = MCPUpstreamTransport::http;
    snapshot.servers.push_back(server);
    // The same object is changed and added again. What is not assigned anew stays, so srv2 also
    // has the display name "Docs".
    server.id = "srv2";
    server.identity = {"/work/app", "files"};
    server.transport = MCPUpstreamTransport::stdio;
    snapshot.servers.push_back(server);
    // Written with a detour on purpose: the activity context has to come out with "/work/app", the
    // form the servers above use.
    snapshot.workspaces = {{"ws1", "/work/other/../app"}};
    MCPDiscoveredServer finding;
    finding.id = "d1";
    // Requests refer to a finding by this id, f1, and not by the d1 above it.
    finding.findingID = "f1";
    finding.displayName = "found";
    finding.client = MCPClientConfigSource::cursor;
    snapshot.discoveredServers = std::vector{finding};
    return snapshot;
}

MCPManagerGrantView sampleGrant() {
    MCPManagerGrantView grant;
    grant.id = *platform::Uuid::parse("11111111-2222-4333-8444-555555555555");
    grant.serverName = "docs";
    // Another path with a detour, which has to be resolved to "/work/app" when a revoke is
    // described.
    grant.workspacePath = "/work/x/../app";
    grant.clientLabel = "Claude Code";
    grant.transport = MCPUpstreamTransport::streamableHTTP;
    grant.expiresAt = platform::dateFromSecondsSince1970(1'800'000'000);
    return grant;
}

std::string dump(const json::Json& value) {
    return json::dump(value);
}

// Holds the router and everything it depends on. Tests assign the fields below after the router
// has been built, which works because its callbacks look them up at each call rather than copying
// them.
class MCPPortalRouterTest : public ::testing::Test {
protected:
    // Shared with the router, so a test can issue capabilities and end sessions behind its back.
    std::shared_ptr<MCPPortalSessionStore> sessions = std::make_shared<MCPPortalSessionStore>();
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    // The clock for links and sign-in, in seconds. A test adds to it to let a capability expire
    // without waiting.
    double continuous = 1000;
    // The clock for the dates of operations, separate from the one above: moving one leaves the
    // other where it is.
    platform::FixedClock wall{platform::dateFromSecondsSince1970(1'740'821'400)};

    std::string document = "<html><script>alert(1)</script></html>";
    bool accessEnabled = true;
    std::function<MCPRegistrySnapshot()> registry = sampleRegistry;
    std::function<std::vector<MCPCredentialOption>()> credentials = [] {
        return std::vector{
            MCPCredentialOption{"c1", "Docs key", "apiKey", std::nullopt, std::nullopt, std::nullopt}};
    };
    std::function<std::vector<MCPManagerGrantView>()> grants = [] { return std::vector{sampleGrant()}; };
    std::vector<MCPActivityQuery> activityQueries;
    std::vector<MCPManagementOperationRequest> prepared;
    // When set, it is called while an operation is being prepared and is expected to throw; that
    // is how a test makes the planning fail.
    std::function<void()> prepareFailure;
    std::function<bool(const MCPManagementOperationView&)> confirmation = [](const auto&) { return true; };
    std::function<bool(const MCPPortalCaller&)> allowSignIn = [](const auto&) { return true; };
    std::vector<MCPPortalCaller> toldRefused;
    // Who the person was told signed in first, and who came later.
    std::vector<std::pair<std::string, std::optional<std::string>>> toldUsed;
    int applied = 0;

    // Declared after all the fields that the callbacks use, so these are initialised before the
    // router is built and still exist when it is destroyed.
    std::unique_ptr<MCPPortalRouter> router = makeRouter();

    std::unique_ptr<MCPPortalRouter> makeRouter() {
        MCPManagerRuntimeDependencies dependencies;
        dependencies.registrySnapshot = [this] { return registry(); };
        dependencies.portalDocument = [this] { return document; };
        dependencies.mcpAccessEnabled = [this] { return accessEnabled; };
        dependencies.prepareOperation = [this](const MCPManagementOperationRequest& request) {
            // Noted before the failure may be thrown, so the list shows every request that got as
            // far as planning, even one that then failed.
            prepared.push_back(request);
            if (prepareFailure) {
                prepareFailure();
            }
            return MCPPreparedManagementChange{"Change docs", [] {},
                                               [this] {
                                                   ++applied;
                                                   return std::string("Changed docs.");
                                               }};
        };
        dependencies.confirmOperation = [this](const MCPManagementOperationView& view) {
            return confirmation(view);
        };
        dependencies.credentialOptions = [this] { return credentials(); };
        dependencies.listGrants = [this] { return grants(); };
        dependencies.loadHTTPActivity = [this](const MCPActivityQuery& query) {
            activityQueries.push_back(query);
            MCPActivityPage page;
            page.completeness = "complete";
            page.asOf = page.lastUpdate = platform::dateFromSecondsSince1970(1'740'000'000.5);
            return page;
        };
        dependencies.openAccessCenter = [] { return false; };
        dependencies.confirmSignIn = [this](const MCPPortalCaller& caller) { return allowSignIn(caller); };
        dependencies.signInRefused = [this](const MCPPortalCaller& caller) { toldRefused.push_back(caller); };
        dependencies.linkAlreadyUsed = [this](const std::string& first,
                                              const std::optional<std::string>& later) {
            toldUsed.emplace_back(first, later);
        };
        dependencies.managementAudit = sink;
        // Both clocks are read from the fixture's fields at each call, so advancing a field takes
        // effect on the next request.
        return std::make_unique<MCPPortalRouter>(
            std::move(dependencies), sessions,
            MCPPortalRouter::Clocks{[this] { return MCPPortalSessionStore::Instant(continuous); },
                                    [this] { return wall.now(); }});
    }

    // Sends just what it is given. It adds no Host, cookie or proof, which lets the admission
    // tests leave out any of them.
    MCPPortalResponse send(std::string method, std::string uri, MCPPortalHeaders headers = {},
                           std::string body = {}) {
        return router->handle({std::move(method), std::move(uri), std::move(headers), std::move(body)});
    }
    static MCPPortalHeaders withHost(MCPPortalHeaders headers) {
        headers.insert(headers.begin(), {"Host", "127.0.0.1:8787"});
        return headers;
    }

    struct Session {
        std::string id;
        std::string proof;
        std::string setCookie;
    };
    // Trades a new capability for a session and takes it apart. Each call issues its own
    // capability, so two calls give two independent sessions.
    Session signIn() {
        const MCPPortalResponse response =
            send("POST", "/api/v1/session/exchange", withHost({{"Origin", "http://127.0.0.1:8787"}}),
                 dump(json::Json{
                     {"capability", sessions->issueCapability(MCPPortalSessionStore::Instant(continuous))}}));
        EXPECT_EQ(response.status.code, 200) << response.body;
        Session session;
        session.setCookie = firstHeader(response.headers, "Set-Cookie").value_or("");
        // The id lies between the first "=" and the first ";": "quorvel_mcp_session=abc; HttpOnly"
        // gives "abc".
        const std::size_t start = session.setCookie.find('=') + 1;
        session.id = session.setCookie.substr(start, session.setCookie.find(';') - start);
        session.proof = json::requireString(json::parse(response.body), "proof");
        return session;
    }
    // A call of the page's script: cookie and proof, and an Origin unless
    // it is a GET.
    MCPPortalResponse call(const Session& session, std::string method, std::string uri,
                           std::string body = {}) {
        MCPPortalHeaders headers =
            withHost({{"Cookie", "quorvel_mcp_session=" + session.id}, {"X-Quorvel-Proof", session.proof}});
        if (method != "GET") {
            headers.emplace_back("Origin", "http://127.0.0.1:8787");
        }
        return send(std::move(method), std::move(uri), std::move(headers), std::move(body));
    }
    // extra is raw JSON text and has to bring its own leading comma: the kind policy with
    // ,"serverID":"srv1" becomes {"kind":"policy","serverID":"srv1"}. Nothing is escaped or
    // checked, and without extra the body holds the kind alone.
    static std::string operationBody(Kind kind, std::string extra = {}) {
        return "{\"kind\":\"" + std::string(rawValue(kind)) + "\"" + extra + "}";
    }
    // The date coding has to be the one the router writes with; with another one expiresAt would
    // come out as a different day.
    static MCPManagementOperationView viewOf(const MCPPortalResponse& response) {
        return decodeMCPManagementOperationView(json::parse(response.body),
                                                json::DateCoding::secondsSinceReferenceDate);
    }
};

// The body of a management error, which has a code and a message. The router's own refusals, such
// as "notFound" on an unknown route, have a code only, so the two kinds can be told apart in the
// tests below.
std::string errorBody(Error::Case kind) {
    const Error error(kind);
    return dump(
        json::Json{{"code", std::string(error.rawValue())}, {"message", std::string(error.description())}});
}

// Sends requests that each break one rule and reads off the order of the checks from the answers:
// first Host, then where the request comes from, then the session, and only then whether the route
// exists.
TEST_F(MCPPortalRouterTest, AdmissionDecidesBeforeAnyRoute) {
    std::string large = dump(
        json::Json{{"capability", sessions->issueCapability(MCPPortalSessionStore::Instant(continuous))}});
    // Spaces before the closing brace stretch a good body to 4097 bytes. It remains valid JSON
    // with a live capability, so the 400 it gets below can come only from its length.
    large.insert(large.size() - 1, std::string(4097 - large.size(), ' '));
    ASSERT_EQ(large.size(), 4097U);
    const MCPPortalHeaders local = withHost({{"Origin", "http://127.0.0.1:8787"}});
    struct Case {
        std::string method;
        std::string uri;
        MCPPortalHeaders headers;
        std::string body;
        int status;
        std::string answer;
    };
    // With two Host headers the wrong one comes first, and it is enough for a refusal. An unknown
    // address under /api/v1/ answers 401 without a session, just as a known one does, so a caller
    // who has not signed in cannot find out which routes exist. A GET needs no Origin, but one
    // marked as cross-site is turned away.
    const std::vector<Case> cases = {
        {"GET", "/", {{"Host", "localhost:8787"}}, "", 403, R"({"code":"invalidHost"})"},
        {"GET", "/api/v1/status", {}, "", 403, R"({"code":"invalidHost"})"},
        {"GET",
         "/",
         {{"host", "127.0.0.1:8788"}, {"Host", "127.0.0.1:8787"}},
         "",
         403,
         R"({"code":"invalidHost"})"},
        {"HEAD", "/", withHost({}), "", 404, R"({"code":"notFound"})"},
        {"POST", "/", local, "", 404, R"({"code":"notFound"})"},
        {"GET", "/index.html", withHost({}), "", 404, R"({"code":"notFound"})"},
        {"GET", "/api/v1", withHost({}), "", 404, R"({"code":"notFound"})"},
        {"POST", "/api/v1/session/exchange", withHost({}), "{}", 403, R"({"code":"invalidOrigin"})"},
        {"POST", "/api/v1/session/exchange", withHost({{"Origin", "http://localhost:8787"}}), "{}", 403,
         R"({"code":"invalidOrigin"})"},
        {"GET", "/api/v1/status", withHost({{"Sec-Fetch-Site", "cross-site"}}), "", 403,
         R"({"code":"invalidOrigin"})"},
        {"GET", "/api/v1/status", withHost({{"Sec-Fetch-Site", "same-origin"}}), "", 401,
         R"({"code":"authenticationRequired"})"},
        {"GET", "/api/v1/nowhere", withHost({}), "", 401, R"({"code":"authenticationRequired"})"},
        {"GET", "/api/v1/session/logout", withHost({}), "", 401, R"({"code":"authenticationRequired"})"},
        {"GET", "/api/v1/session/exchange", withHost({}), "", 401, R"({"code":"authenticationRequired"})"},
        {"POST", "/api/v1/session/exchange", local, large, 400, R"({"code":"invalidRequest"})"},
        {"POST", "/api/v1/session/exchange", local, "[\"x\"]", 400, R"({"code":"invalidRequest"})"},
        {"POST", "/api/v1/session/exchange", local, R"({"capability":7})", 400,
         R"({"code":"invalidRequest"})"},
        {"POST", "/api/v1/session/exchange", local, "{\"capability\":", 400, R"({"code":"invalidRequest"})"},
        {"POST", "/api/v1/session/exchange", local, R"({"capability":"unknown","other":1})", 401,
         R"({"code":"invalidCapability"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.uri + " " + std::to_string(c.status));
        const MCPPortalResponse response = send(c.method, c.uri, c.headers, c.body);
        EXPECT_EQ(response.status.code, c.status);
        EXPECT_EQ(response.body, c.answer);
        EXPECT_EQ(firstHeader(response.headers, "Content-Type"), jsonType);
        // Asks for the list of all values, so a second Cache-Control would fail here, too.
        EXPECT_EQ(headerValues(response.headers, "Cache-Control"), std::vector<std::string>{"no-store"});
    }
}

// Goes through the life of a session: the exchange, a second try with the spent capability, calls
// with parts of the credentials missing, and the logout, after which neither cookie nor proof is
// worth anything.
TEST_F(MCPPortalRouterTest, TheCapabilityBuysOneSessionThatNeedsCookieAndProof) {
    const std::string capability = sessions->issueCapability(MCPPortalSessionStore::Instant(continuous));
    const std::string body = dump(json::Json{{"capability", capability}});
    const MCPPortalHeaders local = withHost({{"Origin", "http://127.0.0.1:8787"}});
    const MCPPortalResponse exchanged = send("POST", "/api/v1/session/exchange", local, body);
    ASSERT_EQ(exchanged.status, (MCPPortalStatus{200, "OK"}));
    const std::string proof = json::requireString(json::parse(exchanged.body), "proof");
    EXPECT_EQ(exchanged.body, "{\"proof\":\"" + proof + "\"}");
    EXPECT_EQ(proof.size(), 43U);
    // The number and the order of the headers are fixed, which is why they are addressed by
    // position below.
    ASSERT_EQ(exchanged.headers.size(), 3U);
    EXPECT_EQ(exchanged.headers[0],
              (std::pair<std::string, std::string>{"Content-Type", std::string(jsonType)}));
    EXPECT_EQ(exchanged.headers[2], (std::pair<std::string, std::string>{"Cache-Control", "no-store"}));
    const std::string cookie = exchanged.headers[1].second;
    EXPECT_EQ(exchanged.headers[1].first, "Set-Cookie");
    ASSERT_TRUE(cookie.starts_with("quorvel_mcp_session="));
    // "quorvel_mcp_session=" has 20 characters, so the id starts at 20. It is as long as the
    // proof, 43 characters.
    const std::string sessionID = cookie.substr(20, 43);
    // HttpOnly keeps the cookie from the page's script, and the path keeps it off every request
    // outside /api/v1. Max-Age is in seconds: 28800 are eight hours.
    EXPECT_EQ(cookie, "quorvel_mcp_session=" + sessionID +
                          "; HttpOnly; SameSite=Strict; Path=/api/v1; Max-Age=28800");

    // The very same request again: the first exchange used up the capability, although no time has
    // passed.
    const MCPPortalResponse reused = send("POST", "/api/v1/session/exchange", local, body);
    EXPECT_EQ(reused.status.code, 401);
    EXPECT_EQ(reused.body, R"({"code":"invalidCapability"})");

    struct Case {
        std::string name;
        MCPPortalHeaders headers;
        int status;
    };
    const std::string sessionCookie = "quorvel_mcp_session=" + sessionID;
    // Both halves are needed, and each has to be the right one: the session's id put in the place
    // of the proof has the right length and still fails. Header names match in any case, and the
    // cookie is found behind other cookies as well as in a second Cookie header.
    const std::vector<Case> cases = {
        {"cookie without proof", {{"Cookie", sessionCookie}}, 401},
        {"cookie with a wrong proof", {{"Cookie", sessionCookie}, {"X-Quorvel-Proof", sessionID}}, 401},
        {"proof without cookie", {{"X-Quorvel-Proof", proof}}, 401},
        {"empty cookie value", {{"Cookie", "quorvel_mcp_session="}, {"X-Quorvel-Proof", proof}}, 401},
        {"both", {{"Cookie", sessionCookie}, {"x-quorvel-proof", proof}}, 200},
        {"another cookie first",
         {{"Cookie", "theme=dark; " + sessionCookie}, {"X-Quorvel-Proof", proof}},
         200},
        {"second Cookie header",
         {{"Cookie", "a=b"}, {"cookie", sessionCookie}, {"X-Quorvel-Proof", proof}},
         200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MCPPortalResponse response = send("GET", "/api/v1/status", withHost(c.headers));
        EXPECT_EQ(response.status.code, c.status);
        EXPECT_EQ(response.body,
                  c.status == 200 ? R"({"httpProxyAvailable":true,"mcpAccessEnabled":true,)"
                                    R"("registryLoaded":true,"state":"running","stdioProxyAvailable":true})"
                                  : R"({"code":"authenticationRequired"})");
    }

    // This test did the exchange by hand, so it puts the session together from the parts instead
    // of calling signIn.
    const Session session{sessionID, proof, cookie};
    const MCPPortalResponse loggedOut = call(session, "POST", "/api/v1/session/logout");
    EXPECT_EQ(loggedOut.status.code, 200);
    EXPECT_EQ(loggedOut.body, R"({"loggedOut":true})");
    // Max-Age=0 makes the browser drop the cookie. The path has to be the one it was set with,
    // since a browser treats a cookie with another path as a different cookie.
    EXPECT_EQ(firstHeader(loggedOut.headers, "Set-Cookie"),
              "quorvel_mcp_session=; HttpOnly; SameSite=Strict; Path=/api/v1; Max-Age=0");
    // The session has ended on the server, not just in the browser: the old cookie and proof are
    // refused even when they are still sent.
    EXPECT_EQ(call(session, "GET", "/api/v1/status").status.code, 401);
    EXPECT_EQ(call(session, "POST", "/api/v1/session/logout").status.code, 401);
}

// Any program of the user can read the link: the person's answer, asked
// with the program's name, decides, and a no leaves the link for the
// browser still to come.
TEST_F(MCPPortalRouterTest, ALinkBuysASessionOnlyForTheProgramThePersonAllows) {
    const std::string capability = sessions->issueCapability(MCPPortalSessionStore::Instant(continuous));
    const std::string body = dump(json::Json{{"capability", capability}});
    const MCPPortalHeaders local = withHost({{"Origin", "http://127.0.0.1:8787"}});
    // Fills in the caller by hand and sends the same link each time. The process is derived from
    // the program's name, so each program here counts as a process of its own; one without a name
    // becomes "unnamed:1".
    const auto exchange = [&](std::optional<std::string> program) {
        MCPPortalRequest request{"POST", "/api/v1/session/exchange", local, body};
        request.caller.process = program.value_or("unnamed") + ":1";
        request.caller.program = std::move(program);
        return router->handle(request);
    };
    std::vector<std::optional<std::string>> asked;
    allowSignIn = [&](const MCPPortalCaller& caller) {
        asked.push_back(caller.program);
        return caller.program && caller.program->starts_with("/usr/lib/chromium/");
    };

    // The second caller has no program name at all. The person is asked about it just the same,
    // and the answer given above is no for anything but Chromium.
    for (const std::optional<std::string>& poller :
         {std::optional<std::string>("/usr/bin/python3.11 (process 41)"), std::optional<std::string>()}) {
        const MCPPortalResponse refused = exchange(poller);
        EXPECT_EQ(refused.status.code, 403);
        EXPECT_EQ(refused.body, R"({"code":"signInRefused"})");
        EXPECT_EQ(firstHeader(refused.headers, "Set-Cookie"), std::nullopt);
    }
    const MCPPortalResponse browser = exchange("/usr/lib/chromium/chromium (process 42)");
    // The same link that was refused twice now works, which shows that a refusal does not use it
    // up.
    EXPECT_EQ(browser.status.code, 200) << browser.body;
    EXPECT_EQ(asked,
              (std::vector<std::optional<std::string>>{"/usr/bin/python3.11 (process 41)", std::nullopt,
                                                       "/usr/lib/chromium/chromium (process 42)"}));
    // Refused tries are not uses of the link, so the person has not been told anything yet.
    EXPECT_TRUE(toldUsed.empty());

    // The link presented again: nobody is asked, and the person hears who
    // signed in with it.
    const MCPPortalResponse again = exchange("/usr/bin/python3.11 (process 41)");
    EXPECT_EQ(again.status.code, 401);
    EXPECT_EQ(again.body, R"({"code":"invalidCapability"})");
    EXPECT_EQ(asked.size(), 3U);
    ASSERT_EQ(toldUsed.size(), 1U);
    EXPECT_EQ(toldUsed[0].first, "/usr/lib/chromium/chromium (process 42)");
    EXPECT_EQ(toldUsed[0].second, "/usr/bin/python3.11 (process 41)");

    // A link that was never issued or has expired tells nobody anything.
    const std::string expired = sessions->issueCapability(MCPPortalSessionStore::Instant(continuous));
    // The link was issued at this clock's present time; 60 seconds later it is no longer accepted.
    continuous += 60;
    // One token that has expired and one that was never issued: both get 401, and neither adds a
    // question or a message for the person.
    for (const std::string& token : {expired, std::string(43, 'A')}) {
        MCPPortalRequest request{"POST", "/api/v1/session/exchange", local,
                                 dump(json::Json{{"capability", token}})};
        EXPECT_EQ(router->handle(request).status.code, 401);
    }
    EXPECT_EQ(asked.size(), 3U);
    EXPECT_EQ(toldUsed.size(), 1U);
}

// One program that asks again and again brings one question per link;
// one refused without a question brings none, and the person hears of it
// once; while a question is open, no other waits behind it.
TEST_F(MCPPortalRouterTest, EachProgramIsAskedAboutALinkAtMostOnceAndQuestionsNeverQueue) {
    const std::string capability = sessions->issueCapability(MCPPortalSessionStore::Instant(continuous));
    const std::string body = dump(json::Json{{"capability", capability}});
    const MCPPortalHeaders local = withHost({{"Origin", "http://127.0.0.1:8787"}});
    // Sends one and the same link for whichever caller it is given; only the caller tells the
    // requests in this test apart.
    const auto exchange = [&](const MCPPortalCaller& caller) {
        MCPPortalRequest request{"POST", "/api/v1/session/exchange", local, body};
        request.caller = caller;
        return router->handle(request);
    };
    std::vector<std::string> asked;
    allowSignIn = [&](const MCPPortalCaller& caller) {
        asked.push_back(caller.program.value_or(""));
        return false;
    };
    const MCPPortalCaller poller{.program = "/usr/bin/python3.11 (process 41)",
                                 .startedBy = {"/usr/bin/bash (process 40)"},
                                 .process = "41:1000"};
    // Five tries bring one question. The first no is remembered for this link and answers the
    // other four.
    for (int time = 0; time < 5; ++time) {
        const MCPPortalResponse refused = exchange(poller);
        EXPECT_EQ(refused.status.code, 403);
        EXPECT_EQ(refused.body, R"({"code":"signInRefused"})");
    }
    EXPECT_EQ(asked, std::vector<std::string>{"/usr/bin/python3.11 (process 41)"});

    // A program asking through a new child each time is one asker: the
    // children of the process refused, and its siblings, ask in vain.
    for (int child = 0; child < 5; ++child) {
        const MCPPortalCaller curl{.program = "/usr/bin/curl (process " + std::to_string(50 + child) + ")",
                                   .startedBy = {"/usr/bin/python3.11 (process 41)"},
                                   .process = std::to_string(50 + child) + ":2000"};
        EXPECT_EQ(exchange(curl).status.code, 403);
        // The sibling keeps the poller's startedBy and differs in its process and in the number in
        // its name, so it is recognised by what started it.
        MCPPortalCaller sibling = poller;
        sibling.program = "/usr/bin/python3.11 (process " + std::to_string(60 + child) + ")";
        sibling.process = std::to_string(60 + child) + ":2000";
        EXPECT_EQ(exchange(sibling).status.code, 403);
    }
    EXPECT_EQ(asked.size(), 1U);

    // The same executable started by another program is another program.
    MCPPortalCaller another = poller;
    another.program = "/usr/bin/python3.11 (process 43)";
    another.startedBy = {"/usr/bin/bash (process 42)"};
    another.process = "43:1001";
    EXPECT_EQ(exchange(another).status.code, 403);
    EXPECT_EQ(asked.size(), 2U);

    // An agent's headless browser: refused at once, told once.
    const MCPPortalCaller headless{.program = "/usr/lib/chromium/chromium (process 52)",
                                   .startedBy = {"/usr/lib/chromium/chromium (process 50)"},
                                   .refusal = "it is a browser another program controls",
                                   .process = "52:1002"};
    for (int time = 0; time < 3; ++time) {
        const MCPPortalResponse refused = exchange(headless);
        EXPECT_EQ(refused.status.code, 403);
        EXPECT_EQ(refused.body, R"({"code":"signInRefused"})");
    }
    EXPECT_EQ(asked.size(), 2U);
    ASSERT_EQ(toldRefused.size(), 1U);
    EXPECT_EQ(toldRefused[0].program, headless.program);
    EXPECT_EQ(toldRefused[0].refusal, headless.refusal);

    // While the person is asked about one program, another is turned away
    // without a question of its own.
    std::promise<void> open;
    // Two signals pass between the threads: open tells the test that the question has been put,
    // and answer lets the question return.
    std::promise<bool> answer;
    auto answered = answer.get_future().share();
    allowSignIn = [&](const MCPPortalCaller& caller) {
        asked.push_back(caller.program.value_or(""));
        // A promise can be fulfilled only once, so a second question during this part would throw
        // here instead of going unnoticed.
        open.set_value();
        return answered.get();
    };
    const MCPPortalCaller browser{.program = "/usr/lib/chromium/chromium (process 62)", .process = "62:1003"};
    // The question blocks the thread that asks it, so this exchange needs a thread of its own.
    // With a deferred launch it would not start before get, and the wait below would never end.
    auto first = std::async(std::launch::async, [&] { return exchange(browser); });
    // Makes sure that the question is open before the next program comes; otherwise that one might
    // be asked first.
    open.get_future().wait();
    const MCPPortalCaller late{.program = "/usr/bin/curl (process 70)", .process = "70:1004"};
    const MCPPortalResponse turnedAway = exchange(late);
    EXPECT_EQ(turnedAway.status.code, 403);
    // A code different from a refusal: nobody has decided about this program, it only came while
    // another question was open.
    EXPECT_EQ(turnedAway.body, R"({"code":"signInPending"})");
    answer.set_value(true);
    EXPECT_EQ(first.get().status.code, 200);
    // The browser was the third program asked about; the one turned away never became a question.
    EXPECT_EQ(asked.size(), 3U);
}

TEST_F(MCPPortalRouterTest, SessionCookiesAreFoundInEveryCookieHeader) {
    struct Case {
        MCPPortalHeaders headers;
        std::optional<std::string> value;
    };
    // What the table settles: a comma separates cookies as a semicolon does, spaces around name
    // and value are dropped, and only the first "=" divides them, so "abc=def" stays whole. An
    // empty value is passed over for a later one of the same name. The cookie's name is matched by
    // case, the header's name is not.
    const std::vector<Case> cases = {
        {{{"Cookie", "quorvel_mcp_session=abc"}}, "abc"},
        {{{"Cookie", "a=1; quorvel_mcp_session=abc; b=2"}}, "abc"},
        {{{"Cookie", "a=1"}, {"COOKIE", " quorvel_mcp_session = abc "}}, "abc"},
        {{{"Cookie", "a=1, quorvel_mcp_session=abc"}}, "abc"},
        {{{"Cookie", ";;quorvel_mcp_session=abc=def"}}, "abc=def"},
        {{{"Cookie", "quorvel_mcp_session=; quorvel_mcp_session=second"}}, "second"},
        {{{"Cookie", "quorvel_mcp_session"}}, std::nullopt},
        {{{"Cookie", "Quorvel_MCP_Session=abc"}}, std::nullopt},
        {{{"Set-Cookie", "quorvel_mcp_session=abc"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers.empty() ? "none" : c.headers.back().second);
        EXPECT_EQ(MCPPortalRouter::cookieValue("quorvel_mcp_session", c.headers), c.value);
    }
}

TEST_F(MCPPortalRouterTest, ReadRoutesAnswerWithTheirRecords) {
    const Session session = signIn();
    // Built anew by the same function that the router's callback calls, so both hold the same
    // records and the bodies can be compared as text.
    const MCPRegistrySnapshot snapshot = sampleRegistry();
    struct Case {
        std::string method;
        std::string uri;
        int status;
        std::string answer;
    };
    // Everything after /api/v1/servers/ is taken as the id, so an empty id and "srv2/more" are
    // servers that do not exist: 400 with a management error. A wrong method or an unknown route
    // gives 404 with a bare code instead. A query does not disturb the choice of the route.
    const std::vector<Case> cases = {
        {"GET", "/api/v1/registry", 200, dump(snapshot.toJson())},
        {"GET", "/api/v1/servers/srv2", 200, dump(snapshot.servers[1].toJson())},
        {"GET", "/api/v1/servers/", 400, errorBody(Error::Case::notFound)},
        {"GET", "/api/v1/servers/srv2/more", 400, errorBody(Error::Case::notFound)},
        {"GET", "/api/v1/credentials", 200, R"([{"id":"c1","label":"Docs key","type":"apiKey"}])"},
        {"GET", "/api/v1/grants", 200,
         dump(json::Json::array(
             {encodeMCPManagerGrantView(sampleGrant(), json::DateCoding::secondsSinceReferenceDate)}))},
        {"POST", "/api/v1/open-access-center", 200, R"({"opened":false})"},
        {"GET", "/api/v1/status?verbose=1", 200,
         R"({"httpProxyAvailable":true,"mcpAccessEnabled":true,"registryLoaded":true,"state":"running","stdioProxyAvailable":true})"},
        {"GET", "/api/v1/session/logout", 404, R"({"code":"notFound"})"},
        {"POST", "/api/v1/registry", 404, R"({"code":"notFound"})"},
        {"POST", "/api/v1/servers/srv1", 404, R"({"code":"notFound"})"},
        {"GET", "/api/v1/nowhere", 404, R"({"code":"notFound"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.uri);
        const MCPPortalResponse response = call(session, c.method, c.uri);
        EXPECT_EQ(response.status.code, c.status);
        EXPECT_EQ(response.body, c.answer);
        EXPECT_EQ(firstHeader(response.headers, "Content-Type"), jsonType);
    }
}

// Lets the sources behind the read routes throw and checks how each route translates that. The
// answer depends on the route as well as on the kind of error.
TEST_F(MCPPortalRouterTest, FailingSourcesGiveTheirOwnAnswers) {
    const Session session = signIn();
    struct Case {
        std::string name;
        std::function<void()> failure;
        std::string uri;
        int status;
        std::string answer;
    };
    // A management error from the registry keeps its own code with 400, while any other exception
    // becomes 503 on the list and invalidRequest on a single server. The grants route makes no
    // such distinction: its answer is 503 even for a management error.
    const std::vector<Case> cases = {
        {"registry", [] { throw std::runtime_error("scan failed"); }, "/api/v1/registry", 503,
         R"({"code":"registryUnavailable"})"},
        {"registry never listed", [] { throw Error(Error::Case::unsupported); }, "/api/v1/registry", 400,
         errorBody(Error::Case::unsupported)},
        {"server, foreign error", [] { throw std::runtime_error("scan failed"); }, "/api/v1/servers/srv1",
         400, errorBody(Error::Case::invalidRequest)},
        {"server, management error", [] { throw Error(Error::Case::duplicateServerNames); },
         "/api/v1/servers/srv1", 400, errorBody(Error::Case::duplicateServerNames)},
        {"credentials", [] { throw std::runtime_error("locked"); }, "/api/v1/credentials", 503,
         R"({"code":"credentialsUnavailable"})"},
        {"grants", [] { throw Error(Error::Case::unavailable); }, "/api/v1/grants", 503,
         R"({"code":"grantsUnavailable"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All three sources fail in the same way, so the address alone decides which failure is
        // seen. The return after it is never reached; it only satisfies the return type.
        registry = [&]() -> MCPRegistrySnapshot {
            c.failure();
            return {};
        };
        credentials = [&]() -> std::vector<MCPCredentialOption> {
            c.failure();
            return {};
        };
        grants = [&]() -> std::vector<MCPManagerGrantView> {
            c.failure();
            return {};
        };
        const MCPPortalResponse response = call(session, "GET", c.uri);
        EXPECT_EQ(response.status.code, c.status);
        EXPECT_EQ(response.body, c.answer);
    }
}

// The query has to reach the activity source complete, with its escaped cursor, so the test
// compares it with what parsing the same target gives.
TEST_F(MCPPortalRouterTest, ActivityPagesAreAskedForWithTheWholeTarget) {
    const Session session = signIn();
    const std::string target = "/api/v1/activity?server=srv1&kind=toolCall&limit=5&cursor=x%7Cy";
    const MCPPortalResponse response = call(session, "GET", target);
    ASSERT_EQ(activityQueries.size(), 1U);
    EXPECT_EQ(activityQueries[0], MCPActivityQuery::fromRequestTarget(target));
    EXPECT_EQ(activityQueries[0].limit, 5);
    EXPECT_EQ(response.status.code, 200);
    const MCPActivityPage page =
        decodeMCPActivityPage(json::parse(response.body), json::DateCoding::secondsSinceReferenceDate);
    // The half second has to survive the way through JSON. 2001 began 978307200 seconds after
    // 1970, so 1740000000.5 is written as 761692800.5.
    EXPECT_EQ(page.asOf, platform::dateFromSecondsSince1970(1'740'000'000.5));
    // Dates travel as seconds since 2001.
    EXPECT_NE(response.body.find("\"asOf\":761692800.5"), std::string::npos) << response.body;
}

// Runs the command through the shell and returns what it prints. An empty string stands for no
// output as well as for a command that could not be started; the exit code is not looked at. Bytes
// are added by count, so binary output passes unchanged.
std::string commandOutput(const std::string& command) {
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {};
    }
    std::string out;
    char buffer[256];
    while (const std::size_t read = std::fread(buffer, 1, sizeof buffer, pipe)) {
        out.append(buffer, read);
    }
    ::pclose(pipe);
    return out;
}

// Has openssl work out the hash of the page's script, independently of the router's own code, and
// expects it in the policy. The router has to read the real page for this, so the fixture's
// document is replaced first.
TEST_F(MCPPortalRouterTest, TheInstalledPageIsServedWithItsScriptHashInThePolicy) {
    if (commandOutput("command -v openssl").empty()) {
        GTEST_SKIP() << "openssl is not installed";
    }
    document = MCPPortalPage::read(QUORVEL_PORTAL_PAGE);
    // A page that cannot be read comes back as a short notice without a script. This check reports
    // that directly instead of leaving it to the search below.
    ASSERT_NE(document, MCPPortalPage::missingDocument);
    const std::size_t open = document.find("<script>");
    const std::size_t close = document.find("</script>");
    ASSERT_NE(open, std::string::npos);
    ASSERT_EQ(document.find("<script", open + 1), std::string::npos) << "one inline script only";
    // "<script>" has 8 characters. With the tag at 100 and the closing tag at 150 the script
    // starts at 108 and is 150 - 100 - 8 = 42 characters long. Each of them counts for the hash,
    // line breaks included.
    const std::string script = document.substr(open + 8, close - open - 8);
    const std::string scriptFile = ::testing::TempDir() + "portal-script.js";
    // The stream is a temporary and is closed at the end of this statement, so the file is
    // complete when openssl opens it.
    std::ofstream(scriptFile, std::ios::binary) << script;
    // The option -A keeps the base64 text on one line without a line break at its end, so it can
    // be put into the expected header as it is.
    std::string digest =
        commandOutput("openssl dgst -sha256 -binary '" + scriptFile + "' | openssl base64 -A");
    ASSERT_FALSE(digest.empty());

    // No Origin, cookie or proof: the page needs none.
    const MCPPortalResponse response = send("GET", "/?from=app", withHost({}));
    ASSERT_EQ(response.status.code, 200);
    EXPECT_EQ(response.body, document);
    const MCPPortalHeaders expected = {
        {"Content-Type", "text/html; charset=utf-8"},
        {"Cache-Control", "no-store"},
        {"Content-Security-Policy", "default-src 'none'; script-src 'sha256-" + digest +
                                        "'; style-src 'unsafe-inline'; connect-src 'self'; img-src 'self' "
                                        "data:; frame-ancestors 'none'; "
                                        "base-uri 'none'; form-action 'none'"},
        {"Referrer-Policy", "no-referrer"},
        {"X-Content-Type-Options", "nosniff"}};
    EXPECT_EQ(response.headers, expected);

    // What the page promises: it takes the capability from the fragment,
    // drops the fragment, sends the proof, loads nothing from elsewhere
    // and never writes server text as markup.
    for (const std::string_view needed : {"#bootstrap=", "history.replaceState", "/api/v1/session/exchange",
                                          "X-Quorvel-Proof", "/api/v1/registry", "textContent"}) {
        EXPECT_NE(document.find(needed), std::string::npos) << needed;
    }
    // The carriage return is in the list because a browser turns CR LF into LF while it parses the
    // page. A script sent with CR LF would have another hash in the browser than in the policy and
    // would not run.
    for (const std::string_view banned : {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write",
                                          "http://", "https://", " src=", "<link", "\r"}) {
        EXPECT_EQ(document.find(banned), std::string::npos) << banned;
    }
}

TEST_F(MCPPortalRouterTest, EveryAttributeLessInlineScriptIsListed) {
    // Writes a script's hash the way the policy lists it: base64 of the SHA-256 digest, in single
    // quotes with the algorithm's name before it.
    const auto source = [](std::string_view script) {
        const platform::crypto::Bytes digest = platform::crypto::sha256(platform::crypto::bytesOf(script));
        return "'sha256-" + platform::base64::encode(digest) + "'";
    };
    struct Case {
        std::string document;
        std::string sources;
    };
    // Only a plain, lower-case "<script>" with an end tag is listed. One with attributes, in
    // capitals or never closed adds nothing, and a page with no listed script gets 'none'. Equal
    // scripts are listed once for each time they occur, and the first end tag closes a script even
    // when another start tag comes before it.
    const std::vector<Case> cases = {
        {"<h1>MCP portal assets are missing</h1>", "'none'"},
        {"<script>a()</script><p>x</p><script>\nb()\n</script>", source("a()") + " " + source("\nb()\n")},
        {"<script>a()</script><script>a()</script>", source("a()") + " " + source("a()")},
        {"<script type=\"module\">a()</script><script src=x></script>", "'none'"},
        {"<script></script>", "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='"},
        {"<SCRIPT>a()</SCRIPT><script>unterminated", "'none'"},
        {"<script>x<script>y</script>", source("x<script>y")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        EXPECT_EQ(
            MCPPortalRouter::contentSecurityPolicy(c.document),
            "default-src 'none'; script-src " + c.sources +
                "; style-src 'unsafe-inline'; connect-src 'self'; img-src 'self' data:; frame-ancestors "
                "'none'; base-uri 'none'; form-action 'none'");
    }
}

// First the switch: with access off a change is refused before it is planned, but a revoke goes
// through, so that access can still be taken away. Then, with access on, the requests and sources
// that make preparing fail.
TEST_F(MCPPortalRouterTest, PreparingIsGatedByTheSwitchAndTheRequest) {
    const Session session = signIn();
    accessEnabled = false;
    const MCPPortalResponse refused =
        call(session, "POST", "/api/v1/operations", operationBody(Kind::configure));
    EXPECT_EQ(refused.status.code, 400);
    EXPECT_EQ(refused.body, errorBody(Error::Case::mcpAccessDisabled));
    // The refusal came before the planning callback, which would have noted the request.
    EXPECT_TRUE(prepared.empty());

    const MCPPortalResponse revoke = call(session, "POST", "/api/v1/operations", operationBody(Kind::revoke));
    ASSERT_EQ(revoke.status.code, 200) << revoke.body;
    const MCPManagementOperationView view = viewOf(revoke);
    EXPECT_EQ(view.kind, Kind::revoke);
    EXPECT_EQ(view.state, State::prepared);
    EXPECT_EQ(view.preview, "Change docs");
    // A prepared operation is good for 300 seconds, counted on the wall clock that the fixture
    // holds still.
    EXPECT_EQ(view.expiresAt, wall.now() + std::chrono::seconds(300));
    EXPECT_FALSE(view.message);

    accessEnabled = true;
    struct Case {
        std::string name;
        std::string body;
        std::function<void()> prepareFailure;
        std::function<std::vector<MCPManagerGrantView>()> grants;
        std::string answer;
    };
    // A management error thrown while planning keeps its own code; any other exception is reported
    // as invalidRequest. The last row shows that a revoke reads the grants, since their failure
    // becomes its answer.
    const std::vector<Case> cases = {
        {"not JSON", "{", {}, {}, errorBody(Error::Case::invalidRequest)},
        {"unknown kind", R"({"kind":"explode"})", {}, {}, errorBody(Error::Case::invalidRequest)},
        {"planning refuses",
         operationBody(Kind::declare),
         [] { throw Error(Error::Case::stale); },
         {},
         errorBody(Error::Case::stale)},
        {"planning fails otherwise",
         operationBody(Kind::declare),
         [] { throw std::runtime_error("x"); },
         {},
         errorBody(Error::Case::invalidRequest)},
        {"grants unreadable",
         operationBody(Kind::revoke),
         {},
         []() -> std::vector<MCPManagerGrantView> { throw Error(Error::Case::unavailable); },
         errorBody(Error::Case::unavailable)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prepareFailure = c.prepareFailure;
        // A row without a grants function of its own gets the sample grant back, so the failure of
        // an earlier row does not carry over.
        grants = c.grants ? c.grants : [] { return std::vector{sampleGrant()}; };
        const MCPPortalResponse response = call(session, "POST", "/api/v1/operations", c.body);
        EXPECT_EQ(response.status.code, 400);
        EXPECT_EQ(response.body, c.answer);
    }
}

TEST_F(MCPPortalRouterTest, APortalStartHoldsAtMost128LiveOperations) {
    const Session session = signIn();
    // All of these stay unconfirmed. The clock stands still, so none of them expires while the
    // limit is being filled.
    for (int index = 0; index < 128; ++index) {
        ASSERT_EQ(call(session, "POST", "/api/v1/operations", operationBody(Kind::policy)).status.code, 200);
    }
    const MCPPortalResponse full = call(session, "POST", "/api/v1/operations", operationBody(Kind::policy));
    EXPECT_EQ(full.status.code, 400);
    EXPECT_EQ(full.body, errorBody(Error::Case::busy));
    // One second beyond the 300 that an operation lives. The 128 old ones no longer count, and
    // there is room for a new one.
    wall.advance(std::chrono::seconds(301));
    EXPECT_EQ(call(session, "POST", "/api/v1/operations", operationBody(Kind::policy)).status.code, 200);
}

// Prepares an operation in one session and asks for it from there and from a second one, in
// several spellings of the address.
TEST_F(MCPPortalRouterTest, OnlyTheSessionThatPreparedAnOperationSeesIt) {
    const Session owner = signIn();
    const Session other = signIn();
    const MCPManagementOperationView view =
        viewOf(call(owner, "POST", "/api/v1/operations", operationBody(Kind::catalog)));
    const std::string path = "/api/v1/operations/" + view.id.uppercaseString();
    struct Case {
        const Session* session;
        std::string method;
        std::string uri;
        int status;
        std::string answer;
    };
    const std::string viewBody =
        dump(encodeMCPManagementOperationView(view, json::DateCoding::secondsSinceReferenceDate));
    // To the other session the operation does not exist: it gets the same answer as for an id
    // nobody ever had. The id may be in either case, and doubled or trailing slashes are ignored.
    // Something that is no UUID, or a wrong method or step, does not match any route and gives
    // 404.
    const std::vector<Case> cases = {
        {&owner, "GET", path, 200, viewBody},
        {&owner, "GET", "/api/v1/operations/" + view.id.lowercaseString(), 200, viewBody},
        {&owner, "GET", path + "/", 200, viewBody},
        {&owner, "GET", "/api/v1//operations//" + view.id.uppercaseString(), 200, viewBody},
        {&other, "GET", path, 400, errorBody(Error::Case::notFound)},
        {&owner, "GET", "/api/v1/operations/" + platform::Uuid::random().uppercaseString(), 400,
         errorBody(Error::Case::notFound)},
        {&owner, "GET", "/api/v1/operations/not-a-uuid", 404, R"({"code":"notFound"})"},
        {&owner, "GET", "/api/v1/operations/", 404, R"({"code":"notFound"})"},
        {&owner, "GET", path + "/request-confirmation", 404, R"({"code":"notFound"})"},
        {&owner, "POST", path, 404, R"({"code":"notFound"})"},
        {&owner, "POST", path + "/confirm", 404, R"({"code":"notFound"})"},
        {&owner, "GET", "/api/v1/elsewhere/" + view.id.uppercaseString(), 404, R"({"code":"notFound"})"},
        {&other, "POST", path + "/request-confirmation", 400, errorBody(Error::Case::notFound)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.uri);
        const MCPPortalResponse response = call(*c.session, c.method, c.uri);
        EXPECT_EQ(response.status.code, c.status);
        EXPECT_EQ(response.body, c.answer);
    }
    // None of the requests above may have carried out the change, not even the other session's try
    // to confirm it.
    EXPECT_EQ(applied, 0);
}

// The person answers yes each time; what differs is what happens before or during the question. A
// change is applied only if the session and the switch still allow it after the answer.
TEST_F(MCPPortalRouterTest, ConfirmationAppliesOnlyWhileTheSessionAndTheSwitchHold) {
    struct Case {
        std::string name;
        Kind kind;
        std::function<void(const Session&)> duringConfirmation;
        bool accessAtConfirmation;
        int status;
        State state;
        std::optional<std::string> message;
        int applied;
    };
    const std::string disabledText(Error(Error::Case::mcpAccessDisabled).description());
    // Ending the session or switching access off while the question is open turns the yes into a
    // denial; only the switch leaves a message. A revoke is carried out even with access off. If
    // access is off before the question, the person is not asked at all.
    const std::vector<Case> cases = {
        {"confirmed", Kind::configure, {}, true, 200, State::succeeded, "Changed docs.", 1},
        {"logged out meanwhile", Kind::configure,
         [this](const Session& session) { sessions->endSession(session.id); }, true, 200, State::denied,
         std::nullopt, 0},
        {"switched off meanwhile", Kind::configure, [this](const Session&) { accessEnabled = false; }, true,
         200, State::denied, disabledText, 0},
        {"revoke while off", Kind::revoke, [this](const Session&) { accessEnabled = false; }, true, 200,
         State::succeeded, "Changed docs.", 1},
        {"off before asking", Kind::configure, {}, false, 400, State::prepared, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one fixture, so the switch, the count and the journal are reset to keep
        // an earlier row from showing up in a later one.
        accessEnabled = true;
        applied = 0;
        sink->events.clear();
        const Session session = signIn();
        // Every kind is sent with srv1 as its server, the revoke as well. The revoke has no grant
        // id, and its journal entry therefore names no server, as checked at the end.
        const MCPManagementOperationView view = viewOf(
            call(session, "POST", "/api/v1/operations", operationBody(c.kind, R"(,"serverID":"srv1")")));
        accessEnabled = c.accessAtConfirmation;
        int asked = 0;
        // Plays the part of the person at the moment of the question: it checks what is shown,
        // lets the row change something behind the router's back and then agrees. A denial can
        // thus come only from the router looking again.
        confirmation = [&](const MCPManagementOperationView& shown) {
            ++asked;
            EXPECT_EQ(shown.id, view.id);
            EXPECT_EQ(shown.state, State::awaitingNativeConfirmation);
            if (c.duringConfirmation) {
                c.duringConfirmation(session);
            }
            return true;
        };
        const MCPPortalResponse response = call(
            session, "POST", "/api/v1/operations/" + view.id.uppercaseString() + "/request-confirmation");
        EXPECT_EQ(response.status.code, c.status);
        EXPECT_EQ(applied, c.applied);
        // The row refused before the question has an error as its body and no operation to decode,
        // so the checks of state and message are left out for it.
        if (c.status != 200) {
            EXPECT_EQ(response.body, errorBody(Error::Case::mcpAccessDisabled));
            EXPECT_EQ(asked, 0);
            continue;
        }
        EXPECT_EQ(asked, 1);
        const MCPManagementOperationView after = viewOf(response);
        EXPECT_EQ(after.state, c.state);
        EXPECT_EQ(after.message, c.message);
        if (c.applied == 1) {
            // The journal names the server the change concerned; a revoke
            // names the grant's, and this one names none.
            ASSERT_EQ(sink->events.size(), 2U);
            // The second of the two events recorded for an applied change; here its context is
            // compared.
            const json::Json& fields = sink->events[1].fields();
            if (c.kind == Kind::revoke) {
                EXPECT_FALSE(fields.contains("context"));
            } else {
                EXPECT_EQ(fields.at("context").at("identity").at("upstreamName"), "docs");
            }
        }
    }
}

TEST_F(MCPPortalRouterTest, TheActivityContextNamesTheServerAChangeConcerns) {
    const platform::Uuid grantID = sampleGrant().id;
    // Builds a request of the given kind, with the other fields as the row sets them. The rows
    // take the argument as auto& to stay short.
    const auto request = [](Kind kind, std::function<void(MCPManagementOperationRequest&)> fill) {
        MCPManagementOperationRequest out;
        out.kind = kind;
        fill(out);
        return out;
    };
    using Context = std::optional<MCPManagementActivityContext>;
    struct Case {
        std::string name;
        MCPManagementOperationRequest request;
        Context context;
    };
    // For a finding, the client comes from the finding: "cursor", although the request says codex.
    // Its name wins over the request's "ignored" as well. With a source server given too, name and
    // transport are that server's, docs and http, in spite of the requested sse. Whatever cannot
    // be looked up, be it a grant, a server or a workspace, gives no context rather than half of
    // one.
    const std::vector<Case> cases = {
        {"revoke of a listed grant", request(Kind::revoke, [&](auto& r) { r.grantID = grantID; }),
         MCPManagementActivityContext{
             {"/work/app", "docs"}, "Claude Code", MCPUpstreamTransport::streamableHTTP}},
        {"revoke of an unknown grant",
         request(Kind::revoke, [](auto& r) { r.grantID = platform::Uuid::random(); }), std::nullopt},
        {"revoke without a grant", request(Kind::revoke, [](auto&) {}), std::nullopt},
        {"known server",
         request(Kind::policy,
                 [](auto& r) {
                     r.serverID = "srv2";
                     r.client = MCPClientConfigSource::claude;
                 }),
         MCPManagementActivityContext{{"/work/app", "files"}, "claude", MCPUpstreamTransport::stdio}},
        {"unknown server", request(Kind::policy, [](auto& r) { r.serverID = "nope"; }), std::nullopt},
        {"declare from a finding",
         request(Kind::declare,
                 [](auto& r) {
                     r.workspaceID = "ws1";
                     r.findingID = "f1";
                     r.name = "ignored";
                     r.client = MCPClientConfigSource::codex;
                     r.transport = MCPUpstreamTransport::sse;
                 }),
         MCPManagementActivityContext{{"/work/app", "found"}, "cursor", MCPUpstreamTransport::sse}},
        {"declare from a source server",
         request(Kind::declare,
                 [](auto& r) {
                     r.workspaceID = "ws1";
                     r.findingID = "f1";
                     r.sourceServerID = "srv1";
                     r.transport = MCPUpstreamTransport::sse;
                 }),
         MCPManagementActivityContext{{"/work/app", "docs"}, "cursor", MCPUpstreamTransport::http}},
        {"declare by name",
         request(Kind::declare,
                 [](auto& r) {
                     r.workspaceID = "ws1";
                     r.name = "fresh";
                 }),
         MCPManagementActivityContext{{"/work/app", "fresh"}, std::nullopt, std::nullopt}},
        {"declare without a name", request(Kind::declare, [](auto& r) { r.workspaceID = "ws1"; }),
         std::nullopt},
        {"declare into an unknown workspace",
         request(Kind::declare,
                 [](auto& r) {
                     r.workspaceID = "elsewhere";
                     r.name = "fresh";
                 }),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(router->activityContext(c.request), c.context);
    }
}

// Every cut of `good` and `good` with each byte flipped in turn.
void sweepMutations(const std::string& good, const std::function<void(const std::string&)>& use) {
    // The cuts run from the empty string to the whole text, so for n bytes use is called n + 1
    // times here and n times below: "ab" gives 5 calls.
    for (std::size_t length = 0; length <= good.size(); ++length) {
        use(good.substr(0, length));
    }
    std::string flipped = good;
    for (std::size_t index = 0; index < good.size(); ++index) {
        // All eight bits are turned, so an ASCII character becomes a byte of 0x80 or more, never
        // another ASCII character. The byte is put back afterwards, so only one is wrong at a
        // time.
        flipped[index] = static_cast<char>(~good[index]);
        use(flipped);
        flipped[index] = good[index];
    }
}

// Feeds damaged bodies, cookies and addresses to the router. The exact answer is left open; it
// only has to be one of the known codes with a JSON body, and nothing may be applied.
TEST_F(MCPPortalRouterTest, MutatedRequestsGetKnownAnswers) {
    const Session session = signIn();
    const std::set<int> known = {200, 400, 401, 403, 404};
    const auto check = [&](const MCPPortalResponse& response) {
        EXPECT_TRUE(known.contains(response.status.code)) << response.status.code << " " << response.body;
        EXPECT_EQ(firstHeader(response.headers, "Content-Type"), jsonType);
    };
    const MCPPortalHeaders local = withHost({{"Origin", "http://127.0.0.1:8787"}});
    // The token is made but not issued as a capability, so even the undamaged body does not sign
    // in.
    sweepMutations(dump(json::Json{{"capability", sessions->makeToken()}}), [&](const std::string& body) {
        check(send("POST", "/api/v1/session/exchange", local, body));
    });
    // The last cut is the whole cookie and belongs to the live session, so this sweep also reaches
    // a request that is accepted.
    sweepMutations("theme=dark; quorvel_mcp_session=" + session.id, [&](const std::string& cookie) {
        check(send("GET", "/api/v1/status",
                   withHost({{"Cookie", cookie}, {"X-Quorvel-Proof", session.proof}})));
    });
    sweepMutations(
        R"({"kind":"policy","serverID":"srv1","client":"codex","grantID":"11111111-2222-4333-8444-555555555555"})",
        [&](const std::string& body) { check(call(session, "POST", "/api/v1/operations", body)); });
    // No operation was prepared under this id, so the complete address has nothing to confirm. The
    // cuts lead through shorter addresses down to an empty one.
    sweepMutations("/api/v1/operations/11111111-2222-4333-8444-555555555555/request-confirmation",
                   [&](const std::string& target) { check(call(session, "POST", target)); });
    EXPECT_EQ(applied, 0);
}

TEST(MCPPortalPage, IsReadWithLineFeedsAndFoundBesideTheProgram) {
    const std::filesystem::path file = std::filesystem::path(::testing::TempDir()) / "page-crlf.html";
    std::ofstream(file, std::ios::binary) << "<p>\r\none\r</p>\r\n";
    // Only a carriage return directly before a line feed is removed; the single one after "one"
    // stays.
    EXPECT_EQ(MCPPortalPage::read(file), "<p>\none\r</p>\n");
    // A missing file gives a notice in HTML instead of an exception, so there is always something
    // to serve.
    EXPECT_EQ(MCPPortalPage::read(file.string() + ".missing"), "<h1>MCP portal assets are missing</h1>");
    // The page is found from the program's own path. Programs in bin and in libexec/quorvel, one
    // level deeper, both lead to share/quorvel under the same prefix, here /opt/q.
    EXPECT_EQ(MCPPortalPage::installedPath("/opt/q/bin/quorvel-app"),
              "/opt/q/share/quorvel/mcp-manager.html");
    EXPECT_EQ(MCPPortalPage::installedPath("/opt/q/libexec/quorvel/quorvel-headless"),
              "/opt/q/share/quorvel/mcp-manager.html");
}

// The catalog errors tell the person where to go on; each place they name
// is a section the portal's page shows for a server (or the page's own
// form), and none names a control the page lacks.
TEST(MCPPortalPage, TheCatalogErrorsNameOnlySectionsThePageShows) {
    const std::string page = MCPPortalPage::read(QUORVEL_PORTAL_PAGE);
    // A section counts as shown if the page's script creates it as an h4 heading or the page holds
    // it as a fixed h2. The search is for the exact source text, so a page that builds its
    // headings differently needs a change here.
    const auto shown = [&](const std::string& section) {
        return page.find("make(\"h4\", \"" + section + "\")") != std::string::npos ||
               page.find("<h2>" + section + "</h2>") != std::string::npos;
    };
    // Each row holds the full text of an error and the sections that text sends the person to.
    // Whoever rewords an error has to change both, so a new name is checked against the page.
    const struct {
        Error::Case error;
        std::string text;
        std::vector<std::string> sections;
    } cases[] = {
        {Error::Case::catalogExecutableMissing,
         "The declared executable is not available to Quorvel. Use Edit server to set an installed "
         "executable "
         "and its arguments. Agent-provided commands may not be standalone MCP servers.",
         {"Edit server"}},
        {Error::Case::catalogEnvironmentRequired,
         "This server requires environment setup. Catalog recording is limited to environment-free STDIO "
         "launches. Name its tools under Tool policy and bind the required credentials under Credentials in "
         "MCP Manager before protecting the client.",
         {"Tool policy", "Credentials"}},
        {Error::Case::catalogIncomplete,
         "The server advertised a paginated catalog that Quorvel could not record in full. Name the "
         "remaining "
         "tools under Tool policy in MCP Manager, then prepare a new catalog request.",
         {"Tool policy"}},
        {Error::Case::catalogStartupFailed,
         "The server could not start or did not answer tools/list. Check its executable, arguments, runtime "
         "requirements, and native admission. Use Edit server, or name its tools under Tool policy, in MCP "
         "Manager to continue setup.",
         {"Edit server", "Tool policy"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Error(c.error).description(), c.text);
        for (const std::string& section : c.sections) {
            EXPECT_TRUE(shown(section)) << section;
        }
    }
    EXPECT_TRUE(shown("Declare a server"));
    // Also shows that the search can fail: a helper that found every section would make the checks
    // above worthless.
    EXPECT_FALSE(shown("Edit policy"));
    // Goes through the errors by number, which relies on their values running from 0 to caseCount
    // - 1 without a gap. An error added within that range is covered without any change here.
    for (std::size_t index = 0; index < Error::caseCount; ++index) {
        const std::string text(Error(static_cast<Error::Case>(index)).description());
        EXPECT_EQ(text.find("Edit policy"), std::string::npos) << text;
    }
}

} // namespace
} // namespace quorvel
