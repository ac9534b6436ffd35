#pragma once

#include "Platform/Files/Date.hpp"
#include "Platform/Files/JsonFwd.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/Text/SharedText.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

struct AgentJITGrant;

enum class AgentFileActivityKind : std::uint8_t { file, directory, unknown };
enum class AgentFileActivityAction : std::uint8_t { read, list, search, create, modify, delete_, execute };
enum class AgentFileActivityStatus : std::uint8_t { requested, succeeded, failed, denied, inferred };
enum class AgentFileActivitySource : std::uint8_t { hook, workspaceDiff, command, injectedExec };
enum class AgentFileActivityConfidence : std::uint8_t { direct, confirmed, inferred, fallback };

std::string_view rawValue(AgentFileActivityKind value) noexcept;
std::string_view rawValue(AgentFileActivityAction value) noexcept;
std::string_view rawValue(AgentFileActivityStatus value) noexcept;
std::string_view rawValue(AgentFileActivitySource value) noexcept;
std::string_view rawValue(AgentFileActivityConfidence value) noexcept;
std::optional<AgentFileActivityKind> parseAgentFileActivityKind(std::string_view text) noexcept;
std::optional<AgentFileActivityAction> parseAgentFileActivityAction(std::string_view text) noexcept;
std::optional<AgentFileActivityStatus> parseAgentFileActivityStatus(std::string_view text) noexcept;
std::optional<AgentFileActivitySource> parseAgentFileActivitySource(std::string_view text) noexcept;
std::optional<AgentFileActivityConfidence> parseAgentFileActivityConfidence(std::string_view text) noexcept;

// What the inspection after an injected run found in a file it wrote.
namespace InjectedSecretFileActivityDetail {
inline constexpr std::string_view scrubbed = "scrubbed";
inline constexpr std::string_view secretDetected = "secret-detected";
inline constexpr std::string_view inspectionFailed = "inspection-failed";
inline constexpr std::string_view verificationFailed = "verification-failed";
inline constexpr std::string_view remediationFailed = "remediation-failed";
} // namespace InjectedSecretFileActivityDetail

// One file or folder an agent touched. Its texts are shared: a journal's
// events repeat the same folders, paths and agent names line after line.
struct AgentFileActivityEvent {
    platform::Uuid id;
    platform::Date recordedAt;
    platform::SharedText agentPlatform;
    platform::SharedText sessionID;
    platform::SharedText turnID;
    platform::SharedText agentID;
    platform::SharedText agentType;
    platform::SharedText toolUseID;
    std::optional<platform::Uuid> agentJITGrantID;
    AgentFileActivitySource captureSource = AgentFileActivitySource::hook;
    platform::SharedText workingDirectory;
    platform::SharedText terminalSessionScope;
    platform::SharedText workspaceRoot;
    platform::SharedString path;
    platform::SharedText workspaceRelativePath;
    AgentFileActivityKind kind = AgentFileActivityKind::unknown;
    AgentFileActivityAction action = AgentFileActivityAction::read;
    AgentFileActivityStatus status = AgentFileActivityStatus::requested;
    AgentFileActivityConfidence confidence = AgentFileActivityConfidence::direct;
    platform::SharedText detail;

    // The event as every producer builds it: texts bounded and cleaned, the
    // workspace-relative path derived from the path and the root.
    static AgentFileActivityEvent sanitized(AgentFileActivityEvent raw);

    platform::json::Json toJson() const;
    static AgentFileActivityEvent fromJson(const platform::json::Json& json);
    // Makes the event's texts the pool's, so that equal texts of one list
    // share their storage.
    void shareTexts(platform::TextPool& pool);

    // Whether the access belongs to the grant: it names it, it came from the
    // grant's agent context, or it is a workspace change seen in the grant
    // caller's terminal and folder.
    bool matchesGrant(const AgentJITGrant& grant) const;

    bool operator==(const AgentFileActivityEvent&) const = default;
};

// The path below the root ("." for the root itself), both standardised;
// none when the path is not below it or there is no root.
std::optional<std::string> workspaceRelativePath(const std::string& path,
                                                 const std::optional<std::string>& root);

// The export form: where a workspace-relative path is known, the absolute
// locations stay behind.
struct AgentFileActivityExportEvent {
    // Every field but the path, which is `path` here; its workingDirectory
    // and workspaceRoot may be absent.
    AgentFileActivityEvent event;
    std::optional<std::string> path;

    explicit AgentFileActivityExportEvent(const AgentFileActivityEvent& source);
    AgentFileActivityExportEvent() = default;
    platform::json::Json toJson() const;
    static AgentFileActivityExportEvent fromJson(const platform::json::Json& json);
    bool operator==(const AgentFileActivityExportEvent&) const = default;
};

// The JSON-lines journal of file activity, appended whole under an
// exclusive lock of its lock file and read under a shared one. A line that
// does not decode is left out and set aside; past `compactAbove` the
// journal is rewritten with the events of the last 30 days before the
// newest, at most `maximumEvents`, so it cannot grow without end.
class AgentFileActivityStore {
public:
    static constexpr std::string_view fileName = "agent-file-activity.jsonl";
    static constexpr std::uintmax_t compactionThreshold = 64u * 1024u * 1024u;
    static constexpr std::size_t standardMaximumEvents = 100'000;
    static constexpr double retentionSeconds = 2'592'000;

    explicit AgentFileActivityStore(std::filesystem::path fileURL,
                                    std::uintmax_t compactAbove = compactionThreshold,
                                    std::size_t maximumEvents = standardMaximumEvents);

    const std::filesystem::path& fileURL() const noexcept { return fileURL_; }
    void append(const AgentFileActivityEvent& event) const;
    // The events' lines in one write, under one hold of the locks.
    void appendAll(const std::vector<AgentFileActivityEvent>& events) const;
    // Oldest first, repeated hook reports of one tool call on one path
    // collapsed into the latest.
    std::vector<AgentFileActivityEvent> loadEvents() const;
    // The events of the grant, oldest first, pointing into `events`.
    static std::vector<const AgentFileActivityEvent*>
    eventPointersMatchingGrant(const AgentJITGrant& grant, const std::vector<AgentFileActivityEvent>& events);

private:
    std::vector<AgentFileActivityEvent> read() const;
    std::filesystem::path fileURL_;
    std::uintmax_t compactAbove_;
    std::size_t maximumEvents_;
};

std::filesystem::path agentFileActivityJournalURL();

} // namespace quorvel
