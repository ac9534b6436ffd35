#pragma once

#include "KeysteadData/Metadata/RecordsOverCores.hpp"

#include "Platform/Files/Uuid.hpp"

#include <algorithm>
#include <array>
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

    explicit ChangedIdentifiers(const std::unordered_set<platform::Uuid>& ids)
        : ids_(ids), scanned_(ids.size() <= kScanned) {
        if (scanned_) {
            for (const auto& id : ids) {
                few_[count_++] = id;
            }
        }
    }

    bool contains(const platform::Uuid& id) const {
        if (!scanned_) {
            return ids_.contains(id);
        }
        for (std::size_t index = 0; index < count_; ++index) {
            if (sameIdentifier(few_[index], id)) {
                return true;
            }
        }
        return false;
    }

private:
    const std::unordered_set<platform::Uuid>& ids_;
    bool scanned_;
    std::array<platform::Uuid, kScanned> few_{};
    std::size_t count_ = 0;
};

// How many elements at the head and at the tail of a list a splice left
// standing as they were.
struct SpliceExtent {
    std::size_t head = 0;
    std::size_t tail = 0;
};

namespace splicing {

// What one walk over both lists found: the runs at the head and at the tail
// that stand alike, the unchanged elements walked, and where the changed
// elements leave and where they come (each after how many unchanged ones).
struct Walk {
    std::size_t head = 0;
    std::size_t tail = 0;
    std::size_t place = 0;
    std::vector<std::size_t> leaving;
    std::vector<std::pair<std::size_t, std::size_t>> coming;
};

// The runs at the head and at the tail where both lists hold the same
// unchanged elements: they cost one comparison each, and the walk looks
// only at what lies between them.
template <class Held, class Source, class HeldID, class SourceID>
SpliceExtent alikeEnds(const std::vector<Held>& held, const std::vector<Source>& source, const HeldID& heldID,
                       const SourceID& sourceID, const ChangedIdentifiers& changed) {
    const std::size_t shorter = std::min(held.size(), source.size());
    const auto standsAlike = [&](std::size_t heldAt, std::size_t sourceAt) {
        const auto& id = sourceID(source[sourceAt]);
        return sameIdentifier(heldID(held[heldAt]), id) && !changed.contains(id);
    };
    // Large elements put each identifier on a line of its own: asked for a
    // few elements ahead, the lines arrive while the walk compares.
    constexpr std::size_t kAhead = 8;
    const auto fetch = [&](std::size_t heldAt, std::size_t sourceAt) {
        __builtin_prefetch(&heldID(held[heldAt]));
        __builtin_prefetch(&sourceID(source[sourceAt]));
    };
    std::size_t head = 0;
    while (head < shorter && standsAlike(head, head)) {
        if (head + kAhead < shorter) {
            fetch(head + kAhead, head + kAhead);
        }
        ++head;
    }
    std::size_t tail = 0;
    while (tail < shorter - head && standsAlike(held.size() - 1 - tail, source.size() - 1 - tail)) {
        if (tail + kAhead < shorter - head) {
            fetch(held.size() - 1 - tail - kAhead, source.size() - 1 - tail - kAhead);
        }
        ++tail;
    }
    return {head, tail};
}

// One walk over both stretches between the alike ends: none unless `held`
// holds the unchanged elements of `source` in its order.
template <class Held, class Source, class HeldID, class SourceID>
std::optional<Walk> walk(const std::vector<Held>& held, const std::vector<Source>& source,
                         const HeldID& heldID, const SourceID& sourceID, const ChangedIdentifiers& changed) {
    const auto [head, tail] = alikeEnds(held, source, heldID, sourceID, changed);
    const std::size_t heldEnd = held.size() - tail;
    const std::size_t sourceEnd = source.size() - tail;
    Walk out{head, tail, head, {}, {}};
    std::size_t at = head;
    const auto skipChanged = [&] {
        while (at < heldEnd && changed.contains(heldID(held[at]))) {
            out.leaving.push_back(at++);
        }
    };
    for (std::size_t index = head; index < sourceEnd; ++index) {
        const auto& element = source[index];
        if (changed.contains(sourceID(element))) {
            out.coming.emplace_back(out.place, index);
            continue;
        }
        skipChanged();
        if (at == heldEnd || !sameIdentifier(heldID(held[at]), sourceID(element))) {
            return std::nullopt;
        }
        ++at;
        ++out.place;
    }
    skipChanged();
    if (at != heldEnd) {
        return std::nullopt;
    }
    return out;
}

// The stretch a splice changed, given where elements left and were placed
// in a list of `before` elements that now holds `size`.
inline SpliceExtent changedExtent(const std::vector<std::size_t>& leaving,
                                  const std::vector<std::pair<std::size_t, std::size_t>>& placed,
                                  std::size_t before, std::size_t size) {
    if (leaving.empty() && placed.empty()) {
        return {size, 0};
    }
    const std::size_t firstLeaving = leaving.empty() ? before : leaving.front();
    const std::size_t firstPlaced = placed.empty() ? size : placed.front().first;
    const std::size_t afterLeaving = leaving.empty() ? before : before - 1 - leaving.back();
    const std::size_t afterPlaced = placed.empty() ? size : size - 1 - placed.back().first;
    return {std::min(firstLeaving, firstPlaced), std::min(afterLeaving, afterPlaced)};
}

// The elements at `leaving` (ascending) taken out of `held`.
template <class Held>
void eraseLeaving(std::vector<Held>& held, const std::vector<std::size_t>& leaving) {
    const std::size_t before = held.size();
    // Every element that leaves was met by the walk; none stands before the
    // first.
    if (leaving.size() == 1) {
        held.erase(held.begin() + static_cast<std::ptrdiff_t>(leaving.front()));
    } else if (!leaving.empty()) {
        // By the places the walk noted, ascending: asking the identifiers
        // again costs a look-up per element, thousands after an import.
        auto kept = held.begin() + static_cast<std::ptrdiff_t>(leaving.front());
        auto next = leaving.begin();
        for (std::size_t index = leaving.front(); index < before; ++index) {
            if (next != leaving.end() && *next == index) {
                ++next;
                continue;
            }
            *kept++ = std::move(held[index]);
        }
        held.erase(kept, held.end());
    }
}

// The elements made put into `held` at their places: each names its place
// and where it was made, and is moved from there once, into the list, not
// through a list of its own first (after an import that is thousands of
// moves and pages).
template <class Held>
void insertPlaced(std::vector<Held>& held, const std::vector<std::pair<std::size_t, std::size_t>>& placed,
                  std::vector<std::optional<Held>>& made) {
    const auto element = [&](std::size_t madeAt) -> Held&& { return std::move(*made[madeAt]); };
    if (placed.size() <= ChangedIdentifiers::kScanned) {
        // In place: a few inserts move less than building the list anew, and
        // the list keeps its room for the next change.
        for (const auto& [index, madeAt] : placed) {
            held.insert(held.begin() + static_cast<std::ptrdiff_t>(index), element(madeAt));
        }
        return;
    }
    // Every element left (each one came anew, as after an import into an
    // empty vault): the list takes the new ones into the room it has.
    if (held.empty()) {
        held.reserve(placed.size());
        for (const auto& entry : placed) {
            held.push_back(element(entry.second));
        }
        return;
    }
    std::vector<Held> spliced;
    spliced.reserve(held.size() + placed.size());
    auto kept = held.begin();
    for (const auto& [index, madeAt] : placed) {
        while (spliced.size() < index) {
            spliced.push_back(std::move(*kept++));
        }
        spliced.push_back(element(madeAt));
    }
    std::move(kept, held.end(), std::back_inserter(spliced));
    held = std::move(spliced);
}

} // namespace splicing

// `held` brought to the order of `source` after a change of the elements
// `changed` names: each element of `source` so named comes from `make`
// (none: left out), every other stays as `held` has it. None, `held`
// untouched, unless `held` holds those others in the same order, its changed
// elements anywhere among them. `make` may run on several threads at once,
// each element of `source` once.
template <class Held, class Source, class HeldID, class SourceID, class Make>
std::optional<SpliceExtent> spliceInOrder(std::vector<Held>& held, const std::vector<Source>& source,
                                          const HeldID& heldID, const SourceID& sourceID,
                                          const ChangedIdentifiers& changed, const Make& make) {
    auto walked = splicing::walk(held, source, heldID, sourceID, changed);
    if (!walked) {
        return std::nullopt;
    }
    const auto& leaving = walked->leaving;
    const auto& coming = walked->coming;
    // Made only once the walk holds, and spread over the cores: after an
    // import every element of a long list comes new.
    std::vector<std::optional<Held>> made(coming.size());
    forEachRecordIndex(coming.size(),
                       [&](std::size_t index) { made[index] = make(source[coming[index].second]); });
    std::vector<std::pair<std::size_t, std::size_t>> placed;
    placed.reserve(coming.size());
    for (std::size_t index = 0; index < coming.size(); ++index) {
        if (made[index]) {
            placed.emplace_back(coming[index].first + placed.size(), index);
        }
    }
    const auto element = [&](std::size_t madeAt) -> Held&& { return std::move(*made[madeAt]); };
    const std::size_t place = walked->place + placed.size() + walked->tail;
    const SpliceExtent extent = splicing::changedExtent(leaving, placed, held.size(), place);
    // Changed where they stand, as an update in place is: nothing moves.
    if (std::ranges::equal(leaving, placed, {}, {}, [](const auto& entry) { return entry.first; })) {
        for (const auto& [index, madeAt] : placed) {
            held[index] = element(madeAt);
        }
        return extent;
    }
    // One moved, as an edit that changes where an element sorts: only those
    // between its old and its new place move.
    if (leaving.size() == 1 && placed.size() == 1) {
        const auto from = static_cast<std::ptrdiff_t>(leaving.front());
        const auto to = static_cast<std::ptrdiff_t>(placed.front().first);
        held[leaving.front()] = element(placed.front().second);
        if (to < from) {
            std::rotate(held.begin() + to, held.begin() + from, held.begin() + from + 1);
        } else {
            std::rotate(held.begin() + from, held.begin() + from + 1, held.begin() + to + 1);
        }
        return extent;
    }
    splicing::eraseLeaving(held, leaving);
    splicing::insertPlaced(held, placed, made);
    return extent;
}

} // namespace quorvel
