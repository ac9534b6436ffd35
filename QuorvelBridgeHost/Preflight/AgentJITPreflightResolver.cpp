/*
 * Answers a preflight's references by scanning the vault's records, wrapped in one uniform view so
 * that payload lists and repository records share the same templates. For each reference the
 * requested kind is laid out as candidates, the folder filter narrows them, and a query picks one
 * item, while a blank query takes all the CLI-enabled ones. What is found gathers in one list of
 * groups, keyed by folder scope, which consolidate folds and sorts once the last reference is
 * done. Candidates hold pointers into the records and matches hold pointers into a kind's
 * candidates, so both must stay alive and unmoved until references are built from them. Failures
 * leave as exceptions, so no partial list is returned.
 */
#include "QuorvelBridgeHost/Preflight/AgentJITPreflightResolver.hpp"

#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <initializer_list>
#include <span>
#include <string_view>

namespace quorvel::AgentJITPreflightResolver {

namespace {

// One vault item as the resolver sees it, whatever its kind: views into
// the records, which outlive the resolution. A vault holds thousands of
// items and a query finds one, so only the items kept become references.
struct Candidate {
    std::string_view type;
    const platform::Uuid* id = nullptr;
    const std::string* name = nullptr;
    // Three is the most a kind fills in (name, username and website of a password); a kind with a
    // fourth field needs a larger array, as candidate() does not check the bound.
    std::array<std::string_view, 3> matchFields{};
    std::size_t matchFieldCount = 0;
    const std::optional<std::string>* folderPath = nullptr;
    bool isCliEnabled = true;
    const std::vector<std::string>* environments = nullptr;

    // Dereferences the pointers without a check, so it may be called only on a candidate that
    // candidate() has filled.
    AgentJITGrantItemReference reference() const {
        return {std::string(type), id->uppercaseString(), *name, *folderPath};
    }
};

// What one reference type stands for: the type its items are recorded under, the wording of its
// errors, and its candidates.
struct Kind {
    std::string recordedType;
    std::string notFoundMessage;
    // The kind in a sentence.
    std::string label;
    // False for SSH keys: resolved() then leaves their environment tags out of the scope.
    bool carriesEnvironments = true;
    std::vector<Candidate> candidates;
};

// The listed summaries carry their identifier as a field, the repository's
// records behind an accessor.
template <class Record>
const platform::Uuid& idOf(const Record& record) {
    // Chosen at compile time, so one template serves both record shapes. The result is a reference
    // because Candidate keeps its address; an accessor that returned a temporary would leave that
    // pointer dangling.
    if constexpr (requires { record.id(); }) {
        return record.id();
    } else {
        return record.id;
    }
}

// An absent field becomes an empty view. It cannot match a query, since blank queries are turned
// into listings before any field is compared.
std::string_view orEmpty(const std::optional<std::string>& text) {
    return text ? std::string_view(*text) : std::string_view();
}
// The same for a field that is a plain string, so kindOf can wrap a field whichever way a record
// type declares it.
std::string_view orEmpty(const std::string& text) {
    return text;
}

// Keeps the address of `name` and views of `fields`, so callers must pass the record's own
// strings, not temporaries; `type` must likewise outlive the candidate, which the literals in
// kindOf do.
template <class Record>
Candidate candidate(std::string_view type, const Record& item, const std::string& name,
                    std::initializer_list<std::string_view> fields) {
    Candidate made{type,
                   &idOf(item),
                   &name,
                   {},
                   0,
                   &item.common.folderPath,
                   item.common.isCliEnabled,
                   &item.common.environments};
    for (const auto field : fields) {
        made.matchFields[made.matchFieldCount++] = field;
    }
    return made;
}

// The vault's items by kind, from a list payload or from the repository.
template <class Passwords, class APIKeys, class Certificates, class Notes, class SSHKeys>
struct Records {
    // References, not copies: the lists must live in the payload or the repository, not in this
    // object.
    const Passwords& passwords;
    const APIKeys& apiKeys;
    const Certificates& certificates;
    const Notes& notes;
    const SSHKeys& sshKeys;
};

// Spelled out because clang before 17 deduces no aggregate's arguments.
template <class Passwords, class APIKeys, class Certificates, class Notes, class SSHKeys>
Records(const Passwords&, const APIKeys&, const Certificates&, const Notes&, const SSHKeys&)
    -> Records<Passwords, APIKeys, Certificates, Notes, SSHKeys>;

// Lays out every item of the kind, disabled ones included, and leaves filtering to the callers,
// who need to tell a disabled item from a missing one. Types are compared exactly, so "Password"
// is refused as unsupported.
template <class... Lists>
Kind kindOf(const std::string& type, const Records<Lists...>& list, const std::string& requestedCommand) {
    Kind kind;
    if (type == "password") {
        kind = {"password", "No matching password found", "password", true, {}};
        kind.candidates.reserve(list.passwords.size());
        for (const auto& item : list.passwords) {
            kind.candidates.push_back(
                candidate("password", item, item.name, {item.name, item.username, orEmpty(item.website)}));
        }
    } else if (type == "api-key") {
        kind = {"api-key", "No matching API key found", "API key", true, {}};
        kind.candidates.reserve(list.apiKeys.size());
        for (const auto& item : list.apiKeys) {
            kind.candidates.push_back(
                candidate("api-key", item, item.name, {item.name, orEmpty(item.website)}));
        }
    } else if (type == "cert" || type == "certificate") {
        kind = {"certificate", "No matching certificate found", "certificate", true, {}};
        kind.candidates.reserve(list.certificates.size());
        for (const auto& item : list.certificates) {
            kind.candidates.push_back(candidate("certificate", item, item.name,
                                                {item.name, orEmpty(item.issuer), orEmpty(item.subject)}));
        }
    } else if (type == "note") {
        kind = {"note", "No matching note found", "note", true, {}};
        kind.candidates.reserve(list.notes.size());
        for (const auto& item : list.notes) {
            kind.candidates.push_back(candidate("note", item, item.title, {item.title}));
        }
    } else if (type == "ssh" && requestedCommand == "list") {
        kind = {"ssh", "No matching SSH key found", "SSH key", false, {}};
        kind.candidates.reserve(list.sshKeys.size());
        for (const auto& item : list.sshKeys) {
            kind.candidates.push_back(candidate(
                "ssh", item, item.name, {item.name, orEmpty(item.comment), orEmpty(item.fingerprint)}));
        }
    } else {
        throw AgentJITPreflightFailure(BridgeErrorCode::invalidRequest,
                                       "Unsupported JIT preflight reference type '" + type + "'");
    }
    return kind;
}

auto recordsOf(const BridgeListPayload& list) {
    return Records{list.passwords, list.apiKeys, list.certificates, list.notes, list.sshKeys};
}

// The accessors must hand out references to lists the repository keeps, because the returned
// Records only refers to them.
auto recordsOf(const VaultRepositoryProviding& repository) {
    return Records{repository.passwords(), repository.apiKeys(), repository.certificates(),
                   repository.notes(), repository.sshKeys()};
}

bool isASCII(std::string_view text) {
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass
    // as ASCII.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whether `text` in lower case is `lowered`. Plain ASCII is valid text whose
// lower case is its bytes' own, so the Unicode case mapping, most of the
// cost of a query over thousands of names, is left to the rest.
bool lowercasedIs(std::string_view text, std::string_view lowered) {
    if (!isASCII(text)) {
        // No size check comes first here, as lower case can take a different number of bytes than
        // the original.
        return platform::text::lowercased(text) == lowered;
    }
    // The sizes must be compared first: this form of std::equal reads as many bytes of `lowered`
    // as `text` has, and would run past a shorter one.
    return text.size() == lowered.size() &&
           std::equal(text.begin(), text.end(), lowered.begin(), [](char a, char b) {
               return static_cast<char>(std::tolower(static_cast<unsigned char>(a))) == b;
           });
}

// The identifier a query in lower case names, when it is one: an item's
// identifier in lower case is the only text whose lower case it is.
std::optional<platform::Uuid> identifierNamed(const std::string& needle) {
    const auto parsed = platform::Uuid::parse(needle);
    // Parsing alone is not enough: only text spelled as the identifier's own string, case aside,
    // counts as an identifier. Anything else is looked up as a name.
    if (!parsed || !lowercasedIs(parsed->uppercaseString(), needle)) {
        return std::nullopt;
    }
    return parsed;
}

AgentJITFolderScope scopeOfItemFolder(const std::optional<std::string>& folderPath) {
    return AgentJITFolderScope::fromPath(folderPath);
}

bool passesFilter(const Candidate& item, const FolderFilter& filter) {
    switch (filter.kind) {
    case FolderFilter::Kind::none:
        return true;
    case FolderFilter::Kind::root:
        // Matches items lying directly at the top level; items in folders are left out, so this is
        // narrower than no filter.
        return scopeOfItemFolder(*item.folderPath).kind() == AgentJITFolderScope::Kind::root;
    case FolderFilter::Kind::folder:
        return isFolderPathWithin(*item.folderPath, filter.path);
    }
    // Reached only by a value outside the enum; such a filter lets nothing through.
    return false;
}

// Kind::none would come out as the root scope here, so callers check for it first and use the
// items' own folders instead.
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
    // A folder-scoped reference whose path normalises to nothing means the top level alone, not
    // the whole vault.
    return {FolderFilter::Kind::root, {}};
}

// Serves as sort key: the root sorts under the word "Root" among the folder names, so "Alpha"
// comes before it and "Work" after it.
std::string label(const AgentJITFolderScope& scope) {
    return scope.kind() == AgentJITFolderScope::Kind::root ? "Root" : scope.normalizedPath().value_or("");
}

// The root is 0, "Work" is 1 and "Work/API" is 2; consolidate relies on an ancestor having a
// smaller depth than its descendants.
std::size_t depth(const AgentJITFolderScope& scope) {
    const auto path = scope.normalizedPath();
    return path ? static_cast<std::size_t>(std::count(path->begin(), path->end(), '/')) + 1 : 0;
}

bool byLabel(const AgentJITScopeResolution& a, const AgentJITScopeResolution& b) {
    return platform::text::compareScalars(label(a.scope), label(b.scope)) < 0;
}

// Adds items the group does not have yet, in the order given, so an item asked for both by name
// and by ID is listed once. The environments of both sides are joined before they are normalised,
// so the tags are treated as one set.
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

// Only an equal scope is joined here; "Work" and "Work/API" stay two groups until consolidate
// runs, when all scopes are known.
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

// The root contains itself and no folder, so a top-level scope does not swallow folder scopes,
// which stay separate in the result.
bool scopeContains(const AgentJITFolderScope& kept, const AgentJITFolderScope& scope) {
    if (kept.kind() == AgentJITFolderScope::Kind::root) {
        return scope.kind() == AgentJITFolderScope::Kind::root;
    }
    return scope.kind() == AgentJITFolderScope::Kind::folder &&
           isFolderPathWithin(scope.normalizedPath(), kept.normalizedPath());
}

// Resolves a blank query to all the enabled items of a type. Disabled items are skipped silently,
// unlike a disabled item that is asked for by name, which is refused. The scopes carry no
// environments.
template <class... Lists>
std::vector<AgentJITScopeResolution> listScopeOf(const std::string& type, const FolderFilter& filter,
                                                 const Records<Lists...>& list,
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
    // With a filter there is one scope, the filter's own, even for items in subfolders: filtering
    // by "Work" puts items of "Work" and "Work/API" together under "Work". Without one, each item
    // goes under its own folder.
    if (filter.kind != FolderFilter::Kind::none) {
        std::vector<AgentJITGrantItemReference> references;
        references.reserve(items.size());
        for (const auto* item : items) {
            references.push_back(item->reference());
        }
        return {AgentJITScopeResolution::make(scopeOfFilter(filter), std::move(references), {})};
    }
    std::vector<AgentJITScopeResolution> groups;
    for (const auto* item : items) {
        appendResolution(scopeOfItemFolder(*item->folderPath), {item->reference()}, {}, groups);
    }
    std::stable_sort(groups.begin(), groups.end(), byLabel);
    return groups;
}

// What a query that names several items answers: how many, and the
// folders they lie in, so the caller can name one.
std::string sharedNameMessage(const Kind& kind, const std::string& query,
                              const std::vector<const Candidate*>& named) {
    std::vector<std::string> folders;
    for (const auto* item : named) {
        const auto path = AgentJITFolderScope::fromPath(*item->folderPath).normalizedPath();
        const std::string folder = path ? *path : std::string("the top level");
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
            folders.push_back(folder);
        }
    }
    std::string where;
    for (const auto& folder : folders) {
        where += (where.empty() ? "" : ", ") + folder;
    }
    return std::to_string(named.size()) + " " + kind.label + "s are named '" + query + "' (in " + where +
           "): name the folder of the one you mean, as in " + kind.recordedType + ":" + query +
           " --folder <folder>, or its ID.";
}

// Takes the references in order. A query is tried as an identifier first, then against the match
// fields, and must end at exactly one enabled item. A payload without references gives an empty
// result.
template <class... Lists>
std::vector<AgentJITScopeResolution> resolved(const AgentJITPreflightPayload& payload,
                                              const Records<Lists...>& list) {
    std::vector<AgentJITScopeResolution> groups;
    for (const auto& reference : payload.references) {
        const auto filter = filterOf(reference);
        if (platform::text::isBlank(reference.query)) {
            for (const auto& resolution :
                 listScopeOf(reference.type, filter, list, payload.requestedCommand)) {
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
            // Disabled items stay in, so that asking for one is answered with the policy refusal
            // further down rather than as not found. They also count when a name is shared.
            if (passesFilter(item, filter)) {
                candidates.push_back(&item);
            }
        }
        const Candidate* match = nullptr;
        // An identifier wins over an item that happens to have the same text as a name. It is
        // looked for within the filter only, so the ID of an item outside the folder does not
        // match here.
        if (const auto id = identifierNamed(needle)) {
            for (const auto* item : candidates) {
                if (*item->id == *id) {
                    match = item;
                    break;
                }
            }
        }
        if (!match) {
            std::vector<const Candidate*> named;
            for (const auto* item : candidates) {
                const auto fields = std::span(item->matchFields).first(item->matchFieldCount);
                // Any field may match, so two passwords with the same username are ambiguous for
                // that username too. An item matching by several fields is added once.
                if (std::any_of(fields.begin(), fields.end(),
                                [&](std::string_view field) { return lowercasedIs(field, needle); })) {
                    named.push_back(item);
                }
            }
            // Of items that share a name in a folder scope, the one right
            // in the folder is meant; otherwise the caller must say which.
            if (named.size() > 1 && filter.kind == FolderFilter::Kind::folder) {
                std::vector<const Candidate*> right;
                std::copy_if(named.begin(), named.end(), std::back_inserter(right),
                             [&](const Candidate* item) {
                                 return AgentJITFolderScope::fromPath(*item->folderPath).normalizedPath() ==
                                        filter.path;
                             });
                // With the filter "Work" and "db" in both "Work" and "Work/API", the one in "Work"
                // is taken. With none or several right in the folder, `named` stays whole and the
                // ambiguity is reported.
                if (right.size() == 1) {
                    named = std::move(right);
                }
            }
            if (named.size() > 1) {
                throw AgentJITPreflightFailure(BridgeErrorCode::notFound,
                                               sharedNameMessage(kind, reference.query, named));
            }
            if (named.empty()) {
                throw AgentJITPreflightFailure(BridgeErrorCode::notFound, kind.notFoundMessage);
            }
            match = named.front();
        }
        if (!match->isCliEnabled) {
            throw AgentJITPreflightFailure(BridgeErrorCode::policyDenied,
                                           "CLI access is disabled for '" + *match->name + "'");
        }
        // With a filter the scope is the folder asked for, not the item's: an item in "Work/API"
        // found through "Work" is put under "Work". Without one it is the item's own folder.
        const auto scope = filter.kind == FolderFilter::Kind::none ? scopeOfItemFolder(*match->folderPath)
                                                                   : scopeOfFilter(filter);
        appendResolution(scope, {match->reference()},
                         kind.carriesEnvironments ? VaultEnvironmentTags::normalized(*match->environments)
                                                  : std::vector<std::string>{},
                         groups);
    }
    return consolidate(std::move(groups));
}

} // namespace

std::vector<AgentJITScopeResolution> resolve(const AgentJITPreflightPayload& payload,
                                             const BridgeListPayload& list) {
    return resolved(payload, recordsOf(list));
}

std::vector<AgentJITScopeResolution> resolve(const AgentJITPreflightPayload& payload,
                                             const VaultRepositoryProviding& repository) {
    return resolved(payload, recordsOf(repository));
}

std::vector<AgentJITScopeResolution> consolidate(std::vector<AgentJITScopeResolution> groups) {
    // Shallowest first, so an ancestor is already kept when its descendants come up. Given
    // "Work/API", "Work" and the root, the order becomes root, "Work", "Work/API"; the last folds
    // into "Work" and two scopes remain. In another order "Work/API" could be kept beside "Work".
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
    // Depth order served the folding only; callers get the scopes by label, with equal labels left
    // in their former order.
    std::stable_sort(kept.begin(), kept.end(), byLabel);
    return kept;
}

} // namespace quorvel::AgentJITPreflightResolver
