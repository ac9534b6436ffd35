#include "KeysteadBridge/Activity/AgentCommandRedactor.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace quorvel {

namespace text = platform::text;

namespace {

constexpr std::array<std::string_view, 15> sensitiveWords = {
    "password", "passwd", "passphrase", "token",      "secret",     "private-key", "private_key", "api-key",
    "api_key",  "apikey", "access-key", "access_key", "credential", "seed",        "otp"};

std::string cleaned(std::string_view argument) {
    const std::optional<std::string> bounded =
        boundedText(std::string(argument), AgentCommandRedactor::maximumArgumentLength);
    return bounded.value_or("");
}

bool isSensitive(std::string_view key) {
    const std::size_t first = key.find_first_not_of("-_ ");
    if (first == std::string_view::npos) {
        return false;
    }
    const std::size_t last = key.find_last_not_of("-_ ");
    std::string normalised = text::lowercased(key.substr(first, last - first + 1));
    for (char& c : normalised) {
        if (c == '_') {
            c = '-';
        }
    }
    for (const std::string_view word : sensitiveWords) {
        if (normalised.find(word) != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool isAuthorizationScheme(std::string_view word) {
    const std::string lower = text::lowercased(word);
    return lower == "bearer" || lower == "basic";
}

// The credential inside one word or argument: what follows "Bearer " or
// "Basic ", and a URL's password.
void hideEmbeddedCredentials(std::string& value) {
    for (const std::string_view scheme : {std::string_view("bearer "), std::string_view("basic ")}) {
        const std::string lower = text::lowercased(value);
        const std::size_t at = lower.find(scheme);
        if (at == std::string::npos) {
            continue;
        }
        std::size_t start = at + scheme.size();
        while (start < value.size() && value[start] == ' ') {
            ++start;
        }
        if (start < value.size()) {
            std::size_t end = value.find_first_of(" \"'", start);
            if (end == std::string::npos) {
                end = value.size();
            }
            value.replace(start, end - start, AgentCommandRedactor::redactedText);
        }
    }
    for (std::size_t scheme = value.find("://"); scheme != std::string::npos;
         scheme = value.find("://", scheme + 3)) {
        const std::size_t authority = scheme + 3;
        const std::size_t end = std::min(value.find_first_of("/?# ", authority), value.size());
        const std::size_t at = value.rfind('@', end == 0 ? 0 : end - 1);
        if (at == std::string::npos || at < authority) {
            continue;
        }
        const std::size_t colon = value.find(':', authority);
        if (colon != std::string::npos && colon < at) {
            value.replace(colon + 1, at - colon - 1, AgentCommandRedactor::redactedText);
        }
    }
}

} // namespace

std::optional<std::string> normalizedObservedAgentPlatform(const std::optional<std::string>& platform) {
    const std::optional<std::string> trimmed = nonEmptyTrimmed(platform);
    if (!trimmed) {
        return std::nullopt;
    }
    std::string lower = text::lowercased(*trimmed);
    if (lower == "claude" || lower == "claude-code" || lower == "claude code") {
        return "claude-code";
    }
    if (lower == "antigravity" || lower == "agy" || lower == "antigravity-cli" ||
        lower == "antigravity cli" || lower == "antigravity-app" || lower == "antigravity-client") {
        return "antigravity";
    }
    return lower;
}

std::optional<std::string> normalizedAgentPlatform(const std::optional<std::string>& platform) {
    std::optional<std::string> observed = normalizedObservedAgentPlatform(platform);
    if (observed &&
        (*observed == "copilot" || *observed == "github-copilot" || *observed == "github copilot")) {
        return "copilot";
    }
    return observed;
}

bool isMCPProxyContext(const std::optional<std::string>& agentType,
                       const std::optional<std::string>& sessionID) {
    if (agentType && text::lowercased(text::trimWhitespace(*agentType)) == "quorvel-mcp") {
        return true;
    }
    return sessionID && text::lowercased(text::trimWhitespace(*sessionID)).starts_with("mcp:");
}

std::string stripControlCharacters(std::string_view value, bool keepLineFeed) {
    std::string out;
    out.reserve(value.size());
    std::size_t offset = 0;
    while (offset < value.size()) {
        const text::DecodedScalar decoded = text::decodeScalar(value, offset);
        const text::GeneralCategory category = text::generalCategory(decoded.scalar);
        const bool kept = keepLineFeed && decoded.scalar == U'\n';
        if (kept ||
            (category != text::GeneralCategory::control && category != text::GeneralCategory::format)) {
            out.append(value.substr(offset, decoded.length));
        }
        offset += decoded.length;
    }
    return out;
}

std::optional<std::string> boundedText(const std::optional<std::string>& value, std::size_t maximumLength) {
    if (!value) {
        return std::nullopt;
    }
    const std::string trimmed = text::trimWhitespace(*value);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    std::string stripped = stripControlCharacters(trimmed, false);
    if (stripped.empty()) {
        return std::nullopt;
    }
    stripped.resize(text::graphemePrefixLength(stripped, maximumLength));
    return stripped;
}

std::optional<std::string> nonEmptyTrimmed(const std::optional<std::string>& value) {
    if (!value) {
        return std::nullopt;
    }
    std::string trimmed = text::trimWhitespace(*value);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return trimmed;
}

AgentCommandRedactor::Redaction AgentCommandRedactor::redact(const std::vector<std::string>& arguments) {
    Redaction result;
    result.arguments.reserve(arguments.size());
    bool redactNext = false;
    bool userNext = false;
    for (const std::string& argument : arguments) {
        std::string clean = cleaned(argument);
        if (redactNext) {
            result.arguments.emplace_back(redactedText);
            result.redactedAny = true;
            redactNext = false;
            continue;
        }
        if (std::exchange(userNext, false) && clean.find(':') != std::string::npos) {
            result.arguments.push_back(clean.substr(0, clean.find(':') + 1) + std::string(redactedText));
            result.redactedAny = true;
            continue;
        }
        const std::string before = clean;
        hideEmbeddedCredentials(clean);
        result.redactedAny = result.redactedAny || clean != before;
        const std::size_t equals = clean.find('=');
        if (equals != std::string::npos && isSensitive(std::string_view(clean).substr(0, equals))) {
            result.arguments.push_back(clean.substr(0, equals) + "=" + std::string(redactedText));
            result.redactedAny = true;
            continue;
        }
        if ((clean.starts_with("--") && isSensitive(clean)) || isAuthorizationScheme(clean)) {
            redactNext = true;
        }
        userNext = clean == "-u" || clean == "--user";
        result.arguments.push_back(std::move(clean));
    }
    return result;
}

std::optional<std::string> AgentCommandRedactor::redactedCommand(const std::optional<std::string>& command) {
    const std::optional<std::string> bounded = boundedText(command, maximumCommandLength);
    if (!bounded) {
        return std::nullopt;
    }
    std::vector<std::string> pieces;
    std::size_t offset = 0;
    std::string piece;
    while (offset < bounded->size()) {
        const text::DecodedScalar decoded = text::decodeScalar(*bounded, offset);
        if (text::isWhitespace(decoded.scalar)) {
            if (!piece.empty()) {
                pieces.push_back(std::move(piece));
                piece.clear();
            }
        } else {
            piece.append(bounded->substr(offset, decoded.length));
        }
        offset += decoded.length;
    }
    if (!piece.empty()) {
        pieces.push_back(std::move(piece));
    }
    std::string joined;
    for (const std::string& redacted : redact(pieces).arguments) {
        if (!joined.empty()) {
            joined.push_back(' ');
        }
        joined += redacted;
    }
    return joined;
}

} // namespace quorvel
