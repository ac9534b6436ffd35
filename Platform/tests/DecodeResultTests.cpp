/*
 * Checks that a DecodeResult converts to true with its value or to false with its error, and that
 * asking a refusal for its value throws that error.
 */
#include "Platform/Result/DecodeResult.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel::platform {
namespace {

using Result = DecodeResult<std::vector<int>, std::runtime_error>;

TEST(DecodeResultTest, HoldsAValueOrTheErrorThatExplainsWhyNot) {
    const Result decoded(std::vector<int>{1, 2});
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded.value(), (std::vector<int>{1, 2}));

    const Result refused(std::runtime_error("bad input"));
    ASSERT_FALSE(refused);
    EXPECT_STREQ(refused.error().what(), "bad input");
}

TEST(DecodeResultTest, AskingARefusalForItsValueThrowsItsError) {
    Result refused(std::runtime_error("bad input"));
    EXPECT_THROW((void)refused.value(), std::runtime_error);
    // The rvalue call must check too, so that moving the value out can't skip the throw.
    EXPECT_THROW((void)std::move(refused).value(), std::runtime_error);

    Result decoded(std::vector<int>{3});
    const std::vector<int> taken = std::move(decoded).value();
    EXPECT_EQ(taken, std::vector<int>{3});
}

} // namespace
} // namespace quorvel::platform
