#include "KeysteadBridge/Status/BridgeSessionStatusStore.hpp"

#include "KeysteadWire/Coding/BridgeJson.hpp"

#include "KeysteadCore/Files/AtomicFileWriter.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/FileLock.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Log/Log.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace fs = std::filesystem;
namespace files = platform::files;
namespace json = platform::json;

namespace {

constexpr mode_t fileMode = 0600;
constexpr auto lockRetryInterval = std::chrono::milliseconds(20);

const platform::Log& statusLog() {
    static const platform::Log instance("SessionStatus");
    return instance;
}

std::int32_t requireInt32(const Json& object, std::string_view key) {
    const std::int64_t value = json::requireInt64(object, key);
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        throw JsonError(std::string(key), "out of range for a 32-bit integer");
    }
    return static_cast<std::int32_t>(value);
}

template <typename Element>
std::optional<std::vector<Element>> optionalRecords(const Json& object, std::string_view key) {
    return json::readOptionalArrayMember(object, key, Element::fromJson);
}

// The folder of the file, created owner-only when missing, and refused when
// it is not ours: the file is trusted to say which sessions are live.
void ensureFolder(const fs::path& fileURL) {
    const fs::path folder = fileURL.has_parent_path() ? fileURL.parent_path() : fs::path(".");
    std::error_code error = files::createDirectories(folder, 0700);
    struct stat info {};
    if (!error && ::stat(folder.c_str(), &info) != 0) {
        error = {errno, std::generic_category()};
    }
    if (!error && info.st_uid != ::getuid()) {
        error = std::make_error_code(std::errc::permission_denied);
    }
    if (error) {
        throw fs::filesystem_error("create session status folder", folder, error);
    }
}

fs::path lockPath(const fs::path& fileURL) {
    return fileURL.parent_path() / ("." + fileURL.filename().string() + ".lock");
}

std::optional<platform::FileLock> lockFile(const fs::path& fileURL, std::error_code& error) {
    auto lock = platform::FileLock::acquire(lockPath(fileURL), platform::FileLock::Mode::exclusive,
                                            BridgeSessionStatusStore::lockTimeout, lockRetryInterval, error);
    if (!lock && !error) {
        error = std::make_error_code(std::errc::timed_out);
    }
    return lock;
}

bool processExists(std::int32_t pid) {
    if (pid < 1) {
        return false;
    }
    // A process of another user answers EPERM, and it exists.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

} // namespace

Json BridgeSessionOrigin::toJson() const {
    Json out = Json::object();
    out["processIdentifier"] = processIdentifier;
    out["processName"] = processName;
    json::putOptional(out, "bundleIdentifier", bundleIdentifier);
    return out;
}

BridgeSessionOrigin BridgeSessionOrigin::fromJson(const Json& value) {
    json::requireObject(value, "origin");
    return {requireInt32(value, "processIdentifier"), json::requireString(value, "processName"),
            json::optionalString(value, "bundleIdentifier")};
}

Json BridgeSessionStatusRecord::toJson() const {
    Json out = Json::object();
    out["scope"] = scope;
    bridge_json::putOptionalDate(out, "createdAt", createdAt);
    out["expiresAt"] = json::iso8601Value(expiresAt);
    json::putOptional(out, "workingDirectory", workingDirectory);
    if (origin) {
        out["origin"] = origin->toJson();
    }
    if (requestedItems) {
        Json items = Json::array();
        for (const auto& item : *requestedItems) {
            items.push_back(item.toJson());
        }
        out["requestedItems"] = std::move(items);
    }
    if (capabilities) {
        out["capabilities"] = capabilitiesToJson(*capabilities);
    }
    if (environmentScope) {
        out["environmentScope"] = environmentScope->toJson();
    }
    json::putOptional(out, "approvedBy", approvedBy);
    return out;
}

BridgeSessionStatusRecord BridgeSessionStatusRecord::fromJson(const Json& value) {
    json::requireObject(value, "sessions");
    BridgeSessionStatusRecord record;
    record.scope = json::requireString(value, "scope");
    record.createdAt = json::optionalISO8601Date(value, "createdAt");
    record.expiresAt = json::requireISO8601Date(value, "expiresAt");
    record.workingDirectory = json::optionalString(value, "workingDirectory");
    record.origin = json::readOptionalObjectMember(value, "origin", BridgeSessionOrigin::fromJson);
    record.requestedItems = optionalRecords<AgentJITGrantItemReference>(value, "requestedItems");
    if (const Json* capabilities = json::optionalArray(value, "capabilities")) {
        record.capabilities = capabilitiesFromJson(*capabilities, "capabilities");
    }
    record.environmentScope =
        json::readOptionalObjectMember(value, "environmentScope", EnvironmentAccessScope::fromJson);
    record.approvedBy = json::optionalString(value, "approvedBy");
    return record;
}

Json BridgeSessionStatusSnapshot::toJson() const {
    Json records = Json::array();
    for (const auto& record : sessions) {
        records.push_back(record.toJson());
    }
    Json out = Json::object();
    out["bridgePID"] = bridgePID;
    out["sessions"] = std::move(records);
    out["updatedAt"] = json::iso8601Value(updatedAt);
    return out;
}

BridgeSessionStatusSnapshot BridgeSessionStatusSnapshot::fromJson(const Json& value) {
    json::requireObject(value, "snapshot");
    BridgeSessionStatusSnapshot snapshot;
    snapshot.bridgePID = requireInt32(value, "bridgePID");
    snapshot.sessions = json::readArrayMember(value, "sessions", BridgeSessionStatusRecord::fromJson);
    snapshot.updatedAt = json::requireISO8601Date(value, "updatedAt");
    return snapshot;
}

fs::path BridgeSessionStatusStore::defaultFileURL() {
    if (platform::paths::isTestHost()) {
        return platform::paths::temporaryDirectory() / "quorvel-tests" /
               ("cli-session-status-" + std::to_string(::getpid()) + ".json");
    }
    return platform::paths::dotQuorvelDirectory() / fileName;
}

void BridgeSessionStatusStore::record(std::string_view scope, platform::Date expiresAt,
                                      std::int32_t bridgePID, const fs::path& fileURL, platform::Date now,
                                      const SessionDetails& details) const {
    ensureFolder(fileURL);
    std::error_code error;
    const auto lock = lockFile(fileURL, error);
    if (!lock) {
        throw fs::filesystem_error("lock session status file", lockPath(fileURL), error);
    }

    std::vector<BridgeSessionStatusRecord> sessions;
    if (const auto existing = readSnapshot(fileURL); existing && existing->bridgePID == bridgePID) {
        for (const auto& kept : existing->sessions) {
            if (kept.scope != scope && kept.isLive(now)) {
                sessions.push_back(kept);
            }
        }
    }
    sessions.push_back({std::string(scope), now, expiresAt, details.workingDirectory, details.origin,
                        details.requestedItems, details.capabilities, details.environmentScope,
                        details.approvedBy});
    write({bridgePID, std::move(sessions), now}, fileURL);
}

bool BridgeSessionStatusStore::removeSessions(std::string_view scope, const fs::path& fileURL) const {
    const auto hasScope = [&](const BridgeSessionStatusSnapshot& snapshot) {
        return std::any_of(snapshot.sessions.begin(), snapshot.sessions.end(),
                           [&](const auto& record) { return record.scope == scope; });
    };
    // Most calls find nothing to remove; they need no lock.
    if (const auto unlocked = readSnapshot(fileURL); !unlocked || !hasScope(*unlocked)) {
        return false;
    }
    std::error_code error;
    const auto lock = lockFile(fileURL, error);
    if (!lock) {
        // Removing must not fail; the change is still made, unguarded.
        statusLog().error("Removing sessions without the status file lock: " + error.message());
    }
    auto snapshot = readSnapshot(fileURL);
    if (!snapshot || !hasScope(*snapshot)) {
        return false;
    }
    std::erase_if(snapshot->sessions, [&](const auto& record) { return record.scope == scope; });
    if (snapshot->sessions.empty()) {
        deleteFile(fileURL);
        return true;
    }
    snapshot->updatedAt = clock_.now();
    try {
        write(*snapshot, fileURL);
    } catch (const std::exception& failure) {
        statusLog().error(std::string("Cannot rewrite the session status file: ") + failure.what());
    }
    return true;
}

bool BridgeSessionStatusStore::liveSessions(std::string_view scope, const fs::path& fileURL,
                                            std::int32_t bridgePID, platform::Date now) {
    return listsLiveSession(readSnapshot(fileURL), scope, bridgePID, now);
}

bool BridgeSessionStatusStore::listsLiveSession(const std::optional<BridgeSessionStatusSnapshot>& snapshot,
                                                std::string_view scope, std::int32_t bridgePID,
                                                platform::Date now) {
    if (!snapshot || snapshot->bridgePID != bridgePID) {
        return false;
    }
    return std::any_of(snapshot->sessions.begin(), snapshot->sessions.end(),
                       [&](const auto& record) { return record.scope == scope && record.isLive(now); });
}

bool BridgeSessionStatusReader::liveSessions(std::string_view scope, std::int32_t bridgePID,
                                             platform::Date now) {
    // Asked before the file is examined: a change from here on makes its
    // next answer not quiet. While it stays quiet nothing was written, not
    // even within a tick of the file's times.
    if (watch_.quiet() && current_) {
        return BridgeSessionStatusStore::listsLiveSession(snapshot_, scope, bridgePID, now);
    }
    current_ = false;
    // Examined before it is read: a write in between leaves a version that
    // differs from the file's next one, so it is only read again.
    std::error_code error;
    const auto version = platform::files::fileVersion(fileURL_, error);
    if (!version) {
        version_.reset();
        snapshot_.reset();
        current_ = error == std::errc::no_such_file_or_directory;
        return false;
    }
    current_ = true;
    if (version != version_ || !settled_) {
        snapshot_ = BridgeSessionStatusStore::readSnapshot(fileURL_);
        version_ = version;
        // File times tick coarsely: a file rewritten in place within the
        // tick of the version just read may look unchanged, so a version
        // that recent is not trusted until a later read.
        const auto age = std::chrono::system_clock::now().time_since_epoch() -
                         std::chrono::nanoseconds(version->modifiedNanoseconds);
        settled_ = age > std::chrono::seconds(1);
    }
    return BridgeSessionStatusStore::listsLiveSession(snapshot_, scope, bridgePID, now);
}

std::vector<BridgeSessionStatusRecord> BridgeSessionStatusStore::sessions(const fs::path& fileURL,
                                                                          platform::Date now) {
    return sessions(fileURL, now, processExists);
}

std::vector<BridgeSessionStatusRecord>
BridgeSessionStatusStore::sessions(const fs::path& fileURL, platform::Date now,
                                   const std::function<bool(std::int32_t)>& isBridgeAlive) {
    auto snapshot = readSnapshot(fileURL);
    if (!snapshot || !isBridgeAlive(snapshot->bridgePID)) {
        return {};
    }
    std::vector<BridgeSessionStatusRecord> live;
    for (auto& record : snapshot->sessions) {
        if (record.isLive(now)) {
            live.push_back(std::move(record));
        }
    }
    std::sort(live.begin(), live.end(), [](const auto& a, const auto& b) {
        if (a.expiresAt != b.expiresAt) {
            return a.expiresAt > b.expiresAt;
        }
        return a.scope < b.scope;
    });
    return live;
}

std::optional<BridgeSessionStatusSnapshot> BridgeSessionStatusStore::readSnapshot(const fs::path& fileURL) {
    std::error_code error;
    const auto size = fs::file_size(fileURL, error);
    if (error || size == 0 || size > maximumFileSize) {
        return std::nullopt;
    }
    const auto text = files::readTextFile(fileURL, error);
    if (!text || text->empty()) {
        return std::nullopt;
    }
    return BridgeCoder::tryDecode<BridgeSessionStatusSnapshot>(*text);
}

void BridgeSessionStatusStore::write(const BridgeSessionStatusSnapshot& snapshot,
                                     const fs::path& fileURL) const {
    ensureFolder(fileURL);
    const std::string text = BridgeCoder::encode(snapshot);
    // The writer keeps an existing file's mode; a file left readable by
    // others is narrowed first, since it names scopes, folders and items.
    if (const auto mode = files::permissions(fileURL); mode && (*mode & 0777) != fileMode) {
        std::error_code error;
        fs::permissions(fileURL, static_cast<fs::perms>(fileMode), error);
        if (error) {
            throw fs::filesystem_error("restrict session status file", fileURL, error);
        }
    }
    AtomicFileWriter::write(text, fileURL, fileMode);
    notifier_.post();
}

void BridgeSessionStatusStore::deleteFile(const fs::path& fileURL) const {
    std::error_code error;
    if (fs::remove(fileURL, error)) {
        notifier_.post();
    }
}

} // namespace quorvel
