#include "QuorvelBridgeHost/Preflight/AgentJITPreflightResolver.hpp"

#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <functional>

namespace quorvel::AgentJITPreflightResolver {

namespace {

// One vault item as the resolver sees it, whatever its kind.
struct Candidate {
    AgentJITGrantItemReference reference;
    std::vector<std::string> matchFields;
    bool isCliEnabled = true;
    std::vector<std::string> environments;
};

struct Kind {
    std::string recordedType;
    std::string notFoundMessage;
    bool carriesEnvironments = true;
    std::vector<Candidate> candidates;
};

Candidate candidate(const std::string& type, const platform::Uuid& id, const std::string& name,
                    std::vector<std::string> fields, const BridgeItemCommon& common) {
    return {{type, id.uppercaseString(), name, common.folderPath},
            std::move(fields),
            common.isCliEnabled,
            common.environments};
}

Kind kindOf(const std::string& type, const BridgeListPayload& list, const std::string& requestedCommand) {
    Kind kind;
    if (type == "password") {
        kind = {"password", "No matching password found", true, {}};
        for (const auto& item : list.passwords) {
            kind.candidates.push_back(candidate("password", item.id, item.name,
                                                {item.name, item.username, item.website.value_or("")},
                                                item.common));
        }
    } else if (type == "api-key") {
        kind = {"api-key", "No matching API key found", true, {}};
        for (const auto& item : list.apiKeys) {
            kind.candidates.push_back(candidate("api-key", item.id, item.name,
                                                {item.name, item.website.value_or("")}, item.common));
        }
    } else if (type == "cert" || type == "certificate") {
        kind = {"certificate", "No matching certificate found", true, {}};
        for (const auto& item : list.certificates) {
            kind.candidates.push_back(
                candidate("certificate", item.id, item.name,
                          {item.name, item.issuer.value_or(""), item.subject.value_or("")}, item.common));
        }
    } else if (type == "note") {
        kind = {"note", "No matching note found", true, {}};
        for (const auto& item : list.notes) {
            kind.candidates.push_back(candidate("note", item.id, item.title, {item.title}, item.common));
        }
    } else if (type == "ssh" && requestedCommand == "list") {
        kind = {"ssh", "No matching SSH key found", false, {}};
        for (const auto& item : list.sshKeys) {
            kind.candidates.push_back(candidate("ssh", item.id, item.name,
                                                {item.name, item.comment, item.fingerprint}, item.common));
        }
    } else {
        throw AgentJITPreflightFailure(BridgeErrorCode::invalidRequest,
                                       "Unsupported JIT preflight reference type '" + type + "'");
    }
    return kind;
}

AgentJITFolderScope scopeOfItemFolder(const std::optional<std::string>& folderPath) {
    return AgentJITFolderScope::fromPath(folderPath);
}

bool passesFilter(const Candidate& item, const FolderFilter& filter) {
    switch (filter.kind) {
    case FolderFilter::Kind::none:
        return true;
    case FolderFilter::Kind::root:
        return scopeOfItemFolder(item.reference.folderPath).kind() == AgentJITFolderScope::Kind::root;
    case FolderFilter::Kind::folder:
        return isFolderPathWithin(item.reference.folderPath, filter.path);
    }
    return false;
}

AgentJITFolderScope scopeOfFilter(const FolderFilter& filter) {
    return filter.kind == FolderFilter::Kind::folder ? AgentJITFolderScope::folder(filter.path)
                                                     : AgentJITFolderScope::root();
}

FolderFilter filterOf(const AgentJITPreflightReference& reference) {
    if (!reference.isFolderScoped) {
        return {};
    }
    const auto scope = AgentJITFolderScope::fromPath(reference.folderPath);
    if (const auto path = scope.normalizedPath()) {
        return {FolderFilter::Kind::folder, *path};
    }
    return {FolderFilter::Kind::root, {}};
}

std::string label(const AgentJITFolderScope& scope) {
    return scope.kind() == AgentJITFolderScope::Kind::root ? "Root" : scope.normalizedPath().value_or("");
}

std::size_t depth(const AgentJITFolderScope& scope) {
    const auto path = scope.normalizedPath();
    return path ? static_cast<std::size_t>(std::count(path->begin(), path->end(), '/')) + 1 : 0;
}

bool byLabel(const AgentJITScopeResolution& a, const AgentJITScopeResolution& b) {
    return platform::text::compareScalars(label(a.scope), label(b.scope)) < 0;
}

void mergeInto(AgentJITScopeResolution& group, const std::vector<AgentJITGrantItemReference>& items,
               const std::vector<std::string>& environments) {
    for (const auto& item : items) {
        if (std::find(group.requestedItems.begin(), group.requestedItems.end(), item) ==
            group.requestedItems.end()) {
            group.requestedItems.push_back(item);
        }
    }
    auto merged = group.itemEnvironments;
    merged.insert(merged.end(), environments.begin(), environments.end());
    group.itemEnvironments = VaultEnvironmentTags::normalized(merged);
}

void appendResolution(const AgentJITFolderScope& scope, const std::vector<AgentJITGrantItemReference>& items,
                      const std::vector<std::string>& environments,
                      std::vector<AgentJITScopeResolution>& groups) {
    const auto existing =
        std::find_if(groups.begin(), groups.end(),
                     [&](const AgentJITScopeResolution& group) { return group.scope == scope; });
    if (existing != groups.end()) {
        mergeInto(*existing, items, environments);
    } else {
        groups.push_back(AgentJITScopeResolution::make(scope, items, environments));
    }
}

bool scopeContains(const AgentJITFolderScope& kept, const AgentJITFolderScope& scope) {
    if (kept.kind() == AgentJITFolderScope::Kind::root) {
        return scope.kind() == AgentJITFolderScope::Kind::root;
    }
    return scope.kind() == AgentJITFolderScope::Kind::folder &&
           isFolderPathWithin(scope.normalizedPath(), kept.normalizedPath());
}

} // namespace

std::vector<AgentJITScopeResolution> resolveListScope(const std::string& type, const FolderFilter& filter,
                                                      const BridgeListPayload& list,
                                                      const std::string& requestedCommand) {
    const auto kind = kindOf(type, list, requestedCommand);
    std::vector<const Candidate*> items;
    for (const auto& item : kind.candidates) {
        if (passesFilter(item, filter) && item.isCliEnabled) {
            items.push_back(&item);
        }
    }
    if (items.empty()) {
        throw AgentJITPreflightFailure(BridgeErrorCode::notFound,
                                       "No CLI-enabled " + type + " items found for the requested JIT scope");
    }
    if (filter.kind != FolderFilter::Kind::none) {
        std::vector<AgentJITGrantItemReference> references;
        for (const auto* item : items) {
            references.push_back(item->reference);
        }
        return {AgentJITScopeResolution::make(scopeOfFilter(filter), std::move(references), {})};
    }
    std::vector<AgentJITScopeResolution> groups;
    for (const auto* item : items) {
        appendResolution(scopeOfItemFolder(item->reference.folderPath), {item->reference}, {}, groups);
    }
    std::stable_sort(groups.begin(), groups.end(), byLabel);
    return groups;
}

std::vector<AgentJITScopeResolution> resolve(const AgentJITPreflightPayload& payload,
                                             const BridgeListPayload& list) {
    std::vector<AgentJITScopeResolution> groups;
    for (const auto& reference : payload.references) {
        const auto filter = filterOf(reference);
        if (platform::text::isBlank(reference.query)) {
            for (const auto& resolution :
                 resolveListScope(reference.type, filter, list, payload.requestedCommand)) {
                appendResolution(resolution.scope, resolution.requestedItems, resolution.itemEnvironments,
                                 groups);
            }
            continue;
        }
        // Blanks around a query stay part of it: only an all-blank query
        // asks for every item.
        const auto needle = platform::text::lowercased(reference.query);
        const auto kind = kindOf(reference.type, list, payload.requestedCommand);
        std::vector<const Candidate*> candidates;
        for (const auto& item : kind.candidates) {
            if (passesFilter(item, filter)) {
                candidates.push_back(&item);
            }
        }
        const Candidate* match = nullptr;
        for (const auto* item : candidates) {
            if (platform::text::lowercased(item->reference.id) == needle) {
                match = item;
                break;
            }
        }
        if (!match) {
            std::vector<const Candidate*> named;
            for (const auto* item : candidates) {
                if (std::any_of(item->matchFields.begin(), item->matchFields.end(),
                                [&](const std::string& field) {
                                    return platform::text::lowercased(field) == needle;
                                })) {
                    named.push_back(item);
                }
            }
            // A shared name finds nothing: the caller must say which item.
            if (named.size() != 1) {
                throw AgentJITPreflightFailure(BridgeErrorCode::notFound, kind.notFoundMessage);
            }
            match = named.front();
        }
        if (!match->isCliEnabled) {
            throw AgentJITPreflightFailure(BridgeErrorCode::policyDenied,
                                           "CLI access is disabled for '" + match->reference.name + "'");
        }
        const auto scope = filter.kind == FolderFilter::Kind::none
                               ? scopeOfItemFolder(match->reference.folderPath)
                               : scopeOfFilter(filter);
        appendResolution(scope, {match->reference},
                         kind.carriesEnvironments ? VaultEnvironmentTags::normalized(match->environments)
                                                  : std::vector<std::string>{},
                         groups);
    }
    return consolidate(std::move(groups));
}

std::vector<AgentJITScopeResolution> consolidate(std::vector<AgentJITScopeResolution> groups) {
    std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
        const auto da = depth(a.scope);
        const auto db = depth(b.scope);
        return da != db ? da < db : byLabel(a, b);
    });
    std::vector<AgentJITScopeResolution> kept;
    for (auto& group : groups) {
        const auto into = std::find_if(kept.begin(), kept.end(),
                                       [&](const auto& k) { return scopeContains(k.scope, group.scope); });
        if (into != kept.end()) {
            mergeInto(*into, group.requestedItems, group.itemEnvironments);
        } else {
            kept.push_back(std::move(group));
        }
    }
    std::stable_sort(kept.begin(), kept.end(), byLabel);
    return kept;
}

} // namespace quorvel::AgentJITPreflightResolver
