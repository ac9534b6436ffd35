#include "Platform/XPC/XPCError.hpp"

namespace quorvel::platform {

std::optional<std::string> XPCError::localizedDescription() const {
    const auto entry = userInfo.find(std::string(localizedDescriptionKey));
    if (entry == userInfo.end()) {
        return std::nullopt;
    }
    return entry->second;
}

XPCError makeXPCError(XPCErrorCode code, std::string description) {
    XPCError error;
    error.domain = std::string(xpcErrorDomain);
    error.code = static_cast<std::int64_t>(code);
    error.userInfo.emplace(std::string(XPCError::localizedDescriptionKey), std::move(description));
    return error;
}

bool isXPCError(const XPCError& error, XPCErrorCode code) noexcept {
    return error.domain == xpcErrorDomain && error.code == static_cast<std::int64_t>(code);
}

} // namespace quorvel::platform
