#pragma once

#include "KeysteadBridge/RemoteApproval/RemoteJITApproval.hpp"
#include "KeysteadBridge/RemoteApproval/SSHJITRemoteApproval.hpp"

#include "Platform/Crypto/P256.hpp"
#include "Platform/Files/JsonFwd.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The values the paired phone's transport, pairing crypto, identity store
// and service share.
namespace quorvel {

enum class RemoteApprovalRole : std::uint8_t { mac = 1, iPhone = 2 };

enum class RemoteApprovalPeerCapability { vaultJIT, sshJIT, splitNotificationChannels };
std::string_view rawValue(RemoteApprovalPeerCapability capability) noexcept;
std::optional<RemoteApprovalPeerCapability> remoteApprovalPeerCapability(std::string_view raw) noexcept;

// A pairing nonce can announce what its device offers: the 8 marker bytes
// ("Quorvel" and 0x01), one byte of capability flags (0x01 vault JIT, 0x02
// SSH JIT, 0x04 split notification channels), then 23 random bytes. Without
// capabilities all 32 bytes are random.
std::vector<std::uint8_t>
makeRemoteApprovalNonce(const std::optional<std::vector<RemoteApprovalPeerCapability>>& capabilities);
// The capabilities a nonce-derived identifier announces: none unless its
// first 8 bytes are the marker.
std::optional<std::vector<RemoteApprovalPeerCapability>> remoteApprovalCapabilities(const platform::Uuid& id);
// Vault JIT, SSH JIT and split notification channels, in that order, for
// the flags set; other bits are ignored.
std::vector<RemoteApprovalPeerCapability> remoteApprovalCapabilities(std::uint8_t flags);

struct RemoteApprovalPeer {
    platform::Uuid deviceID;
    std::string label;
    std::vector<std::uint8_t> signingKeyFingerprint;

    friend bool operator==(const RemoteApprovalPeer&, const RemoteApprovalPeer&) = default;
};

struct RemoteApprovalPairingStatus {
    struct MacChallenge {
        std::string qrPayload;
        std::int64_t expiresAtMilliseconds = 0;
        friend bool operator==(const MacChallenge&, const MacChallenge&) = default;
    };
    struct Verification {
        std::string code;
        std::int64_t expiresAtMilliseconds = 0;
        friend bool operator==(const Verification&, const Verification&) = default;
    };
    struct Paired {
        RemoteApprovalPeer peer;
        friend bool operator==(const Paired&, const Paired&) = default;
    };
    struct Unpaired {
        friend bool operator==(const Unpaired&, const Unpaired&) = default;
    };

    std::variant<Unpaired, MacChallenge, Verification, Paired> state;

    friend bool operator==(const RemoteApprovalPairingStatus&, const RemoteApprovalPairingStatus&) = default;
};

struct RemoteApprovalSnapshot {
    RemoteApprovalPairingStatus pairing;
    std::vector<RemoteJITApprovalRequest> pendingRequests;
    std::vector<SSHJITRemoteApprovalRequest> pendingSSHRequests;
    std::vector<SSHJITRemoteAcknowledgement> sshAcknowledgements;

    friend bool operator==(const RemoteApprovalSnapshot&, const RemoteApprovalSnapshot&) = default;
};

// The established pairing as each device keeps it (only in its keychain:
// the two roots are key material).
struct RemoteApprovalStoredPairing {
    platform::Uuid generationID;
    platform::Uuid macDeviceID;
    platform::Uuid iphoneDeviceID;
    std::vector<std::uint8_t> macSigningKeyFingerprint;
    std::vector<std::uint8_t> iphoneSigningKeyFingerprint;
    std::string localLabel;
    std::string peerLabel;
    std::vector<std::uint8_t> macSigningPublicKeyX963;
    std::vector<std::uint8_t> iphoneSigningPublicKeyX963;
    std::vector<std::uint8_t> transcriptDigest;
    std::vector<std::uint8_t> routingTag;
    platform::SecretBytes macToIPhoneRoot;
    platform::SecretBytes iphoneToMacRoot;
    // Ascending by raw text; none when none were announced.
    std::optional<std::vector<RemoteApprovalPeerCapability>> capabilities;

    bool hasCapability(RemoteApprovalPeerCapability capability) const noexcept;
    // The other device, seen from a device in `role`.
    RemoteApprovalPeer peer(RemoteApprovalRole role) const;

    // Compact JSON with the field names as keys, UUIDs upper-case and bytes
    // in padded Base64; "capabilities" left out when absent. Kept in
    // wiping storage, since it holds the roots.
    platform::SecretBytes encoded() const;
    // Any key order; unknown keys ignored; throws platform::json::JsonError
    // for a missing or mistyped key, a bad UUID or Base64 text, or an
    // unknown capability. Sizes are checked where a crypto context is built.
    static RemoteApprovalStoredPairing decode(std::string_view json);

    friend bool operator==(const RemoteApprovalStoredPairing&, const RemoteApprovalStoredPairing&) = default;
};

// Capabilities in the order a stored pairing keeps them.
std::vector<RemoteApprovalPeerCapability>
sortedCapabilities(std::vector<RemoteApprovalPeerCapability> capabilities);

struct RemoteApprovalPairingTranscript {
    platform::Uuid generationID;
    platform::Uuid challengeID;
    platform::Uuid macDeviceID;
    platform::Uuid iphoneDeviceID;
    std::vector<std::uint8_t> macSigningPublicKeyX963;
    std::vector<std::uint8_t> iphoneSigningPublicKeyX963;
    std::vector<std::uint8_t> macEphemeralPublicKeyX963;
    std::vector<std::uint8_t> iphoneEphemeralPublicKeyX963;
    std::vector<std::uint8_t> nonce;

    friend bool operator==(const RemoteApprovalPairingTranscript&,
                           const RemoteApprovalPairingTranscript&) = default;
};

// The authenticated header of one sealed message (its associated data).
struct RemoteApprovalTransportMetadata {
    enum class State : std::uint8_t { pairing = 1, pending, responded, closed, revocationPending };

    State state = State::pending;
    RemoteApprovalRole sender = RemoteApprovalRole::mac;
    RemoteApprovalRole recipient = RemoteApprovalRole::iPhone;
    platform::Uuid recordID;
    std::vector<std::uint8_t> routingTag;
    std::int64_t expiresAtMilliseconds = 0;

    friend bool operator==(const RemoteApprovalTransportMetadata&,
                           const RemoteApprovalTransportMetadata&) = default;
};

struct RemoteApprovalSealedPayload {
    std::vector<std::uint8_t> nonce;
    // The ciphertext followed by the 16-byte tag.
    std::vector<std::uint8_t> ciphertextAndTag;

    friend bool operator==(const RemoteApprovalSealedPayload&, const RemoteApprovalSealedPayload&) = default;
};

struct RemoteApprovalMacIdentity {
    platform::Uuid deviceID;
    platform::crypto::P256SigningKey signingKey;
};

} // namespace quorvel
