#pragma once

#include "Platform/Keychain/KeychainStatus.hpp"
#include "Platform/Result/LocalizedError.hpp"

#include <optional>
#include <string>

namespace quorvel {

// Why a metadata list could not be loaded, for the account and the vault
// metadata stores alike.
class MetadataLoadError : public platform::LocalizedError {
public:
    enum class Kind { keychainUnavailable, decodeFailed };

    // The status, when the keychain reported one, stays out of the text.
    static MetadataLoadError keychainUnavailable(std::optional<platform::OSStatus> status);
    static MetadataLoadError decodeFailed(std::string detail);

    // Turns whatever a candidate read threw into the load error: a load
    // error as it is, a keychain status into keychainUnavailable with it,
    // anything else into keychainUnavailable without one. Call inside a
    // catch block.
    static MetadataLoadError fromCurrentException();

    Kind kind() const noexcept { return kind_; }
    const std::optional<platform::OSStatus>& status() const noexcept { return status_; }
    const std::string& detail() const noexcept { return detail_; }

    const std::string& description() const noexcept { return localizedDescription(); }

    friend bool operator==(const MetadataLoadError& a, const MetadataLoadError& b) noexcept {
        return a.kind_ == b.kind_ && a.status_ == b.status_ && a.detail_ == b.detail_;
    }

private:
    MetadataLoadError(Kind kind, std::optional<platform::OSStatus> status, std::string detail);

    Kind kind_;
    std::optional<platform::OSStatus> status_;
    std::string detail_;
};

} // namespace quorvel
