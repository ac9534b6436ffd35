#pragma once

#include "KeysteadData/Vault/VaultRepositoryProviding.hpp"

#include "Platform/Files/Uuid.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// How each kind of vault item is reached in the repository: its list, the
// name a person knows it by, where its secret sits (for the kinds that hold
// one secret), and reading, adding, changing and deleting one.
// The request families that work on every kind alike build their own
// per-kind traits on these.
struct VaultPasswordKind {
    static constexpr VaultItemType type = VaultItemType::password;
    using Item = PasswordItem;
    using Metadata = PasswordMetadata;
    static const std::vector<Metadata>& list(VaultRepositoryProviding& vault) { return vault.passwords(); }
    static const std::string& label(const Metadata& record) { return record.name; }
    static const platform::SecretBytes& secret(const Item& item) { return item.password; }
    static platform::SecretBytes& secret(Item& item) { return item.password; }
    static Item read(VaultRepositoryProviding& vault, const Metadata& record) {
        return vault.password(record);
    }
    static void store(VaultRepositoryProviding& vault, const Item& item) { vault.addPassword(item); }
    static void change(VaultRepositoryProviding& vault, const Item& item) { vault.updatePassword(item); }
    static void erase(VaultRepositoryProviding& vault, const platform::Uuid& id) { vault.deletePassword(id); }
};

struct VaultAPIKeyKind {
    static constexpr VaultItemType type = VaultItemType::apiKey;
    using Item = APIKeyItem;
    using Metadata = APIKeyMetadata;
    static const std::vector<Metadata>& list(VaultRepositoryProviding& vault) { return vault.apiKeys(); }
    static const std::string& label(const Metadata& record) { return record.name; }
    static const platform::SecretBytes& secret(const Item& item) { return item.key; }
    static platform::SecretBytes& secret(Item& item) { return item.key; }
    static Item read(VaultRepositoryProviding& vault, const Metadata& record) { return vault.apiKey(record); }
    static void store(VaultRepositoryProviding& vault, const Item& item) { vault.addAPIKey(item); }
    static void change(VaultRepositoryProviding& vault, const Item& item) { vault.updateAPIKey(item); }
    static void erase(VaultRepositoryProviding& vault, const platform::Uuid& id) { vault.deleteAPIKey(id); }
};

struct VaultCertificateKind {
    static constexpr VaultItemType type = VaultItemType::certificate;
    using Item = CertificateItem;
    using Metadata = CertificateMetadata;
    static const std::vector<Metadata>& list(VaultRepositoryProviding& vault) { return vault.certificates(); }
    static const std::string& label(const Metadata& record) { return record.name; }
    static const platform::SecretBytes& secret(const Item& item) { return item.certificateData; }
    static platform::SecretBytes& secret(Item& item) { return item.certificateData; }
    static Item read(VaultRepositoryProviding& vault, const Metadata& record) {
        return vault.certificate(record);
    }
    static void store(VaultRepositoryProviding& vault, const Item& item) { vault.addCertificate(item); }
    static void change(VaultRepositoryProviding& vault, const Item& item) { vault.updateCertificate(item); }
    static void erase(VaultRepositoryProviding& vault, const platform::Uuid& id) {
        vault.deleteCertificate(id);
    }
};

struct VaultNoteKind {
    static constexpr VaultItemType type = VaultItemType::secureNote;
    using Item = SecureNoteItem;
    using Metadata = SecureNoteMetadata;
    static const std::vector<Metadata>& list(VaultRepositoryProviding& vault) { return vault.notes(); }
    static const std::string& label(const Metadata& record) { return record.title; }
    static const platform::SecretBytes& secret(const Item& item) { return item.content; }
    static platform::SecretBytes& secret(Item& item) { return item.content; }
    static Item read(VaultRepositoryProviding& vault, const Metadata& record) { return vault.note(record); }
    static void store(VaultRepositoryProviding& vault, const Item& item) { vault.addNote(item); }
    static void change(VaultRepositoryProviding& vault, const Item& item) { vault.updateNote(item); }
    static void erase(VaultRepositoryProviding& vault, const platform::Uuid& id) { vault.deleteNote(id); }
};

struct VaultSSHKeyKind {
    static constexpr VaultItemType type = VaultItemType::sshKey;
    using Item = SSHKeyItem;
    using Metadata = SSHKeyMetadata;
    static const std::vector<Metadata>& list(VaultRepositoryProviding& vault) { return vault.sshKeys(); }
    static const std::string& label(const Metadata& record) { return record.name; }
    static Item read(VaultRepositoryProviding& vault, const Metadata& record) { return vault.sshKey(record); }
    static void store(VaultRepositoryProviding& vault, const Item& item) { vault.addSSHKey(item); }
    static void change(VaultRepositoryProviding& vault, const Item& item) { vault.updateSSHKey(item); }
    static void erase(VaultRepositoryProviding& vault, const platform::Uuid& id) { vault.deleteSSHKey(id); }
};

// The shared fields of an item a workspace's files brought into the vault:
// open to the command line, marked as scraped on the named machine.
inline VaultItemCommon scrapedItemCommon(std::optional<std::string> folder, platform::Date date,
                                         std::string machineName, std::string machineId,
                                         std::vector<std::string> environments) {
    return {.folderPath = std::move(folder),
            .createdAt = date,
            .modifiedAt = date,
            .isFavorite = false,
            .isCliEnabled = true,
            .isScraped = true,
            .scrapeMachineName = std::move(machineName),
            .scrapeMachineId = std::move(machineId),
            .environments = std::move(environments)};
}

// A password or API key as a workspace's files held it: a name, the value and
// notes, with no user name, site or expiry.
inline PasswordItem scrapedPassword(const platform::Uuid& id, std::string name, platform::SecretBytes value,
                                    std::optional<std::string> notes, VaultItemCommon common) {
    return PasswordItem(id, {.name = std::move(name),
                             .username = "",
                             .password = std::move(value),
                             .website = std::nullopt,
                             .notes = std::move(notes),
                             .expiresAt = std::nullopt,
                             .autoDestroyOnExpiry = false,
                             .common = std::move(common)});
}
inline APIKeyItem scrapedAPIKey(const platform::Uuid& id, std::string name, platform::SecretBytes value,
                                std::optional<std::string> notes, VaultItemCommon common) {
    return APIKeyItem(id, {.name = std::move(name),
                           .key = std::move(value),
                           .website = std::nullopt,
                           .notes = std::move(notes),
                           .expiresAt = std::nullopt,
                           .autoDestroyOnExpiry = false,
                           .common = std::move(common)});
}

// The record of `records` with `id`; none when it is not listed.
template <class Metadata>
const Metadata* findListedItem(const std::vector<Metadata>& records, const platform::Uuid& id) {
    const auto found =
        std::ranges::find_if(records, [&](const Metadata& record) { return record.id() == id; });
    return found == records.end() ? nullptr : &*found;
}

// Whether the vault lists the item `id` and hands back `value` as its secret:
// a written copy counts only once it reads back.
template <class Kind>
bool readsBack(VaultRepositoryProviding& vault, const platform::Uuid& id,
               const platform::SecretBytes& value) {
    const auto* listed = findListedItem(Kind::list(vault), id);
    return listed != nullptr && Kind::secret(Kind::read(vault, *listed)) == value;
}

} // namespace quorvel
