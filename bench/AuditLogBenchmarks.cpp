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
void AuditAppendBesideRawLine(benchmark::State& state) {
    const bool synchronize = state.range(0) != 0;
    const std::size_t round = synchronize ? kRoundWithSync : kRoundWithoutSync;
    const std::vector<BridgeAuditRecord> records = sampleRecords();
    bench::ScratchFolder folder;
    BridgeAuditLogger logger = makeLogger(folder.path() / "audit" / BridgeAuditLogger::fileName);
    const fs::path raw = folder.path() / "raw.log";
    const int fd = ::open(raw.c_str(), kLogOpenFlags, 0600);
    const fs::path rawLock = folder.path() / "raw.log.lock";
    const int lockFd = ::open(rawLock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 || lockFd < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot open the raw log");
    }
    std::uint64_t rawSize = 0;
    std::string lastLine;
    std::vector<char> readBack;
    std::size_t lineBytes = 0;
    platform::crypto::HmacKey key(platform::crypto::HashAlgorithm::sha256, benchKey().span());
    std::optional<std::string> previous;

    using Clock = std::chrono::steady_clock;
    Clock::duration loggerTime{};
    Clock::duration rawTime{};
    std::size_t loggerNext = 0;
    std::size_t rawNext = 0;
    const auto loggerRound = [&] {
        const auto started = Clock::now();
        for (std::size_t n = 0; n < round; ++n) {
            logger.append(records[loggerNext++ % records.size()], synchronize);
        }
        const auto spent = Clock::now() - started;
        loggerTime += spent;
        return spent;
    };
    const auto rawRound = [&] {
        const auto started = Clock::now();
        for (std::size_t n = 0; n < round; ++n) {
            BridgeAuditLogger::Entry entry =
                BridgeAuditLogger::entryLine(records[rawNext++ % records.size()], previous, key);
            if (::flock(lockFd, LOCK_EX) != 0) {
                throw std::system_error(errno, std::generic_category(), "cannot lock the raw log");
            }
            // The log's end, and one byte past it, which is there only when
            // another writer added to it.
            readBack.resize(lastLine.size() + 1);
            if (!lastLine.empty() && ::pread(fd, readBack.data(), readBack.size(),
                                             static_cast<off_t>(rawSize - lastLine.size())) !=
                                         static_cast<ssize_t>(lastLine.size())) {
                throw std::system_error(errno, std::generic_category(), "the raw log's end moved");
            }
            if (platform::files::writeAll(fd, platform::crypto::bytesOf(entry.line)) ||
                (synchronize && ::fsync(fd) != 0)) {
                throw std::system_error(errno, std::generic_category(), "cannot append to the raw log");
            }
            ::flock(lockFd, LOCK_UN);
            rawSize += entry.line.size();
            lineBytes = entry.line.size();
            lastLine = std::move(entry.line);
            previous = std::move(entry.entryHash);
        }
        rawTime += Clock::now() - started;
    };
    bool loggerFirst = true;
    for (auto _ : state) {
        Clock::duration spent{};
        if (loggerFirst) {
            spent = loggerRound();
            rawRound();
        } else {
            rawRound();
            spent = loggerRound();
        }
        loggerFirst = !loggerFirst;
        state.SetIterationTime(std::chrono::duration<double>(spent).count());
    }
    ::close(fd);
    ::close(lockFd);

    std::ifstream loggerFile(logger.fileURL(), std::ios::binary);
    std::ifstream rawFile(raw, std::ios::binary);
    const std::string loggerText{std::istreambuf_iterator<char>(loggerFile), {}};
    const std::string rawText{std::istreambuf_iterator<char>(rawFile), {}};
    if (loggerText != rawText || !logger.verify().valid) {
        state.SkipWithError("the raw loop's lines are not the logger's, or the log did not verify");
        return;
    }
    const double appends = static_cast<double>(state.iterations() * round);
    const double loggerMicroseconds = std::chrono::duration<double, std::micro>(loggerTime).count() / appends;
    const double rawMicroseconds = std::chrono::duration<double, std::micro>(rawTime).count() / appends;
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(round));
    state.counters["logger_us"] = loggerMicroseconds;
    state.counters["raw_us"] = rawMicroseconds;
    state.counters["ratio"] = rawMicroseconds / loggerMicroseconds;
    state.counters["target"] = synchronize ? 1.05 : 1.1;
    state.counters["time_ratio"] = loggerMicroseconds / rawMicroseconds;
    state.counters["line_bytes"] = static_cast<double>(lineBytes);
}
// An fsync waits for the disk, whose pace other work on the machine moves:
// the synced appends run longer, so a repetition holds more of them.
BENCHMARK(AuditAppendBesideRawLine)->ArgName("fsync")->Arg(1)->MinTime(1.0)->UseManualTime();
BENCHMARK(AuditAppendBesideRawLine)->ArgName("fsync")->Arg(0)->UseManualTime();
// The logger's time per append at most 1.1 times the raw loop's without
// sync and 1.05 times with it.
const bool limitedWithoutSync =
    quorvel::bench::limitedTo("AuditAppendBesideRawLine/fsync:0", 1.1, "time_ratio");
const bool limitedWithSync =
    quorvel::bench::limitedTo("AuditAppendBesideRawLine/fsync:1", 1.05, "time_ratio");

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
