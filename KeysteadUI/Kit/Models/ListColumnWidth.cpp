/*
 * Keeps a list column's width in user defaults, applying the same clamp on reading and on writing,
 * so both functions return a width that has been through the range.
 */
#include "KeysteadUI/Kit/Models/ListColumnWidth.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace quorvel {

namespace {

double clamped(double width, WidthRange range) {
    // Argument order matters for NaN: max returns its first argument when the comparison fails, so
    // a NaN width becomes the lower bound.
    return std::min(range.upper, std::max(range.lower, width));
}

} // namespace

double restoreListColumnWidth(platform::UserDefaults& defaults, const ListColumnWidthStore& store) {
    const auto stored = defaults.object(store.key);
    std::optional<double> value;
    if (stored) {
        if (const auto real = stored->as<double>()) {
            // A width may be stored as a real or a whole number; any other type leaves value empty
            // and selects the fallback.
            value = *real;
        } else if (const auto whole = stored->as<std::int64_t>()) {
            value = static_cast<double>(*whole);
        }
    }
    const double width = clamped(value.value_or(store.fallback), store.range);
    // The fallback is never written here, so a later change of default still reaches users with no
    // stored width.
    if (value && *value != width) {
        (void)defaults.set(store.key, width);
    }
    return width;
}

double persistListColumnWidth(platform::UserDefaults& defaults, const ListColumnWidthStore& store,
                              double width) {
    const double stored = clamped(width, store.range);
    (void)defaults.set(store.key, stored);
    return stored;
}

} // namespace quorvel
