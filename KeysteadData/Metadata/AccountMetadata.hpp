#pragma once

#include "KeysteadCore/OTP/Account.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/JsonFwd.hpp"
#include "Platform/Files/Uuid.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// An OTP account without its secret, as lists, folders, search and the
// bridge see it; the secret stays in the keychain until a full account is
// needed. `colorHex` exists only here and survives a read and write-back.
class AccountMetadata {
public:
    AccountMetadata(platform::Uuid id, std::string issuer, std::string label,
                    std::optional<std::string> folderPath, OTPAlgorithm algorithm, std::int64_t digits,
                    OTPType type, double period, std::uint64_t counter, platform::Date createdAt,
                    platform::Date lastUsed, std::optional<std::string> colorHex, bool isFavorite,
                    bool isCliEnabled, bool isScraped, std::optional<std::string> icon,
                    std::optional<std::vector<std::string>> hosts, bool isExcludedFromWatch);

    // Every shared field unchanged, no colour; the secret is left behind.
    static AccountMetadata make(const Account& account);
    // The full account for this record; the colour does not travel.
    Account makeAccount(platform::SecretBytes secret) const;

    // Names the account's secret and its tombstone, so it never changes.
    const platform::Uuid& id() const noexcept { return id_; }

private:
    platform::Uuid id_;

public:
    std::string issuer;
    std::string label;
    // Stored as given: the store normalises folder lists, not these paths.
    std::optional<std::string> folderPath;
    OTPAlgorithm algorithm;
    std::int64_t digits;
    OTPType type;
    double period;
    std::uint64_t counter;
    platform::Date createdAt;
    platform::Date lastUsed;
    std::optional<std::string> colorHex;
    bool isFavorite;
    bool isCliEnabled;
    bool isScraped;
    std::optional<std::string> icon;
    std::optional<std::vector<std::string>> hosts;
    bool isExcludedFromWatch;

    // Texts by canonical equivalence; a period that is not a number equals
    // nothing, itself included.
    friend bool operator==(const AccountMetadata& a, const AccountMetadata& b);

    // Throws platform::json::JsonError for a period JSON cannot hold.
    platform::json::Json toJson(DateCoding dates) const;
    // Throws platform::json::JsonError naming the first bad key.
    static AccountMetadata fromJson(const platform::json::Json& value, DateCoding dates);
};

// Left behind by a deleted account so that older copies of its record stay
// hidden.
struct AccountDeletionTombstone {
    platform::Uuid id;
    platform::Date deletedAt;

    friend bool operator==(const AccountDeletionTombstone&, const AccountDeletionTombstone&) = default;

    platform::json::Json toJson(DateCoding dates) const;
    static AccountDeletionTombstone fromJson(const platform::json::Json& value, DateCoding dates);
};

} // namespace quorvel
