#pragma once

#include "KeysteadData/Vault/VaultMetadata.hpp"
#include "KeysteadData/Vault/VaultRepositoryProviding.hpp"

#include "KeysteadCore/Vault/VaultItems.hpp"
#include "KeysteadTerms/Vault/VaultItemKind.hpp"

#include "Platform/Files/Uuid.hpp"

#include <tuple>
#include <vector>

namespace quorvel {

// The repository's calls on the items of the kind `Type`: its list, reading,
// adding, changing and deleting one. Code that treats every kind alike picks
// them by the kind instead of naming each kind's call, and reaches the
// repository's own (overridable) calls.
template <VaultItemType Type>
struct VaultKindAccess {
    static constexpr VaultItemType type = Type;
    using Item = VaultItemOf<Type>;
    using Metadata = VaultMetadataOf<Type>;
    using Vault = VaultRepositoryProviding;

    static const std::vector<Metadata>& list(const Vault& vault) {
        using Call = const std::vector<Metadata>& (Vault::*)() const;
        return (vault.*pick<Call>(&Vault::passwords, &Vault::apiKeys, &Vault::certificates, &Vault::notes,
                                  &Vault::sshKeys))();
    }
    static Item read(Vault& vault, const Metadata& record) {
        using Call = Item (Vault::*)(const Metadata&);
        return (vault.*pick<Call>(&Vault::password, &Vault::apiKey, &Vault::certificate, &Vault::note,
                                  &Vault::sshKey))(record);
    }
    static void add(Vault& vault, const Item& item) {
        using Call = void (Vault::*)(const Item&);
        (vault.*pick<Call>(&Vault::addPassword, &Vault::addAPIKey, &Vault::addCertificate, &Vault::addNote,
                           &Vault::addSSHKey))(item);
    }
    static void update(Vault& vault, const Item& item) {
        using Call = void (Vault::*)(const Item&);
        (vault.*pick<Call>(&Vault::updatePassword, &Vault::updateAPIKey, &Vault::updateCertificate,
                           &Vault::updateNote, &Vault::updateSSHKey))(item);
    }
    static void remove(Vault& vault, const platform::Uuid& id) {
        using Call = void (Vault::*)(const platform::Uuid&);
        (vault.*pick<Call>(&Vault::deletePassword, &Vault::deleteAPIKey, &Vault::deleteCertificate,
                           &Vault::deleteNote, &Vault::deleteSSHKey))(id);
    }

private:
    // The kind's own of the calls given in the kinds' order.
    template <class Call, class... Calls>
    static constexpr Call pick(Calls... calls) {
        static_assert(sizeof...(Calls) == vaultItemKinds.size(), "one call per kind");
        return std::get<vaultKindIndex(Type)>(std::make_tuple(calls...));
    }
};

} // namespace quorvel
