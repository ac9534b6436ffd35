#pragma once

#include "KeysteadBridge/MCP/Clients/MCPClientChangeError.hpp"
#include "KeysteadBridge/MCP/Clients/MCPClientConfigScanner.hpp"
#include "KeysteadBridge/MCP/Common/MCPClientConfigTypes.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPUpstreamModel.hpp"
#include "Platform/Files/Json.hpp"

#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {

enum class MCPLocalMCPClientWrapErrorCase {
    notWrapEligible,
    overriddenByProject,
    missingFile,
    configTooLarge,
    malformedConfig,
    checksumMismatch,
    writeFailed,
    missingWorkspaceBinding,
};
std::string_view errorText(MCPLocalMCPClientWrapErrorCase error) noexcept;
using MCPLocalMCPClientWrapError = MCPClientChangeError<MCPLocalMCPClientWrapErrorCase>;

// The edits of the text recipe shared by the wrap and its reverse.
class MCPLocalMCPWrapRecipe {
public:
    static std::optional<std::string> proxyCommand(std::string_view command);
    // The proxy command path trimmed; none when empty or holding a control
    // character.
    static std::optional<std::string> validatedCommand(std::string_view path) { return proxyCommand(path); }
    // A JSON proxy entry alone, pretty-printed with sorted keys; "{}" when a
    // text is not UTF-8.
    static std::string jsonEntry(std::string_view command,
                                 const std::map<std::string, std::string>& environment, bool includeType);
    // The object a workspace's "mcpUpstreams" holds for the server itself.
    static std::string upstreamObject(std::string_view name, std::string_view command,
                                      const std::vector<std::string>& arguments);

    // Copyable instructions for changing one scanned entry by hand. None
    // for an entry that cannot be wrapped, an unusable proxy command or a
    // client without a recipe. Without a choice the workspace object is
    // included exactly for an unadmitted entry.
    static std::optional<std::string> recipeText(const MCPClientServerFinding& finding,
                                                 std::string_view proxyCommandPath,
                                                 std::optional<bool> includeWorkspaceObject,
                                                 const std::filesystem::path& home);
    static std::optional<std::string> snippet(const MCPClientServerFinding& finding,
                                              std::string_view proxyCommand,
                                              const std::filesystem::path& home);
    static std::string replaceTitle(const MCPClientServerFinding& finding);
    static std::optional<std::filesystem::path> workspaceURL(const MCPClientServerFinding& finding,
                                                             const std::filesystem::path& home);
    // The variables a recipe's entry sets.
    static std::map<std::string, std::string> recipeEnvironment(const MCPClientServerFinding& finding,
                                                                const std::filesystem::path& home);
    // One shell word whatever the text holds.
    static std::string shellQuoted(std::string_view text);
    // " --env 'KEY=value'" per variable in key order.
    static std::string environmentOptions(const std::map<std::string, std::string>& environment);
    static std::string claudeCommands(std::string_view serverName, std::string_view proxyCommand,
                                      const std::map<std::string, std::string>& environment);
    static std::string vsCodeCommand(std::string_view serverName, std::string_view proxyCommand,
                                     const std::map<std::string, std::string>& environment);
    static std::string wrapCommandText(const MCPClientServerFinding& finding);
    // Advice for a wrapped server whose tools must be named by hand.
    static std::optional<std::string> toolsDeclarationText(const MCPClientServerFinding& finding);
    // The whole server table of a protected Codex entry; `environment`
    // becomes its env sub-table.
    static std::string codexTable(std::string_view serverName, std::string_view command,
                                  const std::map<std::string, std::string>& environment,
                                  const std::vector<std::string>& keptLines);
    // A server table: its header and command, `launchLines` (each after a
    // line break), the lines kept from the table it replaces and its env
    // sub-table.
    static std::string codexServerTable(std::string_view serverName, std::string_view command,
                                        std::string_view launchLines,
                                        const std::vector<std::string>& keptLines,
                                        const std::map<std::string, std::string>& environment);
    static std::string tomlStringArray(const std::vector<std::string>& values);
    // "\n\n[mcp_servers.NAME.env]" and a line per member, in key order;
    // nothing for an empty environment.
    static std::string codexEnvironmentTable(std::string_view serverName,
                                             const std::map<std::string, std::string>& environment);
};

// Rewrites an AI client's server entry so that the client starts the
// command-line tool as a stdio proxy for it. Planning only reads; apply
// re-checks every file it writes against the bytes the plan was made from.
class MCPLocalMCPClientWrap {
public:
    using Error = MCPLocalMCPClientWrapError;
    using Json = platform::json::Json;
    static constexpr std::size_t maximumFileSize = 1'048'576;
    static constexpr std::string_view notPresentSnippet = "Not present in this client file.";

    struct GlobalChange {
        std::filesystem::path fileURL;
        std::string checksum;
        std::string replacement;
        std::string projectReplacement;
        friend bool operator==(const GlobalChange&, const GlobalChange&) = default;
    };

    struct Plan {
        MCPClientServerFinding finding;
        std::filesystem::path fileURL;
        std::string checksum;
        std::string existingSnippet;
        std::string replacementSnippet;
        std::optional<std::string> workspacePath;
        std::optional<std::string> recoveryValue;
        std::optional<GlobalChange> globalChange;
        friend bool operator==(const Plan&, const Plan&) = default;
    };

    struct JSONServerLookup {
        enum class Kind { unique, missing, ambiguous };
        Kind kind = Kind::missing;
        Json entry;
    };

    static std::string checksum(std::string_view bytes);

    static Plan globalChanges(const MCPClientServerFinding& finding, std::string_view command,
                              const std::optional<std::filesystem::path>& fileURL,
                              const std::filesystem::path& home);
    static void apply(const Plan& plan, std::string_view command, const std::filesystem::path& home);
    static std::optional<MCPClientServerFinding>
    selectTarget(std::string_view serverName, const std::vector<MCPClientServerFinding>& findings);
    // The entry a server's name picks among the eligible ones: the project's
    // own, else the first other.
    static std::optional<MCPClientServerFinding>
    winningFinding(std::string_view serverName, const std::vector<MCPClientServerFinding>& findings,
                   const std::function<bool(const MCPClientServerFinding&)>& eligible);

    static Plan planUserGlobal(const MCPClientServerFinding& finding, std::string_view command,
                               const std::optional<std::filesystem::path>& fileURL,
                               const std::filesystem::path& home);
    static Plan plan(MCPClientConfigSource client, std::string_view serverName,
                     std::string_view workspacePath, std::string_view command,
                     const std::filesystem::path& home, const std::optional<MCPUpstreamConfig>& upstream);
    static MCPClientConfigLocation locationForNewEntry(MCPClientConfigSource client,
                                                       std::string_view workspacePath,
                                                       const std::filesystem::path& home);
    static std::optional<MCPPreparedFileChange> prepareWorkspaceBinding(const MCPClientServerFinding& finding,
                                                                        const std::filesystem::path& home);

    static std::filesystem::path configFileURL(const MCPClientServerFinding& finding,
                                               const std::filesystem::path& home);
    static std::optional<std::string> workspacePath(const MCPClientServerFinding& finding,
                                                    const std::filesystem::path& home);
    static std::optional<std::filesystem::path> workspaceURL(const MCPClientServerFinding& finding,
                                                             const std::filesystem::path& home);

    // Bounded: a missing file is missingFile, a file that is not regular or
    // is too large configTooLarge.
    static std::string readClientFile(const std::filesystem::path& file);
    static void validateForWrap(const MCPClientServerFinding& finding, const std::filesystem::path& home,
                                const std::optional<std::string>& workspacePath);
    static std::optional<std::string> validateServerName(const std::vector<std::string>& arguments,
                                                         const std::optional<std::string>& environmentName);

    static JSONServerLookup lookupServer(const Json& root, MCPClientConfigSource client,
                                         const std::optional<std::string>& projectKey,
                                         std::string_view serverName);
    static const Json* serversObject(const Json& root, MCPClientConfigSource client,
                                     const std::optional<std::string>& projectKey);
    static Json settingServerEntry(Json root, MCPClientConfigSource client,
                                   const std::optional<std::string>& projectKey, std::string_view serverName,
                                   Json entry);
    static std::string existingSnippet(const MCPClientServerFinding& finding, std::string_view bytes,
                                       bool allowMissing);
    static std::string replacementSnippet(const MCPClientServerFinding& finding, std::string_view command,
                                          std::string_view bytes,
                                          const std::optional<std::string>& workspacePath,
                                          const std::optional<std::string>& recoveryValue);
    static std::string wrappedDocument(std::string_view bytes, MCPClientConfigSource client,
                                       std::string_view serverName, std::string_view command,
                                       const std::optional<std::string>& workspacePath,
                                       const std::optional<std::string>& projectKey,
                                       const std::optional<std::string>& recoveryValue);

    // Codex tables, edited as text.
    static std::optional<std::pair<std::size_t, std::size_t>> codexTableRange(std::string_view text,
                                                                              std::string_view serverName);
    static std::string maskTOMLLine(std::string_view line, bool& insideEnvironmentTable);
    static std::string maskedCodexTable(std::string_view table);
    static std::vector<std::string> keptCodexLines(std::string_view bytes, std::string_view serverName);
    // A replacement snippet as a person reviews it: the values the entry
    // passes to its server masked, the proxy's own readable.
    static std::string maskedReviewSnippet(std::string_view snippet);
    // The values the server's table sets for its server (its env table or
    // inline "env"), the proxy's own names left out; none when one of them
    // is not a one-line string this writer can give back.
    static std::optional<std::map<std::string, std::string>> codexOwnEnvironment(std::string_view bytes,
                                                                                 std::string_view serverName);
    // None when the file is not UTF-8, lacks the table or would define a
    // server twice.
    static std::optional<std::string> replacingCodexTable(std::string_view text, std::string_view serverName,
                                                          std::string_view snippet);

    static constexpr std::string_view proxyEnvironmentKeys[] = {
        "QUORVEL_MCP_UPSTREAM", "WORKSPACE_FOLDER_PATHS", "QUORVEL_MCP_LAUNCH"};
};

} // namespace quorvel
