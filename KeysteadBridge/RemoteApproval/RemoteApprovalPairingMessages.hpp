#pragma once

#include "KeysteadBridge/RemoteApproval/RemoteApprovalCryptoContext.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteApprovalModel.hpp"

#include "Platform/Crypto/P256.hpp"
#include "Platform/Files/JsonFwd.hpp"
#include "Platform/Files/Uuid.hpp"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The messages of pairing with a phone, carried in the pairing record: the
// offer this computer signs, the phone's signed answer, the two joined, the
// sealed confirmations of each step and the notice that ends a pairing.
// Each is canonical JSON (compact, keys sorted, "/" unescaped, padded
// Base64, upper-case UUIDs), and a receiver takes only bytes that its own
// encoding of what it read reproduces exactly.
namespace quorvel {

// No text of its own: the screens that call the service choose the words.
class RemoteApprovalServiceError : public std::exception {
public:
    enum class Case {
        invalidPairingPayload,
        expired,
        invalidState,
        notPaired,
        invalidRequest,
        stale,
        unsupportedRole
    };

    explicit RemoteApprovalServiceError(Case kind) noexcept : kind_(kind) {}
    Case kind() const noexcept { return kind_; }
    const char* what() const noexcept override { return "remote approval service failed"; }

    friend bool operator==(const RemoteApprovalServiceError& a,
                           const RemoteApprovalServiceError& b) noexcept {
        return a.kind_ == b.kind_;
    }

private:
    Case kind_;
};

std::string_view rawValue(RemoteApprovalServiceError::Case kind) noexcept;

struct PairingMacBootstrapUnsigned {
    std::uint16_t schemaVersion = 1;
    platform::Uuid recordID;
    platform::Uuid generationID;
    platform::Uuid challengeID;
    platform::Uuid macDeviceID;
    std::string macLabel;
    std::vector<std::uint8_t> macSigningPublicKeyX963;
    std::vector<std::uint8_t> macEphemeralPublicKeyX963;
    std::vector<std::uint8_t> nonce;
    std::int64_t expiresAtMilliseconds = 0;

    platform::json::Json toJson() const;
    static PairingMacBootstrapUnsigned fromJson(const platform::json::Json& value);

    friend bool operator==(const PairingMacBootstrapUnsigned&, const PairingMacBootstrapUnsigned&) = default;
};

struct PairingMacBootstrap {
    // The key "unsigned".
    PairingMacBootstrapUnsigned unsignedPart;
    std::vector<std::uint8_t> signature;

    platform::json::Json toJson() const;
    static PairingMacBootstrap fromJson(const platform::json::Json& value);

    friend bool operator==(const PairingMacBootstrap&, const PairingMacBootstrap&) = default;
};

struct PairingPhoneResponseUnsigned {
    std::vector<std::uint8_t> bootstrapDigest;
    platform::Uuid iphoneDeviceID;
    std::string iphoneLabel;
    std::vector<std::uint8_t> iphoneSigningPublicKeyX963;
    std::vector<std::uint8_t> iphoneEphemeralPublicKeyX963;

    platform::json::Json toJson() const;
    static PairingPhoneResponseUnsigned fromJson(const platform::json::Json& value);

    friend bool operator==(const PairingPhoneResponseUnsigned&,
                           const PairingPhoneResponseUnsigned&) = default;
};

struct PairingPhoneResponse {
    PairingPhoneResponseUnsigned unsignedPart;
    std::vector<std::uint8_t> signature;

    platform::json::Json toJson() const;
    static PairingPhoneResponse fromJson(const platform::json::Json& value);

    friend bool operator==(const PairingPhoneResponse&, const PairingPhoneResponse&) = default;
};

struct PairingExchange {
    PairingMacBootstrap bootstrap;
    PairingPhoneResponse phoneResponse;

    platform::json::Json toJson() const;
    static PairingExchange fromJson(const platform::json::Json& value);

    friend bool operator==(const PairingExchange&, const PairingExchange&) = default;
};

enum class PairingMessageKind { phoneReady, macConfirmed, phoneCommitted };
std::string_view rawValue(PairingMessageKind kind) noexcept;
std::optional<PairingMessageKind> pairingMessageKind(std::string_view raw) noexcept;

struct PairingAuthenticatedMessage {
    PairingMessageKind kind = PairingMessageKind::phoneReady;
    std::vector<std::uint8_t> transcriptDigest;

    platform::json::Json toJson() const;
    static PairingAuthenticatedMessage fromJson(const platform::json::Json& value);

    friend bool operator==(const PairingAuthenticatedMessage&, const PairingAuthenticatedMessage&) = default;
};

struct RemoteApprovalRevocationNotice {
    platform::Uuid generationID;
    platform::Uuid macDeviceID;
    platform::Uuid iphoneDeviceID;

    platform::json::Json toJson() const;
    static RemoteApprovalRevocationNotice fromJson(const platform::json::Json& value);

    friend bool operator==(const RemoteApprovalRevocationNotice&,
                           const RemoteApprovalRevocationNotice&) = default;
};

// The service's pairing attempts, kept in memory only.
struct MacPairingCandidate {
    std::vector<std::uint8_t> exchangeBytes;
    RemoteApprovalCryptoContext context;
    RemoteApprovalStoredPairing pairing;
};

struct MacPairingSession {
    std::int64_t generation = 0;
    PairingMacBootstrap bootstrap;
    std::vector<std::uint8_t> bootstrapBytes;
    std::shared_ptr<const platform::crypto::P256KeyAgreementKey> ephemeral;
    std::string recordChangeTag;
    bool macConfirmed = false;
    std::shared_ptr<const MacPairingCandidate> candidate;
};

struct PhonePairingSession {
    std::int64_t generation = 0;
    PairingExchange exchange;
    std::vector<std::uint8_t> exchangeBytes;
    std::shared_ptr<const RemoteApprovalCryptoContext> context;
    RemoteApprovalStoredPairing pairing;
    std::string recordChangeTag;
};

// What the phone's inbox holds of a request, with the change tag of its
// record.
struct PendingApproval {
    RemoteJITApprovalRequest request;
    std::string changeTag;
};

struct PendingSSHApproval {
    SSHJITRemoteApprovalRequest request;
    std::string changeTag;
};

namespace RemoteApprovalPairingMessages {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline constexpr std::size_t maximumMessageLength = 65'536;

// "Quorvel.RemoteJITApproval.PairingMac.V1" and its zero byte (40 bytes).
const Bytes& pairingMacLabel();
// "Quorvel.RemoteJITApproval.PairingPhone.V1" and its zero byte (42 bytes).
const Bytes& pairingPhoneLabel();
// "quorvel-remote-jit-v1:"
inline constexpr std::string_view payloadTextPrefix = "quorvel-remote-jit-v1:";

Bytes encodeCanonicalJSON(const platform::json::Json& message);
// The canonical JSON of each message.
Bytes encode(const PairingMacBootstrapUnsigned& message);
Bytes encode(const PairingMacBootstrap& message);
Bytes encode(const PairingPhoneResponseUnsigned& message);
Bytes encode(const PairingPhoneResponse& message);
Bytes encode(const PairingExchange& message);
Bytes encode(const PairingAuthenticatedMessage& message);
Bytes encode(const RemoteApprovalRevocationNotice& message);
Bytes encodeAuthenticatedMessage(PairingMessageKind kind, ByteView transcriptDigest);

// Each raises RemoteApprovalServiceError(`failure`) for empty input, input
// over 65,536 bytes, a message of another shape, or bytes that are not the
// message's canonical encoding.
PairingExchange decodeCanonicalExchange(ByteView bytes, RemoteApprovalServiceError::Case failure);
PairingAuthenticatedMessage decodeCanonicalAuthenticatedMessage(ByteView bytes,
                                                                RemoteApprovalServiceError::Case failure);
RemoteApprovalRevocationNotice decodeCanonicalRevocationNotice(ByteView bytes,
                                                               RemoteApprovalServiceError::Case failure);

// The acceptance rules of the offer and of the answer, in their order;
// every refusal is invalidPairingPayload. Neither looks at the clock.
void validateBootstrap(const PairingMacBootstrap& bootstrap, ByteView bytes);
void validatePhoneResponse(const PairingPhoneResponse& response, ByteView bootstrapBytes);

// The text a QR code shows: the prefix, then the bootstrap bytes in
// URL-safe Base64 without padding.
std::string pairingPayloadText(ByteView bootstrapBytes);
// The bootstrap bytes of such a text; none for anything else.
std::optional<Bytes> bootstrapBytes(std::string_view payloadText);

// The capabilities both devices announced, ascending by raw text; none when
// either announced none.
std::optional<std::vector<RemoteApprovalPeerCapability>>
agreedCapabilities(const std::optional<std::vector<RemoteApprovalPeerCapability>>& local,
                   const platform::Uuid& iphoneDeviceID);

} // namespace RemoteApprovalPairingMessages

} // namespace quorvel
