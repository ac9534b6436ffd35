#pragma once

#include "Platform/Keychain/KeychainStatus.hpp"
#include "Platform/Result/LocalizedError.hpp"

#include <string>

namespace quorvel {

// The keychain failure of every store.
class KeychainError : public platform::LocalizedError {
public:
    enum class Kind { unknown, duplicateEntry, itemNotFound, unexpectedData };

    // A keychain status the store could not absorb.
    static KeychainError unknown(platform::OSStatus status);
    static KeychainError duplicateEntry();
    static KeychainError itemNotFound();
    static KeychainError unexpectedData();

    Kind kind() const noexcept { return kind_; }
    // The status of `unknown`; errSecSuccess for the other cases.
    platform::OSStatus status() const noexcept { return status_; }
    // Test hook: a fault sweep checks the status it injected comes back.
    bool isUnknown(platform::OSStatus status) const noexcept {
        return kind_ == Kind::unknown && status_ == status;
    }

    const std::string& description() const noexcept { return localizedDescription(); }

    friend bool operator==(const KeychainError& a, const KeychainError& b) noexcept {
        return a.kind_ == b.kind_ && a.status_ == b.status_;
    }

private:
    KeychainError(Kind kind, platform::OSStatus status);

    Kind kind_;
    platform::OSStatus status_;
};

} // namespace quorvel
