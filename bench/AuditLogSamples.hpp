#pragma once

// The key and the records of the audit log benchmarks: one log of lines of
// the length the bridge writes in use.

#include "KeysteadBridge/Audit/BridgeAuditRecord.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::bench {

inline platform::SecretBytes benchKey() {
    return platform::SecretBytes(std::string_view("0123456789abcdef0123456789abcdef"));
}

// A record of the usual size: a secret read by a command in a terminal.
inline BridgeAuditRecord sampleRecord(std::int64_t n) {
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
    // Run from a project, as most reads are: the line is then of the length
    // the bridge writes in use (650 to 1,050 bytes).
    record.callerWorkingDirectory = "/home/developer/projects/storefront/services/checkout";
    return record;
}

} // namespace quorvel::bench
