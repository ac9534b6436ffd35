#pragma once

#include "KeysteadData/Metadata/RecordsOverCores.hpp"
#include "KeysteadData/Vault/VaultMetadata.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The order of the vault's item lists: by name (a note's title), compared
// under the user's locale with letter case ignored. The sort is stable, so
// items whose names compare equal keep the order they had; an item appended
// last lands after its equals.
namespace quorvel::VaultListOrdering {

inline const std::string& sortKey(const SecureNoteMetadata& record) noexcept {
    return record.title;
}

template <class Record>
const std::string& sortKey(const Record& record) noexcept {
    return record.name;
}

template <class Record>
bool comesBefore(const Record& a, const Record& b) {
    return platform::text::localizedCaseInsensitiveCompare(sortKey(a), sortKey(b)) < 0;
}

// Whether the records stand in item order already; each name collated once.
template <class Record>
bool isInItemOrder(const std::vector<Record>& records) {
    std::string previous;
    for (std::size_t index = 0; index < records.size(); ++index) {
        auto key = platform::text::localizedCaseInsensitiveSortKey(sortKey(records[index]));
        if (index > 0 && key < previous) {
            return false;
        }
        previous = std::move(key);
    }
    return true;
}

// Sorts `records` and gives each one's collation key, in the new order.
// Each name is collated once, not once per comparison, and the names of a
// long list over the cores (each thread has a collator of its own).
template <class Record>
std::vector<std::string> sortInItemOrderWithKeys(std::vector<Record>& records) {
    std::vector<std::pair<std::string, std::size_t>> keys(records.size());
    forEachRecordIndex(records.size(), [&](std::size_t index) {
        keys[index] = {platform::text::localizedCaseInsensitiveSortKey(sortKey(records[index])), index};
    });
    const bool sorted =
        std::ranges::is_sorted(keys, [](const auto& a, const auto& b) { return a.first < b.first; });
    if (!sorted) {
        // Equal names keep their order: the index breaks the tie.
        std::ranges::sort(keys);
        std::vector<Record> ordered;
        ordered.reserve(records.size());
        for (const auto& [key, index] : keys) {
            ordered.push_back(std::move(records[index]));
        }
        records = std::move(ordered);
    }
    std::vector<std::string> inOrder;
    inOrder.reserve(keys.size());
    for (auto& [key, index] : keys) {
        inOrder.push_back(std::move(key));
    }
    return inOrder;
}

template <class Record>
void sortInItemOrder(std::vector<Record>& records) {
    sortInItemOrderWithKeys(records);
}

// Puts `record` into the ordered list where a stable sort would: after the
// items whose names it equals, or, when it replaces the item at
// `replacedIndex` (taken out already), at that item's place among them.
// Returns where it went.
template <class Record>
std::size_t insertInItemOrder(std::vector<Record>& records, Record record,
                              std::optional<std::size_t> replacedIndex = std::nullopt) {
    const auto key = platform::text::localizedCaseInsensitiveSortKey(sortKey(record));
    const auto keyOf = [](const Record& other) {
        return platform::text::localizedCaseInsensitiveSortKey(sortKey(other));
    };
    const auto lower = std::partition_point(records.begin(), records.end(),
                                            [&](const Record& other) { return keyOf(other) < key; });
    const auto upper =
        std::partition_point(lower, records.end(), [&](const Record& other) { return keyOf(other) == key; });
    auto at = upper;
    if (replacedIndex) {
        const auto slot =
            records.begin() + static_cast<std::ptrdiff_t>(std::min(*replacedIndex, records.size()));
        at = std::clamp(slot, lower, upper);
    }
    const auto index = static_cast<std::size_t>(at - records.begin());
    records.insert(at, std::move(record));
    return index;
}

// The same as inserting each of `more` in turn with insertInItemOrder (each
// after its equals, those of `more` before it included), but each name is
// collated once and every item moves once: for many records at a time.
template <class Record>
void mergeInItemOrder(std::vector<Record>& records, std::vector<Record> more) {
    if (more.empty()) {
        return;
    }
    const auto moreKeys = sortInItemOrderWithKeys(more);
    std::vector<Record> merged;
    merged.reserve(records.size() + more.size());
    std::size_t next = 0;
    for (auto& record : records) {
        const auto key = platform::text::localizedCaseInsensitiveSortKey(sortKey(record));
        while (next < more.size() && moreKeys[next] < key) {
            merged.push_back(std::move(more[next++]));
        }
        merged.push_back(std::move(record));
    }
    while (next < more.size()) {
        merged.push_back(std::move(more[next++]));
    }
    records = std::move(merged);
}

// The same as taking out the item at `index` and inserting `record` with
// that index as its replaced place, but only the items between its old and
// its new place move: an edit that keeps or barely changes a name in a
// long list costs no shift of the whole tail. Returns where it went.
template <class Record>
std::size_t replaceInItemOrder(std::vector<Record>& records, std::size_t index, Record record) {
    const auto key = platform::text::localizedCaseInsensitiveSortKey(sortKey(record));
    // The others, in order, without the one replaced.
    const std::size_t others = records.size() - 1;
    const auto other = [&](std::size_t at) -> const Record& { return records[at < index ? at : at + 1]; };
    const auto keyAt = [&](std::size_t at) {
        return platform::text::localizedCaseInsensitiveSortKey(sortKey(other(at)));
    };
    const auto search = [&](std::size_t from, const auto& before) {
        std::size_t count = others - from;
        while (count > 0) {
            const std::size_t half = count / 2;
            if (before(from + half)) {
                from += half + 1;
                count -= half + 1;
            } else {
                count = half;
            }
        }
        return from;
    };
    const std::size_t lower = search(0, [&](std::size_t at) { return keyAt(at) < key; });
    const std::size_t upper = search(lower, [&](std::size_t at) { return keyAt(at) == key; });
    const std::size_t place = std::clamp(index, lower, upper);
    records[index] = std::move(record);
    const auto begin = records.begin();
    if (place < index) {
        std::rotate(begin + static_cast<std::ptrdiff_t>(place), begin + static_cast<std::ptrdiff_t>(index),
                    begin + static_cast<std::ptrdiff_t>(index) + 1);
    } else if (place > index) {
        std::rotate(begin + static_cast<std::ptrdiff_t>(index),
                    begin + static_cast<std::ptrdiff_t>(index) + 1,
                    begin + static_cast<std::ptrdiff_t>(place) + 1);
    }
    return place;
}

} // namespace quorvel::VaultListOrdering
