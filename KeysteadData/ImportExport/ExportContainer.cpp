/*
 * Turns stored accounts into the JSON text of an export and such text back into accounts, with
 * ExportableAccount as the plain record in between. On the way out, make builds a record, toJson
 * turns it into a JSON object and encode gathers the objects under "items". On the way in, decode
 * parses the text and hands each item to fromJson, then toAccount builds the account. The checks
 * are split: fromJson looks at keys and JSON types, while the identifier and the Base64 secret are
 * examined only in toAccount, so a document can decode and still hold an item that will not
 * import.
 */
#include "KeysteadData/ImportExport/ExportContainer.hpp"

#include "KeysteadData/ImportExport/ImportExportError.hpp"

#include "Platform/Files/Base64.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/Uuid.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace quorvel {

namespace json = platform::json;
using json::Json;

namespace {

// "2024-01-02T03:04:05.678Z": the export's creation times keep milliseconds.
std::string formatWithMilliseconds(platform::Date date) {
    // Rounding down rather than toward zero keeps the fraction within 0 to 999 for dates before
    // 1970 too: 1 ms before the epoch gives second -1 and fraction 999, not -1.
    const auto milliseconds = std::chrono::floor<std::chrono::milliseconds>(date);
    const auto fraction = milliseconds - std::chrono::floor<std::chrono::seconds>(milliseconds);
    std::string text = platform::formatISO8601(date);
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, ".%03dZ", static_cast<int>(fraction.count()));
    text.pop_back(); // the "Z"
    return text + buffer;
}

// Drops the fraction toward zero, so 30.9 becomes 30 and -0.5 becomes 0.
std::int64_t wholeSeconds(double period) {
    const double truncated = std::trunc(period);
    // 2^63 is exact in a double; anything at or beyond it is no int64.
    constexpr double limit = 9223372036854775808.0;
    // The range test must precede the cast, because converting a double that does not fit is
    // undefined. NaN compares false with both limits, so isfinite has to catch it. -2^63 itself
    // fits and passes.
    if (!std::isfinite(truncated) || truncated >= limit || truncated < -limit) {
        throw json::JsonError("period", "not a whole number of seconds an integer can hold");
    }
    return static_cast<std::int64_t>(truncated);
}

} // namespace

ExportableAccount ExportableAccount::make(const AccountMetadata& metadata,
                                          std::span<const std::uint8_t> secret) {
    std::string encoded = platform::base64::encode(secret);
    ExportableAccount record{
        .primary = metadata.id().uppercaseString(),
        .icon = metadata.icon,
        .account = metadata.label,
        .issuer = metadata.issuer,
        .folderPath = metadata.folderPath,
        .secret = platform::SecretBytes(encoded),
        .period = wholeSeconds(metadata.period),
        .added = formatWithMilliseconds(metadata.createdAt),
        .isExcludedFromWatch = metadata.isExcludedFromWatch ? std::optional(true) : std::nullopt,
        .hosts = metadata.hosts && !metadata.hosts->empty() ? metadata.hosts : std::nullopt,
        .favorite = metadata.isFavorite ? std::optional(true) : std::nullopt,
        .algorithm = std::string(rawValue(metadata.algorithm)),
        .digits = metadata.digits,
        .type = std::string(rawValue(metadata.type)),
        .counter = metadata.type == OTPType::hotp ? std::optional(metadata.counter) : std::nullopt,
    };
    // The encoded text is the secret in readable form, so this working copy is wiped once the
    // record has been filled from it.
    platform::secureWipe(encoded);
    return record;
}

Account ExportableAccount::toAccount(platform::Date now) const {
    const auto id = platform::Uuid::parse(primary);
    if (!id) {
        throw ImportExportError::invalidUUID(primary);
    }
    auto decoded = platform::base64::decode(secret.view());
    if (!decoded) {
        throw ImportExportError::invalidSecret();
    }
    platform::SecretBytes bytes(*decoded);
    // Must stay after the construction of bytes, which is filled from this buffer.
    platform::secureWipe(*decoded);
    const auto createdAt = platform::parseISO8601(added, platform::FractionalSeconds::accepted).value_or(now);
    // The match is exact and case-sensitive: "SHA256" or an absent value ends at sha1.
    const auto algorithmValue = algorithm == "sha256"   ? OTPAlgorithm::sha256
                                : algorithm == "sha512" ? OTPAlgorithm::sha512
                                                        : OTPAlgorithm::sha1;
    return Account(*id, issuer, account, folderPath, std::move(bytes), algorithmValue, digits.value_or(6),
                   type == "hotp" ? OTPType::hotp : OTPType::totp, static_cast<double>(period),
                   counter.value_or(0), createdAt, now, favorite.value_or(false), true, false, icon, hosts,
                   isExcludedFromWatch.value_or(false));
}

// Flags are written whenever they hold a value, even false. It is make that drops false ones, so a
// record read with "favorite": false writes that key again.
Json ExportableAccount::toJson() const {
    Json object = Json::object();
    object["primary"] = primary;
    json::putOptional(object, "icon", icon);
    object["account"] = account;
    object["issuer"] = issuer;
    json::putOptional(object, "folderPath", folderPath);
    object["secret"] = secret.view();
    object["period"] = period;
    object["added"] = added;
    if (isExcludedFromWatch) {
        object["isExcludedFromWatch"] = *isExcludedFromWatch;
    }
    json::putOptional(object, "hosts", hosts);
    if (favorite) {
        object["favorite"] = *favorite;
    }
    json::putOptional(object, "algorithm", algorithm);
    if (digits) {
        object["digits"] = *digits;
    }
    json::putOptional(object, "type", type);
    if (counter) {
        object["counter"] = *counter;
    }
    return object;
}

ExportableAccount ExportableAccount::fromJson(const Json& value) {
    const Json& object = json::requireObject(value, "item");
    // Braced initialisers run in the order written, which decides the error: an item lacking both
    // "account" and "period" fails on "account".
    return ExportableAccount{
        .primary = json::requireString(object, "primary"),
        .icon = json::optionalString(object, "icon"),
        .account = json::requireString(object, "account"),
        .issuer = json::requireString(object, "issuer"),
        .folderPath = json::optionalString(object, "folderPath"),
        .secret = json::requireSecretString(object, "secret"),
        .period = json::requireInt64(object, "period"),
        .added = json::requireString(object, "added"),
        .isExcludedFromWatch = json::optionalBool(object, "isExcludedFromWatch"),
        .hosts = json::optionalStringArray(object, "hosts"),
        .favorite = json::optionalBool(object, "favorite"),
        .algorithm = json::optionalString(object, "algorithm"),
        .digits = json::optionalInt64(object, "digits"),
        .type = json::optionalString(object, "type"),
        .counter = json::optionalUInt64(object, "counter"),
    };
}

platform::SecretBytes ExportContainer::encode() const {
    Json array = Json::array();
    for (const auto& item : items) {
        array.push_back(item.toJson());
    }
    Json document = Json::object();
    document["items"] = std::move(array);
    auto out = json::dumpEscapingSlashes(document, json::Style::pretty);
    // The tree still holds every secret as text, so it is emptied as soon as the output exists.
    document.clear();
    return out;
}

platform::DecodeResult<ExportContainer, json::JsonError> ExportContainer::decode(std::string_view bytes) {
    // The limit is inclusive: 67108864 bytes are still parsed, one more is refused.
    if (bytes.size() > kMaxDocumentBytes) {
        return json::JsonError("document", "larger than " + std::to_string(kMaxDocumentBytes) + " bytes");
    }
    try {
        const Json document = json::parse(bytes);
        ExportContainer container;
        // An exception from any item leaves the partly built container behind, so callers get all
        // items or an error.
        container.items =
            json::readArrayMember(json::requireObject(document), "items", ExportableAccount::fromJson);
        return container;
    } catch (const json::JsonError& error) {
        return error;
    }
}

} // namespace quorvel
