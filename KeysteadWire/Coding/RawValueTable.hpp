#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace quorvel {

// The wire texts of an enumeration, listed once beside its cases, so that
// writing and reading cannot drift apart. Reading is exact and
// case-sensitive.
template <class Enum, std::size_t Count>
struct RawValueTable {
    std::array<std::pair<Enum, std::string_view>, Count> entries;

    constexpr std::string_view text(Enum value) const noexcept {
        for (const auto& [candidate, name] : entries) {
            if (candidate == value) {
                return name;
            }
        }
        return {};
    }

    constexpr std::optional<Enum> value(std::string_view text) const noexcept {
        for (const auto& [candidate, name] : entries) {
            if (name == text) {
                return candidate;
            }
        }
        return std::nullopt;
    }
};

// rawValueTable<Kind>({{Kind::a, "a"}, {Kind::b, "b"}})
template <class Enum, std::size_t Count>
constexpr RawValueTable<Enum, Count>
rawValueTable(const std::pair<Enum, std::string_view> (&entries)[Count]) {
    RawValueTable<Enum, Count> table{};
    for (std::size_t i = 0; i < Count; ++i) {
        table.entries[i] = entries[i];
    }
    return table;
}

} // namespace quorvel
