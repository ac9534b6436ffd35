/*
 * Keeps a JSON array of grants, each tying a lease to a session scope, a root process or both. The
 * public operations on the data run inside withLocks, and the helpers that read, write or delete
 * the file rely on both locks being held already. The listings and removeAll swallow failures
 * through orEmpty, while recordGrant lets them reach its caller. Expired grants leave the file
 * when recordGrant or activeLeaseIDs rewrites it; records reports them and leaves them in place.
 */
#include "KeysteadBridge/SSHJIT/SSHAutomationGrantStore.hpp"

#include "KeysteadBridge/Activity/AgentCommandRedactor.hpp"
#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Coding/BridgeJson.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/FileLock.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <sys/stat.h>

namespace quorvel::SSHAutomationGrantStore {

namespace json = platform::json;
using Records = std::vector<SSHAutomationGrantRecord>;

namespace {

// One mutex serves every file path. It is not recursive, so work run under withLocks must not call
// a public operation that locks again.
std::mutex& processLock() {
    static std::mutex lock;
    return lock;
}

void applyMode(const std::filesystem::path& path, mode_t mode) {
    (void)::chmod(path.c_str(), mode);
}

// A zero code becomes io_error, so the exception doesn't carry a code that means success.
[[noreturn]] void fail(std::error_code error) {
    throw std::system_error(error ? error : std::make_error_code(std::errc::io_error));
}

// Both locks around `work`, in that order.
template <class Work>
auto withLocks(const std::filesystem::path& file, Work&& work) -> decltype(work()) {
    // Threads of this process queue here first, so only one of them at a time competes for the
    // file lock.
    std::lock_guard lock(processLock());
    const std::filesystem::path folder = file.parent_path();
    // The folder has to exist before the lock, because the lock file lives in it.
    if (const auto error = platform::files::createDirectories(folder, 0700)) {
        fail(error);
    }
    applyMode(folder, 0700);
    std::error_code error;
    auto fileLock = platform::FileLock::acquire(lockFileURL(file), platform::FileLock::Mode::exclusive,
                                                lockTimeout, lockRetryInterval, error);
    // No lock and no error code is reported as a timeout.
    if (!fileLock) {
        fail(error ? error : std::make_error_code(std::errc::timed_out));
    }
    applyMode(lockFileURL(file), 0600);
    // The result is built before the locals are destroyed, so the work ends while both locks are
    // still held.
    return work();
}

Json encode(const SSHAutomationGrantRecord& record) {
    Json out{{"id", json::uuidValue(record.id)},
             {"leaseID", json::uuidValue(record.leaseID)},
             {"createdAt", json::iso8601Value(record.createdAt)},
             {"expiresAt", json::iso8601Value(record.expiresAt)}};
    json::putOptional(out, "sessionScope", record.sessionScope);
    if (record.rootProcessID) {
        out["rootProcessID"] = *record.rootProcessID;
    }
    return out;
}

SSHAutomationGrantRecord decode(const Json& value) {
    json::requireObject(value, "grant");
    SSHAutomationGrantRecord record;
    record.id = json::requireUuid(value, "id");
    record.leaseID = json::requireUuid(value, "leaseID");
    record.sessionScope = json::optionalString(value, "sessionScope");
    // The value is read as 64 bits and checked before narrowing: 2147483648 is rejected instead of
    // turning into a different process identifier.
    if (const auto pid = json::optionalInt64(value, "rootProcessID")) {
        if (*pid < INT32_MIN || *pid > INT32_MAX) {
            throw json::JsonError("rootProcessID", "integer out of range");
        }
        record.rootProcessID = static_cast<std::int32_t>(*pid);
    }
    record.createdAt = json::requireISO8601Date(value, "createdAt");
    record.expiresAt = json::requireISO8601Date(value, "expiresAt");
    return record;
}

Records readRecords(const std::filesystem::path& file) {
    std::error_code error;
    const auto text = platform::files::readTextFile(file, error);
    if (!text || text->empty()) {
        return {};
    }
    try {
        const Json parsed = json::parse(*text);
        // Valid JSON of another shape, such as an object, reads as no grants.
        if (!parsed.is_array()) {
            return {};
        }
        Records records = json::readElements(parsed, "grants", decode);
        applyMode(file, 0600);
        return records;
    } catch (const json::JsonError&) {
        return {};
    }
}

void deleteFile(const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

void writeRecords(const Records& records, const std::filesystem::path& file) {
    if (const auto error = platform::files::createDirectories(file.parent_path(), 0700)) {
        fail(error);
    }
    applyMode(file.parent_path(), 0700);
    Json list = Json::array();
    for (const auto& record : records) {
        list.push_back(encode(record));
    }
    const std::string text = json::dump(list, json::Style::pretty);
    try {
        platform::files::replaceAtomically(file, platform::crypto::bytesOf(text));
    } catch (const std::filesystem::filesystem_error& failure) {
        fail(failure.code());
    }
    // The mode is set after the replacement, since that puts new content at the path.
    applyMode(file, 0600);
}

// The file holds `records` afterwards, or is gone when there are none.
void store(const Records& records, const std::filesystem::path& file) {
    // Pruning the last grant removes the file instead of leaving an empty array, and readRecords
    // gives the same empty list for both.
    if (records.empty()) {
        deleteFile(file);
    } else {
        writeRecords(records, file);
    }
}

// Answers a value-initialised result when the body throws anything: an empty vector for the
// listings. For a void body the expression is void(), which is why removeAll can use it too.
template <class Body>
auto orEmpty(Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (...) {
        return decltype(body())();
    }
}

} // namespace

std::filesystem::path defaultFileURL() {
    return platform::paths::homeDirectory() / ".quorvel" / "ssh-automation-grants.json";
}

// The lock sits on a companion because the data file is replaced and deleted while the lock is
// held; a lock on the data file itself would stay with the old one.
std::filesystem::path lockFileURL(const std::filesystem::path& file) {
    std::filesystem::path lock = file;
    lock += ".lock";
    return lock;
}

Records records(const std::filesystem::path& file) {
    return orEmpty([&] { return withLocks(file, [&] { return readRecords(file); }); });
}

// Reading, filtering and writing happen under one hold of the locks, so a grant added by another
// process that takes them isn't lost in between.
SSHAutomationGrantRecord recordGrant(const platform::Uuid& leaseID,
                                     const std::optional<std::string>& sessionScope,
                                     std::optional<std::int32_t> rootProcessID, platform::Date expiresAt,
                                     const std::filesystem::path& file, platform::Date now) {
    return withLocks(file, [&] {
        const SSHAutomationGrantRecord grant{
            platform::Uuid::random(), leaseID, nonEmptyTrimmed(sessionScope), rootProcessID, now, expiresAt};
        Records kept;
        for (auto& record : readRecords(file)) {
            // Both sides may lack a scope or a process, and two empty optionals compare equal; the
            // presence checks keep that from counting as a match. A new grant for scope "a" and
            // process 7 replaces grants that have scope "a" or process 7, one match being enough.
            const bool replaced = (record.sessionScope && record.sessionScope == grant.sessionScope) ||
                                  (record.rootProcessID && record.rootProcessID == grant.rootProcessID);
            if (record.expiresAt > now && !replaced) {
                kept.push_back(std::move(record));
            }
        }
        kept.push_back(grant);
        // The list holds at least the new grant, so the empty case that store handles can't arise.
        writeRecords(kept, file);
        return grant;
    });
}

std::vector<platform::Uuid> activeLeaseIDs(const std::optional<std::string>& sessionScope,
                                           const std::vector<std::int32_t>& processIDs, platform::Date now,
                                           const std::filesystem::path& file) {
    return orEmpty([&] {
        return withLocks(file, [&] {
            Records all = readRecords(file);
            const auto total = all.size();
            // With now at 100, a grant expiring at 100 is pruned and one expiring at 101 stays.
            std::erase_if(all,
                          [&](const SSHAutomationGrantRecord& record) { return record.expiresAt <= now; });
            // The file is rewritten only if something was pruned. A failed rewrite throws out to
            // orEmpty, so the answer is then empty even if live grants match.
            if (all.size() != total) {
                store(all, file);
            }
            const auto scope = nonEmptyTrimmed(sessionScope);
            std::vector<platform::Uuid> leases;
            for (const auto& record : all) {
                // The scope is tested for presence first; otherwise a caller without one would
                // match every grant that has none.
                const bool scopeMatches = scope && record.sessionScope == scope;
                const bool processMatches =
                    record.rootProcessID && std::find(processIDs.begin(), processIDs.end(),
                                                      *record.rootProcessID) != processIDs.end();
                // A grant that matches both ways adds its lease once, but two matching grants with
                // the same lease list it twice.
                if (scopeMatches || processMatches) {
                    leases.push_back(record.leaseID);
                }
            }
            return leases;
        });
    });
}

void removeAll(const std::filesystem::path& file) {
    // Only the data file goes; the lock file stays for the next operation.
    orEmpty([&] { withLocks(file, [&] { deleteFile(file); }); });
}

} // namespace quorvel::SSHAutomationGrantStore
