/*
 * Gives audit tests their shared pieces: sample grants and records with fixed values, helpers that
 * read and write log text by line, and a whole audit stack over a keychain in the test's home. In
 * the stack the logger gets its key from the key store, which goes through a keychain whose
 * backend can be told to fail. A test can so break the key lookup and then read from the events
 * what the logger reported.
 */
#pragma once

#include "KeysteadBridge/Audit/BridgeAuditKeyStore.hpp"
#include "KeysteadBridge/Audit/BridgeAuditLogger.hpp"
#include "KeysteadBridge/Audit/BridgeAuditRecord.hpp"
#include "KeysteadBridge/SSHJIT/SSHJITAuditInfo.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Keychain/FaultInjectingKeychainBackend.hpp"
#include "Platform/Keychain/Keychain.hpp"

#include "TestSupport/Wire/BridgeTestSupport.hpp"

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace quorvel::testing {

inline SSHJITGrant sshGrant() {
    SSHJITGrant grant;
    grant.id = uuid("11111111-1111-4111-8111-111111111111");
    grant.approvalID = uuid("22222222-2222-4222-8222-222222222222");
    grant.keyID = uuid("33333333-3333-4333-8333-333333333333");
    grant.publicKeyFingerprint = {1, 2, 3, 4};
    grant.destination = {{9, 8, 7}, "github.com", "git"};
    grant.caller = {"tty:/dev/pts/3", SSHJITCallerScopeKind::terminal, 4242, 1772355000, "zsh", std::nullopt,
                    std::nullopt};
    grant.source = {SSHJITApprovalSourceKind::macPanel, std::nullopt, std::nullopt};
    grant.createdAt = date("2026-03-01T09:00:00Z");
    // Approved until 09:30 but effective only until 09:10, so a test that mixes up the two fields
    // sees different values.
    grant.approvedExpiresAt = grant.createdAt + std::chrono::minutes(30);
    grant.effectiveExpiresAt = grant.createdAt + std::chrono::minutes(10);
    grant.observedOperation = "git push";
    return grant;
}

// A record with only the four required fields.
inline BridgeAuditRecord minimalRecord(int n = 0) {
    BridgeAuditRecord record;
    record.command = BridgeRequestType::getPassword;
    // The number sets both the item and the second: 2 gives `item-2` at 09:30:02, and rising
    // numbers give records in time order.
    record.itemId = "item-" + std::to_string(n);
    record.approvedBy = "biometric";
    record.timestamp = date("2026-03-01T09:30:00Z") + std::chrono::seconds(n);
    return record;
}

inline const std::string kKeychainGroup = "Q7RV4TEAM2.app.quorvel";

// The folder every audit test logs into; it does not exist before the
// first append.
inline std::filesystem::path auditFolder() {
    return platform::paths::applicationSupportDirectory() / "audit";
}

// A file that cannot be read gives empty text, so this helper does not tell a missing file from an
// empty one.
inline std::string fileText(const std::filesystem::path& path) {
    std::error_code error;
    return platform::files::readTextFile(path, error).value_or("");
}

inline void writeText(const std::filesystem::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Empty lines are dropped, so `a\n\nb\n` gives two entries and a final newline adds none.
// joinLines ends each line with a newline, and so restores the text only if it had no blank lines
// and ended in a newline.
inline std::vector<std::string> textLines(std::string_view text) {
    std::vector<std::string> lines;
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

inline std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line + "\n";
    }
    return text;
}

// One process's audit stack as the roles build it: the keychain over the
// test's home (faults on demand), the key store, and a logger that counts
// its failure records and activity notices.
struct AuditStack {
    explicit AuditStack(std::filesystem::path logFile = BridgeAuditLogger::defaultFileURL(auditFolder()))
        : faults(std::make_shared<platform::FaultInjectingKeychainBackend>(
              std::make_shared<platform::EmbeddedKeychainBackend>(
                  platform::paths::applicationSupportDirectory()))),
          keychain(faults, platform::systemClock(), {kKeychainGroup}),
          keys(keychain, platform::crypto::systemRandom()),
          logger(
              std::move(logFile), [this] { return keys.loadOrCreateKey(); },
              [this] { events.push_back("recorded"); }, [this] { events.push_back("posted"); }) {}

    // Answers `status` for the audit key's `operation`, `times` times
    // (always when unset).
    void fail(platform::KeychainOperation operation, platform::OSStatus status,
              std::optional<int> times = std::nullopt) {
        faults->inject({operation, status, std::nullopt, std::string(BridgeAuditKeyStore::service),
                        std::nullopt, times});
    }

    std::shared_ptr<platform::FaultInjectingKeychainBackend> faults;
    platform::Keychain keychain;
    BridgeAuditKeyStore keys;
    // Filled by the logger's two callbacks, in the order in which they are called.
    std::vector<std::string> events;
    // Declared last because its callbacks use keys and events: both exist before it is built and
    // outlive it. The callbacks hold the address of this stack, so the stack has to stay where it
    // was built.
    BridgeAuditLogger logger;
};

} // namespace quorvel::testing
