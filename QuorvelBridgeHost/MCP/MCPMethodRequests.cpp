/*
 * Routes each MCP method call to the endpoint registry, the audit requests or the HTTP authority.
 * serve either deals with the call itself and returns an empty function, or returns the rest of an
 * authority command as work that answers later. An authority command is first tried on the calling
 * thread, and becomes such work when it would wait or when the authority is not built yet. The
 * authority is shared between threads and built once, under a mutex.
 */
#include "QuorvelBridgeHost/MCP/MCPMethodRequests.hpp"

#include "QuorvelBridgeHost/MCP/MCPRequestChecks.hpp"
#include "QuorvelBridgeHost/Replies/DocumentReply.hpp"

#include "KeysteadBridge/Settings/BridgeSettings.hpp"

#include "Platform/Log/Log.hpp"

#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace quorvel {

using platform::SecretBytes;
using platform::XPCReply;

namespace {

// Constructed on the first call; the language runs that construction once even when several
// threads arrive together.
const platform::Log& methodsLog() {
    static const platform::Log log("XPCRequestHandler");
    return log;
}

platform::XPCError bridgeError(BridgeErrorCode code, std::string message) {
    return BridgeTransportError::make(code, std::move(message));
}

// Sends an authority command's answer, and wipes the secrets it carried.
void sendAuthorityReply(MCPHTTPAuthorityReply answer, const XPCReply& reply);

} // namespace

// The later members read from dependencies_ and not from the parameter, which is moved from by
// then, so dependencies_ must stay declared before them. Both audit requests get the same isApp
// test that the registry's clients carry.
MCPMethodRequests::MCPMethodRequests(Dependencies dependencies)
    : dependencies_(std::move(dependencies)), mcpManagerEndpoints_(dependencies_.mcpManagerClients),
      managementAudit_({dependencies_.auditLogger, dependencies_.mcpManagerClients.isApp}),
      httpActivityAudit_({dependencies_.auditLogger, dependencies_.mcpManagerClients.isApp}) {}

std::function<void()> MCPMethodRequests::serve(BridgeXPCMethod method, const std::optional<SecretBytes>& data,
                                               const std::optional<CallerIdentity>& caller,
                                               const XPCReply& reply) {
    using Registry = MCPManagerEndpointRegistry;
    // Asks the registry who the app is, so that the authority, registration and clearing share one
    // answer.
    const auto isApp = [this](const std::optional<CallerIdentity>& who) {
        return mcpManagerEndpoints_.recognisesApp(who);
    };
    static constexpr std::string_view registrationRestricted =
        "MCP manager registration is restricted to Quorvel.app";
    // Registration and clearing need this connection's identifier, so both refuse a call that has
    // no current connection.
    const auto connection = platform::XPCConnection::current();
    switch (method) {
    case BridgeXPCMethod::mcpHTTPAuthority: {
        // Parsing comes after the caller and size tests, so bytes from another caller are never
        // parsed here. A command of exactly the maximum size is still accepted. Whichever test
        // leaves the command empty, the reply is the same policyDenied.
        std::optional<MCPHTTPAuthorityCommand> command;
        if (isApp(caller) && data && data->size() <= MCPRequestChecks::maximumAuthorityCommandSize) {
            command = parseMCPHTTPAuthorityCommand(data->view());
        }
        if (!command) {
            reply(std::nullopt,
                  bridgeError(BridgeErrorCode::policyDenied, "HTTP authority is restricted to Quorvel.app"));
            return {};
        }
        // Must come before any use of httpAuthority, which dereferences the sources without
        // checking that they exist.
        if (!dependencies_.mcpHTTPAuthority) {
            // This bridge keeps no MCP HTTP authority: every command fails
            // as one whose authority cannot serve it.
            replyWithDocument(reply, MCPRequestChecks::failedAuthorityReply("unavailable"));
            return {};
        }
        // The hop to a task costs more than a command that waits for
        // nothing; only what may wait (a lock, a person, the vault) takes it.
        if (auto answer = answerWithoutWaiting(*command)) {
            sendAuthorityReply(std::move(*answer), reply);
            return {};
        }
        // The work outlives this call, so it owns the command and a copy of reply. It holds a bare
        // this, so the object must live until the work has run.
        return [this, command = std::move(*command), reply] { runAuthorityCommand(command, reply); };
    }
    case BridgeXPCMethod::mcpHTTPRecordActivity:
        // Answered once written, by the queue's thread: the connection's
        // next report comes in meanwhile and shares the next sync.
        httpActivityWrites_.add({data, caller}, [reply](const auto& refusal) {
            if (refusal) {
                reply(std::nullopt, bridgeError(refusal->code, std::string(refusal->message)));
            } else {
                reply(std::nullopt);
            }
        });
        return {};
    case BridgeXPCMethod::mcpManagementRecordActivity:
        // Recorded on this thread, unlike the HTTP report above. An empty result means there was
        // no refusal, and the caller then gets a reply without a document or an error.
        if (const auto refusal = managementAudit_.record(data, caller)) {
            reply(std::nullopt, bridgeError(refusal->code, std::string(refusal->message)));
        } else {
            reply(std::nullopt);
        }
        return {};
    case BridgeXPCMethod::registerMCPManagerEndpoint: {
        // Decoded first but judged second: a caller other than the app is told policyDenied even
        // when its endpoint is malformed too.
        const auto endpoint = MCPManagerEndpoint::decode(data);
        if (!connection || !isApp(caller)) {
            reply(std::nullopt,
                  bridgeError(BridgeErrorCode::policyDenied, std::string(registrationRestricted)));
            return {};
        }
        if (!endpoint) {
            reply(std::nullopt, bridgeError(BridgeErrorCode::invalidRequest, "Invalid MCP manager endpoint"));
            return {};
        }
        // The connection's identifier goes in with the endpoint, since it is the key by which
        // clearing and the end of the connection remove it.
        mcpManagerEndpoints_.registerEndpoint(*endpoint, caller, connection->identifier());
        reply(std::nullopt);
        return {};
    }
    case BridgeXPCMethod::mcpManagerEndpoint: {
        // Starts as unauthorized so that a look-up without an endpoint is refused as policyDenied
        // unless the registry says the manager is unavailable.
        Registry::Error error = Registry::Error::unauthorized;
        const auto endpoint = mcpManagerEndpoints_.endpoint(
            caller, BridgeSettings::isCLIAccessEnabled(dependencies_.sharedDefaults), error);
        if (endpoint) {
            reply(endpoint->encoded());
        } else if (error == Registry::Error::unavailable) {
            reply(std::nullopt,
                  bridgeError(BridgeErrorCode::appUnavailable, "Quorvel MCP Manager is not running"));
        } else {
            reply(std::nullopt,
                  bridgeError(BridgeErrorCode::policyDenied,
                              "MCP manager access is restricted to Quorvel.app and the Quorvel CLI"));
        }
        return {};
    }
    case BridgeXPCMethod::clearMCPManagerEndpoint:
        if (!connection || !isApp(caller)) {
            reply(std::nullopt,
                  bridgeError(BridgeErrorCode::policyDenied, std::string(registrationRestricted)));
            return {};
        }
        mcpManagerEndpoints_.clear(connection->identifier());
        reply(std::nullopt);
        return {};
    default:
        // Registered for the methods above only.
        return {};
    }
}

// Passes the same kind of identifier as the clear method does, which covers an app that goes away
// without clearing its endpoint.
void MCPMethodRequests::connectionEnded(std::uint64_t connectionIdentifier) {
    mcpManagerEndpoints_.clear(connectionIdentifier);
}

// The lock is held while building, so commands that arrive together wait and share one authority.
// If building throws, the pointer stays null and the next command tries again. The returned
// reference stays valid after the lock is released because a built authority is not replaced.
MCPHTTPAuthority& MCPMethodRequests::httpAuthority() {
    const std::lock_guard lock(httpAuthorityMutex_);
    if (!httpAuthority_) {
        httpAuthority_ = MCPHTTPAuthorityHookup::make(
            *dependencies_.mcpHTTPAuthority, dependencies_.sharedDefaults, dependencies_.auditLogger);
    }
    return *httpAuthority_;
}

void MCPMethodRequests::runAuthorityCommand(const MCPHTTPAuthorityCommand& command, const XPCReply& reply) {
    MCPHTTPAuthorityReply answer;
    // Building the authority is inside the try as well, so a failure there is answered as an error
    // reply just like a failed command.
    try {
        answer = httpAuthority().apply(command);
    } catch (const std::exception& failure) {
        answer = MCPHTTPAuthorityReply::error(failure);
    }
    sendAuthorityReply(std::move(answer), reply);
}

std::optional<MCPHTTPAuthorityReply>
MCPMethodRequests::answerWithoutWaiting(const MCPHTTPAuthorityCommand& command) {
    // Only the pointer is read under the lock; the command itself runs outside it and so does not
    // hold up other callers. A null pointer sends the command to the task, where httpAuthority
    // builds the authority.
    MCPHTTPAuthority* authority = nullptr;
    {
        const std::lock_guard lock(httpAuthorityMutex_);
        authority = httpAuthority_.get();
    }
    if (authority == nullptr) {
        return std::nullopt;
    }
    try {
        return authority->applyWithoutWaiting(command);
    } catch (const std::exception& failure) {
        // An exception counts as the answer. Returning none instead would make serve run the
        // failed command a second time as a task.
        return MCPHTTPAuthorityReply::error(failure);
    }
}

namespace {

// Takes the answer by value so that it owns the strings it wipes. The order matters: the document
// is made first, because wiping earlier would put the wiped values into it.
void sendAuthorityReply(MCPHTTPAuthorityReply answer, const XPCReply& reply) {
    // Neither the command nor its reply is logged: they carry bearer
    // tokens and lease secrets.
    std::string document;
    try {
        document = serializeMCPHTTPAuthorityReply(answer);
    } catch (const std::exception&) {
        // The fallback is a plain error with nothing of the original answer in it. If even that
        // cannot be encoded, an empty reply still ends the call, so the caller is not left
        // waiting.
        try {
            document = serializeMCPHTTPAuthorityReply(
                MCPHTTPAuthorityReply::error(MCPManagementError(MCPManagementError::Case::unavailable)));
        } catch (const std::exception&) {
            methodsLog().error("Cannot encode an MCP HTTP authority reply");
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
        // Bound by reference so that the stored value is wiped and not a copy; the header names
        // are left as they are.
        for (auto& [name, value] : answer.lease->headers) {
            platform::secureWipe(value);
        }
        for (std::string& secret : answer.lease->secrets) {
            platform::secureWipe(secret);
        }
    }
    replyWithDocument(reply, std::move(document));
}

} // namespace

void addMCPMethodHandlers(BridgeRequestHandlers& handlers, MCPMethodRequests& methods) {
    // The handlers keep a reference to methods, which must outlive them, and a copy of each loop
    // value. A method added to the array also needs its own case in serve, because the default
    // case returns without calling reply.
    for (const auto method : MCPMethodRequests::methods) {
        handlers.serveMethod(method, [&methods, method](const std::optional<SecretBytes>& data,
                                                        const std::optional<CallerIdentity>& caller,
                                                        const XPCReply& reply) {
            return methods.serve(method, data, caller, reply);
        });
    }
    handlers.onConnectionEnded(
        [&methods](std::uint64_t connectionIdentifier) { methods.connectionEnded(connectionIdentifier); });
}

} // namespace quorvel
