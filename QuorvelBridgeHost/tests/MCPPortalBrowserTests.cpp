#include "LoopbackListener.hpp"
#include "MCPPortalTestSupport.hpp"
#include "Platform/Files/Json.hpp"
#include "TestSupport/DevToolsBrowser.hpp"
#include "TestSupport/OwnLoopback.hpp"

#include "QuorvelBridgeHost/MCPManagement/MCPPortalPage.hpp"
#include "QuorvelBridgeHost/MCPManagement/MCPPortalRouter.hpp"
#include "QuorvelBridgeHost/MCPManager/MCPManagerPortalServer.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>

// POSIX leaves this declaration to the program. runBrowser passes it to the child, which thus
// inherits the test's environment.
extern char** environ;

namespace quorvel {
namespace {

namespace fs = std::filesystem;
namespace json = platform::json;

// Just enough HTTP/1.1 to put the router in front of a real browser: one
// request per connection, answered with the framing every portal answer
// carries. The portal's own server is tested on its own.
class OneShotHTTPServer {
public:
    // The router is held by reference and asked from the listener's callback, so it has to outlive
    // this server. The first test builds the router first for that reason.
    explicit OneShotHTTPServer(MCPPortalRouter& router) : router_(router) {}
    bool bound() const { return listener_.listening(); }
    // Returns a copy made under the lock, because a connection may still be adding to the list
    // while the test walks through what it got.
    std::vector<MCPPortalRequest> requests() {
        const std::lock_guard guard(lock_);
        return requests_;
    }

private:
    // Appends one chunk of up to 4096 bytes to what has already been read. It gives false after
    // five seconds of silence, on an error, and when the browser has closed its side (read returns
    // 0). The time limit matters because a browser may open a connection and send nothing on it.
    static bool readMore(int connection, std::string& into) {
        pollfd ready{connection, POLLIN, 0};
        if (::poll(&ready, 1, 5000) <= 0) {
            return false;
        }
        char buffer[4096];
        const ssize_t got = ::read(connection, buffer, sizeof buffer);
        if (got <= 0) {
            return false;
        }
        into.append(buffer, static_cast<std::size_t>(got));
        return true;
    }
    // Serves one connection: reads the head, splits it, reads as much body as Content-Length
    // announces, records the request, asks the router and writes its answer. A connection that
    // ends or falls silent before the request is whole is left without an answer and leaves no
    // record.
    void answer(int connection) {
        std::string data;
        std::size_t headEnd;
        // Searches everything read so far after each chunk, so a blank line split between two
        // reads is still found.
        while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
            if (!readMore(connection, data)) {
                return;
            }
        }
        MCPPortalRequest request;
        std::size_t lineEnd = data.find("\r\n");
        const std::string requestLine = data.substr(0, lineEnd);
        request.method = requestLine.substr(0, requestLine.find(' '));
        // The target lies between the first space and the last. In "GET /api/v1/registry HTTP/1.1"
        // the method has 3 characters, the target starts at 4 and the last space is at 20, so 20 -
        // 3 - 1 = 16 characters are taken.
        request.uri =
            requestLine.substr(request.method.size() + 1, requestLine.rfind(' ') - request.method.size() - 1);
        std::size_t bodyLength = 0;
        // lineEnd stands on the line break before the header to be read, hence the + 2. The last
        // header's line break is the first half of the blank line found above, so next then equals
        // headEnd and the loop stops; a head without headers never enters it.
        while (lineEnd < headEnd) {
            const std::size_t next = data.find("\r\n", lineEnd + 2);
            const std::string line = data.substr(lineEnd + 2, next - lineEnd - 2);
            const std::size_t colon = line.find(':');
            std::string value = line.substr(colon + 1);
            // For a value that is empty or all spaces find_first_not_of gives npos, and the erase
            // then leaves an empty string.
            value.erase(0, value.find_first_not_of(' '));
            request.headers.emplace_back(line.substr(0, colon), value);
            // Matched in this exact spelling, which is the one Chromium sends over HTTP/1.1.
            if (line.substr(0, colon) == "Content-Length") {
                bodyLength = std::stoul(value);
            }
            lineEnd = next;
        }
        // Part or all of the body may have arrived with the head. The 4 skips the blank line;
        // without a Content-Length bodyLength stays 0 and nothing more is awaited.
        while (data.size() < headEnd + 4 + bodyLength) {
            if (!readMore(connection, data)) {
                return;
            }
        }
        request.body = data.substr(headEnd + 4, bodyLength);
        {
            // Recorded before the router answers, so any request whose answer the browser has seen
            // is already in the list. The lock is given up before the router runs.
            const std::lock_guard guard(lock_);
            requests_.push_back(request);
        }
        const MCPPortalResponse response = router_.handle(request);
        std::string out =
            "HTTP/1.1 " + std::to_string(response.status.code) + " " + response.status.reason + "\r\n";
        for (const auto& [name, value] : response.headers) {
            // The router's own Cache-Control is left out because the framing below adds one to
            // every answer; otherwise the browser would get the header twice.
            if (name != "Cache-Control") {
                out += name + ": " + value + "\r\n";
            }
        }
        // The length is counted in bytes, as HTTP wants it. "Connection: close" keeps the browser
        // from sending a second request on a connection where only one is read.
        out += "Content-Length: " + std::to_string(response.body.size()) +
               "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + response.body;
        for (std::size_t sent = 0; sent < out.size();) {
            // send may take only part of the data, so the loop goes on from where it stopped.
            // MSG_NOSIGNAL turns a connection the browser has dropped into an error return;
            // without it SIGPIPE would end the whole test program.
            const ssize_t wrote = ::send(connection, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (wrote <= 0) {
                return;
            }
            sent += static_cast<std::size_t>(wrote);
        }
    }

    MCPPortalRouter& router_;
    std::mutex lock_;
    std::vector<MCPPortalRequest> requests_;
    // The page's origin fixes the port.
    testing::LoopbackListener listener_{[this](int connection) { answer(connection); },
                                        {.port = 8787, .backlog = 16}};
};

// Empty when no browser is found, in which case the tests skip instead of failing.
std::optional<fs::path> chromium() {
    return testing::DevToolsBrowser::find();
}

// Runs the browser to the end (at most a minute) with its output in files.
int runBrowser(const fs::path& browser, const std::vector<std::string>& extra, const fs::path& out,
               const fs::path& err) {
    // timeout ends the browser after 60 seconds and then exits with 124; otherwise it passes on
    // the browser's own exit code, so callers need to compare with 0 only. The virtual time budget
    // gives the page's script and its requests time to run before the DOM or the screenshot is
    // taken.
    std::vector<std::string> arguments = {"/usr/bin/timeout",
                                          "60",
                                          browser.string(),
                                          "--headless",
                                          "--disable-gpu",
                                          "--no-first-run",
                                          "--enable-logging=stderr",
                                          "--user-data-dir=" +
                                              (fs::path(::testing::TempDir()) / "chromium").string(),
                                          "--virtual-time-budget=10000"};
    // Chromium's sandbox needs no root; as root it starts only without one.
    if (::geteuid() == 0) {
        // Position 4 comes after timeout, its limit, the browser's path and --headless. Put ahead
        // of the browser's path, the option would be read by timeout and not by Chromium.
        arguments.insert(arguments.begin() + 4, "--no-sandbox");
    }
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    // posix_spawn wants a null-terminated array of writable strings. The pointers lead into the
    // strings of arguments, which therefore must not be added to or changed from here on.
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The browser reads nothing from the test's terminal. The two output files are emptied on
    // opening, so a text found in them comes from this run.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t child = 0;
    // posix_spawn returns the error number itself and does no search of PATH, which is why the
    // first argument is an absolute path.
    const int spawned = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A browser run ended by a signal has no exit code and yields -1, like one that could not be
    // started, so neither passes for the 0 that the tests ask for.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that is missing or cannot be opened reads as an empty string, not as an error.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The installed page over a registry of two servers, one of them named
// like markup; `registryReads`, when given, counts the registry's reads.
MCPManagerRuntimeDependencies sampleDependencies(std::shared_ptr<std::atomic<int>> registryReads = {}) {
    MCPManagerRuntimeDependencies dependencies;
    // Answers yes in the place of a person, so that a browser can sign in with nobody at the
    // screen.
    dependencies.confirmSignIn = [](const MCPPortalCaller&) { return true; };
    // This process starts the headless browser, as the app's opener would.
    dependencies.portalTrustsBrowsersItOpens = true;
    // The counter is captured as a shared pointer and so lives as long as the callback, whatever
    // the test does with its own copy. Without a counter the pointer is null and the count is
    // skipped.
    dependencies.registrySnapshot = [registryReads] {
        if (registryReads) {
            ++*registryReads;
        }
        MCPRegistrySnapshot snapshot;
        // The first display name carries tags on purpose: the first test looks for them in escaped
        // form in the dumped page.
        for (const auto& [id, name, transport] :
             {std::tuple{"s1", "Docs <b>search</b>", MCPUpstreamTransport::streamableHTTP},
              std::tuple{"s2", "files", MCPUpstreamTransport::stdio}}) {
            MCPServerSnapshot server;
            server.id = id;
            server.identity = {"/home/dev/app", name};
            server.displayName = name;
            server.transport = transport;
            snapshot.servers.push_back(server);
        }
        snapshot.workspaces = {{"w1", "/home/dev/app"}};
        return snapshot;
    };
    dependencies.portalDocument = [] { return MCPPortalPage::read(QUORVEL_PORTAL_PAGE); };
    dependencies.mcpAccessEnabled = [] { return true; };
    // Activity, credentials and grants start out empty; the controls test puts its own credentials
    // and grants in their place.
    dependencies.loadHTTPActivity = [](const MCPActivityQuery&) { return MCPActivityPage{}; };
    dependencies.credentialOptions = [] { return std::vector<MCPCredentialOption>{}; };
    dependencies.listGrants = [] { return std::vector<MCPManagerGrantView>{}; };
    return dependencies;
}

// The store is shared with the test, which issues the capability there itself; the router then
// finds it when the page offers it.
std::unique_ptr<MCPPortalRouter> sampleRouter(const std::shared_ptr<MCPPortalSessionStore>& sessions) {
    return std::make_unique<MCPPortalRouter>(sampleDependencies(), sessions);
}

// The portal's own server on the port that the page's origin names.
class PortalOnItsPort {
public:
    // A port that cannot be taken leaves bound() false, so the test can say what is wrong in its
    // own words. Only std::system_error is turned into that; anything else start throws ends the
    // test.
    explicit PortalOnItsPort(MCPManagerRuntimeDependencies dependencies) : server_(std::move(dependencies)) {
        try {
            server_.start("127.0.0.1", 8787);
            bound_ = true;
        } catch (const std::system_error&) {
        }
    }
    // Stops the server whether or not start succeeded. Locals that callbacks refer to must be
    // declared before this object, so that they are still there while it stops.
    ~PortalOnItsPort() { server_.stop(); }
    PortalOnItsPort(const PortalOnItsPort&) = delete;
    PortalOnItsPort& operator=(const PortalOnItsPort&) = delete;

    bool bound() const { return bound_; }
    MCPManagerPortalServer& server() { return server_; }

private:
    MCPManagerPortalServer server_;
    bool bound_ = false;
};

// The page's origin names the portal's fixed port: each test takes it in a
// network of its own, beside whatever MCP manager the machine runs.
class MCPPortalInBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        // A returned text is the reason why no separate loopback could be had. Skipping in SetUp
        // keeps the test's body from running at all.
        if (const auto why = testing::useOwnLoopback()) {
            GTEST_SKIP() << *why;
        }
    }
};

// Follows one link from both ends: what the page shows after the sign-in, and what the server
// received on the way. Then the same link is opened a second time and must no longer work.
TEST_F(MCPPortalInBrowser, ThePageTradesItsCapabilityAndListsTheRegistry) {
    const std::optional<fs::path> browser = chromium();
    if (!browser) {
        GTEST_SKIP() << "Debian's chromium is not installed";
    }
    const auto sessions = std::make_shared<MCPPortalSessionStore>();
    const std::unique_ptr<MCPPortalRouter> router = sampleRouter(sessions);
    OneShotHTTPServer server(*router);
    ASSERT_TRUE(server.bound()) << "127.0.0.1:8787 is held in the test's own network";

    const fs::path folder = ::testing::TempDir();
    const std::string capability = sessions->issueCapability(MCPPortalSessionStore::continuousNow());
    const std::string address = "http://127.0.0.1:8787/#bootstrap=" + capability;
    ASSERT_EQ(runBrowser(*browser, {"--dump-dom", address}, folder / "dom.html", folder / "browser.log"), 0)
        << readText(folder / "browser.log");
    const std::string dom = readText(folder / "dom.html");
    const std::string log = readText(folder / "browser.log");

    // The page can count two servers only after it has traded the capability and read the
    // registry, so this line alone shows that the whole path worked.
    EXPECT_NE(dom.find("<p id=\"status\" role=\"status\" class=\"\">2 MCP servers.</p>"), std::string::npos)
        << dom;
    // Server text shows as text, never as markup.
    EXPECT_NE(dom.find("<h3>Docs &lt;b&gt;search&lt;/b&gt;</h3>"), std::string::npos) << dom;
    EXPECT_NE(dom.find("<dd>streamable-http</dd>"), std::string::npos) << dom;
    EXPECT_NE(dom.find("<option value=\"w1\">/home/dev/app</option>"), std::string::npos) << dom;
    // Chromium reports what the page's security policy blocks on the console, and
    // --enable-logging=stderr brings the console into this file. Neither wording may appear.
    EXPECT_EQ(log.find("Content Security Policy"), std::string::npos) << log;
    EXPECT_EQ(log.find("Refused to"), std::string::npos) << log;

    const std::vector<MCPPortalRequest> requests = server.requests();
    // Gives the first request with this method and address, or null. The pointer leads into the
    // copy held in requests and is valid as long as that is.
    const auto sent = [&](std::string_view method, std::string_view uri) -> const MCPPortalRequest* {
        for (const MCPPortalRequest& request : requests) {
            if (request.method == method && request.uri == uri) {
                return &request;
            }
        }
        return nullptr;
    };
    // The fragment never reaches the server.
    ASSERT_NE(sent("GET", "/"), nullptr);
    const MCPPortalRequest* exchange = sent("POST", "/api/v1/session/exchange");
    ASSERT_NE(exchange, nullptr);
    EXPECT_EQ(firstHeader(exchange->headers, "Origin"), "http://127.0.0.1:8787");
    EXPECT_EQ(json::requireString(json::parse(exchange->body), "capability"), capability);
    const MCPPortalRequest* registry = sent("GET", "/api/v1/registry");
    ASSERT_NE(registry, nullptr);
    EXPECT_TRUE(MCPPortalRouter::cookieValue("quorvel_mcp_session", registry->headers));
    EXPECT_TRUE(firstHeader(registry->headers, "X-Quorvel-Proof"));
    // The cookie is kept from the page: its own path only.
    EXPECT_FALSE(MCPPortalRouter::cookieValue("quorvel_mcp_session", sent("GET", "/")->headers));

    // A second browser with the same link is refused.
    ASSERT_EQ(runBrowser(*browser, {"--dump-dom", address}, folder / "again.html", folder / "again.log"), 0);
    // The browser itself still exits with 0: a refused link is a message on the page, not a failed
    // run.
    EXPECT_NE(readText(folder / "again.html").find("This portal link was already used or has expired."),
              std::string::npos);

    // With this variable set, the page is also drawn into the file it names. The capability from
    // above is spent, so the picture needs a new one.
    if (const char* keep = std::getenv("QUORVEL_PORTAL_SCREENSHOT")) {
        const std::string fresh = "http://127.0.0.1:8787/#bootstrap=" +
                                  sessions->issueCapability(MCPPortalSessionStore::continuousNow());
        ASSERT_EQ(runBrowser(*browser, {"--screenshot=" + std::string(keep), "--window-size=1000,640", fresh},
                             folder / "shot.log", folder / "shot.err"),
                  0);
    }
}

// Checks what only the browser can tell: the address left in its bar and the terms on which it
// stored the cookie. The cookie is HttpOnly and hidden from the page's script, so it is read
// through DevTools.
TEST_F(MCPPortalInBrowser, TheFragmentGoesAndTheCookieStaysWithTheAPI) {
    const std::optional<fs::path> browser = chromium();
    if (!browser) {
        GTEST_SKIP() << "Debian's chromium is not installed";
    }
    const auto registryReads = std::make_shared<std::atomic<int>>(0);
    PortalOnItsPort portal(sampleDependencies(registryReads));
    ASSERT_TRUE(portal.bound()) << "127.0.0.1:8787 is held in the test's own network";
    // A profile folder of its own keeps the cookies of the other tests' browsers out of the count
    // below.
    testing::DevToolsBrowser devTools(*browser, portal.server().makeBootstrapURL(),
                                      fs::path(::testing::TempDir()) / "chromium-devtools");
    ASSERT_TRUE(devTools.started());

    // Waits for the page's registry call, which the portal answers only
    // with the session's cookie and proof, for at most half a minute of a
    // slow browser's start.
    const auto registryLoaded = [&] { return registryReads->load() > 0; };
    std::string pageAddress;
    // 600 rounds with a pause of 50 ms make the 30 seconds. A browser that no longer answers ends
    // the test at once instead of using them up.
    for (int attempt = 0; attempt < 600; ++attempt) {
        const std::optional<json::Json> targets = devTools.send("Target.getTargets");
        ASSERT_TRUE(targets) << "the browser stopped answering";
        for (const json::Json& target : targets->at("targetInfos")) {
            if (target.at("type") == "page") {
                pageAddress = std::string(target.at("url").get<json::JsonString>());
            }
        }
        // Both have to hold: the registry may have been read while the reported address still
        // shows the fragment, and then another round is needed.
        if (registryLoaded() && pageAddress.find('#') == std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(registryLoaded());
    EXPECT_EQ(pageAddress, "http://127.0.0.1:8787/");

    const std::optional<json::Json> cookies = devTools.send("Storage.getCookies");
    ASSERT_TRUE(cookies);
    // Counts the matches, because the checks inside the loop would all be passed over if the
    // browser had stored no such cookie. More than one is wrong too.
    int found = 0;
    for (const json::Json& cookie : cookies->at("cookies")) {
        if (cookie.at("name") != "quorvel_mcp_session") {
            continue;
        }
        ++found;
        EXPECT_EQ(cookie.at("httpOnly"), true);
        EXPECT_EQ(cookie.at("sameSite"), "Strict");
        EXPECT_EQ(cookie.at("path"), "/api/v1");
        EXPECT_EQ(cookie.at("domain"), "127.0.0.1");
    }
    EXPECT_EQ(found, 1);
}

// A journal that keeps nothing, so that confirmed changes apply.
class KeptNowhere final : public MCPManagementAuditing {
public:
    void record(const MCPManagementAuditEvent&) override {}
};

// A registry of every kind of row the page has a control for: a workspace,
// a client entry it does not declare yet, an HTTP server with a credential
// and a Codex entry, a stdio server with a direct Claude entry and a
// protected Cursor entry that needs repair, a vault item and a grant.
MCPRegistrySnapshot controlsRegistry() {
    // The selectors and expected requests of the controls test are written against these ids: w1,
    // s1, s2, A1 to A3, F1 and api-key:K1. Change one here and its row there has to follow.
    MCPRegistrySnapshot snapshot;
    snapshot.workspaces = {{"w1", "/home/dev/app"}};
    MCPServerSnapshot web;
    web.id = "s1";
    web.identity = {"/home/dev/app", "docs"};
    web.displayName = "docs";
    web.transport = MCPUpstreamTransport::streamableHTTP;
    web.endpointLabel = "http://127.0.0.1:3000/mcp";
    web.credentialBindings = {
        {"Authorization", "docs key", "api-key:K1", std::nullopt, std::nullopt, "header"}};
    MCPClientAssociation codex;
    codex.id = "A1";
    codex.source = MCPClientConfigSource::codex;
    codex.configPathLabel = "~/.codex/config.toml";
    web.clientAssociations = {codex};
    MCPServerSnapshot local;
    local.id = "s2";
    local.identity = {"/home/dev/app", "files"};
    local.displayName = "files";
    local.transport = MCPUpstreamTransport::stdio;
    local.launchCommand = "files-server";
    local.policy.allow = {"read"};
    local.catalogQuality = "missing";
    local.catalogBlockReason = "The server needs environment values before its catalog can be recorded.";
    MCPClientAssociation claude;
    claude.id = "A2";
    claude.source = MCPClientConfigSource::claude;
    claude.scope = MCPClientConfigScope::project;
    // The state of an entry decides its button: this one bypasses the app and gets "protect",
    // while the wrapped one below needs repair and offers "repair" and "unprotect".
    claude.status = MCPClientServerAdmissionStatus::directBypass;
    claude.configPathLabel = "~/app/.mcp.json";
    MCPClientAssociation cursor;
    cursor.id = "A3";
    cursor.source = MCPClientConfigSource::cursor;
    cursor.status = MCPClientServerAdmissionStatus::admittedWrapped;
    cursor.configPathLabel = "~/.cursor/mcp.json";
    cursor.readiness = MCPClientReadiness{MCPClientReadiness::State::repairRequired, "Bind it.", {}, {}};
    local.clientAssociations = {claude, cursor};
    snapshot.servers = {web, local};
    MCPDiscoveredServer found;
    // The row has two ids. The page marks it with the finding's id, F1, and sends that one back
    // when the entry is declared.
    found.id = "d1";
    found.findingID = "F1";
    found.displayName = "notes <i>";
    found.workspaceID = "w1";
    found.client = MCPClientConfigSource::claude;
    found.commandLabel = "notes-server";
    found.transportLabel = "stdio";
    found.configPathLabel = "~/app/.mcp.json";
    found.canConfigure = true;
    snapshot.discoveredServers = std::vector{found};
    snapshot.protectableClients = std::vector{MCPClientConfigSource::claude};
    return snapshot;
}

// Goes through a table of controls, one click each, and compares the operation that reaches the
// server with the full expected request. The change is confirmed and applied by callbacks that
// only name its kind, so the text the page ends on can be worked out from the request. A last
// click is answered with no.
TEST_F(MCPPortalInBrowser, EveryChangeIsAControlThatSendsItsOperationAndShowsItsOutcome) {
    const std::optional<fs::path> browser = chromium();
    if (!browser) {
        GTEST_SKIP() << "Debian's chromium is not installed";
    }
    const platform::Uuid grant = platform::Uuid::random();
    // The lock, the list and the answer are captured by reference in the callbacks. They are
    // declared before the portal, which is thus destroyed, and its server stopped, while they
    // still exist.
    std::mutex lock;
    std::vector<json::Json> prepared;
    std::atomic<bool> confirm = true;
    MCPManagerRuntimeDependencies dependencies = sampleDependencies();
    dependencies.registrySnapshot = controlsRegistry;
    dependencies.credentialOptions = [] {
        return std::vector<MCPCredentialOption>{{"api-key:K1", "docs key", "api-key", std::string("app"),
                                                 std::nullopt, std::vector<std::string>{"w1"}}};
    };
    dependencies.listGrants = [grant] {
        MCPManagerGrantView view;
        view.id = grant;
        view.serverName = "docs";
        view.clientLabel = "Codex";
        view.transport = MCPUpstreamTransport::streamableHTTP;
        view.scopeLabel = "HTTP session";
        return std::vector<MCPManagerGrantView>{view};
    };
    // Stores the request as the server understood it, encoded again, so the comparison covers the
    // page and the decoding together. The last callback supplies the sentence that the page shows
    // as the outcome.
    dependencies.prepareOperation = [&](const MCPManagementOperationRequest& request) {
        const std::lock_guard guard(lock);
        prepared.push_back(encodeMCPManagementOperationRequest(request));
        const std::string kind(rawValue(request.kind));
        return MCPPreparedManagementChange{"Preview of " + kind, [] {},
                                           [kind] { return "Applied " + kind + "."; }};
    };
    dependencies.confirmOperation = [&](const MCPManagementOperationView&) { return confirm.load(); };
    dependencies.managementAudit = std::make_shared<KeptNowhere>();
    PortalOnItsPort portal(dependencies);
    ASSERT_TRUE(portal.bound()) << "127.0.0.1:8787 is held in the test's own network";
    testing::DevToolsBrowser page(*browser, portal.server().makeBootstrapURL(),
                                  fs::path(::testing::TempDir()) / "chromium-controls");
    ASSERT_TRUE(page.started());
    ASSERT_TRUE(page.attachToPage("http://127.0.0.1:8787/"));
    ASSERT_TRUE(page.waitFor("document.getElementById('status').textContent === '2 MCP servers.'"))
        << page.text("#status").value_or("");

    // What only shows: the catalog's readiness, the vault item, the grant,
    // the discovered entry's name as text, and why three clients cannot be
    // enrolled.
    EXPECT_EQ(page.text("section[data-server-id='s2'] .facts dd:nth-of-type(5)"),
              "The server needs environment values before its catalog can be recorded.");
    EXPECT_EQ(page.text("#credentials tr td"), "docs key");
    // The credential option names its workspace only as w1; the page shows the path that the
    // registry gives for that id.
    EXPECT_EQ(page.text("#credentials tr td:nth-child(5)"), "/home/dev/app");
    EXPECT_EQ(page.text("#grants tr[data-grant-id] td:nth-child(2)"), "Codex");
    EXPECT_EQ(page.text("#discovered tr[data-finding='F1'] td"), "notes <i>");
    EXPECT_NE(
        page.text("section[data-server-id='s1']")
            ->find("Visual Studio Code, Devin, Claude Desktop have no automatic enrollment writer: point "
                   "them at "
                   "http://127.0.0.1:8788/mcp/s1"),
        std::string::npos);
    // One spelling, the one the enrollment's own confirmation uses.
    EXPECT_EQ(page.text("section[data-server-id='s1'] button[data-action='enroll'][data-client='codex']"),
              "Enroll Codex");

    // One row of the table. before fills in fields and may be empty, click is the selector of the
    // button, and request is the whole operation expected: a field too many fails the row as much
    // as a missing one.
    struct Control {
        std::string name;
        std::function<void()> before;
        std::string click;
        json::Json request;
    };
    const std::string declaredForm = "#declare-form ";
    const std::vector<Control> controls = {
        {"declare a discovered entry",
         {},
         "#discovered tr[data-finding='F1'] button[data-action='declare-discovered']",
         {{"kind", "declare"}, {"workspaceID", "w1"}, {"findingID", "F1"}}},
        {"declare a typed server",
         [&] {
             ASSERT_TRUE(page.type("#declare-name", "notes"));
             ASSERT_TRUE(page.type("#declare-command", "notes-server"));
             // Each line is one argument. Spaces around it are trimmed and the empty last line is
             // dropped, so this text becomes the two arguments "--stdio" and "--verbose".
             ASSERT_TRUE(page.type("#declare-arguments", "--stdio\n --verbose \n"));
         },
         "#declare",
         {{"kind", "declare"},
          {"workspaceID", "w1"},
          {"name", "notes"},
          {"transport", "stdio"},
          {"command", "notes-server"},
          {"arguments", json::Json::array({"--stdio", "--verbose"})}}},
        {"record a catalog",
         {},
         "section[data-server-id='s2'] button[data-action='catalog']",
         {{"kind", "catalog"}, {"serverID", "s2"}}},
        {"set tool policy",
         [&] {
             // Only the deny list is typed. The page sends the whole policy, so "read" comes along
             // from the registry's allow list, and approve goes out as an empty list.
             ASSERT_TRUE(page.type("section[data-server-id='s2'] textarea[data-policy='deny']", "delete"));
         },
         "section[data-server-id='s2'] button[data-action='policy']",
         {{"kind", "policy"},
          {"serverID", "s2"},
          {"policy",
           {{"allow", json::Json::array({"read"})},
            {"approve", json::Json::array()},
            {"deny", json::Json::array({"delete"})}}}}},
        {"register a credential",
         {},
         "section[data-server-id='s1'] button[data-action='bind']",
         {{"kind", "credential"},
          {"serverID", "s1"},
          {"credentialID", "api-key:K1"},
          {"bindingName", "Authorization"},
          {"headerFormat", "bearer"}}},
        {"revoke a credential",
         {},
         "section[data-server-id='s1'] button[data-action='unbind']",
         {{"kind", "credential"},
          {"serverID", "s1"},
          {"bindingName", "Authorization"},
          {"removeBinding", true}}},
        {"protect an entry",
         {},
         "tr[data-association='A2'] button[data-action='protect']",
         {{"kind", "wrap"}, {"serverID", "s2"}, {"findingID", "A2"}}},
        {"repair an entry",
         {},
         "tr[data-association='A3'] button[data-action='repair']",
         {{"kind", "wrap"}, {"serverID", "s2"}, {"findingID", "A3"}}},
        {"unprotect an entry",
         {},
         "tr[data-association='A3'] button[data-action='unprotect']",
         {{"kind", "unwrap"}, {"serverID", "s2"}, {"findingID", "A3"}}},
        {"protect a client",
         {},
         "section[data-server-id='s2'] button[data-action='protect-client'][data-client='claude']",
         {{"kind", "wrap"}, {"serverID", "s2"}, {"client", "claude"}}},
        {"enrol a client over HTTP",
         {},
         "section[data-server-id='s1'] button[data-action='enroll'][data-client='codex']",
         {{"kind", "enrollHTTP"}, {"serverID", "s1"}, {"client", "codex"}}},
        {"remove a managed entry",
         {},
         "tr[data-association='A1'] button[data-action='remove-entry']",
         {{"kind", "unwrap"}, {"serverID", "s1"}, {"client", "codex"}}},
        {"revoke a grant",
         {},
         "#grants tr[data-grant-id] button[data-action='revoke']",
         {{"kind", "revoke"}, {"grantID", grant.uppercaseString()}, {"transport", "streamable-http"}}},
    };
    for (const Control& control : controls) {
        SCOPED_TRACE(control.name);
        if (control.before) {
            // A failed ASSERT inside the function object leaves only that function; this wrapper
            // ends the test as well.
            ASSERT_NO_FATAL_FAILURE(control.before());
        }
        // The count is taken in a scope of its own so that the lock is free again before the
        // click. prepareOperation needs the same lock, and holding it here would keep the
        // operation from ever finishing.
        const std::size_t before = [&] {
            const std::lock_guard guard(lock);
            return prepared.size();
        }();
        ASSERT_TRUE(page.click(control.click)) << page.text("#servers").value_or("");
        // For the catalog row the callback returns "Applied catalog." and the page puts its own
        // "Applied: " before it, which gives "Applied: Applied catalog.".
        const std::string applied = "Applied: Applied " + control.request.value("kind", std::string()) + ".";
        // Waits for the discover button to be enabled as well, so the next row clicks on a page
        // that is done with this change.
        ASSERT_TRUE(page.waitFor("document.getElementById('change-state').textContent === " +
                                 testing::DevToolsBrowser::quoted(applied) +
                                 " && !document.getElementById('discover').disabled"))
            << page.text("#change").value_or("");
        EXPECT_EQ(page.text("#change-preview"), "Preview of " + control.request.value("kind", std::string()));
        const std::lock_guard guard(lock);
        // One click has to prepare exactly one operation, never two.
        ASSERT_EQ(prepared.size(), before + 1);
        json::Json sent = prepared.back();
        // A UUID means the same in either case, so the id is brought to upper case, as in the
        // expected request, before the two are compared.
        if (sent.contains("grantID")) {
            std::string id = sent["grantID"].get<std::string>();
            std::ranges::transform(id, id.begin(), [](unsigned char c) { return std::toupper(c); });
            sent["grantID"] = id;
        }
        EXPECT_EQ(sent, control.request);
    }

    // A change the person cancels in the app says so and applies nothing.
    confirm = false;
    ASSERT_TRUE(page.click("section[data-server-id='s2'] button[data-action='catalog']"));
    // Only the beginning of the sentence is compared; the reason that may follow it is left open.
    ASSERT_TRUE(
        page.waitFor("document.getElementById('change-state').textContent.indexOf('Not applied') === 0"))
        << page.text("#change").value_or("");
    EXPECT_EQ(page.text("#status"), "Change not applied.");
}

// A recorded catalog reads as recorded, and a reload says why the page
// needs a new link.
TEST_F(MCPPortalInBrowser, ARecordedCatalogReadsAsRecordedAndAReloadSaysWhyItNeedsANewLink) {
    const std::optional<fs::path> browser = chromium();
    if (!browser) {
        GTEST_SKIP() << "Debian's chromium is not installed";
    }
    MCPManagerRuntimeDependencies dependencies = sampleDependencies();
    dependencies.registrySnapshot = [] {
        MCPRegistrySnapshot snapshot;
        MCPServerSnapshot server;
        server.id = "s1";
        server.identity = {"/home/dev/app", "docs"};
        server.displayName = "docs";
        server.transport = MCPUpstreamTransport::streamableHTTP;
        server.catalogQuality = "recorded";
        snapshot.servers.push_back(server);
        return snapshot;
    };
    dependencies.managementAudit = std::make_shared<KeptNowhere>();
    PortalOnItsPort portal(dependencies);
    ASSERT_TRUE(portal.bound()) << "127.0.0.1:8787 is held in the test's own network";
    testing::DevToolsBrowser page(*browser, portal.server().makeBootstrapURL(),
                                  fs::path(::testing::TempDir()) / "chromium-reload");
    ASSERT_TRUE(page.started());
    ASSERT_TRUE(page.attachToPage("http://127.0.0.1:8787/"));
    ASSERT_TRUE(page.waitFor("document.getElementById('status').textContent === '1 MCP server.'"))
        << page.text("#status").value_or("");
    // For this HTTP server the catalog's sentence is the sixth fact; for the stdio server of the
    // controls test it is the fifth. A fact added to the page moves these positions.
    EXPECT_EQ(page.text("section[data-server-id='s1'] .facts dd:nth-of-type(6)"),
              "The catalog is recorded. Record it again after the server's tools change.");

    // The first load has already dropped the capability from the address, so the reloaded page has
    // nothing left to sign in with and must explain that.
    ASSERT_TRUE(page.send("Page.reload", json::Json::object(), true));
    EXPECT_TRUE(
        page.waitFor("document.getElementById('status').textContent.indexOf('Reloading the page ended "
                     "its sign-in') === 0"))
        << page.text("#status").value_or("");
}

// A server's call counter follows its calls while the page is open, and
// what the person typed meanwhile stays.
TEST_F(MCPPortalInBrowser, TheCallCounterFollowsCallsWithoutDrawingThePageAnew) {
    const std::optional<fs::path> browser = chromium();
    if (!browser) {
        GTEST_SKIP() << "Debian's chromium is not installed";
    }
    // Shared with the registry callback, which the server may run on another thread while the test
    // raises the number; hence atomic.
    auto calls = std::make_shared<std::atomic<int>>(0);
    MCPManagerRuntimeDependencies dependencies = sampleDependencies();
    dependencies.registrySnapshot = [calls] {
        MCPRegistrySnapshot snapshot;
        MCPServerSnapshot server;
        server.id = "s1";
        server.identity = {"/home/dev/app", "docs"};
        server.displayName = "docs";
        server.transport = MCPUpstreamTransport::streamableHTTP;
        // Every read of the registry reports the number as it stands at that moment.
        server.observedCallCount = calls->load();
        snapshot.servers.push_back(server);
        snapshot.workspaces = {{"w1", "/home/dev/app"}};
        return snapshot;
    };
    dependencies.managementAudit = std::make_shared<KeptNowhere>();
    PortalOnItsPort portal(dependencies);
    ASSERT_TRUE(portal.bound()) << "127.0.0.1:8787 is held in the test's own network";
    testing::DevToolsBrowser page(*browser, portal.server().makeBootstrapURL(),
                                  fs::path(::testing::TempDir()) / "chromium-counters");
    ASSERT_TRUE(page.started());
    ASSERT_TRUE(page.attachToPage("http://127.0.0.1:8787/"));
    ASSERT_TRUE(page.waitFor("document.getElementById('status').textContent === '1 MCP server.'"))
        << page.text("#status").value_or("");
    const std::string counter = "section[data-server-id='s1'] dd[data-fact='calls']";
    EXPECT_EQ(page.text(counter), "0");
    // Text left unsent in the form: redrawing the whole page for a new count would wipe it.
    ASSERT_TRUE(page.type("#declare-name", "half typed"));
    *calls = 3;
    // Nothing is clicked between the new number and this wait, so the page has to ask for it by
    // itself.
    EXPECT_TRUE(page.waitFor("document.querySelector(\"" + counter + "\").textContent === '3'"))
        << page.text(counter).value_or("");
    // Looked at only after the counter has changed, that is, after the update that could have
    // cleared the field.
    EXPECT_TRUE(page.waitFor("document.getElementById('declare-name').value === 'half typed'"));
}

} // namespace
} // namespace quorvel
