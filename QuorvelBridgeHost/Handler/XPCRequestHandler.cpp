/*
 * Routes each bridge call from its XPC selector to a registered handler and turns the outcome into
 * an XPC reply. A call that carries a request is decoded, checked for body size, judged by policy
 * where that applies and then run; ping gets a request built for it, and the remaining methods go
 * to a server registered per method. Requests that decode but are refused here get a failed
 * response under their own identifier, while calls without a usable request get a transport error.
 * Work that may wait moves to the task runner, so what it needs is copied or moved out of the
 * calling thread's stack first.
 */
#include "QuorvelBridgeHost/Handler/XPCRequestHandler.hpp"

#include "QuorvelBridgeHost/Replies/DocumentReply.hpp"

#include "KeysteadBridge/RequestPolicy/BridgeRequestPolicy.hpp"
#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Envelope/BridgeResponseBuilder.hpp"

#include "Platform/Log/Log.hpp"

#include <exception>
#include <utility>

namespace quorvel {

using platform::SecretBytes;
using platform::XPCReply;

namespace {

// Built on first use; the language makes that initialisation safe when several threads log at
// once.
const platform::Log& handlerLog() {
    static const platform::Log log("XPCRequestHandler");
    return log;
}

} // namespace

XPCRequestHandler::XPCRequestHandler(const BridgeRequestHandlers& handlers,
                                     CallerIdentityProvider callerIdentity)
    : handlers_(handlers), callerIdentity_(std::move(callerIdentity)) {}

void XPCRequestHandler::handle(platform::XPCCall call, const XPCReply& reply) {
    const auto method = BridgeXPCProtocol::methodForSelector(call.method);
    if (!method) {
        // The connection passes only the methods of the bridge's table.
        reply(std::nullopt,
              makeBridgeError(BridgeErrorCode::invalidRequest, "Unknown method " + call.method));
        return;
    }
    const auto& description = BridgeXPCProtocol::describe(*method);
    if (description.argument == BridgeXPCArgument::request) {
        handleRequest(description, call.data, reply);
    } else if (*method == BridgeXPCMethod::ping) {
        // Ping carries no request: it is answered as one of its own type,
        // under a fresh identifier, with no caller to identify.
        BridgeCall ping;
        ping.request.id = platform::Uuid::random();
        ping.request.type = BridgeRequestType::ping;
        if (const auto* handler = handlers_.find(BridgeRequestType::ping, *method)) {
            run(*handler, std::move(ping), reply);
        } else {
            reply(std::nullopt,
                  makeBridgeError(BridgeErrorCode::appUnavailable, notServedMessage(description.name)));
        }
    } else {
        handleOther(*method, call.data, reply);
    }
}

void XPCRequestHandler::handleRequest(const BridgeXPCMethodDescription& method,
                                      const std::optional<SecretBytes>& data, const XPCReply& reply) {
    std::optional<BridgeRequest> request;
    if (data) {
        request = BridgeRequest::decodeReceived(data->span());
    }
    // Missing data is treated like data that does not decode. With no request there is no type to
    // look up, so the handler is sought by method alone, and no identifier exists for a failed
    // response.
    if (!request) {
        const auto* handler = handlers_.forMethod(method.method);
        if (handler && handler->options.undecodable) {
            sendOutcome(handler->options.undecodable(), reply);
        } else {
            reply(std::nullopt, makeBridgeError(BridgeErrorCode::invalidRequest,
                                                "Failed to decode " + std::string(method.name) + " request"));
        }
        return;
    }
    // Checked before the lookup and the policy, so neither sees an oversized body. A body of
    // exactly the maximum size passes.
    if (request->body && request->body->size() > maximumBodySize(request->type)) {
        replyFailure(request->id, BridgeErrorCode::invalidRequest, std::string(bodyTooLargeMessage), reply);
        return;
    }
    // A missing handler does not end the call yet: the policy still gets to refuse first, so a
    // request it rejects gets the policy's code rather than appUnavailable. When a handler exists
    // without policyFirst, the policy is not applied at this point.
    const auto* handler = handlers_.find(request->type, method.method);
    if (method.appliesRequestPolicy && (!handler || handler->options.policyFirst)) {
        if (auto refusal = BridgeRequestPolicy::validate(*request)) {
            replyFailure(request->id, refusal->code, std::move(refusal->message), reply);
            return;
        }
    }
    if (!handler) {
        replyFailure(request->id, BridgeErrorCode::appUnavailable, notServedMessage(method.name), reply);
        return;
    }
    // The identity is taken here, before run can move the work to another thread where the
    // provider has no meaning.
    run(*handler, BridgeCall{std::move(*request), callerIdentity()}, reply);
}

void XPCRequestHandler::run(const BridgeRequestHandlers::Handler& handler, BridgeCall call,
                            const XPCReply& reply) {
    // Holds its own copies of the reply and of the shared heap release, and no `this`, because a
    // task may call it after this method has returned. The release is told only after the outcome
    // has been sent.
    auto respond = [reply, heapRelease = heapRelease_](BridgeRequestOutcome outcome) {
        sendOutcome(std::move(outcome), reply);
        heapRelease->workEnded();
    };
    // A handler with begin starts on this thread; an empty result means there is nothing left to
    // run as a task.
    if (handler.begin) {
        // The hop to a task costs more than most of these requests; only
        // what may wait takes it.
        if (auto rest = handler.begin(call, respond)) {
            tasks_.run(std::move(rest));
        }
    } else if (handler.executor == BridgeRequestExecutor::task) {
        // The handler is captured by reference, so its registry entry must stay in place until the
        // task ends; the call and the responder are moved in because this frame will be gone.
        tasks_.run([&handler, call = std::move(call), respond = std::move(respond)] {
            handler.serve(call, respond);
        });
    } else {
        handler.serve(call, respond);
    }
}

void XPCRequestHandler::connectionEnded(std::uint64_t connectionIdentifier) {
    handlers_.connectionEnded(connectionIdentifier);
}

// An empty provider yields no identity; calling an empty std::function would throw instead.
std::optional<CallerIdentity> XPCRequestHandler::callerIdentity() const {
    return callerIdentity_ ? callerIdentity_() : std::nullopt;
}

void XPCRequestHandler::handleOther(BridgeXPCMethod method, const std::optional<SecretBytes>& data,
                                    const XPCReply& reply) {
    // These servers receive the raw data and the reply itself, so their answers bypass run and
    // sendOutcome. As with begin, a returned rest becomes a task.
    if (const auto* serve = handlers_.methodServer(method)) {
        if (auto rest = (*serve)(data, callerIdentity(), reply)) {
            tasks_.run(std::move(rest));
        }
        return;
    }
    // No envelope to answer in: the record of these methods carries no
    // request identifier.
    reply(std::nullopt, makeBridgeError(BridgeErrorCode::appUnavailable,
                                        notServedMessage(BridgeXPCProtocol::describe(method).name)));
}

// A transport error wins over data if both are set. An outcome with neither still sends an empty
// reply, so the client is not left waiting.
void XPCRequestHandler::sendOutcome(BridgeRequestOutcome outcome, const XPCReply& reply) {
    if (outcome.transportError) {
        reply(std::nullopt, makeBridgeError(outcome.transportError->code, outcome.transportError->message));
    } else if (outcome.data) {
        reply(std::move(*outcome.data));
    } else {
        reply(std::nullopt);
    }
}

platform::XPCError XPCRequestHandler::makeBridgeError(BridgeErrorCode code, std::string message) {
    return BridgeTransportError::make(code, std::move(message));
}

void XPCRequestHandler::replyFailure(const platform::Uuid& requestID, BridgeErrorCode code,
                                     std::string message, const XPCReply& reply) {
    std::string document;
    try {
        document = BridgeCoder::encode(BridgeResponseBuilder::failure(requestID, code, std::move(message)));
    } catch (const std::exception& error) {
        handlerLog().error(std::string("Cannot encode a failed response: ") + error.what());
        reply(std::nullopt);
        return;
    }
    // Stands outside the try block, so that an exception raised while sending is not taken for an
    // encoding failure and answered a second time.
    replyWithDocument(reply, std::move(document));
}

std::string XPCRequestHandler::notServedMessage(std::string_view methodName) {
    return "This version of Quorvel does not answer " + std::string(methodName) + " requests";
}

} // namespace quorvel
