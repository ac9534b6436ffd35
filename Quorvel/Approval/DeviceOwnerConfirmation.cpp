/*
 * Asks the device owner to confirm through the platform's authentication, and runs timers whose
 * work lands on the main executor. The authenticator keeps one evaluation handle per request
 * identifier, so that cancel can invalidate an evaluation whose reply has not come. The timers
 * share a table under one mutex: after adds to it, a thread waits for the nearest deadline and
 * posts a job, and that job takes the work out and runs it. A timer can be cancelled until its job
 * has taken the work.
 */
#include "Quorvel/Approval/DeviceOwnerConfirmation.hpp"

#include "Platform/Log/Log.hpp"

#include <optional>

namespace quorvel {

LABiometricAuthenticator::LABiometricAuthenticator(platform::DeviceOwnerAuthentication& authentication)
    : authentication_(authentication) {}

bool LABiometricAuthenticator::canAuthenticate() {
    return authentication_.canEvaluate();
}

// Folds the answers into two: only confirmed gives true, while refused and declined both give
// false.
void LABiometricAuthenticator::authenticate(const std::string& reason, const platform::Uuid& requestID,
                                            std::function<void(bool)> done) {
    authenticateTellingWhy(reason, requestID,
                           [done = std::move(done)](Answer answer) { done(answer == Answer::confirmed); });
}

void LABiometricAuthenticator::authenticateTellingWhy(const std::string& reason,
                                                      const platform::Uuid& requestID,
                                                      std::function<void(Answer)> done) {
    // The reply may come before evaluate returns (nothing to evaluate with):
    // then there is nothing to register.
    auto evaluation = std::make_shared<std::optional<std::uint64_t>>();
    auto finished = std::make_shared<bool>(false);
    const auto handle = authentication_.evaluate(
        reason, [this, requestID, evaluation, finished, done = std::move(done)](
                    bool success, std::optional<platform::DeviceOwnerAuthentication::Error> error) {
            *finished = true;
            const auto found = activeContexts_.find(requestID);
            // The handle is compared because a later authentication under the same identifier may
            // have replaced the entry: with 7 registered first and 8 now in the table, the reply
            // to 7 leaves 8 in place, still open to cancel.
            if (found != activeContexts_.end() && evaluation->has_value() && found->second == **evaluation) {
                activeContexts_.erase(found);
            }
            if (success) {
                done(Answer::confirmed);
            } else {
                // Only a failed authentication counts as refused; another error, or none at all,
                // becomes declined.
                done(error == platform::DeviceOwnerAuthentication::Error::authenticationFailed
                         ? Answer::refused
                         : Answer::declined);
            }
        });
    if (!*finished) {
        *evaluation = handle;
        activeContexts_[requestID] = handle;
    }
}

void LABiometricAuthenticator::cancel(const platform::Uuid& requestID) {
    const auto found = activeContexts_.find(requestID);
    if (found == activeContexts_.end()) {
        return;
    }
    // The handle is copied out and the entry erased first, so a reply arriving during invalidate
    // finds nothing to remove.
    const auto evaluation = found->second;
    activeContexts_.erase(found);
    authentication_.invalidate(evaluation);
}

struct ExecutorTimers::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    std::uint64_t next = 1;
    std::map<std::uint64_t, std::pair<std::chrono::steady_clock::time_point, std::function<void()>>> timers;
};

ExecutorTimers::ExecutorTimers(platform::MainExecutor& executor)
    : executor_(executor), state_(std::make_shared<State>()), thread_([this] { loop(); }) {}

ExecutorTimers::~ExecutorTimers() {
    {
        // Set under the lock, so the loop cannot test stopping, miss the change and then wait
        // without end. Jobs already posted find an empty table or no state.
        const std::lock_guard guard(state_->mutex);
        state_->stopping = true;
        state_->timers.clear();
    }
    state_->changed.notify_all();
    thread_.join();
}

std::uint64_t ExecutorTimers::after(std::chrono::milliseconds delay, std::function<void()> work) {
    std::uint64_t timer = 0;
    {
        const std::lock_guard guard(state_->mutex);
        timer = state_->next++;
        state_->timers.emplace(timer,
                               std::make_pair(std::chrono::steady_clock::now() + delay, std::move(work)));
    }
    state_->changed.notify_all();
    return timer;
}

void ExecutorTimers::cancel(std::uint64_t timer) {
    const std::lock_guard guard(state_->mutex);
    state_->timers.erase(timer);
}

void ExecutorTimers::loop() {
    std::unique_lock guard(state_->mutex);
    while (!state_->stopping) {
        auto soonest = state_->timers.end();
        // The table is ordered by number, not by deadline, so all of it is searched: with timer 1
        // due in 500 ms and timer 2 in 100 ms, timer 2 is chosen.
        for (auto it = state_->timers.begin(); it != state_->timers.end(); ++it) {
            if (soonest == state_->timers.end() || it->second.first < soonest->second.first) {
                soonest = it;
            }
        }
        if (soonest == state_->timers.end()) {
            state_->changed.wait(guard);
            continue;
        }
        if (soonest->second.first > std::chrono::steady_clock::now()) {
            // A copy: the wait reads its deadline again as it wakes, when a
            // cancel may have erased the timer.
            const auto due = soonest->second.first;
            state_->changed.wait_until(guard, due);
            continue;
        }
        // Fired: the work stays in the table until the main thread runs it,
        // so a cancel that comes first still stops it.
        const auto timer = soonest->first;
        // The farthest deadline keeps a fired timer from being posted again while it waits for the
        // main thread.
        soonest->second.first = std::chrono::steady_clock::time_point::max();
        std::weak_ptr<State> weak = state_;
        executor_.post([weak, timer] {
            const auto state = weak.lock();
            if (!state) {
                return;
            }
            std::function<void()> work;
            {
                const std::lock_guard inner(state->mutex);
                const auto found = state->timers.find(timer);
                if (found == state->timers.end()) {
                    return;
                }
                work = std::move(found->second.second);
                state->timers.erase(found);
            }
            // Run with the mutex released, so the work may itself call after or cancel.
            work();
        });
    }
}

} // namespace quorvel
