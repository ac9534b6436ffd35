#pragma once

#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

// Field-by-field equality of the stored records: texts compare by canonical
// equivalence, so a name typed precomposed matches one pasted decomposed;
// everything else compares by value, lists element by element in order.
namespace quorvel::fieldEquality {

inline bool same(const std::string& a, const std::string& b) {
    return platform::text::canonicallyEqual(a, b);
}

inline bool same(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return std::ranges::equal(a, b, [](const std::string& x, const std::string& y) { return same(x, y); });
}

template <class T>
bool same(const T& a, const T& b) {
    return a == b;
}

template <class T>
bool same(const std::optional<T>& a, const std::optional<T>& b) {
    return a.has_value() == b.has_value() && (!a || same(*a, *b));
}

// Pairs up the fields of two `std::tie` tuples.
template <class... Fields>
bool sameFields(const std::tuple<Fields...>& a, const std::tuple<Fields...>& b) {
    return std::apply(
        [&](const auto&... left) {
            return std::apply([&](const auto&... right) { return (same(left, right) && ...); }, b);
        },
        a);
}

} // namespace quorvel::fieldEquality
