#pragma once

#include "KeysteadWire/Coding/BridgeCoder.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The values of an SSH just-in-time grant that its audit records carry.
namespace quorvel {

using ByteString = std::vector<std::uint8_t>;

// Where a grant lets a key be used.
struct SSHJITDestination {
    ByteString hostKeyFingerprint;
    std::string hostLabel;
    std::string username;

    Json toJson() const;
    static SSHJITDestination fromJson(const Json& value);

    friend bool operator==(const SSHJITDestination&, const SSHJITDestination&) = default;
};

// What kind of caller a grant is bound to.
enum class SSHJITCallerScopeKind { agentProcess, process, terminal, sharedIDEProcess };

std::string_view rawValue(SSHJITCallerScopeKind kind) noexcept;
std::optional<SSHJITCallerScopeKind> sshJITCallerScopeKindFromRawValue(std::string_view text) noexcept;

// The caller a grant is bound to.
struct SSHJITCallerBinding {
    std::string scopeID;
    SSHJITCallerScopeKind scopeKind = SSHJITCallerScopeKind::process;
    std::int32_t processID = 0;
    std::uint64_t processStartTimeSeconds = 0;
    std::string displayName;
    std::optional<std::string> agentPlatform;
    std::optional<std::string> attributionLabel;

    Json toJson() const;
    static SSHJITCallerBinding fromJson(const Json& value);

    friend bool operator==(const SSHJITCallerBinding&, const SSHJITCallerBinding&) = default;
};

enum class SSHJITApprovalSourceKind { macBiometric, macPanel, pairedIPhone };

std::string_view rawValue(SSHJITApprovalSourceKind kind) noexcept;
std::optional<SSHJITApprovalSourceKind> sshJITApprovalSourceKindFromRawValue(std::string_view text) noexcept;

// Who approved a grant.
struct SSHJITApprovalSource {
    SSHJITApprovalSourceKind kind = SSHJITApprovalSourceKind::macPanel;
    std::optional<platform::Uuid> pairingGenerationID;
    std::optional<ByteString> signingKeyFingerprint;

    Json toJson() const;
    static SSHJITApprovalSource fromJson(const Json& value);

    friend bool operator==(const SSHJITApprovalSource&, const SSHJITApprovalSource&) = default;
};

// Whether an approval covers one signature or a session of them.
enum class SSHJITApprovalMode { once, session };

std::string_view rawValue(SSHJITApprovalMode mode) noexcept;
std::optional<SSHJITApprovalMode> sshJITApprovalModeFromRawValue(std::string_view text) noexcept;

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

    friend bool operator==(const SSHJITAuthorizationContext&, const SSHJITAuthorizationContext&) = default;
};

// One SSH just-in-time grant, as far as its audit records read it.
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
    platform::Date effectiveExpiresAt{};
    std::optional<platform::Date> revokedAt;
    std::optional<std::string> observedOperation;
};

} // namespace quorvel
