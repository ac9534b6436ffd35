/*
 * Reduces a list payload to the items its caller may see, working on the payload in place. The
 * first rule that applies decides alone: grants, then the automation decision, then whether the
 * caller is an agent. Results cut down item by item go through keptItems, which drops the accounts
 * and runs one predicate over all five vault kinds.
 */
#include "QuorvelBridgeHost/List/BridgeListPayloadFilter.hpp"

#include "KeysteadBridge/Environment/ItemEnvironments.hpp"

#include "KeysteadTerms/Vault/VaultItemKind.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

namespace quorvel {

namespace {

// The predicate says what stays, while erase_if wants what goes, hence the negation. The remaining
// items keep their order.
template <class Item, class Keep>
void keep(std::vector<Item>& items, Keep keeps) {
    std::erase_if(items, [&](const Item& item) { return !keeps(item); });
}

// Applies `keep(item, kindName)` to every vault kind in place; no accounts.
template <class Keep>
BridgeListPayload keptItems(BridgeListPayload payload, Keep keeps) {
    payload.accounts.clear();
    // The kind word is passed along because an item's id alone does not form the identity that a
    // grant is checked against.
    const auto keepKind = [&](auto& items, VaultItemType type) {
        keep(items, [&](const auto& item) { return keeps(item, vaultItemKind(type).typeWord); });
    };
    keepKind(payload.passwords, VaultItemType::password);
    keepKind(payload.apiKeys, VaultItemType::apiKey);
    keepKind(payload.certificates, VaultItemType::certificate);
    keepKind(payload.notes, VaultItemType::secureNote);
    keepKind(payload.sshKeys, VaultItemType::sshKey);
    return payload;
}

// Folder or item scope and environments must both fit within the same grant. One grant's folder
// and another's environments do not add up to access.
bool grantAdmits(const AgentJITGrant& grant, const AgentJITItemIdentity& identity,
                 const BridgeItemCommon& common) {
    return grant.resourceScope.contains(identity, common.folderPath) &&
           grant.admitsEnvironments(common.environments);
}

} // namespace

BridgeListPayload BridgeListPayloadFilter::filter(BridgeListPayload payload, const BridgeRequest& request,
                                                  const Scope& scope) {
    using Kind = AutomationAuthorizationDecision::Kind;
    if (!scope.agentGrants.empty() || !scope.grantFolderScopes.empty()) {
        return keptItems(std::move(payload), [&](const auto& item, std::string_view kind) {
            if (!item.common.isCliEnabled) {
                return false;
            }
            // Once there is a named grant, the folder scopes are not consulted: an item inside a
            // granted folder stays hidden unless a named grant admits it.
            if (!scope.agentGrants.empty()) {
                const AgentJITItemIdentity identity(kind, item.id);
                return std::any_of(
                    scope.agentGrants.begin(), scope.agentGrants.end(),
                    [&](const auto& grant) { return grantAdmits(grant, identity, item.common); });
            }
            return std::any_of(
                scope.grantFolderScopes.begin(), scope.grantFolderScopes.end(),
                [&](const auto& folder) { return isFolderPathWithin(item.common.folderPath, folder.path); });
        });
    }
    switch (scope.automation.kind) {
    case Kind::allowWithoutApproval:
        return keptItems(std::move(payload), [&](const auto& item, std::string_view) {
            // The two optional scopes treat absence in opposite ways: without a folder scope
            // nothing is kept, without an environment scope environments are not restricted.
            return item.common.isCliEnabled && scope.automation.scope &&
                   scope.automation.scope->allows(item.common.folderPath) &&
                   (!scope.automationEnvironmentScope ||
                    itemEnvironmentsMatch(item.common.environments, *scope.automationEnvironmentScope));
        });
    case Kind::deny:
        return {};
    case Kind::notAutomation:
        break;
    }
    if (!scope.callerIsAgent || request.context.requestedCommand == "list") {
        return payload;
    }
    return {};
}

} // namespace quorvel
