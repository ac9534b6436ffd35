/*
 * Keeps the sub-agent records of agent sessions in a line-based JSON journal. Both loading and
 * appending take the process-wide mutex, ensure the folder, take the file lock and then call
 * read(), which decodes and compacts. An append adds its records behind those read, compacts again
 * and rewrites the whole file, so a sub-agent's start and end reports become one record. The
 * journal's path is chosen by the free functions and handed to the store.
 */
#include "KeysteadBridge/Activity/AgentLineageStore.hpp"

#include "KeysteadBridge/Activity/AgentActivityJournal.hpp"
#include "KeysteadBridge/Activity/AgentCommandRedactor.hpp"
#include "KeysteadBridge/Activity/AgentJournalLines.hpp"
#include "KeysteadBridge/Agent/AgentRuntimeContext.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Text/Text.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace quorvel {

namespace json = platform::json;
namespace fs = std::filesystem;

namespace {

// Shared by all stores in the process, whatever file they use; the file lock deals with other
// processes. It is not recursive, so load and appendAll must not call each other while holding it.
std::mutex& lineageStoreLock() {
    static std::mutex lock;
    return lock;
}

// Start, else end, else expiry, so that a record without a start still has a place in the order.
platform::Date sortDateOf(const AgentLineageRecord& record) {
    return record.startedAt.value_or(record.endedAt.value_or(record.expiresAt));
}

// Earlier and later mean the order in the journal, not the dates. The later record's texts win
// where present, while the times widen: a record started at 10:00 and one ended at 10:05 become
// one with both. The id of the first record stays, so the sub-agent keeps its identity across
// appends.
AgentLineageRecord merged(const AgentLineageRecord& earlier, const AgentLineageRecord& later) {
    AgentLineageRecord out;
    out.id = earlier.id;
    out.kind = std::string(AgentLineageRecord::subagentKind);
    out.sessionID = earlier.sessionID;
    out.agentID = earlier.agentID;
    out.platform = later.platform ? later.platform : earlier.platform;
    out.agentType = later.agentType ? later.agentType : earlier.agentType;
    out.workingDirectory = later.workingDirectory ? later.workingDirectory : earlier.workingDirectory;
    if (earlier.startedAt && later.startedAt) {
        out.startedAt = std::min(*earlier.startedAt, *later.startedAt);
    } else {
        out.startedAt = earlier.startedAt ? earlier.startedAt : later.startedAt;
    }
    if (earlier.endedAt && later.endedAt) {
        out.endedAt = std::max(*earlier.endedAt, *later.endedAt);
    } else {
        out.endedAt = earlier.endedAt ? earlier.endedAt : later.endedAt;
    }
    // Expiry only moves forward, so a late report with a shorter life does not cut the record's
    // time.
    out.expiresAt = later.expiresAt >= earlier.expiresAt ? later.expiresAt : earlier.expiresAt;
    return AgentLineageRecord::sanitized(std::move(out));
}

void putDate(json::Json& out, std::string_view key, const std::optional<platform::Date>& date) {
    if (date) {
        out[json::Json::string_t(key)] = json::iso8601Value(*date);
    }
}

// A folder of the user's own that is no symbolic link.
bool isOwnFolder(const fs::path& folder) {
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

} // namespace

// Trims the kind before checking it, so surrounding white space does not turn it into the default.
AgentLineageRecord AgentLineageRecord::sanitized(AgentLineageRecord raw) {
    const std::string kind = platform::text::trimWhitespace(raw.kind);
    if (kind.empty() || platform::text::containsControlOrFormatCharacter(kind)) {
        raw.kind = std::string(subagentKind);
    } else {
        // The limit counts whole visible characters, so the cut does not split one made of several
        // bytes.
        raw.kind = kind.substr(0, platform::text::graphemePrefixLength(kind, 128));
    }
    raw.platform = AgentRuntimeContext::sanitizedField(raw.platform);
    raw.sessionID = AgentRuntimeContext::sanitizedField(raw.sessionID);
    raw.agentID = AgentRuntimeContext::sanitizedField(raw.agentID);
    raw.agentType = AgentRuntimeContext::sanitizedField(raw.agentType);
    raw.workingDirectory = boundedText(raw.workingDirectory, 2048);
    return raw;
}

json::Json AgentLineageRecord::toJson() const {
    json::Json out = json::Json::object();
    out["id"] = json::uuidValue(id);
    out["kind"] = kind;
    json::putOptional(out, "platform", platform);
    json::putOptional(out, "sessionID", sessionID);
    json::putOptional(out, "agentID", agentID);
    json::putOptional(out, "agentType", agentType);
    json::putOptional(out, "workingDirectory", workingDirectory);
    putDate(out, "startedAt", startedAt);
    putDate(out, "endedAt", endedAt);
    out["expiresAt"] = json::iso8601Value(expiresAt);
    return out;
}

AgentLineageRecord AgentLineageRecord::fromJson(const json::Json& in) {
    json::requireObject(in, "agent lineage record");
    AgentLineageRecord record;
    record.id = json::requireUuid(in, "id");
    record.kind = json::requireString(in, "kind");
    record.platform = json::optionalString(in, "platform");
    record.sessionID = json::optionalString(in, "sessionID");
    record.agentID = json::optionalString(in, "agentID");
    record.agentType = json::optionalString(in, "agentType");
    record.workingDirectory = json::optionalString(in, "workingDirectory");
    record.startedAt = json::optionalISO8601Date(in, "startedAt");
    record.endedAt = json::optionalISO8601Date(in, "endedAt");
    record.expiresAt = json::requireISO8601Date(in, "expiresAt");
    return record;
}

fs::path agentLineageJournalURL(const std::optional<std::string>& overridePath) {
    // Behind the boundary the journal is the protected one: a path from the
    // environment of whatever started the reader would let any program of
    // the user put records of its own in its place.
    if (overridePath && !platform::text::trimWhitespace(*overridePath).empty() &&
        !agent_journal::isBehindBoundary()) {
        const fs::path path(*overridePath);
        struct stat info {};
        // The folder is checked before lstat runs on the path, so errno belongs to that last call.
        // Only ENOENT counts as missing; a path that cannot be examined for another reason is
        // refused.
        const bool usable = path.is_absolute() && path.extension() == ".jsonl" &&
                            isOwnFolder(path.parent_path()) &&
                            (::lstat(path.c_str(), &info) != 0 ? errno == ENOENT : S_ISREG(info.st_mode));
        // A path that names anything else (a shell's rc file, a link to
        // one) would be rewritten with only the records that decode.
        if (usable) {
            return path;
        }
    }
    return agent_journal::journalFolder() / "AgentRuntimeContext" / "lineage.jsonl";
}

fs::path agentLineageJournalURL() {
    const char* value = std::getenv("QUORVEL_HOOK_LINEAGE_PATH");
    // A std::string must not be built from a null pointer, so an unset variable is passed on as
    // none.
    return agentLineageJournalURL(value ? std::optional<std::string>(value) : std::nullopt);
}

AgentLineageStore::AgentLineageStore(fs::path fileURL, Clock now)
    : fileURL_(std::move(fileURL)), now_(std::move(now)) {
    // Calling an empty std::function would throw; with no clock given, the system's is used.
    if (!now_) {
        now_ = [] { return std::chrono::system_clock::now(); };
    }
}

// Filters, then merges, then sorts, then trims. As the filter comes first, an expired record adds
// nothing to a later one for the same sub-agent.
std::vector<AgentLineageRecord> AgentLineageStore::compacted(const std::vector<AgentLineageRecord>& records,
                                                             platform::Date now) {
    std::vector<AgentLineageRecord> out;
    std::unordered_map<std::string, std::size_t> positions;
    for (const AgentLineageRecord& record : records) {
        // A record is already out at the very moment it expires.
        if (record.expiresAt <= now || record.kind != AgentLineageRecord::subagentKind) {
            continue;
        }
        // Without both identifiers there is nothing to match by, so such records are kept apart
        // and not merged with each other.
        if (!record.sessionID || !record.agentID) {
            out.push_back(record);
            continue;
        }
        // The separator keeps pairs apart that would otherwise join to the same text, such as "ab"
        // with "c" and "a" with "bc".
        const std::string key = *record.sessionID + '\x1f' + *record.agentID;
        // The position is taken before the push and stays right because out only grows until the
        // sort. For a known key try_emplace changes nothing and gives the first position.
        const auto [found, added] = positions.try_emplace(key, out.size());
        if (added) {
            out.push_back(record);
        } else {
            out[found->second] = merged(out[found->second], record);
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const AgentLineageRecord& left, const AgentLineageRecord& right) {
                         const platform::Date a = sortDateOf(left);
                         const platform::Date b = sortDateOf(right);
                         if (a != b) {
                             return a < b;
                         }
                         // Equal dates are ordered by id, so the result does not depend on the
                         // order of the input.
                         return left.id.uppercaseString() < right.id.uppercaseString();
                     });
    // The oldest stand at the front: of 503 records the first 3 go.
    if (out.size() > maximumRecordCount) {
        out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(maximumRecordCount));
    }
    return out;
}

bool AgentLineageStore::tightensFolder() const {
    // A journal moved into a folder of the user's (QUORVEL_HOOK_LINEAGE_PATH)
    // leaves that folder's mode alone: it is not ours to change.
    return fileURL_.parent_path() == agentLineageJournalURL(std::nullopt).parent_path();
}

// Takes no lock itself; the caller must hold both.
std::vector<AgentLineageRecord> AgentLineageStore::read() const {
    std::vector<AgentLineageRecord> records;
    try {
        std::optional<agent_journal::OpenJournal> file = agent_journal::openForReading(fileURL_);
        if (!file) {
            return compacted({}, now_());
        }
        std::vector<std::string> rejected;
        records = agent_journal::decodeLines<AgentLineageRecord>(
            agent_journal::readRange(file->fd, 0, static_cast<std::uint64_t>(file->info.st_size)),
            agent_journal::decodeLineageLine, rejected);
        // Done before any rewrite, since a rewrite writes only records that were decoded.
        agent_journal::keepRejected(fileURL_, rejected);
    } catch (const std::system_error&) {
        // An unreadable journal reads as empty; the next append replaces it.
        records.clear();
    }
    return compacted(records, now_());
}

// The compacted result is returned but not written back. The lock is exclusive even here because
// read() may have rejected lines to keep.
std::vector<AgentLineageRecord> AgentLineageStore::load() const {
    const std::lock_guard guard(lineageStoreLock());
    agent_journal::ensureFolder(fileURL_.parent_path(), tightensFolder());
    const platform::FileLock held = agent_journal::lock(fileURL_, platform::FileLock::Mode::exclusive);
    return read();
}

void AgentLineageStore::append(const AgentLineageRecord& record) const {
    appendAll({record});
}

void AgentLineageStore::appendAll(const std::vector<AgentLineageRecord>& added) const {
    if (added.empty()) {
        return;
    }
    const std::lock_guard guard(lineageStoreLock());
    // Has to come before the lock, whose file lies beside the journal.
    agent_journal::ensureFolder(fileURL_.parent_path(), tightensFolder());
    const platform::FileLock held = agent_journal::lock(fileURL_, platform::FileLock::Mode::exclusive);
    // Reading and rewriting happen under one hold of the lock; released in between, another
    // process's append could be overwritten.
    std::vector<AgentLineageRecord> records = read();
    // New records go to the end so that merging treats them as the later ones.
    records.insert(records.end(), added.begin(), added.end());
    std::string content;
    // Compacted once more because the added records may repeat a sub-agent, exceed the limit or
    // have expired already.
    for (const AgentLineageRecord& kept : compacted(records, now_())) {
        content += agent_journal::lineOf(kept.toJson());
    }
    agent_journal::rewrite(fileURL_, content);
}

} // namespace quorvel
