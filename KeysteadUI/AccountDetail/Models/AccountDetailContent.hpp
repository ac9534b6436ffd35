#pragma once

#include "KeysteadCore/OTP/Account.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// What the detail pane of one OTP account shows besides its live code.
struct AccountDetailContent {
    static constexpr const char* untitled = "Untitled";
    static constexpr const char* sectionTitle = "Details";

    struct Row {
        std::string label;
        std::string value;
        friend bool operator==(const Row&, const Row&) = default;
    };

    std::string title;
    std::optional<std::string> subtitle;
    // The "Details" card's rows, in order; a divider goes between each two.
    std::vector<Row> rows;
    bool showsCountdown = false;

    static AccountDetailContent make(const Account& account);
};

} // namespace quorvel
