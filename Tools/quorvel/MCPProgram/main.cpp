// quorvel-mcp: the MCP commands of the command-line tool, which reads and
// rewrites AI clients' configuration with the MCP model. The tool itself
// carries only the wire contract, so `quorvel mcp …` runs this helper:
//   quorvel-mcp --tool <path of the quorvel program> wrap|catalog [options]
#include "QuorvelMCP/MCPCatalogCommand.hpp"
#include "QuorvelMCP/MCPWrapCommand.hpp"

#include "Platform/UserDefaults/UserDefaults.hpp"

#include "Platform/Files/Paths.hpp"

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <variant>
#include <vector>

namespace {

constexpr const char* mcpHelpText =
    "Usage: quorvel mcp wrap [--server <name>] [--client <client>] [--write]\n"
    "\n"
    "Commands:\n"
    "  wrap    route AI clients' MCP entries through the stdio proxy\n"
    "\n"
    "Run quorvel mcp <command> --help for its options.\n";

} // namespace

int main(int argc, char** argv) {
    using namespace quorvel::cli;
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() < 2 || arguments[0] != "--tool") {
        std::cerr << "quorvel-mcp: run it as quorvel mcp.\n";
        return 2;
    }
    const std::filesystem::path tool = arguments[1];
    arguments.erase(arguments.begin(), arguments.begin() + 2);
    if (arguments.empty() || arguments[0] == "--help" || arguments[0] == "-h" || arguments[0] == "help") {
        std::cout << mcpHelpText;
        return arguments.empty() ? 2 : 0;
    }
    if (arguments[0] == "catalog") {
        const auto parsed = parseMCPCatalogArguments({arguments.begin() + 1, arguments.end()});
        if (const auto* error = std::get_if<MCPCatalogUsageError>(&parsed)) {
            std::cerr << "quorvel: " << error->message << "\n";
            return 2;
        }
        try {
            quorvel::platform::UserDefaults defaults{
                std::string(quorvel::platform::UserDefaults::kSharedSuiteName)};
            return runMCPCatalog(std::get<MCPCatalogArguments>(parsed),
                                 {std::filesystem::current_path(), defaults}, std::cout, std::cerr);
        } catch (const std::exception& error) {
            std::cerr << "quorvel: " << error.what() << "\n";
            return 1;
        }
    }
    if (arguments[0] != "wrap") {
        std::cerr << "quorvel: unknown mcp command \"" << arguments[0] << "\" (see quorvel mcp --help).\n";
        return 2;
    }
    const auto parsed = parseMCPWrapArguments({arguments.begin() + 1, arguments.end()});
    if (const auto* error = std::get_if<MCPWrapUsageError>(&parsed)) {
        std::cerr << "quorvel: " << error->message << "\n";
        return 2;
    }
    try {
        return runMCPWrap(std::get<MCPWrapArguments>(parsed),
                          {quorvel::platform::paths::homeDirectory(), std::filesystem::current_path(), tool},
                          std::cout, std::cerr);
    } catch (const std::exception& error) {
        std::cerr << "quorvel: " << error.what() << "\n";
        return 1;
    }
}
