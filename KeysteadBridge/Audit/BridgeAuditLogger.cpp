#include "KeysteadBridge/Audit/BridgeAuditLogger.hpp"

#include "KeysteadBridge/Audit/BridgeAuditKeyStore.hpp"
#include "KeysteadBridge/Audit/BridgeAuditLoggerError.hpp"
#include "KeysteadBridge/Audit/BridgeAuditRecordText.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/CanonicalJson.hpp"
#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/Log/Log.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <exception>
#include <fcntl.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quorvel {

namespace fs = std::filesystem;
namespace files = platform::files;
namespace json = platform::json;
namespace crypto = platform::crypto;

namespace {

using audit_text::appendQuoted;
using audit_text::encodedRecord;
using audit_text::needsNoEscaping;

using Error = BridgeAuditLoggerError;

const platform::Log& log() {
    static const platform::Log instance("audit");
    return instance;
}

// One line of the log.
struct AuditEntry {
    std::int64_t version = BridgeAuditLogger::currentVersion;
    BridgeAuditRecord record;
    std::optional<std::string> previousHash;
    std::string entryHash;

    static AuditEntry decode(std::string_view line) {
        const Json value = json::parse(line);
        json::requireObject(value, "entry");
        AuditEntry entry;
        entry.version = json::requireInt64(value, "version");
        entry.record = BridgeAuditRecord::fromJson(json::requireObjectMember(value, "record"));
        entry.previousHash = json::optionalString(value, "previousHash");
        entry.entryHash = json::requireString(value, "entryHash");
        return entry;
    }
};

std::system_error systemError(int error, const std::string& what) {
    return {error, std::generic_category(), what};
}

// Every file of the log is opened without following a symbolic link planted
// in its place, and refused unless it is a regular file (a FIFO would block
// or feed us anything). O_NOATIME, which only the file's owner may ask for,
// is dropped when anyone else opens it.
int openRegular(const fs::path& path, int flags, bool& missing) {
    missing = false;
    int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0 && errno == EPERM && (flags & O_NOATIME) != 0) {
        fd = ::open(path.c_str(), (flags & ~O_NOATIME) | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    }
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT && (flags & O_CREAT) == 0) {
            missing = true;
            return -1;
        }
        throw Error::failedToOpen(error);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw Error::failedToOpen(EINVAL);
    }
    return fd;
}

std::optional<files::Descriptor> openForReading(const fs::path& path) {
    bool missing = false;
    const int fd = openRegular(path, O_RDONLY, missing);
    if (missing) {
        return std::nullopt;
    }
    return std::optional<files::Descriptor>(std::in_place, fd);
}

std::uint64_t fileSize(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        throw systemError(errno, "Reading the audit log");
    }
    return static_cast<std::uint64_t>(info.st_size);
}

// Reads `count` bytes at `offset` into `out`; returns how many, fewer only
// when the file ends first.
std::size_t readInto(int fd, std::uint64_t offset, char* out, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t result = ::pread(fd, out + done, count - done, static_cast<off_t>(offset + done));
        if (result < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw systemError(errno, "Reading the audit log");
        }
        if (result == 0) {
            break;
        }
        done += static_cast<std::size_t>(result);
    }
    return done;
}

// `count` bytes at `offset`; fewer only when the file ends first.
std::string readAt(int fd, std::uint64_t offset, std::size_t count) {
    std::string bytes(count, '\0');
    bytes.resize(readInto(fd, offset, bytes.data(), count));
    return bytes;
}

// The whole file; none when it does not exist.
std::optional<std::string> readWhole(const fs::path& path) {
    auto fd = openForReading(path);
    if (!fd) {
        return std::nullopt;
    }
    return readAt(fd->get(), 0, static_cast<std::size_t>(fileSize(fd->get())));
}

std::vector<std::string_view> nonEmptyLines(std::string_view bytes) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos) {
            end = bytes.size();
        }
        if (end > start) {
            lines.push_back(bytes.substr(start, end - start));
        }
        start = end + 1;
    }
    return lines;
}

// The last non-empty line, found by reading back from the end until the
// newline before it, however long it is: one oversized line must not stop
// every later append.
std::optional<std::string> lastLine(int fd) {
    std::uint64_t position = fileSize(fd);
    std::vector<std::string> pieces; // newest first
    bool found = false;
    while (position > 0) {
        const std::size_t length = static_cast<std::size_t>(
            std::min<std::uint64_t>(position, BridgeAuditLogger::lastEntryReadChunkBytes));
        position -= length;
        std::string chunk = readAt(fd, position, length);
        if (!found) {
            while (!chunk.empty() && chunk.back() == '\n') {
                chunk.pop_back();
            }
            if (chunk.empty()) {
                continue;
            }
            found = true;
        }
        const std::size_t newline = chunk.rfind('\n');
        if (newline != std::string::npos) {
            pieces.push_back(chunk.substr(newline + 1));
            break;
        }
        pieces.push_back(std::move(chunk));
    }
    if (!found) {
        return std::nullopt;
    }
    std::string line;
    for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) {
        line += *piece;
    }
    return line;
}

bool decodes(std::string_view line) {
    try {
        (void)AuditEntry::decode(line);
        return true;
    } catch (const JsonError&) {
        return false;
    }
}

// A crash in the middle of an append leaves the log ending in part of a line:
// no newline after it, and not an entry. That part is moved to the end of
// `setAsideFile` (a line of its own there) and the log cut back to the whole
// entries before it, so the chain goes on from its last entry and the bytes
// stay for whoever looks into the loss. A whole last line that does not
// decode is no crash's doing and is left for the append to refuse. Returns
// whether the log still ends without a newline: its last entry is whole but
// lost its newline, and the next line must start with one. Under the lock.
bool setAsideTornTail(const fs::path& logFile, const fs::path& setAsideFile) {
    bool missing = false;
    const int opened = openRegular(logFile, O_RDWR, missing);
    if (missing) {
        return false;
    }
    const files::Descriptor fd(opened);
    const std::uint64_t size = fileSize(fd.get());
    if (size == 0 || readAt(fd.get(), size - 1, 1) == "\n") {
        return false;
    }
    const std::optional<std::string> line = lastLine(fd.get());
    if (!line || decodes(*line)) {
        return true;
    }
    {
        const files::Descriptor aside(openRegular(setAsideFile, O_WRONLY | O_APPEND | O_CREAT, missing));
        if (const std::error_code error = files::writeAll(aside.get(), crypto::bytesOf(*line + "\n"))) {
            throw Error::failedToWrite(error.value());
        }
        if (::fchmod(aside.get(), 0600) != 0) {
            throw Error::failedToSetPermissions(errno);
        }
        if (::fsync(aside.get()) != 0) {
            throw Error::failedToWrite(errno);
        }
    }
    if (::ftruncate(fd.get(), static_cast<off_t>(size - line->size())) != 0 || ::fsync(fd.get()) != 0) {
        throw Error::failedToWrite(errno);
    }
    log().error("The audit log ended in " + std::to_string(line->size()) +
                " bytes of an entry cut off while it was written; they were set aside in " +
                setAsideFile.string());
    return false;
}

void prepareLogDirectory(const fs::path& directory) {
    struct stat info {};
    if (::stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        // Best effort: a folder we cannot tighten is still ours to write in.
        (void)::chmod(directory.c_str(), 0700);
        return;
    }
    if (const std::error_code error = files::createDirectories(directory, 0700)) {
        throw fs::filesystem_error("The audit log folder cannot be created", directory, error);
    }
}

// Replaces the log with `content` through a sibling created 0600 (whatever
// the log's mode), flushed before the rename and the folder flushed after.
void replaceLog(const fs::path& logFile, std::string_view content) {
    const fs::path directory = logFile.parent_path();
    const fs::path temporary = directory / ("." + logFile.filename().string() + "." +
                                            platform::Uuid::random().uppercaseString() + ".tmp");
    std::error_code error;
    {
        const files::Descriptor fd(files::createExclusive(temporary, 0600, error));
        if (!error) {
            error = files::writeAll(fd.get(), crypto::bytesOf(content));
        }
        if (!error && ::fsync(fd.get()) != 0) {
            error = {errno, std::generic_category()};
        }
    }
    if (!error) {
        fs::rename(temporary, logFile, error);
    }
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw fs::filesystem_error("The audit log cannot be rewritten", logFile, error);
    }
    if (const std::error_code flush = files::syncDirectory(directory)) {
        throw fs::filesystem_error("The audit log folder cannot be flushed", directory, flush);
    }
}

// An entry hash: HMAC-SHA256, and its lower-case hexadecimal text.
constexpr std::size_t entryMacBytes = 32;
using EntryMac = std::array<std::uint8_t, entryMacBytes>;
using EntryHashText = std::array<char, 2 * entryMacBytes>;

EntryHashText hexadecimal(const EntryMac& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    EntryHashText out{};
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        out[2 * index] = digits[bytes[index] >> 4];
        out[2 * index + 1] = digits[bytes[index] & 0x0F];
    }
    return out;
}

std::string_view textOf(const EntryHashText& hash) {
    return {hash.data(), hash.size()};
}

bool sameHash(const std::string& a, const std::string& b) {
    return crypto::constantTimeEquals(crypto::bytesOf(a), crypto::bytesOf(b));
}

// The record is encoded once per entry and the objects around it are
// written as canonical JSON would write them (keys in code point order), so
// neither the HMAC input nor the line encodes the record again. The input
// is handed to the HMAC in its pieces rather than joined first.
EntryHashText macOf(std::string_view encodedRecord, const std::optional<std::string>& previousHash,
                    crypto::HmacKey& key) {
    std::string escaped;
    std::string_view previous;
    if (previousHash) {
        if (needsNoEscaping(*previousHash)) {
            previous = *previousHash;
        } else {
            escaped = json::canonicalJson(Json(*previousHash));
            // Without the quotes, which the pieces around it bring.
            previous = std::string_view(escaped).substr(1, escaped.size() - 2);
        }
    }
    const crypto::ByteView chained[] = {crypto::bytesOf("{\"previousHash\":\""), crypto::bytesOf(previous),
                                        crypto::bytesOf("\",\"record\":"), crypto::bytesOf(encodedRecord),
                                        crypto::bytesOf("}")};
    const crypto::ByteView first[] = {crypto::bytesOf("{\"record\":"), crypto::bytesOf(encodedRecord),
                                      crypto::bytesOf("}")};
    EntryMac mac{};
    if (previousHash) {
        key.mac(chained, mac);
    } else {
        key.mac(first, mac);
    }
    return hexadecimal(mac);
}

std::string hashOf(const std::string& encodedRecord, const std::optional<std::string>& previousHash,
                   crypto::HmacKey& key) {
    return std::string(textOf(macOf(encodedRecord, previousHash, key)));
}

// Appends the entry's line without its newline. `entryHash` is one macOf
// made, so it is written as it is; `previousHash` may have been read from
// the log.
void appendEntryText(std::string& line, std::string_view encodedRecord,
                     const std::optional<std::string>& previousHash, std::string_view entryHash) {
    line += "{\"entryHash\":\"";
    line += entryHash;
    line += '"';
    if (previousHash) {
        line += ",\"previousHash\":";
        appendQuoted(line, *previousHash);
    }
    line += ",\"record\":";
    line += encodedRecord;
    line += ",\"version\":";
    std::array<char, 24> version{};
    const auto written =
        std::to_chars(version.data(), version.data() + version.size(), BridgeAuditLogger::currentVersion);
    line.append(version.data(), written.ptr);
    line += '}';
}

bool isSSHRecord(const BridgeAuditRecord& record) {
    return record.command == BridgeRequestType::sshAgentSign || record.sshJIT.has_value();
}

void sortByTimestamp(std::vector<BridgeAuditRecord>& records) {
    std::stable_sort(records.begin(), records.end(),
                     [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
}

std::vector<BridgeAuditRecord> decodeRecords(std::string_view bytes, std::optional<platform::Date> since) {
    std::vector<BridgeAuditRecord> records;
    for (const std::string_view line : nonEmptyLines(bytes)) {
        BridgeAuditRecord record = AuditEntry::decode(line).record;
        if (!since || record.timestamp >= *since) {
            records.push_back(std::move(record));
        }
    }
    return records;
}

// A count that every forked child raises as it starts, so that an append
// finds out it runs in a forked child without asking the kernel for its
// process id every time. The handler is in place before the first logger
// keeps any file open.
std::atomic<std::uint64_t> forkCount{0};

std::uint64_t forksSoFar() {
    static const int registered =
        ::pthread_atfork(nullptr, nullptr, [] { forkCount.fetch_add(1, std::memory_order_relaxed); });
    if (registered != 0) {
        throw systemError(registered, "Watching for forks of the audit logger's process");
    }
    return forkCount.load(std::memory_order_relaxed);
}

// Whether anything may have changed which file a path in the log's folder
// names: a name there created, removed or moved, the log's mode or links
// changed, or the folder or any folder above it moved or removed. While it
// stays quiet, the log and the lock file this logger opened are still the
// ones at their paths with the modes it left them, and an append need not
// look them up again; their contents can change without a word from it, so
// what the log ends in is read back every time. Only a local file system
// tells every change, and only a path without symbolic links has no other
// way to change; elsewhere, or when the kernel gives no watch, it never
// says quiet.
// The log's mode and links are watched on the log itself, not through the
// folder: a folder watched for its files' attributes has the kernel look up
// the folder's watch on every read and write of every file in it, which
// cost an append some 7% of its time.
class FolderWatch {
public:
    explicit FolderWatch(fs::path folder) : folder_(std::move(folder)) {}
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;
    ~FolderWatch() { close(); }

    // True when nothing changed since the last call; false also when the
    // watch began only now. Whatever it said, changes from here on are
    // caught.
    bool quiet() {
        if (fd_ < 0) {
            arm();
            return false;
        }
        bool changed = false;
        bool lost = false;
        alignas(struct inotify_event) char events[4096];
        for (;;) {
            const ssize_t count = ::read(fd_, events, sizeof events);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                // EAGAIN when no event waits; anything else ends the watch.
                lost = lost || (count < 0 && errno != EAGAIN);
                break;
            }
            changed = true;
            for (ssize_t at = 0; at < count;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(events + at);
                // A log's watch ends with the log (or when another log
                // takes its place): a change, which the lookup it brings
                // about tells.
                const bool ofFolder = std::find(folderWatches_.begin(), folderWatches_.end(), event->wd) !=
                                      folderWatches_.end();
                lost = lost || (event->mask & IN_Q_OVERFLOW) != 0 ||
                       (ofFolder &&
                        (event->mask & (IN_IGNORED | IN_UNMOUNT | IN_DELETE_SELF | IN_MOVE_SELF)) != 0);
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            }
        }
        if (lost) {
            // A folder watched is gone from its place: the path now leads
            // elsewhere or nowhere, and the watch starts over from it.
            close();
            arm();
            return false;
        }
        return !changed;
    }

    // Watches the mode and links of the file now at `log`, in place of the
    // one watched before; called once the log is opened anew, before its
    // mode is read. Another file put at the path meanwhile is told by the
    // folder's watch.
    void watchLog(fs::path log) {
        log_ = std::move(log);
        addLogWatch();
    }

private:
    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
        folderWatches_.clear();
        logWatch_ = -1;
    }

    void addLogWatch() {
        if (fd_ < 0 || log_.empty()) {
            return;
        }
        const int watch = ::inotify_add_watch(fd_, log_.c_str(), IN_ATTRIB | IN_DONT_FOLLOW);
        if (logWatch_ >= 0 && logWatch_ != watch) {
            ::inotify_rm_watch(fd_, logWatch_);
        }
        logWatch_ = watch;
        if (watch < 0) {
            // Its mode could change unseen: the watch says nothing until it
            // is armed again with the log in place, or no more at all when
            // the log is there and cannot be watched.
            const bool missing = errno == ENOENT;
            close();
            givenUp_ = !missing;
        }
    }

    void arm() {
        if (givenUp_) {
            return;
        }
        std::error_code error;
        const fs::path canonical = fs::canonical(folder_, error);
        if (error) {
            // Not made yet: the first append makes it.
            givenUp_ = error != std::errc::no_such_file_or_directory;
            return;
        }
        struct statfs volume {};
        if (!folder_.is_absolute() || canonical != folder_.lexically_normal() ||
            ::statfs(canonical.c_str(), &volume) != 0 ||
            !isLocal(static_cast<std::uint32_t>(volume.f_type))) {
            givenUp_ = true;
            return;
        }
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0) {
            givenUp_ = true;
            return;
        }
        constexpr std::uint32_t self = IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
        constexpr std::uint32_t names = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
        const auto add = [&](const fs::path& folder, std::uint32_t mask) {
            const int watch = ::inotify_add_watch(fd_, folder.c_str(), mask);
            if (watch >= 0) {
                folderWatches_.push_back(watch);
            }
            return watch >= 0;
        };
        bool armed = add(canonical, self | names);
        for (fs::path above = canonical.parent_path(); armed && above != above.root_path();
             above = above.parent_path()) {
            armed = add(above, self);
        }
        if (!armed) {
            close();
            givenUp_ = true;
            return;
        }
        addLogWatch();
    }

    static bool isLocal(std::uint32_t type) {
        // ext2, 3 and 4; XFS; Btrfs; tmpfs; F2FS.
        constexpr std::uint32_t local[] = {0xEF53, 0x58465342, 0x9123683E, 0x01021994, 0xF2F52010};
        return std::find(std::begin(local), std::end(local), type) != std::end(local);
    }

    const fs::path folder_;
    int fd_ = -1;
    bool givenUp_ = false;
    std::vector<int> folderWatches_;
    fs::path log_;
    int logWatch_ = -1;
};

// The last tailWindowBytes without the line they cut into.
std::optional<std::string> readTailWindow(const fs::path& file) {
    auto fd = openForReading(file);
    if (!fd) {
        return std::nullopt;
    }
    const std::uint64_t size = fileSize(fd->get());
    if (size <= BridgeAuditLogger::tailWindowBytes) {
        return readAt(fd->get(), 0, static_cast<std::size_t>(size));
    }
    std::string window =
        readAt(fd->get(), size - BridgeAuditLogger::tailWindowBytes, BridgeAuditLogger::tailWindowBytes);
    const std::size_t newline = window.find('\n');
    if (newline == std::string::npos) {
        return std::string();
    }
    return window.substr(newline + 1);
}

} // namespace

fs::path BridgeAuditLogger::defaultFileURL(const fs::path& folder) {
    return folder / fileName;
}

BridgeAuditLogger::BridgeAuditLogger(fs::path fileURL, HMACKeyProvider hmacKeyProvider,
                                     FailureRecorder sshJITAuditFailureRecorder,
                                     ActivityPoster activityPoster)
    : fileURL_(std::move(fileURL)), hmacKeyProvider_(std::move(hmacKeyProvider)),
      sshJITAuditFailureRecorder_(std::move(sshJITAuditFailureRecorder)),
      activityPoster_(std::move(activityPoster)) {}

BridgeAuditLogger BridgeAuditLogger::withSharedKey(fs::path fileURL, platform::Keychain& keychain,
                                                   platform::crypto::RandomSource& random,
                                                   platform::UserDefaults& sharedDefaults,
                                                   const AccessCenterActivityNotifier& notifier) {
    return BridgeAuditLogger(
        std::move(fileURL),
        [keys = BridgeAuditKeyStore(keychain, random)]() mutable { return keys.loadOrCreateKey(); },
        [&sharedDefaults] { markSSHJITAuditIncomplete(sharedDefaults); },
        [&notifier] { notifier.postActivity(); });
}

fs::path BridgeAuditLogger::lockFileURL() const {
    return fs::path(fileURL_.string() + std::string(lockFileSuffix));
}

fs::path BridgeAuditLogger::setAsideFileURL() const {
    return fs::path(fileURL_.string() + std::string(setAsideFileSuffix));
}

std::optional<fs::path> BridgeAuditLogger::setAsideReport() const {
    struct stat info {};
    if (::lstat(setAsideFileURL().c_str(), &info) == 0 && info.st_size > 0) {
        return setAsideFileURL();
    }
    return std::nullopt;
}

// The descriptors an append keeps for the next, and the end of the log as
// this logger left it: its size and last line (with the newline before it,
// unless it starts the file) and that line's entry hash. The buffers that
// build a line, keep the tail and read it back are kept too, so that an
// append to a log nobody else touched allocates nothing here. When the file at
// the log's path is still that one and still ends in those bytes, the next
// entry is chained to the kept hash without reading anything else; any
// other file, size or ending (another writer's entry, a cut, a rewrite, a
// crash's torn line) sends the append back to the file.
class BridgeAuditLogger::OpenFiles {
public:
    OpenFiles(fs::path lockPath, fs::path folder)
        : lockPath(std::move(lockPath)), folder(std::move(folder)), watch(this->folder) {}
    OpenFiles(const OpenFiles&) = delete;
    OpenFiles& operator=(const OpenFiles&) = delete;
    ~OpenFiles() {
        closeLog();
        closeLock();
    }

    void closeLog() {
        if (log >= 0) {
            ::close(log);
        }
        log = -1;
        known = false;
    }
    void closeLock() {
        if (lock >= 0) {
            ::close(lock);
        }
        lock = -1;
    }

    // Whether `path` is still the file of `log`, ending where this logger
    // left it; `modeKept` tells whether it is still 0600. While the folder
    // has been quiet since the path was last looked up, it still names
    // `log`, whose mode this logger left at 0600, and only its end is read.
    bool endsAsLeft(const fs::path& path, bool& modeKept) {
        const std::string_view expected = keptTail();
        if (!known || size < expected.size()) {
            return false;
        }
        if (logPathCurrent) {
            modeKept = true;
        } else {
            // Whatever this finds, the log is the one at the path from now
            // on: this one, or the one the append opens in its place.
            logPathCurrent = true;
            struct stat info {};
            if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_dev != device ||
                info.st_ino != inode || static_cast<std::uint64_t>(info.st_size) != size) {
                return false;
            }
            modeKept = (info.st_mode & 07777) == 0600;
        }
        // One byte past the kept end, which is there only when the log grew,
        // in one read: on a local file only the file's end makes it short.
        if (readBack.size() < expected.size() + 1) {
            readBack.resize(expected.size() + 1);
        }
        ssize_t count = 0;
        do {
            count = ::pread(log, readBack.data(), expected.size() + 1,
                            static_cast<off_t>(size - expected.size()));
        } while (count < 0 && errno == EINTR);
        if (count < 0) {
            throw systemError(errno, "Reading the audit log");
        }
        return static_cast<std::size_t>(count) == expected.size() &&
               std::string_view(readBack.data(), expected.size()) == expected;
    }

    // Makes `next` the new entry chained to `lastHash`: its line between the
    // newline that ends the line before it and its own; `nextHash` is its
    // entry hash.
    void compose(std::string_view encodedRecord, crypto::HmacKey& key) {
        nextHash = macOf(encodedRecord, lastHash, key);
        next.clear();
        next += '\n';
        appendEntryText(next, encodedRecord, lastHash, textOf(nextHash));
        next += '\n';
    }

    // `next` written (with the newline before it when `unterminated`): it
    // becomes the kept end of the log, with the newline before it unless it
    // starts the file.
    void written(std::size_t bytes) {
        const bool first = size == 0;
        size += bytes;
        tail.swap(next);
        tailStart = first ? 1 : 0;
        if (lastHash) {
            lastHash->assign(textOf(nextHash));
        } else {
            lastHash.emplace(textOf(nextHash));
        }
        known = true;
    }

    std::string_view keptTail() const {
        return std::string_view(tail).substr(std::min(tailStart, tail.size()));
    }

    // The inter-process lock, taken on the kept lock file; released (not
    // closed) when it goes. A lock file that is no longer the one at its
    // path (removed, replaced, a link planted there) excludes nobody, so the
    // path is opened again.
    class Hold {
    public:
        explicit Hold(OpenFiles& files) : files_(files) {
            const fs::path& path = files_.lockPath;
            for (;;) {
                if (files_.lock < 0) {
                    open(path, files_.folder);
                }
                take();
                // Asked once the lock is held: a change told now has both
                // paths looked up again, and any later one is told by the
                // next hold.
                if (files_.watch.quiet()) {
                    return;
                }
                files_.logPathCurrent = false;
                struct stat info {};
                if (::lstat(path.c_str(), &info) == 0 && info.st_dev == files_.lockDevice &&
                    info.st_ino == files_.lockInode) {
                    return;
                }
                ::flock(files_.lock, LOCK_UN);
                files_.closeLock();
            }
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold() { ::flock(files_.lock, LOCK_UN); }

    private:
        void open(const fs::path& path, const fs::path& folder) {
            prepareLogDirectory(folder);
            bool missing = false;
            const int fd = openRegular(path, O_RDWR | O_CREAT, missing);
            if (::fchmod(fd, 0600) != 0) {
                const int error = errno;
                ::close(fd);
                throw Error::failedToSetPermissions(error);
            }
            struct stat info {};
            if (::fstat(fd, &info) != 0) {
                const int error = errno;
                ::close(fd);
                throw systemError(error, "Opening the audit log's lock file");
            }
            files_.lock = fd;
            files_.lockDevice = info.st_dev;
            files_.lockInode = info.st_ino;
        }

        // The clock is read only once the lock turns out to be held.
        void take() {
            std::optional<std::chrono::steady_clock::time_point> deadline;
            while (::flock(files_.lock, LOCK_EX | LOCK_NB) != 0) {
                const int error = errno;
                if (error != EWOULDBLOCK && error != EINTR) {
                    files_.closeLock();
                    throw Error::failedToLock(error);
                }
                const auto now = std::chrono::steady_clock::now();
                if (!deadline) {
                    deadline = now + BridgeAuditLogger::lockTimeout;
                } else if (now >= *deadline) {
                    files_.closeLock();
                    throw Error::lockTimeout();
                }
                std::this_thread::sleep_for(BridgeAuditLogger::lockRetryInterval);
            }
        }

        OpenFiles& files_;
    };

    const fs::path lockPath;
    const fs::path folder;
    const std::uint64_t forks = forksSoFar();
    FolderWatch watch;
    // Whether the folder has been quiet since the log's path was last
    // looked up; under the lock.
    bool logPathCurrent = false;
    int lock = -1;
    dev_t lockDevice = 0;
    ino_t lockInode = 0;

    int log = -1;
    dev_t device = 0;
    ino_t inode = 0;
    bool known = false;
    std::uint64_t size = 0;
    // The kept end of the log is tail from tailStart on.
    std::string tail;
    std::size_t tailStart = 0;
    std::optional<std::string> lastHash;
    std::string next;
    EntryHashText nextHash{};
    std::vector<char> readBack;
};

BridgeAuditLogger::~BridgeAuditLogger() = default;

BridgeAuditLogger::OpenFiles& BridgeAuditLogger::openFiles() {
    // A forked child shares its parent's open lock file, and a lock taken
    // through that would exclude neither of them: the child opens its own.
    if (openFiles_ && openFiles_->forks != forksSoFar()) {
        openFiles_.reset();
    }
    if (!openFiles_) {
        openFiles_ = std::make_unique<OpenFiles>(lockFileURL(), fileURL_.parent_path());
    }
    return *openFiles_;
}

std::string BridgeAuditLogger::entryHash(const BridgeAuditRecord& record,
                                         const std::optional<std::string>& previousHash,
                                         const platform::SecretBytes& key) {
    crypto::HmacKey keyed(crypto::HashAlgorithm::sha256, key.span());
    return entryHash(record, previousHash, keyed);
}

std::string BridgeAuditLogger::entryHash(const BridgeAuditRecord& record,
                                         const std::optional<std::string>& previousHash,
                                         platform::crypto::HmacKey& key) {
    return hashOf(encodedRecord(record), previousHash, key);
}

BridgeAuditLogger::Entry BridgeAuditLogger::entryLine(const BridgeAuditRecord& record,
                                                      const std::optional<std::string>& previousHash,
                                                      platform::crypto::HmacKey& key) {
    const std::string encoded = encodedRecord(record);
    Entry entry{std::string(), std::string(textOf(macOf(encoded, previousHash, key)))};
    appendEntryText(entry.line, encoded, previousHash, entry.entryHash);
    entry.line += '\n';
    return entry;
}

platform::crypto::HmacKey& BridgeAuditLogger::keyedHmac(const platform::SecretBytes& key) {
    if (!hmacKey_ || !crypto::constantTimeEquals(hmacKey_->first.span(), key.span())) {
        hmacKey_.reset();
        hmacKey_.emplace(key, crypto::HmacKey(crypto::HashAlgorithm::sha256, key.span()));
    }
    return hmacKey_->second;
}

void BridgeAuditLogger::append(const BridgeAuditRecord& record, bool synchronize) {
    try {
        // Nearly every record is within the bounds and carries no command
        // line to mask: it is encoded as it is.
        std::optional<BridgeAuditRecord> masked = record.maskedForLog();
        const BridgeAuditRecord& kept = masked ? *masked : record;
        std::optional<BridgeAuditRecord> cut;
        const BridgeAuditRecord& logged = kept.needsCapForLog() ? cut.emplace(kept.cappedForLog()) : kept;
        const std::string encoded = encodedRecord(logged);
        // The sync waits for the disk after both locks are let go: it makes
        // the entry durable with every one written before it all the same,
        // and appends that need no sync (an admission on a tool call's
        // reply path) no longer wait behind another's disk. Through a
        // descriptor of its own, which a later append that reopens the log
        // cannot close under it.
        int synced = -1;
        {
            const std::lock_guard queue(queue_);
            const platform::SecretBytes key = hmacKeyProvider_();
            OpenFiles& files = openFiles();
            crypto::HmacKey& hmac = keyedHmac(key);
            // The entry chained to the end this logger left, made before the
            // lock is taken so that the other processes wait for less; used
            // only when the log is found to end there still.
            if (files.known) {
                files.compose(encoded, hmac);
            }
            const OpenFiles::Hold lock(files);
            bool modeKept = false;
            bool unterminated = false;
            if (!files.endsAsLeft(fileURL_, modeKept)) {
                files.closeLog();
                unterminated = setAsideTornTail(fileURL_, setAsideFileURL());
                // Each append reads back the log's end through this
                // descriptor; without O_NOATIME every such read after a
                // write would also update the log's access time on disk.
                bool missing = false;
                files.log = openRegular(fileURL_, O_RDWR | O_APPEND | O_CREAT | O_NOATIME, missing);
                files.watch.watchLog(fileURL_);
                struct stat info {};
                if (::fstat(files.log, &info) != 0) {
                    throw systemError(errno, "Reading the audit log");
                }
                files.device = info.st_dev;
                files.inode = info.st_ino;
                files.size = static_cast<std::uint64_t>(info.st_size);
                // Tightened only when it is not 0600 already: a needless
                // fchmod would tell every other logger's folder watch of a
                // change and send its next append to the paths again.
                modeKept = (info.st_mode & 07777) == 0600;
                const auto last = lastLine(files.log);
                files.lastHash = last ? std::optional(AuditEntry::decode(*last).entryHash) : std::nullopt;
                files.compose(encoded, hmac);
            }
            // Until this entry is written, what is kept no longer describes
            // the file: a failure from here on has the next append read it.
            files.known = false;
            // The newline before the entry goes out only after a last entry
            // that lost its own.
            const std::string_view line = std::string_view(files.next).substr(unterminated ? 0 : 1);
            if (const std::error_code error = files::writeAll(files.log, crypto::bytesOf(line))) {
                throw Error::failedToWrite(error.value());
            }
            files.written(line.size());
            if (!modeKept && ::fchmod(files.log, 0600) != 0) {
                // The mode stays as it was found: the next append looks
                // again and tries again, however quiet the folder.
                files.logPathCurrent = false;
                throw Error::failedToSetPermissions(errno);
            }
            if (synchronize) {
                synced = ::fcntl(files.log, F_DUPFD_CLOEXEC, 0);
                if (synced < 0) {
                    throw Error::failedToWrite(errno);
                }
            }
        }
        if (synced >= 0) {
            const int failed = ::fsync(synced) != 0 ? errno : 0;
            ::close(synced);
            if (failed != 0) {
                throw Error::failedToWrite(failed);
            }
        }
    } catch (...) {
        if (record.sshJIT) {
            try {
                if (sshJITAuditFailureRecorder_) {
                    sshJITAuditFailureRecorder_();
                }
            } catch (const std::exception& failure) {
                log().error(std::string("The gap in the SSH audit history could not be recorded: ") +
                            failure.what());
            }
            if (activityPoster_) {
                activityPoster_();
            }
        }
        throw;
    }
    if (activityPoster_) {
        activityPoster_();
    }
}

bool BridgeAuditLogger::verifyChain() {
    return verify().valid;
}

BridgeAuditLogger::Verification BridgeAuditLogger::verify() {
    const std::lock_guard queue(queue_);
    struct stat info {};
    if (::lstat(fileURL_.c_str(), &info) != 0 && errno == ENOENT) {
        return {};
    }
    const platform::SecretBytes key = hmacKeyProvider_();
    prepareLogDirectory(fileURL_.parent_path());
    OpenFiles& files = openFiles();
    std::optional<files::Descriptor> fd;
    std::uint64_t size = 0;
    {
        // Appends wait only while the log is opened, not while it is read
        // and checked: a long log checked under the lock would time their
        // waits out. The log only grows at its end or is replaced whole, so
        // the bytes up to the size seen under the lock stay as they were.
        const OpenFiles::Hold lock(files);
        (void)setAsideTornTail(fileURL_, setAsideFileURL());
        bool missing = false;
        const int opened = openRegular(fileURL_, O_RDONLY, missing);
        if (!missing) {
            fd.emplace(opened);
            size = fileSize(fd->get());
        }
    }
    if (!fd) {
        return {true, std::nullopt, setAsideReport()};
    }
    Check check = checkEntries(fd->get(), size, key, false);
    check.result.setAside = setAsideReport();
    if (!check.result.valid || !check.needsUpgrade) {
        return check.result;
    }
    // The rare rewrite: checked again and replaced under one hold of the
    // lock, so no append comes between reading and replacing.
    const OpenFiles::Hold lock(files);
    const auto again = openForReading(fileURL_);
    if (!again) {
        return {};
    }
    check = checkEntries(again->get(), fileSize(again->get()), key, true);
    if (check.result.valid && check.needsUpgrade) {
        rewriteAsCurrentVersion(check.entries, key);
    }
    check.result.setAside = setAsideReport();
    return check.result;
}

// The chain checked a batch of lines at a time. What each line says for
// itself (whether it decodes, its links, whether its HMAC matches) is worked
// out on several threads when the batch is large, each line by one of them;
// the links are then followed in file order.
class BridgeAuditLogger::ChainCheck {
public:
    ChainCheck(const platform::SecretBytes& key, bool keepRecords) : key_(key), keepRecords_(keepRecords) {}

    // False at the first line that does not hold; nothing more is taken then.
    bool add(const std::vector<std::string_view>& lines) {
        std::vector<Line> examined(lines.size());
        examineAll(lines, examined);
        for (Line& line : examined) {
            if (!line.decoded || !isCheckedVersion(line.version) || line.previousHash != expectedPrevious_ ||
                (!line.matches && !line.matchesLegacy)) {
                check_ = {{false, index_, std::nullopt}, {}, false};
                return false;
            }
            check_.needsUpgrade = check_.needsUpgrade || !line.matches || line.version != currentVersion;
            expectedPrevious_ = std::move(line.entryHash);
            if (keepRecords_) {
                check_.entries.push_back(std::move(*line.record));
            }
            ++index_;
        }
        return true;
    }

    Check finish() { return std::move(check_); }

private:
    struct Line {
        bool decoded = false;
        std::int64_t version = 0;
        std::optional<std::string> previousHash;
        std::string entryHash;
        bool matches = false;
        // Matched only with the older encoding of agent attribution.
        bool matchesLegacy = false;
        std::optional<BridgeAuditRecord> record;
    };

    // The oldest format whose entries carry an HMAC. Entries of 1 and 2 had
    // none: taking them in and signing them now would vouch for whatever
    // anyone wrote into them, so they are refused.
    static constexpr std::int64_t oldestSignedVersion = 3;

    static bool isCheckedVersion(std::int64_t version) {
        return version >= oldestSignedVersion && version <= currentVersion;
    }

    // Below this many lines a batch is checked on the calling thread alone.
    static constexpr std::size_t linesPerThread = 512;
    static constexpr unsigned maximumThreads = 8;

    void examineAll(const std::vector<std::string_view>& lines, std::vector<Line>& examined) const {
        const unsigned available = std::max(1U, std::thread::hardware_concurrency());
        const auto threads = static_cast<std::size_t>(std::min<std::size_t>(
            {maximumThreads, available, std::max<std::size_t>(1, lines.size() / linesPerThread)}));
        const std::size_t share = (lines.size() + threads - 1) / std::max<std::size_t>(threads, 1);
        std::vector<std::exception_ptr> failures(threads);
        const auto work = [&](std::size_t part) {
            try {
                crypto::HmacKey key(crypto::HashAlgorithm::sha256, key_.span());
                const std::size_t end = std::min(lines.size(), (part + 1) * share);
                for (std::size_t index = part * share; index < end; ++index) {
                    examined[index] = examine(lines[index], key);
                }
            } catch (...) {
                failures[part] = std::current_exception();
            }
        };
        std::vector<std::thread> helpers;
        for (std::size_t part = 1; part < threads; ++part) {
            helpers.emplace_back(work, part);
        }
        work(0);
        for (std::thread& helper : helpers) {
            helper.join();
        }
        for (const std::exception_ptr& failure : failures) {
            if (failure) {
                std::rethrow_exception(failure);
            }
        }
    }

    Line examine(std::string_view text, crypto::HmacKey& key) const {
        Line line;
        try {
            AuditEntry entry = AuditEntry::decode(text);
            line.version = entry.version;
            // An older signed entry's HMAC covers its record and its link
            // as today's does (the version is not under it), so it is
            // checked the same way; only a current entry may also match
            // under the older attribution encoding.
            if (isCheckedVersion(entry.version)) {
                line.matches =
                    sameHash(hashOf(encodedRecord(entry.record), entry.previousHash, key), entry.entryHash);
                if (!line.matches && entry.version == currentVersion) {
                    line.matchesLegacy =
                        sameHash(AgentRuntimeContext::withDefaultConfidenceEncoded([&] {
                                     return hashOf(encodedRecord(entry.record), entry.previousHash, key);
                                 }),
                                 entry.entryHash);
                }
            }
            line.previousHash = std::move(entry.previousHash);
            line.entryHash = std::move(entry.entryHash);
            if (keepRecords_) {
                line.record = std::move(entry.record);
            }
            line.decoded = true;
        } catch (const JsonError&) {
            line.decoded = false;
        }
        return line;
    }

    const platform::SecretBytes& key_;
    const bool keepRecords_;
    std::optional<std::string> expectedPrevious_;
    std::size_t index_ = 0;
    Check check_;
};

BridgeAuditLogger::Check BridgeAuditLogger::checkEntries(int fd, std::uint64_t size,
                                                         const platform::SecretBytes& key, bool keepRecords) {
    // A window at a time, so that a long log never sits in memory whole.
    constexpr std::size_t windowBytes = 4 << 20;
    ChainCheck chain(key, keepRecords);
    std::string pending;
    std::uint64_t offset = 0;
    while (offset < size) {
        std::string window =
            pending +
            readAt(fd, offset, static_cast<std::size_t>(std::min<std::uint64_t>(windowBytes, size - offset)));
        if (window.size() == pending.size()) {
            break;
        }
        offset += window.size() - pending.size();
        const std::size_t lastNewline = window.rfind('\n');
        if (lastNewline == std::string::npos) {
            pending = std::move(window);
            continue;
        }
        if (!chain.add(nonEmptyLines(std::string_view(window).substr(0, lastNewline)))) {
            return chain.finish();
        }
        pending = window.substr(lastNewline + 1);
    }
    if (!pending.empty()) {
        (void)chain.add({std::string_view(pending)});
    }
    return chain.finish();
}

void BridgeAuditLogger::rewriteAsCurrentVersion(const std::vector<BridgeAuditRecord>& records,
                                                const platform::SecretBytes& key) {
    std::string content;
    std::optional<std::string> previous;
    crypto::HmacKey keyed(crypto::HashAlgorithm::sha256, key.span());
    for (const BridgeAuditRecord& record : records) {
        const std::string encoded = encodedRecord(record);
        std::string hash = hashOf(encoded, previous, keyed);
        appendEntryText(content, encoded, previous, hash);
        content += '\n';
        previous = std::move(hash);
    }
    replaceLog(fileURL_, content);
}

std::vector<BridgeAuditRecord> BridgeAuditLogger::readRecords(std::optional<std::int64_t> limit,
                                                              std::optional<platform::Date> since) {
    const std::lock_guard queue(queue_);
    return readRecords(fileURL_, limit, since, false);
}

std::vector<BridgeAuditRecord> BridgeAuditLogger::readRecords(const fs::path& file,
                                                              std::optional<std::int64_t> limit,
                                                              std::optional<platform::Date> since,
                                                              bool tail) {
    if (limit && *limit < 1) {
        return {};
    }
    if (limit && tail) {
        return readTailRecords(file, *limit, since);
    }
    const std::optional<std::string> bytes = limit ? readTailWindow(file) : readWhole(file);
    if (!bytes) {
        return {};
    }
    std::vector<BridgeAuditRecord> records = decodeRecords(*bytes, since);
    sortByTimestamp(records);
    if (limit && static_cast<std::uint64_t>(*limit) < records.size()) {
        records.erase(records.begin(), records.end() - static_cast<std::ptrdiff_t>(*limit));
    }
    return records;
}

std::size_t BridgeAuditLogger::scanBackward(const fs::path& file,
                                            const std::function<bool(BridgeAuditRecord&&)>& take,
                                            std::size_t chunkBytes,
                                            std::optional<std::uint64_t> maximumBytes) {
    if (chunkBytes < 1) {
        return 0;
    }
    auto fd = openForReading(file);
    if (!fd) {
        return 0;
    }
    std::size_t unreadable = 0;
    const std::uint64_t size = fileSize(fd->get());
    const std::uint64_t floor =
        maximumBytes && *maximumBytes < size ? size - *maximumBytes : static_cast<std::uint64_t>(0);
    std::uint64_t position = size;
    std::string carry;
    bool taking = true;
    while (position > floor && taking) {
        const std::size_t length =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunkBytes, position - floor));
        const std::uint64_t start = position - length;
        std::string bytes = readAt(fd->get(), start, length) + carry;
        std::string_view complete = bytes;
        if (start > 0) {
            // The first line may have begun before this chunk; at the
            // budget's floor it is left unread.
            const std::size_t newline = bytes.find('\n');
            if (newline == std::string::npos) {
                carry = std::move(bytes);
                position = start;
                continue;
            }
            carry = bytes.substr(0, newline);
            complete = complete.substr(newline + 1);
        } else {
            carry.clear();
        }
        const std::vector<std::string_view> lines = nonEmptyLines(complete);
        for (auto line = lines.rbegin(); line != lines.rend() && taking; ++line) {
            std::optional<BridgeAuditRecord> record;
            try {
                record = AuditEntry::decode(*line).record;
            } catch (const JsonError&) {
                ++unreadable;
                continue;
            }
            taking = take(std::move(*record));
        }
        position = start;
    }
    return unreadable;
}

std::vector<BridgeAuditRecord> BridgeAuditLogger::readTailRecords(const fs::path& file, std::int64_t limit,
                                                                  std::optional<platform::Date> since,
                                                                  std::size_t chunkBytes,
                                                                  std::size_t* unreadableLines) {
    if (limit < 1 || chunkBytes < 1) {
        return {};
    }
    const auto quota = static_cast<std::uint64_t>(limit);
    std::vector<BridgeAuditRecord> ssh;
    std::vector<BridgeAuditRecord> other;
    const std::size_t unreadable = scanBackward(
        file,
        [&](BridgeAuditRecord&& record) {
            if (!since || record.timestamp >= *since) {
                auto& list = isSSHRecord(record) ? ssh : other;
                if (list.size() < quota) {
                    list.push_back(std::move(record));
                }
            }
            return ssh.size() < quota || other.size() < quota;
        },
        chunkBytes);
    if (unreadableLines != nullptr) {
        *unreadableLines = unreadable;
    }
    std::vector<BridgeAuditRecord> records = std::move(ssh);
    records.insert(records.end(), std::make_move_iterator(other.begin()),
                   std::make_move_iterator(other.end()));
    sortByTimestamp(records);
    return records;
}

void BridgeAuditLogger::markSSHJITAuditIncomplete(platform::UserDefaults& sharedDefaults) {
    if (const std::error_code error = sharedDefaults.set(sshJITAuditHistoryIncompleteKey, true)) {
        log().error("The gap in the SSH audit history could not be recorded: " + error.message());
    }
}

} // namespace quorvel
