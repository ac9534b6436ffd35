#pragma once

#include "KeysteadBridge/Agent/AgentJITCallerFingerprint.hpp"
#include "KeysteadBridge/Agent/AgentJITGrant.hpp"
#include "KeysteadWire/Records/EnvironmentAccessScope.hpp"

#include "Platform/Files/Uuid.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the bridge asks the paired phone to approve, in the one normal form
// both devices agree on. Values exist only in that form: the constructors
// normalise every field or throw.
namespace quorvel {

class RemoteJITApprovalValidationError : public std::exception {
public:
    enum class Case {
        unsupportedVersion,
        invalidLength,
        invalidString,
        invalidPath,
        invalidTime,
        invalidCapabilities,
        invalidScope,
        invalidEnvironment,
        invalidItems,
        duplicateItem,
        inconsistentBinding,
        oversized,
        nonCanonical,
    };

    // `detail` says what was refused ("the caller has no session scope");
    // without one the case says it.
    explicit RemoteJITApprovalValidationError(Case kind, std::string_view detail = {});
    Case kind() const noexcept { return kind_; }
    // "invalid remote approval request: " and why.
    const char* what() const noexcept override { return message_.c_str(); }

    friend bool operator==(const RemoteJITApprovalValidationError& a,
                           const RemoteJITApprovalValidationError& b) noexcept {
        return a.kind_ == b.kind_;
    }

private:
    Case kind_;
    std::string message_;
};

// Raw values 1 to 5, which the items sort by.
enum class RemoteJITApprovalItemKind : std::uint8_t { password = 1, apiKey, certificate, note, ssh };

struct RemoteJITApprovalItemReference {
    platform::Uuid id;
    RemoteJITApprovalItemKind kind = RemoteJITApprovalItemKind::password;
    std::string name;
    std::optional<std::string> folderPath;

    // The folder path normalised (nothing left: invalidPath), the name NFC
    // and at most 1,024 bytes.
    static RemoteJITApprovalItemReference make(platform::Uuid id, RemoteJITApprovalItemKind kind,
                                               const std::string& name,
                                               const std::optional<std::string>& folderPath);

    friend bool operator==(const RemoteJITApprovalItemReference&,
                           const RemoteJITApprovalItemReference&) = default;
};

struct RemoteJITApprovalDescriptorInput {
    platform::Uuid bridgeRequestID;
    std::int64_t requestIssuedAtMilliseconds = 0;
    AgentJITCallerFingerprint callerFingerprint;
    // [list] or [exec, list].
    std::vector<AgentJITCapability> capabilities;
    AgentJITFolderScope folderScope;
    std::optional<EnvironmentAccessScope> environmentScope;
    // Sorted by kind, then identifier bytes; no identifier twice.
    std::vector<RemoteJITApprovalItemReference> requestedItems;
    std::int64_t grantExpiresAtMilliseconds = 0;

    // Checks, in order: the time window, the caller, the capabilities, the
    // folder scope, the environment and the items.
    static RemoteJITApprovalDescriptorInput
    make(platform::Uuid bridgeRequestID, std::int64_t requestIssuedAtMilliseconds,
         const AgentJITCallerFingerprint& callerFingerprint,
         const std::vector<AgentJITCapability>& capabilities, const AgentJITFolderScope& folderScope,
         const std::optional<EnvironmentAccessScope>& environmentScope,
         std::vector<RemoteJITApprovalItemReference> requestedItems, std::int64_t grantExpiresAtMilliseconds);

    friend bool operator==(const RemoteJITApprovalDescriptorInput&,
                           const RemoteJITApprovalDescriptorInput&) = default;
};

} // namespace quorvel
