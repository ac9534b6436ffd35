#pragma once

#include "KeysteadCore/Vault/VaultItemType.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Json.hpp"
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
// The initialisers store `environments` in normal form; assigning the field
// later stores what is given. `id` is the item's identity and never changes.
// Equality compares every field, secrets included, and texts by canonical
// equivalence.
//
// JSON: one object per item, keys named after the fields, bytes as standard
// Base64, optional fields left out when absent. Reading throws
// platform::json::JsonError on the first bad key; unknown keys are ignored.
namespace quorvel {

using platform::json::DateCoding;

class PasswordItem {
public:
    PasswordItem(platform::Uuid id, std::string name, std::string username, platform::SecretBytes password,
                 std::optional<std::string> website, std::optional<std::string> notes,
                 std::optional<std::string> folderPath, platform::Date createdAt, platform::Date modifiedAt,
                 bool isFavorite, bool isCliEnabled, bool isScraped,
                 std::optional<std::string> scrapeMachineName, std::optional<std::string> scrapeMachineId,
                 std::optional<platform::Date> expiresAt, bool autoDestroyOnExpiry,
                 const std::vector<std::string>& environments);

    const platform::Uuid& id() const noexcept { return id_; }

    std::string name;
    std::string username;
    platform::SecretBytes password;
    std::optional<std::string> website;
    std::optional<std::string> notes;
    std::optional<std::string> folderPath;
    platform::Date createdAt;
    platform::Date modifiedAt;
    bool isFavorite;
    bool isCliEnabled;
    bool isScraped;
    std::optional<std::string> scrapeMachineName;
    std::optional<std::string> scrapeMachineId;
    std::optional<platform::Date> expiresAt;
    bool autoDestroyOnExpiry;
    std::vector<std::string> environments;

    static PasswordItem fromJson(const platform::json::Json& json, DateCoding dates = DateCoding::iso8601);
    platform::json::Json toJson(DateCoding dates = DateCoding::iso8601) const;

    friend bool operator==(const PasswordItem& a, const PasswordItem& b);

private:
    platform::Uuid id_;
};

class APIKeyItem {
public:
    APIKeyItem(platform::Uuid id, std::string name, platform::SecretBytes key,
               std::optional<std::string> website, std::optional<std::string> notes,
               std::optional<std::string> folderPath, platform::Date createdAt, platform::Date modifiedAt,
               bool isFavorite, bool isCliEnabled, bool isScraped,
               std::optional<std::string> scrapeMachineName, std::optional<std::string> scrapeMachineId,
               std::optional<platform::Date> expiresAt, bool autoDestroyOnExpiry,
               const std::vector<std::string>& environments);

    const platform::Uuid& id() const noexcept { return id_; }

    std::string name;
    platform::SecretBytes key;
    std::optional<std::string> website;
    std::optional<std::string> notes;
    std::optional<std::string> folderPath;
    platform::Date createdAt;
    platform::Date modifiedAt;
    bool isFavorite;
    bool isCliEnabled;
    bool isScraped;
    std::optional<std::string> scrapeMachineName;
    std::optional<std::string> scrapeMachineId;
    std::optional<platform::Date> expiresAt;
    bool autoDestroyOnExpiry;
    std::vector<std::string> environments;

    static APIKeyItem fromJson(const platform::json::Json& json, DateCoding dates = DateCoding::iso8601);
    platform::json::Json toJson(DateCoding dates = DateCoding::iso8601) const;

    friend bool operator==(const APIKeyItem& a, const APIKeyItem& b);

private:
    platform::Uuid id_;
};

class CertificateItem {
public:
    CertificateItem(platform::Uuid id, std::string name, platform::SecretBytes certificateData,
                    std::optional<platform::SecretBytes> privateKeyData,
                    std::optional<platform::Date> expirationDate, std::optional<std::string> issuer,
                    std::optional<std::string> subject, std::optional<std::string> notes,
                    std::optional<std::string> folderPath, platform::Date createdAt,
                    platform::Date modifiedAt, bool isFavorite, bool isCliEnabled, bool isScraped,
                    std::optional<std::string> scrapeMachineName, std::optional<std::string> scrapeMachineId,
                    const std::vector<std::string>& environments);

    const platform::Uuid& id() const noexcept { return id_; }

    std::string name;
    platform::SecretBytes certificateData;
    std::optional<platform::SecretBytes> privateKeyData;
    // End of the certificate's validity; nothing is triggered by it.
    std::optional<platform::Date> expirationDate;
    std::optional<std::string> issuer;
    std::optional<std::string> subject;
    std::optional<std::string> notes;
    std::optional<std::string> folderPath;
    platform::Date createdAt;
    platform::Date modifiedAt;
    bool isFavorite;
    bool isCliEnabled;
    bool isScraped;
    std::optional<std::string> scrapeMachineName;
    std::optional<std::string> scrapeMachineId;
    std::vector<std::string> environments;

    static CertificateItem fromJson(const platform::json::Json& json, DateCoding dates = DateCoding::iso8601);
    platform::json::Json toJson(DateCoding dates = DateCoding::iso8601) const;

    friend bool operator==(const CertificateItem& a, const CertificateItem& b);

private:
    platform::Uuid id_;
};

class SecureNoteItem {
public:
    SecureNoteItem(platform::Uuid id, std::string title, platform::SecretBytes content,
                   std::optional<std::string> folderPath, platform::Date createdAt, platform::Date modifiedAt,
                   bool isFavorite, bool isCliEnabled, bool isScraped,
                   std::optional<std::string> scrapeMachineName, std::optional<std::string> scrapeMachineId,
                   const std::vector<std::string>& environments);

    const platform::Uuid& id() const noexcept { return id_; }

    std::string title;
    platform::SecretBytes content;
    std::optional<std::string> folderPath;
    platform::Date createdAt;
    platform::Date modifiedAt;
    bool isFavorite;
    bool isCliEnabled;
    bool isScraped;
    std::optional<std::string> scrapeMachineName;
    std::optional<std::string> scrapeMachineId;
    std::vector<std::string> environments;

    static SecureNoteItem fromJson(const platform::json::Json& json, DateCoding dates = DateCoding::iso8601);
    platform::json::Json toJson(DateCoding dates = DateCoding::iso8601) const;

    friend bool operator==(const SecureNoteItem& a, const SecureNoteItem& b);

private:
    platform::Uuid id_;
};

class SSHKeyItem {
public:
    SSHKeyItem(platform::Uuid id, std::string name, std::vector<std::uint8_t> publicKey,
               platform::SecretBytes privateKey, std::string comment, std::string fingerprint,
               SSHKeyType keyType, SSHKeyApprovalPolicy approvalPolicy, std::vector<std::string> boundHosts,
               std::optional<std::string> folderPath, platform::Date createdAt, platform::Date modifiedAt,
               bool isFavorite, bool isCliEnabled, bool isScraped,
               std::optional<std::string> scrapeMachineName, std::optional<std::string> scrapeMachineId,
               const std::vector<std::string>& environments);

    const platform::Uuid& id() const noexcept { return id_; }

    std::string name;
    // The one-line OpenSSH text form, as bytes.
    std::vector<std::uint8_t> publicKey;
    platform::SecretBytes privateKey;
    std::string comment;
    std::string fingerprint;
    SSHKeyType keyType;
    SSHKeyApprovalPolicy approvalPolicy;
    // Host patterns, kept exactly as given.
    std::vector<std::string> boundHosts;
    std::optional<std::string> folderPath;
    platform::Date createdAt;
    platform::Date modifiedAt;
    bool isFavorite;
    bool isCliEnabled;
    bool isScraped;
    std::optional<std::string> scrapeMachineName;
    std::optional<std::string> scrapeMachineId;
    std::vector<std::string> environments;

    static SSHKeyItem fromJson(const platform::json::Json& json, DateCoding dates = DateCoding::iso8601);
    platform::json::Json toJson(DateCoding dates = DateCoding::iso8601) const;

    friend bool operator==(const SSHKeyItem& a, const SSHKeyItem& b);

private:
    platform::Uuid id_;
};

} // namespace quorvel
