/*
 * Builds the keychain errors: each factory pairs a kind with a status, and the constructor turns
 * that pair into the message.
 */
#include "KeysteadData/Keychain/KeychainError.hpp"

namespace quorvel {

namespace {

std::string describe(KeychainError::Kind kind, platform::OSStatus status) {
    switch (kind) {
    case KeychainError::Kind::unknown:
        // Told apart because the user can act on it; other statuses show their number, so -50
        // reads "Keychain error -50".
        if (status == platform::errSecDiskFull) {
            return "The disk is full, so nothing was saved. Free some space and try again.";
        }
        return "Keychain error " + std::to_string(status);
    case KeychainError::Kind::duplicateEntry:
        return "Keychain item already exists";
    case KeychainError::Kind::itemNotFound:
        return "Keychain item not found";
    case KeychainError::Kind::unexpectedData:
        return "Keychain item contains unexpected data";
    }
    // Reached only by a value outside the enumerators.
    return "Keychain error " + std::to_string(status);
}

} // namespace

KeychainError::KeychainError(Kind kind, platform::OSStatus status)
    : LocalizedError(static_cast<int>(kind), describe(kind, status)), kind_(kind), status_(status) {}

KeychainError KeychainError::unknown(platform::OSStatus status) {
    return {Kind::unknown, status};
}

KeychainError KeychainError::duplicateEntry() {
    // The fixed status makes any two errors of this kind compare equal.
    return {Kind::duplicateEntry, platform::errSecSuccess};
}

KeychainError KeychainError::itemNotFound() {
    return {Kind::itemNotFound, platform::errSecSuccess};
}

KeychainError KeychainError::unexpectedData() {
    return {Kind::unexpectedData, platform::errSecSuccess};
}

} // namespace quorvel
