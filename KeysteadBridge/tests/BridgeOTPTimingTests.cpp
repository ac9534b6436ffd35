#include "TestSupport/Wire/BridgeTestSupport.hpp"

#include "KeysteadWire/Records/BridgeSecretPayloads.hpp"

#include "KeysteadCore/OTP/OTPGenerator.hpp"

#include "Platform/Crypto/Crypto.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

// The reply's code timing checked against the code generator itself, which
// lives in the core, not in the wire contract.
namespace quorvel {
namespace {

using testing::date;

TEST(BridgeSecretPayloadTests, OTPTimingCountsWholeSecondsLeftFromOneReading) {
    using namespace std::chrono_literals;
    const auto boundary = date("2026-01-02T03:04:30Z");
    const auto second = [](std::int64_t seconds) { return platform::Date{std::chrono::seconds(seconds)}; };
    const struct {
        platform::Date now;
        double period;
        std::int64_t remaining;
    } cases[] = {
        {boundary, 30, 30},
        {boundary - 400ms, 30, 0},
        {boundary + 1ms, 30, 29},
        {boundary + 12s + 900ms, 30, 17},
        {boundary - 1s, 60, 31},
        {boundary, 1, 1},
        // Periods with a fraction count to the end of the step the code
        // generator is in: 1000 s is 24 s into the step from 976 s to 1006.5 s.
        {second(1000), 30.5, 6},
        {second(1006) + 500ms, 30.5, 30},
        {second(1006) + 400ms, 30.5, 0},
        {second(1000) + 200ms, 0.5, 0},
        {second(1000), 0.25, 0},
        {second(999) + 100ms, 1.5, 1},
        {second(1000), 1.5, 0},
        {second(-1), 30, 1},
    };
    const auto secret = platform::crypto::bytesOf("12345678901234567890");
    const auto code = [&](platform::Date at, double period) {
        return OTPGenerator::generateTOTP(secret, at, period, 8, OTPAlgorithm::sha1);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(platform::secondsSince1970(c.now)) + " / " + std::to_string(c.period));
        const auto timing = otpTiming(c.now, c.period);
        EXPECT_EQ(timing.remaining, c.remaining);
        EXPECT_EQ(timing.expiresAt, c.now + std::chrono::seconds(c.remaining));
        if (c.now >= second(0) && c.remaining > 0) {
            EXPECT_EQ(code(timing.expiresAt - 1ns, c.period), code(c.now, c.period))
                << "the code holds until the reply says it ends";
        }
    }
    for (const double period : {0.0, -30.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e10}) {
        EXPECT_THROW(otpTiming(boundary, period), std::invalid_argument) << period;
    }
}

} // namespace
} // namespace quorvel
