#pragma once

#include "Platform/Files/Date.hpp"
#include "Platform/Files/JsonFwd.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

using platform::json::DateCoding;

enum class OTPType { totp, hotp };

enum class OTPAlgorithm { sha1, sha256, sha512 };

inline constexpr std::array<OTPAlgorithm, 3> allOTPAlgorithms{OTPAlgorithm::sha1, OTPAlgorithm::sha256,
                                                              OTPAlgorithm::sha512};

std::string_view rawValue(OTPType type) noexcept;
std::string_view rawValue(OTPAlgorithm algorithm) noexcept;
// Exactly the raw texts: no trimming, no case folding.
std::optional<OTPType> otpTypeFromRawValue(std::string_view text) noexcept;
std::optional<OTPAlgorithm> otpAlgorithmFromRawValue(std::string_view text) noexcept;

// One OTP account. Digits and period are kept as given, even where no code
// can be computed from them: the generator copes with those values.
class Account {
public:
    Account(platform::Uuid id, std::string issuer, std::string label, std::optional<std::string> folderPath,
            platform::SecretBytes secret, OTPAlgorithm algorithm, std::int64_t digits, OTPType type,
            double period, std::uint64_t counter, platform::Date createdAt, platform::Date lastUsed,
            bool isFavorite, bool isCliEnabled, bool isScraped, std::optional<std::string> icon,
            std::optional<std::vector<std::string>> hosts, bool isExcludedFromWatch);

    // The identity names the account's secret in the keychain, so it never
    // changes once the account exists.
    const platform::Uuid& id() const noexcept { return id_; }

private:
    platform::Uuid id_;

public:
    std::string issuer;
    std::string label;
    std::optional<std::string> folderPath;
    platform::SecretBytes secret;
    OTPAlgorithm algorithm;
    std::int64_t digits;
    OTPType type;
    double period;
    std::uint64_t counter;
    platform::Date createdAt;
    platform::Date lastUsed;
    bool isFavorite;
    bool isCliEnabled;
    bool isScraped;
    std::optional<std::string> icon;
    std::optional<std::vector<std::string>> hosts;
    bool isExcludedFromWatch;

    // Texts compare by canonical equivalence, so an issuer typed with a
    // precomposed "é" matches one pasted in decomposed form.
    friend bool operator==(const Account& a, const Account& b);

    // Throws platform::json::JsonError for a period that is not finite, which
    // JSON cannot hold; writing null there would make the account unreadable.
    platform::json::Json toJson(DateCoding dates) const;
    // Throws platform::json::JsonError naming the first key that is missing,
    // null where a value is required, or of the wrong form.
    static Account fromJson(const platform::json::Json& value, DateCoding dates);
};

} // namespace quorvel
