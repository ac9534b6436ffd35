#pragma once

#include "KeysteadCore/OTP/Account.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quorvel {

// The edit-account sheet's fields, filled from the stored account, and the
// validation that turns them back into an account.
struct EditAccountForm {
    static constexpr const char* title = "Edit Account";
    static constexpr const char* subtitle = "Update account details, OTP settings, and access policy.";
    static constexpr const char* invalidSecretMessage = "Invalid Base32 secret key. Please check the format.";
    static constexpr const char* invalidPeriodMessage = "Period must be a positive number.";
    static constexpr const char* labelPlaceholder = "e.g. name@example.com";
    static constexpr const char* iconPlaceholder = "e.g. github.com";
    static constexpr const char* hostsPlaceholder = "e.g. github.com, accounts.google.com";

    explicit EditAccountForm(const Account& account);

    Account account;
    std::string issuer;
    std::string label;
    std::string folderPath;
    std::string icon;
    std::string secretText;
    std::string period;
    bool isExcludedFromWatch;
    std::string hostsText;
    bool isCliEnabled;

    // Each time the sheet is shown.
    void appear() { isCliEnabled = account.isCliEnabled; }
    bool canSave() const noexcept { return !issuer.empty() && !label.empty() && !secretText.empty(); }
    // The changed account, or the alert's message.
    std::variant<Account, std::string> validate() const;

    static std::optional<std::string> normalizedFolderPath(std::string_view text);
    // An optional sign and ASCII digits only, within 64 bits.
    static std::optional<std::int64_t> parseInteger(std::string_view text);
};

} // namespace quorvel
