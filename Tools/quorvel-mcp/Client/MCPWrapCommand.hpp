#pragma once

#include "KeysteadBridge/MCP/Clients/MCPClientConfigScanner.hpp"
#include "KeysteadBridge/MCP/Common/MCPClientConfigTypes.hpp"

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace quorvel::cli {

// `quorvel mcp wrap [--server NAME] [--client CLIENT] [--write]`: rewrites
// AI clients' entries of the workspace's servers so that the clients start
// them through the stdio proxy. Without --write it prints the plan alone.
struct MCPWrapArguments {
    std::optional<std::string> server;
    std::optional<MCPClientConfigSource> client;
    bool write = false;
    bool help = false;
    friend bool operator==(const MCPWrapArguments&, const MCPWrapArguments&) = default;
};

struct MCPWrapUsageError {
    std::string message;
};

// The arguments after "mcp wrap".
std::variant<MCPWrapArguments, MCPWrapUsageError>
parseMCPWrapArguments(const std::vector<std::string>& arguments);

extern const char* const mcpWrapHelpText;

// Where the wrap looks: the user's home and configuration folders, the
// workspace (the nearest folder holding ".quorvel/workspace.json" at or
// above the working folder, else the working folder) and the installed
// command-line tool the entries will start.
struct MCPWrapSetting {
    std::filesystem::path home;
    std::filesystem::path workingDirectory;
    std::filesystem::path tool;
};

// The nearest folder at or above `workingDirectory` that holds
// ".quorvel/workspace.json", else `workingDirectory` itself.
std::filesystem::path mcpWorkspaceFolder(const std::filesystem::path& workingDirectory);

// The local servers the workspace at `root` declares; throws what reading
// its file throws.
std::vector<MCPDeclaredLocalServer> mcpDeclaredServers(const std::filesystem::path& root);

// Every entry of the AI clients' files, the user's own and the project's,
// as the scan finds them against the `declared` servers; `tool` is the
// installed command-line tool a wrapped entry starts.
std::vector<MCPClientServerFinding> mcpClientEntries(const std::vector<MCPDeclaredLocalServer>& declared,
                                                     const std::filesystem::path& root,
                                                     const std::filesystem::path& home,
                                                     const std::filesystem::path& tool);

// Returns the exit status; the plans go to `out`, what went wrong to `err`.
int runMCPWrap(const MCPWrapArguments& arguments, const MCPWrapSetting& setting, std::ostream& out,
               std::ostream& err);

} // namespace quorvel::cli
