/*
 * Exercises a logger that prints each message to a stream behind a symbol and publishes it,
 * without the symbol, to subscribers. The fixture gives each test its own stream, logger and fixed
 * clock. The first tests check the content and reach of single lines; the later ones check
 * handlers that call back into the logger, cancelling during a delivery, and many threads logging
 * at once. Handlers write to locals captured by reference, so those locals must outlive the
 * subscription.
 */
#include "KeysteadCore/Logging/CoreLogger.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using LogType = CoreLogger::LogType;
using LogEntry = CoreLogger::LogEntry;

class CoreLoggerTest : public ::testing::Test {
protected:
    // Time stands still here, so an entry's timestamp can be compared for equality. Members are
    // built in declaration order, so clock and stream exist before the logger receives them.
    platform::FixedClock clock_{platform::Date{std::chrono::seconds(1'700'000'000)}};
    std::ostringstream output_;
    CoreLogger logger_{output_, clock_};
};

TEST_F(CoreLoggerTest, PrintsWithThePrefixAndPublishesWithout) {
    struct Case {
        void (CoreLogger::*log)(std::string_view);
        std::string message;
        LogType type;
        std::string printed;
    };
    const Case cases[] = {
        {&CoreLogger::info, "Loaded metadata", LogType::info, "\u2139\uFE0F Loaded metadata\n"},
        {&CoreLogger::error, "Save failed", LogType::error, "\u274C Save failed\n"},
        {&CoreLogger::success, "Migrated 3 items", LogType::success, "\u2705 Migrated 3 items\n"},
        {&CoreLogger::info, "", LogType::info, "\u2139\uFE0F \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printed);
        std::vector<LogEntry> received;
        auto subscription = logger_.logSubject().subscribe([&](const LogEntry& e) { received.push_back(e); });
        // Drops what earlier cases printed, so the comparison sees one line.
        output_.str("");
        (logger_.*c.log)(c.message);
        EXPECT_EQ(output_.str(), c.printed);
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].message, c.message);
        EXPECT_EQ(received[0].type, c.type);
        EXPECT_EQ(received[0].timestamp, clock_.now());
    }
}

TEST_F(CoreLoggerTest, SubscribersSeeOnlyLinesLoggedWhileSubscribed) {
    logger_.info("first");
    logger_.info("second");
    std::vector<LogEntry> received;
    auto subscription = logger_.logSubject().subscribe([&](const LogEntry& e) { received.push_back(e); });
    logger_.info("third");
    // The same text again must give a second entry with its own id; equal messages are not merged.
    logger_.info("third");
    subscription.cancel();
    logger_.info("fourth");

    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].message, "third");
    EXPECT_EQ(received[1].message, "third");
    EXPECT_NE(received[0].id, received[1].id);
}

TEST_F(CoreLoggerTest, HandlersMayLogSubscribeAndCancelThemselves) {
    std::vector<std::string> seen;
    std::vector<std::string> lateSeen;
    // Declared before subscribing because the handler itself has to reach it to cancel.
    CoreLogger::Subscription self;
    CoreLogger::Subscription late;
    self = logger_.logSubject().subscribe([&](const LogEntry& e) {
        seen.push_back(e.message);
        if (e.message == "outer") {
            logger_.info("inner"); // reaches this handler too, nested
            // Cancelling from inside the running delivery must return instead of waiting for that
            // delivery to end. The later "after" then no longer reaches seen.
            self.cancel();
        }
    });
    auto subscriber = logger_.logSubject().subscribe([&](const LogEntry& e) {
        if (e.message == "outer") {
            // Subscribed while "outer" is being delivered, so it must not receive that line.
            // "inner" has already gone by, since the first handler logs it before this one runs.
            late =
                logger_.logSubject().subscribe([&](const LogEntry& e2) { lateSeen.push_back(e2.message); });
        }
    });
    logger_.info("outer");
    logger_.info("after");
    EXPECT_EQ(seen, (std::vector<std::string>{"outer", "inner"}));
    EXPECT_EQ(lateSeen, (std::vector<std::string>{"after"}));
}

TEST_F(CoreLoggerTest, CancelWaitsForADeliveryRunningElsewhereAndReleasesTheHandler) {
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    auto subscription = logger_.logSubject().subscribe([&, token](const LogEntry&) {
        entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        finished = true;
    });
    // Leaves the handler's copy as the only owner, so watch expires exactly when the handler is
    // destroyed.
    token.reset();
    std::thread logging([&] { logger_.info("slow"); });
    // Cancelling sooner could end the subscription before the delivery began, and finished would
    // stay false.
    while (!entered) {
        std::this_thread::yield();
    }
    // Must sit out the handler's 50 ms sleep; returning early would leave finished false and the
    // token alive.
    subscription.cancel();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(watch.expired());
    logging.join();
}

TEST_F(CoreLoggerTest, LoggingAndSubscribingFromManyThreadsLosesNothing) {
    constexpr int loggers = 4;
    constexpr int linesEach = 200;
    // Atomic because deliveries may run on several logging threads at once.
    std::atomic<int> steady{0};
    auto subscription = logger_.logSubject().subscribe([&](const LogEntry&) { ++steady; });

    std::atomic<bool> stop{false};
    std::thread churn([&] {
        // Subscriptions come and go while lines are being published.
        std::atomic<int> ignored{0};
        while (!stop) {
            auto transient = logger_.logSubject().subscribe([&](const LogEntry&) { ++ignored; });
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < loggers; ++t) {
        // t is copied, since the loop goes on changing it while the thread runs.
        threads.emplace_back([&, t] {
            for (int i = 0; i < linesEach; ++i) {
                if (t % 2 == 0) {
                    logger_.error("line");
                } else {
                    logger_.success("line");
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Set only after the loggers have joined, so subscriptions keep changing throughout the
    // publishing.
    stop = true;
    churn.join();

    EXPECT_EQ(steady, loggers * linesEach);
    // Every printed line arrived whole.
    std::istringstream printed(output_.str());
    int lines = 0;
    for (std::string line; std::getline(printed, line); ++lines) {
        // Output mixed from two threads would match neither form.
        EXPECT_TRUE(line == "\u274C line" || line == "\u2705 line") << line;
    }
    EXPECT_EQ(lines, loggers * linesEach);
}

} // namespace
} // namespace quorvel
