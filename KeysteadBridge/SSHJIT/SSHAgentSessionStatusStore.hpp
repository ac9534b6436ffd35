#pragma once

#include "Platform/Files/Date.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

// ~/.quorvel/ssh-agent-session.json: the SSH agent's live key-use approvals,
// published to the other processes, which withdraw them by removing records
// or the file. No lock: every write replaces the whole file atomically, and
// the later complete write wins.
namespace quorvel {

struct SSHAgentSessionRecord {
    // A session scope, compared as opaque text.
    std::string scope;
    platform::Date expiresAt{};

    friend bool operator==(const SSHAgentSessionRecord&, const SSHAgentSessionRecord&) = default;
};

struct SSHAgentSessionSnapshot {
    // The process that wrote the file.
    std::int32_t agentPID = 0;
    std::vector<SSHAgentSessionRecord> sessions;
    platform::Date updatedAt{};

    friend bool operator==(const SSHAgentSessionSnapshot&, const SSHAgentSessionSnapshot&) = default;
};

struct SSHAgentSessionStatus {
    bool active = false;
    // Records counted, not distinct scopes.
    std::int64_t activeKeyCount = 0;
    std::optional<platform::Date> expiresAt;
    // Computed for one asking scope rather than over all of them.
    bool currentTerminal = false;

    static SSHAgentSessionStatus inactive() { return {}; }

    friend bool operator==(const SSHAgentSessionStatus&, const SSHAgentSessionStatus&) = default;
};

namespace SSHAgentSessionStatusStore {

using Liveness = std::function<bool(std::int32_t processID)>;

std::filesystem::path defaultFileURL();

// None for a missing, unreadable, empty or malformed file.
std::optional<SSHAgentSessionSnapshot> readSnapshot(const std::filesystem::path& file);
// Creates the folder (0700) when missing.
std::error_code write(const SSHAgentSessionSnapshot& snapshot, const std::filesystem::path& file);
// Whether records of exactly this scope were removed; the file goes when
// none remain.
bool removeSessions(const std::string& scope, const std::filesystem::path& file,
                    platform::Date now = platform::systemClock().now());
void clear(const std::filesystem::path& file);

SSHAgentSessionStatus status(const SSHAgentSessionSnapshot& snapshot, platform::Date now,
                             const Liveness& isAlive);
SSHAgentSessionStatus snapshot(const SSHAgentSessionSnapshot& snapshot,
                               const std::optional<std::string>& scope, platform::Date now,
                               const Liveness& isAlive);

// What the app's readers pass: a positive identifier that signal 0 reaches,
// or that exists but belongs to someone else, and that is no zombie: an
// agent that has exited holds no approval, whether or not its parent has
// collected it yet.
bool processIsAlive(std::int32_t processID);

} // namespace SSHAgentSessionStatusStore

} // namespace quorvel
