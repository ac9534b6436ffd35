#pragma once

#include "QuorvelBridgeHost/MCPManagement/MCPManagementOperationStore.hpp"
#include "QuorvelBridgeHost/MCPManagement/MCPManagerRuntimeDependencies.hpp"
#include "QuorvelBridgeHost/MCPManagement/MCPPortalRequest.hpp"
#include "QuorvelBridgeHost/MCPManagement/MCPPortalSessionStore.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

// The management portal's answers: the page with a policy that allows only
// its own inline scripts, the exchange of a bootstrap capability for a
// session, and the JSON API under /api/v1/. Only requests addressed to the
// portal's own host and sent from its own origin are admitted, and every API
// call but the exchange needs the session cookie together with its proof
// header: cookies reach every port of 127.0.0.1, the header only the page's
// script can set. One router serves one start of the portal; `handle` may
// run for several requests at once and never fails.
namespace quorvel {

class MCPPortalRouter {
public:
    static constexpr std::string_view allowedHost = "127.0.0.1:8787";
    static constexpr std::string_view allowedOrigin = "http://127.0.0.1:8787";
    static constexpr std::string_view sessionCookieName = "quorvel_mcp_session";
    static constexpr std::string_view proofHeader = "X-Quorvel-Proof";
    static constexpr std::size_t maximumExchangeBodyBytes = 4096;
    static constexpr std::string_view exchangePath = "/api/v1/session/exchange";
    // How a program that asks is named when the kernel does not say.
    static constexpr std::string_view unnamedProgram = "a program Quorvel cannot identify";

    struct Clocks {
        // Session ages.
        std::function<MCPPortalSessionStore::Instant()> continuous;
        // Operation expiry, shown to the user.
        std::function<platform::Date()> wall;
    };
    static Clocks systemClocks();

    // Over the system's clocks.
    MCPPortalRouter(MCPManagerRuntimeDependencies dependencies,
                    std::shared_ptr<MCPPortalSessionStore> sessions);
    MCPPortalRouter(MCPManagerRuntimeDependencies dependencies,
                    std::shared_ptr<MCPPortalSessionStore> sessions, Clocks clocks);

    MCPPortalResponse handle(const MCPPortalRequest& request) const noexcept;

    // The value of the first well-formed cookie of that name in every
    // Cookie header; none for an empty value.
    static std::optional<std::string> cookieValue(std::string_view name, const MCPPortalHeaders& headers);
    // The policy of a page: its attribute-less inline scripts by SHA-256,
    // in document order, or 'none' when it has none.
    static std::string contentSecurityPolicy(std::string_view document);

    // Which server, client and transport a change concerns, as far as the
    // registry or the grants tell; throws what they throw.
    std::optional<MCPManagementActivityContext>
    activityContext(const MCPManagementOperationRequest& request) const;

private:
    MCPPortalResponse route(const MCPPortalRequest& request) const;
    MCPPortalResponse portalPage() const;
    MCPPortalResponse exchangeSession(const MCPPortalRequest& request) const;
    MCPPortalResponse logout(const std::optional<std::string>& sessionID) const;
    MCPPortalResponse status() const;
    MCPPortalResponse registry() const;
    MCPPortalResponse server(std::string_view id) const;
    MCPPortalResponse activity(const MCPPortalRequest& request) const;
    MCPPortalResponse credentials() const;
    MCPPortalResponse grants() const;
    MCPPortalResponse openAccessCenter() const;
    MCPPortalResponse prepareOperation(const MCPPortalRequest& request,
                                       const std::optional<std::string>& sessionID) const;
    MCPPortalResponse operationRoute(const MCPPortalRequest& request, std::string_view path,
                                     const std::optional<std::string>& sessionID,
                                     const std::optional<std::string>& proof) const;
    MCPPortalResponse confirmOperation(const platform::Uuid& id, const std::string& sessionID,
                                       const std::optional<std::string>& proof) const;
    // Records that `caller` was refused a session with `capability`;
    // whether it was the first time.
    bool firstRefusal(const std::string& capability, const MCPPortalCaller& caller) const;
    bool refusedBefore(const std::string& capability, const MCPPortalCaller& caller) const;
    static std::vector<std::string> refusalKeys(const MCPPortalCaller& caller);
    bool confirmationAllowed(const std::string& sessionID, const std::optional<std::string>& proof,
                             MCPManagementOperationKind kind) const;

    MCPManagerRuntimeDependencies dependencies_;
    std::shared_ptr<MCPPortalSessionStore> sessions_;
    Clocks clocks_;
    // Mutable: a serial service of its own, shared by concurrent requests.
    mutable MCPManagementOperationStore operations_;
    // Held while the person is asked about a sign-in.
    mutable std::mutex signInQuestion_;
    mutable std::mutex refusalsLock_;
    // Per link, the programs refused a session with it.
    mutable std::map<std::string, std::set<std::string>> refusals_;
};

} // namespace quorvel
