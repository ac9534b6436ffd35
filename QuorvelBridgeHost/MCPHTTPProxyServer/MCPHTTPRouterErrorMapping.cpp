/*
 * Turns the exceptions of the router's steps into recorded outcomes and JSON-RPC answers. Steps
 * throw through fail() and failCancelled(); the classifiers rethrow a captured exception to learn
 * its type, and failedCall() and endsSessionOfReply() decide from that. It keeps no state.
 */
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPRouterErrorMapping.hpp"

#include "KeysteadBridge/MCP/Common/MCPJSONRPCErrorCodes.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Net/HTTPMessage.hpp"

#include <system_error>

namespace quorvel {

using Outcome = MCPHTTPActivityOutcome;
namespace RPC = mcp_jsonrpc_error;

void MCPHTTPRouterErrorMapping::fail(Failure kind) {
    throw MCPManagementError(kind);
}

void MCPHTTPRouterErrorMapping::failCancelled() {
    throw std::system_error(make_error_code(platform::net::NetError::cancelled));
}

// Rethrowing is how an exception_ptr is inspected, so `failure` must not be null. The code
// compared is the one failCancelled() throws.
bool MCPHTTPRouterErrorMapping::isCancellation(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::system_error& error) {
        return error.code() == make_error_code(platform::net::NetError::cancelled);
    } catch (...) {
        return false;
    }
}

std::optional<MCPHTTPRouterErrorMapping::Failure>
MCPHTTPRouterErrorMapping::managementFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const MCPManagementError& error) {
        return error.kind();
    } catch (...) {
        return std::nullopt;
    }
}

// A null id is left out of the answer instead of being passed on as a JSON null.
MCPHTTPResponse MCPHTTPRouterErrorMapping::refusal(int code, const platform::json::Json& id, Status status) {
    return MCPHTTPResponse::rejection(code,
                                      id.is_null() ? std::nullopt : std::optional<platform::json::Json>(id),
                                      platform::net::code(status));
}

MCPHTTPResponse MCPHTTPRouterErrorMapping::unforeseenFailure() {
    return MCPHTTPResponse::rejection(RPC::upstreamUnavailable, std::nullopt,
                                      platform::net::code(Status::badGateway));
}

// Starts from the defaults, an unavailable upstream that ends the session, and changes only what
// the failure calls for. A denied call gets toolCallRefused and keeps its session, while
// auditUnavailable still closes it.
MCPHTTPRouterErrorMapping::CallFailure
MCPHTTPRouterErrorMapping::failedCall(const std::exception_ptr& failure) {
    CallFailure answer;
    answer.code = RPC::upstreamUnavailable;
    if (const auto kind = managementFailure(failure)) {
        answer.reason = std::string(MCPManagementError(*kind).rawValue());
        if (*kind == Failure::denied || *kind == Failure::stale) {
            answer.outcome = Outcome::denied;
            answer.code = RPC::toolCallRefused;
            answer.closesSession = false;
        } else if (*kind == Failure::auditUnavailable) {
            answer.outcome = Outcome::incomplete;
            answer.code = RPC::auditUnavailable;
        }
    }
    // A cancelled call keeps the upstreamUnavailable code, but its session lives on.
    if (isCancellation(failure)) {
        answer.outcome = Outcome::cancelled;
        answer.closesSession = false;
    }
    return answer;
}

// Stricter than failedCall(): denied and stale end the session here, while a cancellation or an
// unknown exception does not.
bool MCPHTTPRouterErrorMapping::endsSessionOfReply(const std::exception_ptr& failure) {
    const auto kind = managementFailure(failure);
    return kind && (*kind == Failure::invalidRequest || *kind == Failure::denied || *kind == Failure::stale ||
                    *kind == Failure::busy);
}

} // namespace quorvel
