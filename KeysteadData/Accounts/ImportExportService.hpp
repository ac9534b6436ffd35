#pragma once

#include "KeysteadData/ImportExport/ExportContainer.hpp"
#include "KeysteadData/ImportExport/ImportExportError.hpp"

#include "KeysteadCore/Logging/CoreLogger.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstdint>
#include <filesystem>
#include <span>

namespace quorvel {

class AccountRepository;

// What an import does with an account whose identifier is already stored.
enum class AccountImportConflictPolicy {
    keepExisting,      // skip it
    overwriteExisting, // replace the stored account, secret included
};

// What an import of a file would meet.
struct AccountImportPreview {
    std::int64_t totalItems = 0;
    // Items carrying the identifier of a stored account.
    std::int64_t duplicateIDCount = 0;

    friend bool operator==(const AccountImportPreview&, const AccountImportPreview&) = default;
};

// Turns the accounts of a repository into the export file and back. The
// file is plain JSON with every secret in Base64; a caller that wants it
// protected wraps the bytes itself. Keeps nothing between calls.
//
// Every operation works on the repository it is given and, like it, runs on
// the main thread. Per-item problems of an import are logged and counted,
// never fatal. Log lines go to the core logger.
class ImportExportService {
public:
    // Posted on the process's own centre after an import added or replaced
    // at least one account.
    static constexpr const char* kAccountsDidChangeNotification = "com.quorvel.accountsDidChange";

    // The one of the installed DataServices (std::logic_error when none is
    // installed). Composition roots only.
    static ImportExportService& shared();

    ImportExportService(CoreLogger& logger, platform::NotificationCenter& notifications,
                        const platform::Clock& clock);

    // The export file's content for the repository's accounts as they stand
    // in memory. An account whose secret cannot be read is logged and left
    // out. Throws ImportExportError::invalidJSON when an account cannot be
    // written.
    platform::SecretBytes exportAccountsData(AccountRepository& repository);
    // Writes that content to `file` atomically, with mode 0600 whatever a
    // file there had.
    // Throws ImportExportError::fileWriteError, or as exportAccountsData.
    void exportAccounts(const std::filesystem::path& file, AccountRepository& repository);

    // Loads the repository, then imports the file's items: overwrites first,
    // then the new accounts in one batch. Returns how many accounts were
    // added or replaced. Throws ImportExportError::invalidJSON for a file
    // that does not decode, or the repository's failure to load or to add
    // the batch.
    std::int64_t importAccounts(std::span<const std::uint8_t> bytes, AccountRepository& repository,
                                AccountImportConflictPolicy policy);
    // Reads regular files of up to ExportContainer::kMaxDocumentBytes only.
    // Throws ImportExportError::fileReadError, or as importAccounts.
    std::int64_t importAccountsFromFile(const std::filesystem::path& file, AccountRepository& repository,
                                        AccountImportConflictPolicy policy);

    // Counts without loading the repository or writing anything. Throws
    // ImportExportError::invalidJSON.
    AccountImportPreview previewImport(std::span<const std::uint8_t> bytes, AccountRepository& repository);
    // Throws ImportExportError::fileReadError, or as previewImport.
    AccountImportPreview previewImportFromFile(const std::filesystem::path& file,
                                               AccountRepository& repository);

private:
    ExportContainer decodeContainer(std::span<const std::uint8_t> bytes);
    platform::SecretBytes readImportFile(const std::filesystem::path& file);

    CoreLogger& logger_;
    platform::NotificationCenter& notifications_;
    const platform::Clock& clock_;
};

} // namespace quorvel
