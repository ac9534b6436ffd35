#pragma once

#include "KeysteadWire/Coding/BridgeCoder.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The owners of authority records; the wire text of each case is its name.
enum class AuthorityRecordType {
    agentJITGrant,
    automationCredential,
    executionLease,
    sshJITGrant,
    sshJITPendingRequest,
    terminalPairing,
};

std::string_view rawValue(AuthorityRecordType type) noexcept;
// Exact and case-sensitive.
std::optional<AuthorityRecordType> authorityRecordTypeFromRawValue(std::string_view text) noexcept;

// The failures of an authority store. They carry no text meant for users:
// each caller maps them to its own replies.
class AuthorityStoreError : public std::exception {
public:
    enum class Case {
        incompatibleVersion,
        storageFailure,
        missing,
        duplicate,
        corruptRecord,
        expired,
        revoked,
        consumed,
        bindingMismatch,
    };

    static AuthorityStoreError incompatibleVersion(std::int64_t version) {
        return {Case::incompatibleVersion, version};
    }
    // A keychain status or an errno value; the case does not say which.
    static AuthorityStoreError storageFailure(std::int32_t status) { return {Case::storageFailure, status}; }
    explicit AuthorityStoreError(Case kind) noexcept : AuthorityStoreError(kind, 0) {}

    Case kind() const noexcept { return kind_; }
    // The version of incompatibleVersion or the status of storageFailure;
    // 0 for the other cases.
    std::int64_t value() const noexcept { return value_; }

    std::string_view description() const noexcept;
    const char* what() const noexcept override { return description().data(); }

    friend bool operator==(const AuthorityStoreError& a, const AuthorityStoreError& b) noexcept {
        return a.kind_ == b.kind_ && a.value_ == b.value_;
    }

private:
    AuthorityStoreError(Case kind, std::int64_t value) noexcept : kind_(kind), value_(value) {}

    Case kind_;
    std::int64_t value_;
};

// One standing permission as the authority store keeps it: the lifecycle all
// owners share plus the owner's own document. The store only reads the
// shared fields; `bindingDigest`, `displayMetadata` and `payload` belong to
// the owner.
struct AuthorityRecord {
    AuthorityRecordType type = AuthorityRecordType::agentJITGrant;
    platform::Uuid id;
    platform::Date createdAt{};
    platform::Date expiresAt{};
    std::optional<platform::Date> revokedAt;
    std::int64_t maximumUses = 1;
    std::int64_t consumedUses = 0;
    // What a caller must present to use or change the record.
    std::vector<std::uint8_t> bindingDigest;
    std::map<std::string, std::string> displayMetadata;
    std::optional<std::vector<std::uint8_t>> payload;

    // Expiry after creation, at least one use, uses within bounds and a
    // non-empty digest.
    bool isWellFormed() const noexcept;
    // Throws the first that holds: corruptRecord (not well-formed), revoked,
    // expired (at `now` or before), consumed.
    void validateUsable(platform::Date now) const;

    // Dates are written to the whole second and read only in that form.
    Json toJson() const;
    static AuthorityRecord fromJson(const Json& value);

    friend bool operator==(const AuthorityRecord&, const AuthorityRecord&) = default;
};

// The stored document of one store: every record, in stored order.
struct AuthorityEnvelope {
    static constexpr std::int64_t supportedVersion = 1;

    std::int64_t version = supportedVersion;
    std::vector<AuthorityRecord> records;

    Json toJson() const;
    // Any version decodes; the store judges it.
    static AuthorityEnvelope fromJson(const Json& value);

    friend bool operator==(const AuthorityEnvelope&, const AuthorityEnvelope&) = default;
};

} // namespace quorvel
