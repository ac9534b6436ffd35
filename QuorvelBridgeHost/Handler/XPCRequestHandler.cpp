#include "QuorvelBridgeHost/Handler/XPCRequestHandler.hpp"

#include "QuorvelBridgeHost/Handler/AuditVerifyRequest.hpp"
#include "QuorvelBridgeHost/MCP/MCPRequestChecks.hpp"

#include "KeysteadBridge/MCP/MCPAccessSettings.hpp"
#include "KeysteadBridge/RequestPolicy/BridgeRequestPolicy.hpp"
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

XPCRequestHandler::XPCRequestHandler(Dependencies dependencies)
    : dependencies_(std::move(dependencies)), managementAudit_({dependencies_.auditLogger}),
      httpActivityAudit_({dependencies_.auditLogger}), routes_(makeRoutes()) {}

XPCRequestHandler::Route XPCRequestHandler::route(BridgeXPCMethod method, Serve serve) {
    return {{},
            BridgeXPCProtocol::describe(method).appliesRequestPolicy,
            [this, serve](const BridgeCall& call, const XPCReply& reply) { (this->*serve)(call, reply); }};
}

XPCRequestHandler::Route XPCRequestHandler::notServed(BridgeXPCMethod method) {
    const auto& description = BridgeXPCProtocol::describe(method);
    return {{},
            description.appliesRequestPolicy,
            [name = description.name](const BridgeCall& call, const XPCReply& reply) {
                replyFailure(call.request.id, BridgeErrorCode::appUnavailable, notServedMessage(name), reply);
            }};
}

std::array<XPCRequestHandler::Route, bridgeXPCMethodCount> XPCRequestHandler::makeRoutes() {
    using Method = BridgeXPCMethod;
    std::array<Route, bridgeXPCMethodCount> routes;
    for (const auto& method : BridgeXPCProtocol::methods()) {
        routes[static_cast<std::size_t>(method.method)] = notServed(method.method);
    }
    const auto set = [&routes](Method method, Route route) {
        routes[static_cast<std::size_t>(method)] = std::move(route);
    };
    const auto serveBy = [this, &set](Method method, Serve serve) { set(method, route(method, serve)); };
    serveBy(Method::status, &XPCRequestHandler::serveStatus);
    serveBy(Method::auditVerify, &XPCRequestHandler::serveAuditVerify);
    if (dependencies_.sessionRequests) {
        serveBy(Method::unlock, &XPCRequestHandler::serveUnlock);
        serveBy(Method::lock, &XPCRequestHandler::serveLock);
    }
    if (dependencies_.secretReads) {
        for (const auto method : {Method::getOTP, Method::getPassword, Method::getAPIKey,
                                  Method::getCertificate, Method::getNote, Method::getSSH}) {
            set(method,
                {{},
                 BridgeXPCProtocol::describe(method).appliesRequestPolicy,
                 [this, type = secretReadType(method)](const BridgeCall& call, const XPCReply& reply) {
                     sendOutcome(dependencies_.secretReads->read(type, call), reply);
                 }});
        }
    }
    if (dependencies_.listRequests) {
        serveBy(Method::list, &XPCRequestHandler::serveList);
    }
    if (dependencies_.writeRequests) {
        serveBy(Method::addItem, &XPCRequestHandler::serveAdd);
        serveBy(Method::updateItem, &XPCRequestHandler::serveUpdate);
        serveBy(Method::deleteItem, &XPCRequestHandler::serveDelete);
    } else {
        serveBy(Method::addItem, &XPCRequestHandler::serveCreateAccess);
    }
    if (dependencies_.accessRequests) {
        // These decode their body with the request, and judge the policy
        // after: data that is no such request gets their own message.
        const auto access = [this, &set](Method method, Serve serve, std::string_view invalid) {
            auto answer = route(method, serve);
            answer.checksPolicy = false;
            answer.undecodable = [invalid](const XPCReply& reply) {
                reply(std::nullopt, makeBridgeError(BridgeErrorCode::invalidRequest, std::string(invalid)));
            };
            set(method, std::move(answer));
        };
        access(Method::listAccessCredentials, &XPCRequestHandler::serveListAccess,
               AccessCredentialRequests::invalidListMessage);
        access(Method::revokeAccessCredential, &XPCRequestHandler::serveRevokeAccess,
               AccessCredentialRequests::invalidRevokeMessage);
        access(Method::validateAccessCredential, &XPCRequestHandler::serveValidateAccess,
               AccessCredentialRequests::invalidValidationMessage);
    }
    if (dependencies_.grantControl) {
        // Answered on the connection's thread: nothing here waits.
        using Control = BridgeRequestOutcome (AgentJITGrantControlRequests::*)(const BridgeCall&);
        const auto control = [this, &set](Method method, Control serve, std::string_view invalid) {
            set(method, {[invalid](const XPCReply& reply) {
                             reply(std::nullopt,
                                   makeBridgeError(BridgeErrorCode::invalidRequest, std::string(invalid)));
                         },
                         BridgeXPCProtocol::describe(method).appliesRequestPolicy,
                         [this, serve](const BridgeCall& call, const XPCReply& reply) {
                             sendOutcome((dependencies_.grantControl->*serve)(call), reply);
                         }});
        };
        using Requests = AgentJITGrantControlRequests;
        control(Method::agentJITSnapshot, &Requests::snapshot, Requests::invalidSnapshotMessage);
        control(Method::revokeAgentJITGrant, &Requests::revoke, Requests::invalidRevocationMessage);
        control(Method::renewAgentJITGrant, &Requests::renew, Requests::invalidRenewalMessage);
        control(Method::revokeAllAgentJITGrants, &Requests::revokeAll, Requests::invalidRevokeAllMessage);
    }
    if (dependencies_.pairingRequests) {
        // Answered in a response of its own even when it cannot be read,
        // and judged after its body.
        auto completion = route(Method::completeTerminalPairing, &XPCRequestHandler::servePairingCompletion);
        completion.checksPolicy = false;
        completion.undecodable = [](const XPCReply& reply) {
            sendAnswer(TerminalPairingRequests::undecodable(), reply);
        };
        set(Method::completeTerminalPairing, std::move(completion));
    }
    return routes;
}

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
    } else if (runsAsTask(*method)) {
        tasks_.run([this, method = *method, data = std::move(call.data), reply] {
            handleOther(method, data, reply);
        });
    } else {
        handleOther(*method, call.data, reply);
    }
}

void XPCRequestHandler::handleRequest(const BridgeXPCMethodDescription& method,
                                      const std::optional<SecretBytes>& data, const XPCReply& reply) {
    const auto& route = routes_[static_cast<std::size_t>(method.method)];
    std::optional<BridgeRequest> request;
    if (data) {
        request = BridgeRequest::decodeReceived(data->span());
    }
    if (!request) {
        if (route.undecodable) {
            route.undecodable(reply);
        } else {
            reply(std::nullopt, makeBridgeError(BridgeErrorCode::invalidRequest,
                                                "Failed to decode " + std::string(method.name) + " request"));
        }
        return;
    }
    if (request->body && request->body->size() > maximumBodySize(request->type)) {
        replyFailure(request->id, BridgeErrorCode::invalidRequest, std::string(bodyTooLargeMessage), reply);
        return;
    }
    // A request type with a handler of its own is judged as its method's
    // row says, whatever the method's route does for its other types.
    const auto* handler = dependencies_.requestHandlers
                              ? dependencies_.requestHandlers->find(request->type, method.method)
                              : nullptr;
    if (handler ? method.appliesRequestPolicy : route.checksPolicy) {
        if (auto refusal = BridgeRequestPolicy::validate(*request)) {
            replyFailure(request->id, refusal->code, std::move(refusal->message), reply);
            return;
        }
    }
    BridgeCall call{std::move(*request), callerIdentity()};
    auto serve = [&route, handler](const BridgeCall& call, const XPCReply& reply) {
        if (handler) {
            sendOutcome((*handler)(call), reply);
        } else {
            route.serve(call, reply);
        }
    };
    if (runsAsTask(method.method)) {
        tasks_.run([serve, call = std::move(call), reply] { serve(call, reply); });
    } else {
        serve(call, reply);
    }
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
        return true;
    default:
        return false;
    }
}

void XPCRequestHandler::serveUnlock(const BridgeCall& call, const XPCReply& reply) {
    sendAnswer(dependencies_.sessionRequests->unlock(call), reply);
}

void XPCRequestHandler::serveLock(const BridgeCall& call, const XPCReply& reply) {
    sendAnswer(dependencies_.sessionRequests->lock(call), reply);
}

void XPCRequestHandler::serveList(const BridgeCall& call, const XPCReply& reply) {
    sendAnswer(dependencies_.listRequests->list(call), reply);
}

void XPCRequestHandler::serveAdd(const BridgeCall& call, const XPCReply& reply) {
    dependencies_.writeRequests->addItem(
        call, [reply](AccessAnswer answer) { sendAnswer(std::move(answer), reply); });
}

void XPCRequestHandler::serveUpdate(const BridgeCall& call, const XPCReply& reply) {
    dependencies_.writeRequests->updateItem(
        call, [reply](AccessAnswer answer) { sendAnswer(std::move(answer), reply); });
}

void XPCRequestHandler::serveDelete(const BridgeCall& call, const XPCReply& reply) {
    dependencies_.writeRequests->deleteItem(
        call, [reply](AccessAnswer answer) { sendAnswer(std::move(answer), reply); });
}

void XPCRequestHandler::serveCreateAccess(const BridgeCall& call, const XPCReply& reply) {
    const auto& request = call.request;
    if (request.type != BridgeRequestType::createAccess || !dependencies_.accessRequests) {
        replyFailure(request.id, BridgeErrorCode::appUnavailable, notServedMessage("addItem"), reply);
        return;
    }
    if (!BridgeSettings::isCLIAccessEnabled(dependencies_.sharedDefaults)) {
        replyFailure(request.id, BridgeErrorCode::policyDenied, "CLI access is disabled", reply);
        return;
    }
    if (!request.body) {
        replyFailure(request.id, BridgeErrorCode::invalidRequest, "Missing request body", reply);
        return;
    }
    sendAnswer(dependencies_.accessRequests->createAccess(call), reply);
}

void XPCRequestHandler::serveListAccess(const BridgeCall& call, const XPCReply& reply) {
    sendAnswer(dependencies_.accessRequests->listAccess(call), reply);
}

void XPCRequestHandler::serveRevokeAccess(const BridgeCall& call, const XPCReply& reply) {
    sendAnswer(dependencies_.accessRequests->revokeAccess(call), reply);
}

void XPCRequestHandler::serveValidateAccess(const BridgeCall& call, const XPCReply& reply) {
    sendAnswer(dependencies_.accessRequests->validateAccess(call), reply);
}

void XPCRequestHandler::servePairingCompletion(const BridgeCall& call, const XPCReply& reply) {
    sendAnswer(dependencies_.pairingRequests->complete(call), reply);
}

void XPCRequestHandler::connectionEnded(std::uint64_t connectionIdentifier) {
    // A manager whose app connection went away can no longer be reached.
    mcpManagerEndpoints_.clear(connectionIdentifier);
}

std::optional<CallerIdentity> XPCRequestHandler::callerIdentity() const {
    return dependencies_.callerIdentityProvider ? dependencies_.callerIdentityProvider() : std::nullopt;
}

void XPCRequestHandler::handleOther(BridgeXPCMethod method, const std::optional<SecretBytes>& data,
                                    const XPCReply& reply) {
    using Registry = MCPManagerEndpointRegistry;
    static constexpr std::string_view registrationRestricted =
        "MCP manager registration is restricted to Quorvel.app";
    const auto caller = callerIdentity();
    const auto connection = platform::XPCConnection::current();
    switch (method) {
    case BridgeXPCMethod::ping:
        handlePing(reply);
        return;
    case BridgeXPCMethod::mcpHTTPAuthority: {
        std::optional<MCPHTTPAuthorityCommand> command;
        if (Registry::isApp(caller) && data &&
            data->size() <= MCPRequestChecks::maximumAuthorityCommandSize) {
            command = parseMCPHTTPAuthorityCommand(data->view());
        }
        if (!command) {
            reply(std::nullopt, makeBridgeError(BridgeErrorCode::policyDenied,
                                                "HTTP authority is restricted to Quorvel.app"));
            return;
        }
        if (!dependencies_.mcpHTTPAuthority) {
            // This bridge keeps no MCP HTTP authority: every command fails
            // as one whose authority cannot serve it.
            replyWithDocument(reply, MCPRequestChecks::failedAuthorityReply("unavailable"));
            return;
        }
        tasks_.run([this, command = std::move(*command), reply] { runAuthorityCommand(command, reply); });
        return;
    }
    case BridgeXPCMethod::mcpHTTPRecordActivity:
        if (const auto refusal = httpActivityAudit_.record(data, caller)) {
            reply(std::nullopt, makeBridgeError(refusal->code, std::string(refusal->message)));
        } else {
            reply(std::nullopt);
        }
        return;
    case BridgeXPCMethod::mcpManagementRecordActivity:
        if (const auto refusal = managementAudit_.record(data, caller)) {
            reply(std::nullopt, makeBridgeError(refusal->code, std::string(refusal->message)));
        } else {
            reply(std::nullopt);
        }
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
        // No envelope to answer in: the record of these methods carries no
        // request identifier.
        reply(std::nullopt, makeBridgeError(BridgeErrorCode::appUnavailable,
                                            notServedMessage(BridgeXPCProtocol::describe(method).name)));
        return;
    }
}

MCPHTTPAuthority& XPCRequestHandler::httpAuthority() {
    const std::lock_guard lock(httpAuthorityMutex_);
    if (!httpAuthority_) {
        httpAuthority_ = MCPHTTPAuthorityHookup::make(
            *dependencies_.mcpHTTPAuthority, dependencies_.sharedDefaults, dependencies_.auditLogger);
    }
    return *httpAuthority_;
}

void XPCRequestHandler::runAuthorityCommand(MCPHTTPAuthorityCommand command, const XPCReply& reply) {
    // Neither the command nor its reply is logged: they carry bearer
    // tokens and lease secrets.
    MCPHTTPAuthorityReply answer;
    try {
        answer = httpAuthority().apply(command);
    } catch (const std::exception& failure) {
        answer = MCPHTTPAuthorityReply::error(failure);
    }
    std::string document;
    try {
        document = serializeMCPHTTPAuthorityReply(answer);
    } catch (const std::exception&) {
        try {
            document = serializeMCPHTTPAuthorityReply(
                MCPHTTPAuthorityReply::error(MCPManagementError(MCPManagementError::Case::unavailable)));
        } catch (const std::exception&) {
            handlerLog().error("Cannot encode an MCP HTTP authority reply");
            reply(std::nullopt);
            return;
        }
    }
    // The reply's own copies of the token and the lease's secrets go with
    // it, wiped.
    if (answer.enrollment) {
        platform::secureWipe(answer.enrollment->token);
    }
    if (answer.lease) {
        for (auto& [name, value] : answer.lease->headers) {
            platform::secureWipe(value);
        }
        for (std::string& secret : answer.lease->secrets) {
            platform::secureWipe(secret);
        }
    }
    replyWithDocument(reply, std::move(document));
}

void XPCRequestHandler::handlePing(const XPCReply& reply) {
    replyPing(platform::Uuid::random(), pingPayload(dependencies_.sessions.currentSession()), "ping", reply);
}

void XPCRequestHandler::serveStatus(const BridgeCall& call, const XPCReply& reply) {
    auto payload = pingPayload(dependencies_.sessions.session(call.request.context.sessionScope));
    if (dependencies_.terminalPairingProvider) {
        payload.terminalPairing = dependencies_.terminalPairingProvider(call.request, call.caller);
    }
    replyPing(call.request.id, std::move(payload), "status", reply);
}

void XPCRequestHandler::serveAuditVerify(const BridgeCall& call, const XPCReply& reply) {
    const AuditVerifyRequest request([this] { return dependencies_.auditLogger.verification(); });
    sendOutcome(request.handle(call.request), reply);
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
    payload.mcpAccessEnabled = MCPAccessSettings::isEnabled(dependencies_.sharedDefaults);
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
