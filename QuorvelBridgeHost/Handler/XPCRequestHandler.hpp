#pragma once

#include "QuorvelBridgeHost/Access/AccessCredentialRequests.hpp"
#include "QuorvelBridgeHost/Audit/BridgeAuditRecording.hpp"
#include "QuorvelBridgeHost/CLISessions/BridgeSessionLookup.hpp"
#include "QuorvelBridgeHost/List/ListRequests.hpp"
#include "QuorvelBridgeHost/MCP/MCPManagerEndpointRegistry.hpp"
#include "QuorvelBridgeHost/Pairing/TerminalPairingRequests.hpp"
#include "QuorvelBridgeHost/Reads/SecretReadRequests.hpp"
#include "QuorvelBridgeHost/Replies/BridgeRequestOutcome.hpp"
#include "QuorvelBridgeHost/Sessions/SessionRequests.hpp"
#include "QuorvelBridgeHost/Writes/VaultWriteRequests.hpp"

#include "KeysteadBridge/Caller/CallerIdentity.hpp"
#include "KeysteadBridgeIPC/Methods/BridgeXPCProtocol.hpp"
#include "KeysteadWire/Envelope/BridgeErrorPayload.hpp"
#include "KeysteadWire/Envelope/BridgeRequest.hpp"
#include "KeysteadWire/Records/BridgePingPayload.hpp"

#include "Platform/Files/Uuid.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Platform/XPC/XPCConnection.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// The exported object of every bridge connection: answers each call of the
// bridge's protocol. Every request goes the same way: its data is decoded
// as a BridgeRequest (else the transport error "Failed to decode <name>
// request"), the request policy judges it where the method asks for that,
// and its work answers exactly once, with the encoded BridgeResponse or a
// transport error.
//
// Ping and status answer here, on the calling connection's thread. A method
// whose work this bridge does not do yet still decodes and judges its
// request, then answers with appUnavailable and notServedMessage.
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
        VaultWriteRequests* writeRequests = nullptr;
        // The secret reads; none: this bridge does not serve them.
        SecretReadRequests* secretReads = nullptr;
        // The list selector's requests; none: this bridge does not serve
        // them.
        ListRequests* listRequests = nullptr;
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

    void handlePing(const platform::XPCReply& reply);
    // The MCP methods: the app's records, and the endpoint of its MCP
    // manager. Answered on the calling connection's thread.
    void handleMCP(BridgeXPCMethod method, const std::optional<platform::SecretBytes>& data,
                   const platform::XPCReply& reply);
    void handleStatus(const std::optional<platform::SecretBytes>& data, const platform::XPCReply& reply);
    void handleAuditVerify(const std::optional<platform::SecretBytes>& data, const platform::XPCReply& reply);

    // The ping payload for the session found, without a terminal pairing.
    BridgePingPayload pingPayload(const std::optional<BridgeSession>& session) const;

    static platform::XPCError makeBridgeError(BridgeErrorCode code, std::string message);
    // Answers with a failed BridgeResponse under `requestID`; with neither
    // data nor error when that cannot be encoded.
    static void replyFailure(const platform::Uuid& requestID, BridgeErrorCode code, std::string message,
                             const platform::XPCReply& reply);
    // What a method this bridge does not serve yet answers.
    static std::string notServedMessage(std::string_view methodName);

private:
    // The request of `data`, or none after answering with the decoding
    // error.
    static std::optional<BridgeRequest> decodeRequest(const BridgeXPCMethodDescription& method,
                                                      const std::optional<platform::SecretBytes>& data,
                                                      const platform::XPCReply& reply);
    // Answers a request whose body is larger than its type accepts, before
    // any handler reads it; false for every other call.
    static bool refuseOversizedBody(const BridgeXPCMethodDescription& method,
                                    const std::optional<platform::SecretBytes>& data,
                                    const platform::XPCReply& reply);
    void handleAccess(BridgeXPCMethod method, const std::optional<platform::SecretBytes>& data,
                      const platform::XPCReply& reply);
    void handleAddItem(const std::optional<platform::SecretBytes>& data, const platform::XPCReply& reply);
    static void sendAnswer(AccessAnswer answer, const platform::XPCReply& reply);
    // Hands a write method's request to the write requests, which answer
    // later on the main thread.
    void handleWrite(BridgeXPCMethod method, const std::optional<platform::SecretBytes>& data,
                     const platform::XPCReply& reply);
    static void sendOutcome(BridgeRequestOutcome outcome, const platform::XPCReply& reply);
    void answerNotServed(const BridgeXPCMethodDescription& method,
                         const std::optional<platform::SecretBytes>& data, const platform::XPCReply& reply);
    void replyPing(const platform::Uuid& id, BridgePingPayload payload, std::string_view methodName,
                   const platform::XPCReply& reply);

    std::optional<CallerIdentity> callerIdentity() const;

    Dependencies dependencies_;
    MCPManagerEndpointRegistry mcpManagerEndpoints_;
};

} // namespace quorvel
