#pragma once

#include "KeysteadUI/Settings/Models/SettingsWindowModel.hpp"

namespace quorvel {

class AccountRepository;
class VaultRepository;

// The settings' data flows over the shared account and vault repositories
// and the encrypted export format.
class AppSettingsData final : public SettingsDataStore {
public:
    AppSettingsData(AccountRepository& accounts, VaultRepository& vault)
        : accounts_(accounts), vault_(vault) {}

    SettingsImportPreview previewAccountImport(std::span<const std::uint8_t> data) override;
    std::int64_t importAccounts(std::span<const std::uint8_t> data, bool overwrite) override;
    SettingsVaultKind detectVaultPayloadKind(std::span<const std::uint8_t> data) override;
    SettingsImportPreview previewVaultImport(std::span<const std::uint8_t> data) override;
    std::int64_t importVault(std::span<const std::uint8_t> data, bool overwrite) override;
    platform::SecretBytes exportAccounts() override;
    platform::SecretBytes exportVaultItems(std::optional<VaultItemType> type) override;
    void deleteAllAccounts() override;
    void deleteAllVaultItems() override;
    std::size_t sshKeyCount() override;
    bool isEncryptedExport(std::span<const std::uint8_t> data) override;
    platform::SecretBytes decryptExport(std::span<const std::uint8_t> envelope,
                                        std::string_view password) override;
    platform::SecretBytes encryptExport(std::span<const std::uint8_t> payload,
                                        std::string_view password) override;

private:
    AccountRepository& accounts_;
    VaultRepository& vault_;
};

} // namespace quorvel
