#pragma once

#include "KeysteadWire/Envelope/BridgeRequestTypeNames.hpp"
#include "KeysteadWire/Records/BridgeSecretPayloads.hpp"

#include "KeysteadTerms/Vault/VaultItemKind.hpp"

#include <optional>
#include <string>
#include <tuple>

// What the tool reads out of a secret read's reply, by the kind's
// description.
namespace quorvel::cli {

// The reply's secret and the name a person knows the item by, the fields
// the kind's description names so.
template <VaultItemType Kind, class Payload>
const platform::SecretBytes& secretOfReply(const Payload& payload) {
    constexpr const auto& fields = std::get<vaultKindIndex(Kind)>(bridge_secret_fields::lists);
    return payload.*
           (std::get<record_fields::indexOfKey(fields, vaultItemKind(Kind).secretKey)>(fields).member);
}

template <VaultItemType Kind, class Payload>
const std::string& labelOfReply(const Payload& payload) {
    constexpr const auto& fields = std::get<vaultKindIndex(Kind)>(bridge_secret_fields::lists);
    return payload.*
           (std::get<record_fields::indexOfKey(fields, vaultItemKind(Kind).labelKey)>(fields).member);
}

} // namespace quorvel::cli
