#include "KeysteadUI/AuditLog/Models/AuditLogEntries.hpp"

#include "Platform/Files/Json.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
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

// Decodes a block of lines on a few threads: the decoding, not the
// reading, is what a long log spends its time on.
std::vector<std::optional<AuditEntryInfo>> decodeBlock(const std::vector<std::string>& lines) {
    std::vector<std::optional<AuditEntryInfo>> decoded(lines.size());
    const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
    const std::size_t share = (lines.size() + workers - 1) / workers;
    const auto decodeRange = [&](std::size_t begin, std::size_t end) {
        for (std::size_t index = begin; index < end; ++index) {
            decoded[index] = decodeAuditEntry(lines[index]);
        }
    };
    if (workers == 1 || lines.size() < 256) {
        decodeRange(0, lines.size());
        return decoded;
    }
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

std::optional<AuditEntryInfo> decodeAuditEntry(std::string_view line) {
    try {
        const auto value = platform::json::parse(line);
        platform::json::requireObject(value, "entry");
        AuditEntryInfo entry;
        entry.version = platform::json::requireInt64(value, "version");
        entry.record = BridgeAuditRecord::fromJson(platform::json::requireObjectMember(value, "record"));
        entry.previousHash = platform::json::optionalString(value, "previousHash");
        entry.entryHash = platform::json::requireString(value, "entryHash");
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

AuditFileRead readAuditLogLines(const std::filesystem::path& file,
                                const std::function<void(std::string_view line)>& take,
                                const std::atomic<bool>* cancelled) {
    AuditFileRead result;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT && errno != ENOTDIR) {
            result.failure = audit_log_entries::readFailure(file, errno);
        }
        return result;
    }
    std::string line;
    bool overlong = false;
    const auto finishLine = [&] {
        if (!overlong && !line.empty()) {
            take(line);
        }
        line.clear();
        overlong = false;
    };
    std::vector<char> buffer(256 * 1024);
    while (true) {
        if (cancelled != nullptr && cancelled->load(std::memory_order_relaxed)) {
            ::close(fd);
            result.cancelled = true;
            return result;
        }
        const auto got = ::read(fd, buffer.data(), buffer.size());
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
        std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
        while (!chunk.empty()) {
            const auto end = chunk.find('\n');
            const auto segment = chunk.substr(0, end);
            if (!overlong) {
                if (line.size() + segment.size() > maximumAuditLineBytes) {
                    overlong = true;
                    line.clear();
                } else {
                    line.append(segment);
                }
            }
            if (end == std::string_view::npos) {
                break;
            }
            finishLine();
            chunk.remove_prefix(end + 1);
        }
    }
    ::close(fd);
    finishLine();
    return result;
}

AuditLogLoad loadAuditEntries(const std::vector<std::filesystem::path>& files,
                              const std::atomic<bool>* cancelled) {
    constexpr std::size_t blockLines = 8192;
    AuditLogLoad load;
    std::optional<std::string> firstFailure;
    std::set<std::string, std::less<>> earlierHashes;
    for (const auto& file : files) {
        const auto fromEarlierFiles = load.entries.size();
        std::vector<std::string> block;
        const auto flush = [&] {
            for (auto& entry : audit_log_entries::decodeBlock(block)) {
                if (entry && !earlierHashes.contains(entry->entryHash)) {
                    load.entries.push_back(std::move(*entry));
                }
            }
            block.clear();
        };
        const auto read = readAuditLogLines(
            file,
            [&](std::string_view line) {
                block.emplace_back(line);
                if (block.size() == blockLines) {
                    flush();
                }
            },
            cancelled);
        if (read.cancelled) {
            return AuditLogLoad{.entries = {}, .failure = std::nullopt, .cancelled = true};
        }
        flush();
        if (read.failure && !firstFailure) {
            firstFailure = read.failure;
        }
        for (auto index = fromEarlierFiles; index < load.entries.size(); ++index) {
            earlierHashes.insert(load.entries[index].entryHash);
        }
    }
    if (load.entries.empty() && firstFailure) {
        load.failure = firstFailure;
        return load;
    }
    std::stable_sort(load.entries.begin(), load.entries.end(),
                     [](const AuditEntryInfo& a, const AuditEntryInfo& b) {
                         return a.record.timestamp < b.record.timestamp;
                     });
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
