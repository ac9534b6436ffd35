#include "Platform/Keychain/EmbeddedKeychainStore.hpp"

namespace quorvel::platform {

OSStatus EmbeddedKeychainBackend::insert(const KeychainItemAttributes& attributes,
                                         std::span<const std::uint8_t> data) {
    const std::lock_guard lock(mutex_);
    if (const auto status = open(); status != errSecSuccess) {
        return status;
    }
    noteWrite(attributes.service);
    const bool whole = data.size() <= kChunkedAbove;
    // Callers add first and update on a duplicate; a large value would
    // otherwise be sealed only for the insert to be refused. A small one
    // costs less to seal than the extra lookup: the insert itself refuses a
    // duplicate (the row's identity is unique).
    if (!whole) {
        auto existing = store_->statement(
            "SELECT 1 FROM items WHERE part = ?1 AND access_group = ?2 AND service = ?3 AND account = ?4");
        if (existing.prepareResult() != SQLITE_OK) {
            return failure(store_->db, existing.prepareResult(), "Cannot add a keychain item");
        }
        bindIdentity(existing, attributes);
        const int found = existing.step();
        if (found == SQLITE_ROW) {
            return errSecDuplicateItem;
        }
        if (found != SQLITE_DONE) {
            return failure(store_->db, found, "Cannot add a keychain item");
        }
    }
    // Large data goes in as pieces under the new row, so the row comes
    // first with an empty seal, all in one transaction.
    std::optional<Transaction> transaction;
    if (!whole) {
        transaction.emplace(store_->db);
        if (transaction->beginResult() != SQLITE_OK) {
            return failure(store_->db, transaction->beginResult(), "Cannot add a keychain item");
        }
    }
    const auto sealed = whole ? store_->seal(SealedForm::data, attributes, data) : crypto::Bytes();
    {
        auto statement = store_->statement(kInsertItem);
        if (statement.prepareResult() != SQLITE_OK) {
            return failure(store_->db, statement.prepareResult(), "Cannot add a keychain item");
        }
        bindNewItem(statement, attributes, attributes.account, attributes.creationDate,
                    attributes.modificationDate);
        if (whole) {
            statement.bindBlob(8, sealed);
        } else {
            sqlite3_bind_zeroblob(statement.get(), 8, 0);
        }
        if (const int result = statement.step(); result != SQLITE_DONE) {
            return failure(store_->db, result, "Cannot add a keychain item");
        }
    }
    if (whole) {
        return errSecSuccess;
    }
    if (const auto status = store_->writeData(sqlite3_last_insert_rowid(store_->db), attributes, data,
                                              attributes.modificationDate, "Cannot add a keychain item");
        status != errSecSuccess) {
        return status;
    }
    const int result = transaction->commit();
    return result == SQLITE_OK ? errSecSuccess : failure(store_->db, result, "Cannot add a keychain item");
}

std::size_t EmbeddedKeychainBackend::insertInOrder(const KeychainInserts& items, OSStatus& status) {
    const std::lock_guard lock(mutex_);
    if (status = open(); status != errSecSuccess) {
        return 0;
    }
    const auto& shared = items.shared;
    // noteWrite's count of each write: one service for the whole run.
    auto& counted = writesByService_[shared.service];
    std::size_t done = 0;
    while (done < items.size()) {
        if (items.data[done].size() > kChunkedAbove) {
            if (status = insert(items.attributes(done), items.data[done]); status != errSecSuccess) {
                return done;
            }
            ++done;
            continue;
        }
        std::size_t end = done;
        std::size_t bytes = 0;
        while (end < items.size() && end - done < kItemsSealedTogether && bytes < kBytesSealedTogether &&
               items.data[end].size() <= kChunkedAbove) {
            bytes += items.data[end].size();
            ++end;
        }
        const std::size_t count = end - done;
        // Every nonce of the run is drawn first, in the items' order, so
        // that the sealing over the cores draws none of its own.
        std::vector<std::array<std::uint8_t, crypto::kAESGCMNonceSize>> nonces(count);
        crypto::RandomSource& source = store_->batchNonces ? *store_->batchNonces : crypto::systemRandom();
        for (auto& nonce : nonces) {
            source.fill(nonce);
        }
        std::vector<crypto::Bytes> sealed(count);
        // What sealing an item threw, thrown again once the items before
        // it are in, as a run of inserts one by one would have left them.
        std::vector<std::exception_ptr> failed(count);
        const std::size_t parts = platform::partsFor(count, kItemsSealedBesideAThread, 8);
        platform::runInParts(parts, [&](std::size_t part) {
            std::optional<crypto::AES256GCMKey> own;
            crypto::AES256GCMKey& sealing = part == 0 ? *store_->cipher : own.emplace(store_->key.span());
            for (std::size_t at = part; at < count; at += parts) {
                try {
                    GivenNonce given(nonces[at]);
                    sealed[at] = sealing.seal(
                        items.data[done + at],
                        associatedData(SealedForm::data, shared, items.accounts[done + at]), given);
                } catch (...) {
                    failed[at] = std::current_exception();
                }
            }
        });
        auto statement = store_->statement(kInsertItem);
        for (std::size_t at = 0; at < count; ++at) {
            ++counted;
            if (failed[at]) {
                std::rethrow_exception(failed[at]);
            }
            if (statement.prepareResult() != SQLITE_OK) {
                status = failure(store_->db, statement.prepareResult(), "Cannot add a keychain item");
                return done + at;
            }
            bindNewItem(statement, shared, items.accounts[done + at], items.dates[done + at],
                        items.dates[done + at]);
            statement.bindBlob(8, sealed[at]);
            const int result = statement.step();
            statement.reset();
            if (result != SQLITE_DONE) {
                status = failure(store_->db, result, "Cannot add a keychain item");
                return done + at;
            }
        }
        done = end;
    }
    status = errSecSuccess;
    return done;
}

OSStatus EmbeddedKeychainBackend::update(const KeychainSelector& selector, std::span<const std::uint8_t> data,
                                         Date modificationDate) {
    return write(selector, data, modificationDate, nullptr);
}

OSStatus EmbeddedKeychainBackend::updateChanged(const KeychainSelector& selector,
                                                std::span<const std::uint8_t> data, Date modificationDate,
                                                const KeychainDataChange& change) {
    return write(selector, data, modificationDate, &change);
}

OSStatus EmbeddedKeychainBackend::write(const KeychainSelector& selector, std::span<const std::uint8_t> data,
                                        Date modificationDate, const KeychainDataChange* change) {
    const std::lock_guard lock(mutex_);
    if (const auto status = open(); status != errSecSuccess) {
        return status;
    }
    noteWrite(selector.service);
    sqlite3* db = store_->db;
    const Filter filter(selector);
    Transaction transaction(db);
    if (transaction.beginResult() != SQLITE_OK) {
        return failure(db, transaction.beginResult(), "Cannot update a keychain item");
    }
    std::vector<std::pair<std::int64_t, KeychainItemAttributes>> matches;
    {
        auto select =
            store_->filtered("SELECT id, part, access_group, service, account FROM items WHERE ", filter);
        if (select.prepareResult() != SQLITE_OK) {
            return failure(db, select.prepareResult(), "Cannot update a keychain item");
        }
        filter.bind(select);
        int result = SQLITE_OK;
        while ((result = select.step()) == SQLITE_ROW) {
            KeychainItemAttributes attributes;
            attributes.partition = partitionFromCode(select.integer(1)).value_or(selector.partition);
            attributes.accessGroup = select.text(2);
            attributes.service = select.text(3);
            attributes.account = select.text(4);
            matches.emplace_back(select.integer(0), std::move(attributes));
        }
        if (result != SQLITE_DONE) {
            return failure(db, result, "Cannot update a keychain item");
        }
    }
    if (matches.empty()) {
        return errSecItemNotFound;
    }
    for (const auto& [id, attributes] : matches) {
        if (const auto status = store_->writeData(id, attributes, data, modificationDate,
                                                  "Cannot update a keychain item", change);
            status != errSecSuccess) {
            return status;
        }
    }
    const int result = transaction.commit();
    return result == SQLITE_OK ? errSecSuccess : failure(db, result, "Cannot update a keychain item");
}

OSStatus EmbeddedKeychainBackend::remove(const KeychainSelector& selector) {
    const std::lock_guard lock(mutex_);
    if (const auto status = open(); status != errSecSuccess) {
        return status;
    }
    noteWrite(selector.service);
    const Filter filter(selector);
    auto statement = store_->filtered("DELETE FROM items WHERE ", filter);
    if (statement.prepareResult() != SQLITE_OK) {
        return failure(store_->db, statement.prepareResult(), "Cannot delete a keychain item");
    }
    filter.bind(statement);
    const int result = statement.step();
    if (result != SQLITE_DONE) {
        return failure(store_->db, result, "Cannot delete a keychain item");
    }
    return sqlite3_changes(store_->db) > 0 ? errSecSuccess : errSecItemNotFound;
}

OSStatus EmbeddedKeychainBackend::beginWriteBatch() {
    std::unique_lock lock(mutex_);
    if (batchLock_.owns_lock()) {
        return errSecUnimplemented;
    }
    if (const auto status = open(); status != errSecSuccess) {
        return status;
    }
    if (const int result = sqlite3_exec(store_->db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        result != SQLITE_OK) {
        return failure(store_->db, result, "Cannot begin a keychain change");
    }
    if (!store_->usualCacheSize) {
        Statement usual(store_->db, "PRAGMA cache_size");
        if (usual.prepareResult() == SQLITE_OK && usual.step() == SQLITE_ROW) {
            store_->usualCacheSize = usual.integer(0);
        }
    }
    // A cache too small slows the batch down, nothing more: the setting's
    // answer is not looked at.
    if (store_->usualCacheSize) {
        store_->setCacheSize(-Store::kBatchCacheKiB);
    }
    store_->batchNonces.emplace();
    // A large batch writes thousands of pages to the log, at its commit or
    // spilled before: each write would queue events for the log's watch and
    // its folder's, for nobody, as no answer inside the transaction asks
    // the watch. The first question after the batch watches again and
    // looks at the log itself.
    logWatch_.pause();
    batchLock_ = std::move(lock);
    return errSecSuccess;
}

OSStatus EmbeddedKeychainBackend::endWriteBatch(bool keep) {
    const std::lock_guard lock(mutex_);
    if (!batchLock_.owns_lock() || !store_) {
        return errSecUnimplemented;
    }
    // The batch's lock goes last, whatever the commit answered.
    const std::unique_lock held = std::move(batchLock_);
    store_->batchNonces.reset();
    sqlite3* db = store_->db;
    OSStatus status = errSecSuccess;
    if (keep) {
        logCopier_->batchCommitting = true;
        const int result = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        logCopier_->batchCommitting = false;
        if (result != SQLITE_OK) {
            status = failure(db, result, "Cannot keep a keychain change");
        } else if (std::exchange(logCopier_->owed, false)) {
            logCopier_->copyAside();
        }
    }
    if (sqlite3_get_autocommit(db) == 0) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    // Back to the usual size, which lets the batch's pages go.
    if (store_->usualCacheSize) {
        store_->setCacheSize(*store_->usualCacheSize);
    }
    // What the rolled back writes left in the kept pieces is no copy of the
    // stored data any more. The change stamps move too: an answer confirmed
    // by a look inside the batch saw writes that are gone.
    if (!keep || status != errSecSuccess) {
        store_->writtenPieces.clear();
        ++writesOfAnyService_;
    }
    return status;
}

OSStatus EmbeddedKeychainBackend::beginReadBatch() {
    std::unique_lock lock(mutex_);
    if (batchLock_.owns_lock() || readBatchLock_.owns_lock()) {
        return errSecUnimplemented;
    }
    if (const auto status = open(); status != errSecSuccess) {
        return status;
    }
    if (const int result = sqlite3_exec(store_->db, "BEGIN", nullptr, nullptr, nullptr);
        result != SQLITE_OK) {
        return failure(store_->db, result, "Cannot read the keychain");
    }
    readBatchLock_ = std::move(lock);
    return errSecSuccess;
}

void EmbeddedKeychainBackend::endReadBatch() {
    const std::lock_guard lock(mutex_);
    if (!readBatchLock_.owns_lock()) {
        return;
    }
    const std::unique_lock held = std::move(readBatchLock_);
    if (store_ && sqlite3_get_autocommit(store_->db) == 0) {
        // Nothing was written to keep: ending it only lets the snapshot go.
        sqlite3_exec(store_->db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void EmbeddedKeychainBackend::noteWrite(const std::optional<std::string>& service) {
    if (service) {
        ++writesByService_[*service];
    } else {
        ++writesOfAnyService_;
    }
}

} // namespace quorvel::platform
