/*
 * Builds the sentences a person reads before approving an agent's temporary access, and works out
 * why active grants do not already cover the request. Folder requests go through scopeConflict,
 * whose result picks the explanation put before a base sentence; requests for exact items skip
 * that comparison. The all-folders message makes its own comparison between two lists of scopes.
 * Scope lists pass through canonicalFolderScopes, so repeated folders appear once and in a fixed
 * order. The functions share no state and work from their arguments.
 */
#include "QuorvelBridgeHost/Preflight/AgentJITApprovalTexts.hpp"

#include <algorithm>
#include <iterator>
#include <string>

namespace quorvel {

namespace {

std::string pathText(const AgentJITFolderScope& scope) {
    return scope.normalizedPath().value_or("");
}

// A scope without a normalized path stands for the top level alone, printed as "Root only".
bool isFolder(const AgentJITFolderScope& scope) {
    return scope.normalizedPath().has_value();
}

// Whether `inner` lies within `outer`: the top level holds only itself.
bool contains(const AgentJITFolderScope& outer, const AgentJITFolderScope& inner) {
    // The top level is no parent of the folders: a grant for it does not cover a folder Work, and
    // a grant for Work does not cover it.
    if (!isFolder(outer)) {
        return !isFolder(inner);
    }
    return isFolder(inner) && isFolderPathWithin(inner.normalizedPath(), outer.normalizedPath());
}

// Keeps the first of equal scopes and the order of the input, so a canonical list stays sorted.
template <class Predicate>
std::vector<AgentJITFolderScope> onceEach(const std::vector<AgentJITFolderScope>& scopes, Predicate keep) {
    std::vector<AgentJITFolderScope> kept;
    for (const auto& scope : scopes) {
        if (keep(scope) && std::find(kept.begin(), kept.end(), scope) == kept.end()) {
            kept.push_back(scope);
        }
    }
    return kept;
}

// An empty `requested` stands for the top level, as in requestedLabel. With grants for Work and
// Home, a request for a subfolder of Work returns the Work grant alone.
std::vector<AgentJITGrant> containingGrants(const std::optional<std::string>& requested,
                                            const std::vector<AgentJITGrant>& grants) {
    const auto scope = AgentJITFolderScope::fromPath(requested);
    std::vector<AgentJITGrant> containing;
    for (const auto& grant : grants) {
        if (contains(grant.folderScope, scope)) {
            containing.push_back(grant);
        }
    }
    return containing;
}

std::vector<AgentJITFolderScope> scopesOf(const std::vector<AgentJITGrant>& grants) {
    std::vector<AgentJITFolderScope> scopes;
    for (const auto& grant : grants) {
        scopes.push_back(grant.folderScope);
    }
    return scopes;
}

std::string requestedLabel(const std::optional<std::string>& path) {
    return path ? *path + " and its descendants" : "Root only";
}

} // namespace

// Each scope is rebuilt from its normalized path before the comparison, so two spellings that
// normalize alike count as one. Work, Home, Work comes out as Home, Work.
std::vector<AgentJITFolderScope> canonicalFolderScopes(const std::vector<AgentJITFolderScope>& scopes) {
    std::vector<AgentJITFolderScope> canonical;
    for (const auto& scope : scopes) {
        auto normal = AgentJITFolderScope::fromPath(scope.normalizedPath());
        if (std::find(canonical.begin(), canonical.end(), normal) == canonical.end()) {
            canonical.push_back(std::move(normal));
        }
    }
    // Sorting makes the text independent of the order of the grants. The order is bytewise, so
    // Zeta comes before alpha.
    std::sort(canonical.begin(), canonical.end(),
              [](const auto& a, const auto& b) { return pathText(a) < pathText(b); });
    return canonical;
}

std::string folderScopeListText(const std::vector<AgentJITFolderScope>& scopes) {
    std::string text;
    for (const auto& scope : canonicalFolderScopes(scopes)) {
        if (!text.empty()) {
            text += ", ";
        }
        text += isFolder(scope) ? pathText(scope) + " and its descendants" : "Root only";
    }
    return text;
}

// No value means there is nothing to explain: either no grant is active or the request is covered.
// Otherwise the kinds are tried in turn: missingCapability when a grant contains the folder,
// broader when the folder contains grants, outside when neither holds.
std::optional<AgentJITScopeConflict> scopeConflict(const std::optional<std::string>& requestedFolderPath,
                                                   bool isListRequest,
                                                   const std::vector<AgentJITGrant>& activeGrants) {
    // Without this exit an empty list would fall through to outside, with no scope to name.
    if (activeGrants.empty()) {
        return std::nullopt;
    }
    const auto capability = isListRequest ? AgentJITCapability::list : AgentJITCapability::exec;
    const auto containing = containingGrants(requestedFolderPath, activeGrants);
    if (!containing.empty()) {
        // Capabilities are pooled over the containing grants: a list grant for Work and an exec
        // grant for its subfolder together cover both kinds of request inside that subfolder.
        std::set<AgentJITCapability> held;
        for (const auto& grant : containing) {
            held.insert(grant.capabilities.begin(), grant.capabilities.end());
        }
        if (held.contains(capability)) {
            return std::nullopt;
        }
        return AgentJITScopeConflict{AgentJITScopeConflict::Kind::missingCapability, {}, std::move(held)};
    }
    const auto requested = AgentJITFolderScope::fromPath(requestedFolderPath);
    std::vector<AgentJITFolderScope> children;
    // The top level contains no folder, so a request for it cannot count as broader; if no grant
    // contains it, it ends as outside.
    if (isFolder(requested)) {
        for (const auto& grant : activeGrants) {
            const auto& scope = grant.folderScope;
            if (isFolder(scope) && !isSameFolderPath(requested.path, scope.path) &&
                contains(requested, scope)) {
                children.push_back(scope);
            }
        }
    }
    // Takes precedence over outside: with grants for Home and a subfolder of Work, a request for
    // Work names that subfolder and leaves Home out.
    if (!children.empty()) {
        return AgentJITScopeConflict{
            AgentJITScopeConflict::Kind::broader, canonicalFolderScopes(children), {}};
    }
    return AgentJITScopeConflict{
        AgentJITScopeConflict::Kind::outside, canonicalFolderScopes(scopesOf(activeGrants)), {}};
}

// A `requestedItemCount` of 0 means a request for a folder, a higher one a request for exact
// items. The environment and MCP sentences are appended straight after a full stop, so they must
// bring their own leading space.
std::string folderScopeApprovalMessage(const AgentJITCallerFingerprint& caller,
                                       const std::optional<std::string>& requestedFolderPath,
                                       const std::string& duration, const std::string& requestedCommand,
                                       const std::vector<AgentJITGrant>& activeGrants,
                                       const std::string& environmentSentence, const std::string& mcpSentence,
                                       std::size_t requestedItemCount) {
    const bool isList = requestedCommand == "list";
    const auto who = caller.displayName();
    if (requestedItemCount > 0) {
        // The grant holds these items alone: a folder text would promise
        // the rest of the folder, which asks again.
        const auto place =
            requestedFolderPath ? "folder '" + *requestedFolderPath + "'" : std::string("Root only");
        const auto items = requestedItemCount == 1 ? std::string("the exact CLI-enabled Vault item shown")
                                                   : "the " + std::to_string(requestedItemCount) +
                                                         " exact CLI-enabled Vault items shown";
        auto exact = (isList ? "Allow " + who + " temporary scoped list access to " + items + " in " + place +
                                   " for " + duration + "."
                             : "Allow " + who + " temporary access to " + items + " in " + place + " for " +
                                   duration + ", plus scoped list access.") +
                     environmentSentence + mcpSentence;
        if (!activeGrants.empty()) {
            return "Separate approval required: This request adds exact-item authority not covered by active "
                   "grants. " +
                   exact;
        }
        return exact;
    }
    const auto folderLabel = requestedFolderPath ? "folder '" + *requestedFolderPath + "' and its descendants"
                                                 : std::string("Root only");
    // Ends each of the folder messages, so the person reads who gets what, where and for how long
    // whatever the conflict.
    const auto base =
        (isList ? "Allow " + who + " temporary scoped list access to CLI-enabled Vault item metadata in " +
                      folderLabel + " for " + duration + "."
                : "Allow " + who +
                      " temporary access to CLI-enabled password, API key, certificate, and note items in " +
                      folderLabel + " for " + duration + ", plus scoped list access.") +
        environmentSentence + mcpSentence;
    // Grants of exact items cover no folder, so they neither cover this one
    // nor explain why it is not covered.
    std::vector<AgentJITGrant> folderGrants;
    std::copy_if(activeGrants.begin(), activeGrants.end(), std::back_inserter(folderGrants),
                 [](const AgentJITGrant& grant) { return grant.resourceScope.folder() != nullptr; });
    // When the active grants hold exact items alone, `folderGrants` is empty, no conflict results
    // and the base sentence stands by itself.
    const auto conflict = scopeConflict(requestedFolderPath, isList, folderGrants);
    if (!conflict) {
        return base;
    }
    const auto label = requestedLabel(requestedFolderPath);
    switch (conflict->kind) {
    case AgentJITScopeConflict::Kind::broader:
        return "Separate approval required: The requested scope " + label +
               " is broader than the active grant scope " + folderScopeListText(conflict->scopes) +
               ". Approval extends access beyond the active subtree to additional descendants. " + base;
    case AgentJITScopeConflict::Kind::outside:
        return "Separate approval required: The requested scope " + label +
               " is outside the active grant scopes " + folderScopeListText(conflict->scopes) +
               " because unrelated folder trees are isolated. " + base;
    case AgentJITScopeConflict::Kind::missingCapability:
        break;
    }
    std::vector<std::string> raw;
    for (const auto capability : conflict->capabilities) {
        raw.emplace_back(rawValue(capability));
    }
    std::sort(raw.begin(), raw.end());
    std::string held;
    for (const auto& value : raw) {
        held += (held.empty() ? "" : " and ") + value;
    }
    // The conflict carries no scopes for this kind, so the containing grants are looked up again.
    // It must be `folderGrants`, the list scopeConflict saw, or the text could name grants whose
    // capabilities were not counted.
    return "Separate approval required: The active grant for " +
           folderScopeListText(scopesOf(containingGrants(requestedFolderPath, folderGrants))) + " allows " +
           held + " access; the requested " + requestedCommand + " capability requires separate approval. " +
           base;
}

std::string allFoldersApprovalMessage(const AgentJITCallerFingerprint& caller, const std::string& duration,
                                      const std::vector<AgentJITFolderScope>& requestedScopes,
                                      const std::vector<AgentJITFolderScope>& activeScopes,
                                      const std::string& environmentSentence,
                                      const std::string& mcpSentence) {
    const auto base =
        "Allow " + caller.displayName() +
        " temporary scoped list access to CLI-enabled Vault item metadata across all resolved folders for " +
        duration + ". Secret values are not included." + environmentSentence + mcpSentence;
    const auto requested = canonicalFolderScopes(requestedScopes);
    const auto active = canonicalFolderScopes(activeScopes);
    if (active.empty()) {
        return base;
    }
    // A requested folder is an expansion when an active scope lies strictly below it. Take Work
    // and Home requested while a subfolder of Work is active: Work is the expansion, the subfolder
    // its child, and Home is left as uncovered.
    const auto expansions = onceEach(requested, [&](const AgentJITFolderScope& r) {
        return isFolder(r) && std::any_of(active.begin(), active.end(), [&](const AgentJITFolderScope& a) {
                   return !isSameFolderPath(a.path, r.path) && contains(r, a);
               });
    });
    if (expansions.empty()) {
        return "Separate approval required: This request adds folder scopes " +
               folderScopeListText(requested) + ". The active grant covers " + folderScopeListText(active) +
               ". Separate approval is needed because unrelated folder trees are isolated. " + base;
    }
    // An active scope below two nested expansions is still listed once. The list cannot be empty,
    // since each expansion was chosen for having such a scope.
    const auto children = onceEach(active, [&](const AgentJITFolderScope& a) {
        return std::any_of(expansions.begin(), expansions.end(), [&](const AgentJITFolderScope& l) {
            return !isSameFolderPath(l.path, a.path) && contains(l, a);
        });
    });
    const auto uncovered = onceEach(requested, [&](const AgentJITFolderScope& g) {
        return std::none_of(expansions.begin(), expansions.end(),
                            [&](const AgentJITFolderScope& l) { return isSameFolderPath(l.path, g.path); });
    });
    auto text = "Separate approval required: Broader ancestor expansions " + folderScopeListText(expansions) +
                " extend access beyond active child subtrees " + folderScopeListText(children) +
                " to additional descendants.";
    // Skipped when the requested scopes are all expansions, as the sentence would have nothing to
    // name.
    if (!uncovered.empty()) {
        text += " Separate uncovered scopes " + folderScopeListText(uncovered) +
                " require approval because unrelated folder trees are isolated.";
    }
    return text + " The active grant covers " + folderScopeListText(active) + ". " + base;
}

} // namespace quorvel
