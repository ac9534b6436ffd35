#pragma once

#include "KeysteadCore/OTP/Account.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The hosts typed into a website field: split at commas, each trimmed,
// blanks dropped, otherwise as typed; none when nothing is left.
std::optional<std::vector<std::string>> parseHostList(std::string_view text);

// No hosts, or only blank ones.
bool accountHasNoWebsite(const Account& account);

// What the screen in front tells the app's menu bar its new-item and
// new-folder commands do.
struct QuorvelCreateActions {
    std::string newItemTitle;
    std::function<void()> newItem;
    std::function<void()> newFolder;
};

} // namespace quorvel
