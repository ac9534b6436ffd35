/*
 * Declares the two steps that turn a proxied client entry back into a direct launch. plan() reads
 * and computes, and apply() takes the resulting Plan, checks that the declaration and the client
 * file still match it, and rewrites the file. The class holds no state, so whatever apply() needs
 * has to travel in the Plan.
 */
#pragma once

#include "KeysteadBridge/MCP/Clients/MCPClientChangeError.hpp"
#include "KeysteadBridge/MCP/Common/MCPClientConfigTypes.hpp"

#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// Two cases report a stale plan: declarationChanged when the workspace's declared launch differs
// from the planned one, checksumMismatch when the client file's bytes do.
enum class MCPLocalMCPClientUnwrapErrorCase {
    notProtected,
    overriddenByProject,
    missingDeclaration,
    declarationChanged,
    missingFile,
    configTooLarge,
    malformedConfig,
    checksumMismatch,
    writeFailed,
};
std::string_view errorText(MCPLocalMCPClientUnwrapErrorCase error) noexcept;
using MCPLocalMCPClientUnwrapError = MCPClientChangeError<MCPLocalMCPClientUnwrapErrorCase>;

// Takes the protection off a client entry: the entry starts the server the
// workspace declares directly again.
class MCPLocalMCPClientUnwrap {
public:
    using Error = MCPLocalMCPClientUnwrapError;

    // The checksum covers the whole client file, so an edit to an unrelated entry also makes the
    // plan stale. command, arguments and declaredEnvironmentCount are the declaration as it stood
    // at planning time, and apply() compares them with a fresh reading.
    struct Plan {
        MCPClientServerFinding finding;
        std::filesystem::path fileURL;
        std::string checksum;
        std::string existingSnippet;
        std::string replacementSnippet;
        std::filesystem::path workspaceRoot;
        std::string command;
        std::vector<std::string> arguments;
        int declaredEnvironmentCount = 0;
        friend bool operator==(const Plan&, const Plan&) = default;
    };

    static Plan plan(const MCPClientServerFinding& finding,
                     const std::vector<std::filesystem::path>& knownRoots,
                     const std::optional<std::filesystem::path>& fileURL, const std::filesystem::path& home);
    static void apply(const Plan& plan);
    static std::optional<MCPClientServerFinding>
    selectTarget(std::string_view serverName, const std::vector<MCPClientServerFinding>& findings);

    static std::optional<std::filesystem::path>
    workspaceRoot(const MCPClientServerFinding& finding, const std::vector<std::filesystem::path>& knownRoots,
                  const std::filesystem::path& home);
    static std::string restoredCodexTable(std::string_view serverName, std::string_view command,
                                          const std::vector<std::string>& arguments,
                                          const std::vector<std::string>& keptLines,
                                          const std::map<std::string, std::string>& environment);
};

} // namespace quorvel
