// What the audit log costs per entry: an append through the logger (its
// flock, the checks that the log still ends as the logger left it, the
// HMAC, the write and the fsync) beside raw write + fsync appends of the
// same lines to a plain file, and how fast a long log verifies. The key comes from memory,
// so no keychain work is counted. Appends wait for the disk: every figure is
// wall-clock time.

#include "KeysteadBridge/Audit/BridgeAuditLogger.hpp"
#include "KeysteadBridge/Audit/BridgeAuditRecord.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/Date.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include "BenchMain.hpp"
#include "ScratchFolder.hpp"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

using namespace quorvel;
namespace fs = std::filesystem;

constexpr std::int64_t kVerifiedLines = 100'000;

platform::SecretBytes benchKey() {
    return platform::SecretBytes(std::string_view("0123456789abcdef0123456789abcdef"));
}

// A record of the usual size: a secret read by a command in a terminal.
BridgeAuditRecord sampleRecord(std::int64_t n) {
    ParentProcessInfo shell;
    shell.pid = 4100;
    shell.processName = "zsh";
    shell.executablePath = "/usr/bin/zsh";
    shell.arguments = std::vector<std::string>{"-zsh"};
    shell.startTimeSeconds = 1772355000;

    CallerIdentity caller;
    caller.pid = 4242;
    caller.processName = "quorvel";
    caller.bundleIdentifier = "quorvel";
    caller.parentProcess = shell;
    caller.controllingTerminal = "pts/3";

    BridgeAuditRecord record;
    record.command = BridgeRequestType::getPassword;
    record.itemId = "6F1C2B9E-3D4A-4E5F-8A7B-0C1D2E3F4A5B";
    record.itemName = "Production database";
    record.approvedBy = "biometric";
    record.timestamp = platform::dateFromSecondsSince1970(1772355600.0 + static_cast<double>(n));
    record.caller = caller;
    record.requestedCommand = "get";
    record.fullCommand = "quorvel get \"Production database\" --field password";
    return record;
}

BridgeAuditLogger makeLogger(const fs::path& file) {
    return BridgeAuditLogger(file, benchKey, nullptr, nullptr);
}

std::vector<std::string> linesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line + "\n");
    }
    return lines;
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

void AuditLoggerAppend(benchmark::State& state) {
    const bool synchronize = state.range(0) != 0;
    const std::vector<BridgeAuditRecord> records = sampleRecords();
    bench::ScratchFolder folder;
    BridgeAuditLogger logger = makeLogger(folder.path() / "audit" / "bridge_audit.log");
    std::size_t next = 0;
    for (auto _ : state) {
        logger.append(records[next++ % records.size()], synchronize);
    }
    state.SetItemsProcessed(state.iterations());
}
const bool compared = quorvel::bench::besideBaseline("AuditLoggerAppend/", "RawWriteAppend/");

BENCHMARK(AuditLoggerAppend)->ArgName("fsync")->Arg(1)->Arg(0)->UseRealTime();

// The lines the logger writes for the same records, appended by hand: one
// descriptor opened as the logger opens the log, write, fsync.
void RawWriteAppend(benchmark::State& state) {
    const bool synchronize = state.range(0) != 0;
    bench::ScratchFolder folder;
    {
        BridgeAuditLogger logger = makeLogger(folder.path() / "source.log");
        for (const BridgeAuditRecord& record : sampleRecords()) {
            logger.append(record);
        }
    }
    const std::vector<std::string> lines = linesOf(folder.path() / "source.log");
    const fs::path target = folder.path() / "raw.log";
    const int fd = ::open(target.c_str(), kLogOpenFlags, 0600);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot open the raw log");
    }
    std::size_t next = 0;
    for (auto _ : state) {
        const std::string& line = lines[next++ % lines.size()];
        if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
            (synchronize && ::fsync(fd) != 0)) {
            ::close(fd);
            throw std::system_error(errno, std::generic_category(), "cannot append to the raw log");
        }
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(RawWriteAppend)->ArgName("fsync")->Arg(1)->Arg(0)->UseRealTime();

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
