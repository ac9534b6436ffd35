#pragma once

#include "KeysteadCore/OTP/Account.hpp"
#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/Date.hpp"
#include "Platform/Result/DecodeResult.hpp"
#include "Platform/URL/URL.hpp"

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

class OTPAuthError : public std::exception {
public:
    enum class Case { invalidScheme, invalidHost, missingSecret, malformedURL, migrationNotSupported };

    // `scheme` is the lower-cased scheme found, absent when there was none.
    static OTPAuthError invalidScheme(std::optional<std::string> scheme);
    static OTPAuthError invalidHost();
    static OTPAuthError missingSecret();
    static OTPAuthError malformedURL();
    static OTPAuthError migrationNotSupported();

    Case kind() const noexcept { return kind_; }
    // Only set for invalidScheme.
    const std::optional<std::string>& scheme() const noexcept { return scheme_; }
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const OTPAuthError& a, const OTPAuthError& b) noexcept {
        return a.kind_ == b.kind_ && a.scheme_ == b.scheme_;
    }

private:
    OTPAuthError(Case kind, std::optional<std::string> scheme, std::string description);

    Case kind_;
    std::optional<std::string> scheme_;
    std::string description_;
};

using OTPAuthParseResult = platform::DecodeResult<Account, OTPAuthError>;

// Turns "otpauth://totp/Issuer:name?secret=…" links (typed, pasted or read
// from a QR code) into new accounts. Lenient like the apps that write such
// links: unknown parameters are ignored and unreadable numbers fall back to
// the usual defaults. Digits, period and counter are kept unchecked (the
// generator copes with values it cannot compute codes from), except a period
// that is no finite number, which no stored account can hold: such a link is
// malformed.
class OTPAuthParser {
public:
    // Far beyond the capacity of a QR code and any real link.
    static constexpr std::size_t maxLinkLength = 64 * 1024;

    // The clock dates new accounts and the random source names them.
    explicit OTPAuthParser(const platform::Clock& clock = platform::systemClock(),
                           platform::crypto::RandomSource& random = platform::crypto::systemRandom())
        : clock_(clock), random_(random) {}

    OTPAuthParseResult parse(std::string_view text) const;
    OTPAuthParseResult parseURL(const platform::URL& url) const;

private:
    const platform::Clock& clock_;
    platform::crypto::RandomSource& random_;
};

} // namespace quorvel
