#include "KeysteadCore/OTP/Account.hpp"

#include "KeysteadCore/Records/FieldEquality.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quorvel {

namespace json = platform::json;

std::string_view rawValue(OTPType type) noexcept {
    switch (type) {
    case OTPType::totp:
        return "totp";
    case OTPType::hotp:
        return "hotp";
    }
    return "";
}

std::string_view rawValue(OTPAlgorithm algorithm) noexcept {
    switch (algorithm) {
    case OTPAlgorithm::sha1:
        return "sha1";
    case OTPAlgorithm::sha256:
        return "sha256";
    case OTPAlgorithm::sha512:
        return "sha512";
    }
    return "";
}

std::optional<OTPType> otpTypeFromRawValue(std::string_view text) noexcept {
    for (const auto type : {OTPType::totp, OTPType::hotp}) {
        if (rawValue(type) == text) {
            return type;
        }
    }
    return std::nullopt;
}

std::optional<OTPAlgorithm> otpAlgorithmFromRawValue(std::string_view text) noexcept {
    for (const auto algorithm : allOTPAlgorithms) {
        if (rawValue(algorithm) == text) {
            return algorithm;
        }
    }
    return std::nullopt;
}

Account::Account(platform::Uuid id, std::string issuer, std::string label,
                 std::optional<std::string> folderPath, platform::SecretBytes secret, OTPAlgorithm algorithm,
                 std::int64_t digits, OTPType type, double period, std::uint64_t counter,
                 platform::Date createdAt, platform::Date lastUsed, bool isFavorite, bool isCliEnabled,
                 bool isScraped, std::optional<std::string> icon,
                 std::optional<std::vector<std::string>> hosts, bool isExcludedFromWatch)
    : id_(id), issuer(std::move(issuer)), label(std::move(label)), folderPath(std::move(folderPath)),
      secret(std::move(secret)), algorithm(algorithm), digits(digits), type(type), period(period),
      counter(counter), createdAt(createdAt), lastUsed(lastUsed), isFavorite(isFavorite),
      isCliEnabled(isCliEnabled), isScraped(isScraped), icon(std::move(icon)), hosts(std::move(hosts)),
      isExcludedFromWatch(isExcludedFromWatch) {}

bool operator==(const Account& a, const Account& b) {
    using fieldEquality::same;
    return a.id_ == b.id_ && same(a.issuer, b.issuer) && same(a.label, b.label) &&
           same(a.folderPath, b.folderPath) && a.secret == b.secret && a.algorithm == b.algorithm &&
           a.digits == b.digits && a.type == b.type && a.period == b.period && a.counter == b.counter &&
           a.createdAt == b.createdAt && a.lastUsed == b.lastUsed && a.isFavorite == b.isFavorite &&
           a.isCliEnabled == b.isCliEnabled && a.isScraped == b.isScraped && same(a.icon, b.icon) &&
           same(a.hosts, b.hosts) && a.isExcludedFromWatch == b.isExcludedFromWatch;
}

json::Json Account::toJson(DateCoding dates) const {
    if (!std::isfinite(period)) {
        throw json::JsonError("period", "not a finite number");
    }
    json::Json object = json::Json::object();
    object["id"] = json::uuidValue(id_);
    object["issuer"] = issuer;
    object["label"] = label;
    json::putOptional(object, "folderPath", folderPath);
    object["secret"] = json::base64Value(secret.span());
    object["algorithm"] = std::string(rawValue(algorithm));
    object["digits"] = digits;
    object["type"] = std::string(rawValue(type));
    object["period"] = period;
    object["counter"] = counter;
    object["createdAt"] = dateValue(createdAt, dates);
    object["lastUsed"] = dateValue(lastUsed, dates);
    object["isFavorite"] = isFavorite;
    object["isCliEnabled"] = isCliEnabled;
    object["isScraped"] = isScraped;
    json::putOptional(object, "icon", icon);
    json::putOptional(object, "hosts", hosts);
    object["isExcludedFromWatch"] = isExcludedFromWatch;
    return object;
}

Account Account::fromJson(const json::Json& value, DateCoding dates) {
    const auto& object = json::requireObject(value, "account");
    // Read in field order so the first bad key is the one reported.
    auto id = json::requireUuid(object, "id");
    auto issuer = json::requireString(object, "issuer");
    auto label = json::requireString(object, "label");
    auto folderPath = json::optionalString(object, "folderPath");
    auto secret = json::requireSecretBase64(object, "secret");
    const auto algorithm = json::requireRawValue(object, "algorithm", &otpAlgorithmFromRawValue);
    const auto digits = json::requireInt64(object, "digits");
    const auto type = json::requireRawValue(object, "type", &otpTypeFromRawValue);
    const auto period = json::requireDouble(object, "period");
    const auto counter = json::requireUInt64(object, "counter");
    const auto createdAt = requireDate(object, "createdAt", dates);
    const auto lastUsed = requireDate(object, "lastUsed", dates);
    const auto isFavorite = json::optionalBool(object, "isFavorite").value_or(false);
    const auto isCliEnabled = json::optionalBool(object, "isCliEnabled").value_or(true);
    const auto isScraped = json::optionalBool(object, "isScraped").value_or(false);
    auto icon = json::optionalString(object, "icon");
    auto hosts = json::optionalStringArray(object, "hosts");
    const auto isExcludedFromWatch = json::optionalBool(object, "isExcludedFromWatch").value_or(false);
    return Account(id, std::move(issuer), std::move(label), std::move(folderPath), std::move(secret),
                   algorithm, digits, type, period, counter, createdAt, lastUsed, isFavorite, isCliEnabled,
                   isScraped, std::move(icon), std::move(hosts), isExcludedFromWatch);
}

} // namespace quorvel
