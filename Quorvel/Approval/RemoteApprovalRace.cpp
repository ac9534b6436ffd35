#include "Quorvel/Approval/RemoteApprovalRace.hpp"

#include <condition_variable>
#include <optional>

namespace quorvel {

namespace {

// One answer, given once from any thread and waited for on another.
class OneAnswer {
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

} // namespace

RemoteApprovalRace::~RemoteApprovalRace() {
    std::vector<Race> races;
    {
        std::lock_guard lock(mutex_);
        races.swap(races_);
    }
    for (auto& race : races) {
        // One still waiting for a panel of a main loop that has ended never
        // ends: the process is ending, and it goes with it.
        if (race.finished->load()) {
            race.thread.join();
        } else {
            race.thread.detach();
        }
    }
}

void RemoteApprovalRace::requestApproval(const std::vector<RemoteJITApprovalRequest>& requests,
                                         LocalOperation local, LocalDismissal dismissal,
                                         ApprovalCancellationRef asking,
                                         std::function<void(std::optional<RemoteJITApprovalOutcome>)> done) {
    auto askerGone = std::make_shared<RemoteApprovalCancellation>();
    if (asking) {
        asking->onCancel([askerGone] { askerGone->cancel(); });
    }
    std::lock_guard lock(mutex_);
    std::erase_if(races_, [](Race& race) {
        if (!race.finished->load()) {
            return false;
        }
        race.thread.join();
        return true;
    });
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([this, requests, local = std::move(local), dismissal = std::move(dismissal), askerGone,
                        finished, done = std::move(done)] {
        auto localAnswer = std::make_shared<OneAnswer>();
        auto localCancellation = std::make_shared<ApprovalCancellation>();
        const auto localApproval = [&] {
            executor_.post([local, localCancellation, localAnswer] {
                local(localCancellation, [localAnswer](RemoteJITApprovalOutcome outcome) {
                    localAnswer->give(std::move(outcome));
                });
            });
            return localAnswer->take();
        };
        // Closes the panel, and counts this computer's side as answered
        // whether or not the panel reports back.
        const auto cancelLocal = [&] {
            OneAnswer dismissed;
            executor_.post([dismissal, &dismissed] {
                dismissal([&dismissed] { dismissed.give(RemoteJITApprovalOutcome::superseded()); });
            });
            dismissed.take();
            localCancellation->cancel();
            localAnswer->give(RemoteJITApprovalOutcome::superseded());
        };
        const auto outcome =
            coordinator_.requestApproval(requests, localApproval, cancelLocal, askerGone.get());
        executor_.post([done, outcome] { done(outcome); });
        *finished = true;
    });
    races_.push_back({std::move(thread), std::move(finished)});
}

} // namespace quorvel
