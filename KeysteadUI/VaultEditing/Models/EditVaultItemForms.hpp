#pragma once

#include "KeysteadUI/VaultEditing/Models/AddVaultItemForms.hpp"
#include "KeysteadUI/VaultEditing/Models/VaultItemSaving.hpp"

#include "KeysteadCore/Vault/VaultItems.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorvel {

// The item an edit sheet opens on, as the list holds it: every field but the
// secret, which the sheet reads itself.
using VaultItemEditTarget =
    std::variant<PasswordItem, APIKeyItem, CertificateItem, SecureNoteItem, SSHKeyItem>;

// The editable copy of a password or API key: built from the listed item,
// overwritten from the stored one once its secret is read, and turned back
// into an item on saving. `Item` is PasswordItem or APIKeyItem.
template <class Item>
struct SecretEditFormState {
    std::string name, username, secret, website, notes, folderPath;
    bool isCliEnabled = false;
    bool hasExpiry = false;
    platform::Date expiryDate;
    bool autoDestroyOnExpiry = false;
    std::vector<std::string> environments;

    // `defaultExpiry` stands in for an item without an expiry date.
    static SecretEditFormState described(const Item& listed, platform::Date defaultExpiry);
    // Every field from the stored item; a secret that is not UTF-8 shows "".
    void apply(const Item& stored, platform::Date defaultExpiry);
    // None when the secret text is not UTF-8. Identity, creation date,
    // favourite flag and scrape origin come from `current`.
    std::optional<Item> makeItem(const Item& current, platform::Date modifiedAt) const;
    friend bool operator==(const SecretEditFormState&, const SecretEditFormState&) = default;
};
using PasswordEditFormState = SecretEditFormState<PasswordItem>;
using APIKeyEditFormState = SecretEditFormState<APIKeyItem>;

// Stored bytes that are not UTF-8 text: the editor shows a note instead of
// them, and they are written back unchanged unless new text is typed.
inline constexpr std::string_view binaryContentNote = "Binary content, kept unchanged unless replaced.";
struct EditableSecret {
    std::string text;
    std::optional<platform::SecretBytes> keptBytes;

    static EditableSecret loaded(const platform::SecretBytes& bytes);
    bool isKeptBinary() const { return keptBytes.has_value() && text.empty(); }
    bool isFilled() const { return !text.empty() || isKeptBinary(); }
    // None when typed text is not UTF-8.
    std::optional<platform::SecretBytes> bytes() const;
};

// What every edit model opens with besides the listed item.
struct VaultItemEditOpening {
    VaultItemEditOpening() = default;
    VaultItemEditOpening(platform::Date opened, const SSHPrivateKeyReader* keyReader = nullptr)
        : opened(opened), keyReader(keyReader) {}
    // When the sheet opened: a missing expiry date is proposed from it.
    platform::Date opened;
    // The reader a changed private key is stored through.
    const SSHPrivateKeyReader* keyReader = nullptr;
};

// An edit sheet's state and its two tasks: reading the stored item, and
// writing the edited one back.
template <class Item>
class SecretEditModel {
public:
    SecretEditModel(Item listed, const VaultItemEditOpening& opening);
    SecretEditFormState<Item> form;
    bool showSecret = false;
    bool isLoading = true;

    // The load error's alert text, if any.
    std::optional<std::string> load(VaultItemSaving& vault);
    bool canSave() const { return !form.name.empty() && !form.secret.empty() && !isLoading; }
    AddFormSaveResult save(VaultItemSaving& vault, platform::Date now);
    const Item& current() const { return current_; }

private:
    Item current_;
    platform::Date defaultExpiry_;
};
using EditPasswordModel = SecretEditModel<PasswordItem>;
using EditAPIKeyModel = SecretEditModel<APIKeyItem>;

class EditCertificateModel {
public:
    EditCertificateModel(CertificateItem listed, const VaultItemEditOpening& opening);
    std::string name, issuer, subject, notes, folderPath;
    bool hasExpiration = false;
    platform::Date expirationDate;
    EditableSecret certificate;
    bool isCliEnabled = false;
    std::vector<std::string> environments;
    bool isLoading = true;

    std::optional<std::string> load(VaultItemSaving& vault);
    bool canSave() const { return !name.empty() && certificate.isFilled() && !isLoading; }
    AddFormSaveResult save(VaultItemSaving& vault, platform::Date now);

private:
    CertificateItem listed_;
};

class EditSecureNoteModel {
public:
    explicit EditSecureNoteModel(SecureNoteItem listed, const VaultItemEditOpening& opening = {});
    std::string title, folderPath;
    EditableSecret content;
    bool isCliEnabled = false;
    std::vector<std::string> environments;
    bool isLoading = true;

    std::optional<std::string> load(VaultItemSaving& vault);
    bool canSave() const { return !title.empty() && content.isFilled() && !isLoading; }
    AddFormSaveResult save(VaultItemSaving& vault, platform::Date now);

private:
    SecureNoteItem listed_;
};

class EditSSHKeyModel {
public:
    explicit EditSSHKeyModel(SSHKeyItem listed, const VaultItemEditOpening& opening = {});
    std::string name, comment, fingerprint, folderPath;
    EditableSecret publicKey, privateKey;
    // The stored private key opens masked.
    bool showPrivateKey = false;
    bool isCliEnabled = false;
    std::vector<std::string> environments;
    bool isLoading = true;
    // A changed private key is stored as the add form stores it
    // (storableSSHPrivateKey with this reader); an unchanged one as it was.
    const SSHPrivateKeyReader* keyReader = nullptr;

    std::optional<std::string> load(VaultItemSaving& vault);
    bool canSave() const {
        return !name.empty() && !comment.empty() && !fingerprint.empty() && publicKey.isFilled() &&
               privateKey.isFilled() && !isLoading;
    }
    AddFormSaveResult save(VaultItemSaving& vault, platform::Date now);

private:
    SSHKeyItem listed_;
    std::optional<platform::SecretBytes> loadedPrivateKey_;
};

// The edit model of each kind an edit sheet opens on, built as
// `Model(listed, opening)`; a password's and an API key's share one.
template <class Item>
struct VaultItemEditModel {
    using Type = SecretEditModel<Item>;
};
template <>
struct VaultItemEditModel<CertificateItem> {
    using Type = EditCertificateModel;
};
template <>
struct VaultItemEditModel<SecureNoteItem> {
    using Type = EditSecureNoteModel;
};
template <>
struct VaultItemEditModel<SSHKeyItem> {
    using Type = EditSSHKeyModel;
};

} // namespace quorvel
