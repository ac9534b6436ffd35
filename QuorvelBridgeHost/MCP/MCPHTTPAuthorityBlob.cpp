/*
 * Keeps the authority's record in one keychain item, which both read and write find through the
 * same query. An absent item is no failure for read: it returns none, and any other status but
 * success becomes the thrown error.
 */
#include "QuorvelBridgeHost/MCP/MCPHTTPAuthorityBlob.hpp"

#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"

namespace quorvel {

namespace {

[[noreturn]] void unavailable() {
    throw MCPManagementError(MCPManagementError::Case::unavailable);
}

} // namespace

platform::KeychainQuery MCPHTTPAuthorityBlob::query() {
    return platform::deviceLocalQuery(service, account);
}

std::optional<platform::SecretBytes> MCPHTTPAuthorityBlob::read() {
    std::optional<platform::SecretBytes> data;
    if (platform::copyDataIfPresent(keychain_, query(), data) != platform::errSecSuccess) {
        unavailable();
    }
    return data;
}

void MCPHTTPAuthorityBlob::write(std::span<const std::uint8_t> bytes) {
    platform::OSStatus status = keychain_.update(query(), bytes);
    // Only a missing item leads to an add; a failed update of an existing one goes straight to the
    // check below.
    if (status == platform::errSecItemNotFound) {
        status = keychain_.add(query(), bytes);
    }
    if (status != platform::errSecSuccess) {
        unavailable();
    }
}

} // namespace quorvel
