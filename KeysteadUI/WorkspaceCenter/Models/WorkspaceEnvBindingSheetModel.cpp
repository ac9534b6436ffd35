/*
 * Turns the wizard state that the host owns into plain sheet content and menus, and turns what the
 * person does into changes on that state. The model keeps no copy of the state: it asks the host
 * for it on each call and copes with it being absent. Most setters go through edit, which refuses
 * changes while a run is applying and then calls onChange, after which content can be read again
 * for the new picture. Rows are addressed by item id and looked up afresh among the visible ones,
 * so an id that is no longer visible yields no row.
 */
#include "KeysteadUI/WorkspaceCenter/Models/WorkspaceEnvBindingSheetModel.hpp"

#include <algorithm>

namespace quorvel {

namespace {

namespace picker = WorkspaceEnvBindingPicker;
using PickerRow = picker::Row;

std::string bindingFilterLabel(const picker::FolderFilter& filter) {
    switch (filter.kind) {
    case picker::FolderFilter::Kind::all:
        return "All folders";
    case picker::FolderFilter::Kind::unfiled:
        return "Unfiled";
    case picker::FolderFilter::Kind::folder:
        return filter.path;
    }
    // Reached only if kind holds a value outside the three enumerators.
    return {};
}

// The last non-empty part of a slash-separated path. For "a/b/" the loop stores "a", then "b",
// then meets an empty part at the end and skips it, giving "b". A path with no non-empty part,
// such as "/", comes back unchanged, so a non-empty path never gets an empty label.
std::string bindingLastComponent(const std::string& path) {
    std::string last;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start) {
            last = path.substr(start, end - start);
        }
        start = end + 1;
    }
    return last.empty() ? path : last;
}

// Builds one row from two sources: the picker's row says what the item is and whether it is bound,
// while the wizard state says what the person has chosen and typed so far. Notes are appended in a
// fixed order: outside note, block reason, inactive environment.
WorkspaceEnvBindingSheetModel::Row bindingSheetRow(const WorkspaceEnvBindingWizardState& state,
                                                   const PickerRow& row) {
    WorkspaceEnvBindingSheetModel::Row out;
    const auto& id = row.candidate.id;
    out.id = id;
    out.itemName = row.candidate.name;
    out.selected = state.selectedIDs.contains(id);
    // The current selection is passed along, so the rule can answer differently for ticking a row
    // and for unticking it.
    out.checkEnabled =
        !state.isApplying && WorkspaceEnvBindingWizardState::canToggleSelection(row, out.selected);
    // Only a selected, unbound row takes its name from the state, with row.envName handed in as
    // the fallback. A bound or unselected row shows row.envName directly, so text typed for it
    // earlier does not appear.
    out.namesVariable = out.selected && !row.isAlreadyBound;
    out.envName = out.namesVariable ? state.envName(id, row.envName) : row.envName;
    out.kindAndName = WorkspaceEnvBindingRowTexts::kindAndName(row.candidate);
    out.folder = WorkspaceEnvBindingRowTexts::folder(row.candidate);
    out.editsEnvironments = out.selected || row.isAlreadyBound;
    out.environments = environmentSelectionLabel(row.environments);
    out.newEnvironmentOpen = state.newEnvironmentItemID == id;
    // While a new name is being entered, the title shows that entry instead of the tags the row
    // still has.
    out.associationTitle = out.newEnvironmentOpen ? "New environment\u2026" : out.environments;
    out.newEnvironmentName = state.newEnvironmentName;
    out.tagWarning = WorkspaceEnvBindingRowTexts::tagChangeWarning(row, state.context.workspaceFolder);
    if (out.selected) {
        if (const auto note = WorkspaceEnvBindingRowTexts::outsideNote(row)) {
            out.notes.push_back({*note, false});
        }
    }
    // Independent of selection, so a row that cannot be ticked still explains itself. Being bound
    // already is plain information; every other reason is marked as a warning.
    if (row.blockReason) {
        out.notes.push_back(
            {row.blockReason->message(), row.blockReason->kind != picker::BlockReason::Kind::alreadyBound});
    }
    if (out.selected) {
        if (const auto note = picker::inactiveNote(row.environments, state.context.activeEnvironment)) {
            out.notes.push_back({*note, true});
        }
    }
    return out;
}

} // namespace

// The host's state and index functions are called without a check, so both must be set; an empty
// std::function throws when called. Its apply and the model's onChange may be left empty.
WorkspaceEnvBindingSheetModel::WorkspaceEnvBindingSheetModel(Host host) : host_(std::move(host)) {}

std::optional<WorkspaceEnvBindingSheetModel::Content> WorkspaceEnvBindingSheetModel::content() const {
    const auto* state = host_.state();
    if (!state) {
        return std::nullopt;
    }
    // May be null. It is passed on to the state's own queries as it is, and here it only decides
    // whether the folder menu is shown.
    const auto* index = host_.index();
    Content content;
    auto& frame = content.frame;
    frame.title = title;
    frame.cancel = {"Cancel", true, !state->isApplying};
    const auto presentation = state->applyPresentation(index);
    frame.summary = picker::selectionSummary(presentation.selectedCount, presentation.applyCount);
    frame.primary = {presentation.title, true, !presentation.isDisabled};
    content.workspaceName = state->workspaceName;
    content.activeEnvironment = state->context.activeEnvironment.value_or("Default environment");
    content.otherFolders = state->scope == picker::Scope::otherFolders;
    const auto kinds = picker::allItemKinds();
    // The kind travels as its position in allItemKinds, which setItemKind uses to turn it back, so
    // both must read the same order. A kind missing from the list gives kinds.size(), a position
    // setItemKind ignores.
    content.itemKind = static_cast<std::size_t>(std::ranges::find(kinds, state->itemKind) - kinds.begin());
    content.search = state->search;
    // A pending copy batch freezes filters and rows just as a run does, whereas editsEnabled and
    // the Cancel button below depend on isApplying alone.
    const bool frozen = state->isApplying || state->pendingCopyBatch.has_value();
    content.filtersEnabled = !frozen;
    content.showsFolderMenu = content.otherFolders && index != nullptr;
    content.folderMenuTitle = "Folder: " + bindingFilterLabel(state->folderFilter);
    content.folderMenuDescription = bindingFilterLabel(state->folderFilter);
    // Rows are drawn from visible, but paging and emptiness are judged from listed. With 120
    // listed and 50 visible, 50 rows are drawn, paging reads "Showing 50 of 120" and listedCount
    // is 120.
    const auto listed = state->listedRows(index);
    const auto visible = state->visibleRows(index);
    for (const auto& row : visible) {
        content.rows.push_back(bindingSheetRow(*state, row));
    }
    content.rowsEnabled = !frozen;
    content.listedCount = listed.size();
    if (visible.size() < listed.size()) {
        content.paging = "Showing " + std::to_string(visible.size()) + " of " + std::to_string(listed.size());
    }
    if (listed.empty()) {
        content.emptyLines = state->emptyStateLines();
        content.showsClearFilters = state->filtersActive();
    }
    content.editsEnabled = !state->isApplying;
    content.error = state->errorMessage.value_or("");
    content.retryNote = state->retryNote();
    return content;
}

// A sheet whose state is gone may close; only a run in progress holds it open.
bool WorkspaceEnvBindingSheetModel::canClose() const {
    const auto* state = host_.state();
    return !state || !state->isApplying;
}

// Builds the menu from the filters the index offers at this moment, and returns it empty when
// either the state or the index is absent.
MenuContent WorkspaceEnvBindingSheetModel::folderMenu() {
    MenuContent menu;
    const auto* state = host_.state();
    const auto* index = host_.index();
    if (!state || !index) {
        return menu;
    }
    const auto options = picker::otherFolderFilters(*index, state->context);
    // The returned action runs later, when the entry is picked, so it holds its own copy of the
    // filter. It also holds this, so the model must outlive the menu.
    const auto choose = [this](picker::FolderFilter filter) {
        return [this, filter] { edit([&](auto& s) { s.setFolderFilter(filter); }); };
    };
    menu.push_back(MenuEntry::button("All folders", "", choose(picker::FolderFilter::allFolders())));
    if (std::ranges::find(options, picker::FolderFilter::unfiledItems()) != options.end()) {
        menu.push_back(MenuEntry::button("Unfiled", "", choose(picker::FolderFilter::unfiledItems())));
    }
    menu.push_back(MenuEntry::separator());
    // A std::function because the lambda calls itself by name to fill submenus. Capturing by
    // reference is fine here: it runs only during this call, unlike the actions it hands to the
    // entries.
    std::function<MenuContent(const std::optional<std::string>&)> level =
        [&](const std::optional<std::string>& parent) {
            MenuContent entries;
            for (const std::string& path : picker::childFolders(options, parent)) {
                const auto filter = picker::FolderFilter::folderAt(path);
                // A folder with nothing below it becomes a plain button that sets the filter.
                if (picker::childFolders(options, path).empty()) {
                    entries.push_back(MenuEntry::button(bindingLastComponent(path), "", choose(filter)));
                    continue;
                }
                // A folder with children opens a submenu and has no action of its own, so choosing
                // the folder itself needs an entry inside. That entry is added only when the path
                // is itself among the options, not merely a parent of some.
                MenuContent children;
                if (std::ranges::find(options, filter) != options.end()) {
                    children.push_back(MenuEntry::button("Select this folder", "", choose(filter)));
                    children.push_back(MenuEntry::separator());
                }
                auto below = level(path);
                children.insert(children.end(), below.begin(), below.end());
                entries.push_back(MenuEntry::submenu(bindingLastComponent(path), "", std::move(children)));
            }
            return entries;
        };
    const auto folders = level(std::nullopt);
    menu.insert(menu.end(), folders.begin(), folders.end());
    return menu;
}

// The returned pointer points into rows, which the caller supplies and must keep alive and
// unchanged while using it. It is null when the state is gone or the id is not among the visible
// rows, for instance after a filter change.
const WorkspaceEnvBindingWizardState::Row*
WorkspaceEnvBindingSheetModel::visibleRow(const platform::Uuid& id,
                                          std::vector<WorkspaceEnvBindingWizardState::Row>& rows) const {
    const auto* state = host_.state();
    if (!state) {
        return nullptr;
    }
    rows = state->visibleRows(host_.index());
    const auto found = std::ranges::find_if(rows, [&](const auto& row) { return row.candidate.id == id; });
    return found == rows.end() ? nullptr : &*found;
}

MenuContent WorkspaceEnvBindingSheetModel::environmentMenu(const platform::Uuid& id) {
    MenuContent menu;
    std::vector<WorkspaceEnvBindingWizardState::Row> rows;
    const auto* row = visibleRow(id, rows);
    const auto* state = host_.state();
    if (!row || !state) {
        return menu;
    }
    const bool entryOpen = state->newEnvironmentItemID == id;
    // Copied because the actions below outlive rows, the local vector that row points into. These
    // are the item's own tags, whereas the check marks follow row->environments.
    const auto itemTags = row->candidate.environments;
    auto none = MenuEntry::button("Default environment", "", [this, id, itemTags] {
        edit([&](auto& s) { s.mutateTags(id, VaultEnvironmentBulkMutation::replace({}), itemTags); });
    });
    // While the new name entry is open, this entry and the options are all unchecked, leaving the
    // mark on "New environment…" alone.
    none.checked = row->environments.empty() && !entryOpen;
    menu.push_back(std::move(none));
    const auto options = picker::environmentOptions(state->context, row->environments);
    if (!options.empty()) {
        menu.push_back(MenuEntry::separator());
    }
    for (const std::string& option : options) {
        auto entry = MenuEntry::button(option, "", [this, id, option, itemTags] {
            edit([&](auto& s) { s.toggleEnvironment(option, id, itemTags); });
        });
        entry.checked = VaultEnvironmentTags::contains(option, row->environments) && !entryOpen;
        menu.push_back(std::move(entry));
    }
    menu.push_back(MenuEntry::separator());
    auto fresh = MenuEntry::button("New environment\u2026", "",
                                   [this, id] { edit([&](auto& s) { s.beginNewEnvironment(id); }); });
    fresh.checked = entryOpen;
    menu.push_back(std::move(fresh));
    return menu;
}

void WorkspaceEnvBindingSheetModel::setOtherFolders(bool otherFolders) {
    edit([otherFolders](auto& state) {
        state.setScope(otherFolders ? picker::Scope::otherFolders : picker::Scope::thisWorkspace);
    });
}

void WorkspaceEnvBindingSheetModel::setItemKind(std::size_t kind) {
    const auto kinds = picker::allItemKinds();
    // An out-of-range position is dropped without an edit, so onChange is not called.
    if (kind < kinds.size()) {
        edit([&](auto& state) { state.setItemKind(kinds[kind]); });
    }
}

void WorkspaceEnvBindingSheetModel::setSearch(const std::string& typed) {
    edit([&](auto& state) { state.setSearch(typed); });
}

// Needs the row to be visible, because the suggested variable name and the item's tags come from
// it and are handed to the state with the choice.
void WorkspaceEnvBindingSheetModel::setSelected(const platform::Uuid& id, bool selected) {
    std::vector<WorkspaceEnvBindingWizardState::Row> rows;
    const auto* row = visibleRow(id, rows);
    if (!row) {
        return;
    }
    const std::string suggested = row->envName;
    const auto itemTags = row->candidate.environments;
    edit([&](auto& state) { state.setSelected(id, selected, suggested, itemTags); });
}

void WorkspaceEnvBindingSheetModel::setEnvName(const platform::Uuid& id, const std::string& typed) {
    edit([&](auto& state) { state.setEnvName(id, typed); });
}

void WorkspaceEnvBindingSheetModel::setNewEnvironmentName(const std::string& typed) {
    // Writes to the state directly because edit would report onChange(true) and have the rows
    // drawn again at each keystroke.
    if (auto* state = host_.state()) {
        state->newEnvironmentName = typed;
        if (onChange) {
            onChange(false);
        }
    }
}

void WorkspaceEnvBindingSheetModel::commitNewEnvironment(const platform::Uuid& id) {
    edit([&](auto& state) {
        // A refused name leaves its message in errorMessage, which content shows as the sheet's
        // error; edit still calls onChange, so the message gets drawn.
        if (!state.commitNewEnvironment(id)) {
            state.errorMessage = "Enter an environment name.";
        }
    });
}

void WorkspaceEnvBindingSheetModel::cancelNewEnvironment() {
    edit([](auto& state) { state.cancelNewEnvironment(); });
}

void WorkspaceEnvBindingSheetModel::showMore() {
    const auto* state = host_.state();
    if (!state) {
        return;
    }
    // Counted before the edit and passed in, because the state's showMore takes the number of
    // listed rows and does not get the index.
    const std::size_t count = state->listedRows(host_.index()).size();
    edit([count](auto& s) { s.showMore(count); });
}

void WorkspaceEnvBindingSheetModel::clearFilters() {
    edit([](auto& state) { state.clearFilters(); });
}

// Asks for an unconfirmed run by passing false. The model does not call onChange here, since it
// has changed nothing itself.
void WorkspaceEnvBindingSheetModel::apply() {
    if (host_.apply) {
        host_.apply(false);
    }
}

// The single gate for changes that redraw the rows. With no state, or during a run, the change is
// silently dropped and onChange is not called. Otherwise the change comes first, so a listener
// that reads content from onChange sees the new state.
void WorkspaceEnvBindingSheetModel::edit(const std::function<void(WorkspaceEnvBindingWizardState&)>& change) {
    if (auto* state = host_.state(); state && !state->isApplying) {
        change(*state);
        if (onChange) {
            onChange(true);
        }
    }
}

} // namespace quorvel
