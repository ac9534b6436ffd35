/*
 * Runs the control calls against the manager runtime and translates results and failures to and
 * from XPC errors. A selector is first mapped to a call, then handle parses the request, checks
 * the conditions for starting, acts on the runtime and answers with its status. Failures are
 * thrown inside handle and turned into error objects at its end, while readError does the reverse
 * for the receiving side.
 */
#include "Quorvel/MCPManager/MCPManagerControlService.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Log/Log.hpp"

#include "QuorvelBridgeHost/MCPManager/MCPManagerRuntime.hpp"

#include <exception>
#include <utility>

namespace quorvel {

namespace {

const platform::Log& controlLog() {
    static const platform::Log log("MCPManager");
    return log;
}

// A management failure as its caller should hear it.
struct Refusal {
    MCPManagementError error;
    std::optional<std::string> message;
};

} // namespace

MCPManagerControlService::MCPManagerControlService(MCPManagerRuntimeControl& runtime, Conditions conditions)
    : runtime_(runtime), conditions_(std::move(conditions)) {}

std::optional<MCPManagerControlService::Call>
MCPManagerControlService::callForSelector(std::string_view selector) noexcept {
    // The match is exact, colons included: "start" without them gives no call.
    if (selector == "start::") {
        return Call::start;
    }
    if (selector == "status::") {
        return Call::status;
    }
    if (selector == "stop::") {
        return Call::stop;
    }
    if (selector == "restart::") {
        return Call::restart;
    }
    return std::nullopt;
}

platform::XPCError MCPManagerControlService::errorObject(const MCPManagementError& error,
                                                         std::optional<std::string> message) {
    return platform::XPCError{std::string(errorDomain),
                              error.number(),
                              {{std::string(platform::XPCError::localizedDescriptionKey),
                                message.value_or(std::string(error.description()))}}};
}

std::optional<std::pair<MCPManagementError, std::string>>
MCPManagerControlService::readError(const platform::XPCError& error) {
    // The range is checked before the cast and the dereference below, so a code equal to caseCount
    // or a negative one yields nothing, as does an error from another domain.
    if (error.domain != errorDomain || error.code < 0 ||
        error.code >= static_cast<std::int64_t>(MCPManagementError::caseCount)) {
        return std::nullopt;
    }
    const auto kind = *MCPManagementError::fromNumber(static_cast<int>(error.code));
    return std::pair{kind, error.localizedDescription().value_or(std::string(kind.description()))};
}

platform::XPCResult MCPManagerControlService::handle(Call call,
                                                     const std::optional<platform::SecretBytes>& request) {
    using Case = MCPManagementError::Case;
    try {
        // Even stop and status need a request that parses; a bad one fails before the runtime is
        // touched.
        if (!request) {
            throw MCPManagementError(Case::invalidRequest);
        }
        const auto decoded = parseMCPManagerControlRequest(
            std::string_view(reinterpret_cast<const char*>(request->data()), request->size()));
        switch (call) {
        case Call::start:
        case Call::restart: {
            // Only start and restart pass these gates, so stop and status still work while access
            // is off or the app is locked. A condition that was not supplied counts as not met.
            if (!conditions_.accessEnabled || !conditions_.accessEnabled()) {
                throw MCPManagementError(Case::mcpAccessDisabled);
            }
            if (!conditions_.unlocked || !conditions_.unlocked()) {
                throw Refusal{MCPManagementError(Case::denied), std::string(lockedMessage)};
            }
            const std::string link = call == Call::start ? runtime_.start() : runtime_.restart();
            // The portal opens only if the runtime gave a link, the request asked for it and a way
            // to open it was supplied; otherwise the call still succeeds.
            if (!link.empty() && decoded.openPortal && conditions_.openPortal) {
                conditions_.openPortal(link);
            }
            break;
        }
        case Call::stop:
            runtime_.stop();
            break;
        case Call::status:
            break;
        }
        // Read after the action, so a start answers with the state it led to. It stays inside the
        // try, so a failure here also becomes an error reply.
        return {platform::SecretBytes(platform::json::dump(encodeMCPManagerStatusPayload(runtime_.status()))),
                std::nullopt};
    } catch (const Refusal& refusal) {
        return {std::nullopt, errorObject(refusal.error, refusal.message)};
    } catch (const MCPManagerPortInUse& taken) {
        // The caller can do something about a port another program holds.
        controlLog().error(std::string("The MCP manager cannot start: ") + taken.what());
        return {std::nullopt, errorObject(MCPManagementError(Case::unavailable),
                                          mcpManagementUnavailableBecause(taken.what()))};
    } catch (const MCPManagementError& error) {
        return {std::nullopt, errorObject(error)};
    } catch (const std::exception& error) {
        // Said only in the log: the caller learns the management error.
        controlLog().error(std::string("An MCP manager control call failed: ") + error.what());
        return {std::nullopt, errorObject(MCPManagementError(Case::unavailable))};
    }
}

} // namespace quorvel
