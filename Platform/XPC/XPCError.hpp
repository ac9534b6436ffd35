#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::platform {

// The error of a reply: what a handler answers with, or what the layer
// reports when the call could not complete. User info keys and values are
// text; the localized description travels under localizedDescriptionKey.
struct XPCError {
    static constexpr std::string_view localizedDescriptionKey = "NSLocalizedDescription";

    std::string domain;
    std::int64_t code = 0;
    std::map<std::string, std::string> userInfo;

    std::optional<std::string> localizedDescription() const;

    friend bool operator==(const XPCError&, const XPCError&) = default;
};

// Failures the layer itself reports, in the domain xpcErrorDomain.
inline constexpr std::string_view xpcErrorDomain = "app.quorvel.xpc";

enum class XPCErrorCode : std::int64_t {
    // The other end went away after the connection was established; a
    // connection to a service makes a new connection on its next call.
    connectionInterrupted = 1,
    // The connection was ended for good: invalidated by either side, refused
    // by the service, impossible to establish, or broken by a malformed
    // message. It carries no further calls.
    connectionInvalidated = 2,
    // The handler let go of the call without replying.
    replyInvalid = 3,
    // The message exceeds the frame size cap; nothing was sent.
    messageTooLarge = 4,
    // The method is not in the remote interface, takes a data argument that
    // was not given or was given one it does not take, or the connection has
    // not been resumed.
    invalidCall = 5,
};

XPCError makeXPCError(XPCErrorCode code, std::string description);
// Whether `error` is the layer's own error with `code`.
bool isXPCError(const XPCError& error, XPCErrorCode code) noexcept;

} // namespace quorvel::platform
