#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/FileLock.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <span>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace quorvel {

namespace json = platform::json;
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds lockTimeout{2000};
constexpr std::chrono::milliseconds lockInterval{1};

constexpr std::array<std::pair<AgentCommandCaptureSource, std::string_view>, 4> captureSources{{
    {AgentCommandCaptureSource::hook, "hook"},
    {AgentCommandCaptureSource::process, "process"},
    {AgentCommandCaptureSource::injectedTree, "injectedTree"},
    {AgentCommandCaptureSource::mcpProxy, "mcpProxy"},
}};

constexpr std::array<std::pair<MCPProxyCallOutcome, std::string_view>, 10> outcomes{{
    {MCPProxyCallOutcome::started, "started"},
    {MCPProxyCallOutcome::succeeded, "succeeded"},
    {MCPProxyCallOutcome::mcpError, "mcpError"},
    {MCPProxyCallOutcome::timedOut, "timedOut"},
    {MCPProxyCallOutcome::cancelled, "cancelled"},
    {MCPProxyCallOutcome::upstreamUnavailable, "upstreamUnavailable"},
    {MCPProxyCallOutcome::denied, "denied"},
    {MCPProxyCallOutcome::busy, "busy"},
    {MCPProxyCallOutcome::childStarted, "childStarted"},
    {MCPProxyCallOutcome::childExited, "childExited"},
}};

template <class Enum, std::size_t N>
std::string_view nameOf(const std::array<std::pair<Enum, std::string_view>, N>& table, Enum value) noexcept {
    for (const auto& [candidate, name] : table) {
        if (candidate == value) {
            return name;
        }
    }
    return {};
}

template <class Enum, std::size_t N>
std::optional<Enum> caseOf(const std::array<std::pair<Enum, std::string_view>, N>& table,
                           std::string_view text) noexcept {
    for (const auto& [candidate, name] : table) {
        if (name == text) {
            return candidate;
        }
    }
    return std::nullopt;
}

void putOptional(json::Json& object, std::string_view key, const std::optional<std::int64_t>& value) {
    if (value) {
        object[json::Json::string_t(key)] = *value;
    }
}

} // namespace

std::string_view rawValue(AgentCommandCaptureSource source) noexcept {
    return nameOf(captureSources, source);
}
std::optional<AgentCommandCaptureSource> parseAgentCommandCaptureSource(std::string_view text) noexcept {
    return caseOf(captureSources, text);
}
std::string_view rawValue(MCPProxyCallOutcome outcome) noexcept {
    return nameOf(outcomes, outcome);
}
std::optional<MCPProxyCallOutcome> parseMCPProxyCallOutcome(std::string_view text) noexcept {
    return caseOf(outcomes, text);
}

json::Json AgentCommandEvent::toJson() const {
    json::Json out = json::Json::object();
    out["id"] = json::uuidValue(id);
    out["recordedAt"] = json::referenceDateValue(recordedAt);
    json::putOptional(out, "agentPlatform", agentPlatform);
    json::putOptional(out, "sessionID", sessionID);
    json::putOptional(out, "turnID", turnID);
    json::putOptional(out, "agentID", agentID);
    json::putOptional(out, "agentType", agentType);
    json::putOptional(out, "toolUseID", toolUseID);
    if (agentJITGrantID) {
        out["agentJITGrantID"] = json::uuidValue(*agentJITGrantID);
    }
    json::putOptional(out, "hookEventName", hookEventName);
    out["captureSource"] = std::string(rawValue(captureSource));
    if (contextExpiresAt) {
        out["contextExpiresAt"] = json::referenceDateValue(*contextExpiresAt);
    }
    json::putOptional(out, "workingDirectory", workingDirectory);
    json::putOptional(out, "terminalSessionScope", terminalSessionScope);
    putOptional(out, "processIdentifier", processIdentifier);
    json::putOptional(out, "executable", executable);
    out["arguments"] = arguments;
    json::putOptional(out, "command", command);
    putOptional(out, "exitStatus", exitStatus);
    if (mcpProxyOutcome) {
        out["mcpProxyOutcome"] = std::string(rawValue(*mcpProxyOutcome));
    }
    json::putOptional(out, "mcpProxyErrorCode", mcpProxyErrorCode);
    json::putOptional(out, "mcpProxyStage", mcpProxyStage);
    if (mcpProxyGrantIDs) {
        json::Json ids = json::Json::array();
        for (const platform::Uuid& grant : *mcpProxyGrantIDs) {
            ids.push_back(json::uuidValue(grant));
        }
        out["mcpProxyGrantIDs"] = std::move(ids);
    }
    json::putOptional(out, "mcpProxyChildExitReason", mcpProxyChildExitReason);
    json::putOptional(out, "responseOutcome", responseOutcome);
    json::putOptional(out, "responseEvidence", responseEvidence);
    json::putOptional(out, "responsePreventedAction", responsePreventedAction);
    return out;
}

AgentCommandEvent AgentCommandEvent::fromJson(const json::Json& in) {
    json::requireObject(in, "agent command event");
    AgentCommandEvent event;
    event.id = json::requireUuid(in, "id");
    event.recordedAt = json::requireReferenceDate(in, "recordedAt");
    event.agentPlatform = json::optionalString(in, "agentPlatform");
    event.sessionID = json::optionalString(in, "sessionID");
    event.turnID = json::optionalString(in, "turnID");
    event.agentID = json::optionalString(in, "agentID");
    event.agentType = json::optionalString(in, "agentType");
    event.toolUseID = json::optionalString(in, "toolUseID");
    event.agentJITGrantID = json::optionalUuid(in, "agentJITGrantID");
    event.hookEventName = json::optionalString(in, "hookEventName");
    event.captureSource = json::requireRawValue(in, "captureSource", &parseAgentCommandCaptureSource);
    event.contextExpiresAt = json::optionalReferenceDate(in, "contextExpiresAt");
    event.workingDirectory = json::optionalString(in, "workingDirectory");
    event.terminalSessionScope = json::optionalString(in, "terminalSessionScope");
    event.processIdentifier = json::optionalInt64(in, "processIdentifier");
    event.executable = json::optionalString(in, "executable");
    event.arguments = json::requireStringArray(in, "arguments");
    event.command = json::optionalString(in, "command");
    event.exitStatus = json::optionalInt64(in, "exitStatus");
    if (const std::optional<std::string> outcome = json::optionalString(in, "mcpProxyOutcome")) {
        event.mcpProxyOutcome = parseMCPProxyCallOutcome(*outcome);
    }
    event.mcpProxyErrorCode = json::optionalString(in, "mcpProxyErrorCode");
    event.mcpProxyStage = json::optionalString(in, "mcpProxyStage");
    if (const json::Json* ids = json::optionalArray(in, "mcpProxyGrantIDs")) {
        std::vector<platform::Uuid> grants;
        for (std::size_t index = 0; index < ids->size(); ++index) {
            const std::string path = json::elementPath("mcpProxyGrantIDs", index);
            const std::optional<platform::Uuid> grant =
                platform::Uuid::parse(json::asString(ids->at(index), path));
            if (!grant) {
                throw json::JsonError(path, "not a UUID");
            }
            grants.push_back(*grant);
        }
        event.mcpProxyGrantIDs = std::move(grants);
    }
    event.mcpProxyChildExitReason = json::optionalString(in, "mcpProxyChildExitReason");
    event.responseOutcome = json::optionalString(in, "responseOutcome");
    event.responseEvidence = json::optionalString(in, "responseEvidence");
    event.responsePreventedAction = json::optionalString(in, "responsePreventedAction");
    return event;
}

std::optional<std::string> AgentCommandEvent::identityKey() const {
    if (!command) {
        return std::nullopt;
    }
    const auto grant = [&] { return agentJITGrantID ? agentJITGrantID->uppercaseString() : std::string(); };
    std::vector<std::string> parts;
    switch (captureSource) {
    case AgentCommandCaptureSource::hook:
        if (!agentPlatform || !toolUseID) {
            return std::nullopt;
        }
        parts = {*agentPlatform, sessionID.value_or(""), *toolUseID, *command};
        break;
    case AgentCommandCaptureSource::process:
        if (!terminalSessionScope || !processIdentifier) {
            return std::nullopt;
        }
        parts = {"process",
                 grant(),
                 *terminalSessionScope,
                 std::to_string(*processIdentifier),
                 workingDirectory.value_or(""),
                 executable.value_or(""),
                 *command};
        break;
    case AgentCommandCaptureSource::injectedTree:
        parts = {"injectedTree",
                 grant(),
                 terminalSessionScope.value_or(""),
                 workingDirectory.value_or(""),
                 executable.value_or(""),
                 *command};
        break;
    case AgentCommandCaptureSource::mcpProxy:
        if (!toolUseID) {
            return std::nullopt;
        }
        parts = {"mcpProxy", *toolUseID};
        break;
    }
    std::string key;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        if (index > 0) {
            key += '\x1f';
        }
        key += parts[index];
    }
    return key;
}

namespace {

// One lock for every instance in the process: the file lock alone does not
// keep two threads of one process apart when each opens its own descriptor
// in the same mode, and it also guards each instance's cache.
std::mutex& historyLock() {
    static std::mutex lock;
    return lock;
}

[[noreturn]] void fail(int number, const char* what) {
    throw std::system_error(number, std::generic_category(), what);
}

void ensureFolder(const fs::path& folder) {
    if (const std::error_code error = platform::files::createDirectories(folder, 0700)) {
        throw std::system_error(error, "create agent command history folder");
    }
    if (::chmod(folder.c_str(), 0700) != 0) {
        fail(errno, "set agent command history folder permissions");
    }
}

platform::FileLock lockFile(const fs::path& path, platform::FileLock::Mode mode) {
    std::error_code error;
    std::optional<platform::FileLock> held =
        platform::FileLock::acquire(path, mode, lockTimeout, lockInterval, error);
    if (!held) {
        throw std::system_error(error ? error
                                      : std::make_error_code(std::errc::resource_unavailable_try_again),
                                "lock agent command history");
    }
    if (::fchmod(held->descriptor(), 0600) != 0) {
        fail(errno, "set agent command history lock permissions");
    }
    return std::move(*held);
}

std::string readFrom(int fd, std::uint64_t offset, std::uint64_t end) {
    std::string text(end > offset ? end - offset : 0, '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t count =
            ::pread(fd, text.data() + done, text.size() - done, static_cast<off_t>(offset + done));
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(errno, "read agent command history");
        }
        if (count == 0) {
            break;
        }
        done += static_cast<std::size_t>(count);
    }
    text.resize(done);
    return text;
}

void decodeLines(std::string_view text, std::vector<AgentCommandEvent>& events) {
    std::size_t offset = 0;
    while (offset < text.size()) {
        std::size_t end = text.find('\n', offset);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = text.substr(offset, end - offset);
        offset = end + 1;
        if (!line.empty()) {
            events.push_back(AgentCommandEvent::fromJson(json::parse(line)));
        }
    }
}

std::string lineOf(const AgentCommandEvent& event) {
    std::string line = json::dump(event.toJson());
    line += '\n';
    return line;
}

} // namespace

AgentCommandHistoryStore::AgentCommandHistoryStore(fs::path fileURL, std::size_t maximumEvents,
                                                   double retentionInterval, std::uintmax_t compactAbove)
    : fileURL_(std::move(fileURL)), maximumEvents_(std::max<std::size_t>(maximumEvents, 1)),
      retentionInterval_(std::max(retentionInterval, 1.0)), compactAbove_(compactAbove) {}

fs::path AgentCommandHistoryStore::defaultFileURL() {
    return platform::paths::applicationSupportDirectory() / fileName;
}

AgentCommandHistoryStore AgentCommandHistoryStore::standard() {
    return AgentCommandHistoryStore(defaultFileURL());
}

std::vector<AgentCommandEvent> AgentCommandHistoryStore::loadStandardEvents() {
    fs::path path = defaultFileURL();
    static std::mutex keptLock;
    static std::optional<AgentCommandHistoryStore> kept;
    const std::lock_guard guard(keptLock);
    // The home can change under a test; a store of another file starts anew.
    if (!kept || kept->fileURL() != path) {
        kept.emplace(std::move(path));
    }
    return kept->loadEvents();
}

fs::path AgentCommandHistoryStore::lockFileURL() const {
    fs::path path = fileURL_;
    path += ".lock";
    return path;
}

std::vector<AgentCommandEvent>
AgentCommandHistoryStore::normalized(std::vector<AgentCommandEvent> events) const {
    std::vector<AgentCommandEvent> unique;
    unique.reserve(events.size());
    std::unordered_map<std::string, std::size_t> positions;
    for (AgentCommandEvent& event : events) {
        if (std::optional<std::string> key = event.identityKey()) {
            const auto [found, added] = positions.try_emplace(std::move(*key), unique.size());
            if (!added) {
                unique[found->second] = std::move(event);
                continue;
            }
        }
        unique.push_back(std::move(event));
    }
    std::stable_sort(unique.begin(), unique.end(),
                     [](const AgentCommandEvent& left, const AgentCommandEvent& right) {
                         return left.recordedAt < right.recordedAt;
                     });
    if (unique.empty()) {
        return unique;
    }
    // Measured from the newest event, not the clock: a history nobody wrote
    // to for a month still shows its last month.
    const platform::Date cutOff =
        unique.back().recordedAt - std::chrono::duration_cast<platform::Date::duration>(
                                       std::chrono::duration<double>(retentionInterval_));
    std::erase_if(unique, [&](const AgentCommandEvent& event) { return event.recordedAt < cutOff; });
    if (unique.size() > maximumEvents_) {
        unique.erase(unique.begin(), unique.end() - static_cast<std::ptrdiff_t>(maximumEvents_));
    }
    return unique;
}

std::vector<AgentCommandEvent> AgentCommandHistoryStore::readEvents() const {
    const int fd = ::open(fileURL_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) {
            cache_.reset();
            return {};
        }
        fail(errno, "open agent command history");
    }
    const platform::files::Descriptor file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        fail(errno, "read agent command history");
    }
    if (!S_ISREG(info.st_mode)) {
        fail(EINVAL, "read agent command history");
    }
    if ((info.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) {
        fail(errno, "set agent command history permissions");
    }
    const platform::files::FileVersion version = platform::files::fileVersionOf(info);
    if (cache_ && cache_->snapshot == version) {
        return cache_->events;
    }
    std::vector<AgentCommandEvent> events;
    std::int64_t from = 0;
    // The same file grown: appends only add whole lines, so what was read
    // before is still there and only the tail is new.
    if (cache_ && cache_->snapshot.device == version.device && cache_->snapshot.inode == version.inode &&
        cache_->snapshot.size < version.size) {
        events = cache_->events;
        from = cache_->snapshot.size;
    }
    decodeLines(readFrom(fd, static_cast<std::uint64_t>(from), static_cast<std::uint64_t>(version.size)),
                events);
    events = normalized(std::move(events));
    cache_ = HistoryCache{version, events};
    return events;
}

std::vector<AgentCommandEvent> AgentCommandHistoryStore::loadEvents() const {
    const std::lock_guard guard(historyLock());
    ensureFolder(fileURL_.parent_path());
    const platform::FileLock held = lockFile(lockFileURL(), platform::FileLock::Mode::shared);
    return readEvents();
}

void AgentCommandHistoryStore::rewrite(const std::vector<AgentCommandEvent>& events) const {
    ensureFolder(fileURL_.parent_path());
    std::string content;
    for (const AgentCommandEvent& event : events) {
        content += lineOf(event);
    }
    // Owner-only and flushed before the rename: command lines may name
    // paths and hosts that are nobody else's business.
    platform::files::replaceAtomically(
        fileURL_, std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()),
        platform::files::ReplaceOptions{0600, false});
    if (::chmod(fileURL_.c_str(), 0600) != 0) {
        fail(errno, "set agent command history permissions");
    }
    if (const auto version = platform::files::fileVersion(fileURL_)) {
        cache_ = HistoryCache{*version, events};
    } else {
        cache_.reset();
    }
}

void AgentCommandHistoryStore::append(const AgentCommandEvent& event) {
    std::string line = lineOf(event);
    const std::lock_guard guard(historyLock());
    ensureFolder(fileURL_.parent_path());
    const platform::FileLock held = lockFile(lockFileURL(), platform::FileLock::Mode::exclusive);
    const int fd = ::open(fileURL_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        fail(errno, "open agent command history");
    }
    struct stat info {};
    {
        const platform::files::Descriptor file(fd);
        if (::fstat(fd, &info) != 0) {
            fail(errno, "open agent command history");
        }
        if (!S_ISREG(info.st_mode)) {
            fail(EINVAL, "open agent command history");
        }
        // A writer that stopped within its line left no line feed: ours
        // starts on a line of its own rather than finishing that one.
        char last = '\n';
        if (info.st_size > 0 && ::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n') {
            line.insert(line.begin(), '\n');
        }
        if (const std::error_code error = platform::files::writeAll(
                fd, std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()))) {
            // A part of a line would make every later read fail; the lock
            // is still held, so nobody else wrote after it.
            (void)::ftruncate(fd, info.st_size);
            throw std::system_error(error, "write agent command history");
        }
        // Tightened only when it is not 0600 already, as a read does: the
        // status taken before the write tells.
        if ((info.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) {
            fail(errno, "set agent command history permissions");
        }
    }
    // Nobody else appends while the lock is held: the size is the one read
    // before the write and the write's own.
    if (static_cast<std::uintmax_t>(info.st_size) + line.size() > compactAbove_) {
        rewrite(readEvents());
    }
}

} // namespace quorvel
