#include "KeysteadCore/Passwords/PasswordGenerator.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <map>
#include <stdexcept>
#include <string>

namespace quorvel {
namespace {

using platform::crypto::RandomSource;

// Hands out scripted 64-bit draws (most significant byte first, as the
// platform's uniform draw reads them); an unscripted draw throws.
class ScriptedRandom final : public RandomSource {
public:
    std::deque<std::uint64_t> draws;

    void fill(std::span<std::uint8_t> out) override {
        if (out.size() != 8 || draws.empty()) {
            throw std::logic_error("random draw that was not scripted");
        }
        std::uint64_t value = draws.front();
        draws.pop_front();
        for (auto it = out.rbegin(); it != out.rend(); ++it) {
            *it = static_cast<std::uint8_t>(value & 0xFF);
            value >>= 8;
        }
    }
};

// A draw that lands in the middle of index `index` of a pool of `poolSize`.
std::uint64_t drawFor(std::uint64_t index, std::uint64_t poolSize) {
    const std::uint64_t bucket = UINT64_MAX / poolSize;
    return bucket * index + bucket / 2;
}

constexpr std::string_view fullPool =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^&*_+-=?";

TEST(PasswordGenerator, MapsEachIndexOfTheJoinedPoolInOrder) {
    ScriptedRandom random;
    for (std::uint64_t index = 0; index < fullPool.size(); ++index) {
        random.draws.push_back(drawFor(index, fullPool.size()));
    }
    PasswordGenerator generator(random);
    EXPECT_EQ(generator.generate(static_cast<std::int64_t>(fullPool.size()), true, true, true, true),
              fullPool);
    EXPECT_TRUE(random.draws.empty());
}

TEST(PasswordGenerator, RedrawsWhenTheLowHalfWouldFavourAnIndex) {
    ScriptedRandom random;
    // 0 times 75 leaves a low half of 0, below 2^64 mod 75: rejected.
    random.draws = {0, drawFor(42, fullPool.size())};
    PasswordGenerator generator(random);
    EXPECT_EQ(generator.generate(1, true, true, true, true), std::string(1, fullPool[42]));
}

TEST(PasswordGenerator, DrawsOnlyFromTheChosenClasses) {
    struct Case {
        bool upper, lower, digits, symbols;
        std::string_view allowed;
    };
    const Case cases[] = {
        {false, false, true, false, "0123456789"},
        {false, false, false, true, "!@#$%^&*_+-=?"},
        {true, false, false, false, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
        {false, true, false, false, "abcdefghijklmnopqrstuvwxyz"},
        {true, false, true, false, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"},
        {true, true, true, true, fullPool},
    };
    PasswordGenerator generator(platform::crypto::systemRandom());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.allowed));
        for (std::int64_t length : {1, 12, 200}) {
            const std::string password = generator.generate(length, c.upper, c.lower, c.digits, c.symbols);
            ASSERT_EQ(password.size(), static_cast<std::size_t>(length));
            EXPECT_EQ(password.find_first_not_of(c.allowed), std::string::npos) << password;
        }
    }
}

TEST(PasswordGenerator, GivesEmptyTextWithoutClassesOrPositiveLength) {
    struct Case {
        std::int64_t length;
        bool anyClass;
    };
    const Case cases[] = {{0, true}, {-1, true}, {INT64_MIN, true}, {16, false}, {0, false}};
    // No draw may be taken: a scripted source without draws fails the test.
    ScriptedRandom random;
    PasswordGenerator generator(random);
    for (const Case& c : cases) {
        EXPECT_EQ(generator.generate(c.length, c.anyClass, c.anyClass, c.anyClass, c.anyClass), "")
            << c.length << " " << c.anyClass;
    }
}

TEST(PasswordGenerator, EveryPoolCharacterTurnsUpAlikeOverManyDraws) {
    constexpr int perCharacter = 400;
    PasswordGenerator generator(platform::crypto::systemRandom());
    const std::string password =
        generator.generate(static_cast<std::int64_t>(fullPool.size()) * perCharacter, true, true, true, true);
    std::map<char, int> counts;
    for (char c : password) {
        ++counts[c];
    }
    ASSERT_EQ(counts.size(), fullPool.size());
    // About eight standard deviations either side: a biased mapping (such as
    // favouring the start of the pool) falls outside, chance never does.
    for (const auto& [character, count] : counts) {
        EXPECT_GT(count, perCharacter * 6 / 10) << character;
        EXPECT_LT(count, perCharacter * 14 / 10) << character;
    }
}

} // namespace
} // namespace quorvel
