#include "BridgeServiceTestSupport.hpp"

#include "TestSupport/Authority/AgentJITTestSupport.hpp"
#include "TestSupport/Vault/VaultRepositoryTestSupport.hpp"

#include "QuorvelBridgeHost/Activity/AgentActivityRequests.hpp"
#include "QuorvelBridgeHost/Writes/ItemMethodRequests.hpp"

#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "KeysteadBridge/Activity/AgentLineageStore.hpp"
#include "KeysteadBridge/Activity/AgentNetworkActivityStore.hpp"
#include "KeysteadBridge/Activity/InjectedProcessTreeStore.hpp"
#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Contract/BridgeRequestContract.hpp"
#include "KeysteadWire/Envelope/BridgeResponse.hpp"

#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace quorvel::testing::agent_activity_through_the_bridge_tests {
namespace {

namespace fs = std::filesystem;
using testing_support::VaultRepositoryFixture;

// The runners' reports through the real listener, the handler and the write
// method, into real journals.
class AgentActivityThroughTheBridge : public VaultRepositoryFixture {
protected:
    AgentActivityThroughTheBridge() { repository_->reload(); }

    void SetUp() override {
        fs::remove_all(journals_);
        manager_ =
            std::make_unique<XPCListenerManager>(runtime_, bridge_.handler(), signing_, processes_,
                                                 XPCListenerManager::Configuration{ownExecutable(), {}, {}});
        manager_->start();
        ASSERT_EQ(manager_->state(), platform::XPCListenerState::listening);
    }
    void TearDown() override {
        manager_.reset();
        fs::remove_all(journals_);
    }

    AgentActivityReport report(std::uint64_t sequence) const {
        AgentActivityReport made;
        made.runID = runID_;
        made.grantIDs = {grant_.id};
        made.sequence = sequence;
        made.processes = AgentActivityCapture::traced;
        made.connections = AgentActivityCapture::traced;
        made.startedAt = clock_.now();
        made.rootPID = 4242;
        made.rootArguments = {"sh", "run.sh"};
        made.workingDirectory = "/not/what/the/bridge/sees";
        AgentActivityEvent ran{AgentActivityEvent::Kind::executed, clock_.now(), 4242, 1'700'000'000};
        ran.arguments = {"sh", "run.sh"};
        made.events = {ran};
        return made;
    }

    BridgeResponse<AgentActivityResultPayload> send(const AgentActivityReport& body) {
        BridgeRequest made;
        made.id = platform::Uuid::random();
        made.type = BridgeRequestType::agentActivity;
        made.context.securityProtocolVersion = 4;
        made.context.requestedCommand = "exec";
        made.context.agentRuntimeContext =
            AgentRuntimeContext(std::nullopt, std::string("process:77:1"), std::nullopt, std::nullopt,
                                std::nullopt, std::nullopt)
                .toJson();
        made.body = platform::SecretBytes(BridgeCoder::encode(body));
        const auto result = callServingMain(runtime_, executor_, "addItem::", made);
        if (!result || result->error || !result->data) {
            ADD_FAILURE() << "no reply document";
            return {};
        }
        return BridgeCoder::decode<BridgeResponse<AgentActivityResultPayload>>(result->data->view());
    }

    fs::path journals_ = platform::paths::temporaryDirectory() / "agent-activity-journals";
    platform::Uuid runID_ = platform::Uuid::random();
    AgentJITGrant grant_ =
        agentGrant(platform::Uuid::random(), AgentJITResourceScope{AgentJITFolderScope::root()}, clock_.now(),
                   {AgentJITCapability::exec}, agentCaller("quorvel", std::string("tty:/dev/pts/4:sid:10")));
    // Who the bridge takes the caller for, and which runner it is.
    AgentJITCallerFingerprint caller_ = grant_.callerFingerprint;
    std::string runner_ = "5000:1700000000";
    platform::XPCRuntime runtime_{2};
    platform::ProcessInfo processes_;
    platform::RecordedCodeSigning signing_;
    FakeSessions sessions_;
    FakeAuditRecording bridgeAudit_;
    platform::UserDefaults shared_{"shared", platform::paths::temporaryDirectory() / "shared"};
    AgentActivityRequests activity_{{
        .clock = clock_,
        .grants = [this] { return std::vector<AgentJITGrant>{grant_}; },
        .callerFingerprint = [this](const BridgeRequest&,
                                    const std::optional<CallerIdentity>&) { return std::optional(caller_); },
        .callerWorkingDirectory = [](std::int32_t) { return std::optional<std::string>("/home/dev/app"); },
        .processIdentity = [this](std::int32_t) { return std::optional(runner_); },
        .journalFolder = journals_,
    }};
    testing::HandlerContextStandIns standIns_;
    ItemMethodRequests writes_{standIns_.context({.clock = &clock_,
                                                  .sharedDefaults = &shared_,
                                                  .repository = &*repository_,
                                                  .mainExecutor = &executor_}),
                               plainWrites()};
    testing::WiredBridge bridge_{testing::toolOnCurrentConnectionParts(sessions_, shared_, bridgeAudit_),
                                 [this](BridgeRequestHandlers& handlers) {
                                     addItemMethodHandlers(handlers, writes_);
                                     addAgentActivityHandler(handlers, writes_, activity_);
                                 }};
    std::unique_ptr<XPCListenerManager> manager_;
};

TEST_F(AgentActivityThroughTheBridge, TheGrantsRunnerIsRecordedAsTheBridgeSeesItAndNoOtherProgramIs) {
    const auto taken = send(report(0));
    ASSERT_FALSE(taken.error) << taken.error->message;
    ASSERT_TRUE(taken.payload);
    EXPECT_TRUE(taken.payload->recorded);
    activity_.waitUntilWritten();
    const auto runs =
        InjectedProcessTreeStore(journals_ / std::string(InjectedProcessTreeStore::fileName)).loadRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].id, runID_);
    EXPECT_EQ(runs[0].agentJITGrantID, grant_.id);
    EXPECT_EQ(runs[0].recordedBy, runner_);
    EXPECT_EQ(runs[0].terminalSessionScope, grant_.callerFingerprint.sessionScope);
    EXPECT_EQ(runs[0].workingDirectory, std::optional<std::string>("/home/dev/app"));
    const auto commands =
        AgentCommandHistoryStore(journals_ / std::string(AgentCommandHistoryStore::fileName)).loadEvents();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].command, "sh run.sh");
    const auto lineage = AgentLineageStore(journals_ / "AgentRuntimeContext" / "lineage.jsonl", [this] {
                             return clock_.now();
                         }).load();
    ASSERT_EQ(lineage.size(), 1u);
    EXPECT_EQ(lineage[0].sessionID, std::optional<std::string>("process:77:1"));

    // Another runner may not go on with the run.
    runner_ = "5001:1700000000";
    const auto hijacked = send(report(1));
    ASSERT_TRUE(hijacked.error);
    EXPECT_EQ(hijacked.error->code, BridgeErrorCode::policyDenied);
    EXPECT_EQ(hijacked.error->message, AgentActivityRequests::unknownRunMessage);
    // A program the grant was not made for may not record under it, nor
    // under a grant the bridge never gave.
    runID_ = platform::Uuid::random();
    caller_.sessionScope = "tty:/dev/pts/9:sid:11";
    for (const bool unknownGrant : {false, true}) {
        AgentActivityReport forged = report(0);
        if (unknownGrant) {
            caller_ = grant_.callerFingerprint;
            forged.grantIDs = {platform::Uuid::random()};
        }
        const auto refused = send(forged);
        ASSERT_TRUE(refused.error) << unknownGrant;
        EXPECT_EQ(refused.error->code, BridgeErrorCode::policyDenied);
        EXPECT_EQ(refused.error->message, AgentActivityRequests::restrictedMessage);
    }
    AgentActivityReport spoilt = report(0);
    spoilt.rootArguments.clear();
    const auto invalid = send(spoilt);
    ASSERT_TRUE(invalid.error);
    EXPECT_EQ(invalid.error->code, BridgeErrorCode::invalidRequest);
    activity_.waitUntilWritten();
    EXPECT_EQ(InjectedProcessTreeStore(journals_ / std::string(InjectedProcessTreeStore::fileName))
                  .loadRuns()
                  .size(),
              1u);
}

} // namespace
} // namespace quorvel::testing::agent_activity_through_the_bridge_tests
