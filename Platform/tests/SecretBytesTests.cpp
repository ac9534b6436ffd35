#include "Platform/SecretBytes/SecretBytes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quorvel::platform {
namespace {

TEST(SecretBytesTests, KeepsContentsThroughCopiesMovesAndGrowth) {
    SecretBytes secret(std::string_view("abc"));
    for (int i = 0; i < 100; ++i) {
        secret.append(std::string_view("0123456789"));
    }
    EXPECT_EQ(secret.size(), 1003U);
    EXPECT_EQ(secret.view().substr(0, 5), "abc01");

    const SecretBytes copy = secret;
    EXPECT_TRUE(copy == secret);
    SecretBytes moved = std::move(secret);
    EXPECT_TRUE(moved == copy);
    EXPECT_TRUE(secret.empty()); // NOLINT(bugprone-use-after-move): moved-from state is part of the contract

    moved.clear();
    EXPECT_TRUE(moved.empty());
    EXPECT_FALSE(moved == copy);
    EXPECT_EQ(SecretBytes(std::size_t{4}).view(), std::string_view("\0\0\0\0", 4));
}

// Storage handed over in either form ends up as the contents, and a sized
// buffer asked to be zero-filled is, even in memory just let go of full of
// other bytes; one left unfilled takes what is written into it.
TEST(SecretBytesTests, SizedAndHandedOverStorage) {
    for (int round = 0; round < 3; ++round) {
        {
            SecretStorage used;
            used.resize(4096, 0xAB);
            SecretBytes dropped(std::move(used));
        }
        const SecretBytes zeroed(std::size_t{4096});
        EXPECT_EQ(zeroed.view(), std::string(4096, '\0'));
    }
    auto unfilled = SecretBytes::unfilled(3);
    ASSERT_EQ(unfilled.size(), 3U);
    std::copy_n("xyz", 3, unfilled.data());
    EXPECT_EQ(unfilled.view(), "xyz");

    std::vector<std::uint8_t> plain{'a', 'b', 'c'};
    const SecretBytes copied(std::move(plain));
    EXPECT_EQ(copied.view(), "abc");
    EXPECT_TRUE(plain.empty()); // NOLINT(bugprone-use-after-move): the source is wiped and emptied
}

// A stretch replaced anywhere, growing, shrinking or keeping the size, in
// the storage held or past it, leaves the bytes a string splice would.
TEST(SecretBytesTests, ReplaceSplicesAStretch) {
    struct Case {
        const char* name;
        std::size_t offset;
        std::size_t count;
        std::string with;
    };
    const std::string original = "0123456789abcdefghij";
    const std::vector<Case> cases{
        {"same size", 5, 3, "XYZ"},
        {"grows", 5, 1, "XYZW"},
        {"shrinks", 5, 8, "X"},
        {"at the front", 0, 2, "XYZ"},
        {"at the end", 20, 0, "XYZ"},
        {"cut off", 10, 10, ""},
        {"whole", 0, 20, "everything"},
        {"into nothing", 0, 20, ""},
        {"count past the end", 18, 9, "XY"},
        {"much longer", 3, 2, std::string(500, 'L')},
    };
    for (const auto& [name, offset, count, with] : cases) {
        SCOPED_TRACE(name);
        for (const bool roomy : {false, true}) {
            SecretBytes secret{std::string_view(original)};
            if (roomy) {
                // Room past the end, so that growing stays in place.
                secret.append(std::string(1000, '-'));
                secret.replace(original.size(), 1000, {});
            }
            ASSERT_EQ(secret.view(), original);
            secret.replace(offset, count,
                           std::span(reinterpret_cast<const std::uint8_t*>(with.data()), with.size()));
            std::string expected = original;
            expected.replace(offset, count, with);
            EXPECT_EQ(secret.view(), expected);
        }
    }
}

} // namespace
} // namespace quorvel::platform
