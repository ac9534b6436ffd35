#include "QuorvelBridgeHost/List/BridgeListPayloadFilter.hpp"

#include <algorithm>
#include <string_view>

namespace quorvel {

namespace {

template <class Item, class Keep>
std::vector<Item> kept(const std::vector<Item>& items, Keep keep) {
    std::vector<Item> out;
    std::copy_if(items.begin(), items.end(), std::back_inserter(out), keep);
    return out;
}

// Applies `keep(item, kindName)` to every vault kind; no accounts.
template <class Keep>
BridgeListPayload keptItems(const BridgeListPayload& payload, Keep keep) {
    BridgeListPayload out;
    out.passwords = kept(payload.passwords, [&](const auto& item) { return keep(item, "password"); });
    out.apiKeys = kept(payload.apiKeys, [&](const auto& item) { return keep(item, "api-key"); });
    out.certificates =
        kept(payload.certificates, [&](const auto& item) { return keep(item, "certificate"); });
    out.notes = kept(payload.notes, [&](const auto& item) { return keep(item, "note"); });
    out.sshKeys = kept(payload.sshKeys, [&](const auto& item) { return keep(item, "ssh"); });
    return out;
}

bool grantAdmits(const AgentJITGrant& grant, const AgentJITItemIdentity& identity,
                 const BridgeItemCommon& common) {
    return grant.resourceScope.covers(identity, common.folderPath) &&
           (!grant.environmentScope ||
            itemEnvironmentsMatch(common.environments.value(), *grant.environmentScope));
}

} // namespace

BridgeListPayload BridgeListPayloadFilter::cliEnabledOnly(const BridgeListPayload& payload) {
    return keptItems(payload, [](const auto& item, std::string_view) { return item.common.isCliEnabled; });
}

BridgeListPayload BridgeListPayloadFilter::filter(const BridgeListPayload& payload,
                                                  const BridgeRequest& request, const Scope& scope) {
    using Kind = AutomationAuthorizationDecision::Kind;
    if (!scope.agentGrants.empty() || !scope.grantFolderScopes.empty()) {
        return keptItems(payload, [&](const auto& item, std::string_view kind) {
            if (!item.common.isCliEnabled) {
                return false;
            }
            if (!scope.agentGrants.empty()) {
                const AgentJITItemIdentity identity(kind, item.id);
                return std::any_of(
                    scope.agentGrants.begin(), scope.agentGrants.end(),
                    [&](const auto& grant) { return grantAdmits(grant, identity, item.common); });
            }
            return std::any_of(
                scope.grantFolderScopes.begin(), scope.grantFolderScopes.end(),
                [&](const auto& folder) { return isFolderPathWithin(item.common.folderPath, folder); });
        });
    }
    switch (scope.automation.kind) {
    case Kind::allowWithoutApproval:
        return keptItems(payload, [&](const auto& item, std::string_view) {
            return item.common.isCliEnabled && scope.automation.scope &&
                   scope.automation.scope->allows(item.common.folderPath) &&
                   (!scope.automationEnvironmentScope ||
                    itemEnvironmentsMatch(item.common.environments.value(),
                                          *scope.automationEnvironmentScope));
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
