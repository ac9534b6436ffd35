#include "Quorvel/App/AppSettingsData.hpp"

#include "KeysteadData/Accounts/AccountRepository.hpp"
#include "KeysteadData/ImportExport/ExportEncryptor.hpp"
#include "KeysteadData/Vault/VaultRepository.hpp"

namespace quorvel {

SettingsImportPreview AppSettingsData::previewAccountImport(std::span<const std::uint8_t> data) {
    const auto preview = accounts_.previewImport(data);
    return {preview.totalItems, preview.duplicateIDCount};
}

std::int64_t AppSettingsData::importAccounts(std::span<const std::uint8_t> data, bool overwrite) {
    return accounts_.importAccounts(data, overwrite ? AccountImportConflictPolicy::overwriteExisting
                                                    : AccountImportConflictPolicy::keepExisting);
}

SettingsVaultKind AppSettingsData::detectVaultPayloadKind(std::span<const std::uint8_t> data) {
    return vault_.detectImportPayloadKind(data).itemType;
}

SettingsImportPreview AppSettingsData::previewVaultImport(std::span<const std::uint8_t> data) {
    const auto preview = vault_.previewImport(data);
    return {preview.totalItems, preview.duplicateCount};
}

std::int64_t AppSettingsData::importVault(std::span<const std::uint8_t> data, bool overwrite) {
    return vault_.importData(data, overwrite ? VaultImportConflictPolicy::overwriteExisting
                                             : VaultImportConflictPolicy::keepExisting);
}

namespace {

DataTransferService::Completion<platform::SecretBytes> handedOn(SettingsExportDone done) {
    return [done = std::move(done)](DataTransferService::Outcome<platform::SecretBytes> outcome) {
        done({.data = std::move(outcome.value), .failure = outcome.failure});
    };
}

} // namespace

void AppSettingsData::exportAccounts(SettingsExportDone done) {
    transfer_.exportAccounts(handedOn(std::move(done)));
}

void AppSettingsData::exportVaultItems(std::optional<VaultItemType> type, SettingsExportDone done) {
    if (type) {
        transfer_.exportVaultItems(*type, handedOn(std::move(done)));
    } else {
        transfer_.exportAllVaultItems(handedOn(std::move(done)));
    }
}

void AppSettingsData::deleteAllAccounts() {
    accounts_.deleteAllAccounts();
}

void AppSettingsData::deleteAllVaultItems() {
    vault_.deleteAllItems();
}

std::size_t AppSettingsData::sshKeyCount() {
    return vault_.sshKeys().size();
}

bool AppSettingsData::isEncryptedExport(std::span<const std::uint8_t> data) {
    return ExportEncryptor::isEncryptedExport(data);
}

platform::SecretBytes AppSettingsData::decryptExport(std::span<const std::uint8_t> envelope,
                                                     std::string_view password) {
    try {
        return ExportEncryptor::decrypt(envelope, password);
    } catch (const ExportEncryptionError& failure) {
        throw SettingsDecryptionError(failure.description());
    }
}

platform::SecretBytes AppSettingsData::encryptExport(std::span<const std::uint8_t> payload,
                                                     std::string_view password) {
    return platform::SecretBytes(ExportEncryptor::encrypt(payload, password));
}

} // namespace quorvel
