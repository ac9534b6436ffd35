/*
 * Composes the wording of a temporary secret request and decides which vault items a row's picker
 * lists. The wording methods are static and work only from the request or model passed in. Picker
 * state sits in three maps keyed by a row's variable name, where a missing entry stands for an
 * empty search, no folder filter or the default page size. The setters change those maps, and
 * page() reads them through the lookup methods to filter, count and cut a row's items. A new
 * search or filter also drops the stored page size, so the list starts again from its first page.
 */
#include "KeysteadUI/ApprovalPanels/Models/TemporarySecretSheetView.hpp"

#include "Platform/Text/DateFormat.hpp"
#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace quorvel {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The cast to unsigned char matters: std::tolower is undefined for negative values, which the
// bytes of non-ASCII UTF-8 text are where char is signed.
char lowered(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Compares two names letter case aside and their runs of digits by value:
// -1, 0 or 1.
int compareNames(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        // A digit run is compared as a number only when both names have one at this point; "a1"
        // against "ab" falls through to the character comparison.
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t iEnd = i;
            std::size_t jEnd = j;
            while (iEnd < a.size() && isDigit(a[iEnd])) {
                ++iEnd;
            }
            while (jEnd < b.size() && isDigit(b[jEnd])) {
                ++jEnd;
            }
            auto x = a.substr(i, iEnd - i);
            auto y = b.substr(j, jEnd - j);
            // Leading zeros do not count, but one digit is kept, so "007" equals "7" and "000"
            // becomes "0" rather than an empty run.
            while (x.size() > 1 && x.front() == '0') {
                x.remove_prefix(1);
            }
            while (y.size() > 1 && y.front() == '0') {
                y.remove_prefix(1);
            }
            // With the zeros gone, the longer run is the larger number: in "item9" and "item10"
            // the runs have 1 and 2 digits, so "item9" comes first. Nothing is converted to an
            // integer, so a run of any length cannot overflow.
            if (x.size() != y.size()) {
                return x.size() < y.size() ? -1 : 1;
            }
            if (const int order = x.compare(y); order != 0) {
                return order < 0 ? -1 : 1;
            }
            i = iEnd;
            j = jEnd;
            continue;
        }
        const char x = lowered(a[i]);
        const char y = lowered(b[j]);
        if (x != y) {
            // Compared as unsigned bytes, so non-ASCII UTF-8 text sorts after ASCII whether or not
            // char is signed.
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
        }
        ++i;
        ++j;
    }
    // One name ran out first and matched so far, so the name with text left over is the greater:
    // "key" sorts before "key 2".
    if (i < a.size() || j < b.size()) {
        return i < a.size() ? 1 : -1;
    }
    return 0;
}

// Whole minutes of a grace interval; the bridge sends a finite, positive one.
long long wholeMinutes(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) {
        return 0;
    }
    // Part minutes are cut off, so 90 seconds gives 1. The cap comes before the cast because
    // converting a double too large for long long is undefined.
    return static_cast<long long>(std::min(seconds, 1e15) / 60);
}

} // namespace

std::string TemporarySecretSheetView::headline(const TemporarySecretPromptRequest& request) {
    return "A coding agent needs " + request.secretsLabel();
}

std::string TemporarySecretSheetView::purposeLine(const TemporarySecretPromptRequest& request) {
    return "The agent says: “" + request.purpose + "”";
}

std::string TemporarySecretSheetView::processLine(const TemporarySecretPromptRequest& request) {
    return "Process name: " + request.agentName;
}

std::string TemporarySecretSheetView::repositoryName(const std::string& repoRoot) {
    std::string_view path = repoRoot;
    // Trailing slashes go first, so "/home/dev/app//" ends up as "app". The size test keeps one
    // character, so "/" does not shrink to nothing.
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    const auto slash = path.rfind('/');
    // A path without a slash is returned whole, and so is "/", which would otherwise give an empty
    // name.
    return std::string(slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1));
}

std::string TemporarySecretSheetView::lifecycleText(const TemporarySecretPromptRequest& request,
                                                    std::size_t existingCount) {
    const std::size_t rows = request.rows.size();
    // Capped at the row count because the subtraction below is unsigned: with 3 rows and a count
    // of 5, created is 0 instead of wrapping round to a huge number.
    const std::size_t existing = std::min(existingCount, rows);
    const std::size_t created = rows - existing;
    const std::string existingSentence = existing == 1
                                             ? "Your item stays where it is and is never deleted."
                                             : "Your items stay where they are and are never deleted.";
    const std::string newPronoun = created == 1 ? "it" : "them";
    const std::string existingPronoun = existing == 1 ? "it" : "them";
    const std::string repository = repositoryName(request.repoRoot);
    const std::string existingTail = existing >= 1 ? " " + existingSentence : std::string();
    // Wording turns on two things: whether the secrets are kept in the workspace, and whether at
    // least one row creates a new item. With 3 rows and 1 existing item, created is 2, so the text
    // says "them" for the new ones and ends with the singular sentence about the existing one.
    if (request.savesToWorkspace) {
        if (created > 0) {
            return "Saved in " + request.vaultFolder + " and bound in " + repository + "'s workspace. " +
                   "Quorvel keeps " + newPronoun + " until you delete " + newPronoun + "." + existingTail;
        }
        return existingSentence + " Quorvel binds " + existingPronoun + " in " + repository + "'s workspace.";
    }
    if (created > 0) {
        const std::string deadline =
            platform::text::formatDate(platform::secondsSince1970(request.hardExpiresAt), "yMMMdjmm");
        return "Stored only for this task in " + request.vaultFolder + ". Quorvel deletes " + newPronoun +
               " " + std::to_string(wholeMinutes(request.graceInterval)) +
               " minutes after the agent stops, and by " + deadline + " at the latest. " + "To keep " +
               newPronoun + ", choose Keep in Workspace Center." + existingTail;
    }
    return existingSentence + " The agent can use " + existingPronoun +
           " in this project until its access ends.";
}

std::string TemporarySecretSheetView::confirmTitle(const TemporarySecretSheetModel& model) {
    const auto& request = model.request();
    const std::size_t existing = model.existingSelectionCount();
    // The "Use" titles need every row to be filled from an existing item. With 3 rows and 2 picked
    // items something new is still stored, so the title names the storing.
    if (existing == request.rows.size()) {
        return existing == 1 ? "Use this item" : "Use these items";
    }
    return request.savesToWorkspace ? "Save to workspace" : "Store for this task";
}

std::string TemporarySecretSheetView::valuePlaceholder(TemporarySecretKind kind) {
    return std::string("Paste the ") + (kind == TemporarySecretKind::password ? "password" : "API key");
}

std::string TemporarySecretSheetView::workspaceWarningText(const TemporarySecretPromptRequest& request) {
    const std::string workspace = request.workspaceEnvironment.value_or("Default");
    return "The workspace runs as " + workspace + " and would skip this item. Include " + workspace +
           " or All.";
}

std::optional<std::string> TemporarySecretSheetView::focusTarget(const TemporarySecretSheetModel& model,
                                                                 const std::optional<std::string>& envName) {
    if (!envName) {
        return std::nullopt;
    }
    // Tested in this order because a row that uses an existing item has no value to type, so its
    // search field wins. Otherwise a missing username comes before the value field, whose key is
    // the plain variable name.
    if (model.usingExisting.contains(*envName)) {
        return searchKey(*envName);
    }
    if (model.isUsernameMissing(*envName)) {
        return usernameKey(*envName);
    }
    return *envName;
}

bool TemporarySecretSheetView::namesAscending(std::string_view a, std::string_view b) {
    const int order = compareNames(a, b);
    // Names that differ only in case or leading zeros, such as "App" and "app", compare as 0.
    // Plain byte order then decides, so the sorted result does not depend on the order the items
    // came in.
    return order != 0 ? order < 0 : a < b;
}

std::vector<std::string>
TemporarySecretSheetView::folderNames(const std::vector<TemporarySecretExistingItem>& items) {
    std::vector<std::string> names;
    for (const auto& item : items) {
        // Items without a folder add nothing to the list.
        if (item.folderPath && std::find(names.begin(), names.end(), *item.folderPath) == names.end()) {
            names.push_back(*item.folderPath);
        }
    }
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return namesAscending(a, b); });
    return names;
}

bool TemporarySecretSheetView::itemMatches(const TemporarySecretExistingItem& item, std::string_view search) {
    // A space joins name and folder, and search words contain no spaces, so a word can match in
    // either part but not across the join.
    const std::string haystack = item.name + " " + item.folderPath.value_or("");
    std::size_t at = 0;
    while (at < search.size()) {
        const auto space = search.find(' ', at);
        const auto word =
            search.substr(at, space == std::string_view::npos ? std::string_view::npos : space - at);
        // Leading or doubled spaces give empty words, which are skipped; a search that is empty or
        // all spaces therefore matches every item.
        if (!word.empty() && !platform::text::localizedCaseInsensitiveContains(haystack, word)) {
            return false;
        }
        if (space == std::string_view::npos) {
            break;
        }
        at = space + 1;
    }
    return true;
}

// The result holds pointers into row.existingItems, so it may be used only while that row's vector
// is alive and unchanged.
TemporarySecretSheetView::Page
TemporarySecretSheetView::page(const TemporarySecretPromptRow& row,
                               const std::optional<platform::Uuid>& selection) const {
    Page drawn;
    // Taken from all the row's items rather than the matches, so the folder choices do not shrink
    // as the person types or filters.
    drawn.folders = folderNames(row.existingItems);
    const std::string words = search(row.envName);
    const auto folder = folderFilter(row.envName);
    const std::size_t size = visibleCount(row.envName);
    for (const auto& item : row.existingItems) {
        // With a filter set, an item without a folder is left out too, since an empty optional
        // differs from any folder name.
        if (!itemMatches(item, words) || (folder && item.folderPath != folder)) {
            continue;
        }
        // Matches are counted past the end of the page: 12 matches at page size 5 give 5 shown and
        // a matchCount of 12, which tells the caller there are more.
        ++drawn.matchCount;
        if (drawn.shown.size() < size) {
            drawn.shown.push_back(&item);
        }
    }
    if (selection) {
        // Looked up among all the row's items, not just the matches, so a selected item stays on
        // view when the search or filter hides it. An id that is not in the row leaves pinned
        // null.
        const auto selected = std::find_if(row.existingItems.begin(), row.existingItems.end(),
                                           [&](const auto& item) { return item.id == *selection; });
        if (selected != row.existingItems.end() &&
            std::find(drawn.shown.begin(), drawn.shown.end(), &*selected) == drawn.shown.end()) {
            drawn.pinned = &*selected;
        }
    }
    return drawn;
}

// The row's name is part of the key, so the same item listed under two rows is hovered in one of
// them only.
std::string TemporarySecretSheetView::hoverKey(const std::string& envName, const platform::Uuid& id) {
    return envName + "#" + id.uppercaseString();
}

std::string TemporarySecretSheetView::search(const std::string& envName) const {
    const auto found = itemSearch_.find(envName);
    return found == itemSearch_.end() ? std::string() : found->second;
}

std::optional<std::string> TemporarySecretSheetView::folderFilter(const std::string& envName) const {
    const auto found = itemFolder_.find(envName);
    return found == itemFolder_.end() ? std::nullopt : std::optional(found->second);
}

std::size_t TemporarySecretSheetView::visibleCount(const std::string& envName) const {
    const auto found = visibleItemCount_.find(envName);
    return found == visibleItemCount_.end() ? pageSize : found->second;
}

void TemporarySecretSheetView::setSearch(std::string text, const std::string& envName) {
    itemSearch_[envName] = std::move(text);
    visibleItemCount_.erase(envName);
}

void TemporarySecretSheetView::setFolderFilter(std::optional<std::string> folder,
                                               const std::string& envName) {
    if (folder) {
        itemFolder_[envName] = std::move(*folder);
    } else {
        itemFolder_.erase(envName);
    }
    visibleItemCount_.erase(envName);
}

void TemporarySecretSheetView::clearFilters(const std::string& envName) {
    itemSearch_.erase(envName);
    itemFolder_.erase(envName);
    visibleItemCount_.erase(envName);
}

void TemporarySecretSheetView::showMore(const std::string& envName, std::size_t shownCount) {
    // Counts on from what the caller has on screen: 5 shown gives a page of 10.
    visibleItemCount_[envName] = shownCount + pageSize;
}

void TemporarySecretSheetView::updateHover(bool entered, const std::string& key) {
    if (entered) {
        hoveredItem_ = key;
    } else if (hoveredItem_ == key) {
        // Cleared only by the item that holds the hover. When the pointer moves from A to B and
        // B's enter arrives before A's leave, the late leave does not match and B stays hovered.
        hoveredItem_.reset();
    }
}

} // namespace quorvel
