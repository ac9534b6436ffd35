/*
 * Answers ping, status and auditVerify from the dependencies it was given. Ping and status share
 * one path: pingPayload gathers the session, install and settings, and pingOutcome encodes the
 * result, so a field added to the payload reaches both. They differ in which session they look up
 * and in the pairing that status adds. AuditVerify goes to AuditVerifyRequest instead.
 */
#include "QuorvelBridgeHost/Handler/BridgeStatusRequests.hpp"

#include "QuorvelBridgeHost/Handler/AuditVerifyRequest.hpp"

#include "KeysteadBridge/MCP/Management/MCPAccessSettings.hpp"
#include "KeysteadBridge/Settings/BridgeSettings.hpp"
#include "KeysteadWire/Contract/BridgeRequestContract.hpp"
#include "KeysteadWire/Envelope/BridgeResponseBuilder.hpp"

#include "Platform/Log/Log.hpp"

#include <exception>
#include <filesystem>
#include <utility>

namespace quorvel {

namespace {

const platform::Log& statusLog() {
    static const platform::Log log("XPCRequestHandler");
    return log;
}

} // namespace

// Reports the current session, as there is no request whose context could name a scope; status
// looks up the session of the caller's scope, so the two can differ.
BridgeRequestOutcome BridgeStatusRequests::ping(const platform::Uuid& id) const {
    return pingOutcome(id, pingPayload(dependencies_.sessions.currentSession()), "ping");
}

BridgeRequestOutcome BridgeStatusRequests::status(const BridgeCall& call) const {
    auto payload = pingPayload(dependencies_.sessions.session(call.request.context.sessionScope));
    if (dependencies_.terminalPairingProvider) {
        payload.terminalPairing = dependencies_.terminalPairingProvider(call.request, call.caller);
    }
    return pingOutcome(call.request.id, std::move(payload), "status");
}

BridgeRequestOutcome BridgeStatusRequests::auditVerify(const BridgeCall& call) const {
    // The lambda holds `this`, which is enough because the request object is used and gone before
    // this method returns.
    const AuditVerifyRequest request([this] { return dependencies_.auditLogger.verification(); });
    return request.handle(call.request);
}

BridgePingPayload BridgeStatusRequests::pingPayload(const std::optional<BridgeSession>& session) const {
    BridgePingPayload payload;
    payload.protocolVersion = std::string(protocolVersion);
    payload.appVersion = dependencies_.appVersion;
    const auto cliPath = std::filesystem::path(dependencies_.appBundlePath) / bundledCLIRelativePath;
    std::error_code error;
    // An empty install path is ruled out first: joined to the relative path it would give plain
    // "bin/quorvel", looked up in the working directory. The error_code overload makes a failed
    // lookup count as absent instead of throwing.
    if (!dependencies_.appBundlePath.empty() && std::filesystem::exists(cliPath, error)) {
        payload.bundledCLIPath = cliPath.string();
    }
    payload.sessionActive = session.has_value();
    if (session) {
        payload.sessionExpiresAt = session->expiresAt();
    }
    // Both switches are read anew for each payload, so an answer shows the settings as they are at
    // that moment.
    payload.cliAccessEnabled = BridgeSettings::isCLIAccessEnabled(dependencies_.sharedDefaults);
    payload.mcpAccessEnabled = MCPAccessSettings::isEnabled(dependencies_.sharedDefaults);
    return payload;
}

BridgeRequestOutcome BridgeStatusRequests::pingOutcome(const platform::Uuid& id, BridgePingPayload payload,
                                                       std::string_view methodName) {
    using Contract = BridgeRequestContract<BridgeRequestType::ping>;
    std::string document;
    try {
        // Status is encoded by ping's contract too; methodName only changes the texts of a
        // failure, which goes out as a transport error without a response.
        document = Contract::encodeReply(BridgeResponseBuilder::success(id, std::move(payload)));
    } catch (const std::exception& error) {
        statusLog().error("Cannot encode the " + std::string(methodName) + " response: " + error.what());
        return {std::nullopt, BridgeErrorPayload{BridgeErrorCode::invalidRequest,
                                                 "Failed to encode " + std::string(methodName) + " response",
                                                 std::nullopt}};
    }
    // The outcome must be built before the wipe, which clears the plain text left in the local
    // string.
    BridgeRequestOutcome outcome{platform::SecretBytes(document), std::nullopt};
    platform::secureWipe(document);
    return outcome;
}

// The handlers keep a reference to `status`, so it must outlive them.
void addStatusHandlers(BridgeRequestHandlers& handlers, const BridgeStatusRequests& status) {
    using Type = BridgeRequestType;
    using Respond = BridgeRequestHandlers::Respond;
    handlers.serve<Type::ping>(
        [&status](const BridgeCall& call, const Respond& respond) { respond(status.ping(call.request.id)); },
        BridgeRequestHandlers::ownMethod());
    handlers.serve<Type::status>(
        [&status](const BridgeCall& call, const Respond& respond) { respond(status.status(call)); },
        BridgeRequestHandlers::ownMethod());
    handlers.serve<Type::auditVerify>(
        [&status](const BridgeCall& call, const Respond& respond) { respond(status.auditVerify(call)); },
        BridgeRequestHandlers::ownMethod());
}

} // namespace quorvel
