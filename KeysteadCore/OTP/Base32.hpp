#pragma once

#include "Platform/Result/DecodeResult.hpp"

#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

class Base32Error : public std::exception {
public:
    enum class Case { invalidCharacter };

    static Base32Error invalidCharacter(std::string character);

    Case kind() const noexcept { return Case::invalidCharacter; }
    // The offending user-perceived character, as it stood after clean-up
    // (diacritics folded, upper-cased).
    const std::string& character() const noexcept { return character_; }
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const Base32Error& a, const Base32Error& b) noexcept {
        return a.character_ == b.character_;
    }

private:
    explicit Base32Error(std::string character);

    std::string character_;
    std::string description_;
};

using Base32DecodeResult = platform::DecodeResult<std::vector<std::uint8_t>, Base32Error>;

// RFC 4648 Base32, as people type and paste OTP secrets. Decoding is linear
// and its output smaller than its input, so it needs no size limit of its own;
// the callers bound what they accept.
namespace Base32 {

// Lenient: diacritics, white space, "-", "=" and letter case are ignored, and
// trailing bits that make no whole byte are dropped.
Base32DecodeResult decode(std::string_view text);

} // namespace Base32

// The compact form: upper case, no "=" padding.
std::string base32Encode(std::span<const std::uint8_t> bytes);

} // namespace quorvel
