#pragma once

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"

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

} // namespace quorvel
