#pragma once

#include "KeysteadData/Metadata/AccountMetadata.hpp"

#include "KeysteadCore/OTP/Account.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/JsonFwd.hpp"
#include "Platform/Result/DecodeResult.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// One account of the account export file. The JSON keys are the field
// names; optional fields are left out when absent.
struct ExportableAccount {
    std::string primary; // the account identifier, canonical upper-case UUID text
    std::optional<std::string> icon;
    std::string account; // the label
    std::string issuer;
    std::optional<std::string> folderPath;
    platform::SecretBytes secret; // the raw secret as standard Base64 text
    std::int64_t period;          // whole seconds
    std::string added;            // the creation time, ISO-8601 in UTC with milliseconds
    std::optional<bool> isExcludedFromWatch;
    std::optional<std::vector<std::string>> hosts;
    std::optional<bool> favorite;
    std::optional<std::string> algorithm; // "sha1", "sha256", "sha512"
    std::optional<std::int64_t> digits;
    std::optional<std::string> type; // "totp", "hotp"
    std::optional<std::uint64_t> counter;

    friend bool operator==(const ExportableAccount&, const ExportableAccount&) = default;

    // The record of a stored account: false flags, an empty host list and
    // the counter of a TOTP account are left out. Throws
    // platform::json::JsonError for a period no integer can hold.
    static ExportableAccount make(const AccountMetadata& metadata, std::span<const std::uint8_t> secret);

    // The account to import, last used `now`, CLI access on, not scraped.
    // Unknown algorithm and type texts fall back to SHA-1 and TOTP, an
    // unreadable creation time to `now`. Throws ImportExportError
    // (invalidUUID, invalidSecret).
    Account toAccount(platform::Date now) const;

    platform::json::Json toJson() const;
    // Throws platform::json::JsonError naming the first missing or
    // mistyped key.
    static ExportableAccount fromJson(const platform::json::Json& value);
};

// The root of the account export file: {"items": [...]}.
struct ExportContainer {
    // Larger files are refused before parsing.
    static constexpr std::size_t kMaxDocumentBytes = 64 * 1024 * 1024;

    std::vector<ExportableAccount> items;

    friend bool operator==(const ExportContainer&, const ExportContainer&) = default;

    // Pretty-printed UTF-8 with the keys of every object in ascending order
    // and "/" written as "\/". Held as a secret: it carries every account's
    // secret in plain text.
    platform::SecretBytes encode() const;

    // The whole document or why it is unreadable: a missing required key or
    // a wrong JSON type anywhere fails it.
    static platform::DecodeResult<ExportContainer, platform::json::JsonError> decode(std::string_view bytes);
};

} // namespace quorvel
