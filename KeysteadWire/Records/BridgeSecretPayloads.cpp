/*
 * Builds the contents of secret replies: text from raw bytes, the time left of an OTP code, and
 * the JSON form of each payload. The BridgeSecretText functions differ only in what they give for
 * bytes that are not UTF-8. The payload methods pass a field table to the shared encoder and
 * decoder, so a key is named once for both directions.
 */
#include "KeysteadWire/Records/BridgeSecretPayloads.hpp"

#include "KeysteadWire/Coding/RecordFields.hpp"

#include "Platform/Files/Base64.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string_view>
#include <tuple>

namespace quorvel {

namespace json = platform::json;

using platform::SecretBytes;

namespace {

// A view, not a copy: it is valid only as long as the bytes it was made from.
std::string_view asText(std::span<const std::uint8_t> bytes) noexcept {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

using record_fields::embedded;
using record_fields::field;

using O = OTPPayload;
const auto otpFields =
    std::make_tuple(field("accountId", &O::accountId), field("issuer", &O::issuer), field("label", &O::label),
                    field("code", &O::code), field("remaining", &O::remaining),
                    field("expiresAt", &O::expiresAt), field("isFavorite", &O::isFavorite));

using U = UnlockPayload;
const auto unlockFields =
    std::make_tuple(field("expiresAt", &U::expiresAt), field("ttlSeconds", &U::ttlSeconds),
                    field("sessionToken", &U::sessionToken));

} // namespace

namespace BridgeSecretText {

// An empty result has two causes, no bytes or bytes that are not UTF-8; utf8OrNone tells them
// apart.
SecretBytes utf8OrEmpty(std::span<const std::uint8_t> bytes) {
    return platform::text::isValidUTF8(asText(bytes)) ? SecretBytes(bytes) : SecretBytes();
}

SecretBytes utf8OrBase64(std::span<const std::uint8_t> bytes) {
    if (platform::text::isValidUTF8(asText(bytes))) {
        return SecretBytes(bytes);
    }
    // The bytes 30 82 are not UTF-8 and become "MII=". The result does not say which form it took.
    // The plain string holds the secret too, so it is wiped once copied.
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
    // NaN and the infinities fail isfinite. Zero has to be refused here, as the period is a
    // divisor below.
    if (!(std::isfinite(periodSeconds) && periodSeconds > 0)) {
        throw std::invalid_argument("An OTP period is a positive number of seconds");
    }
    // The time left is at most one period, and `now` plus it must stay a date.
    if (periodSeconds >=
        platform::secondsSince1970(platform::Date::max()) - platform::secondsSince1970(now)) {
        throw std::invalid_argument("An OTP period this long ends beyond any date");
    }
    // Rounding down, not towards zero, keeps the nanoseconds from being negative for dates before
    // 1970.
    const auto wholeSeconds = std::chrono::floor<std::chrono::seconds>(now);
    const std::int64_t nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now - wholeSeconds).count();
    std::int64_t remaining = 0;
    if (periodSeconds == std::floor(periodSeconds)) {
        // Whole periods in whole seconds, exactly: a fraction of a second
        // into the period takes one more second off.
        const auto period = static_cast<std::int64_t>(periodSeconds);
        std::int64_t into = wholeSeconds.time_since_epoch().count() % period;
        // The remainder takes the sign of the time: 10 seconds before 1970 with a period of 30
        // gives -10, which becomes 20.
        if (into < 0) {
            into += period;
        }
        // With a period of 30, second 60 leaves 30, second 65 leaves 25, and 65.5 leaves 30 - 5 -
        // 1 = 24. In the last fraction of a period the result is 0.
        remaining = period - into - (nanoseconds > 0 ? 1 : 0);
    } else {
        // The step as the code generator takes it: the time left runs to
        // its end.
        const double seconds = platform::secondsSince1970(now);
        // With a period of 22.5 at second 50, two steps are over and the third ends at 67.5; the
        // 17.5 left are cut to 17. The clamp keeps floating-point rounding from giving a time
        // below zero or above one period.
        const double stepEnd = (std::floor(seconds / periodSeconds) + 1) * periodSeconds;
        remaining = static_cast<std::int64_t>(std::clamp(stepEnd - seconds, 0.0, periodSeconds));
    }
    // The fraction in `now` is kept: at 65.5 with 24 left this is 89.5, not the step's end at 90.
    return {remaining, now + std::chrono::seconds(remaining)};
}

// Every reply: one flat object of its fields; `what` names it when the
// value is not an object.

Json OTPPayload::toJson() const {
    return record_fields::encode(*this, otpFields);
}
OTPPayload OTPPayload::fromJson(const Json& value) {
    return record_fields::decode<OTPPayload>(value, "otp", otpFields);
}

// The table comes from the header and embeds the common fields, so the dates and isFavorite sit
// beside "id" in one object.
Json PasswordPayload::toJson() const {
    return record_fields::encode(*this, bridge_secret_fields::password);
}
PasswordPayload PasswordPayload::fromJson(const Json& value) {
    return record_fields::decode<PasswordPayload>(value, "password", bridge_secret_fields::password);
}

Json APIKeyPayload::toJson() const {
    return record_fields::encode(*this, bridge_secret_fields::apiKey);
}
APIKeyPayload APIKeyPayload::fromJson(const Json& value) {
    return record_fields::decode<APIKeyPayload>(value, "apiKey", bridge_secret_fields::apiKey);
}

Json CertificatePayload::toJson() const {
    return record_fields::encode(*this, bridge_secret_fields::certificate);
}
CertificatePayload CertificatePayload::fromJson(const Json& value) {
    return record_fields::decode<CertificatePayload>(value, "certificate", bridge_secret_fields::certificate);
}

Json NotePayload::toJson() const {
    return record_fields::encode(*this, bridge_secret_fields::note);
}
NotePayload NotePayload::fromJson(const Json& value) {
    return record_fields::decode<NotePayload>(value, "note", bridge_secret_fields::note);
}

Json SSHPayload::toJson() const {
    return record_fields::encode(*this, bridge_secret_fields::sshKey);
}
SSHPayload SSHPayload::fromJson(const Json& value) {
    return record_fields::decode<SSHPayload>(value, "ssh", bridge_secret_fields::sshKey);
}

Json UnlockPayload::toJson() const {
    return record_fields::encode(*this, unlockFields);
}
UnlockPayload UnlockPayload::fromJson(const Json& value) {
    return record_fields::decode<UnlockPayload>(value, "unlock", unlockFields);
}

} // namespace quorvel
