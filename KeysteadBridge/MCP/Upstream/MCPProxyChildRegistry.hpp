#pragma once

#include "Platform/Files/Date.hpp"
#include "Platform/Files/JsonFwd.hpp"
#include "Platform/Files/Uuid.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <vector>

// The upstream MCP servers that the command-line tool's stdio proxy starts,
// one record per child in a small JSON file per user, so that the app and
// the bridge can end them: children whose proxy has died, and the children
// of an agent JIT grant when the grant is revoked. The app, the bridge and
// any number of proxies share the file; every read and every change holds
// a blocking advisory lock on the file itself, and each change rereads it
// under that lock, so no registration of another process is lost.
//
// Every operation is synchronous and silent: a file that cannot be made or
// read reads as empty, and a change that cannot be written does nothing.
//
// Process identifiers are reused by the kernel. A recorded child is only
// signalled while it still leads its recorded process group and started no
// later than it was recorded; a process that took over its identifier
// since is left alone.
namespace quorvel::MCPProxyChildRegistry {

using platform::json::Json;

struct Record {
    // A random identifier when the proxy registered the child without a
    // grant.
    platform::Uuid grantID;
    std::int32_t processGroupID = 0;
    std::int32_t childProcessID = 0;
    std::int32_t proxyProcessID = 0;
    platform::Date recordedAt{};

    // recordedAt as seconds since 2001-01-01.
    Json toJson() const;
    // Throws JsonError unless every key is there with its type.
    static Record fromJson(const Json& value);

    friend bool operator==(const Record&, const Record&) = default;
};

using Liveness = std::function<bool(std::int32_t processID)>;
// Whether the proxy that wrote a record still runs.
using RecordLiveness = std::function<bool(const Record& record)>;

inline constexpr std::string_view fileName = "mcp-proxy-children.json";
// How often a kill sequence looks whether the group has gone.
inline constexpr double pollInterval = 0.05;

// In the product's application-support folder. Without one it is the empty
// path, on which every operation does nothing: in the temporary folder,
// which every user shares, anyone could plant records there that name our
// own process groups.
std::filesystem::path defaultFileURL();

// As stored; empty when the file cannot be read or does not decode whole.
std::vector<Record> records(const std::filesystem::path& file);

// Records one child under each grant (a fresh random identifier when none
// is given), replacing the records of the same group or grants. Nothing
// when any identifier is below 2.
void registerChild(const std::set<platform::Uuid>& grantIDs, std::int32_t processGroupID,
                   std::int32_t childProcessID, std::int32_t proxyProcessID,
                   const std::filesystem::path& file, platform::Date recordedAt);
void removeRecords(const std::set<platform::Uuid>& grantIDs, const std::filesystem::path& file);
void removeRecords(std::int32_t processGroupID, const std::filesystem::path& file);

// Ends the grant's children (SIGTERM to each group, SIGKILL once the grace
// period has passed while the group lives on) and removes their records,
// signalled or not. The lock is not held while waiting.
void terminateChildren(const platform::Uuid& grantID, const std::filesystem::path& file, double gracePeriod);
// Ends the children whose proxy `isProxyAlive` reports gone and removes
// their records; the others stay.
void reapOrphanedChildren(const std::filesystem::path& file, const Liveness& isProxyAlive,
                          double gracePeriod);
void reapOrphanedChildren(const std::filesystem::path& file, const RecordLiveness& isProxyAlive,
                          double gracePeriod);

// The kill sequence for one recorded child, only while the child still leads
// the group.
void terminateProcessGroup(std::int32_t childProcessID, std::int32_t processGroupID, double gracePeriod);
// The kill sequence for a group, without looking at its members.
void terminateProcessGroup(std::int32_t processGroupID, double gracePeriod);

// Signal 0 reaches the process, or is refused only for lack of permission.
bool isProcessAlive(std::int32_t processID);
// The record's proxy runs: its process is alive and started no later than
// the record was written, so not a later process that took over its
// identifier.
bool isRecordedProxyAlive(const Record& record);

} // namespace quorvel::MCPProxyChildRegistry
