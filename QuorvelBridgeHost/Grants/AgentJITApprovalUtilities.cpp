/*
 * Turns the facts of one approval request into descriptors and prompt sentences, and checks the
 * label of an upstream command. The functions keep no state, and they report absent or unusable
 * text as an empty string or an empty optional rather than an error. Text limits are counted in
 * graphemes, so an accepted string can hold more bytes than the limit.
 */
#include "QuorvelBridgeHost/Grants/AgentJITApprovalUtilities.hpp"

#include "KeysteadData/Keychain/KeychainAccessGroups.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>

namespace quorvel {

namespace text = platform::text;

namespace {

// The leading blank belongs to the marker, so a label has to be separated from the bracket by a
// blank.
constexpr std::string_view argvMarker = " [argv-sha256:";

// The trimmed name cut to 256 characters; none when blank.
std::optional<std::string> sentenceName(const std::optional<std::string>& name) {
    if (!name) {
        return std::nullopt;
    }
    const std::string trimmed = text::trimWhitespace(*name);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    // The limit counts graphemes while substr takes bytes, so the length is converted first and no
    // character is split. Trimming comes before the cut, so outer blanks use up none of the limit.
    return trimmed.substr(0, text::graphemePrefixLength(trimmed, agentJITTextLimit));
}

} // namespace

std::vector<AgentJITApprovalDescriptor>
agentJITApprovalDescriptors(const AgentJITApprovalRequestFacts& request,
                            const std::vector<AgentJITScopeResolution>& pendingResolutions) {
    std::vector<AgentJITApprovalDescriptor> descriptors;
    for (const auto& resolution : pendingResolutions) {
        AgentJITResourceScope::Items identities;
        for (const auto& reference : resolution.requestedItems) {
            // A reference without an identity adds nothing to the scope but still appears in
            // requestedItems below.
            if (auto identity = reference.identity()) {
                identities.insert(std::move(*identity));
            }
        }
        descriptors.push_back(AgentJITApprovalDescriptor::make(
            {.callerFingerprint = request.callerFingerprint,
             .capabilities = request.capabilities,
             .resourceScope = {std::move(identities)},
             .environmentScope = request.environmentScope,
             .requestedItems = resolution.requestedItems,
             .requestIssuedAtMilliseconds = request.requestIssuedAtMilliseconds,
             .grantExpiresAtMilliseconds = request.grantExpiresAtMilliseconds,
             .mcpUpstreamName = request.mcpUpstreamName,
             .mcpUpstreamCommand = request.mcpUpstreamCommand,
             .mcpToolName = request.mcpToolName,
             .mcpToolPolicy = request.mcpToolPolicy,
             .isMCPToolApproval = false,
             .agentRuntimeContext = request.agentRuntimeContext,
             .servedCommand = request.servedCommand}));
    }
    return descriptors;
}

std::string agentJITEnvironmentApprovalSuffix(const std::optional<EnvironmentAccessScope>& environmentScope) {
    if (!environmentScope) {
        return "";
    }
    if (environmentScope->isDefaultOnly()) {
        return " Environment: Default environment.";
    }
    // Relies on a scope that is not default-only having a requested environment.
    return " Environment: " + *environmentScope->requestedEnvironment() + ".";
}

std::string agentJITMCPApprovalSuffix(const std::optional<std::string>& mcpUpstreamName,
                                      const std::optional<std::string>& mcpToolName,
                                      const std::string& workspace) {
    std::vector<std::string> sentences;
    if (const auto tool = sentenceName(mcpToolName)) {
        sentences.push_back("MCP tool: " + *tool + ".");
    }
    if (const auto upstream = sentenceName(mcpUpstreamName)) {
        sentences.push_back("Upstream: " + *upstream + ".");
    }
    if (sentences.empty()) {
        return "";
    }
    // The workspace alone makes no suffix. Tool "search", no upstream and workspace "Home" give "
    // MCP tool: search. Workspace: Home.".
    sentences.push_back("Workspace: " + workspace + ".");
    std::string suffix;
    for (const auto& sentence : sentences) {
        suffix += " " + sentence;
    }
    return suffix;
}

std::optional<std::string> validatedMCPUpstreamCommand(const std::optional<std::string>& command) {
    if (!command) {
        return std::nullopt;
    }
    const std::string trimmed = text::trimWhitespace(*command);
    if (trimmed.empty() || text::graphemeCount(trimmed) > agentJITTextLimit ||
        containsControlCharacters(trimmed)) {
        return std::nullopt;
    }
    // The last marker counts, so the label may itself contain the marker text.
    const std::size_t marker = trimmed.rfind(argvMarker);
    if (marker == std::string::npos || marker == 0 || !trimmed.ends_with(']')) {
        return std::nullopt;
    }
    const std::size_t digitsStart = marker + argvMarker.size();
    if (trimmed.size() < digitsStart + 1) {
        return std::nullopt;
    }
    // With the label "npx" the marker is at 3 and the digits start at 3 + 14 = 17; a full string
    // has 82 characters, so 82 - 1 - 17 = 64 digits remain once the closing bracket is left off.
    const std::string_view digits =
        std::string_view(trimmed).substr(digitsStart, trimmed.size() - 1 - digitsStart);
    const bool hex = digits.size() == 64 && std::all_of(digits.begin(), digits.end(), [](char c) {
                         return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                     });
    return hex ? std::optional(trimmed) : std::nullopt;
}

} // namespace quorvel
