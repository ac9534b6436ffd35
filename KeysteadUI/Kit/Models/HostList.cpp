/*
 * Reads a comma-separated host field into a list and tells whether an account has any host worth
 * showing.
 */
#include "KeysteadUI/Kit/Models/HostList.hpp"

#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>

namespace quorvel {

std::optional<std::vector<std::string>> parseHostList(std::string_view text) {
    std::vector<std::string> hosts;
    std::size_t start = 0;
    // Equality is let in so that empty text, or the end after a last comma, is still read as one
    // empty piece, which is then skipped: "a, ,b," gives "a" and "b".
    while (start <= text.size()) {
        const auto comma = text.find(',', start);
        const auto piece =
            text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        auto trimmed = platform::text::trimWhitespace(piece);
        if (!trimmed.empty()) {
            hosts.push_back(std::move(trimmed));
        }
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    if (hosts.empty()) {
        return std::nullopt;
    }
    return hosts;
}

bool accountHasNoWebsite(const Account& account) {
    if (!account.hosts) {
        return true;
    }
    // Also true for an empty list, which thus counts like a missing one.
    return std::all_of(account.hosts->begin(), account.hosts->end(),
                       [](const std::string& host) { return platform::text::isBlank(host); });
}

} // namespace quorvel
