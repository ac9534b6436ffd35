#pragma once

#include "KeysteadWire/Envelope/BridgeRequestType.hpp"

#include "KeysteadTerms/Vault/VaultItemKind.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace quorvel {

// The wire texts of the request types, known when compiling: code that finds
// a kind's requests by the names its description gives them.
inline constexpr std::array<std::string_view, bridgeRequestCaseCount> bridgeRequestTypeNames{
#define QUORVEL_BRIDGE_REQUEST_NAME(name, ...) #name,
    QUORVEL_BRIDGE_REQUEST_CASES(QUORVEL_BRIDGE_REQUEST_NAME)
#undef QUORVEL_BRIDGE_REQUEST_NAME
};

// The request type whose wire text is `name`, matched exactly; none for any
// other text.
constexpr std::optional<BridgeRequestType> bridgeRequestTypeNamed(std::string_view name) noexcept {
    for (std::size_t index = 0; index < bridgeRequestTypeNames.size(); ++index) {
        if (bridgeRequestTypeNames[index] == name) {
            return static_cast<BridgeRequestType>(index);
        }
    }
    return std::nullopt;
}

// The vault kind whose request `words` names `type` ("addAPIKey" for
// &VaultItemKind::addRequest); none for every other request.
constexpr std::optional<VaultItemType>
vaultItemTypeRequestedBy(BridgeRequestType type, std::string_view VaultItemKind::*words) noexcept {
    for (const auto& kind : vaultItemKinds) {
        if (bridgeRequestTypeNamed(kind.*words) == type) {
            return kind.type;
        }
    }
    return std::nullopt;
}

// The vault kind whose secret `read` reads; none for OTP codes and every
// other request.
constexpr std::optional<VaultItemType> vaultItemTypeReadBy(BridgeRequestType read) noexcept {
    return vaultItemTypeRequestedBy(read, &VaultItemKind::readRequest);
}

// The request that reads the secret of an item of `Kind`.
template <VaultItemType Kind>
constexpr BridgeRequestType readRequestOf() noexcept {
    return bridgeRequestTypeNamed(vaultItemKind(Kind).readRequest).value();
}

} // namespace quorvel
