#pragma once

#include "KeysteadBridge/Automation/AutomationAuthorizationPolicy.hpp"
#include "KeysteadBridge/Automation/AutomationCredentialAuthority.hpp"

#include "Platform/Files/Date.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quorvel {

// Builds a fresh credential authority over the bridge's main store, or
// throws when it cannot (the digest key is unavailable).
using AutomationCredentialAuthorityProvider = std::function<std::unique_ptr<AutomationCredentialAuthority>()>;
// This machine's identifier, if the command-line tool has written one.
using MachineIDProvider = std::function<std::optional<std::string>()>;

// The bridge's token lookup for the automation policy: the credential
// authority's validation at the clock's time, answered as a lookup result.
// Without a machine identifier nothing is found; an authority that cannot
// be built (its digest key cannot be read or made) is fileMissing; a
// damaged store is corruptedStore; every other failure is
// credentialNotFound.
AutomationAuthorizationPolicy::TokenLookup
makeAutomationCredentialValidationProvider(MachineIDProvider machineID,
                                           AutomationCredentialAuthorityProvider authority,
                                           const platform::Clock& clock);

} // namespace quorvel
