/*
 * Checks how a runner's activity reports become runs and commands in journals on disk, and what
 * those journals show when the runner, the bridge or the disk gives out part way. The fixture
 * sends reports through a started listener to one AgentActivityRequests, while LoneActivity hands
 * them straight to handle() for tests that need a bridge, a queue or a folder of their own. Both
 * supply the grant, the caller's fingerprint and the runner's identity themselves, so a test
 * decides who seems to be asking. Results are read back through the journal stores. Two tests
 * start this same binary again as a child, told its part by an environment variable, for a kill
 * and for a full disk.
 */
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
#include "Platform/Process/Process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

// POSIX leaves this declaration to the program. The killed-bridge test copies its entries into the
// environment of the child it spawns.
extern char** environ;

namespace quorvel::testing::agent_activity_through_the_bridge_tests {
namespace {

namespace fs = std::filesystem;
using testing_support::VaultRepositoryFixture;

// The runners' reports through the real listener, the handler and the write
// method, into real journals.
class AgentActivityThroughTheBridge : public VaultRepositoryFixture {
protected:
    AgentActivityThroughTheBridge() { repository_->reload(); }

    // The journals' folder has a fixed name, so whatever an earlier test left there is removed
    // before the listener can take a report. Starting belongs here rather than in the constructor
    // because ASSERT_EQ returns from the function it stands in, which a constructor does not
    // allow.
    void SetUp() override {
        fs::remove_all(journals_);
        manager_ =
            std::make_unique<XPCListenerManager>(runtime_, bridge_.handler(), signing_, processes_,
                                                 XPCListenerManager::Configuration{ownExecutable(), {}, {}});
        manager_->start();
        ASSERT_EQ(manager_->state(), platform::XPCListenerState::listening);
    }
    // The listener goes first, so that no request can come in through it while the journals are
    // being removed.
    void TearDown() override {
        manager_.reset();
        fs::remove_all(journals_);
    }

    // A traced report with one executed event for the run in runID_. The root process, 4242, is
    // not the runner, which readCall() gives as 5000. The working directory is wrong on purpose:
    // the journal must show the one the callerWorkingDirectory dependency returns, not the one a
    // runner claims.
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

    // Sends a report as a whole request and decodes the reply. Without a reply document it marks
    // the test failed and returns an empty response, which has neither error nor payload, so a
    // caller that checks just for an error carries on in a test that has already failed.
    BridgeResponse<AgentActivityResultPayload> send(const AgentActivityReport& body) {
        BridgeRequest made;
        made.id = platform::Uuid::random();
        made.type = BridgeRequestType::agentActivity;
        made.context.securityProtocolVersion = 4;
        made.context.requestedCommand = "exec";
        // The session named here, process:77:1, is the one the first test looks for in the lineage
        // journal: it travels in the request's context, not in the report.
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
    // Made for a caller in the session tty:/dev/pts/4:sid:10. caller_ below starts as a copy of
    // its fingerprint, so reports match the grant until a test changes one of the two.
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
        // The lambdas hold `this` and read caller_ and runner_ at the time of each call. A test
        // can therefore become another program or another runner between two requests by assigning
        // to those members, with no new bridge. The grants lambda ignores the ids it is asked for
        // and returns grant_ whatever they are, so refusing an id that was not granted is left to
        // the code under test.
        return {
            .clock = clock_,
            .grants = [this](std::span<const platform::Uuid>) { return std::vector<AgentJITGrant>{grant_}; },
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
    // Built from members declared above it, journals_, clock_, grant_, caller_ and runner_ among
    // them. Members are initialised in the order they are declared, so moving this one above
    // journals_ would hand over a path not yet constructed.
    AgentActivityRequests activity_{activityDependencies()};
    testing::HandlerContextStandIns standIns_;
    ItemMethodRequests writes_{standIns_.context({.clock = &clock_,
                                                  .sharedDefaults = &shared_,
                                                  .repository = &*repository_,
                                                  .mainExecutor = &executor_}),
                               plainWrites()};
    // The lambda registers handlers that work on writes_ and activity_, which is why both are
    // declared before this member: they are constructed before it and destroyed after it.
    testing::WiredBridge bridge_{testing::toolOnCurrentConnectionParts(sessions_, shared_, bridgeAudit_),
                                 [this](BridgeRequestHandlers& handlers) {
                                     addItemMethodHandlers(handlers, writes_);
                                     addAgentActivityHandler(handlers, writes_, activity_);
                                 }};
    std::unique_ptr<XPCListenerManager> manager_;
};

// One report is accepted, then four are refused, each with a single thing wrong where possible, so
// that the code and message show which check refused it. The last look at the journal finds the
// one accepted run, which proves that a refusal leaves no run behind.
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
    // The lineage store lies in a subfolder of the journals and takes a clock. It is given the
    // fixture's, the same one the bridge under test uses, so that both go by the same time.
    const auto lineage = AgentLineageStore(journals_ / "AgentRuntimeContext" / "lineage.jsonl", [this] {
                             return clock_.now();
                         }).load();
    ASSERT_EQ(lineage.size(), 1u);
    EXPECT_EQ(lineage[0].sessionID, std::optional<std::string>("process:77:1"));

    // Another runner may not go on with the run.
    runner_ = "5001:1700000000";
    // Same run, same grant and same caller fingerprint, with the next sequence number: the
    // runner's identity is all that differs from a report that would continue the run. The message
    // is the one for an unknown run, so the other runner is not told that the run exists.
    const auto hijacked = send(report(1));
    ASSERT_TRUE(hijacked.error);
    EXPECT_EQ(hijacked.error->code, BridgeErrorCode::policyDenied);
    EXPECT_EQ(hijacked.error->message, AgentActivityRequests::unknownRunMessage);
    // A program the grant was not made for may not record under it, nor
    // under a grant the bridge never gave.
    runID_ = platform::Uuid::random();
    caller_.sessionScope = "tty:/dev/pts/9:sid:11";
    // A new run id was taken above, so neither pass can be refused for continuing somebody else's
    // run. The first pass names the real grant from another session, pts/9 instead of pts/4. The
    // second restores the caller and names a random grant id. Both must give the same message,
    // which does not tell the two cases apart.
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
    // By now caller_ matches the grant again and report() names the real one, so the empty command
    // line is what makes this invalidRequest rather than policyDenied.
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

// A run begun by a read has an id the bridge chose, while the reports carry the runner's own
// runID_. The test follows one run through two reads and two reports and expects one journal entry
// that keeps the first id.
TEST_F(AgentActivityThroughTheBridge, ARunIsInTheJournalsFromItsReadAndItsReportsGoOnWithIt) {
    const InjectedProcessTreeStore trees(journals_ / std::string(InjectedProcessTreeStore::fileName));
    // Written before the read's value goes out: nothing the command does
    // can come first.
    activity_.readServed(readCall(), grant_.id, execLine);
    // Read with no waitUntilWritten() before it, on purpose: the run must be in the journal by the
    // time readServed() returns. Waiting here would hide a write that was merely queued. The root
    // arguments are the words after "--" in execLine, so "sh run.sh" without the runner's own
    // part.
    auto runs = trees.loadRuns();
    ASSERT_EQ(runs.size(), 1u);
    const platform::Uuid begun = runs[0].id;
    EXPECT_FALSE(runs[0].endedAt);
    EXPECT_EQ(runs[0].rootArguments, (std::vector<std::string>{"sh", "run.sh"}));
    EXPECT_EQ(runs[0].agentJITGrantID, grant_.id);
    EXPECT_EQ(runs[0].recordedBy, runner_);
    // The run's next read is the same run's.
    activity_.readServed(readCall(), grant_.id, execLine);
    // The ending carries exit status 0 and no further detail. That makes the run ended and whole:
    // endedAt is set, cutShort is not, and rootExitStatus holds 0 rather than nothing.
    auto last = report(1);
    last.ending = AgentActivityReport::Ending{clock_.now(), 0, {}};
    for (const auto& sent : {report(0), last}) {
        const auto taken = send(sent);
        ASSERT_FALSE(taken.error) << taken.error->message;
    }
    activity_.waitUntilWritten();
    runs = trees.loadRuns();
    ASSERT_EQ(runs.size(), 1u);
    // The id is still the one from the read although both reports named runID_. The reports were
    // joined to the run already open for that runner, not entered as a second one.
    EXPECT_EQ(runs[0].id, begun);
    EXPECT_TRUE(runs[0].endedAt);
    EXPECT_FALSE(runs[0].cutShort);
    EXPECT_EQ(runs[0].rootExitStatus, 0);
}

TEST_F(AgentActivityThroughTheBridge, ARunWhoseRunnerWentWithoutItsEndIsCutShortAndOneNeverReportedEnded) {
    const InjectedProcessTreeStore trees(journals_ / std::string(InjectedProcessTreeStore::fileName));
    const AgentCommandHistoryStore commands(journals_ / std::string(AgentCommandHistoryStore::fileName));
    // Finds a run by the runner that recorded it, as each pass below uses an identity of its own.
    // It loads the journal afresh on each call, which lets the loop below see changes written in
    // the meantime.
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
        // Both passes use process number 5000 and differ in the part after the colon. The run left
        // by the first pass can then be told from the second's, though the number is the same.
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
        // Nobody reported how the command came out, so the run has an end but no exit status, in
        // the process tree and in the command history alike. Giving 0 here would claim a success
        // that was not observed.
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
    // One run for each pass: closing a run changes its entry and does not add another.
    EXPECT_EQ(trees.loadRuns().size(), 2u);
}

// Starts a second AgentActivityRequests over the folder while the first is still there and has not
// been told of any end, which leaves the journals as a killed bridge would. The runner's identity
// is unchanged, so it is the new start, and not a vanished runner, that cuts the run short.
TEST_F(AgentActivityThroughTheBridge, RunsLeftRunningByABridgeThatWasKilledAreCutShortByTheNextOne) {
    const InjectedProcessTreeStore trees(journals_ / std::string(InjectedProcessTreeStore::fileName));
    activity_.readServed(readCall(), grant_.id, execLine);
    ASSERT_FALSE(send(report(0)).error);
    activity_.waitUntilWritten();
    ASSERT_FALSE(trees.loadRuns().at(0).endedAt);
    AgentActivityRequests next{activityDependencies()};
    // Returns once the new bridge has dealt with the runs it found open, so the journal can be
    // read straight after.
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

// A bridge's agent activity requests alone, over the journals of a folder:
// one grant, one runner, its reports handed in as the pipeline hands them.
class LoneActivity {
public:
    explicit LoneActivity(fs::path folder) : folder_(std::move(folder)) {}

    // The lambdas hold `this`, so a LoneActivity must outlive each AgentActivityRequests built
    // from it and must not be moved meanwhile. The tests declare it first for that reason.
    // `written` becomes the activityWritten callback, which the queue test uses to hold the
    // writer; left out, it is empty.
    AgentActivityRequests::Dependencies dependencies(std::function<void()> written = {}) {
        return {
            .clock = platform::systemClock(),
            .grants = [this](std::span<const platform::Uuid>) { return std::vector<AgentJITGrant>{grant_}; },
            .callerFingerprint =
                [this](const BridgeRequest&, const std::optional<CallerIdentity>&) {
                    return std::optional(grant_.callerFingerprint);
                },
            .callerWorkingDirectory =
                [](std::int32_t) { return std::optional<std::string>("/home/dev/app"); },
            .processIdentity = [](std::int32_t) { return std::optional<std::string>("5000:1700000000"); },
            .journalFolder = folder_,
            .activityWritten = std::move(written),
        };
    }
    // The run's report `sequence`; the last one ends it with status 3.
    AgentActivityReport report(const platform::Uuid& run, std::uint64_t sequence, bool last = false,
                               std::int32_t pid = 4242) const {
        AgentActivityReport made;
        made.runID = run;
        made.grantIDs = {grant_.id};
        made.sequence = sequence;
        made.processes = AgentActivityCapture::traced;
        made.connections = AgentActivityCapture::traced;
        made.startedAt = platform::systemClock().now();
        made.rootPID = pid;
        // The journal keeps one of the same command's events: each run's
        // is its own.
        made.rootArguments = {"sh", "run.sh", std::to_string(pid)};
        if (sequence == 0) {
            AgentActivityEvent ran{AgentActivityEvent::Kind::executed, made.startedAt, pid, 1'700'000'000};
            ran.arguments = made.rootArguments;
            made.events = {ran};
        }
        if (last) {
            made.ending = AgentActivityReport::Ending{made.startedAt, 3, {}};
        }
        return made;
    }
    static BridgeCall call(const AgentActivityReport& report) {
        BridgeCall made;
        made.request.id = platform::Uuid::random();
        made.request.type = BridgeRequestType::agentActivity;
        made.request.context.requestedCommand = "exec";
        made.request.body = platform::SecretBytes(BridgeCoder::encode(report));
        CallerIdentity caller;
        caller.pid = 5000;
        caller.processName = "quorvel";
        made.caller = caller;
        return made;
    }
    // Gives the payload of an accepted report, and nothing for an outcome without data, with an
    // error or without a payload. Callers treat nothing as a refusal. A report whose records could
    // not all be written still counts as taken, and its payload says which journals lack them.
    static std::optional<AgentActivityResultPayload> taken(const BridgeRequestOutcome& outcome) {
        if (!outcome.data) {
            return std::nullopt;
        }
        const auto reply =
            BridgeCoder::decode<BridgeResponse<AgentActivityResultPayload>>(outcome.data->view());
        if (reply.error || !reply.payload) {
            return std::nullopt;
        }
        return reply.payload;
    }
    std::vector<InjectedProcessTreeRun> runs() const {
        return InjectedProcessTreeStore(folder_ / std::string(InjectedProcessTreeStore::fileName)).loadRuns();
    }
    std::vector<AgentCommandEvent> commands() const {
        return AgentCommandHistoryStore(folder_ / std::string(AgentCommandHistoryStore::fileName))
            .loadEvents();
    }

private:
    fs::path folder_;
    AgentJITGrant grant_ =
        agentGrant(platform::Uuid::random(), AgentJITResourceScope{AgentJITFolderScope::root()},
                   platform::systemClock().now(), {AgentJITCapability::exec},
                   agentCaller("quorvel", std::string("tty:/dev/pts/4:sid:10")));
};

// The random part of the name keeps two runs of the tests from sharing journals. The folder is not
// created here; a test that needs it to exist creates it.
fs::path freshFolder(std::string_view name) {
    const fs::path folder = platform::paths::temporaryDirectory() /
                            (std::string(name) + "-" + platform::Uuid::random().uppercaseString());
    fs::remove_all(folder);
    return folder;
}

// Looks at the journals from inside the answer callback, since a look after both answers could not
// tell whether the records or the answer came first. The first report must find a run and the
// second must find it with status 3, which gives "run" and then "ended", in that order.
TEST(AgentActivityDurability, AReportIsAnsweredOnlyOnceItsRecordsAreInTheJournals) {
    const fs::path folder = freshFolder("answered-when-written");
    LoneActivity lone(folder);
    AgentActivityRequests activity(lone.dependencies());
    const platform::Uuid run = platform::Uuid::random();
    std::mutex lock;
    std::condition_variable answered;
    std::vector<std::string> seen;
    for (const bool last : {false, true}) {
        activity.handle(LoneActivity::call(lone.report(run, last ? 1 : 0, last)),
                        [&, last](BridgeRequestOutcome outcome) {
                            // What the journals hold as the answer goes.
                            const auto taken = LoneActivity::taken(outcome);
                            const auto runs = lone.runs();
                            std::string state = !taken ? "refused" : runs.empty() ? "none" : "run";
                            if (taken && !runs.empty() && last) {
                                state = runs[0].rootExitStatus == 3 ? "ended" : "not ended";
                            }
                            const std::lock_guard guard(lock);
                            seen.push_back(state);
                            answered.notify_all();
                        });
    }
    // The callbacks may run on another thread, so `seen` is touched only under the lock. The wait
    // checks the size itself, so an answer that came before the wait began is not missed.
    std::unique_lock guard(lock);
    ASSERT_TRUE(answered.wait_for(guard, std::chrono::seconds(30), [&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (std::vector<std::string>{"run", "ended"}));
    guard.unlock();
    fs::remove_all(folder);
}

// The bridge half of the test below, run as a process of its own: it takes
// a run's two reports and says "taken" on its standard output as each
// answer goes, then waits to be killed.
constexpr const char* killedBridgeVariable = "QUORVEL_TEST_KILLED_BRIDGE";

TEST(AgentActivityDurability, ARunTheRunnerWasToldWasTakenOutlivesTheBridgeKilledRightAfter) {
    // The child's part, entered when the variable is set. Its value is the folder and the run id
    // joined by a bar, split at the first bar. Parent and child must agree on this form.
    if (const char* given = std::getenv(killedBridgeVariable)) {
        const std::string folderAndRun = given;
        const auto bar = folderAndRun.find('|');
        LoneActivity lone(folderAndRun.substr(0, bar));
        const platform::Uuid run = *platform::Uuid::parse(folderAndRun.substr(bar + 1));
        AgentActivityRequests activity(lone.dependencies());
        for (const bool last : {false, true}) {
            activity.handle(LoneActivity::call(lone.report(run, last ? 1 : 0, last)),
                            [](BridgeRequestOutcome outcome) {
                                // Written with write() and not through a buffered stream, so that
                                // the parent sees each answer the moment it goes. A refused report
                                // prints nothing, which the parent notices as a missing "taken".
                                if (LoneActivity::taken(outcome)) {
                                    (void)!::write(STDOUT_FILENO, "taken\n", 6);
                                }
                            });
        }
        // Keeps the child from leaving in an orderly way, which would stop the bridge and could
        // write what the kill is meant to catch unwritten. If the parent is gone, the child still
        // ends by itself after two minutes.
        std::this_thread::sleep_for(std::chrono::minutes(2));
        return;
    }
    const fs::path folder = freshFolder("killed-bridge");
    const platform::Uuid run = platform::Uuid::random();
    int out[2];
    // With O_CLOEXEC the child inherits neither end as such; the copy that the adddup2 action
    // makes on its standard output does stay open. Once the parent has closed its own writing end,
    // the child's death therefore shows as end of file instead of a read that blocks for good.
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // Must match this test's suite and name exactly, or the child runs no test, prints no "taken"
    // and the assertion on `said` fails.
    const std::string filter = "--gtest_filter=AgentActivityDurability."
                               "ARunTheRunnerWasToldWasTakenOutlivesTheBridgeKilledRightAfter";
    const std::string variable =
        std::string(killedBridgeVariable) + "=" + folder.string() + "|" + run.uppercaseString();
    std::vector<char*> environment;
    // The vector holds pointers, not copies: `variable` has to live until posix_spawn() has
    // returned, and the list has to end with a null pointer.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.push_back(*entry);
    }
    environment.push_back(const_cast<char*>(variable.c_str()));
    environment.push_back(nullptr);
    char* arguments[] = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
    pid_t bridge = 0;
    ASSERT_EQ(::posix_spawn(&bridge, self.c_str(), &actions, nullptr, arguments, environment.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // Killed the moment the second answer is read, as a bridge killed
    // right after it told its runner the run's end was taken.
    std::string said;
    char buffer[256];
    // A read may bring half an answer or both at once, mixed with what the test framework prints,
    // so the text is gathered and searched as a whole. The loop also ends when the child dies
    // early or the read fails.
    while (said.find("taken\ntaken\n") == std::string::npos) {
        const ssize_t got = ::read(out[0], buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        said.append(buffer, static_cast<std::size_t>(got));
    }
    ::kill(bridge, SIGKILL);
    int status = 0;
    ::waitpid(bridge, &status, 0);
    ::close(out[0]);
    // Checked after the kill and the waitpid(), so that a failure here leaves no child running.
    // The wait also means the child is fully gone before its journals are read.
    ASSERT_NE(said.find("taken\ntaken\n"), std::string::npos) << said;
    LoneActivity reader(folder);
    const auto runs = reader.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].id, run);
    EXPECT_EQ(runs[0].rootExitStatus, 3);
    EXPECT_FALSE(runs[0].cutShort);
    const auto commands = reader.commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back().exitStatus, 3);
    fs::remove_all(folder);
}

// Fills each place a report can be in: one with the writer, maximumQueued in the queue and one
// waiting outside, which makes maximumQueued + 2. Then it stops the bridge and compares the number
// of answers that said "taken" with the number of commands found in the journal.
TEST(AgentActivityDurability, RunnersWaitWhileTheQueueIsFullAndAStopWritesAllItTook) {
    const fs::path folder = freshFolder("bounded-queue");
    LoneActivity lone(folder);
    // The writer held in its first write until let go.
    std::mutex lock;
    std::condition_variable changed;
    bool holding = true;
    bool held = false;
    // Runs on the writer's side after a write. The first call reports that it is held and waits;
    // once `holding` is false, later calls pass straight through. The lock, condition and flags
    // are declared before `activity`, so they are still there while it is being destroyed.
    AgentActivityRequests activity(lone.dependencies([&] {
        std::unique_lock guard(lock);
        held = true;
        changed.notify_all();
        changed.wait(guard, [&] { return !holding; });
    }));
    // Atomic because answers can come from the writer as well as from the thread whose handle()
    // call is refused.
    std::atomic<std::size_t> answered{0};
    std::atomic<std::size_t> takenCount{0};
    const auto respond = [&](BridgeRequestOutcome outcome) {
        if (LoneActivity::taken(outcome)) {
            ++takenCount;
        }
        ++answered;
    };
    std::vector<platform::Uuid> runs;
    const auto handleOne = [&](std::size_t index) {
        // Each report is a complete run with a process number of its own, from 10000 up. The
        // number is part of the command line, so no two runs share a command that the journal
        // would keep once, and the count at the end stays exact.
        activity.handle(
            LoneActivity::call(lone.report(runs[index], 0, true, 10'000 + static_cast<std::int32_t>(index))),
            respond);
    };
    const std::size_t total = AgentActivityRequests::maximumQueued + 2;
    for (std::size_t index = 0; index < total; ++index) {
        runs.push_back(platform::Uuid::random());
    }
    handleOne(0);
    {
        // Waits until the writer really holds the first report. If the queue were filled earlier,
        // that report could still take a place in it, and one of the calls below would block this
        // thread for good.
        std::unique_lock guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return held; }));
    }
    // The writer holds the first; the queue takes its most, and the next
    // runner waits for room.
    for (std::size_t index = 1; index <= AgentActivityRequests::maximumQueued; ++index) {
        handleOne(index);
    }
    std::atomic<bool> lastHandled{false};
    // On a thread of its own, because this handle() call is expected to block until there is room.
    // The flag is set after the call returns, so finding it false after 300 milliseconds shows
    // that the call is still waiting.
    std::thread last([&] {
        handleOne(total - 1);
        lastHandled = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(lastHandled);
    // Only the first, whose writing the writer is held after.
    EXPECT_EQ(answered, 1u);
    // A stop now writes all that was taken, and takes nothing after it.
    std::thread stopping([&] { activity.stop(); });
    {
        const std::lock_guard guard(lock);
        holding = false;
    }
    changed.notify_all();
    last.join();
    stopping.join();
    // Each report gets an answer, the refused one too. Whether the stop or the last report comes
    // first is a race, so the number taken may be `total` or one less, and the check that follows
    // allows for both.
    EXPECT_EQ(answered, total);
    // The one left waiting when the stop came is refused rather than lost
    // unsaid, or was queued before it; every one taken is written.
    EXPECT_GE(takenCount, total - 1);
    std::size_t ended = 0;
    for (const auto& event : lone.commands()) {
        ended += event.exitStatus == 3 ? 1 : 0;
    }
    EXPECT_EQ(ended, takenCount.load());
    fs::remove_all(folder);
}

// The full-disk half below, run inside a mount namespace of its own where
// the journals' folder is a small tmpfs.
constexpr const char* fullDiskVariable = "QUORVEL_TEST_FULL_JOURNALS";

// Fills the file system `mounted` to the last block.
void fill(const fs::path& filler) {
    std::ofstream fill(filler, std::ios::binary);
    const std::string block(4 * 1024, 'x');
    // Ends only when a write fails, so `filler` must lie on a file system of limited size. On the
    // 256 KiB tmpfs used here, that is after at most 64 of these blocks.
    while (fill.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
}

// A bridge started with room, whose disk then fills, is stopped and
// started again while it is still full: once there is room, the run it
// told its runner it could not record in full is shown incomplete.
void expectAnIncompleteRunShownSoAfterARestartOnAFullDisk(const fs::path& mounted) {
    SCOPED_TRACE("restarted while the disk is full");
    const fs::path folder = mounted / "restarted";
    fs::create_directories(folder);
    const fs::path filler = mounted / "filler";
    LoneActivity lone(folder);
    const platform::Uuid run = platform::Uuid::random();
    {
        AgentActivityRequests activity(lone.dependencies());
        // Lets the bridge finish what it writes at its start while there is still room. The disk
        // is filled after that, so the report is the first thing to meet it full.
        activity.waitUntilWritten();
        fill(filler);
        std::promise<std::optional<AgentActivityResultPayload>> answered;
        activity.handle(LoneActivity::call(lone.report(run, 0, true)), [&](BridgeRequestOutcome outcome) {
            answered.set_value(LoneActivity::taken(outcome));
        });
        auto answer = answered.get_future();
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        const auto payload = answer.get();
        // A full disk does not make the bridge refuse the report. It takes it and names the
        // journals it could not write.
        ASSERT_TRUE(payload);
        EXPECT_FALSE(payload->unwrittenJournals.empty());
        activity.stop();
    }
    // Given nothing but the same folder and grant, so what it knows of the run must have come
    // through the folder, full as it was. The journal of runs is still empty at this point, which
    // shows that the entry found later was written after the filler was removed.
    AgentActivityRequests restarted(lone.dependencies());
    restarted.waitUntilWritten();
    EXPECT_TRUE(lone.runs().empty());
    fs::remove(filler);
    // Saved at the writer's next look, which comes every few seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<InjectedProcessTreeRun> runs;
    while (std::chrono::steady_clock::now() < deadline && runs.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        runs = lone.runs();
    }
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].id, run);
    EXPECT_TRUE(runs[0].recordsIncomplete);
    EXPECT_EQ(runs[0].rootExitStatus, 3);
    restarted.stop();
    // Saved, the mark is not taken up again by a later start.
    AgentActivityRequests again(lone.dependencies());
    again.waitUntilWritten();
    again.stop();
    ASSERT_EQ(lone.runs().size(), 1u);
    EXPECT_FALSE(lone.runs()[0].cutShort);
}

TEST(AgentActivityDurability,
     ARecordTheFullDiskRefusesIsSaidInTheAnswerAndTheRunShownIncompleteOnceThereIsRoom) {
    // The child's part, with the variable naming the mounted tmpfs. Here the disk is full before
    // the bridge is even constructed; the helper called at the end covers a disk that fills later.
    if (const char* mounted = std::getenv(fullDiskVariable)) {
        const fs::path folder = fs::path(mounted) / "journals";
        fs::create_directories(folder);
        const fs::path filler = fs::path(mounted) / "filler";
        {
            std::ofstream fill(filler, std::ios::binary);
            const std::string block(64 * 1024, 'x');
            while (fill.write(block.data(), static_cast<std::streamsize>(block.size()))) {
            }
        }
        LoneActivity lone(folder);
        AgentActivityRequests activity(lone.dependencies());
        const platform::Uuid run = platform::Uuid::random();
        std::mutex lock;
        std::condition_variable changed;
        std::optional<AgentActivityResultPayload> answer;
        activity.handle(LoneActivity::call(lone.report(run, 0, true)), [&](BridgeRequestOutcome outcome) {
            const std::lock_guard guard(lock);
            answer = LoneActivity::taken(outcome);
            changed.notify_all();
        });
        {
            std::unique_lock guard(lock);
            // A refused report would leave `answer` empty, so the wait would run out after 30
            // seconds and fail the test instead of passing on a missing payload.
            ASSERT_TRUE(
                changed.wait_for(guard, std::chrono::seconds(30), [&] { return answer.has_value(); }));
        }
        EXPECT_TRUE(answer->recorded);
        const auto& unwritten = answer->unwrittenJournals;
        for (const std::string journal : {"command", "process tree", "network"}) {
            EXPECT_NE(std::find(unwritten.begin(), unwritten.end(), journal), unwritten.end()) << journal;
        }
        // The system's own text for ENOSPC, so the runner is told the reason and not just that
        // something failed.
        EXPECT_EQ(answer->writeFailure, std::optional<std::string>("No space left on device"));
        // Room again: the run is shown as incomplete.
        fs::remove(filler);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::vector<InjectedProcessTreeRun> runs;
        while (std::chrono::steady_clock::now() < deadline && runs.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            runs = lone.runs();
        }
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].id, run);
        EXPECT_TRUE(runs[0].recordsIncomplete);
        EXPECT_EQ(runs[0].rootExitStatus, 3);
        // A run whose records all go in is not.
        const platform::Uuid whole = platform::Uuid::random();
        std::atomic<bool> done{false};
        std::optional<AgentActivityResultPayload> second;
        activity.handle(LoneActivity::call(lone.report(whole, 0, true)), [&](BridgeRequestOutcome outcome) {
            second = LoneActivity::taken(outcome);
            done = true;
        });
        // After this the answer has been given and its records are written, so `done` and `second`
        // can be read without a wait on a condition.
        activity.waitUntilWritten();
        ASSERT_TRUE(done);
        ASSERT_TRUE(second);
        EXPECT_TRUE(second->unwrittenJournals.empty());
        for (const auto& saved : lone.runs()) {
            // Expects true for the first run and false for the second: the mark belongs to the run
            // that lost records and does not spread to later ones.
            EXPECT_EQ(saved.recordsIncomplete, saved.id == run);
        }
        activity.stop();
        fs::remove_all(folder);
        // Runs in the same mount, after the first folder and its filler are gone, so that it
        // starts with room again.
        expectAnIncompleteRunShownSoAfterARestartOnAFullDisk(fs::path(mounted));
        return;
    }
    // The parent's part begins here. It cannot do the test without a file system it is able to
    // fill, so it skips where that needs rights or tools that are not there.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a small tmpfs as the journals' folder needs root";
    }
    const auto unshare = platform::findExecutable("unshare");
    const auto shell = platform::findExecutable("sh");
    if (!unshare || !shell) {
        GTEST_SKIP() << "unshare (util-linux) is not installed";
    }
    const fs::path root = freshFolder("full-journals");
    fs::create_directories(root);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string filter =
        "--gtest_filter=AgentActivityDurability."
        "ARecordTheFullDiskRefusesIsSaidInTheAnswerAndTheRunShownIncompleteOnceThereIsRoom";
    std::error_code error;
    // The mount is made in a mount namespace with private propagation, so it is not seen outside
    // and goes away with the child. The folder, this binary and the filter reach the shell as $1,
    // $2 and $3 rather than inside the script's text, so a space in a path cannot split it. "sh"
    // fills $0.
    const auto result = platform::runProcess(
        {.executable = *unshare,
         .arguments = {"--mount", "--propagation", "private", shell->string(), "-c",
                       "mount -t tmpfs -o size=256k quorvel-test \"$1\" || exit 77; exec env " +
                           std::string(fullDiskVariable) + "=\"$1\" \"$2\" \"$3\"",
                       "sh", root.string(), self, filter}},
        {}, error);
    ASSERT_TRUE(result) << error.message();
    const std::string output = result->standardOutput + result->standardError;
    fs::remove_all(root);
    // Skips only if the mount itself failed: there is a message from mount and no banner from the
    // test framework. Once the child's tests have started, the banner is in the output and a
    // failure counts as one.
    if (output.find("[  PASSED  ] 1 test") == std::string::npos && !result->termination.succeeded() &&
        output.find("mount:") != std::string::npos && output.find("[==========]") == std::string::npos) {
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << output;
    }
    EXPECT_TRUE(result->termination.succeeded()) << output;
    // Needed besides the exit status, because a filter that matches no test also ends in success.
    // If this test were renamed without the filter, the child would report 0 tests and this line
    // would fail.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

} // namespace
} // namespace quorvel::testing::agent_activity_through_the_bridge_tests
