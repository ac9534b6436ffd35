/*
 * Turns one stored account into the texts of its detail pane, with no widgets involved. A single
 * factory function fills the title, the optional subtitle and the ordered rows, sending the
 * algorithm's name and the period through two local helpers. Whether the account is time-based is
 * decided once and drives the Type text, the countdown flag and the Period row, so these agree.
 */
#include "KeysteadUI/AccountDetail/Models/AccountDetailContent.hpp"

#include <cctype>
#include <cmath>
#include <limits>

namespace quorvel {

namespace {

std::string upper(std::string_view text) {
    std::string result(text);
    for (auto& c : result) {
        // The cast to unsigned char matters: toupper is undefined for a negative char.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return result;
}

// Whole seconds, the fraction dropped; a period no integer holds shows as
// the nearest one that does.
std::string periodWholeSeconds(double period) {
    if (std::isnan(period)) {
        return "0";
    }
    const double truncated = std::trunc(period);
    // The largest 64-bit integer becomes 2^63 as a double, one more than fits, so equality must be
    // caught here too, before the cast below.
    if (truncated >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
        return std::to_string(std::numeric_limits<std::int64_t>::max());
    }
    if (truncated <= static_cast<double>(std::numeric_limits<std::int64_t>::min())) {
        return std::to_string(std::numeric_limits<std::int64_t>::min());
    }
    return std::to_string(static_cast<std::int64_t>(truncated));
}

} // namespace

AccountDetailContent AccountDetailContent::make(const Account& account) {
    AccountDetailContent content;
    content.title = account.issuer.empty() ? std::string(untitled) : account.issuer;
    if (!account.label.empty()) {
        content.subtitle = account.label;
    }
    const bool timeBased = account.type == OTPType::totp;
    content.showsCountdown = timeBased;
    content.rows.push_back({"Type", timeBased ? "Time-based (TOTP)" : "Counter-based (HOTP)"});
    content.rows.push_back({"Algorithm", upper(rawValue(account.algorithm))});
    content.rows.push_back({"Digits", std::to_string(account.digits)});
    if (timeBased) {
        content.rows.push_back({"Period", periodWholeSeconds(account.period) + "s"});
    }
    // A missing path and an empty one both leave the row out.
    if (account.folderPath && !account.folderPath->empty()) {
        content.rows.push_back({"Folder", *account.folderPath});
    }
    return content;
}

} // namespace quorvel
