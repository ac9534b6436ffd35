#pragma once

#include "KeysteadUI/Settings/Models/SettingsWindowModel.hpp"

#include "KeysteadData/Services/DataTransferService.hpp"

#include "Platform/MainExecutor/MainExecutor.hpp"

namespace quorvel {

class AccountRepository;
class VaultRepository;

// The settings' data flows over the shared account and vault repositories
// and the encrypted export format. Exports go through the data transfer
// service, which answers after the click that asked has returned.
class AppSettingsData final : public SettingsDataStore {
public:
    AppSettingsData(AccountRepository& accounts, VaultRepository& vault, platform::MainExecutor& executor)
        : accounts_(accounts), vault_(vault), transfer_(accounts, vault, executor) {}

    SettingsImportPreview previewAccountImport(std::span<const std::uint8_t> data) override;
    std::int64_t importAccounts(std::span<const std::uint8_t> data, bool overwrite) override;
    SettingsVaultKind detectVaultPayloadKind(std::span<const std::uint8_t> data) override;
    SettingsImportPreview previewVaultImport(std::span<const std::uint8_t> data) override;
    std::int64_t importVault(std::span<const std::uint8_t> data, bool overwrite) override;
    void exportAccounts(SettingsExportDone done) override;
    void exportVaultItems(std::optional<VaultItemType> type, SettingsExportDone done) override;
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
    DataTransferService transfer_;
};

} // namespace quorvel
