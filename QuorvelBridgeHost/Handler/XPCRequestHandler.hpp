#pragma once

#include "QuorvelBridgeHost/Access/AccessCredentialRequests.hpp"
#include "QuorvelBridgeHost/Audit/BridgeAuditRecording.hpp"
#include "QuorvelBridgeHost/CLISessions/BridgeSessionLookup.hpp"
#include "QuorvelBridgeHost/Caller/BridgeCall.hpp"
#include "QuorvelBridgeHost/Grants/AgentJITGrantControlRequests.hpp"
#include "QuorvelBridgeHost/Handler/BridgeRequestHandlers.hpp"
#include "QuorvelBridgeHost/Handler/BridgeRequestTasks.hpp"
#include "QuorvelBridgeHost/Handler/IdleHeapRelease.hpp"
#include "QuorvelBridgeHost/List/ListRequests.hpp"
#include "QuorvelBridgeHost/MCP/MCPHTTPActivityAuditRequest.hpp"
#include "QuorvelBridgeHost/MCP/MCPHTTPAuthorityHookup.hpp"
#include "QuorvelBridgeHost/MCP/MCPManagementAuditRequest.hpp"
#include "QuorvelBridgeHost/MCP/MCPProxyActivityRequest.hpp"
#include "QuorvelBridgeHost/MCPEndpoint/MCPManagerEndpointRegistry.hpp"
#include "QuorvelBridgeHost/Pairing/TerminalPairingRequests.hpp"
#include "QuorvelBridgeHost/Preflight/AgentJITPreflightRequests.hpp"
#include "QuorvelBridgeHost/Reads/SecretReadRequests.hpp"
#include "QuorvelBridgeHost/Replies/BridgeRequestOutcome.hpp"
#include "QuorvelBridgeHost/Sessions/SessionRequests.hpp"
#include "QuorvelBridgeHost/TemporarySecrets/TemporarySecretRequests.hpp"
#include "QuorvelBridgeHost/Workspace/WorkspaceVaultRequests.hpp"
#include "QuorvelBridgeHost/Writes/ItemMethodRequests.hpp"

#include "KeysteadBridge/Caller/CallerIdentity.hpp"
#include "KeysteadBridgeIPC/Methods/BridgeXPCProtocol.hpp"
#include "KeysteadWire/Envelope/BridgeErrorPayload.hpp"
#include "KeysteadWire/Envelope/BridgeRequest.hpp"
#include "KeysteadWire/Records/BridgePingPayload.hpp"

#include "Platform/Files/Uuid.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Platform/XPC/XPCConnection.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// The exported object of every bridge connection: answers each call of the
// bridge's protocol. Every call of a method that carries a request goes one
// way, through the request handlers: the data is decoded once as a
// BridgeRequest (else the method's answer to undecodable data, by default
// the transport error "Failed to decode <name> request"); a body larger
// than its type accepts is refused; the request policy judges it where the
// method asks for that; the caller is identified, on the connection's
// thread; and the handler of its type answers exactly once, with the encoded
// BridgeResponse or a transport error. Handlers whose work waits for a
// person, a paired phone or the main thread run it as a task of its own, as
// their contract row says: the connection's thread goes back to its other
// clients at once, and the reply leaves when the task ends. A method whose
// work this bridge does not do yet still judges its request, then answers
// with appUnavailable and notServedMessage.
//
// Approvals never go back to the requesting process: the peer is the
// process that asks, so a prompt it answered itself would approve nothing.
// The listener therefore gives the bridge no way to call a client back, and
// no approval callback is ever passed on.
//
// Safe on any thread; the collaborators bring their own locking.
class XPCRequestHandler {
public:
    using CallerIdentityProvider = std::function<std::optional<CallerIdentity>()>;
    // The caller's valid terminal pairing, as status reports it; may renew
    // it.
    using TerminalPairingProvider =
        std::function<std::optional<Json>(const BridgeRequest&, const std::optional<CallerIdentity>&)>;

    struct Dependencies {
        // The identity of the process whose call is being handled; only
        // meaningful on the calling connection's thread.
        CallerIdentityProvider callerIdentityProvider;
        BridgeSessionLookup& sessions;
        // None: no caller has a terminal pairing.
        TerminalPairingProvider terminalPairingProvider;
        // The settings suite the bridge shares with the app.
        platform::UserDefaults& sharedDefaults;
        BridgeAuditRecording& auditLogger;
        // The install the bridge runs from: the folder holding bin/ and
        // libexec/.
        std::string appBundlePath;
        std::optional<std::string> appVersion;
        // The access credential requests; none: this bridge does not serve
        // them.
        AccessCredentialRequests* accessRequests = nullptr;
        // The token lookup the automation policy of secret reads and lists
        // receives.
        AutomationAuthorizationPolicy::TokenLookup automationCredentialValidationProvider;
        // The unlock and lock requests; none: this bridge does not serve them.
        SessionRequests* sessionRequests = nullptr;
        // The completion of terminal pairings; none: this bridge does not
        // serve it.
        TerminalPairingRequests* pairingRequests = nullptr;
        // The requests of addItem, updateItem and deleteItem; none: of
        // those, this bridge serves only createAccess, through
        // accessRequests.
        ItemMethodRequests* writeRequests = nullptr;
        // The secret reads; none: this bridge does not serve them.
        SecretReadRequests* secretReads = nullptr;
        // The list selector's requests; none: this bridge does not serve
        // them.
        ListRequests* listRequests = nullptr;
        // Handlers of further request types, which take the place of the
        // families' own for their types; none: the families' only.
        const BridgeRequestHandlers* requestHandlers = nullptr;
        // The agent and SSH grant controls; none: this bridge does not
        // serve them.
        AgentJITGrantControlRequests* grantControl = nullptr;
        // What the MCP HTTP authority is built from on its first command;
        // none: this bridge keeps no authority and every command fails as
        // `unavailable`.
        std::optional<MCPHTTPAuthoritySources> mcpHTTPAuthority = std::nullopt;
        // The families addItem hands its other requests on to, after the
        // checks of its own; none: their requests are not served.
        AgentJITPreflightRequests* preflightRequests = nullptr;
        WorkspaceVaultRequests* workspaceRequests = nullptr;
        TemporarySecretRequests* temporarySecrets = nullptr;
        const MCPProxyActivityRequest* proxyActivity = nullptr;
        // Who the app and the command-line tool are to the MCP methods:
        // the app's manager registration, its records and the HTTP
        // authority, and the tool's look-up of the manager. By default by
        // their identifiers.
        MCPManagerEndpointRegistry::Clients mcpManagerClients = {};
    };

    // The decimal text of the security protocol version ping reports.
    static constexpr std::string_view protocolVersion = "4";
    // What a request whose body is larger than its type accepts is answered
    // with, whatever its type.
    static constexpr std::string_view bodyTooLargeMessage = "Request body is too large";
    // Where the command-line tool lies in the install.
    static constexpr std::string_view bundledCLIRelativePath = "bin/quorvel";

    explicit XPCRequestHandler(Dependencies dependencies);
    XPCRequestHandler(const XPCRequestHandler&) = delete;
    XPCRequestHandler& operator=(const XPCRequestHandler&) = delete;

    // One call of the bridge's protocol.
    void handle(platform::XPCCall call, const platform::XPCReply& reply);
    // A connection that exported this handler has ended.
    void connectionEnded(std::uint64_t connectionIdentifier);

    // The ping payload for the session found, without a terminal pairing.
    BridgePingPayload pingPayload(const std::optional<BridgeSession>& session) const;

    static platform::XPCError makeBridgeError(BridgeErrorCode code, std::string message);
    // Answers with a failed BridgeResponse under `requestID`; with neither
    // data nor error when that cannot be encoded.
    static void replyFailure(const platform::Uuid& requestID, BridgeErrorCode code, std::string message,
                             const platform::XPCReply& reply);
    // What a method this bridge does not serve yet answers.
    static std::string notServedMessage(std::string_view methodName);

    // The handlers this bridge answers its requests with: one per request
    // type it serves, and the only way a request reaches its work.
    const BridgeRequestHandlers& requestHandlers() const noexcept { return handlers_; }

private:
    BridgeRequestHandlers makeHandlers();
    void handleRequest(const BridgeXPCMethodDescription& method,
                       const std::optional<platform::SecretBytes>& data, const platform::XPCReply& reply);
    // Runs `call` by `handler`, where its row says, and sends its answer.
    void run(const BridgeRequestHandlers::Handler& handler, BridgeCall call, const platform::XPCReply& reply);
    // The methods that carry no request: the MCP methods, with the app's
    // records and the endpoint of its MCP manager.
    void handleOther(BridgeXPCMethod method, const std::optional<platform::SecretBytes>& data,
                     const platform::XPCReply& reply);

    BridgeRequestOutcome status(const BridgeCall& call) const;
    static void sendOutcome(BridgeRequestOutcome outcome, const platform::XPCReply& reply);
    static BridgeRequestOutcome pingOutcome(const platform::Uuid& id, BridgePingPayload payload,
                                            std::string_view methodName);

    std::optional<CallerIdentity> callerIdentity() const;
    // Runs one authority command in a task of its own, where the approval
    // it may need can wait.
    void runAuthorityCommand(MCPHTTPAuthorityCommand command, const platform::XPCReply& reply);
    // Built on first use and kept; throws when it cannot be built.
    MCPHTTPAuthority& httpAuthority();

    Dependencies dependencies_;
    MCPManagerEndpointRegistry mcpManagerEndpoints_;
    MCPManagementAuditRequest managementAudit_;
    MCPHTTPActivityAuditRequest httpActivityAudit_;
    // After the request it uses: its thread ends first.
    MCPHTTPActivityAuditQueue httpActivityWrites_{httpActivityAudit_};
    BridgeRequestHandlers handlers_;
    std::mutex httpAuthorityMutex_;
    std::unique_ptr<MCPHTTPAuthority> httpAuthority_;
    // Told of every answered request, by whatever holds a reply of it.
    std::shared_ptr<IdleHeapRelease> heapRelease_ = std::make_shared<IdleHeapRelease>();
    // Last, so that its tasks have ended before what they use goes.
    BridgeRequestTasks tasks_;
};

} // namespace quorvel
