#include "KeysteadBridge/Activity/AgentCommandRedactor.hpp"

#include "KeysteadWire/Activity/AgentArgumentMasking.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace quorvel {

namespace text = platform::text;

namespace {

std::string cleaned(std::string_view argument) {
    // Printable ASCII holds no control or format character to strip, and
    // each of its bytes is a character of its own: the bounded text is the
    // trimmed prefix, found without the Unicode tables that every audit
    // record's command line would otherwise go through.
    if (std::all_of(argument.begin(), argument.end(), [](char c) { return c >= 0x20 && c < 0x7f; })) {
        const std::size_t first = argument.find_first_not_of(' ');
        if (first == std::string_view::npos) {
            return {};
        }
        const std::size_t last = argument.find_last_not_of(' ');
        return std::string(
            argument.substr(first, std::min(last - first + 1, AgentCommandRedactor::maximumArgumentLength)));
    }
    const std::optional<std::string> bounded =
        boundedText(std::string(argument), AgentCommandRedactor::maximumArgumentLength);
    return bounded.value_or("");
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
    std::vector<std::string> clean;
    clean.reserve(arguments.size());
    for (const std::string& argument : arguments) {
        clean.push_back(cleaned(argument));
    }
    agent_arguments::Redaction redaction = agent_arguments::redactCleaned(std::move(clean));
    return {std::move(redaction.arguments), redaction.redactedAny};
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
