#pragma once

#include "KeysteadBridge/MCP/MCPClientConfigTypes.hpp"
#include "Platform/Files/Date.hpp"
#include "Platform/Files/Json.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The upstream model as far as the AI clients' configuration code needs it:
// an upstream MCP server, the rules its launch must follow, the stdio proxy
// launch convention, server identity, workspace folder identity and the
// bounded reader of MCP configuration files.
namespace quorvel {

class MCPManagementError : public std::exception {
public:
    enum class Case { invalidRequest, stale, unsupported, duplicateServerNames };

    explicit MCPManagementError(Case kind) noexcept : kind_(kind) {}
    Case kind() const noexcept { return kind_; }
    std::string_view description() const noexcept;
    const char* what() const noexcept override { return description().data(); }

    friend bool operator==(const MCPManagementError& a, const MCPManagementError& b) noexcept {
        return a.kind_ == b.kind_;
    }

private:
    Case kind_;
};

class MCPUpstreamValidationError : public std::exception {
public:
    enum class Case {
        missingCommand,
        invalidCommand,
        invalidArguments,
        invalidEnvironment,
        invalidTools,
        invalidCatalog,
        invalidEndpoint,
        invalidCredentialHeader,
    };

    MCPUpstreamValidationError(Case kind, std::string detail);
    Case kind() const noexcept { return kind_; }
    const std::string& detail() const noexcept { return detail_; }
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const MCPUpstreamValidationError& a,
                           const MCPUpstreamValidationError& b) noexcept {
        return a.kind_ == b.kind_ && a.detail_ == b.detail_;
    }

private:
    Case kind_;
    std::string detail_;
    std::string description_;
};

enum class MCPUpstreamTransport { stdio, http, sse, streamableHTTP };
std::string_view rawValue(MCPUpstreamTransport transport) noexcept;
std::optional<MCPUpstreamTransport> parseMCPUpstreamTransport(std::string_view text) noexcept;

struct MCPUpstreamToolPolicy {
    std::vector<std::string> allow;
    std::vector<std::string> approve;
    std::vector<std::string> deny;
    friend bool operator==(const MCPUpstreamToolPolicy&, const MCPUpstreamToolPolicy&) = default;
};

struct MCPUpstreamCredentialHeader {
    std::string name;
    std::string reference;
    bool bearer = true;
    friend bool operator==(const MCPUpstreamCredentialHeader&, const MCPUpstreamCredentialHeader&) = default;
};

// One upstream MCP server as a workspace declares it.
struct MCPUpstreamConfig {
    std::string name;
    MCPUpstreamTransport transport = MCPUpstreamTransport::stdio;
    std::optional<std::string> url;
    std::optional<std::string> command;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    MCPUpstreamToolPolicy tools;
    // Recorded tool descriptors, as JSON objects.
    std::vector<platform::json::Json> catalog;
    std::vector<MCPUpstreamCredentialHeader> credentialHeaders;
    std::optional<platform::Date> catalogCapturedAt;
    // Folders the server may reach; a proxy launch bound to a workspace
    // names that folder here.
    std::vector<std::string> roots;

    bool operator==(const MCPUpstreamConfig& other) const;

    // A local stdio server with nothing but its launch.
    static MCPUpstreamConfig stdio(std::string name, std::string command, std::vector<std::string> args);
};

struct MCPServerIdentity {
    std::string workspacePath;
    std::string upstreamName;
    friend bool operator==(const MCPServerIdentity&, const MCPServerIdentity&) = default;
};

struct MCPServerDefinition {
    MCPServerIdentity identity;
    MCPUpstreamConfig upstream;
};

class MCPUpstreamValidator {
public:
    static constexpr std::size_t maximumArguments = 64;
    static constexpr std::size_t maximumArgumentBytes = 32'768;
    static constexpr std::size_t maximumToolNameLength = 128;

    // "^[A-Za-z][A-Za-z0-9_-]{0,31}$", the whole text.
    static bool isValidName(std::string_view name) noexcept;
    // Throws MCPUpstreamValidationError at the first violation. No value is
    // taken for a vault reference here, so a secret-looking environment
    // variable or any credential header is refused.
    static void validate(const MCPUpstreamConfig& upstream);
};

class MCPUpstreamCommandRules {
public:
    // Last path component of a command, lower-cased.
    static std::string commandName(std::string_view command);
    static bool isShell(std::string_view command);
    static bool isPackageLauncher(std::string_view command);

    struct Launch {
        std::string command;
        std::vector<std::string> arguments;
        friend bool operator==(const Launch&, const Launch&) = default;
    };
    // A command as written, with a launcher line such as "npx -y pkg" split
    // into its words; none for anything a shell would have to interpret.
    static std::optional<Launch> normalizedLaunch(std::string_view command,
                                                  const std::vector<std::string>& arguments);
    static std::optional<std::string> wrappableCommand(std::string_view command);
    // `commandLine` is the command followed by its arguments.
    static bool runsInlineShellCommand(const std::vector<std::string>& commandLine);
    static std::optional<MCPClientWrapBlockReason> blockReason(std::string_view command,
                                                               const std::vector<std::string>& arguments);
};

class MCPProxyClientLaunch {
public:
    static std::optional<std::vector<std::string>>
    removingWorkspaceArgument(const std::vector<std::string>& arguments);
    static bool isProxyLaunchArguments(const std::vector<std::string>& arguments);
    // The recovery value a protected entry keeps of the launch it replaced:
    // the compact JSON array of the name, the command and the arguments.
    static std::optional<std::string>
    launchRecord(std::string_view upstreamName, const std::optional<std::string>& command,
                 const std::vector<std::string>& arguments,
                 const std::optional<std::filesystem::path>& workspaceFolder);
    static constexpr std::size_t maximumLaunchRecordBytes = 65'536;
    static std::optional<MCPUpstreamConfig> upstreamFromLaunchRecord(const std::optional<std::string>& record,
                                                                     std::string_view upstreamName);
};

// The text of a JSON string value, as a plain string.
std::string jsonText(const platform::json::Json& value);
// The last component of a path ("/usr/bin/node" gives "node"), trailing
// slashes ignored.
std::string lastPathComponent(std::string_view path);

// The first 32 lowercase hexadecimal digits of SHA-256(first NUL second).
std::string mcpStableID(std::string_view first, std::string_view second);
// 64 lowercase hexadecimal digits of SHA-256.
std::string sha256Hex(std::string_view bytes);

// The path made absolute and standardised ("." and ".." resolved as text, no
// trailing slash).
std::string standardizedPath(std::string_view path);
// One identity for a folder however it is written: its real path, or, for
// a folder that does not exist, the path with the links of its existing
// part resolved.
std::string canonicalWorkspacePath(std::string_view path);
// Canonical paths already resolved during one pass over many keys (a scan
// meets every project key of ~/.claude.json several times); a folder that
// changes meanwhile is seen at the next pass.
class CanonicalPathCache {
public:
    const std::string& canonical(std::string_view path);

private:
    std::map<std::string, std::string, std::less<>> paths_;
};
// The keys naming the same folder as `workspacePath`: the canonical text
// itself first, the others in ascending order.
std::vector<std::string> matchingProjectKeys(const std::vector<std::string>& keys,
                                             std::string_view workspacePath,
                                             CanonicalPathCache* cache = nullptr);
std::vector<std::string> matchingProjectKeys(const platform::json::Json& object,
                                             std::string_view workspacePath,
                                             CanonicalPathCache* cache = nullptr);

// How a bounded read of a configuration file ended.
enum class MCPConfigReadFailure { missing, notRegularFile, tooLarge, unreadable };
struct MCPConfigRead {
    std::optional<std::string> bytes;
    MCPConfigReadFailure failure = MCPConfigReadFailure::unreadable;
    int error = 0; // errno when there was one
};
inline constexpr std::size_t maximumMCPConfigFileSize = 1'048'576;
// Opens without blocking (a FIFO never stalls), requires a regular file and
// reads at most the limit plus one byte, so a file that grows is refused
// rather than cut.
MCPConfigRead readBoundedConfigFile(const std::filesystem::path& path, bool followFinalLink = true);
// Throws MCPManagementError(invalidRequest) for a file that is not regular
// or is too large, std::system_error for one that cannot be read.
std::string readMCPConfigFile(const std::filesystem::path& path);

class MCPLocalHTTPEndpointValidationError : public std::exception {
public:
    const char* what() const noexcept override { return "not a local HTTP endpoint"; }
};
class MCPLocalHTTPEndpointValidator {
public:
    static constexpr int managerPorts[] = {8787, 8788};
    // The normalised URL; throws MCPLocalHTTPEndpointValidationError.
    static std::string validate(std::string_view endpoint);
    static bool isValid(std::string_view endpoint) noexcept;
};

// A whole-file change planned from the bytes read; the management plane
// checks the file still holds `original` and writes `replacement`.
struct MCPPreparedFileChange {
    std::filesystem::path fileURL;
    std::optional<std::string> original; // none: the file did not exist
    std::string replacement;
    friend bool operator==(const MCPPreparedFileChange&, const MCPPreparedFileChange&) = default;
};

// What an HTTP enrolment of a client is bound to.
struct MCPHTTPAssociationBinding {
    std::string serverID;
    MCPServerIdentity identity;
    MCPClientConfigSource client = MCPClientConfigSource::codex;
};

// The file's folder with its symbolic links resolved, then the file's name.
std::filesystem::path resolvedFolderPath(const std::filesystem::path& file);

class MCPLocalMCPWorkspaceDeclaration {
public:
    struct DeclaredLaunch {
        std::filesystem::path workspaceRoot;
        std::string command;
        std::vector<std::string> arguments;
        int environmentCount = 0;
        friend bool operator==(const DeclaredLaunch&, const DeclaredLaunch&) = default;
    };
    static std::optional<DeclaredLaunch> declaredLaunch(std::string_view upstreamName,
                                                        const std::filesystem::path& workspaceRoot);
};

} // namespace quorvel
