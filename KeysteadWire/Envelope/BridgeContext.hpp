#pragma once

#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Envelope/WorkspaceRuntimeContext.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// Who asks the bridge, from where, and under which credentials.
struct BridgeContext {
    // The version of the bridge's security rules this build follows.
    static constexpr std::int64_t currentSecurityProtocolVersion = 4;
    // The requested command of requests made on behalf of the browser's
    // native-messaging host, and that host's process name.
    static constexpr std::string_view chromeNativeHostCommand = "chromeNativeHost";
    static constexpr std::string_view nativeHostProcessName = "QuorvelNativeHost";
    // The workspace commands of the command-line tool.
    static constexpr std::string_view workspaceStatusCommand = "workspace status";
    static constexpr std::string_view workspaceEnvListCommand = "workspace env list";
    static constexpr std::string_view workspaceEnvUseCommand = "workspace env use";
    static constexpr std::string_view workspaceSyncPreviewCommand = "workspace sync preview";
    static constexpr std::string_view workspaceEnvValidateCommand = "workspace env validate";
    static constexpr std::string_view workspaceRunCommand = "workspace run";

    bool isTTY = false;
    bool isPiped = false;
    bool isSSH = false;
    bool isCI = false;
    // When the client built the request.
    platform::Date timestamp{};
    std::optional<std::string> automationCredentialID;
    std::optional<platform::SecretBytes> automationCredentialToken;
    std::optional<std::string> automationScope;
    std::optional<std::string> requestedCommand;
    std::optional<std::string> fullCommand;
    // The key of the CLI session the request belongs to.
    std::optional<std::string> sessionScope;
    std::optional<std::string> workingDirectory;
    std::optional<std::string> workspaceAuthorityPath;
    // The coding-agent session behind the request, carried as the agent
    // subsystem writes it (a JSON object).
    std::optional<Json> agentRuntimeContext;
    std::optional<WorkspaceRuntimeContext> workspaceContext;
    std::optional<std::int64_t> securityProtocolVersion;
    // For a read the browser's native host makes: the page's host and the
    // extension's origin, as the host was told them. Text to show the
    // person, which nothing is decided on.
    std::optional<std::string> browserSite;
    std::optional<std::string> browserExtensionOrigin;

    // Either credential field counts; their content is not looked at here.
    bool hasAutomationCredential() const noexcept {
        return automationCredentialID.has_value() || automationCredentialToken.has_value();
    }

    Json toJson() const;
    static BridgeContext fromJson(const Json& value);

    friend bool operator==(const BridgeContext&, const BridgeContext&) = default;
};

} // namespace quorvel
