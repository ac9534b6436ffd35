#include "KeysteadBridge/MCP/MCPManagerEndpoint.hpp"

#include "Platform/XPC/XPCServiceSocket.hpp"

namespace quorvel {

platform::SecretBytes MCPManagerEndpoint::encoded() const {
    return platform::SecretBytes(serviceName);
}

std::optional<MCPManagerEndpoint>
MCPManagerEndpoint::decode(const std::optional<platform::SecretBytes>& data) {
    if (!data) {
        return std::nullopt;
    }
    std::string name(reinterpret_cast<const char*>(data->data()), data->size());
    if (!platform::XPCServiceSocket::isValidServiceName(name)) {
        return std::nullopt;
    }
    return MCPManagerEndpoint{std::move(name)};
}

} // namespace quorvel
