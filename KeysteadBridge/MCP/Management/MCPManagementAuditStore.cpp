/*
 * Keeps a size-, count- and age-limited journal of management events by rewriting the whole file
 * on each append. An append takes the mutex, then the file lock, reads the journal back, adds the
 * event unless its id is already there, drops the oldest lines that no longer fit and replaces the
 * file. Reading goes through the same parser without either lock, and applies the limits again to
 * what it returns. Whatever is dropped on either path sets a retention flag, which the header line
 * carries from one rewrite to the next.
 */
#include "KeysteadBridge/MCP/Management/MCPManagementAuditStore.hpp"

#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/FileLock.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <span>
#include <system_error>

namespace quorvel {

namespace json = platform::json;
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds lockTimeout{2000};
constexpr std::chrono::milliseconds lockInterval{1};

[[noreturn]] void unavailable() {
    throw MCPManagementError(MCPManagementError::Case::auditUnavailable);
}

std::string headerLine(bool retentionLimited) {
    json::Json header = json::Json::object();
    header["journalVersion"] = 1;
    header["retentionLimited"] = retentionLimited;
    return json::dump(header);
}

// The header's own keys only: another first line is an event line.
std::optional<bool> headerOf(std::string_view line) {
    const std::optional<json::Json> value = json::tryParse(line);
    if (!value || !value->is_object()) {
        return std::nullopt;
    }
    try {
        const std::int64_t version = json::requireInt64(*value, "journalVersion");
        const bool limited = json::requireBool(*value, "retentionLimited");
        if (version != 1) {
            unavailable();
        }
        return limited;
    } catch (const json::JsonError&) {
        return std::nullopt;
    }
}

platform::Date recordedAtOf(const MCPManagementAuditEvent& event) {
    return json::requireReferenceDate(event.fields(), "recordedAt");
}

// Takes errno as it stands, so call it directly after the failing system call, before anything
// else can change errno.
std::system_error lastError(const char* what) {
    return std::system_error(errno, std::generic_category(), what);
}

} // namespace

MCPManagementAuditStore::MCPManagementAuditStore(fs::path fileURL, std::size_t maximumBytes,
                                                 std::size_t maximumEvents, double retentionInterval,
                                                 Clock clock)
    : fileURL_(std::move(fileURL)),
      maximumBytes_(std::clamp<std::size_t>(maximumBytes, 1024, standardMaximumBytes)),
      maximumEvents_(std::clamp<std::size_t>(maximumEvents, 1, standardMaximumEvents)),
      retentionInterval_(std::max(retentionInterval, 1.0)),
      clock_(clock ? std::move(clock) : Clock([] { return platform::systemClock().now(); })) {}

fs::path MCPManagementAuditStore::defaultFileURL() {
    try {
        return platform::paths::applicationSupportDirectory() / fileName;
    } catch (const platform::paths::MissingHomeError&) {
        unavailable();
    }
}

MCPManagementAuditStore MCPManagementAuditStore::standard() {
    return MCPManagementAuditStore(defaultFileURL());
}

fs::path MCPManagementAuditStore::lockFileURL() const {
    fs::path path = fileURL_;
    // Appends to the file name itself, giving "mcp-manager-audit.jsonl.lock" for the default
    // journal. The lock needs its own file because each append puts a new file in the journal's
    // place, and a lock held on the old one would not stop the next writer.
    path += ".lock";
    return path;
}

std::string MCPManagementAuditStore::encodeLine(const MCPManagementAuditEvent& event) {
    json::Json fields = event.toJson();
    fields["recordedAt"] = json::iso8601Value(recordedAtOf(event));
    return json::dump(fields);
}

MCPManagementAuditEvent MCPManagementAuditStore::decodeLine(std::string_view line) {
    json::Json fields = json::parse(line);
    json::requireObject(fields, "event");
    (void)json::requireUuid(fields, "id");
    (void)json::requireUuid(fields, "operationID");
    (void)json::requireInt64(fields, "schemaVersion");
    for (const std::string_view key : {"kind", "phase", "actorClass", "summary", "result"}) {
        if (!fields.contains(key) || !fields.at(key).is_string()) {
            (void)json::requireString(fields, key); // names what is wrong
        }
    }
    // The reverse of encodeLine: the date text becomes the numeric form that recordedAtOf expects,
    // so this has to happen before the event is built.
    fields["recordedAt"] = json::referenceDateValue(json::requireISO8601Date(fields, "recordedAt"));
    return MCPManagementAuditEvent::fromJson(fields);
}

MCPManagementAuditSnapshot MCPManagementAuditStore::readMCPManagementAuditEvents() const {
    Journal journal = readJournal();
    MCPManagementAuditSnapshot snapshot;
    snapshot.retentionLimited = journal.retentionLimited;
    snapshot.events.reserve(journal.lines.size());
    for (JournalLine& line : journal.lines) {
        snapshot.events.push_back(std::move(line.event));
    }
    return snapshot;
}

MCPManagementAuditStore::Journal MCPManagementAuditStore::readJournal() const {
    Journal snapshot;
    // The descriptor stays on the file it opened even if a writer renames a new one over it, so
    // one read sees one whole journal. A symbolic link as the last path component makes the open
    // fail, and a missing file is an empty journal.
    const platform::files::Descriptor file(::open(fileURL_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!file.isOpen()) {
        if (errno == ENOENT) {
            return snapshot;
        }
        throw lastError("open management journal");
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        throw lastError("read management journal");
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    // Only the tail is read when the file exceeds the limit: with a limit of 1024 and a size of
    // 1500, start is 476 and the last 1024 bytes are read.
    const std::size_t start = size > maximumBytes_ ? size - maximumBytes_ : 0;
    std::string data(std::min(size, maximumBytes_), '\0');
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t count =
            ::pread(file.get(), data.data() + done, data.size() - done, static_cast<off_t>(start + done));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            throw lastError("read management journal");
        }
        if (count == 0) {
            break;
        }
        done += static_cast<std::size_t>(count);
    }
    data.resize(done);
    snapshot.retentionLimited = start != 0;
    if (start != 0) {
        // A tail may begin in the middle of a line, so everything up to the first line feed is
        // discarded. The header goes with it, which is why the flag was already set from start.
        const std::size_t newline = data.find('\n');
        if (newline == std::string::npos) {
            unavailable();
        }
        data.erase(0, newline + 1);
    }
    // A last line without its line feed counts as torn. This check also guarantees that the find
    // in the loop below succeeds for each line.
    if (!data.empty() && data.back() != '\n') {
        unavailable();
    }
    const platform::Date cutOff = clock_() - std::chrono::duration_cast<platform::Date::duration>(
                                                 std::chrono::duration<double>(retentionInterval_));
    bool first = true;
    std::size_t offset = 0;
    while (offset < data.size()) {
        const std::size_t end = data.find('\n', offset);
        const std::string_view line = std::string_view(data).substr(offset, end - offset);
        offset = end + 1;
        if (line.empty()) {
            continue;
        }
        // Only the first non-empty line may be a header; a later one would be decoded as an event
        // and fail there.
        if (std::exchange(first, false)) {
            if (const std::optional<bool> limited = headerOf(line)) {
                // The flag only ever turns on, so history cut by an earlier append still shows as
                // incomplete.
                snapshot.retentionLimited = snapshot.retentionLimited || *limited;
                continue;
            }
        }
        MCPManagementAuditEvent event = decodeLine(line);
        if (recordedAtOf(event) < cutOff) {
            snapshot.retentionLimited = true;
            continue;
        }
        snapshot.lines.push_back({std::move(event), std::string(line)});
    }
    if (snapshot.lines.size() > maximumEvents_) {
        snapshot.lines.erase(snapshot.lines.begin(),
                             snapshot.lines.end() - static_cast<std::ptrdiff_t>(maximumEvents_));
        snapshot.retentionLimited = true;
    }
    return snapshot;
}

void MCPManagementAuditStore::append(const MCPManagementAuditEvent& event) {
    const std::lock_guard guard(lock_);
    // The lock file lives in this folder, so the folder must exist before the lock is taken.
    if (const std::error_code error = platform::files::createDirectories(fileURL_.parent_path(), 0700)) {
        throw std::system_error(error, "create management journal folder");
    }
    std::error_code lockError;
    std::optional<platform::FileLock> fileLock = platform::FileLock::acquire(
        lockFileURL(), platform::FileLock::Mode::exclusive, lockTimeout, lockInterval, lockError);
    if (!fileLock) {
        unavailable();
    }
    // Read only once the lock is held; otherwise an event another process appended in between
    // would be lost in the rewrite.
    Journal snapshot = readJournal();
    std::string line = encodeLine(event);
    // Guarantees that a new event fits by itself: with a limit of 1024 the longest line accepted
    // is 895 bytes, and 128 + 895 + 1 is exactly 1024.
    if (line.size() + headerReserve >= maximumBytes_) {
        unavailable();
    }
    const platform::Uuid id = json::requireUuid(event.fields(), "id");
    const bool known = std::any_of(snapshot.lines.begin(), snapshot.lines.end(), [&](const JournalLine& old) {
        return json::requireUuid(old.event.fields(), "id") == id;
    });
    // Appending the same id again keeps the line already stored, even if the other fields differ,
    // so a repeated append adds no second entry.
    if (!known) {
        snapshot.lines.push_back({event, std::move(line)});
    }
    // Each line read is kept as it was written: this store wrote it with
    // the encoder that would write it again.
    std::vector<const std::string*> kept;
    std::size_t total = headerReserve;
    // Walks from newest to oldest so that the oldest lines are the ones given up. With a limit of
    // 1024 and lines of 299 bytes, total goes 128, 428, 728; a third line would make 1028, so two
    // are kept.
    for (auto it = snapshot.lines.rbegin(); it != snapshot.lines.rend(); ++it) {
        if (kept.size() >= maximumEvents_ || total + it->text.size() + 1 > maximumBytes_) {
            snapshot.retentionLimited = true;
            break;
        }
        total += it->text.size() + 1;
        kept.push_back(&it->text);
    }
    std::string content = headerLine(snapshot.retentionLimited) + "\n";
    content.reserve(total);
    // The kept lines were collected newest first, so a second reversal restores oldest first in
    // the file.
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        content += **it;
        content += '\n';
    }
    // The temporary file is made 0600 and flushed before it is renamed over
    // the journal, so the journal never has other rights or a torn state.
    platform::files::replaceAtomically(
        fileURL_, std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()),
        platform::files::ReplaceOptions{0600, false});
    if (::chmod(fileURL_.c_str(), 0600) != 0) {
        throw lastError("set management journal permissions");
    }
}

} // namespace quorvel
