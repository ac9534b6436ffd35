#pragma once

#include "KeysteadBridge/MCP/HTTPAuthority/MCPHTTPAuthorityCommand.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPMessages.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPRouterSessionTable.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// The proxy router's side of the bridge's HTTP authority: who a bearer
// token names, whether a session's grant still holds, and the lease a tool
// call runs under, which also moves the session's end to its grant's.
class MCPHTTPAuthorityClient : public std::enable_shared_from_this<MCPHTTPAuthorityClient> {
public:
    using Session = MCPHTTPRouterSessionTable::Session;
    using Authority = std::function<MCPHTTPAuthorityReply(const MCPHTTPAuthorityCommand&)>;

    // The client a tool call is asked for, and how to tell it gave up.
    struct Asker {
        // The call's request key in its session: a cancellation the client
        // sends for it ends the wait.
        std::string key;
        // Set when the client's connection goes away.
        std::shared_ptr<MCPHTTPCancellation> cancellation;
        std::optional<std::uint64_t> peerSocket;
        // The client's bearer token, masked wherever the client's command
        // line would show it.
        std::string token;
    };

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
    MCPHTTPLease admit(const Session& session, const std::string& tool, bool existingOnly,
                       const Asker* asker = nullptr);
    // The program at the other end of the client's connection, as the
    // kernel tells of it; none when it cannot be told.
    static std::optional<MCPHTTPAuthorityCommand::Client> clientAtTheOtherEnd(std::uint64_t socket,
                                                                              std::string_view token);

private:
    // Whether the session holds a grant that has not run out, and the
    // policy it was opened under lets the tool run without asking each time.
    bool holdsGrantFor(const Session& session, const std::string& tool) const;
    // An approval may take minutes in the bridge; neither the proxy's stop,
    // which waits for every request, nor a closed session may wait for it.
    // A client that gives up meanwhile ends the wait too, and the bridge is
    // told to close the question asked for it.
    MCPHTTPAuthorityReply callWhileOpen(const Session& session, const MCPHTTPAuthorityCommand& command,
                                        const Asker* asker = nullptr,
                                        const std::optional<platform::Uuid>& callID = std::nullopt);

    Authority authority_;
    std::function<bool()> accessEnabled_;
    std::shared_ptr<MCPHTTPRouterSessionTable> table_;
};

} // namespace quorvel
