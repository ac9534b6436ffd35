/*
 * Runs tool calls end to end, from a node client through the proxy and a real HTTP authority to a
 * node upstream, and checks who was asked, what was recorded and which credential went out. SetUp
 * writes a workspace, derives the server row from it, enrols one client for a token and starts the
 * proxy, whose callbacks lead back into the fixture. Tests start a client with that token and
 * compare its report with the lists the callbacks filled under mutex_. Settings such as the
 * grant's lifetime or the person's answer must be in place before the client starts. Where queued
 * records matter, queueRecords replaces the proxy first.
 */
#include "MCPHTTPRouterTestSupport.hpp"

#include "QuorvelBridgeHost/MCP/MCPHTTPAuthority.hpp"
#include "QuorvelBridgeHost/MCP/MCPHTTPAuthorityBlob.hpp"
#include "QuorvelBridgeHost/MCP/MCPHTTPAuthorityHookup.hpp"

#include "KeysteadBridge/MCP/Clients/MCPHTTPClientConfiguration.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPWorkspaceStore.hpp"
#include "KeysteadBridgeIPC/Client/BridgeReportQueue.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Keychain/Keychain.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
namespace json = platform::json;

// The whole road of a call: a stock client enrolled with the real HTTP
// authority on a test keychain, the proxy, and an SDK upstream declared in
// a workspace with a credential header from the vault.
class MCPHTTPRouterWithTheAuthority : public ::testing::Test {
protected:
    static constexpr std::string_view kVaultSecret = "vault-token-7";

    void SetUp() override {
        sdk_ = fs::path(QUORVEL_NPM_PEERS) / "node_modules/@modelcontextprotocol/sdk";
        // A skip ends SetUp here, but TearDown still runs, which is why it checks proxy_ for null.
        if (!fs::exists(sdk_) || !platform::findExecutable("node")) {
            GTEST_SKIP() << "node and the MCP SDK are not installed (scripts/install-deps.sh)";
        }
        // The root is the same path for each test, so whatever an earlier run left is removed
        // first.
        fs::remove_all(root_);
        fs::create_directories(workspace_ / ".quorvel");
        // The upstream starts before the workspace file is written, because the file must contain
        // the port it reported.
        upstream_ = std::make_unique<testing::TestUpstream>(sdk_, "json", root_ / "upstream.log");
        ASSERT_NE(upstream_->port(), 0) << "the test upstream did not start";
        // The stream is a temporary and closes at the end of this statement, so the whole file is
        // on disk when the definition is read below. The policy gives each kind one tool: echo is
        // allowed, whoami needs approval and sum is denied.
        std::ofstream(workspace_ / ".quorvel" / "workspace.json")
            << R"({"schemaVersion":3,"workspace":{"name":"Shop","quorvelFolder":"Shop"},"mcpUpstreams":[)"
            << R"({"name":"shop","transport":"http","url":")" << upstream_->url()
            << R"(","tools":{"allow":["echo"],"approve":["whoami"],"deny":["sum"]},)"
            << R"("credentialHeaders":[{"headerName":"Authorization","reference":"quorvel://api-key/Shop",)"
            << R"("format":"bearer"}]}]})";
        // The row's id, identity, policy and revision all come from this one definition. The
        // authority reads the same file through its own callback, so the two sides agree on the
        // server.
        const MCPServerDefinition definition =
            MCPWorkspaceStore::definition(MCPWorkspaceStore::resolvedRoot(workspace_).string(), "shop");
        identity_ = definition.identity;
        server_.id = MCPWorkspaceStore::serverID(identity_);
        server_.identity = identity_;
        server_.displayName = "shop";
        server_.transport = MCPUpstreamTransport::http;
        server_.endpointLabel = upstream_->url();
        server_.policy = definition.upstream.tools;
        server_.authorizationRevision = definition.revision;

        MCPHTTPAuthority::Dependencies bridge;
        bridge.storage = std::make_unique<MCPHTTPAuthorityBlob>(keychain_);
        // The workspace is read again at each call, so the authority works from the file as it is
        // at that moment.
        bridge.definition = [](const std::string& path, const std::string& name) {
            return MCPWorkspaceStore::definition(path, name);
        };
        // The vault's entry stays the same item between resolutions.
        bridge.items =
            [item = platform::Uuid::random()](const std::vector<MCPUpstreamCredentialHeader>& headers) {
                std::vector<MCPHTTPResolvedItem> items;
                for (const auto& header : headers) {
                    items.push_back({header, item, "api-key", "value", "Shop", std::string(64, 'a')});
                }
                return items;
            };
        bridge.secret = [](const MCPHTTPResolvedItem&) { return std::string(kVaultSecret); };
        // Notes the tool and the client of each question, then answers it.
        bridge.approve = [this](const MCPServerDefinition&, const MCPHTTPPrincipal&, const std::string& tool,
                                const std::vector<MCPHTTPResolvedItem>&, const MCPHTTPAdmissionAsker& asker) {
            {
                std::lock_guard lock(mutex_);
                asked_.push_back(tool);
                askers_.push_back(asker.client);
            }
            // The answer is asked for after the lock is released. It may block for many seconds,
            // and meanwhile the test has to read these lists and other callbacks have to add to
            // them.
            return answer_ ? answer_(asker) : true;
        };
        bridge.recordAdmission = [](const MCPHTTPGrantSummary&) {};
        bridge.recordLifecycle = [](const MCPHTTPGrantAuditEvent&) {};
        bridge.enabled = [] { return true; };
        bridge.clock = [] { return std::chrono::system_clock::now(); };
        // Read at each call, so a test can still change the lifetime after SetUp. The value is in
        // seconds, and both values of the flag get the same one.
        bridge.ttl = [this](bool) { return grantLifetime_.load(); };
        authority_ = std::make_unique<MCPHTTPAuthority>(std::move(bridge));

        const MCPHTTPAssociationBinding binding{server_.id, identity_, MCPClientConfigSource::cursor};
        // Enrolment has two steps: preparing gives a ticket with the token, and committing the
        // ticket's id puts it into force. A client that used token_ before the commit would come
        // too early.
        const auto ticket =
            authority_->apply({MCPHTTPAuthorityCommand::PrepareEnrollment{binding}}).enrollment;
        ASSERT_TRUE(ticket);
        token_ = ticket->token;
        authority_->apply({MCPHTTPAuthorityCommand::CommitEnrollment{ticket->id}});

        MCPManagerRuntimeDependencies dependencies;
        dependencies.registrySnapshot = [this] {
            // No lock is needed here, since server_ is not changed once the proxy runs.
            MCPRegistrySnapshot snapshot;
            snapshot.servers = {server_};
            return snapshot;
        };
        dependencies.mcpAccessEnabled = [] { return true; };
        // Through the document the app sends the bridge.
        dependencies.httpAuthority = [this](const MCPHTTPAuthorityCommand& command) {
            // Each command is encoded and decoded on its way, so a field that the document loses
            // is missing here too. Tests that call apply directly do not take this road.
            return authority_->apply(decodeMCPHTTPAuthorityCommand(encodeMCPHTTPAuthorityCommand(command)));
        };
        dependencies.recordHTTPActivity = [this](const MCPHTTPActivityEvent& event) {
            std::lock_guard lock(mutex_);
            activity_.push_back(event);
        };
        // Kept so that queueRecords can build a second proxy that differs only in how records are
        // stored.
        dependencies_ = dependencies;
        proxy_ = std::make_unique<MCPHTTPProxyServer>(dependencies);
        proxy_->start("127.0.0.1", 0);
    }

    // The proxy again, its records sent as the app sends them: queued, off
    // the reply's path, to a bridge that takes 50 ms to write each batch.
    void queueRecords() {
        // The old proxy is stopped before its successor is made. The new one gets a port of its
        // own, so a test has to build its url after this call.
        proxy_->stop();
        queue_ = std::make_unique<BridgeReportQueue<MCPHTTPActivityEvent>>(
            [this](std::vector<MCPHTTPActivityEvent>& batch) {
                // The bridge's append and sync.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                // The lock is taken after the pause, so tests can read the lists during the slow
                // write. The time is noted after the pause as well, when the record counts as
                // stored.
                std::lock_guard lock(mutex_);
                for (const MCPHTTPActivityEvent& event : batch) {
                    activity_.push_back(event);
                    storedAt_.push_back(std::chrono::system_clock::now());
                }
            });
        MCPManagerRuntimeDependencies dependencies = dependencies_;
        dependencies.recordHTTPActivity = [this](const MCPHTTPActivityEvent& event) { queue_->add({event}); };
        // Waiting for the queue is left to the proxy through this call. Without it a reply or a
        // stop could come before the last batch is stored.
        dependencies.flushHTTPActivity = [this] { queue_->flush(); };
        proxy_ = std::make_unique<MCPHTTPProxyServer>(dependencies);
        proxy_->start("127.0.0.1", 0);
    }

    // Every call's two records, its start and its outcome, are stored.
    void expectEachCallRecordedTwice(std::size_t calls) {
        // Locks the mutex itself, so the caller must not hold it.
        std::lock_guard lock(mutex_);
        std::map<platform::Uuid, std::vector<MCPHTTPActivityOutcome>> byCall;
        for (const MCPHTTPActivityEvent& event : activity_) {
            // A call's start and outcome share one id. Grouping by it keeps calls that ran side by
            // side apart, and the vectors still show the order within each call.
            byCall[event.id].push_back(event.outcome);
        }
        // For three calls this means six records under three ids. The two counts together catch a
        // lost record as well as one stored twice.
        EXPECT_EQ(activity_.size(), 2 * calls);
        EXPECT_EQ(byCall.size(), calls);
        for (const auto& [id, outcomes] : byCall) {
            EXPECT_EQ(outcomes, (std::vector<MCPHTTPActivityOutcome>{MCPHTTPActivityOutcome::started,
                                                                     MCPHTTPActivityOutcome::succeeded}));
        }
    }

    void TearDown() override {
        if (proxy_) {
            proxy_->stop();
        }
        // The proxy goes first, because its callbacks use the authority, then the authority and
        // the upstream. The files are removed last, when nothing started here uses them any more.
        proxy_.reset();
        authority_.reset();
        upstream_.reset();
        fs::remove_all(root_);
    }

    fs::path root_ = platform::paths::temporaryDirectory() / "mcp-http-router-road";
    fs::path workspace_ = root_ / "workspace";
    platform::Keychain keychain_{std::make_shared<platform::EmbeddedKeychainBackend>(root_ / "keychain"),
                                 platform::systemClock()};
    fs::path sdk_;
    MCPServerIdentity identity_;
    MCPServerSnapshot server_;
    std::unique_ptr<testing::TestUpstream> upstream_;
    std::unique_ptr<MCPHTTPAuthority> authority_;
    std::unique_ptr<MCPHTTPProxyServer> proxy_;
    std::string token_;
    // Guards the lists the callbacks fill: asked_, askers_, activity_ and storedAt_.
    std::mutex mutex_;
    std::vector<std::string> asked_;
    // The client each admission was asked for, and the answer the person
    // gives (none: allowed at once).
    std::vector<std::optional<MCPHTTPAuthorityCommand::Client>> askers_;
    std::function<bool(const MCPHTTPAdmissionAsker&)> answer_;
    std::vector<MCPHTTPActivityEvent> activity_;
    std::atomic<double> grantLifetime_{600.0};
    MCPManagerRuntimeDependencies dependencies_;
    std::vector<std::chrono::system_clock::time_point> storedAt_;
    // Last: its thread stores into the members above.
    std::unique_ptr<BridgeReportQueue<MCPHTTPActivityEvent>> queue_;
};

TEST_F(MCPHTTPRouterWithTheAuthority, AnEnrolledClientCallsWithTheVaultsCredentialAndNeverSeesIt) {
    const std::string url = "http://127.0.0.1:" + std::to_string(proxy_->port()) + "/mcp/" + server_.id;
    const auto report = testing::runStockClient(sdk_, url, token_, R"([{"do": "list"},
        {"do": "call", "name": "echo", "arguments": {"message": "hi"}}, {"do": "call", "name": "whoami"},
        {"do": "call", "name": "sum", "arguments": {"a": 1, "b": 2}}])");
    const auto done = testing::stepsOf(report);
    // Fatal, because the lines below index the steps and a client that failed early reports fewer
    // of them.
    ASSERT_EQ(done.size(), 4U) << json::dump(report);
    // The denied sum is absent from the list, while whoami is shown although its calls need
    // approval.
    EXPECT_EQ(done[0]["tools"], json::parse(R"(["echo","whoami"])"));
    EXPECT_EQ(done[1].value("text", ""), "Echo: hi");
    // The tool's text is replaced as a whole, so the client does not learn the credential the
    // upstream received.
    EXPECT_EQ(done[2].value("text", ""), "<concealed by quorvel>");
    // Calling the denied tool by name gives an error, and the list of questions below shows that
    // nobody was asked about it.
    EXPECT_EQ(done[3].value("error", 0), -32010);
    for (const std::string& seen : upstream_->authorizations()) {
        EXPECT_EQ(seen, "Bearer " + std::string(kVaultSecret));
    }
    std::lock_guard lock(mutex_);
    // The first admission of the session and the call of a tool to approve.
    EXPECT_EQ(asked_, (std::vector<std::string>{"echo", "whoami"}));
    ASSERT_FALSE(activity_.empty());
    // The attribution is the source named in the binding at enrolment, not something the client
    // says about itself.
    EXPECT_EQ(activity_.front().attribution, "cursor");
    EXPECT_EQ(activity_.front().grantIDs.size(), 1U);
}

// The session ends with its grant; the proxy then answers its requests
// HTTP 404, as the MCP transport says of a session the server ended, and
// the stock client starts a new one where the calls go on.
TEST_F(MCPHTTPRouterWithTheAuthority, CallsGoOnInANewSessionOnceTheGrantEnds) {
    // Long enough for the stock client to start and make its first call on
    // a busy machine before the grant ends.
    grantLifetime_ = 5.0;
    const std::string url = "http://127.0.0.1:" + std::to_string(proxy_->port()) + "/mcp/" + server_.id;
    const auto report = testing::runStockClient(sdk_, url, token_, R"([
        {"do": "call", "name": "echo", "arguments": {"message": "one"}}, {"do": "wait", "ms": 6000},
        {"do": "call", "name": "echo", "arguments": {"message": "two"}},
        {"do": "call", "name": "echo", "arguments": {"message": "three"}}])");
    const auto done = testing::stepsOf(report);
    // The wait counts as a step too, so the three calls are steps 0, 2 and 3.
    ASSERT_EQ(done.size(), 4U) << json::dump(report);
    EXPECT_EQ(done[0].value("text", ""), "Echo: one");
    EXPECT_EQ(done[2].value("text", ""), "Echo: two") << json::dump(report);
    EXPECT_TRUE(done[2].value("newSession", false)) << json::dump(report);
    EXPECT_EQ(done[3].value("text", ""), "Echo: three");
    // The third call follows the second well within the new grant's 5 seconds, so it stays in the
    // session that the second one opened.
    EXPECT_FALSE(done[3].value("newSession", false));
    std::lock_guard lock(mutex_);
    EXPECT_EQ(asked_, (std::vector<std::string>{"echo", "echo"})) << "each session is admitted once";
}

// A session's grant spares a tool the policy allows another approval, never
// one to approve at every call; once the grant is revoked behind the
// session's back, the next call asks again and goes on under a new grant.
TEST_F(MCPHTTPRouterWithTheAuthority, OnlyAnAllowedToolGoesOnUnderTheSessionsGrantUntilItIsRevoked) {
    const std::string url = "http://127.0.0.1:" + std::to_string(proxy_->port()) + "/mcp/" + server_.id;
    // Counts under the lock, as the proxy adds records while the other thread polls.
    const auto succeeded = [this] {
        std::lock_guard lock(mutex_);
        return std::count_if(activity_.begin(), activity_.end(), [](const MCPHTTPActivityEvent& event) {
            return event.outcome == MCPHTTPActivityOutcome::succeeded;
        });
    };
    // Revoked while the client waits after its fourth call.
    auto revoked = std::async(std::launch::async, [&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (succeeded() < 4 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Four successes are echo, whoami, whoami and echo. If a fifth were already there, the
        // pause of 1500 ms would have been missed and the test would prove nothing, so the result
        // is false then and after a timeout.
        return succeeded() == 4 && authority_->apply({MCPHTTPAuthorityCommand::Revoke{std::nullopt}}).valid;
    });
    const auto report = testing::runStockClient(sdk_, url, token_, R"([
        {"do": "call", "name": "echo", "arguments": {"message": "one"}}, {"do": "call", "name": "whoami"},
        {"do": "call", "name": "whoami"}, {"do": "call", "name": "echo", "arguments": {"message": "two"}},
        {"do": "wait", "ms": 1500}, {"do": "call", "name": "echo", "arguments": {"message": "three"}},
        {"do": "call", "name": "echo", "arguments": {"message": "four"}}])");
    // Waits for the other thread. From here on the revocation is known to have happened in the
    // pause.
    ASSERT_TRUE(revoked.get());
    const auto done = testing::stepsOf(report);
    ASSERT_EQ(done.size(), 7U) << json::dump(report);
    // These are the four echo calls. Step 5 is the first after the revocation, and it goes on in
    // the same session, although under another grant.
    for (const std::size_t step : {0U, 3U, 5U, 6U}) {
        EXPECT_TRUE(done[step].value("text", "").starts_with("Echo: ")) << json::dump(report);
        EXPECT_FALSE(done[step].value("newSession", false)) << json::dump(report);
    }
    std::set<platform::Uuid> grants;
    std::lock_guard lock(mutex_);
    // The first echo is asked as the session's admission, and whoami is asked both times. The echo
    // before the pause is spared; the one after it is asked again, and the last is spared under
    // the new grant.
    EXPECT_EQ(asked_, (std::vector<std::string>{"echo", "whoami", "whoami", "echo"}));
    for (const MCPHTTPActivityEvent& event : activity_) {
        grants.insert(event.grantIDs.begin(), event.grantIDs.end());
    }
    // One grant from before the revocation and one from after it. The approvals of whoami added
    // none of their own.
    EXPECT_EQ(grants.size(), 2U);
}

// A client that closes its session is answered once every call of it is
// recorded, and so is a proxy's stop.
TEST_F(MCPHTTPRouterWithTheAuthority, QueuedRecordsAreStoredBeforeASessionsCloseIsAnswered) {
    // Comes before the url is built, since the proxy's port changes here.
    queueRecords();
    const std::string url = "http://127.0.0.1:" + std::to_string(proxy_->port()) + "/mcp/" + server_.id;
    const auto report = testing::runStockClient(sdk_, url, token_, R"([
        {"do": "call", "name": "echo", "arguments": {"message": "one"}},
        {"do": "call", "name": "echo", "arguments": {"message": "two"}},
        {"do": "call", "name": "echo", "arguments": {"message": "three"}}, {"do": "end"}])");
    const auto done = testing::stepsOf(report);
    ASSERT_EQ(done.size(), 4U) << json::dump(report);
    ASSERT_TRUE(done[3].value("ok", false)) << json::dump(report);
    // The moment at which the client saw its session closed, by its own clock in whole
    // milliseconds. Both processes run on one machine, so it can be compared with the times in
    // storedAt_.
    const std::chrono::system_clock::time_point closed{
        std::chrono::milliseconds(done[3].value("doneAt", std::int64_t{0}))};
    // Called before the lock below, since it locks the same mutex.
    expectEachCallRecordedTwice(3);
    std::lock_guard lock(mutex_);
    for (const auto& storedAt : storedAt_) {
        // Rounded down because the client's time has no fractions. A record stored at 1000.4 ms
        // and a close at 1000.7 ms, reported as 1000, would otherwise look out of order.
        EXPECT_LE(std::chrono::floor<std::chrono::milliseconds>(storedAt), closed);
    }
}

// The client has no closing step here, so the proxy's stop is what has to wait for the queue. Two
// of the calls run in parallel, which lets their records mix.
TEST_F(MCPHTTPRouterWithTheAuthority, QueuedRecordsAreStoredBeforeTheProxysStopReturns) {
    queueRecords();
    const std::string url = "http://127.0.0.1:" + std::to_string(proxy_->port()) + "/mcp/" + server_.id;
    const auto report = testing::runStockClient(sdk_, url, token_, R"([
        {"do": "call", "name": "echo", "arguments": {"message": "one"}},
        {"do": "parallel", "calls": [{"do": "call", "name": "echo", "arguments": {"message": "two"}},
                                     {"do": "call", "name": "echo", "arguments": {"message": "three"}}]}])");
    // The parallel block counts as one step, so three calls make two steps.
    ASSERT_EQ(testing::stepsOf(report).size(), 2U) << json::dump(report);
    proxy_->stop();
    // Checked right after the stop with no polling, so a record still in the queue at that point
    // fails the test.
    expectEachCallRecordedTwice(3);
}

// The stock client started as a program of its own, whose process the test
// knows; its report is read once it ends.
struct StockClientRun {
    std::unique_ptr<platform::Process> process;

    // Returns as soon as the process runs, so the test can watch or kill it in the middle of a
    // call. A failed launch leaves process null, which the tests assert before they use it.
    StockClientRun(const fs::path& sdk, const std::string& url, const std::string& token,
                   const std::string& steps) {
        platform::ProcessLaunch launch;
        launch.executable = platform::findExecutable("node").value_or("/usr/bin/node");
        launch.arguments = {QUORVEL_TEST_DATA_DIR "/mcp-http-client.mjs", sdk.string(), url, token, steps};
        // Nobody reads the output while the client runs, and a pipe left unread could fill up and
        // block it.
        launch.standardOutput = platform::StandardStream::null;
        launch.standardError = platform::StandardStream::null;
        std::error_code error;
        process = platform::Process::launch(launch, error);
        EXPECT_TRUE(process) << error.message();
    }
    // Ends a client that is still running, for instance when an assertion leaves the test early.
    // The wait collects the process and is bounded, so the test cannot hang here.
    ~StockClientRun() {
        if (process) {
            process->kill();
            (void)process->waitUntilExit(std::chrono::seconds(30));
        }
    }
};

// Until `done` holds, to a deadline a loaded machine meets.
template <class Condition>
bool eventually(Condition done, std::chrono::seconds deadline = std::chrono::seconds(30)) {
    // The condition is checked at least once, even with a deadline of zero. It runs without a
    // lock, so one that reads the fixture's lists has to take mutex_ itself.
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The app relays the call; the question names the program at the other end
// of the client's connection, its command line without its bearer token.
TEST_F(MCPHTTPRouterWithTheAuthority, TheAdmissionNamesTheClientsProcessAndCommandNotTheRelay) {
    const std::string url = "http://127.0.0.1:" + std::to_string(proxy_->port()) + "/mcp/" + server_.id;
    std::int32_t clientPID = 0;
    {
        StockClientRun client(sdk_, url, token_,
                              R"([{"do": "call", "name": "echo", "arguments": {"message": "hi"}}])");
        ASSERT_TRUE(client.process);
        // Read while the client may still be at work; the identifier is what the records are
        // compared with after it has ended.
        clientPID = client.process->processIdentifier();
        const auto ended = client.process->waitUntilExit(std::chrono::seconds(60));
        ASSERT_TRUE(ended);
    }
    std::lock_guard lock(mutex_);
    ASSERT_EQ(askers_.size(), 1U);
    ASSERT_TRUE(askers_.front()) << "the client was not named";
    const MCPHTTPAuthorityCommand::Client& asker = *askers_.front();
    EXPECT_EQ(asker.pid, clientPID);
    // The text before " (process " is the program's path: "/usr/bin/node (process 812)" gives
    // "/usr/bin/node", whose file name is "node".
    EXPECT_EQ(fs::path(asker.program.substr(0, asker.program.find(" (process "))).filename(), "node")
        << asker.program;
    EXPECT_NE(asker.program.find("(process " + std::to_string(clientPID) + ")"), std::string::npos);
    ASSERT_TRUE(asker.command);
    EXPECT_NE(asker.command->find("mcp-http-client.mjs"), std::string::npos) << *asker.command;
    // The token was one of the client's arguments, so it would appear here if the command line
    // were passed on as it is.
    EXPECT_EQ(asker.command->find(token_), std::string::npos) << "the bearer token is shown";
    // The test runner started it: the nearest of its starters.
    ASSERT_FALSE(asker.startedBy.empty());
    EXPECT_NE(asker.startedBy.front().find("(process " + std::to_string(::getpid()) + ")"),
              std::string::npos);
    const auto rows = MCPHTTPAuthorityHookup::clientRows(asker);
    std::vector<std::string> titles;
    for (const auto& row : rows) {
        titles.push_back(row.first);
    }
    // The titles are checked with their order, as the person sees them one below the other.
    EXPECT_EQ(titles, (std::vector<std::string>{"Client process", "Client started by", "Client command"}));
}

// A client that gives up while its question is open (its call aborted, its
// process gone) closes the question, and the person's "Allow" after that
// admits nothing: no grant, no upstream call.
TEST_F(MCPHTTPRouterWithTheAuthority, AClientThatGivesUpClosesItsQuestionAndALateAllowAdmitsNothing) {
    const std::string url = "http://127.0.0.1:" + std::to_string(proxy_->port()) + "/mcp/" + server_.id;
    struct Case {
        std::string name;
        std::string steps;
        bool killed;
    };
    const std::vector<Case> cases = {
        {"its call aborted",
         R"([{"do": "call", "name": "echo", "abortAfter": 1500}, {"do": "wait", "ms": 30000}])", false},
        {"its process ended", R"([{"do": "call", "name": "echo"}])", true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        std::atomic<bool> asking{false};
        std::atomic<bool> closed{false};
        std::atomic<bool> answered{false};
        // Plays a person who answers late: it waits until the question is reported closed and says
        // yes only then. A question without a gone function counts as still open.
        answer_ = [&](const MCPHTTPAdmissionAsker& asker) {
            asking = true;
            closed = eventually([&] { return asker.gone && asker.gone(); });
            answered = true;
            return true;
        };
        StockClientRun client(sdk_, url, token_, row.steps);
        ASSERT_TRUE(client.process);
        // The client is killed only once the question is open. Killed earlier, it might not have
        // made its call at all.
        ASSERT_TRUE(eventually([&] { return asking.load(); })) << "nobody was asked";
        if (row.killed) {
            client.process->kill();
        }
        ASSERT_TRUE(eventually([&] { return answered.load(); }));
        EXPECT_TRUE(closed) << "the question outlived its client";
        // The call's outcome is recorded once its admission has ended.
        ASSERT_TRUE(eventually([&] {
            std::lock_guard lock(mutex_);
            return std::any_of(activity_.begin(), activity_.end(), [](const MCPHTTPActivityEvent& event) {
                return event.outcome != MCPHTTPActivityOutcome::started;
            });
        }));
        const auto snapshot = authority_->apply({MCPHTTPAuthorityCommand::Snapshot{}});
        ASSERT_TRUE(snapshot.grants);
        EXPECT_TRUE(snapshot.grants->empty()) << "the late Allow granted";
        {
            std::lock_guard lock(mutex_);
            // A start would mean that the call got past its admission, so a refused one leaves its
            // outcome alone.
            EXPECT_TRUE(std::none_of(activity_.begin(), activity_.end(),
                                     [](const MCPHTTPActivityEvent& event) {
                                         return event.outcome == MCPHTTPActivityOutcome::started;
                                     }))
                << "the call went on";
            // Without this the next case would find the record of this one and stop waiting at
            // once.
            activity_.clear();
        }
        EXPECT_TRUE(upstream_->authorizations().empty()) << "the upstream was called";
    }
}

// Enrolling the client again, as the manager does for a client whose file
// already holds the proxy's entry: the file gets the new token, the commit
// replaces the association, and from then on the old token is refused
// while the new one calls on. The old principal's grant ends with it.
TEST_F(MCPHTTPRouterWithTheAuthority, ReenrollingTheClientReplacesItsTokenAndTheOldOneIsRefused) {
    // The client's settings are written under the test's root, so the real home folder is not
    // touched.
    const fs::path home = root_ / "home";
    const MCPHTTPAssociationBinding binding{server_.id, identity_, MCPClientConfigSource::cursor};
    const std::optional<std::string> upstreamURL = upstream_->url();
    // The file as the first enrolment (of SetUp) wrote it.
    MCPHTTPClientConfiguration::prepareEnrollment(binding, token_, home, upstreamURL).apply();
    const std::string url = "http://127.0.0.1:" + std::to_string(proxy_->port()) + "/mcp/" + server_.id;
    // Makes a grant under the old token, so that there is one for the new enrolment to end.
    const auto before = testing::stepsOf(testing::runStockClient(
        sdk_, url, token_, R"([{"do": "call", "name": "echo", "arguments": {"message": "old"}}])"));
    ASSERT_EQ(before.size(), 1U);
    ASSERT_EQ(before[0].value("text", ""), "Echo: old");

    // The binding is the same as in SetUp, which makes this a second enrolment of the same client
    // and not another client.
    const auto ticket = authority_->apply({MCPHTTPAuthorityCommand::PrepareEnrollment{binding}}).enrollment;
    ASSERT_TRUE(ticket);
    const MCPPreparedFileChange change =
        MCPHTTPClientConfiguration::prepareEnrollment(binding, ticket->token, home, upstreamURL);
    // The file is changed before the commit. If writing it throws, the commit is not reached and
    // the new ticket is not put into force.
    change.validate();
    change.apply();
    const auto committed = authority_->apply({MCPHTTPAuthorityCommand::CommitEnrollment{ticket->id}});
    ASSERT_TRUE(committed.principal);
    // Read back from disk, so this checks what the client would load. A missing level throws, and
    // a missing header gives an empty string that fails the comparison.
    std::ifstream file(home / ".cursor/mcp.json");
    const std::string written = json::parse(std::string(std::istreambuf_iterator<char>(file), {}))
                                    .at("mcpServers")
                                    .at("shop")
                                    .at("headers")
                                    .value("Authorization", std::string());
    ASSERT_EQ(written, "Bearer " + ticket->token);

    // The one grant from the first call has moved to the history and carries the time of its end.
    const auto snapshot = authority_->apply({MCPHTTPAuthorityCommand::Snapshot{}});
    EXPECT_TRUE(snapshot.grants && snapshot.grants->empty());
    // The size is asserted first because front() on an empty list is undefined.
    ASSERT_TRUE(snapshot.history && snapshot.history->size() == 1U);
    EXPECT_TRUE(snapshot.history->front().revokedAt.has_value());

    // The old token is tried with a plain request, because runStockClient fails the test when its
    // client cannot connect, and here a refusal is the right result.
    platform::net::HTTPClientSession client;
    platform::net::HTTPClientRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Authorization", "Bearer " + token_}};
    request.body = testing::bytesOf(
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})");
    std::error_code error;
    const auto refused = client.send(request, error);
    // This checks only that an answer came; the refusal itself is the status below.
    ASSERT_TRUE(refused) << error.message();
    EXPECT_EQ(refused->head().status, 401);

    const auto after = testing::stepsOf(testing::runStockClient(
        sdk_, url, ticket->token, R"([{"do": "call", "name": "echo", "arguments": {"message": "new"}}])"));
    ASSERT_EQ(after.size(), 1U);
    EXPECT_EQ(after[0].value("text", ""), "Echo: new");
}

TEST_F(MCPHTTPRouterWithTheAuthority, AnotherServersPathOrAStrangersTokenIsNotAdmitted) {
    struct Row {
        std::string name;
        std::string path;
        std::string token;
    };
    // Each row gets one thing wrong: the first has the enrolled token with another server's path,
    // the second the right path with an unknown token.
    const std::vector<Row> rows = {
        {"another server", "/mcp/" + std::string(32, '0'), token_},
        {"a stranger's token", "/mcp/" + server_.id, "not-a-token"},
    };
    platform::net::HTTPClientSession client;
    for (const Row& row : rows) {
        platform::net::HTTPClientRequest request;
        request.method = "POST";
        request.url = "http://127.0.0.1:" + std::to_string(proxy_->port()) + row.path;
        request.headers = {{"Authorization", "Bearer " + row.token}};
        // An initialize request is the first a client makes, so the refusal comes before there is
        // a session.
        request.body = testing::bytesOf(
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})");
        std::error_code error;
        const auto exchange = client.send(request, error);
        ASSERT_TRUE(exchange) << error.message();
        // Both rows expect the same status, so the answer does not tell a client which of the two
        // was wrong.
        EXPECT_EQ(exchange->head().status, 401) << row.name;
    }
}

} // namespace
} // namespace quorvel
