#pragma once

#include "KeysteadWire/Records/VaultImportPayload.hpp"

#include "KeysteadData/Vault/VaultRepositoryProviding.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// An item just added or overwritten could not be read back as written.
class VaultImportStorageError final : public std::exception {
public:
    enum class Kind { notVerified };

    explicit VaultImportStorageError(Kind kind = Kind::notVerified) : kind_(kind) {}
    Kind kind() const noexcept { return kind_; }
    const char* what() const noexcept override { return "imported item not verified"; }

private:
    Kind kind_;
};

// Decides, for one reviewed import item, whether the vault already holds it
// and then adds it, reuses or overwrites an existing item, or skips it. Every
// write is read back before it counts. Runs on the repository's thread; the
// repository's lists reflect every earlier item of the same import.
//
// Nothing is undone on failure: an item written before its read-back fails
// stays in the vault.
class VaultImportItemMerger {
public:
    VaultImportItemMerger(VaultRepositoryProviding& repository, const platform::Clock& clock);

    // Repository failures pass through; VaultImportStorageError when a write
    // does not read back.
    VaultImportResult::Item importVaultItem(const VaultImportPayload::Item& item,
                                            const VaultImportPayload& payload);

    // Same name (trimmed, letter case ignored), same folder in normal form
    // and overlapping environment tags.
    static bool isImportDuplicate(std::string_view existingName,
                                  const std::optional<std::string>& existingFolder,
                                  const std::vector<std::string>& existingEnvironments,
                                  const std::vector<std::string>& importTags,
                                  const VaultImportPayload::Item& item, const VaultImportPayload& payload);

    void overwritePasswordValue(const platform::Uuid& id, const platform::SecretBytes& value);
    void overwriteAPIKeyValue(const platform::Uuid& id, const platform::SecretBytes& value);
    // The stored key is open to the command line and holds the item's
    // fingerprint and private key (blanks around it ignored).
    bool verifyStoredSSHKey(const SSHKeyMetadata& metadata, const VaultImportPayload::Item& item);

private:
    template <class Kind>
    VaultImportResult::Item importSecret(const VaultImportPayload::Item& item,
                                         const VaultImportPayload& payload,
                                         const std::vector<std::string>& tags);
    template <class Kind>
    VaultImportResult::Item importAddOnly(const VaultImportPayload::Item& item,
                                          const VaultImportPayload& payload,
                                          const std::vector<std::string>& tags);
    VaultImportResult::Item importSSHKey(const VaultImportPayload::Item& item,
                                         const VaultImportPayload& payload,
                                         const std::vector<std::string>& tags);

    VaultItemCommon newItemCommon(const VaultImportPayload& payload,
                                  const std::vector<std::string>& tags) const;
    platform::Date now() const;

    VaultRepositoryProviding& repository_;
    const platform::Clock& clock_;
};

} // namespace quorvel
