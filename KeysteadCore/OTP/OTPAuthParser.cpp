/*
 * Turns an otpauth link into a new account, or into an error that names the first check it failed.
 * Text is bounded in length and parsed as a URL, then scheme, host, label, secret and the optional
 * parameters are read in that order. The helpers in the unnamed namespace read numbers strictly
 * and report failure as an empty optional, which the parser replaces with a default. The parser
 * keeps only references to its clock and random source, so both must outlive it.
 */
#include "KeysteadCore/OTP/OTPAuthParser.hpp"

#include "KeysteadCore/OTP/Base32.hpp"
#include "Platform/Files/Uuid.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <utility>
#include <vector>

namespace quorvel {

// Equality compares only kind and scheme, so a description should follow from those two.
OTPAuthError::OTPAuthError(Case kind, std::optional<std::string> scheme, std::string description)
    : kind_(kind), scheme_(std::move(scheme)), description_(std::move(description)) {}

OTPAuthError OTPAuthError::invalidScheme(std::optional<std::string> scheme) {
    // The text is built before the return statement moves the scheme away.
    auto description = scheme ? "Invalid URL scheme: '" + *scheme + "'. Must be 'otpauth'."
                              : std::string("URL scheme missing. Must be 'otpauth'.");
    return OTPAuthError(Case::invalidScheme, std::move(scheme), std::move(description));
}

OTPAuthError OTPAuthError::invalidHost() {
    return OTPAuthError(Case::invalidHost, std::nullopt, "URL host must be 'totp' or 'hotp'.");
}

// Also returned when the query is absent, or when the secret cannot be decoded or decodes to no
// bytes.
OTPAuthError OTPAuthError::missingSecret() {
    return OTPAuthError(Case::missingSecret, std::nullopt, "The 'secret' parameter is missing.");
}

// Covers over-long text, text that does not parse as a URL, an unavailable path and a period that
// is not finite.
OTPAuthError OTPAuthError::malformedURL() {
    return OTPAuthError(Case::malformedURL, std::nullopt, "The URL is malformed.");
}

OTPAuthError OTPAuthError::migrationNotSupported() {
    return OTPAuthError(Case::migrationNotSupported, std::nullopt,
                        "Google Authenticator export codes (otpauth-migration) are not yet supported.");
}

namespace {

// These replace numbers that are present but unreadable. Absent ones take the literals "6", "30"
// and "0" in parseURL, so change both together.
constexpr std::int64_t defaultDigits = 6;
constexpr double defaultPeriod = 30;
constexpr std::uint64_t defaultCounter = 0;

// Folds A to Z only, whatever the process locale, and leaves the bytes of non-ASCII characters
// alone.
std::string asciiLowercased(std::string_view s) {
    std::string lower(s);
    std::ranges::transform(lower, lower.begin(),
                           [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
    return lower;
}

std::string_view trimLabelSpacesAndTabs(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    // Blank text must leave here, because substr throws when it starts at npos.
    if (first == std::string_view::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

bool isDecimal(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// An optional sign, then decimal digits only; overflow fails.
std::optional<std::int64_t> readInt64(std::string_view s) {
    const bool negative = !s.empty() && s.front() == '-';
    // Only one sign is removed, so "+-5" still fails the digit test. The sign must go because
    // from_chars accepts no "+".
    if (!s.empty() && (s.front() == '+' || negative)) {
        s.remove_prefix(1);
    }
    if (!isDecimal(s)) {
        return std::nullopt;
    }
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    // After the digit test only overflow can fail here.
    if (error != std::errc() || end != s.data() + s.size()) {
        return std::nullopt;
    }
    constexpr auto maxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative) {
        return magnitude <= maxPositive ? std::optional(static_cast<std::int64_t>(magnitude)) : std::nullopt;
    }
    // The negative range reaches one further than the positive one: 2^63 passes with a minus sign
    // and fails without it.
    if (magnitude > maxPositive + 1) {
        return std::nullopt;
    }
    // Negating in unsigned arithmetic keeps -2^63 representable.
    return static_cast<std::int64_t>(~magnitude + 1);
}

// An optional "+", then decimal digits; a negative zero reads as 0 and every
// other negative number fails.
std::optional<std::uint64_t> readUInt64(std::string_view s) {
    if (!s.empty() && s.front() == '-') {
        s.remove_prefix(1);
        // "-0" and "-000" give 0, while "-5" and a lone "-" give nothing.
        return isDecimal(s) && s.find_first_not_of('0') == std::string_view::npos
                   ? std::optional<std::uint64_t>(0)
                   : std::nullopt;
    }
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
    }
    if (!isDecimal(s)) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error != std::errc() || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return value;
}

// Decimal, exponent, hexadecimal, "inf" and "nan" forms, as the C library
// reads them in the C locale whatever locale the process runs in. The whole
// text must be consumed and leading white space is refused.
std::optional<double> readDouble(const std::string& s) {
    // Created once and kept for the life of the process. With the process locale, a decimal comma
    // setting would make "1.5" stop at the point.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    if (s.empty() || cLocale == nullptr) {
        return std::nullopt;
    }
    const char first = s.front();
    // strtod_l skips leading white space by itself, so it has to be refused beforehand. The range
    // runs from tab to carriage return.
    if (first == ' ' || (first >= '\t' && first <= '\r')) {
        return std::nullopt;
    }
    char* end = nullptr;
    const double value = strtod_l(s.c_str(), &end, cLocale);
    // Catches trailing text, text with no number and an embedded NUL, at which the C function
    // stops early.
    if (end != s.c_str() + s.size()) {
        return std::nullopt;
    }
    return value;
}

// The first item whose name matches case-insensitively decides, even when it
// carries no value; later items of that name are never consulted.
std::optional<std::string> parameter(const std::vector<platform::URLQueryItem>& items,
                                     std::string_view name) {
    // Only the item's name is folded, so callers must pass the name in lower case.
    const auto item = std::ranges::find_if(
        items, [&](const auto& candidate) { return asciiLowercased(candidate.name) == name; });
    return item == items.end() ? std::nullopt : item->value;
}

} // namespace

OTPAuthParseResult OTPAuthParser::parse(std::string_view text) const {
    // Checked before any parsing, so the work stays bounded. A caller that goes straight to
    // parseURL does not get this limit.
    if (text.size() > maxLinkLength) {
        return OTPAuthError::malformedURL();
    }
    const auto url = platform::URL::parse(text);
    if (!url) {
        return OTPAuthError::malformedURL();
    }
    return parseURL(*url);
}

OTPAuthParseResult OTPAuthParser::parseURL(const platform::URL& url) const {
    if (!url.scheme()) {
        return OTPAuthError::invalidScheme(std::nullopt);
    }
    const auto scheme = asciiLowercased(*url.scheme());
    // Tested ahead of the general scheme check so that export codes get their own message.
    if (scheme == "otpauth-migration") {
        return OTPAuthError::migrationNotSupported();
    }
    if (scheme != "otpauth") {
        return OTPAuthError::invalidScheme(scheme);
    }

    if (!url.host()) {
        return OTPAuthError::invalidHost();
    }
    const auto host = asciiLowercased(*url.host());
    OTPType type;
    if (host == "totp") {
        type = OTPType::totp;
    } else if (host == "hotp") {
        type = OTPType::hotp;
    } else {
        return OTPAuthError::invalidHost();
    }

    // The label view below points into this string, so it must stay alive until the label has been
    // copied.
    auto path = url.path();
    if (!path) {
        return OTPAuthError::malformedURL();
    }
    // Behind a host the path is empty or starts with "/".
    std::string_view labelText(*path);
    if (!labelText.empty()) {
        labelText.remove_prefix(1);
    }
    std::optional<std::string> labelIssuer;
    std::string label(labelText);
    // The first colon splits: "/ACME: bob" gives the issuer "ACME" and the label "bob". Without a
    // colon the whole text is the label, untrimmed.
    if (const auto colon = labelText.find(':'); colon != std::string_view::npos) {
        labelIssuer = std::string(trimLabelSpacesAndTabs(labelText.substr(0, colon)));
        label = std::string(trimLabelSpacesAndTabs(labelText.substr(colon + 1)));
    }

    const auto items = url.queryItems();
    if (!items) {
        return OTPAuthError::missingSecret();
    }
    const auto secretText = parameter(*items, "secret");
    if (!secretText) {
        return OTPAuthError::missingSecret();
    }
    // An empty secret would be saved as an account whose codes mean nothing.
    auto decoded = Base32::decode(*secretText);
    // A secret of "A" holds five bits, which make no whole byte, so it ends here as well.
    if (!decoded || decoded.value().empty()) {
        return OTPAuthError::missingSecret();
    }
    std::vector<std::uint8_t> bytes = std::move(decoded).value();
    platform::SecretBytes secret(bytes);
    // The plain vector is wiped only after the SecretBytes has been built from it.
    platform::secureWipe(bytes);

    auto issuer = parameter(*items, "issuer");
    // The parameter wins over the label's prefix, even when its value is empty, since only absence
    // is tested.
    if (!issuer) {
        issuer = labelIssuer.value_or("");
    }

    // Any other name, or none, leaves SHA-1 in place.
    const auto algorithmText = asciiLowercased(parameter(*items, "algorithm").value_or(""));
    auto algorithm = OTPAlgorithm::sha1;
    if (algorithmText == "sha256") {
        algorithm = OTPAlgorithm::sha256;
    } else if (algorithmText == "sha512") {
        algorithm = OTPAlgorithm::sha512;
    }

    // "abc" falls back to 6, but a readable "-3" is kept.
    const auto digits = readInt64(parameter(*items, "digits").value_or("6")).value_or(defaultDigits);
    const auto period = readDouble(parameter(*items, "period").value_or("30")).value_or(defaultPeriod);
    // "nan", "inf" and overflowing numbers read, but no stored account can
    // hold them.
    if (!std::isfinite(period)) {
        return OTPAuthError::malformedURL();
    }
    const auto counter = readUInt64(parameter(*items, "counter").value_or("0")).value_or(defaultCounter);

    // Read once, so both dates of the new account are identical.
    const auto now = clock_.now();
    return Account(platform::Uuid::random(random_), std::move(*issuer), std::move(label), std::nullopt,
                   std::move(secret), algorithm, digits, type, period, counter, now, now, false, true, false,
                   std::nullopt, std::nullopt, false);
}

} // namespace quorvel
