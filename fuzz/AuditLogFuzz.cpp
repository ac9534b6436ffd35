// libFuzzer entry point for the bridge's audit log, which the app and
// `quorvel audit` read back: any bytes read as records or fail the read with
// an error, whole and from the end alike, and a log whose chain verifies
// takes one more entry and still verifies, the new record read back last.
#include "KeysteadBridge/Audit/BridgeAuditLogger.hpp"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using quorvel::BridgeAuditLogger;
using quorvel::BridgeAuditRecord;

std::optional<std::vector<BridgeAuditRecord>> attempt(const auto& read) {
    try {
        return read();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fs::path folder = fs::temp_directory_path() / ("audit-fuzz-" + std::to_string(::getpid()));
    const fs::path file = folder / "bridge_audit.log";
    fs::remove_all(folder);
    fs::create_directories(folder);
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    (void)attempt([&] { return BridgeAuditLogger::readRecords(file, std::nullopt, std::nullopt, false); });
    (void)attempt([&] { return BridgeAuditLogger::readRecords(file, 3, std::nullopt, false); });
    (void)attempt([&] { return BridgeAuditLogger::readRecords(file, 3, std::nullopt, true); });
    (void)attempt([&] { return BridgeAuditLogger::readTailRecords(file, 2, std::nullopt, 64); });

    BridgeAuditLogger logger(
        file, [] { return quorvel::platform::SecretBytes(std::string(32, 'k')); }, [] {}, [] {});
    bool valid = false;
    try {
        valid = logger.verify().valid;
    } catch (const std::exception&) {
        return 0;
    }
    if (!valid) {
        return 0;
    }
    BridgeAuditRecord record;
    record.command = quorvel::BridgeRequestType::getPassword;
    record.itemId = "item";
    record.approvedBy = "biometric";
    record.timestamp = quorvel::platform::dateFromSecondsSince1970(1.8e9);
    try {
        logger.append(record);
    } catch (const std::exception&) {
        // A last line that does not decode, which verify passed over as
        // set aside or as another version's, stops the append.
        return 0;
    }
    if (!logger.verify().valid) {
        std::abort();
    }
    const auto records = BridgeAuditLogger::readRecords(file, std::nullopt, std::nullopt, false);
    if (records.empty() || records.back() != record) {
        std::abort();
    }
    return 0;
}
