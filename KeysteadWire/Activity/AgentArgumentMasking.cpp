/*
 * Masks secrets in command arguments in two independent ways: by known value and by position or
 * shape. maskedCommandLine strips each argument of surrounding whitespace and control characters,
 * has InjectedValues mask the values it holds, then passes the whole list to redactCleaned. That
 * pass carries state from one argument to the next, because a flag such as "--token" says
 * something only about its successor, so arguments must arrive complete and in order. Within a
 * single argument it relies on hideEmbeddedCredentials and isSensitiveName.
 */
#include "KeysteadWire/Activity/AgentArgumentMasking.hpp"

#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace quorvel {

namespace agent_arguments {

namespace {

// Looked for anywhere inside a name, so "--session-token-file" counts as sensitive through
// "token".
constexpr std::array<std::string_view, 15> sensitiveWords = {
    "password", "passwd", "passphrase", "token",      "secret",     "private-key", "private_key", "api-key",
    "api_key",  "apikey", "access-key", "access_key", "credential", "seed",        "otp"};

// ASCII letters lower-cased, byte for byte, so positions stay.
std::string asciiLowercased(std::string_view value) {
    std::string lower(value);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lower;
}

} // namespace

// Trims the ends, folds the rest and searches it for each word: "__API_Key--" becomes "api-key"
// and matches. A name made only of dashes, underscores and spaces, or an empty one, is not
// sensitive.
bool isSensitiveName(std::string_view name) {
    const std::size_t first = name.find_first_not_of("-_ ");
    if (first == std::string_view::npos) {
        return false;
    }
    const std::size_t last = name.find_last_not_of("-_ ");
    // The Kelvin sign (U+212A) lower-cases to "k".
    std::string normalised;
    const std::string_view trimmed = name.substr(first, last - first + 1);
    for (std::size_t at = 0; at < trimmed.size(); ++at) {
        if (trimmed.substr(at, 3) == "\xE2\x84\xAA") {
            normalised.push_back('k');
            // The loop's own step adds the third byte of the sign.
            at += 2;
            continue;
        }
        const char c = trimmed[at];
        normalised.push_back(c == '_' ? '-' : c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return std::any_of(sensitiveWords.begin(), sensitiveWords.end(),
                       [&](std::string_view word) { return normalised.find(word) != std::string::npos; });
}

bool isAuthorizationScheme(std::string_view word) {
    const std::string lower = asciiLowercased(word);
    return lower == "bearer" || lower == "basic";
}

void hideEmbeddedCredentials(std::string& value) {
    for (const std::string_view scheme : {std::string_view("bearer "), std::string_view("basic ")}) {
        // Lower-cased anew for each scheme, since a replacement in the previous round shifts the
        // positions that `lower` shares with `value`.
        const std::string lower = asciiLowercased(value);
        const std::size_t at = lower.find(scheme);
        if (at == std::string::npos) {
            continue;
        }
        std::size_t start = at + scheme.size();
        while (start < value.size() && value[start] == ' ') {
            ++start;
        }
        if (start < value.size()) {
            // The credential ends at a space or quote, so a closing quote survives. In
            // "Authorization: Bearer abc" the scheme is found at 15 and bytes 22 to 25 are
            // replaced.
            std::size_t end = value.find_first_of(" \"'", start);
            if (end == std::string::npos) {
                end = value.size();
            }
            value.replace(start, end - start, redactedText);
        }
    }
    for (std::size_t scheme = value.find("://"); scheme != std::string::npos;
         scheme = value.find("://", scheme + 3)) {
        const std::size_t authority = scheme + 3;
        // The minimum turns npos into the text's length when nothing follows the host.
        const std::size_t end = std::min(value.find_first_of("/?# ", authority), value.size());
        const std::size_t at = value.rfind('@', end == 0 ? 0 : end - 1);
        if (at == std::string::npos || at < authority) {
            continue;
        }
        const std::size_t colon = value.find(':', authority);
        if (colon != std::string::npos && colon < at) {
            value.replace(colon + 1, at - colon - 1, redactedText);
        }
    }
}

// Each pass through the loop appends exactly one argument, so the result keeps the count and order
// of the input.
Redaction redactCleaned(std::vector<std::string> arguments) {
    Redaction result;
    result.arguments.reserve(arguments.size());
    bool redactNext = false;
    bool userNext = false;
    for (std::string& clean : arguments) {
        if (redactNext) {
            result.arguments.emplace_back(redactedText);
            result.redactedAny = true;
            redactNext = false;
            continue;
        }
        // The exchange clears the flag whether or not a colon is found; a bare user name goes on
        // to the ordinary checks below.
        if (std::exchange(userNext, false) && clean.find(':') != std::string::npos) {
            result.arguments.push_back(clean.substr(0, clean.find(':') + 1) + std::string(redactedText));
            result.redactedAny = true;
            continue;
        }
        const std::string before = clean;
        hideEmbeddedCredentials(clean);
        // Judged by comparing texts, so a credential that already reads as the redacted text does
        // not count as a change.
        result.redactedAny = result.redactedAny || clean != before;
        const std::size_t equals = clean.find('=');
        if (equals != std::string::npos && isSensitiveName(std::string_view(clean).substr(0, equals))) {
            result.arguments.push_back(clean.substr(0, equals) + "=" + std::string(redactedText));
            result.redactedAny = true;
            continue;
        }
        if ((clean.starts_with("--") && isSensitiveName(clean)) || isAuthorizationScheme(clean)) {
            redactNext = true;
        }
        // Must be read before the move below empties `clean`.
        userNext = clean == "-u" || clean == "--user";
        result.arguments.push_back(std::move(clean));
    }
    return result;
}

} // namespace agent_arguments

void InjectedValues::add(const platform::SecretBytes& value) {
    if (value.size() == 0 || std::any_of(values_.begin(), values_.end(),
                                         [&](const auto& held) { return held.view() == value.view(); })) {
        return;
    }
    values_.emplace_back(value.view());
    // mask walks the values in this order. With "abc" ahead of "abcdef", the text "abcdef" would
    // become "[REDACTED]def" and the longer value would no longer match.
    std::stable_sort(values_.begin(), values_.end(),
                     [](const auto& left, const auto& right) { return left.size() > right.size(); });
}

// Adding an object to itself changes nothing: each value is already held, so the vector is not
// modified while it is iterated.
void InjectedValues::add(const InjectedValues& others) {
    for (const platform::SecretBytes& value : others.values_) {
        add(value);
    }
}

std::string maskedCommandLine(const std::vector<std::string>& arguments, const InjectedValues& injected) {
    std::vector<std::string> cleaned;
    cleaned.reserve(arguments.size());
    for (const std::string& argument : arguments) {
        std::string kept;
        const std::string trimmed = platform::text::trimWhitespace(argument);
        for (std::size_t offset = 0; offset < trimmed.size();) {
            const platform::text::DecodedScalar decoded = platform::text::decodeScalar(trimmed, offset);
            // Dropped before masking, so a control character placed inside a value cannot keep it
            // from matching.
            if (!platform::text::isControlCharacter(decoded.scalar)) {
                kept.append(trimmed, offset, decoded.length);
            }
            offset += decoded.length;
        }
        injected.mask(kept);
        cleaned.push_back(std::move(kept));
    }
    std::string line;
    // The range-for keeps the temporary Redaction alive for the whole loop, because it binds to a
    // member of it.
    for (const std::string& argument : agent_arguments::redactCleaned(std::move(cleaned)).arguments) {
        if (!line.empty()) {
            line.push_back(' ');
        }
        line += argument;
    }
    return line;
}

} // namespace quorvel
