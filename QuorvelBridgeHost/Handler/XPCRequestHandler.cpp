#include "QuorvelBridgeHost/Handler/XPCRequestHandler.hpp"

#include "QuorvelBridgeHost/Handler/AuditVerifyRequest.hpp"
#include "QuorvelBridgeHost/MCP/MCPRequestChecks.hpp"

#include "KeysteadBridge/Protocol/BridgeRequestPolicy.hpp"
#include "KeysteadBridge/Settings/BridgeSettings.hpp"
#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Contract/BridgeRequestContract.hpp"
#include "KeysteadWire/Envelope/BridgeResponseBuilder.hpp"

#include "Platform/Log/Log.hpp"

#include <cmath>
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

BridgeRequestType secretReadType(BridgeXPCMethod method) {
    switch (method) {
    case BridgeXPCMethod::getOTP:
        return BridgeRequestType::getOTP;
    case BridgeXPCMethod::getPassword:
        return BridgeRequestType::getPassword;
    case BridgeXPCMethod::getAPIKey:
        return BridgeRequestType::getAPIKey;
    case BridgeXPCMethod::getCertificate:
        return BridgeRequestType::getCertificate;
    case BridgeXPCMethod::getNote:
        return BridgeRequestType::getNote;
    default:
        return BridgeRequestType::getSSH;
    }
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
    if (refuseOversizedBody(BridgeXPCProtocol::describe(*method), call.data, reply)) {
        return;
    }
    if (runsAsTask(*method)) {
        tasks_.run(
            [this, method = *method, data = std::move(call.data), reply] { dispatch(method, data, reply); });
        return;
    }
    dispatch(*method, call.data, reply);
}

bool XPCRequestHandler::runsAsTask(BridgeXPCMethod method) noexcept {
    switch (method) {
    case BridgeXPCMethod::unlock:
    case BridgeXPCMethod::getOTP:
    case BridgeXPCMethod::getPassword:
    case BridgeXPCMethod::getAPIKey:
    case BridgeXPCMethod::getCertificate:
    case BridgeXPCMethod::getNote:
    case BridgeXPCMethod::getSSH:
    case BridgeXPCMethod::list:
    case BridgeXPCMethod::exportAccounts:
    case BridgeXPCMethod::addItem:
    case BridgeXPCMethod::updateItem:
    case BridgeXPCMethod::deleteItem:
    case BridgeXPCMethod::completeTerminalPairing:
    case BridgeXPCMethod::mcpHTTPAuthority:
        return true;
    default:
        return false;
    }
}

void XPCRequestHandler::dispatch(BridgeXPCMethod method, const std::optional<SecretBytes>& data,
                                 const XPCReply& reply) {
    switch (method) {
    case BridgeXPCMethod::ping:
        handlePing(reply);
        return;
    case BridgeXPCMethod::status:
        handleStatus(data, reply);
        return;
    case BridgeXPCMethod::listAccessCredentials:
    case BridgeXPCMethod::revokeAccessCredential:
    case BridgeXPCMethod::validateAccessCredential:
        handleAccess(method, data, reply);
        return;
    case BridgeXPCMethod::addItem:
    case BridgeXPCMethod::updateItem:
    case BridgeXPCMethod::deleteItem:
        handleWrite(method, data, reply);
        return;
    case BridgeXPCMethod::auditVerify:
        handleAuditVerify(data, reply);
        return;
    case BridgeXPCMethod::unlock:
        if (dependencies_.sessionRequests) {
            sendAnswer(dependencies_.sessionRequests->unlock(data), reply);
        } else {
            answerNotServed(BridgeXPCProtocol::describe(method), data, reply);
        }
        return;
    case BridgeXPCMethod::lock:
        if (dependencies_.sessionRequests) {
            sendAnswer(dependencies_.sessionRequests->lock(data), reply);
        } else {
            answerNotServed(BridgeXPCProtocol::describe(method), data, reply);
        }
        return;
    case BridgeXPCMethod::list:
        if (dependencies_.listRequests) {
            sendAnswer(dependencies_.listRequests->list(data), reply);
        } else {
            answerNotServed(BridgeXPCProtocol::describe(method), data, reply);
        }
        return;
    case BridgeXPCMethod::getOTP:
    case BridgeXPCMethod::getPassword:
    case BridgeXPCMethod::getAPIKey:
    case BridgeXPCMethod::getCertificate:
    case BridgeXPCMethod::getNote:
    case BridgeXPCMethod::getSSH:
        if (dependencies_.secretReads) {
            sendOutcome(dependencies_.secretReads->read(secretReadType(method), data), reply);
        } else {
            answerNotServed(BridgeXPCProtocol::describe(method), data, reply);
        }
        return;
    case BridgeXPCMethod::completeTerminalPairing:
        if (dependencies_.pairingRequests) {
            sendAnswer(dependencies_.pairingRequests->complete(data), reply);
        } else {
            answerNotServed(BridgeXPCProtocol::describe(method), data, reply);
        }
        return;
    case BridgeXPCMethod::mcpHTTPAuthority:
    case BridgeXPCMethod::mcpHTTPRecordActivity:
    case BridgeXPCMethod::mcpManagementRecordActivity:
    case BridgeXPCMethod::registerMCPManagerEndpoint:
    case BridgeXPCMethod::mcpManagerEndpoint:
    case BridgeXPCMethod::clearMCPManagerEndpoint:
        handleMCP(method, data, reply);
        return;
    default:
        answerNotServed(BridgeXPCProtocol::describe(method), data, reply);
        return;
    }
}

void XPCRequestHandler::connectionEnded(std::uint64_t connectionIdentifier) {
    // A manager whose app connection went away can no longer be reached.
    mcpManagerEndpoints_.clear(connectionIdentifier);
}

std::optional<CallerIdentity> XPCRequestHandler::callerIdentity() const {
    return dependencies_.callerIdentityProvider ? dependencies_.callerIdentityProvider() : std::nullopt;
}

void XPCRequestHandler::handleMCP(BridgeXPCMethod method, const std::optional<SecretBytes>& data,
                                  const XPCReply& reply) {
    using Registry = MCPManagerEndpointRegistry;
    static constexpr std::string_view registrationRestricted =
        "MCP manager registration is restricted to Quorvel.app";
    const auto caller = callerIdentity();
    const auto connection = platform::XPCConnection::current();
    switch (method) {
    case BridgeXPCMethod::mcpHTTPAuthority:
        if (!Registry::isApp(caller) || !MCPRequestChecks::isAuthorityCommand(data)) {
            reply(std::nullopt, makeBridgeError(BridgeErrorCode::policyDenied,
                                                "HTTP authority is restricted to Quorvel.app"));
            return;
        }
        // This bridge keeps no MCP HTTP authority: every command fails as
        // one whose authority cannot serve it.
        replyWithDocument(reply, MCPRequestChecks::failedAuthorityReply("unavailable"));
        return;
    case BridgeXPCMethod::mcpHTTPRecordActivity:
        if (!Registry::isApp(caller) || !MCPRequestChecks::isHTTPActivityEvent(data)) {
            reply(std::nullopt,
                  makeBridgeError(BridgeErrorCode::policyDenied, "HTTP audit is restricted to Quorvel.app"));
            return;
        }
        // Without its audit log the call cannot be recorded, and saying so
        // is the only honest answer.
        reply(std::nullopt, makeBridgeError(BridgeErrorCode::appUnavailable, "HTTP audit is unavailable"));
        return;
    case BridgeXPCMethod::mcpManagementRecordActivity:
        if (!Registry::isApp(caller) || !MCPRequestChecks::isManagementAuditEvent(data)) {
            reply(std::nullopt, makeBridgeError(BridgeErrorCode::policyDenied,
                                                "Management audit is restricted to Quorvel.app"));
            return;
        }
        reply(std::nullopt,
              makeBridgeError(BridgeErrorCode::appUnavailable, "Management audit is unavailable"));
        return;
    case BridgeXPCMethod::registerMCPManagerEndpoint: {
        const auto endpoint = MCPManagerEndpoint::decode(data);
        if (!connection || !Registry::isApp(caller)) {
            reply(std::nullopt,
                  makeBridgeError(BridgeErrorCode::policyDenied, std::string(registrationRestricted)));
            return;
        }
        if (!endpoint) {
            reply(std::nullopt,
                  makeBridgeError(BridgeErrorCode::invalidRequest, "Invalid MCP manager endpoint"));
            return;
        }
        mcpManagerEndpoints_.registerEndpoint(*endpoint, caller, connection->identifier());
        reply(std::nullopt);
        return;
    }
    case BridgeXPCMethod::mcpManagerEndpoint: {
        Registry::Error error = Registry::Error::unauthorized;
        const auto endpoint = mcpManagerEndpoints_.endpoint(
            caller, BridgeSettings::isCLIAccessEnabled(dependencies_.sharedDefaults), error);
        if (endpoint) {
            reply(endpoint->encoded());
        } else if (error == Registry::Error::unavailable) {
            reply(std::nullopt,
                  makeBridgeError(BridgeErrorCode::appUnavailable, "Quorvel MCP Manager is not running"));
        } else {
            reply(std::nullopt,
                  makeBridgeError(BridgeErrorCode::policyDenied,
                                  "MCP manager access is restricted to Quorvel.app and the Quorvel CLI"));
        }
        return;
    }
    case BridgeXPCMethod::clearMCPManagerEndpoint:
        if (!connection || !Registry::isApp(caller)) {
            reply(std::nullopt,
                  makeBridgeError(BridgeErrorCode::policyDenied, std::string(registrationRestricted)));
            return;
        }
        mcpManagerEndpoints_.clear(connection->identifier());
        reply(std::nullopt);
        return;
    default:
        answerNotServed(BridgeXPCProtocol::describe(method), data, reply);
        return;
    }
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

void XPCRequestHandler::handleAuditVerify(const std::optional<SecretBytes>& data, const XPCReply& reply) {
    const AuditVerifyRequest request([this] { return dependencies_.auditLogger.verification(); });
    sendOutcome(request.handle(data ? data->span() : std::span<const std::uint8_t>()), reply);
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
        request = BridgeRequest::decodeReceived(data->span());
    }
    if (!request) {
        reply(std::nullopt, makeBridgeError(BridgeErrorCode::invalidRequest,
                                            "Failed to decode " + std::string(method.name) + " request"));
    }
    return request;
}

bool XPCRequestHandler::refuseOversizedBody(const BridgeXPCMethodDescription& method,
                                            const std::optional<SecretBytes>& data, const XPCReply& reply) {
    // A body takes more room in its document than on its own, so a document
    // within the smallest limit carries no body over any limit, and only
    // larger ones are read here.
    if (method.argument != BridgeXPCArgument::request || !data || data->size() <= bridgeRequestBodyLimit) {
        return false;
    }
    const auto request = BridgeRequest::decodeReceived(data->span());
    if (!request || !request->body || request->body->size() <= maximumBodySize(request->type)) {
        return false;
    }
    replyFailure(request->id, BridgeErrorCode::invalidRequest, std::string(bodyTooLargeMessage), reply);
    return true;
}

void XPCRequestHandler::sendAnswer(AccessAnswer answer, const XPCReply& reply) {
    if (answer.transportError) {
        reply(std::nullopt, makeBridgeError(answer.transportError->code, answer.transportError->message));
        return;
    }
    if (answer.document) {
        reply(std::move(*answer.document));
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

void XPCRequestHandler::sendOutcome(BridgeRequestOutcome outcome, const XPCReply& reply) {
    if (outcome.transportError) {
        reply(std::nullopt, makeBridgeError(outcome.transportError->code, outcome.transportError->message));
    } else if (outcome.data) {
        reply(std::move(*outcome.data));
    } else {
        reply(std::nullopt);
    }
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

void XPCRequestHandler::handleWrite(BridgeXPCMethod method, const std::optional<SecretBytes>& data,
                                    const XPCReply& reply) {
    auto* writes = dependencies_.writeRequests;
    if (!writes) {
        if (method == BridgeXPCMethod::addItem) {
            handleAddItem(data, reply);
        } else {
            answerNotServed(BridgeXPCProtocol::describe(method), data, reply);
        }
        return;
    }
    auto answer = [reply](AccessAnswer outcome) { sendAnswer(std::move(outcome), reply); };
    switch (method) {
    case BridgeXPCMethod::addItem:
        writes->addItem(data, std::move(answer));
        return;
    case BridgeXPCMethod::updateItem:
        writes->updateItem(data, std::move(answer));
        return;
    default:
        writes->deleteItem(data, std::move(answer));
        return;
    }
}

// Without the write requests, of the requests that add items this bridge
// serves the creation of access credentials.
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

std::string XPCRequestHandler::durationText(double seconds) {
    const long long whole = std::llround(seconds);
    if (whole <= 59) {
        return std::to_string(whole) + " seconds";
    }
    if (whole >= 3600) {
        return std::to_string(whole / 3600) + " hours";
    }
    return std::to_string(whole / 60) + " minutes";
}

} // namespace quorvel
