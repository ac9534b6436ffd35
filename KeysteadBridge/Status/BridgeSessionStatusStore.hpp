#pragma once

#include "KeysteadBridge/AccessCenter/AccessCenterActivityNotifier.hpp"
#include "KeysteadBridge/Agent/AgentJITGrantItemReference.hpp"
#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Records/EnvironmentAccessScope.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/FileVersion.hpp"
#include "Platform/Files/PathWatch.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The process that opened a CLI session.
struct BridgeSessionOrigin {
    std::int32_t processIdentifier = 0;
    std::string processName;
    std::optional<std::string> bundleIdentifier;

    Json toJson() const;
    static BridgeSessionOrigin fromJson(const Json& value);

    friend bool operator==(const BridgeSessionOrigin&, const BridgeSessionOrigin&) = default;
};

// One live CLI session as other processes see it; at most one per scope.
struct BridgeSessionStatusRecord {
    // The session scope, or BridgeSessionStatusStore::unscopedScope.
    std::string scope;
    std::optional<platform::Date> createdAt;
    platform::Date expiresAt{};
    std::optional<std::string> workingDirectory;
    std::optional<BridgeSessionOrigin> origin;
    std::optional<std::vector<AgentJITGrantItemReference>> requestedItems;
    std::optional<std::vector<AgentJITCapability>> capabilities;
    std::optional<EnvironmentAccessScope> environmentScope;
    // Who or what approved the session.
    std::optional<std::string> approvedBy;

    // Live strictly before its expiry.
    bool isLive(platform::Date now) const noexcept { return expiresAt > now; }

    Json toJson() const;
    static BridgeSessionStatusRecord fromJson(const Json& value);

    friend bool operator==(const BridgeSessionStatusRecord&, const BridgeSessionStatusRecord&) = default;
};

// The whole status file.
struct BridgeSessionStatusSnapshot {
    // The bridge process that last wrote the file, and so owns it.
    std::int32_t bridgePID = 0;
    std::vector<BridgeSessionStatusRecord> sessions;
    platform::Date updatedAt{};

    Json toJson() const;
    static BridgeSessionStatusSnapshot fromJson(const Json& value);

    friend bool operator==(const BridgeSessionStatusSnapshot&, const BridgeSessionStatusSnapshot&) = default;
};

// The file through which the bridge shows its live CLI sessions to other
// processes and checks that a session still belongs to the bridge process
// that answers. The file belongs to the bridge process that last recorded a
// session in it; a bridge recording into another's file starts it afresh.
//
// Readers never report errors: a missing, unreadable, oversized, empty or
// undecodable file holds no sessions. Writers replace the file atomically
// (mode 0600, since it names scopes, folders and items) and take an advisory
// lock around read-modify-write, so bridge processes do not lose each
// other's changes. Every successful write or deletion announces activity to
// the Access Center.
class BridgeSessionStatusStore {
public:
    static constexpr std::string_view unscopedScope = "__unscoped__";
    static constexpr std::string_view fileName = "cli-session-status.json";
    // A status file lists a handful of sessions; anything far larger is not
    // ours and is not read.
    static constexpr std::size_t maximumFileSize = 4 * 1024 * 1024;
    // How long a writer waits for another process's read-modify-write.
    static constexpr std::chrono::milliseconds lockTimeout{5000};

    // What the opening request told about a session; all optional.
    struct SessionDetails {
        std::optional<std::string> workingDirectory;
        std::optional<BridgeSessionOrigin> origin;
        std::optional<std::vector<AgentJITGrantItemReference>> requestedItems;
        std::optional<std::vector<AgentJITCapability>> capabilities;
        std::optional<EnvironmentAccessScope> environmentScope;
        std::optional<std::string> approvedBy;
    };

    BridgeSessionStatusStore(const AccessCenterActivityNotifier& notifier, const platform::Clock& clock)
        : notifier_(notifier), clock_(clock) {}

    // ~/.quorvel/cli-session-status.json; under the test host a file of this
    // process's own in the "quorvel-tests" folder of the temporary folder.
    static std::filesystem::path defaultFileURL();

    // Lists the session as the last record of the file, replacing any record
    // of its scope and dropping expired ones; a file of another bridge
    // process is started afresh. Throws std::filesystem::filesystem_error
    // when the folder, the lock or the write fails; the old file then stays.
    void record(std::string_view scope, platform::Date expiresAt, std::int32_t bridgePID,
                const std::filesystem::path& fileURL, platform::Date now,
                const SessionDetails& details = {}) const;

    // Removes the records of `scope`, keeping the rest (expired ones too)
    // whoever owns the file; deletes the file when none remain. False when
    // there was nothing to remove. Never fails.
    bool removeSessions(std::string_view scope, const std::filesystem::path& fileURL) const;

    // Whether the file, written by `bridgePID`, lists a live record of
    // `scope`.
    static bool liveSessions(std::string_view scope, const std::filesystem::path& fileURL,
                             std::int32_t bridgePID, platform::Date now);

    // The live records in live order (the one ending last first, equal
    // expiries by scope), provided the process that wrote the file still
    // exists (a process of another user counts); otherwise none.
    static std::vector<BridgeSessionStatusRecord> sessions(const std::filesystem::path& fileURL,
                                                           platform::Date now);
    static std::vector<BridgeSessionStatusRecord>
    sessions(const std::filesystem::path& fileURL, platform::Date now,
             const std::function<bool(std::int32_t)>& isBridgeAlive);

    static std::optional<BridgeSessionStatusSnapshot> readSnapshot(const std::filesystem::path& fileURL);

    // Creates missing folders (0700), writes the file atomically, then
    // announces the change. Throws std::filesystem::filesystem_error.
    void write(const BridgeSessionStatusSnapshot& snapshot, const std::filesystem::path& fileURL) const;

    // Deletes the file and announces that; does nothing more when there is
    // no file to delete.
    void deleteFile(const std::filesystem::path& fileURL) const;

private:
    friend class BridgeSessionStatusReader;
    static bool listsLiveSession(const std::optional<BridgeSessionStatusSnapshot>& snapshot,
                                 std::string_view scope, std::int32_t bridgePID, platform::Date now);

    const AccessCenterActivityNotifier& notifier_;
    const platform::Clock& clock_;
};

// BridgeSessionStatusStore::liveSessions for the check every use of a
// session makes: the file is decoded again only when it is no longer the
// one last read, so a change by any process is seen; an unchanged file
// costs one stat, or none while a watch of its path stays quiet. Not safe
// for concurrent use.
class BridgeSessionStatusReader {
public:
    explicit BridgeSessionStatusReader(std::filesystem::path fileURL)
        : fileURL_(std::move(fileURL)), watch_(fileURL_) {}

    bool liveSessions(std::string_view scope, std::int32_t bridgePID, platform::Date now);

private:
    std::filesystem::path fileURL_;
    std::optional<platform::files::FileVersion> version_;
    std::optional<BridgeSessionStatusSnapshot> snapshot_;
    bool settled_ = false;
    platform::files::PathWatch watch_;
    // The last check ended with the file read or found missing.
    bool current_ = false;
};

} // namespace quorvel
