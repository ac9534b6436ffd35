#pragma once

#include "Platform/Files/Uuid.hpp"
#include "Platform/Result/DecodeResult.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

class AutomationCredentialTokenError : public std::exception {
public:
    enum class Case { invalidFormat, invalidRandomLength };

    explicit AutomationCredentialTokenError(Case kind) noexcept : kind_(kind) {}

    Case kind() const noexcept { return kind_; }
    std::string_view description() const noexcept;
    const char* what() const noexcept override { return description().data(); }

    friend bool operator==(const AutomationCredentialTokenError& a,
                           const AutomationCredentialTokenError& b) noexcept {
        return a.kind_ == b.kind_;
    }

private:
    Case kind_;
};

// The text through which a machine presents an automation credential:
// prefix, the credential's identifier in lower case, "_", and 32 random
// bytes in unpadded URL-safe Base64 (92 characters in all). The random part
// may itself hold "_", so only the first "_" after the identifier splits.
namespace AutomationCredentialToken {

inline constexpr std::string_view prefix = "quorvel_ac1_";
inline constexpr std::size_t randomByteCount = 32;
inline constexpr std::size_t tokenLength = 92;

struct Parsed {
    platform::Uuid id;
    platform::SecretBytes randomBytes;

    friend bool operator==(const Parsed&, const Parsed&) = default;
};

// The token's text. Throws AutomationCredentialTokenError
// (invalidRandomLength) unless `randomBytes` holds exactly randomByteCount
// bytes.
platform::SecretBytes make(const platform::Uuid& id, std::span<const std::uint8_t> randomBytes);

// Nothing is trimmed; every fault is invalidFormat. The random part is also
// accepted in the standard alphabet and with its padding.
platform::DecodeResult<Parsed, AutomationCredentialTokenError> parse(std::string_view text);

} // namespace AutomationCredentialToken

// The environment variables through which a machine passes its token.
namespace AutomationCredentialEnvironment {

inline constexpr std::string_view variableName = "QUORVEL_ACCESS_CREDENTIAL";
// Looked at first for SSH use.
inline constexpr std::string_view sshVariableName = "QUORVEL_SSH_ACCESS_CREDENTIAL";

} // namespace AutomationCredentialEnvironment

} // namespace quorvel
