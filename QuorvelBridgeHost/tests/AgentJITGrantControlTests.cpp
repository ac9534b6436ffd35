// The app's and the MCP proxy's grant controls, asked over the bridge's
// socket the way their clients ask: the request envelope in, the reply
// envelope or the transport error out.

#include "BridgeServiceTestSupport.hpp"

#include "QuorvelBridgeHost/Grants/AgentJITGrantControlRequests.hpp"
#include "QuorvelBridgeHost/Grants/AgentJITGrantStore.hpp"
#include "QuorvelBridgeHost/Grants/GrantRevokeAction.hpp"
#include "QuorvelBridgeHost/Listener/BridgeClientRecognition.hpp"

#include "TestSupport/Authority/SSHJITTestSupport.hpp"
#include "TestSupport/MCP/MCPProxyChildTree.hpp"

#include "KeysteadBridge/Agent/AgentJITGrantControlPayloads.hpp"
#include "KeysteadBridge/Authority/KeychainAuthorityStore.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPProxyChildRegistry.hpp"
#include "KeysteadBridge/SSHJIT/SSHAgentSessionStatusStore.hpp"
#include "KeysteadBridge/Status/CLISessionControlPayloads.hpp"
#include "KeysteadWire/Envelope/BridgeResponse.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Files/Uptime.hpp"
#include "Platform/ProcessInfo/RecordedProcessTable.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sys/wait.h>

namespace quorvel {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using platform::Uuid;
using Code = BridgeErrorCode;
using Type = BridgeRequestType;
using Requests = AgentJITGrantControlRequests;
using Manner = MCPProxyChildTree::Manner;

const Uuid admissionS = *Uuid::parse("A1000000-0000-4000-8000-000000000001");
const Uuid admissionT = *Uuid::parse("A1000000-0000-4000-8000-000000000002");
const Uuid execGrant = *Uuid::parse("A1000000-0000-4000-8000-000000000003");
const Uuid endedAdmission = *Uuid::parse("A1000000-0000-4000-8000-000000000004");
const Uuid mixedGrant = *Uuid::parse("A1000000-0000-4000-8000-000000000005");
// The one process for which the fixture's start-time probe returns a value; for any other number
// it returns none.
constexpr platform::ProcessID sshAgentProcess = 777;
const Uuid nowhere = *Uuid::parse("A1000000-0000-4000-8000-0000000000FF");

// The session and the type decide what a proxy may reach in these tests. A blank session, or
// "claude-code" in place of the default type, is refused just like a missing context.
AgentRuntimeContext proxySession(std::string session, std::string type = "quorvel-mcp") {
    return AgentRuntimeContext(std::nullopt, std::move(session), std::nullopt, "proxy:filesystem",
                               std::move(type), std::nullopt);
}

CallerIdentity callerNamed(std::optional<std::string> bundleIdentifier) {
    CallerIdentity caller;
    caller.pid = 4321;
    // The name is chosen before the identifier is moved from on the next line; swapping the two
    // would compare a moved-from value. A missing identifier is unequal to the text and gives
    // "quorvel".
    caller.processName = bundleIdentifier == "app.quorvel" ? "Quorvel" : "quorvel";
    caller.bundleIdentifier = std::move(bundleIdentifier);
    return caller;
}

using Expected = std::pair<std::optional<BridgeErrorCode>, std::string>;

// One request as a test states it. An absent body or context is left out of the envelope rather
// than sent empty.
struct Sent {
    Type type;
    std::optional<std::string> body;
    std::optional<AgentRuntimeContext> context;
};

// Pairs a request type with the bridge method that takes it. Whatever is not listed goes to the
// revoke-all selector, so a new type needs its own case here.
std::string_view selectorOf(Type type) {
    switch (type) {
    case Type::agentJITSnapshot:
        return "agentJITSnapshot::";
    case Type::agentJITRevoke:
        return "revokeAgentJITGrant::";
    case Type::agentJITRenew:
        return "renewAgentJITGrant::";
    default:
        return "revokeAllAgentJITGrants::";
    }
}

std::string idBody(const Uuid& id) {
    return R"({"id":")" + id.uppercaseString() + R"("})";
}

class AgentJITGrantControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Empties both authority stores first, so that no record left by an earlier test appears
        // in this one's snapshots or revoke-all answers.
        for (const auto& record : authority_->allRecords()) {
            authority_->remove(record.id, record.type);
        }
        for (const auto& record : sshStore_->allRecords()) {
            sshStore_->remove(record.id, record.type);
        }
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        runtime_ = std::make_unique<platform::XPCRuntime>(2);
        manager_ = std::make_unique<XPCListenerManager>(
            *runtime_, bridge_.handler(), signing_, processes_,
            XPCListenerManager::Configuration{ownExecutable(), std::nullopt, {}});
        manager_->start();
        // A fatal failure here ends SetUp, and GoogleTest then skips the test body, so no test
        // sends through a client that was never made.
        ASSERT_EQ(manager_->state(), platform::XPCListenerState::listening);
        client_ = platform::XPCConnection::toService(*runtime_, std::string(bridgeServiceName));
        client_->setRemoteInterface(BridgeXPCProtocol::interface());
        client_->resume();
    }

    // Takes things down in the reverse order of SetUp: the client and the listener were both built
    // on the runtime, so the runtime goes last.
    void TearDown() override {
        client_.reset();
        manager_.reset();
        runtime_.reset();
    }

    // Grants made here share the caller fingerprint, a creation time one hour ago and the upstream
    // command. What differs is what the access rules look at: id, capabilities, runtime context
    // and end. No folder is named, and the audit record of such a grant shows "Root".
    AgentJITGrant grant(const Uuid& id, std::set<AgentJITCapability> capabilities,
                        std::optional<AgentRuntimeContext> context, platform::Date expiresAt) {
        AgentJITCallerFingerprint fingerprint;
        fingerprint.processName = "quorvel";
        fingerprint.workingDirectory = "/work/project";
        return AgentJITGrant::make(
            {.id = id,
             .agentName = "quorvel",
             .callerFingerprint = fingerprint,
             .capabilities = std::move(capabilities),
             .createdAt = now_ - 1h,
             .expiresAt = expiresAt,
             .agentRuntimeContext = std::move(context),
             .approvedBy = "mac-panel",
             .mcpUpstreamCommand = "npx server [argv-sha256:" + std::string(64, 'a') + "]"});
    }

    // Two sessions' admissions, an agent's exec grant, an admission that
    // ends right now and an admission that may also run commands.
    void seed() {
        const auto admission = std::set{AgentJITCapability::mcpAdmission};
        // The order matters, since snapshots and revoke-all answers are compared as ordered lists.
        // The fourth grant ends exactly at now_, which the tests expect to count as ended.
        store_.saveAll({grant(admissionS, admission, proxySession("S"), now_ + 1h),
                        grant(admissionT, admission, proxySession("T"), now_ + 1h),
                        grant(execGrant, {AgentJITCapability::exec}, std::nullopt, now_ + 1h),
                        grant(endedAdmission, admission, proxySession("S"), now_),
                        grant(mixedGrant, {AgentJITCapability::mcpAdmission, AgentJITCapability::exec},
                              proxySession("S"), now_ + 1h)});
    }

    // The bridge reads caller_ in a callback that takes the same mutex, so the identity can be
    // changed between two calls on one connection.
    void callAs(std::optional<CallerIdentity> caller) {
        const std::lock_guard lock(mutex_);
        caller_ = std::move(caller);
    }

    // Wraps the request in the envelope and waits for the answer. The new random id is kept in
    // lastID_, which succeeded and answer compare with the reply's id, so calls must run one after
    // another.
    platform::XPCResult call(const Sent& sent) {
        BridgeRequest request;
        request.id = Uuid::random();
        request.type = sent.type;
        request.context.isTTY = true;
        request.context.requestedCommand = "grants";
        request.context.securityProtocolVersion = BridgeContext::currentSecurityProtocolVersion;
        if (sent.context) {
            request.context.agentRuntimeContext = sent.context->toJson();
        }
        if (sent.body) {
            request.body = platform::SecretBytes(*sent.body);
        }
        lastID_ = request.id;
        return callAndWait(*client_, selectorOf(sent.type), requestData(request));
    }

    // Use it for requests that must be granted: a transport error, a refusal or a wrong reply id
    // each fails the test. Without data or payload it returns a default Payload, so the caller's
    // own comparisons still run.
    template <class Payload>
    Payload succeeded(const Sent& sent) {
        const auto result = call(sent);
        EXPECT_FALSE(result.error);
        if (!result.data) {
            ADD_FAILURE() << "no data";
            return {};
        }
        const auto reply = BridgeCoder::decode<BridgeResponse<Payload>>(result.data->view());
        EXPECT_EQ(reply.id, lastID_);
        // The message after << is evaluated only when the expectation fails, so the usual empty
        // error is not dereferenced.
        EXPECT_FALSE(reply.error) << reply.error->message;
        EXPECT_FALSE(reply.sessionToken);
        return reply.payload.value_or(Payload{});
    }

    // The refusal's code and message, or no code and "success".
    std::pair<std::optional<Code>, std::string> answer(const Sent& sent) {
        const auto result = call(sent);
        // "no data" is neither "success" nor the text of an expected refusal, so a transport error
        // cannot pass for either.
        if (!result.data) {
            return {std::nullopt, "no data"};
        }
        const auto reply = BridgeCoder::decode<BridgeResponse<RawJSONRecord>>(result.data->view());
        EXPECT_EQ(reply.id, lastID_);
        if (!reply.error) {
            return {std::nullopt, "success"};
        }
        EXPECT_FALSE(reply.payload);
        return {reply.error->code, reply.error->message};
    }

    std::vector<BridgeAuditRecord> audited() {
        const std::lock_guard lock(mutex_);
        return audit_;
    }

    // Reads the store itself, not a reply. An unknown id throws, which GoogleTest reports as a
    // failure of the test.
    AgentJITGrant stored(const Uuid& id) {
        for (const auto& grant : store_.grants()) {
            if (grant.id == id) {
                return grant;
            }
        }
        throw std::runtime_error("no such grant");
    }

    static std::vector<Uuid> idsOf(const std::vector<AgentJITGrant>& grants) {
        std::vector<Uuid> ids;
        for (const auto& grant : grants) {
            ids.push_back(grant.id);
        }
        return ids;
    }

    const platform::Date now_ = issueTime;
    platform::FixedClock clock_{now_};
    ProcessKeychain keychain_;
    // Both stores sit on one keychain but serve different records: this one backs the agent
    // grants, the pairings and the leases, sshStore_ the SSH grants.
    std::unique_ptr<KeychainAuthorityStore> authority_ =
        KeychainAuthorityStore::makeDefault(keychain_.keychain, lockFolder());
    std::unique_ptr<KeychainAuthorityStore> sshStore_ =
        KeychainAuthorityStore::makeSSHJIT(keychain_.keychain, lockFolder());
    AgentJITGrantStore store_{
        *authority_, platform::paths::temporaryDirectory() / "agent-jit-grants.json",
        [](const std::optional<std::string>&) { return TerminalSessionLiveness::unknown; }};
    std::filesystem::path folder_ = platform::paths::temporaryDirectory() / "grant-control";
    std::filesystem::path registryFile_ = folder_ / "mcp-proxy-children.json";
    std::filesystem::path sessionStatusFile_ = folder_ / "ssh-agent-session.json";
    platform::UserDefaults shared_{"shared", platform::paths::temporaryDirectory() / "shared-grant-control"};

    std::mutex mutex_;
    // Tests that never call callAs speak as the app.
    std::optional<CallerIdentity> caller_ = callerNamed("app.quorvel");
    // How the bridge knows the app: by default as a signed install does,
    // by its identifier.
    std::function<bool(const std::optional<CallerIdentity>&)> isApp_ =
        [](const std::optional<CallerIdentity>& caller) {
            // A caller without an identity is not the app. The handlers reach isApp_ through a
            // lambda at each call, so a test can replace it after requests_ has been built.
            return caller && caller->bundleIdentifier == Requests::appBundleIdentifier;
        };
    std::vector<BridgeAuditRecord> audit_;
    int grantChanges_ = 0;
    int sshChanges_ = 0;
    Uuid lastID_;

    // Pairings whose anchor shells all still run.
    TerminalPairingStore pairings_{*authority_, folder_ / "legacy-pairings.json",
                                   [](std::int32_t) { return std::optional<std::uint64_t>(1234); }};
    // The bridge's direct command-line sessions, on the same fixed clock.
    testing::SessionManagerParts cliParts_{now_};
    BridgeSessionManager cliSessions_ = cliParts_.makeManager();

    testing::HandlerContextStandIns standIns_;
    // The handlers under test, tied to the fixture's clock, stores and counters. SSH callers are
    // reported as alive for any binding, so no SSH grant in these tests ends because its caller is
    // gone.
    Requests requests_{
        standIns_.context({
            .clock = &clock_,
            .sharedDefaults = &shared_,
            .audit =
                [this](const BridgeAuditRecord& record, bool) {
                    // The same mutex guards the caller, the audit list and both counters, because
                    // the handlers need not run on the test's own thread.
                    const std::lock_guard lock(mutex_);
                    audit_.push_back(record);
                },
            .sessions = &cliSessions_,
            .grants = &store_,
        }),
        {
            .grantsChanged =
                [this] {
                    const std::lock_guard lock(mutex_);
                    ++grantChanges_;
                },
            .childRegistryFile = registryFile_,
            .sshJITStore = sshStore_.get(),
            .leaseStore = authority_.get(),
            .sshGrantsChanged =
                [this] {
                    const std::lock_guard lock(mutex_);
                    ++sshChanges_;
                },
            .uptime = platform::systemUptime,
            // Process 777 runs the SSH agent, started at 1234.
            .sshRuntimeProbes =
                {[](platform::ProcessID pid) {
                     // The start time tells a process from a later one with the same number: a
                     // runtime marker for 777 fits only while it also says 1234.
                     return pid == sshAgentProcess ? std::optional<std::uint64_t>(1234) : std::nullopt;
                 },
                 [](platform::ProcessID) {
                     return std::optional(platform::CodeIdentity{"app.quorvel.headless", "TEAM"});
                 },
                 [](platform::ProcessID) { return std::optional<std::string>("ssh-agent"); },
                 [] { return std::optional<std::string>("TEAM"); }},
            .isSSHCallerAlive = [](const SSHJITCallerBinding&) { return true; },
            .processStartTime = [](std::int32_t) { return std::optional<std::uint64_t>(); },
            .sshSessionStatusFile = sessionStatusFile_,
            .pairingStore = &pairings_,
            .isApp = [this](const std::optional<CallerIdentity>& caller) { return isApp_(caller); },
        }};

    platform::ProcessInfo processes_;
    platform::RecordedCodeSigning signing_;
    platform::UserDefaults defaults_{std::string(platform::UserDefaults::kSharedSuiteName)};
    FakeSessions sessions_;
    FakeAuditRecording bridgeAudit_;
    std::string bundlePath_ = std::string(std::getenv("HOME")) + "/install";
    // Assembles the bridge around the fixture. Its caller identity comes from caller_ and not from
    // the real peer, which is this test process for each request. addGrantControlHandlers is the
    // step that puts requests_ behind the selectors.
    testing::WiredBridge bridge_{
        {.callerIdentity =
             [this] {
                 const std::lock_guard lock(mutex_);
                 return caller_;
             },
         .status = {sessions_, {}, defaults_, bridgeAudit_, bundlePath_, "1.2.3"}},
        [this](BridgeRequestHandlers& handlers) { addGrantControlHandlers(handlers, requests_); }};
    std::unique_ptr<platform::XPCRuntime> runtime_;
    std::unique_ptr<XPCListenerManager> manager_;
    std::shared_ptr<platform::XPCConnection> client_;
};

// Sends five requests as each of eight callers and compares the answers with a table. No grant is
// seeded, so a permitted request changes nothing and the rows test access alone. The columns must
// stay in the order of sent, the rows in that of callers.
TEST_F(AgentJITGrantControlTest,
       TheAppMayDoEverythingTheProxyOnlyItsSessionsListAndRevokeNobodyElseAnything) {
    const auto restricted = std::string(Requests::restrictedMessage);
    const auto renewal = std::string(Requests::renewalRestrictedMessage);
    const auto ssh = std::string(Requests::sshRestrictedMessage);
    using Answer = std::pair<std::optional<Code>, std::string>;
    const Answer success{std::nullopt, "success"};
    // The app and a proxy get this same answer for an id that no grant has. The snapshot test gets
    // it for another session's grant, so a proxy cannot tell the two apart from the reply.
    const Answer notOwned{Code::policyDenied, "JIT grant is not owned by this MCP server"};
    struct Caller {
        const char* name;
        std::optional<CallerIdentity> identity;
        std::optional<AgentRuntimeContext> context;
    };
    // The refused tool rows each lack one thing: the context, a session that is more than spaces,
    // or the right type. The last two rows have a foreign identifier or no identity.
    const std::vector<Caller> callers{
        {"app", callerNamed("app.quorvel"), std::nullopt},
        {"proxy of session S", callerNamed("quorvel"), proxySession("S")},
        {"proxy by its second identifier", callerNamed("com.quorvel.cli"), proxySession("S")},
        {"tool without a runtime context", callerNamed("quorvel"), std::nullopt},
        {"tool with a blank session", callerNamed("quorvel"), proxySession("  ")},
        {"tool as another agent", callerNamed("quorvel"), proxySession("S", "claude-code")},
        {"another program", callerNamed("org.example.tool"), proxySession("S")},
        {"unidentified caller", std::nullopt, std::nullopt},
    };
    const auto denied = [](const std::string& message) { return Answer{Code::policyDenied, message}; };
    // Per caller: snapshot, revoke of a grant that does not exist, renew of
    // it, revoke-all, and the SSH snapshot.
    const std::vector<std::vector<Answer>> expected{
        {success, notOwned, Answer{Code::notFound, "JIT grant was not found"}, success, success},
        {success, notOwned, denied(renewal), denied(restricted), denied(ssh)},
        {success, notOwned, denied(renewal), denied(restricted), denied(ssh)},
        {denied(restricted), denied(restricted), denied(renewal), denied(restricted), denied(ssh)},
        {denied(restricted), denied(restricted), denied(renewal), denied(restricted), denied(ssh)},
        {denied(restricted), denied(restricted), denied(renewal), denied(restricted), denied(ssh)},
        {denied(restricted), denied(restricted), denied(renewal), denied(restricted), denied(ssh)},
        {denied(restricted), denied(restricted), denied(renewal), denied(restricted), denied(ssh)},
    };
    for (std::size_t index = 0; index < callers.size(); ++index) {
        const auto& caller = callers[index];
        SCOPED_TRACE(caller.name);
        callAs(caller.identity);
        // The last body names "ssh", which turns the snapshot into one of SSH grants. That one is
        // refused even to proxies that may take the ordinary snapshot.
        const std::vector<Sent> sent{{Type::agentJITSnapshot, std::nullopt, caller.context},
                                     {Type::agentJITRevoke, idBody(nowhere), caller.context},
                                     {Type::agentJITRenew, idBody(nowhere), caller.context},
                                     {Type::agentJITRevokeAll, std::nullopt, caller.context},
                                     {Type::agentJITSnapshot, R"({"grantType":"ssh"})", caller.context}};
        for (std::size_t request = 0; request < sent.size(); ++request) {
            SCOPED_TRACE(request);
            EXPECT_EQ(answer(sent[request]), expected[index][request]);
        }
    }
    // Neither a refusal nor a request that found nothing to change is recorded.
    EXPECT_TRUE(audited().empty());
}

// A user's own install is unsigned: its app states no identifier the bridge
// could trust, and is known by the executable the install placed, as the
// bridge knows it for its other requests. Whatever else calls itself the
// app controls nothing.
TEST_F(AgentJITGrantControlTest, AnUnsignedInstallsAppIsKnownByItsInstalledExecutable) {
    platform::RecordedCodeSigning unsigned_;
    platform::RecordedProcessTable processes;
    processes.add({.pid = 40, .executablePath = "/home/ada/.local/bin/quorvel-app"});
    // Both programs have the same file name and no recorded signature; only the folder differs, so
    // the full path must decide.
    processes.add({.pid = 41, .executablePath = "/home/ada/bin/quorvel-app"});
    const BridgeClientRecognition recognition(
        unsigned_, processes, {"/home/ada/.local/bin/quorvel-app", "/home/ada/.local/bin/quorvel", ""});
    // The lambda refers to a local of this test, so no request may be sent once the body has
    // returned.
    isApp_ = [&](const std::optional<CallerIdentity>& caller) { return recognition.isApp(caller); };
    const auto unsignedProgram = [](std::int32_t pid, std::optional<std::string> identifier) {
        CallerIdentity caller;
        caller.pid = pid;
        caller.processName = "quorvel-app";
        caller.bundleIdentifier = std::move(identifier);
        return caller;
    };
    const std::string restricted(Requests::restrictedMessage);
    using Answer = std::pair<std::optional<Code>, std::string>;
    const struct {
        const char* name;
        CallerIdentity caller;
        Answer answer;
    } cases[] = {
        {"the installed app", unsignedProgram(40, std::nullopt), {std::nullopt, "success"}},
        {"a copy elsewhere", unsignedProgram(41, std::nullopt), {Code::policyDenied, restricted}},
        {"a program naming itself the app",
         unsignedProgram(42, "app.quorvel"),
         {Code::policyDenied, restricted}},
    };
    // Process 42 is absent from the table and has only a claimed identifier. The fixture's default
    // rule would accept that text; the recognition used here refuses it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        callAs(c.caller);
        EXPECT_EQ(answer({Type::agentJITSnapshot, std::nullopt, std::nullopt}), c.answer);
        EXPECT_EQ(answer({Type::agentJITRevokeAll, std::nullopt, std::nullopt}), c.answer);
    }
}

TEST_F(AgentJITGrantControlTest, ASnapshotListsTheGrantsInReachSplitByWhetherTheyAreStillInForce) {
    seed();
    const auto all =
        succeeded<AgentJITGrantSnapshotPayload>({Type::agentJITSnapshot, std::nullopt, std::nullopt});
    // Active grants come in the order seed saved them, with the ended one left out between
    // execGrant and mixedGrant.
    EXPECT_EQ(idsOf(all.active), (std::vector{admissionS, admissionT, execGrant, mixedGrant}));
    // Its end is now: no longer in force.
    EXPECT_EQ(idsOf(all.history), (std::vector{endedAdmission}));
    ASSERT_EQ(all.active.size(), 4u);
    EXPECT_EQ(all.active[0], stored(admissionS));

    // A body that names pending SSH requests, or is no JSON, still asks for
    // the agent grants.
    for (const auto* body : {R"({"grantType":"ssh-pending"})", "{not json"}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(succeeded<AgentJITGrantSnapshotPayload>({Type::agentJITSnapshot, body, std::nullopt}), all);
    }

    callAs(callerNamed("quorvel"));
    const auto own =
        succeeded<AgentJITGrantSnapshotPayload>({Type::agentJITSnapshot, std::nullopt, proxySession("S")});
    // Reach follows the session in the grant's context: T's admission and the exec grant, which
    // has no context, are left out. mixedGrant belongs to S and is listed although it also allows
    // exec.
    EXPECT_EQ(idsOf(own.active), (std::vector{admissionS, mixedGrant}));
    EXPECT_EQ(idsOf(own.history), (std::vector{endedAdmission}));
    EXPECT_EQ(answer({Type::agentJITRevoke, idBody(admissionT), proxySession("S")}),
              (Expected{Code::policyDenied, std::string("JIT grant is not owned by this MCP server")}));
    EXPECT_EQ(stored(admissionT).revokedAt, std::nullopt);
}

// Follows one revocation through what it touches: the running server, the child registry, the
// stored grant, the announcement and the audit record. Then it repeats the call and goes on to an
// exec grant and an ended admission.
TEST_F(AgentJITGrantControlTest, RevokingAnAdmissionEndsTheServersStartedUnderItAndNothingElse) {
    seed();
    MCPProxyChildTree wrapped(Manner::polite, folder_);
    MCPProxyChildTree other(Manner::polite, folder_);
    // Files this tree under admissionS, while the next registration files the other under
    // admissionT. That link between grant and processes decides which of the two servers the
    // revocation ends.
    MCPProxyChildRegistry::registerChild({admissionS}, wrapped.leader, wrapped.leader, ::getpid(),
                                         registryFile_, std::chrono::system_clock::now());
    MCPProxyChildRegistry::registerChild({admissionT}, other.leader, other.leader, ::getpid(), registryFile_,
                                         std::chrono::system_clock::now());

    callAs(callerNamed("quorvel"));
    const auto revoked = succeeded<AgentJITGrantMutationPayload>(
        {Type::agentJITRevoke, idBody(admissionS), proxySession("S")});
    EXPECT_EQ(revoked.revokedGrantIDs, std::vector{admissionS});
    const auto [shell, server] = wrapped.end();
    // WIFEXITED is true only for a process that returned an exit status itself; a shell killed by
    // a signal would fail here.
    EXPECT_TRUE(WIFEXITED(shell) && WEXITSTATUS(shell) == 7) << shell;
    EXPECT_TRUE(other.isRunning());
    ASSERT_EQ(MCPProxyChildRegistry::records(registryFile_).size(), 1u);
    EXPECT_EQ(MCPProxyChildRegistry::records(registryFile_)[0].grantID, admissionT);

    EXPECT_EQ(stored(admissionS).revokedAt, now_);
    EXPECT_EQ(stored(admissionS).status(now_), AgentJITGrantStatus::revoked);
    // Its proxy must ask again.
    EXPECT_EQ(grantChanges_, 1);
    const auto records = audited();
    ASSERT_EQ(records.size(), 1u);
    // Recorded as agentJITPreflight, not agentJITRevoke; approvedBy is what marks it as a
    // revocation.
    EXPECT_EQ(records[0].command, Type::agentJITPreflight);
    EXPECT_EQ(records[0].itemId, admissionS.uppercaseString());
    EXPECT_EQ(records[0].itemName, "Root");
    EXPECT_EQ(records[0].approvedBy, "revoked");
    EXPECT_EQ(records[0].timestamp, now_);
    EXPECT_EQ(records[0].agentJITGrantID, admissionS);
    EXPECT_EQ(records[0].agentRuntimeContext, proxySession("S"));
    EXPECT_EQ(records[0].callerWorkingDirectory, "/work/project");
    EXPECT_EQ(records[0].requestedCommand, "grants");
    EXPECT_FALSE(records[0].caller);

    // Again, and as the app: the same answer, and nothing more happens.
    callAs(callerNamed("app.quorvel"));
    // Moving the clock makes a second write visible: had the repeat revoked again, revokedAt would
    // be now_ plus one minute.
    clock_.advance(1min);
    EXPECT_EQ(
        succeeded<AgentJITGrantMutationPayload>({Type::agentJITRevoke, idBody(admissionS), std::nullopt})
            .revokedGrantIDs,
        std::vector{admissionS});
    EXPECT_EQ(stored(admissionS).revokedAt, now_);
    EXPECT_EQ(audited().size(), 1u);
    EXPECT_EQ(grantChanges_, 1);
    // An agent's grant revoked by the app: its next read finds no grant and
    // must ask again.
    AgentJITGrantUse read;
    read.capability = AgentJITCapability::exec;
    read.callerFingerprint = stored(execGrant).callerFingerprint;
    read.at = now_;
    // Shows that the read is covered before the revocation, so that the missing grant afterwards
    // can be put down to it.
    ASSERT_TRUE(store_.authorizedGrant(read));
    EXPECT_EQ(succeeded<AgentJITGrantMutationPayload>({Type::agentJITRevoke, idBody(execGrant), std::nullopt})
                  .revokedGrantIDs,
              std::vector{execGrant});
    EXPECT_FALSE(store_.authorizedGrant(read));
    EXPECT_EQ(grantChanges_, 2);
    // An ended grant can still be revoked by itself.
    EXPECT_EQ(
        succeeded<AgentJITGrantMutationPayload>({Type::agentJITRevoke, idBody(endedAdmission), std::nullopt})
            .revokedGrantIDs,
        std::vector{endedAdmission});
    EXPECT_EQ(stored(endedAdmission).status(now_), AgentJITGrantStatus::revoked);
}

TEST_F(AgentJITGrantControlTest, RenewalExtendsOnlyAnActiveAdmissionFromNowByTheAdmissionLifetime) {
    seed();
    // Either extendedBy is set and the renewal must succeed, or it is empty and refusal holds the
    // expected message. The setting is the lifetime in seconds placed in the shared defaults;
    // empty means that the key is removed.
    struct Case {
        const char* name;
        Uuid id;
        std::optional<double> setting;
        std::optional<std::chrono::seconds> extendedBy;
        std::string refusal;
    };
    // Without a setting the lifetime is 1800 seconds. A setting of 600 is taken as it is, and
    // 100000 is cut to 86400. mixedGrant is refused although admission is among its capabilities,
    // because it also holds exec.
    const std::vector<Case> cases{
        {"default lifetime", admissionS, std::nullopt, 1800s, ""},
        {"lowered setting", admissionS, 600, 600s, ""},
        {"setting above the maximum", admissionS, 100000, 86400s, ""},
        {"admission that also runs commands", mixedGrant, std::nullopt, std::nullopt,
         "Only MCP admission grants can be renewed"},
        {"exec grant", execGrant, std::nullopt, std::nullopt, "Only MCP admission grants can be renewed"},
        {"admission ending now", endedAdmission, std::nullopt, std::nullopt,
         "This admission has already ended. Retry a tool in the MCP client to approve a new one."},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        if (testCase.setting) {
            shared_.set(BridgeSettings::mcpAdmissionTTLKey, *testCase.setting);
        } else {
            // Removes what an earlier row set, so that the rows do not depend on their order.
            shared_.removeObject(BridgeSettings::mcpAdmissionTTLKey);
        }
        // Ten seconds before the admission would end.
        clock_.set(now_ + 1h - 10s);
        const auto before = stored(testCase.id);
        const Sent sent{Type::agentJITRenew, idBody(testCase.id), std::nullopt};
        if (testCase.extendedBy) {
            const auto renewed = succeeded<AgentJITGrantRenewalPayload>(sent).grant;
            // Counted from the moment of renewal, not from the old end: at now_ plus 3590 seconds,
            // 600 more gives now_ plus 4190, where adding to the old end would give 4200.
            EXPECT_EQ(renewed.expiresAt, now_ + 1h - 10s + *testCase.extendedBy);
            EXPECT_EQ(renewed, stored(testCase.id));
        } else {
            EXPECT_EQ(answer(sent), (Expected{Code::policyDenied, testCase.refusal}));
            EXPECT_EQ(stored(testCase.id), before);
        }
        // Back where it started, for the next case.
        store_.renew(admissionS, now_ + 1h);
    }
    const auto records = audited();
    // Three renewals succeeded and the three refusals left nothing. The reset at the end of each
    // round goes straight to the store, past the handlers, so it is neither recorded nor
    // announced.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].approvedBy, "renewed");
    EXPECT_EQ(records[0].agentRuntimeContext, proxySession("S"));
    EXPECT_EQ(grantChanges_, 3);
}

TEST_F(AgentJITGrantControlTest, RevokeAllEndsEveryActiveGrantAndItsServersAndAnnouncesItOnce) {
    seed();
    MCPProxyChildTree wrapped(Manner::polite, folder_);
    // Only admissionT has a server here, so its end shows that revoke-all reaches the processes as
    // well as the grants.
    MCPProxyChildRegistry::registerChild({admissionT}, wrapped.leader, wrapped.leader, ::getpid(),
                                         registryFile_, std::chrono::system_clock::now());
    const auto first =
        succeeded<AgentJITGrantMutationPayload>({Type::agentJITRevokeAll, std::nullopt, std::nullopt});
    EXPECT_EQ(first.revokedGrantIDs, (std::vector{admissionS, admissionT, execGrant, mixedGrant}));
    EXPECT_TRUE(WIFEXITED(wrapped.end().first));
    EXPECT_TRUE(MCPProxyChildRegistry::records(registryFile_).empty());
    EXPECT_EQ(grantChanges_, 1);
    EXPECT_EQ(audited().size(), 4u);
    // The ended admission stays ended, not revoked.
    EXPECT_EQ(stored(endedAdmission).revokedAt, std::nullopt);

    // The body's "ssh-pending" does not turn revoke-all towards SSH: the reply still has the agent
    // grants' form, empty here because nothing is active any more.
    const auto again = succeeded<AgentJITGrantMutationPayload>(
        {Type::agentJITRevokeAll, R"({"grantType":"ssh-pending"})", std::nullopt});
    EXPECT_TRUE(again.revokedGrantIDs.empty());
    EXPECT_EQ(grantChanges_, 1);
    EXPECT_EQ(audited().size(), 4u);
}

// Malformed requests get a transport error instead of a reply envelope. That differs from the
// refusals in the other tests, which come back as data carrying an error.
TEST_F(AgentJITGrantControlTest, RequestsThatAreNotTheirSelectorsAreAnsweredWithATransportError) {
    struct Case {
        const char* name;
        std::string_view selector;
        std::optional<platform::SecretBytes> data;
        std::string_view message;
    };
    // Builds an otherwise complete envelope, so that the type or the body is the one thing wrong
    // in a row.
    const auto request = [](Type type, std::optional<std::string> body) {
        BridgeRequest sent;
        sent.id = Uuid::random();
        sent.type = type;
        sent.context.securityProtocolVersion = BridgeContext::currentSecurityProtocolVersion;
        if (body) {
            sent.body = platform::SecretBytes(*body);
        }
        return std::optional(requestData(sent));
    };
    // The bodies fail at different depths: "{id" is no JSON, "[]" is JSON but not an object, and
    // "grant" is a string that is no UUID. Each must end in the message of the selector that was
    // called, not of the type that was sent.
    const std::vector<Case> cases{
        {"snapshot that is no request", "agentJITSnapshot::", platform::SecretBytes(std::string("{")),
         Requests::invalidSnapshotMessage},
        {"snapshot of another type", "agentJITSnapshot::", request(Type::agentJITRevokeAll, std::nullopt),
         Requests::invalidSnapshotMessage},
        {"revoke whose body is no JSON", "revokeAgentJITGrant::", request(Type::agentJITRevoke, "{id"),
         Requests::invalidRevocationMessage},
        {"revoke without body", "revokeAgentJITGrant::", request(Type::agentJITRevoke, std::nullopt),
         Requests::invalidRevocationMessage},
        {"revoke of no grant", "revokeAgentJITGrant::", request(Type::agentJITRevoke, R"({"id":"grant"})"),
         Requests::invalidRevocationMessage},
        {"renew of no grant", "renewAgentJITGrant::", request(Type::agentJITRenew, "[]"),
         Requests::invalidRenewalMessage},
        {"renew of another type", "renewAgentJITGrant::", request(Type::agentJITRevoke, idBody(nowhere)),
         Requests::invalidRenewalMessage},
        {"revoke-all of another type", "revokeAllAgentJITGrants::",
         request(Type::agentJITSnapshot, std::nullopt), Requests::invalidRevokeAllMessage},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Goes past call(), which would derive the selector from the type and so could never send
        // a mismatched pair.
        const auto result = callAndWait(*client_, testCase.selector, testCase.data);
        EXPECT_FALSE(result.data);
        ASSERT_TRUE(result.error);
        const auto error = BridgeTransportError::read(*result.error);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, Code::invalidRequest);
        EXPECT_EQ(error->message, testCase.message);
    }
}

TEST_F(AgentJITGrantControlTest, TheAppEndsSSHGrantsAndPendingRequestsThroughTheSameRequests) {
    const auto generation = Uuid::random();
    // The marker names the generation, the process and its start time 1234, which is what the
    // fixture's probe reports, so the grants of this generation count as live.
    BridgeSettings::sshRuntimeMarker(generation, sshAgentProcess, 1234, shared_, {});
    // The authority writes to the same store the handlers read. Its own change callback is empty,
    // so sshChanges_ moves only through the handlers.
    SSHJITGrantAuthority authority(*sshStore_, generation, platform::systemUptime, [] {});
    const auto context = sshContext();
    const auto issued = authority.issueGrant(context, Uuid::random(), panelSource(), std::nullopt,
                                             std::nullopt, 3600, false, now_);
    const auto second = authority.issueGrant(sshContext(4343, "tty:/dev/pts/4"), Uuid::random(),
                                             panelSource(), std::nullopt, std::nullopt, 3600, false, now_);
    const Uuid pendingID = Uuid::random();
    authority.createPendingRequest(pendingID, context, true, std::nullopt, now_);

    const auto snapshot = succeeded<SSHJITGrantSnapshotPayload>(
        {Type::agentJITSnapshot, R"({"grantType":"ssh"})", std::nullopt});
    EXPECT_EQ(snapshot.active.size(), 2u);
    EXPECT_EQ(snapshot.pending.size(), 1u);
    EXPECT_EQ(snapshot.generatedAt, now_);
    EXPECT_EQ(snapshot.activeExecutionLeaseCount, 0);
    // The marker of an agent that has since restarted is not that agent's:
    // its grants show as ended, and the snapshot still answers.
    BridgeSettings::sshRuntimeMarker(generation, sshAgentProcess, 999, shared_, {});
    // Same process number, but 999 against the probed 1234: the marker no longer fits and both
    // lists are empty. The marker is left like this, so the revocations below also show that
    // grants can be ended without a matching agent.
    const auto restarted = succeeded<SSHJITGrantSnapshotPayload>(
        {Type::agentJITSnapshot, R"({"grantType":"ssh"})", std::nullopt});
    EXPECT_TRUE(restarted.active.empty());
    EXPECT_TRUE(restarted.pending.empty());

    const auto revokeBody = R"({"grantType":"ssh","id":")" + issued.id.uppercaseString() + R"("})";
    EXPECT_EQ(succeeded<SSHJITGrantMutationPayload>({Type::agentJITRevoke, revokeBody, std::nullopt}),
              (SSHJITGrantMutationPayload{{issued.id}, {}}));
    auto records = audited();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].command, Type::sshAgentSign);
    EXPECT_EQ(records[0].itemId, context.keyID.uppercaseString());
    EXPECT_EQ(records[0].itemName, "deploy");
    EXPECT_EQ(records[0].approvedBy, "access-center");
    ASSERT_TRUE(records[0].sshJIT);
    EXPECT_FALSE(records[0].agentJITGrantID);
    // Already ended: the same answer, without a record.
    EXPECT_EQ(succeeded<SSHJITGrantMutationPayload>({Type::agentJITRevoke, revokeBody, std::nullopt}),
              (SSHJITGrantMutationPayload{{issued.id}, {}}));
    EXPECT_EQ(audited().size(), 1u);
    EXPECT_EQ(answer({Type::agentJITRevoke,
                      R"({"grantType":"ssh","id":")" + nowhere.uppercaseString() + R"("})", std::nullopt}),
              (Expected{Code::notFound, std::string("SSH grant was not found")}));

    const auto cancelBody = R"({"grantType":"ssh-pending","id":")" + pendingID.uppercaseString() + R"("})";
    EXPECT_EQ(succeeded<SSHJITGrantMutationPayload>({Type::agentJITRevoke, cancelBody, std::nullopt}),
              (SSHJITGrantMutationPayload{{}, {pendingID}}));
    // Unlike a grant, a pending request cannot be ended twice: the repeat is answered as not
    // found.
    EXPECT_EQ(answer({Type::agentJITRevoke, cancelBody, std::nullopt}),
              (Expected{Code::notFound, std::string("Pending SSH request already ended")}));

    // Ended grants whose records ran out 31 days ago go with the next
    // revoke-all; those of 29 days ago stay.
    const auto monthOld =
        authority.issueGrant(sshContext(4444, "tty:/dev/pts/5"), Uuid::random(), panelSource(),
                             now_ - 31 * 24h, std::nullopt, 60, false, now_ - 31 * 24h);
    const auto lastMonth =
        authority.issueGrant(sshContext(4545, "tty:/dev/pts/6"), Uuid::random(), panelSource(),
                             now_ - 29 * 24h, std::nullopt, 60, false, now_ - 29 * 24h);
    // Looked up as of its issue date, when its 60 seconds were still running. Finding it here
    // gives meaning to its absence after the revoke-all.
    ASSERT_TRUE(sshStore_->fetch(monthOld.id, now_ - 31 * 24h));
    std::ofstream(sessionStatusFile_) << "{}";
    // Only second is named: issued was revoked above, and the two old grants had run out long ago.
    // Clearing away monthOld is not reported as a revocation.
    EXPECT_EQ(succeeded<SSHJITGrantMutationPayload>(
                  {Type::agentJITRevokeAll, R"({"grantType":"ssh"})", std::nullopt}),
              (SSHJITGrantMutationPayload{{second.id}, {}}));
    EXPECT_FALSE(std::filesystem::exists(sessionStatusFile_));
    EXPECT_FALSE(sshStore_->fetch(monthOld.id, now_ - 31 * 24h));
    EXPECT_TRUE(sshStore_->fetch(lastMonth.id, now_ - 29 * 24h));
    // One record for issued and one for second; the cancelled request and the cleared grant added
    // none.
    EXPECT_EQ(audited().size(), 2u);
    const auto changes = sshChanges_;
    // Nothing live any more: two empty lists and no announcement.
    EXPECT_EQ(succeeded<SSHJITGrantMutationPayload>(
                  {Type::agentJITRevokeAll, R"({"grantType":"ssh"})", std::nullopt}),
              SSHJITGrantMutationPayload{});
    EXPECT_EQ(sshChanges_, changes);
    // The agent grants were never touched.
    EXPECT_EQ(grantChanges_, 0);
}

TEST_F(AgentJITGrantControlTest, TheAppEndsOneDirectCLISessionByItsIDAndNobodyElseMayEndAny) {
    // Three kinds of session: a terminal, a workspace and, below, one without any scope. Ending
    // one must leave the others.
    for (const char* scope : {"tty:/dev/pts/4", "workspace:/work/project"}) {
        cliSessions_.createSession(std::string(scope), 600);
    }
    cliSessions_.createSession(std::nullopt, 600);
    const auto endBody = [](std::string_view id) {
        return platform::json::dump(CLISessionEndPayload{std::string(id)}.toJson());
    };
    const Expected restricted{Code::policyDenied, std::string(Requests::sessionRestrictedMessage)};
    const std::vector<std::pair<const char*, std::optional<CallerIdentity>>> others{
        {"the command-line tool", callerNamed("quorvel")},
        {"another program", callerNamed("org.example.tool")},
        {"unidentified caller", std::nullopt},
    };
    for (const auto& [name, identity] : others) {
        SCOPED_TRACE(name);
        callAs(identity);
        // With this context the command-line tool may revoke admissions of its own session; it
        // gives no right over command-line sessions.
        EXPECT_EQ(answer({Type::agentJITRevoke, endBody("tty:/dev/pts/4"), proxySession("S")}), restricted);
        EXPECT_EQ(answer({Type::agentJITRevokeAll, R"({"grantType":"cli-session"})", proxySession("S")}),
                  restricted);
    }
    EXPECT_EQ(cliSessions_.activeSessions().size(), 3u);
    EXPECT_TRUE(audited().empty());

    callAs(callerNamed("app.quorvel"));
    EXPECT_EQ(succeeded<CLISessionMutationPayload>({Type::agentJITRevoke, endBody("tty:/dev/pts/4"), {}}),
              (CLISessionMutationPayload{{"tty:/dev/pts/4"}}));
    EXPECT_FALSE(cliSessions_.session(std::string("tty:/dev/pts/4")));
    EXPECT_TRUE(cliSessions_.session(std::string("workspace:/work/project")));
    EXPECT_TRUE(cliSessions_.session(std::nullopt));
    const auto records = audited();
    ASSERT_EQ(records.size(), 1u);
    // Ending a session is recorded as a lock, and the record keeps the caller's identity, which a
    // grant's revocation record leaves empty.
    EXPECT_EQ(records[0].command, Type::lock);
    EXPECT_EQ(records[0].itemId, "tty:/dev/pts/4");
    EXPECT_EQ(records[0].approvedBy, "access-center");
    EXPECT_EQ(records[0].timestamp, now_);
    ASSERT_TRUE(records[0].caller);
    EXPECT_EQ(records[0].caller->bundleIdentifier, "app.quorvel");

    // Ended already, or never there: not found, and nothing recorded.
    const Expected notFound{Code::notFound, std::string(Requests::sessionNotFoundMessage)};
    EXPECT_EQ(answer({Type::agentJITRevoke, endBody("tty:/dev/pts/4"), {}}), notFound);
    EXPECT_EQ(answer({Type::agentJITRevoke, endBody("tty:/dev/pts/99"), {}}), notFound);
    EXPECT_EQ(audited().size(), 1u);

    // The unscoped session, by the id the app's list gives it.
    BridgeActiveSession unscoped;
    // A default BridgeActiveSession has no scope, so its id() is the one for the unscoped session;
    // the test asks for it rather than spelling it out.
    EXPECT_EQ(succeeded<CLISessionMutationPayload>({Type::agentJITRevoke, endBody(unscoped.id()), {}}),
              (CLISessionMutationPayload{{unscoped.id()}}));
    EXPECT_FALSE(cliSessions_.session(std::nullopt));
    EXPECT_TRUE(cliSessions_.session(std::string("workspace:/work/project")));
}

TEST_F(AgentJITGrantControlTest, RevokeAllNamingTheSessionsEndsEveryDirectCLISessionAndNoGrant) {
    // Grants are seeded so that the test can show they survive: this body names the sessions,
    // whereas a revoke-all without a body ends the active grants.
    seed();
    for (const char* scope : {"tty:/dev/pts/4", "tty:/dev/pts/5"}) {
        cliSessions_.createSession(std::string(scope), 600);
    }
    cliSessions_.createSession(std::nullopt, 600);
    BridgeActiveSession unscoped;
    const Sent all{Type::agentJITRevokeAll, platform::json::dump(CLISessionEndAllPayload{}.toJson()),
                   std::nullopt};
    EXPECT_EQ(succeeded<CLISessionMutationPayload>(all),
              (CLISessionMutationPayload{{"tty:/dev/pts/4", "tty:/dev/pts/5", unscoped.id()}}));
    EXPECT_TRUE(cliSessions_.activeSessions().empty());
    EXPECT_FALSE(cliSessions_.session(std::string("tty:/dev/pts/5")));
    EXPECT_FALSE(std::filesystem::exists(cliParts_.statusFile));
    EXPECT_EQ(audited().size(), 3u);
    EXPECT_EQ(stored(execGrant).revokedAt, std::nullopt);
    EXPECT_EQ(grantChanges_, 0);

    EXPECT_EQ(succeeded<CLISessionMutationPayload>(all), CLISessionMutationPayload{});
    EXPECT_EQ(audited().size(), 3u);
}

TEST_F(AgentJITGrantControlTest, EndingASessionAPairedTerminalApprovedAlsoRevokesThatTerminalsPairing) {
    // The anchor is this process with start time 1234, the value the fixture's pairing store is
    // told for any process, so both pairings count as running.
    const auto pairing = [this](std::string terminal) {
        return TerminalPairing{Uuid::random(),  std::move(terminal), ::getpid(), 1234,
                               "/work/project", now_ - 1h,           now_ + 1h};
    };
    const auto paired = pairing("pts/4");
    const auto other = pairing("pts/5");
    pairings_.saveAll({paired, other});
    BridgeSessionManager::SessionDetails byPairing;
    // This text ties the session to a pairing. The other session is created without it, so ending
    // that one must not touch the pairing for pts/5.
    byPairing.approvedBy = "paired-human";
    cliSessions_.createSession(std::string("tty:/dev/pts/4"), 600, byPairing);
    // A session a person approved at the terminal leaves the pairing alone.
    cliSessions_.createSession(std::string("tty:/dev/pts/5"), 600);

    // The session scope "tty:/dev/pts/4" and the pairing's terminal "pts/4" are two spellings of
    // one terminal, which the revocation has to match.
    for (const char* id : {"tty:/dev/pts/4", "tty:/dev/pts/5"}) {
        EXPECT_EQ(succeeded<CLISessionMutationPayload>(
                      {Type::agentJITRevoke, platform::json::dump(CLISessionEndPayload{id}.toJson()), {}}),
                  (CLISessionMutationPayload{{id}}));
    }
    const auto left = pairings_.allPairings();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].id, other.id);
    const auto records = audited();
    // Two records for pts/4, the session and then its pairing, and one for pts/5.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].command, Type::terminalPairingRevoke);
    EXPECT_EQ(records[1].itemId, paired.id.uppercaseString());
    EXPECT_EQ(records[1].approvedBy, "paired-human-revoked");
    EXPECT_EQ(records[1].terminalPairingID, paired.id);
    EXPECT_EQ(records[2].command, Type::lock);
}

// Each body names at most one action; which one is the body's own
// "grantType", and a body that is none of them is no action at all.
TEST(GrantRevokeAction, EachBodyIsTheOneActionItNames) {
    constexpr std::string_view id = "11111111-1111-4111-8111-111111111111";
    // Closes the open quote of the grantType value and adds the id, which is why the bodies using
    // it stop in the middle of that string.
    const std::string withID = std::string(R"(","id":")") + std::string(id) + R"("})";
    struct Case {
        std::string body;
        // Index of the alternative in the returned variant: 0 a command-line session, 1 an SSH
        // grant, 2 a pending SSH request, 3 an agent grant, whose body has no grantType. Empty
        // means that the body names no action.
        std::optional<std::size_t> action;
    };
    const Case cases[] = {
        {R"({"grantType":"cli-session","sessionID":"S1"})", 0},
        {R"({"grantType":"ssh)" + withID, 1},
        {R"({"grantType":"ssh-pending)" + withID, 2},
        {R"({"id":")" + std::string(id) + R"("})", 3},
        {R"({"grantType":"cli-session"})", std::nullopt},
        {R"({"grantType":"ssh"})", std::nullopt},
        {R"({"grantType":"ssh","id":"not-a-uuid"})", std::nullopt},
        {R"({"itemId":"x"})", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.body);
        const auto action = grantRevokeAction(each.body);
        // Compares presence first; a mismatch ends the test before the index of an absent
        // expectation is read.
        ASSERT_EQ(action.has_value(), each.action.has_value());
        if (action) {
            EXPECT_EQ(action->index(), *each.action);
        }
    }
    // Relies on the positions of the rows in cases. std::get throws when the variant holds another
    // alternative, so this also checks the type behind the index.
    EXPECT_EQ(std::get<CLISessionEndPayload>(*grantRevokeAction(cases[0].body)).sessionID, "S1");
    EXPECT_EQ(std::get<AgentJITGrantRevokePayload>(*grantRevokeAction(cases[3].body)).id.uppercaseString(),
              id);
}

} // namespace
} // namespace quorvel
