/*
 * Turns the choices made in a secret-binding sheet into picker rows, button state, warning texts
 * and finally the list of rows to apply. The opener builds a context from a workspace summary; the
 * setters then change filters, ticked items, names and tags, and the const methods recompute rows
 * from that state on request. Tags typed for a new environment stay a draft until committed, so
 * some methods read the committed tags and others a preview that includes the draft. Starting an
 * apply commits the draft, checks the button state, may stop to ask about copies, and then marks
 * the state as applying. Once a batch that needs copies is stored, later calls use it in place of
 * rows from the index.
 */
#include "KeysteadWorkspace/Bindings/WorkspaceEnvBindingWizardState.hpp"

#include "KeysteadWorkspace/Summaries/WorkspaceCenterSummary.hpp"

#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>

namespace quorvel {

namespace WorkspaceEnvBindingWizardStateDetail {

namespace tags = VaultEnvironmentTags;

// Signed, because the visible count it is added to is signed and gets clamped at zero before use.
constexpr std::int64_t pageSize = 10;
// Also serves as a key: commit and cancel compare the current error with this text to decide
// whether to clear it.
constexpr std::string_view enterEnvironmentName = "Enter an environment name.";

// Only an absent folder reads as "Unfiled"; a folder that is present but empty is returned as it
// is.
std::string folderOrUnfiled(const std::optional<std::string>& folder) {
    return folder.value_or("Unfiled");
}

// The first normalised spelling of a typed environment name, if any.
std::optional<std::string> typedEnvironment(const std::string& text) {
    const auto normal = tags::normalized({platform::text::trimWhitespace(text)});
    return normal.empty() ? std::nullopt : std::optional(normal.front());
}

// An entry that exists but is empty counts as a choice and is returned as such. The fallback
// applies only when the item has no entry, so removing the last tag does not bring the item's own
// tags back.
std::vector<std::string> currentTags(const std::map<platform::Uuid, std::vector<std::string>>& tagsByItem,
                                     const platform::Uuid& item, const std::vector<std::string>& fallback) {
    const auto found = tagsByItem.find(item);
    return found == tagsByItem.end() ? fallback : found->second;
}

} // namespace WorkspaceEnvBindingWizardStateDetail

namespace wsd = WorkspaceEnvBindingWizardStateDetail;
using WizardRow = WorkspaceEnvBindingPicker::Row;

// Gives no state when the project link or setup is missing or the config is invalid. The index may
// be null: the bindings are still listed, but with no environments.
std::optional<WorkspaceEnvBindingWizardState>
WorkspaceEnvBindingWizardState::open(const WorkspaceCenterSummary& summary,
                                     const WorkspaceVaultReferenceIndex* index) {
    if (summary.isProjectLinkMissing || summary.isSetupMissing || summary.isConfigInvalid) {
        return std::nullopt;
    }
    WorkspaceEnvBindingWizardState state;
    state.id = platform::Uuid::random();
    // Appending an empty component ends the path with a separator, so "/work/app" becomes
    // "/work/app/"; a path that already ends with one is unchanged.
    state.root = std::filesystem::path(summary.rootPath) / "";
    state.workspaceName = summary.name;
    state.context.workspaceFolder = summary.folder;
    state.context.schemaVersion = summary.schemaVersion;
    for (const auto& binding : summary.envBindings) {
        WorkspaceEnvBindingPicker::Binding picked{binding.name, binding.reference, {}};
        // A binding takes its environments from the first candidate its reference resolves to. If
        // the reference does not parse or has no candidates, the list stays empty but the binding
        // is kept, so its name still takes part in the picker's checks.
        if (const auto parsed = WorkspaceQuorvelReference::parse(binding.reference); parsed && index) {
            if (const auto candidates = index->candidates(*parsed); !candidates.empty()) {
                picked.environments = VaultEnvironmentTags::normalized(candidates.front().environments);
            }
        }
        state.context.existingBindings.push_back(std::move(picked));
    }
    state.context.reservedEnvFileKeys = WorkspaceEnvBindingPicker::reservedEnvFileKeys(summary);
    state.context.availableEnvironments = VaultEnvironmentTags::normalized(summary.availableEnvironments);
    // The active environment goes through the same normalisation as the available ones, so the two
    // can be compared. It stays unset when nothing is left after that.
    if (summary.activeEnvironment) {
        if (const auto active = VaultEnvironmentTags::normalized({*summary.activeEnvironment});
            !active.empty()) {
            state.context.activeEnvironment = active.front();
        }
    }
    return state;
}

// Carries committed tags only; an environment name still being typed is not in it. The values are
// in the order in which Selection declares its fields, which this brace initialisation relies on.
WorkspaceEnvBindingPicker::Selection WorkspaceEnvBindingWizardState::selection() const {
    return {selectedIDs, envNames, environmentTags};
}

// Goes back to the first page, as a count grown for the previous list means nothing for the new
// one. The folder filter is kept.
void WorkspaceEnvBindingWizardState::setScope(WorkspaceEnvBindingPicker::Scope value) {
    scope = value;
    visibleCount = wsd::pageSize;
}

void WorkspaceEnvBindingWizardState::setFolderFilter(const WorkspaceEnvBindingPicker::FolderFilter& value) {
    folderFilter = value;
    visibleCount = wsd::pageSize;
}

void WorkspaceEnvBindingWizardState::setItemKind(WorkspaceEnvBindingPicker::ItemKind value) {
    itemKind = value;
    visibleCount = wsd::pageSize;
}

void WorkspaceEnvBindingWizardState::setSearch(const std::string& value) {
    search = value;
    visibleCount = wsd::pageSize;
}

// Leaves the scope and the ticked items alone.
void WorkspaceEnvBindingWizardState::clearFilters() {
    folderFilter = WorkspaceEnvBindingPicker::FolderFilter::allFolders();
    itemKind = WorkspaceEnvBindingPicker::ItemKind::all;
    search.clear();
    visibleCount = wsd::pageSize;
}

// Adds one page but stops at the length of the list: with 10 shown and 14 listed the count becomes
// 14, not 20. A negative count is treated as zero first.
void WorkspaceEnvBindingWizardState::showMore(std::size_t listedCount) {
    visibleCount = std::min(std::max<std::int64_t>(visibleCount, 0) + wsd::pageSize,
                            static_cast<std::int64_t>(listedCount));
}

void WorkspaceEnvBindingWizardState::setSelected(const platform::Uuid& item, bool on,
                                                 const std::string& suggestedName,
                                                 const std::vector<std::string>& itemTags) {
    if (on) {
        selectedIDs.insert(item);
        // try_emplace leaves an existing entry alone, so a name or tags set earlier win over the
        // suggestion.
        envNames.try_emplace(item, suggestedName);
        environmentTags.try_emplace(item, itemTags);
        return;
    }
    // The name and tags stay, so that selecting the item again restores them.
    selectedIDs.erase(item);
    // An open draft must go with its item, or the next apply would still demand a name for an item
    // that is no longer selected.
    if (newEnvironmentItemID == item) {
        newEnvironmentItemID.reset();
        newEnvironmentName.clear();
    }
}

std::string WorkspaceEnvBindingWizardState::envName(const platform::Uuid& item,
                                                    const std::string& suggestedName) const {
    const auto found = envNames.find(item);
    return found == envNames.end() ? suggestedName : found->second;
}

// Stores the text as typed, even if empty or invalid, and does not select the item.
void WorkspaceEnvBindingWizardState::setEnvName(const platform::Uuid& item, const std::string& text) {
    envNames[item] = text;
}

// Changing tags also selects the item and drops its open draft, which would otherwise replace the
// new tags when the apply commits it.
void WorkspaceEnvBindingWizardState::mutateTags(const platform::Uuid& item,
                                                const VaultEnvironmentBulkMutation& mutation,
                                                const std::vector<std::string>& itemTags) {
    environmentTags[item] =
        VaultEnvironmentTags::apply(mutation, wsd::currentTags(environmentTags, item, itemTags));
    selectedIDs.insert(item);
    if (newEnvironmentItemID == item) {
        newEnvironmentItemID.reset();
        newEnvironmentName.clear();
    }
}

void WorkspaceEnvBindingWizardState::toggleEnvironment(const std::string& tag, const platform::Uuid& item,
                                                       const std::vector<std::string>& itemTags) {
    const auto current = wsd::currentTags(environmentTags, item, itemTags);
    // A tag already present is removed, whichever tag it is. The tag for all environments, when
    // absent, replaces the whole list instead of joining it; other tags are added.
    if (VaultEnvironmentTags::contains(tag, current)) {
        mutateTags(item, VaultEnvironmentBulkMutation::remove(tag), itemTags);
    } else if (VaultEnvironmentTags::containsAll({tag})) {
        mutateTags(item, VaultEnvironmentBulkMutation::replace({std::string(VaultEnvironmentTags::allTag)}),
                   itemTags);
    } else {
        mutateTags(item, VaultEnvironmentBulkMutation::add(tag), itemTags);
    }
}

// There is one draft for the whole sheet, so starting it on another item discards what was typed
// for the previous one.
void WorkspaceEnvBindingWizardState::beginNewEnvironment(const platform::Uuid& item) {
    selectedIDs.insert(item);
    newEnvironmentItemID = item;
    newEnvironmentName.clear();
}

// Returns true when this item has no open draft, since there is nothing to commit. On false the
// draft stays open for correction, and setting the error message is left to the caller.
bool WorkspaceEnvBindingWizardState::commitNewEnvironment(const platform::Uuid& item) {
    if (newEnvironmentItemID != item) {
        return true;
    }
    const auto name = wsd::typedEnvironment(newEnvironmentName);
    if (!name) {
        return false;
    }
    // The typed environment replaces the item's tags, so an empty fallback is enough for an item
    // without an entry.
    environmentTags[item] = VaultEnvironmentTags::apply(VaultEnvironmentBulkMutation::replace({*name}),
                                                        wsd::currentTags(environmentTags, item, {}));
    newEnvironmentItemID.reset();
    newEnvironmentName.clear();
    // Clears only the complaint about the missing name; an error from elsewhere, such as a failed
    // apply, must survive because the retry title depends on it.
    if (errorMessage == wsd::enterEnvironmentName) {
        errorMessage.reset();
    }
    return true;
}

void WorkspaceEnvBindingWizardState::cancelNewEnvironment() {
    newEnvironmentItemID.reset();
    newEnvironmentName.clear();
    if (errorMessage == wsd::enterEnvironmentName) {
        errorMessage.reset();
    }
}

// Previews what committing the draft would give without changing the state. A draft with no usable
// name leaves the tags as they are.
std::map<platform::Uuid, std::vector<std::string>>
WorkspaceEnvBindingWizardState::effectiveEnvironmentTags() const {
    auto out = environmentTags;
    if (!newEnvironmentItemID) {
        return out;
    }
    if (const auto name = wsd::typedEnvironment(newEnvironmentName)) {
        out[*newEnvironmentItemID] = VaultEnvironmentTags::apply(
            VaultEnvironmentBulkMutation::replace({*name}), wsd::currentTags(out, *newEnvironmentItemID, {}));
    }
    return out;
}

std::vector<WizardRow>
WorkspaceEnvBindingWizardState::listedRows(const WorkspaceVaultReferenceIndex* index) const {
    if (!index) {
        return {};
    }
    return WorkspaceEnvBindingPicker::rows(*index, scope, itemKind, folderFilter, search, context,
                                           selection());
}

std::vector<WizardRow>
WorkspaceEnvBindingWizardState::visibleRows(const WorkspaceVaultReferenceIndex* index) const {
    auto rows = listedRows(index);
    // The count is clamped at zero before the cast, as a negative value would turn into a huge
    // unsigned one. Taking the minimum means resize only ever shortens the list.
    rows.resize(std::min(rows.size(), static_cast<std::size_t>(std::max<std::int64_t>(visibleCount, 0))));
    return rows;
}

// The folder filter counts only in the other-folders scope, so one left over from there has no
// effect here in the workspace scope. The item kind does not count; the empty-state text names it
// instead.
bool WorkspaceEnvBindingWizardState::filtersActive() const {
    return (scope == WorkspaceEnvBindingPicker::Scope::otherFolders &&
            folderFilter != WorkspaceEnvBindingPicker::FolderFilter::allFolders()) ||
           !platform::text::isBlank(search);
}

std::vector<std::string> WorkspaceEnvBindingWizardState::emptyStateLines() const {
    if (filtersActive()) {
        return {"No items match these filters. Try another folder, item type, or search."};
    }
    std::string kinds;
    switch (itemKind) {
    case WorkspaceEnvBindingPicker::ItemKind::all:
        kinds = "password or API key items";
        break;
    case WorkspaceEnvBindingPicker::ItemKind::apiKey:
        kinds = "API key items";
        break;
    case WorkspaceEnvBindingPicker::ItemKind::password:
        kinds = "password items";
        break;
    }
    if (scope == WorkspaceEnvBindingPicker::Scope::otherFolders) {
        return {"No " + kinds + " outside this workspace folder."};
    }
    return {"No " + kinds + " in this workspace folder.",
            "Use Store Clipboard in Quorvel to create a new secret."};
}

// A selected row can always be unticked, even if it has since become blocked. Of the block
// reasons, three prevent ticking; rows with the others, such as an invalid name, can still be
// ticked and then corrected.
bool WorkspaceEnvBindingWizardState::canToggleSelection(const Row& row, bool isSelected) {
    if (isSelected || !row.blockReason) {
        return true;
    }
    using Kind = WorkspaceEnvBindingPicker::BlockReason::Kind;
    const Kind kind = row.blockReason->kind;
    return kind != Kind::envNameAlreadyBound && kind != Kind::schemaV1DuplicateName &&
           kind != Kind::cliDisabled;
}

WorkspaceEnvBindingApplyPresentation
WorkspaceEnvBindingWizardState::applyPresentation(const WorkspaceVaultReferenceIndex* index) const {
    std::vector<Row> rows;
    // A stored batch takes precedence over the index, so a retry shows the same rows even if the
    // vault has changed in between. Otherwise the draft is included, so the button reflects the
    // tags that pressing it would commit.
    if (pendingCopyBatch) {
        rows = *pendingCopyBatch;
    } else if (index) {
        rows = WorkspaceEnvBindingPicker::selectedRows(*index, context,
                                                       {selectedIDs, envNames, effectiveEnvironmentTags()});
    }
    WorkspaceEnvBindingApplyPresentation out;
    out.selectedCount = selectedIDs.size();
    out.applyCount = static_cast<std::size_t>(
        std::ranges::count_if(rows, [](const Row& row) { return !row.blockReason; }));
    out.title = pendingCopyBatch && errorMessage ? std::string("Retry bindings")
                                                 : WorkspaceEnvBindingPicker::applyTitle(rows);
    if (isApplying || selectedIDs.empty()) {
        out.isDisabled = true;
    } else if (std::ranges::any_of(copyOperations, [](const auto& entry) {
                   return entry.second->attemptedCopy() && !entry.second->copiedID();
               })) {
        out.isDisabled = true;
    } else if (newEnvironmentItemID && !wsd::typedEnvironment(newEnvironmentName)) {
        // Left enabled so that pressing it says a name is missing.
        out.isDisabled = false;
    } else {
        // Each selected item must have produced a row. With a null index and two items ticked, 0
        // rows against 2 keeps the button disabled.
        out.isDisabled = !(rows.size() == selectedIDs.size() && WorkspaceEnvBindingPicker::canApply(rows));
    }
    return out;
}

// An outside item is copied only if its tags change; with equivalent tags it is bound where it is.
// The outside note and the tag warning test the same two conditions, so they must change together
// with this.
bool WorkspaceEnvBindingWizardState::needsCopy(const Row& row) {
    return row.isOutsideWorkspaceFolder &&
           !VaultEnvironmentTags::areEquivalent(row.environments, row.candidate.environments);
}

std::string
WorkspaceEnvBindingWizardState::copyConfirmationMessage(const WorkspaceVaultReferenceIndex* index) const {
    std::vector<Row> rows;
    if (pendingCopyBatch) {
        rows = *pendingCopyBatch;
    } else if (index) {
        rows = WorkspaceEnvBindingPicker::selectedRows(*index, context, selection());
    }
    std::string lines;
    for (const Row& row : rows) {
        if (!needsCopy(row)) {
            continue;
        }
        if (!lines.empty()) {
            lines += "\n";
        }
        // One line per copied item, for example "Token (Unfiled): Default environment → staging".
        lines += row.candidate.name + " (" + wsd::folderOrUnfiled(row.candidate.folderPath) +
                 "): " + environmentSelectionLabel(row.candidate.environments) + " \u2192 " +
                 environmentSelectionLabel(row.environments);
    }
    return lines + "\n\nCreate copies in " + context.workspaceFolder +
           " and bind them here. Existing bindings for these items will point to the copies. The original "
           "items "
           "and their tags stay unchanged. Future edits will not sync between them. Copying keeps the same "
           "credential; changing tags does not change its service permissions.";
}

// With no copy operations none_of is true, so there is no note; one finished copy is enough to
// show it.
std::optional<std::string> WorkspaceEnvBindingWizardState::retryNote() const {
    if (isApplying || std::ranges::none_of(copyOperations, [](const auto& entry) {
            return entry.second->copiedID().has_value();
        })) {
        return std::nullopt;
    }
    return "Retry continues with the existing workspace copies. Cancel leaves any created copies in " +
           context.workspaceFolder + "; use This workspace to find them.";
}

// Returns the rows to apply, or nothing if the apply did not start: already running, name missing,
// button disabled, or copies awaiting confirmation. The caller must call again with confirmed set
// after the last of these.
std::optional<std::vector<WizardRow>>
WorkspaceEnvBindingWizardState::beginApply(const WorkspaceVaultReferenceIndex* index, bool confirmed) {
    if (isApplying) {
        return std::nullopt;
    }
    // Has to come before the check and the row lookup below, since the lookup reads committed tags
    // only.
    if (newEnvironmentItemID && !commitNewEnvironment(*newEnvironmentItemID)) {
        errorMessage = std::string(wsd::enterEnvironmentName);
        return std::nullopt;
    }
    if (applyPresentation(index).isDisabled) {
        return std::nullopt;
    }
    std::vector<Row> rows;
    if (pendingCopyBatch) {
        rows = *pendingCopyBatch;
    } else if (index) {
        rows = WorkspaceEnvBindingPicker::selectedRows(*index, context, selection());
    }
    std::vector<Row> toApply;
    std::ranges::copy_if(rows, std::back_inserter(toApply), [](const Row& row) { return !row.blockReason; });
    if (std::ranges::any_of(toApply, needsCopy)) {
        // Existing copy operations mean that copying has already begun, so a retry does not ask
        // again.
        if (copyOperations.empty() && !confirmed) {
            isConfirmingCopy = true;
            return std::nullopt;
        }
        // Keeps the blocked rows too, because the button check compares the batch size with the
        // number of selected items.
        pendingCopyBatch = rows;
    }
    // Set only once nothing can refuse any more; from here a second call returns at the top.
    isApplying = true;
    errorMessage.reset();
    return toApply;
}

namespace WorkspaceEnvBindingRowTexts {

// Joins kind and name with a middle dot, as in "API key · Deploy token".
std::string kindAndName(const WorkspaceVaultReferenceIndex::Candidate& candidate) {
    std::string_view word;
    switch (candidate.itemType) {
    case WorkspaceQuorvelReference::ItemType::password:
        word = "Password";
        break;
    case WorkspaceQuorvelReference::ItemType::apiKey:
        word = "API key";
        break;
    case WorkspaceQuorvelReference::ItemType::note:
        word = "Note";
        break;
    case WorkspaceQuorvelReference::ItemType::ssh:
        word = "SSH key";
        break;
    case WorkspaceQuorvelReference::ItemType::certificate:
        word = "Certificate";
        break;
    }
    return std::string(word) + " \u00B7 " + candidate.name;
}

std::string folder(const WorkspaceVaultReferenceIndex::Candidate& candidate) {
    return wsd::folderOrUnfiled(candidate.folderPath);
}

// For an outside row, either this note or the tag warning appears, never both. A row inside the
// workspace folder never gets this one.
std::optional<std::string> outsideNote(const WorkspaceEnvBindingPicker::Row& row) {
    if (!row.isOutsideWorkspaceFolder ||
        !VaultEnvironmentTags::areEquivalent(row.environments, row.candidate.environments)) {
        return std::nullopt;
    }
    return "This item lives in " + wsd::folderOrUnfiled(row.candidate.folderPath) +
           ", outside this workspace folder. The binding keeps that folder.";
}

// Outside the folder a tag change leads to a copy, so the original is untouched; inside it the
// item itself is changed, which affects its other uses as well.
std::optional<std::string> tagChangeWarning(const WorkspaceEnvBindingPicker::Row& row,
                                            const std::string& workspaceFolder) {
    if (VaultEnvironmentTags::areEquivalent(row.environments, row.candidate.environments)) {
        return std::nullopt;
    }
    if (row.isOutsideWorkspaceFolder) {
        return "Changing tags will copy this item from " + wsd::folderOrUnfiled(row.candidate.folderPath) +
               " to " + workspaceFolder +
               " and bind the copy here. The original item and its tags stay unchanged. Future edits will "
               "not "
               "sync between the items.";
    }
    return "Saving updates this item's tags everywhere, not only in this workspace.";
}

} // namespace WorkspaceEnvBindingRowTexts

} // namespace quorvel
