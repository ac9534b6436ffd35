#pragma once

#include "KeysteadWire/Coding/BridgeJsonWriter.hpp"
#include "KeysteadWire/Coding/RecordFields.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <tuple>
#include <utility>

// A field-listed record written straight into a BridgeJsonWriter, with the
// bytes BridgeCoder makes of its JSON value: the keys of the record and of
// the shared fields it embeds come out in the order a JSON object sorts them,
// which is worked out when compiling.
namespace quorvel::record_fields {

inline void writeValue(BridgeJsonWriter& out, const std::string& value) {
    out.string(value);
}
inline void writeValue(BridgeJsonWriter& out, bool value) {
    out.boolean(value);
}
inline void writeValue(BridgeJsonWriter& out, platform::Date value) {
    out.date(value);
}
inline void writeValue(BridgeJsonWriter& out, const platform::Uuid& value) {
    out.uuid(value);
}
inline void writeValue(BridgeJsonWriter& out, const std::vector<std::string>& value) {
    out.strings(value);
}
inline void writeValue(BridgeJsonWriter& out, SSHKeyType value) {
    out.string(rawValue(value));
}
inline void writeValue(BridgeJsonWriter& out, SSHKeyApprovalPolicy value) {
    out.string(rawValue(value));
}

template <typename Owner, typename Field>
void writeField(BridgeJsonWriter& out, const Owner& owner, const Field& field) {
    const auto& member = owner.*(field.member);
    using Traits = MemberTraits<std::remove_cvref_t<decltype(member)>>;
    if constexpr (Traits::isOptional) {
        if (member) {
            out.key(field.key);
            writeValue(out, *member);
        }
    } else {
        if constexpr (requires { member.empty(); }) {
            if (field.omittedWhenEmpty && member.empty()) {
                return;
            }
        }
        out.key(field.key);
        writeValue(out, member);
    }
}

// Where a key stands: in the record's own fields (part 0) or the embedded
// shared ones (part 1), at `index`.
struct FieldPlace {
    std::size_t part = 0;
    std::size_t index = 0;
};

template <typename Fields>
constexpr auto keysOf(const Fields& fields) {
    return std::apply(
        [](const auto&... each) { return std::array<std::string_view, sizeof...(each)>{each.key...}; },
        fields);
}

template <const auto& own, const auto& shared>
constexpr auto sortedPlaces() {
    constexpr auto ownKeys = keysOf(own);
    constexpr auto sharedKeys = keysOf(shared);
    std::array<std::pair<std::string_view, FieldPlace>, ownKeys.size() + sharedKeys.size()> places{};
    std::size_t next = 0;
    for (std::size_t index = 0; index < ownKeys.size(); ++index) {
        places[next++] = {ownKeys[index], {0, index}};
    }
    for (std::size_t index = 0; index < sharedKeys.size(); ++index) {
        places[next++] = {sharedKeys[index], {1, index}};
    }
    std::sort(places.begin(), places.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::array<FieldPlace, places.size()> order{};
    for (std::size_t index = 0; index < places.size(); ++index) {
        order[index] = places[index].second;
    }
    return order;
}

inline constexpr std::tuple<> noSharedFields{};

// `record` as one object of its `own` fields and the `shared` fields of
// `embedded`.
template <const auto& own, const auto& shared = noSharedFields, typename Record,
          typename Embedded = std::tuple<>>
void writeObject(BridgeJsonWriter& out, const Record& record, const Embedded& embedded = {}) {
    static constexpr auto order = sortedPlaces<own, shared>();
    out.beginObject();
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                constexpr FieldPlace place = order[I];
                if constexpr (place.part == 0) {
                    writeField(out, record, std::get<place.index>(own));
                } else {
                    writeField(out, embedded, std::get<place.index>(shared));
                }
            }(),
            ...);
    }
    (std::make_index_sequence<order.size()>{});
    out.endObject();
}

} // namespace quorvel::record_fields
