#pragma once

#include "KeysteadData/Accounts/ImportExportService.hpp"
#include "KeysteadData/Keychain/KeychainStore.hpp"
#include "KeysteadData/Legacy/LegacyICloudSyncReconciliation.hpp"
#include "KeysteadData/Metadata/AccountMetadata.hpp"
#include "KeysteadData/Metadata/MetadataStore.hpp"

#include "KeysteadCore/OTP/Account.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace quorvel {

// The one owner of a process's OTP accounts: the loaded records (without
// secrets) and the account folders, and every change to them. Each change is
// written through before memory changes: the secret to the keychain under
// the account's identifier, then the records, folders and deletion
// tombstones to the metadata store. Nothing is cached beyond the two lists,
// and every change re-reads them first, so the app and the bridge, each with
// a repository of its own over the same items, see each other's changes.
//
// Deletions leave tombstones that hide every copy of the account not used
// since; adding or updating an account that a tombstone hides moves its
// `lastUsed` past it first, so it survives the next load.
//
// While the legacy keychain move is due, every mutation first completes it
// or fails with LegacyICloudSyncReconciliationError::deferred before writing
// anything. Other failures are the stores' KeychainError and
// MetadataLoadError, passed on unchanged.
//
// Confined to the main thread of its executor: every operation throws
// std::logic_error when called from another thread, and the readers are
// for the main thread too.
class AccountRepository {
public:
    // The one of the installed DataServices (std::logic_error when none is
    // installed). Composition roots only.
    static AccountRepository& shared();

    // `reconciliation` is the legacy move guarding this repository's
    // keychain; with none (a store other than the process-wide one) the
    // guard lets everything through and `load` starts no move.
    AccountRepository(AccountKeychainStoring& keychain, MetadataStore& metadataStore,
                      LegacyICloudSyncReconciliation* reconciliation, ImportExportService& importExport,
                      const platform::Clock& clock, platform::MainExecutor& mainExecutor);

    AccountKeychainStoring& keychain() const noexcept { return keychain_; }
    // In stored order.
    const std::vector<AccountMetadata>& accounts() const noexcept { return accounts_; }
    // In normal form.
    const std::vector<std::string>& folders() const noexcept { return folders_; }
    bool hasLoadedState() const noexcept { return hasLoadedState_; }

    // Reads both lists. Unless the legacy move is still due, also deletes
    // the secrets that tombstones leave without an account and records the
    // folders of accounts missing from the folder list.
    void load();
    // Runs the guard, then re-reads both lists (loads on first use).
    void refresh();

    void addAccount(Account account);
    // One refresh and one metadata write for the whole list; an empty list
    // does nothing. The first failing secret ends it with the metadata
    // unchanged.
    void addAccounts(std::vector<Account> accounts);
    // The account's tombstone lies after its last use, so a `lastUsed` in
    // the future still ends up hidden. Unlisted identifiers get theirs too.
    void deleteAccount(const platform::Uuid& id);
    void deleteAccount(const platform::Uuid& id, platform::Date now);
    // Replaces the record of the same identifier; an unlisted one changes
    // nothing. The secret is not touched.
    void updateMetadata(const AccountMetadata& record);
    // Replaces the record and the secret, or adds them when unlisted. When
    // the record cannot be saved, a replaced secret is put back first.
    void updateAccount(Account account);
    // The record with its secret from the keychain.
    Account account(const AccountMetadata& record);
    // A listed account with the candidate's issuer and label (letter case
    // aside), else one whose stored secret equals the candidate's.
    std::optional<AccountMetadata> findDuplicate(const Account& candidate);

    void saveMetadata(const std::vector<AccountMetadata>& records);
    void saveFolders(const std::vector<std::string>& folders);
    // Adds the path's normal form to the folder list when new. Runs no
    // guard: the operations that call it have.
    void registerFolder(const std::optional<std::string>& path);
    // Adds the folders of listed accounts that the list lacks; never removes
    // one and never fails (a failed save is dropped).
    void addMissingFolders() noexcept;
    void deleteAllAccounts();
    // Runs no guard: the deletions that call it have.
    void recordDeletionTombstones(const std::set<platform::Uuid>& ids, platform::Date date);

    // The import and export of the account export file, through the import
    // and export service with this repository.
    platform::SecretBytes exportAccountsData();
    std::int64_t importAccounts(std::span<const std::uint8_t> bytes, AccountImportConflictPolicy policy);
    void exportAccounts(const std::filesystem::path& file);
    std::int64_t importAccountsFromFile(const std::filesystem::path& file,
                                        AccountImportConflictPolicy policy);
    AccountImportPreview previewImport(std::span<const std::uint8_t> bytes);
    AccountImportPreview previewImportFromFile(const std::filesystem::path& file);

private:
    void requireMainThread() const;
    void ensureReconciledForMutation();
    // Moves `lastUsed` past the first tombstone of the account's identifier
    // when that tombstone hides it.
    void bumpPastTombstone(Account& account, const std::vector<AccountDeletionTombstone>& tombstones) const;
    // Adds the accounts, filing the folder of the first (`fileEveryFolder`
    // false) or every missing one. Nothing is written for a record the store
    // cannot hold; secrets written for a failed add are removed again.
    void addAccounts(std::vector<Account> accounts, bool fileEveryFolder);
    // Deletes the secrets of those identifiers that no listed account owns.
    void removeOrphanedSecrets(const std::vector<platform::Uuid>& ids) noexcept;
    // `mark` names the list the caller holds and follows it through the
    // write (MetadataStore::recordDeletionTombstones).
    void recordDeletionTombstones(const std::set<platform::Uuid>& ids, platform::Date date,
                                  MetadataStore::ListMark* mark);

    AccountKeychainStoring& keychain_;
    MetadataStore& metadataStore_;
    LegacyICloudSyncReconciliation* reconciliation_;
    ImportExportService& importExport_;
    const platform::Clock& clock_;
    platform::MainExecutor& mainExecutor_;

    std::vector<AccountMetadata> accounts_;
    std::vector<std::string> folders_;
    bool hasLoadedState_ = false;
    // Names the list `accounts_` holds in the metadata store's terms, so a
    // refresh after this repository's own change copies nothing.
    MetadataStore::ListMark listMark_ = 0;
};

} // namespace quorvel
