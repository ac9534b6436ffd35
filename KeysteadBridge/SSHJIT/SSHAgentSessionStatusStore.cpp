/*
 * Keeps one JSON snapshot of approvals on disk and reduces it to a status. A snapshot passes
 * through encode into an atomic replacement of the file, and comes back through decode, where a
 * parse failure leaves the reader with none. The two status queries work on a snapshot already
 * read and touch no file. They ask first whether the process that wrote it is alive, so records
 * left behind by an exited agent count for nothing, then share one counting template and differ in
 * which records they let it count.
 */
#include "KeysteadBridge/SSHJIT/SSHAgentSessionStatusStore.hpp"

#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Coding/BridgeJson.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>

namespace quorvel::SSHAgentSessionStatusStore {

namespace json = platform::json;

namespace {

// The member names must stay in step with those decode requires, or a written file reads back as
// none.
Json encode(const SSHAgentSessionSnapshot& snapshot) {
    Json sessions = Json::array();
    for (const auto& record : snapshot.sessions) {
        sessions.push_back(
            Json{{"scope", record.scope}, {"expiresAt", json::iso8601Value(record.expiresAt)}});
    }
    return Json{{"agentPID", snapshot.agentPID},
                {"sessions", std::move(sessions)},
                {"updatedAt", json::iso8601Value(snapshot.updatedAt)}};
}

// A member that fails its check throws JsonError, which readSnapshot turns into none, so callers
// don't see a half-filled snapshot.
SSHAgentSessionSnapshot decode(const Json& value) {
    json::requireObject(value);
    SSHAgentSessionSnapshot snapshot;
    snapshot.agentPID = bridge_json::requireInt32(value, "agentPID");
    snapshot.sessions = json::readArrayMember(value, "sessions", [](const Json& element) {
        json::requireObject(element, "session");
        return SSHAgentSessionRecord{json::requireString(element, "scope"),
                                     json::requireISO8601Date(element, "expiresAt")};
    });
    snapshot.updatedAt = json::requireISO8601Date(value, "updatedAt");
    return snapshot;
}

// Counts the unexpired records that `counts` accepts and reports the latest expiry among them.
// With now at 100 and accepted records expiring at 90, 100, 130 and 150, the count is 2 and
// expiresAt is 150.
template <class Counts>
SSHAgentSessionStatus statusOf(const SSHAgentSessionSnapshot& snapshot, platform::Date now,
                               bool currentTerminal, Counts&& counts) {
    SSHAgentSessionStatus status;
    for (const auto& record : snapshot.sessions) {
        // The comparison is strict: a record that expires exactly now no longer counts.
        if (record.expiresAt > now && counts(record)) {
            ++status.activeKeyCount;
            // For the first counted record value_or yields its own expiry, so max has something to
            // compare with.
            status.expiresAt = std::max(status.expiresAt.value_or(record.expiresAt), record.expiresAt);
        }
    }
    // Returning here keeps currentTerminal false when nothing matched, even if the caller passed
    // true.
    if (status.activeKeyCount == 0) {
        return SSHAgentSessionStatus::inactive();
    }
    status.active = true;
    status.currentTerminal = currentTerminal;
    return status;
}

} // namespace

std::filesystem::path defaultFileURL() {
    return platform::paths::homeDirectory() / ".quorvel" / "ssh-agent-session.json";
}

std::optional<SSHAgentSessionSnapshot> readSnapshot(const std::filesystem::path& file) {
    std::error_code error;
    const auto text = platform::files::readTextFile(file, error);
    if (!text || text->empty()) {
        return std::nullopt;
    }
    try {
        return decode(json::parse(*text));
    } catch (const json::JsonError&) {
        return std::nullopt;
    }
}

std::error_code write(const SSHAgentSessionSnapshot& snapshot, const std::filesystem::path& file) {
    if (const auto error = platform::files::createDirectories(file.parent_path(), 0700)) {
        return error;
    }
    const std::string text = json::dump(encode(snapshot));
    // The replacement reports failure by throwing; turning that into a code gives callers one form
    // of error for both steps.
    try {
        platform::files::replaceAtomically(file, platform::crypto::bytesOf(text));
    } catch (const std::filesystem::filesystem_error& failure) {
        return failure.code();
    }
    return {};
}

bool removeSessions(const std::string& scope, const std::filesystem::path& file, platform::Date now) {
    auto snapshot = readSnapshot(file);
    if (!snapshot) {
        return false;
    }
    // The size before and after tells whether the scope matched. Without a match the file stays as
    // it was, updatedAt included. Expired records of the scope count as removed too.
    const auto before = snapshot->sessions.size();
    std::erase_if(snapshot->sessions,
                  [&](const SSHAgentSessionRecord& record) { return record.scope == scope; });
    if (snapshot->sessions.size() == before) {
        return false;
    }
    if (snapshot->sessions.empty()) {
        clear(file);
        return true;
    }
    snapshot->updatedAt = now;
    // The records are withdrawn from this process's view either way; the
    // agent rewrites the file from its own cache on its next write.
    (void)write(*snapshot, file);
    return true;
}

void clear(const std::filesystem::path& file) {
    // The error_code overload doesn't throw, and a file that is already gone is no error.
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

SSHAgentSessionStatus status(const SSHAgentSessionSnapshot& snapshot, platform::Date now,
                             const Liveness& isAlive) {
    if (!isAlive(snapshot.agentPID)) {
        return SSHAgentSessionStatus::inactive();
    }
    return statusOf(snapshot, now, false, [](const SSHAgentSessionRecord&) { return true; });
}

SSHAgentSessionStatus snapshot(const SSHAgentSessionSnapshot& snapshot,
                               const std::optional<std::string>& scope, platform::Date now,
                               const Liveness& isAlive) {
    // A caller without a scope gets inactive rather than a match on some other session's records.
    if (!scope || !isAlive(snapshot.agentPID)) {
        return SSHAgentSessionStatus::inactive();
    }
    return statusOf(snapshot, now, true,
                    [&](const SSHAgentSessionRecord& record) { return record.scope == *scope; });
}

bool processIsAlive(std::int32_t processID) {
    return platform::ProcessInfo::processExists(processID);
}

} // namespace quorvel::SSHAgentSessionStatusStore
