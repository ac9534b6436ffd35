/*
 * Works out, for each reference in a managed env file or workspace binding, which vault item or
 * literal it yields and whether that value is in force. References are first expanded into
 * candidates, the candidates are resolved once for the bindings and once for each env file folder,
 * and the issues of all those resolutions are merged. Each reference then becomes one entry, whose
 * state comes from a matching issue if there is one and otherwise from the resolution of its own
 * folder. Candidate ids tie these steps together: they lead from an entry to its candidates, and
 * from an issue or resolution back to the source.
 */
#include "KeysteadWorkspace/Environments/WorkspaceEnvironmentPreview.hpp"

#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"

#include "Platform/Text/Text.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace quorvel {

namespace {

namespace text = platform::text;
using Preview = WorkspaceEnvironmentPreview;
using text::joined;
using Candidate = WorkspaceEnvironmentCandidate;
using Issue = WorkspaceEnvironmentIssue;
using Resolution = WorkspaceEnvironmentResolution;
using ItemType = WorkspaceQuorvelReference::ItemType;
using Components = std::optional<std::vector<std::string>>;

constexpr std::string_view globalKey = "global";

// The folder of a managed env file ("." for the project root); none for a
// binding, which belongs to no folder.
std::optional<std::string> scopePath(const Preview::Source& source) {
    const auto* file = std::get_if<Preview::ManagedEnvFile>(&source);
    if (file == nullptr) {
        return std::nullopt;
    }
    std::string path = file->relativePath;
    // Trailing slashes go first, so "apps/web/" gives "apps" and not "apps/web". One character is
    // kept, so "/" stays "/".
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    // Three cases: ".env" has no slash and gives ".", "/.env" gives "/", and "apps/web/.env" gives
    // "apps/web".
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        path.clear();
    } else if (slash == 0) {
        path = "/";
    } else {
        path.resize(slash);
    }
    return path.empty() ? std::string(".") : path;
}

// Splits a folder into trimmed parts, dropping empty ones and ".". No value and an empty list
// differ: none means outside every scope, as for a binding, while an empty list is the project
// root. So "./apps/web" gives "apps", "web", and "." gives an empty list.
Components scopeComponents(const std::optional<std::string>& path) {
    if (!path || text::isBlank(*path)) {
        return std::nullopt;
    }
    std::vector<std::string> out;
    for (const auto piece : text::components(*path, '/')) {
        auto trimmed = text::trimWhitespace(piece);
        if (!trimmed.empty() && trimmed != ".") {
            out.push_back(std::move(trimmed));
        }
    }
    return out;
}

// The key under which a folder's resolution is stored: "scope:apps/web" for a folder, "scope:" for
// the project root and "global" outside every scope. The "scope:" prefix keeps a folder called
// "global" apart from the last.
std::string scopeKey(const Components& components) {
    if (!components) {
        return std::string(globalKey);
    }
    std::string key = "scope:";
    for (std::size_t i = 0; i < components->size(); ++i) {
        key += (i == 0 ? "" : "/") + (*components)[i];
    }
    return key;
}

// Compares whole folder parts, so "apps/web" is no prefix of "apps/website". The empty list of the
// project root is a prefix of every scope. The size test must come first, because std::equal reads
// as many parts of the second list as the first one has.
bool isPrefix(const std::vector<std::string>& prefix, const std::vector<std::string>& of) {
    return prefix.size() <= of.size() && std::equal(prefix.begin(), prefix.end(), of.begin());
}

// Stands in for a reference that is a literal or that found no item, so that every reference has
// at least one candidate. It keeps the reference's own id, without the "#" part of an item's
// candidate. A literal gets no environments, which the conflict text counts as untagged; an
// unfound item gets the all tag instead.
Candidate placeholderCandidate(const Preview::Reference& reference) {
    return Candidate(reference.id, reference.variableName, WorkspaceCandidateSourceTier::configured,
                     std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                     scopePath(reference.source), reference.sourceEnvironments,
                     reference.isLiteral
                         ? std::vector<std::string>{}
                         : std::vector<std::string>{std::string(VaultEnvironmentTags::allTag)},
                     true, reference.isLiteral, reference.literalValue);
}

// Identifies an issue by kind, variable and candidates. The ids are sorted in a copy, so two
// scopes reporting the same candidates in a different order give the same key and the issue itself
// keeps its order.
std::string issueKey(const Issue& issue) {
    auto ids = issue.candidateIDs;
    std::ranges::sort(ids);
    std::string key = std::string(Issue::rawValue(issue.kind)) + "|" + issue.variableName.value_or("") + "|";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        key += (i == 0 ? "" : ",") + ids[i];
    }
    return key;
}

// Orders by variable, then kind, then candidate ids; an issue without a variable counts as an
// empty name and so comes first.
bool issueSortsBefore(const Issue& a, const Issue& b) {
    const auto nameA = a.variableName.value_or("");
    const auto nameB = b.variableName.value_or("");
    if (nameA != nameB) {
        return nameA < nameB;
    }
    const auto kindA = Issue::rawValue(a.kind);
    const auto kindB = Issue::rawValue(b.kind);
    if (kindA != kindB) {
        return kindA < kindB;
    }
    return joined(a.candidateIDs, "") < joined(b.candidateIDs, "");
}

// Joins the issues of all scopes into one sorted list without repeats. An env file deeper down
// inherits candidates, so the same issue can turn up in several scopes.
std::vector<Issue> mergeIssues(const std::map<std::string, Resolution>& resolutions) {
    // A stale selection counts only if every scope reports it. If "dev" is stale for "scope:apps"
    // but not for "global", the selection is still of use somewhere and the issue is dropped.
    const bool stale = std::ranges::all_of(resolutions, [](const auto& each) {
        return std::ranges::any_of(
            each.second.issues, [](const Issue& issue) { return issue.kind == Issue::Kind::staleSelection; });
    });
    std::set<std::string> seen;
    std::vector<Issue> out;
    for (const auto& [key, resolution] : resolutions) {
        for (const auto& issue : resolution.issues) {
            if (issue.kind == Issue::Kind::staleSelection && !stale) {
                continue;
            }
            if (seen.insert(issueKey(issue)).second) {
                out.push_back(issue);
            }
        }
    }
    std::ranges::stable_sort(out, issueSortsBefore);
    return out;
}

// Whether two candidates give a variable the same value: equal literals, or the same item and
// field, the field compared without regard to case. A candidate with neither a literal nor a field
// matches nothing, not even itself, so two unfound references are never taken for the same value.
bool candidatesMatch(const Candidate& a, const Candidate& b) {
    if (a.literalValue) {
        return a.variableName == b.variableName && b.literalValue == a.literalValue;
    }
    return a.variableName == b.variableName && a.itemID == b.itemID && a.referenceField &&
           text::equalsIgnoringCase(*a.referenceField, b.referenceField.value_or(""));
}

// True when the candidate displaced one from a folder strictly above its own, such as "apps/web"
// over "apps" or over the project root. Displacing a binding does not count, as a binding has no
// folder to compare.
bool overridesShallowerScope(const Candidate& candidate, const Resolution& resolution) {
    const auto own = scopeComponents(candidate.sourceScopePath);
    if (!own) {
        return false;
    }
    return std::ranges::any_of(resolution.overridden, [&](const Candidate& other) {
        const auto theirs = scopeComponents(other.sourceScopePath);
        return text::equalsIgnoringCase(other.variableName, candidate.variableName) && theirs &&
               theirs->size() < own->size() && isPrefix(*theirs, *own);
    });
}

std::string sourceText(const Preview::Source& source) {
    if (const auto* file = std::get_if<Preview::ManagedEnvFile>(&source)) {
        return file->relativePath;
    }
    return "Workspace binding";
}

// The longer text for a conflict or an environment mismatch; the other kinds have none, nor does
// an issue whose candidates are all unknown.
std::optional<std::string> issueDetail(Issue::Kind kind, const std::vector<Candidate>& candidates,
                                       const std::map<std::string, Preview::Source>& sources,
                                       const std::optional<std::string>& activeEnvironment) {
    if (candidates.empty()) {
        return std::nullopt;
    }
    if (kind == Issue::Kind::conflict) {
        // The wording depends on whether all candidates lack environments and whether an
        // environment is selected. Two tagged candidates with "dev" selected begin "2 dev-tagged
        // items have equal resolution priority".
        const bool untagged =
            std::ranges::all_of(candidates, [](const Candidate& each) { return each.environments.empty(); });
        std::string tier;
        if (untagged) {
            tier = activeEnvironment ? "Literal" : "Default-environment";
        } else {
            tier = activeEnvironment ? *activeEnvironment + "-tagged" : "Environment-tagged";
        }
        std::vector<std::string> descriptions;
        for (const auto& each : candidates) {
            const auto source = sources.find(each.id);
            // A literal has no item or folder to show, so its source names it. An item shows its
            // folder and the first eight characters of its id, which helps to tell apart items in
            // one folder.
            if (each.isLiteral && source != sources.end()) {
                descriptions.push_back(sourceText(source->second));
                continue;
            }
            std::string description = each.folderPath.value_or("No folder");
            if (each.itemID) {
                description += " (" + each.itemID->lowercaseString().substr(0, 8) + ")";
            }
            descriptions.push_back(std::move(description));
        }
        // Sorted so that the text does not depend on the order of the candidates.
        std::ranges::sort(descriptions);
        return std::to_string(candidates.size()) + " " + tier + " items have equal resolution priority · " +
               joined(descriptions, ", ");
    }
    if (kind == Issue::Kind::environmentMismatch) {
        // The file, its environments and the variable are read from the first candidate alone;
        // only the item environments are gathered from all.
        const auto& first = candidates.front();
        const auto source = sources.find(first.id);
        const std::string name = source == sources.end() ? "The env file" : sourceText(source->second);
        // The set removes repeats and fixes the order: items tagged "prod", "dev" and "prod" read
        // "dev; prod". An item without tags reads "Default".
        std::set<std::string> sets;
        for (const auto& each : candidates) {
            sets.insert(each.environments.empty() ? "Default" : joined(each.environments, ", "));
        }
        return name + " is set to " + joined(first.sourceEnvironments, ", ") + ", but " + first.variableName +
               " only matches items for " + joined({sets.begin(), sets.end()}, "; ");
    }
    return std::nullopt;
}

// The leading digit puts all bindings before all env files, whatever the files' paths are.
std::string entrySourceKey(const Preview::Source& source) {
    if (const auto* file = std::get_if<Preview::ManagedEnvFile>(&source)) {
        return "1" + text::lowercased(file->relativePath);
    }
    return "0";
}

// Orders by source, then variable without regard to case, then id, so entries that differ only in
// case still have a fixed order.
bool entrySortsBefore(const Preview::Entry& a, const Preview::Entry& b) {
    const auto keyA = entrySourceKey(a.source);
    const auto keyB = entrySourceKey(b.source);
    if (keyA != keyB) {
        return keyA < keyB;
    }
    const auto nameA = text::uppercased(a.variableName);
    const auto nameB = text::uppercased(b.variableName);
    if (nameA != nameB) {
        return nameA < nameB;
    }
    return a.id < b.id;
}

// Copies only the item's identity and folder. State and environments are left to the caller, and a
// null candidate leaves the entry as it was.
void show(Preview::Entry& entry, const Candidate* candidate) {
    if (candidate == nullptr) {
        return;
    }
    entry.itemID = candidate->itemID;
    entry.itemName = candidate->itemName;
    entry.folderPath = candidate->folderPath;
}

} // namespace

namespace {

// Every candidate of every reference, with the candidates each reference
// made and the source each came from.
struct PreviewCandidates {
    std::vector<Candidate> all;
    std::map<std::string, std::set<std::string>> idsOfReference;
    std::map<std::string, Preview::Source> sourceOf;
};

PreviewCandidates candidatesOf(const std::vector<Preview::Reference>& references,
                               const WorkspaceVaultReferenceIndex& index) {
    PreviewCandidates out;
    auto& all = out.all;
    auto& idsOfReference = out.idsOfReference;
    auto& sourceOf = out.sourceOf;
    for (const auto& reference : references) {
        std::vector<Candidate> made;
        // A reference that could not be parsed, or whose lookup finds nothing, leaves the list
        // empty and gets the placeholder below. One that matches three items makes three
        // candidates.
        if (reference.reference) {
            const auto& parsed = *reference.reference;
            for (const auto& item : index.candidates(parsed)) {
                // The item id alone would not do: two references to one item need separate
                // candidates, each with its own source and scope. The field falls back to the item
                // type's default when the reference names none.
                made.emplace_back(reference.id + "#" + item.id.lowercaseString(), reference.variableName,
                                  WorkspaceCandidateSourceTier::configured,
                                  parsed.field.value_or(
                                      std::string(WorkspaceQuorvelReference::defaultField(parsed.itemType))),
                                  item.id, std::string(WorkspaceQuorvelReference::rawValue(parsed.itemType)),
                                  item.name, item.folderPath, scopePath(reference.source),
                                  reference.sourceEnvironments, item.environments, item.isCLIEnabled, false,
                                  std::nullopt);
            }
        }
        if (made.empty()) {
            made.push_back(placeholderCandidate(reference));
        }
        auto& ids = idsOfReference[reference.id];
        for (auto& each : made) {
            // The id is recorded in both maps before the candidate is moved into the list, since
            // its strings are gone afterwards.
            ids.insert(each.id);
            sourceOf.emplace(each.id, reference.source);
            all.push_back(std::move(each));
        }
    }
    return out;
}

// The resolution of the candidates outside every scope, and of each env
// file's folder with what it inherits.
std::map<std::string, Resolution> resolveScopes(const std::vector<Candidate>& all,
                                                const std::optional<std::string>& activeEnvironment) {
    // Environments are collected over all candidates, both item tags and env file settings, and
    // every resolution gets this same full list and not just the names in its own group.
    std::vector<std::string> known;
    for (const auto& each : all) {
        known.insert(known.end(), each.environments.begin(), each.environments.end());
        known.insert(known.end(), each.sourceEnvironments.begin(), each.sourceEnvironments.end());
    }
    // One entry per folder, however many env files or candidates it holds. Bindings have no folder
    // and add none.
    std::map<std::string, std::vector<std::string>> scopes;
    for (const auto& each : all) {
        if (each.sourceScopePath) {
            if (const auto components = scopeComponents(each.sourceScopePath)) {
                scopes[scopeKey(components)] = *components;
            }
        }
    }
    std::map<std::string, Resolution> resolutions;
    {
        // This resolution is stored even when there are no bindings, so a lookup under the global
        // key always succeeds.
        std::vector<Candidate> group;
        std::ranges::copy_if(all, std::back_inserter(group),
                             [](const Candidate& each) { return !each.sourceScopePath; });
        resolutions[std::string(globalKey)] =
            WorkspaceEnvironmentResolver::resolve(group, activeEnvironment, known);
    }
    for (const auto& [key, components] : scopes) {
        std::vector<Candidate> group;
        // A scope takes the bindings, its own env files and those of the folders above it. For
        // "apps/web" that means ".env", "apps/.env" and "apps/web/.env", but not "apps/api/.env".
        std::ranges::copy_if(all, std::back_inserter(group), [&scope = components](const Candidate& each) {
            const auto own = scopeComponents(each.sourceScopePath);
            return !own || isPrefix(*own, scope);
        });
        resolutions[key] = WorkspaceEnvironmentResolver::resolve(group, activeEnvironment, known);
    }
    return resolutions;
}

// The issue an entry shows: one of its own candidates', or the same issue
// of its own scope over candidates that match its own.
const Issue* relevantIssue(const std::vector<Issue>& issues, const std::set<std::string>& ids,
                           const std::vector<const Candidate*>& own, const Resolution& resolution,
                           const std::map<std::string, const Candidate*>& byID) {
    // The first match in the merged order wins, so an entry shows one issue even if several
    // concern it. An issue without candidates belongs to no entry.
    const auto relevant = std::ranges::find_if(issues, [&](const Issue& issue) {
        if (issue.candidateIDs.empty()) {
            return false;
        }
        if (std::ranges::any_of(issue.candidateIDs, [&](const auto& id) { return ids.contains(id); })) {
            return true;
        }
        // Covers a reference whose equal was reported in its place, for example a binding and an
        // env file naming the same item when the issue lists only one of them. Requiring the same
        // kind and the same candidates in the entry's own scope keeps issues of unrelated folders
        // out. Ids are compared as sets, so their order does not matter.
        const std::set<std::string> issueIDs(issue.candidateIDs.begin(), issue.candidateIDs.end());
        const bool sameInOwnScope = std::ranges::any_of(resolution.issues, [&](const Issue& each) {
            return each.kind == issue.kind &&
                   std::set<std::string>(each.candidateIDs.begin(), each.candidateIDs.end()) == issueIDs;
        });
        return sameInOwnScope && std::ranges::any_of(own, [&](const Candidate* mine) {
                   return std::ranges::any_of(issue.candidateIDs, [&](const auto& id) {
                       const auto found = byID.find(id);
                       return found != byID.end() && candidatesMatch(*mine, *found->second);
                   });
               });
    });
    // Points into the caller's list, which must not change while the result is in use.
    return relevant == issues.end() ? nullptr : &*relevant;
}

void showIssue(Preview::Entry& entry, const Issue& relevant,
               const std::map<std::string, const Candidate*>& byID,
               const std::map<std::string, Preview::Source>& sourceOf,
               const std::optional<std::string>& activeEnvironment) {
    // Ids without a known candidate are passed over, so this list can be shorter than the issue's,
    // or empty.
    std::vector<Candidate> issueCandidates;
    for (const auto& id : relevant.candidateIDs) {
        if (const auto found = byID.find(id); found != byID.end()) {
            issueCandidates.push_back(*found->second);
        }
    }
    switch (relevant.kind) {
    case Issue::Kind::conflict:
        entry.state = Preview::State::conflict;
        break;
    case Issue::Kind::staleSelection:
        entry.state = Preview::State::inactive;
        break;
    case Issue::Kind::cliDisabled:
        entry.state = Preview::State::cliDisabled;
        break;
    case Issue::Kind::missingReference:
        entry.state = Preview::State::missingReference;
        break;
    case Issue::Kind::environmentMismatch:
        entry.state = Preview::State::environmentMismatch;
        break;
    }
    // In a conflict no single item is the answer, so the entry names none and leaves the choices
    // to the detail text. Otherwise the issue's first candidate is shown.
    if (relevant.kind != Issue::Kind::conflict && !issueCandidates.empty()) {
        show(entry, &issueCandidates.front());
    }
    // Placeholders for unfound items are skipped, because their all tag describes no real item. If
    // nothing else is left, the environments stay empty.
    const auto withValue = std::ranges::find_if(
        issueCandidates, [](const Candidate& each) { return each.itemID || each.isLiteral; });
    if (withValue != issueCandidates.end()) {
        entry.environments = withValue->environments;
    }
    entry.issueDetail = issueDetail(relevant.kind, issueCandidates, sourceOf, activeEnvironment);
}

// An entry no issue takes: effective (or scoped) when the resolution's
// value is its own, else inactive or overridden when one of its candidates
// is.
void showResolution(Preview::Entry& entry, const std::set<std::string>& ids,
                    const std::vector<const Candidate*>& own, const Components& ownComponents,
                    const Resolution& resolution) {
    // The value in force may come from another reference's candidate. If a binding and an env file
    // both give the same item and field, and only one candidate is listed as effective, both
    // entries count as effective. An item id is required so that two unfound references are not
    // taken as equal.
    const auto sameValue = [&](const Candidate& effective) {
        if (ids.contains(effective.id)) {
            return true;
        }
        return std::ranges::any_of(own, [&](const Candidate* mine) {
            if (mine->literalValue) {
                return mine->variableName == effective.variableName &&
                       effective.literalValue == mine->literalValue;
            }
            return mine->variableName == effective.variableName && mine->itemID &&
                   mine->itemID == effective.itemID && mine->referenceField &&
                   text::equalsIgnoringCase(*mine->referenceField, effective.referenceField.value_or(""));
        });
    };
    if (const auto effective = std::ranges::find_if(resolution.effective, sameValue);
        effective != resolution.effective.end()) {
        // The entry's own candidate is preferred over the equal one that won, as its folder
        // decides whether this is a scoped override and its environments are shown.
        const auto matching = std::ranges::find_if(
            own, [&](const Candidate* mine) { return candidatesMatch(*mine, *effective); });
        const Candidate& shown = matching != own.end() ? **matching : *effective;
        // Only a folder below the project root counts as scoped; root env files and bindings, with
        // an empty or absent list, are plainly effective.
        if (ownComponents && !ownComponents->empty()) {
            entry.state = overridesShallowerScope(shown, resolution) ? Preview::State::scopedOverride
                                                                     : Preview::State::scoped;
        } else {
            entry.state = Preview::State::effective;
        }
        show(entry, &shown);
        entry.environments = shown.environments;
        return;
    }
    const auto listed = [&](const std::vector<Candidate>& list, Preview::State state) {
        const auto found =
            std::ranges::find_if(list, [&](const Candidate& each) { return ids.contains(each.id); });
        if (found == list.end()) {
            return false;
        }
        entry.state = state;
        show(entry, &*found);
        entry.environments = found->environments;
        return true;
    };
    // Inactive is tried before overridden. If neither list holds one of the entry's candidates,
    // the state the caller set remains.
    if (!listed(resolution.inactive, Preview::State::inactive)) {
        listed(resolution.overridden, Preview::State::overridden);
    }
}

} // namespace

Preview Preview::compute(const std::vector<Reference>& references, const WorkspaceVaultReferenceIndex* index,
                         const std::optional<std::string>& activeEnvironment) {
    Preview out;
    out.activeEnvironment = activeEnvironment;
    // Without an index nothing can be resolved, so each reference gets a bare entry, in the order
    // given and with no issues.
    if (index == nullptr) {
        for (const auto& reference : references) {
            out.entries.push_back({reference.id,
                                   reference.variableName,
                                   reference.source,
                                   std::nullopt,
                                   std::nullopt,
                                   std::nullopt,
                                   reference.isLiteral,
                                   {},
                                   State::metadataUnavailable,
                                   std::nullopt});
        }
        return out;
    }
    out.isMetadataAvailable = true;

    PreviewCandidates candidates = candidatesOf(references, *index);
    const auto& all = candidates.all;
    auto& idsOfReference = candidates.idsOfReference;

    // Scopes and their resolutions.
    const std::map<std::string, Resolution> resolutions = resolveScopes(all, activeEnvironment);
    out.issues = mergeIssues(resolutions);

    // These pointers lead into the candidate list, which must not grow or be reordered from here
    // on.
    std::map<std::string, const Candidate*> byID;
    for (const auto& each : all) {
        byID.emplace(each.id, &each);
    }
    for (const auto& reference : references) {
        // Missing reference is the starting state, kept when neither an issue nor the resolution
        // says otherwise.
        Entry entry{reference.id,
                    reference.variableName,
                    reference.source,
                    std::nullopt,
                    std::nullopt,
                    std::nullopt,
                    reference.isLiteral,
                    {},
                    State::missingReference,
                    std::nullopt};
        const auto& ids = idsOfReference[reference.id];
        std::vector<const Candidate*> own;
        for (const auto& id : ids) {
            if (const auto found = byID.find(id); found != byID.end()) {
                own.push_back(found->second);
            }
        }
        const auto ownComponents = scopeComponents(scopePath(reference.source));
        // The entry is judged by the resolution of its own folder, where inherited candidates have
        // already been weighed. A binding's key is the global one.
        const auto keyed = resolutions.find(scopeKey(ownComponents));
        const Resolution& resolution =
            keyed != resolutions.end() ? keyed->second : resolutions.at(std::string(globalKey));

        // An issue goes before the resolution: a candidate listed as effective but named in a CLI
        // issue shows as CLI disabled.
        if (const Issue* relevant = relevantIssue(out.issues, ids, own, resolution, byID)) {
            showIssue(entry, *relevant, byID, candidates.sourceOf, activeEnvironment);
        } else {
            showResolution(entry, ids, own, ownComponents, resolution);
        }
        out.entries.push_back(std::move(entry));
    }
    std::ranges::stable_sort(out.entries, entrySortsBefore);
    return out;
}

std::string_view Preview::label(State state) {
    switch (state) {
    case State::effective:
        return "Effective";
    case State::scoped:
        return "Scoped";
    case State::scopedOverride:
        return "Scoped override";
    case State::overridden:
        return "Overridden";
    case State::inactive:
        return "Inactive";
    case State::conflict:
        return "Conflict";
    case State::cliDisabled:
        return "CLI disabled";
    case State::missingReference:
        return "Unresolved";
    case State::environmentMismatch:
        return "Other environment";
    case State::metadataUnavailable:
        return "Metadata unavailable";
    }
    // Reached only for a value outside the enumeration, which reads like a missing reference.
    return "Unresolved";
}

// A short summary with one phrase per kind of issue, however many of that kind there are; none
// without issues.
std::optional<std::string> Preview::issueTexts(const std::vector<WorkspaceEnvironmentIssue>& issues) {
    // The set drops repeats and sorts by text, not by order of issues. Two conflicts and one CLI
    // issue give "CLI access is disabled for an effective item · Conflicting effective
    // references".
    std::set<std::string> texts;
    for (const auto& issue : issues) {
        switch (issue.kind) {
        case Issue::Kind::staleSelection:
            texts.insert("Selected environment is no longer referenced");
            break;
        case Issue::Kind::conflict:
            texts.insert("Conflicting effective references");
            break;
        case Issue::Kind::cliDisabled:
            texts.insert("CLI access is disabled for an effective item");
            break;
        case Issue::Kind::missingReference:
            texts.insert("A referenced vault item is unavailable");
            break;
        case Issue::Kind::environmentMismatch:
            texts.insert("An env file references items from another environment");
            break;
        }
    }
    if (texts.empty()) {
        return std::nullopt;
    }
    return joined({texts.begin(), texts.end()}, " · ");
}

} // namespace quorvel
