/*
 * Collects the secrets that reads of the given items would hand out, by filling each kind's reply
 * from the vault and taking its secret field.
 */
#include "QuorvelBridgeHost/Vault/BridgeSecretReplies.hpp"

#include <set>

namespace quorvel {

InjectedValues handedOutValues(BridgeSecretVault& vault,
                               const std::vector<AgentJITGrantItemReference>& items) {
    InjectedValues values;
    std::set<AgentJITItemIdentity> read;
    for (const AgentJITGrantItemReference& item : items) {
        const auto identity = item.identity();
        const VaultItemKind* kind = identity ? vaultItemKindOfTypeWord(identity->type) : nullptr;
        // An item without an identity has a null kind, so it is skipped before the dereference. A
        // repeated item is read once, even if its first read failed.
        if (kind == nullptr || !read.insert(*identity).second) {
            continue;
        }
        try {
            withVaultItemType(kind->type, [&]<VaultItemType Type>() {
                BridgeSecretReplyOf<Type> reply{};
                reply.id = identity->id;
                std::get<vaultKindIndex(Type)>(bridgeSecretFills)(vault, reply);
                values.add(handedOutSecret<Type>(reply));
            });
        } catch (const std::exception&) {
            // Nothing of it can reach a command either.
        }
    }
    return values;
}

} // namespace quorvel
