/*
 * Codes the manager's control request and status payload as JSON and offers one entry point that
 * takes a raw request document. That entry point checks the length, parses, and then hands the
 * value to the request decoder, folding the failures it expects into a single error. The status
 * functions work on JSON values that are already parsed.
 */
#include "KeysteadBridge/MCP/Management/MCPManagerControlPayloads.hpp"

#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "KeysteadWire/Coding/RawValueTable.hpp"
#include "Platform/Files/Json.hpp"

namespace quorvel {

namespace json = platform::json;

namespace {
using RunState = MCPManagerRunState;
// Used in both directions by the two functions below; the texts are document format and must stay
// as they are for existing readers.
constexpr auto runStateNames = rawValueTable<RunState>({{RunState::stopped, "stopped"},
                                                        {RunState::starting, "starting"},
                                                        {RunState::running, "running"},
                                                        {RunState::stopping, "stopping"},
                                                        {RunState::failed, "failed"}});
} // namespace

std::string_view rawValue(MCPManagerRunState state) noexcept {
    return runStateNames.text(state);
}

std::optional<MCPManagerRunState> parseMCPManagerRunState(std::string_view text) noexcept {
    return runStateNames.value(text);
}

MCPManagerControlRequest decodeMCPManagerControlRequest(const json::Json& value) {
    json::requireObject(value, "request");
    // Filled by position, so the order must match the struct. Both members are mandatory: leaving
    // out openPortal is an error, not a false.
    return {json::requireUuid(value, "id"), json::requireBool(value, "openPortal")};
}

json::Json encodeMCPManagerControlRequest(const MCPManagerControlRequest& request) {
    json::Json out = json::Json::object();
    out["id"] = json::uuidValue(request.id);
    out["openPortal"] = request.openPortal;
    return out;
}

MCPManagerStatusPayload decodeMCPManagerStatusPayload(const json::Json& value) {
    json::requireObject(value, "status");
    MCPManagerStatusPayload payload;
    payload.state = json::requireRawValue(value, "state", parseMCPManagerRunState);
    payload.portalURL = json::optionalString(value, "portalURL");
    payload.registryLoaded = json::requireBool(value, "registryLoaded");
    payload.stdioProxyAvailable = json::requireBool(value, "stdioProxyAvailable");
    payload.httpProxyAvailable = json::requireBool(value, "httpProxyAvailable");
    payload.failureCode = json::optionalString(value, "failureCode");
    return payload;
}

json::Json encodeMCPManagerStatusPayload(const MCPManagerStatusPayload& payload) {
    json::Json out = json::Json::object();
    out["state"] = std::string(rawValue(payload.state));
    json::putOptional(out, "portalURL", payload.portalURL);
    out["registryLoaded"] = payload.registryLoaded;
    out["stdioProxyAvailable"] = payload.stdioProxyAvailable;
    out["httpProxyAvailable"] = payload.httpProxyAvailable;
    json::putOptional(out, "failureCode", payload.failureCode);
    return out;
}

MCPManagerControlRequest parseMCPManagerControlRequest(std::string_view document) {
    // Checked before parsing, so an overlong document costs no parsing work. A document of 4095
    // bytes is still accepted; one of 4096 goes straight to the throw.
    if (document.size() <= maximumMCPManagerControlRequestBytes) {
        try {
            if (const std::optional<json::Json> value = json::tryParse(document)) {
                return decodeMCPManagerControlRequest(*value);
            }
        } catch (const json::JsonError&) {
        }
    }
    throw MCPManagementError(MCPManagementError::Case::invalidRequest);
}

} // namespace quorvel
