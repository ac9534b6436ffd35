#include "KeysteadData/Metadata/RecordsOverCores.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// Every index is worked on exactly once, on the calling thread alone for a
// short walk and spread over threads for a long one.
TEST(RecordsOverCoresTest, EveryIndexIsWorkedOnOnce) {
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, kRecordsPerThread - 1,
                                    3 * kRecordsPerThread + 7, std::size_t{100'003}}) {
        SCOPED_TRACE(count);
        const auto visits = std::make_unique<std::atomic<int>[]>(count);
        forEachRecordIndex(count, [&](std::size_t index) { visits[index].fetch_add(1); });
        for (std::size_t index = 0; index < count; ++index) {
            ASSERT_EQ(visits[index].load(), 1) << "index " << index;
        }
    }
}

// With several failing indices the lowest one's failure is thrown, wherever
// the failing indices lie among the threads' runs, and every index below it
// was worked on.
TEST(RecordsOverCoresTest, TheLowestFailingIndexIsThrown) {
    constexpr std::size_t kCount = 50'000;
    const struct {
        const char* name;
        std::set<std::size_t> failing;
    } cases[] = {
        {"one at the start", {0}},
        {"one at the end", {kCount - 1}},
        {"a late one first in the walk of another thread", {40'000, 31'111, 45'000}},
        {"neighbours", {20'001, 20'000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lowest = *c.failing.begin();
        const auto visits = std::make_unique<std::atomic<int>[]>(kCount);
        try {
            forEachRecordIndex(kCount, [&](std::size_t index) {
                visits[index].fetch_add(1);
                if (c.failing.contains(index)) {
                    throw std::runtime_error(std::to_string(index));
                }
            });
            ADD_FAILURE() << "nothing was thrown";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), std::to_string(lowest));
        }
        for (std::size_t index = 0; index <= lowest; ++index) {
            ASSERT_EQ(visits[index].load(), 1) << "index " << index;
        }
    }
}

} // namespace
} // namespace quorvel
