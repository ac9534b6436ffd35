#include "QuorvelBridgeHost/Handler/XPCRequestHandler.hpp"

#include "QuorvelBridgeHost/Handler/AuditVerifyRequest.hpp"
#include "QuorvelBridgeHost/Handler/RequestFamilyHandlers.hpp"
#include "QuorvelBridgeHost/MCP/MCPRequestChecks.hpp"

#include "KeysteadBridge/MCP/Management/MCPAccessSettings.hpp"
#include "KeysteadBridge/RequestPolicy/BridgeRequestPolicy.hpp"
#include "KeysteadBridge/Settings/BridgeSettings.hpp"
#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Contract/BridgeRequestContract.hpp"
#include "KeysteadWire/Envelope/BridgeResponseBuilder.hpp"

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

XPCRequestHandler::XPCRequestHandler(Dependencies dependencies)
    : dependencies_(std::move(dependencies)), mcpManagerEndpoints_(dependencies_.mcpManagerClients),
      managementAudit_({dependencies_.auditLogger, dependencies_.mcpManagerClients.isApp}),
      httpActivityAudit_({dependencies_.auditLogger, dependencies_.mcpManagerClients.isApp}),
      handlers_(makeHandlers()) {}

BridgeRequestHandlers XPCRequestHandler::makeHandlers() {
    using Type = BridgeRequestType;
    using Respond = BridgeRequestHandlers::Respond;
    // A handler of a method that carries one type answers every request
    // that method brings.
    const BridgeRequestHandlers::Options ownMethod{.answersOtherTypes = true};
    BridgeRequestHandlers handlers;
    handlers.serve<Type::ping>(
        [this](const BridgeCall& call, const Respond& respond) {
            respond(
                pingOutcome(call.request.id, pingPayload(dependencies_.sessions.currentSession()), "ping"));
        },
        ownMethod);
    handlers.serve<Type::status>(
        [this](const BridgeCall& call, const Respond& respond) { respond(status(call)); }, ownMethod);
    handlers.serve<Type::auditVerify>(
        [this](const BridgeCall& call, const Respond& respond) {
            const AuditVerifyRequest request([this] { return dependencies_.auditLogger.verification(); });
            respond(request.handle(call.request));
        },
        ownMethod);
    if (auto* sessions = dependencies_.sessionRequests) {
        addSessionHandlers(handlers, *sessions);
    }
    if (auto* reads = dependencies_.secretReads) {
        addSecretReadHandlers(handlers, *reads);
    }
    if (auto* lists = dependencies_.listRequests) {
        addListHandlers(handlers, *lists);
    }
    if (auto* writes = dependencies_.writeRequests) {
        addItemMethodHandlers(handlers, *writes);
        if (auto* preflights = dependencies_.preflightRequests) {
            addPreflightHandlers(handlers, *writes, *preflights);
        }
        if (auto* workspaces = dependencies_.workspaceRequests) {
            addWorkspaceHandlers(handlers, *writes, *workspaces);
        }
        if (auto* temporarySecrets = dependencies_.temporarySecrets) {
            addTemporarySecretHandler(handlers, *writes, *temporarySecrets);
        }
        if (const auto* activity = dependencies_.proxyActivity) {
            addProxyActivityHandler(handlers, *writes, *activity);
        }
    } else if (auto* access = dependencies_.accessRequests) {
        addCreateAccessHandler(handlers, *access, dependencies_.sharedDefaults);
    }
    if (auto* access = dependencies_.accessRequests) {
        addAccessCredentialHandlers(handlers, *access);
    }
    if (auto* grants = dependencies_.grantControl) {
        addGrantControlHandlers(handlers, *grants);
    }
    if (auto* pairings = dependencies_.pairingRequests) {
        addTerminalPairingHandlers(handlers, *pairings);
    }
    return handlers;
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
    } else if (*method == BridgeXPCMethod::ping) {
        // Ping carries no request: it is answered as one of its own type,
        // under a fresh identifier, with no caller to identify.
        BridgeCall ping;
        ping.request.id = platform::Uuid::random();
        ping.request.type = BridgeRequestType::ping;
        if (const auto* handler = handlers_.find(BridgeRequestType::ping, *method)) {
            run(*handler, std::move(ping), reply);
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
    if (request->body && request->body->size() > maximumBodySize(request->type)) {
        replyFailure(request->id, BridgeErrorCode::invalidRequest, std::string(bodyTooLargeMessage), reply);
        return;
    }
    // A further handler of its type takes the place of the families'.
    const auto* further = dependencies_.requestHandlers
                              ? dependencies_.requestHandlers->own(request->type, method.method)
                              : nullptr;
    const auto* handler = further ? further : handlers_.find(request->type, method.method);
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
    run(*handler, BridgeCall{std::move(*request), callerIdentity()}, reply);
}

void XPCRequestHandler::run(const BridgeRequestHandlers::Handler& handler, BridgeCall call,
                            const XPCReply& reply) {
    auto respond = [reply, heapRelease = heapRelease_](BridgeRequestOutcome outcome) {
        sendOutcome(std::move(outcome), reply);
        heapRelease->workEnded();
    };
    if (handler.begin) {
        // The hop to a task costs more than most of these requests; only
        // what may wait takes it.
        if (auto rest = handler.begin(call, respond)) {
            tasks_.run(std::move(rest));
        }
    } else if (handler.executor == BridgeRequestExecutor::task) {
        tasks_.run([&handler, call = std::move(call), respond = std::move(respond)] {
            handler.serve(call, respond);
        });
    } else {
        handler.serve(call, respond);
    }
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
    const auto isApp = [this](const std::optional<CallerIdentity>& caller) {
        return mcpManagerEndpoints_.recognisesApp(caller);
    };
    static constexpr std::string_view registrationRestricted =
        "MCP manager registration is restricted to Quorvel.app";
    const auto caller = callerIdentity();
    const auto connection = platform::XPCConnection::current();
    switch (method) {
    case BridgeXPCMethod::mcpHTTPAuthority: {
        std::optional<MCPHTTPAuthorityCommand> command;
        if (isApp(caller) && data && data->size() <= MCPRequestChecks::maximumAuthorityCommandSize) {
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
        // Answered once written, by the queue's thread: the connection's
        // next report comes in meanwhile and shares the next sync.
        httpActivityWrites_.add({data, caller}, [reply](const auto& refusal) {
            if (refusal) {
                reply(std::nullopt, makeBridgeError(refusal->code, std::string(refusal->message)));
            } else {
                reply(std::nullopt);
            }
        });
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
        if (!connection || !isApp(caller)) {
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
        if (!connection || !isApp(caller)) {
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

BridgeRequestOutcome XPCRequestHandler::status(const BridgeCall& call) const {
    auto payload = pingPayload(dependencies_.sessions.session(call.request.context.sessionScope));
    if (dependencies_.terminalPairingProvider) {
        payload.terminalPairing = dependencies_.terminalPairingProvider(call.request, call.caller);
    }
    return pingOutcome(call.request.id, std::move(payload), "status");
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

BridgeRequestOutcome XPCRequestHandler::pingOutcome(const platform::Uuid& id, BridgePingPayload payload,
                                                    std::string_view methodName) {
    using Contract = BridgeRequestContract<BridgeRequestType::ping>;
    std::string document;
    try {
        document = Contract::encodeReply(BridgeResponseBuilder::success(id, std::move(payload)));
    } catch (const std::exception& error) {
        handlerLog().error("Cannot encode the " + std::string(methodName) + " response: " + error.what());
        return {std::nullopt, BridgeErrorPayload{BridgeErrorCode::invalidRequest,
                                                 "Failed to encode " + std::string(methodName) + " response",
                                                 std::nullopt}};
    }
    BridgeRequestOutcome outcome{SecretBytes(document), std::nullopt};
    platform::secureWipe(document);
    return outcome;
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

} // namespace quorvel
