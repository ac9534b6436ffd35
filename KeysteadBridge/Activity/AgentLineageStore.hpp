#pragma once

#include "Platform/Files/Date.hpp"
#include "Platform/Files/JsonFwd.hpp"
#include "Platform/Files/Uuid.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// One sub-agent an agent session started, as its hook reported it.
struct AgentLineageRecord {
    static constexpr std::string_view subagentKind = "subagent";

    platform::Uuid id;
    std::string kind{subagentKind};
    std::optional<std::string> platform;
    std::optional<std::string> sessionID;
    std::optional<std::string> agentID;
    std::optional<std::string> agentType;
    std::optional<std::string> workingDirectory;
    std::optional<platform::Date> startedAt;
    std::optional<platform::Date> endedAt;
    platform::Date expiresAt;

    // Texts cleaned as an agent's identifiers are; a kind that is blank or
    // holds a control character is "subagent".
    static AgentLineageRecord sanitized(AgentLineageRecord raw);

    platform::json::Json toJson() const;
    static AgentLineageRecord fromJson(const platform::json::Json& json);
    bool operator==(const AgentLineageRecord&) const = default;
};

// The lineage journal: read whole, compacted (unexpired sub-agents, one
// record per sub-agent, newest 500) and rewritten at every append, under
// an exclusive lock of its lock file for reads too.
class AgentLineageStore {
public:
    static constexpr double recordLifetime = 86'400;
    static constexpr std::size_t maximumRecordCount = 500;
    using Clock = std::function<platform::Date()>;

    explicit AgentLineageStore(std::filesystem::path fileURL, Clock now = nullptr);

    const std::filesystem::path& fileURL() const noexcept { return fileURL_; }
    std::vector<AgentLineageRecord> load() const;
    void append(const AgentLineageRecord& record) const;
    // The records appended in order with one rewrite.
    void appendAll(const std::vector<AgentLineageRecord>& records) const;

    static std::vector<AgentLineageRecord> compacted(const std::vector<AgentLineageRecord>& records,
                                                     platform::Date now);

private:
    std::vector<AgentLineageRecord> read() const;
    bool tightensFolder() const;
    std::filesystem::path fileURL_;
    Clock now_;
};

// QUORVEL_HOOK_LINEAGE_PATH when it names a journal we may write (an
// absolute path ending in ".jsonl", missing or a regular file that is no
// symbolic link, in a folder of the user's own), else the folder
// "AgentRuntimeContext" of the application-support folder.
std::filesystem::path agentLineageJournalURL();
std::filesystem::path agentLineageJournalURL(const std::optional<std::string>& overridePath);

} // namespace quorvel
