/*
 * Converts account records between the full account with its secret, the record without it, and
 * the JSON object stored for that record. make() and makeAccount() cross between account and
 * record; toJson() and fromJson() cross between record and JSON and have to agree on key names,
 * number types and date coding. Deletion tombstones get the same JSON pair. No state is shared and
 * no storage is touched here, and a value JSON cannot carry is refused at the JSON boundary, not
 * when the record is built.
 */
#include "KeysteadData/Metadata/AccountMetadata.hpp"

#include "Platform/Files/Json.hpp"

#include "KeysteadCore/Records/FieldEquality.hpp"

#include <cmath>
#include <tuple>
#include <utility>

namespace quorvel {

namespace json = platform::json;
using json::Json;
using platform::Date;

namespace {} // namespace

// Takes the values as they come: an infinite period is accepted here and refused only by toJson().
// The parameters hide the members of the same name, so code added to the body would see moved-from
// strings unless it writes this->label and the like.
AccountMetadata::AccountMetadata(platform::Uuid id, std::string issuer, std::string label,
                                 std::optional<std::string> folderPath, OTPAlgorithm algorithm,
                                 std::int64_t digits, OTPType type, double period, std::uint64_t counter,
                                 Date createdAt, Date lastUsed, std::optional<std::string> colorHex,
                                 bool isFavorite, bool isCliEnabled, bool isScraped,
                                 std::optional<std::string> icon,
                                 std::optional<std::vector<std::string>> hosts, bool isExcludedFromWatch)
    : id_(id), issuer(std::move(issuer)), label(std::move(label)), folderPath(std::move(folderPath)),
      algorithm(algorithm), digits(digits), type(type), period(period), counter(counter),
      createdAt(createdAt), lastUsed(lastUsed), colorHex(std::move(colorHex)), isFavorite(isFavorite),
      isCliEnabled(isCliEnabled), isScraped(isScraped), icon(std::move(icon)), hosts(std::move(hosts)),
      isExcludedFromWatch(isExcludedFromWatch) {}

// The std::nullopt sits in the colorHex place. A caller that replaces a stored record with this
// result has to carry the old colour over, or it is lost.
AccountMetadata AccountMetadata::make(const Account& account) {
    return AccountMetadata(account.id(), account.issuer, account.label, account.folderPath, account.algorithm,
                           account.digits, account.type, account.period, account.counter, account.createdAt,
                           account.lastUsed, std::nullopt, account.isFavorite, account.isCliEnabled,
                           account.isScraped, account.icon, account.hosts, account.isExcludedFromWatch);
}

// The record is only copied from and stays usable, while the secret is moved in. Arguments match
// by position, so neighbouring flags such as isCliEnabled and isScraped could be swapped without a
// compile error.
Account AccountMetadata::makeAccount(platform::SecretBytes secret) const {
    return Account(id_, issuer, label, folderPath, std::move(secret), algorithm, digits, type, period,
                   counter, createdAt, lastUsed, isFavorite, isCliEnabled, isScraped, icon, hosts,
                   isExcludedFromWatch);
}

// The colour counts too, so a record fresh from make() differs from a stored one that has a
// colour. A new field has to join both lists at the same place, or a change to it goes unnoticed.
bool operator==(const AccountMetadata& a, const AccountMetadata& b) {
    // A period that is not a number compares unequal through plain double
    // comparison, as it should.
    return fieldEquality::sameFields(
        std::tie(a.id_, a.issuer, a.label, a.folderPath, a.algorithm, a.digits, a.type, a.period, a.counter,
                 a.createdAt, a.lastUsed, a.colorHex, a.isFavorite, a.isCliEnabled, a.isScraped, a.icon,
                 a.hosts, a.isExcludedFromWatch),
        std::tie(b.id_, b.issuer, b.label, b.folderPath, b.algorithm, b.digits, b.type, b.period, b.counter,
                 b.createdAt, b.lastUsed, b.colorHex, b.isFavorite, b.isCliEnabled, b.isScraped, b.icon,
                 b.hosts, b.isExcludedFromWatch));
}

Json AccountMetadata::toJson(DateCoding dates) const {
    if (!std::isfinite(period)) {
        // JSON has no such number; writing null would make the record unreadable.
        throw json::JsonError("period", "not a finite number");
    }
    Json object = Json::object();
    object["id"] = json::uuidValue(id_);
    object["issuer"] = issuer;
    object["label"] = label;
    json::putOptional(object, "folderPath", folderPath);
    object["algorithm"] = std::string(rawValue(algorithm));
    object["digits"] = digits;
    object["type"] = std::string(rawValue(type));
    object["period"] = period;
    // Unsigned here and in fromJson(), unlike digits, to match the field's type and keep its upper
    // half.
    object["counter"] = counter;
    // The reader has to be given the same coding, or the stored value is taken for another moment.
    object["createdAt"] = json::dateValue(createdAt, dates);
    object["lastUsed"] = json::dateValue(lastUsed, dates);
    json::putOptional(object, "colorHex", colorHex);
    object["isFavorite"] = isFavorite;
    object["isCliEnabled"] = isCliEnabled;
    object["isScraped"] = isScraped;
    json::putOptional(object, "icon", icon);
    json::putOptional(object, "hosts", hosts);
    object["isExcludedFromWatch"] = isExcludedFromWatch;
    return object;
}

AccountMetadata AccountMetadata::fromJson(const Json& value, DateCoding dates) {
    const Json& object = json::requireObject(value, "account metadata");
    // Field order, so the first bad key is the one reported.
    const auto id = json::requireUuid(object, "id");
    // The texts are not const so that they can be moved into the record below; a const one would
    // silently be copied.
    auto issuer = json::requireString(object, "issuer");
    auto label = json::requireString(object, "label");
    auto folderPath = json::optionalString(object, "folderPath");
    const auto algorithm = json::requireRawValue(object, "algorithm", &otpAlgorithmFromRawValue);
    const auto digits = json::requireInt64(object, "digits");
    const auto type = json::requireRawValue(object, "type", &otpTypeFromRawValue);
    const auto period = json::requireDouble(object, "period");
    const auto counter = json::requireUInt64(object, "counter");
    const auto createdAt = json::requireDate(object, "createdAt", dates);
    const auto lastUsed = json::requireDate(object, "lastUsed", dates);
    auto colorHex = json::optionalString(object, "colorHex");
    // Flags may be absent without failing the record. A record without isCliEnabled counts as
    // enabled, while the other three flags default to off.
    const auto isFavorite = json::optionalBool(object, "isFavorite").value_or(false);
    const auto isCliEnabled = json::optionalBool(object, "isCliEnabled").value_or(true);
    const auto isScraped = json::optionalBool(object, "isScraped").value_or(false);
    auto icon = json::optionalString(object, "icon");
    auto hosts = json::optionalStringArray(object, "hosts");
    const auto isExcludedFromWatch = json::optionalBool(object, "isExcludedFromWatch").value_or(false);
    return AccountMetadata(id, std::move(issuer), std::move(label), std::move(folderPath), algorithm, digits,
                           type, period, counter, createdAt, lastUsed, std::move(colorHex), isFavorite,
                           isCliEnabled, isScraped, std::move(icon), std::move(hosts), isExcludedFromWatch);
}

Json AccountDeletionTombstone::toJson(DateCoding dates) const {
    Json object = Json::object();
    object["id"] = json::uuidValue(id);
    object["deletedAt"] = json::dateValue(deletedAt, dates);
    return object;
}

// The id is read before the date, so with both bad the id is the one reported. Both are required:
// without a date the tombstone could not be compared with a record's last use.
AccountDeletionTombstone AccountDeletionTombstone::fromJson(const Json& value, DateCoding dates) {
    const Json& object = json::requireObject(value, "account deletion tombstone");
    const auto id = json::requireUuid(object, "id");
    return {id, json::requireDate(object, "deletedAt", dates)};
}

} // namespace quorvel
