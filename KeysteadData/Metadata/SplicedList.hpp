#pragma once

#include "Platform/Files/Uuid.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quorvel {

// Whether two identifiers are equal, compared as two words: walks over long
// lists compare one per element.
inline bool sameIdentifier(const platform::Uuid& a, const platform::Uuid& b) noexcept {
    std::uint64_t left[2];
    std::uint64_t right[2];
    std::memcpy(left, a.bytes.data(), sizeof left);
    std::memcpy(right, b.bytes.data(), sizeof right);
    return left[0] == right[0] && left[1] == right[1];
}

// The identifiers a change names. Most changes name one item or a few: a
// scan of those costs less than hashing every identifier of a long list.
class ChangedIdentifiers {
public:
    static constexpr std::size_t kScanned = 8;

    explicit ChangedIdentifiers(const std::unordered_set<platform::Uuid>& ids) : ids_(ids) {
        if (ids.size() <= kScanned) {
            few_.assign(ids.begin(), ids.end());
        }
    }

    bool contains(const platform::Uuid& id) const {
        if (ids_.size() > kScanned) {
            return ids_.contains(id);
        }
        return std::ranges::any_of(few_,
                                   [&](const platform::Uuid& named) { return sameIdentifier(named, id); });
    }

private:
    const std::unordered_set<platform::Uuid>& ids_;
    std::vector<platform::Uuid> few_;
};

// `held` brought to the order of `source` after a change of the elements
// `changed` names: each element of `source` so named comes from `make`
// (none: left out), every other stays as `held` has it. False, `held`
// untouched, unless `held` holds those others in the same order, its changed
// elements anywhere among them.
template <class Held, class Source, class HeldID, class SourceID, class Make>
bool spliceInOrder(std::vector<Held>& held, const std::vector<Source>& source, const HeldID& heldID,
                   const SourceID& sourceID, const ChangedIdentifiers& changed, const Make& make) {
    std::size_t at = 0;
    const auto skipChanged = [&] {
        while (at < held.size() && changed.contains(heldID(held[at]))) {
            ++at;
        }
    };
    for (const auto& element : source) {
        if (changed.contains(sourceID(element))) {
            continue;
        }
        skipChanged();
        if (at == held.size() || !sameIdentifier(heldID(held[at]), sourceID(element))) {
            return false;
        }
        ++at;
    }
    skipChanged();
    if (at != held.size()) {
        return false;
    }
    // The changed elements at their places in the result.
    std::vector<std::pair<std::size_t, Held>> placed;
    std::size_t place = 0;
    for (const auto& element : source) {
        if (!changed.contains(sourceID(element))) {
            ++place;
        } else if (std::optional<Held> made = make(element)) {
            placed.emplace_back(place++, std::move(*made));
        }
    }
    std::erase_if(held, [&](const Held& element) { return changed.contains(heldID(element)); });
    if (placed.size() <= ChangedIdentifiers::kScanned) {
        // In place: a few inserts move less than building the list anew, and
        // the list keeps its room for the next change.
        for (auto& [index, element] : placed) {
            held.insert(held.begin() + static_cast<std::ptrdiff_t>(index), std::move(element));
        }
        return true;
    }
    std::vector<Held> spliced;
    spliced.reserve(held.size() + placed.size());
    auto kept = held.begin();
    for (auto& [index, element] : placed) {
        while (spliced.size() < index) {
            spliced.push_back(std::move(*kept++));
        }
        spliced.push_back(std::move(element));
    }
    std::move(kept, held.end(), std::back_inserter(spliced));
    held = std::move(spliced);
    return true;
}

} // namespace quorvel
