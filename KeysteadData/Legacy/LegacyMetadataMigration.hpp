#pragma once

#include "KeysteadData/Keychain/KeychainStore.hpp"
#include "KeysteadData/Vault/SecurityVaultMetadataKeychainStore.hpp"

#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The keychain item a legacy metadata file moves into.
class LegacyMetadataMigrationKeychain {
public:
    virtual ~LegacyMetadataMigrationKeychain() = default;
    // The item's current value; none when there is no item.
    virtual std::optional<platform::SecretBytes> readValue(const std::string& key) = 0;
    // Stores the value as the local item.
    virtual void writeValue(std::span<const std::uint8_t> bytes, const std::string& key) = 0;
};

// The account side: items of the account service.
class MetadataKeychainAdapter final : public LegacyMetadataMigrationKeychain {
public:
    explicit MetadataKeychainAdapter(MetadataKeychainStoring& store) : store_(store) {}
    std::optional<platform::SecretBytes> readValue(const std::string& key) override;
    void writeValue(std::span<const std::uint8_t> bytes, const std::string& key) override;

private:
    MetadataKeychainStoring& store_;
};

// The vault side: the first copy that has bytes, in the store's scope order.
class VaultMetadataKeychainAdapter final : public LegacyMetadataMigrationKeychain {
public:
    explicit VaultMetadataKeychainAdapter(VaultMetadataKeychainStoring& store) : store_(store) {}
    std::optional<platform::SecretBytes> readValue(const std::string& key) override;
    void writeValue(std::span<const std::uint8_t> bytes, const std::string& key) override;

private:
    VaultMetadataKeychainStoring& store_;
};

enum class LegacyMetadataMigrationOutcome {
    // The file's content was written to the keychain and the file deleted.
    migrated,
    // The keychain already had content; the file was deleted.
    alreadyMigrated,
    // No file, or one without meaningful content (which was deleted), or a
    // place this platform does not have.
    nothingToDo,
};

// A legacy file that holds something other than the document its keychain
// item expects. It is neither written nor deleted, so nothing it holds is
// lost and no reader of the item meets bytes it cannot decode.
class LegacyMetadataMigrationError : public std::exception {
public:
    enum class Kind { undecodableFile };

    static LegacyMetadataMigrationError undecodableFile() { return LegacyMetadataMigrationError(); }

    Kind kind() const noexcept { return Kind::undecodableFile; }
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    LegacyMetadataMigrationError();

    std::string description_;
};

// One candidate file and the item it moves into.
struct LegacyMetadataMigrationJob {
    std::filesystem::path fileURL;
    std::string keychainKey;
    std::shared_ptr<LegacyMetadataMigrationKeychain> keychain;
    // The Documents folder of a macOS application container. Such folders do
    // not exist here, so the job never looks at the file system; a folder of
    // that name on this computer is not ours.
    bool isApplicationContainer = false;

    // Throws the keychain's or the file system's error, or
    // LegacyMetadataMigrationError.
    LegacyMetadataMigrationOutcome run() const;
};

struct LegacyMetadataMigrationReport {
    std::filesystem::path fileURL;
    std::string keychainKey;
    // Absent when the job failed.
    std::optional<LegacyMetadataMigrationOutcome> outcome;
    // Absent when the job succeeded.
    std::optional<std::string> errorDescription;
};

// Moves the account and vault metadata JSON files of older versions into
// their keychain items once and deletes them. Whether a file was moved is
// told by its absence, so a later start finds nothing to do. No lock is
// taken: only the app runs it, once per start.
namespace LegacyMetadataMigration {

// The legacy file names with their keychain keys, account side first.
struct TableRow {
    const char* fileName;
    const char* keychainKey;
    bool isVault;
};
inline constexpr TableRow kTable[] = {
    {"accounts_metadata.json", "account_metadata", false},
    {"accounts_folders.json", "account_folders", false},
    {"vault_passwords_metadata.json", "vault_passwords_metadata", true},
    {"vault_certificates_metadata.json", "vault_certificates_metadata", true},
    {"vault_notes_metadata.json", "vault_notes_metadata", true},
    {"vault_sshkeys_metadata.json", "vault_sshkeys_metadata", true},
    {"vault_folders.json", "vault_folders", true},
};
inline constexpr const char* kLegacyContainerIdentifiers[] = {"app.quorvel", "Quorvel", "Vontira.Keystead"};

// Per table row, in order: the file in `base` (by default the user's
// Documents folder; none without one), then, with `includeContainers`, the
// file in each legacy container's Documents folder under the home folder.
std::vector<LegacyMetadataMigrationJob>
jobs(const std::shared_ptr<LegacyMetadataMigrationKeychain>& accountKeychain,
     const std::shared_ptr<LegacyMetadataMigrationKeychain>& vaultKeychain,
     const std::optional<std::filesystem::path>& base, bool includeContainers);

// One report per job, in order; a failing job does not stop the others.
std::vector<LegacyMetadataMigrationReport> run(const std::vector<LegacyMetadataMigrationJob>& jobs);

// False for no bytes, only white space, an empty JSON array or object; true
// for any other JSON value and for anything that is not JSON.
bool hasMeaningfulContent(const std::optional<std::string_view>& bytes);

// Whether `bytes` decode as the document the keychain item `key` holds (a
// list of that key's records, or its folder list). Unknown keys: false.
bool decodesAsDocument(const std::string& key, std::string_view bytes);

} // namespace LegacyMetadataMigration

} // namespace quorvel
