/*
 * Decides which candidate value each environment variable gets under a selected environment, and
 * reports why others do not count. resolve groups the candidates by variable, sets aside those
 * that do not apply, then narrows the rest by source tier, closeness of the environment tag, scope
 * path and folder, in that order; losers of these steps are listed as overridden. What survives is
 * checked for usability and reduced to distinct identities. A variable takes effect only when
 * exactly one candidate is left; several make a conflict. The final lists are sorted by variable
 * name, ignoring case.
 */
#include "KeysteadCore/Workspace/WorkspaceEnvironment.hpp"

#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"

#include "Platform/Text/Text.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <map>

namespace quorvel {

namespace {

using Candidate = WorkspaceEnvironmentCandidate;
using Candidates = std::vector<WorkspaceEnvironmentCandidate>;
using Selection = WorkspaceEnvironmentSelection;
using Issue = WorkspaceEnvironmentIssue;

constexpr std::string_view allTag = VaultEnvironmentTags::allTag;

// The cast matters where char is signed: a byte above 0x7F would be negative there and pass as
// less than 0x80.
bool isASCII(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Most names and identifiers are ASCII, where the Unicode rules come down
// to plain byte work.
std::string upper(std::string_view text) {
    if (!isASCII(text)) {
        return platform::text::uppercased(text);
    }
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; });
    return out;
}

std::string lower(std::string_view text) {
    if (!isASCII(text)) {
        return platform::text::lowercased(text);
    }
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
    return out;
}

// ASCII texts are canonically equal just when their bytes are. Beyond ASCII, "é" as one scalar has
// to equal "e" with a combining accent, which a byte comparison would miss.
bool textEqual(std::string_view a, std::string_view b) {
    if (isASCII(a) && isASCII(b)) {
        return a == b;
    }
    return platform::text::canonicallyEqual(a, b);
}

bool contains(const std::vector<std::string>& tags, std::string_view tag) {
    return VaultEnvironmentTags::contains(tag, tags);
}

// Empty, blank and "." pieces are dropped, so "./apps/ web/" gives "apps" and "web". A path of
// nothing else gives an empty list, which isPrefix takes as a prefix of every scope. A ".." is
// kept as an ordinary piece.
std::vector<std::string> scopeComponents(std::string_view path) {
    std::vector<std::string> out;
    for (const auto piece : platform::text::components(path, '/')) {
        if (piece.empty()) {
            continue;
        }
        auto trimmed = platform::text::trimWhitespace(piece);
        if (!trimmed.empty() && trimmed != ".") {
            out.push_back(std::move(trimmed));
        }
    }
    return out;
}

// Trims each piece and drops the blank ones: " Team / Keys/" becomes "Team/Keys". Unlike in
// scopeComponents, a piece "." stays.
std::string normalizedFolder(std::string_view path) {
    std::string out;
    for (const auto piece : platform::text::components(path, '/')) {
        const auto trimmed = platform::text::trimWhitespace(piece);
        if (trimmed.empty()) {
            continue;
        }
        if (!out.empty()) {
            out += '/';
        }
        out += trimmed;
    }
    return out;
}

// Compares whole components, so "app" is no prefix of "apps/web". A path is a prefix of itself.
bool isPrefix(const std::vector<std::string>& prefix, const std::vector<std::string>& whole) {
    if (prefix.size() > whole.size()) {
        return false;
    }
    for (std::size_t index = 0; index < prefix.size(); ++index) {
        if (!textEqual(prefix[index], whole[index])) {
            return false;
        }
    }
    return true;
}

// The text before the first "#" of an identifier, leading "#" skipped: the
// source entry all candidates of one reference share.
std::string sourceKey(const std::string& id) {
    // "entry#A" and "entry#B" both give "entry", and so does "##entry#A". An identifier made only
    // of "#", or empty, stands for itself.
    const auto begin = id.find_first_not_of('#');
    if (begin == std::string::npos) {
        return id;
    }
    // Without a further "#", find returns npos; npos less begin still reaches past the end, and
    // substr then takes all the rest.
    return id.substr(begin, id.find('#', begin) - begin);
}

std::vector<std::string> sortedIDs(const Candidates& candidates) {
    std::vector<std::string> out;
    for (const auto& each : candidates) {
        out.push_back(each.id);
    }
    std::ranges::stable_sort(out, WorkspaceEnvironmentResolver::textLess);
    return out;
}

} // namespace

// The initialiser of environments reads the member sourceEnvironments, already normalised, so that
// member must be declared ahead of it: members are initialised in order of declaration. A literal
// without environments of its own takes those of its source, while a reference stays untagged, a
// difference valueFits relies on. A literalValue passed for a non-literal is dropped, so
// identityKey can tell the two apart by that field.
WorkspaceEnvironmentCandidate::WorkspaceEnvironmentCandidate(
    std::string id, std::string variableName, WorkspaceCandidateSourceTier sourceTier,
    std::optional<std::string> referenceField, std::optional<platform::Uuid> itemID,
    std::optional<std::string> itemType, std::optional<std::string> itemName,
    std::optional<std::string> folderPath, std::optional<std::string> sourceScopePath,
    const std::vector<std::string>& sourceEnvironments, const std::vector<std::string>& environments,
    bool isCLIEnabled, bool isLiteral, std::optional<std::string> literalValue)
    : id(std::move(id)), variableName(std::move(variableName)), sourceTier(sourceTier),
      referenceField(std::move(referenceField)), itemID(itemID), itemType(std::move(itemType)),
      itemName(std::move(itemName)), folderPath(std::move(folderPath)),
      sourceScopePath(std::move(sourceScopePath)),
      sourceEnvironments(VaultEnvironmentTags::normalized(sourceEnvironments)),
      environments(isLiteral && environments.empty() ? this->sourceEnvironments
                                                     : VaultEnvironmentTags::normalized(environments)),
      isCLIEnabled(isCLIEnabled), isLiteral(isLiteral),
      literalValue(isLiteral ? std::move(literalValue) : std::nullopt) {}

// Two candidates with equal keys give the same value, and resolve keeps only the first. Literals
// are compared by their text, case included. References are compared by item and field in lower
// case, so two entries naming the same field of one item do not conflict; without an item, the
// candidate's own id stands in.
std::string WorkspaceEnvironmentCandidate::identityKey() const {
    if (literalValue) {
        return "literal-value|" + *literalValue;
    }
    return lower(itemID ? itemID->uppercaseString() : id) + "|" +
           (referenceField ? lower(*referenceField) : "literal");
}

std::string_view WorkspaceEnvironmentIssue::rawValue(Kind kind) {
    switch (kind) {
    case Kind::staleSelection:
        return "staleSelection";
    case Kind::conflict:
        return "conflict";
    case Kind::cliDisabled:
        return "cliDisabled";
    case Kind::missingReference:
        return "missingReference";
    case Kind::environmentMismatch:
        return "environmentMismatch";
    }
    return "";
}

std::optional<WorkspaceEnvironmentIssue::Kind>
WorkspaceEnvironmentIssue::kindFromRawValue(std::string_view text) {
    // A new kind has to be added to this list as well as to rawValue, or its text will not be read
    // back.
    for (const auto kind : {Kind::staleSelection, Kind::conflict, Kind::cliDisabled, Kind::missingReference,
                            Kind::environmentMismatch}) {
        if (rawValue(kind) == text) {
            return kind;
        }
    }
    return std::nullopt;
}

namespace WorkspaceEnvironmentResolver {

bool sourceAdmits(const Candidate& candidate, const Selection& selection) {
    // An untagged source places no limit on the environment, so only valueFits decides then.
    if (candidate.sourceEnvironments.empty()) {
        return true;
    }
    // This branch has to come first: the code below dereferences selection.name, which counts on a
    // selection that is not default-only having one.
    if (selection.isDefaultOnly()) {
        return contains(candidate.sourceEnvironments, allTag);
    }
    return contains(candidate.sourceEnvironments, *selection.name) ||
           contains(candidate.sourceEnvironments, allTag);
}

// Untagged values are treated by kind. With no environment selected, they fit whether literal or
// reference; with a named one, only a literal does. So an untagged reference applies by default
// but is inactive under "staging", while one carrying allTag fits in both cases.
bool valueFits(const Candidate& candidate, const Selection& selection) {
    if (selection.isDefaultOnly()) {
        return candidate.environments.empty() || contains(candidate.environments, allTag);
    }
    return (candidate.isLiteral && candidate.environments.empty()) ||
           contains(candidate.environments, *selection.name) || contains(candidate.environments, allTag);
}

// Both tests must hold: a value tagged "production" in a source tagged "staging" applies under
// neither name.
bool applies(const Candidate& candidate, const Selection& selection) {
    return sourceAdmits(candidate, selection) && valueFits(candidate, selection);
}

// Texts beyond ASCII are put in NFC first, so that canonically equal ones tie. NFC leaves ASCII as
// it is and its byte order is its scalar order, so both branches follow one ordering, as the sorts
// require.
bool textLess(std::string_view a, std::string_view b) {
    if (isASCII(a) && isASCII(b)) {
        return a < b;
    }
    return platform::text::compareScalars(platform::text::nfc(a), platform::text::nfc(b)) < 0;
}

bool candidateLess(const Candidate& a, const Candidate& b) {
    const auto left = upper(a.variableName);
    const auto right = upper(b.variableName);
    if (textLess(left, right)) {
        return true;
    }
    if (textLess(right, left)) {
        return false;
    }
    return textLess(a.id, b.id);
}

bool issueLess(const Issue& a, const Issue& b) {
    // An issue without a variable, such as a stale selection, sorts as an empty name and so comes
    // ahead of the named ones.
    const std::string_view left = a.variableName ? std::string_view(*a.variableName) : std::string_view();
    const std::string_view right = b.variableName ? std::string_view(*b.variableName) : std::string_view();
    if (textLess(left, right)) {
        return true;
    }
    if (textLess(right, left)) {
        return false;
    }
    // Kinds are ordered by their text, not by enumerator, so renaming one in rawValue can move its
    // issues.
    if (a.kind != b.kind) {
        return Issue::rawValue(a.kind) < Issue::rawValue(b.kind);
    }
    std::string joinedA;
    std::string joinedB;
    for (const auto& id : a.candidateIDs) {
        joinedA += id;
    }
    for (const auto& id : b.candidateIDs) {
        joinedB += id;
    }
    return textLess(joinedA, joinedB);
}

// Keeps the candidates whose scope lies at or below all the others: of "apps" and "apps/web", the
// latter. Equal deepest scopes all stay. With siblings such as "apps/web" and "apps/api" none
// qualifies, and the whole set is returned for later steps to settle.
Candidates narrowToNearestScope(const Candidates& candidates) {
    if (candidates.size() < 2) {
        return candidates;
    }
    std::vector<std::vector<std::string>> scopes;
    for (const auto& each : candidates) {
        // One candidate without a scope cannot be ranked against the rest, so nothing is narrowed.
        if (!each.sourceScopePath || platform::text::isBlank(*each.sourceScopePath)) {
            return candidates;
        }
        scopes.push_back(scopeComponents(*each.sourceScopePath));
    }
    Candidates selected;
    for (std::size_t index = 0; index < candidates.size(); ++index) {
        if (std::ranges::all_of(scopes, [&](const auto& other) { return isPrefix(other, scopes[index]); })) {
            selected.push_back(candidates[index]);
        }
    }
    return selected.empty() ? candidates : selected;
}

Candidates narrowToDeepestFolder(const Candidates& candidates) {
    if (candidates.size() < 2) {
        return candidates;
    }
    std::vector<std::string> folders;
    for (const auto& each : candidates) {
        if (!each.folderPath) {
            return candidates;
        }
        folders.push_back(normalizedFolder(*each.folderPath));
        if (folders.back().empty()) {
            return candidates;
        }
    }
    Candidates selected;
    for (std::size_t index = 0; index < candidates.size(); ++index) {
        const auto& mine = folders[index];
        // Each folder must be this one or an ancestor of it. The "/" test keeps the match on a
        // piece boundary: "Team/Keys" lies under "Team", having a "/" at index 4, but "Teams" does
        // not. The size test before it keeps the index in range.
        if (std::ranges::all_of(folders, [&](const std::string& other) {
                return textEqual(other, mine) ||
                       (mine.size() > other.size() && mine[other.size()] == '/' &&
                        textEqual(std::string_view(mine).substr(0, other.size()), other));
            })) {
            selected.push_back(candidates[index]);
        }
    }
    return selected.empty() ? candidates : selected;
}

// Reports a source entry that admits the selection though none of its values fits, for example an
// entry tagged "staging" whose only value is tagged "production", with "staging" selected.
// Candidates are grouped by sourceKey because one fitting value is enough to clear the whole
// entry. Literals, candidates without an item and untagged sources are left out.
std::vector<Issue> environmentMismatchIssues(const Candidates& candidates, const Selection& selection) {
    std::vector<std::pair<std::string, Candidates>> groups;
    for (const auto& each : candidates) {
        if (each.isLiteral || !each.itemID || each.sourceEnvironments.empty() ||
            !sourceAdmits(each, selection)) {
            continue;
        }
        const auto key = sourceKey(each.id);
        const auto found =
            std::ranges::find_if(groups, [&](const auto& group) { return group.first == key; });
        if (found == groups.end()) {
            groups.push_back({key, {each}});
        } else {
            found->second.push_back(each);
        }
    }
    std::ranges::stable_sort(groups, [](const auto& a, const auto& b) { return textLess(a.first, b.first); });
    std::vector<Issue> out;
    for (const auto& [key, members] : groups) {
        if (std::ranges::none_of(members, [&](const auto& each) { return valueFits(each, selection); })) {
            out.push_back({.kind = Issue::Kind::environmentMismatch,
                           .variableName = members.front().variableName,
                           .candidateIDs = sortedIDs(members)});
        }
    }
    return out;
}

namespace {

// The environments a selection may name: those given, or else the
// candidates' own, and always the ones their sources are tagged with.
std::vector<std::string>
knownEnvironmentNames(const Candidates& candidates,
                      const std::optional<std::vector<std::string>>& knownEnvironments) {
    std::vector<std::string> known;
    if (knownEnvironments) {
        // A given list replaces only the environments of the values; the source tags are added
        // below in either case. A name found on values alone is then unknown unless the list has
        // it, and selecting it counts as stale.
        known = *knownEnvironments;
    } else {
        for (const auto& each : candidates) {
            known.insert(known.end(), each.environments.begin(), each.environments.end());
        }
    }
    for (const auto& each : candidates) {
        known.insert(known.end(), each.sourceEnvironments.begin(), each.sourceEnvironments.end());
    }
    return VaultEnvironmentTags::namedTags(known);
}

// The candidates by variable, whatever the case of its name, in the order
// of the names.
std::vector<std::pair<std::string, Candidates>> groupedByVariable(const Candidates& candidates) {
    std::vector<std::pair<std::string, Candidates>> groups;
    std::map<std::string, std::size_t> groupOf;
    for (const auto& each : candidates) {
        auto key = upper(each.variableName);
        // The map holds positions rather than references, which would dangle once the vector
        // grows. groups.size() is taken before the push, so it is the index the new group will
        // get. try_emplace copies the key here, which leaves it free to be moved below.
        const auto [at, added] = groupOf.try_emplace(key, groups.size());
        if (added) {
            groups.push_back({std::move(key), {}});
        }
        groups[at->second].second.push_back(each);
    }
    std::ranges::stable_sort(groups, [](const auto& a, const auto& b) { return textLess(a.first, b.first); });
    return groups;
}

// Of one variable's strongest source, the candidates whose environments
// match the selection closest: tagged with it, then with all, then any
// other; the rest are overridden.
Candidates closestEnvironmentMatches(const Candidates& topTier, const Selection& selection,
                                     Candidates& overridden) {
    // The classes go from closest to farthest. As valueFits has already passed these candidates,
    // the last class under a named selection holds only untagged literals. By default, untagged
    // values come first and those carrying allTag second. The first class with members wins whole.
    std::vector<Candidates> classes(3);
    for (const auto& each : topTier) {
        if (!selection.isDefaultOnly()) {
            if (contains(each.environments, *selection.name)) {
                classes[0].push_back(each);
            } else if (contains(each.environments, allTag)) {
                classes[1].push_back(each);
            } else {
                classes[2].push_back(each);
            }
        } else {
            (each.environments.empty() ? classes[0] : classes[1]).push_back(each);
        }
    }
    Candidates winners;
    for (auto& each : classes) {
        if (winners.empty() && !each.empty()) {
            winners = std::move(each);
        } else {
            overridden.insert(overridden.end(), each.begin(), each.end());
        }
    }
    return winners;
}

} // namespace

WorkspaceEnvironmentResolution resolve(const Candidates& candidates,
                                       const std::optional<std::string>& selectedEnvironment,
                                       const std::optional<std::vector<std::string>>& knownEnvironments) {
    WorkspaceEnvironmentResolution out;
    if (selectedEnvironment) {
        const auto normalized = VaultEnvironmentTags::normalized({*selectedEnvironment});
        out.selection = Selection::named(normalized.empty() ? std::string() : normalized.front());
    }
    const auto& selection = out.selection;

    out.availableEnvironments = knownEnvironmentNames(candidates, knownEnvironments);
    // A stale selection is only reported, at the end; resolution goes on with it, since untagged
    // literals and values carrying allTag can still apply.
    const bool stale = !selection.isDefaultOnly() && !contains(out.availableEnvironments, *selection.name);

    const auto groups = groupedByVariable(candidates);

    const auto addIssue = [&](Issue::Kind kind, const Candidate& candidate) {
        out.issues.push_back(
            {.kind = kind, .variableName = candidate.variableName, .candidateIDs = {candidate.id}});
    };
    for (const auto& [key, group] : groups) {
        Candidates applicable;
        for (const auto& each : group) {
            (applies(each, selection) ? applicable : out.inactive).push_back(each);
        }
        // Only applicable candidates set the top tier, so a stronger source meant for another
        // environment does not block a weaker one that fits. The comparison follows the enum's
        // order, where a greater value is stronger.
        std::optional<WorkspaceCandidateSourceTier> top;
        for (const auto& each : applicable) {
            if (!top || each.sourceTier > *top) {
                top = each.sourceTier;
            }
        }
        // Mismatches are sought in the whole group, since the values that do not fit are already
        // among the inactive. Tiers below the top are left out, as they would lose anyway: with a
        // value in effect at one tier, a mismatched entry above it is reported and one below it is
        // not. When nothing applies, all tiers are looked at.
        Candidates mismatchInput;
        for (const auto& each : group) {
            if (!top || each.sourceTier >= *top) {
                mismatchInput.push_back(each);
            }
        }
        const auto mismatches = environmentMismatchIssues(mismatchInput, selection);
        out.issues.insert(out.issues.end(), mismatches.begin(), mismatches.end());
        // Leaves only after the mismatches are recorded, as they may be the one explanation for a
        // variable without a value.
        if (!top) {
            continue;
        }

        Candidates topTier;
        for (const auto& each : applicable) {
            (each.sourceTier == *top ? topTier : out.overridden).push_back(each);
        }

        Candidates winners = closestEnvironmentMatches(topTier, selection, out.overridden);

        const auto dropOut = [&](const Candidates& before, const Candidates& after) {
            for (const auto& each : before) {
                if (std::ranges::none_of(after, [&](const auto& kept) { return kept.id == each.id; })) {
                    out.overridden.push_back(each);
                }
            }
        };
        // The folder step sees only what the scope step kept, so a nearer scope outweighs a deeper
        // folder.
        auto scoped = narrowToNearestScope(winners);
        dropOut(winners, scoped);
        auto deepest = narrowToDeepestFolder(scoped);
        dropOut(scoped, deepest);

        // Usability is tested after the narrowing, so a disabled winner does not give way to a
        // weaker candidate already overridden: the variable then has an issue and no value, unless
        // another winner is usable.
        Candidates remaining;
        std::vector<std::string> seenKeys;
        for (const auto& each : deepest) {
            if (!each.isCLIEnabled) {
                addIssue(Issue::Kind::cliDisabled, each);
            } else if (!each.isLiteral && !each.referenceField) {
                addIssue(Issue::Kind::missingReference, each);
            } else {
                auto identity = each.identityKey();
                if (std::ranges::find(seenKeys, identity) == seenKeys.end()) {
                    seenKeys.push_back(std::move(identity));
                    remaining.push_back(each);
                }
            }
        }
        // If three winners include two for the same item and field, two remain and conflict, and
        // none takes effect. If none remains, the issues added above already say why.
        if (remaining.size() == 1) {
            out.effective.push_back(remaining.front());
        } else if (remaining.size() > 1) {
            out.issues.push_back({.kind = Issue::Kind::conflict,
                                  .variableName = remaining.front().variableName,
                                  .candidateIDs = sortedIDs(remaining)});
        }
    }
    if (stale) {
        out.issues.push_back(
            {.kind = Issue::Kind::staleSelection, .variableName = std::nullopt, .candidateIDs = {}});
    }
    for (auto* list : {&out.effective, &out.overridden, &out.inactive}) {
        std::ranges::stable_sort(*list, candidateLess);
    }
    std::ranges::stable_sort(out.issues, issueLess);
    return out;
}

} // namespace WorkspaceEnvironmentResolver

} // namespace quorvel
