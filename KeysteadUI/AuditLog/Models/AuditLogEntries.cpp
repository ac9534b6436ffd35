#include "KeysteadUI/AuditLog/Models/AuditLogEntries.hpp"

#include "Platform/Files/Json.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <set>
#include <sys/file.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace quorvel {

namespace audit_log_entries {

std::string readFailure(const std::filesystem::path& file, int error) {
    return "The audit log " + file.string() + " could not be read: " + std::generic_category().message(error);
}

char asciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Decodes a block of lines on as many threads as the bridge's own check of
// the log uses: the decoding, not the reading, is what a long log spends its
// time on.
std::vector<std::optional<AuditEntryInfo>> decodeBlock(const std::vector<std::string_view>& lines) {
    constexpr std::size_t linesPerThread = 512;
    constexpr std::size_t maximumThreads = 8;
    std::vector<std::optional<AuditEntryInfo>> decoded(lines.size());
    const std::size_t workers = std::clamp<std::size_t>(
        std::min<std::size_t>(std::thread::hardware_concurrency(), lines.size() / linesPerThread), 1,
        maximumThreads);
    const std::size_t share = (lines.size() + workers - 1) / workers;
    const auto decodeRange = [&](std::size_t begin, std::size_t end) {
        for (std::size_t index = begin; index < end; ++index) {
            decoded[index] = decodeAuditEntry(lines[index]);
        }
    };
    std::vector<std::jthread> threads;
    for (std::size_t worker = 1; worker < workers; ++worker) {
        const auto begin = std::min(lines.size(), worker * share);
        const auto end = std::min(lines.size(), begin + share);
        threads.emplace_back(decodeRange, begin, end);
    }
    decodeRange(0, std::min(lines.size(), share));
    return decoded;
}

} // namespace audit_log_entries

AuditCallerInfo::AuditCallerInfo(const CallerIdentity& identity)
    : pid(identity.pid), processName(identity.processName), bundleIdentifier(identity.bundleIdentifier) {
    if (identity.parentProcess) {
        parentProcess = AuditParentProcessInfo{.pid = identity.parentProcess->pid,
                                               .processName = identity.parentProcess->processName,
                                               .bundleIdentifier = identity.parentProcess->bundleIdentifier};
    }
}

AuditRecordInfo::AuditRecordInfo(const BridgeAuditRecord& record)
    : command(record.command), itemId(record.itemId), itemName(record.itemName),
      approvedBy(record.approvedBy), timestamp(record.timestamp),
      sshAgent(record.sshAgent ? std::make_shared<const SSHAgentAuditInfo>(*record.sshAgent) : nullptr),
      agentJITGrantID(record.agentJITGrantID) {
    if (record.caller) {
        caller = AuditCallerInfo(*record.caller);
    }
}

std::optional<AuditEntryInfo> decodeAuditEntry(std::string_view line) {
    namespace json = platform::json;
    // Only the fields the app shows are read: the bridge writes many more,
    // and a line whose other parts this build does not know still shows.
    const auto int32 = [](const Json& object, std::string_view key) {
        const auto value = json::requireInt64(object, key);
        if (value < std::numeric_limits<std::int32_t>::min() ||
            value > std::numeric_limits<std::int32_t>::max()) {
            throw json::JsonError(std::string(key), "out of the 32-bit range");
        }
        return static_cast<std::int32_t>(value);
    };
    const auto parent = [&](const Json& object) {
        AuditParentProcessInfo process;
        process.pid = int32(object, "pid");
        process.processName = json::requireString(object, "processName");
        process.bundleIdentifier = json::optionalString(object, "bundleIdentifier");
        return process;
    };
    const auto processRef = [&](const Json& object) {
        return SSHAgentProcessRef{.pid = int32(object, "pid"),
                                  .name = json::requireString(object, "name"),
                                  .path = json::optionalString(object, "path")};
    };
    try {
        const auto value = json::parse(line);
        json::requireObject(value, "entry");
        AuditEntryInfo entry;
        entry.version = json::requireInt64(value, "version");
        const Json& record = json::requireObjectMember(value, "record");
        const auto command = bridgeRequestTypeFromRawValue(json::requireString(record, "command"));
        if (!command) {
            return std::nullopt;
        }
        entry.record.command = *command;
        entry.record.itemId = json::requireString(record, "itemId");
        entry.record.itemName = json::optionalString(record, "itemName");
        entry.record.approvedBy = json::requireString(record, "approvedBy");
        entry.record.timestamp = json::requireISO8601Date(record, "timestamp");
        if (const Json* caller = json::optionalObjectMember(record, "caller")) {
            AuditCallerInfo identity;
            identity.pid = int32(*caller, "pid");
            identity.processName = json::requireString(*caller, "processName");
            identity.bundleIdentifier = json::optionalString(*caller, "bundleIdentifier");
            if (const Json* parentProcess = json::optionalObjectMember(*caller, "parentProcess")) {
                identity.parentProcess = parent(*parentProcess);
            }
            entry.record.caller = std::move(identity);
        }
        if (const Json* agent = json::optionalObjectMember(record, "sshAgent")) {
            SSHAgentAuditInfo info;
            if (const Json* peer = json::optionalObjectMember(*agent, "peer")) {
                info.peer = processRef(*peer);
            }
            if (const Json* instigator = json::optionalObjectMember(*agent, "instigator")) {
                info.instigator = processRef(*instigator);
            }
            for (const Json& process : json::requireArray(*agent, "ancestry")) {
                json::requireObject(process, "ancestry");
                info.ancestry.push_back(processRef(process));
            }
            info.targetHost = json::optionalString(*agent, "targetHost");
            entry.record.sshAgent = std::make_shared<const SSHAgentAuditInfo>(std::move(info));
        }
        entry.record.agentJITGrantID = json::optionalUuid(record, "agentJITGrantID");
        entry.previousHash = json::optionalString(value, "previousHash");
        entry.entryHash = json::requireString(value, "entryHash");
        return entry;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<std::filesystem::path> vaultAuditLogLocations(const std::filesystem::path& protectedFolder,
                                                          const std::filesystem::path& dataFolder,
                                                          const std::filesystem::path& homeFolder) {
    constexpr std::string_view fileName = "bridge_audit.log";
    const std::vector<std::filesystem::path> candidates{protectedFolder / fileName, dataFolder / fileName,
                                                        homeFolder / ".local" / "share" / "Quorvel" /
                                                            fileName};
    std::vector<std::filesystem::path> locations;
    std::set<std::filesystem::path> seen;
    for (const auto& candidate : candidates) {
        if (candidate.empty() || candidate.filename() != fileName || !candidate.has_parent_path() ||
            candidate.parent_path().empty() || candidate.parent_path() == candidate.root_path()) {
            continue;
        }
        std::error_code error;
        auto resolved = std::filesystem::weakly_canonical(candidate, error);
        if (error) {
            resolved = candidate.lexically_normal();
        }
        if (seen.insert(resolved).second) {
            locations.push_back(candidate);
        }
    }
    return locations;
}

AuditFileRead readAuditLogBlocks(const std::filesystem::path& file,
                                 const std::function<void(const std::vector<std::string_view>& lines)>& take,
                                 const std::atomic<bool>* cancelled) {
    AuditFileRead result;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT && errno != ENOTDIR) {
            result.failure = audit_log_entries::readFailure(file, errno);
        }
        return result;
    }
    // Lines are handed over where they lie in the buffer; only the start of
    // a line cut by the end of a read is moved, to the buffer's front.
    constexpr std::size_t readBytes = 4 * 1024 * 1024;
    const auto buffer = std::make_unique_for_overwrite<char[]>(maximumAuditLineBytes + readBytes);
    std::size_t carried = 0;
    bool overlong = false;
    std::vector<std::string_view> lines;
    while (true) {
        if (cancelled != nullptr && cancelled->load(std::memory_order_relaxed)) {
            ::close(fd);
            result.cancelled = true;
            return result;
        }
        const auto got = ::read(fd, buffer.get() + carried, readBytes);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            result.failure = audit_log_entries::readFailure(file, errno);
            ::close(fd);
            return result;
        }
        if (got == 0) {
            break;
        }
        const std::string_view data(buffer.get(), carried + static_cast<std::size_t>(got));
        lines.clear();
        std::size_t start = 0;
        for (auto end = data.find('\n'); end != std::string_view::npos; end = data.find('\n', start)) {
            const auto line = data.substr(start, end - start);
            if (!overlong && !line.empty() && line.size() <= maximumAuditLineBytes) {
                lines.push_back(line);
            }
            overlong = false;
            start = end + 1;
        }
        if (!lines.empty()) {
            take(lines);
        }
        const auto rest = data.size() - start;
        if (overlong || rest > maximumAuditLineBytes) {
            overlong = true;
            carried = 0;
        } else {
            std::memmove(buffer.get(), buffer.get() + start, rest);
            carried = rest;
        }
    }
    ::close(fd);
    if (!overlong && carried > 0) {
        take({std::string_view(buffer.get(), carried)});
    }
    return result;
}

AuditFileRead readAuditLogLines(const std::filesystem::path& file,
                                const std::function<void(std::string_view line)>& take,
                                const std::atomic<bool>* cancelled) {
    return readAuditLogBlocks(
        file,
        [&](const std::vector<std::string_view>& lines) {
            for (const auto line : lines) {
                take(line);
            }
        },
        cancelled);
}

AuditLogLoad loadAuditEntries(const std::vector<std::filesystem::path>& files,
                              const std::atomic<bool>* cancelled) {
    AuditLogLoad load;
    std::optional<std::string> firstFailure;
    std::set<std::string, std::less<>> earlierHashes;
    // Entries are kept in their decoded blocks and moved once into the
    // result: an entry's move may throw, so a growing vector would copy them.
    std::vector<std::vector<std::optional<AuditEntryInfo>>> blocks;
    std::size_t taken = 0;
    for (std::size_t fileIndex = 0; fileIndex < files.size(); ++fileIndex) {
        const auto& file = files[fileIndex];
        const auto firstBlockOfFile = blocks.size();
        const auto read = readAuditLogBlocks(
            file,
            [&](const std::vector<std::string_view>& lines) {
                auto decoded = audit_log_entries::decodeBlock(lines);
                for (auto& entry : decoded) {
                    if (entry && earlierHashes.contains(entry->entryHash)) {
                        entry.reset();
                    }
                    taken += entry ? 1 : 0;
                }
                blocks.push_back(std::move(decoded));
            },
            cancelled);
        if (read.cancelled) {
            return AuditLogLoad{.entries = {}, .failure = std::nullopt, .cancelled = true};
        }
        if (read.failure && !firstFailure) {
            firstFailure = read.failure;
        }
        // Only later files are checked against what was taken.
        if (fileIndex + 1 < files.size()) {
            for (auto block = firstBlockOfFile; block < blocks.size(); ++block) {
                for (const auto& entry : blocks[block]) {
                    if (entry) {
                        earlierHashes.insert(entry->entryHash);
                    }
                }
            }
        }
    }
    if (taken == 0 && firstFailure) {
        load.failure = firstFailure;
        return load;
    }
    load.entries.reserve(taken);
    for (auto& block : blocks) {
        for (auto& entry : block) {
            if (entry) {
                load.entries.push_back(std::move(*entry));
            }
        }
        block = {};
    }
    // The bridge appends in time order, so the log is nearly always sorted
    // already; otherwise positions are sorted, not the large entries.
    const auto earlier = [](const AuditEntryInfo& a, const AuditEntryInfo& b) {
        return a.record.timestamp < b.record.timestamp;
    };
    if (!std::is_sorted(load.entries.begin(), load.entries.end(), earlier)) {
        std::vector<std::size_t> order(load.entries.size());
        for (std::size_t index = 0; index < order.size(); ++index) {
            order[index] = index;
        }
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return earlier(load.entries[a], load.entries[b]);
        });
        std::vector<AuditEntryInfo> sorted;
        sorted.reserve(order.size());
        for (const auto index : order) {
            sorted.push_back(std::move(load.entries[index]));
        }
        load.entries = std::move(sorted);
    }
    return load;
}

bool auditEntryNamesItem(const AuditEntryInfo& entry, std::string_view uppercaseItemID) {
    const auto& id = entry.record.itemId;
    return id.size() == uppercaseItemID.size() &&
           std::equal(id.begin(), id.end(), uppercaseItemID.begin(),
                      [](char a, char b) { return audit_log_entries::asciiUpper(a) == b; });
}

std::vector<AuditEntryInfo> filterAuditEntries(const std::vector<AuditEntryInfo>& entries,
                                               const AuditLogItemFilter& filter) {
    const std::string wanted = filter.itemID.uppercaseString();
    std::vector<AuditEntryInfo> kept;
    for (const auto& entry : entries) {
        if (auditEntryNamesItem(entry, wanted)) {
            kept.push_back(entry);
        }
    }
    return kept;
}

std::optional<std::string> clearAuditLogFiles(const std::vector<std::filesystem::path>& files) {
    using namespace std::chrono_literals;
    std::optional<std::string> firstFailure;
    const auto fail = [&](std::string text) {
        if (!firstFailure) {
            firstFailure = std::move(text);
        }
    };
    for (const auto& file : files) {
        std::error_code error;
        if (!std::filesystem::exists(std::filesystem::symlink_status(file, error))) {
            continue;
        }
        const auto lockPath = std::filesystem::path(file.string() + ".lock");
        const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lock < 0) {
            fail("The audit log's lock " + lockPath.string() +
                 " could not be opened: " + std::generic_category().message(errno));
            continue;
        }
        // The bridge holds the lock only for one append; five seconds is
        // what it waits for the lock itself.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        bool held = false;
        while (!(held = ::flock(lock, LOCK_EX | LOCK_NB) == 0) && (errno == EWOULDBLOCK || errno == EINTR) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        if (!held) {
            fail("The audit log " + file.string() + " is busy; nothing was deleted.");
            ::close(lock);
            continue;
        }
        if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
            fail("The audit log " + file.string() +
                 " could not be deleted: " + std::generic_category().message(errno));
        }
        ::flock(lock, LOCK_UN);
        ::close(lock);
    }
    return firstFailure;
}

} // namespace quorvel
