#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace quorvel {

// The audit logger's own failures. Each case but lockTimeout carries the
// code of the call that failed: an errno, or a keychain status. Callers
// choose their own wording; description() names the case and the code's
// meaning for logs and replies.
class BridgeAuditLoggerError : public std::exception {
public:
    enum class Case {
        failedToOpen,           // the lock file or the log file cannot be opened
        failedToLock,           // flock failed other than by contention
        failedToWrite,          // write or fsync of the log failed
        failedToSetPermissions, // fchmod of the lock file or the log failed
        keychainError,          // the HMAC key cannot be read or stored
        lockTimeout,            // another holder kept the lock past the timeout
    };

    static BridgeAuditLoggerError failedToOpen(std::int32_t error) { return {Case::failedToOpen, error}; }
    static BridgeAuditLoggerError failedToLock(std::int32_t error) { return {Case::failedToLock, error}; }
    static BridgeAuditLoggerError failedToWrite(std::int32_t error) { return {Case::failedToWrite, error}; }
    static BridgeAuditLoggerError failedToSetPermissions(std::int32_t error) {
        return {Case::failedToSetPermissions, error};
    }
    static BridgeAuditLoggerError keychainError(std::int32_t status) { return {Case::keychainError, status}; }
    static BridgeAuditLoggerError lockTimeout() { return {Case::lockTimeout, 0}; }

    Case kind() const noexcept { return kind_; }
    // The errno or keychain status; 0 for lockTimeout.
    std::int32_t code() const noexcept { return code_; }

    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const BridgeAuditLoggerError& a, const BridgeAuditLoggerError& b) noexcept {
        return a.kind_ == b.kind_ && a.code_ == b.code_;
    }

private:
    BridgeAuditLoggerError(Case kind, std::int32_t code);

    Case kind_;
    std::int32_t code_;
    std::string description_;
};

// The description of whatever an append, a verification or a read of the
// audit log threw: the logger's own errors, the file system's and a line
// that does not decode name themselves; anything else is named only as a
// failure of the audit log.
std::string describeAuditFailure(const std::exception_ptr& failure);

} // namespace quorvel
