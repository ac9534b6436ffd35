#include "Quorvel/Approval/DeviceOwnerConfirmation.hpp"

#include "Platform/MainExecutor/MainExecutor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// A pairing's expiry is cancelled while the timers' thread sleeps until
// it, and the next timer wakes that thread: the thread must not read the
// cancelled timer again (under the address sanitizer, a read of the
// erased entry stops the run), and only the live timer's work runs.
TEST(ExecutorTimersTest, ACancelledTimerTheThreadSleepsOnIsNotReadAgain) {
    platform::MainExecutor executor;
    ExecutorTimers timers(executor);
    for (int round = 0; round < 20; ++round) {
        bool cancelledRan = false;
        bool liveRan = false;
        const auto sleptOn = timers.after(1h, [&] { cancelledRan = true; });
        // Time for the thread to start waiting on it.
        std::this_thread::sleep_for(2ms);
        timers.cancel(sleptOn);
        timers.after(1ms, [&] { liveRan = true; });
        for (const auto deadline = std::chrono::steady_clock::now() + 10s;
             !liveRan && std::chrono::steady_clock::now() < deadline;) {
            executor.runPending();
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(liveRan) << "round " << round;
        EXPECT_FALSE(cancelledRan);
    }
}

} // namespace
} // namespace quorvel
