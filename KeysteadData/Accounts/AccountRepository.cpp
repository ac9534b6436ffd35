#include "KeysteadData/Accounts/AccountRepository.hpp"

#include "KeysteadData/Keychain/KeychainError.hpp"

#include "KeysteadTerms/Vault/VaultFolderPath.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

namespace quorvel {

using platform::Date;
using platform::Uuid;
using namespace std::chrono_literals;

namespace {

// Throws the store's coding error for a record it could not write.
void requireStorable(const AccountMetadata& record) {
    static_cast<void>(record.toJson(DateCoding::secondsSinceReferenceDate));
}

} // namespace

AccountRepository::AccountRepository(AccountKeychainStoring& keychain, MetadataStore& metadataStore,
                                     LegacyICloudSyncReconciliation* reconciliation,
                                     ImportExportService& importExport, const platform::Clock& clock,
                                     platform::MainExecutor& mainExecutor)
    : keychain_(keychain), metadataStore_(metadataStore), reconciliation_(reconciliation),
      importExport_(importExport), clock_(clock), mainExecutor_(mainExecutor) {}

void AccountRepository::requireMainThread() const {
    if (!mainExecutor_.isMainThread()) {
        throw std::logic_error("AccountRepository used off the main thread");
    }
}

void AccountRepository::ensureReconciledForMutation() {
    if (reconciliation_ != nullptr) {
        reconciliation_->guardMutation();
    }
}

void AccountRepository::bumpPastTombstone(Account& account,
                                          const std::vector<AccountDeletionTombstone>& tombstones) const {
    const auto tombstone = std::ranges::find(tombstones, account.id(), &AccountDeletionTombstone::id);
    if (tombstone != tombstones.end() && account.lastUsed <= tombstone->deletedAt) {
        account.lastUsed = std::max(clock_.now(), tombstone->deletedAt + 1s);
    }
}

// MARK: loading

void AccountRepository::load() {
    requireMainThread();
    bool pending = false;
    if (reconciliation_ != nullptr) {
        reconciliation_->reconcileIfNeeded();
        pending = reconciliation_->settings().needsReconciliation();
    }
    listMark_ = 0;
    auto metadata = std::move(*metadataStore_.loadAccountMetadataIfChanged(listMark_));
    const auto tombstones = metadataStore_.loadDeletionTombstones();

    // While the move is due the local items are not the whole truth yet, so
    // nothing is deleted or written on their account.
    if (!pending) {
        std::unordered_map<Uuid, Date> lastUsed;
        for (const auto& record : metadata) {
            lastUsed.try_emplace(record.id(), record.lastUsed);
        }
        for (const auto& tombstone : tombstones) {
            const auto found = lastUsed.find(tombstone.id);
            if (found == lastUsed.end() || found->second <= tombstone.deletedAt) {
                // Secrets another process's deletions left behind; the next
                // load tries again.
                try {
                    keychain_.deleteSecret(tombstone.id);
                } catch (const std::exception&) {
                }
            }
        }
    }
    accounts_ = std::move(metadata);
    folders_ = metadataStore_.loadFolders();
    if (!pending) {
        addMissingFolders();
    }
    hasLoadedState_ = true;
}

void AccountRepository::refresh() {
    requireMainThread();
    ensureReconciledForMutation();
    if (!hasLoadedState_) {
        load();
        return;
    }
    // The list is copied only when it is not the one this repository holds.
    if (auto changed = metadataStore_.loadAccountMetadataIfChanged(listMark_)) {
        accounts_ = std::move(*changed);
    }
    folders_ = metadataStore_.loadFolders();
}

// MARK: changing accounts

void AccountRepository::addAccount(Account account) {
    addAccounts({std::move(account)}, false);
}

void AccountRepository::addAccounts(std::vector<Account> accounts) {
    requireMainThread();
    if (accounts.empty()) {
        return;
    }
    addAccounts(std::move(accounts), true);
}

void AccountRepository::addAccounts(std::vector<Account> accounts, bool fileEveryFolder) {
    refresh();
    const auto tombstones = metadataStore_.loadDeletionTombstones();
    std::vector<AccountMetadata> added;
    for (auto& account : accounts) {
        bumpPastTombstone(account, tombstones);
        added.push_back(AccountMetadata::make(account));
        // A record the store cannot hold fails here, before any secret is
        // written that no account would own.
        requireStorable(added.back());
    }
    std::vector<Uuid> written;
    std::vector<AccountMetadata> stored;
    try {
        for (const auto& account : accounts) {
            keychain_.saveSecret(account.secret.span(), account.id());
            written.push_back(account.id());
        }
        stored = metadataStore_.saveAccountMetadata(added, {}, &listMark_);
    } catch (...) {
        removeOrphanedSecrets(written);
        throw;
    }
    MetadataStore::placeRecords(accounts_, stored);
    if (fileEveryFolder) {
        addMissingFolders();
    } else {
        registerFolder(added.front().folderPath);
    }
}

void AccountRepository::removeOrphanedSecrets(const std::vector<Uuid>& ids) noexcept {
    for (const auto& id : ids) {
        // A listed account keeps its secret whatever its failed re-add wrote.
        if (std::ranges::find(accounts_, id, &AccountMetadata::id) != accounts_.end()) {
            continue;
        }
        try {
            keychain_.deleteSecret(id);
        } catch (...) {
            // The failure of the add is the one reported.
        }
    }
}

void AccountRepository::deleteAccount(const Uuid& id) {
    deleteAccount(id, clock_.now());
}

void AccountRepository::deleteAccount(const Uuid& id, Date now) {
    refresh();
    // The mark follows the list through both writes: the tombstone can only
    // take out the record the second write takes out anyway.
    auto mark = listMark_;
    recordDeletionTombstones({id}, now, &mark);
    try {
        keychain_.deleteSecret(id);
    } catch (const std::exception&) {
        // The tombstone hides the account; the next load deletes the secret.
    }
    metadataStore_.saveAccountMetadata({}, {id}, &mark);
    std::erase_if(accounts_, [&](const AccountMetadata& record) { return record.id() == id; });
    listMark_ = mark;
}

void AccountRepository::updateMetadata(const AccountMetadata& record) {
    refresh();
    const auto found = std::ranges::find(accounts_, record.id(), &AccountMetadata::id);
    if (found == accounts_.end()) {
        return;
    }
    *found = metadataStore_.saveAccountMetadata({record}, {}, &listMark_).front();
    registerFolder(record.folderPath);
}

void AccountRepository::updateAccount(Account account) {
    refresh();
    // An update revives an account that was deleted meanwhile.
    bumpPastTombstone(account, metadataStore_.loadDeletionTombstones());
    const auto found = std::ranges::find(accounts_, account.id(), &AccountMetadata::id);
    // A stored secret belongs to the stored record: when the record cannot be
    // replaced, the secret goes back, or the account would generate codes
    // from the new secret with the old settings.
    const auto record = AccountMetadata::make(account);
    requireStorable(record);
    std::optional<platform::SecretBytes> previous;
    if (found != accounts_.end()) {
        try {
            previous = keychain_.readSecret(account.id());
        } catch (const KeychainError& error) {
            if (error.kind() != KeychainError::Kind::itemNotFound) {
                throw;
            }
        }
    }
    keychain_.saveSecret(account.secret.span(), account.id());
    std::vector<AccountMetadata> stored;
    try {
        stored = metadataStore_.saveAccountMetadata({record}, {}, &listMark_);
    } catch (...) {
        if (previous) {
            try {
                keychain_.saveSecret(previous->span(), account.id());
            } catch (const std::exception&) {
                // The failure of the record is the one reported.
            }
        } else {
            removeOrphanedSecrets({account.id()});
        }
        throw;
    }
    MetadataStore::placeRecords(accounts_, stored);
    addMissingFolders();
}

Account AccountRepository::account(const AccountMetadata& record) {
    requireMainThread();
    return record.makeAccount(keychain_.readSecret(record.id()));
}

std::optional<AccountMetadata> AccountRepository::findDuplicate(const Account& candidate) {
    requireMainThread();
    for (const auto& record : accounts_) {
        if (platform::text::equalsIgnoringCase(record.issuer, candidate.issuer) &&
            platform::text::equalsIgnoringCase(record.label, candidate.label)) {
            return record;
        }
    }
    for (const auto& record : accounts_) {
        try {
            if (keychain_.readSecret(record.id()) == candidate.secret) {
                return record;
            }
        } catch (const std::exception&) {
            // A secret that cannot be read matches nothing.
        }
    }
    return std::nullopt;
}

// MARK: lists and folders

void AccountRepository::saveMetadata(const std::vector<AccountMetadata>& records) {
    requireMainThread();
    ensureReconciledForMutation();
    // Only what differs from the list this process last read is written, so
    // a stale list cannot undo another process's changes.
    std::unordered_map<Uuid, const AccountMetadata*> held;
    for (const auto& record : accounts_) {
        held.try_emplace(record.id(), &record);
    }
    std::vector<AccountMetadata> changed;
    std::set<Uuid> kept;
    for (const auto& record : records) {
        kept.insert(record.id());
        const auto found = held.find(record.id());
        if (found == held.end() || !(*found->second == record)) {
            changed.push_back(record);
        }
    }
    std::set<Uuid> removed;
    for (const auto& record : accounts_) {
        if (!kept.contains(record.id())) {
            removed.insert(record.id());
        }
    }
    const auto stored = metadataStore_.saveAccountMetadata(changed, removed, &listMark_);
    std::erase_if(accounts_, [&](const AccountMetadata& record) { return removed.contains(record.id()); });
    MetadataStore::placeRecords(accounts_, stored);
    // Another process's changes the write merged in come with the list.
    if (auto merged = metadataStore_.loadAccountMetadataIfChanged(listMark_)) {
        accounts_ = std::move(*merged);
    }
}

void AccountRepository::saveFolders(const std::vector<std::string>& folders) {
    requireMainThread();
    ensureReconciledForMutation();
    // Only what differs from the list this process last read is written, as
    // for the account records.
    const auto wanted = normalizedFolderPaths(folders);
    std::vector<std::string> added;
    std::vector<std::string> removed;
    for (const auto& path : wanted) {
        if (std::ranges::find(folders_, path) == folders_.end()) {
            added.push_back(path);
        }
    }
    for (const auto& path : folders_) {
        if (std::ranges::find(wanted, path) == wanted.end()) {
            removed.push_back(path);
        }
    }
    folders_ = metadataStore_.changeFolders(added, removed);
}

void AccountRepository::registerFolder(const std::optional<std::string>& path) {
    requireMainThread();
    const auto normalized = VaultFolderPath::normalized(path);
    if (!normalized || std::ranges::find(folders_, *normalized) != folders_.end()) {
        return;
    }
    auto all = folders_;
    all.push_back(*normalized);
    folders_ = normalizedFolderPaths(all);
    folders_ = metadataStore_.changeFolders({*normalized});
}

void AccountRepository::addMissingFolders() noexcept {
    try {
        // Most accounts share a few folders, all listed already: each path is
        // looked at once, and the list is only rebuilt when one is missing.
        std::set<std::string_view> seen;
        const bool anyMissing = std::ranges::any_of(accounts_, [&](const AccountMetadata& record) {
            if (!record.folderPath || !seen.insert(*record.folderPath).second) {
                return false;
            }
            const auto normalized = VaultFolderPath::normalized(record.folderPath);
            return normalized && std::ranges::find(folders_, *normalized) == folders_.end();
        });
        if (!anyMissing) {
            return;
        }
        auto all = folders_;
        for (const auto& record : accounts_) {
            if (auto normalized = VaultFolderPath::normalized(record.folderPath)) {
                all.push_back(std::move(*normalized));
            }
        }
        auto merged = normalizedFolderPaths(all);
        if (merged == folders_) {
            return;
        }
        folders_ = std::move(merged);
        folders_ = metadataStore_.changeFolders(folders_);
    } catch (const std::exception&) {
        // The list in memory stands; the next load or change saves it again.
    }
}

void AccountRepository::deleteAllAccounts() {
    refresh();
    std::set<Uuid> ids;
    for (const auto& record : accounts_) {
        ids.insert(record.id());
    }
    auto mark = listMark_;
    recordDeletionTombstones(ids, clock_.now(), &mark);
    for (const auto& id : ids) {
        try {
            keychain_.deleteSecret(id);
        } catch (const std::exception&) {
        }
    }
    metadataStore_.saveAccountMetadata({}, ids, &mark);
    accounts_.clear();
    listMark_ = mark;
    metadataStore_.saveFolders({});
    folders_.clear();
}

void AccountRepository::recordDeletionTombstones(const std::set<Uuid>& ids, Date date) {
    // The list the tombstones leave is read again on the next change.
    MetadataStore::ListMark unfollowed = 0;
    recordDeletionTombstones(ids, date, &unfollowed);
}

void AccountRepository::recordDeletionTombstones(const std::set<Uuid>& ids, Date date,
                                                 MetadataStore::ListMark* mark) {
    requireMainThread();
    if (ids.empty()) {
        return;
    }
    std::vector<AccountDeletionTombstone> tombstones;
    for (const auto& id : ids) {
        const auto found = std::ranges::find(accounts_, id, &AccountMetadata::id);
        // After the account's last change, so that change is hidden too.
        tombstones.push_back({id, found == accounts_.end() ? date : std::max(date, found->lastUsed + 1s)});
    }
    metadataStore_.recordDeletionTombstones(tombstones, mark);
}

// MARK: import and export

platform::SecretBytes AccountRepository::exportAccountsData() {
    requireMainThread();
    return importExport_.exportAccountsData(*this);
}

std::int64_t AccountRepository::importAccounts(std::span<const std::uint8_t> bytes,
                                               AccountImportConflictPolicy policy) {
    requireMainThread();
    return importExport_.importAccounts(bytes, *this, policy);
}

void AccountRepository::exportAccounts(const std::filesystem::path& file) {
    requireMainThread();
    importExport_.exportAccounts(file, *this);
}

std::int64_t AccountRepository::importAccountsFromFile(const std::filesystem::path& file,
                                                       AccountImportConflictPolicy policy) {
    requireMainThread();
    return importExport_.importAccountsFromFile(file, *this, policy);
}

AccountImportPreview AccountRepository::previewImport(std::span<const std::uint8_t> bytes) {
    requireMainThread();
    return importExport_.previewImport(bytes, *this);
}

AccountImportPreview AccountRepository::previewImportFromFile(const std::filesystem::path& file) {
    requireMainThread();
    return importExport_.previewImportFromFile(file, *this);
}

} // namespace quorvel
