// The approver's race with the paired phone as the bridge runs it: the
// coordinator waits on a thread of its own while this computer's side runs
// on the main thread, over a phone that answers when the test says.

#include "Quorvel/Approval/RemoteApprovalRace.hpp"

#include "Platform/MainExecutor/MainExecutor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Outcome = RemoteJITApprovalOutcome;

// Each call builds an equal value, so an expected outcome can be compared with the one the race
// hands back. The 32 bytes of 7 are also the key fingerprint that batch() puts into its request,
// so request and answer name the same phone key.
RemoteJITApprovalPairedIPhoneSource phoneSource() {
    return RemoteJITApprovalPairedIPhoneSource::make(platform::Uuid{}, std::vector<std::uint8_t>(32, 7));
}

// A phone that answers every request once `answer` is set.
class ScriptedPhone final : public RemoteApprovalMacServicing {
public:
    void publishRequest(const std::vector<RemoteJITApprovalRequest>&) override { ++published; }
    // An empty optional means the phone has not answered yet. The lock is needed because the test
    // sets `answer` on the main thread while the coordinator polls from its own.
    std::optional<Outcome> pollDecision(const RemoteJITApprovalRequest&) override {
        std::lock_guard lock(mutex);
        return answer;
    }
    void closeRequest(const platform::Uuid&, std::int64_t) noexcept override { ++closed; }

    std::mutex mutex;
    std::optional<Outcome> answer;
    std::atomic<int> published{0};
    std::atomic<int> closed{0};
};

class RemoteApprovalRaceTest : public ::testing::Test {
protected:
    std::vector<RemoteJITApprovalRequest> batch() {
        RemoteJITApprovalRequest request;
        request.descriptor.approvalID = platform::Uuid::random();
        request.descriptor.iphoneSigningKeyFingerprint = std::vector<std::uint8_t>(32, 7);
        return {request};
    }

    // Serves the main thread until the race reports back.
    std::optional<Outcome> runUntilDone(std::atomic<bool>& done) {
        // The race's callbacks arrive through the executor, so without runPending() here `done`
        // would stay false. The 30 s limit turns a lost answer into a failed expectation instead
        // of a hang.
        for (const auto until = std::chrono::steady_clock::now() + 30s;
             !done && std::chrono::steady_clock::now() < until;) {
            executor.runPending();
            std::this_thread::sleep_for(2ms);
        }
        EXPECT_TRUE(done.load());
        return result;
    }

    // The three callbacks stand for showing the panel, dismissing it and reporting the outcome.
    // Without an asker, nothing outside the race can withdraw the approval.
    void start(ApprovalCancellationRef asking = nullptr) {
        race.requestApproval(
            batch(),
            [this](ApprovalCancellationRef cancellation, RemoteApprovalCoordinating::OutcomeHandler answer) {
                EXPECT_TRUE(executor.isMainThread());
                // Kept so that a test can play the panel later: it answers through localAnswer or
                // checks whether the race cancelled the panel's side.
                localCancellation = cancellation;
                localAnswer = std::move(answer);
            },
            [this](std::function<void()> dismissed) {
                EXPECT_TRUE(executor.isMainThread());
                ++dismissals;
                // Reports the panel as gone at once; a test that wants a panel that stays open
                // must pass its own callbacks, as the last test here does.
                dismissed();
            },
            std::move(asking),
            [this](std::optional<Outcome> outcome) {
                EXPECT_TRUE(executor.isMainThread());
                // Stored before `done` is set, because runUntilDone() returns `result` as soon as
                // it sees the flag.
                result = outcome;
                done = true;
            });
    }

    platform::MainExecutor executor;
    ScriptedPhone phone;
    RemoteApprovalContinuousClock clock;
    RemoteApprovalCenter center{clock};
    RemoteApprovalCoordinator coordinator{
        {.center = center,
         .service = phone,
         .clock = clock,
         .sleep = [](std::chrono::nanoseconds, const RemoteApprovalCancellation& cancellation) {
             // The requested pause is ignored: the coordinator waits at most 5 ms between polls,
             // and a cancellation can end the wait sooner.
             return !cancellation.waitFor(5ms);
         }}};
    // Declared after the executor and the coordinator it is built on, so it is constructed after
    // them and destroyed before them.
    RemoteApprovalRace race{executor, coordinator};
    ApprovalCancellationRef localCancellation;
    RemoteApprovalCoordinating::OutcomeHandler localAnswer;
    std::atomic<int> dismissals{0};
    std::atomic<bool> done{false};
    std::optional<Outcome> result;
};

TEST_F(RemoteApprovalRaceTest, ThePhonesAnswerComesBackOnTheMainThreadAndThePanelIsDismissed) {
    start();
    {
        // The coordinator may already be polling, so the answer is set under the phone's lock. A
        // poll that came earlier found nothing, and a later one picks it up.
        std::lock_guard lock(phone.mutex);
        phone.answer = Outcome::approved(RemoteJITApprovalSource::phone(phoneSource()));
    }
    EXPECT_EQ(runUntilDone(done), Outcome::approved(RemoteJITApprovalSource::phone(phoneSource())));
    EXPECT_EQ(dismissals.load(), 1);
    // Set only when the panel callback has run, so this also requires that the panel was opened
    // before the phone's answer settled the race.
    ASSERT_TRUE(localCancellation);
    EXPECT_TRUE(localCancellation->isCancelled());
    // The close may still be under way when the outcome arrives, so it has to be waited for before
    // it is counted.
    coordinator.waitForCloses();
    EXPECT_EQ(phone.closed.load(), 1);
}

TEST_F(RemoteApprovalRaceTest, ThisComputersAnswerWinsWhenItComesFirst) {
    start();
    // The panel callback that fills localAnswer runs inside runPending(), so the executor must be
    // served before this computer can answer.
    for (const auto until = std::chrono::steady_clock::now() + 30s;
         !localAnswer && std::chrono::steady_clock::now() < until;) {
        executor.runPending();
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(localAnswer);
    localAnswer(Outcome::denied(RemoteJITApprovalSource::macPanel()));
    EXPECT_EQ(runUntilDone(done), Outcome::denied(RemoteJITApprovalSource::macPanel()));
    // A panel that gave the answer itself is not asked to dismiss.
    EXPECT_EQ(dismissals.load(), 0);
}

TEST_F(RemoteApprovalRaceTest, AnAskerThatGoesAwayWithdrawsTheApproval) {
    auto asking = std::make_shared<ApprovalCancellation>();
    start(asking);
    // Cancelling only after the publish makes the withdrawal hit a race in progress, with the
    // request already at the phone.
    for (const auto until = std::chrono::steady_clock::now() + 30s;
         phone.published == 0 && std::chrono::steady_clock::now() < until;) {
        executor.runPending();
        std::this_thread::sleep_for(2ms);
    }
    asking->cancel();
    EXPECT_EQ(runUntilDone(done), Outcome::superseded());
    EXPECT_EQ(dismissals.load(), 1);
}

TEST_F(RemoteApprovalRaceTest, ARaceEndedWhileItsPanelWaitsIsWithdrawnAndCloses) {
    // The main loop has stopped: nothing answers or dismisses the panel.
    std::optional<RemoteApprovalRace> ending(std::in_place, executor, coordinator);
    std::atomic<bool> answered{false};
    ending->requestApproval(
        batch(), [](ApprovalCancellationRef, RemoteApprovalCoordinating::OutcomeHandler) {},
        [](std::function<void()>) {}, nullptr, [&](std::optional<Outcome>) { answered = true; });
    // The executor is deliberately not served here. The publish still happens, because the
    // coordinator works on a thread of its own.
    for (const auto until = std::chrono::steady_clock::now() + 30s;
         phone.published == 0 && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(phone.published.load(), 1);
    // Destroys the race while its request is still unanswered; the phone's record must be closed
    // all the same.
    ending.reset();
    coordinator.waitForCloses();
    EXPECT_EQ(phone.closed.load(), 1);
    // Runs whatever was still queued for the main thread. Work left over from the destroyed race
    // must not report an outcome to its caller.
    executor.runPending();
    EXPECT_FALSE(answered.load());
}

} // namespace
} // namespace quorvel
