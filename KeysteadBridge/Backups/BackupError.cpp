#include "KeysteadBridge/Backups/BackupError.hpp"

namespace quorvel {

namespace {

std::string describe(BackupError::Kind kind, const std::string& payload) {
    switch (kind) {
    case BackupError::Kind::fileNotReadable:
        return "Cannot read file for backup: " + payload + ". Check file permissions and retry.";
    case BackupError::Kind::backupNotFound:
        return "Backup file not found: " + payload +
               ". Run the matching list command to see available backups.";
    case BackupError::Kind::vaultError:
        return "Vault error: " + payload + ". Run `quorvel unlock` and retry.";
    }
    return payload;
}

} // namespace

BackupError::BackupError(Kind kind, std::string payload)
    : kind_(kind), payload_(std::move(payload)), description_(describe(kind_, payload_)) {}

} // namespace quorvel
