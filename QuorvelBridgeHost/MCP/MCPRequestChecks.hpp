#pragma once

#include "KeysteadBridge/MCP/Management/MCPAuditEvents.hpp"
#include "KeysteadBridge/MCP/Management/MCPRegistrySnapshot.hpp"

#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// What the bridge checks of the MCP records the app sends before it hands
// them on. The records travel as JSON with plain coders; an oversized input
// is refused before anything reads it.
namespace quorvel::MCPRequestChecks {

inline constexpr std::size_t maximumAuthorityCommandSize = 1048576;
inline constexpr std::size_t maximumActivityEventSize = 65536;
inline constexpr std::size_t maximumToolNameLength = 128;

// The tool-call event `data` holds, its dates in seconds since 2001; none
// when it does not decode or its "toolName" is not text that sanitising
// leaves unchanged.
std::optional<MCPHTTPActivityEvent> httpActivityEvent(const std::optional<platform::SecretBytes>& data);
// The management journal event `data` holds; none when it is no object
// with the event's required keys.
std::optional<MCPManagementAuditEvent> managementAuditEvent(const std::optional<platform::SecretBytes>& data);

// The field trimmed of white space; none when empty, holding a control
// character or longer than maximumToolNameLength characters.
std::optional<std::string> sanitizedField(std::string_view text);

// The authority reply that only says it failed, with the error's case name.
std::string failedAuthorityReply(std::string_view failure);

} // namespace quorvel::MCPRequestChecks
