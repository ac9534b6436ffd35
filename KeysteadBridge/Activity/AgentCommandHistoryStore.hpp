#pragma once

#include "Platform/Files/Date.hpp"
#include "Platform/Files/FileVersion.hpp"
#include "Platform/Files/JsonFwd.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/Text/SharedText.hpp"

#include "KeysteadBridge/Activity/AgentLeakResponsePolicy.hpp"
#include "KeysteadBridge/Agent/MCPProxyCallOutcome.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::agent_journal {
class KeptJournal;
} // namespace quorvel::agent_journal

namespace quorvel {

struct MCPHTTPActivityEvent;
struct AgentJITGrant;

enum class AgentCommandCaptureSource { hook, process, injectedTree, mcpProxy };
std::string_view rawValue(AgentCommandCaptureSource source) noexcept;
std::optional<AgentCommandCaptureSource> parseAgentCommandCaptureSource(std::string_view text) noexcept;

// One entry of the agent command history. Dates are ISO-8601 text in whole
// seconds; absent optionals are left out of the JSON; an enumeration text
// this build does not know fails the event.
struct AgentCommandEvent {
    platform::Uuid id;
    platform::Date recordedAt;
    platform::SharedText agentPlatform;
    platform::SharedText sessionID;
    platform::SharedText turnID;
    platform::SharedText agentID;
    platform::SharedText agentType;
    platform::SharedText toolUseID;
    std::optional<platform::Uuid> agentJITGrantID;
    platform::SharedText hookEventName;
    AgentCommandCaptureSource captureSource = AgentCommandCaptureSource::hook;
    std::optional<platform::Date> contextExpiresAt;
    platform::SharedText workingDirectory;
    platform::SharedText terminalSessionScope;
    // The process id, ":" and its start time, when the process monitor saw it.
    platform::SharedText processIdentifier;
    platform::SharedText executable;
    std::vector<std::string> arguments;
    platform::SharedText command;
    std::optional<std::int32_t> exitStatus;
    std::optional<MCPProxyCallOutcome> mcpProxyOutcome;
    platform::SharedText mcpProxyErrorCode;
    std::optional<MCPProxyCallStage> mcpProxyStage;
    std::optional<std::vector<platform::Uuid>> mcpProxyGrantIDs;
    std::optional<MCPProxyChildExitReason> mcpProxyChildExitReason;
    std::optional<AgentLeakResponseOutcome> responseOutcome;
    std::optional<AgentLeakEvidence> responseEvidence;
    std::optional<bool> responsePreventedAction;

    // The event as every producer builds it: each text bounded and cleaned
    // of control characters, the arguments and the command line redacted.
    static AgentCommandEvent sanitized(AgentCommandEvent raw);

    platform::json::Json toJson() const;
    // Throws platform::json::JsonError when a field is missing or mistyped.
    static AgentCommandEvent fromJson(const platform::json::Json& json);
    // Makes the event's texts the pool's, so that equal texts of one list
    // share their storage.
    void shareTexts(platform::TextPool& pool);
    // The history's entry of one tool call of the MCP HTTP proxy, with its
    // texts bounded and the tool redacted. Defined beside the event's other
    // conversions (MCP/MCPHTTPActivityRecording.cpp), which own its type.
    static AgentCommandEvent fromMCPHTTPActivity(const MCPHTTPActivityEvent& event);

    // Recognises the same command captured twice: a later event with the
    // same key replaces the earlier one when the history is read. None
    // without a command, or without the fields its capture source needs.
    std::optional<std::string> identityKey() const;
    // The grant was made for the agent context that reported this command.
    bool matchesGrantRuntimeContext(const AgentJITGrant& grant) const;

    bool operator==(const AgentCommandEvent&) const = default;
};

// The JSON-lines agent command history: one event per line, appended
// whole under an exclusive lock of the companion lock file, so several
// processes can write it and a reader (which holds the lock shared) never
// sees a torn line. Readers get the events de-duplicated, oldest first and
// pruned to the retention window and the maximum count; the file itself is
// only rewritten once it grows past `compactionThreshold`. An instance keeps
// what it last read, keyed by the file's identity, size and modification
// time, so a repeated read costs only the lines appended since.
class AgentCommandHistoryStore {
public:
    static constexpr std::size_t standardMaximumEvents = 5000;
    static constexpr double standardRetentionSeconds = 2'592'000;
    static constexpr std::uintmax_t compactionThreshold = 128u * 1024u * 1024u;
    static constexpr std::string_view fileName = "agent-command-history.jsonl";

    // At least one event and one second are kept.
    explicit AgentCommandHistoryStore(std::filesystem::path fileURL,
                                      std::size_t maximumEvents = standardMaximumEvents,
                                      double retentionInterval = standardRetentionSeconds,
                                      std::uintmax_t compactAbove = compactionThreshold);

    // In the application-support folder; throws when there is no home.
    static std::filesystem::path defaultFileURL();
    static AgentCommandHistoryStore standard();

    const std::filesystem::path& fileURL() const noexcept { return fileURL_; }
    std::filesystem::path lockFileURL() const;
    std::size_t maximumEvents() const noexcept { return maximumEvents_; }
    double retentionInterval() const noexcept { return retentionInterval_; }

    // All events, oldest first, without repeats, within the retention before
    // the newest event and at most the maximum (the newest); none when there
    // is no history yet. Throws when the file cannot be read; a line that
    // does not decode is left out and set aside in the ".rejected" sibling.
    std::vector<AgentCommandEvent> loadEvents() const;
    // Adds the event as one line. Throws on failure; the line is then not
    // written, except when only the compaction after it failed.
    void append(const AgentCommandEvent& event);
    // The events' lines in one write, under one hold of the locks.
    void appendAll(const std::vector<AgentCommandEvent>& events);

    // The events that ran under the grant, oldest first, pointing into
    // `events`: a screen over a long journal reads them without copying
    // them.
    static std::vector<const AgentCommandEvent*>
    eventPointersMatchingGrant(const AgentJITGrant& grant, const std::vector<AgentCommandEvent>& events);

private:
    struct HistoryCache {
        platform::files::FileVersion snapshot;
        std::vector<AgentCommandEvent> events;
    };

    std::vector<AgentCommandEvent> readEvents() const;
    std::vector<AgentCommandEvent> decode(std::string_view text) const;
    std::vector<AgentCommandEvent> normalized(std::vector<AgentCommandEvent> events) const;
    void rewrite(const std::vector<AgentCommandEvent>& events) const;

    std::filesystem::path fileURL_;
    std::size_t maximumEvents_;
    double retentionInterval_;
    std::uintmax_t compactAbove_;
    // The folder was found or made owner-only by this instance; guarded by
    // the history's process-wide lock.
    mutable bool folderReady_ = false;
    // Guarded by the history's process-wide lock.
    mutable std::optional<HistoryCache> cache_;
    // The appends' open files, shared by the copies of this instance;
    // guarded by the history's process-wide lock.
    std::shared_ptr<agent_journal::KeptJournal> kept_;
};

// The standard history read through one store its owner keeps, so a reader
// that asks again reads only what was appended. Safe from any thread.
class AgentCommandStandardHistory {
public:
    std::vector<AgentCommandEvent> loadEvents();

private:
    std::mutex lock_;
    std::optional<AgentCommandHistoryStore> kept_;
};

// Whether an observed platform name is one the grant's caller was seen as.
bool agentPlatformMatchesGrant(const std::optional<std::string>& platform, const AgentJITGrant& grant);

namespace AgentCommandHistoryQuery {
// The candidates not recorded yet: a process-captured candidate whose
// identity a recorded process-captured event has is left out.
std::vector<AgentCommandEvent> unrecordedEvents(const std::vector<AgentCommandEvent>& candidates,
                                                const std::vector<AgentCommandEvent>& recorded);
} // namespace AgentCommandHistoryQuery

// The journal encoder of the exports: ISO-8601 dates, pretty-printed, keys
// sorted, "/" escaped.
std::string agentJournalExportText(platform::json::Json document);

} // namespace quorvel
