#pragma once

#include "KeysteadBridge/MCP/Management/MCPManagerControlPayloads.hpp"
#include "KeysteadBridgeIPC/Client/BridgeCaller.hpp"

#include "Platform/XPC/XPCRuntime.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace quorvel::mcpcli {

// `quorvel mcp start [--no-open]`, `stop`, `status` and `restart`: the
// tool asks the bridge where the app's MCP manager listens, and sends it
// the one control call there.
enum class MCPManagerVerb { start, stop, status, restart };

struct MCPManagerArguments {
    MCPManagerVerb verb = MCPManagerVerb::status;
    // Start and restart open the portal in the browser unless told not to.
    bool openPortal = true;
    bool json = false;
    bool help = false;
    friend bool operator==(const MCPManagerArguments&, const MCPManagerArguments&) = default;
};

std::optional<MCPManagerVerb> mcpManagerVerb(std::string_view word) noexcept;
// The arguments after the verb; the message when they are not usable.
std::variant<MCPManagerArguments, std::string>
parseMCPManagerArguments(MCPManagerVerb verb, const std::vector<std::string>& arguments);
std::string mcpManagerHelp(MCPManagerVerb verb);

// How long a start or restart may take in the app: its servers start and
// the registry loads.
inline constexpr std::chrono::seconds managerCallTimeout{180};

// Runs the verb against the manager the bridge names; `beforeCall` runs
// once the manager has taken the connection and before the request goes.
// Returns the exit status; why it failed is on `err`.
int runMCPManagerCommand(const MCPManagerArguments& arguments, BridgeCaller& bridge,
                         platform::XPCRuntime& runtime, const std::function<void()>& beforeCall,
                         std::ostream& out, std::ostream& err);

// The status as the tool prints it for people.
void printMCPManagerStatus(const MCPManagerStatusPayload& status, std::ostream& out);

} // namespace quorvel::mcpcli
