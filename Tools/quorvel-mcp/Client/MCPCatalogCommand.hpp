#pragma once

#include "Platform/ProcessInfo/ProcessTable.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace quorvel::mcpcli {

struct MCPCatalogArguments {
    std::optional<std::string> server;
    std::optional<std::filesystem::path> workspace;
    bool write = false;
    bool help = false;
};
// The arguments after "catalog"; the message when they are not usable.
std::variant<MCPCatalogArguments, std::string>
parseMCPCatalogArguments(const std::vector<std::string>& arguments);

struct MCPCatalogContext {
    // The process's environment: the server gets it with PATH overlaid.
    platform::ProcessEnvironment environment;
    std::filesystem::path workingDirectory;
    // The MCP integrations switch.
    bool accessEnabled = false;
    // How long the server has for each answer.
    std::chrono::milliseconds answerLimit{60'000};
};

// `quorvel mcp catalog`: starts the declared stdio server in its workspace
// folder, initialises it, reads every page of its tools/list, prints the
// catalog and, with --write, records it into the workspace file, provided
// the file still holds what it held when the command started. On failure
// one line on `err` names the reason. Returns the exit status.
int runMCPCatalog(const MCPCatalogArguments& arguments, const MCPCatalogContext& context, std::ostream& out,
                  std::ostream& err);

std::string mcpCatalogHelp();

} // namespace quorvel::mcpcli
