#pragma once

#include "KeysteadUI/VaultEditing/Models/SSHKeyMaterial.hpp"
#include "KeysteadUI/VaultEditing/Models/VaultItemSaving.hpp"

#include "KeysteadCore/Vault/VaultItems.hpp"
#include "KeysteadTerms/Vault/VaultItemType.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvel {

// The add sheet's kinds in their order, each with its segment's label.
struct AddVaultItemSegment {
    VaultItemType type;
    std::string_view label;
};
inline constexpr AddVaultItemSegment addVaultItemSegments[] = {
    {VaultItemType::password, "Passwords"},       {VaultItemType::apiKey, "API Keys"},
    {VaultItemType::certificate, "Certificates"}, {VaultItemType::secureNote, "Notes"},
    {VaultItemType::sshKey, "SSH Keys"},
};

// Folder text as the vault keeps it: components split at "/", each trimmed,
// empty ones dropped; none (the vault root) when nothing is left.
std::optional<std::string> normalizedVaultFolderPath(std::string_view text);

// What every add form holds besides its own fields.
struct AddFormShared {
    std::string folderPath;
    bool isCliEnabled = false;
    std::vector<std::string> environments;
};

// The expiry of passwords and API keys; the date starts a week ahead.
struct AddFormExpiry {
    bool hasExpiry = false;
    platform::Date expiryDate;
    bool autoDestroyOnExpiry = false;
};

// A save's end: nothing to say, or the alert's message. `saving` guards a
// second press while an add is in flight.
struct AddFormSaveResult {
    bool saved = false;
    std::optional<std::string> errorMessage;
};

// A certificate form's text as the item keeps it: the private key blocks of
// a PEM text that holds one move out of the certificate data into the
// item's private key (none otherwise); the error alert's text for a text
// that holds a key but no certificate.
struct CertificateFormData {
    platform::SecretBytes certificate;
    std::optional<platform::SecretBytes> privateKey;
};
std::variant<CertificateFormData, std::string> certificateFormData(platform::SecretBytes text);

struct AddFormBase {
    AddFormShared shared;
    bool saving = false;

protected:
    VaultItemCommon common(platform::Date now) const;
};

struct AddPasswordFormModel : AddFormBase {
    std::string name, username, password, website, notes;
    AddFormExpiry expiry;
    bool showPassword = false;

    bool canSave() const { return !name.empty() && !password.empty(); }
    // The password generator's settings as stored, the length clamped to the
    // range the settings offer.
    struct GeneratorSettings {
        std::int64_t length = 20;
        bool uppercase = true, lowercase = true, digits = true, symbols = true;
    };
    static std::int64_t clampedLength(std::int64_t stored);
    // Replaces the password and reveals it.
    void generatePassword(const GeneratorSettings& settings);
    AddFormSaveResult save(VaultItemSaving& vault, const platform::Uuid& id, platform::Date now);
};

struct AddAPIKeyFormModel : AddFormBase {
    std::string name, key, website, notes;
    AddFormExpiry expiry;
    bool showKey = false;

    bool canSave() const { return !name.empty() && !key.empty(); }
    AddFormSaveResult save(VaultItemSaving& vault, const platform::Uuid& id, platform::Date now);
};

struct AddCertificateFormModel : AddFormBase {
    std::string name, issuer, subject, notes, certificateText;
    bool hasExpiration = false;
    platform::Date expirationDate;

    bool canSave() const { return !name.empty() && !certificateText.empty(); }
    AddFormSaveResult save(VaultItemSaving& vault, const platform::Uuid& id, platform::Date now);
};

struct AddSecureNoteFormModel : AddFormBase {
    std::string title, content;

    bool canSave() const { return !title.empty() && !content.empty(); }
    AddFormSaveResult save(VaultItemSaving& vault, const platform::Uuid& id, platform::Date now);
};

// A private key's text as the SSH key forms store it: with OpenSSH's line
// ends (normalizedSSHPrivateKeyText); none when `reader`, able to run
// ssh-keygen, finds no key in it.
std::optional<platform::SecretBytes> storableSSHPrivateKey(std::string_view privateKey,
                                                           const SSHPrivateKeyReader* reader);

struct AddSSHKeyFormModel : AddFormBase {
    std::string name, comment, fingerprint, publicKey, privateKey;
    // Set while the pasted private key waits for its passphrase.
    bool needsPassphrase = false;
    std::optional<std::string> passphraseProblem;
    // At save, the private key is stored with OpenSSH's line ends, and
    // refused with "Invalid SSH key data" when this reader finds no key in
    // it (an encrypted one only needs its passphrase and passes). Without a
    // reader, or without ssh-keygen, that check is left out.
    const SSHPrivateKeyReader* keyReader = nullptr;

    bool canSave() const {
        return !name.empty() && !comment.empty() && !fingerprint.empty() && !publicKey.empty() &&
               !privateKey.empty();
    }
    // Reads the private key's public half and fills the public key, the
    // fingerprint and, where still empty, the comment. An encrypted key sets
    // `needsPassphrase`; a wrong passphrase keeps it set with a problem text.
    void derivePublicHalf(const SSHPrivateKeyReader& reader, std::optional<std::string_view> passphrase = {});
    // The algorithm of the public key; ed25519 when it cannot be read.
    SSHKeyType detectedKeyType() const;
    // "This fingerprint does not match the public key." when the public key
    // reads and its fingerprint is not the typed one.
    std::optional<std::string> fingerprintProblem() const;
    AddFormSaveResult save(VaultItemSaving& vault, const platform::Uuid& id, platform::Date now);
};

} // namespace quorvel
