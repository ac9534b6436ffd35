#include "KeysteadWorkspace/Bindings/WorkspaceEnvBindingPicker.hpp"

#include "KeysteadWorkspace/Summaries/WorkspaceCenterSummary.hpp"

#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"

#include "Platform/Text/Text.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <variant>

namespace quorvel {

// Named, not anonymous: unity batches share one translation unit.
namespace WorkspaceEnvBindingPicker::detail {

namespace tags = VaultEnvironmentTags;
using Environments = std::map<platform::Uuid, std::vector<std::string>>;

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const std::string& part : parts) {
        if (!out.empty()) {
            out += separator;
        }
        out += part;
    }
    return out;
}

bool isASCIILetterOrUnderscore(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool isASCIIDigit(char32_t c) {
    return c >= '0' && c <= '9';
}

// A binding names the candidate either by the exact reference the picker
// writes or by any reference of the same type whose item part is its id.
bool referencesCandidate(const Binding& binding, const Candidate& candidate) {
    if (binding.reference == WorkspaceEnvBindingPicker::referenceText(candidate.itemType, candidate.id)) {
        return true;
    }
    const auto parsed = WorkspaceQuorvelReference::parse(binding.reference);
    return parsed && parsed->itemType == candidate.itemType &&
           platform::text::equalsIgnoringCase(parsed->query, candidate.id.uppercaseString());
}

bool referencesItemID(const Binding& binding, const platform::Uuid& id) {
    const auto parsed = WorkspaceQuorvelReference::parse(binding.reference);
    return parsed && platform::text::equalsIgnoringCase(parsed->query, id.uppercaseString());
}

std::vector<std::string> storedTags(const std::vector<std::string>& list) {
    return tags::normalizedForStorage(list);
}

std::optional<BlockReason> collision(const Candidate& candidate, const std::string& name,
                                     const std::vector<std::string>& environments, const Context& context,
                                     const Selection& selection, const Environments& effective) {
    for (const Binding& binding : context.existingBindings) {
        if (referencesCandidate(binding, candidate)) {
            continue;
        }
        if (binding.name == name &&
            WorkspaceEnvBindingPicker::environmentsOverlap(binding.environments, environments)) {
            return BlockReason{BlockReason::Kind::envNameTagCollision, name,
                               environmentSelectionLabel(binding.environments)};
        }
    }
    for (const platform::Uuid& other : selection.selectedIDs) {
        if (other == candidate.id) {
            continue;
        }
        std::string otherName;
        if (const auto typed = selection.envNames.find(other); typed != selection.envNames.end()) {
            otherName = platform::text::trimWhitespace(typed->second);
        }
        if (otherName.empty()) {
            for (const Binding& binding : context.existingBindings) {
                if (referencesItemID(binding, other)) {
                    otherName = binding.name;
                    break;
                }
            }
        }
        if (otherName.empty() || otherName != name) {
            continue;
        }
        const auto found = effective.find(other);
        const std::vector<std::string> otherEnvironments =
            found == effective.end() ? std::vector<std::string>{} : found->second;
        if (WorkspaceEnvBindingPicker::environmentsOverlap(otherEnvironments, environments)) {
            return BlockReason{BlockReason::Kind::envNameTagCollision, name,
                               environmentSelectionLabel(otherEnvironments)};
        }
    }
    return std::nullopt;
}

Row evaluate(const Candidate& candidate, const Context& context, const Selection& selection,
             const Environments& effective) {
    const auto existing = WorkspaceEnvBindingPicker::existingBinding(candidate, context.existingBindings);
    Row row;
    row.candidate = candidate;
    if (existing) {
        row.envName = existing->name;
    } else if (const auto typed = selection.envNames.find(candidate.id); typed != selection.envNames.end()) {
        row.envName = platform::text::trimWhitespace(typed->second);
    } else {
        row.envName =
            platform::text::trimWhitespace(WorkspaceEnvBindingPicker::proposedEnvName(candidate.name));
    }
    const auto found = effective.find(candidate.id);
    row.environments = found != effective.end() ? found->second : storedTags(candidate.environments);
    row.isAlreadyBound = existing.has_value();
    const std::optional<std::string> workspaceFolder =
        context.workspaceFolder.empty() ? std::nullopt : std::optional(context.workspaceFolder);
    row.isOutsideWorkspaceFolder = !folderPathIsWithin(candidate.folderPath, workspaceFolder);

    const std::string name = platform::text::trimWhitespace(row.envName);
    const bool schema2 = context.schemaVersion >= 2;
    const bool unchangedAssociation = tags::areEquivalent(row.environments, candidate.environments);
    const auto alreadyBound = [&]() -> std::optional<BlockReason> {
        if (unchangedAssociation) {
            return BlockReason{BlockReason::Kind::alreadyBound, {}, {}};
        }
        return std::nullopt;
    };
    if (!candidate.isCLIEnabled) {
        row.blockReason = BlockReason{BlockReason::Kind::cliDisabled, {}, {}};
    } else if (existing && schema2) {
        row.blockReason = collision(candidate, name, row.environments, context, selection, effective);
        if (!row.blockReason) {
            row.blockReason = alreadyBound();
        }
    } else if (existing) {
        row.blockReason = alreadyBound();
    } else if (!WorkspaceEnvBindingPicker::isValidEnvName(name)) {
        row.blockReason = BlockReason{BlockReason::Kind::invalidEnvName, {}, {}};
    } else if (context.reservedEnvFileKeys.contains(name)) {
        row.blockReason = BlockReason{BlockReason::Kind::reservedByEnvFile, name, {}};
    } else if (schema2) {
        row.blockReason = collision(candidate, name, row.environments, context, selection, effective);
    } else if (std::ranges::any_of(context.existingBindings,
                                   [&](const Binding& binding) { return binding.name == name; })) {
        row.blockReason = BlockReason{BlockReason::Kind::envNameAlreadyBound, name, {}};
    } else if (std::ranges::any_of(selection.envNames, [&](const auto& entry) {
                   return entry.first != candidate.id && selection.selectedIDs.contains(entry.first) &&
                          platform::text::trimWhitespace(entry.second) == name;
               })) {
        row.blockReason = BlockReason{BlockReason::Kind::schemaV1DuplicateName, {}, {}};
    }
    return row;
}

std::vector<Row> evaluateAll(std::vector<Candidate> candidates, const Context& context,
                             const Selection& selection, bool addHiddenSelections) {
    std::ranges::sort(candidates, WorkspaceEnvBindingPicker::candidateOrder);
    Environments effective =
        WorkspaceEnvBindingPicker::effectiveEnvironments(candidates, selection.environmentTags);
    if (addHiddenSelections) {
        for (const platform::Uuid& id : selection.selectedIDs) {
            if (effective.contains(id)) {
                continue;
            }
            const auto chosen = selection.environmentTags.find(id);
            effective[id] = chosen == selection.environmentTags.end() ? std::vector<std::string>{}
                                                                      : storedTags(chosen->second);
        }
    }
    std::vector<Row> out;
    out.reserve(candidates.size());
    for (const Candidate& candidate : candidates) {
        out.push_back(evaluate(candidate, context, selection, effective));
    }
    return out;
}

bool isCopyCase(const Row& row) {
    return row.isOutsideWorkspaceFolder && !tags::areEquivalent(row.environments, row.candidate.environments);
}

} // namespace WorkspaceEnvBindingPicker::detail

std::string environmentSelectionLabel(const std::vector<std::string>& list) {
    const auto normal = VaultEnvironmentTags::normalized(list);
    return normal.empty() ? std::string("Default environment")
                          : WorkspaceEnvBindingPicker::detail::joined(normal, ", ");
}

namespace WorkspaceEnvBindingPicker {

using namespace detail;

std::string BlockReason::message() const {
    switch (kind) {
    case Kind::envNameAlreadyBound:
        return name + " is already bound. Remove that binding first.";
    case Kind::envNameTagCollision:
        return name + " is already bound for " + environmentLabel + ". Choose a different environment tag.";
    case Kind::reservedByEnvFile:
        return name + " is already defined in a managed env file.";
    case Kind::alreadyBound:
        return "Already bound. Change environment association to update this binding.";
    case Kind::schemaV1DuplicateName:
        return "Upgrade this workspace to schema 2 to bind two items to one name.";
    case Kind::cliDisabled:
        return "Enable CLI access in Vault.";
    case Kind::invalidEnvName:
        return "Enter a shell-safe environment variable name.";
    }
    return {};
}

std::string_view rawValue(ItemKind kind) {
    switch (kind) {
    case ItemKind::all:
        return "all";
    case ItemKind::apiKey:
        return "apiKey";
    case ItemKind::password:
        return "password";
    }
    return {};
}

std::vector<ItemKind> allItemKinds() {
    return {ItemKind::all, ItemKind::apiKey, ItemKind::password};
}

std::string_view rawValue(Scope scope) {
    return scope == Scope::thisWorkspace ? std::string_view("thisWorkspace")
                                         : std::string_view("otherFolders");
}

std::vector<Row> rows(const WorkspaceVaultReferenceIndex& index, Scope scope, ItemKind kind,
                      const FolderFilter& folderFilter, std::string_view searchText, const Context& context,
                      const Selection& selection) {
    const std::optional<std::string> workspaceFolder =
        context.workspaceFolder.empty() ? std::nullopt : std::optional(context.workspaceFolder);
    const auto pickerScope = scope == Scope::thisWorkspace
                                 ? WorkspaceVaultReferenceIndex::PickerScope::thisWorkspace
                                 : WorkspaceVaultReferenceIndex::PickerScope::otherFolders;
    const std::string search = platform::text::trimWhitespace(searchText);
    std::vector<Candidate> kept;
    for (Candidate& candidate : index.bindableCandidatesForPicker(pickerScope, workspaceFolder)) {
        if (scope == Scope::otherFolders) {
            if (folderFilter.kind == FolderFilter::Kind::unfiled && candidate.folderPath) {
                continue;
            }
            if (folderFilter.kind == FolderFilter::Kind::folder &&
                candidate.folderPath != folderFilter.path) {
                continue;
            }
        }
        if ((kind == ItemKind::apiKey && candidate.itemType != ItemType::apiKey) ||
            (kind == ItemKind::password && candidate.itemType != ItemType::password)) {
            continue;
        }
        if (!search.empty() && !platform::text::localizedCaseInsensitiveContains(candidate.name, search)) {
            continue;
        }
        kept.push_back(std::move(candidate));
    }
    return evaluateAll(std::move(kept), context, selection, true);
}

std::vector<Row> selectedRows(const WorkspaceVaultReferenceIndex& index, const Context& context,
                              const Selection& selection) {
    std::vector<Candidate> chosen;
    for (Candidate& candidate : index.bindableCandidates()) {
        if (selection.selectedIDs.contains(candidate.id)) {
            chosen.push_back(std::move(candidate));
        }
    }
    return evaluateAll(std::move(chosen), context, selection, false);
}

std::string proposedEnvName(std::string_view itemName) {
    const std::string trimmed = platform::text::trimWhitespace(itemName);
    std::string out;
    for (std::size_t offset = 0; offset < trimmed.size();) {
        const auto decoded = platform::text::decodeScalar(trimmed, offset);
        offset += decoded.length;
        out.push_back(isASCIILetterOrUnderscore(decoded.scalar) || isASCIIDigit(decoded.scalar)
                          ? static_cast<char>(decoded.scalar)
                          : '_');
    }
    if (out.empty()) {
        return "QUORVEL_REF";
    }
    if (isASCIIDigit(static_cast<unsigned char>(out.front()))) {
        out.insert(out.begin(), '_');
    }
    return out;
}

bool isValidEnvName(std::string_view name) {
    if (name.empty() || !isASCIILetterOrUnderscore(static_cast<unsigned char>(name.front()))) {
        return false;
    }
    return std::ranges::all_of(name, [](char c) {
        const auto scalar = static_cast<unsigned char>(c);
        return isASCIILetterOrUnderscore(scalar) || isASCIIDigit(scalar);
    });
}

bool environmentsOverlap(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const auto storedA = storedTags(a);
    const auto storedB = storedTags(b);
    if (storedA.empty() && storedB.empty()) {
        return true;
    }
    if (tags::containsAll(storedA) && tags::containsAll(storedB)) {
        return true;
    }
    const auto namedB = tags::namedTags(storedB);
    return std::ranges::any_of(tags::namedTags(storedA),
                               [&](const std::string& tag) { return tags::contains(tag, namedB); });
}

Environments effectiveEnvironments(const std::vector<Candidate>& candidates,
                                   const Environments& environmentTags) {
    Environments out;
    for (const Candidate& candidate : candidates) {
        const auto chosen = environmentTags.find(candidate.id);
        out[candidate.id] =
            storedTags(chosen != environmentTags.end() ? chosen->second : candidate.environments);
    }
    return out;
}

bool candidateOrder(const Candidate& a, const Candidate& b) {
    if (const auto byName = platform::text::localizedStandardCompare(a.name, b.name); byName != 0) {
        return byName < 0;
    }
    if (const auto byFolder =
            platform::text::localizedStandardCompare(a.folderPath.value_or(""), b.folderPath.value_or(""));
        byFolder != 0) {
        return byFolder < 0;
    }
    return a.id.uppercaseString() < b.id.uppercaseString();
}

std::optional<Binding> existingBinding(const Candidate& candidate, const std::vector<Binding>& bindings) {
    for (const Binding& binding : bindings) {
        if (referencesCandidate(binding, candidate)) {
            return binding;
        }
    }
    return std::nullopt;
}

std::string referenceText(ItemType type, const platform::Uuid& id) {
    std::string_view kind;
    std::string_view field;
    switch (type) {
    case ItemType::password:
        kind = "password";
        field = "password";
        break;
    case ItemType::apiKey:
        kind = "api-key";
        field = "key";
        break;
    case ItemType::note:
        kind = "note";
        field = "content";
        break;
    case ItemType::ssh:
        kind = "ssh";
        field = "privateKey";
        break;
    case ItemType::certificate:
        kind = "cert";
        field = "certificate";
        break;
    }
    return "quorvel://" + std::string(kind) + "/" + id.uppercaseString() + "/" + std::string(field);
}

bool outputConfirms(std::string_view output, std::string_view expectedLine) {
    std::size_t start = 0;
    while (start <= output.size()) {
        const std::size_t end = std::min(output.find('\n', start), output.size());
        if (platform::text::trimWhitespace(output.substr(start, end - start)) == expectedLine) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

std::set<std::string> reservedEnvFileKeys(const WorkspaceCenterSummary& summary) {
    std::set<std::string> out;
    if (!summary.environmentPreview) {
        return out;
    }
    for (const auto& entry : summary.environmentPreview->entries) {
        if (std::holds_alternative<WorkspaceEnvironmentPreview::ManagedEnvFile>(entry.source)) {
            out.insert(entry.variableName);
        }
    }
    return out;
}

std::vector<FolderFilter> otherFolderFilters(const WorkspaceVaultReferenceIndex& index,
                                             const Context& context) {
    const std::optional<std::string> workspaceFolder =
        context.workspaceFolder.empty() ? std::nullopt : std::optional(context.workspaceFolder);
    bool anyUnfiled = false;
    std::set<std::string> folders;
    for (const Candidate& candidate : index.bindableCandidatesForPicker(
             WorkspaceVaultReferenceIndex::PickerScope::otherFolders, workspaceFolder)) {
        if (candidate.folderPath) {
            folders.insert(*candidate.folderPath);
        } else {
            anyUnfiled = true;
        }
    }
    std::vector<FolderFilter> out{FolderFilter::allFolders()};
    if (anyUnfiled) {
        out.push_back(FolderFilter::unfiledItems());
    }
    for (const std::string& folder : folders) {
        out.push_back(FolderFilter::folderAt(folder));
    }
    return out;
}

std::vector<std::string> childFolders(const std::vector<FolderFilter>& options,
                                      const std::optional<std::string>& parentPath) {
    const std::string prefix = parentPath ? *parentPath + "/" : std::string();
    std::set<std::string> children;
    for (const FolderFilter& option : options) {
        if (option.kind != FolderFilter::Kind::folder || !option.path.starts_with(prefix)) {
            continue;
        }
        const std::string_view rest = std::string_view(option.path).substr(prefix.size());
        std::size_t start = 0;
        while (start < rest.size() && rest[start] == '/') {
            ++start;
        }
        if (start == rest.size()) {
            continue;
        }
        const std::size_t end = std::min(rest.find('/', start), rest.size());
        children.insert(prefix + std::string(rest.substr(start, end - start)));
    }
    return {children.begin(), children.end()};
}

std::vector<std::string> environmentOptions(const Context& context,
                                            const std::vector<std::string>& extraTags) {
    // A menu of choices: each environment once, in the order it first appears.
    std::vector<std::string> out;
    const auto add = [&out](const std::string& tag) {
        if (!platform::text::isBlank(tag) && !tags::contains(tag, out)) {
            out.push_back(platform::text::trimWhitespace(tag));
        }
    };
    std::ranges::for_each(tags::normalized(context.availableEnvironments), add);
    std::ranges::for_each(extraTags, add);
    if (context.activeEnvironment) {
        add(*context.activeEnvironment);
    }
    add(std::string(tags::allTag));
    return out;
}

bool isActive(const std::vector<std::string>& list, const std::optional<std::string>& activeEnvironment) {
    const auto stored = storedTags(list);
    const auto active =
        activeEnvironment ? tags::normalized({*activeEnvironment}) : std::vector<std::string>{};
    if (tags::containsAll(stored)) {
        return true;
    }
    if (active.empty()) {
        return stored.empty();
    }
    return tags::contains(active.front(), stored);
}

std::optional<std::string> inactiveNote(const std::vector<std::string>& list,
                                        const std::optional<std::string>& activeEnvironment) {
    if (isActive(list, activeEnvironment)) {
        return std::nullopt;
    }
    return "This binding will be Inactive while this workspace is on " +
           activeEnvironment.value_or("Default environment") + ".";
}

std::string applyTitle(const std::vector<Row>& rows) {
    std::vector<const Row*> open;
    for (const Row& row : rows) {
        if (!row.blockReason) {
            open.push_back(&row);
        }
    }
    if (std::ranges::any_of(open, [](const Row* row) { return isCopyCase(*row); })) {
        return "Copy and bind";
    }
    if (!open.empty() && std::ranges::all_of(open, [](const Row* row) { return row->isAlreadyBound; })) {
        return "Update tags";
    }
    return "Add bindings";
}

bool canApply(const std::vector<Row>& rows) {
    if (std::ranges::any_of(rows, [](const Row& row) {
            return row.blockReason && row.blockReason->kind != BlockReason::Kind::alreadyBound;
        })) {
        return false;
    }
    return std::ranges::any_of(rows, [](const Row& row) { return !row.blockReason; });
}

std::string selectionSummary(std::size_t selectedCount, std::size_t changingCount) {
    const std::string selected =
        selectedCount == 1 ? "1 selected" : std::to_string(selectedCount) + " selected";
    const std::string changing =
        changingCount == 1 ? "1 will change" : std::to_string(changingCount) + " will change";
    return selected + " \u00B7 " + changing;
}

} // namespace WorkspaceEnvBindingPicker

} // namespace quorvel
