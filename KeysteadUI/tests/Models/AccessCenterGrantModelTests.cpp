/*
 * Drives AccessCenterGrantModel through a real AccessCenterSnapshotLoader with scripted sources,
 * and checks what the model's state shows during and after refreshes, revocations, renewals and
 * leak notices. Results of work done off the main thread land only when the fixture pumps its
 * MainExecutor, so a test picks that moment by calling runUntil or settle. Shared futures keep
 * chosen calls open, which lets a test look at the state while an answer is still on its way. The
 * agent and SSH controls share one set of counts, failures and one lock.
 */
#include "KeysteadUI/AccessCenter/Models/AccessCenterGrantModel.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Result/LocalizedError.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace quorvel {
namespace access_center_grant_model_tests {

using namespace std::chrono_literals;
using platform::Uuid;

// The model's clock: expiries are set an hour or two from it, so a grant counts as live or ended
// whatever the machine's time is.
const platform::Date modelNow = platform::dateFromSecondsSince1970(1'773'133'200);

AgentJITGrant agentGrant(const Uuid& id, platform::Date expiresAt = modelNow + 1h) {
    return AgentJITGrant::make({.id = id,
                                .agentName = "claude",
                                .callerFingerprint = {},
                                .capabilities = {AgentJITCapability::mcpAdmission},
                                .createdAt = modelNow - 1h,
                                .expiresAt = expiresAt,
                                .approvedBy = "mac-panel"});
}

// The bridge's controls as a test scripts them: each operation counts its
// calls and fails with the message set for it.
class ScriptedControls final : public AgentJITGrantControlling {
public:
    AgentJITGrantSnapshotPayload snapshot() override { return {grants(), {}}; }
    // The id is kept only when the step succeeds, and `held` is left alone either way, so a later
    // snapshot still lists the grant unrevoked.
    void revoke(const Uuid& id) override {
        step("revoke", [&] { revoked.push_back(id); });
    }
    void revokeAll() override {
        step("revokeAll", [] {});
    }
    // Answers the same id with an expiry of modelNow + 2h, against the default + 1h, without
    // touching `held`.
    AgentJITGrant renew(const Uuid& id) override {
        step("renew", [] {});
        return agentGrant(id, modelNow + 2h);
    }
    // ScriptedSSHControls forwards here, so an SSH cancel obeys the same gate, count and failure
    // table as the agent operations.
    void cancelPendingRequest(const Uuid&) {
        step("cancel", [] {});
    }

    std::vector<AgentJITGrant> grants() {
        const std::lock_guard lock(mutex);
        return held;
    }
    // Looking up a name that was never called inserts a zero, which is why this is not const.
    int calls(const std::string& name) {
        const std::lock_guard lock(mutex);
        return counts[name];
    }

    // Taken inside step, grants, calls and the SSH revocations. It is not recursive, so none of
    // them may be called while it is held.
    std::mutex mutex;
    std::vector<AgentJITGrant> held;
    // Keyed by the names given to step, plus sshRevoke and sshRevokeAll. An entry stays in force,
    // so every later call of that name fails too.
    std::map<std::string, std::string> failures;
    std::map<std::string, int> counts;
    std::vector<Uuid> revoked;
    // Held calls wait for this.
    std::shared_future<void> gate;

private:
    // Counts the call first, so one still waiting at the gate already shows in calls(). The
    // failure is looked up after the wait, and the effect runs under the lock only when there is
    // none.
    void step(const std::string& name, const std::function<void()>& effect) {
        std::shared_future<void> wait;
        {
            const std::lock_guard lock(mutex);
            ++counts[name];
            // The future is copied so that the wait happens with the lock released; waiting under
            // it would block snapshot() and calls() until the gate opened.
            wait = gate;
        }
        // A default-made future is not valid, so without a gate the call goes straight on.
        if (wait.valid()) {
            wait.wait();
        }
        const std::lock_guard lock(mutex);
        if (const auto failure = failures.find(name); failure != failures.end()) {
            throw AgentJITGrantBridgeClientError::bridge(failure->second);
        }
        effect();
    }
};

// Answers the SSH side apart, so the two revoke-alls fail separately.
class ScriptedSSHControls final : public SSHJITGrantControlling {
public:
    explicit ScriptedSSHControls(ScriptedControls& controls) : controls_(controls) {}
    SSHJITGrantSnapshotPayload snapshot() override { return {}; }
    // Bypasses step: it ignores the gate and fails under its own key, so an SSH failure can be
    // scripted without touching the agent's "revoke".
    void revoke(const Uuid& id) override {
        const std::lock_guard lock(controls_.mutex);
        ++controls_.counts["sshRevoke"];
        if (controls_.failures.contains("sshRevoke")) {
            throw AgentJITGrantBridgeClientError::bridge(controls_.failures["sshRevoke"]);
        }
        (void)id;
    }
    void cancelPendingRequest(const Uuid& id) override { controls_.cancelPendingRequest(id); }
    void revokeAll() override {
        const std::lock_guard lock(controls_.mutex);
        ++controls_.counts["sshRevokeAll"];
        if (controls_.failures.contains("sshRevokeAll")) {
            throw AgentJITGrantBridgeClientError::bridge(controls_.failures["sshRevokeAll"]);
        }
    }

private:
    ScriptedControls& controls_;
};

// Owns everything the model is given. Each test makes its model as a local, so the model goes
// before these members do.
class AccessCenterGrantModelTest : public ::testing::Test {
protected:
    // Only the grant snapshot and the vault items are scripted; the other sources answer empty, so
    // what a test sees in the state comes from those two.
    AccessCenterSnapshotLoader::Dependencies dependencies() {
        AccessCenterSnapshotLoader::Dependencies d;
        d.loadGrantSnapshot = [this] {
            // Counted before the hold, so a pass that is still blocked is already included.
            ++passes_;
            if (loadHold_.valid()) {
                loadHold_.wait();
            }
            // Checked after the hold. This error case is the one the model words as "Quorvel
            // Bridge is unavailable."
            if (bridgeDown_) {
                throw AgentJITGrantBridgeClientError(AgentJITGrantBridgeClientError::Case::connectionFailed);
            }
            return controls_.snapshot();
        };
        d.loadSSHGrantSnapshot = [] { return SSHJITGrantSnapshotPayload{}; };
        d.loadSSHSessionStatus = [](platform::Date) { return SSHAgentSessionStatus::inactive(); };
        d.loadMCPAdmissionFindings = [](const auto&) { return std::vector<MCPClientServerFinding>{}; };
        d.loadHumanSessions = [] { return std::vector<BridgeActiveSession>{}; };
        d.loadCommandEvents = [] { return std::vector<AgentCommandEvent>{}; };
        d.processEvents = [](const auto&, platform::Date) { return std::vector<AgentCommandEvent>{}; };
        d.recordCommandEvent = [](const AgentCommandEvent&) {};
        d.loadFileActivityEvents = [] { return std::vector<AgentFileActivityEvent>{}; };
        d.loadProcessTreeRuns = [] { return std::vector<InjectedProcessTreeRun>{}; };
        d.loadNetworkActivity = [] { return std::vector<AgentNetworkActivityRunSnapshot>{}; };
        d.loadAuditRecords = [](platform::Date) { return std::vector<BridgeAuditRecord>{}; };
        d.loadKnownVaultItems = [this] {
            ++vaultReads_;
            return std::vector<AgentJITGrantItemReference>{};
        };
        d.makeFindings = [](const auto&, const auto&, const auto&, const auto&, const auto&) {
            return std::vector<AgentCommandFinding>{};
        };
        d.loadLineageRecords = [] { return std::vector<AgentLineageRecord>{}; };
        d.mergeFileActivity = [](const auto&, const std::vector<AgentFileActivityEvent>& recorded) {
            return recorded;
        };
        // The journals all point at one path that no test here creates, so nothing on disk feeds a
        // pass.
        for (auto* file :
             {&d.commandEventsFileURL, &d.fileActivityFileURL, &d.processTreeFileURL,
              &d.networkHistoryFileURL, &d.networkActiveFileURL, &d.auditFileURL, &d.lineageFileURL}) {
            *file = platform::paths::temporaryDirectory() / "access-center-model-missing";
        }
        return d;
    }

    // Filled by position, so the order must follow the fields of Sources. holdWhileWorking is not
    // given here; the one test that needs it sets it afterwards.
    AccessCenterGrantModel::Sources sources() {
        return {loader_,
                controls_,
                ssh_,
                last_,
                executor_,
                [] { return modelNow; },
                [this] {
                    if (httpDown_) {
                        throw platform::LocalizedError(0, "The MCP manager is not running.");
                    }
                    return httpGrants_;
                },
                [this](const Uuid&) {
                    // Counts and then always fails, so a revoke-all yields one error line for each
                    // HTTP grant it tried.
                    ++httpRevokes_;
                    throw platform::LocalizedError(0, "HTTP grant could not be revoked.");
                },
                [this](const BridgeActiveSession&) { ++endedSessions_; },
                [this](platform::Date) { return latestLeak_; },
                [this] { ++notifications_; }};
    }

    // Serves the main thread until `done` holds; the pool's work comes back
    // through it.
    void runUntil(const std::function<bool()>& done) {
        // The limit turns an answer that never comes into a failed assertion instead of a hung
        // run.
        const auto giveUp = std::chrono::steady_clock::now() + 30s;
        while (!done() && std::chrono::steady_clock::now() < giveUp) {
            // Sleeps only when nothing was waiting; after running some work it looks at `done`
            // again at once.
            if (executor_.runPending() == 0) {
                std::this_thread::sleep_for(1ms);
            }
        }
        // A failed ASSERT leaves only this helper, so the calling test goes on to its own checks.
        ASSERT_TRUE(done());
    }
    void settle(AccessCenterGrantModel& model) {
        // With no refresh under way this returns at once, and only the rounds below give late work
        // its chance.
        runUntil([&] { return !model.state().isRefreshingAccessCenter; });
        // Work that came back after the refresh ended.
        for (int round = 0; round < 50; ++round) {
            executor_.runPending();
            std::this_thread::sleep_for(1ms);
        }
    }

    ScriptedControls controls_;
    ScriptedSSHControls ssh_{controls_};
    // Built before the counters and flags below it exist. That holds because the lambdas only keep
    // `this` and read those members when a pass runs.
    AccessCenterSnapshotLoader loader_{dependencies()};
    AccessCenterLastSnapshot last_;
    std::atomic<int> passes_ = 0;
    std::atomic<int> vaultReads_ = 0;
    std::atomic<bool> bridgeDown_ = false;
    std::atomic<bool> httpDown_ = false;
    // A plain member that the loading thread reads, so a test sets it before it starts the
    // refresh.
    std::shared_future<void> loadHold_;
    std::vector<MCPHTTPGrantSummary> httpGrants_;
    std::atomic<int> httpRevokes_ = 0;
    std::atomic<int> endedSessions_ = 0;
    std::optional<Uuid> latestLeak_;
    std::atomic<int> notifications_ = 0;
    // Last: it lets the pool finish, and the pool's work uses the members
    // above.
    platform::MainExecutor executor_;
};

TEST_F(AccessCenterGrantModelTest,
       RequestsDuringARefreshCollapseIntoOneFollowUpThatReloadsTheVaultWhenAnyAsked) {
    std::promise<void> release;
    loadHold_ = release.get_future().share();
    AccessCenterGrantModel model(sources());
    // Starts the first pass, which blocks on loadHold_; the four requests after it all arrive
    // while it runs.
    model.refresh(false);
    model.refresh(false);
    model.refresh(true);
    model.refresh(false);
    model.refreshIfIdle();
    // The later refresh(false) did not lower the wish for a vault reload that refresh(true) had
    // raised.
    EXPECT_EQ(model.state().pendingAccessCenterVaultMetadataRefresh, true);
    release.set_value();
    settle(model);
    // Five requests make two passes: the blocked one and a single follow-up.
    EXPECT_EQ(passes_.load(), 2);
    // The first pass had nothing cached; the follow-up asked again.
    EXPECT_EQ(vaultReads_.load(), 2);
    EXPECT_FALSE(model.state().pendingAccessCenterVaultMetadataRefresh);
    ASSERT_TRUE(last_.get());
    // The screen's cells and the kept snapshot hold the loader's lists
    // themselves.
    const auto kept = *last_.get();
    EXPECT_TRUE(model.state().snapshot.grants.sameListAs(kept.grants));
    EXPECT_TRUE(model.state().snapshot.fileActivityEvents.sameListAs(kept.fileActivityEvents));
    EXPECT_TRUE(model.state().snapshot.findings.sameListAs(kept.findings));
}

// What the refresh reaches off the main thread is held until that work
// returns, not until its resumption: a quitting app runs no more main-thread
// work, and its services wait for the holders to go.
TEST_F(AccessCenterGrantModelTest, TheSourcesAreHeldWhileTheRefreshRunsOffTheMainThreadAndNoLonger) {
    std::promise<void> release;
    loadHold_ = release.get_future().share();
    std::atomic<int> holders = 0;
    std::atomic<int> taken = 0;
    auto held = sources();
    // The pointer's deleter frees nothing and only counts down, so `holders` is the number of
    // holds still out while `taken` never falls.
    held.holdWhileWorking = [&]() -> std::shared_ptr<void> {
        ++holders;
        ++taken;
        return std::shared_ptr<void>(&holders, [](std::atomic<int>* count) { --*count; });
    };
    AccessCenterGrantModel model(std::move(held));
    // The count is checked next with no pumping, so both holds must be taken before refresh
    // returns.
    model.refresh(false);
    // The grant snapshot and the HTTP grants each hold while they load.
    EXPECT_EQ(taken.load(), 2);
    release.set_value();
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    // runUntil would not do here: it pumps the executor, and the holds have to go without that.
    while (holders.load() != 0 && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(1ms);
    }
    // Released with no main-thread work run.
    EXPECT_EQ(holders.load(), 0);
    // The load has ended, but the flag falls only through main-thread work, which has not run yet.
    EXPECT_TRUE(model.state().isRefreshingAccessCenter);
    settle(model);
}

TEST_F(AccessCenterGrantModelTest, AFailedLoadKeepsTheLastDataAndTheHTTPGrantsFailApart) {
    controls_.held = {agentGrant(Uuid::random())};
    AccessCenterGrantModel model(sources());
    model.refresh(true);
    settle(model);
    ASSERT_EQ(model.state().snapshot.grants.size(), 1u);
    EXPECT_FALSE(model.state().loadError);

    // Both sources go down after a good pass, so there is older data to keep and each failure has
    // to show in its own field.
    bridgeDown_ = true;
    httpDown_ = true;
    model.refresh(false);
    settle(model);
    EXPECT_EQ(model.state().loadError, "Quorvel Bridge is unavailable.");
    EXPECT_EQ(model.state().httpGrantLoadError,
              "HTTP grants could not be refreshed. The MCP manager is not running.");
    // This is the grant of the first pass; the failed one did not clear the list.
    EXPECT_EQ(model.state().snapshot.grants.size(), 1u);
}

TEST_F(AccessCenterGrantModelTest, ARevokedGrantShowsRevokedAtOnceAndARefusalBringsItBack) {
    const auto id = Uuid::random();
    controls_.held = {agentGrant(id)};
    AccessCenterGrantModel model(sources());
    model.refresh(true);
    settle(model);

    std::promise<void> release;
    // Holds the revocation on its way, so the two checks after the call see the state before any
    // answer.
    controls_.gate = release.get_future().share();
    controls_.failures["revoke"] = "JIT grant control is restricted to Quorvel.app";
    model.revokeAgentGrant(model.state().snapshot.grants[0]);
    EXPECT_TRUE(model.state().snapshot.grants[0].revokedAt);
    EXPECT_TRUE(model.activeGrants().empty());
    release.set_value();
    runUntil([&] { return model.state().revokeError.has_value(); });
    settle(model);
    EXPECT_EQ(model.state().revokeError, "JIT grant control is restricted to Quorvel.app");
    // The mark set at once is gone again, in line with `held`, which never listed the grant as
    // revoked.
    EXPECT_FALSE(model.state().snapshot.grants[0].revokedAt);
}

TEST_F(AccessCenterGrantModelTest, ARenewalReplacesTheGrantAndSaysSo) {
    const auto id = Uuid::random();
    controls_.held = {agentGrant(id)};
    AccessCenterGrantModel model(sources());
    model.refresh(true);
    settle(model);
    model.renewAgentGrant(model.state().snapshot.grants[0]);
    runUntil([&] { return model.state().mcpRenewalMessage.has_value(); });
    EXPECT_EQ(model.state().mcpRenewalMessage, "Admission renewed. The wrapped MCP server keeps running.");
    settle(model);
    // Set only now, so the first renewal succeeds and the second is refused.
    controls_.failures["renew"] = "Only MCP admission grants can be renewed";
    model.renewAgentGrant(model.state().snapshot.grants[0]);
    // No main-thread work has run since the call, so starting a renewal is itself what clears the
    // earlier message.
    EXPECT_FALSE(model.state().mcpRenewalMessage);
    runUntil([&] { return model.state().revokeError.has_value(); });
    EXPECT_EQ(model.state().revokeError, "Only MCP admission grants can be renewed");
}

TEST_F(AccessCenterGrantModelTest, AnSSHGrantIsRevokedOnceAtATimeAndAFailureLetsItBeTriedAgain) {
    SSHJITGrant grant;
    grant.id = Uuid::random();
    grant.effectiveExpiresAt = modelNow + 1h;
    controls_.failures["sshRevoke"] = "SSH grant was not found";
    AccessCenterGrantModel model(sources());
    // The second call comes while the first is unanswered and is dropped, which is why only one
    // call is counted below.
    model.revokeSSHGrant(grant);
    model.revokeSSHGrant(grant);
    runUntil([&] { return model.state().revokeError.has_value(); });
    EXPECT_EQ(controls_.calls("sshRevoke"), 1);
    EXPECT_FALSE(model.state().revokingSSHGrantIDs.contains(grant.id));
    // No refresh after a failed SSH revocation.
    EXPECT_FALSE(model.state().isRefreshingAccessCenter);
    // This model was never refreshed, so zero passes shows that the failure started none.
    EXPECT_EQ(passes_.load(), 0);
    // The failure is still set, so this try fails as well; what matters is that a second call
    // reaches the bridge.
    model.revokeSSHGrant(grant);
    runUntil([&] { return controls_.calls("sshRevoke") == 2; });
}

TEST_F(AccessCenterGrantModelTest, ASecondCancelOfAPendingRequestOnItsWaySendsNothing) {
    SSHJITPendingRequest request;
    request.id = Uuid::random();
    std::promise<void> release;
    // Keeps the first cancel unanswered until the second has been asked for; otherwise the second
    // could be a fresh request.
    controls_.gate = release.get_future().share();
    controls_.failures["cancel"] = "Pending SSH request already ended";
    AccessCenterGrantModel model(sources());
    model.cancelPendingSSHRequest(request);
    model.cancelPendingSSHRequest(request);
    release.set_value();
    runUntil([&] { return model.state().revokeError.has_value(); });
    EXPECT_EQ(controls_.calls("cancel"), 1);
    EXPECT_EQ(model.state().revokeError, "Pending SSH request already ended");
    // The id leaves the set after a failure too, so the request is not left marked as being
    // cancelled.
    EXPECT_TRUE(model.state().cancellingSSHRequestIDs.empty());
    settle(model);
}

TEST_F(AccessCenterGrantModelTest, RevokeAllRunsEveryStepReportsEachFailureInOrderAndForgetsTheLastSnapshot) {
    controls_.held = {agentGrant(Uuid::random())};
    MCPHTTPGrantSummary live;
    live.id = Uuid::random();
    live.expiresAt = modelNow + 1h;
    MCPHTTPGrantSummary ended = live;
    ended.id = Uuid::random();
    ended.expiresAt = modelNow - 1h;
    // The live grant is listed twice and the ended one expired an hour before modelNow, so two
    // HTTP revocations are expected, not three.
    httpGrants_ = {live, ended, live};
    AccessCenterGrantModel model(sources());
    model.refresh(true);
    settle(model);
    // A snapshot must be kept at this point, or its absence after the revocation would prove
    // nothing.
    ASSERT_TRUE(last_.get());

    controls_.failures["revokeAll"] = "JIT grant control is restricted to Quorvel.app";
    controls_.failures["sshRevokeAll"] = "SSH grant control is restricted to Quorvel.app";
    model.revokeAllAccess();
    // Checked before any answer is pumped, so the grants leave the active list at once.
    EXPECT_TRUE(model.activeGrants().empty());
    runUntil([&] { return model.state().revokeError.has_value(); });
    // The agent step's failure stops neither the SSH step nor the HTTP ones, and the lines keep
    // that order whichever answer came first.
    EXPECT_EQ(model.state().revokeError,
              "Vault and MCP grants: JIT grant control is restricted to Quorvel.app\n"
              "SSH grants: SSH grant control is restricted to Quorvel.app\n"
              "HTTP grant: HTTP grant could not be revoked.\n"
              "HTTP grant: HTTP grant could not be revoked.");
    EXPECT_FALSE(last_.get());
    EXPECT_EQ(httpRevokes_.load(), 2);
    settle(model);
}

TEST_F(AccessCenterGrantModelTest, OneLeakIncidentNotifiesOnceAndANewerOneAgain) {
    AccessCenterGrantModel model(sources());
    // latestLeak_ is still empty, so a recorded incident without an id to report notifies nobody.
    model.agentLeakIncidentRecorded();
    settle(model);
    EXPECT_EQ(notifications_.load(), 0);

    latestLeak_ = Uuid::random();
    model.agentLeakIncidentRecorded();
    runUntil([&] { return notifications_.load() == 1; });
    model.agentLeakIncidentRecorded();
    // There is no event to wait for when nothing should happen, so settle gives a wrong second
    // notification time to appear.
    settle(model);
    EXPECT_EQ(notifications_.load(), 1);
    latestLeak_ = Uuid::random();
    model.agentLeakIncidentRecorded();
    runUntil([&] { return notifications_.load() == 2; });
    EXPECT_EQ(model.state().lastNotifiedAgentLeakEventID, latestLeak_);
}

} // namespace access_center_grant_model_tests
} // namespace quorvel
