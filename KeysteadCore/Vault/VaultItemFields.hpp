#pragma once

#include "KeysteadCore/Vault/VaultItemCommon.hpp"
#include "KeysteadTerms/Vault/VaultItemKind.hpp"
#include "KeysteadTerms/Vault/VaultItemType.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

// The fields of each vault kind, declared once for both stored forms: the
// full item (VaultRecordForm::storedItem) and its metadata record
// (storedMetadata), which is the item without its secrets. Where the item
// holds a secret, the metadata record holds an empty place that takes no
// room and is never coded; the rest is the same field for field, so a field
// added to a kind is added to both.
namespace quorvel {

// The empty place of a secret in a record that holds none.
struct VaultSecretNotHeld {
    friend bool operator==(VaultSecretNotHeld, VaultSecretNotHeld) = default;
};

template <VaultRecordForm Form, class Secret>
using VaultSecretOf = std::conditional_t<Form == VaultRecordForm::storedItem, Secret, VaultSecretNotHeld>;

template <VaultRecordForm Form>
struct PasswordFields {
    std::string name{};
    std::string username{};
    [[no_unique_address]] VaultSecretOf<Form, platform::SecretBytes> password{};
    std::optional<std::string> website{};
    std::optional<std::string> notes{};
    std::optional<platform::Date> expiresAt{};
    bool autoDestroyOnExpiry = false;
    VaultItemCommon common{};
};

template <VaultRecordForm Form>
struct APIKeyFields {
    std::string name{};
    [[no_unique_address]] VaultSecretOf<Form, platform::SecretBytes> key{};
    std::optional<std::string> website{};
    std::optional<std::string> notes{};
    std::optional<platform::Date> expiresAt{};
    bool autoDestroyOnExpiry = false;
    VaultItemCommon common{};
};

template <VaultRecordForm Form>
struct CertificateFields {
    std::string name{};
    [[no_unique_address]] VaultSecretOf<Form, platform::SecretBytes> certificateData{};
    [[no_unique_address]] VaultSecretOf<Form, std::optional<platform::SecretBytes>> privateKeyData{};
    // End of the certificate's validity; nothing is triggered by it.
    std::optional<platform::Date> expirationDate{};
    std::optional<std::string> issuer{};
    std::optional<std::string> subject{};
    std::optional<std::string> notes{};
    VaultItemCommon common{};
};

template <VaultRecordForm Form>
struct SecureNoteFields {
    std::string title{};
    [[no_unique_address]] VaultSecretOf<Form, platform::SecretBytes> content{};
    VaultItemCommon common{};
};

template <VaultRecordForm Form>
struct SSHKeyFields {
    std::string name{};
    // The one-line OpenSSH text form: the item keeps its bytes as stored, the
    // metadata record their text.
    std::conditional_t<Form == VaultRecordForm::storedItem, std::vector<std::uint8_t>, std::string>
        publicKey{};
    [[no_unique_address]] VaultSecretOf<Form, platform::SecretBytes> privateKey{};
    std::string comment{};
    std::string fingerprint{};
    SSHKeyType keyType = SSHKeyType::ed25519;
    SSHKeyApprovalPolicy approvalPolicy = SSHKeyApprovalPolicy::sessionBased;
    // Host patterns, kept exactly as given; never normalised.
    std::vector<std::string> boundHosts{};
    VaultItemCommon common{};
};

} // namespace quorvel
