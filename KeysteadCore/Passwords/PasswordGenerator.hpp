#pragma once

#include "Platform/Crypto/Crypto.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel {

// Random passwords for the generator in the settings and the password fields
// of the vault's forms. Every character is drawn independently and uniformly
// from the union of the chosen classes; no class is guaranteed to occur.
class PasswordGenerator {
public:
    // In the order they are joined into the pool, which decides the mapping
    // from a random index to a character.
    static constexpr std::string_view lowercaseCharacters = "abcdefghijklmnopqrstuvwxyz";
    static constexpr std::string_view uppercaseCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static constexpr std::string_view digitCharacters = "0123456789";
    // No space, quote, backslash, bracket or comma: these break shells and
    // configuration files when a password is pasted into them.
    static constexpr std::string_view symbolCharacters = "!@#$%^&*_+-=?";

    explicit PasswordGenerator(platform::crypto::RandomSource& random) : random_(random) {}

    // Empty when no class is chosen or the length is not positive.
    std::string generate(std::int64_t length, bool includeUppercase, bool includeLowercase,
                         bool includeDigits, bool includeSymbols) const;

private:
    platform::crypto::RandomSource& random_;
};

} // namespace quorvel
