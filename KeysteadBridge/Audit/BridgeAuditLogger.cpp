#include "KeysteadBridge/Audit/BridgeAuditLogger.hpp"

#include "KeysteadBridge/Audit/BridgeAuditKeyStore.hpp"
#include "KeysteadBridge/Audit/BridgeAuditLoggerError.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/CanonicalJson.hpp"
#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/Log/Log.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace quorvel {

namespace fs = std::filesystem;
namespace files = platform::files;
namespace json = platform::json;
namespace crypto = platform::crypto;

namespace {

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

    std::string encodedLine() const {
        Json out{{"version", version}, {"record", record.toJson()}, {"entryHash", entryHash}};
        json::putOptional(out, "previousHash", previousHash);
        return json::canonicalJson(out) + "\n";
    }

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
// or feed us anything).
int openRegular(const fs::path& path, int flags, bool& missing) {
    missing = false;
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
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

// `count` bytes at `offset`; fewer only when the file ends first.
std::string readAt(int fd, std::uint64_t offset, std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t done = 0;
    while (done < count) {
        const ssize_t result =
            ::pread(fd, bytes.data() + done, count - done, static_cast<off_t>(offset + done));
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
    bytes.resize(done);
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

std::optional<std::string> previousEntryHash(const fs::path& logFile) {
    auto fd = openForReading(logFile);
    if (!fd) {
        return std::nullopt;
    }
    const auto line = lastLine(fd->get());
    if (!line) {
        return std::nullopt;
    }
    return AuditEntry::decode(*line).entryHash;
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

// The inter-process lock: held while the descriptor is open.
class LockFile {
public:
    explicit LockFile(const fs::path& path) {
        bool missing = false;
        fd_ = openRegular(path, O_RDWR | O_CREAT, missing);
        if (::fchmod(fd_, 0600) != 0) {
            const int error = errno;
            ::close(fd_);
            throw Error::failedToSetPermissions(error);
        }
        const auto deadline = std::chrono::steady_clock::now() + BridgeAuditLogger::lockTimeout;
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if (error != EWOULDBLOCK && error != EINTR) {
                ::close(fd_);
                throw Error::failedToLock(error);
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                ::close(fd_);
                throw Error::lockTimeout();
            }
            std::this_thread::sleep_for(BridgeAuditLogger::lockRetryInterval);
        }
    }
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    ~LockFile() {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }

private:
    int fd_ = -1;
};

void appendLine(const fs::path& logFile, std::string_view line, bool synchronize) {
    bool missing = false;
    const files::Descriptor fd(openRegular(logFile, O_WRONLY | O_APPEND | O_CREAT, missing));
    if (const std::error_code error = files::writeAll(fd.get(), crypto::bytesOf(line))) {
        throw Error::failedToWrite(error.value());
    }
    if (::fchmod(fd.get(), 0600) != 0) {
        throw Error::failedToSetPermissions(errno);
    }
    if (synchronize && ::fsync(fd.get()) != 0) {
        throw Error::failedToWrite(errno);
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

std::string hexadecimal(const crypto::Bytes& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0x0F]);
    }
    return out;
}

bool sameHash(const std::string& a, const std::string& b) {
    return crypto::constantTimeEquals(crypto::bytesOf(a), crypto::bytesOf(b));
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

std::string BridgeAuditLogger::entryHash(const BridgeAuditRecord& record,
                                         const std::optional<std::string>& previousHash,
                                         const platform::SecretBytes& key) {
    Json input{{"record", record.toJson()}};
    json::putOptional(input, "previousHash", previousHash);
    const std::string bytes = json::canonicalJson(input);
    return hexadecimal(crypto::hmac(crypto::HashAlgorithm::sha256, key.span(), crypto::bytesOf(bytes)));
}

void BridgeAuditLogger::append(const BridgeAuditRecord& record, bool synchronize) {
    try {
        const BridgeAuditRecord logged = record.cappedForLog();
        {
            const std::lock_guard queue(queue_);
            const platform::SecretBytes key = hmacKeyProvider_();
            prepareLogDirectory(fileURL_.parent_path());
            const LockFile lock(lockFileURL());
            const bool unterminated = setAsideTornTail(fileURL_, setAsideFileURL());
            AuditEntry entry;
            entry.record = logged;
            entry.previousHash = previousEntryHash(fileURL_);
            entry.entryHash = entryHash(entry.record, entry.previousHash, key);
            appendLine(fileURL_, (unterminated ? "\n" : "") + entry.encodedLine(), synchronize);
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
    std::optional<std::string> bytes;
    {
        // Appends wait only while the log is read, not while it is checked:
        // a long log checked under the lock would time their waits out.
        const LockFile lock(lockFileURL());
        (void)setAsideTornTail(fileURL_, setAsideFileURL());
        bytes = readWhole(fileURL_);
    }
    if (!bytes) {
        return {true, std::nullopt, setAsideReport()};
    }
    Check check = checkEntries(*bytes, key);
    check.result.setAside = setAsideReport();
    if (!check.result.valid || !check.needsUpgrade) {
        return check.result;
    }
    // The rare rewrite: checked again and replaced under one hold of the
    // lock, so no append comes between reading and replacing.
    const LockFile lock(lockFileURL());
    bytes = readWhole(fileURL_);
    if (!bytes) {
        return {};
    }
    check = checkEntries(*bytes, key);
    if (check.result.valid && check.needsUpgrade) {
        rewriteAsCurrentVersion(check.entries, key);
    }
    check.result.setAside = setAsideReport();
    return check.result;
}

BridgeAuditLogger::Check BridgeAuditLogger::checkEntries(std::string_view bytes,
                                                         const platform::SecretBytes& key) {
    Check check;
    const std::vector<std::string_view> lines = nonEmptyLines(bytes);
    check.entries.reserve(lines.size());
    std::optional<std::string> expectedPrevious;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const Check invalid{{false, index, std::nullopt}, {}, false};
        try {
            AuditEntry entry = AuditEntry::decode(lines[index]);
            // Older versions are refused outright: some carried no HMAC at
            // all, and signing them now would vouch for whatever they say.
            if (entry.version != currentVersion || entry.previousHash != expectedPrevious) {
                return invalid;
            }
            if (!sameHash(entryHash(entry.record, entry.previousHash, key), entry.entryHash)) {
                const std::string legacy = AgentRuntimeContext::withDefaultConfidenceEncoded(
                    [&] { return entryHash(entry.record, entry.previousHash, key); });
                if (!sameHash(legacy, entry.entryHash)) {
                    return invalid;
                }
                check.needsUpgrade = true;
            }
            expectedPrevious = entry.entryHash;
            check.entries.push_back(entry.record);
        } catch (const JsonError&) {
            return invalid;
        }
    }
    return check;
}

void BridgeAuditLogger::rewriteAsCurrentVersion(const std::vector<BridgeAuditRecord>& records,
                                                const platform::SecretBytes& key) {
    std::string content;
    std::optional<std::string> previous;
    for (const BridgeAuditRecord& record : records) {
        AuditEntry entry;
        entry.record = record;
        entry.previousHash = previous;
        entry.entryHash = entryHash(record, previous, key);
        content += entry.encodedLine();
        previous = entry.entryHash;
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

std::vector<BridgeAuditRecord> BridgeAuditLogger::readTailRecords(const fs::path& file, std::int64_t limit,
                                                                  std::optional<platform::Date> since,
                                                                  std::size_t chunkBytes) {
    if (limit < 1 || chunkBytes < 1) {
        return {};
    }
    auto fd = openForReading(file);
    if (!fd) {
        return {};
    }
    const auto quota = static_cast<std::uint64_t>(limit);
    std::vector<BridgeAuditRecord> ssh;
    std::vector<BridgeAuditRecord> other;
    const auto full = [&] { return ssh.size() >= quota && other.size() >= quota; };
    std::uint64_t position = fileSize(fd->get());
    std::string carry;
    while (position > 0 && !full()) {
        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(chunkBytes, position));
        const std::uint64_t start = position - length;
        std::string bytes = readAt(fd->get(), start, length) + carry;
        std::string_view complete = bytes;
        if (start > 0) {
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
        for (auto line = lines.rbegin(); line != lines.rend() && !full(); ++line) {
            BridgeAuditRecord record = AuditEntry::decode(*line).record;
            if (since && record.timestamp < *since) {
                continue;
            }
            auto& list = isSSHRecord(record) ? ssh : other;
            if (list.size() < quota) {
                list.push_back(std::move(record));
            }
        }
        position = start;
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
