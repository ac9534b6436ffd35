#pragma once

#include "QuorvelBridgeHost/Caller/BridgeCall.hpp"
#include "QuorvelBridgeHost/Handler/BridgeRequestTasks.hpp"
#include "QuorvelBridgeHost/Handler/IdleHeapRelease.hpp"
#include "QuorvelBridgeHost/Registry/BridgeRequestHandlers.hpp"
#include "QuorvelBridgeHost/Replies/BridgeRequestOutcome.hpp"

#include "KeysteadBridge/Caller/CallerIdentity.hpp"
#include "KeysteadBridgeIPC/Methods/BridgeXPCProtocol.hpp"
#include "KeysteadWire/Envelope/BridgeErrorPayload.hpp"
#include "KeysteadWire/Envelope/BridgeRequest.hpp"

#include "Platform/Files/Uuid.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"
#include "Platform/XPC/XPCConnection.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// The exported object of every bridge connection: answers each call of the
// bridge's protocol through the registry of request handlers it is given,
// which the composition root filled with the families it has. Every call of
// a method that carries a request goes one way: the data is decoded once as
// a BridgeRequest (else the method's answer to undecodable data, by default
// the transport error "Failed to decode <name> request"); a body larger
// than its type accepts is refused; the request policy judges it where the
// method asks for that; the caller is identified, on the connection's
// thread; and the handler of its type answers exactly once, with the encoded
// BridgeResponse or a transport error. Handlers whose work waits for a
// person, a paired phone or the main thread run it as a task of its own, as
// their contract row says: the connection's thread goes back to its other
// clients at once, and the reply leaves when the task ends. A method whose
// work this bridge does not do yet still judges its request, then answers
// with appUnavailable and notServedMessage. A method that carries no
// request goes to the registry's handler of that method, or is answered
// the same way.
//
// Approvals never go back to the requesting process: the peer is the
// process that asks, so a prompt it answered itself would approve nothing.
// The listener therefore gives the bridge no way to call a client back, and
// no approval callback is ever passed on.
//
// Safe on any thread; the handlers bring their own locking.
class XPCRequestHandler {
public:
    // The identity of the process whose call is being handled; only
    // meaningful on the calling connection's thread.
    using CallerIdentityProvider = std::function<std::optional<CallerIdentity>()>;

    // What a request whose body is larger than its type accepts is answered
    // with, whatever its type.
    static constexpr std::string_view bodyTooLargeMessage = "Request body is too large";

    // `handlers` must outlive the handler; none of its requests is
    // answered without its caller being identified by `callerIdentity`.
    XPCRequestHandler(const BridgeRequestHandlers& handlers, CallerIdentityProvider callerIdentity);
    XPCRequestHandler(const XPCRequestHandler&) = delete;
    XPCRequestHandler& operator=(const XPCRequestHandler&) = delete;

    // One call of the bridge's protocol.
    void handle(platform::XPCCall call, const platform::XPCReply& reply);
    // A connection that exported this handler has ended.
    void connectionEnded(std::uint64_t connectionIdentifier);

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
    void handleRequest(const BridgeXPCMethodDescription& method,
                       const std::optional<platform::SecretBytes>& data, const platform::XPCReply& reply);
    // Runs `call` by `handler`, where its row says, and sends its answer.
    void run(const BridgeRequestHandlers::Handler& handler, BridgeCall call, const platform::XPCReply& reply);
    // The methods that carry no request.
    void handleOther(BridgeXPCMethod method, const std::optional<platform::SecretBytes>& data,
                     const platform::XPCReply& reply);

    static void sendOutcome(BridgeRequestOutcome outcome, const platform::XPCReply& reply);
    std::optional<CallerIdentity> callerIdentity() const;

    const BridgeRequestHandlers& handlers_;
    CallerIdentityProvider callerIdentity_;
    // Told of every answered request, by whatever holds a reply of it.
    std::shared_ptr<IdleHeapRelease> heapRelease_ = std::make_shared<IdleHeapRelease>();
    // Last, so that its tasks have ended before what they use goes.
    BridgeRequestTasks tasks_;
};

} // namespace quorvel
