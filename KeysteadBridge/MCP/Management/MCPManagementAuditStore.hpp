#pragma once

#include "KeysteadBridge/MCP/Management/MCPAuditEvents.hpp"
#include "Platform/Files/Date.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// The bounded JSON-lines history of MCP management changes: a header line,
// then one event per line, oldest first. Events are handed in and out in
// the form the audit log carries (recordedAt as seconds since 2001-01-01);
// the file holds them with ISO-8601 whole-second dates. Every writer takes
// the companion lock file, so appends of several processes serialise; a
// reader relies on the file being replaced whole.
namespace quorvel {

struct MCPManagementAuditSnapshot {
    std::vector<MCPManagementAuditEvent> events;
    // Something was cut (size, count or age), so the history is incomplete.
    bool retentionLimited = false;
};

// Where the operation store writes management events.
class MCPManagementAuditing {
public:
    virtual ~MCPManagementAuditing() = default;
    virtual void record(const MCPManagementAuditEvent& event) = 0;
};

class MCPManagementAuditStore final : public MCPManagementAuditing {
public:
    static constexpr std::size_t standardMaximumBytes = 1'048'576;
    static constexpr std::size_t standardMaximumEvents = 2000;
    static constexpr double standardRetentionSeconds = 2'592'000;
    static constexpr std::size_t headerReserve = 128;
    static constexpr std::string_view fileName = "mcp-manager-audit.jsonl";

    using Clock = std::function<platform::Date()>;

    // Bounds are clamped: 1024 to 1 MiB, 1 to 2000 events, at least 1 s.
    MCPManagementAuditStore(std::filesystem::path fileURL, std::size_t maximumBytes = standardMaximumBytes,
                            std::size_t maximumEvents = standardMaximumEvents,
                            double retentionInterval = standardRetentionSeconds, Clock clock = {});

    // In the application-support folder. There is no fallback folder: with
    // no home to put it in, throws MCPManagementError auditUnavailable.
    static std::filesystem::path defaultFileURL();
    // The store the bridge and the app both use.
    static MCPManagementAuditStore standard();

    const std::filesystem::path& fileURL() const noexcept { return fileURL_; }
    std::filesystem::path lockFileURL() const;
    std::size_t maximumBytes() const noexcept { return maximumBytes_; }
    std::size_t maximumEvents() const noexcept { return maximumEvents_; }
    double retentionInterval() const noexcept { return retentionInterval_; }

    // Throws MCPManagementError auditUnavailable (lock not had within 2 s, a
    // torn journal, an event too large), a file-system error or a decoding
    // error; nothing is written on failure.
    void append(const MCPManagementAuditEvent& event);
    void record(const MCPManagementAuditEvent& event) override { append(event); }
    // Takes no lock.
    MCPManagementAuditSnapshot readMCPManagementAuditEvents() const;

    // One journal line of an event (no line feed) and back.
    static std::string encodeLine(const MCPManagementAuditEvent& event);
    static MCPManagementAuditEvent decodeLine(std::string_view line);

private:
    struct JournalLine {
        MCPManagementAuditEvent event;
        std::string text;
    };
    struct Journal {
        std::vector<JournalLine> lines;
        bool retentionLimited = false;
    };
    Journal readJournal() const;

    std::filesystem::path fileURL_;
    std::size_t maximumBytes_;
    std::size_t maximumEvents_;
    double retentionInterval_;
    Clock clock_;
    std::mutex lock_;
};

} // namespace quorvel
