#include "Platform/MainExecutor/MainExecutor.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include <atomic>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::platform {
namespace {

TEST(MainExecutor, RunsPostedTasksInOrderOnlyOnTheMainThread) {
    MainExecutor executor;
    std::vector<std::string> ran;
    executor.post([&] {
        ran.push_back("first");
        // Posted from inside a task: waits for the next turn.
        executor.post([&] { ran.push_back("nested"); });
    });
    std::thread([&] {
        EXPECT_FALSE(executor.isMainThread());
        EXPECT_THROW(executor.runPending(), std::logic_error);
        EXPECT_THROW(executor.run(), std::logic_error);
        executor.post([&] { ran.push_back("from another thread"); });
    }).join();
    executor.post([] { throw std::runtime_error("a failing task"); });
    executor.post([&] { ran.push_back("after the failure"); });

    EXPECT_TRUE(executor.isMainThread());
    EXPECT_EQ(executor.runPending(), 4u);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "from another thread", "after the failure"}));
    EXPECT_EQ(executor.runPending(), 1u);
    EXPECT_EQ(ran.back(), "nested");
    EXPECT_EQ(executor.runPending(), 0u);
}

TEST(MainExecutor, RunServesTasksUntilStopped) {
    MainExecutor executor;
    std::atomic<int> wakeUps = 0;
    executor.setWakeUpHandler([&] { ++wakeUps; });
    std::vector<int> ran;
    std::thread producer([&] {
        for (int i = 0; i < 3; ++i) {
            executor.post([&ran, i] { ran.push_back(i); });
        }
        executor.post([&] { executor.stop(); });
    });
    executor.run();
    producer.join();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(wakeUps, 4);

    // A stop that comes first ends the next run at once.
    executor.stop();
    executor.run();
}

TEST(MainExecutor, PoolWorkResumesOnTheMainThreadWithItsResultOrFailure) {
    MainExecutor executor;
    std::atomic<bool> workedOffMain = false;
    std::optional<int> result;
    std::string failure;
    executor.runOnPool(
        [&] {
            workedOffMain = !executor.isMainThread();
            return 42;
        },
        [&](std::future<int> outcome) {
            EXPECT_TRUE(executor.isMainThread());
            result = outcome.get();
        });
    executor.runOnPool([]() -> int { throw std::runtime_error("no answer"); },
                       [&](std::future<int> outcome) {
                           try {
                               outcome.get();
                           } catch (const std::runtime_error& error) {
                               failure = error.what();
                           }
                       });
    while (!result || failure.empty()) {
        executor.runPending();
        std::this_thread::yield();
    }
    EXPECT_TRUE(workedOffMain);
    EXPECT_EQ(result, 42);
    EXPECT_EQ(failure, "no answer");
}

// Pool work that waits for a person (an open temporary-secret sheet, an
// approval) holds its thread for as long as the person takes: more such
// waits than the pool has threads still leave room for the next work, such
// as the password check that ends another approval.
TEST(MainExecutor, WorkThatWaitsOnThePoolNeverHoldsUpLaterWork) {
    MainExecutor executor;
    std::promise<void> answered;
    const std::shared_future<void> person = answered.get_future().share();
    constexpr int waiting = 12;
    std::atomic<int> waited = 0;
    for (int i = 0; i < waiting; ++i) {
        executor.runOnPool([person] { person.wait(); }, [&](std::future<void>) { ++waited; });
    }
    std::promise<void> checked;
    auto check = checked.get_future();
    executor.runOnPool([] { return true; }, [&](std::future<bool>) { checked.set_value(); });
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         check.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < deadline;) {
        executor.runPending();
    }
    EXPECT_EQ(check.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << "the later work waited for the person";
    answered.set_value();
    while (waited < waiting) {
        executor.runPending();
        std::this_thread::yield();
    }
}

// An I/O thread hands work to the main thread and waits for its answer,
// as the network and IPC layers do with repository work.
TEST(MainExecutor, RunOnMainGivesAnotherThreadTheResultOrFailureOfMainThreadWork) {
    std::optional<std::string> answer;
    std::string failure;
    std::future<int> dropped;
    {
        MainExecutor executor;
        std::atomic<bool> done = false;
        std::thread io([&] {
            auto value = executor.runOnMain([&] {
                EXPECT_TRUE(executor.isMainThread());
                return std::string("from main");
            });
            auto failing = executor.runOnMain([]() -> int { throw std::runtime_error("refused on main"); });
            answer = value.get();
            try {
                failing.get();
            } catch (const std::runtime_error& error) {
                failure = error.what();
            }
            done = true;
        });
        while (!done) {
            executor.runPending();
            std::this_thread::yield();
        }
        io.join();
        dropped = executor.runOnMain([] { return 1; });
    }
    EXPECT_EQ(answer, "from main");
    EXPECT_EQ(failure, "refused on main");

    // Work the main thread never got to fails its waiter instead of leaving
    // it waiting.
    try {
        dropped.get();
        ADD_FAILURE() << "dropped work gave a result";
    } catch (const std::future_error& error) {
        EXPECT_EQ(error.code(), std::future_errc::broken_promise);
    }
}

} // namespace
} // namespace quorvel::platform
