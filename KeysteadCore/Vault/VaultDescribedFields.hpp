#pragma once

#include "KeysteadTerms/Vault/VaultItemKind.hpp"
#include "KeysteadWire/Coding/RecordFields.hpp"

#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace quorvel {

// Where `fields`, the field list of a stored form of a kind's records, keeps
// the field its description (VaultItemKind::fields) names `key`: under that
// key, or, for the texts a certificate holds, under the key followed by
// "Data" ("certificateData"). The list's size when it keeps no such field.
template <class Fields>
constexpr std::size_t indexOfDescribedField(const Fields& fields, std::string_view key) {
    const std::size_t same = record_fields::indexOfKey(fields, key);
    if (same < std::tuple_size_v<Fields>) {
        return same;
    }
    std::size_t found = std::tuple_size_v<Fields>;
    std::size_t index = 0;
    record_fields::forEach(fields, [&](const auto& each) {
        if constexpr (!record_fields::IsEmbedded<std::remove_cvref_t<decltype(each)>>::value) {
            if (found == std::tuple_size_v<Fields> && each.key.size() == key.size() + 4 &&
                each.key.starts_with(key) && each.key.ends_with("Data")) {
                found = index;
            }
        }
        ++index;
    });
    return found;
}

// Calls `visit.template operator()<index, at>()` for each field of the
// description of `Type` (vaultItemKind(Type).fields[index]), in its order,
// with where `fields` keeps it (`at`, the list's size when it does not).
template <VaultItemType Type, const auto& fields, class Visit>
constexpr void forEachDescribedField(Visit&& visit) {
    constexpr auto described = vaultItemKind(Type).fields;
    [&]<std::size_t... Index>(std::index_sequence<Index...>) {
        (visit.template operator()<Index, indexOfDescribedField(fields, described[Index].key)>(), ...);
    }
    (std::make_index_sequence<described.size()>{});
}

} // namespace quorvel
