#pragma once

#include "KeysteadBridge/Authority/AuthorityBlobStoring.hpp"

#include "Platform/Keychain/Keychain.hpp"

#include <optional>
#include <span>
#include <string_view>

namespace quorvel {

// The MCP HTTP authority's record as one local keychain item of this
// device, never synchronised. Every failure is MCPManagementError
// `unavailable`.
class MCPHTTPAuthorityBlob final : public AuthorityBlobStoring {
public:
    static constexpr std::string_view service = "app.quorvel.bridge.mcp-http";
    static constexpr std::string_view account = "authority-v1";

    explicit MCPHTTPAuthorityBlob(platform::Keychain& keychain) : keychain_(keychain) {}

    static platform::KeychainQuery query();

    std::optional<platform::SecretBytes> read() override;
    // Updates the item, and adds it when there is none yet.
    void write(std::span<const std::uint8_t> bytes) override;

private:
    platform::Keychain& keychain_;
};

} // namespace quorvel
