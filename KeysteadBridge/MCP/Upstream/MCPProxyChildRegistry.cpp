/*
 * Keeps a JSON array of child processes in one locked file and uses it to end children by grant or
 * after their proxy has gone. Lookups go through records and edits through change; each opens its
 * own LockedFile and releases it on return. Ending children therefore works in three steps: copy
 * the records under the lock, signal and wait without it, then lock again to remove what was
 * handled. Recorded children pass an identity check first, and all endings share one sequence of
 * SIGTERM, polling and SIGKILL.
 */
#include "KeysteadBridge/MCP/Upstream/MCPProxyChildRegistry.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quorvel::MCPProxyChildRegistry {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The range is checked before narrowing, because a plain cast would turn 4294967297 into 1, a
// valid-looking identifier of another process.
std::int32_t requireProcessID(const Json& object, std::string_view key) {
    const auto value = platform::json::requireInt64(object, key);
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        throw platform::json::JsonError(std::string(key), "is not a 32-bit process identifier");
    }
    return static_cast<std::int32_t>(value);
}

// The registry file, open and locked for one read or one change.
class LockedFile {
public:
    // An empty path, or a file that cannot be opened, leaves the descriptor at -1. Callers must
    // ask isOpen before read or write, which use the descriptor unchecked.
    explicit LockedFile(const fs::path& file) {
        if (file.empty()) {
            return;
        }
        // The bridge runs set-group-ID: the folders it makes on the way
        // (~/.local, ~/.local/share among them) get the user's own group
        // and an owner-only mode, never the boundary's group.
        (void)platform::files::createDirectories(file.parent_path(), 0700);
        // Only when still absent: a file another process made meanwhile is
        // neither replaced nor emptied.
        std::error_code created;
        const int fresh = platform::files::createExclusive(file, 0600, created);
        if (fresh >= 0) {
            static constexpr std::uint8_t empty[] = {'[', ']'};
            (void)platform::files::writeAll(fresh, empty);
            ::close(fresh);
        }
        fd_ = ::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd_ >= 0) {
            // Blocks until the current holder lets go; a signal arriving during the wait only
            // restarts it.
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
    ~LockedFile() {
        if (fd_ >= 0) {
            (void)::flock(fd_, LOCK_UN);
            ::close(fd_);
        }
    }

    bool isOpen() const noexcept { return fd_ >= 0; }

    std::vector<Record> read() const {
        std::string content;
        char buffer[4096];
        for (off_t offset = 0;;) {
            // pread takes its own offset, so reading does not move the descriptor's position. A
            // read error part-way discards what was gathered rather than parsing a fragment.
            const auto got = ::pread(fd_, buffer, sizeof buffer, offset);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                return {};
            }
            if (got == 0) {
                break;
            }
            content.append(buffer, static_cast<std::size_t>(got));
            offset += got;
        }
        if (content.empty()) {
            return {};
        }
        try {
            const auto document = platform::json::parse(content);
            if (!document.is_array()) {
                return {};
            }
            std::vector<Record> records;
            for (const auto& element : document) {
                records.push_back(Record::fromJson(element));
            }
            return records;
        } catch (...) {
            // One malformed record spoils the whole file; the next change
            // writes it anew.
            return {};
        }
    }

    // Rewrites the file in place instead of renaming a new one over it: the lock belongs to the
    // open file, so after a rename, processes waiting on the old file and those opening the new
    // one would no longer exclude each other. Encoding comes before truncation, so records that
    // fail to encode leave the old content intact.
    void write(const std::vector<Record>& records) const {
        std::string encoded;
        try {
            Json array = Json::array();
            for (const auto& record : records) {
                array.push_back(record.toJson());
            }
            encoded = platform::json::dump(array);
        } catch (...) {
            return;
        }
        if (::ftruncate(fd_, 0) != 0) {
            return;
        }
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(encoded.data());
        if (::lseek(fd_, 0, SEEK_SET) != 0 || platform::files::writeAll(fd_, {bytes, encoded.size()})) {
            return;
        }
        (void)::fchmod(fd_, 0600);
    }

private:
    int fd_ = -1;
};

// Reading, editing and writing happen under one lock. The callback must not call records or change
// on the same file: flock treats a second open as a separate holder even within one process, so
// the call would wait for itself.
void change(const fs::path& file, const std::function<void(std::vector<Record>&)>& apply) {
    const LockedFile locked(file);
    if (!locked.isOpen()) {
        return;
    }
    auto records = locked.read();
    apply(records);
    locked.write(records);
}

// Signal 0 only tests for the group, and EPERM means it exists but may not be signalled. The
// identifier must be at least 2, since 0 would address the caller's own group and 1 would become
// -1, every process the caller may signal.
bool groupExists(std::int32_t processGroupID) {
    return ::kill(-processGroupID, 0) == 0 || errno == EPERM;
}

// Whether the recorded child may be signalled: it still leads its recorded
// group, and its identifier was not handed to a process started after the
// record was written. Start times are whole seconds and the record's date
// is not, hence the second of slack.
bool isStillRecordedChild(std::int32_t childProcessID, std::int32_t processGroupID,
                          std::optional<platform::Date> recordedAt) {
    // getpgid returns -1 for a process that has gone, which cannot equal a group of 2 or more, so
    // a finished child fails here too.
    if (childProcessID < 2 || processGroupID < 2 || ::getpgid(childProcessID) != processGroupID) {
        return false;
    }
    // Without a date the start time is not compared, and leading the group is proof enough.
    if (!recordedAt) {
        return true;
    }
    const auto started = platform::ProcessInfo().startTime(childProcessID);
    if (!started) {
        return false;
    }
    // For a record written at 1000.4, a start time of 1001 is accepted (at most 1001.4) and 1002
    // is refused.
    return static_cast<double>(*started) <= platform::secondsSince1970(*recordedAt) + 1;
}

// Blocks the calling thread for up to about the grace period, but returns as soon as a poll finds
// the group gone. A grace period of zero or less skips the loop, so SIGKILL follows SIGTERM at
// once.
void killSequence(std::int32_t processGroupID, double gracePeriod) {
    (void)::kill(-processGroupID, SIGTERM);
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(gracePeriod < 0 ? 0 : gracePeriod));
    while (Clock::now() < deadline) {
        if (!groupExists(processGroupID)) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(pollInterval));
    }
    (void)::kill(-processGroupID, SIGKILL);
}

void terminateRecorded(const Record& record, double gracePeriod) {
    if (isStillRecordedChild(record.childProcessID, record.processGroupID, record.recordedAt)) {
        killSequence(record.processGroupID, gracePeriod);
    }
}

} // namespace

Json Record::toJson() const {
    return Json{{"grantID", platform::json::uuidValue(grantID)},
                {"processGroupID", processGroupID},
                {"childProcessID", childProcessID},
                {"proxyProcessID", proxyProcessID},
                {"recordedAt", platform::secondsSinceReferenceDate(recordedAt)}};
}

Record Record::fromJson(const Json& value) {
    platform::json::requireObject(value, "record");
    return {platform::json::requireUuid(value, "grantID"), requireProcessID(value, "processGroupID"),
            requireProcessID(value, "childProcessID"), requireProcessID(value, "proxyProcessID"),
            platform::dateFromSecondsSinceReferenceDate(platform::json::requireDouble(value, "recordedAt"))};
}

fs::path defaultFileURL() {
    try {
        return platform::paths::applicationSupportDirectory() / fileName;
    } catch (const platform::paths::MissingHomeError&) {
        return {};
    }
}

// The lock ends with this call, so the result is a snapshot that other processes may outdate at
// once.
std::vector<Record> records(const fs::path& file) {
    const LockedFile locked(file);
    return locked.isOpen() ? locked.read() : std::vector<Record>{};
}

void registerChild(const std::set<platform::Uuid>& grantIDs, std::int32_t processGroupID,
                   std::int32_t childProcessID, std::int32_t proxyProcessID, const fs::path& file,
                   platform::Date recordedAt) {
    if (processGroupID < 2 || childProcessID < 2 || proxyProcessID < 2) {
        return;
    }
    change(file, [&](std::vector<Record>& records) {
        // A grant ends up with one group, while a group may stand under several grants. If A and B
        // both hold group 500, registering group 600 under A drops only A's old record;
        // registering group 500 under C drops both.
        std::erase_if(records, [&](const Record& record) {
            return record.processGroupID == processGroupID || grantIDs.contains(record.grantID);
        });
        // The random identifier gives a child without a grant a record of its own, which can be
        // found by its group or its proxy.
        if (grantIDs.empty()) {
            records.push_back(
                {platform::Uuid::random(), processGroupID, childProcessID, proxyProcessID, recordedAt});
        }
        for (const auto& grantID : grantIDs) {
            records.push_back({grantID, processGroupID, childProcessID, proxyProcessID, recordedAt});
        }
    });
}

void removeRecords(const std::set<platform::Uuid>& grantIDs, const fs::path& file) {
    if (grantIDs.empty()) {
        return;
    }
    change(file, [&](std::vector<Record>& records) {
        std::erase_if(records, [&](const Record& record) { return grantIDs.contains(record.grantID); });
    });
}

void removeRecords(std::int32_t processGroupID, const fs::path& file) {
    if (processGroupID < 2) {
        return;
    }
    change(file, [&](std::vector<Record>& records) {
        std::erase_if(records, [&](const Record& record) { return record.processGroupID == processGroupID; });
    });
}

// Children are ended one after another, so several stubborn ones add up their grace periods. The
// records go last, and an interruption during the wait leaves them for a later attempt.
void terminateChildren(const platform::Uuid& grantID, const fs::path& file, double gracePeriod) {
    for (const auto& record : records(file)) {
        if (record.grantID == grantID) {
            terminateRecorded(record, gracePeriod);
        }
    }
    removeRecords(std::set{grantID}, file);
}

// An empty function counts as reporting the proxy gone, here and in the overload below, so passing
// none ends every recorded child that still passes the identity check.
void reapOrphanedChildren(const fs::path& file, const Liveness& isProxyAlive, double gracePeriod) {
    reapOrphanedChildren(file, RecordLiveness([&](const Record& record) {
                             return isProxyAlive && isProxyAlive(record.proxyProcessID);
                         }),
                         gracePeriod);
}

void reapOrphanedChildren(const fs::path& file, const RecordLiveness& isProxyAlive, double gracePeriod) {
    std::set<platform::Uuid> grants;
    std::vector<std::int32_t> groups;
    for (const auto& record : records(file)) {
        if (isProxyAlive && isProxyAlive(record)) {
            continue;
        }
        terminateRecorded(record, gracePeriod);
        grants.insert(record.grantID);
        groups.push_back(record.processGroupID);
    }
    // Removal by grant is followed by removal by group, which also drops records of the same
    // groups that stand under other grants.
    removeRecords(grants, file);
    for (const auto group : groups) {
        removeRecords(group, file);
    }
}

// The caller has no record date to offer, so only the child's leadership of the group is checked.
void terminateProcessGroup(std::int32_t childProcessID, std::int32_t processGroupID, double gracePeriod) {
    if (isStillRecordedChild(childProcessID, processGroupID, std::nullopt)) {
        killSequence(processGroupID, gracePeriod);
    }
}

// Reaches a group whose leader has already exited but whose other members run on, which the
// overload with a child identifier would leave alone.
void terminateProcessGroup(std::int32_t processGroupID, double gracePeriod) {
    if (processGroupID >= 2) {
        killSequence(processGroupID, gracePeriod);
    }
}

// Zero and negative values address groups in kill, not a single process, and are refused first. A
// process that has exited but is not yet collected still counts as alive here.
bool isProcessAlive(std::int32_t processID) {
    if (processID < 1) {
        return false;
    }
    return ::kill(processID, 0) == 0 || errno == EPERM;
}

bool isRecordedProxyAlive(const Record& record) {
    if (!isProcessAlive(record.proxyProcessID)) {
        return false;
    }
    // A proxy that has exited and waits for its parent to collect it has
    // ended: its child must not run on as if it were served.
    if (const auto stat = platform::ProcessInfo().stat(record.proxyProcessID); !stat || stat->hasExited()) {
        return false;
    }
    const auto started = platform::ProcessInfo().startTime(record.proxyProcessID);
    // An unknown start time counts as a proxy that has ended, so its child may be reaped. For the
    // child itself the same gap has the opposite effect, and it is not signalled.
    return started && static_cast<double>(*started) <= platform::secondsSince1970(record.recordedAt) + 1;
}

} // namespace quorvel::MCPProxyChildRegistry
