#pragma once

#include "KeysteadTerms/Vault/VaultItemType.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

// Records whose JSON object is a flat list of keys, each bound to one member,
// coded from that list alone: a plain member is a required key, always
// written; an optional member is an optional key, written only when present,
// and null reads as absent. Reading goes in the order the list gives, so the
// first bad key is the one reported.
namespace quorvel::record_fields {

using platform::json::Json;

// How a field counts towards "the record gives something": a flag that asks
// for a change only when true, or any present value.
enum class Counts { whenPresent, whenTrue };

template <typename Owner, typename Member>
struct Field {
    std::string_view key;
    Member Owner::*member;
    Counts counts = Counts::whenPresent;
    // A required list that reads as empty when missing or null.
    bool emptyWhenAbsent = false;
};

template <typename Owner, typename Member>
constexpr Field<Owner, Member> field(std::string_view key, Member Owner::*member,
                                     Counts counts = Counts::whenPresent) {
    return {key, member, counts};
}

template <typename Owner, typename Member>
constexpr Field<Owner, Member> emptyWhenAbsent(Field<Owner, Member> field) {
    field.emptyWhenAbsent = true;
    return field;
}

template <typename Value>
struct Coding;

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

// Dates as ISO 8601 text.
template <>
struct Coding<platform::Date> {
    static Json encode(platform::Date value) { return platform::json::iso8601Value(value); }
    static platform::Date require(const Json& object, std::string_view key) {
        return platform::json::requireISO8601Date(object, key);
    }
    static std::optional<platform::Date> optional(const Json& object, std::string_view key) {
        return platform::json::optionalISO8601Date(object, key);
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

template <typename Owner, typename Fields>
void put(Json& out, const Owner& owner, const Fields& fields) {
    std::apply(
        [&](const auto&... each) {
            (
                [&] {
                    const auto& member = owner.*(each.member);
                    using Traits = MemberTraits<std::remove_cvref_t<decltype(member)>>;
                    if constexpr (Traits::isOptional) {
                        if (member) {
                            out[each.key] = Coding<typename Traits::Value>::encode(*member);
                        }
                    } else {
                        out[each.key] = Coding<typename Traits::Value>::encode(member);
                    }
                }(),
                ...);
        },
        fields);
}

template <typename Owner, typename Fields>
void read(const Json& object, Owner& owner, const Fields& fields) {
    std::apply(
        [&](const auto&... each) {
            (
                [&] {
                    auto& member = owner.*(each.member);
                    using Traits = MemberTraits<std::remove_cvref_t<decltype(member)>>;
                    if constexpr (Traits::isOptional) {
                        member = Coding<typename Traits::Value>::optional(object, each.key);
                    } else if (each.emptyWhenAbsent) {
                        member = Coding<typename Traits::Value>::optional(object, each.key)
                                     .value_or(typename Traits::Value{});
                    } else {
                        member = Coding<typename Traits::Value>::require(object, each.key);
                    }
                }(),
                ...);
        },
        fields);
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
Json encode(const Record& record, const Fields& fields) {
    Json out = Json::object();
    put(out, record, fields);
    return out;
}

// The record from an object, `what` naming it when `value` is not one.
template <typename Record, typename Fields>
Record decode(const Json& value, std::string_view what, const Fields& fields) {
    platform::json::requireObject(value, what);
    Record record;
    read(value, record, fields);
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

} // namespace quorvel::record_fields
