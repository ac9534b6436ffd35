/*
 * Joins the chosen character classes into one pool and draws each position of the password from it
 * through the random source.
 */
#include "KeysteadCore/Passwords/PasswordGenerator.hpp"

namespace quorvel {

std::string PasswordGenerator::generate(std::int64_t length, bool includeUppercase, bool includeLowercase,
                                        bool includeDigits, bool includeSymbols) const {
    std::string pool;
    if (includeLowercase) {
        pool += lowercaseCharacters;
    }
    if (includeUppercase) {
        pool += uppercaseCharacters;
    }
    if (includeDigits) {
        pool += digitCharacters;
    }
    if (includeSymbols) {
        pool += symbolCharacters;
    }
    // An empty pool offers nothing to draw, and a negative length would become a huge size in the
    // cast below.
    if (pool.empty() || length <= 0) {
        return {};
    }

    std::string password;
    password.reserve(static_cast<std::size_t>(length));
    for (std::int64_t position = 0; position < length; ++position) {
        password += pool[static_cast<std::size_t>(random_.uniform(pool.size()))];
    }
    return password;
}

} // namespace quorvel
