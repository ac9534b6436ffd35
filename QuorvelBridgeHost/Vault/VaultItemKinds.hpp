#pragma once

#include "KeysteadData/Vault/VaultKindAccess.hpp"
#include "KeysteadData/Vault/VaultRepositoryProviding.hpp"

#include "Platform/Files/Uuid.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace quorvel {

// How each kind of vault item is reached in the repository: its list, the
// name a person knows it by, where its secret sits (for the kinds that hold
// one secret), and reading, adding, changing and deleting one.
// The request families that work on every kind alike build their own
// per-kind traits on these.
template <VaultItemType Type>
struct VaultItemKindCalls : VaultKindAccess<Type> {
    using Access = VaultKindAccess<Type>;
    using Item = typename Access::Item;
    using Metadata = typename Access::Metadata;

    static const std::string& label(const Metadata& record) { return vaultItemLabel(record); }
    // The one secret of the kinds that hold one; an SSH key holds two.
    static const platform::SecretBytes& secret(const Item& item) requires(Type != VaultItemType::sshKey) {
        return item.*secretField();
    }
    static platform::SecretBytes& secret(Item& item) requires(Type != VaultItemType::sshKey) {
        return item.*secretField();
    }
    static void store(VaultRepositoryProviding& vault, const Item& item) { Access::add(vault, item); }
    static void change(VaultRepositoryProviding& vault, const Item& item) { Access::update(vault, item); }
    static void erase(VaultRepositoryProviding& vault, const platform::Uuid& id) {
        Access::remove(vault, id);
    }

private:
    static constexpr auto secretField() {
        return std::get<vaultKindIndex(Type)>(
            std::make_tuple(&PasswordItemFields::password, &APIKeyItemFields::key,
                            &CertificateItemFields::certificateData, &SecureNoteItemFields::content));
    }
};

using VaultPasswordKind = VaultItemKindCalls<VaultItemType::password>;
using VaultAPIKeyKind = VaultItemKindCalls<VaultItemType::apiKey>;
using VaultCertificateKind = VaultItemKindCalls<VaultItemType::certificate>;
using VaultNoteKind = VaultItemKindCalls<VaultItemType::secureNote>;
using VaultSSHKeyKind = VaultItemKindCalls<VaultItemType::sshKey>;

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
            // A helper that knows no identity for its computer sends none:
            // the item then counts as every computer's, not as a stranger's.
            .scrapeMachineId = machineId.empty() ? std::nullopt : std::optional(std::move(machineId)),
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
