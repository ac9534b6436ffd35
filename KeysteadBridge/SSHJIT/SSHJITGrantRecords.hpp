#pragma once

#include "KeysteadBridge/Authority/AuthorityRecord.hpp"
#include "KeysteadBridge/SSHJIT/SSHJITGrantValues.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"

#include <exception>
#include <optional>
#include <string>
#include <string_view>

// How SSH grants and pending requests live inside authority records: the
// payload each record carries and the binding its digest is made of. Both
// are written as JSON with keys sorted and "/" left as it is, so that a
// digest made in one process is remade from the same values in any other.
namespace quorvel {

// The grant authority's own failures. They carry no text meant for users.
class SSHJITGrantAuthorityError : public std::exception {
public:
    enum class Case { invalidDuration, invalidContext, clockRollback, notFound, corruptedStore };

    explicit SSHJITGrantAuthorityError(Case kind) noexcept : kind_(kind) {}

    Case kind() const noexcept { return kind_; }
    // The case name.
    std::string_view description() const noexcept;
    const char* what() const noexcept override { return description().data(); }

    friend bool operator==(const SSHJITGrantAuthorityError& a, const SSHJITGrantAuthorityError& b) noexcept {
        return a.kind_ == b.kind_;
    }

private:
    Case kind_;
};

// The JSON of a grant record.
struct SSHJITGrantPayload {
    SSHJITGrant grant;
    platform::Uuid runtimeGeneration;
    std::optional<platform::Date> lastValidatedAt;
    // Uptime readings: when the approval was given and at the last check.
    std::optional<double> issuedAtUptime;
    std::optional<double> lastValidatedUptime;
    bool requiresDeliveryActivation = false;
    std::optional<platform::Date> activatedAt;

    bool isActivated() const noexcept { return !requiresDeliveryActivation || activatedAt.has_value(); }

    Json toJson() const;
    static SSHJITGrantPayload fromJson(const Json& value);

    friend bool operator==(const SSHJITGrantPayload&, const SSHJITGrantPayload&) = default;
};

// The JSON of a pending-request record.
struct SSHJITPendingPayload {
    SSHJITPendingRequest request;
    platform::Uuid runtimeGeneration;
    std::optional<platform::Date> acceptedAt;

    Json toJson() const;
    static SSHJITPendingPayload fromJson(const Json& value);

    friend bool operator==(const SSHJITPendingPayload&, const SSHJITPendingPayload&) = default;
};

// The stored JSON text: compact, keys sorted, "/" not escaped.
std::string sshJITStoredJson(const Json& value);

// SHA-256 of the binding of a grant: key, key fingerprint, destination,
// caller and agent run, so that a grant serves any payload of that caller.
ByteString grantBindingDigest(const SSHJITAuthorizationContext& context,
                              const platform::Uuid& runtimeGeneration);
// The JSON the grant digest is made of.
Json grantBindingJson(const SSHJITAuthorizationContext& context, const platform::Uuid& runtimeGeneration);
// SHA-256 of the binding of a pending request, which adds the request and the
// digest of the data to be signed: an approval serves that one signature.
ByteString pendingBindingDigest(const platform::Uuid& requestID, const SSHJITAuthorizationContext& context,
                                const platform::Uuid& runtimeGeneration);
Json pendingBindingJson(const platform::Uuid& requestID, const SSHJITAuthorizationContext& context,
                        const platform::Uuid& runtimeGeneration);

// The record of a grant: it expires with the grant's effective end, counts
// its uses and has no use limit.
AuthorityRecord sshJITGrantRecord(const SSHJITGrantPayload& payload, ByteString bindingDigest);
// The record of a pending request: one use; `expiresAt` is the request's,
// or sshJITAcceptedRequestExpiry once accepted.
AuthorityRecord sshJITPendingRecord(const SSHJITPendingPayload& payload, ByteString bindingDigest);

// Far beyond any request's life, yet a date every clock and file here can
// hold.
platform::Date sshJITAcceptedRequestExpiry();

// corruptedStore for a record without payload; a payload that does not
// decode throws the JSON error.
SSHJITGrantPayload decodeSSHJITGrantPayload(const AuthorityRecord& record);
SSHJITPendingPayload decodeSSHJITPendingPayload(const AuthorityRecord& record);

} // namespace quorvel
