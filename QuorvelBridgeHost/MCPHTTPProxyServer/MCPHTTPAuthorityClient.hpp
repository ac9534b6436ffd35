#pragma once

#include "KeysteadBridge/MCP/HTTPAuthority/MCPHTTPAuthorityCommand.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPRouterSessionTable.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quorvel {

// The proxy router's side of the bridge's HTTP authority: who a bearer
// token names, whether a session's grant still holds, and the lease a tool
// call runs under, which also moves the session's end to its grant's.
class MCPHTTPAuthorityClient : public std::enable_shared_from_this<MCPHTTPAuthorityClient> {
public:
    using Session = MCPHTTPRouterSessionTable::Session;
    using Authority = std::function<MCPHTTPAuthorityReply(const MCPHTTPAuthorityCommand&)>;

    MCPHTTPAuthorityClient(Authority authority, std::function<bool()> accessEnabled,
                           std::shared_ptr<MCPHTTPRouterSessionTable> table);

    // One call; throws what the authority answers as a failure, and
    // std::logic_error when the proxy has no authority.
    static MCPHTTPAuthorityReply call(const Authority& authority, const MCPHTTPAuthorityCommand& command);
    MCPHTTPAuthorityReply call(const MCPHTTPAuthorityCommand& command) const;

    // Whether MCP access is on; false when that cannot be read.
    bool accessEnabled() const;
    // The principal the token names for the server; none for any failure.
    std::optional<MCPHTTPPrincipal> principal(const std::string& serverID, const std::string& token) const;
    // Whether the grant still holds for the open session.
    bool validateGrant(const Session& session, const platform::Uuid& grantID);
    // The lease for one call of `tool`, under an existing grant only or
    // asking for one. Throws MCPManagementError denied.
    MCPHTTPLease admit(const Session& session, const std::string& tool, bool existingOnly);

private:
    // Whether the session holds a grant that has not run out, and the
    // policy it was opened under lets the tool run without asking each time.
    bool holdsGrantFor(const Session& session, const std::string& tool) const;
    // An approval may take minutes in the bridge; neither the proxy's stop,
    // which waits for every request, nor a closed session may wait for it.
    MCPHTTPAuthorityReply callWhileOpen(const Session& session, const MCPHTTPAuthorityCommand& command);

    Authority authority_;
    std::function<bool()> accessEnabled_;
    std::shared_ptr<MCPHTTPRouterSessionTable> table_;
};

} // namespace quorvel
