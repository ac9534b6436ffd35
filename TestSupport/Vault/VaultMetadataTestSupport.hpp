/*
 * Supplies repeatable metadata records and a fixture for testing the metadata store against
 * keychain content the test controls. Ids come from uuid(n) and dates default to kT0, so the same
 * arguments give the same record in each run. The fixture's plant helpers write raw text beneath
 * store_, and its local helpers read back what lies there, so a test can check both what a load
 * makes of stored text and what a save leaves behind.
 */
#pragma once

#include "KeysteadData/Vault/SecurityVaultMetadataKeychainStore.hpp"
#include "KeysteadData/Vault/VaultMetadata.hpp"
#include "KeysteadData/Vault/VaultMetadataStore.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"

#include "TestSupport/Vault/KeychainTestSupport.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::testing_support {

inline const platform::Date kT0 = platform::parseISO8601("2024-01-10T08:00:00Z").value();

// Puts the low 16 bits of n in the last two bytes, high byte first: 258 gives 1 and 2. Values from
// 0 to 65535 get distinct ids; 65536 would repeat the id of 0. The high half of byte 6 is the UUID
// version, here 4.
inline platform::Uuid uuid(int n) {
    platform::Uuid id;
    id.bytes[6] = 0x40;
    id.bytes[14] = static_cast<std::uint8_t>(n >> 8);
    id.bytes[15] = static_cast<std::uint8_t>(n);
    return id;
}

// Every common field set and none at its default: a scraped favourite kept
// from the command line, changed a second after it was made.
inline VaultItemCommon everyCommonField(std::string machineId, std::vector<std::string> environments) {
    // Both arguments must be non-empty for the promise above to hold.
    return {.folderPath = "Work",
            .createdAt = kT0,
            .modifiedAt = kT0 + std::chrono::seconds(1),
            .isFavorite = true,
            .isCliEnabled = false,
            .isScraped = true,
            .scrapeMachineName = "mac",
            .scrapeMachineId = std::move(machineId),
            .environments = std::move(environments)};
}

// Only modifiedAt varies, so two calls with one n give an older and a newer version of the same
// record.
inline PasswordMetadata passwordRecord(int n, std::string name, platform::Date modifiedAt = kT0) {
    return PasswordMetadata(uuid(n), {.name = std::move(name),
                                      .username = "user",
                                      .common = {.createdAt = kT0, .modifiedAt = modifiedAt}});
}

inline SSHKeyMetadata sshKeyRecord(int n, std::string name, platform::Date modifiedAt = kT0) {
    return SSHKeyMetadata(uuid(n), {.name = std::move(name),
                                    .publicKey = "ssh-ed25519 AAAA",
                                    .comment = "me@host",
                                    .fingerprint = "SHA256:x",
                                    .common = {.createdAt = kT0, .modifiedAt = modifiedAt}});
}

// Keeps order and duplicates, so a test can compare the whole list. Works for records with a
// `name` member.
template <class Record>
std::vector<std::string> namesOf(const std::vector<Record>& records) {
    std::vector<std::string> out;
    for (const auto& record : records) {
        out.push_back(record.name);
    }
    return out;
}

// The real keychain layer under a real vault metadata store.
class VaultStoreFixture : public KeychainFixture {
protected:
    static constexpr const char* kService = SecurityVaultMetadataKeychainStore::kService;
    static constexpr const char* kLegacyService = SecurityVaultMetadataKeychainStore::kLegacyService;

    void plantLocal(const std::string& key, const std::string& data) {
        plant(platform::KeychainPartition::dataProtection, kService, key, data);
    }
    // Differs from plantLocal() in both partition and service, so the same key can be planted in
    // both places without a clash.
    void plantLegacy(const std::string& key, const std::string& data) {
        plant(platform::KeychainPartition::synchronizable, kLegacyService, key, data);
    }
    std::optional<std::string> local(const std::string& key) {
        return storedText(platform::KeychainPartition::dataProtection, kService, key);
    }
    // None when there is no such item. Comparing the date before and after an operation shows
    // whether the item was written again.
    std::optional<platform::Date> localModified(const std::string& key) {
        const auto item = stored(platform::KeychainPartition::dataProtection, kService, key);
        return item ? std::optional(item->attributes.modificationDate) : std::nullopt;
    }

    // Must stay above store_, which is built on it; the keychain and reconciler come from the base
    // class and so exist already.
    SecurityVaultMetadataKeychainStore keychainStore_{keychain_, reconciler_};
    VaultMetadataStore store_{keychainStore_, reconciler_, std::nullopt,
                              platform::paths::applicationSupportDirectory() /
                                  VaultMetadataStore::kLockFileName};
};

} // namespace quorvel::testing_support
