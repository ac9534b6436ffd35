#pragma once

#include "Platform/Files/Uuid.hpp"
#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

// Finds the items that a reference typed by a person designates: its
// identifier, else its exact name, else its name ignoring letter case. A
// precise reference never picks up looser matches. Ambiguity is the
// caller's to judge, so every item of the winning tier is returned.
namespace quorvel::VaultItemNameMatcher {

// `identifier` and `name` read an item's UUID and name; member pointers work.
template <class Item, class Identifier, class Name>
std::vector<Item> matchingItems(std::string_view reference, const std::vector<Item>& items,
                                Identifier identifier, Name name) {
    const std::string trimmed = platform::text::trimWhitespace(reference);

    // Canonical UUID text in either letter case is exactly what Uuid::parse
    // accepts, so comparing parsed values compares the texts ignoring case.
    if (const auto id = platform::Uuid::parse(trimmed)) {
        const auto found = std::ranges::find_if(
            items, [&](const Item& item) { return platform::Uuid(std::invoke(identifier, item)) == *id; });
        if (found != items.end()) {
            return {*found};
        }
    }

    const auto matchingBy = [&](auto&& matches) {
        std::vector<Item> result;
        std::ranges::copy_if(items, std::back_inserter(result),
                             [&](const Item& item) { return matches(std::invoke(name, item)); });
        return result;
    };

    // Names are compared as stored, never trimmed.
    std::vector<Item> exact = matchingBy(
        [&](std::string_view itemName) { return platform::text::canonicallyEqual(itemName, trimmed); });
    if (!exact.empty()) {
        return exact;
    }
    return matchingBy(
        [&](std::string_view itemName) { return platform::text::equalsIgnoringCase(itemName, trimmed); });
}

} // namespace quorvel::VaultItemNameMatcher
