#include "QuorvelBridgeHost/MCP/MCPHTTPAuthorityBlob.hpp"

#include "KeysteadBridge/MCP/MCPManagementError.hpp"

#include <string>
#include <utility>

namespace quorvel {

namespace {

[[noreturn]] void unavailable() {
    throw MCPManagementError(MCPManagementError::Case::unavailable);
}

} // namespace

platform::KeychainQuery MCPHTTPAuthorityBlob::query() {
    platform::KeychainQuery query;
    query.service = std::string(service);
    query.account = std::string(account);
    query.synchronizable = false;
    query.useDataProtectionKeychain = true;
    return query;
}

std::optional<platform::SecretBytes> MCPHTTPAuthorityBlob::read() {
    platform::KeychainItem item;
    const platform::OSStatus status = keychain_.copyMatching(query(), item);
    if (status == platform::errSecItemNotFound) {
        return std::nullopt;
    }
    if (status != platform::errSecSuccess) {
        unavailable();
    }
    return std::move(item.data);
}

void MCPHTTPAuthorityBlob::write(std::span<const std::uint8_t> bytes) {
    platform::OSStatus status = keychain_.update(query(), bytes);
    if (status == platform::errSecItemNotFound) {
        status = keychain_.add(query(), bytes);
    }
    if (status != platform::errSecSuccess) {
        unavailable();
    }
}

} // namespace quorvel
