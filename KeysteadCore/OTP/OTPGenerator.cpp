#include "KeysteadCore/OTP/OTPGenerator.hpp"

#include "Platform/Crypto/Crypto.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <optional>

namespace quorvel {

namespace crypto = platform::crypto;

namespace {

crypto::HashAlgorithm hashOf(OTPAlgorithm algorithm) noexcept {
    switch (algorithm) {
    case OTPAlgorithm::sha256:
        return crypto::HashAlgorithm::sha256;
    case OTPAlgorithm::sha512:
        return crypto::HashAlgorithm::sha512;
    case OTPAlgorithm::sha1:
        break;
    }
    return crypto::HashAlgorithm::sha1;
}

// 2^64 exactly; a quotient at or above it has no 64-bit counter.
constexpr double counterLimit = 18446744073709551616.0;
// 2^53: whole numbers up to here are exact doubles.
constexpr std::int64_t exactDoubleLimit = std::int64_t{1} << 53;
// 2^63: every whole period from here on exceeds any 64-bit count of seconds.
constexpr double wholePeriodLimit = 9223372036854775808.0;

// The time step holding a date given as whole seconds and nanoseconds past
// them; none when no code can be computed for it.
std::optional<std::uint64_t> timeStep(std::int64_t wholeSeconds, std::int64_t nanoseconds, double period) {
    if (!std::isfinite(period) || period <= 0 || wholeSeconds < 0) {
        return std::nullopt;
    }
    // A whole period divides whole seconds exactly, whatever the date, and
    // the fraction of a second cannot move a date into the next step.
    if (period == std::floor(period)) {
        if (period >= wholePeriodLimit) {
            return 0;
        }
        return static_cast<std::uint64_t>(wholeSeconds) / static_cast<std::uint64_t>(period);
    }
    // Past 2^53 the seconds would be rounded first: a plausible code for
    // another step is worse than none.
    if (wholeSeconds > exactDoubleLimit) {
        return std::nullopt;
    }
    const double seconds = static_cast<double>(wholeSeconds) + static_cast<double>(nanoseconds) / 1e9;
    const double steps = std::floor(seconds / period);
    // Checked before converting: a double outside the counter's range would
    // make the conversion undefined.
    if (!(steps >= 0 && steps < counterLimit)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(steps);
}

} // namespace

std::string OTPGenerator::generateHOTP(std::span<const std::uint8_t> secret, std::uint64_t counter,
                                       std::int64_t digits, OTPAlgorithm algorithm) {
    if (digits < 0 || digits > maxDigits) {
        return std::string(uncomputableCode);
    }
    std::array<std::uint8_t, 8> message{};
    for (std::size_t i = message.size(); i-- > 0;) {
        message[i] = static_cast<std::uint8_t>(counter & 0xFF);
        counter >>= 8;
    }
    crypto::Bytes mac;
    try {
        mac = crypto::hmac(hashOf(algorithm), secret, message);
    } catch (const crypto::CryptoError&) {
        return std::string(uncomputableCode);
    }
    const std::size_t offset = mac.empty() ? 0 : (mac.back() & 0x0F);
    if (mac.size() < offset + 4) {
        return std::string(uncomputableCode);
    }
    const std::uint32_t truncated = (static_cast<std::uint32_t>(mac[offset] & 0x7F) << 24) |
                                    (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                                    (static_cast<std::uint32_t>(mac[offset + 2]) << 8) |
                                    static_cast<std::uint32_t>(mac[offset + 3]);
    std::int64_t modulus = 1;
    for (std::int64_t i = 0; i < digits; ++i) {
        modulus *= 10;
    }
    auto code = std::to_string(static_cast<std::int64_t>(truncated) % modulus);
    const auto width = static_cast<std::size_t>(digits);
    if (code.size() < width) {
        code.insert(0, width - code.size(), '0');
    }
    return code;
}

std::string OTPGenerator::generateTOTP(std::span<const std::uint8_t> secret, platform::Date date,
                                       double period, std::int64_t digits, OTPAlgorithm algorithm) {
    const auto wholeSeconds = std::chrono::floor<std::chrono::seconds>(date);
    const auto fraction = std::chrono::duration_cast<std::chrono::nanoseconds>(date - wholeSeconds);
    const auto step = timeStep(wholeSeconds.time_since_epoch().count(), fraction.count(), period);
    return step ? generateHOTP(secret, *step, digits, algorithm) : std::string(uncomputableCode);
}

std::string OTPGenerator::generateTOTP(std::span<const std::uint8_t> secret, std::int64_t secondsSince1970,
                                       double period, std::int64_t digits, OTPAlgorithm algorithm) {
    const auto step = timeStep(secondsSince1970, 0, period);
    return step ? generateHOTP(secret, *step, digits, algorithm) : std::string(uncomputableCode);
}

} // namespace quorvel
