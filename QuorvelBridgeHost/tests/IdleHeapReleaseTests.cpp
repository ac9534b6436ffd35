#include "QuorvelBridgeHost/Handler/IdleHeapRelease.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// When each release ran.
class Releases {
public:
    std::function<void()> recorder() {
        return [this] {
            const std::lock_guard lock(mutex_);
            times_.push_back(Clock::now());
        };
    }
    std::vector<Clock::time_point> awaitCount(std::size_t count) {
        const auto deadline = Clock::now() + 10s;
        while (Clock::now() < deadline) {
            {
                const std::lock_guard lock(mutex_);
                if (times_.size() >= count) {
                    return times_;
                }
            }
            std::this_thread::sleep_for(5ms);
        }
        const std::lock_guard lock(mutex_);
        return times_;
    }
    std::size_t count() {
        const std::lock_guard lock(mutex_);
        return times_.size();
    }

private:
    std::mutex mutex_;
    std::vector<Clock::time_point> times_;
};

constexpr auto kQuiet = 100ms;

TEST(IdleHeapRelease, ABurstOfEndedRequestsIsReleasedOnceAQuietSpellAfterItsLast) {
    Releases releases;
    IdleHeapRelease release(kQuiet, releases.recorder());
    std::this_thread::sleep_for(2 * kQuiet);
    EXPECT_EQ(releases.count(), 0U) << "nothing ended, nothing to release";

    // Ended from several threads, each a while after the one before, so
    // that the quiet spell starts again at each.
    // Taken before the round's requests end, so no later than the last of
    // them.
    Clock::time_point lastEnded;
    for (int round = 0; round < 4; ++round) {
        lastEnded = Clock::now();
        std::vector<std::thread> threads;
        for (int n = 0; n < 4; ++n) {
            threads.emplace_back([&release] { release.workEnded(); });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        std::this_thread::sleep_for(kQuiet / 4);
    }
    const auto first = releases.awaitCount(1);
    ASSERT_EQ(first.size(), 1U);
    EXPECT_GE(first[0] - lastEnded, kQuiet);
    std::this_thread::sleep_for(2 * kQuiet);
    EXPECT_EQ(releases.count(), 1U) << "one release for the burst";

    const auto later = Clock::now();
    release.workEnded();
    const auto second = releases.awaitCount(2);
    ASSERT_EQ(second.size(), 2U) << "a request after the release asks for another";
    EXPECT_GE(second[1] - later, kQuiet);
}

TEST(IdleHeapRelease, EndsWithoutReleasingWhatWasStillWaitingForQuiet) {
    Releases releases;
    const auto started = Clock::now();
    {
        IdleHeapRelease release(10s, releases.recorder());
        release.workEnded();
    }
    EXPECT_LT(Clock::now() - started, 5s);
    EXPECT_EQ(releases.count(), 0U);
}

} // namespace
} // namespace quorvel
