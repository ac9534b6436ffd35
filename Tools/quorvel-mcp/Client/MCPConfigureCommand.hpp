#pragma once

#include "KeysteadBridge/MCP/Common/MCPClientConfigTypes.hpp"

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// `quorvel mcp configure --client NAME`: the entry that starts Quorvel's own
// MCP server (`quorvel mcp serve`) over stdio, in the form the client's
// user-wide file takes, and the client's configuration files found for the
// user and for the workspace of the current folder. It writes nothing: the
// person adds the entry, and MCP Manager handles the servers already there.
namespace quorvel::mcpcli {

struct MCPConfigureArguments {
    std::optional<MCPClientConfigSource> client;
    bool help = false;
};

// The arguments after "configure"; the message when they are not usable.
std::variant<MCPConfigureArguments, std::string>
parseMCPConfigureArguments(const std::vector<std::string>& arguments);

std::string mcpConfigureHelp();

struct MCPConfigureContext {
    std::filesystem::path home;
    std::filesystem::path workingDirectory;
    // The installed tool the entry starts.
    std::filesystem::path tool;
};

int runMCPConfigure(const MCPConfigureArguments& arguments, const MCPConfigureContext& context,
                    std::ostream& out, std::ostream& err);

} // namespace quorvel::mcpcli
