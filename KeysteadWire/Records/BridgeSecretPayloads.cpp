#include "KeysteadWire/Records/BridgeSecretPayloads.hpp"

#include "KeysteadWire/Coding/BridgeJson.hpp"

#include "Platform/Files/Base64.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string_view>

namespace quorvel {

namespace json = platform::json;

using platform::SecretBytes;

namespace {

std::string_view asText(std::span<const std::uint8_t> bytes) noexcept {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void putSecret(Json& out, std::string_view key, const SecretBytes& secret) {
    out[json::JsonString(key)] = json::JsonString(secret.view());
}

void putOptionalSecret(Json& out, std::string_view key, const std::optional<SecretBytes>& secret) {
    if (secret) {
        putSecret(out, key, *secret);
    }
}

void putDates(Json& out, platform::Date createdAt, platform::Date modifiedAt) {
    out["createdAt"] = json::iso8601Value(createdAt);
    out["modifiedAt"] = json::iso8601Value(modifiedAt);
}

template <class Enum>
Enum requireEnum(const Json& value, std::string_view key,
                 std::optional<Enum> (*fromRawValue)(std::string_view), std::string_view what) {
    const auto parsed = fromRawValue(json::requireString(value, key));
    if (!parsed) {
        throw JsonError(std::string(key), "unknown " + std::string(what));
    }
    return *parsed;
}

} // namespace

namespace BridgeSecretText {

SecretBytes utf8OrEmpty(std::span<const std::uint8_t> bytes) {
    return platform::text::isValidUTF8(asText(bytes)) ? SecretBytes(bytes) : SecretBytes();
}

SecretBytes utf8OrBase64(std::span<const std::uint8_t> bytes) {
    if (platform::text::isValidUTF8(asText(bytes))) {
        return SecretBytes(bytes);
    }
    std::string encoded = platform::base64::encode(bytes);
    SecretBytes text(encoded);
    platform::secureWipe(encoded);
    return text;
}

std::optional<SecretBytes> utf8OrNone(std::span<const std::uint8_t> bytes) {
    if (!platform::text::isValidUTF8(asText(bytes))) {
        return std::nullopt;
    }
    return SecretBytes(bytes);
}

} // namespace BridgeSecretText

OTPTiming otpTiming(platform::Date now, double periodSeconds) {
    if (!(std::isfinite(periodSeconds) && periodSeconds > 0)) {
        throw std::invalid_argument("An OTP period is a positive number of seconds");
    }
    // The time left is at most one period, and `now` plus it must stay a date.
    if (periodSeconds >=
        platform::secondsSince1970(platform::Date::max()) - platform::secondsSince1970(now)) {
        throw std::invalid_argument("An OTP period this long ends beyond any date");
    }
    const auto wholeSeconds = std::chrono::floor<std::chrono::seconds>(now);
    const std::int64_t nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now - wholeSeconds).count();
    std::int64_t remaining = 0;
    if (periodSeconds == std::floor(periodSeconds)) {
        // Whole periods in whole seconds, exactly: a fraction of a second
        // into the period takes one more second off.
        const auto period = static_cast<std::int64_t>(periodSeconds);
        std::int64_t into = wholeSeconds.time_since_epoch().count() % period;
        if (into < 0) {
            into += period;
        }
        remaining = period - into - (nanoseconds > 0 ? 1 : 0);
    } else {
        // The step as the code generator takes it: the time left runs to
        // its end.
        const double seconds = platform::secondsSince1970(now);
        const double stepEnd = (std::floor(seconds / periodSeconds) + 1) * periodSeconds;
        remaining = static_cast<std::int64_t>(std::clamp(stepEnd - seconds, 0.0, periodSeconds));
    }
    return {remaining, now + std::chrono::seconds(remaining)};
}

// OTP

Json OTPPayload::toJson() const {
    Json out = Json::object();
    out["accountId"] = json::uuidValue(accountId);
    out["issuer"] = issuer;
    out["label"] = label;
    putSecret(out, "code", code);
    out["remaining"] = remaining;
    out["expiresAt"] = json::iso8601Value(expiresAt);
    out["isFavorite"] = isFavorite;
    return out;
}

OTPPayload OTPPayload::fromJson(const Json& value) {
    json::requireObject(value, "otp");
    return {json::requireUuid(value, "accountId"),  json::requireString(value, "issuer"),
            json::requireString(value, "label"),    json::requireSecretString(value, "code"),
            json::requireInt64(value, "remaining"), json::requireISO8601Date(value, "expiresAt"),
            json::requireBool(value, "isFavorite")};
}

// Password

Json PasswordPayload::toJson() const {
    Json out = Json::object();
    out["id"] = json::uuidValue(id);
    out["name"] = name;
    out["username"] = username;
    putSecret(out, "password", password);
    json::putOptional(out, "website", website);
    json::putOptional(out, "notes", notes);
    putDates(out, createdAt, modifiedAt);
    out["isFavorite"] = isFavorite;
    return out;
}

PasswordPayload PasswordPayload::fromJson(const Json& value) {
    json::requireObject(value, "password");
    return {json::requireUuid(value, "id"),
            json::requireString(value, "name"),
            json::requireString(value, "username"),
            json::requireSecretString(value, "password"),
            json::optionalString(value, "website"),
            json::optionalString(value, "notes"),
            json::requireISO8601Date(value, "createdAt"),
            json::requireISO8601Date(value, "modifiedAt"),
            json::requireBool(value, "isFavorite")};
}

// API key

Json APIKeyPayload::toJson() const {
    Json out = Json::object();
    out["id"] = json::uuidValue(id);
    out["name"] = name;
    putSecret(out, "key", key);
    json::putOptional(out, "website", website);
    json::putOptional(out, "notes", notes);
    putDates(out, createdAt, modifiedAt);
    out["isFavorite"] = isFavorite;
    return out;
}

APIKeyPayload APIKeyPayload::fromJson(const Json& value) {
    json::requireObject(value, "apiKey");
    return {json::requireUuid(value, "id"),
            json::requireString(value, "name"),
            json::requireSecretString(value, "key"),
            json::optionalString(value, "website"),
            json::optionalString(value, "notes"),
            json::requireISO8601Date(value, "createdAt"),
            json::requireISO8601Date(value, "modifiedAt"),
            json::requireBool(value, "isFavorite")};
}

// Certificate

Json CertificatePayload::toJson() const {
    Json out = Json::object();
    out["id"] = json::uuidValue(id);
    out["name"] = name;
    putSecret(out, "certificate", certificate);
    putOptionalSecret(out, "privateKey", privateKey);
    json::putOptional(out, "issuer", issuer);
    json::putOptional(out, "subject", subject);
    bridge_json::putOptionalDate(out, "expirationDate", expirationDate);
    json::putOptional(out, "notes", notes);
    putDates(out, createdAt, modifiedAt);
    out["isFavorite"] = isFavorite;
    return out;
}

CertificatePayload CertificatePayload::fromJson(const Json& value) {
    json::requireObject(value, "certificate");
    return {json::requireUuid(value, "id"),
            json::requireString(value, "name"),
            json::requireSecretString(value, "certificate"),
            json::optionalSecretString(value, "privateKey"),
            json::optionalString(value, "issuer"),
            json::optionalString(value, "subject"),
            json::optionalISO8601Date(value, "expirationDate"),
            json::optionalString(value, "notes"),
            json::requireISO8601Date(value, "createdAt"),
            json::requireISO8601Date(value, "modifiedAt"),
            json::requireBool(value, "isFavorite")};
}

// Secure note

Json NotePayload::toJson() const {
    Json out = Json::object();
    out["id"] = json::uuidValue(id);
    out["title"] = title;
    putSecret(out, "content", content);
    putDates(out, createdAt, modifiedAt);
    out["isFavorite"] = isFavorite;
    return out;
}

NotePayload NotePayload::fromJson(const Json& value) {
    json::requireObject(value, "note");
    return {json::requireUuid(value, "id"),
            json::requireString(value, "title"),
            json::requireSecretString(value, "content"),
            json::requireISO8601Date(value, "createdAt"),
            json::requireISO8601Date(value, "modifiedAt"),
            json::requireBool(value, "isFavorite")};
}

// SSH key

Json SSHPayload::toJson() const {
    Json out = Json::object();
    out["id"] = json::uuidValue(id);
    out["name"] = name;
    putSecret(out, "publicKey", publicKey);
    putSecret(out, "privateKey", privateKey);
    out["comment"] = comment;
    out["fingerprint"] = fingerprint;
    out["keyType"] = rawValue(keyType);
    out["approvalPolicy"] = rawValue(approvalPolicy);
    out["boundHosts"] = boundHosts;
    putDates(out, createdAt, modifiedAt);
    out["isFavorite"] = isFavorite;
    putOptionalSecret(out, "passphrase", passphrase);
    return out;
}

SSHPayload SSHPayload::fromJson(const Json& value) {
    json::requireObject(value, "ssh");
    return {
        json::requireUuid(value, "id"),
        json::requireString(value, "name"),
        json::requireSecretString(value, "publicKey"),
        json::requireSecretString(value, "privateKey"),
        json::requireString(value, "comment"),
        json::requireString(value, "fingerprint"),
        requireEnum(value, "keyType", &sshKeyTypeFromRawValue, "SSH key type"),
        requireEnum(value, "approvalPolicy", &sshKeyApprovalPolicyFromRawValue, "SSH key approval policy"),
        json::requireStringArray(value, "boundHosts"),
        json::requireISO8601Date(value, "createdAt"),
        json::requireISO8601Date(value, "modifiedAt"),
        json::requireBool(value, "isFavorite"),
        json::optionalSecretString(value, "passphrase")};
}

// Unlock

Json UnlockPayload::toJson() const {
    Json out = Json::object();
    out["expiresAt"] = json::iso8601Value(expiresAt);
    out["ttlSeconds"] = ttlSeconds;
    putSecret(out, "sessionToken", sessionToken);
    return out;
}

UnlockPayload UnlockPayload::fromJson(const Json& value) {
    json::requireObject(value, "unlock");
    return {json::requireISO8601Date(value, "expiresAt"), json::requireInt64(value, "ttlSeconds"),
            json::requireSecretString(value, "sessionToken")};
}

} // namespace quorvel
