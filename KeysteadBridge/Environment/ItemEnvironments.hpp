#pragma once

#include "KeysteadWire/Records/EnvironmentAccessScope.hpp"

#include <optional>
#include <string>
#include <vector>

// Matching tags follows the vault's folding rules, which need the Unicode
// database, so it lives with the service rather than with the wire record.
namespace quorvel {

// Whether an item with these environment tags is visible to a request for
// `requested` (none: the default environment).
bool itemEnvironmentsMatch(const std::vector<std::string>& itemEnvironments,
                           const std::optional<std::string>& requested);
bool itemEnvironmentsMatch(const std::vector<std::string>& itemEnvironments,
                           const EnvironmentAccessScope& scope);

} // namespace quorvel
