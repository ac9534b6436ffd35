/*
 * Turns parsed clipboard text into vault items and, for a workspace destination, into planned
 * edits of an env file and of the workspace's bindings. The text is parsed once, in the
 * constructor; from then on a candidate is known by its index in that parse, and selection, kind
 * overrides and save actions are keyed by it. Kind, name, folder and environment tags decide which
 * stored items a candidate matches, and the number of matches decides between create, update and
 * skip. Changes of workspace or tags therefore end in a rebuild of the candidates' defaults.
 * Storing saves the candidates one by one, then prepares the plans from what was saved, and the
 * plans wait for a separate apply step.
 */
#include "KeysteadUI/DeveloperControlCenter/Models/ClipboardSecretImportPanelModel.hpp"

#include "KeysteadUI/Kit/Models/FailureText.hpp"

#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"

#include "Platform/Log/Log.hpp"
#include "Platform/Text/Text.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>

namespace quorvel {

namespace {

namespace Clip = ClipboardSecretImport;
namespace Tags = VaultEnvironmentTags;

// A workspace plan's failure as the panel words it: the plan's own text, or
// for a failure of no known type what to do next, its words logged.
std::string workspacePlanFailureText(const std::exception_ptr& failure, const std::string& file) {
    static const platform::Log log("ClipboardImport");
    return failureTextForPerson(
        failure, "Could not update " + file + ". Check that it can be written, then try again.", log,
        "A workspace change for " + file);
}

// The set iterates in sorted order, so the vector comes out sorted by exact spelling and without
// repeats.
std::vector<std::string> members(const std::set<std::string>& tags) {
    return {tags.begin(), tags.end()};
}

// Order and exact repeats are lost here. The set compares spelling exactly, so "Dev" and "dev"
// would both survive; callers pass normalized tags.
std::set<std::string> asSet(const std::vector<std::string>& tags) {
    return {tags.begin(), tags.end()};
}

// The slash is part of the test: "Workspaces/app" matches, while "Workspaces" alone and
// "WorkspacesOld/app" do not. A path that cleaned to nothing gives false.
bool startsWithWorkspaces(const std::optional<std::string>& cleaned) {
    return cleaned && cleaned->starts_with("Workspaces/");
}

// Builds a separate object from the bytes, because the save functions hold their candidate by
// const reference and cannot move the secret out of it.
platform::SecretBytes secretBytes(const platform::SecretBytes& secret) {
    return platform::SecretBytes(secret.view());
}

// candidates() returns a reference, so the empty list it falls back on has to outlive the call; a
// local would dangle.
const std::vector<SecretTextImportCandidate>& noCandidates() {
    static const std::vector<SecretTextImportCandidate> none;
    return none;
}

} // namespace

// The parser reads inputs_, not the parameter, which has been moved from by then. Members are
// initialized in the order of their declaration, so inputs_ must stay declared ahead of
// parseResult_.
ClipboardSecretImportPanelModel::ClipboardSecretImportPanelModel(Inputs inputs,
                                                                 ClipboardSecretImportVault& vault,
                                                                 const platform::Clock& clock)
    : inputs_(std::move(inputs)), vault_(vault), clock_(clock),
      parseResult_(SecretTextImportParser::parse(inputs_.sourceText.view())) {
    // No destination is chosen from the projects' own files: the person
    // turns the workspace on and picks one.
    folderPath = inputs_.preferredFolderPath.value_or(std::string());
    // Everything starts selected because no stored items are known yet. loadExistingItems later
    // replaces this through refreshCandidateDefaults, which unticks duplicates.
    const auto& parsed = candidates();
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        selectedCandidateIndexes.insert(i);
    }
    // A lone note can be renamed, so the name field starts with the parsed name.
    // effectiveCandidate treats an unchanged name as no rename.
    if (parsed.size() == 1 && parsed.front().kind == SecretTextImportKind::secureNote) {
        providedSecretName = parsed.front().name;
    }
    saveToWorkspace = false;
    // 604800 seconds is 7 × 24 × 3600, one week from now. The date has no effect on a save until
    // hasExpiry is on.
    expiryDate = clock_.now() + std::chrono::seconds(604800);
}

// After a parse error this is an empty list, so loops over candidates do nothing, while the
// methods that use at(index) throw std::out_of_range.
const std::vector<SecretTextImportCandidate>& ClipboardSecretImportPanelModel::candidates() const {
    if (const auto* result = std::get_if<SecretTextImportResult>(&parseResult_)) {
        return result->candidates;
    }
    return noCandidates();
}

// Any error other than tooLarge is worded as an empty clipboard, so a new error value needs its
// own case here.
std::optional<std::string> ClipboardSecretImportPanelModel::parseMessage() const {
    if (const auto* error = std::get_if<SecretTextImportError>(&parseResult_)) {
        return *error == SecretTextImportError::tooLarge ? "Clipboard text is too large."
                                                         : "Clipboard is empty.";
    }
    return std::nullopt;
}

// Derived values.

const ClipboardSecretImportWorkspaceContext*
ClipboardSecretImportPanelModel::selectedWorkspaceContext() const {
    // The selection is stored as an identity and looked up again on each call. The result points
    // into inputs_.workspaceContexts and is null when nothing is selected or no context has that
    // identity.
    if (selectedWorkspaceRootPath) {
        for (const auto& context : inputs_.workspaceContexts) {
            if (context.identity() == *selectedWorkspaceRootPath) {
                return &context;
            }
        }
    }
    return nullptr;
}

// Both halves are needed. With the switch on but no workspace picked this is false, and canStore
// and store reject that state on their own. When it is true, callers dereference
// selectedWorkspaceContext() without a null test.
bool ClipboardSecretImportPanelModel::isWorkspaceDestination() const {
    return saveToWorkspace && selectedWorkspaceContext() != nullptr;
}

// Tags belong to workspace saves. For a plain destination the result is empty even while
// selectedEnvironmentTags still holds a choice, and matches() then compares with no tags as well.
std::vector<std::string> ClipboardSecretImportPanelModel::environmentTagsForSave() const {
    if (!isWorkspaceDestination()) {
        return {};
    }
    return Tags::normalized(members(selectedEnvironmentTags));
}

// The env file's own environments win over the active one. If ".env.dev" maps to {dev} while the
// active environment is "prod", the result is dev; if the file is unmapped or maps to an empty
// list, it is prod; with no active environment either, it is empty.
std::vector<std::string> ClipboardSecretImportPanelModel::defaultEnvironmentTags(
    const std::optional<std::string>& envFile, const ClipboardSecretImportWorkspaceContext& context) const {
    if (envFile) {
        if (const auto found = context.envFileEnvironments.find(*envFile);
            found != context.envFileEnvironments.end() && !found->second.empty()) {
            return Tags::normalized(found->second);
        }
    }
    if (context.activeEnvironment) {
        return Tags::normalized({*context.activeEnvironment});
    }
    return {};
}

// While patching is off the chosen file is ignored, not forgotten, so default tags then come from
// the active environment. With patching on and no file chosen, the workspace's first env file
// stands in.
std::optional<std::string> ClipboardSecretImportPanelModel::effectiveEnvFile() const {
    if (!isWorkspaceEnvPatchEnabled) {
        return std::nullopt;
    }
    if (selectedWorkspaceEnvFile) {
        return selectedWorkspaceEnvFile;
    }
    const auto* context = selectedWorkspaceContext();
    if (context != nullptr && !context->envFiles.empty()) {
        return context->envFiles.front();
    }
    return std::nullopt;
}

// A workspace destination offers folders built around that workspace's own path, a plain one the
// known folders outside "Workspaces/". The cleaned path is used just for that test; the folder is
// passed on as the vault spelled it.
ClipboardImportFolderOptions ClipboardSecretImportPanelModel::folderOptions() const {
    if (isWorkspaceDestination()) {
        return Clip::workspaceFolderOptions(knownFolders,
                                            Clip::cleanFolderPath(selectedWorkspaceContext()->folderPath));
    }
    std::vector<std::string> plain;
    for (const auto& folder : knownFolders) {
        if (!startsWithWorkspaces(Clip::cleanFolderPath(folder))) {
            plain.push_back(folder);
        }
    }
    return Clip::makeFolderOptions(plain);
}

// A path counts only if it is among the folders offered for the workspace. An empty result blocks
// canStore and makes store() ask for a workspace folder, so a leftover plain folder cannot become
// the target of a workspace save.
std::optional<std::string> ClipboardSecretImportPanelModel::resolvedWorkspaceFolderPath() const {
    if (!isWorkspaceDestination()) {
        return std::nullopt;
    }
    const auto cleaned = Clip::cleanFolderPath(folderPath);
    if (!cleaned) {
        return std::nullopt;
    }
    const auto options = Clip::workspaceFolderOptions(
        knownFolders, Clip::cleanFolderPath(selectedWorkspaceContext()->folderPath));
    if (std::find(options.paths.begin(), options.paths.end(), *cleaned) == options.paths.end()) {
        return std::nullopt;
    }
    return cleaned;
}

// The workspace's own folder comes first, then the first one offered. This looks at the selected
// workspace alone and does not ask whether saveToWorkspace is on.
std::optional<std::string> ClipboardSecretImportPanelModel::defaultWorkspaceFolderPath() const {
    const auto* context = selectedWorkspaceContext();
    if (context == nullptr) {
        return std::nullopt;
    }
    if (auto cleaned = Clip::cleanFolderPath(context->folderPath)) {
        return cleaned;
    }
    const auto options = Clip::workspaceFolderOptions(knownFolders, std::nullopt);
    if (!options.paths.empty()) {
        return options.paths.front();
    }
    return std::nullopt;
}

// Tells whether saving would put items into the workspace's own folder before the vault knows that
// folder. Both sides are cleaned before comparing, so a different raw spelling of a known folder
// does not count as new.
bool ClipboardSecretImportPanelModel::willCreateWorkspaceFolder() const {
    const auto* context = selectedWorkspaceContext();
    if (context == nullptr) {
        return false;
    }
    const auto workspaceFolder = Clip::cleanFolderPath(context->folderPath);
    // Two empty optionals compare equal, so without the first test a workspace with no usable
    // folder and an unresolved choice would pass as a match.
    if (!workspaceFolder || resolvedWorkspaceFolderPath() != workspaceFolder) {
        return false;
    }
    return std::none_of(knownFolders.begin(), knownFolders.end(), [&](const std::string& known) {
        return Clip::cleanFolderPath(known) == workspaceFolder;
    });
}

// Candidates.

std::vector<SecretTextImportCandidate> ClipboardSecretImportPanelModel::selectedCandidates() const {
    // Returns the candidates as parsed, without the typed name or kind. canStore and store rely on
    // this: requiresName is still set on an unnamed one, and they check providedName() beside it.
    std::vector<SecretTextImportCandidate> selected;
    const auto& parsed = candidates();
    for (const auto index : selectedCandidateIndexes) {
        // An index beyond the parse is dropped quietly here, unlike in effectiveCandidate, where
        // at() throws.
        if (index < parsed.size()) {
            selected.push_back(parsed[index]);
        }
    }
    return selected;
}

bool ClipboardSecretImportPanelModel::isSingleSecureNote() const {
    const auto& parsed = candidates();
    return parsed.size() == 1 && parsed.front().kind == SecretTextImportKind::secureNote;
}

// A name of blanks alone counts as not given, which is what makes canStore refuse an unnamed
// candidate.
std::optional<std::string> ClipboardSecretImportPanelModel::providedName() const {
    std::string name = platform::text::trimWhitespace(providedSecretName);
    return name.empty() ? std::nullopt : std::optional(std::move(name));
}

std::optional<std::string> ClipboardSecretImportPanelModel::providedUser() const {
    std::string name = platform::text::trimWhitespace(providedUsername);
    return name.empty() ? std::nullopt : std::optional(std::move(name));
}

// Three rules in order: an unnamed candidate takes the panel's kind, a note stays a note whatever
// override is stored, and the rest use their override or the parsed kind. All unnamed candidates
// share the one providedSecretKind.
SecretTextImportKind ClipboardSecretImportPanelModel::effectiveKind(std::size_t index) const {
    const auto& candidate = candidates().at(index);
    if (candidate.requiresName) {
        return providedSecretKind;
    }
    if (candidate.kind == SecretTextImportKind::secureNote) {
        return SecretTextImportKind::secureNote;
    }
    const auto found = secretKindOverridesByCandidateIndex.find(index);
    return found != secretKindOverridesByCandidateIndex.end() ? found->second : candidate.kind;
}

// For showing only: the placeholder for an unnamed secret comes from here, while
// effectiveCandidate keeps the parsed name when nothing was typed.
std::string ClipboardSecretImportPanelModel::displayName(std::size_t index) const {
    const auto& candidate = candidates().at(index);
    if (candidate.requiresName) {
        return providedName().value_or(std::string(Clip::unnamedSecret));
    }
    if (isSingleSecureNote()) {
        return providedName().value_or(candidate.name);
    }
    return candidate.name;
}

// Applies the typed name, typed user and chosen kind to a parsed candidate. Matching and saving
// both go through here, so what is compared with the vault is what will be stored. The parsed list
// itself is not altered.
SecretTextImportCandidate ClipboardSecretImportPanelModel::effectiveCandidate(std::size_t index) const {
    const auto& c = candidates().at(index);
    const auto name = providedName();
    if (c.requiresName && name) {
        // Only a password carries a user name. The typed one wins, then the parsed one, then the
        // item's name: name "github", no user typed or parsed, gives user "github".
        std::optional<std::string> username;
        if (providedSecretKind == SecretTextImportKind::password) {
            username = providedUser() ? providedUser() : (c.username ? c.username : name);
        }
        return {providedSecretKind, *name, username, c.secret.view(), false};
    }
    // An unnamed candidate for which no name was typed also arrives here and keeps its parsed
    // name, with the panel's kind.
    const auto kind = effectiveKind(index);
    if (kind == c.kind) {
        if (isSingleSecureNote() && name && *name != c.name) {
            return {c.kind, *name, c.username, c.secret.view(), false};
        }
        return c;
    }
    // Becoming a password requires a user, so API key "DB_TOKEN" with no parsed user turns into a
    // password whose user is "DB_TOKEN". A switch to another kind drops the user name.
    std::optional<std::string> username;
    if (kind == SecretTextImportKind::password) {
        username = c.username ? c.username : std::optional(c.name);
    }
    return {kind, c.name, username, c.secret.view(), false};
}

// Finds the stored items this candidate would duplicate: same key of kind, name and folder, and
// overlapping environments. It is worked out afresh on each call, so a rename, another kind,
// folder or tag shows at once. Before loadExistingItems has filled the index there is normally
// nothing to find.
std::vector<ClipboardSecretImportExistingItemIndex::Entry>
ClipboardSecretImportPanelModel::matches(std::size_t index) const {
    const auto candidate = effectiveCandidate(index);
    const auto key = ClipboardSecretImportExistingItemIndex::key(candidate.kind, candidate.name,
                                                                 Clip::cleanFolderPath(folderPath));
    const auto found = existingItemIndex.entriesByKey.find(key);
    std::vector<ClipboardSecretImportExistingItemIndex::Entry> result;
    if (found == existingItemIndex.entriesByKey.end()) {
        return result;
    }
    const auto tags = environmentTagsForSave();
    for (const auto& entry : found->second) {
        // Both sides are in normalized form: the stored tags were normalized when the index was
        // loaded, and environmentTagsForSave normalizes its own.
        if (Tags::overlaps(entry.environments, tags)) {
            result.push_back(entry);
        }
    }
    return result;
}

// The match count outranks the stored action. No match gives create, even if skip is stored; two
// or more give skip, since no single item could be updated. With exactly one match a stored
// updateExisting is honoured, and anything else, including create or no entry, gives skip.
ClipboardSecretImportSaveAction
ClipboardSecretImportPanelModel::effectiveSaveAction(std::size_t index) const {
    const auto n = matches(index).size();
    if (n > 1) {
        return ClipboardSecretImportSaveAction::skip;
    }
    if (n == 0) {
        return ClipboardSecretImportSaveAction::create;
    }
    const auto stored = saveActionsByCandidateIndex.find(index);
    return stored != saveActionsByCandidateIndex.end() &&
                   stored->second == ClipboardSecretImportSaveAction::updateExisting
               ? ClipboardSecretImportSaveAction::updateExisting
               : ClipboardSecretImportSaveAction::skip;
}

// Ticking a candidate with one match means updating that item. With two or more matches the tick
// is refused: the index is not inserted and the action becomes skip. With none, no action needs
// storing, because effectiveSaveAction answers create by itself.
void ClipboardSecretImportPanelModel::setCandidateSelected(std::size_t index, bool on) {
    const auto n = matches(index).size();
    if (on) {
        if (n >= 2) {
            saveActionsByCandidateIndex[index] = ClipboardSecretImportSaveAction::skip;
        } else {
            selectedCandidateIndexes.insert(index);
            if (n == 1) {
                saveActionsByCandidateIndex[index] = ClipboardSecretImportSaveAction::updateExisting;
            }
        }
    } else {
        selectedCandidateIndexes.erase(index);
        if (n >= 1) {
            saveActionsByCandidateIndex[index] = ClipboardSecretImportSaveAction::skip;
        }
    }
    changed();
}

// An override equal to the parsed kind is erased, so the map holds real differences alone. The
// selection stays as it is; effectiveSaveAction counts matches again under the new kind.
void ClipboardSecretImportPanelModel::setKindOverride(std::size_t index, SecretTextImportKind kind) {
    if (kind == candidates().at(index).kind) {
        secretKindOverridesByCandidateIndex.erase(index);
    } else {
        secretKindOverridesByCandidateIndex[index] = kind;
    }
    changed();
}

// Keeps selection and action in step, since store() needs both: an index must be selected and its
// action must not be skip. The stored action is still subject to the match count in
// effectiveSaveAction.
void ClipboardSecretImportPanelModel::setSaveAction(std::size_t index,
                                                    ClipboardSecretImportSaveAction action) {
    saveActionsByCandidateIndex[index] = action;
    if (action == ClipboardSecretImportSaveAction::skip) {
        selectedCandidateIndexes.erase(index);
    } else {
        selectedCandidateIndexes.insert(index);
    }
    changed();
}

std::string ClipboardSecretImportPanelModel::selectionCountText() const {
    return std::to_string(selectedCandidateIndexes.size()) + " of " + std::to_string(candidates().size()) +
           " selected";
}

// With match counts 0, 1 and 3 this selects the first two, stores updateExisting for the second
// and skip for the third. This differs from refreshCandidateDefaults, which leaves a single match
// unselected.
void ClipboardSecretImportPanelModel::selectAllCandidates() {
    const auto count = candidates().size();
    std::vector<std::size_t> counts(count);
    selectedCandidateIndexes.clear();
    for (std::size_t i = 0; i < count; ++i) {
        counts[i] = matches(i).size();
        if (counts[i] <= 1) {
            selectedCandidateIndexes.insert(i);
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (counts[i] >= 1) {
            saveActionsByCandidateIndex[i] = counts[i] == 1 ? ClipboardSecretImportSaveAction::updateExisting
                                                            : ClipboardSecretImportSaveAction::skip;
        }
    }
    changed();
}

// Candidates without a match keep their stored action, which effectiveSaveAction does not consult
// for them.
void ClipboardSecretImportPanelModel::clearCandidateSelection() {
    selectedCandidateIndexes.clear();
    for (std::size_t i = 0; i < candidates().size(); ++i) {
        if (!matches(i).empty()) {
            saveActionsByCandidateIndex[i] = ClipboardSecretImportSaveAction::skip;
        }
    }
    changed();
}

// Showing and switching.

void ClipboardSecretImportPanelModel::loadExistingItems() {
    // The order matters: known folders first, because the folder sync checks the path against
    // them; then the index and the folder, because the defaults are worked out from matches() and
    // that reads both.
    std::vector<ClipboardSecretImportExistingItemIndex::Entry> entries;
    try {
        entries = vault_.reloadExistingItems();
        // If this throws after the items were read, the entries are cleared too, and knownFolders
        // keeps its earlier value because it is assigned last.
        const auto folders = vault_.knownFolderPaths();
        std::vector<std::string> unique;
        for (const auto& folder : folders) {
            // Drops exact repeats and keeps the first. Folders that differ in case both stay, and
            // the stable sort leaves those with equal sort keys in the vault's order.
            if (std::find(unique.begin(), unique.end(), folder) == unique.end()) {
                unique.push_back(folder);
            }
        }
        std::stable_sort(unique.begin(), unique.end(), [](const std::string& a, const std::string& b) {
            return platform::text::localizedCaseInsensitiveSortKey(a) <
                   platform::text::localizedCaseInsensitiveSortKey(b);
        });
        knownFolders = std::move(unique);
    } catch (const std::exception&) {
        // An unreadable vault leaves nothing to duplicate; the store reports
        // its own failures.
        entries.clear();
    }
    // Has to happen before the index is built, so that stored tags are in the same form as the
    // tags they are compared with.
    for (auto& entry : entries) {
        entry.environments = Tags::normalized(entry.environments);
    }
    existingItemIndex = ClipboardSecretImportExistingItemIndex::make(entries);
    syncFolderWithDestination();
    refreshCandidateDefaults();
}

// Throws away manual ticks and actions and starts over: new items selected, duplicates unticked
// with skip, so replacing a stored item takes a deliberate choice. Typed names and kind overrides
// survive.
void ClipboardSecretImportPanelModel::refreshCandidateDefaults() {
    selectedCandidateIndexes.clear();
    saveActionsByCandidateIndex.clear();
    for (std::size_t i = 0; i < candidates().size(); ++i) {
        const bool duplicate = !matches(i).empty();
        if (!duplicate) {
            selectedCandidateIndexes.insert(i);
        }
        saveActionsByCandidateIndex[i] =
            duplicate ? ClipboardSecretImportSaveAction::skip : ClipboardSecretImportSaveAction::create;
    }
    changed();
}

// Makes folderPath fit the destination after the workspace, its switch or the known folders
// change. A path that still fits is kept; one that does not is replaced by an offered folder or
// emptied.
void ClipboardSecretImportPanelModel::syncFolderWithDestination() {
    const bool workspace = isWorkspaceDestination();
    // Naming a new folder is offered for plain destinations alone, so a move to a workspace ends
    // it.
    if (workspace && isCreatingNewFolder) {
        isCreatingNewFolder = false;
    }
    // While a folder is being named, folderPath holds unfinished text that must not be replaced.
    if (isCreatingNewFolder) {
        return;
    }
    const auto cleaned = Clip::cleanFolderPath(folderPath);
    if (cleaned && !workspace) {
        // Coming back from a workspace with "Workspaces/app" still chosen, the path moves to the
        // first plain folder, or to none if there is none.
        if (startsWithWorkspaces(cleaned)) {
            const auto options = folderOptions();
            folderPath = options.paths.empty() ? std::string() : options.paths.front();
        }
        changed();
        return;
    }
    if (cleaned && workspace) {
        const auto options = folderOptions();
        if (std::find(options.paths.begin(), options.paths.end(), *cleaned) != options.paths.end()) {
            // Returns without changed(); the callers notify by themselves afterwards.
            return;
        }
    }
    if (!cleaned && !workspace) {
        return;
    }
    // What remains is a workspace destination whose path is empty or not among those offered.
    folderPath = defaultWorkspaceFolderPath().value_or("");
    changed();
}

// Replaces the chosen tags, manual choices included, with the defaults for the env file in effect.
void ClipboardSecretImportPanelModel::syncEnvironmentTagsWithEnvFile() {
    const auto* context = selectedWorkspaceContext();
    if (!saveToWorkspace || context == nullptr) {
        return;
    }
    const auto tags = asSet(defaultEnvironmentTags(effectiveEnvFile(), *context));
    // Stopping when nothing differs protects the person's ticks, because refreshCandidateDefaults
    // would reset them.
    if (tags == selectedEnvironmentTags) {
        return;
    }
    selectedEnvironmentTags = tags;
    refreshCandidateDefaults();
}

void ClipboardSecretImportPanelModel::setSaveToWorkspace(bool on) {
    // With no workspace to choose from, the request is dropped and the switch stays off.
    if (on && inputs_.workspaceContexts.empty()) {
        return;
    }
    // Set before anything else, since isWorkspaceDestination reads it and the folder sync, tags
    // and matches all depend on that.
    saveToWorkspace = on;
    // The one workspace there is is the person's choice as they turn this
    // on; among several they pick one.
    if (on && !selectedWorkspaceContext() && inputs_.workspaceContexts.size() == 1) {
        // selectWorkspace does its own resets, folder sync and refresh, so nothing below is needed
        // after it.
        selectWorkspace(inputs_.workspaceContexts.front().identity());
        return;
    }
    syncFolderWithDestination();
    isCreatingNewEnvironment = false;
    newEnvironmentName.clear();
    customEnvironmentTags.clear();
    syncEnvironmentTagsWithEnvFile();
    // Called explicitly because the tag sync returns early when the switch is off or the tags are
    // unchanged, yet the destination, and so the matches, may have changed.
    refreshCandidateDefaults();
}

// The flag decides whether effectiveEnvFile yields a file, so the default tags can move between
// the file's environments and the active one.
void ClipboardSecretImportPanelModel::setWorkspaceEnvPatchEnabled(bool on) {
    isWorkspaceEnvPatchEnabled = on;
    syncFolderWithDestination();
    syncEnvironmentTagsWithEnvFile();
    changed();
}

// No tag sync is needed here: default tags depend on the patch flag and the env file, not on
// bindings.
void ClipboardSecretImportPanelModel::setWorkspaceEnvBindingEnabled(bool on) {
    isWorkspaceEnvBindingEnabled = on;
    syncFolderWithDestination();
    changed();
}

void ClipboardSecretImportPanelModel::selectWorkspaceEnvFile(const std::string& path) {
    selectedWorkspaceEnvFile = path;
    syncEnvironmentTagsWithEnvFile();
    changed();
}

// Clears what belonged to the previous workspace before taking values from the new one. An
// identity that matches no context still clears tags, env file and plans, but leaves folderPath to
// the sync below.
void ClipboardSecretImportPanelModel::selectWorkspace(const std::string& rootPath) {
    selectedWorkspaceRootPath = rootPath;
    const auto* context = selectedWorkspaceContext();
    isCreatingNewEnvironment = false;
    newEnvironmentName.clear();
    customEnvironmentTags.clear();
    selectedWorkspaceEnvFile = std::nullopt;
    selectedEnvironmentTags.clear();
    if (context != nullptr) {
        if (!context->envFiles.empty()) {
            selectedWorkspaceEnvFile = context->envFiles.front();
        }
        // Follows the rule of effectiveEnvFile: with patching off the file is passed as none, so
        // the active environment supplies the tags.
        selectedEnvironmentTags = asSet(defaultEnvironmentTags(
            isWorkspaceEnvPatchEnabled ? selectedWorkspaceEnvFile : std::nullopt, *context));
        // Taken over raw; syncFolderWithDestination then cleans it and falls back to an offered
        // folder if it does not fit.
        folderPath = context->folderPath;
    }
    // These plans were built from the former workspace's root, so applying one after the switch
    // would change the wrong workspace.
    workspaceEnvPatchPlan.reset();
    workspaceEnvPatchMessage.reset();
    workspaceEnvBindingPlan.reset();
    workspaceEnvBindingMessage.reset();
    syncFolderWithDestination();
    refreshCandidateDefaults();
}

// No path means the vault's top level, held as an empty string, which the menu shows as "None".
// Picking a folder also ends the naming of a new one.
void ClipboardSecretImportPanelModel::selectFolder(std::optional<std::string> path) {
    isCreatingNewFolder = false;
    folderPath = path.value_or("");
    changed();
}

// folderPath doubles as the text being typed, so it starts empty, and commitNewFolder reads the
// name from it.
void ClipboardSecretImportPanelModel::beginNewFolder() {
    isCreatingNewFolder = true;
    folderPath.clear();
    changed();
}

// Returns false and changes nothing when no folder is being named or the text cleans to nothing.
// On success it just selects the path; no vault call is made here.
bool ClipboardSecretImportPanelModel::commitNewFolder() {
    const auto cleaned = Clip::cleanFolderPath(folderPath);
    if (!isCreatingNewFolder || !cleaned) {
        return false;
    }
    selectFolder(*cleaned);
    return true;
}

// Environments.

std::string ClipboardSecretImportPanelModel::environmentMenuTitle() const {
    if (isCreatingNewEnvironment) {
        return "New environment…";
    }
    const auto tags = environmentTagsForSave();
    if (!tags.empty()) {
        return platform::text::joined(tags, ", ");
    }
    return "Default environment";
}

// The entries' actions capture this, so the menu must not be used after the model is gone.
MenuContent ClipboardSecretImportPanelModel::environmentMenuContent() {
    MenuContent menu;
    const bool naming = isCreatingNewEnvironment;
    menu.push_back(MenuEntry::button("Default environment",
                                     selectedEnvironmentTags.empty() && !naming ? "checkmark" : "shippingbox",
                                     [this] { selectDefaultEnvironment(); }));
    // Without a selected workspace just the custom tags are listed. The active environment may
    // repeat one of the available ones; normalizing the joined list takes care of that.
    std::vector<std::string> options;
    if (const auto* context = selectedWorkspaceContext()) {
        options = context->availableEnvironments;
        if (context->activeEnvironment) {
            options.push_back(*context->activeEnvironment);
        }
        options.push_back(std::string(Tags::allTag));
    }
    options.insert(options.end(), customEnvironmentTags.begin(), customEnvironmentTags.end());
    options = Tags::normalized(options);
    if (!options.empty()) {
        menu.push_back(MenuEntry::separator());
    }
    // The ticks follow the tags that would be saved, so for a plain destination no environment is
    // ticked.
    const auto chosen = environmentTagsForSave();
    for (const auto& option : options) {
        menu.push_back(
            MenuEntry::button(option, Tags::contains(option, chosen) && !naming ? "checkmark" : "shippingbox",
                              [this, option] { toggleEnvironment(option); }));
    }
    menu.push_back(MenuEntry::separator());
    menu.push_back(MenuEntry::button("New environment…", naming ? "checkmark" : "plus",
                                     [this] { beginNewEnvironment(); }));
    return menu;
}

void ClipboardSecretImportPanelModel::selectDefaultEnvironment() {
    isCreatingNewEnvironment = false;
    selectedEnvironmentTags.clear();
    refreshCandidateDefaults();
}

// The all tag and named environments exclude each other: from {dev}, toggling the all tag gives
// just that tag, and toggling dev afterwards gives {dev} again. Tags change the matches, so the
// candidates' defaults are rebuilt.
void ClipboardSecretImportPanelModel::toggleEnvironment(const std::string& name) {
    isCreatingNewEnvironment = false;
    if (Tags::contains(name, members(selectedEnvironmentTags))) {
        // Removes by the same test that found the tag; erase(name) would miss one held in another
        // spelling.
        std::erase_if(selectedEnvironmentTags,
                      [&](const std::string& tag) { return Tags::contains(tag, {name}); });
    } else if (platform::text::caseFold(name) == platform::text::caseFold(Tags::allTag)) {
        selectedEnvironmentTags = {std::string(Tags::allTag)};
    } else {
        std::erase_if(selectedEnvironmentTags, [](const std::string& tag) {
            return platform::text::caseFold(tag) == platform::text::caseFold(Tags::allTag);
        });
        selectedEnvironmentTags.insert(name);
    }
    refreshCandidateDefaults();
}

void ClipboardSecretImportPanelModel::beginNewEnvironment() {
    isCreatingNewEnvironment = true;
    newEnvironmentName.clear();
    changed();
}

// A name that normalizes to nothing returns false and leaves naming open. On success the new tag
// replaces the selection and joins the custom ones, so the menu keeps offering it. store() passes
// refresh as false, because rebuilding the defaults would discard the person's ticks and update
// choices right before they are saved.
bool ClipboardSecretImportPanelModel::commitNewEnvironment(bool refresh) {
    const auto tags = Tags::normalized({newEnvironmentName});
    if (tags.empty()) {
        return false;
    }
    const auto& tag = tags.front();
    std::vector<std::string> custom = {tag};
    custom.insert(custom.end(), customEnvironmentTags.begin(), customEnvironmentTags.end());
    customEnvironmentTags = Tags::normalized(custom);
    isCreatingNewEnvironment = false;
    newEnvironmentName.clear();
    selectedEnvironmentTags = {tag};
    if (refresh) {
        refreshCandidateDefaults();
    } else {
        changed();
    }
    return true;
}

// Folder menu.

std::string ClipboardSecretImportPanelModel::folderMenuTitle() const {
    // The path "Team/Api" is shown as "Team / Api". In a workspace, a path that is not among those
    // offered falls through to the prompt at the end instead of being shown as chosen.
    if (isCreatingNewFolder) {
        return "New folder…";
    }
    const auto options = folderOptions();
    const bool workspace = isWorkspaceDestination();
    if (const auto folder = Clip::cleanFolderPath(folderPath)) {
        if (!workspace ||
            std::find(options.paths.begin(), options.paths.end(), *folder) != options.paths.end()) {
            std::vector<std::string> parts;
            for (const auto piece : platform::text::components(*folder, '/')) {
                parts.emplace_back(piece);
            }
            return platform::text::joined(parts, " / ");
        }
    } else if (!workspace) {
        return "None";
    }
    return options.paths.empty() ? "No workspace folders" : "Choose workspace folder";
}

// Builds one level of the tree and calls itself for the levels below; no parent means the top.
// With "a" and "a/b", "a" becomes a submenu holding "This folder" and "b".
MenuContent ClipboardSecretImportPanelModel::folderMenuItems(const ClipboardImportFolderOptions& options,
                                                             const std::optional<std::string>& parent,
                                                             const std::optional<std::string>& selected) {
    MenuContent entries;
    for (const auto& child : Clip::childFolderPaths(parent, options.menuPaths)) {
        const bool hasChildren = !Clip::childFolderPaths(child, options.menuPaths).empty();
        const bool chosen = selected == child;
        if (hasChildren) {
            MenuContent content;
            // A parent can appear in menuPaths merely to lead to its children. "This folder" is
            // added just when the parent is itself a folder that may be chosen.
            if (std::find(options.paths.begin(), options.paths.end(), child) != options.paths.end()) {
                content.push_back(MenuEntry::button("This folder", chosen ? "checkmark" : "folder",
                                                    [this, child] { selectFolder(child); }));
            }
            auto nested = folderMenuItems(options, child, selected);
            content.insert(content.end(), nested.begin(), nested.end());
            entries.push_back(
                MenuEntry::submenu(Clip::folderDisplayName(child), "folder", std::move(content)));
        } else {
            entries.push_back(MenuEntry::button(Clip::folderDisplayName(child),
                                                chosen ? "checkmark" : "folder",
                                                [this, child] { selectFolder(child); }));
        }
    }
    return entries;
}

MenuContent ClipboardSecretImportPanelModel::folderMenuContent() {
    MenuContent menu;
    const auto options = folderOptions();
    // Known up front so that the separator is not left hanging when no folders follow it.
    const bool hasTop = !Clip::childFolderPaths(std::nullopt, options.menuPaths).empty();
    if (!isWorkspaceDestination()) {
        menu.push_back(MenuEntry::button("None",
                                         !isCreatingNewFolder && folderPath.empty() ? "checkmark" : "folder",
                                         [this] { selectFolder(std::nullopt); }));
        menu.push_back(MenuEntry::button("New folder…",
                                         isCreatingNewFolder ? "checkmark" : "folder.badge.plus",
                                         [this] { beginNewFolder(); }));
        if (hasTop) {
            menu.push_back(MenuEntry::separator());
        }
    }
    if (hasTop) {
        // While a new folder is being named the path is unfinished text, so no folder is passed as
        // selected and none is ticked.
        const auto items = folderMenuItems(
            options, std::nullopt, isCreatingNewFolder ? std::nullopt : Clip::cleanFolderPath(folderPath));
        menu.insert(menu.end(), items.begin(), items.end());
    }
    return menu;
}

// Footer and store.

bool ClipboardSecretImportPanelModel::canStore() const {
    // Mirrors most of store()'s checks. Two cases pass here and are reported by store(): an empty
    // new environment name, and a selection whose candidates all resolve to skip.
    if (isSaving || selectedCandidateIndexes.empty()) {
        return false;
    }
    const auto selected = selectedCandidates();
    const bool needsName =
        std::any_of(selected.begin(), selected.end(), [](const auto& c) { return c.requiresName; });
    if (needsName && !providedName()) {
        return false;
    }
    if (saveToWorkspace && !selectedWorkspaceContext()) {
        return false;
    }
    return !(isWorkspaceDestination() && !resolvedWorkspaceFolderPath());
}

// Saves the selected candidates independently of each other, then publishes the results and
// prepares the workspace plans. The checks come first, so a refused store leaves the earlier
// results in place and writes nothing to the vault.
void ClipboardSecretImportPanelModel::store() {
    if (isSaving) {
        return;
    }
    isSaving = true;
    errorMessage.reset();
    // Every early exit after isSaving is set goes through this, because leaving the flag on would
    // block all later attempts.
    auto report = [this](std::string text) {
        errorMessage = std::move(text);
        isSaving = false;
        changed();
    };
    // The typed tag has to be in the selection before the loop, since matching and the saved
    // items' tags both read it.
    if (isCreatingNewEnvironment && !commitNewEnvironment(false)) {
        return report("Enter an environment name.");
    }
    const auto selected = selectedCandidates();
    if (std::any_of(selected.begin(), selected.end(), [](const auto& c) { return c.requiresName; }) &&
        !providedName()) {
        return report("Enter a secret name.");
    }
    if (saveToWorkspace && !selectedWorkspaceContext()) {
        return report("Choose a workspace.");
    }
    const bool workspace = isWorkspaceDestination();
    if (workspace && !resolvedWorkspaceFolderPath()) {
        return report("Choose a workspace folder.");
    }
    // The resolved path is the cleaned folderPath, so either way this is the folder matches() used
    // to decide the actions.
    const auto folder = workspace ? resolvedWorkspaceFolderPath() : Clip::cleanFolderPath(folderPath);
    std::vector<ClipboardSecretImportSavedReference> saved;
    std::vector<ClipboardSecretImportSaveFailure> failed;
    for (std::size_t i = 0; i < candidates().size(); ++i) {
        if (!selectedCandidateIndexes.contains(i)) {
            continue;
        }
        const auto candidate = effectiveCandidate(i);
        const auto action = effectiveSaveAction(i);
        // Skipped candidates land in neither list, which is how the check after the loop
        // recognizes that there was nothing to do.
        if (action == ClipboardSecretImportSaveAction::skip) {
            continue;
        }
        try {
            // Filled in by saveCandidate: the tags the item really carries, and the stored name,
            // which is set only when an existing item was updated.
            std::vector<std::string> environments;
            std::optional<std::string> storedName;
            saveCandidate(candidate, folder, action, environments, storedName);
            // An updated item keeps its own spelling; the reference names it
            // so, since the resolver prefers an exact name.
            saved.push_back({candidate.name.empty() ? std::string(Clip::unnamedSecret) : candidate.name,
                             Clip::referenceURI(candidate.kind, storedName.value_or(candidate.name), folder),
                             Tags::normalized(environments)});
        } catch (...) {
            // One failure does not stop the rest, and items saved before it stay in the vault;
            // nothing is rolled back.
            failed.push_back(
                {platform::Uuid::random(), candidate.name, vaultFailureText(std::current_exception())});
        }
    }
    if (saved.empty() && failed.empty()) {
        return report("Select at least one new item or choose Update existing for duplicate items.");
    }
    savedReferences = std::move(saved);
    failedSaves = std::move(failed);
    // Not called when all saves failed, so a caller acting on clearClipboard does not do so while
    // nothing has been stored.
    if (!savedReferences.empty() && inputs_.onSaved) {
        inputs_.onSaved(clearClipboard);
    }
    // Both plans are built from savedReferences, so that has to be assigned first.
    prepareWorkspaceEnvPatch();
    prepareWorkspaceEnvBindings();
    isSaving = false;
    changed();
}

namespace {

// The stored item of an index entry; none when it left the vault since the
// index was loaded.
template <class Read>
auto readListed(Read read) -> std::optional<decltype(read())> {
    // Any std::exception from the read counts as a missing item; updateExisting then returns false
    // and saveCandidate adds a new item. Other exceptions pass through to store()'s catch.
    try {
        return read();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

// Reads the stored item, changes the fields the import supplies and writes it back. False means it
// could not be read and nothing was written. A failing write throws and is recorded by store() as
// a failed save.
bool ClipboardSecretImportPanelModel::updateExisting(const SecretTextImportCandidate& candidate,
                                                     const platform::Uuid& id,
                                                     const std::optional<std::string>& folder,
                                                     std::vector<std::string>& environments) {
    const auto now = clock_.now();
    // Creation date, favourite mark and environments stay as stored. The item's own tags are
    // handed back, not the panel's, so the reference describes what the vault holds.
    auto common = [&](VaultItemCommon& item) {
        item.folderPath = folder;
        item.modifiedAt = now;
        // The panel can switch CLI access on, never off.
        item.isCliEnabled = enableCLI || item.isCliEnabled;
        environments = item.environments;
    };
    switch (candidate.kind) {
    case SecretTextImportKind::apiKey: {
        auto item = readListed([&] { return vault_.items().apiKey(id); });
        if (!item) {
            return false;
        }
        item->key = secretBytes(candidate.secret);
        common(item->common);
        // An expiry can be set or replaced by an import but not removed: with hasExpiry off the
        // stored date stays.
        if (hasExpiry) {
            item->expiresAt = expiryDate;
        }
        vault_.items().updateAPIKey(*item);
        return true;
    }
    case SecretTextImportKind::password: {
        auto item = readListed([&] { return vault_.items().password(id); });
        if (!item) {
            return false;
        }
        item->password = secretBytes(candidate.secret);
        // Without a user name in the candidate, the stored one is kept.
        if (candidate.username) {
            item->username = *candidate.username;
        }
        common(item->common);
        if (hasExpiry) {
            item->expiresAt = expiryDate;
        }
        vault_.items().updatePassword(*item);
        return true;
    }
    case SecretTextImportKind::secureNote: {
        auto item = readListed([&] { return vault_.items().note(id); });
        if (!item) {
            return false;
        }
        // Notes take no expiry, so hasExpiry has no effect in this branch.
        item->content = secretBytes(candidate.secret);
        common(item->common);
        vault_.items().updateNote(*item);
        return true;
    }
    }
    return false;
}

void ClipboardSecretImportPanelModel::saveCandidate(const SecretTextImportCandidate& candidate,
                                                    const std::optional<std::string>& folder,
                                                    ClipboardSecretImportSaveAction action,
                                                    std::vector<std::string>& environments,
                                                    std::optional<std::string>& storedName) {
    const auto now = clock_.now();
    const std::optional<platform::Date> expiry = hasExpiry ? std::optional(expiryDate) : std::nullopt;
    // The action says update but not which item, so the entry is looked up again by the same key
    // and tag overlap as in matches(). Unless exactly one is found and can still be read, the code
    // goes on to add a new item.
    if (action == ClipboardSecretImportSaveAction::updateExisting) {
        const auto key = ClipboardSecretImportExistingItemIndex::key(candidate.kind, candidate.name, folder);
        std::vector<ClipboardSecretImportExistingItemIndex::Entry> found;
        if (const auto list = existingItemIndex.entriesByKey.find(key);
            list != existingItemIndex.entriesByKey.end()) {
            for (const auto& entry : list->second) {
                if (Tags::overlaps(entry.environments, environmentTagsForSave())) {
                    found.push_back(entry);
                }
            }
        }
        if (found.size() == 1 && updateExisting(candidate, found.front().itemID, folder, environments)) {
            // Lets the reference use the vault's spelling, which may differ from the candidate's.
            storedName = found.front().name;
            return;
        }
    }
    VaultItemCommon common{.folderPath = folder,
                           .createdAt = now,
                           .modifiedAt = clock_.now(),
                           .isFavorite = false,
                           .isCliEnabled = enableCLI,
                           .isScraped = false,
                           .scrapeMachineName = std::nullopt,
                           .scrapeMachineId = std::nullopt,
                           .environments = environmentTagsForSave()};
    // A new item carries the panel's tags, and store() puts these into its reference.
    environments = environmentTagsForSave();
    switch (candidate.kind) {
    case SecretTextImportKind::apiKey:
        vault_.items().addAPIKey(APIKeyItem(platform::Uuid::random(), {.name = candidate.name,
                                                                       .key = secretBytes(candidate.secret),
                                                                       .website = std::nullopt,
                                                                       .notes = std::nullopt,
                                                                       .expiresAt = expiry,
                                                                       .autoDestroyOnExpiry = false,
                                                                       .common = common}));
        return;
    case SecretTextImportKind::password:
        // A password without a user name is stored with the item's name as its user, the same
        // fallback effectiveCandidate uses.
        vault_.items().addPassword(
            PasswordItem(platform::Uuid::random(), {.name = candidate.name,
                                                    .username = candidate.username.value_or(candidate.name),
                                                    .password = secretBytes(candidate.secret),
                                                    .website = std::nullopt,
                                                    .notes = std::nullopt,
                                                    .expiresAt = expiry,
                                                    .autoDestroyOnExpiry = false,
                                                    .common = common}));
        return;
    case SecretTextImportKind::secureNote:
        vault_.items().addNote(SecureNoteItem(
            platform::Uuid::random(),
            {.title = candidate.name, .content = secretBytes(candidate.secret), .common = common}));
        return;
    }
}

void ClipboardSecretImportPanelModel::prepareWorkspaceEnvPatch() {
    // Cleared before any early return, so a plan from an earlier store cannot be applied to this
    // one's results.
    workspaceEnvPatchPlan.reset();
    workspaceEnvPatchMessage.reset();
    if (!saveToWorkspace || !isWorkspaceEnvPatchEnabled) {
        return;
    }
    const auto* context = selectedWorkspaceContext();
    if (context == nullptr) {
        return;
    }
    std::optional<std::string> envFile = selectedWorkspaceEnvFile;
    if (!envFile && !context->envFiles.empty()) {
        envFile = context->envFiles.front();
    }
    if (!envFile || savedReferences.empty()) {
        return;
    }
    // Offers the names of the items saved just now; a set, so two items of one name appear once.
    std::set<std::string> names;
    for (const auto& reference : savedReferences) {
        names.insert(reference.name);
    }
    try {
        auto plan = ClipboardWorkspaceEnvPatchPlan::make(context->root, *envFile, savedReferences, names);
        // A plan that would change nothing is not kept, and the person gets a message instead of
        // an apply step.
        if (plan.replacements.empty()) {
            workspaceEnvPatchMessage = "No matching KEY=value rows were found in " + *envFile + ".";
        } else {
            workspaceEnvPatchPlan = std::move(plan);
        }
    } catch (...) {
        workspaceEnvPatchMessage = workspacePlanFailureText(std::current_exception(), *envFile);
    }
}

void ClipboardSecretImportPanelModel::prepareWorkspaceEnvBindings() {
    // Cleared first for the same reason as the env patch: no plan may outlast the store it was
    // made for.
    workspaceEnvBindingPlan.reset();
    workspaceEnvBindingMessage.reset();
    if (!saveToWorkspace || !isWorkspaceEnvBindingEnabled) {
        return;
    }
    const auto* context = selectedWorkspaceContext();
    if (context == nullptr || savedReferences.empty()) {
        return;
    }
    try {
        auto plan = ClipboardWorkspaceEnvBindingPlan::make(context->root, savedReferences);
        if (plan.bindings.empty()) {
            workspaceEnvBindingMessage = "No saved item names are valid environment variable names.";
        } else {
            workspaceEnvBindingPlan = std::move(plan);
        }
    } catch (...) {
        workspaceEnvBindingMessage =
            workspacePlanFailureText(std::current_exception(), ".quorvel/workspace.json");
    }
}

// A success drops the plan, so a second call does nothing. A failure keeps it, so the person can
// try again once the file can be written.
void ClipboardSecretImportPanelModel::applyWorkspaceEnvPatch() {
    if (!workspaceEnvPatchPlan) {
        return;
    }
    try {
        workspaceEnvPatchPlan->apply();
        workspaceEnvPatchMessage = "Updated " + workspaceEnvPatchPlan->envFileRelativePath + ".";
        // Must follow the message, which reads the file's path out of the plan.
        workspaceEnvPatchPlan.reset();
    } catch (...) {
        workspaceEnvPatchMessage =
            workspacePlanFailureText(std::current_exception(), workspaceEnvPatchPlan->envFileRelativePath);
    }
    changed();
}

// Works like the env patch: the plan goes after a success and stays after a failure for another
// try.
void ClipboardSecretImportPanelModel::applyWorkspaceEnvBindings() {
    if (!workspaceEnvBindingPlan) {
        return;
    }
    try {
        workspaceEnvBindingPlan->apply();
        workspaceEnvBindingMessage = "Updated .quorvel/workspace.json.";
        workspaceEnvBindingPlan.reset();
    } catch (...) {
        workspaceEnvBindingMessage =
            workspacePlanFailureText(std::current_exception(), ".quorvel/workspace.json");
    }
    changed();
}

// Gives one NAME=uri line per saved item, the form of an env file's rows.
void ClipboardSecretImportPanelModel::copyAllReferences() {
    std::vector<std::string> lines;
    for (const auto& reference : savedReferences) {
        lines.push_back(reference.name + "=" + reference.uri);
    }
    if (inputs_.copyText) {
        inputs_.copyText(platform::text::joined(lines, "\n"));
    }
}

void ClipboardSecretImportPanelModel::copyReferenceURI(const ClipboardSecretImportSavedReference& reference) {
    if (inputs_.copyText) {
        inputs_.copyText(reference.uri);
    }
}

void ClipboardSecretImportPanelModel::cancel() {
    if (inputs_.onCancel) {
        inputs_.onCancel();
    }
}

// Counts successful saves alone: one gives "Stored 1 item in Quorvel", two give "2 items", and
// none gives the first title even when failures are listed.
std::string ClipboardSecretImportPanelModel::resultTitle() const {
    if (savedReferences.empty()) {
        return "No items were stored";
    }
    const auto count = savedReferences.size();
    return "Stored " + std::to_string(count) + " item" + (count == 1 ? "" : "s") + " in Quorvel";
}

} // namespace quorvel
