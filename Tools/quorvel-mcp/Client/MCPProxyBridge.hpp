#pragma once

#include "QuorvelMCPCLI/MCPProxyRelay.hpp"
#include "QuorvelMCPCLI/MCPProxyTarget.hpp"

#include "QuorvelCLI/BridgeClient.hpp"
#include "QuorvelCLI/ClientContext.hpp"
#include "QuorvelCLI/SessionCommands.hpp"

#include "Platform/Files/Uuid.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// The stdio MCP proxy's requests to the bridge, all made as one proxy
// session ("quorvel-mcp", "proxy:<upstream>") so that its grants are bound
// to this session and to the command line it starts. Every start of one
// workspace's server is the same session, so an admission the person gave
// covers the starts that follow for as long as it lasts.
namespace quorvel::mcpcli {

// The requests a person may be asked about (the admission, the secrets, a
// call on the approve list) go on `asking`, a connection of their own, so
// that it can be abandoned when nobody waits for the answer any more
// while the reports still reach the audit log on `bridge`.
class MCPProxyBridge {
public:
    MCPProxyBridge(cli::BridgeClient& bridge, cli::BridgeClient& asking, cli::ClientFacts facts,
                   cli::SessionTools& session, const MCPProxyTarget& target, std::ostream& err);

    // The admission grant's id; none after reporting on `err` why not.
    std::optional<platform::Uuid> admit(int& status);
    // The values of the server's vault variables; none after reporting.
    std::optional<std::vector<std::pair<std::string, platform::SecretBytes>>> readSecrets(int& status);
    // Whether the person approved this one call.
    bool approveCall(const std::string& toolName, const platform::Uuid& invocationID);
    // Records one event of a call; false when the bridge did not.
    bool report(const MCPProxyCallEvent& event);
    // Records the events in order, all sent before any answer is awaited;
    // how many the bridge recorded.
    std::size_t reportAll(const std::vector<MCPProxyCallEvent>& events);

    const platform::Uuid& admissionGrant() const { return admission_; }

private:
    BridgeRequest draft(const std::optional<std::string>& toolUseID = std::nullopt) const;

    cli::BridgeClient& bridge_;
    cli::BridgeClient& asking_;
    cli::ClientFacts facts_;
    cli::SessionTools& session_;
    const MCPProxyTarget& target_;
    std::ostream& err_;
    std::string sessionID_;
    platform::Uuid admission_;
    std::optional<platform::Uuid> secretsGrant_;
    // One call at a time on either connection: both are served by the
    // thread that waits for a reply.
    std::mutex mutex_;
};

} // namespace quorvel::mcpcli
