#pragma once

#include "KeysteadCore/OTP/Account.hpp"
#include "Platform/Files/Date.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quorvel {

// HOTP (RFC 4226) and TOTP (RFC 6238) codes. Accounts may carry digits or
// periods from which no code can be computed; those yield
// `uncomputableCode` instead of failing, since callers only show the text.
class OTPGenerator {
public:
    // 10^18 is the largest power of ten below 2^63.
    static constexpr std::int64_t maxDigits = 18;
    static constexpr std::string_view uncomputableCode = "------";

    static std::string generateHOTP(std::span<const std::uint8_t> secret, std::uint64_t counter,
                                    std::int64_t digits, OTPAlgorithm algorithm);
    static std::string generateTOTP(std::span<const std::uint8_t> secret, platform::Date date, double period,
                                    std::int64_t digits, OTPAlgorithm algorithm);
    // The same for a whole second since 1970, which reaches dates beyond the
    // clock's range.
    static std::string generateTOTP(std::span<const std::uint8_t> secret, std::int64_t secondsSince1970,
                                    double period, std::int64_t digits, OTPAlgorithm algorithm);
};

} // namespace quorvel
