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

#include <chrono>
#include <filesystem>
#include <thread>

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
    // What a bridge's activity requests are given here; a bridge started
    // again over the same journals is given the same.
    AgentActivityRequests::Dependencies activityDependencies() {
        return {
            .clock = clock_,
            .grants = [this] { return std::vector<AgentJITGrant>{grant_}; },
            .callerFingerprint =
                [this](const BridgeRequest&, const std::optional<CallerIdentity>&) {
                    return std::optional(caller_);
                },
            .callerWorkingDirectory =
                [](std::int32_t) { return std::optional<std::string>("/home/dev/app"); },
            .processIdentity = [this](std::int32_t) { return std::optional(runner_); },
            .journalFolder = journals_,
        };
    }
    AgentActivityRequests activity_{activityDependencies()};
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

// The runner's command line, word for word.
const std::vector<std::string> execLine = {"quorvel", "exec", "A=password:X", "--", "sh", "run.sh"};

// A runner's read under its grant, as the read's handler hands it on.
BridgeCall readCall() {
    BridgeRequest read;
    read.id = platform::Uuid::random();
    read.type = BridgeRequestType::getPassword;
    read.context.requestedCommand = "exec";
    CallerIdentity caller;
    caller.pid = 5000;
    caller.processName = "quorvel";
    return {read, caller};
}

TEST_F(AgentActivityThroughTheBridge, ARunIsInTheJournalsFromItsReadAndItsReportsGoOnWithIt) {
    const InjectedProcessTreeStore trees(journals_ / std::string(InjectedProcessTreeStore::fileName));
    // Written before the read's value goes out: nothing the command does
    // can come first.
    activity_.readServed(readCall(), grant_.id, execLine);
    auto runs = trees.loadRuns();
    ASSERT_EQ(runs.size(), 1u);
    const platform::Uuid begun = runs[0].id;
    EXPECT_FALSE(runs[0].endedAt);
    EXPECT_EQ(runs[0].rootArguments, (std::vector<std::string>{"sh", "run.sh"}));
    EXPECT_EQ(runs[0].agentJITGrantID, grant_.id);
    EXPECT_EQ(runs[0].recordedBy, runner_);
    // The run's next read is the same run's.
    activity_.readServed(readCall(), grant_.id, execLine);
    auto last = report(1);
    last.ending = AgentActivityReport::Ending{clock_.now(), 0, {}};
    for (const auto& sent : {report(0), last}) {
        const auto taken = send(sent);
        ASSERT_FALSE(taken.error) << taken.error->message;
    }
    activity_.waitUntilWritten();
    runs = trees.loadRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].id, begun);
    EXPECT_TRUE(runs[0].endedAt);
    EXPECT_FALSE(runs[0].cutShort);
    EXPECT_EQ(runs[0].rootExitStatus, 0);
}

TEST_F(AgentActivityThroughTheBridge, ARunWhoseRunnerWentWithoutItsEndIsCutShortAndOneNeverReportedEnded) {
    const InjectedProcessTreeStore trees(journals_ / std::string(InjectedProcessTreeStore::fileName));
    const AgentCommandHistoryStore commands(journals_ / std::string(AgentCommandHistoryStore::fileName));
    const auto runOf = [&](const std::string& runner) -> std::optional<InjectedProcessTreeRun> {
        for (const auto& run : trees.loadRuns()) {
            if (run.recordedBy == runner) {
                return run;
            }
        }
        return std::nullopt;
    };
    // Gone before its first report (killed, or it ran the command in its
    // own place, untraced), and killed after it.
    const std::vector<std::string> words = {"/usr/bin/quorvel", "exec", "A=password:X", "--", "sh", "-c",
                                            "test \"$A\" = x",  ""};
    const std::vector<std::string> command = {"sh", "-c", "test \"$A\" = x", ""};
    for (const bool reported : {false, true}) {
        const std::string gone = reported ? "5000:1700000001" : "5000:1700000000";
        runner_ = gone;
        activity_.readServed(readCall(), grant_.id, reported ? execLine : words);
        if (reported) {
            ASSERT_FALSE(send(report(0)).error);
        }
        activity_.waitUntilWritten();
        ASSERT_TRUE(runOf(gone)) << reported;
        EXPECT_FALSE(runOf(gone)->endedAt) << reported;
        // The runner's number is another process's now.
        runner_ = "5000:1800000000";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline && !runOf(gone)->endedAt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const auto run = runOf(gone);
        EXPECT_TRUE(run->endedAt) << reported;
        EXPECT_FALSE(run->rootExitStatus) << reported;
        activity_.waitUntilWritten();
        const auto events = commands.loadEvents();
        ASSERT_FALSE(events.empty()) << reported;
        EXPECT_FALSE(events.back().exitStatus) << reported;
        if (reported) {
            // Its recording ended before the run did.
            EXPECT_TRUE(run->cutShort);
            EXPECT_EQ(run->rootArguments, (std::vector<std::string>{"sh", "run.sh"}));
            EXPECT_EQ(events.back().command, "sh run.sh");
            continue;
        }
        // Nothing was recorded to be cut short: the run is over, nothing
        // says how, and its root is the runner, with its words as given.
        EXPECT_FALSE(run->cutShort);
        EXPECT_EQ(run->processes, AgentActivityCapture::sampled);
        EXPECT_EQ(run->rootPID, 5000);
        ASSERT_EQ(run->nodes.size(), 1u);
        EXPECT_EQ(run->nodes[0].identityKey(), gone);
        EXPECT_EQ(run->nodes[0].arguments, command);
        EXPECT_EQ(run->rootArguments, command);
        EXPECT_EQ(events.back().arguments, command);
    }
    EXPECT_EQ(trees.loadRuns().size(), 2u);
}

TEST_F(AgentActivityThroughTheBridge, RunsLeftRunningByABridgeThatWasKilledAreCutShortByTheNextOne) {
    const InjectedProcessTreeStore trees(journals_ / std::string(InjectedProcessTreeStore::fileName));
    activity_.readServed(readCall(), grant_.id, execLine);
    ASSERT_FALSE(send(report(0)).error);
    activity_.waitUntilWritten();
    ASSERT_FALSE(trees.loadRuns().at(0).endedAt);
    AgentActivityRequests next{activityDependencies()};
    next.waitUntilWritten();
    auto runs = trees.loadRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].cutShort);
    EXPECT_TRUE(runs[0].endedAt);
    // The run's later reports cannot make it whole again.
    BridgeCall call = readCall();
    call.request.type = BridgeRequestType::agentActivity;
    call.request.body = platform::SecretBytes(BridgeCoder::encode(report(1)));
    bool answered = false;
    next.handle(call, [&](BridgeRequestOutcome) { answered = true; });
    EXPECT_TRUE(answered);
    next.waitUntilWritten();
    runs = trees.loadRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].cutShort);
}

} // namespace
} // namespace quorvel::testing::agent_activity_through_the_bridge_tests
