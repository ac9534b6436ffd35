// The app's grant controls against the bridge's own grant requests, served
// by the bridge's listener on a real socket; a server that is not this
// install's bridge, a missing bridge and one that never answers.

#include "Quorvel/AccessCenter/AccessCenterServices.hpp"
#include "Quorvel/AccessCenter/JITGrantBridgeClients.hpp"
#include "Quorvel/MCPManager/MCPHTTPBridgeClient.hpp"
#include "Quorvel/MCPManager/MCPManagementChangePreparation.hpp"
#include "Quorvel/MCPManager/MCPManagerStdioGrants.hpp"

#include "TestSupport/Authority/AuthorityTestSupport.hpp"
#include "TestSupport/BridgeHost/HandlerContextSupport.hpp"
#include "TestSupport/BridgeHost/WiredBridge.hpp"

#include "QuorvelBridgeHost/Audit/BridgeAuditRecording.hpp"
#include "QuorvelBridgeHost/Grants/AgentJITGrantControlRequests.hpp"
#include "QuorvelBridgeHost/Grants/AgentJITGrantStore.hpp"
#include "QuorvelBridgeHost/Listener/XPCListenerManager.hpp"

#include "KeysteadBridge/Authority/KeychainAuthorityStore.hpp"
#include "KeysteadBridge/SSHJIT/SSHAgentSessionStatusStore.hpp"
#include "KeysteadWire/Records/AccountExportPayloads.hpp"

#include "Platform/CodeSigning/RecordedCodeSigning.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Files/Uptime.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Platform/XPC/XPCListener.hpp"
#include "Platform/XPC/XPCServiceSocket.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using platform::Uuid;
using Case = AgentJITGrantBridgeClientError::Case;

// Drives the app's grant clients against the bridge's request handlers inside one process, over a
// real listener, and compares what a client returns or throws with what the stores and the audit
// list hold. The fixture builds stores, handlers and bridge as members, but nothing listens until
// a test calls serve(), so a test of an absent bridge just leaves that call out. Tests seed store_
// or cliSessions_ directly, act through a client or the app's services, and then read the result
// back. The audit callback and audited() share audit_ under mutex_.
const Uuid execGrant = *Uuid::parse("B1000000-0000-4000-8000-000000000001");
const Uuid admission = *Uuid::parse("B1000000-0000-4000-8000-000000000002");
// No test saves a grant or a pending request under this id, so a request that names it has to be
// refused.
const Uuid nowhere = *Uuid::parse("B1000000-0000-4000-8000-0000000000FF");

// Resolves the Linux link to the running binary. Client and listener live in this one process, so
// the path serve() configures is also the path of the program that connects.
std::string ownExecutable() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

// What an operation threw: its description, or "success".
template <class Operation>
std::string outcomeOf(Operation operation) {
    // The description is taken inside the handler because std::current_exception() is null once
    // the exception has been handled. The operation's own return value is dropped, so callers can
    // pass calls that return something.
    try {
        operation();
        return "success";
    } catch (...) {
        return describeGrantControlFailure(std::current_exception());
    }
}

// Gives nullopt both when nothing was thrown and when another type of exception was. Comparing the
// result with a Case therefore fails in either situation, but a nullopt alone does not tell which
// of the two happened.
template <class Operation>
std::optional<Case> caseOf(Operation operation) {
    try {
        operation();
    } catch (const AgentJITGrantBridgeClientError& error) {
        return error.which();
    } catch (...) {
    }
    return std::nullopt;
}

// No command-line session is open.
class NoSessions final : public BridgeSessionLookup {
public:
    // Serves the status part of the bridge alone. The sessions that tests create and end live in
    // cliSessions_, which the grant requests are given instead.
    std::optional<BridgeSession> currentSession() override { return std::nullopt; }
    std::optional<BridgeSession> session(const std::optional<std::string>&) override { return std::nullopt; }
};

// The bridge's grant requests, as its composition root wires them, the app
// being the caller.
class AccessCenterBridgeClients : public ::testing::Test {
protected:
    // Tests assert exact numbers of grants, so records left in the authority store by an earlier
    // test must go first. The members are already constructed at this point, which is why the
    // records are removed through authority_.
    void SetUp() override {
        for (const auto& record : authority_->allRecords()) {
            authority_->remove(record.id, record.type);
        }
        // Does nothing if the folder is already there, so unlike the authority records, files from
        // an earlier test stay in it.
        std::filesystem::create_directories(folder_);
    }

    // Starts the listener, in the given socket folder or, without one, where the manager puts it
    // by default. A failed ASSERT leaves just this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test too. Seed the stores before calling it, as the
    // tests here do.
    void serve(std::optional<std::filesystem::path> socketFolder = std::nullopt) {
        manager_ = std::make_unique<XPCListenerManager>(
            runtime_, bridge_.handler(), signing_, processes_,
            XPCListenerManager::Configuration{ownExecutable(), std::nullopt, {}, std::move(socketFolder)});
        manager_->start();
        ASSERT_EQ(manager_->state(), platform::XPCListenerState::listening);
    }

    // The grant runs from an hour before now_ to an hour after it, so it counts as active for the
    // length of a test. The working directory set here is what the MCP manager's row later shows
    // as its workspace path.
    AgentJITGrant grant(const Uuid& id, std::set<AgentJITCapability> capabilities) {
        AgentJITCallerFingerprint fingerprint;
        fingerprint.processName = "claude";
        fingerprint.workingDirectory = "/work/project";
        return AgentJITGrant::make({.id = id,
                                    .agentName = "claude",
                                    .callerFingerprint = fingerprint,
                                    .capabilities = std::move(capabilities),
                                    .createdAt = now_ - 1h,
                                    .expiresAt = now_ + 1h,
                                    .approvedBy = "mac-panel"});
    }

    // Returns a copy made under the lock, so a test can walk the records while the bridge may
    // still be appending to the original.
    std::vector<BridgeAuditRecord> audited() {
        const std::lock_guard lock(mutex_);
        return audit_;
    }

    JITGrantBridgeTransport
    transport(std::chrono::milliseconds timeout = JITGrantBridgeTransport::defaultTimeout) {
        return JITGrantBridgeTransport(runtime_, timeout);
    }

    // Cut to whole seconds, so that a date compared after a trip through a file, such as now_ + 1h
    // in the session records, does not hang on how fractions are stored. It comes first because
    // clock_ and cliParts_ are initialised from it, and members are initialised in the order they
    // are declared.
    const platform::Date now_ =
        std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    platform::FixedClock clock_{now_};
    testing::ProcessKeychain keychain_;
    // Built from keychain_, so it has to stay below it. The SSH store that follows uses the same
    // keychain.
    std::unique_ptr<KeychainAuthorityStore> authority_ =
        KeychainAuthorityStore::makeDefault(keychain_.keychain, testing::lockFolder());
    std::unique_ptr<KeychainAuthorityStore> sshStore_ =
        KeychainAuthorityStore::makeSSHJIT(keychain_.keychain, testing::lockFolder());
    // Answers "unknown" for the terminal session of whichever grant is asked about, so the store
    // is never told that a session has ended.
    AgentJITGrantStore store_{
        *authority_, platform::paths::temporaryDirectory() / "agent-jit-grants.json",
        [](const std::optional<std::string>&) { return TerminalSessionLiveness::unknown; }};
    // Must be declared before shared_, requests_ and bridge_, which form their own paths from it
    // while they are constructed.
    std::filesystem::path folder_ = platform::paths::temporaryDirectory() / "access-center-clients";
    platform::UserDefaults shared_{"shared", folder_ / "shared"};
    std::mutex mutex_;
    std::vector<BridgeAuditRecord> audit_;

    // The bridge's direct command-line sessions.
    testing::SessionManagerParts cliParts_{now_};
    // Handed to the requests by pointer. Tests call the same manager directly, which lets them see
    // at once what a request sent over the socket did to it.
    BridgeSessionManager cliSessions_ = cliParts_.makeManager();

    testing::HandlerContextStandIns standIns_;
    // Keeps pointers to the clock, defaults, sessions and stores declared above. They are
    // constructed before it and destroyed after it, and moving one of them below this member would
    // break that.
    AgentJITGrantControlRequests requests_{
        standIns_.context({.clock = &clock_,
                           .sharedDefaults = &shared_,
                           .audit =
                               [this](const BridgeAuditRecord& record, bool) {
                                   // The handler calls this while serving a request, which need
                                   // not be on the test's thread, so the append takes the lock
                                   // that audited() takes.
                                   const std::lock_guard lock(mutex_);
                                   audit_.push_back(record);
                               },
                           .sessions = &cliSessions_,
                           .grants = &store_}),
        {.grantsChanged = [] {},
         .childRegistryFile = folder_ / "mcp-proxy-children.json",
         .sshJITStore = sshStore_.get(),
         .leaseStore = authority_.get(),
         .sshGrantsChanged = [] {},
         .uptime = platform::systemUptime,
         .sshRuntimeProbes = {[](platform::ProcessID) { return std::optional<std::uint64_t>(); },
                              [](platform::ProcessID) { return std::optional<platform::CodeIdentity>(); },
                              [](platform::ProcessID) { return std::optional<std::string>(); },
                              [] { return std::optional<std::string>("TEAM"); }},
         .isSSHCallerAlive = [](const SSHJITCallerBinding&) { return true; },
         .processStartTime = [](std::int32_t) { return std::optional<std::uint64_t>(); },
         .sshSessionStatusFile = folder_ / "ssh-agent-session.json"}};

    platform::ProcessInfo processes_;
    platform::RecordedCodeSigning signing_;
    platform::UserDefaults defaults_{std::string(platform::UserDefaults::kSharedSuiteName)};
    NoAuditRecording noAudit_;
    NoSessions noSessions_;
    // Reports one fixed caller, the app's bundle identifier with this process's pid, instead of
    // deriving it from the connection. The last argument adds the grant controls to the wired
    // handlers by reference to requests_, which therefore has to be declared earlier.
    testing::WiredBridge bridge_{
        {.callerIdentity =
             [] {
                 CallerIdentity caller;
                 caller.pid = ::getpid();
                 caller.processName = "Quorvel";
                 caller.bundleIdentifier = "app.quorvel";
                 return std::optional(caller);
             },
         .status = {noSessions_, {}, defaults_, noAudit_, folder_.string(), "1.2.3"}},
        [this](BridgeRequestHandlers& handlers) { addGrantControlHandlers(handlers, requests_); }};
    platform::XPCRuntime runtime_{2};
    // Null until serve(). As the last member it is destroyed first, so the listener goes while the
    // runtime, the handler, the signing and the process information it was given still exist.
    std::unique_ptr<XPCListenerManager> manager_;
};

TEST_F(AccessCenterBridgeClients, TheAgentControlsListRenewAndRevokeAndARevocationLeavesItsAuditRecord) {
    // Written straight to the store before the listener starts, so the first snapshot already has
    // to contain both grants.
    store_.saveAll(
        {grant(execGrant, {AgentJITCapability::exec}), grant(admission, {AgentJITCapability::mcpAdmission})});
    ASSERT_NO_FATAL_FAILURE(serve());
    AgentJITGrantBridgeClient client(transport());

    const auto listed = client.snapshot();
    ASSERT_EQ(listed.active.size(), 2u);
    EXPECT_TRUE(listed.history.empty());

    // The bridge's own wording has to survive the trip back through the client's error. The exec
    // grant is refused and stays active, which the later revocation relies on.
    EXPECT_EQ(outcomeOf([&] { client.renew(execGrant); }), "Only MCP admission grants can be renewed");
    const auto renewed = client.renew(admission);
    EXPECT_EQ(renewed.id, admission);
    EXPECT_GE(renewed.expiresAt, now_);

    // The bridge's refusal, whatever its words.
    EXPECT_EQ(caseOf([&] { client.revoke(nowhere); }), Case::bridge);
    EXPECT_EQ(outcomeOf([&] { client.revoke(execGrant); }), "success");
    const auto after = client.snapshot();
    // Revoking moves the grant rather than deleting it: of the two active grants one is left, and
    // the other turns up in the history with its revocation time set.
    ASSERT_EQ(after.active.size(), 1u);
    EXPECT_EQ(after.active[0].id, admission);
    ASSERT_EQ(after.history.size(), 1u);
    EXPECT_TRUE(after.history[0].revokedAt);

    const auto records = audited();
    // Searches by outcome and grant id instead of taking a fixed position, so records from the
    // other requests in this test do not matter.
    const auto revocation = std::find_if(records.begin(), records.end(), [](const BridgeAuditRecord& record) {
        return record.approvedBy == "revoked" && record.agentJITGrantID == execGrant;
    });
    ASSERT_NE(revocation, records.end());
    EXPECT_EQ(revocation->requestedCommand, "agentJITRevoke");

    client.revokeAll();
    EXPECT_TRUE(client.snapshot().active.empty());
}

// The MCP manager reaches the stdio proxy's grants through the same
// client: it lists them and revokes one the bridge holds as a proxy grant,
// and no other agent grant.
TEST_F(AccessCenterBridgeClients, TheMCPManagerRevokesTheStdioProxysGrantAndNoOtherOverTheBridge) {
    AgentJITGrant proxy = grant(admission, {AgentJITCapability::mcpAdmission});
    // This context, together with the admission capability, sets the proxy's grant apart from the
    // exec grant. The "docs" in "proxy:docs" is the server name expected in the row below.
    proxy.agentRuntimeContext =
        AgentRuntimeContext(std::nullopt, "session", std::nullopt, "proxy:docs", "quorvel-mcp", std::nullopt);
    store_.saveAll({proxy, grant(execGrant, {AgentJITCapability::exec})});
    ASSERT_NO_FATAL_FAILURE(serve());
    AgentJITGrantBridgeClient client(transport());
    // Access and unlock are both answered with true, so a refusal below comes from the grant
    // itself. The two grant callbacks go over the socket each time they run, so the preparation
    // sees the bridge's current list and not the rows collected below.
    const MCPManagementChangePreparation preparation(
        {.accessEnabled = [] { return true; },
         .unlocked = [] { return true; },
         .agentGrants = {.active = [&] { return client.snapshot().active; },
                         .revoke = [&](const Uuid& id) { client.revoke(id); }}});

    std::vector<MCPManagerGrantView> rows;
    for (const AgentJITGrant& listed : client.snapshot().active) {
        if (isMCPStdioProxyGrant(listed)) {
            rows.push_back(mcpStdioGrantView(listed));
        }
    }
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].serverName, "docs");
    EXPECT_EQ(rows[0].workspacePath, "/work/project");

    // Builds the change for a grant id without revoking anything yet. The revocation happens in
    // apply().
    const auto revoking = [&](const Uuid& id) {
        MCPManagementOperationRequest request;
        request.kind = MCPManagementOperationKind::revoke;
        request.grantID = id;
        request.transport = MCPUpstreamTransport::stdio;
        return preparation.prepare(request);
    };
    // The exec grant is active at the bridge, yet validation turns it down because it is not a
    // stdio proxy grant. The change is not applied, and the grant is still listed at the end.
    const MCPPreparedManagementChange other = revoking(execGrant);
    EXPECT_THROW(other.validate(), MCPManagementError);
    const MCPPreparedManagementChange change = revoking(admission);
    change.validate();
    EXPECT_EQ(change.apply(), "STDIO grant revoked.");
    const auto after = client.snapshot();
    ASSERT_EQ(after.active.size(), 1U);
    EXPECT_EQ(after.active[0].id, execGrant);
    // The grant left the active list with the first apply(), so applying the same change again
    // must throw rather than report a second success.
    EXPECT_THROW((void)change.apply(), MCPManagementError);
}

// The audit viewer's check of the chain is the bridge's answer, sent by the
// method its request's row names.
TEST_F(AccessCenterBridgeClients, TheTransportAsksTheBridgeToVerifyTheAuditLog) {
    ASSERT_NO_FATAL_FAILURE(serve());
    const auto answer = transport().send<AuditVerifyPayload>(BridgeRequestType::auditVerify);
    EXPECT_TRUE(answer.valid);
}

TEST_F(AccessCenterBridgeClients, TheSSHControlsRideOnTheAgentRequests) {
    ASSERT_NO_FATAL_FAILURE(serve());
    SSHJITGrantBridgeClient client(transport());
    const auto snapshot = client.snapshot();
    EXPECT_TRUE(snapshot.active.empty());
    EXPECT_TRUE(snapshot.pending.empty());
    // Cancelling something that is not pending is an error with the bridge's text, whereas
    // revoking all with nothing to revoke succeeds.
    EXPECT_EQ(outcomeOf([&] { client.cancelPendingRequest(nowhere); }), "Pending SSH request already ended");
    EXPECT_EQ(outcomeOf([&] { client.revokeAll(); }), "success");
}

TEST_F(AccessCenterBridgeClients, TheAccessCenterEndsADirectCLISessionInTheBridgeAndItsSSHAgentRecords) {
    // Two sessions tied to terminals and, after the loop, one without a scope. The order matters:
    // the test later takes sessions[0] to be the one for pts/4.
    for (const char* scope : {"tty:/dev/pts/4", "tty:/dev/pts/5"}) {
        cliSessions_.createSession(std::string(scope), 600);
    }
    cliSessions_.createSession(std::nullopt, 600);
    const auto sshRecords = SSHAgentSessionStatusStore::defaultFileURL();
    // A false result means the write succeeded. The file gets entries for the two terminal
    // sessions, so that the read further down can show that ending one session removes its entry
    // and leaves the other's.
    ASSERT_FALSE(SSHAgentSessionStatusStore::write(
        {::getpid(), {{"tty:/dev/pts/4", now_ + 1h}, {"tty:/dev/pts/5", now_ + 1h}}, now_}, sshRecords));
    ASSERT_NO_FATAL_FAILURE(serve());
    platform::MainExecutor mainExecutor;
    AccessCenterServices services({runtime_, mainExecutor});
    const auto sessions = cliSessions_.activeSessions();
    ASSERT_EQ(sessions.size(), 3u);

    // The Access Center's Revoke on one session's card.
    services.grantModelSources().endHumanSession(sessions[0]);
    EXPECT_FALSE(cliSessions_.session(std::string("tty:/dev/pts/4")));
    EXPECT_TRUE(cliSessions_.session(std::string("tty:/dev/pts/5")));
    const auto left = SSHAgentSessionStatusStore::readSnapshot(sshRecords);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->sessions, (std::vector<SSHAgentSessionRecord>{{"tty:/dev/pts/5", now_ + 1h}}));
    const auto records = audited();
    // Exactly one record for one ended session. It is filed as a lock of that session's scope,
    // with the Access Center as approver.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].command, BridgeRequestType::lock);
    EXPECT_EQ(records[0].itemId, "tty:/dev/pts/4");
    EXPECT_EQ(records[0].approvedBy, "access-center");

    // Ending it again is the bridge's "not found", which the card absorbs.
    services.grantModelSources().endHumanSession(sessions[0]);
    // The copy taken before the session ended still carries its id. The direct call lets the
    // refusal through that endHumanSession swallows, and neither attempt adds an audit record.
    EXPECT_EQ(outcomeOf([&] { services.cliSessions().end(sessions[0].id()); }), "CLI session was not found");
    EXPECT_EQ(audited().size(), 1u);

    EXPECT_EQ(outcomeOf([&] { services.cliSessions().endAll(); }), "success");
    EXPECT_TRUE(cliSessions_.activeSessions().empty());
    // One record from the first session plus one each for the two that endAll() closed, pts/5 and
    // the session without a scope: 1 + 2 = 3.
    EXPECT_EQ(audited().size(), 3u);
}

TEST_F(AccessCenterBridgeClients, AnHTTPGrantsRevokeGoesThroughTheAppsMCPProxyAndElseToTheBridge) {
    // No bridge serves here: a revoke that reaches it fails.
    struct Row {
        bool proxyEndsIt;
        bool failed;
    };
    // In the first row the proxy says it ended the grant, so the absent bridge is not needed and
    // the call succeeds. In the second the proxy says no, the revoke falls through to the bridge,
    // and the failed connection surfaces as an error.
    for (const Row row : {Row{true, false}, Row{false, true}}) {
        SCOPED_TRACE(row.proxyEndsIt);
        platform::MainExecutor mainExecutor;
        std::vector<Uuid> asked;
        AccessCenterServices services({.xpcRuntime = runtime_,
                                       .mainExecutor = mainExecutor,
                                       .revokeHTTPGrantThroughProxy = [&](const Uuid& grant) {
                                           asked.push_back(grant);
                                           return row.proxyEndsIt;
                                       }});
        const Uuid grant = Uuid::random();
        const auto outcome = outcomeOf([&] { services.grantModelSources().revokeHTTPGrant(grant); });
        // The proxy is asked once with the very id passed in, whether or not it ends the grant.
        EXPECT_EQ(asked, std::vector<Uuid>{grant});
        EXPECT_EQ(outcome != "success", row.failed) << outcome;
    }
}

TEST_F(AccessCenterBridgeClients, WithoutABridgeOrWithOneThatNeverAnswersTheCallFailsInTime) {
    // serve() was not called, so there is nothing to connect to. The client must report that as a
    // failed connection and not as a timeout.
    AgentJITGrantBridgeClient missing(transport());
    EXPECT_EQ(caseOf([&] { missing.snapshot(); }), Case::connectionFailed);
    EXPECT_EQ(outcomeOf([&] { missing.snapshot(); }), "Quorvel Bridge is unavailable.");

    std::mutex held;
    // Keeps the replies alive and unanswered, so the calls stay open until the client gives up.
    // Declared before the listener, it also outlives the handler that appends to it.
    std::vector<platform::XPCReply> replies;
    platform::XPCListener silent(runtime_, std::string(bridgeServiceName),
                                 [&](const std::shared_ptr<platform::XPCConnection>& connection) {
                                     connection->setExportedInterface(
                                         BridgeXPCProtocol::interface(),
                                         [&](platform::XPCCall, platform::XPCReply reply) {
                                             const std::lock_guard lock(held);
                                             replies.push_back(std::move(reply));
                                         });
                                     return true;
                                 });
    // As with the status file's write, a false result means success.
    ASSERT_FALSE(silent.start());
    // Two calls wait out this limit in turn, so the short value holds the waiting to about 400 ms.
    AgentJITGrantBridgeClient waiting(transport(200ms));
    EXPECT_EQ(caseOf([&] { waiting.revokeAll(); }), Case::timeout);
    EXPECT_EQ(outcomeOf([&] { waiting.revokeAll(); }), "Quorvel Bridge did not respond.");
}

// A program of the user's serving where the bridge is sought: it neither
// answers "no grants" nor hears of a revocation.
TEST_F(AccessCenterBridgeClients, AServerWithoutTheBoundarysGroupGetsNotAByteAndAnswersNothing) {
    const auto socketFolder = folder_ / "sockets";
    std::filesystem::create_directories(socketFolder);
    std::error_code error;
    // The path where a client given this socket folder looks for the bridge. Binding there puts
    // the test's own server in the bridge's place.
    const auto found = platform::XPCServiceSocket::protectedPath(bridgeServiceName, socketFolder, error);
    ASSERT_TRUE(found) << error.message();
    const auto path = *found;

    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    ::sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The struct starts zeroed and its last byte is left alone, so the copied path stays
    // null-terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const ::sockaddr*>(&address), sizeof(address)), 0);
    // The backlog lets the three clients below finish connecting before the thread has accepted
    // them.
    ASSERT_EQ(::listen(listener, 8), 0);
    std::atomic<int> connections = 0;
    std::atomic<std::size_t> bytes = 0;
    std::atomic<bool> stop = false;
    std::thread squatter([&] {
        while (!stop) {
            const int peer = ::accept(listener, nullptr, nullptr);
            // The flag is checked again after accept() returns, so the connection made just to
            // wake the thread is closed without being counted.
            if (peer < 0 || stop) {
                if (peer >= 0) {
                    ::close(peer);
                }
                break;
            }
            ++connections;
            char buffer[4096];
            ssize_t got = 0;
            // Reads until the peer closes or the read fails, adding up whatever was sent. The
            // thread goes on to the next connection after that, so it depends on each refused
            // client closing its end.
            while ((got = ::read(peer, buffer, sizeof(buffer))) > 0) {
                bytes += static_cast<std::size_t>(got);
            }
            ::close(peer);
        }
    });

    // The install's group is one this test does not run with.
    const platform::ProtectionBoundary boundary("quorvel", ::getgid() + 4242, folder_, socketFolder);
    // Connects under the boundary with the foreign group. Both clients use it, so the agent and
    // the SSH controls are held to the same check.
    const auto connector = [&] { return MCPHTTPBridgeClient::connectToBridge(runtime_, boundary); };
    AgentJITGrantBridgeClient agents(JITGrantBridgeTransport(runtime_, connector));
    SSHJITGrantBridgeClient ssh(JITGrantBridgeTransport(runtime_, connector));
    // The three calls must fail as connections, not as timeouts: the client leaves on seeing the
    // group instead of sending a request and waiting.
    EXPECT_EQ(caseOf([&] { agents.snapshot(); }), Case::connectionFailed);
    EXPECT_EQ(caseOf([&] { agents.revoke(execGrant); }), Case::connectionFailed);
    EXPECT_EQ(caseOf([&] { ssh.revokeAll(); }), Case::connectionFailed);

    // Each client connected, saw the group and went: the squatter takes
    // their connections from the backlog on its own thread, in its time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Setting stop before the three connections are accepted would make the thread quit with a
    // lower count. The deadline keeps a missing connection from hanging the test and leaves it to
    // the check below.
    while (connections.load() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop = true;
    ::shutdown(listener, SHUT_RDWR);
    // A second way to wake accept(), besides the shutdown. It may well be refused by then, so its
    // result is ignored.
    const int wake = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(wake, reinterpret_cast<const ::sockaddr*>(&address), sizeof(address));
    ::close(wake);
    // The thread must be finished before the listener is closed, or it could call accept() on a
    // descriptor number already reused. Joining also makes the two counters final.
    squatter.join();
    ::close(listener);
    EXPECT_GE(connections.load(), 3);
    EXPECT_EQ(bytes.load(), 0u);

    // With the group the bridge runs with, the same client reaches it.
    std::filesystem::remove(path);
    // The bridge now takes the same path. Closing a Unix socket leaves its file behind, which is
    // why the file is removed before this.
    ASSERT_NO_FATAL_FAILURE(serve(socketFolder));
    const platform::ProtectionBoundary ours("quorvel", ::getgid(), folder_, socketFolder);
    AgentJITGrantBridgeClient reached(JITGrantBridgeTransport(
        runtime_, [&] { return MCPHTTPBridgeClient::connectToBridge(runtime_, ours); }));
    EXPECT_TRUE(reached.snapshot().active.empty());
}

} // namespace
} // namespace quorvel
