#pragma once

#include <string_view>
#include <system_error>

namespace quorvel::platform {
class UserDefaults;
}

// The one switch that allows MCP integration at all: a boolean in the
// shared settings suite that the app, the bridge and the command-line tool
// all read.
namespace quorvel {

class MCPAccessSettings {
public:
    MCPAccessSettings() = delete;

    static constexpr std::string_view suiteName = "app.quorvel";
    static constexpr std::string_view key = "mcpAccessEnabled";
    static constexpr std::string_view disabledMessage =
        "MCP Integrations are disabled. Enable MCP Integrations in Quorvel Settings > Security > Developer "
        "Access, then retry.";
    static constexpr std::string_view coverageNotificationName = "app.quorvel.openMCPProxyCoverage";

    // The process's standard settings, which are the shared suite in every
    // program of the system. Composition roots only.
    static platform::UserDefaults& defaults();
    // True only for a present key holding true; a missing key or any other
    // value is off.
    static bool isEnabled(platform::UserDefaults& store);
    static std::error_code setEnabled(bool enabled, platform::UserDefaults& store);
};

} // namespace quorvel
