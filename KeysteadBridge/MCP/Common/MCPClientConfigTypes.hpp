#pragma once

#include "Platform/Files/JsonFwd.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The vocabulary that the AI clients' MCP configuration code shares: which
// client and scope a file belongs to, how one of its server entries is
// classified, and the finding that carries that classification to the app.
namespace quorvel {

enum class MCPClientConfigSource {
    codex,
    claude,
    cursor,
    devin,
    vscode,
    antigravity,
    claudeDesktop,
    quorvelCatalog
};
inline constexpr MCPClientConfigSource allMCPClientConfigSources[] = {
    MCPClientConfigSource::codex,         MCPClientConfigSource::claude,
    MCPClientConfigSource::cursor,        MCPClientConfigSource::devin,
    MCPClientConfigSource::vscode,        MCPClientConfigSource::antigravity,
    MCPClientConfigSource::claudeDesktop, MCPClientConfigSource::quorvelCatalog};
std::string_view rawValue(MCPClientConfigSource source) noexcept;
std::optional<MCPClientConfigSource> parseMCPClientConfigSource(std::string_view text) noexcept;
std::string_view displayName(MCPClientConfigSource source) noexcept;
// Every client whose entries are JSON ("claude" through "claude-desktop").
bool isJSONClient(MCPClientConfigSource source) noexcept;

enum class MCPClientConfigScope { userGlobal, project };
std::string_view rawValue(MCPClientConfigScope scope) noexcept;
std::optional<MCPClientConfigScope> parseMCPClientConfigScope(std::string_view text) noexcept;
std::string_view displayName(MCPClientConfigScope scope) noexcept;

enum class MCPClientServerAdmissionStatus { admittedWrapped, directBypass, unadmitted, skipped, disabled };
std::string_view rawValue(MCPClientServerAdmissionStatus status) noexcept;
std::optional<MCPClientServerAdmissionStatus>
parseMCPClientServerAdmissionStatus(std::string_view text) noexcept;

enum class MCPClientWrapBlockReason { packageLauncher, shell, unsupportedLaunchKey };
std::string_view rawValue(MCPClientWrapBlockReason reason) noexcept;
std::optional<MCPClientWrapBlockReason> parseMCPClientWrapBlockReason(std::string_view text) noexcept;

enum class MCPClientConfigPrecedence { effective, overridden, conditional };
std::string_view rawValue(MCPClientConfigPrecedence precedence) noexcept;
std::optional<MCPClientConfigPrecedence> parseMCPClientConfigPrecedence(std::string_view text) noexcept;
std::string_view displayName(MCPClientConfigPrecedence precedence) noexcept;

// One classified server entry of one client file, in one workspace.
struct MCPClientServerFinding {
    MCPClientConfigSource source = MCPClientConfigSource::codex;
    std::string serverName;
    std::string commandLabel;
    MCPClientServerAdmissionStatus status = MCPClientServerAdmissionStatus::unadmitted;
    std::optional<std::string> declaredUpstreamName;
    std::string configPathLabel;
    MCPClientConfigScope configScope = MCPClientConfigScope::userGlobal;
    MCPClientConfigPrecedence precedence = MCPClientConfigPrecedence::conditional;
    std::optional<std::string> workspacePathLabel;
    bool isQuorvelProxyLaunch = false;
    std::optional<std::string> wrapCommand;
    std::vector<std::string> wrapArguments;
    bool isWrapEligible = false;
    std::optional<MCPClientWrapBlockReason> wrapBlockReason;
    bool hasAdvertisedCatalog = true;
    bool canRecordCatalog = false;
    std::vector<std::string> unsupportedLaunchKeys;
    int childEnvironmentCount = 0;
    std::optional<std::string> configFilePath;
    std::optional<std::string> projectKey;
    std::optional<std::string> localHTTPEndpoint;

    friend bool operator==(const MCPClientServerFinding&, const MCPClientServerFinding&) = default;

    // "<workspace label>:<source>:<server name>:<config path label>".
    std::string id() const;
    // Why the entry cannot be protected although it starts its server
    // directly, and what to do: the launch keys the proxy cannot carry
    // ("cwd", …); none for an entry without any.
    std::optional<std::string> unprotectableBecause() const;

    // Members whose value is their default are left out; "id" is written
    // but never read back.
    platform::json::Json toJson() const;
    // Throws platform::json::JsonError.
    static MCPClientServerFinding fromJson(const platform::json::Json& value);

    // Orders by workspace label (absent first), source, server name and
    // configuration path label.
    static bool precedes(const MCPClientServerFinding& a, const MCPClientServerFinding& b);
};

} // namespace quorvel
