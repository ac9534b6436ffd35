#pragma once

#include "KeysteadBridge/SSHAgent/SSHAgentApproval.hpp"

#include "KeysteadBridge/SSHJIT/SSHJITGrantValues.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// What one host-bound signature authenticates: the server it goes to (its
// host key's SHA-256, the host label, the user name), and the digests of the
// data signed and of the SSH session.
struct SSHAuthenticationContext {
    SSHJITDestination destination;
    std::vector<std::uint8_t> authenticationPayloadDigest;
    std::vector<std::uint8_t> sessionIdentifierDigest;

    friend bool operator==(const SSHAuthenticationContext&, const SSHAuthenticationContext&) = default;
};

// Exactly one of the two is set.
struct SSHAuthenticationContextResolution {
    std::optional<SSHAuthenticationContext> context;
    std::optional<SSHJITLocalOnlyReason> localOnlyReason;

    friend bool operator==(const SSHAuthenticationContextResolution&,
                           const SSHAuthenticationContextResolution&) = default;
};

// A cursor over SSH wire data (RFC 4251). A failed read leaves the cursor
// where it was.
class SSHWireReader {
public:
    static constexpr std::size_t maximumStringLength = 0x40000;

    explicit SSHWireReader(std::span<const std::uint8_t> data) : data_(data) {}

    std::optional<std::uint32_t> uint32();
    std::optional<std::uint8_t> byte();
    std::optional<std::vector<std::uint8_t>> string();
    // A string that is valid UTF-8.
    std::optional<std::string> text();
    bool atEnd() const noexcept { return offset_ == data_.size(); }

private:
    std::span<const std::uint8_t> data_;
    std::size_t offset_ = 0;
};

// Whether a server host key is trusted for a host label.
using SSHHostTrustCheck =
    std::function<bool(std::string_view hostLabel, std::span<const std::uint8_t> hostKey)>;

namespace SSHAuthenticationContextParser {

// Works out whether a signature authenticates the client to a server it
// verified, from the connection's session-bind frames (each with its length
// prefix, in order of arrival), the data to sign, the vault key's blob and
// the client's target host. Never fails: every problem is a local-only
// reason.
SSHAuthenticationContextResolution resolve(std::span<const std::uint8_t> dataToSign,
                                           std::span<const std::uint8_t> keyBlob,
                                           const std::vector<std::vector<std::uint8_t>>& sessionBinds,
                                           const std::optional<std::string>& targetHost,
                                           const SSHHostTrustCheck& isTrusted);

// Whether `signature` (an SSH signature blob) is the host key's signature
// over `sessionIdentifier`: Ed25519, ECDSA over P-256, P-384 or P-521, or
// RSA with rsa-sha2-256 or rsa-sha2-512 (never SHA-1).
bool verifiesHostSignature(std::span<const std::uint8_t> hostKey, std::span<const std::uint8_t> signature,
                           std::span<const std::uint8_t> sessionIdentifier);

} // namespace SSHAuthenticationContextParser

} // namespace quorvel
