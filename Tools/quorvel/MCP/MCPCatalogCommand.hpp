#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace quorvel::platform {
class UserDefaults;
}

namespace quorvel::cli {

// `quorvel mcp catalog --server NAME [--workspace PATH] [--write]`: starts a
// declared stdio server, asks it for its tools and, with --write, records
// them as the server's catalog in the workspace file.
struct MCPCatalogArguments {
    std::string server;
    std::optional<std::filesystem::path> workspace;
    bool write = false;
    bool help = false;
    friend bool operator==(const MCPCatalogArguments&, const MCPCatalogArguments&) = default;
};

struct MCPCatalogUsageError {
    std::string message;
};

std::variant<MCPCatalogArguments, MCPCatalogUsageError>
parseMCPCatalogArguments(const std::vector<std::string>& arguments);

extern const char* const mcpCatalogHelpText;

struct MCPCatalogSetting {
    std::filesystem::path workingDirectory;
    // Read for the MCP integrations switch.
    platform::UserDefaults& defaults;
    // For the whole exchange with the server.
    std::chrono::seconds timeLimit{60};
};

// The exit status; the tools go to `out`. Failures go to `err` with the
// phrases the app recognises: "MCP integrations is off", "declares
// environment values", "advertised no tools".
int runMCPCatalog(const MCPCatalogArguments& arguments, const MCPCatalogSetting& setting, std::ostream& out,
                  std::ostream& err);

} // namespace quorvel::cli
