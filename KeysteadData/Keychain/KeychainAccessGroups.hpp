#pragma once

#include "Platform/Keychain/Keychain.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The access groups the process's entitlement grants on this keychain, in
// the entitlement's order.
std::vector<std::string> keychainAccessGroupEntitlements(const platform::Keychain& keychain);

// The first group ending in ".app.quorvel" (letter case counts).
std::optional<std::string> preferredKeychainAccessGroup(const std::vector<std::string>& groups);

// Whether the text holds a control or format character (general categories
// Cc and Cf); false for the empty text.
bool containsControlCharacters(std::string_view text);

} // namespace quorvel
