/*
 * Turns protocol values into the forms that requests and answers carry: bytes to text and back,
 * header fields to value lists, JSON-RPC ids to map keys, JSON bodies to HTTP responses. The
 * functions keep no state, so they can be called in any order. A JSON-RPC reply takes two steps:
 * resultAnswer wraps the result, then jsonAnswer writes it out.
 */
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPRouterJSON.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace quorvel::mcp_http_router {

using platform::json::Json;
using Status = platform::net::HTTPStatus;

namespace {

constexpr std::array<std::string_view, 3> kAcceptedVersions = {"2025-11-25", "2025-06-18", "2025-03-26"};

} // namespace

bool isAcceptedVersion(std::string_view version) {
    return std::find(kAcceptedVersions.begin(), kAcceptedVersions.end(), version) != kAcceptedVersions.end();
}

// The view borrows the vector's memory, so it is valid only while the vector lives and is not
// resized.
std::string_view textOf(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::vector<std::uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

// Repeated fields each give a value, in header order, and none gives an empty list. The views
// point into `headers`, which must outlive them.
std::vector<std::string_view> headerValues(const MCPHTTPHeaders& headers, std::string_view name) {
    std::vector<std::string_view> values;
    for (const auto& [field, value] : headers) {
        if (platform::net::equalsIgnoringCase(field, name)) {
            values.emplace_back(value);
        }
    }
    return values;
}

std::string requestKey(const Json& id) {
    if (id.is_string()) {
        const auto& text = id.get_ref<const platform::json::JsonString&>();
        return {text.begin(), text.end()};
    }
    if (id.is_number_integer()) {
        return std::to_string(id.get<std::int64_t>());
    }
    if (id.is_number_unsigned()) {
        return std::to_string(id.get<std::uint64_t>());
    }
    // Other ids are keyed by their JSON text: null becomes "null".
    return platform::json::dump(id);
}

MCPHTTPResponse jsonAnswer(const Json& body, MCPHTTPHeaders headers) {
    MCPHTTPResponse response;
    response.status = platform::net::code(Status::ok);
    response.headers = {{"Content-Type", "application/json"}};
    // Appended after the content type, so a caller's header never replaces it.
    response.headers.insert(response.headers.end(), headers.begin(), headers.end());
    response.body = bytesOf(platform::json::dump(body));
    return response;
}

MCPHTTPResponse emptyAnswer(Status status, MCPHTTPHeaders headers) {
    MCPHTTPResponse response;
    response.status = platform::net::code(status);
    response.headers = std::move(headers);
    return response;
}

Json resultAnswer(const Json& id, Json result) {
    return Json::object({{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}});
}

} // namespace quorvel::mcp_http_router
