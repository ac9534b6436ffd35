/*
 * Builds the closure that answers a token lookup: it gets the machine identifier, opens an
 * authority, validates the token and turns each exception into a lookup result.
 */
#include "QuorvelBridgeHost/Automation/AutomationCredentialValidationProvider.hpp"

namespace quorvel {

using Lookup = AutomationCredentialLookup::Result;

AutomationAuthorizationPolicy::TokenLookup
makeAutomationCredentialValidationProvider(MachineIDProvider machineID,
                                           AutomationCredentialAuthorityProvider authority,
                                           const platform::Clock& clock) {
    // The providers are moved into the closure, but the clock is held by reference and must
    // outlive it.
    return [machineID = std::move(machineID), authority = std::move(authority),
            &clock](std::string_view token, CapabilityCommand command, bool consume) -> Lookup {
        const std::optional<std::string> machine = machineID ? machineID() : std::nullopt;
        if (!machine) {
            return Lookup::credentialNotFound();
        }
        // No authority without its store's digest key: the store cannot be
        // read, which the person can only mend by recreating the credential.
        std::unique_ptr<AutomationCredentialAuthority> opened;
        // An authority is opened for each lookup and dropped at its end, so no opened authority is
        // carried from one token to the next.
        try {
            opened = authority();
        } catch (const std::exception&) {
            return Lookup::fileMissing();
        }
        if (!opened) {
            return Lookup::fileMissing();
        }
        try {
            const auto metadata = opened->validate(token, command, *machine, clock.now(), consume);
            return Lookup::found(AutomationCredentialLookup::CredentialRecord::fromMetadata(metadata));
        } catch (const AutomationCredentialAuthorityError& error) {
            // Only corruptedStore keeps its own answer; the authority's other refusals look the
            // same to the caller as an unknown token.
            return error.kind() == AutomationCredentialAuthorityError::Case::corruptedStore
                       ? Lookup::corruptedStore()
                       : Lookup::credentialNotFound();
        } catch (const std::exception&) {
            return Lookup::credentialNotFound();
        }
    };
}

} // namespace quorvel
