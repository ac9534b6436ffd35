#pragma once

#include "KeysteadWire/Coding/BridgeCoder.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The optional body and the reply of exportAccounts, and the reply of
// auditVerify.
namespace quorvel {

struct ExportAccountsRequestPayload {
    // Seals the export when given; never stored.
    std::optional<platform::SecretBytes> password;

    // A missing body, or one that does not decode, asks for a plain export.
    static ExportAccountsRequestPayload fromBody(const std::optional<platform::SecretBytes>& body);

    Json toJson() const;
    static ExportAccountsRequestPayload fromJson(const Json& value);

    friend bool operator==(const ExportAccountsRequestPayload&,
                           const ExportAccountsRequestPayload&) = default;
};

struct ExportAccountsPayload {
    // The export file's bytes in standard Base64: the plain account export,
    // secrets and all, or the encrypted envelope holding it.
    platform::SecretBytes data;
    bool encrypted = false;
    std::string suggestedFilename;

    // Encodes `fileBytes` and names the file after the export instant.
    static ExportAccountsPayload make(std::span<const std::uint8_t> fileBytes, bool encrypted,
                                      platform::Date exportedAt);

    // "keystead-backup-YYYY-MM-DD.quorvel" when encrypted, ".json" otherwise,
    // dated by the export instant in UTC.
    static std::string suggestedFilenameFor(platform::Date exportedAt, bool encrypted);

    Json toJson() const;
    static ExportAccountsPayload fromJson(const Json& value);

    friend bool operator==(const ExportAccountsPayload&, const ExportAccountsPayload&) = default;
};

struct AuditVerifyPayload {
    // The hash-chain check of the audit log holds (a missing log is valid).
    // A check that cannot be made is an error reply, never false.
    bool valid = false;
    // The file beside the log holding entries that a crash cut off while
    // they were written: set aside so the chain goes on, their records lost.
    // Absent when there are none.
    std::optional<std::string> setAside = std::nullopt;

    static constexpr std::string_view failurePrefix = "Audit verification failed: ";
    // The message of the error reply when verification cannot be made.
    static std::string failureMessage(std::string_view description) {
        return std::string(failurePrefix) + std::string(description);
    }
    // The description such a message carries, for a screen that words the
    // failure itself; any other text as it is.
    static std::string failureDescription(std::string_view message) {
        if (message.starts_with(failurePrefix)) {
            message.remove_prefix(failurePrefix.size());
        }
        return std::string(message);
    }

    Json toJson() const;
    static AuditVerifyPayload fromJson(const Json& value);

    friend bool operator==(const AuditVerifyPayload&, const AuditVerifyPayload&) = default;
};

} // namespace quorvel
