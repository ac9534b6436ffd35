/*
 * Checks that ContentChunker cuts data at places chosen by its content and a seed, so that an edit
 * disturbs only the pieces near it. boundaries returns the end offset of each piece, and the
 * variants that reuse an earlier version's cuts must return exactly what a full pass returns. The
 * data comes from seeded generators, so a failure repeats on the next run. The chunkers are const
 * and serve many calls, with nothing expected to carry over between them.
 */
#include "Platform/Keychain/ContentChunker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace quorvel::platform {
namespace {

// The C++ standard fixes the output of mt19937, so a seed gives the same bytes on each platform.
// One draw is spent per byte and its low eight bits are kept, so a shorter request with the same
// seed is a prefix of a longer one.
std::vector<std::uint8_t> randomData(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> data(size);
    for (auto& byte : data) {
        byte = static_cast<std::uint8_t>(generator());
    }
    return data;
}

const std::vector<std::uint8_t> kSeed{1, 2, 3, 4};

// The pieces' contents, which is what storage compares.
std::multiset<std::vector<std::uint8_t>> piecesOf(const ContentChunker& chunker,
                                                  const std::vector<std::uint8_t>& data) {
    // A multiset keeps equal pieces apart as separate entries, and its sorted order is what
    // set_difference needs later on.
    std::multiset<std::vector<std::uint8_t>> pieces;
    std::size_t start = 0;
    // Each end is exclusive and is the start of the next piece: ends of 10 and 25 give the bytes 0
    // to 9 and 10 to 24.
    for (const auto end : chunker.boundaries(data)) {
        pieces.emplace(data.begin() + static_cast<std::ptrdiff_t>(start),
                       data.begin() + static_cast<std::ptrdiff_t>(end));
        start = end;
    }
    return pieces;
}

// Cuts found again only where the data changed are the cuts of the whole.
TEST(ContentChunkerTest, CutsAfterAChangeAreTheCutsOfTheWholeData) {
    const ContentChunker chunker(kSeed);
    const auto before = randomData(1 << 20, 11);
    const auto beforeEnds = chunker.boundaries(before);
    // Removes bytes and inserts new ones at the same offset, always working on a fresh copy of
    // before. The seed depends on offset and length, so the inserted bytes vary between cases but
    // not between runs.
    const auto edited = [&](std::size_t at, std::size_t removed, std::size_t inserted) {
        auto data = before;
        data.erase(data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + removed));
        const auto bytes = randomData(inserted, static_cast<std::uint32_t>(at + inserted));
        data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin(), bytes.end());
        return data;
    };
    // What an editor that knows its edit tells: the bytes before and after it.
    const auto around = [&](std::size_t at, std::size_t removed) {
        // Counts the bytes shared with before at each end. Replacing one byte at 500,000 of
        // 1,048,576 gives 500,000 in front and 548,575 behind.
        return ContentChunker::SharedEnds{at, before.size() - at - removed};
    };
    // Unchanged data claims everything as front and nothing as back, so the two shares do not
    // overlap. The last three cases have nothing to do with before and therefore claim no shares.
    const struct {
        const char* name;
        std::vector<std::uint8_t> data;
        ContentChunker::SharedEnds told;
    } cases[] = {
        {"unchanged", before, {before.size(), 0}},
        {"one byte replaced in the middle", edited(500'000, 1, 1), around(500'000, 1)},
        {"inserted in the middle", edited(500'000, 0, 300), around(500'000, 0)},
        {"removed in the middle", edited(500'000, 300, 0), around(500'000, 300)},
        {"changed at the front", edited(0, 10, 20), around(0, 10)},
        {"changed at the back", edited(before.size() - 100, 100, 40), around(before.size() - 100, 100)},
        {"appended", edited(before.size(), 0, 70'000), around(before.size(), 0)},
        {"cut short", edited(before.size() - 200'000, 200'000, 0), around(before.size() - 200'000, 200'000)},
        {"small", randomData(3'000, 5), {}},
        {"empty", {}, {}},
        {"all one byte", std::vector<std::uint8_t>(300'000, 0x41), {}},
    };
    for (const auto& [name, data, told] : cases) {
        const auto whole = chunker.boundaries(data);
        EXPECT_EQ(chunker.boundaries(data, before, beforeEnds), whole) << name;
        // Told shares, and smaller ones, which leave more to cut.
        EXPECT_EQ(chunker.boundariesSharing(data, before, beforeEnds, told), whole) << name;
        // Smaller shares are still true, since part of a shared run is shared too. For the
        // replaced byte this tells 250,000 and 182,858, and the cuts must come out the same.
        EXPECT_EQ(chunker.boundariesSharing(data, before, beforeEnds, {told.front / 2, told.back / 3}), whole)
            << name;
    }
    // With no earlier data and no earlier cuts, the result is that of a full pass.
    EXPECT_EQ(chunker.boundaries(before, {}, {}), beforeEnds) << "nothing before";
}

TEST(ContentChunkerTest, PiecesCoverTheDataWithinTheirLimits) {
    const ContentChunker chunker(kSeed);
    // Random data, and data with no cut anywhere in it (all one byte).
    for (const auto& data : {randomData(1 << 20, 7), std::vector<std::uint8_t>(300'000, 0x41)}) {
        const auto ends = chunker.boundaries(data);
        ASSERT_FALSE(ends.empty());
        EXPECT_EQ(ends.back(), data.size());
        std::size_t start = 0;
        for (std::size_t index = 0; index < ends.size(); ++index) {
            const auto size = ends[index] - start;
            EXPECT_LE(size, ContentChunker::kMaximumSize);
            // The last piece holds whatever is left over, so only the pieces before it must exceed
            // the minimum. The maximum applies to the last one too.
            if (index + 1 < ends.size()) {
                EXPECT_GT(size, ContentChunker::kMinimumSize);
            }
            start = ends[index];
        }
    }
    const auto random = randomData(1 << 20, 7);
    const auto count = chunker.boundaries(random).size();
    // Places the number of pieces between what pieces of only the largest and only the smallest
    // size would give.
    EXPECT_GT(count, random.size() / ContentChunker::kMaximumSize);
    EXPECT_LT(count, random.size() / ContentChunker::kMinimumSize);
    // Empty data has no pieces at all, not one empty piece, while ten bytes form a single piece
    // that ends at 10.
    EXPECT_TRUE(chunker.boundaries({}).empty());
    EXPECT_EQ(chunker.boundaries(std::vector<std::uint8_t>(10)), std::vector<std::size_t>{10});
}

// Inserting, deleting or replacing bytes in the middle leaves every piece
// away from the change as it was.
TEST(ContentChunkerTest, AChangeInTheMiddleMovesOnlyNearbyCuts) {
    const ContentChunker chunker(kSeed);
    const auto original = randomData(2 << 20, 11);
    const auto middle = static_cast<std::ptrdiff_t>(original.size() / 2);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> changed;
    };
    std::vector<Case> cases;
    {
        auto inserted = original;
        const auto extra = randomData(300, 3);
        inserted.insert(inserted.begin() + middle, extra.begin(), extra.end());
        cases.push_back({"insert", std::move(inserted)});
    }
    {
        auto erased = original;
        erased.erase(erased.begin() + middle, erased.begin() + middle + 300);
        cases.push_back({"delete", std::move(erased)});
    }
    {
        auto replaced = original;
        std::fill_n(replaced.begin() + middle, 300, 0x5a);
        cases.push_back({"replace", std::move(replaced)});
    }
    // Pieces are compared by content and not by offset, because inserting or deleting 300 bytes
    // shifts each later cut while the bytes between those cuts stay the same.
    const auto before = piecesOf(chunker, original);
    for (const auto& [name, changed] : cases) {
        const auto after = piecesOf(chunker, changed);
        std::vector<std::vector<std::uint8_t>> added;
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                            std::back_inserter(added));
        // At least one piece must be new, since the data did change. At most three may be, which
        // means the cuts fall back into step shortly after the edit.
        EXPECT_GE(added.size(), 1U) << name;
        EXPECT_LE(added.size(), 3U) << name << " of " << after.size();
    }
}

TEST(ContentChunkerTest, TheSeedDecidesTheCuts) {
    const auto data = randomData(1 << 20, 5);
    EXPECT_EQ(ContentChunker(kSeed).boundaries(data), ContentChunker(kSeed).boundaries(data));
    // The other seed holds the same four bytes in reverse, so their order matters and not just
    // which values occur.
    EXPECT_NE(ContentChunker(kSeed).boundaries(data),
              ContentChunker(std::vector<std::uint8_t>{4, 3, 2, 1}).boundaries(data));
}

} // namespace
} // namespace quorvel::platform
