#pragma once

#include "Platform/Files/Json.hpp"
#include "Platform/Net/HTTPStatus.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPMessages.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The bytes, headers and JSON-RPC answers the proxy router's parts share.
namespace quorvel::mcp_http_router {

inline constexpr std::string_view kOfferedVersion = "2025-11-25";

// The protocol versions the proxy speaks with a client and an upstream.
bool isAcceptedVersion(std::string_view version);

std::string_view textOf(const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> bytesOf(std::string_view text);

std::vector<std::string_view> headerValues(const MCPHTTPHeaders& headers, std::string_view name);

// A JSON-RPC id as the text that keys the calls of a session: a number as
// its digits, a string as itself.
std::string requestKey(const platform::json::Json& id);

MCPHTTPResponse jsonAnswer(const platform::json::Json& body, MCPHTTPHeaders headers = {});
MCPHTTPResponse emptyAnswer(platform::net::HTTPStatus status, MCPHTTPHeaders headers = {});
platform::json::Json resultAnswer(const platform::json::Json& id, platform::json::Json result);

} // namespace quorvel::mcp_http_router
