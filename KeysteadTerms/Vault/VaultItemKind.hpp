#pragma once

#include "KeysteadTerms/Vault/VaultItemType.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// What tells the vault's item kinds apart, in one place: the words each is
// known by in the stores, on the wire and in front of people, its fields with
// their JSON keys, which of them is the secret, and the forms its records
// take. Code that treats every kind alike reads these rather than keeping a
// switch of its own, so a word cannot drift between two places.
namespace quorvel {

// The forms an item's record takes.
enum class VaultRecordForm : std::uint8_t {
    storedItem,         // the whole item, secret included, as the keychain keeps it
    storedMetadata,     // the secret-free record the metadata store keeps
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
    // The request that reads its secret ("getAPIKey").
    std::string_view readRequest;
    // What of the item a secret read hands out, as the approval panel names
    // it ("key").
    std::string_view fieldWord;
    // The kind in a sentence ("API key"), starting one ("Certificate") and
    // as a heading ("API Keys").
    std::string_view singularName;
    std::string_view singularTitle;
    std::string_view pluralName;
    // The symbol image shown for the kind.
    std::string_view iconName;
    // The JSON key of the name a person knows an item by.
    std::string_view labelKey;
    // The JSON key of the secret a read hands out.
    std::string_view secretKey;
    std::span<const VaultItemField> fields;
    std::span<const VaultRecordForm> forms;

    constexpr bool hasForm(VaultRecordForm form) const noexcept {
        for (const VaultRecordForm each : forms) {
            if (each == form) {
                return true;
            }
        }
        return false;
    }

    // The field with `key`; none when the kind has no such field.
    constexpr std::optional<VaultItemField> field(std::string_view key) const noexcept {
        for (const VaultItemField& each : fields) {
            if (each.key == key) {
                return each;
            }
        }
        return std::nullopt;
    }
};

namespace vault_kind_detail {

using R = VaultRecordForm;

constexpr VaultItemField required(std::string_view key) {
    return {.key = key};
}
constexpr VaultItemField optional(std::string_view key) {
    return {.key = key, .isRequired = false};
}
constexpr VaultItemField secret(std::string_view key) {
    return {.key = key, .isSecret = true};
}
constexpr VaultItemField optionalSecret(std::string_view key) {
    return {.key = key, .isSecret = true, .isRequired = false};
}

inline constexpr std::array passwordFields{required("name"), required("username"), secret("password"),
                                           optional("website"), optional("notes")};
inline constexpr std::array apiKeyFields{required("name"), secret("key"), optional("website"),
                                         optional("notes")};
inline constexpr std::array certificateFields{
    required("name"),   secret("certificate"), optionalSecret("privateKey"),
    optional("issuer"), optional("subject"),   optional("expirationDate"),
    optional("notes")};
inline constexpr std::array noteFields{required("title"), secret("content")};
inline constexpr std::array sshKeyFields{
    required("name"),           required("publicKey"),   secret("privateKey"),
    required("comment"),        required("fingerprint"), required("keyType"),
    required("approvalPolicy"), required("boundHosts"),  optionalSecret("passphrase")};

inline constexpr std::array everyForm{R::storedItem,        R::storedMetadata, R::listSummary,
                                      R::secretReply,       R::writePayload,   R::importItem,
                                      R::workspaceMigration};
inline constexpr std::array formsWithoutMigration{R::storedItem,  R::storedMetadata, R::listSummary,
                                                  R::secretReply, R::writePayload,   R::importItem};

} // namespace vault_kind_detail

// In the order of allVaultItemTypes.
inline constexpr std::array<VaultItemKind, 5> vaultItemKinds{{
    {.type = VaultItemType::password,
     .rawValue = "password",
     .typeWord = "password",
     .listKey = "passwords",
     .readRequest = "getPassword",
     .fieldWord = "password",
     .singularName = "password",
     .singularTitle = "Password",
     .pluralName = "Passwords",
     .iconName = "key.fill",
     .labelKey = "name",
     .secretKey = "password",
     .fields = vault_kind_detail::passwordFields,
     .forms = vault_kind_detail::everyForm},
    {.type = VaultItemType::apiKey,
     .rawValue = "apiKey",
     .typeWord = "api-key",
     .listKey = "apiKeys",
     .readRequest = "getAPIKey",
     .fieldWord = "key",
     .singularName = "API key",
     .singularTitle = "API key",
     .pluralName = "API Keys",
     .iconName = "key.horizontal.fill",
     .labelKey = "name",
     .secretKey = "key",
     .fields = vault_kind_detail::apiKeyFields,
     .forms = vault_kind_detail::everyForm},
    {.type = VaultItemType::certificate,
     .rawValue = "certificate",
     .typeWord = "certificate",
     .listKey = "certificates",
     .readRequest = "getCertificate",
     .fieldWord = "certificate",
     .singularName = "certificate",
     .singularTitle = "Certificate",
     .pluralName = "Certificates",
     .iconName = "checkmark.seal.fill",
     .labelKey = "name",
     .secretKey = "certificate",
     .fields = vault_kind_detail::certificateFields,
     .forms = vault_kind_detail::formsWithoutMigration},
    {.type = VaultItemType::secureNote,
     .rawValue = "secureNote",
     .typeWord = "note",
     .listKey = "notes",
     .readRequest = "getNote",
     .fieldWord = "content",
     .singularName = "note",
     .singularTitle = "Note",
     .pluralName = "Notes",
     .iconName = "note.text",
     .labelKey = "title",
     .secretKey = "content",
     .fields = vault_kind_detail::noteFields,
     .forms = vault_kind_detail::formsWithoutMigration},
    {.type = VaultItemType::sshKey,
     .rawValue = "sshKey",
     .typeWord = "ssh",
     .listKey = "sshKeys",
     .readRequest = "getSSH",
     .fieldWord = "ssh",
     .singularName = "SSH key",
     .singularTitle = "SSH key",
     .pluralName = "SSH Keys",
     .iconName = "terminal",
     .labelKey = "name",
     .secretKey = "privateKey",
     .fields = vault_kind_detail::sshKeyFields,
     .forms = vault_kind_detail::formsWithoutMigration},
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
