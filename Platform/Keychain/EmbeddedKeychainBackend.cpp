#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"

#include "Platform/Keychain/EmbeddedKeychainStore.hpp"

namespace quorvel::platform {

EmbeddedKeychainBackend::EmbeddedKeychainBackend(std::filesystem::path folder,
                                                 std::chrono::milliseconds busyTimeout)
    : folder_(std::move(folder)), busyTimeout_(busyTimeout),
      logPath_(folder_ / (std::string(kDatabaseFileName) + "-wal")) {}

EmbeddedKeychainBackend::~EmbeddedKeychainBackend() {
    if (logDescriptor_ >= 0) {
        ::close(logDescriptor_);
    }
}

namespace {

// Checked before every open: a folder or file in the wrong hands is never
// used, whatever it holds.
OSStatus prepareFolder(const std::filesystem::path& folder) {
    std::string problem;
    if (!prepareDataFolder(folder, &problem)) {
        keychainLog().error("The keychain folder cannot be used: " + problem);
        return errSecIO;
    }
    return errSecSuccess;
}

OSStatus checkFile(const std::filesystem::path& path) {
    std::string problem;
    if (!isUsableDataFile(path, &problem)) {
        keychainLog().error("The keychain cannot be used: " + problem);
        return errSecIO;
    }
    return errSecSuccess;
}

// A database file is never opened beside SQLite: closing any descriptor of
// it drops every lock this process holds on it, those of a live connection
// included, and another program closing the database would then take the
// log away under that connection. SQLite creates a missing file itself,
// under the umask, in a folder only this user reaches; it is made 0600 by
// its path before anything is written, so its log takes that mode too.
OSStatus makeDatabaseFilePrivate(const std::filesystem::path& path) {
    if (const auto status = checkFile(path); status != errSecSuccess) {
        return status;
    }
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        keychainLog().error("Cannot examine the keychain database: " +
                            std::generic_category().message(errno));
        return errSecIO;
    }
    if ((info.st_mode & 0777) != 0600 && ::chmod(path.c_str(), 0600) != 0) {
        keychainLog().error("Cannot make the keychain database private: " +
                            std::generic_category().message(errno));
        return errSecIO;
    }
    return errSecSuccess;
}

int readSchemaVersion(sqlite3* db, std::int64_t& version) {
    Statement statement(db, "PRAGMA user_version");
    if (statement.prepareResult() != SQLITE_OK) {
        return statement.prepareResult();
    }
    const int result = statement.step();
    if (result != SQLITE_ROW) {
        return result;
    }
    version = statement.integer(0);
    return SQLITE_OK;
}

// With write-ahead logging a reader never waits for a writer's transaction,
// only writers wait for one another. FULL syncs the log at every commit, so
// a call that answered success has its change on disk, as with the rollback
// journal before: callers order their writes across the keychain and plain
// files on that promise.
// Switching the journal needs the database to itself, and SQLite answers
// busy at once there instead of waiting, so the switch is retried for as
// long as any other call would wait.
OSStatus configureJournal(sqlite3* db, std::chrono::milliseconds busyTimeout) {
    Statement journal(db, "PRAGMA journal_mode = WAL");
    if (journal.prepareResult() != SQLITE_OK) {
        return failure(db, journal.prepareResult(), "Cannot prepare the keychain database");
    }
    const auto deadline = std::chrono::steady_clock::now() + busyTimeout;
    int result = journal.step();
    while ((result & 0xff) == SQLITE_BUSY && std::chrono::steady_clock::now() < deadline) {
        sqlite3_reset(journal.get());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        result = journal.step();
    }
    if (result != SQLITE_ROW) {
        return failure(db, result, "Cannot prepare the keychain database");
    }
    if (journal.text(0) != "wal") {
        // Still safe, only slower: readers wait for writers as before.
        keychainLog().notice("The keychain database cannot use write-ahead logging here; it keeps a "
                             "rollback journal");
    }
    const int sync = sqlite3_exec(db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
    return sync == SQLITE_OK ? errSecSuccess : failure(db, sync, "Cannot prepare the keychain database");
}

// Brings an older layout up to this version in one transaction, so that of
// several processes opening it at once one upgrades and the others find it
// done. A newer layout is refused and left untouched: this version cannot
// know what its rows mean.
OSStatus prepareSchema(sqlite3* db) {
    std::int64_t version = 0;
    if (const int result = readSchemaVersion(db, version); result != SQLITE_OK) {
        return failure(db, result, "Cannot read the keychain database");
    }
    if (version == kSchemaVersion) {
        return errSecSuccess;
    }
    if (version < kSchemaVersion) {
        Transaction transaction(db);
        if (transaction.beginResult() != SQLITE_OK) {
            return failure(db, transaction.beginResult(), "Cannot upgrade the keychain database");
        }
        if (const int result = readSchemaVersion(db, version); result != SQLITE_OK) {
            return failure(db, result, "Cannot read the keychain database");
        }
        if (version < kSchemaVersion) {
            const std::string upgrade =
                std::string(kSchema) + "; PRAGMA user_version = " + std::to_string(kSchemaVersion);
            if (const int result = sqlite3_exec(db, upgrade.c_str(), nullptr, nullptr, nullptr);
                result != SQLITE_OK) {
                return failure(db, result, "Cannot upgrade the keychain database");
            }
        }
        if (const int result = transaction.commit(); result != SQLITE_OK) {
            return failure(db, result, "Cannot upgrade the keychain database");
        }
    }
    if (version > kSchemaVersion) {
        keychainLog().error("The keychain database has layout version " + std::to_string(version) +
                            ", newer than this version knows (" + std::to_string(kSchemaVersion) + ")");
        return errSecWrongSecVersion;
    }
    return errSecSuccess;
}

// Writes a new key to a temporary sibling and links it into place, so that
// of several processes creating the key at once exactly one wins and the
// others read the winner's key.
OSStatus publishNewKey(const std::filesystem::path& folder, const std::filesystem::path& keyPath,
                       const SecretBytes& key, bool& lostRace) {
    lostRace = false;
    const auto suffix = crypto::randomBytes(8);
    std::string name = ".keychain.key.";
    for (const auto byte : suffix) {
        static constexpr char kHex[] = "0123456789abcdef";
        name += kHex[byte >> 4];
        name += kHex[byte & 0x0f];
    }
    const auto temporary = folder / name;
    std::error_code error;
    const int fd = files::createExclusive(temporary, 0600, error);
    if (fd < 0) {
        keychainLog().error("Cannot create the keychain key: " + error.message());
        return errSecIO;
    }
    error = files::writeAll(fd, key.span());
    if (!error && ::fsync(fd) != 0) {
        error = {errno, std::generic_category()};
    }
    ::close(fd);
    if (!error && ::link(temporary.c_str(), keyPath.c_str()) != 0) {
        error = {errno, std::generic_category()};
    }
    ::unlink(temporary.c_str());
    if (error == std::errc::file_exists) {
        lostRace = true;
        return errSecSuccess;
    }
    if (error) {
        keychainLog().error("Cannot store the keychain key: " + error.message());
        return errSecIO;
    }
    files::syncDirectory(folder);
    return errSecSuccess;
}

} // namespace

OSStatus EmbeddedKeychainBackend::open() {
    if (store_) {
        return errSecSuccess;
    }
    if (const auto status = prepareFolder(folder_); status != errSecSuccess) {
        return status;
    }
    // Several programs may open a folder with no keychain yet at the same
    // moment. One at a time creates the database, its layout, its journal
    // mode and its key, so that none finds another's first items before their
    // key is in place, nor switches the journal while another holds the
    // database. The lock covers only this first open.
    const auto lockPath = folder_ / kLockFileName;
    if (const auto status = checkFile(lockPath); status != errSecSuccess) {
        return status;
    }
    std::error_code lockError;
    const auto lock = FileLock::acquire(lockPath, FileLock::Mode::exclusive, busyTimeout_,
                                        std::chrono::milliseconds(10), lockError);
    if (lockError) {
        keychainLog().error("Cannot lock the keychain: " + lockError.message());
        return errSecIO;
    }
    if (!lock) {
        return errSecInteractionNotAllowed;
    }
    const auto databasePath = folder_ / kDatabaseFileName;
    if (const auto status = checkFile(databasePath); status != errSecSuccess) {
        return status;
    }
    auto store = std::make_unique<Store>();
    int result = sqlite3_open_v2(
        databasePath.c_str(), &store->db,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (result != SQLITE_OK) {
        return failure(store->db, result, "Cannot open the keychain database");
    }
    if (const auto status = makeDatabaseFilePrivate(databasePath); status != errSecSuccess) {
        return status;
    }
    sqlite3_extended_result_codes(store->db, 1);
    sqlite3_busy_timeout(store->db, static_cast<int>(busyTimeout_.count()));
    // The layout first: a database this version refuses keeps even its
    // journal mode.
    if (const auto status = prepareSchema(store->db); status != errSecSuccess) {
        return status;
    }
    if (const auto status = configureJournal(store->db, busyTimeout_); status != errSecSuccess) {
        return status;
    }
    if (!logCopier_) {
        logCopier_ = std::make_unique<LogCopier>(databasePath);
    }
    sqlite3_wal_hook(store->db, &LogCopier::onCommit, logCopier_.get());

    const auto keyPath = folder_ / kKeyFileName;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (const auto status = checkFile(keyPath); status != errSecSuccess) {
            return status;
        }
        std::error_code error;
        auto bytes = files::readFile(keyPath, error);
        if (bytes) {
            const bool wellFormed = bytes->size() == crypto::kAES256GCMKeySize;
            SecretBytes key(*bytes);
            secureWipe(*bytes);
            if (!wellFormed) {
                keychainLog().error("The keychain key file is damaged");
                return errSecDecode;
            }
            store->adoptKey(std::move(key));
            if (files::permissions(keyPath).value_or(0) != 0600) {
                ::chmod(keyPath.c_str(), 0600);
            }
            store_ = std::move(store);
            return errSecSuccess;
        }
        if (error != std::errc::no_such_file_or_directory) {
            keychainLog().error("Cannot read the keychain key: " + error.message());
            return errSecIO;
        }
        Statement count(store->db, "SELECT EXISTS (SELECT 1 FROM items)");
        if (count.prepareResult() != SQLITE_OK) {
            return failure(store->db, count.prepareResult(), "Cannot read the keychain database");
        }
        result = count.step();
        if (result != SQLITE_ROW) {
            return failure(store->db, result, "Cannot read the keychain database");
        }
        if (count.integer(0) != 0) {
            keychainLog().fault("The keychain key file is missing while the keychain holds items; "
                                "a new key would make every item unreadable, so none is created");
            return errSecNotAvailable;
        }
        SecretBytes key(crypto::kAES256GCMKeySize);
        crypto::systemRandom().fill(key.mutableSpan());
        bool lostRace = false;
        if (const auto status = publishNewKey(folder_, keyPath, key, lostRace); status != errSecSuccess) {
            return status;
        }
        if (!lostRace) {
            store->adoptKey(std::move(key));
            store_ = std::move(store);
            return errSecSuccess;
        }
    }
    return errSecIO;
}

} // namespace quorvel::platform
