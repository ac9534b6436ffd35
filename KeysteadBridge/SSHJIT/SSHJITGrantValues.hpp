#pragma once

#include "KeysteadWire/Coding/BridgeCoder.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The values of an SSH just-in-time grant: a reusable approval to sign with
// one vault SSH key, for one SSH destination and one calling process scope,
// until a fixed time. The validating factories below return normalised
// values; the JSON readers check only the shape, since what was stored was
// validated when it was made.
namespace quorvel {

using ByteString = std::vector<std::uint8_t>;

// Why a grant value could not be built. It carries no text meant for users:
// callers map it to their own errors.
class SSHJITValidationError : public std::exception {
public:
    enum class Case {
        invalidLength,
        invalidString,
        invalidTime,
        invalidMode,
        inconsistentBinding,
        nonCanonical,
        oversized
    };

    explicit SSHJITValidationError(Case kind) noexcept : kind_(kind) {}

    Case kind() const noexcept { return kind_; }
    // The case name.
    std::string_view description() const noexcept;
    const char* what() const noexcept override { return description().data(); }

    friend bool operator==(const SSHJITValidationError& a, const SSHJITValidationError& b) noexcept {
        return a.kind_ == b.kind_;
    }

private:
    Case kind_;
};

// Durations in seconds, and the byte limits of the texts the validating
// factories take.
namespace SSHJITPolicyLimits {
inline constexpr double defaultDuration = 1800;
inline constexpr double maximumDuration = 86400;

inline constexpr std::size_t scopeIDBytes = 512;
inline constexpr std::size_t displayNameBytes = 256;
inline constexpr std::size_t agentPlatformBytes = 128;
inline constexpr std::size_t attributionLabelBytes = 256;
inline constexpr std::size_t hostLabelBytes = 512;
inline constexpr std::size_t usernameBytes = 256;
} // namespace SSHJITPolicyLimits

inline constexpr std::size_t sshJITFingerprintLength = 32;

// The text trimmed of white space and line breaks, in NFC. invalidString
// when nothing remains, when the trimmed text (measured before
// normalisation, so a decomposed text cannot sneak under the limit) is
// longer than `maximumBytes`, or when it holds a control or format
// character.
std::string validatedSSHJITString(std::string_view text, std::size_t maximumBytes);

// Where a grant lets a key be used.
struct SSHJITDestination {
    ByteString hostKeyFingerprint;
    std::string hostLabel;
    std::string username;

    Json toJson() const;
    static SSHJITDestination fromJson(const Json& value);

    // Texts compare by canonical equivalence.
    friend bool operator==(const SSHJITDestination&, const SSHJITDestination&);
};

// The validating factory of SSHJITDestination: invalidLength for a
// fingerprint that is not 32 bytes, then the host label and the username
// through validatedSSHJITString.
SSHJITDestination validateSSHJITRecordField(ByteString hostKeyFingerprint, std::string_view hostLabel,
                                            std::string_view username);

// What kind of caller a grant is bound to.
enum class SSHJITCallerScopeKind { agentProcess, process, terminal, sharedIDEProcess };

std::string_view rawValue(SSHJITCallerScopeKind kind) noexcept;
std::optional<SSHJITCallerScopeKind> sshJITCallerScopeKindFromRawValue(std::string_view text) noexcept;

// The caller a grant is bound to. The process identifier and start time
// together name one process across identifier reuse.
struct SSHJITCallerBinding {
    std::string scopeID;
    SSHJITCallerScopeKind scopeKind = SSHJITCallerScopeKind::process;
    std::int32_t processID = 0;
    std::uint64_t processStartTimeSeconds = 0;
    std::string displayName;
    std::optional<std::string> agentPlatform;
    std::optional<std::string> attributionLabel;

    // inconsistentBinding for a process identifier below 2 or a start time
    // of 0, before any text is looked at; then each text through
    // validatedSSHJITString in field order.
    static SSHJITCallerBinding validated(std::string_view scopeID, SSHJITCallerScopeKind scopeKind,
                                         std::int32_t processID, std::uint64_t processStartTimeSeconds,
                                         std::string_view displayName,
                                         const std::optional<std::string>& agentPlatform,
                                         const std::optional<std::string>& attributionLabel);

    Json toJson() const;
    static SSHJITCallerBinding fromJson(const Json& value);

    friend bool operator==(const SSHJITCallerBinding&, const SSHJITCallerBinding&);
};

enum class SSHJITApprovalSourceKind { macBiometric, macPanel, pairedIPhone };

std::string_view rawValue(SSHJITApprovalSourceKind kind) noexcept;
std::optional<SSHJITApprovalSourceKind> sshJITApprovalSourceKindFromRawValue(std::string_view text) noexcept;

// Who approved a grant.
struct SSHJITApprovalSource {
    SSHJITApprovalSourceKind kind = SSHJITApprovalSourceKind::macPanel;
    std::optional<platform::Uuid> pairingGenerationID;
    std::optional<ByteString> signingKeyFingerprint;

    // A paired iPhone names its pairing generation and its 32-byte signing
    // key fingerprint; an approval on this machine names neither (absent,
    // not empty). inconsistentBinding otherwise.
    static SSHJITApprovalSource validated(SSHJITApprovalSourceKind kind,
                                          std::optional<platform::Uuid> pairingGenerationID,
                                          std::optional<ByteString> signingKeyFingerprint);

    Json toJson() const;
    static SSHJITApprovalSource fromJson(const Json& value);

    friend bool operator==(const SSHJITApprovalSource&, const SSHJITApprovalSource&) = default;
};

// Whether an approval covers one signature or a session of them.
enum class SSHJITApprovalMode { once, session };

std::string_view rawValue(SSHJITApprovalMode mode) noexcept;
std::optional<SSHJITApprovalMode> sshJITApprovalModeFromRawValue(std::string_view text) noexcept;

enum class SSHJITGrantStatus { active, expired, revoked };

std::string_view rawValue(SSHJITGrantStatus status) noexcept;

// What one SSH signature request would authorise: the key, the destination
// it signs for, the caller it is bound to and the digest of the data that
// OpenSSH asked to be signed.
struct SSHJITAuthorizationContext {
    platform::Uuid keyID;
    std::string keyName;
    ByteString publicKeyFingerprint;
    SSHJITDestination destination;
    SSHJITCallerBinding caller;
    ByteString authenticationPayloadDigest;
    std::optional<std::string> observedOperation;

    friend bool operator==(const SSHJITAuthorizationContext&, const SSHJITAuthorizationContext&);
};

// One SSH just-in-time grant.
struct SSHJITGrant {
    platform::Uuid id;
    platform::Uuid approvalID;
    platform::Uuid keyID;
    std::string keyName;
    ByteString publicKeyFingerprint;
    SSHJITDestination destination;
    SSHJITCallerBinding caller;
    SSHJITApprovalSource source;
    platform::Date createdAt{};
    platform::Date approvedExpiresAt{};
    // Only ever moves earlier.
    platform::Date effectiveExpiresAt{};
    // The first revocation.
    std::optional<platform::Date> revokedAt;
    std::optional<platform::Date> lastUsedAt;
    std::int64_t useCount = 0;
    std::optional<std::string> observedOperation;

    // The grant when its invariants hold: a 32-byte key fingerprint, both
    // ends after creation, the effective end not after the approved one,
    // no negative use count. invalidTime otherwise.
    static SSHJITGrant validated(SSHJITGrant fields);

    SSHJITGrantStatus status(platform::Date now) const noexcept;
    // The earlier of `date` and the current end; never later.
    SSHJITGrant shortened(platform::Date effectiveExpiresAt) const;
    SSHJITGrant recordingUse(platform::Date at) const;
    // Keeps an earlier revocation time.
    SSHJITGrant revoked(platform::Date at) const;

    Json toJson() const;
    static SSHJITGrant fromJson(const Json& value);

    friend bool operator==(const SSHJITGrant&, const SSHJITGrant&);
};

// An SSH signature request waiting for an approval. Built by the grant
// authority from values it has validated, so nothing is checked here.
struct SSHJITPendingRequest {
    platform::Uuid id;
    platform::Uuid keyID;
    std::string keyName;
    ByteString publicKeyFingerprint;
    SSHJITDestination destination;
    SSHJITCallerBinding caller;
    platform::Date createdAt{};
    platform::Date expiresAt{};
    bool allowsSession = false;
    // The session length offered to the approver, when a session is allowed.
    std::optional<std::int64_t> offeredDurationSeconds;
    std::optional<std::string> observedOperation;

    Json toJson() const;
    static SSHJITPendingRequest fromJson(const Json& value);

    friend bool operator==(const SSHJITPendingRequest&, const SSHJITPendingRequest&);
};

enum class SSHJITDurationLabelStyle { compact, full };

namespace SSHJITDurationFormatter {
// "2 hours" or "2h", "90 minutes" or "90m", "90 seconds" or "90s": the
// largest unit that divides the duration; negative durations read as 0.
std::string format(std::int64_t seconds, SSHJITDurationLabelStyle style);
} // namespace SSHJITDurationFormatter

} // namespace quorvel
