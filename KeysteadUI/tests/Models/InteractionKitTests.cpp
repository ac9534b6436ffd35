/*
 * Exercises the models behind shared interface parts without a window: drag payloads, edge
 * scrolling, folder menus, selection, the folder sheet, host lists, small views and the log list.
 * Models that wait get a ManualScheduler, so a timer fires only when a test advances the time,
 * given in seconds. The log list gets an executor in the same spirit: lines wait until runPending
 * delivers them. Three fixed identifiers serve as the rows of the drag and selection tests.
 */
#include "KeysteadUI/Kit/Models/CreateFolderSheetModel.hpp"
#include "KeysteadUI/Kit/Models/DragAutoScroll.hpp"
#include "KeysteadUI/Kit/Models/DragPayload.hpp"
#include "KeysteadUI/Kit/Models/FolderMenus.hpp"
#include "KeysteadUI/Kit/Models/HostList.hpp"
#include "KeysteadUI/Kit/Models/MultiSelect.hpp"
#include "KeysteadUI/Kit/Models/SmallViews.hpp"
#include "KeysteadUI/Kit/Models/UILogger.hpp"

#include "TestSupport/AccountList/FakeAccountRepository.hpp"
#include "TestSupport/AccountList/ManualScheduler.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace quorvel {
namespace {

using platform::Uuid;
using testing::ManualScheduler;

// The parse result is dereferenced unchecked, which is fine only while these literals are valid
// identifiers.
const Uuid first = *Uuid::parse("00000000-0000-4000-8000-000000000001");
const Uuid second = *Uuid::parse("00000000-0000-4000-8000-000000000002");
const Uuid third = *Uuid::parse("00000000-0000-4000-8000-000000000003");

TEST(DragPayload, BuildsAndParsesTheIdentifierList) {
    const auto prefix = accountItemDragType.payloadPrefix;
    // An empty list still produces the bare prefix, and that parses back to an empty list.
    EXPECT_EQ(dragPayloadString(prefix, {}), "quorvel-account-item:");
    EXPECT_TRUE(parseDragPayloadIDs(prefix, "quorvel-account-item:").empty());
    const auto payload = dragPayloadString(vaultItemDragType.payloadPrefix, {first, second, third});
    EXPECT_EQ(payload, "quorvel-vault-item:" + first.uppercaseString() + "," + second.uppercaseString() +
                           "," + third.uppercaseString());
    // Each kind refuses the other's payload, and text from elsewhere.
    EXPECT_TRUE(parseDragPayloadIDs(prefix, payload).empty());
    EXPECT_TRUE(parseDragPayloadIDs(prefix, "hello").empty());
    // Empty parts and text that is not an identifier are dropped one by one without spoiling the
    // rest, and lower case is accepted although payloads are written in upper case.
    EXPECT_EQ(
        parseDragPayloadIDs(prefix, std::string(prefix) + ",nonsense,," + first.lowercaseString() + ","),
        std::vector<Uuid>{first});
    // Parts are not trimmed, so the leading space makes this one invalid.
    EXPECT_EQ(parseDragPayloadIDs(prefix, std::string(prefix) + " " + first.uppercaseString()),
              std::vector<Uuid>{});
    // Duplicates are kept, in order; a caller that needs distinct identifiers has to remove them
    // itself.
    EXPECT_EQ(parseDragPayloadIDs(prefix, dragPayloadString(prefix, {second, second})),
              (std::vector<Uuid>{second, second}));
}

TEST(DragPayload, PayloadsPastTheLimitsAreNotRead) {
    const auto prefix = accountItemDragType.payloadPrefix;
    // Exactly the limit is still read. One identifier more and the whole payload is refused, not
    // cut down to the limit.
    std::vector<Uuid> many(maxDragPayloadIdentifiers, first);
    EXPECT_EQ(parseDragPayloadIDs(prefix, dragPayloadString(prefix, many)).size(), maxDragPayloadIdentifiers);
    many.push_back(second);
    EXPECT_TRUE(parseDragPayloadIDs(prefix, dragPayloadString(prefix, many)).empty());
    // The commas alone use up the byte limit, so the prefix pushes the text past it.
    EXPECT_TRUE(
        parseDragPayloadIDs(prefix, std::string(prefix) + std::string(maxDragPayloadBytes, ',')).empty());
}

TEST(DragEdgeAutoScroll, PolicyGivesDirectionsOnlyInTallEnoughAreas) {
    const DragEdgeAutoScrollPolicy policy;
    using D = DragEdgeAutoScrollDirection;
    // Each edge zone is 72 deep and includes its border: in a height of 1000, 928 scrolls down and
    // 927.9 does not. Below a height of 140 nothing scrolls. At exactly 140 the zones overlap,
    // since the lower one starts at 68, and up wins: 70 and 72 give up, 73 gives down.
    const std::tuple<double, double, std::optional<D>> cases[] = {
        {10, 139, std::nullopt},     {70, 140, D::up},           {72, 140, D::up},
        {73, 140, D::down},          {72.5, 1000, std::nullopt}, {928, 1000, D::down},
        {927.9, 1000, std::nullopt},
    };
    for (const auto& [y, height, direction] : cases) {
        EXPECT_EQ(policy.direction(y, height), direction) << y << " in " << height;
    }
}

class ScrolledList final : public AutoScrollTarget {
public:
    std::optional<ScrollGeometry> scrollGeometry() const override {
        if (!hasDocument) {
            return std::nullopt;
        }
        return ScrollGeometry{document, clip, offset};
    }
    void setScrollOffset(double value) override {
        offset = value;
        ++moves;
    }
    bool hasDocument = true;
    double document = 1000;
    double clip = 300;
    double offset = 0;
    int moves = 0;
};

TEST(DragEdgeAutoScroll, ScrollerKeepsOneTimerAndStopsAtTheEnds) {
    ManualScheduler scheduler;
    DragEdgeAutoScroller scroller(scheduler);
    auto list = std::make_shared<ScrolledList>();
    scroller.setScrollView(list);

    // Without a running timer, both calls must do nothing.
    scroller.update(std::nullopt);
    scroller.stop();
    EXPECT_FALSE(scroller.hasTimer());

    scroller.update(DragEdgeAutoScrollDirection::down);
    // Repeating the direction, as drag updates do, must not add a second timer, or the list would
    // scroll twice as fast.
    scroller.update(DragEdgeAutoScrollDirection::down);
    EXPECT_EQ(scheduler.pending(), 1u);
    scheduler.advance(0.1);
    // Ninety is five steps of 18 in a tenth of a second.
    EXPECT_DOUBLE_EQ(list->offset, 90);
    // Turning round reuses the running timer. The next 0.06 seconds bring three steps back: 90 - 3
    // * 18 = 36.
    scroller.update(DragEdgeAutoScrollDirection::up);
    EXPECT_EQ(scheduler.pending(), 1u);
    scheduler.advance(0.06);
    EXPECT_DOUBLE_EQ(list->offset, 36);
    // A full second would go far past the top, so the offset is held at 0.
    scheduler.advance(1);
    EXPECT_EQ(list->offset, 0);
    // At the end of the list further ticks do not write the offset at all, even though the
    // direction is still set.
    const int moves = list->moves;
    scheduler.advance(0.2);
    EXPECT_EQ(list->moves, moves);

    scroller.update(DragEdgeAutoScrollDirection::down);
    // Two seconds are more than enough to reach the bottom, where the offset is held at 1000 - 300
    // = 700.
    scheduler.advance(2);
    EXPECT_EQ(list->offset, 700);

    scroller.update(std::nullopt);
    EXPECT_FALSE(scroller.hasTimer());
    // A document shorter than the visible part would give a limit of 200 - 300 = -100; the offset
    // must be 0 instead.
    EXPECT_EQ(nextScrollOffset({200, 300, 0}, DragEdgeAutoScrollDirection::down, 18), 0);

    // The list went away while scrolling: ticks do nothing.
    scroller.update(DragEdgeAutoScrollDirection::up);
    list.reset();
    scheduler.advance(0.1);
    // Losing the list does not end the timer.
    EXPECT_TRUE(scroller.hasTimer());
}

// Flattens the tree depth first, each folder before its children, so one comparison covers both
// the nesting and the order on every level.
std::vector<std::string> menuPaths(const std::vector<MoveToFolderMenuNode>& nodes) {
    std::vector<std::string> paths;
    for (const auto& node : nodes) {
        paths.push_back(node.fullPath);
        for (const auto& child : menuPaths(node.children)) {
            paths.push_back(child);
        }
    }
    return paths;
}

TEST(FolderMenus, TreeNormalisesExcludesAndSortsEveryLevel) {
    MoveToFolderMenu menu;
    // Spaces around the parts and empty parts are removed before comparing, so the three spellings
    // become one folder. Its parent "Team" gets a node although it was not listed.
    menu.folderPaths = {"Team/API", " Team / API ", "Team//API"};
    EXPECT_EQ(menuPaths(menu.folderTree()), (std::vector<std::string>{"Team", "Team/API"}));

    menu.folderPaths = {"Team", "Team/API", "Teams"};
    // The excluded path is cleaned in the same way and takes its subfolders with it. "Teams" stays
    // because the match is by whole path parts, not by leading characters.
    menu.excludedFolderPath = " Team ";
    EXPECT_EQ(menuPaths(menu.folderTree()), (std::vector<std::string>{"Teams"}));

    menu.excludedFolderPath.reset();
    menu.folderPaths = {"A/B/C"};
    EXPECT_EQ(menuPaths(menu.folderTree()), (std::vector<std::string>{"A", "A/B", "A/B/C"}));

    menu.folderPaths = {"beta", "Alpha", "gamma"};
    EXPECT_EQ(menuPaths(menu.folderTree()), (std::vector<std::string>{"Alpha", "beta", "gamma"}));
}

TEST(FolderMenus, ContentMarksTheCurrentFolderAndEndsWithTheTopLevel) {
    std::vector<std::optional<std::string>> moves;
    MoveToFolderMenu menu;
    menu.folderPaths = {"Team/API", "Ops"};
    menu.currentFolderPath = "Team/API";
    menu.removeFromFolderTitle = "Remove from Folder";
    menu.menuTitle = "Move to Folder";
    menu.destinationActionTitle = "Move Here";
    menu.topLevelSystemImage = "folder.badge.minus";
    menu.disablesCurrentFolder = true;
    menu.onMove = [&](std::optional<std::string> path) { moves.push_back(path); };
    const auto content = menu.content();
    // menuTitles shows a separator as a long dash.
    EXPECT_EQ(menuTitles(content), (std::vector<std::string>{"Ops", "Team", "\u2014", "Remove from Folder"}));
    const auto* team = findMenuEntry(content, {"Team"});
    ASSERT_NE(team, nullptr);
    // A folder with subfolders turns into a submenu, so it needs an entry of its own for moving
    // into the folder itself. That entry stays enabled here because the current folder is
    // "Team/API", not "Team".
    EXPECT_EQ(menuTitles(team->children), (std::vector<std::string>{"Move Here", "\u2014", "API"}));
    EXPECT_TRUE(team->children[0].enabled);
    const auto* api = findMenuEntry(content, {"Team", "API"});
    EXPECT_FALSE(api->enabled);
    EXPECT_EQ(api->systemImage, "checkmark");
    team->children[0].action();
    findMenuEntry(content, {"Remove from Folder"})->action();
    // A missing path stands for the top level, which is how onMove tells it from a move into a
    // folder.
    EXPECT_EQ(moves, (std::vector<std::optional<std::string>>{"Team", std::nullopt}));

    // An unnormalised current folder marks nothing; the copy menu disables nothing.
    menu.currentFolderPath = "Team/API ";
    EXPECT_TRUE(findMenuEntry(menu.content(), {"Team", "API"})->enabled);
    CopyToFolderMenu copy{{"Team/API"}, std::string("Team/API"), "Copy to Folder", {}};
    const auto copied = copy.body().content();
    EXPECT_TRUE(findMenuEntry(copied, {"Team", "API"})->enabled);
    // The copy menu shows the current folder with the ordinary folder image instead of a
    // checkmark.
    EXPECT_EQ(findMenuEntry(copied, {"Team", "API"})->systemImage, "folder");
    EXPECT_NE(findMenuEntry(copied, {"Copy to Top Level"}), nullptr);

    MoveToFolderMenu empty;
    empty.removeFromFolderTitle = "Remove from Folder";
    // With no folders, the menu shows a placeholder instead of being empty; the top-level entry
    // joins it once the flag asks for it.
    EXPECT_EQ(menuTitles(empty.content()), (std::vector<std::string>{"No Folders"}));
    empty.showsTopLevelDestination = true;
    EXPECT_EQ(menuTitles(empty.content()),
              (std::vector<std::string>{"No Folders", "\u2014", "Remove from Folder"}));
}

TEST(FolderMenus, SpringLoaderFiresOnceForTheArmedFolder) {
    ManualScheduler scheduler;
    FolderSpringLoader loader(scheduler);
    std::vector<std::string> opened;
    loader.schedule("Team", 0.6, [&] { opened.push_back("Team"); });
    scheduler.advance(0.3);
    // The same folder is already armed, so this call changes neither the deadline nor the action.
    // The loader fires at 0.6 seconds from the first call, with "Team" and not "Team again".
    loader.schedule("Team", 0.6, [&] { opened.push_back("Team again"); });
    scheduler.advance(0.3);
    EXPECT_EQ(opened, std::vector<std::string>{"Team"});
    // Firing clears the armed folder, so the same path can be scheduled again below.
    EXPECT_FALSE(loader.pendingPath());
    EXPECT_FALSE(loader.hasWorkItem());

    loader.schedule("Team", 0.6, [&] { opened.push_back("Team"); });
    scheduler.advance(0.3);
    // Another folder replaces the armed one and starts a full delay. Half a second later "Team"
    // would have been due, but nothing has opened; "Ops" follows at 0.6 seconds after its own
    // call.
    loader.schedule("Ops", 0.6, [&] { opened.push_back("Ops"); });
    scheduler.advance(0.5);
    EXPECT_EQ(opened.size(), 1u);
    scheduler.advance(0.1);
    EXPECT_EQ(opened.back(), "Ops");

    loader.schedule("Team", 0.6, [&] { opened.push_back("late"); });
    loader.cancel();
    scheduler.advance(1);
    EXPECT_EQ(opened.back(), "Ops");
}

TEST(MultiSelect, KeyboardMovesFocusAndExtendSelections) {
    const std::vector<Uuid> ordered{first, second, third};
    MultiSelectState<Uuid> state;
    // With no rows there is nowhere to move, and the state must stay untouched.
    EXPECT_EQ(state.applyKeyboardMove(BrowseSelectionMove::next, false, {}), std::nullopt);
    EXPECT_EQ(state, MultiSelectState<Uuid>{});

    // Without a focus, next starts at the first row. A plain move selects one row and does not
    // turn on multi-selection.
    EXPECT_EQ(state.applyKeyboardMove(BrowseSelectionMove::next, false, ordered), first);
    EXPECT_FALSE(state.isActive);
    EXPECT_EQ(state.applyKeyboardMove(BrowseSelectionMove::next, true, ordered), second);
    EXPECT_TRUE(state.isActive);
    EXPECT_EQ(state.selectedIDs, (std::unordered_set<Uuid>{first, second}));
    // The anchor stays on the row where the extension began, so going on to the last row selects
    // everything from the first to the third.
    EXPECT_EQ(state.anchorID, first);
    EXPECT_EQ(state.applyKeyboardMove(BrowseSelectionMove::last, true, ordered), third);
    EXPECT_EQ(state.selectedIDs.size(), 3u);
    // Moves start from the focused row, here the third. A plain move drops the extended selection
    // and ends multi-selection.
    EXPECT_EQ(state.applyKeyboardMove(BrowseSelectionMove::previous, false, ordered), second);
    EXPECT_EQ(state.selectedIDs, std::unordered_set<Uuid>{second});
    EXPECT_FALSE(state.isActive);

    MultiSelectState<Uuid> fresh;
    // Without a focus or a selection, previous starts from the end of the list.
    EXPECT_EQ(fresh.applyKeyboardMove(BrowseSelectionMove::previous, false, ordered), third);
    MultiSelectState<Uuid> selectedOnly;
    // When nothing has the focus, the selected row is the starting point, so next from the second
    // gives the third.
    selectedOnly.selectedIDs = {second};
    EXPECT_EQ(selectedOnly.applyKeyboardMove(BrowseSelectionMove::next, false, ordered), third);
    MultiSelectState<Uuid> atStart;
    atStart.focusedID = first;
    // Moves stop at the ends of the list and do not wrap round.
    EXPECT_EQ(atStart.applyKeyboardMove(BrowseSelectionMove::previous, false, ordered), first);
}

TEST(MultiSelect, KeysMapToMovesAndTheScopeRuleNeedsTwoSelected) {
    using K = SelectionKey;
    using M = BrowseSelectionMove;
    // The first modifier flag extends the selection and the second jumps to the first or last row;
    // together they do both. Either of the last two flags leaves the key unhandled, even alongside
    // the others.
    const std::tuple<K, SelectionKeyModifiers, std::optional<SelectionKeyMove>> cases[] = {
        {K::up, {}, SelectionKeyMove{M::previous, false}},
        {K::down, {true, false, false, false}, SelectionKeyMove{M::next, true}},
        {K::up, {false, true, false, false}, SelectionKeyMove{M::first, false}},
        {K::down, {true, true, false, false}, SelectionKeyMove{M::last, true}},
        {K::up, {false, false, true, false}, std::nullopt},
        {K::down, {true, true, false, true}, std::nullopt},
        {K::other, {}, std::nullopt},
    };
    for (const auto& [key, modifiers, move] : cases) {
        EXPECT_EQ(selectionKeyMove(key, modifiers), move);
    }

    MultiSelectState<Uuid> state;
    state.isActive = true;
    state.selectedIDs = {first};
    // One selected row is not enough to act on the selection, even while multi-selection is
    // active. With two, the rule holds for rows inside the selection and not for the third, which
    // is outside it.
    EXPECT_FALSE(state.actsOnSelection(first));
    state.selectedIDs.insert(second);
    EXPECT_TRUE(state.actsOnSelection(first));
    EXPECT_FALSE(state.actsOnSelection(third));
    // A row outside the selection is deleted alone and leaves the selected rows out of it.
    EXPECT_EQ(DeleteTarget<Uuid>::forRow(state, third), DeleteTarget<Uuid>::single(third));
    EXPECT_EQ(DeleteTarget<Uuid>::forRow(state, first), DeleteTarget<Uuid>::selected({second, first}));
    // A single target and a selection of one row are different targets even when they name the
    // same identifier.
    EXPECT_NE(DeleteTarget<Uuid>::single(first), DeleteTarget<Uuid>::selected({first}));
}

TEST(CreateFolderSheet, ResultingPathCleansWhatWasTyped) {
    using Sheet = CreateFolderSheetModel;
    // Slashes in the typed text make nested folders, and both the parent and the typed parts are
    // trimmed. If nothing is left of the typed text there is no path at all, even with a parent,
    // so blank input under "Team" does not give "Team" itself.
    const std::tuple<std::optional<std::string>, std::string, std::optional<std::string>> cases[] = {
        {std::nullopt, "Team / API", "Team/API"},
        {std::nullopt, "///", std::nullopt},
        {std::nullopt, "   ", std::nullopt},
        {std::nullopt, "Team/API/Keys", "Team/API/Keys"},
        {"Team", "API", "Team/API"},
        {"Team", "Ops/Prod", "Team/Ops/Prod"},
        {"Team", "  ", std::nullopt},
        {" Team ", "API", "Team/API"},
    };
    for (const auto& [parent, typed, result] : cases) {
        EXPECT_EQ(Sheet::resultingPath(parent, typed), result) << typed;
    }
    std::vector<std::string> created;
    Sheet sheet("New OTP Folder", "e.g. Team/Infra", "Create", "", std::nullopt,
                [&](const std::string& path) { created.push_back(path); });
    EXPECT_FALSE(sheet.canSubmit());
    EXPECT_FALSE(sheet.submit());
    sheet.folderPath = "Team";
    EXPECT_TRUE(sheet.submit());
    // The sheet accepts one submission. A second press must not create the folder again, and the
    // callback has run just once.
    EXPECT_FALSE(sheet.submit());
    EXPECT_EQ(created, std::vector<std::string>{"Team"});
    EXPECT_EQ(sheet.cardTitle(), "Folder Path");
    // With a parent, the typed text is a name inside that folder, and the card title changes to
    // say so.
    Sheet inside("New Subfolder", "e.g. Infra", "Create", "", std::string("Team"), {});
    EXPECT_EQ(inside.cardTitle(), "New Folder Name");
    EXPECT_EQ(inside.parentChipAccessibilityLabel(), "Inside folder Team");
}

TEST(HostList, ParsesCommaSeparatedHostsAsTyped) {
    // Entries are trimmed and empty ones dropped, but case, scheme and path stay as typed. If no
    // entry is left the result is no value, not an empty list.
    EXPECT_EQ(parseHostList(", , github.com ,, https://Example.org/login ,"),
              (std::vector<std::string>{"github.com", "https://Example.org/login"}));
    EXPECT_EQ(parseHostList(" , ,, "), std::nullopt);
    EXPECT_EQ(parseHostList(""), std::nullopt);
    auto account = testing::makeAccount("GitHub");
    EXPECT_TRUE(accountHasNoWebsite(account));
    // A list that holds only blank entries counts as having no website, the same as no list at
    // all; one real host among them is enough to change that.
    account.hosts = std::vector<std::string>{" "};
    EXPECT_TRUE(accountHasNoWebsite(account));
    account.hosts->push_back("github.com");
    EXPECT_FALSE(accountHasNoWebsite(account));
}

TEST(SmallViews, EmptyStateButtonsNeedTitleAndActionAndSkeletonsWaitTheirDelay) {
    EmptyStateContent placeholder;
    placeholder.actionTitle = "Add Account";
    // A title without an action shows no button, and neither does an action without a title, as
    // the secondary button below shows.
    EXPECT_FALSE(placeholder.showsMainButton());
    placeholder.action = [] {};
    EXPECT_TRUE(placeholder.showsMainButton());
    placeholder.secondaryAction = [] {};
    EXPECT_FALSE(placeholder.showsSecondaryButton());
    // Numbers are written plainly: the sign is kept and thousands get no separator.
    EXPECT_EQ(statBadgeText(-3), "-3");
    EXPECT_EQ(statBadgeText(1200), "1200");

    ManualScheduler scheduler;
    // The delay is in nanoseconds: 120,000,000 is 0.12 seconds.
    DelayedLoadingSkeleton skeleton(scheduler, 120'000'000);
    int reveals = 0;
    skeleton.onReveal = [&] { ++reveals; };
    skeleton.appear();
    scheduler.advance(0.1);
    // Content that arrives after 0.1 seconds beats the delay, so the reveal is called off and the
    // skeleton does not show up later.
    skeleton.disappear();
    scheduler.advance(1);
    EXPECT_FALSE(skeleton.isVisible());
    skeleton.appear();
    scheduler.advance(0.12);
    EXPECT_TRUE(skeleton.isVisible());
    // Appearing again hides a visible skeleton and restarts its delay.
    skeleton.appear();
    EXPECT_FALSE(skeleton.isVisible());
    scheduler.advance(0.12);
    // The two completed delays count; the one called off at the start does not.
    EXPECT_EQ(reveals, 2);
    DelayedLoadingSkeleton immediate(scheduler, 0);
    immediate.appear();
    scheduler.advance(0);
    EXPECT_TRUE(immediate.isVisible());
}

TEST(UILogger, KeepsTheLastHundredLinesDeliveredOnTheMainThread) {
    std::ostringstream printed;
    platform::FixedClock clock(platform::dateFromSecondsSince1970(1700000000));
    CoreLogger logger(printed, clock);
    platform::MainExecutor executor;
    UILogger ui(logger, executor);
    int changes = 0;
    ui.onChange = [&] { ++changes; };
    // Of 150 lines the last hundred are kept, 51 to 150. The change callback still runs once for
    // each line, including those pushed out later.
    for (int line = 1; line <= 150; ++line) {
        logger.info("line " + std::to_string(line));
    }
    // Even lines logged on this thread wait for the executor, so logging never changes the list in
    // the middle of the caller's work.
    EXPECT_TRUE(ui.logs().empty());
    executor.runPending();
    ASSERT_EQ(ui.logs().size(), 100u);
    EXPECT_EQ(ui.logs().front().message, "line 51");
    EXPECT_EQ(ui.logs().back().message, "line 150");
    EXPECT_EQ(changes, 150);

    std::thread([&] { logger.error("from a worker"); }).join();
    EXPECT_EQ(ui.logs().back().message, "line 150");
    executor.runPending();
    EXPECT_EQ(ui.logs().back().message, "from a worker");
    EXPECT_EQ(logEntryColor(ui.logs().back().type), ColorToken::destructive);
    EXPECT_EQ(logEntryColor(CoreLogger::LogType::success), ColorToken::success);
    EXPECT_EQ(logEntryColor(CoreLogger::LogType::info), ColorToken::textPrimary);
}

} // namespace
} // namespace quorvel
