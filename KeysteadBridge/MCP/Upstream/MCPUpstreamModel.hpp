#pragma once

#include "KeysteadBridge/MCP/Common/MCPClientConfigTypes.hpp"
#include "KeysteadBridge/MCP/Common/MCPJSONValue.hpp"
#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "Platform/Files/Date.hpp"
#include "Platform/Files/JsonFwd.hpp"
#include "Platform/Files/PathComponent.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The upstream model: an upstream MCP server with its JSON form, the rules
// its launch must follow, the checks it passes before use, the stdio proxy
// launch convention, server identity, workspace folder identity and the
// bounded reader of MCP configuration files.
namespace quorvel {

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

    // What is wrong, where the case and its string alone do not tell the
    // person: it words the description and plays no part in equality.
    enum class Why {
        unstated,
        // A command
        absolutePath,
        malformedPath,
        inlineShell,
        // An environment variable
        notAVariableName,
        controlCharacterInValue,
        unreadableReference,
        secretInPlainText,
        secretNotTakenHere,
        // A tool name
        emptyToolName,
        longToolName,
        controlCharacterInToolName,
        repeatedToolName,
        // A credential header
        notAHeaderName,
        reservedHeader,
        rawAuthorization,
        wrongReferenceKind,
        repeatedHeader,
        referenceNotTakenHere,
    };

    MCPUpstreamValidationError(Case kind, std::string detail, Why why = Why::unstated);
    Case kind() const noexcept { return kind_; }
    const std::string& detail() const noexcept { return detail_; }
    // In words: what is wrong with which value, and what to write instead.
    const std::string& description() const noexcept { return description_; }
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

enum class MCPUpstreamCredentialHeaderFormat { bearer, raw };
std::string_view rawValue(MCPUpstreamCredentialHeaderFormat format) noexcept;
std::optional<MCPUpstreamCredentialHeaderFormat>
parseMCPUpstreamCredentialHeaderFormat(std::string_view text) noexcept;

struct MCPUpstreamCredentialHeader {
    std::string headerName;
    std::string reference; // a quorvel:// vault reference
    MCPUpstreamCredentialHeaderFormat format = MCPUpstreamCredentialHeaderFormat::bearer;
    friend bool operator==(const MCPUpstreamCredentialHeader& a, const MCPUpstreamCredentialHeader& b);
};

// The schema recorded tools get when the upstream gave none:
// {"type": "object", "additionalProperties": true}.
MCPJSONValue defaultMCPToolInputSchema();

struct MCPUpstreamToolDescriptor {
    std::string name;
    std::string description;
    MCPJSONValue inputSchema = defaultMCPToolInputSchema();
    friend bool operator==(const MCPUpstreamToolDescriptor& a, const MCPUpstreamToolDescriptor& b);
};

// One upstream MCP server as a workspace declares it. Strings compare by
// canonical equivalence, lists in order.
struct MCPUpstreamConfig {
    std::string name;
    MCPUpstreamTransport transport = MCPUpstreamTransport::stdio;
    std::optional<std::string> url;
    std::optional<std::string> command;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    MCPUpstreamToolPolicy tools;
    std::vector<MCPUpstreamToolDescriptor> catalog;
    std::vector<MCPUpstreamCredentialHeader> credentialHeaders;
    std::optional<platform::Date> catalogCapturedAt;

    bool operator==(const MCPUpstreamConfig& other) const;

    // A stdio upstream without a url: only these get their command line
    // normalised and checked.
    bool isLocalProcess() const noexcept { return transport == MCPUpstreamTransport::stdio && !url; }
    // The catalog recorded at `capturedAt`; an empty policy starts out
    // allowing every tool of the catalog.
    MCPUpstreamConfig recordingCatalog(std::vector<MCPUpstreamToolDescriptor> newCatalog,
                                       platform::Date capturedAt) const;

    // A local stdio server with nothing but its launch.
    static MCPUpstreamConfig stdio(std::string name, std::string command, std::vector<std::string> args);
};

// The JSON form of an upstream, the element of a workspace's
// "mcpUpstreams". Decoders throw platform::json::JsonError; unknown members
// are ignored and null reads as absent.
MCPUpstreamConfig decodeMCPUpstream(const platform::json::Json& value);
platform::json::Json encodeMCPUpstream(const MCPUpstreamConfig& upstream);
MCPUpstreamToolPolicy decodeMCPToolPolicy(const platform::json::Json& value);
platform::json::Json encodeMCPToolPolicy(const MCPUpstreamToolPolicy& policy);
MCPUpstreamToolDescriptor decodeMCPToolDescriptor(const platform::json::Json& value);
platform::json::Json encodeMCPToolDescriptor(const MCPUpstreamToolDescriptor& descriptor);
MCPUpstreamCredentialHeader decodeMCPCredentialHeader(const platform::json::Json& value);
platform::json::Json encodeMCPCredentialHeader(const MCPUpstreamCredentialHeader& header);

struct MCPServerIdentity {
    std::string workspacePath;
    std::string upstreamName;
    friend bool operator==(const MCPServerIdentity&, const MCPServerIdentity&) = default;
};
MCPServerIdentity decodeMCPServerIdentity(const platform::json::Json& value);
platform::json::Json encodeMCPServerIdentity(const MCPServerIdentity& identity);

struct MCPServerDefinition {
    MCPServerIdentity identity;
    MCPUpstreamConfig upstream;
    // 64 lowercase hexadecimal digits: SHA-256 of the entry's canonical JSON.
    std::string revision;
};

// What a configured value says about being a vault reference.
enum class MCPUpstreamSecretReferenceClassification { notReference, permitted, invalidOrUnsupported };
using MCPSecretReferenceClassifier =
    std::function<MCPUpstreamSecretReferenceClassification(std::string_view value)>;
// Knows no references: every value is plain text.
MCPUpstreamSecretReferenceClassification classifyNoReference(std::string_view value);

class MCPUpstreamValidator {
public:
    static constexpr std::size_t maximumArguments = 64;
    static constexpr std::size_t maximumArgumentBytes = 32'768;
    static constexpr std::size_t maximumToolNameLength = 128;
    static constexpr std::size_t maximumCatalogBytes = 65'536;
    static constexpr std::string_view secretNamePattern =
        R"((?i)(TOKEN|SECRET|PASSWORD|PASSWD|PASS\b|AUTHORIZATION|BEARER|_KEY$))";
    static constexpr std::array<std::string_view, 11> forbiddenCredentialHeaderNames = {
        "connection",     "content-length",      "cookie", "host",    "mcp-protocol-version",
        "mcp-session-id", "proxy-authorization", "te",     "trailer", "transfer-encoding",
        "upgrade"};
    static constexpr std::array<std::string_view, 3> credentialReferenceKinds = {"api-key", "password",
                                                                                 "note"};

    // "^[A-Za-z][A-Za-z0-9_-]{0,31}$", the whole text.
    static bool isValidName(std::string_view name) noexcept;
    // Throws MCPUpstreamValidationError at the first violation. With the
    // default classifier a secret-looking environment variable or any
    // credential header is refused.
    static void validate(const MCPUpstreamConfig& upstream,
                         const MCPSecretReferenceClassifier& classify = classifyNoReference);
    // Throws invalidCatalog "exceeds 64 KiB" for an upstream whose recorded
    // catalog's canonical JSON is larger than maximumCatalogBytes.
    static void validateCatalogSizes(const std::vector<MCPUpstreamConfig>& upstreams);
    // The schema checks of `validate` alone: every inputSchema an object of
    // type "object" without "$ref", "$schema" or URI-shaped texts.
    static void validateCatalog(const std::vector<MCPUpstreamToolDescriptor>& catalog);
};

class MCPUpstreamCommandRules {
public:
    // Compared with the lower-cased command.
    static const std::vector<std::string>& shellNames();
    // First words of a launcher line, letter case counting.
    static constexpr std::array<std::string_view, 5> joinedLaunchers = {"npx", "npm", "pnpm", "bunx", "uvx"};

    // Last path component of a command, lower-cased.
    static std::string commandName(std::string_view command);
    static bool isShell(std::string_view command);
    static bool isPackageLauncher(std::string_view command);

    struct Launch {
        std::string command;
        std::vector<std::string> arguments;
        friend bool operator==(const Launch&, const Launch&) = default;
    };
    // The command trimmed, with a launcher line such as "npx -y pkg" split
    // into its words ahead of the arguments; none for a control character or
    // a line a shell would have to do more than split.
    static std::optional<Launch> splitJoinedLaunch(std::string_view command,
                                                   const std::vector<std::string>& arguments);
    // The short form under which a command is recognised: an absolute path
    // gives its executable's name, a relative path stays as written.
    static std::optional<std::string> normalizedCommand(std::string_view command);
    static bool isPlainExecutableName(std::string_view text);
    // The command as a client entry may keep it for a wrap.
    static std::optional<std::string> wrappableCommand(std::string_view command);
    // `commandLine` is the command followed by its arguments.
    static bool runsInlineShellCommand(const std::vector<std::string>& commandLine);
    static std::optional<MCPClientWrapBlockReason> wrapBlockReason(std::string_view command,
                                                                   const std::vector<std::string>& arguments);
};

class MCPProxyClientLaunch {
public:
    // What every proxy entry the system writes runs: the command-line tool
    // with these arguments and variables.
    static constexpr std::array<std::string_view, 2> proxyArguments = {"mcp", "proxy"};
    // Recognised in launches, never written.
    static constexpr std::string_view upstreamOption = "--upstream";
    static constexpr std::string_view workspaceOption = "--workspace";
    static constexpr std::string_view upstreamEnvironmentKey = "QUORVEL_MCP_UPSTREAM";
    static constexpr std::string_view workspaceFoldersEnvironmentKey = "WORKSPACE_FOLDER_PATHS";
    static constexpr std::string_view launchValueEnvironmentKey = "QUORVEL_MCP_LAUNCH";
    // The variables a Codex entry asks Codex to pass through.
    static constexpr std::array<std::string_view, 3> forwardedCertificateVariables = {
        "NODE_EXTRA_CA_CERTS", "REQUESTS_CA_BUNDLE", "SSL_CERT_FILE"};

    static std::optional<std::string> launchValue(std::string_view upstreamName,
                                                  const std::optional<std::string>& command,
                                                  const std::vector<std::string>& arguments,
                                                  const std::optional<std::filesystem::path>& workspaceRoot) {
        return launchRecord(upstreamName, command, arguments, workspaceRoot);
    }
    static bool isProxyLaunch(const std::vector<std::string>& arguments) {
        return isProxyLaunchArguments(arguments);
    }
    // The upstream variable, then the workspace variable when a path is
    // given; the writers add the launch value themselves.
    static std::map<std::string, std::string> environment(std::string_view upstreamName,
                                                          const std::optional<std::string>& workspacePath);
    // The name a proxy launch fronts: its "--upstream" argument, else the
    // upstream variable; none when that is not a valid name.
    static std::optional<std::string> proxiedUpstreamName(const std::vector<std::string>& arguments,
                                                          const std::optional<std::string>& upstreamVariable);
    static std::optional<std::string> validUpstreamName(const std::optional<std::string>& name);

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
    // The position of the filesystem server's package in an npx launch that
    // takes its allowed folders after the package.
    static std::optional<std::size_t> filesystemRootIndex(const MCPUpstreamConfig& upstream);
    // The filesystem server limited to the workspace root alone; any other
    // upstream unchanged.
    static MCPUpstreamConfig addingFilesystemRoot(const MCPUpstreamConfig& upstream,
                                                  const std::filesystem::path& workspaceRoot);
};

// The text of a JSON string value, as a plain string.
std::string jsonText(const platform::json::Json& value);
using platform::paths::lastPathComponent;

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
// The same read of `name` relative to the open folder `folder`, never
// following a link in the final component.
MCPConfigRead readBoundedConfigFileAt(int folder, const char* name);
// Throws MCPManagementError(invalidRequest) for a file that is not regular
// or is too large, std::system_error for one that cannot be read.
std::string readMCPConfigFile(const std::filesystem::path& path);

// Why an endpoint is not a local HTTP endpoint; callers give their own
// texts.
class MCPLocalHTTPEndpointValidationError : public std::exception {
public:
    enum class Case {
        invalidURL,
        unsupportedScheme,
        nonLoopbackHost,
        missingPort,
        credentialsNotAllowed,
        queryOrFragmentNotAllowed,
        managerEndpointNotAllowed,
    };
    explicit MCPLocalHTTPEndpointValidationError(Case kind) noexcept : kind_(kind) {}
    Case kind() const noexcept { return kind_; }
    const char* what() const noexcept override { return "not a local HTTP endpoint"; }

private:
    Case kind_;
};
// Plain http on a loopback name with an explicit port, no credentials, no
// query or fragment, not one of the manager's own ports.
class MCPLocalHTTPEndpointValidator {
public:
    static constexpr int managerPorts[] = {8787, 8788};
    // Exactly these names; other 127/8 addresses are refused.
    static const std::vector<std::string_view>& loopbackHosts();
    // The URL as written with "localhost" (any case) made "127.0.0.1"; the
    // first failing check decides the error. Throws
    // MCPLocalHTTPEndpointValidationError.
    static std::string validate(std::string_view endpoint);
    static bool isValid(std::string_view endpoint) noexcept;
};

// A whole-file change planned from the bytes read; the management plane
// checks the file still holds `original` and writes `replacement`, so an
// edit made meanwhile is never overwritten.
struct MCPPreparedFileChange {
    std::filesystem::path fileURL;
    std::optional<std::string> original; // none: the file did not exist
    std::string replacement;
    // The replacement carries a bearer token: the file loses any group and
    // other permissions it had.
    bool holdsBearerToken = false;
    friend bool operator==(const MCPPreparedFileChange&, const MCPPreparedFileChange&) = default;

    // Throws MCPManagementError invalidRequest (a symbolic link on the path,
    // not a regular file, too large) or stale (the file is not as planned),
    // or a read error.
    void validate() const;
    // Writes `replacement` through a ".quorvel-<UUID>.tmp" sibling made in
    // the folder opened without following links; a replaced file keeps its
    // permissions. Applies and reverts of one process run one at a time.
    void apply() const;
    // Undoes an applied change; stale when the file no longer holds
    // `replacement`.
    void revert() const;
};

// What an HTTP enrolment of a client is bound to.
struct MCPHTTPAssociationBinding {
    std::string serverID;
    MCPServerIdentity identity;
    MCPClientConfigSource client = MCPClientConfigSource::codex;
    friend bool operator==(const MCPHTTPAssociationBinding&, const MCPHTTPAssociationBinding&) = default;
};

// The file's folder with its symbolic links resolved, then the file's name.
std::filesystem::path resolvedFolderPath(const std::filesystem::path& file);

} // namespace quorvel
