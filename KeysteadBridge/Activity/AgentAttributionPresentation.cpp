/*
 * Turns what is known about an agent (client platform, agent type and identifiers) into the short
 * texts and symbols shown for it. Platforms are matched without regard to case against one table,
 * and a platform not found there is shown as given. The attribution texts first reduce a context
 * to its caller, if it has one, and then rule out an unknown sub-agent before they build a label.
 * agentPlatformForClientName works the other way, from a free-form client name to an identifier
 * the table knows. No state is kept between calls.
 */
#include "KeysteadBridge/Activity/AgentAttributionPresentation.hpp"

#include "KeysteadBridge/Agent/AgentRuntimeContext.hpp"
#include "Platform/Text/DateFormat.hpp"
#include "Platform/Text/Text.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <array>
#include <chrono>

namespace quorvel {

namespace text = platform::text;

namespace {

struct AttributionClient {
    // Identifiers must be in lower case, since they are compared with lowercased input. A row with
    // fewer than five leaves empty views at the end.
    std::array<std::string_view, 5> identifiers;
    std::string_view displayName;
    std::string_view symbolName;
};

// Doubles as the mark of an unmatched client: clientInitial compares against it, so a table row
// must not use this symbol.
constexpr std::string_view unknownSymbol = "app.dashed";
constexpr std::string_view middleDot = " \u00B7 ";

constexpr std::array<AttributionClient, 7> attributionClients{{
    {{"claude", "claude-code"}, "Claude Code", "text.bubble.fill"},
    {{"codex", "codex-mcp-client"}, "Codex", "terminal.fill"},
    {{"vscode", "vs-code", "visual-studio-code"},
     "Visual Studio Code",
     "chevron.left.forwardslash.chevron.right"},
    {{"copilot", "github-copilot", "githubcopilot"}, "GitHub Copilot", "sparkle"},
    {{"cursor"}, "Cursor", "cursorarrow"},
    {{"windsurf", "devin", "devin-desktop"}, "Devin Desktop", "desktopcomputer"},
    {{"antigravity", "agy", "antigravity-cli", "antigravity-app", "antigravity-client"},
     "Antigravity",
     "sparkles"},
}};

const AttributionClient* attributionClientOf(const std::optional<std::string>& platform) {
    if (!platform) {
        return nullptr;
    }
    const std::string lower = text::lowercased(*platform);
    for (const AttributionClient& client : attributionClients) {
        for (const std::string_view identifier : client.identifiers) {
            // Without the emptiness check, an empty platform would match the unused slots of the
            // first row and be shown as Claude Code.
            if (!identifier.empty() && identifier == lower) {
                return &client;
            }
        }
    }
    return nullptr;
}

// Counts graphemes, not bytes, so the cut does not fall inside a character.
std::string firstCharacters(std::string_view value, std::size_t count) {
    return std::string(value.substr(0, text::graphemePrefixLength(value, count)));
}

// A context with a caller stands for the caller: a sub-agent the hook named
// wins over the identifiers of the context around it.
AgentRuntimeContext projected(const AgentRuntimeContext& context) {
    if (!context.caller()) {
        return context;
    }
    const AgentCallerIdentity& caller = *context.caller();
    // Only the platform is taken from the surrounding context. An identifier the caller lacks
    // stays missing and is not filled in from outside, which would mix two agents in one label.
    return AgentRuntimeContext(context.platform(), caller.sessionID, std::nullopt, caller.agentID,
                               caller.agentType, caller.toolUseID, caller.attributionConfidence);
}

// Also true for the type "quorvel-mcp", which attributionText and subAgentText then replace with
// "sub-agent unknown". A missing type does not match.
bool isUnknownSubAgent(const AgentRuntimeContext& context) {
    return context.attributionConfidence() == AgentAttributionConfidence::ambiguous ||
           context.agentType() == std::optional<std::string>("quorvel-mcp");
}

} // namespace

namespace AgentAttributionPresentation {

std::optional<std::string> clientDisplayName(const std::optional<std::string>& platform) {
    if (!platform) {
        return std::nullopt;
    }
    if (const AttributionClient* client = attributionClientOf(platform)) {
        return std::string(client->displayName);
    }
    // An unmatched platform keeps its own spelling; "Codex-MCP-Client" becomes "Codex", but "Nova"
    // stays "Nova".
    return platform;
}

std::string clientSymbolName(const std::optional<std::string>& platform) {
    const AttributionClient* client = attributionClientOf(platform);
    return std::string(client ? client->symbolName : unknownSymbol);
}

// Empty for a client with a symbol of its own. Otherwise the letter comes from the platform, then
// from the fallback name, then is "A": platform "nova" gives "N", and no platform with the
// fallback "helper" gives "H". A platform that is present but blank gives "A" without trying the
// fallback.
std::string clientInitial(const std::optional<std::string>& platform,
                          const std::optional<std::string>& fallbackName) {
    if (clientSymbolName(platform) != unknownSymbol) {
        return {};
    }
    const std::string name =
        text::trimWhitespace(clientDisplayName(platform).value_or(fallbackName.value_or("A")));
    if (name.empty()) {
        return "A";
    }
    return text::uppercased(firstCharacters(name, 1));
}

std::string clientAndAgentTypeLabel(const std::optional<std::string>& platform,
                                    const std::optional<std::string>& agentType, std::string_view fallback) {
    const std::optional<std::string> name = clientDisplayName(platform);
    // Without a platform the agent type is left out too, and the fallback stands alone.
    if (!name) {
        return std::string(fallback);
    }
    if (agentType && !agentType->empty()) {
        return *name + std::string(middleDot) + *agentType;
    }
    return *name;
}

std::optional<std::string> subAgentLabel(const AgentRuntimeContext& context) {
    const auto& type = context.agentType();
    const auto& agent = context.agentID();
    if (type && agent) {
        // The agent identifier is cut to 12 characters: "reviewer" with "0123456789abcdef" gives
        // "reviewer (0123456789ab)".
        return *type + " (" + firstCharacters(*agent, 12) + ")";
    }
    if (type) {
        return type;
    }
    if (agent) {
        return firstCharacters(*agent, 12);
    }
    return std::nullopt;
}

std::optional<std::string> attributionText(const std::optional<AgentRuntimeContext>& given,
                                           std::string_view separator) {
    if (!given) {
        return std::nullopt;
    }
    const AgentRuntimeContext context = projected(*given);
    const std::optional<std::string> name = clientDisplayName(context.platform());
    // Must come before the label is built, since an ambiguous context may still carry a type or an
    // identifier that would then be shown as certain. This text uses the middle dot whatever
    // `separator` is.
    if (isUnknownSubAgent(context)) {
        return name ? *name + std::string(middleDot) + "sub-agent unknown" : std::string("sub-agent unknown");
    }
    const std::optional<std::string> label = subAgentLabel(context);
    // For "codex", type "reviewer" and " / " this gives "Codex / reviewer". With no platform the
    // label gets the prefix "Agent: " so that it does not read as a client's name.
    if (name && label) {
        return *name + std::string(separator) + *label;
    }
    if (name) {
        return name;
    }
    if (label) {
        return "Agent: " + *label;
    }
    return std::nullopt;
}

std::optional<std::string> hookReportedAttributionText(const std::optional<AgentRuntimeContext>& context,
                                                       std::string_view separator) {
    std::optional<std::string> attribution = attributionText(context, separator);
    // No attribution stays none, so the suffix does not appear on its own.
    if (attribution) {
        *attribution += " (" + std::string(hookReportedLabel) + ")";
    }
    return attribution;
}

// What a hook tells about its agent is the agent's word: every attribution
// a screen shows says so.
std::optional<std::string> compactAttributionText(const std::optional<AgentRuntimeContext>& context) {
    return hookReportedAttributionText(context, " / ");
}

std::optional<std::string> inlineAttributionText(const std::optional<AgentRuntimeContext>& context) {
    return hookReportedAttributionText(context, middleDot);
}

// Unlike attributionText this leaves out the client and always gives a text; a missing context and
// one without type or identifier read the same.
std::string subAgentText(const std::optional<AgentRuntimeContext>& given) {
    if (!given) {
        return "sub-agent unknown";
    }
    const AgentRuntimeContext context = projected(*given);
    if (!isUnknownSubAgent(context)) {
        if (std::optional<std::string> label = subAgentLabel(context)) {
            return *label;
        }
    }
    return "sub-agent unknown";
}

// Gives an empty list when the contexts would merely repeat the primary. Otherwise the whole list
// comes back, including the primary's own text if a context has it: for primary "a", the texts a,
// a give nothing, while a, b give both. A missing context counts as "sub-agent unknown".
std::vector<std::string> otherSubAgentTexts(const std::optional<AgentRuntimeContext>& primary,
                                            const std::vector<std::optional<AgentRuntimeContext>>& contexts) {
    std::vector<std::string> texts;
    for (const auto& context : contexts) {
        std::string one = subAgentText(context);
        if (std::find(texts.begin(), texts.end(), one) == texts.end()) {
            texts.push_back(std::move(one));
        }
    }
    if (texts.empty() || (texts.size() == 1 && texts.front() == subAgentText(primary))) {
        return {};
    }
    // The order then does not depend on that of the contexts; the comparison is by bytes, so
    // capitals come before small letters.
    std::sort(texts.begin(), texts.end());
    return texts;
}

std::optional<std::string> usedByText(const std::vector<std::string>& texts) {
    // Matches the empty list of otherSubAgentTexts, so no bare "Used by: " is produced.
    if (texts.empty()) {
        return std::nullopt;
    }
    std::string joined = "Used by: ";
    for (std::size_t index = 0; index < texts.size(); ++index) {
        joined += (index > 0 ? ", " : "") + texts[index];
    }
    return joined;
}

std::string shortSessionIdentifier(std::string_view identifier) {
    const std::string trimmed = text::trimWhitespace(identifier);
    if (trimmed.empty()) {
        // A blank identifier is given back untrimmed, spaces included.
        return std::string(identifier);
    }
    const std::size_t count = text::graphemeCount(trimmed);
    if (count <= 8) {
        return trimmed;
    }
    // The byte offset where the last two characters begin. With more than 8 characters the
    // subtraction cannot wrap and head and tail do not overlap: "0123456789abcdef" has 16, so the
    // tail starts after 14 and the result is "0123…ef".
    const std::size_t tailStart = text::graphemePrefixLength(trimmed, count - 2);
    return firstCharacters(trimmed, 4) + "\u2026" + trimmed.substr(tailStart);
}

} // namespace AgentAttributionPresentation

std::optional<std::string> agentClientDisplayName(const std::optional<std::string>& platform) {
    return AgentAttributionPresentation::clientDisplayName(platform);
}

std::string shortSessionIdentifier(std::string_view identifier) {
    return AgentAttributionPresentation::shortSessionIdentifier(identifier);
}

// Lowercases the name, drops everything from " via " on, splits the rest into runs of letters and
// numbers and judges by the leading words. "Claude-Code via helper" becomes "claude", "code" and
// gives "claude"; a name without a letter or number before " via " gives none.
std::optional<std::string> agentPlatformForClientName(std::string_view name) {
    std::string lower = text::lowercased(name);
    if (const std::size_t via = lower.find(" via "); via != std::string::npos) {
        lower.resize(via);
    }
    std::vector<std::string> tokens;
    std::string token;
    std::size_t offset = 0;
    // Runs one step past the last byte: the end counts as a separator, so the last token is stored
    // as well.
    while (offset <= lower.size()) {
        bool separator = offset == lower.size();
        text::DecodedScalar decoded{};
        if (!separator) {
            decoded = text::decodeScalar(lower, offset);
            const text::GeneralCategory category = text::generalCategory(decoded.scalar);
            separator =
                category != text::GeneralCategory::letter && category != text::GeneralCategory::number;
        }
        if (separator) {
            if (!token.empty()) {
                tokens.push_back(std::move(token));
                // A moved-from string has an unspecified value, so it is cleared before the next
                // token.
                token.clear();
            }
            if (offset == lower.size()) {
                break;
            }
        } else {
            token.append(lower, offset, decoded.length);
        }
        offset += decoded.length;
    }
    if (tokens.empty()) {
        return std::nullopt;
    }
    const std::string& first = tokens.front();
    if (first == "claude" || first == "codex" || first == "cursor" || first == "copilot") {
        return first;
    }
    // Both names lead to one identifier, which the table lists in the same row.
    if (first == "windsurf" || first == "devin") {
        return "devin";
    }
    if (first == "antigravity" || first == "agy") {
        return "antigravity";
    }
    // The size checks come before the indexing. "code", "vs code" and "visual studio code" match,
    // but "visual studio" alone does not.
    if (first == "code" || first == "vscode" || (first == "vs" && tokens.size() > 1 && tokens[1] == "code") ||
        (first == "visual" && tokens.size() > 2 && tokens[1] == "studio" && tokens[2] == "code")) {
        return "vscode";
    }
    return std::nullopt;
}

std::optional<std::string> agentAttributionForInsight(const std::optional<std::string>& platform,
                                                      const std::optional<std::string>& agentType) {
    // The context holds just platform and type, so no identifier can show up, and the
    // hook-reported suffix is not added: "codex" and "reviewer" give "Codex / reviewer".
    return AgentAttributionPresentation::attributionText(
        AgentRuntimeContext(platform, std::nullopt, std::nullopt, std::nullopt, agentType, std::nullopt),
        " / ");
}

// Platform "codex", session "0123456789abcdef" and the counts 1 and 2 give "Codex · session
// 0123…ef · 1 grant · 2 sub-agents". Zero takes the plural, and a missing platform reads "Agent".
std::string agentGrantCountText(const std::optional<std::string>& platform,
                                std::string_view sessionIdentifier, long long grantCount,
                                long long subAgentCount) {
    const std::string client = agentClientDisplayName(platform).value_or("Agent");
    const std::string grants = grantCount == 1 ? "1 grant" : std::to_string(grantCount) + " grants";
    const std::string subAgents =
        subAgentCount == 1 ? "1 sub-agent" : std::to_string(subAgentCount) + " sub-agents";
    const std::string dot(middleDot);
    return client + " \u00B7 session " + shortSessionIdentifier(sessionIdentifier) + dot + grants + dot +
           subAgents;
}

std::optional<std::string> processLineageText(const std::optional<std::string>& name,
                                              const std::optional<platform::Date>& startedAt,
                                              const std::optional<platform::Date>& endedAt,
                                              std::string_view timeZone) {
    // The times mean nothing without a process to attach them to, so a missing or blank name gives
    // no text even when they are known.
    if (!name || text::isBlank(*name)) {
        return std::nullopt;
    }
    // Seconds since the clock's epoch as a double, keeping the fraction.
    const auto seconds = [](platform::Date date) {
        return std::chrono::duration<double>(date.time_since_epoch()).count();
    };
    std::vector<std::string> parts{text::trimWhitespace(*name)};
    if (startedAt) {
        parts.push_back("started " + text::formatTimeOfDay(seconds(*startedAt), timeZone));
    }
    if (endedAt) {
        parts.push_back("ended " + text::formatTimeOfDay(seconds(*endedAt), timeZone));
    }
    std::string joined = parts.front();
    // Starts at 1 because the name is already in place; either time may be missing without leaving
    // a stray dot.
    for (std::size_t index = 1; index < parts.size(); ++index) {
        joined += std::string(middleDot) + parts[index];
    }
    return joined;
}

} // namespace quorvel
