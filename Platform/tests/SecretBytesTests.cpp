#include "Platform/SecretBytes/SecretBytes.hpp"

#include <gtest/gtest.h>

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

} // namespace
} // namespace quorvel::platform
