#pragma once

#include "Platform/Files/FileVersion.hpp"
#include "Platform/Files/PathWatch.hpp"
#include "Platform/Keychain/KeychainBackend.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace quorvel::platform {

// The keychain kept in a local SQLite database ("keychain.db") beside a
// 256-bit key ("keychain.key"), both mode 0600 in a 0700 folder. Every
// item's data is sealed with AES-256-GCM, bound to the item's identity.
// Programs pass protectedDataDirectory() as the folder; before every open the
// folder and both files are checked (prepareDataFolder, isUsableDataFile),
// and one in the wrong hands answers errSecIO.
// Several processes may use one folder at once, even before it holds a
// keychain: each opens it under an exclusive lock on "keychain.lock", so one
// creates the database and key and the others find them. After that, writes
// run in transactions and wait up to `busyTimeout` for one another, while
// reads go on beside an open write (the database keeps a write-ahead log). The database records
// its layout version: an older layout is upgraded on first use, a newer one
// answers errSecWrongSecVersion and is left alone.
// Large data is kept as sealed pieces beside a sealed list of them in the
// item's row; see kChunkedAbove.
//
// The key is created on first use, but never while the database holds
// items: a lost key would silently orphan every item, so that state answers
// errSecNotAvailable instead.
class EmbeddedKeychainBackend final : public KeychainBackend {
public:
    static constexpr const char* kDatabaseFileName = "keychain.db";
    static constexpr const char* kKeyFileName = "keychain.key";
    static constexpr const char* kLockFileName = "keychain.lock";
    // Data above this size is stored as pieces cut by content, so that a
    // change rewrites only the pieces it touched, not the whole value.
    static constexpr std::size_t kChunkedAbove = 64 * 1024;

    explicit EmbeddedKeychainBackend(std::filesystem::path folder,
                                     std::chrono::milliseconds busyTimeout = std::chrono::seconds(10));
    ~EmbeddedKeychainBackend() override;
    EmbeddedKeychainBackend(const EmbeddedKeychainBackend&) = delete;
    EmbeddedKeychainBackend& operator=(const EmbeddedKeychainBackend&) = delete;

    OSStatus insert(const KeychainItemAttributes& attributes, std::span<const std::uint8_t> data) override;
    // The small items of a run are sealed over the cores, under nonces
    // drawn in their order, then inserted one after another in that order;
    // a large one goes in on its own, as insert() puts it.
    std::size_t insertInOrder(const KeychainInserts& items, OSStatus& status) override;
    OSStatus update(const KeychainSelector& selector, std::span<const std::uint8_t> data,
                    Date modificationDate) override;
    // Bytes the change says stand as in the data written before are not
    // compared again when the copy kept is that data.
    OSStatus updateChanged(const KeychainSelector& selector, std::span<const std::uint8_t> data,
                           Date modificationDate, const KeychainDataChange& change) override;
    OSStatus remove(const KeychainSelector& selector) override;
    OSStatus copyFirst(const KeychainSelector& selector, KeychainItem& result) override;
    OSStatus probe(const KeychainSelector& selector) override;
    OSStatus version(const KeychainSelector& selector, KeychainItemVersion& result) override;
    // All from one snapshot of the database, in one read.
    void versions(std::span<const KeychainSelector> selectors,
                  std::vector<std::pair<OSStatus, KeychainItemVersion>>& results) override;
    OSStatus accounts(const KeychainSelector& selector, std::vector<std::string>& result) override;
    std::optional<KeychainChangeStamp> changeStamp() override;
    // One transaction, begun at once for writing (BEGIN IMMEDIATE): other
    // processes' writes wait for its end as for any write, their reads go on
    // and see none of it until the commit. The calling thread holds the
    // backend's lock throughout.
    OSStatus beginWriteBatch() override;
    OSStatus endWriteBatch(bool keep) override;
    // One deferred transaction: other processes' writes go on beside it, as
    // beside any read, and it sees none of them.
    OSStatus beginReadBatch() override;
    void endReadBatch() override;
    // Other connections' commits as changeStamp counts them, and this
    // object's writes to the services named (and those that named none).
    std::optional<KeychainChangeStamp> changeStamp(std::span<const std::string> services) override;

    const std::filesystem::path& folder() const noexcept { return folder_; }

private:
    struct Store;

    // Opens the database and loads the key on first use; a failure is
    // retried on the next call.
    OSStatus open();
    OSStatus write(const KeychainSelector& selector, std::span<const std::uint8_t> data,
                   Date modificationDate, const KeychainDataChange* change);
    // Takes the lock and reads every version in one transaction.
    void versionsLocked(std::span<const KeychainSelector> selectors,
                        std::span<std::pair<OSStatus, KeychainItemVersion>> results);
    // One version, inside the caller's transaction, under the lock.
    OSStatus readVersion(const KeychainSelector& selector, KeychainItemVersion& result);

    // Under the lock, before a write that may change items of `service`
    // (none: of any service) runs; a write that then fails counts too,
    // which costs a reader no more than one needless reload.
    void noteWrite(const std::optional<std::string>& service);

    // Other connections' commits as the database counts them, under the
    // lock after open().
    std::optional<std::int64_t> othersCommits();

    // Copies the log into the database on a connection and thread of its
    // own, after a batch's commit made the change durable in the log.
    class LogCopier;

    std::filesystem::path folder_;
    std::chrono::milliseconds busyTimeout_;
    // Recursive, since an open write batch holds it between the calls of
    // its own thread.
    std::recursive_mutex mutex_;
    std::unique_lock<std::recursive_mutex> batchLock_{mutex_, std::defer_lock};
    std::unique_lock<std::recursive_mutex> readBatchLock_{mutex_, std::defer_lock};
    std::unique_ptr<Store> store_;
    std::map<std::string, std::int64_t, std::less<>> writesByService_;
    std::int64_t writesOfAnyService_ = 0;
    // The log as it looked just before the count of others' commits was
    // last read, and that count. While this connection is open no other can
    // remove or replace the log, only write it.
    struct CommitsRead {
        files::FileVersion log;
        std::int64_t others = 0;
        // The log had been left alone long enough for its times to tell
        // any later write.
        bool settled = false;
        // The log's watch was asked just before: while it stays quiet,
        // nothing has written the log since.
        bool watched = false;
    };
    std::filesystem::path logPath_;
    files::PathWatch logWatch_{logPath_};
    // The log, opened only to be examined; -1 until it exists, and again
    // once it lost its name.
    int logDescriptor_ = -1;
    std::optional<CommitsRead> commitsRead_;
    // Last, so that its thread ends before the store's connection closes.
    std::unique_ptr<LogCopier> logCopier_;
};

} // namespace quorvel::platform
