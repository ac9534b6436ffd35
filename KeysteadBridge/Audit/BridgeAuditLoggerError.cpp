/*
 * Words the audit logger's failures for logs and replies: describe builds the text once as an
 * error is constructed, and describeAuditFailure chooses a text for whatever exception it is
 * handed.
 */
#include "KeysteadBridge/Audit/BridgeAuditLoggerError.hpp"

#include "Platform/Files/Json.hpp"

#include <cstring>
#include <system_error>

namespace quorvel {

namespace {

std::string errnoText(std::int32_t error) {
    // The text is copied at once because a later strerror call may overwrite it. Error 2 gives "No
    // such file or directory (errno 2)".
    return std::string(std::strerror(error)) + " (errno " + std::to_string(error) + ")";
}

std::string describe(BridgeAuditLoggerError::Case kind, std::int32_t code) {
    using Case = BridgeAuditLoggerError::Case;
    switch (kind) {
    case Case::failedToOpen:
        return "The audit log could not be opened: " + errnoText(code);
    case Case::failedToLock:
        return "The audit log could not be locked: " + errnoText(code);
    case Case::failedToWrite:
        return "The audit log could not be written: " + errnoText(code);
    case Case::failedToSetPermissions:
        return "The audit log's permissions could not be set: " + errnoText(code);
    // A keychain status is not an errno, so it is shown as a bare number.
    case Case::keychainError:
        return "The audit key could not be read or stored: Keychain error " + std::to_string(code);
    case Case::lockTimeout:
        return "The audit log stayed locked by another process";
    }
    return "The audit log failed";
}

} // namespace

BridgeAuditLoggerError::BridgeAuditLoggerError(Case kind, std::int32_t code)
    : kind_(kind), code_(code), description_(describe(kind, code)) {}

std::string describeAuditFailure(const std::exception_ptr& failure) {
    // Rethrowing a null exception_ptr is undefined, so it is answered first.
    if (!failure) {
        return "The audit log failed";
    }
    try {
        std::rethrow_exception(failure);
    } catch (const BridgeAuditLoggerError& error) {
        return error.description();
    } catch (const platform::json::JsonError& error) {
        return std::string("An audit log entry cannot be read: ") + error.what();
    } catch (const std::system_error& error) {
        // Also takes filesystem_error, which derives from system_error.
        return error.what();
    } catch (...) {
        return "The audit log failed";
    }
}

} // namespace quorvel
