#pragma once

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <unordered_map>
#include <vector>

namespace quorvel {

// The latest deletion date of each identifier among tombstones of any kind
// (anything with `id` and `deletedAt`); several copies may name one item.
template <class Tombstone>
std::unordered_map<platform::Uuid, platform::Date>
latestDeletionDates(const std::vector<Tombstone>& tombstones) {
    std::unordered_map<platform::Uuid, platform::Date> dates;
    for (const auto& tombstone : tombstones) {
        const auto [found, inserted] = dates.try_emplace(tombstone.id, tombstone.deletedAt);
        if (!inserted && found->second < tombstone.deletedAt) {
            found->second = tombstone.deletedAt;
        }
    }
    return dates;
}

// Merges a few tombstones into a list in ascending date order, as a merge by
// identifier followed by a stable sort by date would: a later date wins, the
// incoming tombstone on a tie; a replaced tombstone keeps its place among
// those of its new date, a new one goes after them. Costs a scan per
// tombstone instead of a sort of the whole list.
template <class Tombstone>
std::vector<Tombstone> mergeFewTombstonesInto(const std::vector<Tombstone>& incoming,
                                              std::vector<Tombstone> existing) {
    for (const auto& tombstone : incoming) {
        std::optional<std::size_t> replaced;
        if (const auto found = std::ranges::find(existing, tombstone.id, &Tombstone::id);
            found != existing.end()) {
            if (found->deletedAt > tombstone.deletedAt) {
                continue;
            }
            replaced = static_cast<std::size_t>(found - existing.begin());
            existing.erase(found);
        }
        const auto lower = std::ranges::lower_bound(existing, tombstone.deletedAt, {}, &Tombstone::deletedAt);
        const auto upper = std::upper_bound(
            lower, existing.end(), tombstone.deletedAt,
            [](platform::Date date, const Tombstone& held) { return date < held.deletedAt; });
        auto at = upper;
        if (replaced) {
            at = std::clamp(existing.begin() +
                                static_cast<std::ptrdiff_t>(std::min(*replaced, existing.size())),
                            lower, upper);
        }
        existing.insert(at, tombstone);
    }
    return existing;
}

} // namespace quorvel
