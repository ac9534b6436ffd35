#pragma once

#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Coding/RecordFields.hpp"

#include "KeysteadTerms/Vault/VaultItemType.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

// The replies of the secret reads and of unlock: the only bridge records
// that carry a secret in clear text, to a caller the bridge has authorised.
// Required keys are always written, absent optional values never; a null
// optional key reads as absent.
namespace quorvel {

// Turning the bytes of a keychain entry into the text a payload carries.
namespace BridgeSecretText {

// The bytes as text; the empty text when they are not UTF-8.
platform::SecretBytes utf8OrEmpty(std::span<const std::uint8_t> bytes);
// The bytes as text, or their standard Base64 when they are not UTF-8 (a
// DER certificate, a binary key).
platform::SecretBytes utf8OrBase64(std::span<const std::uint8_t> bytes);
// The bytes as text; none when they are not UTF-8.
std::optional<platform::SecretBytes> utf8OrNone(std::span<const std::uint8_t> bytes);

} // namespace BridgeSecretText

// Where an OTP code stands in its period, from one reading of the clock.
struct OTPTiming {
    // Whole seconds left in the period (the full period at its start).
    std::int64_t remaining = 0;
    // `now` plus `remaining` seconds.
    platform::Date expiresAt{};

    friend bool operator==(const OTPTiming&, const OTPTiming&) = default;
};

// For the account's own period, fractions kept, so that the time left is
// that of the step the code was computed for. Throws std::invalid_argument
// for a period that is not a positive finite number, or so long that the
// time left cannot be told as a date.
OTPTiming otpTiming(platform::Date now, double periodSeconds);

struct OTPPayload {
    platform::Uuid accountId;
    std::string issuer;
    std::string label;
    platform::SecretBytes code;
    std::int64_t remaining = 0;
    platform::Date expiresAt{};
    bool isFavorite = false;

    Json toJson() const;
    static OTPPayload fromJson(const Json& value);

    friend bool operator==(const OTPPayload&, const OTPPayload&) = default;
};

// The fields every item's reply shares, embedded in each and read and written
// in the reply's own JSON object.
struct BridgeSecretCommon {
    platform::Date createdAt{};
    platform::Date modifiedAt{};
    bool isFavorite = false;

    friend bool operator==(const BridgeSecretCommon&, const BridgeSecretCommon&) = default;
};

struct PasswordPayload {
    platform::Uuid id;
    std::string name;
    std::string username;
    platform::SecretBytes password;
    std::optional<std::string> website;
    std::optional<std::string> notes;
    BridgeSecretCommon common{};

    Json toJson() const;
    static PasswordPayload fromJson(const Json& value);

    friend bool operator==(const PasswordPayload&, const PasswordPayload&) = default;
};

struct APIKeyPayload {
    platform::Uuid id;
    std::string name;
    platform::SecretBytes key;
    std::optional<std::string> website;
    std::optional<std::string> notes;
    BridgeSecretCommon common{};

    Json toJson() const;
    static APIKeyPayload fromJson(const Json& value);

    friend bool operator==(const APIKeyPayload&, const APIKeyPayload&) = default;
};

struct CertificatePayload {
    platform::Uuid id;
    std::string name;
    // PEM text, or the Base64 of DER bytes.
    platform::SecretBytes certificate;
    std::optional<platform::SecretBytes> privateKey;
    std::optional<std::string> issuer;
    std::optional<std::string> subject;
    std::optional<platform::Date> expirationDate;
    std::optional<std::string> notes;
    BridgeSecretCommon common{};

    Json toJson() const;
    static CertificatePayload fromJson(const Json& value);

    friend bool operator==(const CertificatePayload&, const CertificatePayload&) = default;
};

struct NotePayload {
    platform::Uuid id;
    std::string title;
    platform::SecretBytes content;
    BridgeSecretCommon common{};

    Json toJson() const;
    static NotePayload fromJson(const Json& value);

    friend bool operator==(const NotePayload&, const NotePayload&) = default;
};

struct SSHPayload {
    platform::Uuid id;
    std::string name;
    platform::SecretBytes publicKey;
    platform::SecretBytes privateKey;
    std::string comment;
    std::string fingerprint;
    SSHKeyType keyType = SSHKeyType::ed25519;
    SSHKeyApprovalPolicy approvalPolicy = SSHKeyApprovalPolicy::alwaysPrompt;
    std::vector<std::string> boundHosts;
    BridgeSecretCommon common{};
    std::optional<platform::SecretBytes> passphrase;

    Json toJson() const;
    static SSHPayload fromJson(const Json& value);

    friend bool operator==(const SSHPayload&, const SSHPayload&) = default;
};

struct UnlockPayload {
    platform::Date expiresAt{};
    // The session's lifetime in whole seconds.
    std::int64_t ttlSeconds = 0;
    platform::SecretBytes sessionToken;

    Json toJson() const;
    static UnlockPayload fromJson(const Json& value);

    friend bool operator==(const UnlockPayload&, const UnlockPayload&) = default;
};

// The fields of the items' replies, in the kinds' order.
namespace bridge_secret_fields {

using record_fields::embedded;
using record_fields::field;

using Common = BridgeSecretCommon;
inline constexpr auto commonFields =
    std::make_tuple(field("createdAt", &Common::createdAt), field("modifiedAt", &Common::modifiedAt),
                    field("isFavorite", &Common::isFavorite));

using P = PasswordPayload;
inline constexpr auto password =
    std::make_tuple(field("id", &P::id), field("name", &P::name), field("username", &P::username),
                    field("password", &P::password), field("website", &P::website), field("notes", &P::notes),
                    embedded(&P::common, commonFields));

using A = APIKeyPayload;
inline constexpr auto apiKey = std::make_tuple(field("id", &A::id), field("name", &A::name),
                                               field("key", &A::key), field("website", &A::website),
                                               field("notes", &A::notes), embedded(&A::common, commonFields));

using C = CertificatePayload;
inline constexpr auto certificate =
    std::make_tuple(field("id", &C::id), field("name", &C::name), field("certificate", &C::certificate),
                    field("privateKey", &C::privateKey), field("issuer", &C::issuer),
                    field("subject", &C::subject), field("expirationDate", &C::expirationDate),
                    field("notes", &C::notes), embedded(&C::common, commonFields));

using N = NotePayload;
inline constexpr auto note =
    std::make_tuple(field("id", &N::id), field("title", &N::title), field("content", &N::content),
                    embedded(&N::common, commonFields));

using S = SSHPayload;
inline constexpr auto sshKey =
    std::make_tuple(field("id", &S::id), field("name", &S::name), field("publicKey", &S::publicKey),
                    field("privateKey", &S::privateKey), field("comment", &S::comment),
                    field("fingerprint", &S::fingerprint), field("keyType", &S::keyType),
                    field("approvalPolicy", &S::approvalPolicy), field("boundHosts", &S::boundHosts),
                    embedded(&S::common, commonFields), field("passphrase", &S::passphrase));

inline constexpr auto lists = std::tie(password, apiKey, certificate, note, sshKey);

} // namespace bridge_secret_fields

} // namespace quorvel
