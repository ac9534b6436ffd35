/*
 * Checks a bounded buffer that holds HTTP activity events until their delivery succeeds. Events go
 * in through record, leave through remove or by eviction, and are read back through snapshot,
 * which pairs the held events with an overflow flag. recordHTTPActivity drives the same buffer
 * around a send callback, so its tests look at the contents before, during and after a delivery.
 * Identity is the event id, while recordedAt decides who is evicted.
 */
#include "KeysteadBridge/MCP/Activity/MCPActivityEvidenceBuffer.hpp"

#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

const platform::Date t0 = *platform::parseISO8601("2026-03-04T05:06:07Z");

// Each call gets a fresh random id, so two events with the same time still count as separate
// entries; copy an event to keep its id.
MCPHTTPActivityEvent call(platform::Date recordedAt, std::string toolName = "search") {
    return {platform::Uuid::random(),
            recordedAt,
            "server-id-1",
            "github",
            "/home/dev/project",
            std::move(toolName),
            MCPHTTPActivityOutcome::started,
            "codex",
            {},
            std::nullopt,
            std::nullopt};
}

std::vector<platform::Uuid> heldIDs(const MCPActivityEvidenceBuffer& buffer) {
    std::vector<platform::Uuid> ids;
    for (const auto& event : buffer.snapshot().events) {
        ids.push_back(event.id);
    }
    // Sorted so that comparisons depend on which ids are held and not on the order a snapshot
    // lists them in.
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<platform::Uuid> sorted(std::vector<platform::Uuid> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
}

TEST(MCPActivityEvidenceBufferTests, HoldsAtLeastOne) {
    // Limits below one are raised to one: asking for -3 or 0 gives 1, while 2 stays 2.
    for (const auto& [asked, held] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {-3, 1}, {0, 1}, {1, 1}, {2, 2}, {MCPActivityEvidenceBuffer::appLimit, 200}}) {
        SCOPED_TRACE(asked);
        EXPECT_EQ(MCPActivityEvidenceBuffer(asked).limit(), held);
    }
    MCPActivityEvidenceBuffer one(0);
    one.record(call(t0));
    one.record(call(t0 + 1s));
    EXPECT_EQ(one.snapshot().events.size(), 1u);
    EXPECT_TRUE(one.snapshot().overflow);
}

TEST(MCPActivityEvidenceBufferTests, AFullBufferEvictsTheEarliestAndSaysSoForGood) {
    MCPActivityEvidenceBuffer buffer(3);
    const auto first = call(t0 + 5s);
    const auto earliest = call(t0);
    const auto third = call(t0 + 9s);
    // Recorded out of time order, at 5, 0 and 9 seconds, so that eviction by insertion order and
    // eviction by recordedAt would pick different events.
    for (const auto& event : {first, earliest, third}) {
        buffer.record(event);
    }
    EXPECT_FALSE(buffer.snapshot().overflow);

    // The same call again, later in its life, replaces itself: no eviction.
    auto finished = first;
    finished.outcome = MCPHTTPActivityOutcome::succeeded;
    buffer.record(finished);
    EXPECT_FALSE(buffer.snapshot().overflow);
    const auto held = buffer.snapshot().events;
    ASSERT_EQ(held.size(), 3u);
    EXPECT_NE(std::find(held.begin(), held.end(), finished), held.end());

    // At 1 second this is older than two held events, yet the one at 0 seconds goes, leaving 1, 5
    // and 9.
    const auto fourth = call(t0 + 1s);
    buffer.record(fourth);
    EXPECT_EQ(heldIDs(buffer), sorted({first.id, third.id, fourth.id}));
    EXPECT_TRUE(buffer.snapshot().overflow);

    // Removing an id that is not held changes nothing.
    buffer.remove(platform::Uuid::random());
    EXPECT_EQ(heldIDs(buffer).size(), 3u);
    for (const auto& id : {first.id, third.id, fourth.id}) {
        buffer.remove(id);
    }
    const auto emptied = buffer.snapshot();
    EXPECT_TRUE(emptied.events.empty());
    // Overflow records that evidence was once lost, so emptying the buffer does not reset it.
    EXPECT_TRUE(emptied.overflow);
}

TEST(MCPActivityEvidenceBufferTests, ADeliveryLetsGoOnlyOfWhatTheBridgeConfirmed) {
    MCPActivityEvidenceBuffer buffer(MCPActivityEvidenceBuffer::appLimit);
    const auto confirmed = call(t0);
    std::string sent;
    // The event is recorded before the callback runs and removed once it returns normally. If the
    // callback throws, the event is held again and the exception reaches the caller.
    MCPHTTPActivityRecording::recordHTTPActivity(buffer, confirmed, [&](platform::SecretBytes data) {
        EXPECT_EQ(heldIDs(buffer), std::vector<platform::Uuid>{confirmed.id}) << "held while on the way";
        // Copied into a string because the view points into data, which ends with the callback.
        sent = std::string(data.view());
    });
    EXPECT_TRUE(buffer.snapshot().events.empty());
    EXPECT_EQ(MCPHTTPActivityEvent::fromJson(platform::json::parse(sent),
                                             platform::json::DateCoding::secondsSinceReferenceDate),
              confirmed);

    const auto refused = call(t0 + 1s);
    EXPECT_THROW(MCPHTTPActivityRecording::recordHTTPActivity(buffer, refused,
                                                              [&](platform::SecretBytes) {
                                                                  // Emptied meanwhile: the failure holds it
                                                                  // again.
                                                                  buffer.remove(refused.id);
                                                                  throw std::runtime_error(
                                                                      "HTTP audit is unavailable");
                                                              }),
                 std::runtime_error);
    EXPECT_EQ(buffer.snapshot().events, std::vector<MCPHTTPActivityEvent>{refused});
    EXPECT_FALSE(buffer.snapshot().overflow);
}

TEST(MCPActivityEvidenceBufferTests, ConcurrentCallsLoseNothingBelowTheLimit) {
    MCPActivityEvidenceBuffer buffer(MCPActivityEvidenceBuffer::appLimit);
    std::vector<std::vector<platform::Uuid>> kept(4);
    std::vector<std::thread> threads;
    // Each worker records 50 events and removes the 25 with even n, so at most 100 are held at
    // once, under the limit of 200, and no eviction can hide a lost update.
    for (std::size_t worker = 0; worker < kept.size(); ++worker) {
        threads.emplace_back([&, worker] {
            for (int n = 0; n < 50; ++n) {
                const auto event = call(t0 + std::chrono::seconds(n));
                buffer.record(event);
                if (n % 2 == 0) {
                    buffer.remove(event.id);
                } else {
                    // Each thread appends only to its own vector, so no lock is needed; the
                    // vectors are read after the joins.
                    kept[worker].push_back(event.id);
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::vector<platform::Uuid> expected;
    for (const auto& ids : kept) {
        expected.insert(expected.end(), ids.begin(), ids.end());
    }
    EXPECT_EQ(heldIDs(buffer), sorted(expected));
    EXPECT_FALSE(buffer.snapshot().overflow);
}

} // namespace
} // namespace quorvel
