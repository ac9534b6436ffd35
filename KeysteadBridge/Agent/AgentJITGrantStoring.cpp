/*
 * Builds the default operations of a grant store on its grants(), save() and revoke(), and finds
 * the grant that a refused use violated. The lookups and revokeAll() work on the list grants()
 * returns, so a change reaches the store only through save() or revoke(). violatedGrant judges
 * without changing anything; violation() calls it and then revokes the grant it names.
 */
#include "KeysteadBridge/Agent/AgentJITGrantStoring.hpp"

#include <algorithm>

namespace quorvel {

AgentJITGrantStoreError::AgentJITGrantStoreError(Case kind, std::optional<platform::Uuid> id)
    : kind_(kind), id_(std::move(id)) {
    // Reads the members because the parameter has been moved from. notFound must come with an
    // identifier, as id_ is dereferenced unchecked in that case; the factory guarantees it.
    description_ = kind_ == Case::notFound ? "JIT grant '" + id_->uppercaseString() + "' was not found."
                                           : "The JIT grant store is corrupted.";
}

AgentJITGrantStoreError AgentJITGrantStoreError::notFound(const platform::Uuid& id) {
    return AgentJITGrantStoreError(Case::notFound, id);
}

std::vector<AgentJITGrant> AgentJITGrantStoring::grantsNamed(std::span<const platform::Uuid> ids) {
    auto all = grants();
    // Walks the grants and not the ids, so an id given twice yields its grant once and an unknown
    // id is passed over without an error.
    std::erase_if(all,
                  [&](const AgentJITGrant& grant) { return std::ranges::find(ids, grant.id) == ids.end(); });
    return all;
}

std::vector<AgentJITGrant> AgentJITGrantStoring::grantsActiveAt(platform::Date at) {
    auto all = grants();
    std::erase_if(
        all, [&](const AgentJITGrant& grant) { return grant.status(at) != AgentJITGrantStatus::active; });
    return all;
}

AgentJITGrant AgentJITGrantStoring::renew(const platform::Uuid& id, platform::Date until) {
    const auto all = grants();
    const auto found =
        std::find_if(all.begin(), all.end(), [&](const auto& grant) { return grant.id == id; });
    if (found == all.end()) {
        throw AgentJITGrantStoreError::notFound(id);
    }
    AgentJITGrant renewed = found->renewed(until);
    save(renewed);
    return renewed;
}

std::vector<AgentJITGrant> AgentJITGrantStoring::revokeAll(platform::Date at) {
    std::vector<AgentJITGrant> revoked;
    // The returned list outlives the loop, so revoke() may change the store meanwhile. Should one
    // revoke() throw, those before it have already been carried out.
    for (const auto& grant : grants()) {
        if (grant.status(at) == AgentJITGrantStatus::active) {
            revoked.push_back(revoke(grant.id, at));
        }
    }
    return revoked;
}

std::optional<AgentJITGrant>
AgentJITGrantStoring::authorizedGrant(const AgentJITGrantUse& use,
                                      const std::optional<std::string>& command) {
    // This default compares no commands, so it refuses a use that names one instead of ignoring
    // the condition.
    if (command) {
        return std::nullopt;
    }
    return authorizedGrant(use);
}

std::optional<AgentJITAuthorityViolation> violatedGrant(const std::vector<AgentJITGrant>& grants,
                                                        const AgentJITGrantUse& use,
                                                        bool matchRuntimeContext) {
    // The pointers refer to the caller's vector and are used only during this call; the violation
    // returned holds its own copy of the grant.
    std::vector<const AgentJITGrant*> all;
    all.reserve(grants.size());
    for (const auto& grant : grants) {
        all.push_back(&grant);
    }
    return violatedGrant(std::span<const AgentJITGrant* const>(all), use, matchRuntimeContext);
}

std::optional<AgentJITAuthorityViolation> violatedGrant(std::span<const AgentJITGrant* const> grants,
                                                        const AgentJITGrantUse& use,
                                                        bool matchRuntimeContext) {
    using Case = AgentJITAuthorityViolation::Case;
    const auto item = use.firstItem();
    // Grants that are no longer active, or lack the capability, can never be reported as violated.
    std::vector<const AgentJITGrant*> candidates;
    for (const auto* grant : grants) {
        if (grant->status(use.at) == AgentJITGrantStatus::active && grant->hasCapability(use.capability) &&
            (!matchRuntimeContext || grant->matchesRuntimeContext(use.runtimeContext))) {
            candidates.push_back(grant);
        }
    }
    const auto admits = [&](const AgentJITGrant& grant) {
        return grant.resourceScope.contains(item, use.folderPath) &&
               grant.admitsEnvironments(use.itemEnvironments);
    };
    // This pass finishes before the next begins, so kind outranks stored order. If the list holds
    // a grant of this caller that does not cover the item, then one of another caller that does,
    // the second is reported. A grant failing both tests is never reported.
    for (const auto* grant : candidates) {
        if (admits(*grant) && !grant->callerFingerprint.matches(use.callerFingerprint)) {
            return AgentJITAuthorityViolation{Case::callerBindingMismatch, *grant};
        }
    }
    for (const auto* grant : candidates) {
        if (grant->callerFingerprint.matches(use.callerFingerprint) && !admits(*grant)) {
            return AgentJITAuthorityViolation{Case::outsideApprovedItemScope, *grant};
        }
    }
    return std::nullopt;
}

std::optional<AgentJITAuthorityViolation> AgentJITGrantStoring::violation(const AgentJITGrantUse& use) {
    auto found = violatedGrant(grants(), use, false);
    if (found) {
        // Replaces the copy judged above with the grant revoke() returns, so the caller sees its
        // revoked state.
        found->grant = revoke(found->grant.id, use.at);
    }
    return found;
}

} // namespace quorvel
