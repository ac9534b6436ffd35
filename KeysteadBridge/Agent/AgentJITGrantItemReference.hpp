#pragma once

#include "KeysteadWire/Coding/BridgeCoder.hpp"

#include "Platform/Files/Uuid.hpp"

#include <compare>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// Texts that reach grants and approvals are cut to this many user-perceived
// characters.
inline constexpr std::size_t agentJITTextLimit = 256;

// Their control (Cc) and format (Cf) test is the text layer's
// containsControlOrFormatCharacter.
// Trimmed of white space and line breaks, none when that leaves nothing,
// else its first 256 characters. Control characters are not looked at.
std::optional<std::string> sanitizedAgentJITText(const std::optional<std::string>& text);
// Trimmed, lower-cased, and the spellings of one kind made one: "apikey"
// gives "api-key", "cert" "certificate", "sshkey" and "ssh-key" "ssh".
std::string normalizedAgentJITItemType(std::string_view type);

// What an agent grant or a CLI session was opened for.
enum class AgentJITCapability { exec, list, mcpAdmission };

// "exec", "list", "mcp-admission".
std::string_view rawValue(AgentJITCapability capability) noexcept;
std::optional<AgentJITCapability> agentJITCapabilityFromRawValue(std::string_view text) noexcept;

// A JSON array of raw values; an unknown name fails the whole list.
Json capabilitiesToJson(const std::vector<AgentJITCapability>& capabilities);
Json capabilitiesToJson(const std::set<AgentJITCapability>& capabilities);
std::vector<AgentJITCapability> capabilitiesFromJson(const Json& array, std::string_view path);

// A vault item as grants name it: its kind's name and its identifier.
struct AgentJITItemIdentity {
    std::string type;
    platform::Uuid id;

    // Normalises the kind name (normalizedAgentJITItemType).
    AgentJITItemIdentity(std::string_view type, platform::Uuid id);
    // Keeps the kind name as written, as a decoded identity does.
    static AgentJITItemIdentity stored(std::string type, platform::Uuid id);

    Json toJson() const;
    static AgentJITItemIdentity fromJson(const Json& value);

    friend bool operator==(const AgentJITItemIdentity&, const AgentJITItemIdentity&) = default;
    friend auto operator<=>(const AgentJITItemIdentity&, const AgentJITItemIdentity&) = default;
};

// One vault item named for display in grants and sessions.
struct AgentJITGrantItemReference {
    // The item kind's text, as the grant subsystem writes it.
    std::string type;
    std::string id;
    std::string name;
    std::optional<std::string> folderPath;

    Json toJson() const;
    static AgentJITGrantItemReference fromJson(const Json& value);

    // None when `id` is no UUID; the kind name is normalised.
    std::optional<AgentJITItemIdentity> identity() const;

    friend bool operator==(const AgentJITGrantItemReference&, const AgentJITGrantItemReference&) = default;
};

} // namespace quorvel
