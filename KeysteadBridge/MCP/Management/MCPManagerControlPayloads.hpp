#pragma once

#include "KeysteadBridge/MCP/Common/MCPClientConfigTypes.hpp"
#include "Platform/Files/JsonFwd.hpp"
#include "Platform/Files/Uuid.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The documents of the manager control interface (start, status, stop,
// restart) and of enrolling one AI client for HTTP access. Compact JSON with
// one key per field; optional fields left out when absent; unknown keys
// ignored. Decoders throw platform::json::JsonError.
namespace quorvel {

enum class MCPManagerRunState { stopped, starting, running, stopping, failed };
std::string_view rawValue(MCPManagerRunState state) noexcept;
std::optional<MCPManagerRunState> parseMCPManagerRunState(std::string_view text) noexcept;

struct MCPManagerControlRequest {
    platform::Uuid id;
    bool openPortal = false;
    friend bool operator==(const MCPManagerControlRequest&, const MCPManagerControlRequest&) = default;
};

struct MCPManagerStatusPayload {
    MCPManagerRunState state = MCPManagerRunState::stopped;
    std::optional<std::string> portalURL;
    bool registryLoaded = false;
    bool stdioProxyAvailable = true;
    bool httpProxyAvailable = false;
    std::optional<std::string> failureCode;
    friend bool operator==(const MCPManagerStatusPayload&, const MCPManagerStatusPayload&) = default;
};

// The control service refuses longer requests.
inline constexpr std::size_t maximumMCPManagerControlRequestBytes = 4095;

MCPManagerControlRequest decodeMCPManagerControlRequest(const platform::json::Json& value);
platform::json::Json encodeMCPManagerControlRequest(const MCPManagerControlRequest& request);
MCPManagerStatusPayload decodeMCPManagerStatusPayload(const platform::json::Json& value);
platform::json::Json encodeMCPManagerStatusPayload(const MCPManagerStatusPayload& payload);

// A whole request document as the control service takes it: longer than the
// maximum, unparsable or undecodable fails with MCPManagementError
// invalidRequest.
MCPManagerControlRequest parseMCPManagerControlRequest(std::string_view document);

} // namespace quorvel
