#pragma once

#include "KeysteadTerms/Vault/VaultItemType.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

// Records whose JSON object is a flat list of keys, each bound to one member,
// coded from that list alone: a plain member is a required key, always
// written; an optional member is an optional key, written only when present,
// and null reads as absent. A required member may instead read as a fallback
// when its key is absent. A list may embed the list of a member, whose keys
// then stand in the record's own object. Reading goes in the order the list
// gives, so the first bad key is the one reported.
namespace quorvel::record_fields {

using platform::json::DateCoding;
using platform::json::Json;

// How a field counts towards "the record gives something": a flag that asks
// for a change only when true, or any present value.
enum class Counts { whenPresent, whenTrue };

// What a document chooses for the values it carries: the form of its dates.
struct Style {
    DateCoding dates = DateCoding::iso8601;
};

template <typename Member>
struct MemberTraits {
    using Value = Member;
    static constexpr bool isOptional = false;
};
template <typename Value_>
struct MemberTraits<std::optional<Value_>> {
    using Value = Value_;
    static constexpr bool isOptional = true;
};

template <typename Value>
struct Coding;

// What the absent key of a plain member reads as: nothing, for a required
// key; a fixed value; or whether another member, read before it, is present.
struct Required {};
template <typename Value>
struct Fallback {
    Value value;
};
template <typename Owner, typename Other>
struct PresenceOf {
    Other Owner::*other;
};

template <typename Owner, typename Member, typename Coder = Coding<typename MemberTraits<Member>::Value>,
          typename Absent = Required>
struct Field {
    std::string_view key;
    Member Owner::*member;
    Counts counts = Counts::whenPresent;
    // A required list that reads as empty when missing or null.
    bool emptyWhenAbsent = false;
    Absent absent{};
    // Such a list, written only when it holds something.
    bool omittedWhenEmpty = false;
};

template <typename Owner, typename Member>
constexpr Field<Owner, Member> field(std::string_view key, Member Owner::*member,
                                     Counts counts = Counts::whenPresent) {
    return {key, member, counts};
}

template <typename Owner, typename Member, typename Coder, typename Absent>
constexpr Field<Owner, Member, Coder, Absent> emptyWhenAbsent(Field<Owner, Member, Coder, Absent> field) {
    field.emptyWhenAbsent = true;
    return field;
}

// A list that reads as empty when absent and is left out when empty.
template <typename Owner, typename Member, typename Coder, typename Absent>
constexpr Field<Owner, Member, Coder, Absent> omittedWhenEmpty(Field<Owner, Member, Coder, Absent> field) {
    field.emptyWhenAbsent = true;
    field.omittedWhenEmpty = true;
    return field;
}

// The field coded by `Coder` rather than by its value's own coding.
template <typename Coder, typename Owner, typename Member, typename Was, typename Absent>
constexpr Field<Owner, Member, Coder, Absent> codedBy(Field<Owner, Member, Was, Absent> field) {
    return {field.key,    field.member,          field.counts, field.emptyWhenAbsent,
            field.absent, field.omittedWhenEmpty};
}

// An absent key reads as `value`.
template <typename Owner, typename Member, typename Coder, typename Absent>
constexpr Field<Owner, Member, Coder, Fallback<Member>> orElse(Field<Owner, Member, Coder, Absent> field,
                                                               Member value) {
    return {field.key, field.member, field.counts, field.emptyWhenAbsent, {value}, field.omittedWhenEmpty};
}

// An absent flag reads as whether `other` is present.
template <typename Owner, typename Coder, typename Absent, typename Other>
constexpr Field<Owner, bool, Coder, PresenceOf<Owner, Other>>
orPresenceOf(Field<Owner, bool, Coder, Absent> field, Other Owner::*other) {
    return {field.key, field.member, field.counts, field.emptyWhenAbsent, {other}, field.omittedWhenEmpty};
}

// The fields of `member`'s own list, whose keys stand in the record's object.
template <typename Owner, typename Member, typename Fields>
struct Embedded {
    Member Owner::*member;
    Fields fields;
};

template <typename Owner, typename Member, typename Fields>
constexpr Embedded<Owner, Member, Fields> embedded(Member Owner::*member, const Fields& fields) {
    return {member, fields};
}

template <>
struct Coding<std::string> {
    static Json encode(const std::string& value) { return value; }
    static std::string require(const Json& object, std::string_view key) {
        return platform::json::requireString(object, key);
    }
    static std::optional<std::string> optional(const Json& object, std::string_view key) {
        return platform::json::optionalString(object, key);
    }
};

// A secret travels as the text it holds.
template <>
struct Coding<platform::SecretBytes> {
    static Json encode(const platform::SecretBytes& value) { return value.view(); }
    static platform::SecretBytes require(const Json& object, std::string_view key) {
        return platform::json::requireSecretString(object, key);
    }
    static std::optional<platform::SecretBytes> optional(const Json& object, std::string_view key) {
        return platform::json::optionalSecretString(object, key);
    }
};

// A secret kept as the standard Base64 of its bytes, which need not be text.
struct Base64Secret {
    static Json encode(const platform::SecretBytes& value) {
        return platform::json::base64Value(value.span());
    }
    static platform::SecretBytes require(const Json& object, std::string_view key) {
        return platform::json::requireSecretBase64(object, key);
    }
    static std::optional<platform::SecretBytes> optional(const Json& object, std::string_view key) {
        return platform::json::optionalSecretBase64(object, key);
    }
};

// Bytes as standard Base64.
template <>
struct Coding<std::vector<std::uint8_t>> {
    static Json encode(const std::vector<std::uint8_t>& value) { return platform::json::base64Value(value); }
    static std::vector<std::uint8_t> require(const Json& object, std::string_view key) {
        return platform::json::requireBase64(object, key);
    }
    static std::optional<std::vector<std::uint8_t>> optional(const Json& object, std::string_view key) {
        return platform::json::optionalBase64(object, key);
    }
};

template <>
struct Coding<bool> {
    static Json encode(bool value) { return value; }
    static bool require(const Json& object, std::string_view key) {
        return platform::json::requireBool(object, key);
    }
    static std::optional<bool> optional(const Json& object, std::string_view key) {
        return platform::json::optionalBool(object, key);
    }
};

template <>
struct Coding<std::int64_t> {
    static Json encode(std::int64_t value) { return value; }
    static std::int64_t require(const Json& object, std::string_view key) {
        return platform::json::requireInt64(object, key);
    }
    static std::optional<std::int64_t> optional(const Json& object, std::string_view key) {
        return platform::json::optionalInt64(object, key);
    }
};

// Dates in the document's form.
template <>
struct Coding<platform::Date> {
    static Json encode(platform::Date value, const Style& style) {
        return platform::json::dateValue(value, style.dates);
    }
    static platform::Date require(const Json& object, std::string_view key, const Style& style) {
        return platform::json::requireDate(object, key, style.dates);
    }
    static std::optional<platform::Date> optional(const Json& object, std::string_view key,
                                                  const Style& style) {
        return platform::json::optionalDate(object, key, style.dates);
    }
};

template <>
struct Coding<platform::Uuid> {
    static Json encode(const platform::Uuid& value) { return platform::json::uuidValue(value); }
    static platform::Uuid require(const Json& object, std::string_view key) {
        return platform::json::requireUuid(object, key);
    }
    static std::optional<platform::Uuid> optional(const Json& object, std::string_view key) {
        return platform::json::optionalUuid(object, key);
    }
};

template <>
struct Coding<std::vector<std::string>> {
    static Json encode(const std::vector<std::string>& value) { return value; }
    static std::vector<std::string> require(const Json& object, std::string_view key) {
        return platform::json::requireStringArray(object, key);
    }
    static std::optional<std::vector<std::string>> optional(const Json& object, std::string_view key) {
        return platform::json::optionalStringArray(object, key);
    }
};

// A list of records, or one, each coded by its own toJson and fromJson.
template <typename Record>
struct RecordList {
    static Json encode(const std::vector<Record>& records) {
        Json list = Json::array();
        for (const Record& record : records) {
            list.push_back(record.toJson());
        }
        return list;
    }
    static std::vector<Record> require(const Json& object, std::string_view key) {
        return platform::json::readArrayMember(object, key, &Record::fromJson);
    }
};
template <typename Record>
struct RecordValue {
    static Json encode(const Record& record) { return record.toJson(); }
    static std::optional<Record> optional(const Json& object, std::string_view key) {
        return platform::json::readOptionalObjectMember(object, key, &Record::fromJson);
    }
};

// An enumeration as its raw text; any other text is refused as unknown.
template <typename Enum, std::optional<Enum> (*fromRawValue)(std::string_view) noexcept>
struct RawValueCoding {
    static Json encode(Enum value) { return rawValue(value); }
    static std::optional<Enum> optional(const Json& object, std::string_view key, std::string_view what) {
        const auto text = platform::json::optionalString(object, key);
        if (!text) {
            return std::nullopt;
        }
        const auto value = fromRawValue(*text);
        if (!value) {
            throw platform::json::JsonError(std::string(key), "unknown " + std::string(what));
        }
        return value;
    }
    static Enum require(const Json& object, std::string_view key, std::string_view what) {
        const auto value = fromRawValue(platform::json::requireString(object, key));
        if (!value) {
            throw platform::json::JsonError(std::string(key), "unknown " + std::string(what));
        }
        return *value;
    }
};

template <>
struct Coding<SSHKeyType> : RawValueCoding<SSHKeyType, sshKeyTypeFromRawValue> {
    static SSHKeyType require(const Json& object, std::string_view key) {
        return RawValueCoding::require(object, key, "SSH key type");
    }
    static std::optional<SSHKeyType> optional(const Json& object, std::string_view key) {
        return RawValueCoding::optional(object, key, "SSH key type");
    }
};

template <>
struct Coding<SSHKeyApprovalPolicy> : RawValueCoding<SSHKeyApprovalPolicy, sshKeyApprovalPolicyFromRawValue> {
    static SSHKeyApprovalPolicy require(const Json& object, std::string_view key) {
        return RawValueCoding::require(object, key, "SSH key approval policy");
    }
    static std::optional<SSHKeyApprovalPolicy> optional(const Json& object, std::string_view key) {
        return RawValueCoding::optional(object, key, "SSH key approval policy");
    }
};

// An enumeration as its raw text, as the stores read it: any other text is
// refused as an unknown value, which the message quotes.
template <typename Enum, std::optional<Enum> (*fromRawValue)(std::string_view) noexcept>
struct StoredRawValue {
    static Json encode(Enum value) { return rawValue(value); }
    static Enum require(const Json& object, std::string_view key) {
        return platform::json::requireRawValue(object, key, fromRawValue);
    }
    static std::optional<Enum> optional(const Json& object, std::string_view key) {
        return platform::json::optionalRawValue(object, key, fromRawValue);
    }
};

// The coder's calls, given the document's style where they take it.
template <typename Coder, typename Value>
Json encodeValue(const Value& value, const Style& style) {
    if constexpr (requires { Coder::encode(value, style); }) {
        return Coder::encode(value, style);
    } else {
        return Coder::encode(value);
    }
}
template <typename Coder>
auto requireValue(const Json& object, std::string_view key, const Style& style) {
    if constexpr (requires { Coder::require(object, key, style); }) {
        return Coder::require(object, key, style);
    } else {
        return Coder::require(object, key);
    }
}
template <typename Coder>
auto optionalValue(const Json& object, std::string_view key, const Style& style) {
    if constexpr (requires { Coder::optional(object, key, style); }) {
        return Coder::optional(object, key, style);
    } else {
        return Coder::optional(object, key);
    }
}

template <typename>
struct IsEmbedded : std::false_type {};
template <typename Owner, typename Member, typename Fields>
struct IsEmbedded<Embedded<Owner, Member, Fields>> : std::true_type {};

template <typename>
struct CoderOf;
template <typename Owner, typename Member, typename Coder, typename Absent>
struct CoderOf<Field<Owner, Member, Coder, Absent>> {
    using Type = Coder;
};

// Calls `visit` with each element of the list, in its order.
template <typename Fields, typename Visit>
constexpr void forEach(const Fields& fields, Visit&& visit) {
    std::apply([&](const auto&... each) { (visit(each), ...); }, fields);
}

template <typename Owner, typename Fields>
void put(Json& out, const Owner& owner, const Fields& fields, const Style& style = {}) {
    forEach(fields, [&](const auto& each) {
        using Each = std::remove_cvref_t<decltype(each)>;
        if constexpr (IsEmbedded<Each>::value) {
            put(out, owner.*(each.member), each.fields, style);
        } else {
            using Coder = typename CoderOf<Each>::Type;
            const auto& member = owner.*(each.member);
            if constexpr (MemberTraits<std::remove_cvref_t<decltype(member)>>::isOptional) {
                if (member) {
                    out[each.key] = encodeValue<Coder>(*member, style);
                }
            } else if constexpr (requires { member.empty(); }) {
                if (!each.omittedWhenEmpty || !member.empty()) {
                    out[each.key] = encodeValue<Coder>(member, style);
                }
            } else {
                out[each.key] = encodeValue<Coder>(member, style);
            }
        }
    });
}

template <typename Owner, typename Fields>
void read(const Json& object, Owner& owner, const Fields& fields, const Style& style = {}) {
    forEach(fields, [&](const auto& each) {
        using Each = std::remove_cvref_t<decltype(each)>;
        if constexpr (IsEmbedded<Each>::value) {
            read(object, owner.*(each.member), each.fields, style);
        } else {
            using Coder = typename CoderOf<Each>::Type;
            using Absent = decltype(each.absent);
            auto& member = owner.*(each.member);
            using Traits = MemberTraits<std::remove_cvref_t<decltype(member)>>;
            if constexpr (Traits::isOptional) {
                member = optionalValue<Coder>(object, each.key, style);
            } else if constexpr (std::is_same_v<Absent, Required>) {
                // A coder that reads no absent key reads required ones only.
                constexpr bool readsAbsent = requires {
                    Coder::optional(object, each.key, style);
                }
                || requires {
                    Coder::optional(object, each.key);
                };
                if constexpr (readsAbsent) {
                    if (each.emptyWhenAbsent) {
                        member =
                            optionalValue<Coder>(object, each.key, style).value_or(typename Traits::Value{});
                        return;
                    }
                }
                member = requireValue<Coder>(object, each.key, style);
            } else if (auto value = optionalValue<Coder>(object, each.key, style)) {
                member = std::move(*value);
            } else if constexpr (requires { each.absent.value; }) {
                member = each.absent.value;
            } else {
                member = (owner.*(each.absent.other)).has_value();
            }
        }
    });
}

// Where the field with `key` stands in `fields`; the list's size when none
// has it.
template <typename Fields>
constexpr std::size_t indexOfKey(const Fields& fields, std::string_view key) {
    std::size_t found = std::tuple_size_v<Fields>;
    std::size_t index = 0;
    forEach(fields, [&](const auto& each) {
        if constexpr (!IsEmbedded<std::remove_cvref_t<decltype(each)>>::value) {
            if (found == std::tuple_size_v<Fields> && each.key == key) {
                found = index;
            }
        }
        ++index;
    });
    return found;
}

// Where the first embedded list stands in `fields`; the list's size when it
// embeds none.
template <typename Fields>
constexpr std::size_t indexOfEmbedded(const Fields& fields) {
    std::size_t found = std::tuple_size_v<Fields>;
    std::size_t index = 0;
    forEach(fields, [&](const auto& each) {
        if constexpr (IsEmbedded<std::remove_cvref_t<decltype(each)>>::value) {
            if (found == std::tuple_size_v<Fields>) {
                found = index;
            }
        }
        ++index;
    });
    return found;
}

// One form of a record made from another: each field of `toFields` takes the
// value of the field of `fromFields` with its key, and an embedded list the
// embedded member of `from` of the same type. What `from` lacks, or holds as
// another type, is left to the caller.
template <const auto& toFields, const auto& fromFields, typename To, typename From>
void copyShared(To& to, const From& from) {
    using ToFields = std::remove_cvref_t<decltype(toFields)>;
    using FromFields = std::remove_cvref_t<decltype(fromFields)>;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                constexpr auto& target = std::get<I>(toFields);
                using Target = std::remove_cvref_t<decltype(target)>;
                constexpr std::size_t at = [] {
                    if constexpr (IsEmbedded<Target>::value) {
                        return indexOfEmbedded(fromFields);
                    } else {
                        return indexOfKey(fromFields, std::get<I>(toFields).key);
                    }
                }();
                if constexpr (at < std::tuple_size_v<FromFields>) {
                    constexpr auto& source = std::get<at>(fromFields);
                    auto& value = to.*(target.member);
                    const auto& given = from.*(source.member);
                    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>,
                                                 std::remove_cvref_t<decltype(given)>>) {
                        value = given;
                    }
                }
            }(),
            ...);
    }
    (std::make_index_sequence<std::tuple_size_v<ToFields>>{});
}

// Whether any optional field of `owner` asks for something: present, and for
// a flag counted only when true, true.
template <typename Owner, typename Fields>
bool anyCounts(const Owner& owner, const Fields& fields) {
    return std::apply(
        [&](const auto&... each) {
            const auto counts = [&](const auto& one) {
                const auto& value = owner.*(one.member);
                if (!value) {
                    return false;
                }
                if constexpr (std::is_same_v<std::remove_cvref_t<decltype(*value)>, bool>) {
                    return one.counts == Counts::whenPresent || *value;
                } else {
                    return true;
                }
            };
            return (counts(each) || ...);
        },
        fields);
}

// The record as one JSON object of its fields.
template <typename Record, typename Fields>
Json encode(const Record& record, const Fields& fields, const Style& style = {}) {
    Json out = Json::object();
    put(out, record, fields, style);
    return out;
}

// The record from an object, `what` naming it when `value` is not one.
template <typename Record, typename Fields>
Record decode(const Json& value, std::string_view what, const Fields& fields, const Style& style = {}) {
    platform::json::requireObject(value, what);
    Record record;
    read(value, record, fields, style);
    return record;
}

// A record that embeds the fields every kind shares in its `common` member,
// all in one flat object.
template <typename Record, typename Fields, typename SharedFields>
Json encodeWithCommon(const Record& record, const Fields& fields, const SharedFields& shared) {
    Json out = encode(record, fields);
    put(out, record.common, shared);
    return out;
}

template <typename Record, typename Fields, typename SharedFields>
Record decodeWithCommon(const Json& value, std::string_view what, const Fields& fields,
                        const SharedFields& shared) {
    auto record = decode<Record>(value, what, fields);
    read(value, record.common, shared);
    return record;
}

// A list of records each coded by `fields`, `what` naming an element that
// is not an object.
template <typename Record, const auto& fields, const std::string_view& what>
struct RecordsOf {
    static Json encode(const std::vector<Record>& records) {
        Json list = Json::array();
        for (const Record& record : records) {
            list.push_back(record_fields::encode(record, fields));
        }
        return list;
    }
    static std::vector<Record> require(const Json& object, std::string_view key) {
        return platform::json::readArrayMember(object, key, [](const Json& value) {
            return record_fields::decode<Record>(value, what, fields);
        });
    }
};

} // namespace quorvel::record_fields
