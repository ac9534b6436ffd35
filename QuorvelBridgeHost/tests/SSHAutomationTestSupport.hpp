/*
 * Gives SSH automation tests a working credential authority inside the test home, so that tokens
 * can be issued, used up, revoked and presented for checking. Issuing, using and revoking each
 * build a short-lived authority over one store, and whatever lasts between calls sits in the
 * members. The validation callback takes the same route, so a test can issue a token, present it
 * through the callback and then read its use count back from the store. That callback holds a
 * pointer to the object that made it, which has to outlive it.
 */
#pragma once

#include "QuorvelBridgeHost/Automation/AutomationCredentialValidationProvider.hpp"
#include "QuorvelBridgeHost/SSHAgent/SSHAgentAutomationAuthorization.hpp"

#include "KeysteadBridge/Authority/KeychainAuthorityStore.hpp"
#include "KeysteadBridge/Automation/AutomationCredentialAuthority.hpp"
#include "KeysteadBridge/Automation/AutomationCredentialLimiters.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/Date.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Keychain/Keychain.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::testing {

inline const std::string machine = "machine-1";

// Real automation credentials in the test home's authority store, checked
// by the credential rules the bridge uses.
class Credentials {
public:
    // The stream is a temporary, so the file is written and closed by the end of the statement,
    // before a credential can be issued.
    Credentials() {
        std::filesystem::create_directories(platform::paths::dotQuorvelDirectory());
        std::ofstream(platform::paths::dotQuorvelDirectory() / "machine.json")
            << "{\"machineId\":\"" << machine << "\"}";
    }

    struct Issued {
        platform::Uuid id;
        std::string token;
        AutomationCredentialMetadata metadata;
    };

    Issued issue(std::vector<CapabilityCommand> commands, std::optional<std::string> scope = std::nullopt,
                 std::optional<std::int64_t> maximumUses = std::nullopt, bool expired = false) {
        // An expired credential is backdated, not given a shorter lifetime: issued two hours ago
        // with 3600 seconds to live, it ran out an hour ago.
        const platform::Date issuedAt = platform::floorToWholeSeconds(std::chrono::system_clock::now()) -
                                        (expired ? std::chrono::hours(2) : std::chrono::hours(0));
        AccessCreateApprovalPayload payload;
        payload.name = "ci";
        payload.scope = std::move(scope);
        payload.ttlSeconds = 3600;
        payload.expiresAt = issuedAt + std::chrono::seconds(3600);
        payload.machineId = machine;
        payload.machineName = "build box";
        payload.allowedCommands = std::move(commands);
        payload.maximumUses = maximumUses;
        const auto issued = authority()->issue(payload, issuedAt);
        return {issued.credential.id, std::string(issued.token.view()), issued.credential};
    }

    // Uses the credential up, as earlier commands would have.
    void useOnce(const Issued& credential) {
        // The result is dropped, so a test that must know the use was counted has to ask
        // consumedUses().
        authority()->validate(credential.token, CapabilityCommand::ssh, machine,
                              std::chrono::system_clock::now(), true);
    }

    // Reads the store directly, past the authority. -1 means no record has this id, which keeps it
    // apart from 0, an issued credential not used yet.
    std::int64_t consumedUses(const platform::Uuid& id) const {
        for (const auto& record : store_->allRecords()) {
            if (record.id == id) {
                return record.consumedUses;
            }
        }
        return -1;
    }

    void revoke(const Issued& credential) {
        authority()->revoke(credential.id, std::chrono::system_clock::now());
    }

    AuthorityStoring& store() { return *store_; }

    SSHAgentAutomationAuthorization::CredentialValidation validation() {
        return makeAutomationCredentialValidationProvider(
            [] { return std::optional(machine); }, [this] { return authority(); }, platform::systemClock());
    }

private:
    // Each instance gets the same secret, which lets a token issued through one be checked through
    // the next.
    std::unique_ptr<AutomationCredentialAuthority> authority() {
        return std::make_unique<AutomationCredentialAuthority>(
            *store_, platform::SecretBytes(std::string(32, 'k')), invalid_, denied_,
            platform::crypto::systemRandom());
    }

    // Declared before store_, whose initializer uses it; members are built in this order and
    // destroyed in reverse.
    platform::Keychain keychain_{std::make_shared<platform::EmbeddedKeychainBackend>(
                                     platform::paths::temporaryDirectory() / "credentials"),
                                 platform::systemClock()};
    std::unique_ptr<KeychainAuthorityStore> store_ =
        KeychainAuthorityStore::makeDefault(keychain_, platform::paths::temporaryDirectory() / "locks");
    AutomationCredentialInvalidAttemptLimiter invalid_{100, std::chrono::seconds(60)};
    AutomationCredentialDeniedUseLimiter denied_{100, std::chrono::seconds(60)};
};

} // namespace quorvel::testing
