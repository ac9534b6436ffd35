#pragma once

#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Coding/RecordFields.hpp"

#include "KeysteadTerms/Vault/VaultItemType.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

// The bodies of vault write requests and the reply of every write.
//
// In the five item payloads every field is optional and a flag has three
// states (absent, false, true): an add fills what is absent with defaults, an
// update keeps the stored value of every absent field. A payload is made from
// an aggregate of its fields, written with designated initialisers:
//
//     PasswordWritePayload payload({.name = "GitHub", .common = {.folderPath = "Work"}});
//
// Both that constructor and decoding keep `common.environments` exactly as
// given: the item the service builds from a payload normalises them. Secret
// fields (passwords, keys, certificates, note contents, passphrases) are
// SecretBytes holding the text as sent.
namespace quorvel {

namespace VaultWriteMessages {
inline constexpr std::string_view missingRequestBody = "Missing request body";
inline constexpr std::string_view noFieldsToUpdate = "No fields provided to update";
} // namespace VaultWriteMessages

// The fields every item payload shares, embedded in each and read and written
// in the payload's own JSON object.
struct VaultWriteCommon {
    std::optional<bool> isScraped{};
    std::optional<std::string> folderPath{};
    std::optional<bool> clearFolder{};
    std::optional<std::string> scrapeMachineName{};
    std::optional<std::string> scrapeMachineId{};
    std::optional<std::vector<std::string>> environments{};

    friend bool operator==(const VaultWriteCommon&, const VaultWriteCommon&) = default;
};

struct PasswordWriteFields {
    std::optional<std::string> name{};
    std::optional<std::string> username{};
    std::optional<platform::SecretBytes> password{};
    std::optional<std::string> website{};
    std::optional<std::string> notes{};
    std::optional<platform::Date> expiresAt{};
    std::optional<bool> clearExpiresAt{};
    VaultWriteCommon common{};

    friend bool operator==(const PasswordWriteFields&, const PasswordWriteFields&) = default;
};

struct PasswordWritePayload : PasswordWriteFields {
    static constexpr std::string_view invalidPayloadMessage = "Invalid password payload";
    static constexpr std::string_view missingRequiredFieldsMessage = "Missing required password fields";

    PasswordWritePayload() = default;
    explicit PasswordWritePayload(PasswordWriteFields fields);

    // name, username and password.
    bool hasRequiredFieldsForAdd() const noexcept;
    bool hasFieldsToUpdate() const noexcept;

    Json toJson() const;
    static PasswordWritePayload fromJson(const Json& value);

    friend bool operator==(const PasswordWritePayload&, const PasswordWritePayload&) = default;
};

struct APIKeyWriteFields {
    std::optional<std::string> name{};
    std::optional<platform::SecretBytes> key{};
    std::optional<std::string> website{};
    std::optional<std::string> notes{};
    std::optional<platform::Date> expiresAt{};
    std::optional<bool> clearExpiresAt{};
    VaultWriteCommon common{};

    friend bool operator==(const APIKeyWriteFields&, const APIKeyWriteFields&) = default;
};

struct APIKeyWritePayload : APIKeyWriteFields {
    static constexpr std::string_view invalidPayloadMessage = "Invalid API key payload";
    static constexpr std::string_view missingRequiredFieldsMessage = "Missing required API key fields";

    APIKeyWritePayload() = default;
    explicit APIKeyWritePayload(APIKeyWriteFields fields);

    // name and key.
    bool hasRequiredFieldsForAdd() const noexcept;
    bool hasFieldsToUpdate() const noexcept;

    Json toJson() const;
    static APIKeyWritePayload fromJson(const Json& value);

    friend bool operator==(const APIKeyWritePayload&, const APIKeyWritePayload&) = default;
};

struct CertificateWriteFields {
    std::optional<std::string> name{};
    // PEM text.
    std::optional<platform::SecretBytes> certificate{};
    std::optional<platform::SecretBytes> privateKey{};
    std::optional<bool> clearPrivateKey{};
    std::optional<std::string> notes{};
    VaultWriteCommon common{};

    friend bool operator==(const CertificateWriteFields&, const CertificateWriteFields&) = default;
};

struct CertificateWritePayload : CertificateWriteFields {
    static constexpr std::string_view invalidPayloadMessage = "Invalid certificate payload";
    static constexpr std::string_view missingRequiredFieldsMessage = "Missing required certificate fields";

    CertificateWritePayload() = default;
    explicit CertificateWritePayload(CertificateWriteFields fields);

    // name and certificate.
    bool hasRequiredFieldsForAdd() const noexcept;
    bool hasFieldsToUpdate() const noexcept;

    Json toJson() const;
    static CertificateWritePayload fromJson(const Json& value);

    friend bool operator==(const CertificateWritePayload&, const CertificateWritePayload&) = default;
};

struct NoteWriteFields {
    std::optional<std::string> title{};
    std::optional<platform::SecretBytes> content{};
    VaultWriteCommon common{};

    friend bool operator==(const NoteWriteFields&, const NoteWriteFields&) = default;
};

struct NoteWritePayload : NoteWriteFields {
    static constexpr std::string_view invalidPayloadMessage = "Invalid note payload";
    static constexpr std::string_view missingRequiredFieldsMessage = "Missing required note fields";

    NoteWritePayload() = default;
    explicit NoteWritePayload(NoteWriteFields fields);

    // title and content.
    bool hasRequiredFieldsForAdd() const noexcept;
    bool hasFieldsToUpdate() const noexcept;

    Json toJson() const;
    static NoteWritePayload fromJson(const Json& value);

    friend bool operator==(const NoteWritePayload&, const NoteWritePayload&) = default;
};

struct SSHKeyWriteFields {
    std::optional<std::string> name{};
    // The OpenSSH public key line.
    std::optional<std::string> publicKey{};
    std::optional<platform::SecretBytes> privateKey{};
    std::optional<std::string> comment{};
    std::optional<std::string> fingerprint{};
    // Kept in the keychain apart from the key.
    std::optional<platform::SecretBytes> passphrase{};
    std::optional<SSHKeyType> keyType{};
    std::optional<SSHKeyApprovalPolicy> approvalPolicy{};
    std::optional<std::vector<std::string>> boundHosts{};
    VaultWriteCommon common{};

    friend bool operator==(const SSHKeyWriteFields&, const SSHKeyWriteFields&) = default;
};

struct SSHKeyWritePayload : SSHKeyWriteFields {
    static constexpr std::string_view invalidPayloadMessage = "Invalid SSH key payload";
    static constexpr std::string_view missingRequiredFieldsMessage = "Missing required SSH key fields";

    SSHKeyWritePayload() = default;
    explicit SSHKeyWritePayload(SSHKeyWriteFields fields);

    // name, publicKey, privateKey, comment and fingerprint.
    bool hasRequiredFieldsForAdd() const noexcept;
    bool hasFieldsToUpdate() const noexcept;

    Json toJson() const;
    static SSHKeyWritePayload fromJson(const Json& value);

    friend bool operator==(const SSHKeyWritePayload&, const SSHKeyWritePayload&) = default;
};

// The body of convertPasswordToAPIKey.
struct PasswordConversionPayload {
    static constexpr std::string_view invalidPayloadMessage = "Invalid conversion payload";
    // The only kind a password converts to, matched exactly.
    static constexpr std::string_view acceptedTargetType = "api-key";

    std::string targetType;

    bool isAcceptedTarget() const noexcept { return targetType == acceptedTargetType; }

    Json toJson() const;
    static PasswordConversionPayload fromJson(const Json& value);

    friend bool operator==(const PasswordConversionPayload&, const PasswordConversionPayload&) = default;
};

// The body of ensureVaultFolder and deleteVaultFolder.
struct VaultFolderWritePayload {
    static constexpr std::string_view invalidPayloadMessage = "Invalid vault folder payload";
    static constexpr std::string_view missingPathMessage = "Missing vault folder path";

    std::string path;

    // The path without surrounding white space and line breaks; none when
    // nothing is left.
    std::optional<std::string> trimmedPath() const;

    Json toJson() const;
    static VaultFolderWritePayload fromJson(const Json& value);

    friend bool operator==(const VaultFolderWritePayload&, const VaultFolderWritePayload&) = default;
};

// The reply payload of every vault write and of lock.
struct WriteResultPayload {
    // What was written; for an item, its canonical UUID text.
    std::string id;
    // A short outcome for people, such as "Password updated".
    std::string message;

    Json toJson() const;
    static WriteResultPayload fromJson(const Json& value);

    friend bool operator==(const WriteResultPayload&, const WriteResultPayload&) = default;
};

// The kinds' own fields of the item payloads, in the kinds' order (the
// shared ones are coded with them).
namespace vault_write_fields {

using record_fields::Counts;
using record_fields::field;

using P = PasswordWritePayload;
inline constexpr auto password = std::make_tuple(
    field("name", &P::name), field("username", &P::username), field("password", &P::password),
    field("website", &P::website), field("notes", &P::notes), field("expiresAt", &P::expiresAt),
    field("clearExpiresAt", &P::clearExpiresAt, Counts::whenTrue));

using A = APIKeyWritePayload;
inline constexpr auto apiKey = std::make_tuple(
    field("name", &A::name), field("key", &A::key), field("website", &A::website), field("notes", &A::notes),
    field("expiresAt", &A::expiresAt), field("clearExpiresAt", &A::clearExpiresAt, Counts::whenTrue));

using C = CertificateWritePayload;
inline constexpr auto certificate = std::make_tuple(
    field("name", &C::name), field("certificate", &C::certificate), field("privateKey", &C::privateKey),
    field("clearPrivateKey", &C::clearPrivateKey, Counts::whenTrue), field("notes", &C::notes));

using N = NoteWritePayload;
inline constexpr auto note = std::make_tuple(field("title", &N::title), field("content", &N::content));

using S = SSHKeyWritePayload;
inline constexpr auto sshKey = std::make_tuple(
    field("name", &S::name), field("publicKey", &S::publicKey), field("privateKey", &S::privateKey),
    field("comment", &S::comment), field("fingerprint", &S::fingerprint), field("passphrase", &S::passphrase),
    field("keyType", &S::keyType), field("approvalPolicy", &S::approvalPolicy),
    field("boundHosts", &S::boundHosts));

inline constexpr auto lists = std::tie(password, apiKey, certificate, note, sshKey);

} // namespace vault_write_fields

} // namespace quorvel
