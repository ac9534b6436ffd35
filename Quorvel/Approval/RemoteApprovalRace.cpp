#include "Quorvel/Approval/RemoteApprovalRace.hpp"

#include <condition_variable>
#include <optional>

namespace quorvel {

// One answer, given once from any thread and waited for on another.
class RemoteApprovalRace::OneAnswer {
public:
    void give(RemoteJITApprovalOutcome outcome) {
        {
            std::lock_guard lock(mutex_);
            if (answer_) {
                return;
            }
            answer_ = std::move(outcome);
        }
        changed_.notify_all();
    }
    RemoteJITApprovalOutcome take() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return answer_.has_value(); });
        return *answer_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<RemoteJITApprovalOutcome> answer_;
};

// What a race's thread waits on, which its end answers in place of a main
// loop that no longer runs.
struct RemoteApprovalRace::RaceState {
    std::atomic<bool> finished = false;
    std::atomic<bool> abandoned = false;
    RemoteApprovalCancellation askerGone;
    OneAnswer localAnswer;
    OneAnswer dismissed;
};

RemoteApprovalRace::~RemoteApprovalRace() {
    std::vector<Race> races;
    {
        std::lock_guard lock(mutex_);
        races.swap(races_);
    }
    // The main loop may have ended, and this runs on its thread: a race
    // still waiting for its panel is withdrawn and its waits answered here,
    // so it ends and nothing of it outlives this.
    for (auto& race : races) {
        race.state->abandoned = true;
        race.state->askerGone.cancel();
        race.state->localAnswer.give(RemoteJITApprovalOutcome::superseded());
        race.state->dismissed.give(RemoteJITApprovalOutcome::superseded());
    }
    for (auto& race : races) {
        race.thread.join();
    }
}

void RemoteApprovalRace::requestApproval(const std::vector<RemoteJITApprovalRequest>& requests,
                                         LocalOperation local, LocalDismissal dismissal,
                                         ApprovalCancellationRef asking,
                                         std::function<void(std::optional<RemoteJITApprovalOutcome>)> done) {
    auto state = std::make_shared<RaceState>();
    if (asking) {
        asking->onCancel([state] { state->askerGone.cancel(); });
    }
    std::lock_guard lock(mutex_);
    std::erase_if(races_, [](Race& race) {
        if (!race.state->finished) {
            return false;
        }
        race.thread.join();
        return true;
    });
    std::thread thread([this, requests, local = std::move(local), dismissal = std::move(dismissal), state,
                        done = std::move(done)] {
        auto localCancellation = std::make_shared<ApprovalCancellation>();
        const auto localApproval = [&] {
            executor_.post([local, localCancellation, state] {
                // Withdrawn before the loop came to it: no panel to show.
                if (state->abandoned) {
                    return;
                }
                local(localCancellation, [state](RemoteJITApprovalOutcome outcome) {
                    state->localAnswer.give(std::move(outcome));
                });
            });
            return state->localAnswer.take();
        };
        // Closes the panel, and counts this computer's side as answered
        // whether or not the panel reports back.
        const auto cancelLocal = [&] {
            executor_.post([dismissal, state] {
                if (state->abandoned) {
                    return;
                }
                dismissal([state] { state->dismissed.give(RemoteJITApprovalOutcome::superseded()); });
            });
            state->dismissed.take();
            localCancellation->cancel();
            state->localAnswer.give(RemoteJITApprovalOutcome::superseded());
        };
        const auto outcome =
            coordinator_.requestApproval(requests, localApproval, cancelLocal, &state->askerGone);
        // A race withdrawn as this goes answers nobody: what asked goes with it.
        if (!state->abandoned) {
            executor_.post([done, outcome] { done(outcome); });
        }
        state->finished = true;
    });
    races_.push_back({std::move(thread), std::move(state)});
}

} // namespace quorvel
