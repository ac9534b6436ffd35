#pragma once

#include "KeysteadCore/Vault/VaultItemCommon.hpp"
#include "KeysteadTerms/Vault/VaultItemType.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/JsonFwd.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The five full vault items: secret material together with the descriptive
// fields. Plain values; at rest the secret goes to the secret store and the
// rest to a metadata record of the same kind.
//
// An item is made from its identity and an aggregate of its fields, written
// with designated initialisers:
//
//     PasswordItem item(id, {.name = "GitHub", .username = "octo", .password = secret,
//                            .common = {.createdAt = now, .modifiedAt = now}});
//
// The constructor stores `common.environments` in normal form; assigning the
// field later stores what is given. `id()` is the item's identity and never
// changes: it is set only by the constructor. Equality compares every field,
// secrets included, and texts by canonical equivalence.
//
// JSON: one flat object per item, keys named after the fields (the common
// ones included), bytes as standard Base64, optional fields left out when
// absent. Reading throws platform::json::JsonError on the first bad key;
// unknown keys are ignored.
namespace quorvel {

using platform::json::DateCoding;

struct PasswordItemFields {
    std::string name{};
    std::string username{};
    platform::SecretBytes password{};
    std::optional<std::string> website{};
    std::optional<std::string> notes{};
    std::optional<platform::Date> expiresAt{};
    bool autoDestroyOnExpiry = false;
    VaultItemCommon common{};
};

class PasswordItem : public PasswordItemFields {
public:
    PasswordItem(platform::Uuid id, PasswordItemFields fields);

    const platform::Uuid& id() const noexcept { return id_; }

    static PasswordItem fromJson(const platform::json::Json& json, DateCoding dates = DateCoding::iso8601);
    platform::json::Json toJson(DateCoding dates = DateCoding::iso8601) const;

    friend bool operator==(const PasswordItem& a, const PasswordItem& b);

private:
    platform::Uuid id_;
};

struct APIKeyItemFields {
    std::string name{};
    platform::SecretBytes key{};
    std::optional<std::string> website{};
    std::optional<std::string> notes{};
    std::optional<platform::Date> expiresAt{};
    bool autoDestroyOnExpiry = false;
    VaultItemCommon common{};
};

class APIKeyItem : public APIKeyItemFields {
public:
    APIKeyItem(platform::Uuid id, APIKeyItemFields fields);

    const platform::Uuid& id() const noexcept { return id_; }

    static APIKeyItem fromJson(const platform::json::Json& json, DateCoding dates = DateCoding::iso8601);
    platform::json::Json toJson(DateCoding dates = DateCoding::iso8601) const;

    friend bool operator==(const APIKeyItem& a, const APIKeyItem& b);

private:
    platform::Uuid id_;
};

struct CertificateItemFields {
    std::string name{};
    platform::SecretBytes certificateData{};
    std::optional<platform::SecretBytes> privateKeyData{};
    // End of the certificate's validity; nothing is triggered by it.
    std::optional<platform::Date> expirationDate{};
    std::optional<std::string> issuer{};
    std::optional<std::string> subject{};
    std::optional<std::string> notes{};
    VaultItemCommon common{};
};

class CertificateItem : public CertificateItemFields {
public:
    CertificateItem(platform::Uuid id, CertificateItemFields fields);

    const platform::Uuid& id() const noexcept { return id_; }

    static CertificateItem fromJson(const platform::json::Json& json, DateCoding dates = DateCoding::iso8601);
    platform::json::Json toJson(DateCoding dates = DateCoding::iso8601) const;

    friend bool operator==(const CertificateItem& a, const CertificateItem& b);

private:
    platform::Uuid id_;
};

struct SecureNoteItemFields {
    std::string title{};
    platform::SecretBytes content{};
    VaultItemCommon common{};
};

class SecureNoteItem : public SecureNoteItemFields {
public:
    SecureNoteItem(platform::Uuid id, SecureNoteItemFields fields);

    const platform::Uuid& id() const noexcept { return id_; }

    static SecureNoteItem fromJson(const platform::json::Json& json, DateCoding dates = DateCoding::iso8601);
    platform::json::Json toJson(DateCoding dates = DateCoding::iso8601) const;

    friend bool operator==(const SecureNoteItem& a, const SecureNoteItem& b);

private:
    platform::Uuid id_;
};

struct SSHKeyItemFields {
    std::string name{};
    // The one-line OpenSSH text form, as bytes.
    std::vector<std::uint8_t> publicKey{};
    platform::SecretBytes privateKey{};
    std::string comment{};
    std::string fingerprint{};
    SSHKeyType keyType = SSHKeyType::ed25519;
    SSHKeyApprovalPolicy approvalPolicy = SSHKeyApprovalPolicy::sessionBased;
    // Host patterns, kept exactly as given.
    std::vector<std::string> boundHosts{};
    VaultItemCommon common{};
};

class SSHKeyItem : public SSHKeyItemFields {
public:
    SSHKeyItem(platform::Uuid id, SSHKeyItemFields fields);

    const platform::Uuid& id() const noexcept { return id_; }

    static SSHKeyItem fromJson(const platform::json::Json& json, DateCoding dates = DateCoding::iso8601);
    platform::json::Json toJson(DateCoding dates = DateCoding::iso8601) const;

    friend bool operator==(const SSHKeyItem& a, const SSHKeyItem& b);

private:
    platform::Uuid id_;
};

} // namespace quorvel
