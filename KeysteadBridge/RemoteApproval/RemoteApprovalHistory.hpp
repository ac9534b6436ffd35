#pragma once

#include "KeysteadBridge/RemoteApproval/RemoteJITApproval.hpp"
#include "KeysteadBridge/SSHJIT/SSHJITGrantValues.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/JsonFwd.hpp"
#include "Platform/Files/Uuid.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A short local log of what the answering device decided on remote
// approval requests, newest first, kept as one JSON array in a file whose
// place and length its creator chooses.
namespace quorvel {

enum class RemoteApprovalHistoryDecision { approved, denied, expired };

std::string_view rawValue(RemoteApprovalHistoryDecision decision) noexcept;
std::optional<RemoteApprovalHistoryDecision> remoteApprovalHistoryDecision(std::string_view text) noexcept;

struct RemoteApprovalHistoryItem {
    std::string kind;
    std::string name;
    std::optional<std::string> folderPath;

    friend bool operator==(const RemoteApprovalHistoryItem&, const RemoteApprovalHistoryItem&) = default;
};

struct RemoteApprovalSSHHistory {
    platform::Uuid approvalID;
    std::string keyName;
    std::string host;
    std::string username;
    std::optional<std::string> operation;
    std::optional<SSHJITApprovalMode> mode;
    std::optional<std::int64_t> authorizedDurationSeconds;

    friend bool operator==(const RemoteApprovalSSHHistory&, const RemoteApprovalSSHHistory&) = default;
};

struct RemoteApprovalHistoryEntry {
    platform::Uuid id;
    std::optional<platform::Uuid> bridgeRequestID;
    RemoteApprovalHistoryDecision decision = RemoteApprovalHistoryDecision::expired;
    platform::Date respondedAt{};
    std::string macName;
    std::string callerDisplayName;
    std::string workingDirectory;
    std::vector<std::string> capabilities;
    std::string environmentScope;
    std::vector<std::string> folderScopes;
    std::vector<RemoteApprovalHistoryItem> requestedItems;
    std::optional<RemoteApprovalSSHHistory> ssh;

    // Optional keys are left out when absent; dates are seconds since
    // 2001-01-01 as a JSON number, UUIDs upper-case text.
    Json toJson() const;
    // Unknown keys are ignored. Throws platform::json::JsonError.
    static RemoteApprovalHistoryEntry fromJson(const Json& object);

    friend bool operator==(const RemoteApprovalHistoryEntry&, const RemoteApprovalHistoryEntry&) = default;
};

class RemoteApprovalHistoryStoring {
public:
    virtual ~RemoteApprovalHistoryStoring() = default;
    virtual std::vector<RemoteApprovalHistoryEntry> load() const = 0;
    virtual std::vector<RemoteApprovalHistoryEntry> record(const RemoteApprovalHistoryEntry& entry) = 0;
};

class RemoteApprovalHistoryStore final : public RemoteApprovalHistoryStoring {
public:
    // No file work here.
    RemoteApprovalHistoryStore(std::filesystem::path file, std::size_t maximumEntryCount)
        : file_(std::move(file)), maximumEntryCount_(maximumEntryCount) {}

    // Newest first; empty when there is no file. Throws
    // std::system_error for a file that cannot be read and
    // platform::json::JsonError for one that is not a history.
    std::vector<RemoteApprovalHistoryEntry> load() const override;
    // Puts the entry first and keeps the newest `maximumEntryCount`, written
    // whole (0600, its folder made 0700) under a lock that other processes
    // recording into the same file take too, so no entry is lost between
    // them. A failure, an unreadable file included, leaves the file as it
    // was.
    std::vector<RemoteApprovalHistoryEntry> record(const RemoteApprovalHistoryEntry& entry) override;

    const std::filesystem::path& file() const noexcept { return file_; }

private:
    std::filesystem::path file_;
    std::size_t maximumEntryCount_;
};

struct RemoteApprovalHistoryMetadataResolver {
    // The items of all the requests, in order of first appearance, each
    // (kind, identifier) once. Never fails.
    static std::vector<RemoteApprovalHistoryItem>
    historyItems(const std::vector<RemoteJITApprovalRequest>& requests);
};

} // namespace quorvel
