#pragma once

#include "KeysteadData/Accounts/ImportExportService.hpp"
#include "KeysteadData/Vault/VaultImportExportServing.hpp"

#include "KeysteadTerms/Vault/VaultItemType.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quorvel {

class AccountRepository;
class VaultRepository;

// The import and export work of the settings window's Data tab, for a
// screen on the main thread. Every operation returns at once: reading and
// writing files and the password's key derivation (a few tenths of a second)
// run on the executor's pool, repository work runs on the main thread where
// the repositories live, and the completion is called on the main thread
// with the outcome. Secrets stay in SecretBytes throughout; a caller wipes
// its copies by dropping them.
class DataTransferService {
public:
    // A value, or the failure with the text a person reads.
    template <class Value>
    struct Outcome {
        std::optional<Value> value;
        std::exception_ptr failure;
        std::string description;
        // The failure was the envelope's (a wrong password, a damaged or
        // unsupported envelope): the tab shows it as a failed decryption.
        bool isDecryptionFailure = false;

        bool succeeded() const noexcept { return value.has_value(); }
    };
    template <class Value>
    using Completion = std::function<void(Outcome<Value>)>;

    struct ImportFile {
        platform::SecretBytes data;
        // The password-protected envelope: decrypt before anything else.
        bool isEncrypted = false;
    };

    struct VaultPreview {
        VaultImportPayloadKind kind;
        VaultImportPreview counts;
    };

    // Larger import files are refused unread (the envelope's and the vault
    // documents' bound; account files have a lower one of their own).
    static constexpr std::size_t kMaxImportFileBytes = 512 * 1024 * 1024;

    DataTransferService(AccountRepository& accounts, VaultRepository& vault,
                        platform::MainExecutor& executor);

    // A regular file the person picked, whole.
    void readImportFile(std::filesystem::path file, Completion<ImportFile> done);
    // Seals an export under a password; the bytes are the envelope's file.
    void encrypt(platform::SecretBytes payload, platform::SecretBytes password,
                 Completion<platform::crypto::Bytes> done);
    void decrypt(platform::SecretBytes envelope, platform::SecretBytes password,
                 Completion<platform::SecretBytes> done);

    void exportAccounts(Completion<platform::SecretBytes> done);
    void exportVaultItems(VaultItemType type, Completion<platform::SecretBytes> done);
    void exportAllVaultItems(Completion<platform::SecretBytes> done);

    void previewAccountImport(platform::SecretBytes data, Completion<AccountImportPreview> done);
    // The number of accounts imported.
    void importAccounts(platform::SecretBytes data, AccountImportConflictPolicy policy,
                        Completion<std::int64_t> done);
    void previewVaultImport(platform::SecretBytes data, Completion<VaultPreview> done);
    // The number of vault items imported.
    void importVault(platform::SecretBytes data, VaultImportConflictPolicy policy,
                     Completion<std::int64_t> done);

private:
    template <class Value, class Work>
    void onMain(Work work, Completion<Value> done);
    template <class Value, class Work>
    void onPool(Work work, Completion<Value> done);

    AccountRepository& accounts_;
    VaultRepository& vault_;
    platform::MainExecutor& executor_;
};

} // namespace quorvel
