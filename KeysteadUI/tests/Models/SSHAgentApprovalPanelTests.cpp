#include "KeysteadUI/ApprovalPanels/Models/SSHAgentApprovalPanel.hpp"

#include "KeysteadBridge/SSHJIT/SSHAgentSessionStatusStore.hpp"
#include "KeysteadBridge/Settings/BridgeSettings.hpp"

#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using Decision = SSHAgentApprovalDecision;
using namespace std::chrono_literals;

// A stand-in for the dialog: records what it was asked to show and answers
// with the scripted decision, or leaves the answer to the test.
class ScriptedPrompt final : public SSHApprovalPrompting {
public:
    struct Shown {
        platform::Uuid requestID;
        std::optional<std::string> caller;
        bool offerSession;
        bool remoteCapable;
        SSHApprovalDelivery deliver;
        std::shared_ptr<SSHApprovalModalBox> modal;
    };

    void presentPrompt(const SSHAgentApprovalRequest& request, bool offerSession, bool remoteCapable,
                       SSHApprovalDelivery deliver, std::shared_ptr<SSHApprovalModalBox> modal) override {
        // A request answered before its prompt could show (the phone, first)
        // has its prompt closed at once, as the dialog does by never showing.
        if (!modal->setDismissAction([this] { ++dismissals; })) {
            ++dismissals;
        }
        if (answer) {
            deliver(*answer);
        }
        const std::lock_guard guard(mutex);
        shown.push_back(
            {request.requestID,
             request.jitContext ? std::optional(request.jitContext->caller.scopeID) : std::nullopt,
             offerSession, remoteCapable, std::move(deliver), std::move(modal)});
        changed.notify_all();
    }

    void waitForShown(std::size_t count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return shown.size() >= count; });
    }

    std::optional<Decision> answer = Decision{Decision::Approved{}};
    std::atomic<int> dismissals{0};
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Shown> shown;
};

SSHAgentApprovalRequest sshRequest(SSHKeyApprovalPolicy policy,
                                   std::optional<std::string> scope = "tty:/dev/pts/3",
                                   platform::Uuid keyID = platform::Uuid::random()) {
    SSHAgentApprovalRequest request;
    request.requestID = platform::Uuid::random();
    request.keyID = keyID;
    request.keyName = "deploy";
    request.approvalPolicy = policy;
    request.requester.sessionScope = std::move(scope);
    request.requestIsActive = [] { return true; };
    return request;
}

SSHAgentApprovalRequest jitRequest(const std::string& caller,
                                   SSHKeyApprovalPolicy policy = SSHKeyApprovalPolicy::alwaysPrompt) {
    auto request = sshRequest(policy);
    SSHJITAuthorizationContext context;
    context.keyID = request.keyID;
    context.keyName = request.keyName;
    context.destination.hostLabel = "github.com";
    context.destination.username = "git";
    context.caller.scopeID = caller;
    request.jitContext = context;
    return request;
}

class SSHAgentApprovalPanelTest : public ::testing::Test {
protected:
    SSHAgentApprovalPanelTest()
        : defaults("app.quorvel.shared", platform::paths::homeDirectory() /
                                             ("defaults-" + platform::Uuid::random().lowercaseString())),
          statusFile(platform::paths::homeDirectory() / ".quorvel" / "ssh-agent-session.json"),
          clock(platform::dateFromSecondsSince1970(1'800'000'000)) {
        std::filesystem::remove(statusFile);
    }

    SSHAgentApprovalPanel makePanel(SSHAgentApprovalPanel::Limits limits = {}) {
        return SSHAgentApprovalPanel({prompt, defaults, statusFile, 4242, clock, limiter, limits});
    }

    void setTTL(double seconds) {
        defaults.set(BridgeSettings::sshSessionTTLKey, platform::DefaultsValue(seconds));
    }

    ScriptedPrompt prompt;
    platform::UserDefaults defaults;
    std::filesystem::path statusFile;
    platform::FixedClock clock;
    SSHPendingApprovalLimiter limiter;
};

TEST_F(SSHAgentApprovalPanelTest, TheLimiterHoldsEightInAllAndTwoPerCaller) {
    SSHPendingApprovalLimiter places;
    EXPECT_TRUE(places.tryAcquire("a"));
    EXPECT_TRUE(places.tryAcquire("a"));
    EXPECT_FALSE(places.tryAcquire("a"));
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(places.tryAcquire("caller-" + std::to_string(i)));
    }
    EXPECT_FALSE(places.tryAcquire("ninth"));
    places.release("a");
    EXPECT_TRUE(places.tryAcquire("ninth"));
    EXPECT_FALSE(places.tryAcquire("a"));
    // A release nobody holds never frees a place that is taken.
    SSHPendingApprovalLimiter empty;
    empty.release("stranger");
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(empty.tryAcquire("c" + std::to_string(i)));
    }
    EXPECT_FALSE(empty.tryAcquire("c9"));
}

TEST_F(SSHAgentApprovalPanelTest, TheBoxesTakeTheFirstDecisionAndCloseOnce) {
    SSHApprovalDecisionBox box;
    EXPECT_TRUE(box.offer({Decision::Denied{}}));
    EXPECT_FALSE(box.offer({Decision::Approved{}}));
    EXPECT_EQ(box.result(), Decision{Decision::Denied{}});

    SSHApprovalModalBox modal;
    int closed = 0;
    EXPECT_TRUE(modal.setDismissAction([&] { ++closed; }));
    modal.dismiss();
    modal.dismiss();
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(modal.setDismissAction([&] { ++closed; }));
    EXPECT_EQ(closed, 1);
}

TEST_F(SSHAgentApprovalPanelTest, AKeyPolicyApprovesWithoutPromptOrPlaceEvenWhenTheQueueIsFull) {
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(limiter.tryAcquire("c" + std::to_string(i)));
    }
    auto panel = makePanel();
    EXPECT_EQ(panel.requestApproval(sshRequest(SSHKeyApprovalPolicy::autoApprove)),
              Decision{Decision::ApprovedByKeyPolicy{}});
    EXPECT_EQ(panel.requestApproval(jitRequest("x")), Decision{Decision::QueueFull{}});
    EXPECT_TRUE(prompt.shown.empty());
}

TEST_F(SSHAgentApprovalPanelTest, ASessionKeyApprovedOnceInAScopeIsReusedUntilItsTimeRunsOut) {
    setTTL(600);
    auto panel = makePanel();
    const auto key = platform::Uuid::random();
    EXPECT_EQ(panel.requestApproval(sshRequest(SSHKeyApprovalPolicy::sessionBased, "tty:a", key)),
              Decision{Decision::Approved{}});
    ASSERT_EQ(prompt.shown.size(), 1u);
    EXPECT_TRUE(prompt.shown[0].offerSession);
    EXPECT_FALSE(prompt.shown[0].remoteCapable);

    const auto snapshot = SSHAgentSessionStatusStore::readSnapshot(statusFile);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->agentPID, 4242);
    ASSERT_EQ(snapshot->sessions.size(), 1u);
    EXPECT_EQ(snapshot->sessions[0].scope, "tty:a");
    EXPECT_EQ(snapshot->sessions[0].expiresAt, clock.now() + 600s);

    EXPECT_EQ(panel.requestApproval(sshRequest(SSHKeyApprovalPolicy::sessionBased, "tty:a", key)),
              Decision{Decision::ApprovedFromSession{}});
    EXPECT_EQ(prompt.shown.size(), 1u);
    // Another key, another scope, a key that always asks: asked again.
    panel.requestApproval(sshRequest(SSHKeyApprovalPolicy::sessionBased, "tty:a"));
    panel.requestApproval(sshRequest(SSHKeyApprovalPolicy::sessionBased, "tty:b", key));
    panel.requestApproval(sshRequest(SSHKeyApprovalPolicy::alwaysPrompt, "tty:a", key));
    EXPECT_EQ(prompt.shown.size(), 4u);
    EXPECT_FALSE(prompt.shown[3].offerSession);

    clock.advance(601s);
    EXPECT_FALSE(panel.hasValidSession(key, "tty:a"));
    EXPECT_EQ(panel.sessionCount(), 0u);
    EXPECT_FALSE(std::filesystem::exists(statusFile));
}

TEST_F(SSHAgentApprovalPanelTest, LoweringTheTimeToLiveShortensSessionsThatExist) {
    setTTL(1800);
    auto panel = makePanel();
    const auto key = platform::Uuid::random();
    panel.requestApproval(sshRequest(SSHKeyApprovalPolicy::sessionBased, "tty:a", key));
    clock.advance(10s);
    panel.requestApproval(sshRequest(SSHKeyApprovalPolicy::sessionBased, "tty:b", key));
    clock.advance(100s);
    setTTL(105);
    EXPECT_FALSE(panel.hasValidSession(key, "tty:a"));
    EXPECT_TRUE(panel.hasValidSession(key, "tty:b"));
    const auto snapshot = SSHAgentSessionStatusStore::readSnapshot(statusFile);
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->sessions.size(), 1u);
    EXPECT_EQ(snapshot->sessions[0].scope, "tty:b");
    EXPECT_EQ(snapshot->sessions[0].expiresAt, clock.now() - 100s + 105s);
}

TEST_F(SSHAgentApprovalPanelTest, DeletingTheStatusFileAsksAgainAndDropsThatScopeOnly) {
    auto panel = makePanel();
    const auto key = platform::Uuid::random();
    panel.requestApproval(sshRequest(SSHKeyApprovalPolicy::sessionBased, "tty:a", key));
    panel.requestApproval(sshRequest(SSHKeyApprovalPolicy::sessionBased, "tty:b", key));
    std::filesystem::remove(statusFile);
    EXPECT_EQ(panel.requestApproval(sshRequest(SSHKeyApprovalPolicy::sessionBased, "tty:a", key)),
              Decision{Decision::Approved{}});
    EXPECT_EQ(prompt.shown.size(), 3u);
    EXPECT_EQ(panel.sessionCount(), 2u);
    EXPECT_TRUE(panel.hasValidSession(key, "tty:b"));

    // Another process's withdrawal of one scope is read the same way.
    ASSERT_TRUE(SSHAgentSessionStatusStore::removeSessions("tty:b", statusFile, clock.now()));
    EXPECT_FALSE(panel.hasValidSession(key, "tty:b"));
    EXPECT_TRUE(panel.hasValidSession(key, "tty:a"));
}

TEST_F(SSHAgentApprovalPanelTest, AStatusFileOfAnotherAgentIsRewrittenWithThisOnesSessions) {
    auto panel = makePanel();
    const auto key = platform::Uuid::random();
    panel.requestApproval(sshRequest(SSHKeyApprovalPolicy::sessionBased, "tty:a", key));
    ASSERT_FALSE(
        SSHAgentSessionStatusStore::write({777, {{"tty:z", clock.now() + 50s}}, clock.now()}, statusFile));
    EXPECT_TRUE(panel.hasValidSession(key, "tty:a"));
    const auto snapshot = SSHAgentSessionStatusStore::readSnapshot(statusFile);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->agentPID, 4242);
    ASSERT_EQ(snapshot->sessions.size(), 1u);
    EXPECT_EQ(snapshot->sessions[0].scope, "tty:a");

    panel.clearApprovalSessions();
    EXPECT_EQ(panel.sessionCount(), 0u);
    EXPECT_FALSE(std::filesystem::exists(statusFile));
}

TEST_F(SSHAgentApprovalPanelTest, OnlyALocalApprovalOpensASession) {
    const struct {
        std::optional<Decision> answer;
        Decision expected;
    } cases[] = {
        {Decision{Decision::Denied{}}, Decision{Decision::Denied{}}},
        {std::nullopt, Decision{Decision::TimedOut{}}},
    };
    for (const auto& c : cases) {
        prompt.answer = c.answer;
        auto panel = makePanel({.local = 50ms});
        EXPECT_EQ(panel.requestApproval(sshRequest(SSHKeyApprovalPolicy::sessionBased)), c.expected);
        EXPECT_EQ(panel.sessionCount(), 0u);
        EXPECT_FALSE(std::filesystem::exists(statusFile));
    }
    // The time-out closed the dialog that never answered.
    EXPECT_EQ(prompt.dismissals, 2);
}

TEST_F(SSHAgentApprovalPanelTest, AClientThatGoesWhileThePromptIsShownCancelsAndClosesIt) {
    prompt.answer.reset();
    std::atomic<bool> connected{true};
    auto request = sshRequest(SSHKeyApprovalPolicy::alwaysPrompt);
    request.requestIsActive = [&connected] { return connected.load(); };
    auto panel = makePanel();
    auto decided = std::async(std::launch::async, [&] { return panel.requestApproval(request); });
    prompt.waitForShown(1);
    connected = false;
    EXPECT_EQ(decided.get(), Decision{Decision::Cancelled{}});
    EXPECT_EQ(prompt.dismissals, 1);
    // The dialog's late answer is dropped.
    EXPECT_FALSE(prompt.shown[0].deliver({Decision::Approved{}}));
}

TEST_F(SSHAgentApprovalPanelTest, TheNinthWaitingRequestIsRefusedAsQueueFull) {
    prompt.answer.reset();
    auto panel = makePanel();
    std::vector<std::future<Decision>> waiting;
    for (int i = 0; i < 8; ++i) {
        waiting.push_back(std::async(std::launch::async, [&panel, i] {
            return panel.requestApproval(jitRequest("caller-" + std::to_string(i / 2)));
        }));
    }
    prompt.waitForShown(8);
    EXPECT_EQ(panel.requestApproval(jitRequest("caller-9")), Decision{Decision::QueueFull{}});
    EXPECT_TRUE(prompt.shown[0].remoteCapable);
    const auto freed = *prompt.shown[0].caller;
    prompt.shown[0].deliver({Decision::Denied{}});
    // The freed place goes to the next; a caller still waiting twice is
    // refused.
    const auto busy = freed == "caller-1" ? "caller-2" : "caller-1";
    // The denied request gives its place back on its way out.
    while (!limiter.tryAcquire("probe")) {
        std::this_thread::sleep_for(1ms);
    }
    limiter.release("probe");
    auto admitted =
        std::async(std::launch::async, [&panel] { return panel.requestApproval(jitRequest("new")); });
    EXPECT_EQ(panel.requestApproval(jitRequest(busy)), Decision{Decision::QueueFull{}});
    waiting.push_back(std::move(admitted));
    prompt.waitForShown(9);
    for (std::size_t i = 1; i < 9; ++i) {
        prompt.shown[i].deliver({Decision::Cancelled{}});
    }
    std::multiset<std::size_t> results;
    for (auto& result : waiting) {
        results.insert(result.get().value.index());
    }
    EXPECT_EQ(results, (std::multiset<std::size_t>{7, 8, 8, 8, 8, 8, 8, 8, 8}));
    EXPECT_TRUE(limiter.tryAcquire("after"));
}

TEST_F(SSHAgentApprovalPanelTest, TheFirstOfPhoneAndDialogWinsAndTheOtherIsDropped) {
    const SSHJITApprovalSource phone{SSHJITApprovalSourceKind::pairedIPhone, platform::Uuid::random(),
                                     ByteString(32, 7)};
    const Decision remoteAnswer{Decision::ApprovedOnce{platform::Uuid::random(), phone, clock.now()}};
    for (const bool phoneFirst : {true, false}) {
        prompt.answer = phoneFirst ? std::nullopt : std::optional(Decision{Decision::Denied{}});
        prompt.dismissals = 0;
        auto panel = makePanel();
        std::atomic<int> accepted{0}, rejected{0};
        panel.setRemoteHooks(
            [&](const SSHAgentApprovalRequest&, std::stop_token stop) {
                // The phone answers late only once the dialog has answered:
                // two immediate answers would race.
                while (!phoneFirst && !stop.stop_requested()) {
                    std::this_thread::sleep_for(1ms);
                }
                return std::optional(
                    SSHRemoteApprovalCandidate{remoteAnswer, [&] { ++accepted; }, [&] { ++rejected; }});
            },
            nullptr, nullptr);
        const auto decision = panel.requestApproval(jitRequest("c", SSHKeyApprovalPolicy::sessionBased));
        EXPECT_EQ(decision, phoneFirst ? remoteAnswer : Decision{Decision::Denied{}});
        EXPECT_EQ(accepted, phoneFirst ? 1 : 0);
        EXPECT_EQ(rejected, phoneFirst ? 0 : 1);
        EXPECT_EQ(prompt.dismissals, 1);
    }
    // No session is offered without an offered duration.
    EXPECT_FALSE(prompt.shown.back().offerSession);
}

TEST_F(SSHAgentApprovalPanelTest, PhoneApprovalsAreReleasedOnlyByTheirHook) {
    auto panel = makePanel();
    const SSHJITApprovalSource phone{SSHJITApprovalSourceKind::pairedIPhone, platform::Uuid::random(),
                                     ByteString(32, 7)};
    const SSHJITApprovalSource here{SSHJITApprovalSourceKind::macPanel, std::nullopt, std::nullopt};
    const Decision fromPhone{Decision::ApprovedOnce{platform::Uuid::random(), phone, clock.now()}};
    const Decision fromHere{Decision::ApprovedOnce{platform::Uuid::random(), here, clock.now()}};
    EXPECT_FALSE(panel.validateDecisionRelease(fromPhone));
    EXPECT_TRUE(panel.validateDecisionRelease(fromHere));
    EXPECT_TRUE(panel.validateDecisionRelease({Decision::Approved{}}));
    std::vector<SSHAgentApprovalResolution> completed;
    panel.setRemoteHooks(
        nullptr, [](const Decision&) { return true; },
        [&](const SSHAgentApprovalResolution& r) { completed.push_back(r); });
    EXPECT_TRUE(panel.validateDecisionRelease(fromPhone));
    const SSHAgentApprovalResolution resolution{platform::Uuid::random(),
                                                {SSHAgentApprovalExecutionOutcome::ApprovedOnce{}}};
    panel.reportCompletion(resolution);
    EXPECT_EQ(completed, std::vector{resolution});
}

} // namespace
} // namespace quorvel
