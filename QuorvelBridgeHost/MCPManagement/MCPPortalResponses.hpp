#pragma once

#include "QuorvelBridgeHost/MCPManagement/MCPPortalRequest.hpp"

#include "Platform/Files/JsonFwd.hpp"

#include <exception>
#include <functional>
#include <string_view>

// The portal's JSON answers: compact objects with sorted keys.
namespace quorvel::mcpportal {

inline constexpr std::string_view jsonContentType = "application/json; charset=utf-8";

// A fixed object; an empty body if it cannot be written.
MCPPortalResponse fixedResponse(int status, const platform::json::Json& body);
// {"code":...}
MCPPortalResponse codeResponse(int status, std::string_view code);
// 400 with the code and text of the management error, or of
// invalidRequest for any other failure.
MCPPortalResponse managementErrorResponse(const std::exception& failure);
// 200 with a typed record, or 500 "encodingFailed" when it cannot be encoded.
MCPPortalResponse typedResponse(const std::function<platform::json::Json()>& encode);

} // namespace quorvel::mcpportal
