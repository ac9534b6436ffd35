/*
 * Stores agent command events as JSON lines in a journal file and reads them back without
 * duplicates, in time order and within the limits for age and count. An append adds lines and,
 * once the file has grown past a set size, replaces it with the normalized events. A read reuses a
 * cache tied to the file's version and decodes only what was added since. Both paths take the
 * process-wide mutex first and the journal's lock second; readEvents and rewrite rely on their
 * caller holding both. The enum tables and the JSON conversion fix the format of a line.
 */
#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"

#include "KeysteadBridge/Activity/AgentActivityJournal.hpp"
#include "KeysteadBridge/Activity/AgentCommandRedactor.hpp"
#include "KeysteadBridge/Activity/AgentEventIdentityCoding.hpp"
#include "KeysteadBridge/Activity/AgentInjectedValueMask.hpp"
#include "KeysteadBridge/Activity/AgentJournalLines.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace quorvel {

namespace json = platform::json;
namespace fs = std::filesystem;

namespace {

// The length is part of the type, so a new enum case needs a higher number in each of its tables.
// Too many entries do not compile, but too few do: the rest is filled with empty names.
template <class Enum, std::size_t N>
using Names = std::array<std::pair<Enum, std::string_view>, N>;

// These texts go into the journal and are parsed back from it, so changing one makes lines already
// written unreadable under the new name.
constexpr Names<AgentCommandCaptureSource, 4> captureSources{{
    {AgentCommandCaptureSource::hook, "hook"},
    {AgentCommandCaptureSource::process, "process"},
    {AgentCommandCaptureSource::injectedTree, "injectedTree"},
    {AgentCommandCaptureSource::mcpProxy, "mcpProxy"},
}};

constexpr Names<MCPProxyCallOutcome, 10> outcomes{{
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
// Titles are for display and are never parsed, so they can be reworded without touching stored
// data.
constexpr Names<MCPProxyCallOutcome, 10> outcomeTitles{{
    {MCPProxyCallOutcome::started, "Outcome pending"},
    {MCPProxyCallOutcome::succeeded, "Succeeded"},
    {MCPProxyCallOutcome::mcpError, "MCP error"},
    {MCPProxyCallOutcome::timedOut, "Timed out"},
    {MCPProxyCallOutcome::cancelled, "Cancelled"},
    {MCPProxyCallOutcome::upstreamUnavailable, "Upstream unavailable"},
    {MCPProxyCallOutcome::denied, "Denied"},
    {MCPProxyCallOutcome::busy, "Busy"},
    {MCPProxyCallOutcome::childStarted, "Child started"},
    {MCPProxyCallOutcome::childExited, "Child exited"},
}};

constexpr Names<MCPProxyChildExitReason, 5> exitReasons{{
    {MCPProxyChildExitReason::exit, "exit"},
    {MCPProxyChildExitReason::revoked, "revoked"},
    {MCPProxyChildExitReason::expired, "expired"},
    {MCPProxyChildExitReason::stdinClosed, "stdinClosed"},
    {MCPProxyChildExitReason::timeout, "timeout"},
}};
constexpr Names<MCPProxyChildExitReason, 5> exitReasonTitles{{
    {MCPProxyChildExitReason::exit, "Exited"},
    {MCPProxyChildExitReason::revoked, "Revoked"},
    {MCPProxyChildExitReason::expired, "Expired"},
    {MCPProxyChildExitReason::stdinClosed, "Client disconnected"},
    {MCPProxyChildExitReason::timeout, "Timed out"},
}};

constexpr Names<MCPProxyCallStage, 6> stages{{
    {MCPProxyCallStage::settings, "settings"},
    {MCPProxyCallStage::binding, "binding"},
    {MCPProxyCallStage::policy, "policy"},
    {MCPProxyCallStage::admission, "admission"},
    {MCPProxyCallStage::spawn, "spawn"},
    {MCPProxyCallStage::forward, "forward"},
}};
// A title may differ from the stored name: binding is written as "binding" but shown as
// "Workspace".
constexpr Names<MCPProxyCallStage, 6> stageTitles{{
    {MCPProxyCallStage::settings, "Settings"},
    {MCPProxyCallStage::binding, "Workspace"},
    {MCPProxyCallStage::policy, "Policy"},
    {MCPProxyCallStage::admission, "Admission"},
    {MCPProxyCallStage::spawn, "Spawn"},
    {MCPProxyCallStage::forward, "Forward"},
}};

// Gives an empty view for a value that is not in the table. The names are literals, so the
// returned view does not expire.
template <class Enum, std::size_t N>
std::string_view nameOf(const Names<Enum, N>& table, Enum value) noexcept {
    for (const auto& [candidate, name] : table) {
        if (candidate == value) {
            return name;
        }
    }
    return {};
}

// The comparison is exact, including case: "hook" is found, "Hook" gives nullopt.
template <class Enum, std::size_t N>
std::optional<Enum> caseOf(const Names<Enum, N>& table, std::string_view text) noexcept {
    for (const auto& [candidate, name] : table) {
        if (name == text) {
            return candidate;
        }
    }
    return std::nullopt;
}

// An absent value writes no key at all, rather than a null. The overload of rawValue for the enum
// type supplies the text.
template <class Enum>
void putRaw(json::Json& object, std::string_view key, const std::optional<Enum>& value) {
    if (value) {
        object[json::Json::string_t(key)] = std::string(rawValue(*value));
    }
}

std::optional<std::int32_t> optionalInt32(const json::Json& in, std::string_view key) {
    const std::optional<std::int64_t> value = json::optionalInt64(in, key);
    if (!value) {
        return std::nullopt;
    }
    // Checked before the cast, so that 2147483648 is reported as an error under its key instead of
    // turning into a negative exit status.
    if (*value < std::numeric_limits<std::int32_t>::min() ||
        *value > std::numeric_limits<std::int32_t>::max()) {
        throw json::JsonError(std::string(key), "out of range");
    }
    return static_cast<std::int32_t>(*value);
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
std::string_view displayTitle(MCPProxyCallOutcome outcome) noexcept {
    return nameOf(outcomeTitles, outcome);
}
std::string_view rawValue(MCPProxyChildExitReason reason) noexcept {
    return nameOf(exitReasons, reason);
}
std::optional<MCPProxyChildExitReason> parseMCPProxyChildExitReason(std::string_view text) noexcept {
    return caseOf(exitReasons, text);
}
std::string_view displayTitle(MCPProxyChildExitReason reason) noexcept {
    return nameOf(exitReasonTitles, reason);
}
std::string_view rawValue(MCPProxyCallStage stage) noexcept {
    return nameOf(stages, stage);
}
std::optional<MCPProxyCallStage> parseMCPProxyCallStage(std::string_view text) noexcept {
    return caseOf(stages, text);
}
std::string_view displayTitle(MCPProxyCallStage stage) noexcept {
    return nameOf(stageTitles, stage);
}

// Bounds the text fields and passes the arguments and the command through the redactor. appendAll
// does not call this, so an event has to be sanitized before it is handed to the store.
AgentCommandEvent AgentCommandEvent::sanitized(AgentCommandEvent raw) {
    const auto bound = [](platform::SharedText& field, std::size_t limit) {
        field = boundedText(field, limit);
    };
    bound(raw.agentPlatform, 512);
    bound(raw.sessionID, 512);
    bound(raw.turnID, 512);
    bound(raw.agentID, 512);
    bound(raw.agentType, 512);
    bound(raw.toolUseID, 512);
    bound(raw.hookEventName, 512);
    bound(raw.workingDirectory, 2048);
    bound(raw.terminalSessionScope, 1024);
    bound(raw.processIdentifier, 128);
    bound(raw.executable, 1024);
    raw.arguments = AgentCommandRedactor::redactedArguments(raw.arguments);
    raw.command = AgentCommandRedactor::redactedCommand(raw.command);
    bound(raw.mcpProxyErrorCode, 64);
    return raw;
}

// Passes the text fields to the pool so that equal texts can share storage. The list is kept by
// hand: a new SharedText field must be added here as well. The arguments are not part of it.
void AgentCommandEvent::shareTexts(platform::TextPool& pool) {
    for (platform::SharedText* field : {&agentPlatform, &sessionID, &turnID, &agentID, &agentType, &toolUseID,
                                        &hookEventName, &workingDirectory, &terminalSessionScope,
                                        &processIdentifier, &executable, &command, &mcpProxyErrorCode}) {
        pool.share(*field);
    }
}

// Absent optional fields are left out of the object. The capture source and the arguments are
// written every time, even when the argument list is empty, because fromJson requires both.
json::Json AgentCommandEvent::toJson() const {
    json::Json out = json::Json::object();
    agentEventIdentity::write(out, *this);
    json::putOptional(out, "hookEventName", hookEventName);
    out["captureSource"] = std::string(rawValue(captureSource));
    if (contextExpiresAt) {
        out["contextExpiresAt"] = json::iso8601Value(*contextExpiresAt);
    }
    json::putOptional(out, "workingDirectory", workingDirectory);
    json::putOptional(out, "terminalSessionScope", terminalSessionScope);
    json::putOptional(out, "processIdentifier", processIdentifier);
    json::putOptional(out, "executable", executable);
    out["arguments"] = arguments;
    json::putOptional(out, "command", command);
    if (exitStatus) {
        out["exitStatus"] = *exitStatus;
    }
    putRaw(out, "mcpProxyOutcome", mcpProxyOutcome);
    json::putOptional(out, "mcpProxyErrorCode", mcpProxyErrorCode);
    putRaw(out, "mcpProxyStage", mcpProxyStage);
    // An absent list writes no key while an empty one writes an empty array, so the two remain
    // distinct in the file.
    if (mcpProxyGrantIDs) {
        json::Json ids = json::Json::array();
        for (const platform::Uuid& grant : *mcpProxyGrantIDs) {
            ids.push_back(json::uuidValue(grant));
        }
        out["mcpProxyGrantIDs"] = std::move(ids);
    }
    putRaw(out, "mcpProxyChildExitReason", mcpProxyChildExitReason);
    putRaw(out, "responseOutcome", responseOutcome);
    putRaw(out, "responseEvidence", responseEvidence);
    if (responsePreventedAction) {
        out["responsePreventedAction"] = *responsePreventedAction;
    }
    return out;
}

// The counterpart of toJson: both must use the same keys, and a field added to one has to be added
// to the other. Input of the wrong shape ends in an exception, not in a half-filled event.
AgentCommandEvent AgentCommandEvent::fromJson(const json::Json& in) {
    json::requireObject(in, "agent command event");
    AgentCommandEvent event;
    agentEventIdentity::read(in, event);
    event.hookEventName = json::optionalString(in, "hookEventName");
    event.captureSource = json::requireRawValue(in, "captureSource", &parseAgentCommandCaptureSource);
    event.contextExpiresAt = json::optionalISO8601Date(in, "contextExpiresAt");
    event.workingDirectory = json::optionalString(in, "workingDirectory");
    event.terminalSessionScope = json::optionalString(in, "terminalSessionScope");
    event.processIdentifier = json::optionalString(in, "processIdentifier");
    event.executable = json::optionalString(in, "executable");
    event.arguments = json::requireStringArray(in, "arguments");
    event.command = json::optionalString(in, "command");
    event.exitStatus = optionalInt32(in, "exitStatus");
    event.mcpProxyOutcome = json::optionalRawValue(in, "mcpProxyOutcome", &parseMCPProxyCallOutcome);
    event.mcpProxyErrorCode = json::optionalString(in, "mcpProxyErrorCode");
    event.mcpProxyStage = json::optionalRawValue(in, "mcpProxyStage", &parseMCPProxyCallStage);
    if (const json::Json* ids = json::optionalArray(in, "mcpProxyGrantIDs")) {
        std::vector<platform::Uuid> grants;
        for (std::size_t index = 0; index < ids->size(); ++index) {
            // The path carries the index, so an error names the list element that failed.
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
    event.mcpProxyChildExitReason =
        json::optionalRawValue(in, "mcpProxyChildExitReason", &parseMCPProxyChildExitReason);
    event.responseOutcome = json::optionalRawValue(in, "responseOutcome", &parseAgentLeakResponseOutcome);
    event.responseEvidence = json::optionalRawValue(in, "responseEvidence", &parseAgentLeakEvidence);
    event.responsePreventedAction = json::optionalBool(in, "responsePreventedAction");
    return event;
}

// Builds the text by which two records count as the same command; each capture source uses the
// fields that identify it. No result means the event cannot be compared, and callers then keep it
// rather than treat it as a duplicate.
std::optional<std::string> AgentCommandEvent::identityKey() const {
    // Applies to every source, including the MCP proxy, whose key does not contain the command.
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
        // A missing session keeps its place as an empty part, so the parts after it do not shift.
        parts = {*agentPlatform, sessionID.value_or(""), *toolUseID, *command};
        break;
    case AgentCommandCaptureSource::process:
        if (!terminalSessionScope || !processIdentifier) {
            return std::nullopt;
        }
        parts = {"process",
                 grant(),
                 *terminalSessionScope,
                 *processIdentifier,
                 workingDirectory.value_or(""),
                 executable.value_or(""),
                 *command};
        break;
    case AgentCommandCaptureSource::injectedTree:
        // No process identifier goes in here: runs of one command with the same grant, scope,
        // folder and program share a key, and normalized keeps only the last of them.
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
        // The tool use id alone identifies the call, so the outcome is left out on purpose of the
        // key: a "succeeded" record read after the "started" one for the same id replaces it in
        // normalized.
        parts = {"mcpProxy", *toolUseID};
        break;
    }
    std::string key;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        if (index > 0) {
            // The separator keeps neighbouring parts apart. Without it "ab" followed by "c" would
            // give the same key as "a" followed by "bc".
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
    // A local static is initialized once, on first use, even when several threads arrive together.
    // The mutex is not recursive, so code that runs under it must not call loadEvents or
    // appendAll.
    static std::mutex lock;
    return lock;
}

} // namespace

// Limits below one are raised: a maximum of 0 events becomes 1 and a retention of 0 or less
// becomes one second, so normalized always has room for the newest event.
AgentCommandHistoryStore::AgentCommandHistoryStore(fs::path fileURL, std::size_t maximumEvents,
                                                   double retentionInterval, std::uintmax_t compactAbove)
    : fileURL_(std::move(fileURL)), maximumEvents_(std::max<std::size_t>(maximumEvents, 1)),
      retentionInterval_(std::max(retentionInterval, 1.0)), compactAbove_(compactAbove) {}

fs::path AgentCommandHistoryStore::defaultFileURL() {
    return agent_journal::journalFolder() / fileName;
}

AgentCommandHistoryStore AgentCommandHistoryStore::standard() {
    return AgentCommandHistoryStore(defaultFileURL());
}

std::vector<AgentCommandEvent> AgentCommandStandardHistory::loadEvents() {
    fs::path path = AgentCommandHistoryStore::defaultFileURL();
    // Guards kept_, and stays held while loadEvents takes the history lock. Keeping one store
    // between calls lets its cache serve the next load.
    const std::lock_guard guard(lock_);
    // The home can change under a test; a store of another file starts anew.
    if (!kept_ || kept_->fileURL() != path) {
        kept_.emplace(std::move(path));
    }
    return kept_->loadEvents();
}

fs::path AgentCommandHistoryStore::lockFileURL() const {
    return agent_journal::lockPathOf(fileURL_);
}

// Removes duplicates, sorts, then applies the age and count limits. The order matters: both limits
// take the last element as the newest, which holds only after the sort.
std::vector<AgentCommandEvent>
AgentCommandHistoryStore::normalized(std::vector<AgentCommandEvent> events) const {
    std::vector<AgentCommandEvent> unique;
    unique.reserve(events.size());
    std::unordered_map<std::string, std::size_t> positions;
    positions.reserve(events.size());
    for (AgentCommandEvent& event : events) {
        if (std::optional<std::string> key = event.identityKey()) {
            // Stores the index the event will get if its key is new. If the key is known, found
            // points to the index of the earlier event.
            const auto [found, added] = positions.try_emplace(std::move(*key), unique.size());
            if (!added) {
                // The later record wins but takes the earlier one's slot. Events A1, B, A2 with A1
                // and A2 sharing a key become A2, B, which the sort below then puts in time order.
                unique[found->second] = std::move(event);
                continue;
            }
        }
        unique.push_back(std::move(event));
    }
    const auto earlier = [](const AgentCommandEvent& left, const AgentCommandEvent& right) {
        return left.recordedAt < right.recordedAt;
    };
    // The journal is written in time order: a sort of events already in
    // order would still move every one of them through a buffer.
    if (!std::is_sorted(unique.begin(), unique.end(), earlier)) {
        std::stable_sort(unique.begin(), unique.end(), earlier);
    }
    if (unique.empty()) {
        // Returns here because back() on an empty vector is undefined.
        return unique;
    }
    // Measured from the newest event, not the clock: a history nobody wrote
    // to for a month still shows its last month.
    const platform::Date cutOff =
        unique.back().recordedAt - std::chrono::duration_cast<platform::Date::duration>(
                                       std::chrono::duration<double>(retentionInterval_));
    // An event exactly at the cut-off stays. Erasing keeps the order, so the oldest events are
    // still at the front for the next step.
    std::erase_if(unique, [&](const AgentCommandEvent& event) { return event.recordedAt < cutOff; });
    if (unique.size() > maximumEvents_) {
        // Drops the surplus from the front: with 1003 events and a maximum of 1000, the three
        // oldest go.
        unique.erase(unique.begin(), unique.end() - static_cast<std::ptrdiff_t>(maximumEvents_));
    }
    return unique;
}

std::vector<AgentCommandEvent> AgentCommandHistoryStore::decode(std::string_view text) const {
    std::vector<std::string> rejected;
    // Folders, programs and session names repeat from command to command.
    agent_journal::LineReading reading;
    // One reading object serves all lines of this call, which is how repeated texts can be shared
    // between events. Lines that end up in rejected are handed to keepRejected along with the
    // journal's path, and the events that did decode are still returned.
    std::vector<AgentCommandEvent> events = agent_journal::decodeLines<AgentCommandEvent>(
        text, [&](std::string_view line) { return agent_journal::decodeCommandLine(line, reading); },
        rejected);
    agent_journal::keepRejected(fileURL_, rejected);
    return events;
}

// Needs the history lock and the journal's lock held by the caller: the first guards cache_, the
// second keeps the file from changing between the version check and the read.
std::vector<AgentCommandEvent> AgentCommandHistoryStore::readEvents() const {
    std::optional<agent_journal::OpenJournal> file = agent_journal::openForReading(fileURL_);
    if (!file) {
        // Without a file the old cache must go, or a journal created later could be taken for a
        // continuation of it.
        cache_.reset();
        return {};
    }
    const platform::files::FileVersion version = platform::files::fileVersionOf(file->info);
    // An unchanged version means unchanged content, so a copy of the cached events is returned
    // without reading the file.
    if (cache_ && cache_->snapshot == version) {
        return cache_->events;
    }
    std::vector<AgentCommandEvent> events;
    std::uint64_t from = 0;
    // The same file grown: appends only add whole lines, so what was read
    // before is still there and only the tail is new. A file that took the
    // place of the one read before with the same number (a rewrite that got
    // its inode back) would not begin a line there: it is read whole.
    if (cache_ && cache_->snapshot.device == version.device && cache_->snapshot.inode == version.inode &&
        cache_->snapshot.size < version.size &&
        agent_journal::startsLine(file->fd, static_cast<std::uint64_t>(cache_->snapshot.size))) {
        // With 4096 bytes cached and the file now at 5000, decoding starts at byte 4096. In all
        // other cases from stays 0 and events stays empty, so the whole file is read.
        events = cache_->events;
        from = static_cast<std::uint64_t>(cache_->snapshot.size);
    }
    std::vector<AgentCommandEvent> tail =
        decode(agent_journal::readRange(file->fd, from, static_cast<std::uint64_t>(version.size)));
    events.insert(events.end(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
    // The cached events are normalized again with the tail, because a new event can replace an
    // older one with the same key and moves the age cut-off forward.
    events = normalized(std::move(events));
    // The version comes from the opened file itself, so it belongs to the bytes just read.
    cache_ = HistoryCache{version, events};
    return events;
}

std::vector<AgentCommandEvent> AgentCommandHistoryStore::loadEvents() const {
    const std::lock_guard guard(historyLock());
    // Once per instance: the file itself is still opened without following
    // a link at every append.
    if (!folderReady_) {
        agent_journal::ensureFolder(fileURL_.parent_path());
        folderReady_ = true;
    }
    // Shared mode lets other readers in at the same time. The named object holds the lock until
    // readEvents has returned.
    const platform::FileLock held = agent_journal::lock(fileURL_, platform::FileLock::Mode::shared);
    return readEvents();
}

// Replaces the journal with exactly these events and caches them as they are, so they must already
// be normalized. The caller holds both locks.
void AgentCommandHistoryStore::rewrite(const std::vector<AgentCommandEvent>& events) const {
    agent_journal::ensureFolder(fileURL_.parent_path());
    std::string content;
    for (const AgentCommandEvent& event : events) {
        content += agent_journal::lineOf(event.toJson());
    }
    agent_journal::rewrite(fileURL_, content);
    // The replaced file has a new version, so the cache is renewed with it; otherwise the next
    // read would find a mismatch and might decode everything again. If the version cannot be had,
    // the cache is dropped and the next read starts from the file.
    if (const auto version = platform::files::fileVersion(fileURL_)) {
        cache_ = HistoryCache{*version, events};
    } else {
        cache_.reset();
    }
}

void AgentCommandHistoryStore::append(const AgentCommandEvent& event) {
    appendAll({event});
}

void AgentCommandHistoryStore::appendAll(const std::vector<AgentCommandEvent>& events) {
    // Nothing to write means no lock is taken and no folder or file is created.
    if (events.empty()) {
        return;
    }
    // The lines are built before any lock is taken, which shortens the time others wait. An
    // exception while encoding one event also leaves the journal untouched, because nothing has
    // been written yet.
    std::string line;
    for (const AgentCommandEvent& event : events) {
        line += agent_journal::lineOf(event.toJson());
    }
    const std::lock_guard guard(historyLock());
    // Once per instance: the file itself is still opened without following
    // a link at every append.
    if (!folderReady_) {
        agent_journal::ensureFolder(fileURL_.parent_path());
        folderReady_ = true;
    }
    // Created at the first append, so a store that only reads never opens the journal this way.
    if (!kept_) {
        kept_ = std::make_shared<agent_journal::KeptJournal>(fileURL_);
    }
    // Held to the end of the function, so that the append and a following rewrite form one step to
    // other users of the lock.
    const agent_journal::KeptJournal::Hold held = kept_->lock();
    // Must be read before the append, since the line is moved away there.
    const std::uint64_t written = line.size();
    const std::uint64_t before = kept_->append(std::move(line));
    // Nobody else appends while the lock is held: the size is the one read
    // before the write and the write's own.
    if (before + written > compactAbove_) {
        // With a limit of 1000, 900 bytes before and 150 written give 1050 and trigger this;
        // exactly 1000 does not. The rewrite sheds duplicates, expired events and those over the
        // maximum count, which an append alone leaves in the file.
        rewrite(readEvents());
    }
}

// Takes its own copy of the document because the masking changes it in place. Masking has to come
// before the dump: afterwards, escaped slashes and quotes could keep a value from being recognized
// in the text.
std::string agentJournalExportText(json::Json document) {
    AgentInjectedValueMask::maskStringsInstalled(document);
    return std::string(json::dumpEscapingSlashes(document, json::Style::pretty).view());
}

} // namespace quorvel
