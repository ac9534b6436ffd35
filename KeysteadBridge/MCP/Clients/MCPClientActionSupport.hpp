#pragma once

#include "KeysteadBridge/MCP/Common/MCPClientConfigTypes.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// What the system tells the user per AI client: how to make it pick up a
// protected entry and prove it with a call, and whether its HTTP entries
// can be enrolled automatically.
class MCPClientActionSupport {
public:
    static constexpr std::string_view cursorWarning =
        "Quorvel cannot enable or verify Cursor's source switch. ";

    // Never empty.
    static std::vector<std::string> setupSteps(MCPClientConfigSource source, MCPClientConfigScope scope,
                                               const std::optional<std::string>& workspacePathLabel,
                                               std::string_view serverName);
    static bool hasHTTPEnrollmentWriter(MCPClientConfigSource source) noexcept;
    // None for a client with an enrolment writer.
    static std::optional<std::string> enrollmentUnsupportedNote(MCPClientConfigSource source);
};

// The Cursor warning for Cursor (nothing for other clients), then the setup
// steps joined with single spaces.
std::string cursorSourceSwitchWarning(MCPClientConfigSource source, MCPClientConfigScope scope,
                                      const std::optional<std::string>& workspacePathLabel,
                                      std::string_view serverName);

} // namespace quorvel
