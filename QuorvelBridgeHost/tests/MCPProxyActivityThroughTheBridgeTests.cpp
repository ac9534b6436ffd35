/*
 * Sends the proxy's activity reports through a running XPC listener and checks both the reply and
 * what was stored. A request built by request() goes out through send(), passes the bridge's
 * handlers to writes_ and activity_, and ends in two real stores: the audit log and the command
 * history. The tests cover a recorded call, the joining of a call's start and end, refused
 * requests and a log that cannot be written. The fixture wires this up anew for each test, but its
 * folder has a fixed path and is therefore emptied before and after.
 */
#include "BridgeServiceTestSupport.hpp"

#include "TestSupport/Vault/VaultRepositoryTestSupport.hpp"

#include "QuorvelBridgeHost/MCP/MCPProxyActivityRequest.hpp"
#include "QuorvelBridgeHost/Writes/ItemMethodRequests.hpp"

#include "KeysteadBridge/Audit/BridgeAuditLogger.hpp"
#include "KeysteadBridge/MCP/Activity/MCPActivityProjection.hpp"
#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Contract/BridgeRequestContract.hpp"
#include "KeysteadWire/Envelope/BridgeResponse.hpp"

#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
using ActivityRequest = MCPProxyActivityRequest;
using testing_support::VaultRepositoryFixture;

// Varies just the agent type, the field on which the tests expect a report to be accepted or
// refused.
Json proxyContext(std::string agentType) {
    return AgentRuntimeContext(std::string("claude-code"), std::string("session-1"), std::nullopt,
                               std::nullopt, std::move(agentType), std::nullopt)
        .toJson();
}

// Draws a new invocation identifier each time, so reports about the same call must be copied from
// one payload, not made by calling this twice.
MCPProxyActivityPayload call(std::optional<platform::Uuid> grant = std::nullopt) {
    return {"read_file", MCPProxyCallOutcome::succeeded, platform::Uuid::random(), grant,
            "files",     std::string("/home/dev/app")};
}

// The proxy's reports through the real listener, the handler and the write
// method, into a real audit log.
class MCPProxyActivityThroughTheBridge : public VaultRepositoryFixture {
protected:
    MCPProxyActivityThroughTheBridge() { repository_->reload(); }

    void SetUp() override {
        // Leftovers of an interrupted run would upset the record counts. remove_all also deletes
        // the plain file that the unwritable-log test puts at this path.
        fs::remove_all(auditFolder_);
        manager_ =
            std::make_unique<XPCListenerManager>(runtime_, bridge_.handler(), signing_, processes_,
                                                 XPCListenerManager::Configuration{ownExecutable(), {}, {}});
        manager_->start();
        // Stops the test here if the listener is not up, rather than letting each send fail later.
        ASSERT_EQ(manager_->state(), platform::XPCListenerState::listening);
    }
    void TearDown() override {
        // The listener goes first, so that it is gone before the folder it could still cause
        // writes to is deleted.
        manager_.reset();
        fs::remove_all(auditFolder_);
    }

    BridgeRequest request(std::optional<Json> context, std::optional<std::string> body) const {
        BridgeRequest made;
        made.id = platform::Uuid::random();
        made.type = BridgeRequestType::mcpProxyActivity;
        made.context.securityProtocolVersion = 4;
        made.context.requestedCommand = "mcp";
        made.context.agentRuntimeContext = std::move(context);
        made.context.workspaceContext = WorkspaceRuntimeContext("app", "~/app", std::nullopt);
        // Without a body the field is left unset, which is a different case from an empty or
        // unreadable body.
        if (body) {
            made.body = platform::SecretBytes(*body);
        }
        return made;
    }

    BridgeResponse<RawJSONRecord> send(const BridgeRequest& sent) {
        // result->error belongs to the call itself. A refusal by the bridge arrives inside the
        // document as reply.error and is returned for the test to check.
        const auto result = callServingMain(runtime_, executor_, "addItem::", sent);
        if (!result || result->error || !result->data) {
            ADD_FAILURE() << "no reply document";
            return {};
        }
        return BridgeCoder::decode<BridgeResponse<RawJSONRecord>>(result->data->view());
    }

    std::vector<BridgeAuditRecord> records() { return auditLog_.readRecords(std::nullopt, std::nullopt); }

    // The order of these members matters, as each is built from earlier ones: the folder path
    // before the log and history, those before activity_, and writes_ and activity_ before
    // bridge_. manager_ comes last and so would be destroyed first.
    fs::path auditFolder_ = platform::paths::temporaryDirectory() / "proxy-activity-audit";
    BridgeAuditLogger auditLog_{
        BridgeAuditLogger::defaultFileURL(auditFolder_),
        [] { return platform::SecretBytes(std::string_view("0123456789abcdef0123456789abcdef")); }, nullptr,
        nullptr};
    platform::XPCRuntime runtime_{2};
    platform::ProcessInfo processes_;
    platform::RecordedCodeSigning signing_;
    FakeSessions sessions_;
    // Handed to the bridge's own parts in place of auditLog_, which keeps their recordings out of
    // records().
    FakeAuditRecording bridgeAudit_;
    platform::UserDefaults shared_{"shared", platform::paths::temporaryDirectory() / "shared"};
    AgentCommandHistoryStore history_{auditFolder_ / std::string(AgentCommandHistoryStore::fileName)};
    // Connects the request to the real stores: audit records go to auditLog_ and command events to
    // history_, where the tests read them back.
    ActivityRequest activity_{
        {clock_,
         [this](const BridgeAuditRecord& record, bool forceToDisk) { auditLog_.append(record, forceToDisk); },
         [this](const AgentCommandEvent& event) { history_.append(event); }}};
    testing::HandlerContextStandIns standIns_;
    // These four members are the fixture's own; the rest of the context comes from standIns_.
    ItemMethodRequests writes_{standIns_.context({.clock = &clock_,
                                                  .sharedDefaults = &shared_,
                                                  .repository = &*repository_,
                                                  .mainExecutor = &executor_}),
                               plainWrites()};
    // The handlers added here refer to writes_ and activity_, through which a report sent to the
    // listener reaches the stores.
    testing::WiredBridge bridge_{testing::toolOnCurrentConnectionParts(sessions_, shared_, bridgeAudit_),
                                 [this](BridgeRequestHandlers& handlers) {
                                     addItemMethodHandlers(handlers, writes_);
                                     addProxyActivityHandler(handlers, writes_, activity_);
                                 }};
    std::unique_ptr<XPCListenerManager> manager_;
};

TEST_F(MCPProxyActivityThroughTheBridge, TheProxysCallIsOneAuditRecord) {
    const platform::Uuid grant = platform::Uuid::random();
    const MCPProxyActivityPayload payload = call(grant);
    const BridgeRequest sent = request(proxyContext("quorvel-mcp"), BridgeCoder::encode(payload));
    const auto reply = send(sent);
    EXPECT_EQ(reply.id, sent.id);
    EXPECT_FALSE(reply.error);
    ASSERT_TRUE(reply.payload);
    EXPECT_EQ(MCPProxyActivityResultPayload::fromJson(reply.payload->value),
              MCPProxyActivityResultPayload{true});
    EXPECT_FALSE(reply.sessionToken);
    EXPECT_FALSE(reply.sessionExpiresAt);

    const auto written = records();
    ASSERT_EQ(written.size(), 1U);
    const BridgeAuditRecord& record = written[0];
    EXPECT_EQ(record.command, BridgeRequestType::mcpProxyActivity);
    // The invocation identifier takes the item's place in the record, in capitals, and the tool's
    // name stands as the item's name.
    EXPECT_EQ(record.itemId, payload.invocationID.uppercaseString());
    EXPECT_EQ(record.itemName, "read_file");
    EXPECT_EQ(record.approvedBy, "mcp-proxy");
    // The request itself said "mcp"; the record carries the fixed name "mcp-proxy" instead of the
    // caller's text.
    EXPECT_EQ(record.requestedCommand, "mcp-proxy");
    EXPECT_EQ(record.fullCommand, "mcp-tool read_file succeeded");
    EXPECT_EQ(record.agentJITGrantID, grant);
    // Stored times have no fractions: a call at 10.7 seconds is recorded at 10.
    EXPECT_EQ(record.timestamp, platform::floorToWholeSeconds(clock_.now()));
    ASSERT_TRUE(record.caller);
    EXPECT_EQ(record.caller->processName, "quorvel");
    ASSERT_TRUE(record.agentRuntimeContext);
    EXPECT_EQ(record.agentRuntimeContext->agentType(), "quorvel-mcp");
    ASSERT_TRUE(record.workspaceContext);
    EXPECT_EQ(record.workspaceContext->rootLabel, "~/app");
    // Fields belonging to other kinds of audit record must stay unset, so that this one cannot be
    // taken for an SSH, HTTP or management event.
    EXPECT_FALSE(record.terminalPairingID || record.environmentScope || record.sshAgent || record.sshJIT ||
                 record.mcpManagementEvent || record.mcpHTTPEvent || record.mcpHTTPGrantEvent ||
                 record.callerWorkingDirectory);
    // The new record must also fit the log's chain, not merely be readable.
    EXPECT_TRUE(auditLog_.verifyChain());
}

// The MCP manager reads the proxies' calls from the command history: one
// call's start and its success there are one successful tool call of the
// server in its workspace, credited to no client the proxy's parent is not.
TEST_F(MCPProxyActivityThroughTheBridge, TheProxysCallReachesTheManagersActivity) {
    MCPProxyActivityPayload started = call();
    started.outcome = MCPProxyCallOutcome::started;
    // Copied from the started report to keep its invocation identifier, by which the two reports
    // are recognised as one call.
    MCPProxyActivityPayload succeeded = started;
    succeeded.outcome = MCPProxyCallOutcome::succeeded;
    for (const auto& report : {started, succeeded}) {
        const auto reply = send(request(proxyContext("quorvel-mcp"), BridgeCoder::encode(report)));
        ASSERT_FALSE(reply.error) << reply.error->message;
    }
    const auto events = history_.loadEvents();
    // Two reports were sent, yet one event remains and carries the later outcome.
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].mcpProxyOutcome, MCPProxyCallOutcome::succeeded);

    const MCPActivityPage page =
        MCPActivityProjection::project(events, {}, {}, false, {}, false, {}, clock_.now());
    ASSERT_EQ(page.records.size(), 1U);
    const MCPActivityRecord& record = page.records[0];
    EXPECT_EQ(record.kind, MCPActivityEventKind::toolCall);
    EXPECT_EQ(record.outcome, MCPHTTPActivityOutcome::succeeded);
    EXPECT_EQ(record.evidenceStatus, "recorded");
    EXPECT_EQ(record.toolName, "read_file");
    // The server is identified by workspace root and upstream name together, here the
    // "/home/dev/app" and "files" that call() reports.
    EXPECT_TRUE(record.matchesServer(mcpStableID("/home/dev/app", "files"), "files"));
    EXPECT_EQ(record.callID, started.invocationID.uppercaseString());
    // The context sent names "claude-code", but that claim alone does not label the client.
    EXPECT_EQ(record.clientLabel, "unknown");
}

TEST_F(MCPProxyActivityThroughTheBridge, OnlyTheProxyWithAReadableReportIsRecorded) {
    const std::string body = BridgeCoder::encode(call());
    // Edited as JSON because the typed payload has no way to hold an outcome outside its
    // enumeration or to lack its upstream name.
    Json unknownOutcome = call().toJson();
    unknownOutcome["outcome"] = "finished";
    Json noUpstream = call().toJson();
    noUpstream.erase("upstreamName");
    struct Case {
        std::string name;
        std::optional<Json> context;
        std::optional<std::string> body;
        BridgeErrorCode code;
        std::string_view message;
    };
    // The agent type must match exactly, so capitals or a leading space are refused. The last row
    // fixes the order of the checks: a foreign agent sending "[]" gets invalidRequest, not
    // policyDenied, so the body is decoded before the agent is judged.
    const std::vector<Case> cases = {
        {"no agent context", std::nullopt, body, BridgeErrorCode::policyDenied,
         ActivityRequest::restrictedMessage},
        {"another agent", proxyContext("claude-code"), body, BridgeErrorCode::policyDenied,
         ActivityRequest::restrictedMessage},
        {"the proxy's name in capitals", proxyContext("Quorvel-MCP"), body, BridgeErrorCode::policyDenied,
         ActivityRequest::restrictedMessage},
        {"the proxy's name padded", Json{{"agentType", " quorvel-mcp"}}, body, BridgeErrorCode::policyDenied,
         ActivityRequest::restrictedMessage},
        {"no body", proxyContext("quorvel-mcp"), std::nullopt, BridgeErrorCode::invalidRequest,
         "Missing request body"},
        {"an unknown outcome", proxyContext("quorvel-mcp"), platform::json::dump(unknownOutcome),
         BridgeErrorCode::invalidRequest, ActivityRequest::invalidPayloadMessage},
        {"no upstream name", proxyContext("quorvel-mcp"), platform::json::dump(noUpstream),
         BridgeErrorCode::invalidRequest, ActivityRequest::invalidPayloadMessage},
        {"a foreign agent's unreadable report", proxyContext("claude-code"), std::string("[]"),
         BridgeErrorCode::invalidRequest, ActivityRequest::invalidPayloadMessage},
    };
    for (const Case& refused : cases) {
        SCOPED_TRACE(refused.name);
        const auto reply = send(request(refused.context, refused.body));
        EXPECT_FALSE(reply.payload);
        // Must stop the test on failure, because the next lines read through the optional.
        ASSERT_TRUE(reply.error);
        EXPECT_EQ(reply.error->code, refused.code);
        EXPECT_EQ(reply.error->message, refused.message);
    }
    // Checked once after all eight requests, so a record left by any of them fails the test.
    EXPECT_TRUE(records().empty());
}

TEST_F(MCPProxyActivityThroughTheBridge, AnUnwritableAuditLogIsNotRecorded) {
    // A file where the log's folder belongs.
    fs::create_directories(auditFolder_.parent_path());
    // The stream is a temporary and closes at the end of this statement, so the file is in place
    // before the request is sent.
    std::ofstream(auditFolder_) << "not a folder";
    const auto reply = send(request(proxyContext("quorvel-mcp"), BridgeCoder::encode(call())));
    ASSERT_TRUE(reply.error);
    // A failed write must reach the proxy as an error, without a payload that could pass for a
    // recorded call.
    EXPECT_EQ(reply.error->code, BridgeErrorCode::appUnavailable);
    EXPECT_EQ(reply.error->message, ActivityRequest::notRecordedMessage);
    EXPECT_FALSE(reply.payload);
}

TEST(MCPProxyActivityPayload, OptionalFieldsAreLeftOutAndReadBack) {
    const MCPProxyActivityPayload payload{
        "search",    MCPProxyCallOutcome::childExited, platform::Uuid::random(), std::nullopt, "docs",
        std::nullopt};
    const Json written = payload.toJson();
    // Unset fields are absent from the document rather than written as null, and reading it back
    // must turn the absence into unset fields again for the comparison below to hold.
    EXPECT_FALSE(written.contains("grantID"));
    EXPECT_FALSE(written.contains("workspaceRoot"));
    EXPECT_EQ(written.at("outcome"), "childExited");
    EXPECT_EQ(MCPProxyActivityPayload::fromJson(written), payload);
}

} // namespace
} // namespace quorvel::testing
