/*
 * Converts file activity events to and from JSON, decides which grant an event belongs to, and
 * keeps the events in a journal file with one JSON document per line. An append writes a batch at
 * the file's end and, once the file passes a size limit, reads it back, trims it by age and number
 * and rewrites it. Loading decodes the lines, sorts them by time and reduces repeated hook reports
 * of one tool use to the latest. Both take the process-wide mutex first and the file lock second;
 * the private read relies on its caller holding them.
 */
#include "KeysteadBridge/Activity/AgentFileActivityStore.hpp"

#include "KeysteadBridge/Activity/AgentActivityJournal.hpp"
#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "KeysteadBridge/Activity/AgentCommandRedactor.hpp"
#include "KeysteadBridge/Activity/AgentEventIdentityCoding.hpp"
#include "KeysteadBridge/Activity/AgentJournalLines.hpp"
#include "KeysteadBridge/Agent/AgentJITGrant.hpp"
#include "KeysteadBridge/Agent/AgenticProcessDetector.hpp"
#include "KeysteadBridge/Workspace/WorkspaceAuthority.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace quorvel {

namespace json = platform::json;
namespace fs = std::filesystem;

namespace {

// Pairs each case with its stored text. One table serves both directions, so what toJson writes is
// what fromJson recognises.
template <class Enum, std::size_t N>
using FileActivityNames = std::array<std::pair<Enum, std::string_view>, N>;

// These texts are in the journals already written. Renaming one leaves the old lines with a value
// that no longer parses.
constexpr FileActivityNames<AgentFileActivityKind, 3> kinds{{{AgentFileActivityKind::file, "file"},
                                                             {AgentFileActivityKind::directory, "directory"},
                                                             {AgentFileActivityKind::unknown, "unknown"}}};
// The action texts also go into the inferrer's keys, so a changed text changes the identifiers
// derived from them.
constexpr FileActivityNames<AgentFileActivityAction, 7> actions{
    {{AgentFileActivityAction::read, "read"},
     {AgentFileActivityAction::list, "list"},
     {AgentFileActivityAction::search, "search"},
     {AgentFileActivityAction::create, "create"},
     {AgentFileActivityAction::modify, "modify"},
     {AgentFileActivityAction::delete_, "delete"},
     {AgentFileActivityAction::execute, "execute"}}};
constexpr FileActivityNames<AgentFileActivityStatus, 5> statuses{
    {{AgentFileActivityStatus::requested, "requested"},
     {AgentFileActivityStatus::succeeded, "succeeded"},
     {AgentFileActivityStatus::failed, "failed"},
     {AgentFileActivityStatus::denied, "denied"},
     {AgentFileActivityStatus::inferred, "inferred"}}};
constexpr FileActivityNames<AgentFileActivitySource, 4> sources{
    {{AgentFileActivitySource::hook, "hook"},
     {AgentFileActivitySource::workspaceDiff, "workspaceDiff"},
     {AgentFileActivitySource::command, "command"},
     {AgentFileActivitySource::injectedExec, "injectedExec"}}};
constexpr FileActivityNames<AgentFileActivityConfidence, 4> confidences{
    {{AgentFileActivityConfidence::direct, "direct"},
     {AgentFileActivityConfidence::confirmed, "confirmed"},
     {AgentFileActivityConfidence::inferred, "inferred"},
     {AgentFileActivityConfidence::fallback, "fallback"}}};

// Returns a view of a string literal, which stays valid for the whole run. A value without an
// entry gives an empty view instead of an error.
template <class Enum, std::size_t N>
std::string_view fileActivityName(const FileActivityNames<Enum, N>& table, Enum value) noexcept {
    for (const auto& [candidate, name] : table) {
        if (candidate == value) {
            return name;
        }
    }
    return {};
}

// Matches the exact text, case included: read is found, Read is not.
template <class Enum, std::size_t N>
std::optional<Enum> fileActivityCase(const FileActivityNames<Enum, N>& table,
                                     std::string_view text) noexcept {
    for (const auto& [candidate, name] : table) {
        if (name == text) {
            return candidate;
        }
    }
    return std::nullopt;
}

// Splits a path into its normalized parts for comparison. A trailing slash yields an empty last
// part, which is dropped, so /a/b/ and /a/b both give /, a and b. The leading slash is a part too,
// which keeps absolute and relative paths apart.
std::vector<std::string> standardizedComponents(const std::string& path) {
    std::vector<std::string> parts;
    const fs::path normal = fs::path(path).lexically_normal();
    for (const fs::path& part : normal) {
        if (!part.empty()) {
            parts.push_back(part.string());
        }
    }
    return parts;
}

// A missing text and a blank one both come out empty, so callers need a single test for either.
std::string trimmedText(const std::optional<std::string>& value) {
    return value ? platform::text::trimWhitespace(*value) : std::string();
}

// Normalizes as text only: a relative path stays relative and links are not followed. The root
// keeps its slash.
std::string standardizedPath(const std::string& path) {
    std::string out = fs::path(path).lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') {
        out.pop_back();
    }
    return out;
}

// One mutex for all stores in the process, whichever file they use. Being a local static, it is
// created on first use, even if several threads arrive at once.
std::mutex& fileActivityLock() {
    static std::mutex lock;
    return lock;
}

} // namespace

std::string_view rawValue(AgentFileActivityKind value) noexcept {
    return fileActivityName(kinds, value);
}
std::string_view rawValue(AgentFileActivityAction value) noexcept {
    return fileActivityName(actions, value);
}
std::string_view rawValue(AgentFileActivityStatus value) noexcept {
    return fileActivityName(statuses, value);
}
std::string_view rawValue(AgentFileActivitySource value) noexcept {
    return fileActivityName(sources, value);
}
std::string_view rawValue(AgentFileActivityConfidence value) noexcept {
    return fileActivityName(confidences, value);
}
std::optional<AgentFileActivityKind> parseAgentFileActivityKind(std::string_view text) noexcept {
    return fileActivityCase(kinds, text);
}
std::optional<AgentFileActivityAction> parseAgentFileActivityAction(std::string_view text) noexcept {
    return fileActivityCase(actions, text);
}
std::optional<AgentFileActivityStatus> parseAgentFileActivityStatus(std::string_view text) noexcept {
    return fileActivityCase(statuses, text);
}
std::optional<AgentFileActivitySource> parseAgentFileActivitySource(std::string_view text) noexcept {
    return fileActivityCase(sources, text);
}
std::optional<AgentFileActivityConfidence> parseAgentFileActivityConfidence(std::string_view text) noexcept {
    return fileActivityCase(confidences, text);
}

// Compares whole components, not characters, so /work/app2 is not inside /work/app. With root
// /work/app/ the path /work/app/src/../lib/a.c gives lib/a.c, and the root itself gives a dot. No
// root, an empty root or a path outside it gives no value.
std::optional<std::string> workspaceRelativePath(const std::string& path,
                                                 const std::optional<std::string>& root) {
    if (!root) {
        return std::nullopt;
    }
    const std::vector<std::string> rootParts = standardizedComponents(*root);
    const std::vector<std::string> pathParts = standardizedComponents(path);
    // The length test has to come before the comparison, which reads as many parts of the path as
    // the root has.
    if (rootParts.empty() || pathParts.size() < rootParts.size() ||
        !std::equal(rootParts.begin(), rootParts.end(), pathParts.begin())) {
        return std::nullopt;
    }
    if (pathParts.size() == rootParts.size()) {
        return ".";
    }
    std::string relative;
    for (std::size_t index = rootParts.size(); index < pathParts.size(); ++index) {
        if (!relative.empty()) {
            relative += '/';
        }
        relative += pathParts[index];
    }
    return relative;
}

// Limits the texts of an event before it is stored or compared. It takes the event by value and
// hands the changed copy back, so the caller's own object stays as it was unless moved in.
AgentFileActivityEvent AgentFileActivityEvent::sanitized(AgentFileActivityEvent raw) {
    for (platform::SharedText* field :
         {&raw.agentPlatform, &raw.sessionID, &raw.turnID, &raw.agentID, &raw.agentType, &raw.toolUseID}) {
        *field = boundedText(*field, 512);
    }
    raw.workingDirectory = boundedText(raw.workingDirectory, 4096);
    raw.terminalSessionScope = boundedText(raw.terminalSessionScope, 1024);
    raw.workspaceRoot = boundedText(raw.workspaceRoot, 4096);
    // The path is a required field, so a missing result becomes an empty text and not an absent
    // one.
    raw.path = boundedText(raw.path.str(), 4096).value_or("");
    raw.detail = boundedText(raw.detail, 2048);
    // Comes last so that it is derived from the bounded path and root; a value the caller had set
    // is overwritten. The namespace is spelled out because the member of the same name hides the
    // function.
    raw.workspaceRelativePath = quorvel::workspaceRelativePath(raw.path, raw.workspaceRoot);
    return raw;
}

json::Json AgentFileActivityEvent::toJson() const {
    json::Json out = json::Json::object();
    agentEventIdentity::write(out, *this);
    out["captureSource"] = std::string(rawValue(captureSource));
    json::putOptional(out, "workingDirectory", workingDirectory);
    json::putOptional(out, "terminalSessionScope", terminalSessionScope);
    json::putOptional(out, "workspaceRoot", workspaceRoot);
    out["path"] = path;
    json::putOptional(out, "workspaceRelativePath", workspaceRelativePath);
    out["kind"] = std::string(rawValue(kind));
    out["action"] = std::string(rawValue(action));
    out["status"] = std::string(rawValue(status));
    out["confidence"] = std::string(rawValue(confidence));
    json::putOptional(out, "detail", detail);
    return out;
}

// Takes the stored values as they are: texts are not bounded again and the relative path is read,
// not derived anew. The path, kind, action, status, confidence and source are required, the other
// fields read here may be missing.
AgentFileActivityEvent AgentFileActivityEvent::fromJson(const json::Json& in) {
    json::requireObject(in, "agent file activity event");
    AgentFileActivityEvent event;
    agentEventIdentity::read(in, event);
    event.captureSource = json::requireRawValue(in, "captureSource", &parseAgentFileActivitySource);
    event.workingDirectory = json::optionalString(in, "workingDirectory");
    event.terminalSessionScope = json::optionalString(in, "terminalSessionScope");
    event.workspaceRoot = json::optionalString(in, "workspaceRoot");
    event.path = json::requireString(in, "path");
    event.workspaceRelativePath = json::optionalString(in, "workspaceRelativePath");
    event.kind = json::requireRawValue(in, "kind", &parseAgentFileActivityKind);
    event.action = json::requireRawValue(in, "action", &parseAgentFileActivityAction);
    event.status = json::requireRawValue(in, "status", &parseAgentFileActivityStatus);
    event.confidence = json::requireRawValue(in, "confidence", &parseAgentFileActivityConfidence);
    event.detail = json::optionalString(in, "detail");
    return event;
}

void AgentFileActivityEvent::shareTexts(platform::TextPool& pool) {
    for (platform::SharedText* field :
         {&agentPlatform, &sessionID, &turnID, &agentID, &agentType, &toolUseID, &workingDirectory,
          &terminalSessionScope, &workspaceRoot, &workspaceRelativePath, &detail}) {
        pool.share(*field);
    }
    // Handled apart from the list because the path is not an optional text like the others.
    pool.share(path);
}

// Any one of three links is enough: the grant's identifier, its agent context, or, for workspace
// changes, the same terminal session and a fitting folder. An event carrying another grant's
// identifier is not turned away at once; the two later rules can still match it.
bool AgentFileActivityEvent::matchesGrant(const AgentJITGrant& grant) const {
    if (agentJITGrantID == grant.id) {
        return true;
    }
    // The agent context rule is the command journal's, which a grant
    // without a runtime context never meets: the detector asks this of
    // every event for every grant, so the event is built only when it can
    // match.
    if (grant.agentRuntimeContext) {
        AgentCommandEvent asCommand;
        asCommand.agentPlatform = agentPlatform;
        asCommand.sessionID = sessionID;
        asCommand.turnID = turnID;
        asCommand.agentID = agentID;
        asCommand.toolUseID = toolUseID;
        if (asCommand.matchesGrantRuntimeContext(grant)) {
            return true;
        }
    }
    // From here on only changes found by comparing the workspace can match; events from hooks,
    // commands or injected runs end here.
    if (captureSource != AgentFileActivitySource::workspaceDiff ||
        !agentPlatformMatchesGrant(agentPlatform, grant)) {
        return false;
    }
    const std::string scope = trimmedText(terminalSessionScope);
    // An empty scope must not match, or two sides that both lack a session would count as the same
    // one.
    if (scope.empty() || scope != trimmedText(grant.callerFingerprint.sessionScope)) {
        return false;
    }
    // Unlike a process-captured command, a change without a folder on
    // either side is nobody's.
    const std::string directory = trimmedText(workingDirectory);
    const std::string grantDirectory = trimmedText(grant.callerFingerprint.workingDirectory);
    // Both folders are normalized first so that a trailing slash or a dot segment does not affect
    // the comparison. The event's folder goes first and the grant's second.
    return !directory.empty() && !grantDirectory.empty() &&
           WorkspaceAuthority::isAuthorizedRoot(standardizedPath(directory),
                                                standardizedPath(grantDirectory));
}

// Prepares an event for export. The path moves from the inner event to the optional one here. If a
// relative path is known, the absolute path, the working folder and the root are dropped:
// /work/app/src/a.c under /work/app leaves with src/a.c in its relative path field and without
// those three.
AgentFileActivityExportEvent::AgentFileActivityExportEvent(const AgentFileActivityEvent& source)
    : event(source), path(source.path) {
    event.path.clear();
    if (source.workspaceRelativePath) {
        event.workingDirectory.reset();
        event.workspaceRoot.reset();
        path.reset();
    }
}

json::Json AgentFileActivityExportEvent::toJson() const {
    json::Json out = event.toJson();
    // The inner event writes its cleared path as an empty text. That entry is removed first, so an
    // absent path is not exported as an empty one.
    out.erase("path");
    json::putOptional(out, "path", path);
    return out;
}

// Reverses toJson. The event's decoder insists on a path, so a missing one is filled with an empty
// text in a copy of the input and cleared again afterwards; the outer optional keeps the
// difference between missing and present.
AgentFileActivityExportEvent AgentFileActivityExportEvent::fromJson(const json::Json& in) {
    json::requireObject(in, "agent file activity export event");
    json::Json withPath = in;
    const std::optional<std::string> path = json::optionalString(in, "path");
    withPath["path"] = path.value_or("");
    AgentFileActivityExportEvent out;
    out.event = AgentFileActivityEvent::fromJson(withPath);
    out.event.path.clear();
    out.path = path;
    return out;
}

fs::path agentFileActivityJournalURL() {
    return agent_journal::journalFolder() / AgentFileActivityStore::fileName;
}

// At least one event is retained: with a maximum of zero, compaction would erase the whole
// journal, the event just appended included.
AgentFileActivityStore::AgentFileActivityStore(fs::path fileURL, std::uintmax_t compactAbove,
                                               std::size_t maximumEvents)
    : fileURL_(std::move(fileURL)), compactAbove_(compactAbove),
      maximumEvents_(std::max<std::size_t>(maximumEvents, 1)) {}

// Takes no lock itself, because appendAll calls it while holding the mutex, and locking a
// std::mutex twice on one thread is undefined. The result is in time order, which the trimming in
// appendAll depends on.
std::vector<AgentFileActivityEvent> AgentFileActivityStore::read() const {
    std::optional<agent_journal::OpenJournal> file = agent_journal::openForReading(fileURL_);
    if (!file) {
        return {};
    }
    std::vector<std::string> rejected;
    // The journal holds up to a hundred thousand events, each its own
    // document: they are read on up to eight threads, each piece's texts
    // from a pool of its own, as a few hundred paths and folders repeat
    // over the whole journal.
    std::vector<AgentFileActivityEvent> events = agent_journal::decodeJournalInParts<AgentFileActivityEvent>(
        file->fd, 0, static_cast<std::uint64_t>(file->info.st_size), rejected, 8, [] {
            // Each call of the outer function makes a decoder with its own working state, so parts
            // decoded at the same time do not share one. Held by pointer, the state stays at its
            // address when the decoder is moved.
            return [reading = std::make_unique<agent_journal::LineReading>()](std::string_view line,
                                                                              AgentFileActivityEvent& event) {
                agent_journal::decodeFileActivityLine(line, *reading, event);
            };
        });
    // Undecodable lines are handed over here, before any compaction, which rewrites the journal
    // from the decoded events alone.
    agent_journal::keepRejected(fileURL_, rejected);
    // Identifiers are left out on purpose of the order: with a stable sort, events of equal time
    // keep their place in the file, so the one written later still wins when repeats are
    // collapsed.
    const auto byTime = [](const auto& left, const auto& right) {
        return left.recordedAt < right.recordedAt;
    };
    // Appends come in time order: the sort is skipped when they did.
    if (!std::is_sorted(events.begin(), events.end(), byTime)) {
        std::stable_sort(events.begin(), events.end(), byTime);
    }
    // A hook can report one tool use more than once, for instance as requested at second 10 and
    // succeeded at second 12. With equal keys only the second remains.
    const auto repeatable = [](const AgentFileActivityEvent& event) {
        return event.captureSource == AgentFileActivitySource::hook && event.toolUseID;
    };
    // Without a hook's event there is nothing to collapse: the events stay
    // where they are instead of moving one by one.
    if (std::none_of(events.begin(), events.end(), repeatable)) {
        return events;
    }
    std::vector<AgentFileActivityEvent> result;
    result.reserve(events.size());
    std::unordered_map<std::string, AgentFileActivityEvent> collapsed;
    // The keys in the order first seen, since the map's own order is unspecified and would make
    // ties come out differently.
    std::vector<std::string> order;
    for (AgentFileActivityEvent& event : events) {
        if (!repeatable(event)) {
            result.push_back(std::move(event));
            continue;
        }
        // Status, kind and time are not part of the key, as they may differ between reports of one
        // use. The separator after each part keeps ab, c apart from a, bc, and a missing part
        // counts as empty.
        std::string key;
        for (const platform::SharedText* part :
             {&event.agentPlatform, &event.sessionID, &event.turnID, &event.agentID, &event.agentType,
              &event.terminalSessionScope, &event.workingDirectory, &event.toolUseID}) {
            key += part->value_or("");
            key += '\x1f';
        }
        key += rawValue(event.action);
        key += '\x1f';
        key += event.path.str();
        // The key is passed without being moved, as it is still needed for the order list. The
        // event is copied for a new key and moved when it replaces an earlier one.
        const auto [slot, added] = collapsed.try_emplace(key, event);
        if (added) {
            order.push_back(std::move(key));
        } else {
            // The later event replaces the earlier one whole, its identifier and time included.
            slot->second = std::move(event);
        }
    }
    for (const std::string& key : order) {
        result.push_back(std::move(collapsed.at(key)));
    }
    // The collapsed events were added behind all the others, so the time order has to be restored.
    // At equal times the events that were not collapsed come first.
    if (!std::is_sorted(result.begin(), result.end(), byTime)) {
        std::stable_sort(result.begin(), result.end(), byTime);
    }
    return result;
}

// The folder is made before the lock is taken on the journal's path inside it. Readers ask for the
// shared mode, while appendAll asks for the exclusive one.
std::vector<AgentFileActivityEvent> AgentFileActivityStore::loadEvents() const {
    const std::lock_guard guard(fileActivityLock());
    agent_journal::ensureFolder(fileURL_.parent_path());
    const platform::FileLock held = agent_journal::lock(fileURL_, platform::FileLock::Mode::shared);
    return read();
}

void AgentFileActivityStore::append(const AgentFileActivityEvent& event) const {
    appendAll({event});
}

// The lines are built before any lock is taken, which keeps the locked stretch short, and the
// batch goes out in one write call. An empty batch returns before touching the folder or the file.
void AgentFileActivityStore::appendAll(const std::vector<AgentFileActivityEvent>& events) const {
    if (events.empty()) {
        return;
    }
    std::string line;
    for (const AgentFileActivityEvent& event : events) {
        line += agent_journal::lineOf(event.toJson());
    }
    const std::lock_guard guard(fileActivityLock());
    agent_journal::ensureFolder(fileURL_.parent_path());
    const platform::FileLock held = agent_journal::lock(fileURL_, platform::FileLock::Mode::exclusive);
    const std::uint64_t before = agent_journal::appendLine(fileURL_, line);
    // The length before the append plus the new text is the length now. With a limit of 1000,
    // going from 900 to 1000 leaves the file alone, and 1001 starts a compaction.
    if (before + line.size() <= compactAbove_) {
        return;
    }
    // Kept as the command journal keeps its events: the month before the
    // newest event, the newest of them up to the maximum.
    std::vector<AgentFileActivityEvent> all = read();
    // Without a decoded event there is no newest one to measure from. The age limit counts back
    // from that event's time, not from the clock, and an event exactly at the cut-off stays.
    if (!all.empty()) {
        const platform::Date cutOff =
            all.back().recordedAt - std::chrono::duration_cast<platform::Date::duration>(
                                        std::chrono::duration<double>(retentionSeconds));
        std::erase_if(all, [&](const auto& kept) { return kept.recordedAt < cutOff; });
        if (all.size() > maximumEvents_) {
            // The oldest stand at the front, so with a maximum of 10 and 12 events the first two
            // go.
            all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(maximumEvents_));
        }
    }
    std::string content;
    for (const AgentFileActivityEvent& kept : all) {
        content += agent_journal::lineOf(kept.toJson());
    }
    // Must happen under the same exclusive lock as the read above, or an append made between the
    // two would be lost. Hook reports collapsed by read disappear from the file here as well.
    agent_journal::rewrite(fileURL_, content);
}

// The pointers refer to elements of the vector passed in, so it must outlive the result and not be
// changed meanwhile. The input may be in any order; matches of equal time keep the order they had
// there.
std::vector<const AgentFileActivityEvent*>
AgentFileActivityStore::eventPointersMatchingGrant(const AgentJITGrant& grant,
                                                   const std::vector<AgentFileActivityEvent>& events) {
    std::vector<const AgentFileActivityEvent*> matched;
    for (const AgentFileActivityEvent& event : events) {
        if (event.matchesGrant(grant)) {
            matched.push_back(&event);
        }
    }
    std::stable_sort(matched.begin(), matched.end(), [](const auto* left, const auto* right) {
        return left->recordedAt < right->recordedAt;
    });
    return matched;
}

} // namespace quorvel
