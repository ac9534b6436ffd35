#pragma once

#include "KeysteadBridge/Authority/AuthorityStoring.hpp"
#include "KeysteadBridge/Automation/AutomationCredentialLimiters.hpp"
#include "KeysteadWire/Records/AutomationCredentialMetadata.hpp"
#include "KeysteadWire/Records/AutomationCredentialPayloads.hpp"
#include "KeysteadWire/Records/CapabilityCommand.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvel {

// The failures of the credential authority; callers choose the reply texts.
class AutomationCredentialAuthorityError : public std::exception {
public:
    enum class Case {
        repeatedDeniedTokenUse,
        invalidToken,
        notFound,
        expired,
        revoked,
        consumed,
        machineMismatch,
        commandDenied,
        rateLimited,
        corruptedStore,
        randomGenerationFailed,
    };

    explicit AutomationCredentialAuthorityError(Case kind) noexcept : kind_(kind) {}
    // The credential that was revoked for repeated denied use.
    static AutomationCredentialAuthorityError repeatedDeniedTokenUse(const platform::Uuid& id) noexcept {
        AutomationCredentialAuthorityError error(Case::repeatedDeniedTokenUse);
        error.credentialID_ = id;
        return error;
    }

    Case kind() const noexcept { return kind_; }
    const std::optional<platform::Uuid>& credentialID() const noexcept { return credentialID_; }
    std::string_view description() const noexcept;
    const char* what() const noexcept override { return description().data(); }

    friend bool operator==(const AutomationCredentialAuthorityError& a,
                           const AutomationCredentialAuthorityError& b) noexcept {
        return a.kind_ == b.kind_ && a.credentialID_ == b.credentialID_;
    }

private:
    Case kind_;
    std::optional<platform::Uuid> credentialID_;
};

// Issues, validates, lists and revokes automation credentials: bearer tokens
// with which an unattended machine uses the bridge without approval. Only an
// HMAC-SHA256 of each token, under the digest key, is stored; the token
// itself exists once, in the issue's result.
//
// No lock of its own: the store serialises record changes, and each limiter
// guards itself.
class AutomationCredentialAuthority {
public:
    // `digestKey` holds the 32 bytes of the digest key store.
    AutomationCredentialAuthority(AuthorityStoring& store, platform::SecretBytes digestKey,
                                  AutomationCredentialInvalidAttemptLimiter& invalidAttemptLimiter,
                                  AutomationCredentialDeniedUseLimiter& deniedUseLimiter,
                                  platform::crypto::RandomSource& random);

    AutomationCredentialIssuedPayload issue(const AccessCreateApprovalPayload& payload, platform::Date now,
                                            std::optional<std::int64_t> maximumUsesOverride = std::nullopt);
    // The credential the token names, if it matches, is usable, belongs to
    // this machine and allows `command`; with `consume`, after one use is
    // counted.
    AutomationCredentialMetadata validate(std::string_view token, CapabilityCommand command,
                                          std::string_view machineID, platform::Date now, bool consume);
    // Newest first; only the active ones unless `includeAll`.
    std::vector<AutomationCredentialMetadata> list(bool includeAll, platform::Date now);
    AutomationCredentialMetadata revoke(const platform::Uuid& id, platform::Date now);

    // The credential a record holds, with the record's revocation and use
    // counts; corruptedStore when the record's document does not agree.
    static AutomationCredentialMetadata credentialMetadata(const AuthorityRecord& record);

    std::vector<std::uint8_t> bindingDigest(std::string_view token) const;

private:
    [[noreturn]] void refuseUnmatched(const platform::Uuid& id, platform::Date now,
                                      AutomationCredentialAuthorityError::Case kind);

    AuthorityStoring& store_;
    platform::SecretBytes digestKey_;
    AutomationCredentialInvalidAttemptLimiter& invalidAttemptLimiter_;
    AutomationCredentialDeniedUseLimiter& deniedUseLimiter_;
    platform::crypto::RandomSource& random_;
};

} // namespace quorvel
