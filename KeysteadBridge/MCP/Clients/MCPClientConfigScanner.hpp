#pragma once

#include "KeysteadBridge/MCP/Common/MCPClientConfigTypes.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPUpstreamModel.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvel {

// One configuration file of one AI client.
struct MCPClientConfigLocation {
    enum class Rank { userGlobal = 0, projectFile = 1, claudeLocalScope = 2 };

    MCPClientConfigSource source = MCPClientConfigSource::codex;
    std::filesystem::path fileURL;
    std::string displayPath;
    MCPClientConfigScope scope = MCPClientConfigScope::userGlobal;
    // Standardised path of the project folder; none for user-global files.
    std::optional<std::string> workspaceRoot;
    std::optional<std::string> workspacePathLabel;
    // Only for Claude's local scope: the canonical project folder whose
    // entry in ~/.claude.json holds the servers.
    std::optional<std::string> projectKey;
    Rank rank = Rank::userGlobal;

    friend bool operator==(const MCPClientConfigLocation&, const MCPClientConfigLocation&) = default;

    static MCPClientConfigLocation make(MCPClientConfigSource source, std::filesystem::path file,
                                        std::string displayPath, MCPClientConfigScope scope,
                                        std::optional<std::string> workspaceRoot,
                                        std::optional<std::string> workspacePathLabel);
};

// A local MCP server that a workspace declares.
struct MCPDeclaredLocalServer {
    std::string name;
    std::string command;
    std::vector<std::string> arguments;
    std::optional<std::string> workspaceRoot; // standardised
    bool hasAdvertisedCatalog = true;
    bool canRecordCatalog = false;
    std::optional<std::string> endpoint;
    std::optional<std::string> protectedEndpoint;
    friend bool operator==(const MCPDeclaredLocalServer&, const MCPDeclaredLocalServer&) = default;
};

// "~" or "~/rest" for a path inside the home folder, else the path.
std::string homeRelativeLabel(std::string_view path, const std::filesystem::path& home);
// Trimmed; none when empty or holding a control character; else its first
// `limit` user-perceived characters.
std::optional<std::string> boundedDisplayText(std::string_view text, std::size_t limit);
// Copies the text without // and /* */ comments outside strings.
std::string strippingJSONComments(std::string_view text);
// A client's JSON file as a document: VS Code's files are JSON with
// comments, every other client's strict JSON. None when it cannot be read.
std::optional<platform::json::Json> decodedClientJSON(std::string_view bytes, MCPClientConfigSource source);
// The same, throwing the reader's error (which never quotes the text).
platform::json::Json decodedClientJSONOrThrow(std::string_view bytes, MCPClientConfigSource source);

class MCPClientConfigScanner {
public:
    struct ObservedServer {
        std::string name;
        std::string command;
        std::vector<std::string> arguments;
        std::optional<std::string> upstreamEnvironmentName;
        std::optional<std::string> recoveryValue;
        MCPClientConfigLocation location;
        bool isDisabled = false;
        std::vector<std::string> unsupportedKeys;
        int childEnvironmentCount = 0;
        std::optional<std::string> endpoint;
        friend bool operator==(const ObservedServer&, const ObservedServer&) = default;
    };

    struct Servers {
        std::vector<ObservedServer> servers;
    };
    struct Failed {
        std::string reason;
    };
    struct Absent {};
    using LocationRead = std::variant<Servers, Failed, Absent>;

    static constexpr std::string_view tooLargeReason = "too large";
    static constexpr std::string_view unparsableReason = "unparsable";
    static constexpr std::string_view duplicateReason = "duplicate or invalid definitions";
    static inline const std::set<std::string> unsupportedLaunchKeys{"cwd"};

    // Whether a command names the installed command-line tool: only that
    // program is trusted as the stdio proxy, whatever else calls itself
    // "quorvel".
    using ProxyCommandCheck = std::function<bool(std::string_view command)>;
    explicit MCPClientConfigScanner(ProxyCommandCheck isInstalledCommandLineTool);

    // A check that resolves the command (an absolute path, or a bare name
    // through PATH) and compares it with each installed tool's real path.
    static ProxyCommandCheck installedCommandCheck(std::vector<std::filesystem::path> installedToolPaths);
    // The installed tool of this build: the manifest's "quorvel" executable
    // when the install is root's, and <prefix>/bin/quorvel.
    static std::vector<std::filesystem::path> installedCommandLineToolPaths();

    // The nine user-global files; `configHome` stands for ~/.config.
    static std::vector<MCPClientConfigLocation> userGlobalLocations(const std::filesystem::path& home,
                                                                    const std::filesystem::path& configHome);
    // With $XDG_CONFIG_HOME when it is set to an absolute path.
    static std::vector<MCPClientConfigLocation> userGlobalLocations(const std::filesystem::path& home);
    static std::vector<MCPClientConfigLocation>
    projectLocations(const std::vector<std::filesystem::path>& roots, const std::filesystem::path& home);

    LocationRead readLocation(const MCPClientConfigLocation& location) const;
    // The same, resolving project keys through `paths` (one scan's cache).
    LocationRead readLocation(const MCPClientConfigLocation& location, CanonicalPathCache& paths) const;
    // Canonical project path to the names of the project's .mcp.json servers
    // that the user switched off in Claude.
    std::map<std::string, std::set<std::string>>
    claudeDisabledServers(const std::vector<MCPClientConfigLocation>& locations) const;
    std::map<std::string, std::set<std::string>>
    claudeDisabledServers(const std::vector<MCPClientConfigLocation>& locations,
                          CanonicalPathCache& paths) const;

    std::vector<MCPClientServerFinding> scan(const std::vector<MCPDeclaredLocalServer>& declared,
                                             const std::vector<MCPClientConfigLocation>& locations,
                                             bool includeDisabled) const;

    // Test hook: tests and the fuzzer hand a config file's bytes to the reader the scan uses.
    static std::optional<std::vector<ObservedServer>> jsonServers(std::string_view bytes,
                                                                  const MCPClientConfigLocation& location,
                                                                  CanonicalPathCache* paths = nullptr);
    static std::vector<ObservedServer> codexServers(std::string_view text,
                                                    const MCPClientConfigLocation& location);

    struct WrapLaunch {
        std::string command;
        std::vector<std::string> arguments;
    };
    // The direct launch that a proxy launch of this entry would run.
    static std::optional<WrapLaunch> wrapLaunch(std::string_view serverName, std::string_view command,
                                                const std::vector<std::string>& arguments,
                                                MCPClientServerAdmissionStatus status, bool isProxyLaunch);
    // The command rules of a direct launch that may stand behind the proxy
    // (normalised, wrappable, not the tool itself, no inline shell).
    static std::optional<WrapLaunch> directLaunchRules(std::string_view command,
                                                       const std::vector<std::string>& arguments);

private:
    // One scan's reads of the files its locations name, each read and
    // decoded once (defined where the scan is).
    struct FileCache;
    LocationRead readLocation(const MCPClientConfigLocation& location, CanonicalPathCache& paths,
                              FileCache& files) const;
    std::map<std::string, std::set<std::string>>
    claudeDisabledServers(const std::vector<MCPClientConfigLocation>& locations, CanonicalPathCache& paths,
                          FileCache& files) const;
    // `root` is null when the file did not decode.
    static std::optional<std::vector<ObservedServer>> jsonServersIn(const platform::json::Json* root,
                                                                    const MCPClientConfigLocation& location,
                                                                    CanonicalPathCache* paths);

    struct Contextual {
        const ObservedServer* entry;
        std::optional<std::string> workspaceRoot;
        std::optional<std::string> workspacePathLabel;
        MCPClientConfigPrecedence precedence;
    };
    std::optional<MCPClientServerFinding> finding(const Contextual& server, bool disabled,
                                                  const std::vector<MCPDeclaredLocalServer>& declared) const;

    ProxyCommandCheck isInstalledCommandLineTool_;
};

} // namespace quorvel
