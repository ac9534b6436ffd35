#pragma once

#include "KeysteadUI/Kit/Models/BrowseLayout.hpp"

#include "Platform/UserDefaults/UserDefaults.hpp"

#include <string_view>

namespace quorvel {

// Where a browse screen keeps its list column's width between launches,
// the widths it allows and the one it starts with.
struct ListColumnWidthStore {
    std::string_view key;
    WidthRange range;
    double fallback;
};

// The stored width clamped into the range (the fallback when nothing usable
// is stored); a stored width outside the range is written back clamped.
double restoreListColumnWidth(platform::UserDefaults& defaults, const ListColumnWidthStore& store);
// Stores `width` clamped into the range and gives what was stored.
double persistListColumnWidth(platform::UserDefaults& defaults, const ListColumnWidthStore& store,
                              double width);

} // namespace quorvel
