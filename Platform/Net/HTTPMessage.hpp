#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

// The parts of HTTP/1.1 messages as the loopback servers and the upstream
// client hand them around. Header lists keep the order and the repeats of
// the wire; names compare without regard to case.
namespace quorvel::platform::net {

using HTTPHeader = std::pair<std::string, std::string>;
using HTTPHeaders = std::vector<HTTPHeader>;

// ASCII case-insensitive equality, the comparison of header names.
bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept;
// The value of the first header named `name`, if any.
std::optional<std::string_view> headerValue(const HTTPHeaders& headers, std::string_view name);

struct HTTPRequestHead {
    std::string method;
    std::string target;
    int versionMajor = 1;
    int versionMinor = 1;
    HTTPHeaders headers;
};

struct HTTPResponseHead {
    int status = 200;
    HTTPHeaders headers;
};

// The standard reason phrase of a status code; "Unknown" for codes without
// one.
std::string_view reasonPhrase(int status) noexcept;

// Routine outcomes of network work, reported as std::error_code.
enum class NetError {
    malformedMessage = 1, // the peer's bytes are not HTTP/1.1 we accept
    messageTooLarge,      // a target, header block or body over its limit
    connectionClosed,     // the connection is gone
    writeStalled,         // a write made no progress for the stall limit
    idleTimedOut,         // nothing arrived for the idle time-out
    transferTimedOut,     // the whole exchange took longer than its limit
    cancelled,            // the work was cancelled by its owner
    unsupportedAddress,   // not a literal loopback address of plain HTTP
    unsupportedEncoding,  // a reply with a content coding we do not read
};

const std::error_category& netErrorCategory() noexcept;
std::error_code make_error_code(NetError error) noexcept;

} // namespace quorvel::platform::net

template <>
struct std::is_error_code_enum<quorvel::platform::net::NetError> : std::true_type {};
