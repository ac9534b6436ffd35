#pragma once

#include "KeysteadData/Vault/VaultMetadata.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <string>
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

template <class Record>
void sortInItemOrder(std::vector<Record>& records) {
    std::ranges::stable_sort(records, [](const Record& a, const Record& b) { return comesBefore(a, b); });
}

} // namespace quorvel::VaultListOrdering
