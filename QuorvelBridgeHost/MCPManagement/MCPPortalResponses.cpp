/*
 * Builds the portal's JSON answers. The public builders all end in jsonResponse, which adds the
 * reason phrase and the content type, so callers choose only a status and a body or code. Standard
 * exceptions thrown while a body is encoded are absorbed here.
 */
#include "QuorvelBridgeHost/MCPManagement/MCPPortalResponses.hpp"

#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "Platform/Files/Json.hpp"

namespace quorvel::mcpportal {

namespace json = platform::json;

namespace {

std::string reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 413:
        return "Payload Too Large";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Unknown";
    }
}

MCPPortalResponse jsonResponse(int status, std::string body) {
    return MCPPortalResponse{
        {status, reasonPhrase(status)}, {{"Content-Type", std::string(jsonContentType)}}, std::move(body)};
}

} // namespace

// The status survives a failed dump: a 403 whose body cannot be written still goes out as a 403.
MCPPortalResponse fixedResponse(int status, const json::Json& body) {
    std::string text;
    try {
        text = json::dump(body);
    } catch (const std::exception&) {
        text.clear();
    }
    return jsonResponse(status, std::move(text));
}

MCPPortalResponse codeResponse(int status, std::string_view code) {
    json::Json body = json::Json::object();
    body["code"] = std::string(code);
    return fixedResponse(status, body);
}

// The cast looks at the dynamic type, so a management error caught as std::exception keeps its own
// code, while the text of other exceptions stays out of the answer.
MCPPortalResponse managementErrorResponse(const std::exception& failure) {
    const auto* management = dynamic_cast<const MCPManagementError*>(&failure);
    const MCPManagementError error =
        management != nullptr ? *management : MCPManagementError(MCPManagementError::Case::invalidRequest);
    json::Json body = json::Json::object();
    body["code"] = std::string(error.rawValue());
    body["message"] = std::string(error.description());
    return fixedResponse(400, body);
}

// The callback runs inside the try and before the return, so callers may capture locals by
// reference.
MCPPortalResponse typedResponse(const std::function<json::Json()>& encode) {
    try {
        return jsonResponse(200, json::dump(encode()));
    } catch (const std::exception&) {
        return codeResponse(500, "encodingFailed");
    }
}

} // namespace quorvel::mcpportal
