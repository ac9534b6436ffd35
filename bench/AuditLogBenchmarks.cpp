// What the audit log costs per entry: an append through the logger (its
// flock, the checks that the log still ends as the logger left it, the
// HMAC, the write and, with sync, the fsync) beside a raw loop that makes
// the same lines, takes and releases the same lock, reads the log's end
// and appends them, in alternating rounds of one run, and how fast a long
// log verifies. The key comes from memory, so no keychain
// work is counted. Appends wait for the disk: every figure is wall-clock
// time.

#include "KeysteadBridge/Audit/BridgeAuditLogger.hpp"
#include "KeysteadBridge/Audit/BridgeAuditRecord.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/Date.hpp"
#include "Platform/Files/FileIO.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include "AuditLogSamples.hpp"
#include "BenchMain.hpp"
#include "ScratchFolder.hpp"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <sys/inotify.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

using namespace quorvel;
namespace fs = std::filesystem;

constexpr std::int64_t kVerifiedLines = 100'000;

using bench::benchKey;
using bench::sampleRecord;

BridgeAuditLogger makeLogger(const fs::path& file) {
    return BridgeAuditLogger(file, benchKey, nullptr, nullptr);
}

// The records of both appends, built before the clock starts: making a
// record is its caller's work, not the log's.
constexpr std::size_t kDistinctRecords = 1000;

std::vector<BridgeAuditRecord> sampleRecords() {
    std::vector<BridgeAuditRecord> records;
    records.reserve(kDistinctRecords);
    for (std::size_t n = 0; n < kDistinctRecords; ++n) {
        records.push_back(sampleRecord(static_cast<std::int64_t>(n)));
    }
    return records;
}

// The log's own open flags, so that the raw append differs only in what
// the logger adds.
constexpr int kLogOpenFlags = O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOATIME;

// Appends in a round of each side; the side that goes first changes every
// round, so that a change of load or of the disk's pace falls on both.
constexpr std::size_t kRoundWithSync = 16;
constexpr std::size_t kRoundWithoutSync = 512;

// A raw log of the loop below: its descriptors, its end as the loop left
// it and, when it is watched, an inotify watch of its folder's names.
class RawLog {
public:
    RawLog(const fs::path& folder, bool watched) {
        fs::create_directories(folder);
        fd_ = ::open((folder / "raw.log").c_str(), kLogOpenFlags, 0600);
        lockFd_ = ::open((folder / "raw.log.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (watched) {
            watchFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            if (watchFd_ < 0 ||
                ::inotify_add_watch(watchFd_, folder.c_str(),
                                    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                        IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW) < 0) {
                throw std::system_error(errno, std::generic_category(), "cannot watch the raw log's folder");
            }
        }
        if (fd_ < 0 || lockFd_ < 0) {
            throw std::system_error(errno, std::generic_category(), "cannot open the raw log");
        }
        path_ = folder / "raw.log";
    }
    RawLog(const RawLog&) = delete;
    RawLog& operator=(const RawLog&) = delete;
    ~RawLog() {
        for (const int fd : {fd_, lockFd_, watchFd_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    void append(const BridgeAuditRecord& record, platform::crypto::HmacKey& key, bool synchronize) {
        // The watched loop is the floor: it also masks the command lines and
        // caps the caller's texts, as every append must before a line is
        // written (the log holds no secret an argument carried).
        std::optional<BridgeAuditRecord> masked;
        std::optional<BridgeAuditRecord> cut;
        const BridgeAuditRecord* logged = &record;
        if (watchFd_ >= 0) {
            masked = record.maskedForLog();
            logged = masked ? &*masked : &record;
            if (logged->needsCapForLog()) {
                logged = &cut.emplace(logged->cappedForLog());
            }
        }
        BridgeAuditLogger::Entry entry = BridgeAuditLogger::entryLine(*logged, previous_, key);
        if (::flock(lockFd_, LOCK_EX) != 0) {
            throw std::system_error(errno, std::generic_category(), "cannot lock the raw log");
        }
        // Whether the folder's names changed: one read of the watch, which
        // finds nothing.
        if (watchFd_ >= 0) {
            alignas(struct inotify_event) char events[4096];
            if (::read(watchFd_, events, sizeof events) >= 0 || errno != EAGAIN) {
                throw std::runtime_error("the raw log's folder changed");
            }
        }
        // The log's end, and one byte past it, which is there only when
        // another writer added to it.
        readBack_.resize(lastLine_.size() + 1);
        if (!lastLine_.empty() &&
            ::pread(fd_, readBack_.data(), readBack_.size(), static_cast<off_t>(size_ - lastLine_.size())) !=
                static_cast<ssize_t>(lastLine_.size())) {
            throw std::system_error(errno, std::generic_category(), "the raw log's end moved");
        }
        if (platform::files::writeAll(fd_, platform::crypto::bytesOf(entry.line)) ||
            (synchronize && ::fsync(fd_) != 0)) {
            throw std::system_error(errno, std::generic_category(), "cannot append to the raw log");
        }
        ::flock(lockFd_, LOCK_UN);
        size_ += entry.line.size();
        lastLine_ = std::move(entry.line);
        previous_ = std::move(entry.entryHash);
    }

    std::size_t lineBytes() const { return lastLine_.size(); }
    const fs::path& path() const { return path_; }

private:
    int fd_ = -1;
    int lockFd_ = -1;
    int watchFd_ = -1;
    fs::path path_;
    std::uint64_t size_ = 0;
    std::string lastLine_;
    std::vector<char> readBack_;
    std::optional<std::string> previous_;
};

std::string fileText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// The logger's append beside its floor, in alternating rounds of the same
// run: a raw loop that computes the same line (the record's canonical
// encoding and the HMAC chained to the line before), takes the same lock
// between processes on a lock file of its own and releases it, reads the
// log's end back as the append does (the last line and one byte past it)
// and appends the line to a descriptor opened as the logger opens the log,
// with the same sync. What the logger adds is its checks that the files
// are still the ones it left. Both sides chain the same records under the
// same key from an empty file, so their files must end byte for byte the
// same. Items are the logger's appends; "ratio" is the logger's rate over
// the raw loop's, "time_ratio" its inverse, which the targets hold.
// Beside them, the floor those checks leave: the raw loop that also masks
// the record's command lines and caps its caller's texts, as every line
// written must be, and asks, under the lock, a watch of its folder whether
// any name there changed, as the logger must before it trusts that the path
// still names the file it holds open ("watched_raw_us", and the logger's
// time over it, "time_ratio_to_watched_floor").
void AuditAppendBesideRawLine(benchmark::State& state) {
    const bool synchronize = state.range(0) != 0;
    const std::size_t round = synchronize ? kRoundWithSync : kRoundWithoutSync;
    const std::vector<BridgeAuditRecord> records = sampleRecords();
    bench::ScratchFolder folder;
    BridgeAuditLogger logger = makeLogger(folder.path() / "audit" / BridgeAuditLogger::fileName);
    RawLog raw(folder.path() / "raw", false);
    RawLog watched(folder.path() / "watched", true);
    platform::crypto::HmacKey key(platform::crypto::HashAlgorithm::sha256, benchKey().span());

    using Clock = std::chrono::steady_clock;
    Clock::duration loggerTime{};
    Clock::duration rawTime{};
    Clock::duration watchedTime{};
    std::size_t loggerNext = 0;
    std::size_t rawNext = 0;
    std::size_t watchedNext = 0;
    const auto loggerRound = [&] {
        const auto started = Clock::now();
        for (std::size_t n = 0; n < round; ++n) {
            logger.append(records[loggerNext++ % records.size()], synchronize);
        }
        const auto spent = Clock::now() - started;
        loggerTime += spent;
        return spent;
    };
    const auto rawRound = [&](RawLog& log, std::size_t& next, Clock::duration& time) {
        const auto started = Clock::now();
        for (std::size_t n = 0; n < round; ++n) {
            log.append(records[next++ % records.size()], key, synchronize);
        }
        time += Clock::now() - started;
    };
    std::size_t turn = 0;
    for (auto _ : state) {
        // The logger goes first, between or last, in turn.
        Clock::duration spent{};
        for (std::size_t side = 0; side < 3; ++side) {
            switch ((side + turn) % 3) {
            case 0:
                spent = loggerRound();
                break;
            case 1:
                rawRound(raw, rawNext, rawTime);
                break;
            default:
                rawRound(watched, watchedNext, watchedTime);
                break;
            }
        }
        ++turn;
        state.SetIterationTime(std::chrono::duration<double>(spent).count());
    }

    const std::string loggerText = fileText(logger.fileURL());
    if (loggerText != fileText(raw.path()) || loggerText != fileText(watched.path()) ||
        !logger.verify().valid) {
        state.SkipWithError("the raw loops' lines are not the logger's, or the log did not verify");
        return;
    }
    const double appends = static_cast<double>(state.iterations() * round);
    const auto perAppend = [&](Clock::duration time) {
        return std::chrono::duration<double, std::micro>(time).count() / appends;
    };
    const double loggerMicroseconds = perAppend(loggerTime);
    const double rawMicroseconds = perAppend(rawTime);
    const double watchedMicroseconds = perAppend(watchedTime);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(round));
    state.counters["logger_us"] = loggerMicroseconds;
    state.counters["raw_us"] = rawMicroseconds;
    state.counters["watched_raw_us"] = watchedMicroseconds;
    state.counters["ratio"] = rawMicroseconds / loggerMicroseconds;
    state.counters["target"] = synchronize ? 1.05 : 1.1;
    state.counters["time_ratio"] = loggerMicroseconds / rawMicroseconds;
    state.counters["time_ratio_to_watched_floor"] = loggerMicroseconds / watchedMicroseconds;
    state.counters["line_bytes"] = static_cast<double>(raw.lineBytes());
}
// An fsync waits for the disk, whose pace other work on the machine moves:
// the synced appends run longer, so a repetition holds more of them.
BENCHMARK(AuditAppendBesideRawLine)->ArgName("fsync")->Arg(1)->MinTime(1.0)->UseManualTime();
BENCHMARK(AuditAppendBesideRawLine)->ArgName("fsync")->Arg(0)->UseManualTime();
// The logger's time per append at most 1.05 times the raw loop's with
// sync. Without sync the raw loop leaves out work every append must do (the
// masking and the check of its folder), which then is most of an append:
// that figure is shown, and the logger is held to 1.1 times the floor below.
const bool shownWithoutSync = quorvel::bench::reported("AuditAppendBesideRawLine/fsync:0", "time_ratio");
const bool limitedWithSync =
    quorvel::bench::limitedTo("AuditAppendBesideRawLine/fsync:1", 1.05, "time_ratio");
// Both beside the floor that work leaves.
const bool flooredWithoutSync = quorvel::bench::ratioLimitedTo(
    "AuditAppendBesideRawLine/fsync:0", 1.1, "time_ratio_to_watched_floor", "logger_us", "watched_raw_us");
const bool flooredWithSync = quorvel::bench::ratioLimitedTo(
    "AuditAppendBesideRawLine/fsync:1", 1.05, "time_ratio_to_watched_floor", "logger_us", "watched_raw_us");

// What every append costs before it touches a file: the record's canonical
// encoding and its HMAC under a key made ready once, as the logger keeps it:
// the floor under the logger's figures above.
void AuditEntryHash(benchmark::State& state) {
    platform::crypto::HmacKey key(platform::crypto::HashAlgorithm::sha256, benchKey().span());
    const std::optional<std::string> previous(std::string(64, 'a'));
    const std::vector<BridgeAuditRecord> records = sampleRecords();
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            BridgeAuditLogger::entryHash(records[next++ % records.size()], previous, key));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(AuditEntryHash)->UseRealTime();

// Verification of a 100,000-line log; items are lines.
void AuditLogVerify(benchmark::State& state) {
    bench::ScratchFolder folder;
    BridgeAuditLogger logger = makeLogger(folder.path() / "bridge_audit.log");
    for (std::int64_t n = 0; n < kVerifiedLines; ++n) {
        logger.append(sampleRecord(n));
    }
    for (auto _ : state) {
        const auto result = logger.verify();
        if (!result.valid) {
            state.SkipWithError("the log did not verify");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kVerifiedLines);
    state.counters["bytes_per_line"] =
        static_cast<double>(fs::file_size(logger.fileURL())) / static_cast<double>(kVerifiedLines);
}
BENCHMARK(AuditLogVerify)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
