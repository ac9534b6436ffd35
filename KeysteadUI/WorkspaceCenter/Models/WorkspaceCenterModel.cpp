/*
 * Holds the state behind a list of workspaces and turns it into cards, detail panels and menus.
 * New data enters through refreshWorkspaces, whose callback passes a snapshot to applySnapshot;
 * lists() then patches or rebuilds a cached ordered list and its searched version, and the reading
 * methods share that cache. cards() describes the first visibleWorkspaceCount_ entries and reuses
 * a kept description while its fingerprint still matches. Clicks come back as a root path with an
 * action ID through performCardAction, or as a typed action through performDetailAction. Stored
 * defaults, launching and copying go through callbacks in services_, and state changes are
 * announced through changed() once the new state is in place.
 */
#include "KeysteadUI/WorkspaceCenter/Models/WorkspaceCenterModel.hpp"
#include "KeysteadUI/WorkspaceCenter/Models/WorkspaceCenterRoots.hpp"

#include "Platform/Text/Text.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <set>
#include <span>
#include <utility>

namespace quorvel {

namespace {

constexpr std::string_view pseudoRootPrefix = "quorvel://workspace-folder/";

// Drops empty pieces, so leading, trailing and doubled slashes vanish: "/a//b/" gives "a" and "b",
// while "" and "/" give an empty list.
std::vector<std::string> splitPath(std::string_view path) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // The bound includes path.size() because start lands there after a trailing slash. substr
    // accepts that position and yields an empty piece, find reports no further slash, and the loop
    // leaves through the break.
    while (start <= path.size()) {
        const auto end = path.find('/', start);
        const auto piece =
            path.substr(start, end == std::string_view::npos ? path.size() - start : end - start);
        if (!piece.empty()) {
            pieces.emplace_back(piece);
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return pieces;
}

std::string trimmedCopy(std::string_view text) {
    return std::string(platform::text::trimWhitespace(text));
}

// The separator goes in once out holds text, so an empty first piece would get none after it. The
// callers here pass pieces that are not empty.
std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (const auto& piece : pieces) {
        if (!out.empty()) {
            out += separator;
        }
        out += piece;
    }
    return out;
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Level 1 first, then ready, then not linked here.
int attentionRank(int level) {
    // Any level other than 0 and 1 gets the last rank, so cards at levels 0, 2 and 1 sort as 1, 0,
    // 2.
    return level == 1 ? 0 : level == 0 ? 1 : 2;
}

// Unknown levels share the last branch, as they do in levelSymbol and attentionRank. A new level
// has to be added to all three, or its colour, symbol and place in the list will disagree.
ColorToken levelColor(int level) {
    return level == 0 ? ColorToken::success : level == 1 ? ColorToken::warning : ColorToken::info;
}

std::string_view levelSymbol(int level) {
    return level == 0   ? "checkmark.circle.fill"
           : level == 1 ? "exclamationmark.triangle.fill"
                        : "icloud.and.arrow.down";
}

} // namespace

namespace workspace_center {

// Works on the text alone and asks the file system nothing, so symbolic links stay unresolved. The
// result starts with "/" and has no trailing slash unless it is the root itself: "/a/./b/../c/"
// becomes "/a/c", "a" becomes "/a" and "" becomes "/". Applying it twice changes nothing, so
// callers may pass a path that is already standardised.
std::string standardisedRoot(std::string_view root) {
    if (root.starts_with(pseudoRootPrefix)) {
        return std::string(root);
    }
    std::vector<std::string> kept;
    for (auto& piece : splitPath(root)) {
        if (piece == ".") {
            continue;
        }
        if (piece == "..") {
            // At the top there is nothing left to drop, so "/../a" becomes "/a".
            if (!kept.empty()) {
                kept.pop_back();
            }
            continue;
        }
        kept.push_back(std::move(piece));
    }
    return "/" + joined(kept, "/");
}

// A path with no pieces comes back unchanged, so "/" stays "/" and "" stays "".
std::string lastComponent(std::string_view path) {
    const auto pieces = splitPath(path);
    return pieces.empty() ? std::string(path) : pieces.back();
}

} // namespace workspace_center

using workspace_center::defaultEnvironment;
using workspace_center::standardisedRoot;

bool WorkspaceCardContent::isPseudoRoot() const {
    return rootPath.starts_with(pseudoRootPrefix);
}

// Trims whitespace around each piece and drops the blank ones, so " Workspaces / api /" becomes
// "Workspaces/api". The result has no leading slash, unlike a standardised root.
// revealWorkspaceFolder runs both sides of its comparison through this, so differences in spacing
// and slashes don't prevent a match.
std::string cleanWorkspaceFolderPath(std::string_view path) {
    std::vector<std::string> kept;
    for (const auto& piece : splitPath(path)) {
        auto clean = trimmedCopy(piece);
        if (!clean.empty()) {
            kept.push_back(std::move(clean));
        }
    }
    return joined(kept, "/");
}

std::string workspaceFolderDisplayName(std::string_view path) {
    const auto pieces = splitPath(path);
    return pieces.empty() ? std::string(path) : pieces.back();
}

// Puts the title, the error, the hint and the setup advice on lines of their own. A blank error is
// left out together with its line break, so no gap appears under the title; the hint's line is
// added whatever it holds.
std::string workspaceConfigWriteFailureMessage(std::string_view title, std::string_view error,
                                               std::string_view hint) {
    std::string text(title);
    const auto described = trimmedCopy(error);
    if (!described.empty()) {
        text += "\n" + described;
    }
    return text + "\n" + std::string(hint) +
           "\nIf Quorvel setup looks stale, open Settings > General > Setup & Guide.";
}

// The singular form is for exactly 1; a count of 0 reads "0 synced workspaces are hidden".
std::string hiddenSyncedWorkspacesText(std::int64_t count) {
    return count == 1 ? std::string("1 synced workspace is hidden on this computer.")
                      : std::to_string(count) + " synced workspaces are hidden on this computer.";
}

const std::vector<WorkspaceGuideSection>& workspaceGuideSections() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers that hold on to it.
    static const std::vector<WorkspaceGuideSection> sections{
        {"Project and vault folder", "A workspace links a project folder on this computer to a vault folder, "
                                     "Workspaces/<name>, which syncs to "
                                     "your other devices. A workspace set up on another device shows Not "
                                     "linked here until you choose Link "
                                     "project."},
        {"Secrets stay in the vault",
         "Setup moves secret values from your .env files into the vault and leaves quorvel:// references in "
         "their place. .quorvel/workspace.json lists the project's secrets and settings, never their values, "
         "and "
         "is safe to commit."},
        {"Secrets load when a command runs",
         "quorvel workspace run -- <command> fills in the references for that command only. Agents opened "
         "from "
         "Open → Agent tools start without secrets and ask Quorvel for access."},
        {"Environments",
         "Tag vault items with an environment, such as Production, then choose it from the workspace's "
         "environment menu. Items tagged for another environment are not loaded."},
        {"Agent rules", "Setup can add rule files that tell coding agents to get secrets through Quorvel "
                        "instead of reading them "
                        "from files."},
    };
    return sections;
}

// Proposes the last piece of the source as the new name: "Clients/acme" suggests "acme".
// projectRoot is not set here, and canConvert stays false until it has a value.
WorkspaceFolderConversion WorkspaceFolderConversion::forSource(const std::string& source) {
    WorkspaceFolderConversion conversion;
    conversion.source = source;
    conversion.workspaceName = workspaceFolderDisplayName(source);
    return conversion;
}

// Trims the name just as canConvert does, so the preview shows no stray spaces from the text
// field.
std::string WorkspaceFolderConversion::destinationPreview() const {
    return "To: Workspaces/" + trimmedCopy(workspaceName);
}

// A name made of spaces counts as no name, because it is trimmed before the test.
bool WorkspaceFolderConversion::canConvert() const {
    return projectRoot.has_value() && !trimmedCopy(workspaceName).empty();
}

WorkspaceCenterModel::WorkspaceCenterModel(WorkspaceCenterServices services)
    : services_(std::move(services)) {}

// MARK: defaults

std::string WorkspaceCenterModel::defaultText(std::string_view key, std::string_view fallback) const {
    // The fallback applies when there is no reader or the reader has no value. A stored empty text
    // is a value and is returned as it is.
    if (services_.readDefault) {
        if (auto value = services_.readDefault(std::string(key))) {
            return *value;
        }
    }
    return std::string(fallback);
}

// Decoded from the stored text at each call, so a change written elsewhere shows at the next read.
// Without a decoder nothing is pinned. rowDefaults reads this once for a whole pass so that it
// isn't decoded again for each card.
std::vector<std::string> WorkspaceCenterModel::pinnedRoots() const {
    return services_.decodePathList ? services_.decodePathList(defaultText(pinnedRootsKey, "[]"))
                                    : std::vector<std::string>{};
}

std::vector<std::string> WorkspaceCenterModel::hiddenFolders() const {
    return services_.decodePathList ? services_.decodePathList(defaultText(hiddenFoldersKey, "[]"))
                                    : std::vector<std::string>{};
}

std::string WorkspaceCenterModel::preferredTerminal() const {
    return defaultText(preferredTerminalKey, "auto");
}

// A stored value that no longer matches an entry in agentTools is replaced by "claudeCode", so a
// tool that was removed cannot stay the default. The same happens when agentTools is empty, so the
// result isn't proof that the tool is in the list.
std::string WorkspaceCenterModel::preferredAgenticTool() const {
    const auto raw = defaultText(preferredAgenticToolKey, "claudeCode");
    const bool known = std::any_of(services_.agentTools.begin(), services_.agentTools.end(),
                                   [&](const auto& tool) { return tool.rawValue == raw; });
    return known ? raw : std::string("claudeCode");
}

// Compares the text exactly, so the path has to be spelled as it was when it was pinned.
bool WorkspaceCenterModel::isPinned(const std::string& rootPath) const {
    return contains(pinnedRoots(), rootPath);
}

// MARK: the list

const WorkspaceCenterModel::Lists& WorkspaceCenterModel::lists() const {
    // The stored texts themselves are compared, not their decoded lists. That is how a pin or a
    // hidden folder written by someone else is noticed without any call to this model, and it
    // spares the decoding while nothing has changed.
    auto pinned = defaultText(pinnedRootsKey, "[]");
    auto hidden = defaultText(hiddenFoldersKey, "[]");
    // These are all the inputs that orderedWorkspaceSummaries and filteredBySearch read, apart
    // from cards changed in place. A new input to either method has to be compared here too, or
    // the lists go stale. summariesVersion_ stands in for comparing the cards one by one.
    const bool same = lists_ && lists_->summariesVersion == summariesVersion_ &&
                      lists_->selectedRoot == selectedRoot_ && lists_->pinnedRoots == pinned &&
                      lists_->hiddenFolders == hidden && lists_->search == workspaceListSearch_ &&
                      lists_->recentRoots == recentRoots_ && lists_->selectedSummary == selectedSummary_;
    // When the inputs are the same, cards changed in place are written into the existing lists. If
    // patchLists refuses, even halfway through, the rebuild below reads summaries_ afresh and
    // takes in those changes as well.
    if (same && (changedInPlace_.empty() || patchLists())) {
        changedInPlace_.clear();
        return *lists_;
    }
    changedInPlace_.clear();
    // The build number and the patch counts form the stamps that listStamp hands out, so they move
    // together. A card patched twice in build 3 has the stamp {3, 2}; after a rebuild it has {4,
    // 0}. Clearing the counts without raising the number would let an old stamp match a different
    // card.
    ++listsMade_;
    listPatches_.clear();
    auto visible = std::make_shared<std::vector<WorkspaceCardContent>>(orderedWorkspaceSummaries());
    // Without a search both pointers share one vector, which saves a copy of the cards. patchLists
    // relies on comparing these pointers to tell the two cases apart.
    auto filtered = workspaceListSearch_.empty() ? visible
                                                 : std::make_shared<std::vector<WorkspaceCardContent>>(
                                                       filteredBySearch(*visible, workspaceListSearch_));
    lists_ = Lists{summariesVersion_,    selectedSummary_,   selectedRoot_,
                   recentRoots_,         std::move(pinned),  std::move(hidden),
                   workspaceListSearch_, std::move(visible), std::move(filtered)};
    return *lists_;
}

// Overwrites changed cards inside the cached lists without sorting or searching again. This holds
// because applySnapshot puts a root in changedInPlace_ when its path, name, folder and attention
// level are unchanged, and order and search depend on no other field of the card. Returning false
// asks lists() for a full rebuild.
bool WorkspaceCenterModel::patchLists() const {
    // Only lists that nothing else holds change where they are.
    const bool shared = lists_->visible.use_count() > (lists_->filtered == lists_->visible ? 2 : 1) ||
                        (lists_->filtered != lists_->visible && lists_->filtered.use_count() > 1);
    // When filtered and visible are one vector the cache itself accounts for two uses, so a third
    // means that someone else is reading it; when they are separate, the limit is one each.
    // Writing under another holder would change cards it is still looking at.
    if (shared) {
        return false;
    }
    for (const auto& root : changedInPlace_) {
        // The selected card is its own copy, not the list's.
        if (selectedSummary_ && selectedSummary_->rootPath == root) {
            // A changed selectedSummary_ already fails the comparison in lists() and leads to a
            // rebuild, so skipping it here loses nothing.
            continue;
        }
        const auto current = std::find_if(summaries_.begin(), summaries_.end(),
                                          [&](const auto& summary) { return summary.rootPath == root; });
        if (current == summaries_.end()) {
            return false;
        }
        // Makes the card's stamp differ from the one kept with its description, so cards()
        // compares the card in full instead of trusting the kept one.
        ++listPatches_[root];
        // A card that matched the search still matches, since the searched fields did not change;
        // it can be replaced where it stands in both lists. With a shared vector one pass does it,
        // hence the break.
        for (auto* list : {lists_->visible.get(), lists_->filtered.get()}) {
            for (auto& shown : *list) {
                if (shown.rootPath == root) {
                    shown = *current;
                }
            }
            if (lists_->filtered == lists_->visible) {
                break;
            }
        }
    }
    return true;
}

const std::vector<WorkspaceCardContent>& WorkspaceCenterModel::visibleWorkspaceSummaries() const {
    return *lists().visible;
}

// Gathers pointers to the cards, works out each card's rank once, sorts the small rank records and
// copies the cards at the end. The pointers lead into summaries_ and selectedSummary_, so neither
// may change while this runs.
std::vector<WorkspaceCardContent> WorkspaceCenterModel::orderedWorkspaceSummaries() const {
    const auto hidden = hiddenFolders();
    std::vector<const WorkspaceCardContent*> listed;
    // The selected card comes from its own copy, which need not be in summaries_. It is added
    // before the hidden folders are looked at, so hiding doesn't remove it, and the card with the
    // same root in summaries_ is skipped below to avoid a duplicate.
    if (selectedSummary_) {
        listed.push_back(&*selectedSummary_);
    }
    for (const auto& summary : summaries_) {
        // Hiding applies to pseudo roots alone. A folder still named in the hidden list shows up
        // again once its workspace has a real root.
        if (summary.isPseudoRoot() && contains(hidden, summary.folder)) {
            continue;
        }
        if (selectedSummary_ && summary.rootPath == selectedSummary_->rootPath) {
            continue;
        }
        // A selected root with no summary is represented by selectedFolderPanelRoot, so a card for
        // the same root is left out of the list.
        if (!selectedSummary_ && selectedRoot_ && summary.rootPath == standardisedRoot(*selectedRoot_)) {
            continue;
        }
        listed.push_back(&summary);
    }
    // Each card's place in every rule, found once: the cards are sorted by
    // these, and copied once, in order.
    const auto pinned = pinnedRoots();
    const std::set<std::string> pinnedSet(pinned.begin(), pinned.end());
    std::map<std::string, std::size_t> recency;
    for (std::size_t i = 0; i < recentRoots_.size(); ++i) {
        // try_emplace keeps the first position of a repeated root: {a, b, a} gives a = 0 and b =
        // 1.
        recency.try_emplace(recentRoots_[i], i);
    }
    struct Ranked {
        const WorkspaceCardContent* card;
        bool selected;
        bool pinned;
        int attention;
        std::size_t recency;
    };
    std::vector<Ranked> ranked;
    for (const auto* card : listed) {
        const auto recent = recency.find(card->rootPath);
        // A root missing from the recent ones gets recentRoots_.size(), one past the last real
        // position. With three recent roots they hold 0 to 2, and the others share 3 and sort
        // after them.
        ranked.push_back({card, selectedSummary_ && card->rootPath == selectedSummary_->rootPath,
                          pinnedSet.contains(card->rootPath), attentionRank(card->attentionLevel),
                          recent == recency.end() ? recentRoots_.size() : recent->second});
    }
    // A rule decides when the ones before it tie: selected, pinned, attention, recency, then name.
    // A pinned card at level 0 therefore stands above an unpinned one at level 1, although its
    // attention rank is worse. Full ties keep the order in which the cards were gathered.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& lhs, const Ranked& rhs) {
        if (lhs.selected != rhs.selected) {
            return lhs.selected;
        }
        if (lhs.pinned != rhs.pinned) {
            return lhs.pinned;
        }
        if (lhs.attention != rhs.attention) {
            return lhs.attention < rhs.attention;
        }
        if (lhs.recency != rhs.recency) {
            return lhs.recency < rhs.recency;
        }
        return platform::text::localizedStandardCompare(lhs.card->name, rhs.card->name) < 0;
    });
    std::vector<WorkspaceCardContent> list;
    list.reserve(ranked.size());
    for (const auto& each : ranked) {
        list.push_back(*each.card);
    }
    return list;
}

// Keeps the order of the given list, so the result needs no sorting. A search of spaces counts as
// no search here and returns the whole list, although lists() has by then made a separate vector
// for it.
std::vector<WorkspaceCardContent>
WorkspaceCenterModel::filteredBySearch(const std::vector<WorkspaceCardContent>& list,
                                       std::string_view search) {
    const auto query = trimmedCopy(search);
    if (query.empty()) {
        return list;
    }
    std::vector<WorkspaceCardContent> kept;
    for (const auto& summary : list) {
        using platform::text::localizedCaseInsensitiveContains;
        if (localizedCaseInsensitiveContains(summary.name, query) ||
            localizedCaseInsensitiveContains(summary.folder, query) ||
            localizedCaseInsensitiveContains(summary.rootPath, query)) {
            kept.push_back(summary);
        }
    }
    return kept;
}

const std::vector<WorkspaceCardContent>& WorkspaceCenterModel::filteredWorkspaces() const {
    return *lists().filtered;
}

// Copies the first page or pages out of the cache, so the result survives a rebuild. A negative
// count is raised to 0 before the cast; cast directly, -1 would become a huge unsigned number and
// show the full list. With 25 matches and a count of 10, the first 10 are returned.
std::vector<WorkspaceCardContent> WorkspaceCenterModel::shownWorkspaces() const {
    const auto& filtered = filteredWorkspaces();
    const auto shown = std::min(filtered.size(),
                                static_cast<std::size_t>(std::max<std::int64_t>(visibleWorkspaceCount_, 0)));
    return {filtered.begin(), filtered.begin() + static_cast<std::ptrdiff_t>(shown)};
}

// Counts cards, not entries of the stored list, so a hidden folder whose workspace no longer
// exists is not counted.
std::int64_t WorkspaceCenterModel::hiddenSyncedWorkspaceCount() const {
    const auto hidden = hiddenFolders();
    return std::count_if(summaries_.begin(), summaries_.end(), [&](const auto& summary) {
        return summary.isPseudoRoot() && contains(hidden, summary.folder);
    });
}

// The summary takes precedence over selectedRoot_, and its path is returned as it stands; a bare
// selected root is standardised first.
std::optional<std::string> WorkspaceCenterModel::selectedWorkspacePath() const {
    if (selectedSummary_) {
        return selectedSummary_->rootPath;
    }
    if (selectedRoot_) {
        return standardisedRoot(*selectedRoot_);
    }
    return std::nullopt;
}

// Has a value just when a root is selected and no summary was found for it.
std::optional<std::string> WorkspaceCenterModel::selectedFolderPanelRoot() const {
    if (selectedSummary_ || !selectedRoot_) {
        return std::nullopt;
    }
    return standardisedRoot(*selectedRoot_);
}

// An empty list is not enough: a search, a selected root or a hidden workspace each give the
// screen something else to show.
bool WorkspaceCenterModel::showsEmptyState() const {
    return visibleWorkspaceSummaries().empty() && workspaceListSearch_.empty() && !selectedWorkspacePath() &&
           hiddenSyncedWorkspaceCount() == 0;
}

// Counts the list before searching, so typing doesn't make the field disappear as matches drop.
// Any search text keeps the field in place even on a short list, which leaves the user a way to
// clear it.
bool WorkspaceCenterModel::showsSearchField() const {
    return visibleWorkspaceSummaries().size() > static_cast<std::size_t>(pageSize) ||
           !workspaceListSearch_.empty();
}

// Absent once the count reaches the number of matches. With 25 matches, a count of 10 gives
// "Showing 10 of 25" and a count of 25 gives nothing.
std::optional<std::string> WorkspaceCenterModel::pagingText() const {
    const auto total = static_cast<std::int64_t>(filteredWorkspaces().size());
    if (visibleWorkspaceCount_ >= total) {
        return std::nullopt;
    }
    return "Showing " + std::to_string(std::min(total, std::max<std::int64_t>(visibleWorkspaceCount_, 0))) +
           " of " + std::to_string(total);
}

// With no search the filtered list equals the visible one, so one of the two tests returns early.
// The message is therefore reached with search text in place, and its quotes are not empty.
std::optional<std::string> WorkspaceCenterModel::noMatchText() const {
    if (visibleWorkspaceSummaries().empty() && workspaceListSearch_.empty()) {
        return std::nullopt;
    }
    if (!filteredWorkspaces().empty()) {
        return std::nullopt;
    }
    return "No workspaces match “" + workspaceListSearch_ + "”";
}

bool WorkspaceCenterModel::hasLiveAgentAccess() const {
    return std::any_of(agentStatuses_.begin(), agentStatuses_.end(),
                       [](const auto& entry) { return entry.second.activeGrantCount > 0; });
}

// Goes back to the first page, since a count raised for the old search says nothing about the new
// one. changed() comes last because a listener may read the model straight away.
void WorkspaceCenterModel::setWorkspaceListSearch(const std::string& text) {
    workspaceListSearch_ = text;
    visibleWorkspaceCount_ = pageSize;
    changed();
}

void WorkspaceCenterModel::clearWorkspaceSearch() {
    setWorkspaceListSearch({});
}

// Adds a page but stops at the number of matches. If a page is 10 and there are 25 matches, the
// count goes 10, 20, 25.
void WorkspaceCenterModel::showMoreWorkspaces() {
    const auto total = static_cast<std::int64_t>(filteredWorkspaces().size());
    visibleWorkspaceCount_ = std::min(std::max<std::int64_t>(visibleWorkspaceCount_, 0) + pageSize, total);
    changed();
}

// Stores the number of matches at this moment; workspaces that arrive later can go beyond it and
// bring the paging text back.
void WorkspaceCenterModel::showAllWorkspaces() {
    visibleWorkspaceCount_ = static_cast<std::int64_t>(filteredWorkspaces().size());
    changed();
}

// Replaces the whole stored list, so all hidden folders return together. The cache needs no reset,
// because lists() compares the stored text at the next read.
void WorkspaceCenterModel::showHiddenSyncedWorkspaces() {
    if (services_.writeDefault) {
        services_.writeDefault(std::string(hiddenFoldersKey), "[]");
    }
    changed();
}

// MARK: cards

const WorkspaceCardContent* WorkspaceCenterModel::summaryFor(const std::string& rootPath) const {
    // The selected copy is asked first because its root may be missing from summaries_. The
    // pointer leads into the model's own state and holds until the next snapshot or selection
    // change, so a caller that goes on to change the model has to copy the card first, as
    // performCardAction does.
    if (selectedSummary_ && selectedSummary_->rootPath == rootPath) {
        return &*selectedSummary_;
    }
    const auto found = std::find_if(summaries_.begin(), summaries_.end(),
                                    [&](const auto& summary) { return summary.rootPath == rootPath; });
    return found == summaries_.end() ? nullptr : &*found;
}

// An empty panel root doesn't equal any path, so with no panel open this is the same as
// summaryFor.
const WorkspaceCardContent* WorkspaceCenterModel::launchSummary(const std::string& rootPath) const {
    // A known root without a project file may still be listed under the
    // panel's folder; the panel launches without it all the same.
    if (selectedFolderPanelRoot() == standardisedRoot(rootPath)) {
        return nullptr;
    }
    return summaryFor(rootPath);
}

// A choice made by the user wins and stays when the level changes later. Without one, the details
// start open for a card whose level is not 0.
bool WorkspaceCenterModel::isProjectDetailsExpanded(const WorkspaceCardContent& summary) const {
    const auto found = projectDetailsExpanded_.find(summary.rootPath);
    return found != projectDetailsExpanded_.end() ? found->second : summary.attentionLevel != 0;
}

WorkspaceAgentContent WorkspaceCenterModel::agenticStatus(const WorkspaceCardContent& summary) const {
    const auto found = agentStatuses_.find(summary.rootPath);
    return found == agentStatuses_.end() ? WorkspaceAgentContent{} : found->second;
}

// cardStatuses_ is keyed by standardised roots, so the path is brought to that form before the
// lookup. The early return saves that work for each card of a pass when no card has a status.
std::optional<WorkspaceCardStatusContent>
WorkspaceCenterModel::cardStatus(const std::string& rootPath) const {
    if (cardStatuses_.empty()) {
        return std::nullopt;
    }
    const auto found = cardStatuses_.find(standardisedRoot(rootPath));
    return found == cardStatuses_.end() ? std::nullopt : std::optional(found->second);
}

// The complete fingerprint, card included. cards() uses rowFingerprintBesideSummary instead and
// copies the card in when it has to describe it again.
WorkspaceRowFingerprint
WorkspaceCenterModel::workspaceRowFingerprint(const WorkspaceCardContent& summary) const {
    auto fingerprint = rowFingerprintBesideSummary(summary, rowDefaults());
    fingerprint.summary = summary;
    return fingerprint;
}

// Values that are the same for all rows, read once per pass. The names are filled in afterwards
// because they are derived from the two raw values already placed in the struct.
WorkspaceCenterModel::RowDefaults WorkspaceCenterModel::rowDefaults() const {
    RowDefaults defaults{pinnedRoots(), preferredTerminal(), preferredAgenticTool(), {}};
    defaults.launchNames = launchNames(defaults.terminalRawValue, defaults.agenticToolRawValue);
    return defaults;
}

// Collects what a row shows besides the card itself, and leaves fingerprint.summary empty for the
// caller to fill. State that describeCard starts to use has to be copied here as well, or cards()
// will go on returning the old description after it changes. Fields without an entry for this root
// keep their defaults.
WorkspaceRowFingerprint WorkspaceCenterModel::rowFingerprintBesideSummary(const WorkspaceCardContent& summary,
                                                                          const RowDefaults& defaults) const {
    const auto& root = summary.rootPath;
    WorkspaceRowFingerprint fingerprint;
    fingerprint.isExpanded = expandedRoot_ == root;
    fingerprint.isProjectDetailsExpanded = isProjectDetailsExpanded(summary);
    // presentOpenActions stores a standardised root, so this comparison needs the same form; the
    // other two popovers store the path as it was given.
    fingerprint.isOpenActionsPresented = openActionsRoot_ && *openActionsRoot_ == standardisedRoot(root);
    fingerprint.isEnvironmentActionsPresented = environmentRoot_ == root;
    fingerprint.isOverflowActionsPresented = overflowRoot_ == root;
    if (const auto found = visibleEntryCounts_.find(root); found != visibleEntryCounts_.end()) {
        fingerprint.environmentVisibleEntryCount = found->second;
    }
    if (const auto found = environmentFilters_.find(root); found != environmentFilters_.end()) {
        fingerprint.environmentFilter = found->second;
    }
    if (const auto found = environmentSearches_.find(root); found != environmentSearches_.end()) {
        fingerprint.environmentSearch = found->second;
    }
    if (const auto found = visibleBindingCounts_.find(root); found != visibleBindingCounts_.end()) {
        fingerprint.envBindingVisibleCount = found->second;
    }
    fingerprint.isPinned = contains(defaults.pinnedRoots, root);
    fingerprint.guardAutoTabsEnabled = summary.guardAutoTabsEnabled;
    fingerprint.agenticStatus = agenticStatus(summary);
    // Link errors are keyed by the workspace's folder, not by its root path.
    if (const auto found = linkErrors_.find(summary.folder); found != linkErrors_.end()) {
        fingerprint.linkError = found->second;
    }
    fingerprint.cardStatus = cardStatus(root);
    fingerprint.preferredTerminalRawValue = defaults.terminalRawValue;
    fingerprint.preferredAgenticToolRawValue = defaults.agenticToolRawValue;
    fingerprint.launchNames = defaults.launchNames;
    return fingerprint;
}

std::string WorkspaceCenterModel::launchNames() const {
    return launchNames(preferredTerminal(), preferredAgenticTool());
}

std::string WorkspaceCenterModel::defaultsAccessibilityValue() const {
    const auto [terminal, tool] = launchNamePair(preferredTerminal(), preferredAgenticTool());
    return "Default terminal " + terminal + ", default agent tool " + tool;
}

std::string WorkspaceCenterModel::launchNames(const std::string& terminalRawValue,
                                              const std::string& toolRawValue) const {
    const auto [terminal, tool] = launchNamePair(terminalRawValue, toolRawValue);
    return terminal + ", " + tool;
}

// The stored terminal value first goes through launchTerminal, so the name is that of the terminal
// the service resolves it to. A terminal without an entry is shown by its raw value, while an
// unknown tool is shown as "Claude Code".
std::pair<std::string, std::string>
WorkspaceCenterModel::launchNamePair(const std::string& terminalRawValue,
                                     const std::string& toolRawValue) const {
    const auto nameOf = [](const std::vector<WorkspaceLaunchChoice>& choices, const std::string& raw,
                           const std::string& fallback) {
        const auto found = std::find_if(choices.begin(), choices.end(),
                                        [&](const auto& choice) { return choice.rawValue == raw; });
        return found == choices.end() ? fallback : found->name;
    };
    const auto terminal =
        services_.launchTerminal ? services_.launchTerminal(terminalRawValue) : terminalRawValue;
    return {nameOf(services_.terminals, terminal, terminal),
            nameOf(services_.agentTools, toolRawValue, "Claude Code")};
}

// Builds the card from the fingerprint and fixed texts, with no look at the model. That is what
// lets cards() reuse a description when the fingerprint is equal; reading other state here would
// break that. Badges, actions and banners appear in the order they are added.
CardDescription WorkspaceCenterModel::describeCard(const WorkspaceRowFingerprint& fingerprint) {
    const auto& s = fingerprint.summary;
    CardDescription card;
    card.id = s.rootPath;
    card.symbol = std::string(levelSymbol(s.attentionLevel));
    card.symbolColor = levelColor(s.attentionLevel);
    card.title = s.name;
    card.subtitle = s.statusLine;
    card.accessibilityLabel = "Workspace " + s.name;
    // The row's surface and its buttons are the Workspace Center's outlined
    // ones.
    card.outlined = true;
    // Built ahead because it has two possible places: in the header of a closed card, or at the
    // front of the actions of an open one.
    CardAction linkAction{"link", "Link project", false,
                          "Link this synced workspace to a local project folder on this computer",
                          "Link workspace to a local project"};
    linkAction.symbol = "link";
    linkAction.surface = CardAction::Surface::standard;
    // The status and Pinned stand on the name's line, after the name.
    card.badges.push_back({.text = s.statusTitle,
                           .color = levelColor(s.attentionLevel),
                           .accessibilityLabel = "Workspace status " + s.statusTitle,
                           .followsTitle = true});
    if (fingerprint.isPinned) {
        card.badges.push_back({.text = "Pinned",
                               .color = ColorToken::brand,
                               .accessibilityLabel = "Pinned workspace " + s.name,
                               .symbol = "pin.fill",
                               .followsTitle = true});
    }
    if (fingerprint.agenticStatus.activeGrantCount >= 1) {
        card.badges.push_back({fingerprint.agenticStatus.statusBadge, ColorToken::info,
                               "Agentic workspace status: " + fingerprint.agenticStatus.capabilitySummary,
                               "sparkles.rectangle.stack"});
    }
    // The active environment is shown even if it is missing from the available ones. With choices
    // but none active, the button shows the default environment's name.
    if (!s.availableEnvironments.empty() || s.activeEnvironment) {
        const auto environment = s.activeEnvironment.value_or(std::string(defaultEnvironment));
        CardAction environmentAction{"environment", environment, false,
                                     "Activate one environment for this workspace",
                                     "Active workspace environment: " + environment};
        environmentAction.symbol = "shippingbox";
        environmentAction.surface = CardAction::Surface::standard;
        card.actions.push_back(std::move(environmentAction));
    }
    // A workspace without a project link gets neither Open nor More actions. Its link button
    // stands in the header while the card is closed, and moves to the expanded section when it
    // opens, so it doesn't appear twice.
    if (s.isProjectLinkMissing) {
        if (!fingerprint.isExpanded) {
            card.actions.push_back(linkAction);
        }
    } else {
        // Read with the launchers it uses: the default terminal and agent tool.
        CardAction open{"open", "Open", false, {}, "Open workspace: " + fingerprint.launchNames};
        open.surface = CardAction::Surface::standard;
        card.actions.push_back(std::move(open));
        CardAction more{"more", "More actions", false, "More actions for " + s.name,
                        "More actions for " + s.name};
        more.symbol = "ellipsis";
        more.iconOnly = true;
        more.surface = CardAction::Surface::standard;
        card.actions.push_back(std::move(more));
    }
    const auto details = fingerprint.isExpanded ? "Hide workspace details" : "Show workspace details";
    CardAction detailsAction{"details", fingerprint.isExpanded ? "Hide details" : "Show details", false,
                             details, details};
    detailsAction.symbol = fingerprint.isExpanded ? "chevron.up" : "chevron.down";
    // An icon button: its title is read out and shown as help.
    detailsAction.iconOnly = true;
    detailsAction.surface = CardAction::Surface::standard;
    card.actions.push_back(std::move(detailsAction));
    // The controls above stand in the header, open or closed.
    for (auto& action : card.actions) {
        action.inHeader = true;
    }
    // The status line stays; what went wrong or what a run reported stands
    // under the header, closed or open.
    if (fingerprint.linkError) {
        card.banners.push_back(
            {*fingerprint.linkError, "exclamationmark.triangle.fill", ColorToken::destructive});
    }
    if (fingerprint.cardStatus) {
        const bool failure = fingerprint.cardStatus->isFailure;
        card.banners.push_back({fingerprint.cardStatus->message,
                                failure ? "exclamationmark.triangle.fill" : "checkmark.circle",
                                failure ? ColorToken::destructive : ColorToken::textSecondary,
                                "dismissStatus", "Dismiss", failure ? "Dismiss error" : "Dismiss message"});
        // The button carries its ID and help text; when it is pressed, performCardAction looks the
        // command up again in the card's current status.
        if (fingerprint.cardStatus->nextCommand) {
            // The command shows only in the button's help, never on the
            // card; the button stands on the hint's line.
            CardAction copy{"copyNext", "Copy command", false, *fingerprint.cardStatus->nextCommand};
            copy.symbol = "doc.on.doc";
            copy.borderless = true;
            CardBanner hint{"Next: run project commands with quorvel workspace run -- <command>", "",
                            ColorToken::textSecondary};
            hint.action = std::move(copy);
            card.banners.push_back(std::move(hint));
        }
    }
    // A closed card ends here, with its banners but without the divider and the embedded details.
    if (!fingerprint.isExpanded) {
        return card;
    }

    // The expanded section, under a line in the level's colour: the actions
    // row, the checks, project details, the effective environment and the
    // secret bindings.
    card.openSectionDivider = levelColor(s.attentionLevel);
    if (s.isProjectLinkMissing) {
        linkAction.surface = CardAction::Surface::prominent;
        // Goes in front of the header actions so that it leads the expanded section. It is added
        // after the header loop and therefore keeps its place there.
        card.actions.insert(card.actions.begin(), linkAction);
        // Offered for pseudo roots alone, matching orderedWorkspaceSummaries, which leaves out no
        // other kind of hidden card.
        if (s.isPseudoRoot()) {
            CardAction hide{"hide", "Hide on this computer", false,
                            "Hide this synced workspace here. Its vault folder and items stay as they are.",
                            "Hide " + s.name + " on this computer"};
            hide.symbol = "eye.slash";
            hide.surface = CardAction::Surface::standard;
            card.actions.push_back(std::move(hide));
        }
    } else if (!s.isSetupMissing) {
        // A switch for a workspace that is both linked and set up. Pressing it sends "autoGuard",
        // and performCardAction asks for the opposite of the card's current value.
        CardAction guard{"autoGuard", "Auto-guard new tabs", false,
                         "New terminal tabs in this project start guarded, with the Quorvel banner and tool "
                         "shims. Also decides whether Open → Terminal launches guarded or plain.",
                         std::string("Auto-guard new tabs: ") +
                             (fingerprint.guardAutoTabsEnabled ? "Enabled" : "Disabled")};
        guard.symbol = "terminal";
        guard.switchOn = fingerprint.guardAutoTabsEnabled;
        guard.leading = true;
        // Drawn as the card's panels are.
        guard.panel = ColorToken::controlFill;
        card.actions.push_back(std::move(guard));
    }
    // The checks, project details, effective environment and secret
    // bindings are the panels of cardDetails, which the screen places in the
    // card.
    card.hasEmbeddedDetails = true;
    // The details button in the header is the card's one disclosure: the
    // list draws no chevron of its own beside it.
    card.detailsAlwaysShown = true;
    // The actions row (the link or the auto-guard switch) comes first.
    // The guidance steps are the checks panel's links, not buttons here.
    card.actionsLeadDetails = true;
    return card;
}

// Identifies the state of one card in the cached lists: which build it belongs to and how often it
// was patched since. Two equal stamps for a root mean that its card in the lists has not changed
// between them.
WorkspaceCenterModel::ListStamp WorkspaceCenterModel::listStamp(const std::string& rootPath) const {
    const auto found = listPatches_.find(rootPath);
    return {listsMade_, found == listPatches_.end() ? 0 : found->second};
}

// Walks the shown cards and takes a description from the last pass where nothing relevant changed,
// making a new one otherwise. The descriptions to keep are moved to a fresh map as the walk goes
// on.
std::vector<CardDescription> WorkspaceCenterModel::cards() {
    std::vector<CardDescription> cards;
    std::map<std::string, Described> kept;
    // Held: a description never reorders the list, but the list outlives it.
    const auto filtered = lists().filtered;
    const auto shown = std::min(filtered->size(),
                                static_cast<std::size_t>(std::max<std::int64_t>(visibleWorkspaceCount_, 0)));
    const auto defaults = rowDefaults();
    for (std::size_t i = 0; i < shown; ++i) {
        const auto& summary = (*filtered)[i];
        auto fingerprint = rowFingerprintBesideSummary(summary, defaults);
        const auto stamp = listStamp(summary.rootPath);
        const auto found = described_.find(summary.rootPath);
        if (found != described_.end()) {
            // Compared without a copy of the card: the kept one's summary
            // is taken out and given back. The lists' card it was found
            // equal to, unchanged since, needs no comparison.
            auto& described = found->second;
            WorkspaceCardContent held;
            // The new fingerprint has an empty summary, so the kept one is emptied too before the
            // two are compared. The second swap must happen whatever the outcome, or the kept
            // description would lose its card.
            std::swap(held, described.fingerprint.summary);
            // The cheap comparison comes first. An equal stamp then settles the matter; with a
            // differing stamp, after a rebuild for example, the cards are compared field by field.
            const bool same =
                described.fingerprint == fingerprint && (described.stamp == stamp || held == summary);
            std::swap(held, described.fingerprint.summary);
            if (same) {
                // Records the current stamp, so the next pass can skip the full comparison that
                // may just have been made.
                described.stamp = stamp;
                cards.push_back(described.card);
                // Moves the map node across without copying the card or the fingerprint. The
                // description was added to the result on the line before, while the entry was
                // still in its old place.
                kept.insert(described_.extract(found));
                continue;
            }
        }
        fingerprint.summary = summary;
        ++describedCount_;
        auto card = describeCard(fingerprint);
        cards.push_back(card);
        kept.emplace(summary.rootPath, Described{std::move(fingerprint), std::move(card), stamp});
    }
    // Entries left behind in the old map belong to cards no longer shown and are dropped here, so
    // the cache doesn't outgrow the shown cards.
    described_ = std::move(kept);
    return cards;
}

// Receives the IDs set in describeCard as well as the prefixed ones sent by the menus and by
// performDetailAction. A root without a card and an ID that matches no branch both do nothing, so
// a late click on a card that has gone is harmless.
void WorkspaceCenterModel::performCardAction(const std::string& rootPath, const std::string& actionID) {
    const auto* summary = summaryFor(rootPath);
    if (summary == nullptr) {
        return;
    }
    // A copy, because the actions below change the model, and the pointer from summaryFor could
    // then lead to a replaced card.
    const WorkspaceCardContent s = *summary;
    if (actionID == "details") {
        toggleWorkspaceExpansion(rootPath);
    } else if (actionID == "open") {
        presentOpenActions(rootPath);
    } else if (actionID == "more") {
        presentOverflowActions(rootPath);
    } else if (actionID == "environment") {
        presentEnvironmentActions(rootPath);
    } else if (actionID == "link") {
        // A pseudo root names no local directory, so just the folder is passed on; a real root
        // goes along with its folder.
        if (s.isPseudoRoot()) {
            chooseWorkspaceFolder(s.folder, false);
        } else {
            linkImportedWorkspace(s.folder, s.rootPath);
        }
    } else if (actionID == "hide") {
        hideSyncedWorkspace(rootPath);
    } else if (actionID == "autoGuard") {
        setAutoGuard(rootPath, !s.guardAutoTabsEnabled);
    } else if (actionID == "projectDetails") {
        toggleProjectDetails(rootPath);
    } else if (actionID == "dismissStatus") {
        // Uses the standardised key, as cardStatus does when it reads.
        cardStatuses_.erase(standardisedRoot(rootPath));
        changed();
    } else if (actionID == "copyNext") {
        // The status is looked up at the time of the click; if it has gone or has no command,
        // nothing happens.
        if (const auto status = cardStatus(rootPath); status && status->nextCommand) {
            if (services_.copyText) {
                services_.copyText(*status->nextCommand);
            }
            setStatusMessage("Copied. Paste it in Terminal, then add your project command.");
        }
    } else if (actionID.starts_with("removeBinding:")) {
        overflowRoot_.reset();
        const auto index = actionID.substr(std::string_view("removeBinding:").size());
        // Compares the index as text instead of parsing it, so "removeBinding:x" or an index past
        // the end matches nothing and throws nothing. "removeBinding:1" finds the second binding.
        // Nothing is removed at this point: the card and the binding are copied into
        // pendingEnvBindingRemoval.
        for (std::size_t k = 0; k < s.envBindings.size(); ++k) {
            if (std::to_string(k) == index) {
                pendingEnvBindingRemoval = WorkspacePendingEnvBindingRemoval{s, s.envBindings[k]};
                changed();
            }
        }
    } else if (actionID.starts_with("step:")) {
        overflowRoot_.reset();
        // The 5 is the length of "step:", so "step:sync" passes "sync" on. If there is no wizard,
        // or it returns false, the user gets the matching command to run instead.
        if (services_.openWizard &&
            services_.openWizard(s.rootPath, actionID.substr(5), wizardReport(), wizardApplied())) {
            changed();
            return;
        }
        setStatusMessage("Run quorvel workspace " + actionID.substr(5) + " in " + s.rootPath +
                         " to continue; the setup wizard is not part of this screen yet.");
    }
}

// There is one expandedRoot_ for the whole list, so opening a second card closes the first.
void WorkspaceCenterModel::toggleWorkspaceExpansion(const std::string& rootPath) {
    if (expandedRoot_ == rootPath) {
        expandedRoot_.reset();
    } else {
        expandedRoot_ = rootPath;
    }
    changed();
}

// Draws on the same fingerprint as the card, so the panels and the card agree on filters, counts
// and open sections. An unknown root gives no value.
std::optional<WorkspaceCardDetails> WorkspaceCenterModel::cardDetails(const std::string& rootPath) const {
    const auto* summary = summaryFor(rootPath);
    if (summary == nullptr) {
        return std::nullopt;
    }
    const auto fingerprint = workspaceRowFingerprint(*summary);
    return workspaceCardDetails({fingerprint.summary, fingerprint.agenticStatus,
                                 fingerprint.isProjectDetailsExpanded, fingerprint.environmentFilter,
                                 fingerprint.environmentSearch, fingerprint.environmentVisibleEntryCount,
                                 fingerprint.envBindingVisibleCount,
                                 fingerprint.cardStatus && fingerprint.cardStatus->nextCommand});
}

void WorkspaceCenterModel::setEnvironmentFilter(const std::string& rootPath,
                                                WorkspaceEnvironmentFilter filter) {
    environmentFilters_[rootPath] = filter;
    // Forgets how many entries were shown, so the new filter starts from the first page again. The
    // search below does the same.
    visibleEntryCounts_.erase(rootPath);
    changed();
}

void WorkspaceCenterModel::setEnvironmentSearch(const std::string& rootPath, const std::string& text) {
    environmentSearches_[rootPath] = text;
    visibleEntryCounts_.erase(rootPath);
    changed();
}

// Erases the entries instead of storing empty ones; a missing filter is read as all entries and a
// missing search as empty text.
void WorkspaceCenterModel::clearEnvironmentFilters(const std::string& rootPath) {
    environmentFilters_.erase(rootPath);
    environmentSearches_.erase(rootPath);
    visibleEntryCounts_.erase(rootPath);
    changed();
}

void WorkspaceCenterModel::performDetailAction(const std::string& rootPath,
                                               const WorkspaceDetailAction& action) {
    using Kind = WorkspaceDetailAction::Kind;
    const auto* summary = summaryFor(rootPath);
    if (summary == nullptr) {
        return;
    }
    // Raised by 10, or to the total; a count never falls below what it was.
    const auto more = [&](std::map<std::string, std::int64_t>& counts, std::size_t total) {
        // Before the first click there is no stored count, although a page is already showing, so
        // the entry starts at one page and not at 0. If a page is 10 and the total is 25, the
        // clicks give 20 and then 25.
        auto& count = counts.try_emplace(rootPath, pageSize).first->second;
        count = std::min<std::int64_t>(std::max<std::int64_t>(count, 0) + pageSize,
                                       static_cast<std::int64_t>(total));
        changed();
    };
    const auto all = [&](std::map<std::string, std::int64_t>& counts, std::size_t total) {
        counts[rootPath] = static_cast<std::int64_t>(total);
        changed();
    };
    // The limit for environment entries is the number that pass the current filter and search, not
    // the number in the environment. A card without an environment counts as 0.
    const auto filteredCount = [&] {
        const auto found = environmentFilters_.find(rootPath);
        const auto search = environmentSearches_.find(rootPath);
        return summary->environment
                   ? filteredEnvironmentEntries(
                         summary->environment->entries,
                         found == environmentFilters_.end() ? WorkspaceEnvironmentFilter::all : found->second,
                         search == environmentSearches_.end() ? "" : search->second)
                         .size()
                   : 0;
    };
    switch (action.kind) {
    case Kind::guidanceStep:
        // A step opened from the checks closes the More-actions popover.
        overflowRoot_.reset();
        // Steps go through performCardAction with the "step:" prefix, so the panel links, the menu
        // entries and the fallback message share one path.
        performCardAction(rootPath, "step:" + action.value);
        break;
    case Kind::addBindings:
        performCardAction(rootPath, "step:add-bindings");
        break;
    case Kind::showVaultItem:
        if (services_.showVaultItem) {
            services_.showVaultItem(action.value);
        }
        break;
    case Kind::showVaultFolder:
        if (services_.showVaultFolder) {
            services_.showVaultFolder(action.value);
        }
        break;
    case Kind::showAccessCenter:
        break;
    case Kind::clearEnvironmentFilters:
        clearEnvironmentFilters(rootPath);
        break;
    case Kind::showMoreEntries:
        more(visibleEntryCounts_, filteredCount());
        break;
    case Kind::showAllEntries:
        all(visibleEntryCounts_, filteredCount());
        break;
    case Kind::showMoreBindings:
        more(visibleBindingCounts_, summary->envBindings.size());
        break;
    case Kind::showAllBindings:
        all(visibleBindingCounts_, summary->envBindings.size());
        break;
    case Kind::removeBinding:
        performCardAction(rootPath, "removeBinding:" + action.value);
        break;
    case Kind::toggleProjectDetails:
        toggleProjectDetails(rootPath);
        break;
    }
}

void WorkspaceCenterModel::toggleProjectDetails(const std::string& rootPath) {
    if (const auto* summary = summaryFor(rootPath)) {
        // Flips what is on screen, default included. A card at level 1 with no stored choice shows
        // its details, so the first click stores false and closes them.
        projectDetailsExpanded_[rootPath] = !isProjectDetailsExpanded(*summary);
        changed();
    }
}

// MARK: popovers

void WorkspaceCenterModel::presentOpenActions(const std::string& rootPath) {
    // The other two popovers are closed first, so opening this one leaves it as the sole popover
    // recorded as open.
    environmentRoot_.reset();
    overflowRoot_.reset();
    openActionsRoot_ = standardisedRoot(rootPath);
    changed();
}

void WorkspaceCenterModel::presentEnvironmentActions(const std::string& rootPath) {
    environmentRoot_ = rootPath;
    changed();
}

void WorkspaceCenterModel::presentOverflowActions(const std::string& rootPath) {
    overflowRoot_ = rootPath;
    changed();
}

// Clears the popovers that belong to this root and leaves those of other cards alone. changed() is
// called when something was in fact cleared, so a repeated close report doesn't cause another
// update.
void WorkspaceCenterModel::popoverClosed(const std::string& rootPath) {
    bool any = false;
    if (openActionsRoot_ == standardisedRoot(rootPath)) {
        openActionsRoot_.reset();
        any = true;
    }
    if (environmentRoot_ == rootPath) {
        environmentRoot_.reset();
        any = true;
    }
    if (overflowRoot_ == rootPath) {
        overflowRoot_.reset();
        any = true;
    }
    if (any) {
        changed();
    }
}

// The entries hold this model's address, so a menu must not outlive the model. Paths and raw
// values are captured by value because the loop variables are gone when an entry is chosen. The
// const_cast lets a menu built from a const method change the model at that later time.
MenuContent WorkspaceCenterModel::openActionsMenu(const std::string& rootPath) const {
    MenuContent menu;
    menu.push_back(MenuEntry::section("Default launch"));
    menu.push_back(MenuEntry::button("Open Terminal", "terminal", [this, rootPath] {
        const_cast<WorkspaceCenterModel*>(this)->openPreferredTerminal(rootPath);
    }));
    menu.push_back(MenuEntry::button("Open Agent Tool", "sparkles", [this, rootPath] {
        // The default tool is read when the entry is chosen, so a default changed after the menu
        // was built is respected.
        const_cast<WorkspaceCenterModel*>(this)->openAgentTool(rootPath, preferredAgenticTool());
    }));
    menu.push_back(MenuEntry::separator());
    std::vector<MenuEntry> terminals;
    for (const auto& terminal : services_.terminals) {
        terminals.push_back(
            MenuEntry::button(terminal.name, terminal.symbol, [this, rootPath, raw = terminal.rawValue] {
                const_cast<WorkspaceCenterModel*>(this)->openTerminal(rootPath, raw);
            }));
    }
    menu.push_back(MenuEntry::submenu("Terminal", "terminal", std::move(terminals)));
    std::vector<MenuEntry> tools;
    tools.push_back(MenuEntry::section("Open"));
    std::vector<MenuEntry> copies;
    for (const auto& tool : services_.agentTools) {
        tools.push_back(MenuEntry::button(tool.name, tool.symbol, [this, rootPath, raw = tool.rawValue] {
            const_cast<WorkspaceCenterModel*>(this)->openAgentTool(rootPath, raw);
        }));
        copies.push_back(
            MenuEntry::button("Copy " + tool.name, "doc.on.clipboard", [this, rootPath, raw = tool.rawValue] {
                const_cast<WorkspaceCenterModel*>(this)->copyAgentToolLaunchCommand(rootPath, raw);
            }));
    }
    tools.push_back(MenuEntry::submenu("Copy launch command", "doc.on.clipboard", std::move(copies)));
    menu.push_back(MenuEntry::submenu("Agent tools", "sparkles", std::move(tools)));
    return menu;
}

// An unknown root gives an empty menu.
MenuContent WorkspaceCenterModel::environmentMenu(const std::string& rootPath) const {
    MenuContent menu;
    const auto* summary = summaryFor(rootPath);
    if (summary == nullptr) {
        return menu;
    }
    // Makes the action for one environment, with no value standing for the default one. The
    // popover's state is cleared before the environment is activated, so updates that follow no
    // longer see it as open.
    const auto choose = [this, rootPath](std::optional<std::string> environment) {
        return [this, rootPath, environment] {
            auto* self = const_cast<WorkspaceCenterModel*>(this);
            self->environmentRoot_.reset();
            self->activateWorkspaceEnvironment(rootPath, environment);
        };
    };
    // The checkmark goes here when no environment is active; otherwise it goes to the matching
    // entry in the loop below.
    menu.push_back(MenuEntry::button(std::string(defaultEnvironment),
                                     summary->activeEnvironment ? "" : "checkmark", choose(std::nullopt)));
    if (!summary->availableEnvironments.empty()) {
        menu.push_back(MenuEntry::separator());
    }
    for (const auto& environment : summary->availableEnvironments) {
        menu.push_back(MenuEntry::button(
            environment, summary->activeEnvironment == environment ? "checkmark" : "", choose(environment)));
    }
    return menu;
}

MenuContent WorkspaceCenterModel::moreActionsMenu(const std::string& rootPath) const {
    MenuContent menu;
    const auto* found = summaryFor(rootPath);
    if (found == nullptr) {
        return menu;
    }
    // A copy, which the delete entry captures in turn; deletion is requested for the card as it
    // was when the menu was built. The other entries carry the path and look the card up when
    // chosen.
    const WorkspaceCardContent s = *found;
    auto* self = const_cast<WorkspaceCenterModel*>(this);
    const auto step = [self, rootPath](std::string raw) {
        return [self, rootPath, raw] { self->performCardAction(rootPath, "step:" + raw); };
    };
    menu.push_back(MenuEntry::section("Run in workspace"));
    menu.push_back(MenuEntry::button("Refresh status", "arrow.clockwise",
                                     [self, rootPath] { self->refreshWorkspaceStatus(rootPath); }));
    // The last argument turns false when the project link or the setup is missing, or the
    // configuration is invalid.
    menu.push_back(MenuEntry::button("Add secret bindings", "plus.circle", step("add-bindings"),
                                     !(s.isProjectLinkMissing || s.isSetupMissing || s.isConfigInvalid)));
    // Update, sync and reset presuppose a setup, so without one the menu offers Setup in their
    // place.
    if (s.isSetupMissing) {
        menu.push_back(MenuEntry::button("Setup", "checklist", step("setup")));
    } else {
        menu.push_back(MenuEntry::button("Update env files & agent rules", "arrow.triangle.2.circlepath",
                                         step("update")));
        menu.push_back(MenuEntry::button("Sync secrets with vault", "arrow.left.arrow.right", step("sync")));
        menu.push_back(MenuEntry::button("Reset setup", "arrow.uturn.backward.circle",
                                         [self, rootPath] { self->resetWorkspaceSetup(rootPath); }));
    }
    menu.push_back(MenuEntry::button("Delete workspace", "trash", [self, s] {
                       self->requestWorkspaceDeletion(s);
                   }).makeDestructive());
    menu.push_back(MenuEntry::separator());
    menu.push_back(MenuEntry::section("Share"));
    menu.push_back(MenuEntry::button("Share Workspace Bundle", "square.and.arrow.up",
                                     [self, rootPath] { self->shareWorkspace(rootPath); }));
    menu.push_back(MenuEntry::separator());
    const bool pinned = isPinned(rootPath);
    menu.push_back(MenuEntry::button(pinned ? "Unpin workspace" : "Pin workspace",
                                     pinned ? "pin.slash" : "pin",
                                     [self, rootPath] { self->togglePin(rootPath); }));
    // One entry per binding: a card's foot has no room for a button each.
    // Last, so the entries above keep their places.
    if (!s.envBindings.empty() && !s.isConfigInvalid && (!s.isSetupMissing || s.isProjectLinkMissing)) {
        std::vector<MenuEntry> bindings;
        // The position in envBindings is sent back as text: choosing the second entry yields
        // "removeBinding:1", which performCardAction matches against the same zero-based
        // positions.
        for (std::size_t index = 0; index < s.envBindings.size(); ++index) {
            const auto& name = s.envBindings[index].name;
            auto entry = MenuEntry::button(name, "minus.circle", [self, rootPath, index] {
                             self->performCardAction(rootPath, "removeBinding:" + std::to_string(index));
                         }).makeDestructive();
            entry.toolTip = "Asks first. The vault item stays in place.";
            entry.accessibilityLabel = "Remove secret binding " + name;
            bindings.push_back(std::move(entry));
        }
        menu.push_back(MenuEntry::separator());
        menu.push_back(MenuEntry::submenu("Remove secret binding", "minus.circle", std::move(bindings)));
    }
    return menu;
}

MenuContent WorkspaceCenterModel::defaultsMenu() const {
    MenuContent menu;
    auto* self = const_cast<WorkspaceCenterModel*>(this);
    // Resolved through launchTerminal, so the checkmark can mark a real entry even when the stored
    // value is "auto".
    const auto current =
        services_.launchTerminal ? services_.launchTerminal(preferredTerminal()) : preferredTerminal();
    menu.push_back(MenuEntry::section("Set default terminal"));
    for (const auto& terminal : services_.terminals) {
        // Left out as a default, though openActionsMenu still lists it for a single launch.
        if (terminal.rawValue == "copyCommandOnly") {
            continue;
        }
        menu.push_back(MenuEntry::button(terminal.name,
                                         terminal.rawValue == current ? "checkmark" : terminal.symbol,
                                         [self, raw = terminal.rawValue] { self->setDefaultTerminal(raw); }));
    }
    menu.push_back(MenuEntry::separator());
    menu.push_back(MenuEntry::section("Set default agent tool"));
    const auto tool = preferredAgenticTool();
    for (const auto& choice : services_.agentTools) {
        menu.push_back(MenuEntry::button(choice.name, choice.rawValue == tool ? "checkmark" : choice.symbol,
                                         [self, raw = choice.rawValue] { self->setDefaultAgentTool(raw); }));
    }
    return menu;
}

// MARK: refresh

void WorkspaceCenterModel::refreshWorkspaces(bool reloadVaultInputs) {
    // One refresh runs at a time. Requests made meanwhile are merged into one follow-up that
    // reloads the vault inputs if any of them asked for it: false followed by true leaves one
    // pending refresh with true.
    if (isRefreshing_) {
        pendingRefreshVaultInputs_ = pendingRefreshVaultInputs_.value_or(false) || reloadVaultInputs;
        return;
    }
    // Checked before isRefreshing_ is set. The other way round, a missing service would leave the
    // flag on with no callback to clear it, and later requests would wait forever.
    if (!services_.refresh) {
        return;
    }
    // Set before the call, because the callback clears it and might run before services_.refresh
    // returns.
    isRefreshing_ = true;
    WorkspaceCenterServices::RefreshRequest request;
    // The first refresh loads the vault inputs whatever it was asked.
    request.reloadVaultInputs = reloadVaultInputs || !hasRefreshed_;
    request.pinnedRoots = pinnedRoots();
    if (selectedRoot_) {
        request.selectedRoot = standardisedRoot(*selectedRoot_);
    }
    // The callback holds this model's address, so the model has to be alive when it runs. The flag
    // is cleared first so that onRefreshed can start another refresh, and the snapshot is applied
    // before onRefreshed so that the listener finds the new data.
    services_.refresh(request, [this](WorkspaceCenterSnapshot snapshot) {
        isRefreshing_ = false;
        hasRefreshed_ = true;
        applySnapshot(snapshot);
        if (onRefreshed) {
            onRefreshed();
        }
        if (const auto pending = pendingRefreshVaultInputs_) {
            // Emptied before the follow-up starts, or the end of that refresh would find the
            // request still pending and go round again.
            pendingRefreshVaultInputs_.reset();
            refreshWorkspaces(*pending);
        }
    });
}

// The result says whether the request is settled. False asks the caller to try again later,
// because no data has arrived yet or a running refresh may still bring the folder. True means that
// it was revealed, or that the message about a missing workspace was set.
bool WorkspaceCenterModel::revealWorkspaceFolder(const std::string& folder) {
    if (!hasRefreshed_) {
        return false;
    }
    const auto wanted = cleanWorkspaceFolderPath(folder);
    const auto found = std::find_if(summaries_.begin(), summaries_.end(), [&](const auto& summary) {
        return cleanWorkspaceFolderPath(summary.folder) == wanted;
    });
    if (found == summaries_.end()) {
        if (isRefreshing_) {
            return false;
        }
        setStatusMessage("No workspace in Workspace Center uses " + folder + ".");
        return true;
    }
    // Copied, since the steps below change the model while still using the card.
    const auto summary = *found;
    // An old search could filter the wanted card out, so it goes before the list is read below.
    workspaceListSearch_.clear();
    if (summary.isPseudoRoot()) {
        const auto json = defaultText(hiddenFoldersKey, "[]");
        const auto hidden = hiddenFolders();
        // Takes this folder out of the stored hidden list and leaves the others hidden. It has to
        // come before filteredWorkspaces(), which reads the stored text and would otherwise still
        // leave the card out.
        if (std::find(hidden.begin(), hidden.end(), summary.folder) != hidden.end() &&
            services_.writeDefault && services_.removingPath) {
            services_.writeDefault(std::string(hiddenFoldersKey),
                                   services_.removingPath(summary.folder, json));
        }
        const auto list = filteredWorkspaces();
        const auto at = std::find_if(list.begin(), list.end(),
                                     [&](const auto& each) { return each.rootPath == summary.rootPath; });
        if (at != list.end()) {
            // Extends the shown part just far enough to include the card: at position 14 the count
            // becomes at least 15. A larger count is kept.
            visibleWorkspaceCount_ = std::max<std::int64_t>(visibleWorkspaceCount_,
                                                            static_cast<std::int64_t>(at - list.begin()) + 1);
        }
    } else {
        // A linked workspace is selected and expanded instead. Selection puts it at the top of the
        // order, so no paging is needed to reach it.
        selectedRoot_ = summary.rootPath;
        selectedSummary_ = summary;
        expandedRoot_ = summary.rootPath;
    }
    setStatusMessage(std::nullopt);
    return true;
}

// Takes a snapshot in field by field and calls changed() once at the end, if something differed. A
// refresh that brings the same data therefore causes no update.
void WorkspaceCenterModel::applySnapshot(const WorkspaceCenterSnapshot& snapshot) {
    bool any = false;
    const auto assign = [&any](auto& field, const auto& value) {
        if (!(field == value)) {
            field = value;
            any = true;
        }
    };
    // A setup's words on a card stop being true once the setup is undone
    // (a reset from the tool or the sheet), so they go with it.
    // Without a card's words there is nothing to look for.
    std::set<std::string> setUpBefore;
    // Has to run before summaries_ is overwritten, because it records which cards with a status
    // were set up until now. An empty span skips the walk when there are no statuses.
    for (const auto& held : cardStatuses_.empty() ? std::span<const WorkspaceCardContent>() : summaries_) {
        if (!held.isSetupMissing && cardStatuses_.contains(standardisedRoot(held.rootPath))) {
            setUpBefore.insert(held.rootPath);
        }
    }
    // Card by card: one changed card is one copy, and one that keeps its
    // place in the lists is taken into them where it stands.
    const bool knowsHeld = heldCards_.size() == summaries_.size();
    if (summaries_.size() == snapshot.workspaces.size()) {
        for (std::size_t i = 0; i < summaries_.size(); ++i) {
            if (knowsHeld && snapshot.workspaces[i].isSameObject(heldCards_[i])) {
                continue;
            }
            auto& held = summaries_[i];
            const auto& given = *snapshot.workspaces[i];
            if (held == given) {
                continue;
            }
            // These are the card's own fields that order, hiding and search depend on. A new
            // status line alone keeps the place and is patched in, while a level going from 0 to 1
            // raises summariesVersion_ and forces a rebuild. If sorting or search starts to use
            // another field, it belongs in this test.
            const bool keepsItsPlace = held.rootPath == given.rootPath && held.name == given.name &&
                                       held.folder == given.folder &&
                                       held.attentionLevel == given.attentionLevel;
            held = given;
            any = true;
            if (keepsItsPlace) {
                changedInPlace_.insert(held.rootPath);
            } else {
                ++summariesVersion_;
            }
        }
    } else {
        // With a different number of cards the positions no longer correspond, so the whole list
        // is replaced.
        std::vector<WorkspaceCardContent> given;
        given.reserve(snapshot.workspaces.size());
        for (const auto& card : snapshot.workspaces) {
            given.push_back(*card);
        }
        assign(summaries_, given);
        if (any) {
            ++summariesVersion_;
        }
    }
    // Replaced after the loop, which still needed the previous objects to compare with.
    heldCards_ = snapshot.workspaces;
    for (const auto& given : summaries_) {
        // The status goes when a card that was set up now lacks its setup. It needs no flag of its
        // own, since that switch already made the card differ.
        if (given.isSetupMissing && setUpBefore.contains(given.rootPath)) {
            cardStatuses_.erase(standardisedRoot(given.rootPath));
        }
    }
    assign(agentStatuses_, snapshot.agentStatuses);
    assign(recentRoots_, snapshot.recentRoots);
    if (!(temporaryWorkspaces_ == snapshot.temporaryWorkspaces)) {
        takeTemporaryWorkspaces(snapshot.temporaryWorkspaces);
        any = true;
    }
    const std::optional<std::string> current =
        selectedRoot_ ? std::optional<std::string>(standardisedRoot(*selectedRoot_)) : std::nullopt;
    // The selection may have moved while the refresh was running. If the request went out for /a
    // and /b has been selected since, the summary of /a is ignored instead of being shown for /b.
    // With nothing selected on either side the two are equal as well, and the snapshot's value is
    // taken.
    if (current == snapshot.selectedRootPath) {
        assign(selectedSummary_, snapshot.selectedWorkspace);
    }
    // Starts empty at each snapshot, so a refresh without an error also clears the message of an
    // earlier one.
    std::optional<std::string> error;
    if (snapshot.grantError) {
        error = workspaceConfigWriteFailureMessage("Could not refresh workspace state.", *snapshot.grantError,
                                                   "If .quorvel/workspace.json was edited by hand, fix it or "
                                                   "run Setup again for the affected workspace.");
    }
    assign(loadError_, error);
    if (any) {
        changed();
    }
}

// Listeners may read the model from inside onChange, so callers finish their own changes before
// calling this.
void WorkspaceCenterModel::changed() {
    if (onChange) {
        onChange();
    }
}

} // namespace quorvel
