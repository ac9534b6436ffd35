#pragma once

#include "KeysteadBridge/MCP/Upstream/MCPUpstreamModel.hpp"

#include "KeysteadWire/Records/AgentJITPreflightPayload.hpp"

#include "Platform/ProcessInfo/ProcessTable.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Which declared server a `quorvel mcp proxy` run fronts, and how it starts.
namespace quorvel::mcpcli {

struct MCPProxyArguments {
    std::optional<std::string> upstream;
    std::optional<std::filesystem::path> workspace;
    bool help = false;
};
// The arguments after "proxy"; the message when they are not usable.
std::variant<MCPProxyArguments, std::string>
parseMCPProxyArguments(const std::vector<std::string>& arguments);

// One variable of the server's environment that names a vault item.
struct MCPProxySecretVariable {
    std::string variable;
    // The read that fetches it; `field` picks the part of the item.
    AgentJITPreflightReference reference;
    std::string field;
};

struct MCPProxyTarget {
    std::string upstreamName;
    std::filesystem::path workspaceRoot;
    MCPServerDefinition definition;
    // The command line the proxy starts: command, then arguments.
    std::vector<std::string> commandLine;
    // The label the bridge binds an admission to: the command line, then
    // the SHA-256 of its words.
    std::string commandBinding;
    std::vector<std::pair<std::string, std::string>> plainVariables;
    std::vector<MCPProxySecretVariable> secretVariables;
};

// The nearest folder at or above `folder` whose .quorvel/workspace.json is
// a file; none when there is none.
std::optional<std::filesystem::path> nearestWorkspaceRoot(const std::filesystem::path& folder);

// The workspace named by "--workspace" (a relative one taken from
// `workingDirectory`) or "WORKSPACE_FOLDER_PATHS", else the nearest folder
// above the working directory that has a workspace file; why there is none,
// naming `server`.
std::variant<std::filesystem::path, std::string>
mcpProxyWorkspaceRoot(const MCPProxyArguments& arguments, const platform::ProcessEnvironment& environment,
                      const std::filesystem::path& workingDirectory, std::string_view server);

// The server named by "--upstream" or "QUORVEL_MCP_UPSTREAM", declared in the
// workspace named by "--workspace" or "WORKSPACE_FOLDER_PATHS", else in the
// nearest folder above the working directory that has a workspace file.
std::variant<MCPProxyTarget, std::string>
resolveMCPProxyTarget(const MCPProxyArguments& arguments, const platform::ProcessEnvironment& environment,
                      const std::filesystem::path& workingDirectory);

// "<command line> [argv-sha256:<64 hex>]", at most 256 characters: the words
// joined by spaces (cut to fit) and the digest of the words each ended by a
// NUL, so two launches that read alike never share a binding.
std::string mcpUpstreamCommandBinding(const std::vector<std::string>& commandLine);

} // namespace quorvel::mcpcli
