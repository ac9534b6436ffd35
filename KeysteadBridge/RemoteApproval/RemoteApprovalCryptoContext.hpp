#pragma once

#include "KeysteadBridge/RemoteApproval/RemoteApprovalModel.hpp"

#include "Platform/Crypto/P256.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The key material of one pairing, and the sealing of every message between
// the two devices: ChaCha20-Poly1305 under a key of its own per message,
// derived from the sender's direction root with the message's header (its
// associated data) in the derivation, so a payload opens only on the peer,
// in its direction, under exactly that header.
namespace quorvel {

class RemoteApprovalCryptoError : public std::exception {
public:
    enum class Case {
        invalidTranscript,
        invalidMetadata,
        invalidPayload,
        invalidDirection,
        oversizedPlaintext,
        authenticationFailed,
    };

    explicit RemoteApprovalCryptoError(Case kind) noexcept : kind_(kind) {}
    Case kind() const noexcept { return kind_; }
    const char* what() const noexcept override { return "remote approval crypto failed"; }

private:
    Case kind_;
};

class RemoteApprovalCryptoContext {
public:
    using Bytes = std::vector<std::uint8_t>;
    using ByteView = std::span<const std::uint8_t>;

    static constexpr std::size_t transcriptSize = 393;
    static constexpr std::size_t associatedDataSize = 79;
    static constexpr std::size_t plaintextLimit = 1'048'576;

    // "Quorvel.RemoteJITApproval.Crypto.V1" and its zero byte (36 bytes).
    static const Bytes& cryptoLabel();

    // The transcript's 393 bytes after its checks (invalidTranscript).
    static Bytes canonicalEncoding(const RemoteApprovalPairingTranscript& transcript);

    // Derives the pairing's keys, routing tag and six-digit code from the
    // transcript and this device's one-time key, which must be the
    // transcript's key of `role`.
    RemoteApprovalCryptoContext(RemoteApprovalRole role, const RemoteApprovalPairingTranscript& transcript,
                                const platform::crypto::P256KeyAgreementKey& ephemeralKey);
    // Rebuilds the sealing context of an established pairing; it has no
    // code and no derivation keys.
    RemoteApprovalCryptoContext(RemoteApprovalRole role, const RemoteApprovalStoredPairing& pairing);

    RemoteApprovalSealedPayload seal(ByteView plaintext,
                                     const RemoteApprovalTransportMetadata& metadata) const;
    platform::SecretBytes open(const RemoteApprovalSealedPayload& payload,
                               const RemoteApprovalTransportMetadata& metadata) const;

    Bytes associatedData(const RemoteApprovalTransportMetadata& metadata) const;
    platform::SecretBytes messageKey(const RemoteApprovalTransportMetadata& metadata,
                                     ByteView associatedData) const;
    static std::string confirmationCode(ByteView pairingCodeKey, ByteView transcriptEncoding);

    RemoteApprovalRole role() const noexcept { return role_; }
    const platform::SecretBytes& macToIPhoneRoot() const noexcept { return macToIPhoneRoot_; }
    const platform::SecretBytes& iphoneToMacRoot() const noexcept { return iphoneToMacRoot_; }
    const std::optional<platform::SecretBytes>& routingKey() const noexcept { return routingKey_; }
    // The pairing derives a confirmation and a revocation key that no step
    // of this computer's role uses.
    // Test hook: a test checks both devices derive them alike.
    const std::optional<platform::SecretBytes>& confirmationKey() const noexcept { return confirmationKey_; }
    const std::optional<platform::SecretBytes>& pairingCodeKey() const noexcept { return pairingCodeKey_; }
    // Test hook: as confirmationKey().
    const std::optional<platform::SecretBytes>& revocationKey() const noexcept { return revocationKey_; }
    const Bytes& routingTag() const noexcept { return routingTag_; }
    // Six digits when derived; empty when rebuilt.
    const std::string& confirmationCode() const noexcept { return confirmationCode_; }
    const Bytes& transcriptDigest() const noexcept { return transcriptDigest_; }

private:
    RemoteApprovalRole role_;
    platform::SecretBytes macToIPhoneRoot_;
    platform::SecretBytes iphoneToMacRoot_;
    std::optional<platform::SecretBytes> routingKey_;
    std::optional<platform::SecretBytes> confirmationKey_;
    std::optional<platform::SecretBytes> pairingCodeKey_;
    std::optional<platform::SecretBytes> revocationKey_;
    Bytes routingTag_;
    std::string confirmationCode_;
    Bytes transcriptDigest_;
};

} // namespace quorvel
