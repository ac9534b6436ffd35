#pragma once

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// ~/.quorvel/ssh-automation-grants.json: which SSH automation execution lease
// covers signing requests from one session scope or one process tree, until
// when. Several processes rewrite it, so every operation holds a process
// lock and then an exclusive lock on the companion ".lock" file.
//
// The wait for another process's lock is bounded: a program of the user that
// holds the lock must not stall every SSH signature. After lockTimeout an
// operation gives up with its failure rule (the listings answer empty).
namespace quorvel {

struct SSHAutomationGrantRecord {
    platform::Uuid id;
    platform::Uuid leaseID;
    // Trimmed and never empty.
    std::optional<std::string> sessionScope;
    std::optional<std::int32_t> rootProcessID;
    platform::Date createdAt{};
    // Live while later than now.
    platform::Date expiresAt{};

    friend bool operator==(const SSHAutomationGrantRecord&, const SSHAutomationGrantRecord&) = default;
};

namespace SSHAutomationGrantStore {

inline constexpr std::chrono::milliseconds lockTimeout{3000};
inline constexpr std::chrono::milliseconds lockRetryInterval{10};

std::filesystem::path defaultFileURL();
// The data file's path with ".lock" appended.
std::filesystem::path lockFileURL(const std::filesystem::path& file);

// Every grant in file order, expired ones included; empty on any failure.
std::vector<SSHAutomationGrantRecord> records(const std::filesystem::path& file);
// Replaces the live grants of the same scope or root process. Throws
// std::system_error. No program of this system grants here; programs that
// share the file do.
// Test hook: tests write grants as those programs would.
SSHAutomationGrantRecord recordGrant(const platform::Uuid& leaseID,
                                     const std::optional<std::string>& sessionScope,
                                     std::optional<std::int32_t> rootProcessID, platform::Date expiresAt,
                                     const std::filesystem::path& file, platform::Date now);
// The leases of the live grants of that scope or of one of those processes,
// in file order; prunes expired grants. Empty on any failure.
std::vector<platform::Uuid> activeLeaseIDs(const std::optional<std::string>& sessionScope,
                                           const std::vector<std::int32_t>& processIDs, platform::Date now,
                                           const std::filesystem::path& file);
void removeAll(const std::filesystem::path& file);

} // namespace SSHAutomationGrantStore

} // namespace quorvel
