/*
 * Turns listed vault items into editable form state and back into items. A model is built from the
 * listed item, load then reads the stored item to fill in the secret content, and save assembles a
 * new item under the same id and writes it. Passwords and API keys share one template, while
 * certificates, notes and SSH keys have their own classes that hold their content as
 * EditableSecret. Exceptions from vault reads and updates become alert text in loadInto and write.
 * Load comes before save: canSave stays false while isLoading is set.
 */
#include "KeysteadUI/VaultEditing/Models/EditVaultItemForms.hpp"

#include "Platform/UTF8/UTF8.hpp"

#include <chrono>
#include <exception>
#include <type_traits>

namespace quorvel {

namespace {

// Reverses the value_or("") used when a form is filled, so an optional field that was absent and
// left alone is saved as absent, not as an empty string. Only a truly empty text counts: a single
// space is kept.
std::optional<std::string> absentWhenCleared(const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

std::string bytesText(const platform::SecretBytes& bytes) {
    // The explicit size keeps zero bytes inside the content, where a C string would end at the
    // first one.
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The stored text, or "" when the bytes are not UTF-8.
std::string textOrEmpty(const platform::SecretBytes& bytes) {
    std::string text = bytesText(bytes);
    return platform::text::isValidUTF8(text) ? text : std::string();
}

template <class Item>
auto& secretOf(Item& item) {
    // The discarded branch takes no part in deducing the return type, so the password and the key
    // need not have the same type. The else branch serves APIKeyItem.
    if constexpr (std::is_same_v<Item, PasswordItem>) {
        return item.password;
    } else {
        return item.key;
    }
}

template <class Item>
const auto& secretOf(const Item& item) {
    if constexpr (std::is_same_v<Item, PasswordItem>) {
        return item.password;
    } else {
        return item.key;
    }
}

template <class Item>
Item read(VaultItemSaving& vault, const platform::Uuid& id) {
    // Only the branch matching Item is instantiated, which lets one function return five unrelated
    // types. The last else takes whatever remains, so a new item kind needs its own branch before
    // it.
    if constexpr (std::is_same_v<Item, PasswordItem>) {
        return vault.password(id);
    } else if constexpr (std::is_same_v<Item, APIKeyItem>) {
        return vault.apiKey(id);
    } else if constexpr (std::is_same_v<Item, CertificateItem>) {
        return vault.certificate(id);
    } else if constexpr (std::is_same_v<Item, SecureNoteItem>) {
        return vault.note(id);
    } else {
        return vault.sshKey(id);
    }
}

template <class Item>
void update(VaultItemSaving& vault, const Item& item) {
    if constexpr (std::is_same_v<Item, PasswordItem>) {
        vault.updatePassword(item);
    } else if constexpr (std::is_same_v<Item, APIKeyItem>) {
        vault.updateAPIKey(item);
    } else if constexpr (std::is_same_v<Item, CertificateItem>) {
        vault.updateCertificate(item);
    } else if constexpr (std::is_same_v<Item, SecureNoteItem>) {
        vault.updateNote(item);
    } else {
        vault.updateSSHKey(item);
    }
}

template <class Item>
AddFormSaveResult write(VaultItemSaving& vault, const Item& item) {
    try {
        update(vault, item);
        return {true, std::nullopt};
    } catch (...) {
        return {false, vaultFailureText(std::current_exception())};
    }
}

// The metadata's common fields with the edited ones over them.
VaultItemCommon editedCommon(const VaultItemCommon& listed, const std::string& folderPath, bool isCliEnabled,
                             const std::vector<std::string>& environments, platform::Date now) {
    // Starts from a full copy so that common fields the forms do not offer survive the edit.
    // Folder text such as "/" has no components left after normalizing and puts the item at the
    // vault root.
    VaultItemCommon common = listed;
    common.folderPath = normalizedVaultFolderPath(folderPath);
    common.modifiedAt = now;
    common.isCliEnabled = isCliEnabled;
    common.environments = environments;
    return common;
}

template <class Apply>
std::optional<std::string> loadInto(VaultItemSaving& vault, const char* prefix, Apply&& apply) {
    // The callbacks passed here read from the vault before they assign anything, so a read that
    // throws leaves the model's fields as they were. The prefix names the kind of item in the
    // alert.
    try {
        apply(vault);
        return std::nullopt;
    } catch (...) {
        return std::string(prefix) + vaultFailureText(std::current_exception());
    }
}

// 604800 seconds is 7 * 24 * 3600, seven days.
constexpr auto week = std::chrono::seconds(604800);

} // namespace

template <class Item>
SecretEditFormState<Item> SecretEditFormState<Item>::described(const Item& listed,
                                                               platform::Date defaultExpiry) {
    SecretEditFormState state;
    state.apply(listed, defaultExpiry);
    // The listed item does not carry the secret, so the field starts empty whatever apply found
    // there, and load fills it later.
    state.secret.clear();
    return state;
}

template <class Item>
void SecretEditFormState<Item>::apply(const Item& stored, platform::Date defaultExpiry) {
    name = stored.name;
    if constexpr (std::is_same_v<Item, PasswordItem>) {
        username = stored.username;
    }
    secret = textOrEmpty(secretOf(stored));
    website = stored.website.value_or("");
    notes = stored.notes.value_or("");
    folderPath = stored.common.folderPath.value_or("");
    isCliEnabled = stored.common.isCliEnabled;
    hasExpiry = stored.expiresAt.has_value();
    // The date gets a value even when the item has no expiry, so switching the expiry on offers a
    // usable date. makeItem ignores it while hasExpiry is false.
    expiryDate = stored.expiresAt.value_or(defaultExpiry);
    autoDestroyOnExpiry = stored.autoDestroyOnExpiry;
    environments = stored.common.environments;
}

template <class Item>
std::optional<Item> SecretEditFormState<Item>::makeItem(const Item& current,
                                                        platform::Date modifiedAt) const {
    // Checked before anything is built, so this is the one case in which no item comes back.
    if (!platform::text::isValidUTF8(secret)) {
        return std::nullopt;
    }
    Item item = current;
    item.name = name;
    if constexpr (std::is_same_v<Item, PasswordItem>) {
        item.username = username;
    }
    secretOf(item) = platform::SecretBytes(secret);
    item.website = absentWhenCleared(website);
    item.notes = absentWhenCleared(notes);
    item.expiresAt = hasExpiry ? std::optional(expiryDate) : std::nullopt;
    // Auto-destroy depends on an expiry: with hasExpiry false and the flag still true, the item is
    // saved with neither a date nor auto-destroy.
    item.autoDestroyOnExpiry = hasExpiry && autoDestroyOnExpiry;
    item.common = editedCommon(current.common, folderPath, isCliEnabled, environments, modifiedAt);
    // The constructor puts the tags into normal form.
    return Item(current.id(), static_cast<const typename Item::Aggregate&>(item));
}

// The member templates are defined in this source file, so other files can link only against the
// instantiations listed here. A further Item type needs its own line.
template struct SecretEditFormState<PasswordItem>;
template struct SecretEditFormState<APIKeyItem>;

template <class Item>
SecretEditModel<Item>::SecretEditModel(Item listed, const VaultItemEditOpening& opening)
    : current_(std::move(listed)), defaultExpiry_(opening.opened + week) {
    // Reads current_ because the parameter was moved from in the initializer list.
    form = SecretEditFormState<Item>::described(current_, defaultExpiry_);
}

template <class Item>
std::optional<std::string> SecretEditModel<Item>::load(VaultItemSaving& vault) {
    const char* prefix =
        std::is_same_v<Item, PasswordItem> ? "Failed to load password: " : "Failed to load API key: ";
    auto problem = loadInto(vault, prefix, [this](VaultItemSaving& from) {
        Item stored = read<Item>(from, current_.id());
        // The stored item replaces the listed one, so save builds on what the vault held at load
        // time. apply then overwrites the whole form, including anything typed while the read was
        // running.
        current_ = stored;
        form.apply(stored, defaultExpiry_);
    });
    // Reached after success and failure alike, since loadInto catches. From here on canSave
    // depends only on the name and the secret being filled.
    isLoading = false;
    return problem;
}

template <class Item>
AddFormSaveResult SecretEditModel<Item>::save(VaultItemSaving& vault, platform::Date now) {
    const auto item = form.makeItem(current_, now);
    if (!item) {
        return {false, std::is_same_v<Item, PasswordItem> ? "Invalid password" : "Invalid API key"};
    }
    return write(vault, *item);
}

template class SecretEditModel<PasswordItem>;
template class SecretEditModel<APIKeyItem>;

EditableSecret EditableSecret::loaded(const platform::SecretBytes& bytes) {
    std::string text = bytesText(bytes);
    // Exactly one side is filled: readable bytes become text without kept bytes, others become
    // empty text with the bytes kept beside it.
    if (platform::text::isValidUTF8(text)) {
        return {std::move(text), std::nullopt};
    }
    return {std::string(), bytes};
}

std::optional<platform::SecretBytes> EditableSecret::bytes() const {
    // Typed text wins over kept bytes without discarding them. Typing "a" over binary content
    // yields that one byte, and deleting it again brings the original bytes back.
    if (isKeptBinary()) {
        return *keptBytes;
    }
    if (!platform::text::isValidUTF8(text)) {
        return std::nullopt;
    }
    return platform::SecretBytes(text);
}

// listed_ is declared last in the class and therefore initialized last, so the other members copy
// from the parameter before it is moved. A missing expiration date is proposed 31536000 seconds,
// or 365 days, after opening.
EditCertificateModel::EditCertificateModel(CertificateItem listed, const VaultItemEditOpening& opening)
    : name(listed.name), issuer(listed.issuer.value_or("")), subject(listed.subject.value_or("")),
      notes(listed.notes.value_or("")), folderPath(listed.common.folderPath.value_or("")),
      hasExpiration(listed.expirationDate.has_value()),
      expirationDate(listed.expirationDate.value_or(opening.opened + std::chrono::seconds(31536000))),
      isCliEnabled(listed.common.isCliEnabled), environments(listed.common.environments),
      listed_(std::move(listed)) {}

std::optional<std::string> EditCertificateModel::load(VaultItemSaving& vault) {
    auto problem = loadInto(vault, "Failed to load certificate: ", [this](VaultItemSaving& from) {
        const auto stored = from.certificate(listed_.id());
        // Only the content and the environments are taken from the stored item; the name and the
        // other fields keep what was listed or typed meanwhile.
        certificate = EditableSecret::loaded(stored.certificateData);
        environments = stored.common.environments;
    });
    isLoading = false;
    return problem;
}

AddFormSaveResult EditCertificateModel::save(VaultItemSaving& vault, platform::Date now) {
    const auto data = certificate.bytes();
    if (!data) {
        return {false, "Invalid certificate data"};
    }
    // Without a private key in the text the item has none, and the stored
    // one, if any, stays untouched; one in the text replaces it.
    auto separated = certificateFormData(*data);
    // The variant holds a string only when the text was refused, so std::get below cannot throw.
    if (const auto* refusal = std::get_if<std::string>(&separated)) {
        return {false, *refusal};
    }
    // A non-const reference, so that the secret buffers can be moved into the item instead of
    // copied.
    auto& kept = std::get<CertificateFormData>(separated);
    const CertificateItem item(
        listed_.id(), {.name = name,
                       .certificateData = std::move(kept.certificate),
                       .privateKeyData = std::move(kept.privateKey),
                       .expirationDate = hasExpiration ? std::optional(expirationDate) : std::nullopt,
                       .issuer = absentWhenCleared(issuer),
                       .subject = absentWhenCleared(subject),
                       .notes = absentWhenCleared(notes),
                       .common = editedCommon(listed_.common, folderPath, isCliEnabled, environments, now)});
    return write(vault, item);
}

EditSecureNoteModel::EditSecureNoteModel(SecureNoteItem listed, const VaultItemEditOpening&)
    : title(listed.title), folderPath(listed.common.folderPath.value_or("")),
      isCliEnabled(listed.common.isCliEnabled), environments(listed.common.environments),
      listed_(std::move(listed)) {}

std::optional<std::string> EditSecureNoteModel::load(VaultItemSaving& vault) {
    auto problem = loadInto(vault, "Failed to load note: ", [this](VaultItemSaving& from) {
        const auto stored = from.note(listed_.id());
        content = EditableSecret::loaded(stored.content);
        environments = stored.common.environments;
    });
    isLoading = false;
    return problem;
}

AddFormSaveResult EditSecureNoteModel::save(VaultItemSaving& vault, platform::Date now) {
    const auto data = content.bytes();
    if (!data) {
        return {false, "Invalid content"};
    }
    // Title, content and common fields are all set here, the last from listed_ with the edits laid
    // over it.
    const SecureNoteItem item(
        listed_.id(), {.title = title,
                       .content = *data,
                       .common = editedCommon(listed_.common, folderPath, isCliEnabled, environments, now)});
    return write(vault, item);
}

EditSSHKeyModel::EditSSHKeyModel(SSHKeyItem listed, const VaultItemEditOpening& opening)
    : name(listed.name), comment(listed.comment), fingerprint(listed.fingerprint),
      folderPath(listed.common.folderPath.value_or("")), isCliEnabled(listed.common.isCliEnabled),
      environments(listed.common.environments), keyReader(opening.keyReader), listed_(std::move(listed)) {}

std::optional<std::string> EditSSHKeyModel::load(VaultItemSaving& vault) {
    auto problem = loadInto(vault, "Failed to load SSH key: ", [this](VaultItemSaving& from) {
        const auto stored = from.sshKey(listed_.id());
        publicKey = EditableSecret::loaded(platform::SecretBytes(stored.publicKey));
        privateKey = EditableSecret::loaded(stored.privateKey);
        // Keeps the exact stored bytes so that save can tell an untouched key from an edited one.
        loadedPrivateKey_ = stored.privateKey;
        environments = stored.common.environments;
    });
    isLoading = false;
    return problem;
}

AddFormSaveResult EditSSHKeyModel::save(VaultItemSaving& vault, platform::Date now) {
    const auto publicBytes = publicKey.bytes();
    auto privateBytes = privateKey.bytes();
    if (!publicBytes || !privateBytes) {
        return {false, "Invalid SSH key data"};
    }
    // Binary content and a key equal to the loaded one skip the conversion, so renaming an item
    // leaves its key identical byte for byte. Without a successful load there is nothing to
    // compare with, and any typed key is converted.
    if (!privateKey.isKeptBinary() && !(loadedPrivateKey_ && *loadedPrivateKey_ == *privateBytes)) {
        // The view points into privateBytes, which is replaced only after the call has returned
        // its own result.
        privateBytes = storableSSHPrivateKey(privateBytes->view(), keyReader);
        if (!privateBytes) {
            return {false, "Invalid SSH key data"};
        }
    }
    VaultItemCommon common = editedCommon(listed_.common, folderPath, isCliEnabled, environments, now);
    // Unlike the other edit models, which carry these two fields over, saving an SSH key clears
    // them.
    common.scrapeMachineName.reset();
    common.scrapeMachineId.reset();
    // Key type, approval policy and bound hosts have no form field and are copied from listed_;
    // left out of this list, they would fall back to their defaults.
    const SSHKeyItem item(listed_.id(), {.name = name,
                                         .publicKey = std::vector<std::uint8_t>(
                                             publicBytes->data(), publicBytes->data() + publicBytes->size()),
                                         .privateKey = *privateBytes,
                                         .comment = comment,
                                         .fingerprint = fingerprint,
                                         .keyType = listed_.keyType,
                                         .approvalPolicy = listed_.approvalPolicy,
                                         .boundHosts = listed_.boundHosts,
                                         .common = common});
    return write(vault, item);
}

} // namespace quorvel
