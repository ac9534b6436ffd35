#pragma once

#include "KeysteadTerms/Vault/VaultItemType.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

// What tells the vault's item kinds apart, in one place: the words each is
// known by in the stores, on the wire, on the command line and in front of
// people, its fields with their JSON keys and labels, which of them is the
// secret, the symbol shown for it and where its secrets are kept. Code that
// treats every kind alike reads these rather than keeping a switch of its
// own, so a word cannot drift between two places; the screens read labels,
// fields and symbols from here too. Nothing here is tied to a widget toolkit.
namespace quorvel {

// The forms an item's record takes.
enum class VaultRecordForm : std::uint8_t {
    storedItem,         // the whole item, secret included, as the keychain keeps it
    storedMetadata,     // the secret-free record the metadata store keeps
    snapshotRecord,     // the record of the command line's metadata snapshot
    listSummary,        // the secret-free summary a list reply carries
    secretReply,        // the reply of a secret read
    writePayload,       // the body of an add or an update
    importItem,         // an entry of the app's import selection
    workspaceMigration, // an entry of a workspace's migration into the vault
};

// A field of the secret reply, by its JSON key.
struct VaultItemField {
    std::string_view key;
    // Whether it carries a secret, which only an authorised read hands out.
    bool isSecret = false;
    bool isRequired = true;
    // What the detail screens label it ("Username"); empty for a field that
    // no screen shows.
    std::string_view label{};
    // Whether its text runs over lines (a note, a PEM block); a one-line
    // text ends where its line does.
    bool isMultiline = false;
};

// One secret of an item as the keychain keeps it: under the prefix followed
// by the item's identifier in upper case.
struct VaultSecretPart {
    std::string_view prefix;
    // Whether an item of the kind always has it.
    bool isRequired = true;
    // Whether it belongs to the item itself; a part kept beside the item
    // (an SSH key's passphrase) is neither read nor written with it.
    bool isOfItem = true;
};

struct VaultItemKind {
    VaultItemType type;
    // The stored raw text ("apiKey").
    std::string_view rawValue;
    // The kind's word in grants, item references and read decisions
    // ("api-key").
    std::string_view typeWord;
    // The key of the kind's list in list replies and the command line's
    // metadata snapshot ("apiKeys").
    std::string_view listKey;
    // Whether those lists may lack the kind's: their older writers knew no
    // such kind.
    bool listMayBeMissing = false;
    // The requests that read its secret ("getAPIKey"), add, update and
    // delete an item of it.
    std::string_view readRequest;
    std::string_view addRequest;
    std::string_view updateRequest;
    std::string_view deleteRequest;
    // What of the item a secret read hands out, as the approval panel names
    // it ("key").
    std::string_view fieldWord;
    // The kind in a sentence ("API key"), starting one ("Certificate") and
    // as a heading ("API Keys").
    std::string_view singularName;
    std::string_view singularTitle;
    std::string_view pluralName;
    // The kind as a screen labels one item of it ("API Key", "Secure Note").
    std::string_view kindLabel;
    // The kind as its stored records name it in messages ("secure note").
    std::string_view recordName;
    // The kind in the workspace setup's plans and its table of secrets
    // ("api key").
    std::string_view setupWord;
    // The symbol image shown for the kind, in the vault's rows and panes.
    std::string_view iconName;
    // The spellings the command line takes for one item of the kind and for
    // its items, the first of each the one it prints ("ssh-key", "ssh-keys").
    std::span<const std::string_view> commandWords;
    std::span<const std::string_view> commandPluralWords;
    // The kind's word in a vault reference ("quorvel://cert/…").
    std::string_view referenceWord;
    // The kind's word in the command generator's list of item types
    // ("sshKey").
    std::string_view generatorWord;
    // The words of the commands the vault's panes generate for one item of
    // the kind and for a list of them ("cert", "certs").
    std::string_view generatedItemWord;
    std::string_view generatedListWord;
    // The keys of the kind's lists in the metadata store.
    std::string_view metadataKey;
    std::string_view tombstoneKey;
    // The notification posted when the kind's items change.
    std::string_view changeName;
    // The kind's secrets in the keychain, in the order they are written,
    // read and deleted.
    std::span<const VaultSecretPart> secretParts;
    // The JSON key of the name a person knows an item by.
    std::string_view labelKey;
    // The JSON key of the secret a read hands out.
    std::string_view secretKey;
    std::span<const VaultItemField> fields;

    // The field with `key`; none when the kind has no such field.
    constexpr std::optional<VaultItemField> field(std::string_view key) const noexcept {
        for (const VaultItemField& each : fields) {
            if (each.key == key) {
                return each;
            }
        }
        return std::nullopt;
    }

    // The field a read hands out.
    constexpr VaultItemField secretField() const noexcept {
        return field(secretKey).value_or(VaultItemField{});
    }

    // Whether the command line takes `word` for the kind, one item or many,
    // matched exactly.
    constexpr bool isCommandWord(std::string_view word) const noexcept {
        for (const auto words : {commandWords, commandPluralWords}) {
            for (const std::string_view each : words) {
                if (each == word) {
                    return true;
                }
            }
        }
        return false;
    }
};

namespace vault_kind_detail {

using R = VaultRecordForm;

constexpr VaultItemField required(std::string_view key, std::string_view label = {}) {
    return {.key = key, .label = label};
}
constexpr VaultItemField optional(std::string_view key, std::string_view label = {}) {
    return {.key = key, .isRequired = false, .label = label};
}
constexpr VaultItemField secret(std::string_view key, std::string_view label) {
    return {.key = key, .isSecret = true, .label = label};
}
constexpr VaultItemField optionalSecret(std::string_view key, std::string_view label = {}) {
    return {.key = key, .isSecret = true, .isRequired = false, .label = label};
}

constexpr VaultItemField multiline(VaultItemField field) {
    field.isMultiline = true;
    return field;
}

// The labels are those of the detail panes; what they do not show (an SSH
// key's type, policy, hosts and passphrase) has none.
inline constexpr std::array passwordFields{required("name", "Name"), required("username", "Username"),
                                           secret("password", "Password"), optional("website", "Website"),
                                           multiline(optional("notes", "Notes"))};
inline constexpr std::array apiKeyFields{required("name", "Name"), secret("key", "API Key"),
                                         optional("website", "Website"),
                                         multiline(optional("notes", "Notes"))};
inline constexpr std::array certificateFields{required("name", "Name"),
                                              multiline(secret("certificate", "Certificate Data")),
                                              multiline(optionalSecret("privateKey", "Private Key")),
                                              optional("issuer", "Issuer"),
                                              optional("subject", "Subject"),
                                              optional("expirationDate", "Expires"),
                                              multiline(optional("notes", "Notes"))};
inline constexpr std::array noteFields{required("title", "Title"), multiline(secret("content", "Content"))};
inline constexpr std::array sshKeyFields{required("name", "Name"),
                                         required("publicKey", "Public Key"),
                                         multiline(secret("privateKey", "Private Key")),
                                         required("comment", "Comment"),
                                         required("fingerprint", "Fingerprint"),
                                         required("keyType"),
                                         required("approvalPolicy"),
                                         required("boundHosts"),
                                         optionalSecret("passphrase")};

inline constexpr std::array<std::string_view, 1> passwordWords{"password"};
inline constexpr std::array<std::string_view, 1> passwordPlurals{"passwords"};
inline constexpr std::array<std::string_view, 1> apiKeyWords{"api-key"};
inline constexpr std::array<std::string_view, 1> apiKeyPlurals{"api-keys"};
inline constexpr std::array<std::string_view, 2> certificateWords{"certificate", "cert"};
inline constexpr std::array<std::string_view, 2> certificatePlurals{"certificates", "certs"};
inline constexpr std::array<std::string_view, 1> noteWords{"note"};
inline constexpr std::array<std::string_view, 1> notePlurals{"notes"};
inline constexpr std::array<std::string_view, 2> sshKeyWords{"ssh-key", "ssh"};
inline constexpr std::array<std::string_view, 1> sshKeyPlurals{"ssh-keys"};

inline constexpr std::array passwordSecrets{VaultSecretPart{"password-"}};
inline constexpr std::array apiKeySecrets{VaultSecretPart{"apikey-"}};
inline constexpr std::array certificateSecrets{VaultSecretPart{"cert-"}, VaultSecretPart{"certkey-", false}};
inline constexpr std::array noteSecrets{VaultSecretPart{"note-"}};
inline constexpr std::array sshKeySecrets{VaultSecretPart{"sshpub-"}, VaultSecretPart{"sshpriv-"},
                                          VaultSecretPart{"sshpass-", false, false}};

} // namespace vault_kind_detail

// In the order of allVaultItemTypes.
inline constexpr std::array<VaultItemKind, 5> vaultItemKinds{{
    {.type = VaultItemType::password,
     .rawValue = "password",
     .typeWord = "password",
     .listKey = "passwords",
     .readRequest = "getPassword",
     .addRequest = "addPassword",
     .updateRequest = "updatePassword",
     .deleteRequest = "deletePassword",
     .fieldWord = "password",
     .singularName = "password",
     .singularTitle = "Password",
     .pluralName = "Passwords",
     .kindLabel = "Password",
     .recordName = "password",
     .setupWord = "password",
     .iconName = "key.fill",
     .commandWords = vault_kind_detail::passwordWords,
     .commandPluralWords = vault_kind_detail::passwordPlurals,
     .referenceWord = "password",
     .generatorWord = "password",
     .generatedItemWord = "password",
     .generatedListWord = "passwords",
     .metadataKey = "vault_passwords_metadata",
     .tombstoneKey = "vault_password_deletion_tombstones",
     .changeName = "com.quorvel.vault.passwordsDidChange",
     .secretParts = vault_kind_detail::passwordSecrets,
     .labelKey = "name",
     .secretKey = "password",
     .fields = vault_kind_detail::passwordFields},
    {.type = VaultItemType::apiKey,
     .rawValue = "apiKey",
     .typeWord = "api-key",
     .listKey = "apiKeys",
     .listMayBeMissing = true,
     .readRequest = "getAPIKey",
     .addRequest = "addAPIKey",
     .updateRequest = "updateAPIKey",
     .deleteRequest = "deleteAPIKey",
     .fieldWord = "key",
     .singularName = "API key",
     .singularTitle = "API key",
     .pluralName = "API Keys",
     .kindLabel = "API Key",
     .recordName = "API key",
     .setupWord = "api key",
     .iconName = "key.horizontal.fill",
     .commandWords = vault_kind_detail::apiKeyWords,
     .commandPluralWords = vault_kind_detail::apiKeyPlurals,
     .referenceWord = "api-key",
     .generatorWord = "apiKey",
     .generatedItemWord = "api-key",
     .generatedListWord = "api-keys",
     .metadataKey = "vault_api_keys_metadata",
     .tombstoneKey = "vault_api_key_deletion_tombstones",
     .changeName = "com.quorvel.vault.apiKeysDidChange",
     .secretParts = vault_kind_detail::apiKeySecrets,
     .labelKey = "name",
     .secretKey = "key",
     .fields = vault_kind_detail::apiKeyFields},
    {.type = VaultItemType::certificate,
     .rawValue = "certificate",
     .typeWord = "certificate",
     .listKey = "certificates",
     .readRequest = "getCertificate",
     .addRequest = "addCertificate",
     .updateRequest = "updateCertificate",
     .deleteRequest = "deleteCertificate",
     .fieldWord = "certificate",
     .singularName = "certificate",
     .singularTitle = "Certificate",
     .pluralName = "Certificates",
     .kindLabel = "Certificate",
     .recordName = "certificate",
     .setupWord = "certificate",
     .iconName = "checkmark.seal.fill",
     .commandWords = vault_kind_detail::certificateWords,
     .commandPluralWords = vault_kind_detail::certificatePlurals,
     .referenceWord = "cert",
     .generatorWord = "certificate",
     .generatedItemWord = "cert",
     .generatedListWord = "certs",
     .metadataKey = "vault_certificates_metadata",
     .tombstoneKey = "vault_certificate_deletion_tombstones",
     .changeName = "com.quorvel.vault.certificatesDidChange",
     .secretParts = vault_kind_detail::certificateSecrets,
     .labelKey = "name",
     .secretKey = "certificate",
     .fields = vault_kind_detail::certificateFields},
    {.type = VaultItemType::secureNote,
     .rawValue = "secureNote",
     .typeWord = "note",
     .listKey = "notes",
     .readRequest = "getNote",
     .addRequest = "addNote",
     .updateRequest = "updateNote",
     .deleteRequest = "deleteNote",
     .fieldWord = "content",
     .singularName = "note",
     .singularTitle = "Note",
     .pluralName = "Notes",
     .kindLabel = "Secure Note",
     .recordName = "secure note",
     .setupWord = "note",
     .iconName = "note.text",
     .commandWords = vault_kind_detail::noteWords,
     .commandPluralWords = vault_kind_detail::notePlurals,
     .referenceWord = "note",
     .generatorWord = "note",
     .generatedItemWord = "note",
     .generatedListWord = "notes",
     .metadataKey = "vault_notes_metadata",
     .tombstoneKey = "vault_note_deletion_tombstones",
     .changeName = "com.quorvel.vault.notesDidChange",
     .secretParts = vault_kind_detail::noteSecrets,
     .labelKey = "title",
     .secretKey = "content",
     .fields = vault_kind_detail::noteFields},
    {.type = VaultItemType::sshKey,
     .rawValue = "sshKey",
     .typeWord = "ssh",
     .listKey = "sshKeys",
     .readRequest = "getSSH",
     .addRequest = "addSSH",
     .updateRequest = "updateSSH",
     .deleteRequest = "deleteSSH",
     .fieldWord = "ssh",
     .singularName = "SSH key",
     .singularTitle = "SSH key",
     .pluralName = "SSH Keys",
     .kindLabel = "SSH Key",
     .recordName = "SSH key",
     .setupWord = "ssh",
     .iconName = "terminal",
     .commandWords = vault_kind_detail::sshKeyWords,
     .commandPluralWords = vault_kind_detail::sshKeyPlurals,
     .referenceWord = "ssh",
     .generatorWord = "sshKey",
     .generatedItemWord = "ssh",
     .generatedListWord = "ssh",
     .metadataKey = "vault_sshkeys_metadata",
     .tombstoneKey = "vault_ssh_key_deletion_tombstones",
     .changeName = "com.quorvel.vault.sshKeysDidChange",
     .secretParts = vault_kind_detail::sshKeySecrets,
     .labelKey = "name",
     .secretKey = "privateKey",
     .fields = vault_kind_detail::sshKeyFields},
}};

static_assert(
    [] {
        for (std::size_t index = 0; index < vaultItemKinds.size(); ++index) {
            if (vaultItemKinds[index].type != allVaultItemTypes[index]) {
                return false;
            }
        }
        return true;
    }(),
    "one description per kind, in the order of allVaultItemTypes");

// The description of `type`; none for a value outside the enumeration.
constexpr const VaultItemKind* findVaultItemKind(VaultItemType type) noexcept {
    for (const VaultItemKind& kind : vaultItemKinds) {
        if (kind.type == type) {
            return &kind;
        }
    }
    return nullptr;
}

// The description of one of the enumeration's kinds.
constexpr const VaultItemKind& vaultItemKind(VaultItemType type) noexcept {
    for (const VaultItemKind& kind : vaultItemKinds) {
        if (kind.type == type) {
            return kind;
        }
    }
    return vaultItemKinds.front();
}

// Where the kind stands in the kinds' order: the index of its description,
// and of its list wherever a record holds one list per kind in that order.
constexpr std::size_t vaultKindIndex(VaultItemType type) noexcept {
    return static_cast<std::size_t>(type);
}

// Calls `work.template operator()<Type>()` for each kind, in the kinds'
// order: code that treats every kind alike with the kind's own types.
template <class Work>
constexpr void forEachVaultItemType(Work&& work) {
    [&]<std::size_t... Index>(std::index_sequence<Index...>) {
        (work.template operator()<allVaultItemTypes[Index]>(), ...);
    }
    (std::make_index_sequence<allVaultItemTypes.size()>{});
}

// Calls `work.template operator()<Type>()` for the kind `type`, and answers
// what it answers; a value outside the enumeration is taken as the first
// kind, as vaultItemKind takes it.
template <std::size_t Index = 0, class Work>
constexpr decltype(auto) withVaultItemType(VaultItemType type, Work&& work) {
    if constexpr (Index + 1 < allVaultItemTypes.size()) {
        if (type != allVaultItemTypes[Index] && findVaultItemKind(type) != nullptr) {
            return withVaultItemType<Index + 1>(type, std::forward<Work>(work));
        }
    }
    return work.template operator()<allVaultItemTypes[Index]>();
}

// The name a person knows a record of any kind by, in any of its forms: a
// note's title, every other kind's name.
template <class Record>
constexpr const auto& vaultItemLabel(const Record& record) noexcept {
    if constexpr (requires { record.title; }) {
        return record.title;
    } else {
        return record.name;
    }
}

// The kind whose type word is `word`, matched exactly; none for any other
// text.
constexpr const VaultItemKind* vaultItemKindOfTypeWord(std::string_view word) noexcept {
    for (const VaultItemKind& kind : vaultItemKinds) {
        if (kind.typeWord == word) {
            return &kind;
        }
    }
    return nullptr;
}

} // namespace quorvel
