#pragma once

// The coding of the vault's identified records, for the sources that compile
// it: each lists the fields of its form's records, one list per kind in the
// kinds' order (vaultRecordFieldLists), and instantiates VaultRecord for them.

#include "KeysteadCore/Records/FieldEquality.hpp"
#include "KeysteadCore/Vault/VaultItemCommon.hpp"
#include "KeysteadCore/Vault/VaultRecord.hpp"
#include "KeysteadWire/Coding/RecordFields.hpp"

#include "Platform/Files/Json.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace quorvel {

template <VaultRecordForm Form>
inline constexpr auto vaultRecordFieldLists = std::tuple<>{};

// The field list of one kind's records in one form.
template <VaultItemType Type, VaultRecordForm Form>
constexpr const auto& vaultRecordFields() {
    return std::get<static_cast<std::size_t>(Type)>(vaultRecordFieldLists<Form>);
}

// What a value that is not an object is called: "secure note item".
template <VaultItemType Type, VaultRecordForm Form>
const std::string& vaultRecordName() {
    static const std::string name = std::string(vaultItemKind(Type).recordName) +
                                    (Form == VaultRecordForm::storedItem ? " item" : " metadata");
    return name;
}

namespace vault_record_coding {

using namespace record_fields;

using C = VaultItemCommon;

// The shared fields as the stores read them: the dates required, the flags
// at their defaults when absent, missing or null tags the empty list.
inline constexpr auto commonFields = std::make_tuple(
    field("folderPath", &C::folderPath), field("createdAt", &C::createdAt),
    field("modifiedAt", &C::modifiedAt), orElse(field("isFavorite", &C::isFavorite), false),
    orElse(field("isCliEnabled", &C::isCliEnabled), true), orElse(field("isScraped", &C::isScraped), false),
    field("scrapeMachineName", &C::scrapeMachineName), field("scrapeMachineId", &C::scrapeMachineId),
    emptyWhenAbsent(field("environments", &C::environments)));

template <class Owner>
constexpr auto common() {
    return embedded(&Owner::common, commonFields);
}

// The expiry of the kinds that have one: an expiry read without its switch
// destroys the item when it comes.
template <class Owner>
constexpr auto expiry() {
    return std::make_tuple(
        field("expiresAt", &Owner::expiresAt),
        orPresenceOf(field("autoDestroyOnExpiry", &Owner::autoDestroyOnExpiry), &Owner::expiresAt));
}

// A secret kept as the Base64 of its bytes, which need not be text.
template <class Owner, class Member>
constexpr auto secret(std::string_view key, Member Owner::*member) {
    return codedBy<Base64Secret>(field(key, member));
}

using KeyType = StoredRawValue<SSHKeyType, sshKeyTypeFromRawValue>;
using ApprovalPolicy = StoredRawValue<SSHKeyApprovalPolicy, sshKeyApprovalPolicyFromRawValue>;

template <class Owner>
constexpr auto keyType() {
    return codedBy<KeyType>(orElse(field("keyType", &Owner::keyType), SSHKeyType::ed25519));
}
template <class Owner>
constexpr auto approvalPolicy() {
    return codedBy<ApprovalPolicy>(
        orElse(field("approvalPolicy", &Owner::approvalPolicy), SSHKeyApprovalPolicy::sessionBased));
}

template <class Owner, class Fields>
bool sameFields(const Owner& a, const Owner& b, const Fields& fields) {
    bool same = true;
    forEach(fields, [&](const auto& each) {
        same = same && fieldEquality::same(a.*(each.member), b.*(each.member));
    });
    return same;
}

} // namespace vault_record_coding

// The fields of the record `To` taken from `from`, a record of the kind in
// another form: those of the same key (record_fields::copyShared).
template <class To, class From>
typename To::Aggregate sharedFields(const From& from) {
    typename To::Aggregate fields;
    record_fields::copyShared<vaultRecordFields<To::type, To::form>(),
                              vaultRecordFields<From::type, From::form>()>(fields, from);
    return fields;
}

template <VaultItemType Type, VaultRecordForm Form, class Record, class Fields>
Record VaultRecord<Type, Form, Record, Fields>::decodeJson(const platform::json::Json& json,
                                                           platform::json::DateCoding dates) {
    const auto& object = platform::json::requireObject(json, vaultRecordName<Type, Form>());
    const auto id = platform::json::requireUuid(object, "id");
    Fields fields;
    record_fields::read(object, fields, vaultRecordFields<Type, Form>(), {dates});
    return Record(id, std::move(fields));
}

template <VaultItemType Type, VaultRecordForm Form, class Record, class Fields>
platform::json::Json
VaultRecord<Type, Form, Record, Fields>::encodeJson(platform::json::DateCoding dates) const {
    auto object = platform::json::Json::object();
    object["id"] = platform::json::uuidValue(id_);
    record_fields::put(object, static_cast<const Fields&>(*this), vaultRecordFields<Type, Form>(), {dates});
    return object;
}

template <VaultItemType Type, VaultRecordForm Form, class Record, class Fields>
bool VaultRecord<Type, Form, Record, Fields>::same(const Record& a, const Record& b) {
    return a.id_ == b.id_ && vault_record_coding::sameFields<Fields>(a, b, vaultRecordFields<Type, Form>());
}

} // namespace quorvel
