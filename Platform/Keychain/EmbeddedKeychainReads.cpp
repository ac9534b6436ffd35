#include "Platform/Keychain/EmbeddedKeychainStore.hpp"

namespace quorvel::platform {

OSStatus EmbeddedKeychainBackend::copyFirst(const KeychainSelector& selector, KeychainItem& item) {
    const std::lock_guard lock(mutex_);
    if (const auto status = open(); status != errSecSuccess) {
        return status;
    }
    const Filter filter(selector);
    auto statement = store_->filtered(kSelectColumns.c_str(), filter, " ORDER BY id LIMIT 1");
    if (statement.prepareResult() != SQLITE_OK) {
        return failure(store_->db, statement.prepareResult(), "Cannot read a keychain item");
    }
    filter.bind(statement);
    const int result = statement.step();
    if (result == SQLITE_DONE) {
        return errSecItemNotFound;
    }
    if (result != SQLITE_ROW) {
        return failure(store_->db, result, "Cannot read a keychain item");
    }
    const auto partition = partitionFromCode(statement.integer(1));
    if (!partition) {
        return errSecDecode;
    }
    KeychainItemAttributes attributes;
    attributes.partition = *partition;
    attributes.accessGroup = statement.text(2);
    attributes.service = statement.text(3);
    attributes.account = statement.text(4);
    if (!statement.isNull(5)) {
        attributes.label = statement.text(5);
    }
    attributes.creationDate = dateOf(statement.integer(6));
    attributes.modificationDate = dateOf(statement.integer(7));
    // The statement stays open until the pieces are read: its snapshot of
    // the database is theirs too.
    SecretBytes data;
    if (const auto status = store_->readData(statement.integer(0), attributes, statement.blob(8), data);
        status != errSecSuccess) {
        return status;
    }
    item.attributes = std::move(attributes);
    item.data = std::move(data);
    item.version.row = statement.integer(0);
    copyNonce(statement.blob(8), item.version);
    return errSecSuccess;
}

OSStatus EmbeddedKeychainBackend::probe(const KeychainSelector& selector) {
    const std::lock_guard lock(mutex_);
    if (const auto status = open(); status != errSecSuccess) {
        return status;
    }
    const Filter filter(selector);
    auto statement = store_->filtered("SELECT 1 FROM items WHERE ", filter, " LIMIT 1");
    if (statement.prepareResult() != SQLITE_OK) {
        return failure(store_->db, statement.prepareResult(), "Cannot read a keychain item");
    }
    filter.bind(statement);
    const int result = statement.step();
    if (result == SQLITE_ROW) {
        return errSecSuccess;
    }
    return result == SQLITE_DONE ? errSecItemNotFound
                                 : failure(store_->db, result, "Cannot read a keychain item");
}

OSStatus EmbeddedKeychainBackend::version(const KeychainSelector& selector, KeychainItemVersion& result) {
    std::pair<OSStatus, KeychainItemVersion> answer;
    versionsLocked({&selector, 1}, {&answer, 1});
    if (answer.first == errSecSuccess) {
        result = answer.second;
    }
    return answer.first;
}

void EmbeddedKeychainBackend::versions(std::span<const KeychainSelector> selectors,
                                       std::vector<std::pair<OSStatus, KeychainItemVersion>>& results) {
    results.assign(selectors.size(), {});
    versionsLocked(selectors, results);
}

void EmbeddedKeychainBackend::versionsLocked(std::span<const KeychainSelector> selectors,
                                             std::span<std::pair<OSStatus, KeychainItemVersion>> results) {
    const std::lock_guard lock(mutex_);
    const auto answerAll = [&](OSStatus status) {
        for (auto& answer : results) {
            answer.first = status;
        }
    };
    if (const auto status = open(); status != errSecSuccess) {
        return answerAll(status);
    }
    sqlite3* db = store_->db;
    // Every row and its data's nonce from one snapshot of the database; the
    // nonce is read alone, not the whole sealed data behind it. BEGIN and
    // COMMIT are kept prepared: the checks before every list ask for many
    // versions, and parsing the two costs more than running them.
    // An open write batch is that snapshot already, with its own writes.
    const bool inBatch = sqlite3_get_autocommit(db) == 0;
    if (!inBatch) {
        auto begin = store_->statement("BEGIN");
        const int result = begin.prepareResult() == SQLITE_OK ? begin.step() : begin.prepareResult();
        if (result != SQLITE_DONE) {
            return answerAll(failure(db, result, "Cannot read a keychain item"));
        }
    }
    for (std::size_t index = 0; index < selectors.size(); ++index) {
        results[index].first = readVersion(selectors[index], results[index].second);
    }
    if (inBatch) {
        return;
    }
    auto commit = store_->statement("COMMIT");
    if (commit.prepareResult() == SQLITE_OK) {
        commit.step();
    }
}

OSStatus EmbeddedKeychainBackend::readVersion(const KeychainSelector& selector, KeychainItemVersion& result) {
    sqlite3* db = store_->db;
    const Filter filter(selector);
    std::int64_t row = 0;
    {
        auto statement = store_->filtered("SELECT id FROM items WHERE ", filter, " ORDER BY id LIMIT 1");
        if (statement.prepareResult() != SQLITE_OK) {
            return failure(db, statement.prepareResult(), "Cannot read a keychain item");
        }
        filter.bind(statement);
        const int step = statement.step();
        if (step == SQLITE_DONE) {
            return errSecItemNotFound;
        }
        if (step != SQLITE_ROW) {
            return failure(db, step, "Cannot read a keychain item");
        }
        row = statement.integer(0);
    }
    sqlite3_blob* blob = nullptr;
    int opened = sqlite3_blob_open(db, "main", "items", "sealed", row, 0, &blob);
    KeychainItemVersion version;
    version.row = row;
    if (opened == SQLITE_OK) {
        const int size = std::min(sqlite3_blob_bytes(blob), static_cast<int>(version.seal.size()));
        opened = sqlite3_blob_read(blob, version.seal.data(), size, 0);
    }
    sqlite3_blob_close(blob);
    if (opened != SQLITE_OK) {
        return failure(db, opened, "Cannot read a keychain item");
    }
    result = version;
    return errSecSuccess;
}

OSStatus EmbeddedKeychainBackend::accounts(const KeychainSelector& selector,
                                           std::vector<std::string>& result) {
    const std::lock_guard lock(mutex_);
    if (const auto status = open(); status != errSecSuccess) {
        return status;
    }
    const Filter filter(selector);
    auto statement = store_->filtered("SELECT account FROM items WHERE ", filter);
    if (statement.prepareResult() != SQLITE_OK) {
        return failure(store_->db, statement.prepareResult(), "Cannot list keychain items");
    }
    filter.bind(statement);
    std::vector<std::string> accounts;
    int step = SQLITE_OK;
    while ((step = statement.step()) == SQLITE_ROW) {
        accounts.push_back(statement.text(0));
    }
    if (step != SQLITE_DONE) {
        return failure(store_->db, step, "Cannot list keychain items");
    }
    result = std::move(accounts);
    return errSecSuccess;
}

std::optional<KeychainChangeStamp> EmbeddedKeychainBackend::changeStamp() {
    const std::lock_guard lock(mutex_);
    if (open() != errSecSuccess) {
        return std::nullopt;
    }
    // Other connections' commits, other processes included, and this
    // connection's count of changed rows and of rolled back batches.
    const auto others = othersCommits();
    if (!others) {
        return std::nullopt;
    }
    return KeychainChangeStamp{*others, sqlite3_total_changes64(store_->db) + writesOfAnyService_};
}

std::optional<std::int64_t> EmbeddedKeychainBackend::othersCommits() {
    // Every commit, by any connection, is written to the log: a log that
    // still looks as it did before the last count, when it had already been
    // quiet for longer than file times take to tick, was not committed to
    // since, and the count stands without a read transaction; so it does,
    // without even a look at the log, while a watch of the log asked before
    // the count was read stays quiet. Inside this connection's own
    // transaction the database is asked, as the count follows its snapshot.
    const auto checked = std::chrono::system_clock::now();
    std::optional<files::FileVersion> log;
    bool watched = false;
    if (sqlite3_get_autocommit(store_->db) != 0) {
        watched = true;
        if (logWatch_.quiet() && commitsRead_ && commitsRead_->watched) {
            return commitsRead_->others;
        }
        if (logDescriptor_ < 0) {
            logDescriptor_ = ::open(logPath_.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW);
        }
        if (logDescriptor_ >= 0) {
            log = files::openFileVersion(logDescriptor_);
            if (!log) {
                ::close(std::exchange(logDescriptor_, -1));
            }
        }
        if (log && commitsRead_ && commitsRead_->settled && commitsRead_->log == *log) {
            return commitsRead_->others;
        }
    }
    auto statement = store_->statement("PRAGMA data_version");
    if (statement.prepareResult() != SQLITE_OK || statement.step() != SQLITE_ROW) {
        commitsRead_.reset();
        return std::nullopt;
    }
    const std::int64_t others = statement.integer(0);
    if (log) {
        const auto lastTouched =
            std::chrono::nanoseconds(std::max(log->modifiedNanoseconds, log->changedNanoseconds));
        commitsRead_ =
            CommitsRead{*log, others, checked.time_since_epoch() - lastTouched > kLogSettling, watched};
    } else {
        commitsRead_.reset();
    }
    return others;
}

std::optional<KeychainChangeStamp>
EmbeddedKeychainBackend::changeStamp(std::span<const std::string> services) {
    std::lock_guard lock(mutex_);
    if (open() != errSecSuccess) {
        return std::nullopt;
    }
    const auto others = othersCommits();
    if (!others) {
        return std::nullopt;
    }
    std::int64_t own = writesOfAnyService_;
    for (const auto& service : services) {
        if (const auto found = writesByService_.find(service); found != writesByService_.end()) {
            own += found->second;
        }
    }
    return KeychainChangeStamp{*others, own};
}

} // namespace quorvel::platform
