#pragma once

#include "KeysteadUI/AuditLog/Models/AuditLogEntries.hpp"
#include "KeysteadUI/Kit/Models/DesignSystem.hpp"

#include "Platform/Files/Date.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// How many of the newest entries the viewer's list shows: a page after a
// load, a page more for each "Load Older Entries".
struct AuditLogPresentationState {
    std::int64_t pageSize = 100;
    std::int64_t visibleCount = 0;

    void afterLoad(std::int64_t count);
    void loadOlder(std::int64_t count);
    void afterClear();
    std::int64_t remaining(std::int64_t count) const;
    // Positions in the oldest-first list, newest first.
    std::vector<std::size_t> visiblePositions(std::int64_t count) const;

    friend bool operator==(const AuditLogPresentationState&, const AuditLogPresentationState&) = default;
};

// What one row shows; every text that came from the log is already made
// safe to show.
struct AuditRowContent {
    std::string symbol;
    ColorToken tint = ColorToken::textSecondary;
    std::string title;
    // Who asked, followed on screen by a middle dot.
    std::optional<std::string> who;
    // The item's name, or its identifier cut to eight characters.
    std::optional<std::string> what;
    bool whatIsIdentifier = false;
    std::string relativeTime;
    std::string approvalLabel;
    ColorToken approvalTint = ColorToken::textSecondary;
};
AuditRowContent auditRowContent(const AuditEntryInfo& entry, platform::Date now);

struct AuditDetailRow {
    std::string label;
    std::string value;
    bool monospaced = false;
    bool dividerBefore = false;
};
struct AuditDetailSection {
    std::string title;
    std::vector<AuditDetailRow> rows;
    // A line under the last row: a lone target host keeps the divider that
    // follows it.
    bool endsWithDivider = false;
};
// The detail sheet's sections, in order, with every field the viewer keeps.
std::vector<AuditDetailSection> auditDetailSections(const AuditEntryInfo& entry);
// "name (PID pid, path)", or "name (PID pid)" without a path.
std::string auditProcessDescription(const SSHAgentProcessRef& process);
// The ancestry's names from the last to the first, joined by " -> ".
std::string auditParentChain(const std::vector<SSHAgentProcessRef>& ancestry);
// The long date and the time to the second, in the desktop's locale.
std::string auditDetailTimestamp(platform::Date date);

// What the check of the log's hash chain answered, as `quorvel audit
// verify` asks the bridge.
struct AuditChainCheck {
    enum class State { checking, intact, altered, unknown };
    State state = State::checking;
    // Why it could not be checked (unknown).
    std::optional<std::string> reason = std::nullopt;

    friend bool operator==(const AuditChainCheck&, const AuditChainCheck&) = default;
};

// The summary's shield and line for a chain check: a check mark only over a
// chain that verified.
struct AuditChainSummary {
    std::string symbol;
    ColorToken tint = ColorToken::textSecondary;
    std::string text;

    friend bool operator==(const AuditChainSummary&, const AuditChainSummary&) = default;
};
AuditChainSummary auditChainSummary(const AuditChainCheck& check);

// The viewer's state: whole log or one item, loading, failed, list or empty.
class AuditLogScreenModel {
public:
    explicit AuditLogScreenModel(std::optional<AuditLogItemFilter> filter = std::nullopt);

    const std::vector<AuditEntryInfo>& entries() const noexcept { return entries_; }
    bool isLoading() const noexcept { return isLoading_; }
    const std::optional<std::string>& loadError() const noexcept { return loadError_; }
    const AuditLogPresentationState& presentation() const noexcept { return presentation_; }

    void beginLoad();
    // A failure keeps the entries of the last successful load behind it.
    void finishLoad(AuditLogLoad load);
    void loadOlderEntries();
    void cleared();
    // The chain is checked anew with every load.
    void finishVerification(AuditChainCheck check) { chain_ = std::move(check); }
    const AuditChainCheck& chainCheck() const noexcept { return chain_; }

    bool headerShown() const noexcept { return !isLoading_; }
    bool refreshEnabled() const noexcept { return !isLoading_; }
    bool showsClearLog() const noexcept { return !filter_.has_value(); }
    bool clearLogEnabled() const noexcept { return !isLoading_ && !entries_.empty(); }
    std::int64_t remaining() const;
    std::vector<std::size_t> visiblePositions() const;

    // The item's name, else the first eight characters of its identifier.
    std::string itemLabel() const;
    std::optional<std::string> filterLine() const;
    std::string summaryTitle() const;
    std::optional<std::string> dateRange() const;
    std::string emptyMessage() const;
    std::string remainingText() const;
    std::string clearConfirmationMessage() const;

private:
    std::optional<AuditLogItemFilter> filter_;
    std::vector<AuditEntryInfo> entries_;
    bool isLoading_ = true;
    std::optional<std::string> loadError_;
    AuditLogPresentationState presentation_;
    AuditChainCheck chain_;
};

} // namespace quorvel
