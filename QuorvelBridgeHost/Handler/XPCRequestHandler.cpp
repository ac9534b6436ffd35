#include "QuorvelBridgeHost/Handler/XPCRequestHandler.hpp"

#include "KeysteadBridge/Protocol/BridgeCoder.hpp"
#include "KeysteadBridge/Protocol/BridgeRequestContract.hpp"
#include "KeysteadBridge/Protocol/BridgeRequestPolicy.hpp"
#include "KeysteadBridge/Protocol/BridgeResponseBuilder.hpp"
#include "KeysteadBridge/Settings/BridgeSettings.hpp"

#include "Platform/Log/Log.hpp"

#include <exception>
#include <filesystem>
#include <utility>

namespace quorvel {

using platform::SecretBytes;
using platform::XPCReply;

namespace {

const platform::Log& handlerLog() {
    static const platform::Log log("XPCRequestHandler");
    return log;
}

// Hands an encoded document to the reply, leaving no copy behind.
void replyWithDocument(const XPCReply& reply, std::string document) {
    SecretBytes data(document);
    platform::secureWipe(document);
    reply(std::move(data));
}

} // namespace

XPCRequestHandler::XPCRequestHandler(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

void XPCRequestHandler::handle(platform::XPCCall call, const XPCReply& reply) {
    const auto method = BridgeXPCProtocol::methodForSelector(call.method);
    if (!method) {
        // The connection passes only the methods of the bridge's table.
        reply(std::nullopt,
              makeBridgeError(BridgeErrorCode::invalidRequest, "Unknown method " + call.method));
        return;
    }
    switch (*method) {
    case BridgeXPCMethod::ping:
        handlePing(reply);
        return;
    case BridgeXPCMethod::status:
        handleStatus(call.data, reply);
        return;
    case BridgeXPCMethod::listAccessCredentials:
    case BridgeXPCMethod::revokeAccessCredential:
    case BridgeXPCMethod::validateAccessCredential:
        handleAccess(*method, call.data, reply);
        return;
    case BridgeXPCMethod::addItem:
        handleAddItem(call.data, reply);
        return;
    default:
        answerNotServed(BridgeXPCProtocol::describe(*method), call.data, reply);
        return;
    }
}

void XPCRequestHandler::connectionEnded(std::uint64_t) {
    // Nothing a connection registers outlives it yet.
}

void XPCRequestHandler::handlePing(const XPCReply& reply) {
    replyPing(platform::Uuid::random(), pingPayload(dependencies_.sessions.currentSession()), "ping", reply);
}

void XPCRequestHandler::handleStatus(const std::optional<SecretBytes>& data, const XPCReply& reply) {
    const auto& method = BridgeXPCProtocol::describe(BridgeXPCMethod::status);
    const auto request = decodeRequest(method, data, reply);
    if (!request) {
        return;
    }
    const auto caller =
        dependencies_.callerIdentityProvider ? dependencies_.callerIdentityProvider() : std::nullopt;
    auto payload = pingPayload(dependencies_.sessions.session(request->context.sessionScope));
    if (dependencies_.terminalPairingProvider) {
        payload.terminalPairing = dependencies_.terminalPairingProvider(*request, caller);
    }
    replyPing(request->id, std::move(payload), method.name, reply);
}

BridgePingPayload XPCRequestHandler::pingPayload(const std::optional<BridgeSession>& session) const {
    BridgePingPayload payload;
    payload.protocolVersion = std::string(protocolVersion);
    payload.appVersion = dependencies_.appVersion;
    const auto cliPath = std::filesystem::path(dependencies_.appBundlePath) / bundledCLIRelativePath;
    std::error_code error;
    if (!dependencies_.appBundlePath.empty() && std::filesystem::exists(cliPath, error)) {
        payload.bundledCLIPath = cliPath.string();
    }
    payload.sessionActive = session.has_value();
    if (session) {
        payload.sessionExpiresAt = session->expiresAt();
    }
    payload.cliAccessEnabled = BridgeSettings::isCLIAccessEnabled(dependencies_.sharedDefaults);
    return payload;
}

void XPCRequestHandler::replyPing(const platform::Uuid& id, BridgePingPayload payload,
                                  std::string_view methodName, const XPCReply& reply) {
    using Contract = BridgeRequestContract<BridgeRequestType::ping>;
    std::string document;
    try {
        document = Contract::encodeReply(BridgeResponseBuilder::success(id, std::move(payload)));
    } catch (const std::exception& error) {
        handlerLog().error("Cannot encode the " + std::string(methodName) + " response: " + error.what());
        reply(std::nullopt, makeBridgeError(BridgeErrorCode::invalidRequest,
                                            "Failed to encode " + std::string(methodName) + " response"));
        return;
    }
    replyWithDocument(reply, std::move(document));
}

std::optional<BridgeRequest> XPCRequestHandler::decodeRequest(const BridgeXPCMethodDescription& method,
                                                              const std::optional<SecretBytes>& data,
                                                              const XPCReply& reply) {
    std::optional<BridgeRequest> request;
    if (data) {
        request = BridgeCoder::tryDecode<BridgeRequest>(data->span());
    }
    if (!request) {
        reply(std::nullopt, makeBridgeError(BridgeErrorCode::invalidRequest,
                                            "Failed to decode " + std::string(method.name) + " request"));
    }
    return request;
}

void XPCRequestHandler::sendAnswer(const AccessAnswer& answer, const XPCReply& reply) {
    if (answer.transportError) {
        reply(std::nullopt, makeBridgeError(answer.transportError->code, answer.transportError->message));
        return;
    }
    std::string document;
    try {
        document = BridgeCoder::encodeValue(*answer.response);
    } catch (const std::exception& error) {
        handlerLog().error(std::string("Cannot encode an access response: ") + error.what());
        reply(std::nullopt);
        return;
    }
    replyWithDocument(reply, std::move(document));
}

void XPCRequestHandler::handleAccess(BridgeXPCMethod method, const std::optional<SecretBytes>& data,
                                     const XPCReply& reply) {
    auto* requests = dependencies_.accessRequests;
    if (!requests) {
        answerNotServed(BridgeXPCProtocol::describe(method), data, reply);
        return;
    }
    switch (method) {
    case BridgeXPCMethod::listAccessCredentials:
        sendAnswer(requests->listAccess(data), reply);
        return;
    case BridgeXPCMethod::revokeAccessCredential:
        sendAnswer(requests->revokeAccess(data), reply);
        return;
    default:
        sendAnswer(requests->validateAccess(data), reply);
        return;
    }
}

// Of the requests that add items, this bridge serves the creation of access
// credentials so far.
void XPCRequestHandler::handleAddItem(const std::optional<SecretBytes>& data, const XPCReply& reply) {
    const auto& method = BridgeXPCProtocol::describe(BridgeXPCMethod::addItem);
    const auto request = decodeRequest(method, data, reply);
    if (!request) {
        return;
    }
    if (auto refusal = BridgeRequestPolicy::validate(*request)) {
        replyFailure(request->id, refusal->code, std::move(refusal->message), reply);
        return;
    }
    if (request->type != BridgeRequestType::createAccess || !dependencies_.accessRequests) {
        replyFailure(request->id, BridgeErrorCode::appUnavailable, notServedMessage(method.name), reply);
        return;
    }
    if (!BridgeSettings::isCLIAccessEnabled(dependencies_.sharedDefaults)) {
        replyFailure(request->id, BridgeErrorCode::policyDenied, "CLI access is disabled", reply);
        return;
    }
    if (!request->body) {
        replyFailure(request->id, BridgeErrorCode::invalidRequest, "Missing request body", reply);
        return;
    }
    sendAnswer(dependencies_.accessRequests->createAccess(*request), reply);
}

void XPCRequestHandler::answerNotServed(const BridgeXPCMethodDescription& method,
                                        const std::optional<SecretBytes>& data, const XPCReply& reply) {
    if (method.argument != BridgeXPCArgument::request) {
        // No envelope to answer in: the record of these methods carries no
        // request identifier.
        reply(std::nullopt, makeBridgeError(BridgeErrorCode::appUnavailable, notServedMessage(method.name)));
        return;
    }
    const auto request = decodeRequest(method, data, reply);
    if (!request) {
        return;
    }
    if (method.appliesRequestPolicy) {
        if (auto refusal = BridgeRequestPolicy::validate(*request)) {
            replyFailure(request->id, refusal->code, std::move(refusal->message), reply);
            return;
        }
    }
    replyFailure(request->id, BridgeErrorCode::appUnavailable, notServedMessage(method.name), reply);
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
    replyWithDocument(reply, std::move(document));
}

std::string XPCRequestHandler::notServedMessage(std::string_view methodName) {
    return "This version of Quorvel does not answer " + std::string(methodName) + " requests";
}

} // namespace quorvel
