/*
 * Lets gtest cases drive the HTTP proxy over loopback connections while the test decides what
 * stands behind it. RouterFixture builds the router's dependencies from its own fields and a
 * scripted authority, starts the proxy on a port the system picks, and sends requests with its own
 * client. A request goes from send through proxy and router, which call back into the fixture for
 * the registry, the authority and the activity list. These callbacks run beside the test's thread,
 * so shared fields sit behind a mutex or are atomic, and the proxy must stop before the fixture
 * goes. Tests that need a real tool answer call startUpstream first.
 */
#pragma once

#include "LoopbackPortHolder.hpp"
#include "MCPHTTPTestSupport.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Net/HTTPClient.hpp"
#include "Platform/Process/Process.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPProxyServer.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPRouter.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvel::testing {

namespace json = platform::json;

// One whole answer of the proxy.
struct ProxyReply {
    int status = 0;
    MCPHTTPHeaders headers;
    std::string body;
    // The body ended as announced, not cut off.
    bool complete = false;

    // A missing header and one sent empty both read as an empty string; look into headers itself
    // where the difference matters.
    std::string header(std::string_view name) const {
        return std::string(platform::net::headerValue(headers, name).value_or(""));
    }
    // A body that does not parse gives a null value rather than an exception, so the test's own
    // comparison reports it.
    json::Json json() const { return json::tryParse(body).value_or(json::Json()); }
};

// An upstream MCP server of the tests (SDK, streamable HTTP) in a process
// of its own; "json" answers with plain bodies, "sse" with event streams.
class TestUpstream {
public:
    // Without node the constructor returns early: there is no process and port() stays 0. Callers
    // therefore check the port before they use the url.
    TestUpstream(const std::filesystem::path& sdk, const std::string& mode, std::filesystem::path log)
        : log_(std::move(log)) {
        const auto node = platform::findExecutable("node");
        if (!node) {
            return;
        }
        platform::ProcessLaunch launch;
        launch.executable = *node;
        // The script takes these by position: the SDK's folder, the way to answer, and the file
        // that authorizations() reads back.
        launch.arguments = {QUORVEL_TEST_DATA_DIR "/mcp-http-upstream.mjs", sdk.string(), mode,
                            log_.string()};
        // The port comes back through the reference. Its default of 0 was set before this body
        // ran, so 0 still means that no port was reported.
        process_ = launchReportingPort(std::move(launch), port_);
    }
    // Closing standard input gives the script five seconds to end by itself, then it is killed.
    // The second wait collects the killed process, so the child does not outlive this object.
    ~TestUpstream() {
        if (process_) {
            process_->closeStandardInput();
            if (!process_->waitUntilExit(std::chrono::seconds(5))) {
                process_->kill();
                process_->waitUntilExit();
            }
        }
    }
    TestUpstream(const TestUpstream&) = delete;
    TestUpstream& operator=(const TestUpstream&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp"; }
    // Every "Authorization" value the upstream received, in order.
    std::vector<std::string> authorizations() const {
        // The log is read from its start at each call, so a later call sees what was added since.
        // A log that does not exist yet gives an empty list, as the stream fails to open and the
        // loop does not run.
        std::vector<std::string> lines;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

private:
    std::filesystem::path log_;
    std::unique_ptr<platform::Process> process_;
    std::uint16_t port_ = 0;
};

// The report of a stock SDK client that connected to `url` with the bearer
// token and ran the steps (data/mcp-http-client.mjs); {} when it did not run.
inline json::Json runStockClient(const std::filesystem::path& sdk, const std::string& url,
                                 const std::string& token, const std::string& steps) {
    platform::ProcessLaunch launch;
    // If node is not found a fixed path is tried, so that the failure shows in the expectation on
    // the run below instead of in an empty optional here.
    launch.executable = platform::findExecutable("node").value_or("/usr/bin/node");
    launch.arguments = {QUORVEL_TEST_DATA_DIR "/mcp-http-client.mjs", sdk.string(), url, token, steps};
    // Both streams are piped because the report is parsed from standard output, and standard error
    // is printed next to it when the client did not connect.
    launch.standardOutput = platform::StandardStream::pipe;
    launch.standardError = platform::StandardStream::pipe;
    platform::ProcessRunOptions options;
    options.timeout = std::chrono::seconds(60);
    std::error_code error;
    const auto result = platform::runProcess(launch, options, error);
    // A fatal assertion cannot be used in a function that returns a value. The failure is noted
    // here and the caller still gets an object it can query.
    EXPECT_TRUE(result && !result->timedOut) << error.message();
    if (!result) {
        return json::Json::object();
    }
    const auto report = json::tryParse(result->standardOutput);
    EXPECT_TRUE(report && report->value("connected", false))
        << result->standardOutput << result->standardError;
    // Output that is not JSON becomes an empty object, from which stepsOf makes an empty list.
    return report.value_or(json::Json::object());
}

// A report without steps gives an empty list, so a test has to assert the size before it indexes a
// step.
inline std::vector<json::Json> stepsOf(const json::Json& report) {
    // The array is held in a local because both iterators below must belong to the same living
    // object.
    const json::Json all = report.value("steps", json::Json::array());
    return {all.begin(), all.end()};
}

// The HTTP authority as a script: tokens "good-token" and
// "good-token-<n>" authenticate principal 0 and n of the test server; every
// authorisation leases one grant per session with a credential header,
// and validity holds until the grant is revoked. Tests change the answers
// through `override`.
class ScriptedAuthority {
public:
    using Override = std::function<std::optional<MCPHTTPAuthorityReply>(const MCPHTTPAuthorityCommand&)>;

    static constexpr std::string_view kUpstreamSecret = "upstream-secret-42";

    ScriptedAuthority(std::string serverID, MCPServerIdentity identity)
        : serverID_(std::move(serverID)), identity_(std::move(identity)) {}

    // The first request for a number makes its principal and later ones return the same, so a test
    // can compare identities across sessions. It takes the mutex itself and must not be called
    // with it held.
    MCPHTTPPrincipal principal(int number) {
        std::lock_guard lock(mutex_);
        auto found = principals_.find(number);
        if (found == principals_.end()) {
            MCPHTTPPrincipal principal{
                platform::Uuid::random(),
                MCPHTTPAssociationBinding{serverID_, identity_, MCPClientConfigSource::claude},
                platform::Uuid::random()};
            found = principals_.emplace(number, principal).first;
        }
        return found->second;
    }

    // Each command is logged first, then offered to the override, and answered by the script when
    // the override returns nothing. A command without a branch below is answered with just valid
    // set to true.
    MCPHTTPAuthorityReply operator()(const MCPHTTPAuthorityCommand& command) {
        Override hook;
        {
            // The hook is copied under the lock and run after it is released. It may thus block,
            // or call commands() or principal(), without a deadlock on this mutex, which is not
            // recursive.
            std::lock_guard lock(mutex_);
            commands_.push_back(command);
            hook = override_;
            changed_.notify_all();
        }
        if (hook) {
            if (auto reply = hook(command)) {
                return *reply;
            }
        }
        MCPHTTPAuthorityReply reply;
        reply.valid = true;
        if (const auto* authenticate = std::get_if<MCPHTTPAuthorityCommand::Authenticate>(&command.value)) {
            // No lock is held in this branch, since principal() below takes it.
            if (authenticate->serverID != serverID_ || !authenticate->token.starts_with("good-token")) {
                throw MCPManagementError(MCPManagementError::Case::denied);
            }
            // The prefix is 10 characters long. "good-token" leaves nothing and means principal 0;
            // "good-token-3" leaves "-3", and dropping the dash gives 3.
            const std::string rest = authenticate->token.substr(10);
            reply.principal = principal(rest.empty() ? 0 : std::stoi(rest.substr(1)));
        } else if (const auto* call = toolCall(command)) {
            std::lock_guard lock(mutex_);
            auto found = grants_.find(call->sessionID);
            // The grant is made at a session's first tool call and reused by the later ones, so
            // its id, revision and end stay as they were then.
            if (found == grants_.end()) {
                MCPHTTPGrantSummary grant{platform::Uuid::random(),
                                          call->principal,
                                          call->sessionID,
                                          call->revision,
                                          std::chrono::system_clock::now() + lifetime_,
                                          {},
                                          std::nullopt,
                                          std::nullopt};
                found = grants_.emplace(call->sessionID, grant).first;
            }
            // The lease lists the bare secret and the full header value as separate secrets,
            // beside the header that carries them.
            const std::string value = "Bearer " + std::string(kUpstreamSecret);
            reply.lease = MCPHTTPLease{
                found->second, {{"Authorization", value}}, {std::string(kUpstreamSecret), value}};
        } else if (const auto* validate = std::get_if<MCPHTTPAuthorityCommand::Validate>(&command.value)) {
            std::lock_guard lock(mutex_);
            // Validity depends on the revoked set alone. An id that no grant ever had counts as
            // valid, and the grant's end time is not looked at.
            reply.valid = !revoked_.contains(validate->grantID);
        } else if (const auto* revoke = std::get_if<MCPHTTPAuthorityCommand::Revoke>(&command.value)) {
            std::lock_guard lock(mutex_);
            // A revoke that names no grant is logged but leaves the set unchanged.
            if (revoke->grantID) {
                revoked_.insert(*revoke->grantID);
            }
        }
        return reply;
    }

    // Replaces the former hook. A command that has already copied the old one still finishes with
    // it.
    void setOverride(Override hook) {
        std::lock_guard lock(mutex_);
        override_ = std::move(hook);
    }
    // Applies to grants made from now on; a session that already has one keeps its end time.
    void setLifetime(std::chrono::seconds lifetime) {
        std::lock_guard lock(mutex_);
        lifetime_ = lifetime;
    }
    // Revokes from the test's side. No command is logged, so neither revocations() nor
    // awaitRevocation() sees it, and the next validation of the grant turns out invalid.
    void revoke(const platform::Uuid& grantID) {
        std::lock_guard lock(mutex_);
        revoked_.insert(grantID);
    }

    // Returns a copy, so the caller can go through it while the proxy adds more commands.
    std::vector<MCPHTTPAuthorityCommand> commands() const {
        std::lock_guard lock(mutex_);
        return commands_;
    }
    // The grant ids named by `revoke` commands so far.
    std::vector<platform::Uuid> revocations() const {
        std::vector<platform::Uuid> ids;
        for (const auto& command : commands()) {
            if (const auto* revoke = std::get_if<MCPHTTPAuthorityCommand::Revoke>(&command.value)) {
                // A revoke without a grant still gets an entry, with a default id, so the length
                // equals the number of revoke commands.
                ids.push_back(revoke->grantID.value_or(platform::Uuid{}));
            }
        }
        return ids;
    }
    // Waits up to five seconds for a `revoke` of the grant.
    bool awaitRevocation(const platform::Uuid& grantID) {
        std::unique_lock lock(mutex_);
        // The condition is checked before the first wait, so a revoke that came earlier counts
        // too. It reads commands_ directly because commands() would lock the same mutex again.
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
            for (const auto& command : commands_) {
                const auto* revoke = std::get_if<MCPHTTPAuthorityCommand::Revoke>(&command.value);
                if (revoke && revoke->grantID == grantID) {
                    return true;
                }
            }
            return false;
        });
    }
    // Empty until the session has made a tool call that the script answered. A revoked grant is
    // still returned.
    std::optional<MCPHTTPGrantSummary> grantOf(const std::string& sessionID) const {
        std::lock_guard lock(mutex_);
        const auto found = grants_.find(sessionID);
        return found == grants_.end() ? std::nullopt : std::optional(found->second);
    }

    // Both kinds of authorisation convert to the same base pointer, so one branch can serve them.
    // It is null for other commands and points into the command, which has to outlive it.
    static const MCPHTTPAuthorityCommand::ToolCall* toolCall(const MCPHTTPAuthorityCommand& command) {
        if (const auto* authorize = std::get_if<MCPHTTPAuthorityCommand::Authorize>(&command.value)) {
            return authorize;
        }
        return std::get_if<MCPHTTPAuthorityCommand::AuthorizeExisting>(&command.value);
    }

private:
    std::string serverID_;
    MCPServerIdentity identity_;
    // Guards every field below it except the condition variable. It is mutable so that the const
    // readers can lock it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int, MCPHTTPPrincipal> principals_;
    std::map<std::string, MCPHTTPGrantSummary> grants_;
    std::set<platform::Uuid> revoked_;
    std::vector<MCPHTTPAuthorityCommand> commands_;
    std::chrono::seconds lifetime_{3600};
    Override override_;
};

// The proxy with the app's router on a port of its own, over a registry of
// one HTTP server, the scripted authority and a list of activity records.
class RouterFixture : public ::testing::Test {
protected:
    static inline const std::string kServerID = "5f1c0a7e9b2d4c6e8a0b1c2d3e4f5a6b";
    static inline const MCPServerIdentity kIdentity{"/home/dev/shop", "shop"};

    static std::filesystem::path peers() { return QUORVEL_NPM_PEERS; }
    static std::filesystem::path sdk() { return peers() / "node_modules/@modelcontextprotocol/sdk"; }

    void SetUp() override {
        server_.id = kServerID;
        server_.identity = kIdentity;
        server_.displayName = "Shop";
        server_.transport = MCPUpstreamTransport::streamableHTTP;
        server_.endpointLabel = "http://127.0.0.1:9/mcp";
        // "danger" stands in both lists, so its fate shows which list the router puts first.
        server_.policy.allow = {"echo", "sum", "slow", "whoami", "moved", "danger"};
        server_.policy.deny = {"danger"};
        server_.authorizationRevision = "rev-1";
        MCPManagerRuntimeDependencies dependencies;
        // The snapshot is built anew at each call, so a change a test makes to server_ under the
        // mutex is seen at the router's next read.
        dependencies.registrySnapshot = [this] {
            std::lock_guard lock(mutex_);
            if (registryFails_) {
                throw std::runtime_error("registry unreadable");
            }
            MCPRegistrySnapshot snapshot;
            snapshot.servers = {server_};
            return snapshot;
        };
        dependencies.mcpAccessEnabled = [this] { return accessEnabled_.load(); };
        dependencies.httpAuthority = [this](const MCPHTTPAuthorityCommand& command) {
            return authority_(command);
        };
        dependencies.recordHTTPActivity = [this](const MCPHTTPActivityEvent& event) {
            std::lock_guard lock(mutex_);
            if (activityFails_) {
                throw std::runtime_error("activity store unavailable");
            }
            activity_.push_back(event);
        };
        // The router's clock is the real one plus an offset in seconds. Setting clockOffset_ to 60
        // makes it a minute later at once, without a wait.
        router_ = std::make_shared<MCPHTTPRouter>(dependencies, [this] {
            return std::chrono::steady_clock::now() + std::chrono::seconds(clockOffset_.load());
        });
        proxy_ = std::make_unique<MCPHTTPProxyServer>(router_);
        // Port 0 lets the system choose a free port, so the number can be read only after the
        // start.
        proxy_->start("127.0.0.1", 0);
        port_ = proxy_->port();
    }

    void TearDown() override {
        // The dependencies capture this fixture by pointer, so the proxy is stopped while the
        // fields they use still exist.
        if (proxy_) {
            proxy_->stop();
        }
    }

    // Starts an upstream of the SDK and points the server row at it.
    bool startUpstream(const std::string& mode) {
        // False means that the upstream cannot run here, and the server row then keeps its former
        // endpoint.
        if (!std::filesystem::exists(sdk()) || !platform::findExecutable("node")) {
            return false;
        }
        upstream_ = std::make_unique<TestUpstream>(
            sdk(), mode,
            std::filesystem::temp_directory_path() /
                ("upstream-" + platform::Uuid::random().uppercaseString() + ".log"));
        // The random part of the log's name keeps the authorizations of one upstream apart from
        // those of another.
        if (upstream_->port() == 0) {
            return false;
        }
        std::lock_guard lock(mutex_);
        server_.endpointLabel = upstream_->url();
        return true;
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string path() const { return "/mcp/" + kServerID; }

    ProxyReply send(const std::string& method, const std::string& body, MCPHTTPHeaders extra = {},
                    std::optional<std::string> sessionID = std::nullopt,
                    const std::string& token = "good-token") {
        MCPHTTPHeaders headers = {
            {"Host", host()}, {"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
        if (sessionID) {
            headers.emplace_back("MCP-Session-Id", *sessionID);
        }
        // Extra headers are appended and do not replace the defaults: an extra "Content-Type"
        // makes two entries of that name in the list.
        headers.insert(headers.end(), extra.begin(), extra.end());
        platform::net::HTTPClientRequest request;
        request.method = method;
        request.url = "http://" + host() + path();
        request.headers = std::move(headers);
        request.body = bytesOf(body);
        std::error_code error;
        auto exchange = client_.send(request, error);
        ProxyReply reply;
        // A request that got no answer returns status 0, which no HTTP reply has.
        if (error || !exchange) {
            return reply;
        }
        reply.status = exchange->head().status;
        reply.headers = exchange->head().headers;
        std::vector<std::uint8_t> chunk;
        // An empty chunk marks the proper end of the body. If a read fails instead, the loop ends
        // with complete still false and the bytes received so far kept.
        while (!exchange->read(chunk)) {
            if (chunk.empty()) {
                reply.complete = true;
                break;
            }
            reply.body.append(chunk.begin(), chunk.end());
        }
        return reply;
    }

    ProxyReply post(const std::string& sessionID, const std::string& body, MCPHTTPHeaders extra = {}) {
        return send("POST", body, std::move(extra), sessionID);
    }

    static std::string initializeBody(const std::string& version = "2025-06-18", int id = 1) {
        return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
               R"(,"method":"initialize","params":{"protocolVersion":")" + version +
               R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
    }

    // A new session of principal `number`; empty when refused.
    std::string openSession(int number = 0) {
        const auto reply = send("POST", initializeBody(), {}, std::nullopt,
                                number == 0 ? "good-token" : "good-token-" + std::to_string(number));
        // A 200 without the session header also gives an empty string, so a test should check that
        // the id is not empty.
        return reply.status == 200 ? reply.header("MCP-Session-Id") : std::string();
    }

    // The id and the arguments go in as raw JSON: pass 7 for a number, but include the quotes for
    // a string id.
    static std::string call(const std::string& id, const std::string& tool,
                            const std::string& arguments = "{}") {
        return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":")" + tool +
               R"(","arguments":)" + arguments + "}}";
    }

    std::vector<MCPHTTPActivityEvent> activity() {
        std::lock_guard lock(mutex_);
        return activity_;
    }
    // (tool, outcome, reason) of every record, in order.
    std::vector<std::string> activityLines() {
        std::vector<std::string> lines;
        for (const auto& event : activity()) {
            // The reason is added only when there is one, so a line has two words or more.
            lines.push_back(event.toolName + " " + std::string(rawValue(event.outcome)) +
                            (event.reasonCode ? " " + *event.reasonCode : ""));
        }
        return lines;
    }
    // Waits up to five seconds for the records to become `expected`.
    std::vector<std::string> awaitActivity(const std::vector<std::string>& expected) {
        // On a timeout the last lines read are returned, so the caller's comparison prints what
        // was really recorded. Do not hold mutex_ here, as activity() locks it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        auto lines = activityLines();
        while (lines != expected && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            lines = activityLines();
        }
        return lines;
    }

    // The records grouped by tool, each group in the order recorded.
    static std::map<std::string, std::vector<std::string>> perTool(const std::vector<std::string>& lines) {
        std::map<std::string, std::vector<std::string>> grouped;
        for (const std::string& line : lines) {
            // The key is the text before the first space, so a line that begins with "sum " goes
            // under "sum".
            grouped[line.substr(0, line.find(' '))].push_back(line);
        }
        return grouped;
    }
    // As awaitActivity, for calls made one after another: a call's outcome
    // is recorded once its answer has gone out, so the client's next call
    // may be recorded as started before it.
    std::map<std::string, std::vector<std::string>>
    awaitActivityPerTool(const std::vector<std::string>& expected) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        auto lines = perTool(activityLines());
        // Both sides are grouped before they are compared. The order echo start, sum start, echo
        // end, sum end then equals echo start, echo end, sum start, sum end.
        while (lines != perTool(expected) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            lines = perTool(activityLines());
        }
        return lines;
    }

    static std::string refusalBody(int code, const std::string& id) {
        // The result is compared as text, so the keys stand in alphabetical order. The id is raw
        // JSON here as well.
        return R"({"error":{"code":)" + std::to_string(code) +
               R"(,"message":"MCP request was rejected"},"id":)" + id + R"(,"jsonrpc":"2.0"})";
    }

    // Guards the server row, the two failure switches and the activity list. The authority has a
    // mutex of its own.
    std::mutex mutex_;
    MCPServerSnapshot server_;
    bool registryFails_ = false;
    bool activityFails_ = false;
    std::vector<MCPHTTPActivityEvent> activity_;
    std::atomic<bool> accessEnabled_{true};
    std::atomic<long> clockOffset_{0};
    ScriptedAuthority authority_{kServerID, kIdentity};
    std::shared_ptr<MCPHTTPRouter> router_;
    std::unique_ptr<MCPHTTPProxyServer> proxy_;
    std::uint16_t port_ = 0;
    platform::net::HTTPClientSession client_;
    std::unique_ptr<TestUpstream> upstream_;
};

} // namespace quorvel::testing
