/*
 * Carries an account into editable text and back. The constructor keeps the stored account whole
 * beside the text made from it; validation parses that text and lays the results over a copy of
 * the stored account. Type, algorithm, digits and whatever else the form has no field for
 * therefore survive an edit. The form itself is not changed by validation, so it can be corrected
 * and validated again.
 */
#include "KeysteadUI/AccountDetail/Models/EditAccountForm.hpp"

#include "KeysteadUI/Kit/Models/BrowseTexts.hpp"
#include "KeysteadUI/Kit/Models/HostList.hpp"

#include "KeysteadCore/OTP/Base32.hpp"

#include <cmath>
#include <limits>

namespace quorvel {

namespace {

std::string periodText(double period) {
    if (!std::isfinite(period)) {
        return "";
    }
    const double truncated = std::trunc(period);
    // The bound lies just under 2^63 (about 9.223e18), which keeps the cast below defined. A
    // period beyond it, like one that isn't finite, starts as empty text, and validation refuses
    // that until a number is typed.
    if (std::fabs(truncated) >= 9.2e18) {
        return "";
    }
    return std::to_string(static_cast<std::int64_t>(truncated));
}

std::string joinedHosts(const std::optional<std::vector<std::string>>& hosts) {
    std::string text;
    // No list and an empty list both become empty text.
    if (!hosts) {
        return text;
    }
    for (const auto& host : *hosts) {
        if (!text.empty()) {
            text += ", ";
        }
        text += host;
    }
    return text;
}

} // namespace

EditAccountForm::EditAccountForm(const Account& stored)
    : account(stored), issuer(stored.issuer), label(stored.label), folderPath(stored.folderPath.value_or("")),
      icon(stored.icon.value_or("")), secretText(base32Encode(stored.secret.span())),
      period(periodText(stored.period)), isExcludedFromWatch(stored.isExcludedFromWatch),
      hostsText(joinedHosts(stored.hosts)), isCliEnabled(stored.isCliEnabled) {}

std::optional<std::int64_t> EditAccountForm::parseInteger(std::string_view text) {
    std::size_t position = 0;
    bool negative = false;
    if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
        negative = text[position] == '-';
        ++position;
    }
    if (position == text.size()) {
        return std::nullopt;
    }
    std::uint64_t magnitude = 0;
    // A negative number may reach 2^63 in magnitude, a positive one only 2^63 - 1.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    for (; position < text.size(); ++position) {
        const char c = text[position];
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so the magnitude never passes the limit. With
        // 922337203685477580 read so far and no minus sign, a next digit 7 gives a bound of
        // 922337203685477580 and is accepted; an 8 lowers the bound to 922337203685477579 and is
        // refused.
        if (magnitude > (limit - digit) / 10) {
            return std::nullopt;
        }
        magnitude = magnitude * 10 + digit;
    }
    if (negative) {
        // 2^63 has no positive 64-bit counterpart to negate, so the minimum is returned directly.
        return magnitude == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                     : -static_cast<std::int64_t>(magnitude);
    }
    return static_cast<std::int64_t>(magnitude);
}

std::optional<std::string> EditAccountForm::normalizedFolderPath(std::string_view text) {
    // The qualified name picks the namespace's function; unqualified, this would find the member
    // itself.
    return quorvel::normalizedFolderPath(std::optional<std::string_view>(text));
}

// Stops at the first problem, the secret before the period, so one message comes back at a time.
// Blanks around the period are refused too: "30 " is no integer here.
std::variant<Account, std::string> EditAccountForm::validate() const {
    auto decoded = Base32::decode(secretText);
    // Blanks or hyphens alone decode to no bytes, from which no code comes.
    if (!decoded || decoded.value().empty()) {
        return std::string(invalidSecretMessage);
    }
    const auto seconds = parseInteger(period);
    if (!seconds || *seconds <= 0) {
        return std::string(invalidPeriodMessage);
    }
    Account changed = account;
    changed.issuer = issuer;
    changed.label = label;
    changed.folderPath = normalizedFolderPath(folderPath);
    changed.icon = icon.empty() ? std::nullopt : std::optional<std::string>(icon);
    changed.secret = platform::SecretBytes(std::move(decoded).value());
    changed.period = static_cast<double>(*seconds);
    changed.isExcludedFromWatch = isExcludedFromWatch;
    changed.isCliEnabled = isCliEnabled;
    changed.hosts = parseHostList(hostsText);
    return changed;
}

} // namespace quorvel
