#pragma once

#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Records/WorkspaceMigrationPayload.hpp"

#include "KeysteadTerms/Vault/VaultItemType.hpp"

#include "Platform/Files/Uuid.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The body and reply of vaultImport, through which the app's import helper
// hands the bridge the secrets the user reviewed, with the present contents
// of the files it will change afterwards. Decoding keeps every value as
// sent; absent optionals are left out when writing.
namespace quorvel {

struct VaultImportPayload {
    static constexpr std::string_view invalidMessage = "Invalid import selection";
    static constexpr std::string_view callerRefusedMessage = "Import requires the Quorvel app helper";
    // The description of the backups the import makes.
    static constexpr std::string_view backupDescription = "Before Quorvel app import";

    enum class Kind { password, apiKey, certificate, note, ssh };

    struct Item {
        platform::Uuid id{};
        Kind kind = Kind::password;
        std::string name{};
        // The secret: password, API key, certificate, note content, or an
        // SSH key's public key text.
        platform::SecretBytes value{};
        std::string notes{};
        // The file the helper found the item in; matched exactly against
        // the backup paths.
        std::string source{};
        std::optional<platform::SecretBytes> privateKey{};
        std::optional<std::string> fingerprint{};
        std::optional<SSHKeyType> keyType{};
        std::optional<std::vector<std::string>> boundHosts{};
        std::optional<platform::Uuid> overwriteItemID{};
        std::optional<std::vector<std::string>> environments{};

        // A name that is not blank; an SSH key also needs a non-empty
        // private key and fingerprint.
        bool isValid() const;

        Json toJson() const;
        static Item fromJson(const Json& value);
        friend bool operator==(const Item&, const Item&) = default;
    };

    // Absent: the vault's top level.
    std::optional<std::string> folder{};
    std::string machineName{};
    std::string machineID{};
    std::string hostname{};
    std::vector<Item> items{};
    // The helper will replace the secrets in their files afterwards.
    bool replaceOriginals = false;
    std::vector<WorkspaceMigrationPayload::Backup> backups{};

    // The checks after the caller's: items present, ids, overwrite targets
    // and backup paths unique, backups only with replaceOriginals, every
    // item valid.
    bool isAcceptable() const;

    Json toJson() const;
    static VaultImportPayload fromJson(const Json& value);
    friend bool operator==(const VaultImportPayload&, const VaultImportPayload&) = default;
};

std::string_view rawValue(VaultImportPayload::Kind kind) noexcept;
std::optional<VaultImportPayload::Kind> vaultImportKindFromRawValue(std::string_view text) noexcept;

struct VaultImportResult {
    enum class Outcome { added, updated, reused, skipped };

    struct Item {
        platform::Uuid sourceID{};
        // The vault item that now holds the value; none when skipped.
        std::optional<platform::Uuid> itemID{};
        Outcome outcome = Outcome::skipped;

        Json toJson() const;
        static Item fromJson(const Json& value);
        friend bool operator==(const Item&, const Item&) = default;
    };

    std::vector<Item> items{};

    Json toJson() const;
    static VaultImportResult fromJson(const Json& value);
    friend bool operator==(const VaultImportResult&, const VaultImportResult&) = default;
};

std::string_view rawValue(VaultImportResult::Outcome outcome) noexcept;
std::optional<VaultImportResult::Outcome> vaultImportOutcomeFromRawValue(std::string_view text) noexcept;

} // namespace quorvel
