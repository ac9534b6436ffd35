#pragma once

#include "KeysteadBridge/Protocol/BridgeCoder.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// What an agent grant or a CLI session was opened for.
enum class AgentJITCapability { exec, list, mcpAdmission };

// "exec", "list", "mcp-admission".
std::string_view rawValue(AgentJITCapability capability) noexcept;
std::optional<AgentJITCapability> agentJITCapabilityFromRawValue(std::string_view text) noexcept;

// A JSON array of raw values; an unknown name fails the whole list.
Json capabilitiesToJson(const std::vector<AgentJITCapability>& capabilities);
std::vector<AgentJITCapability> capabilitiesFromJson(const Json& array, std::string_view path);

// One vault item named for display in grants and sessions.
struct AgentJITGrantItemReference {
    // The item kind's text, as the grant subsystem writes it.
    std::string type;
    std::string id;
    std::string name;
    std::optional<std::string> folderPath;

    Json toJson() const;
    static AgentJITGrantItemReference fromJson(const Json& value);

    friend bool operator==(const AgentJITGrantItemReference&, const AgentJITGrantItemReference&) = default;
};

} // namespace quorvel
