#include "LoopbackListener.hpp"
#include "MCPPortalTestSupport.hpp"
#include "Platform/Files/Json.hpp"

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

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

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
    explicit OneShotHTTPServer(MCPPortalRouter& router) : router_(router) {}
    bool bound() const { return listener_.listening(); }
    std::vector<MCPPortalRequest> requests() {
        const std::lock_guard guard(lock_);
        return requests_;
    }

private:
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
    void answer(int connection) {
        std::string data;
        std::size_t headEnd;
        while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
            if (!readMore(connection, data)) {
                return;
            }
        }
        MCPPortalRequest request;
        std::size_t lineEnd = data.find("\r\n");
        const std::string requestLine = data.substr(0, lineEnd);
        request.method = requestLine.substr(0, requestLine.find(' '));
        request.uri =
            requestLine.substr(request.method.size() + 1, requestLine.rfind(' ') - request.method.size() - 1);
        std::size_t bodyLength = 0;
        while (lineEnd < headEnd) {
            const std::size_t next = data.find("\r\n", lineEnd + 2);
            const std::string line = data.substr(lineEnd + 2, next - lineEnd - 2);
            const std::size_t colon = line.find(':');
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            request.headers.emplace_back(line.substr(0, colon), value);
            if (line.substr(0, colon) == "Content-Length") {
                bodyLength = std::stoul(value);
            }
            lineEnd = next;
        }
        while (data.size() < headEnd + 4 + bodyLength) {
            if (!readMore(connection, data)) {
                return;
            }
        }
        request.body = data.substr(headEnd + 4, bodyLength);
        {
            const std::lock_guard guard(lock_);
            requests_.push_back(request);
        }
        const MCPPortalResponse response = router_.handle(request);
        std::string out =
            "HTTP/1.1 " + std::to_string(response.status.code) + " " + response.status.reason + "\r\n";
        for (const auto& [name, value] : response.headers) {
            if (name != "Cache-Control") {
                out += name + ": " + value + "\r\n";
            }
        }
        out += "Content-Length: " + std::to_string(response.body.size()) +
               "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + response.body;
        for (std::size_t sent = 0; sent < out.size();) {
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
    // The page's origin fixes the port, and the other browser test may hold
    // it for a few seconds: wait for it rather than skip.
    testing::LoopbackListener listener_{
        [this](int connection) { answer(connection); },
        {.port = 8787, .backlog = 16, .waitForPort = std::chrono::seconds(60)}};
};

std::optional<fs::path> chromium() {
    for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
        if (::access(candidate, X_OK) == 0) {
            return fs::path(candidate);
        }
    }
    return std::nullopt;
}

// Runs the browser to the end (at most a minute) with its output in files.
int runBrowser(const fs::path& browser, const std::vector<std::string>& extra, const fs::path& out,
               const fs::path& err) {
    std::vector<std::string> arguments = {"/usr/bin/timeout",
                                          "60",
                                          browser.string(),
                                          "--headless",
                                          "--no-sandbox",
                                          "--disable-gpu",
                                          "--no-first-run",
                                          "--enable-logging=stderr",
                                          "--user-data-dir=" +
                                              (fs::path(::testing::TempDir()) / "chromium").string(),
                                          "--virtual-time-budget=10000"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The installed page over a registry of two servers, one of them named
// like markup; `registryReads`, when given, counts the registry's reads.
MCPManagerRuntimeDependencies sampleDependencies(std::shared_ptr<std::atomic<int>> registryReads = {}) {
    MCPManagerRuntimeDependencies dependencies;
    dependencies.registrySnapshot = [registryReads] {
        if (registryReads) {
            ++*registryReads;
        }
        MCPRegistrySnapshot snapshot;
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
    dependencies.loadHTTPActivity = [](const MCPActivityQuery&) { return MCPActivityPage{}; };
    return dependencies;
}

std::unique_ptr<MCPPortalRouter> sampleRouter(const std::shared_ptr<MCPPortalSessionStore>& sessions) {
    return std::make_unique<MCPPortalRouter>(sampleDependencies(), sessions);
}

// The portal's own server on the port that the page's origin names. The
// other portal tests may hold the port for a few seconds: wait for it
// rather than skip.
class PortalOnItsPort {
public:
    explicit PortalOnItsPort(MCPManagerRuntimeDependencies dependencies) : server_(std::move(dependencies)) {
        if (!testing::waitUntilFree(8787)) {
            return;
        }
        try {
            server_.start("127.0.0.1", 8787);
            bound_ = true;
        } catch (const std::system_error&) {
        }
    }
    ~PortalOnItsPort() { server_.stop(); }
    PortalOnItsPort(const PortalOnItsPort&) = delete;
    PortalOnItsPort& operator=(const PortalOnItsPort&) = delete;

    bool bound() const { return bound_; }
    MCPManagerPortalServer& server() { return server_; }

private:
    MCPManagerPortalServer server_;
    bool bound_ = false;
};

TEST(MCPPortalInBrowser, ThePageTradesItsCapabilityAndListsTheRegistry) {
    const std::optional<fs::path> browser = chromium();
    if (!browser) {
        GTEST_SKIP() << "Debian's chromium is not installed";
    }
    const auto sessions = std::make_shared<MCPPortalSessionStore>();
    const std::unique_ptr<MCPPortalRouter> router = sampleRouter(sessions);
    OneShotHTTPServer server(*router);
    if (!server.bound()) {
        GTEST_SKIP() << "127.0.0.1:8787 is held by another process";
    }

    const fs::path folder = ::testing::TempDir();
    const std::string capability = sessions->issueCapability(MCPPortalSessionStore::continuousNow());
    const std::string address = "http://127.0.0.1:8787/#bootstrap=" + capability;
    ASSERT_EQ(runBrowser(*browser, {"--dump-dom", address}, folder / "dom.html", folder / "browser.log"), 0)
        << readText(folder / "browser.log");
    const std::string dom = readText(folder / "dom.html");
    const std::string log = readText(folder / "browser.log");

    EXPECT_NE(dom.find("<p id=\"status\" role=\"status\" class=\"\">2 MCP servers.</p>"), std::string::npos)
        << dom;
    // Server text shows as text, never as markup.
    EXPECT_NE(dom.find("<td>Docs &lt;b&gt;search&lt;/b&gt;</td>"), std::string::npos) << dom;
    EXPECT_NE(dom.find("<td>streamable-http</td>"), std::string::npos) << dom;
    EXPECT_NE(dom.find("<li>/home/dev/app</li>"), std::string::npos) << dom;
    EXPECT_EQ(log.find("Content Security Policy"), std::string::npos) << log;
    EXPECT_EQ(log.find("Refused to"), std::string::npos) << log;

    const std::vector<MCPPortalRequest> requests = server.requests();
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
    EXPECT_NE(readText(folder / "again.html").find("This portal link was already used or has expired."),
              std::string::npos);

    if (const char* keep = std::getenv("QUORVEL_PORTAL_SCREENSHOT")) {
        const std::string fresh = "http://127.0.0.1:8787/#bootstrap=" +
                                  sessions->issueCapability(MCPPortalSessionStore::continuousNow());
        ASSERT_EQ(runBrowser(*browser, {"--screenshot=" + std::string(keep), "--window-size=1000,640", fresh},
                             folder / "shot.log", folder / "shot.err"),
                  0);
    }
}

// A browser driven over its DevTools pipe: commands go to its fd 3,
// answers and events come from its fd 4, each message ended by a NUL.
class DevToolsBrowser {
public:
    DevToolsBrowser(const fs::path& browser, const std::string& address) {
        int toBrowser[2];
        int fromBrowser[2];
        if (::pipe2(toBrowser, O_CLOEXEC) != 0 || ::pipe2(fromBrowser, O_CLOEXEC) != 0) {
            return;
        }
        std::vector<std::string> arguments = {
            browser.string(),
            "--headless",
            "--no-sandbox",
            "--disable-gpu",
            "--no-first-run",
            "--remote-debugging-pipe",
            "--user-data-dir=" + (fs::path(::testing::TempDir()) / "chromium-devtools").string(),
            address};
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, toBrowser[0], 3);
        posix_spawn_file_actions_adddup2(&actions, fromBrowser[1], 4);
        started_ = ::posix_spawn(&child_, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(toBrowser[0]);
        ::close(fromBrowser[1]);
        commands_ = toBrowser[1];
        answers_ = fromBrowser[0];
    }
    ~DevToolsBrowser() {
        if (started_) {
            (void)send("Browser.close");
            ::close(commands_);
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
        ::close(answers_);
    }
    bool started() const { return started_; }

    // The command's result, or none when the browser stops answering.
    std::optional<json::Json> send(const std::string& method) {
        const int id = ++lastID_;
        const std::string message = "{\"id\":" + std::to_string(id) + ",\"method\":\"" + method + "\"}";
        if (::write(commands_, message.c_str(), message.size() + 1) !=
            static_cast<ssize_t>(message.size() + 1)) {
            return std::nullopt;
        }
        for (;;) {
            std::size_t end;
            while ((end = buffer_.find('\0')) == std::string::npos) {
                pollfd ready{answers_, POLLIN, 0};
                char chunk[65536];
                if (::poll(&ready, 1, 30'000) <= 0) {
                    return std::nullopt;
                }
                const ssize_t got = ::read(answers_, chunk, sizeof chunk);
                if (got <= 0) {
                    return std::nullopt;
                }
                buffer_.append(chunk, static_cast<std::size_t>(got));
            }
            const std::optional<json::Json> answer = json::tryParse(std::string_view(buffer_).substr(0, end));
            buffer_.erase(0, end + 1);
            if (answer && answer->is_object() && answer->contains("id") && answer->at("id") == id) {
                if (!answer->contains("result")) {
                    return std::nullopt;
                }
                return answer->at("result");
            }
        }
    }

private:
    pid_t child_ = -1;
    bool started_ = false;
    int commands_ = -1;
    int answers_ = -1;
    int lastID_ = 0;
    std::string buffer_;
};

TEST(MCPPortalInBrowser, TheFragmentGoesAndTheCookieStaysWithTheAPI) {
    const std::optional<fs::path> browser = chromium();
    if (!browser) {
        GTEST_SKIP() << "Debian's chromium is not installed";
    }
    const auto registryReads = std::make_shared<std::atomic<int>>(0);
    PortalOnItsPort portal(sampleDependencies(registryReads));
    if (!portal.bound()) {
        GTEST_SKIP() << "127.0.0.1:8787 is held by another process";
    }
    DevToolsBrowser devTools(*browser, portal.server().makeBootstrapURL());
    ASSERT_TRUE(devTools.started());

    // Waits for the page's registry call, which the portal answers only
    // with the session's cookie and proof, for at most half a minute of a
    // slow browser's start.
    const auto registryLoaded = [&] { return registryReads->load() > 0; };
    std::string pageAddress;
    for (int attempt = 0; attempt < 600; ++attempt) {
        const std::optional<json::Json> targets = devTools.send("Target.getTargets");
        ASSERT_TRUE(targets) << "the browser stopped answering";
        for (const json::Json& target : targets->at("targetInfos")) {
            if (target.at("type") == "page") {
                pageAddress = std::string(target.at("url").get<json::JsonString>());
            }
        }
        if (registryLoaded() && pageAddress.find('#') == std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(registryLoaded());
    EXPECT_EQ(pageAddress, "http://127.0.0.1:8787/");

    const std::optional<json::Json> cookies = devTools.send("Storage.getCookies");
    ASSERT_TRUE(cookies);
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

} // namespace
} // namespace quorvel
