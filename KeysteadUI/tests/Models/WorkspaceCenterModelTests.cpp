/*
 * Tests WorkspaceCenterModel against services made of lambdas, which answer from plain maps and
 * log calls in vectors. Data goes in either through applySnapshot, or through refreshWorkspaces
 * followed by finishRefresh, which hands over the parked completion's answer when the test
 * chooses. What comes out is read from the model's lists, menus, alerts and status lines, or from
 * the logs of what the services were asked. Where just the mapping from values to a card matters,
 * describeCard and workspaceCardDetails are called without a model. The lambdas refer to the
 * fixture and to test locals, so those are declared before the model and must outlive it.
 */
#include "KeysteadUI/WorkspaceCenter/Models/WorkspaceCenterModel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>

namespace quorvel {
namespace {

// A tiny JSON path list: the app gives the real one; the model only needs
// add, remove and read to agree.
std::vector<std::string> decodeList(const std::string& json) {
    // Collects whatever stands between pairs of quotes and skips brackets and commas, so both "[]"
    // and an empty string give an empty list. The quotes must come in pairs, and a path must not
    // contain one, since escapes are not read.
    std::vector<std::string> out;
    std::size_t at = 0;
    while ((at = json.find('"', at)) != std::string::npos) {
        // For ["/code/zeta"] the opening quote is at 1 and the closing one at 12, so substr(2, 10)
        // yields the ten characters of /code/zeta.
        const auto end = json.find('"', at + 1);
        out.push_back(json.substr(at + 1, end - at - 1));
        // Continues behind the closing quote. Searching from the quote itself would take it for
        // the next opening one and return the comma between two items as a path.
        at = end + 1;
    }
    return out;
}

// Writes the form decodeList reads, so a list survives the round trip as long as no item holds a
// quote. An empty list becomes "[]".
std::string encodeList(const std::vector<std::string>& list) {
    std::string out = "[";
    for (const auto& item : list) {
        // Before the first item out holds just the bracket, so a size above 1 means an item is
        // already there and a comma is due. The items a and b give ["a","b"].
        out += (out.size() > 1 ? ",\"" : "\"") + item + "\"";
    }
    return out + "]";
}

// Holds the data the services answer from and the log of what was asked. The lambdas made by
// services() keep a pointer to this object, so it must stay where it is, uncopied and unmoved,
// while a model uses them.
struct Fixture {
    // Stored settings by key, with path lists kept as JSON text. Tests also write here directly to
    // act as another screen that changes a setting behind the model's back.
    std::map<std::string, std::string> defaults;
    // Completions of refreshes that are still unanswered, oldest first. finishRefresh takes them
    // from the front.
    std::vector<std::function<void(WorkspaceCenterSnapshot)>> refreshes;
    // Grows with every refresh that reaches the service and is not trimmed when one is answered,
    // so its size counts the refreshes since the fixture was made.
    std::vector<WorkspaceCenterServices::RefreshRequest> requests;
    // Folders that have a project file, by root path. A root that is absent here reads as a folder
    // without one.
    std::map<std::string, WorkspaceCardContent> projects;
    // The vault sync wizards opened: the root and the vault folder given.
    std::vector<std::pair<std::string, std::optional<std::string>>> syncs;
    // Roots handed to the default rememberRoot, in call order. A test that replaces that service
    // logs into its own vector and leaves this one empty.
    std::vector<std::string> remembered;
    // Empty lets an environment activation succeed; a text makes the next one fail with that text.
    std::optional<std::string> environmentError;
    std::vector<std::string> copied;

    // Builds the services that most tests share. Others, such as setAutoGuard, openWizard,
    // openResetWizard and shareBundle, are not assigned here, so a test that needs them to act
    // sets them on the returned value before moving it into the model.
    WorkspaceCenterServices services() {
        WorkspaceCenterServices s;
        // Logs the request and parks the completion instead of calling it. The model therefore
        // stays in the middle of a refresh until finishRefresh runs, which lets a test act in
        // between.
        s.refresh = [this](const auto& request, auto completion) {
            requests.push_back(request);
            refreshes.push_back(std::move(completion));
        };
        // Looks the key up with find, because operator[] would insert an empty string and turn a
        // setting that was never stored into one stored as empty.
        s.readDefault = [this](const std::string& key) -> std::optional<std::string> {
            const auto found = defaults.find(key);
            return found == defaults.end() ? std::nullopt : std::optional(found->second);
        };
        s.writeDefault = [this](const std::string& key, const std::string& value) { defaults[key] = value; };
        s.decodePathList = decodeList;
        // Puts the new path in front and does not look for an earlier copy, so adding the same
        // path twice lists it twice.
        s.addingPath = [](const std::string& path, const std::string& json) {
            auto list = decodeList(json);
            list.insert(list.begin(), path);
            return encodeList(list);
        };
        // Takes out every copy equal to the path. The comparison is on the exact text, so the path
        // has to be spelled as it was stored.
        s.removingPath = [](const std::string& path, const std::string& json) {
            auto list = decodeList(json);
            std::erase(list, path);
            return encodeList(list);
        };
        // An empty answer plays a folder without a project file, which sends linking, converting
        // and setting up down another branch than a configured one.
        s.loadSummary = [this](const std::string& root) -> std::optional<WorkspaceCardContent> {
            const auto found = projects.find(root);
            return found == projects.end() ? std::nullopt : std::optional(found->second);
        };
        // Logs the call and answers true without running anything. The third argument is left
        // unnamed, so no outcome of this wizard is ever reported back.
        s.openSyncWizard = [this](const std::string& root, const std::optional<std::string>& folder, auto) {
            syncs.emplace_back(root, folder);
            return true;
        };
        s.rememberRoot = [this](const std::string& root) { remembered.push_back(root); };
        // Reads environmentError at the time of the call, so a test can let one activation succeed
        // and the next one fail with the same model.
        s.activateEnvironment = [this](const std::string&, const std::optional<std::string>&) {
            return environmentError;
        };
        s.copyText = [this](const std::string& text) { copied.push_back(text); };
        // Each row is the raw value, the title and the symbol. Settings and launch calls carry the
        // raw value, while menu entries are looked up by title, as with copyCommandOnly and "Copy
        // command only".
        s.terminals = {{"auto", "Auto", "sparkles"},
                       {"xterm", "xterm", "terminal"},
                       {"copyCommandOnly", "Copy command only", "doc.on.clipboard"}};
        // Codex stands first, yet the tests expect Claude Code when no tool or an unknown one is
        // stored, so the default does not come from the position in this list.
        s.agentTools = {{"codex", "Codex", "sparkles"}, {"claudeCode", "Claude Code", "sparkles"}};
        return s;
    }

    // Answers the oldest open refresh with the given snapshot. At least one must be open, since
    // front() of an empty vector is undefined.
    void finishRefresh(WorkspaceCenterSnapshot snapshot) {
        // The completion is moved out and its slot erased before it runs, because it may start a
        // follow-up refresh at once. That pushes onto this same vector, which could reallocate it
        // beneath a function still stored there.
        auto completion = std::move(refreshes.front());
        refreshes.erase(refreshes.begin());
        completion(std::move(snapshot));
    }
};

// Wraps plain contents into a snapshot whose other fields keep their defaults. A second call with
// equal contents makes new cards, whereas a copied snapshot hands on the cards it already had;
// several tests rest on that difference.
WorkspaceCenterSnapshot listing(std::vector<WorkspaceCardContent> workspaces) {
    WorkspaceCenterSnapshot snapshot;
    snapshot.workspaces.assign(workspaces.begin(), workspaces.end());
    return snapshot;
}

// The card with another status line, a card of its own.
SharedWorkspaceCard withStatusLine(const SharedWorkspaceCard& card, std::string line) {
    // Edits a copy, so the card that an earlier snapshot or the model still holds keeps its old
    // line. Returning the content wraps it as a new card.
    auto content = *card;
    content.statusLine = std::move(line);
    return content;
}

// Makes a card from a name. workspace("app") gives the root /code/app, the vault folder
// Workspaces/app and level 0; tests then set the few fields they are about.
WorkspaceCardContent workspace(std::string name, int level = 0, std::string root = {}) {
    WorkspaceCardContent content;
    content.name = name;
    content.rootPath = root.empty() ? "/code/" + name : root;
    // The folder follows the name even when a root is passed. A synced entry and a local project
    // of one name thus share a vault folder, which the test on hidden folders needs.
    content.folder = "Workspaces/" + name;
    content.attentionLevel = level;
    // Level 0 is ready, 1 needs attention and 2 is not linked here. Level 2 sets just the title; a
    // test that wants the link controls sets isProjectLinkMissing as well.
    content.statusTitle = level == 0 ? "Ready" : level == 1 ? "Needs attention" : "Not linked here";
    content.statusLine = "2 references";
    return content;
}

// Keeps order and duplicates, so comparing its result checks where each card stands and not merely
// which cards are there.
std::vector<std::string> names(const std::vector<WorkspaceCardContent>& list) {
    std::vector<std::string> out;
    for (const auto& item : list) {
        out.push_back(item.name);
    }
    return out;
}

TEST(WorkspaceCenterModelList, OrdersByPinThenAttentionThenRecencyThenName) {
    Fixture fixture;
    // The pin is stored by root path and is in place before the model exists, as it would be from
    // an earlier run.
    fixture.defaults[std::string(WorkspaceCenterModel::pinnedRootsKey)] = "[\"/code/zeta\"]";
    WorkspaceCenterModel model(fixture.services());
    WorkspaceCenterSnapshot snapshot;
    // No card stands at its expected index, so keeping the input order cannot pass by luck.
    // Comparing names as plain text would put alpha10 before alpha9, because '1' sorts before '9'.
    snapshot.workspaces = {
        workspace("alpha10"),   workspace("alpha9"),
        workspace("broken", 1), workspace("synced", 2, "quorvel://workspace-folder/Workspaces%2Fsynced"),
        workspace("zeta"),      workspace("recent")};
    // Recency decides within one attention level. The card broken is not recent, yet at level 1 it
    // still comes before recent at level 0.
    snapshot.recentRoots = {"/code/recent"};
    model.applySnapshot(snapshot);
    // Pinned, needs attention, ready (recent first, then by name with
    // numbers compared as numbers), not linked here.
    EXPECT_EQ(names(model.visibleWorkspaceSummaries()),
              (std::vector<std::string>{"zeta", "broken", "recent", "alpha9", "alpha10", "synced"}));
}

// The order follows each of its inputs as it changes, however it changed:
// a card changed in place by a refresh, a pin written by another screen, a
// search, the recent roots.
TEST(WorkspaceCenterModelList, TheOrderFollowsEveryChangeOfWhatOrdersIt) {
    Fixture fixture;
    WorkspaceCenterModel model(fixture.services());
    model.applySnapshot(listing({workspace("app"), workspace("blog"), workspace("web")}));
    EXPECT_EQ(names(model.visibleWorkspaceSummaries()), (std::vector<std::string>{"app", "blog", "web"}));
    // Same three names, but web now has level 1 and moves ahead of the ready ones.
    model.applySnapshot(listing({workspace("app"), workspace("blog"), workspace("web", 1)}));
    EXPECT_EQ(names(model.visibleWorkspaceSummaries()), (std::vector<std::string>{"web", "app", "blog"}));
    // Written straight to the stored defaults, without a snapshot or a call on the model. The next
    // read has to notice the new value instead of returning the order it worked out before.
    fixture.defaults[std::string(WorkspaceCenterModel::pinnedRootsKey)] = "[\"/code/blog\"]";
    EXPECT_EQ(names(model.visibleWorkspaceSummaries()), (std::vector<std::string>{"blog", "web", "app"}));
    model.setWorkspaceListSearch("we");
    EXPECT_EQ(names(model.filteredWorkspaces()), (std::vector<std::string>{"web"}));
    model.clearWorkspaceSearch();
    // web returns at level 0 and loses its lead. blog is still pinned, zoo is recent, and app and
    // web follow by name, which gives blog, zoo, app, web.
    auto recent = listing({workspace("app"), workspace("blog"), workspace("web"), workspace("zoo")});
    recent.recentRoots = {"/code/zoo"};
    model.applySnapshot(recent);
    EXPECT_EQ(names(model.shownWorkspaces()), (std::vector<std::string>{"blog", "zoo", "app", "web"}));

    // Cards whose texts change where they stand show their new texts, in
    // the searched list and in the whole one.
    model.setWorkspaceListSearch("bl");
    ASSERT_EQ(names(model.filteredWorkspaces()), (std::vector<std::string>{"blog"}));
    // A copy of the last snapshot with two cards replaced. The indices are those of the listing, 1
    // for blog and 3 for zoo, not those of the ordered list.
    auto changed = recent;
    changed.workspaces[1] = withStatusLine(changed.workspaces[1], "3 references");
    // zoo does not match the search "bl", so it changes while out of sight. Its new text must
    // still be there when the whole list is read.
    changed.workspaces[3] = withStatusLine(changed.workspaces[3], "4 references");
    model.applySnapshot(changed);
    ASSERT_EQ(names(model.filteredWorkspaces()), (std::vector<std::string>{"blog"}));
    EXPECT_EQ(model.filteredWorkspaces()[0].statusLine, "3 references");
    // Read while the search is still set, and still lists all four: the search narrows
    // filteredWorkspaces but not this list.
    const auto& all = model.visibleWorkspaceSummaries();
    ASSERT_EQ(names(all), (std::vector<std::string>{"blog", "zoo", "app", "web"}));
    // Index 1 is zoo here, since the ordered list puts it right behind the pinned blog.
    EXPECT_EQ(all[1].statusLine, "4 references");
}

TEST(WorkspaceCenterModelList, SearchAndPagingStartAtTenAgain) {
    Fixture fixture;
    WorkspaceCenterModel model(fixture.services());
    WorkspaceCenterSnapshot snapshot;
    // 25 cards make two full pages of ten and a last one of five, so the paging passes through 10,
    // 20 and 25.
    for (int index = 0; index < 25; ++index) {
        snapshot.workspaces.push_back(workspace("project-" + std::to_string(index)));
    }
    model.applySnapshot(snapshot);
    EXPECT_EQ(model.shownWorkspaces().size(), 10u);
    EXPECT_EQ(model.pagingText(), std::optional<std::string>("Showing 10 of 25"));
    EXPECT_TRUE(model.showsSearchField());
    model.showMoreWorkspaces();
    EXPECT_EQ(model.shownWorkspaces().size(), 20u);
    model.showMoreWorkspaces();
    // The last step adds five cards, not ten. With nothing left to show, the paging text goes
    // away.
    EXPECT_EQ(model.shownWorkspaces().size(), 25u);
    EXPECT_EQ(model.pagingText(), std::nullopt);
    // The blanks around the text must be dropped, or nothing would match. The list stood at 25
    // shown before this call.
    model.setWorkspaceListSearch("  project-1 ");
    // project-1 and project-10 … project-19.
    EXPECT_EQ(model.filteredWorkspaces().size(), 11u);
    // The new search put the page back to ten although 25 were shown before it, so one of the
    // eleven matches waits on the next page.
    EXPECT_EQ(model.shownWorkspaces().size(), 10u);
    model.setWorkspaceListSearch("nothing");
    // A search without a match has its own text quoting the search, apart from the empty state of
    // a list that has nothing in it.
    EXPECT_EQ(model.noMatchText(), std::optional<std::string>("No workspaces match “nothing”"));
    model.clearWorkspaceSearch();
    // Goes from ten to the whole list in one step, where showMoreWorkspaces above needed two.
    model.showAllWorkspaces();
    EXPECT_EQ(model.shownWorkspaces().size(), 25u);
}

TEST(WorkspaceCenterModelList, HiddenSyncedWorkspacesAreCountedAndShownAgain) {
    Fixture fixture;
    // Hidden entries are stored by vault folder, not by root path, because a synced workspace that
    // is not linked here has no local path.
    fixture.defaults[std::string(WorkspaceCenterModel::hiddenFoldersKey)] =
        "[\"Workspaces/a\",\"Workspaces/b\"]";
    WorkspaceCenterModel model(fixture.services());
    WorkspaceCenterSnapshot snapshot;
    snapshot.workspaces = {workspace("a", 2, "quorvel://workspace-folder/Workspaces%2Fa"),
                           workspace("b", 2, "quorvel://workspace-folder/Workspaces%2Fb"),
                           // A local project of a hidden folder is never hidden.
                           workspace("a", 0, "/code/a")};
    model.applySnapshot(snapshot);
    EXPECT_EQ(model.hiddenSyncedWorkspaceCount(), 2);
    // Called with plain numbers, since this listing has two hidden workspaces and could not
    // produce the singular form.
    EXPECT_EQ(hiddenSyncedWorkspacesText(2), "2 synced workspaces are hidden on this computer.");
    EXPECT_EQ(hiddenSyncedWorkspacesText(1), "1 synced workspace is hidden on this computer.");
    EXPECT_EQ(model.visibleWorkspaceSummaries().size(), 1u);
    // One call brings back both folders, so the list goes from the one local project to all three
    // cards.
    model.showHiddenSyncedWorkspaces();
    EXPECT_EQ(model.visibleWorkspaceSummaries().size(), 3u);
}

TEST(WorkspaceCenterModelList, EmptyStateOnlyWithNothingToShow) {
    Fixture fixture;
    WorkspaceCenterModel model(fixture.services());
    EXPECT_TRUE(model.showsEmptyState());
    // With a search set, a list without cards is a search without matches, so the empty state
    // gives way.
    model.setWorkspaceListSearch("x");
    EXPECT_FALSE(model.showsEmptyState());
}

// A refresh that hands the cards it handed before changes nothing; a card
// changed here since is taken from the refresh all the same, and so is a
// card made anew with other values.
TEST(WorkspaceCenterModelCards, ACardHandedAgainIsKeptUnlessChangedSince) {
    Fixture fixture;
    auto services = fixture.services();
    // An empty answer means the change was stored without an error.
    services.setAutoGuard = [](bool, const std::string&) { return std::optional<std::string>(); };
    WorkspaceCenterModel model(std::move(services));
    const auto snapshot = listing({workspace("app"), workspace("blog")});
    model.applySnapshot(snapshot);
    // The counter starts after the first snapshot, so that one's change is not counted and a zero
    // means that the second snapshot was silent.
    int changes = 0;
    model.onChange = [&] { ++changes; };
    // The very same snapshot, and so the same cards, as opposed to a new listing with equal
    // values.
    model.applySnapshot(snapshot);
    EXPECT_EQ(changes, 0);

    // Changes the model's own copy of blog's card and also asks for a refresh, which is the one
    // answered below.
    model.setAutoGuard("/code/blog", false);
    ASSERT_FALSE(model.workspaceSummaries()[1].guardAutoTabsEnabled);
    // The snapshot still holds the untouched card, whose guard flag is true. Skipping it because
    // that card was handed before would leave the model's local false in place.
    fixture.finishRefresh(snapshot);
    EXPECT_TRUE(model.workspaceSummaries()[1].guardAutoTabsEnabled);

    auto changed = snapshot;
    // Card 0 is a new card with a new text, while card 1 is the one handed before; both must match
    // the snapshot afterwards.
    changed.workspaces[0] = withStatusLine(snapshot.workspaces[0], "3 references");
    model.applySnapshot(changed);
    EXPECT_EQ(model.workspaceSummaries()[0].statusLine, "3 references");
    EXPECT_EQ(model.workspaceSummaries()[1], *snapshot.workspaces[1]);
}

TEST(WorkspaceCenterModelCards, ARefreshThatChangesOneWorkspaceDescribesOneCard) {
    Fixture fixture;
    WorkspaceCenterModel model(fixture.services());
    WorkspaceCenterSnapshot snapshot;
    for (int index = 0; index < 10; ++index) {
        snapshot.workspaces.push_back(workspace("project-" + std::to_string(index)));
    }
    model.applySnapshot(snapshot);
    (void)model.cards();
    // describedCount is a running total over the model's life. The first read of the cards
    // describes all ten.
    EXPECT_EQ(model.describedCount(), 10);
    (void)model.cards();
    // Reading again with nothing changed reuses the ten descriptions, so the total stays.
    EXPECT_EQ(model.describedCount(), 10);
    // Index 3 serves both the listing and the cards, because project-0 to project-9 share one
    // level and sort by their number.
    snapshot.workspaces[3] = withStatusLine(snapshot.workspaces[3], "3 references");
    model.applySnapshot(snapshot);
    const auto cards = model.cards();
    // Ten from the first read plus one for project-3. A total of 20 would mean that the whole list
    // had been described again.
    EXPECT_EQ(model.describedCount(), 11);
    EXPECT_EQ(cards[3].subtitle, "3 references");
    // Expanding one card describes it again, and only it.
    model.toggleWorkspaceExpansion("/code/project-5");
    (void)model.cards();
    EXPECT_EQ(model.describedCount(), 12);
    // Changed where it stands once more, and then in lists made anew.
    snapshot.workspaces[3] = withStatusLine(snapshot.workspaces[3], "4 references");
    model.applySnapshot(snapshot);
    EXPECT_EQ(model.cards()[3].subtitle, "4 references");
    EXPECT_EQ(model.describedCount(), 13);
    snapshot.workspaces[3] = withStatusLine(snapshot.workspaces[3], "5 references");
    // A further card changes the length of the list, so the model cannot simply compare the cards
    // place by place.
    snapshot.workspaces.push_back(workspace("project-10"));
    model.applySnapshot(snapshot);
    EXPECT_EQ(model.cards()[3].subtitle, "5 references");
    // 13 plus one for project-3. The added project-10 sorts eleventh and falls outside the first
    // page of ten, so it is not described.
    EXPECT_EQ(model.describedCount(), 14);
}

TEST(WorkspaceCenterModelCards, CardControlsFollowTheWorkspaceState) {
    // One row of the table: a summary, whether its card is expanded, and the controls expected in
    // that order, written in the short form explained above the table.
    struct Case {
        WorkspaceCardContent summary;
        bool expanded;
        std::vector<std::string> actions;
    };
    // The missing project link is what gives a card the link control in place of open and the more
    // menu. Collapsed, that control stands in the header; expanded, it moves down beside hide.
    auto pseudo = workspace("synced", 2, "quorvel://workspace-folder/Workspaces%2Fsynced");
    pseudo.isProjectLinkMissing = true;
    // One named environment is enough for the environment control in the header. The guard switch
    // joins when the card is expanded.
    auto linked = workspace("app");
    linked.availableEnvironments = {"production"};
    // Even expanded, a card without a finished setup gets no guard switch.
    auto setupMissing = workspace("new", 1);
    setupMissing.isSetupMissing = true;
    // Each control as its id, then its symbol after ":", "!" when the
    // symbol stands alone, "^" when it stands in the header, "~" for a switch.
    const Case cases[] = {
        {pseudo, false, {"link:link^", "details:chevron.down!^"}},
        {pseudo, true, {"link:link", "details:chevron.up!^", "hide:eye.slash"}},
        {linked, false, {"environment:shippingbox^", "open^", "more:ellipsis!^", "details:chevron.down!^"}},
        {linked,
         true,
         {"environment:shippingbox^", "open^", "more:ellipsis!^", "details:chevron.up!^",
          "autoGuard:terminal~"}},
        {setupMissing, true, {"open^", "more:ellipsis!^", "details:chevron.up!^"}},
    };
    for (const auto& c : cases) {
        // The fingerprint is all that describeCard takes, so a card can be checked without a
        // model, services or a refresh.
        WorkspaceRowFingerprint fingerprint;
        fingerprint.summary = c.summary;
        fingerprint.isExpanded = c.expanded;
        fingerprint.isPinned = true;
        std::vector<std::string> ids;
        const auto card = WorkspaceCenterModel::describeCard(fingerprint);
        for (const auto& action : card.actions) {
            // Turns a control into one string so that a whole row compares at once. The details
            // control of a closed card, with its icon alone and in the header, becomes
            // details:chevron.down!^.
            ids.push_back(action.id + (action.symbol.empty() ? "" : ":" + action.symbol) +
                          (action.iconOnly ? "!" : "") + (action.inHeader ? "^" : "") +
                          (action.switchOn ? "~" : ""));
            if (action.id == "autoGuard") {
                EXPECT_EQ(action.title, "Auto-guard new tabs");
                // switchOn is an optional flag: that it is set marks the control as a switch, and
                // its value is the position. The "~" above therefore tests presence and would also
                // appear for a switch that is off.
                EXPECT_EQ(action.switchOn, std::optional(fingerprint.guardAutoTabsEnabled));
            }
        }
        EXPECT_EQ(ids, c.actions) << c.summary.name << (c.expanded ? " expanded" : "");
        // The status badge comes first and the pin badge second; the latter is there in every row
        // because the fingerprint is pinned.
        ASSERT_EQ(card.badges.size(), 2u);
        EXPECT_EQ(card.badges[1].text, "Pinned");
        EXPECT_EQ(card.badges[1].symbol, "pin.fill");
        EXPECT_TRUE(card.badges[0].followsTitle && card.badges[1].followsTitle) << "on the name's line";
        EXPECT_FALSE(card.hasDisclosure()) << "the details button is the one disclosure";
        // Indexed by the attention level, so the order is ready, needs attention, not linked here.
        // The cases use no level beyond 2.
        const char* symbols[] = {"checkmark.circle.fill", "exclamationmark.triangle.fill",
                                 "icloud.and.arrow.down"};
        EXPECT_EQ(card.symbol, symbols[c.summary.attentionLevel])
            << "a synced folder not linked here comes down";
    }
}

// The painted buttons and badges carry what the pointer's help and a screen
// reader say of them; a card status's next command shows only in help.
TEST(WorkspaceCenterModelCards, ButtonsAndBadgesCarryTheirHelpAndSpokenTexts) {
    auto pseudo = workspace("synced", 2, "quorvel://workspace-folder/Workspaces%2Fsynced");
    pseudo.isProjectLinkMissing = true;
    WorkspaceRowFingerprint fingerprint;
    fingerprint.summary = pseudo;
    fingerprint.isExpanded = true;
    const auto card = WorkspaceCenterModel::describeCard(fingerprint);
    // Returns a copy of the action. The result of find_if is dereferenced unchecked, so each id
    // asked for must exist on this card.
    const auto find = [&](const std::string& id) {
        return *std::find_if(card.actions.begin(), card.actions.end(),
                             [&](const auto& action) { return action.id == id; });
    };
    EXPECT_EQ(find("link").help, "Link this synced workspace to a local project folder on this computer");
    EXPECT_EQ(find("link").accessibilityLabel, "Link workspace to a local project");
    EXPECT_EQ(find("details").help, "Hide workspace details");
    // "synced" is the name of this workspace within the sentence, not a word for its kind.
    EXPECT_EQ(find("hide").accessibilityLabel, "Hide synced on this computer");
    EXPECT_EQ(card.badges.at(0).accessibilityLabel, "Workspace status Not linked here");

    auto linked = workspace("app");
    // The fingerprint is used again for a linked, collapsed and pinned card, so each field that
    // differs from the first part is set anew.
    fingerprint.summary = linked;
    fingerprint.isExpanded = false;
    fingerprint.isPinned = true;
    fingerprint.launchNames = "xterm, Claude Code";
    // The three values are the message, whether it is a failure, and the command to run next.
    fingerprint.cardStatus = WorkspaceCardStatusContent{"Setup applied.", false, "cd '/code/app'"};
    const auto shown = WorkspaceCenterModel::describeCard(fingerprint);
    EXPECT_EQ(shown.badges.at(1).accessibilityLabel, "Pinned workspace app");
    std::map<std::string, std::pair<std::string, std::string>> texts;
    for (const auto& action : shown.actions) {
        // The help comes first and the spoken label second. Ids expected to be absent are tested
        // with contains, because operator[] would insert them.
        texts[action.id] = {action.help, action.accessibilityLabel};
    }
    EXPECT_EQ(texts["open"].second, "Open workspace: xterm, Claude Code");
    EXPECT_EQ(texts["more"].second, "More actions for app");
    EXPECT_FALSE(texts.contains("copyNext"))
        << "Copy command stands on the hint's line, not among the buttons";
    // The command holds quotes and the normal status line has none, so a count of zero shows that
    // the command did not slip into the subtitle.
    EXPECT_EQ(std::count(shown.subtitle.begin(), shown.subtitle.end(), '\''), 0) << shown.subtitle;
    // The status stands in a banner under the header, its xmark dismissing
    // it; the status line is kept.
    EXPECT_FALSE(texts.contains("dismissStatus"));
    EXPECT_EQ(shown.subtitle, linked.statusLine);
    // One banner for the message and one for the next step. The second exists because the status
    // carries a command.
    ASSERT_EQ(shown.banners.size(), 2u);
    EXPECT_EQ(shown.banners[0].text, "Setup applied.");
    ASSERT_TRUE(shown.banners[1].action);
    EXPECT_EQ(shown.banners[1].action->id, "copyNext");
    // The exact command stands in the help of the copy button, while the banner's own text gives
    // the general form.
    EXPECT_EQ(shown.banners[1].action->help, "cd '/code/app'");
    EXPECT_EQ(shown.banners[1].action->symbol, "doc.on.doc");
    EXPECT_TRUE(shown.banners[1].action->borderless);
    EXPECT_EQ(shown.banners[0].symbol, "checkmark.circle");
    EXPECT_EQ(shown.banners[0].dismissID, "dismissStatus");
    EXPECT_EQ(shown.banners[0].dismissHelp, "Dismiss");
    EXPECT_EQ(shown.banners[0].dismissAccessibilityLabel, "Dismiss message");
    EXPECT_EQ(shown.banners[1].text, "Next: run project commands with quorvel workspace run -- <command>");
    // A failure without a next command: the hint banner goes, and the link error set below takes
    // the other place, so the count stays at two.
    fingerprint.cardStatus = WorkspaceCardStatusContent{"Link failed.", true, std::nullopt};
    fingerprint.linkError = "The folder is gone.";
    const auto failed = WorkspaceCenterModel::describeCard(fingerprint);
    EXPECT_EQ(failed.subtitle, linked.statusLine);
    ASSERT_EQ(failed.banners.size(), 2u);
    // The link error comes before the card's status.
    EXPECT_EQ(failed.banners[0].text, "The folder is gone.");
    EXPECT_EQ(failed.banners[0].color, ColorToken::destructive);
    EXPECT_EQ(failed.banners[1].symbol, "exclamationmark.triangle.fill");
    // The spoken dismiss text follows the failure flag: "Dismiss error" here and "Dismiss message"
    // for the success above.
    EXPECT_EQ(failed.banners[1].dismissAccessibilityLabel, "Dismiss error");
}

// 3 entries that need attention, 15 in use and 5 not used; the first takes
// an item of another folder by another name.
WorkspaceEnvironmentContent twentyThreeEntries() {
    WorkspaceEnvironmentContent environment;
    environment.activeEnvironment = "production";
    environment.summaryText = "15 effective · 3 need attention";
    for (int index = 0; index < 23; ++index) {
        // Group 2 needs attention, 0 is in use and 1 is not used. Indices 0 to 2, 3 to 17 and 18
        // to 22 give 3, 15 and 5 entries.
        const int group = index < 3 ? 2 : index < 18 ? 0 : 1;
        // The number in the key is the index and does not restart within a group, so the keys in
        // use are DB_3 to DB_17, and KEY_ covers 0 to 2 and 18 to 22. The searches below count on
        // this.
        WorkspaceEnvironmentEntryContent entry{std::to_string(index),
                                               (group == 0 ? "DB_" : "KEY_") + std::to_string(index),
                                               std::nullopt,
                                               std::string("Workspaces/app"),
                                               group == 2   ? "Unresolved"
                                               : group == 0 ? "Effective"
                                                            : "Not used",
                                               group};
        entry.sourceText = ".env";
        entry.environmentText = "Default environment";
        // Every entry has an item id, but entry 0 alone gets an item name, which lets a test tell
        // apart what each of the two brings about.
        entry.itemID = "item-" + std::to_string(index);
        environment.entries.push_back(std::move(entry));
    }
    environment.entries[0].itemName = "Token";
    environment.entries[0].folderPath = "Shared";
    environment.entries[0].issueDetail = "Not found in the vault.";
    return environment;
}

TEST(WorkspaceCenterModelCards, AnExpandedCardCarriesItsPanelsInsteadOfLines) {
    // Level 1 and a full environment give the card plenty to say, so empty detail lines mean
    // something here.
    WorkspaceRowFingerprint fingerprint;
    fingerprint.summary = workspace("app", 1);
    fingerprint.summary.environment = twentyThreeEntries();
    fingerprint.isExpanded = true;
    auto card = WorkspaceCenterModel::describeCard(fingerprint);
    EXPECT_TRUE(card.hasEmbeddedDetails);
    EXPECT_TRUE(card.actionsLeadDetails);
    EXPECT_TRUE(card.detailLines.empty());
    // A status with a next command is the likeliest source of an extra line, so the same check is
    // made once more with it.
    fingerprint.cardStatus = WorkspaceCardStatusContent{"Setup applied.", false, "cd '/code/app'"};
    card = WorkspaceCenterModel::describeCard(fingerprint);
    EXPECT_TRUE(card.detailLines.empty()) << "the next command's hint stands under the header";
}

TEST(WorkspaceCenterModelCards, ChecksEnvironmentTableAndChips) {
    auto summary = workspace("app", 1);
    summary.guidancePrimary = "Run Sync secrets with vault.";
    summary.guidanceSecondary = "Then Update env files & agent rules.";
    summary.guidanceSteps = {{"sync", "Sync secrets with vault"}};
    summary.issueSummary = "1 missing reference";
    summary.environment = twentyThreeEntries();
    summary.availableEnvironments = {"production"};
    for (int index = 0; index < 12; ++index) {
        // The last value counts missing references; 0 means that the vault item is there.
        summary.envBindings.push_back({"VAR_" + std::to_string(index), "quorvel://api-key/x/key", 0});
    }
    // VAR_1 lies on the first page, so its missing mark can be checked on a chip that is shown.
    summary.envBindings[1].missingReferenceCount = 1;
    // Past the first page: the legend still says what its mark means.
    summary.envBindings[11].isOutsideWorkspaceFolder = true;
    WorkspaceAgentContent agent;
    // The input's further fields keep their defaults: project details closed, no filter and no
    // search. The calls below set them one by one.
    const auto details = workspaceCardDetails({summary, agent});

    EXPECT_EQ(details.checks.primary, "Run Sync secrets with vault.");
    EXPECT_EQ(details.checks.secondary, std::optional<std::string>("Then Update env files & agent rules."));
    EXPECT_EQ(details.checks.issueSummary, "1 missing reference");
    EXPECT_EQ(details.checks.steps, summary.guidanceSteps);
    // Project rows and tiles belong to the project details, which the input's third field opens;
    // it is off here.
    EXPECT_TRUE(details.projectRows.empty());
    EXPECT_TRUE(details.tiles.empty());

    ASSERT_TRUE(details.environment);
    const auto& environment = *details.environment;
    EXPECT_EQ(environment.activeEnvironment, "production");
    // The hint is for workspaces without environments of their own, and this one lists production.
    EXPECT_EQ(environment.noEnvironmentsHint, std::nullopt);
    std::vector<std::string> labels;
    for (const auto& option : environment.filterOptions) {
        // Folds the selected mark into the label so that one comparison covers both the counts and
        // the choice.
        labels.push_back(option.label + (option.isSelected ? " selected" : ""));
    }
    EXPECT_EQ(labels,
              (std::vector<std::string>{"All 23 selected", "Needs attention 3", "In use 15", "Not used 5"}));
    ASSERT_EQ(environment.rows.size(), 10u);
    // The first row is entry 0, the one with an item name, another folder and an issue to report.
    const auto& first = environment.rows[0];
    EXPECT_EQ(first.key, "KEY_0");
    EXPECT_EQ(first.itemText, "Token · Shared");
    EXPECT_EQ(
        first.itemLink,
        (std::optional<WorkspaceDetailLink>{
            {"Token · Shared", "Show in Vault", {WorkspaceDetailAction::Kind::showVaultItem, "item-0"}}}));
    EXPECT_EQ(first.statusColor, ColorToken::warning);
    // A screen reader hears the row as one text: status, source, environment, item and then the
    // issue.
    EXPECT_EQ(first.accessibilityValue,
              "Unresolved, .env, Default environment, Token · Shared, Not found in the vault.");
    // Entry 5 has an item id but no item name, and gets no link, so the id alone is not enough.
    EXPECT_EQ(environment.rows[5].itemLink, std::nullopt);
    EXPECT_EQ(environment.rows[5].statusColor, ColorToken::success);
    // The column is shown although entry 0 is the only one of the 23 that names an item.
    EXPECT_TRUE(environment.showsItemColumn);
    ASSERT_TRUE(environment.paging);
    EXPECT_EQ(environment.paging->text, "Showing 10 of 23");
    EXPECT_EQ(environment.paging->moreAccessibilityLabel, "Show 10 more environment entries");
    EXPECT_EQ(environment.paging->allAccessibilityLabel, "Show all environment entries");

    ASSERT_TRUE(details.bindings);
    const auto& bindings = *details.bindings;
    // The count covers all twelve bindings while the chips hold the first ten.
    EXPECT_EQ(bindings.count, 12u);
    ASSERT_EQ(bindings.chips.size(), 10u);
    EXPECT_TRUE(bindings.chips[1].isMissing);
    EXPECT_EQ(bindings.chips[1].accessibilityLabel, "VAR_1, vault item missing");
    EXPECT_EQ(bindings.chips[1].help, "This vault item is missing.");
    EXPECT_EQ(bindings.chips[1].removeAccessibilityLabel, "Remove binding VAR_1");
    // A chip that is neither missing nor outside the folder has nothing to explain, so its help is
    // empty.
    EXPECT_EQ(bindings.chips[2].help, "");
    EXPECT_EQ(bindings.paging->text, "Showing 10 of 12");
    // The label names the page step and not what is left: it says 10 although two bindings remain.
    EXPECT_EQ(bindings.paging->moreAccessibilityLabel, "Show 10 more secret bindings");
    EXPECT_EQ(bindings.paging->allAccessibilityLabel, "Show all secret bindings");
    EXPECT_EQ(bindings.addHelp, "Add secret bindings from vault items.");
    EXPECT_EQ(bindings.legend,
              (std::vector<std::string>{"↗ lives outside this workspace folder.",
                                        "A highlighted name means the vault item is missing."}));
    EXPECT_EQ(bindings.emptyText, std::nullopt);

    // A search that keeps nothing: the empty state, counts as before.
    const auto none =
        workspaceCardDetails({summary, agent, false, WorkspaceEnvironmentFilter::notUsed, "DB_"});
    // The DB_ keys belong to entries in use, so together with the filter for unused entries
    // nothing is left.
    EXPECT_TRUE(none.environment->showsEmptyState);
    EXPECT_TRUE(none.environment->rows.empty());
    EXPECT_EQ(none.environment->paging, std::nullopt);
    // The counts in the filter labels come from all 23 entries, so the search does not lower them.
    EXPECT_EQ(none.environment->filterOptions[3].label, "Not used 5");
    EXPECT_TRUE(none.environment->filterOptions[3].isSelected);
    // The search is trimmed and ignores case. There is no DB_1, since index 1 is KEY_1, and the
    // KEY_ entries 18 and 19 do not contain db_1, which leaves DB_10 to DB_17.
    const auto kept =
        workspaceCardDetails({summary, agent, false, WorkspaceEnvironmentFilter::all, " db_1 "});
    // DB_10 … DB_17 and nothing of another group.
    EXPECT_EQ(kept.environment->rows.size(), 8u);
    EXPECT_FALSE(kept.environment->paging);
}

TEST(WorkspaceCenterModelCards, ProjectDetailsOnlyDefaultAndNoBindings) {
    auto summary = workspace("app");
    summary.agentRulesText = "Codex project rules installed";
    summary.managedEnvFilesText = "none";
    summary.environment = twentyThreeEntries();
    // Without an active environment the panel names the default one. The summary also lists no
    // environments, and that brings the hint on how to add one.
    summary.environment->activeEnvironment.reset();
    WorkspaceAgentContent agent;
    agent.grantDetails = {"Codex: 2 items until 14:00"};
    agent.capabilitySummary = "1 active grant";
    // The third value opens the project details, so the rows and tiles left out in the test before
    // now appear.
    const auto details = workspaceCardDetails({summary, agent, true});
    EXPECT_EQ(details.projectRows, (std::vector<WorkspaceCardDetails::ProjectRow>{
                                       {"folder", "Linked project", "/code/app"},
                                       {"folder.badge.gearshape", "Vault folder", "Workspaces/app"}}));
    ASSERT_EQ(details.tiles.size(), 3u);
    EXPECT_EQ(details.tiles[0].accessibilityLabel, "Agent integrations: Codex project rules installed");
    EXPECT_EQ(details.tiles[1].title, "Active grants");
    // The tile on grants leads to where grants are managed, so its link carries an action kind and
    // not merely a text.
    EXPECT_EQ(details.tiles[1].link->action.kind, WorkspaceDetailAction::Kind::showAccessCenter);
    EXPECT_EQ(details.tiles[2].value, "None");
    EXPECT_EQ(details.environment->activeEnvironment, "Default environment");
    EXPECT_EQ(details.environment->noEnvironmentsHint,
              std::optional<std::string>(
                  "Only the Default environment so far. To add one such as Production, tag this workspace's "
                  "items with it in Vault, or choose New environment… on a row in Add secret bindings."));
    // The button's action carries the vault folder to show, taken from the summary.
    EXPECT_EQ(details.environment->openVault->action,
              (WorkspaceDetailAction{WorkspaceDetailAction::Kind::showVaultFolder, "Workspaces/app"}));
    EXPECT_TRUE(details.environment->offersAddBindings);
    EXPECT_EQ(details.bindings->emptyText,
              std::optional<std::string>("No secret bindings yet. Add an existing vault item, or use Store "
                                         "Clipboard in Quorvel for a new secret."));
    // With no bindings there are no marks to explain, so the legend is empty as well.
    EXPECT_TRUE(details.bindings->legend.empty());

    auto synced = workspace("synced", 2, "quorvel://workspace-folder/Workspaces%2Fsynced");
    synced.isProjectLinkMissing = true;
    const auto pseudo = workspaceCardDetails({synced, agent, true});
    // The row for the linked project drops out, as this workspace has no local folder, and leaves
    // the vault folder.
    EXPECT_EQ(pseudo.projectRows.size(), 1u);
    EXPECT_EQ(pseudo.tiles[1].value, "Not linked");
    // Adding is switched off and the help gives the reason, because a binding needs a project to
    // go into.
    EXPECT_FALSE(pseudo.bindings->isAddEnabled);
    EXPECT_EQ(pseudo.bindings->addHelp,
              "Link this workspace to a local project folder before adding secret bindings.");
    // This summary was never given an environment, and the details leave the panel out instead of
    // showing an empty one.
    EXPECT_EQ(pseudo.environment, std::nullopt);
}

TEST(WorkspaceCenterModelCards, PagingFiltersAndLinksOfTheDetails) {
    Fixture fixture;
    auto services = fixture.services();
    std::vector<std::string> shownItems;
    services.showVaultItem = [&](const std::string& id) { shownItems.push_back(id); };
    // Supplies the alert's message. The button title checked below comes from the model, so the
    // text given here does not decide it.
    services.envBindingRemovalMessage = [](const WorkspaceEnvBindingContent& binding) {
        return binding.name;
    };
    WorkspaceCenterModel model(std::move(services));
    auto summary = workspace("app");
    summary.environment = twentyThreeEntries();
    summary.envBindings = {{"DATABASE_URL", "quorvel://password/1/password", 0}};
    model.applySnapshot(listing({summary}));
    model.toggleWorkspaceExpansion("/code/app");
    using Kind = WorkspaceDetailAction::Kind;
    // Asks the model again on every call, since cardDetails describes the state at that moment and
    // an older result would not follow the paging.
    const auto rows = [&] { return model.cardDetails("/code/app")->environment->rows.size(); };
    EXPECT_EQ(rows(), 10u);
    model.performDetailAction("/code/app", {Kind::showMoreEntries});
    EXPECT_EQ(rows(), 20u);
    EXPECT_EQ(model.cardDetails("/code/app")->environment->paging->text, "Showing 20 of 23");
    model.performDetailAction("/code/app", {Kind::showMoreEntries});
    // The third page holds three entries, and the paging goes away once all are shown.
    EXPECT_EQ(rows(), 23u);
    EXPECT_FALSE(model.cardDetails("/code/app")->environment->paging);
    // A filter starts again at 10.
    model.setEnvironmentFilter("/code/app", WorkspaceEnvironmentFilter::inUse);
    EXPECT_EQ(rows(), 10u);
    model.performDetailAction("/code/app", {Kind::showAllEntries});
    // "All" means all that pass the filter: the 15 in use, not the 23 of the workspace.
    EXPECT_EQ(rows(), 15u);
    model.setEnvironmentSearch("/code/app", "nothing");
    EXPECT_TRUE(model.cardDetails("/code/app")->environment->showsEmptyState);
    model.performDetailAction("/code/app", {Kind::clearEnvironmentFilters});
    const auto cleared = model.cardDetails("/code/app")->environment;
    EXPECT_EQ(cleared->search, "");
    EXPECT_TRUE(cleared->filterOptions[0].isSelected);
    // Clearing also takes back the "show all" from before. The list is at ten rows again, neither
    // 15 nor 23.
    EXPECT_EQ(cleared->rows.size(), 10u);

    // The value of this action is the vault item's id, which the model passes on to the service as
    // it is.
    model.performDetailAction("/code/app", {Kind::showVaultItem, "item-4"});
    EXPECT_EQ(shownItems, std::vector<std::string>{"item-4"});
    // For this kind the value is the position among the card's bindings, written as text. It
    // raises the confirmation and removes nothing yet.
    model.performDetailAction("/code/app", {Kind::removeBinding, "0"});
    const auto alert = model.pendingEnvBindingRemovalAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->buttons[0].title, "Remove DATABASE_URL");
    // A root that is not in the list gives no details rather than an empty set.
    EXPECT_EQ(model.cardDetails("/code/missing"), std::nullopt);
}

TEST(WorkspaceCenterModelRefresh, RequestsDuringARefreshMergeIntoOneFollowUp) {
    Fixture fixture;
    WorkspaceCenterModel model(fixture.services());
    model.refreshWorkspaces(false);
    ASSERT_EQ(fixture.requests.size(), 1u);
    // The first refresh reloads the vault inputs whatever it was asked.
    EXPECT_TRUE(fixture.requests[0].reloadVaultInputs);
    fixture.finishRefresh({});
    // The vault inputs were loaded by the first refresh, so from now on the request goes out as
    // asked.
    model.refreshWorkspaces(false);
    EXPECT_FALSE(fixture.requests[1].reloadVaultInputs);
    // Three calls while the second refresh is open. One of them wants the vault inputs, and that
    // wish must survive the false that comes after it.
    model.refreshWorkspaces(false);
    model.refreshWorkspaces(true);
    model.refreshWorkspaces(false);
    EXPECT_EQ(fixture.requests.size(), 2u);
    // The follow-up starts inside this call, as soon as the open refresh is answered.
    fixture.finishRefresh({});
    ASSERT_EQ(fixture.requests.size(), 3u);
    EXPECT_TRUE(fixture.requests[2].reloadVaultInputs);
    fixture.finishRefresh({});
    // The merged request was used up by the third refresh, so answering that one starts no fourth.
    EXPECT_EQ(fixture.requests.size(), 3u);
}

TEST(WorkspaceCenterModelRefresh, WithoutTheBridgeTheWorkspacesStillShow) {
    Fixture fixture;
    WorkspaceCenterModel model(fixture.services());
    model.refreshWorkspaces(true);
    WorkspaceCenterSnapshot snapshot;
    // The snapshot brings workspaces and an error together, so a failure in one source must not
    // throw away what another delivered.
    snapshot.workspaces = {workspace("app")};
    snapshot.grantError = "The bridge is not reachable.";
    fixture.finishRefresh(snapshot);
    EXPECT_EQ(model.workspaceSummaries().size(), 1u);
    ASSERT_TRUE(model.loadError());
    // Looks for the text inside the error, which leaves the model free to put words around it.
    EXPECT_NE(model.loadError()->find("The bridge is not reachable."), std::string::npos);
    // A second refresh has to be asked for, because the first one's completion was used up and
    // finishRefresh needs an open one.
    model.refreshWorkspaces(false);
    snapshot.grantError.reset();
    fixture.finishRefresh(snapshot);
    EXPECT_EQ(model.loadError(), std::nullopt);
}

TEST(WorkspaceCenterModelActions, EnvironmentActivationReportsAndRefreshesOnlyOnSuccess) {
    Fixture fixture;
    WorkspaceCenterModel model(fixture.services());
    auto summary = workspace("app");
    summary.availableEnvironments = {"production"};
    model.applySnapshot(listing({summary}));
    // No name means the default environment, and the message says so.
    model.activateWorkspaceEnvironment("/code/app", std::nullopt);
    EXPECT_EQ(model.statusMessage(), std::optional<std::string>("Using the Default environment."));
    EXPECT_EQ(fixture.requests.size(), 1u);
    // Closes the refresh that followed the success. Were it still open, a request after the
    // failure would merge into it, and the unchanged count below would prove nothing.
    fixture.finishRefresh(listing({summary}));
    fixture.environmentError = "corrupt file";
    model.activateWorkspaceEnvironment("/code/app", "production");
    EXPECT_EQ(model.statusMessage(),
              std::optional<std::string>("Could not change workspace environment: corrupt file"));
    // Asked for with a trailing slash and found all the same, so a card's status is kept by the
    // cleaned root path.
    ASSERT_TRUE(model.cardStatus("/code/app/"));
    EXPECT_TRUE(model.cardStatus("/code/app")->isFailure);
    EXPECT_EQ(fixture.requests.size(), 1u);
}

TEST(WorkspaceCenterModelActions, LinkingComparesTheFolderWithTheVaultFolder) {
    Fixture fixture;
    WorkspaceCenterModel model(fixture.services());
    // There is no project file at this path, so the name of the folder has to decide, and acme-app
    // is not Acme.
    model.linkImportedWorkspace("Clients/Acme", "/code/acme-app");
    EXPECT_EQ(
        model.workspaceLinkErrors().at("Clients/Acme"),
        "Selected folder acme-app does not match imported workspace Acme. Choose the local project folder "
        "named Acme.");
    EXPECT_EQ(model.statusMessage(),
              std::optional<std::string>("Choose the matching local project folder for Acme."));
    // A mismatch stops before anything happens: no wizard, no remembered root and no selection.
    EXPECT_TRUE(fixture.syncs.empty());
    EXPECT_TRUE(fixture.remembered.empty());
    EXPECT_FALSE(model.selectedWorkspaceRoot());

    // The matching folder without a project file is selected and reviewed
    // against the vault folder in the sync wizard, which writes the project
    // file only when its review is applied.
    const auto requests = fixture.requests.size();
    // acme is accepted for Acme, so the comparison of names ignores case.
    model.linkImportedWorkspace("Clients/Acme", "/code/acme");
    using Sync = std::pair<std::string, std::optional<std::string>>;
    EXPECT_EQ(fixture.syncs, (std::vector<Sync>{{"/code/acme", "Clients/Acme"}}));
    // The error of the first attempt is kept by vault folder and goes once a matching project is
    // chosen for that folder.
    EXPECT_FALSE(model.workspaceLinkErrors().contains("Clients/Acme"));
    EXPECT_EQ(model.selectedWorkspaceRoot(), std::optional<std::string>("/code/acme"));
    EXPECT_EQ(fixture.remembered, std::vector<std::string>{"/code/acme"});
    EXPECT_FALSE(fixture.projects.contains("/code/acme")) << "nothing writes a project file here";
    EXPECT_EQ(fixture.requests.size(), requests) << "no refresh is asked for";

    // A project whose file names the same folder, a blank apart, opens the
    // wizard without a folder: its project file names it.
    auto named = workspace("acme-site");
    named.folder = "Clients/Acme ";
    fixture.projects["/code/acme-site"] = named;
    // The name acme-site does not match Acme either, but it is not compared: the project file
    // already names the vault folder.
    model.linkImportedWorkspace("Clients/Acme", "/code/acme-site");
    EXPECT_EQ(fixture.syncs.back(), (Sync{"/code/acme-site", std::nullopt}));
    EXPECT_EQ(model.selectedWorkspaceRoot(), std::optional<std::string>("/code/acme-site"));

    auto other = workspace("other");
    other.folder = "Clients/Other";
    fixture.projects["/code/other"] = other;
    // The project file names another folder, which refuses the link whatever the local folder is
    // called.
    model.linkImportedWorkspace("Clients/Acme", "/code/other");
    EXPECT_EQ(model.workspaceLinkErrors().at("Clients/Acme"),
              "Selected folder is already linked to Clients/Other, not Clients/Acme.");
    // Blanks around each part and empty parts are dropped, so a lone slash leaves nothing.
    EXPECT_EQ(cleanWorkspaceFolderPath(" Clients / Acme//"), "Clients/Acme");
    EXPECT_EQ(cleanWorkspaceFolderPath("/"), "");
    EXPECT_EQ(workspaceFolderDisplayName("Clients/Acme/"), "Acme");
}

// Another screen's request to show a vault folder's workspace waits for the
// first refresh, then selects a project's card, unhides a synced one, or
// says that no workspace uses the folder.
TEST(WorkspaceCenterModelActions, ARequestedFolderShowsItsWorkspace) {
    Fixture fixture;
    auto synced = workspace("market", 2, "quorvel://workspace-folder/Workspaces%2Fmarket");
    synced.isProjectLinkMissing = true;
    fixture.defaults[std::string(WorkspaceCenterModel::hiddenFoldersKey)] = "[\"Workspaces/market\"]";
    WorkspaceCenterModel model(fixture.services());
    // False says the request was not dealt with, as no refresh has been answered yet and an
    // unknown folder cannot be told from one still to load.
    EXPECT_FALSE(model.revealWorkspaceFolder("Workspaces/app"));
    model.refreshWorkspaces(true);
    fixture.finishRefresh(listing({workspace("app"), synced}));
    // This search matches no card. If it stayed, the revealed one would be selected but out of
    // sight.
    model.setWorkspaceListSearch("zzz");

    EXPECT_TRUE(model.revealWorkspaceFolder("Workspaces/app/"));
    EXPECT_EQ(model.workspaceListSearch(), "");
    EXPECT_EQ(model.selectedWorkspaceRoot(), std::optional<std::string>("/code/app"));
    EXPECT_EQ(model.expandedWorkspaceRootPath(), std::optional<std::string>("/code/app"));

    // Revealing app leaves the hidden market alone; just the folder asked for is shown again.
    EXPECT_EQ(model.hiddenSyncedWorkspaceCount(), 1);
    EXPECT_TRUE(model.revealWorkspaceFolder("Workspaces/market"));
    EXPECT_EQ(model.hiddenSyncedWorkspaceCount(), 0);
    // market comes last because its level is 2, the one for workspaces not linked here.
    EXPECT_EQ(names(model.shownWorkspaces()), (std::vector<std::string>{"app", "market"}));

    // True although no workspace was found: the request has been dealt with, and the status line
    // says how.
    EXPECT_TRUE(model.revealWorkspaceFolder("Clients/Acme"));
    EXPECT_EQ(model.statusMessage(),
              std::optional<std::string>("No workspace in Workspace Center uses Clients/Acme."));
}

// Sharing a workspace's secrets: a share issue is said in its alert; a
// folder outside Workspaces/ is shared only once confirmed; a workspace
// folder goes to the export sheet at once.
TEST(WorkspaceCenterModelActions, SharingABundleAsksFirstOutsideTheWorkspaces) {
    Fixture fixture;
    auto services = fixture.services();
    std::vector<std::string> shared;
    // Logs what is shared and returns no error. The log shows both whether and in which order
    // bundles went out.
    services.shareBundle = [&](const std::string& name,
                               const std::string& folder) -> std::optional<std::string> {
        shared.push_back(name + " " + folder);
        return std::nullopt;
    };
    auto blocked = workspace("blocked");
    blocked.shareIssue = "Set up this workspace before sharing its secrets.";
    auto outside = workspace("legacy");
    // A folder outside Workspaces/ is what makes the model ask before it shares.
    outside.folder = "Clients/Legacy";
    WorkspaceCenterModel model(std::move(services));
    model.refreshWorkspaces(true);
    fixture.finishRefresh(listing({workspace("app"), blocked, outside}));

    model.shareWorkspace("/code/blocked");
    auto error = model.shareErrorAlert();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->title, "Workspace Bundle Unavailable");
    EXPECT_EQ(error->message, blocked.shareIssue);
    // Closing the alert clears the error in the model, or the same alert would come up again.
    error->buttons.at(0).action();
    EXPECT_FALSE(model.workspaceShareError);

    model.shareWorkspace("/code/legacy");
    // Nothing may have gone out before the question is answered.
    EXPECT_TRUE(shared.empty());
    auto confirm = model.outsideShareAlert();
    ASSERT_TRUE(confirm);
    confirm->buttons.at(0).action();
    model.shareWorkspace("/code/app");
    // legacy was shared by the confirming button and app without a question, in that order.
    EXPECT_EQ(shared, (std::vector<std::string>{"legacy Clients/Legacy", "app Workspaces/app"}));
    EXPECT_EQ(model.statusMessage(),
              std::optional<std::string>(
                  "Prepared encrypted workspace bundle for app. Contains the folder's secrets, encrypted."));
}

TEST(WorkspaceCenterModelActions, MoreActionsFollowTheSetup) {
    Fixture fixture;
    WorkspaceCenterModel model(fixture.services());
    auto fresh = workspace("new", 1);
    fresh.isSetupMissing = true;
    model.applySnapshot(listing({fresh, workspace("app")}));
    // The menu describes the moment it was built, but its actions work later too. The pin and
    // delete entries below are taken from this same copy.
    const auto menu = model.moreActionsMenu("/code/new");
    // The dashes are how menuTitles writes separators, so the grouping is compared along with the
    // titles.
    EXPECT_EQ(menuTitles(menu),
              (std::vector<std::string>{"Run in workspace", "Refresh status", "Add secret bindings", "Setup",
                                        "Delete workspace", "—", "Share", "Share Workspace Bundle", "—",
                                        "Pin workspace"}));
    // The entry stays in its place but is switched off until the setup is finished.
    EXPECT_FALSE(findMenuEntry(menu, {"Add secret bindings"})->enabled);
    // The fourth entry changes with the state: "Setup" for the unfinished project, and this update
    // entry for one that is set up.
    EXPECT_EQ(menuTitles(model.moreActionsMenu("/code/app"))[3], "Update env files & agent rules");
    findMenuEntry(menu, {"Pin workspace"})->action();
    EXPECT_EQ(model.statusMessage(), std::optional<std::string>("Pinned workspace."));
    // The menu is built again because the title follows the stored pin and the first copy still
    // says "Pin workspace".
    EXPECT_EQ(menuTitles(model.moreActionsMenu("/code/new")).back(), "Unpin workspace");
    // A project whose setup never finished has nothing to reset, so a plain confirmation is
    // enough.
    findMenuEntry(menu, {"Delete workspace"})->action();
    const auto alert = model.pendingDeletionAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, "Delete workspace?");
    EXPECT_EQ(*alert->message,
              "Remove new from Workspace Center. Its setup never finished, so no project files or "
              "vault items change.");
}

// A set-up workspace is deleted only through the reset wizard: the list
// keeps it until the wizard says the reset ran.
TEST(WorkspaceCenterModelActions, DeletingASetUpWorkspaceResetsItFirstAndAResetSelectsIt) {
    Fixture fixture;
    auto services = fixture.services();
    std::vector<std::string> opened;
    std::function<void(const std::string&)> finished;
    // Logs the root and, when the wizard is opened for deleting, the root to delete. The callback
    // is kept so that the test can play the end of the reset.
    services.openResetWizard = [&](const std::string& root, const std::optional<std::string>& deleting, auto,
                                   auto then) {
        opened.push_back(root + (deleting ? " deleting " + *deleting : ""));
        finished = std::move(then);
        return true;
    };
    WorkspaceCenterModel model(std::move(services));
    model.applySnapshot(listing({workspace("app"), workspace("web")}));
    // findMenuEntry points into the menu. The temporary menu lives until the end of this
    // statement, so the action has to be run within it.
    findMenuEntry(model.moreActionsMenu("/code/app"), {"Delete workspace"})->action();
    EXPECT_EQ(opened, (std::vector<std::string>{"/code/app deleting /code/app"}));
    EXPECT_FALSE(model.pendingDeletionAlert()) << "the wizard asks, not the plain confirmation";
    // Opening the wizard changes nothing in the list; the person could still close it.
    EXPECT_EQ(names(model.visibleWorkspaceSummaries()), (std::vector<std::string>{"app", "web"}));
    ASSERT_TRUE(finished);
    finished("/code/app");
    EXPECT_EQ(names(model.visibleWorkspaceSummaries()), (std::vector<std::string>{"web"}));
    EXPECT_EQ(model.statusMessage(), std::optional<std::string>("Deleted workspace."));

    // A plain reset selects the project again instead.
    findMenuEntry(model.moreActionsMenu("/code/web"), {"Reset setup"})->action();
    EXPECT_EQ(opened.back(), "/code/web");
    finished("/code/web");
    EXPECT_EQ(model.selectedWorkspaceRoot(), std::optional<std::string>("/code/web"));
}

// After a plain reset the project shows in the selected-folder panel, not
// as a card, until a refresh finds a project file in it again.
TEST(WorkspaceCenterModelActions, AResetShowsTheFolderInItsPanelUntilARefreshFindsItsSetup) {
    Fixture fixture;
    auto services = fixture.services();
    std::function<void(std::optional<std::string>, bool)> report;
    std::function<void(const std::string&)> finished;
    // Both callbacks are kept: one reports the reset's message, the other names the project that
    // was reset.
    services.openResetWizard = [&](const std::string&, const std::optional<std::string>&, auto shown,
                                   auto then) {
        report = std::move(shown);
        finished = std::move(then);
        return true;
    };
    WorkspaceCenterModel model(std::move(services));
    // This refresh is answered before the reset, so a later count of two means that exactly one
    // more was asked for.
    model.refreshWorkspaces(false);
    fixture.finishRefresh(listing({workspace("web"), workspace("app")}));
    findMenuEntry(model.moreActionsMenu("/code/web"), {"Reset setup"})->action();
    ASSERT_TRUE(finished && report);
    // First the wizard names the project it reset, then it reports its message. The panel and the
    // new request are checked after both.
    finished("/code/web");
    report("Workspace reset finished. Choose Setup from the … menu to manage this project again.", true);
    EXPECT_EQ(model.selectedFolderPanelRoot(), std::optional<std::string>("/code/web"));
    EXPECT_EQ(names(model.visibleWorkspaceSummaries()), (std::vector<std::string>{"app"}));
    // Two callbacks ran, yet one request is out. It reloads the vault inputs and names the reset
    // project as the selected one.
    ASSERT_EQ(fixture.requests.size(), 2u);
    EXPECT_TRUE(fixture.requests.back().reloadVaultInputs);
    EXPECT_EQ(fixture.requests.back().selectedRoot, std::optional<std::string>("/code/web"));

    // The reset took the project file: the known root is listed as not set
    // up, yet stays in the panel.
    auto notSetUp = workspace("web");
    notSetUp.isSetupMissing = true;
    auto snapshot = listing({notSetUp, workspace("app")});
    snapshot.selectedRootPath = "/code/web";
    fixture.finishRefresh(snapshot);
    EXPECT_EQ(model.selectedFolderPanelRoot(), std::optional<std::string>("/code/web"));
    EXPECT_EQ(names(model.visibleWorkspaceSummaries()), (std::vector<std::string>{"app"}));

    // Set up again from a terminal: the next refresh shows its card first.
    model.refreshWorkspaces(false);
    snapshot = listing({workspace("web"), workspace("app")});
    snapshot.selectedRootPath = "/code/web";
    // This time the snapshot also brings the selected project's own summary, next to its card
    // without the missing setup.
    snapshot.selectedWorkspace = workspace("web");
    fixture.finishRefresh(snapshot);
    EXPECT_FALSE(model.selectedFolderPanelRoot());
    // By name alone app would lead, so the selected project's card has been put in front.
    EXPECT_EQ(names(model.visibleWorkspaceSummaries()), (std::vector<std::string>{"web", "app"}));
}

// The panel's Open offers the card's popover; without a summary its
// terminals open plain and no launch names an environment, even while the
// list holds a summary of the folder that would guard them.
TEST(WorkspaceCenterModelActions, ThePanelsOpenLaunchesWithoutASummary) {
    Fixture fixture;
    auto services = fixture.services();
    std::vector<std::string> launches;
    // Writes a launch as one line, so that the root, the tool, how it was opened and the
    // environment are compared together.
    const auto described = [](const std::string& root, const std::string& raw, const std::string& how,
                              const std::optional<std::string>& environment) {
        return root + " " + raw + " " + how + " " + environment.value_or("no environment");
    };
    // Calls done at once. This closes the popover and sets the status line before the menu action
    // returns.
    services.openTerminal = [&](const std::string& root, const std::string& raw, bool guarded,
                                const std::optional<std::string>& environment, auto done) {
        launches.push_back(described(root, raw, guarded ? "guarded" : "plain", environment));
        done("Opened xterm.");
    };
    services.openAgentTool = [&](const std::string& root, const std::string& raw,
                                 const std::optional<std::string>& environment, auto done) {
        launches.push_back(described(root, raw, "tool", environment));
        done("Opened Codex.");
    };
    services.copyLaunchCommand = [&](const std::string& root, const std::string& raw) {
        launches.push_back(root + " " + raw + " copied");
        return std::string("Copied Codex launch command.");
    };
    // Turns a stored terminal into one that can be launched. Copying is not a terminal, so it
    // falls back to auto.
    services.launchTerminal = [](const std::string& raw) {
        return raw == "copyCommandOnly" ? std::string("auto") : raw;
    };
    fixture.defaults["workspacePreferredTerminal"] = "xterm";
    WorkspaceCenterModel model(std::move(services));
    auto listed = workspace("fresh");
    listed.isSetupMissing = true;
    // Set so that the two ways differ: a model that used this summary would open the terminal
    // guarded, and the first row would fail.
    listed.guardAutoTabsEnabled = true;
    model.applySnapshot(listing({listed, workspace("app")}));
    // The path is cleaned on selection; the "." part is gone in the check below.
    model.selectWorkspaceRoot("/code/./fresh");
    ASSERT_EQ(model.selectedFolderPanelRoot(), std::optional<std::string>("/code/fresh"));
    EXPECT_EQ(model.launchNames(), "xterm, Claude Code");

    struct Row {
        // The titles on the way from the top of the menu to the entry, one for each submenu.
        std::vector<std::string_view> entry;
        std::string root;
        std::string launch;
    };
    const std::vector<Row> rows{
        {{"Open Terminal"}, "/code/fresh", "/code/fresh xterm plain no environment"},
        {{"Terminal", "Copy command only"},
         "/code/fresh",
         "/code/fresh copyCommandOnly plain no environment"},
        {{"Open Agent Tool"}, "/code/fresh", "/code/fresh claudeCode tool no environment"},
        {{"Agent tools", "Codex"}, "/code/fresh", "/code/fresh codex tool no environment"},
        {{"Agent tools", "Copy launch command", "Copy Codex"}, "/code/fresh", "/code/fresh codex copied"},
        // A card with its summary, for contrast.
        {{"Open Terminal"}, "/code/app", "/code/app xterm guarded Default environment"},
        {{"Open Agent Tool"}, "/code/app", "/code/app claudeCode tool Default environment"},
    };
    // Every row opens the popover anew, since running an action closes it.
    for (const auto& row : rows) {
        model.presentOpenActions(row.root);
        ASSERT_EQ(model.openActionsRootPath(), std::optional<std::string>(row.root));
        const auto menu = model.openActionsMenu(*model.openActionsRootPath());
        // The entry points into menu, so the menu is kept in a variable until the action has run.
        const auto* entry = findMenuEntry(menu, row.entry);
        ASSERT_NE(entry, nullptr) << row.launch;
        entry->action();
        EXPECT_EQ(launches.back(), row.launch);
        EXPECT_FALSE(model.openActionsRootPath()) << "an action closes the popover";
    }
    EXPECT_EQ(model.statusMessage(), std::optional<std::string>("Opened Codex."));
}

TEST(WorkspaceCenterModelActions, DefaultsMarkTheStoredChoice) {
    Fixture fixture;
    WorkspaceCenterServices services = fixture.services();
    services.launchTerminal = [](const std::string& raw) {
        return raw == "copyCommandOnly" || raw == "bogus" ? std::string("auto") : raw;
    };
    // A value left in the settings that cannot serve as a default terminal. The menu must mark
    // what would really be launched, which is Auto.
    fixture.defaults[std::string(WorkspaceCenterModel::preferredTerminalKey)] = "copyCommandOnly";
    // A tool that is not in the list counts as Claude Code, in the check mark and in the spoken
    // value alike.
    fixture.defaults[std::string(WorkspaceCenterModel::preferredAgenticToolKey)] = "bogus";
    WorkspaceCenterModel model(std::move(services));
    const auto menu = model.defaultsMenu();
    EXPECT_EQ(findMenuEntry(menu, {"Auto"})->systemImage, "checkmark");
    EXPECT_EQ(findMenuEntry(menu, {"Claude Code"})->systemImage, "checkmark");
    EXPECT_EQ(findMenuEntry(menu, {"Copy command only"}), nullptr);
    EXPECT_EQ(model.defaultsAccessibilityValue(), "Default terminal Auto, default agent tool Claude Code");
    // Choosing stores the raw value and reports the title; the spoken value then follows from the
    // stored setting.
    findMenuEntry(menu, {"xterm"})->action();
    EXPECT_EQ(model.statusMessage(), std::optional<std::string>("Default terminal: xterm."));
    EXPECT_EQ(fixture.defaults[std::string(WorkspaceCenterModel::preferredTerminalKey)], "xterm");
    EXPECT_EQ(model.defaultsAccessibilityValue(), "Default terminal xterm, default agent tool Claude Code");
}

TEST(WorkspaceCenterModelConversion, TheSheetMovesOnlyIntoAProjectWithoutConfiguration) {
    Fixture fixture;
    auto services = fixture.services();
    std::vector<std::pair<std::string, std::string>> moves;
    // Answers with the new folder or with an error, and the other half stays empty. Every call is
    // logged, so an empty log means the model refused by itself.
    services.convertFolder =
        [&](const std::string& source,
            const std::string& name) -> std::pair<std::optional<std::string>, std::optional<std::string>> {
        moves.emplace_back(source, name);
        if (name.find('/') != std::string::npos) {
            return {std::nullopt,
                    std::string("Enter a workspace name without slashes or control characters.")};
        }
        const auto first = name.find_first_not_of(' ');
        const auto last = name.find_last_not_of(' ');
        return {"Workspaces/" + name.substr(first, last - first + 1), std::nullopt};
    };
    // The answers of the folder chooser, used up from the front. The two calls in this test get
    // the configured project first and the fresh one second.
    std::vector<std::optional<std::string>> chosen{std::string("/code/configured"),
                                                   std::string("/code/fresh")};
    services.chooseFolder = [&](const std::string&, const std::string&) {
        auto next = chosen.front();
        chosen.erase(chosen.begin());
        return next;
    };
    fixture.projects["/code/configured"] = workspace("configured");
    WorkspaceCenterModel model(std::move(services));
    EXPECT_EQ(WorkspaceFolderConversion::forSource("Clients/Acme/").workspaceName, "Acme");
    // Nothing is left of this path once the slashes go, so the source itself serves as the name
    // instead of an empty one.
    EXPECT_EQ(WorkspaceFolderConversion::forSource("//").workspaceName, "//");
    model.requestFolderConversion("Clients/Acme");
    // A name alone is not enough; a project has to be chosen before the sheet can convert.
    EXPECT_FALSE(model.folderConversion->canConvert());
    model.chooseConversionProject();
    EXPECT_FALSE(model.convertFolder());
    EXPECT_EQ(model.folderConversion->errorMessage,
              std::optional<std::string>("This project already has workspace configuration. Choose another "
                                         "project or manage its existing workspace in Workspace Center."));
    // The configured project was refused before the service was called, so no vault folder moved.
    EXPECT_TRUE(moves.empty());
    model.chooseConversionProject();
    // Choosing another project clears the error that belonged to the earlier one.
    EXPECT_EQ(model.folderConversion->errorMessage, std::nullopt);
    model.folderConversion->workspaceName = "a/b";
    // This refusal comes from the service. The sheet stays open with the error, so the name can be
    // corrected and tried again.
    EXPECT_FALSE(model.convertFolder());
    EXPECT_EQ(model.folderConversion->errorMessage,
              std::optional<std::string>("Enter a workspace name without slashes or control characters."));
    model.folderConversion->workspaceName = " Acme ";
    // The preview shows the trimmed name, the same folder that the service then returns.
    EXPECT_EQ(model.folderConversion->destinationPreview(), "To: Workspaces/Acme");
    EXPECT_TRUE(model.convertFolder());
    EXPECT_FALSE(model.folderConversion);
    EXPECT_TRUE(fixture.syncs.empty()) << "the project changes only when its setup is applied";
}

// "Set up a project" opens the chosen folder in the setup wizard, as an
// update where a project file is set up (the folder then selected too);
// a folder chosen otherwise is only selected until its panel's Setup.
TEST(WorkspaceCenterModelSetup, SetUpAProjectOpensTheChosenFolderInTheSetupWizard) {
    Fixture fixture;
    auto services = fixture.services();
    // Three answers for the three times the chooser is opened. Starting the setup at the end must
    // not open it again, as none would be left.
    std::vector<std::string> chosen{"/code/fresh", "/code/configured", "/code/fresh"};
    services.chooseFolder = [&](const std::string&, const std::string&) {
        auto next = chosen.front();
        chosen.erase(chosen.begin());
        return std::optional<std::string>(next);
    };
    std::vector<std::pair<std::string, std::string>> wizards;
    services.openWizard = [&](const std::string& root, const std::string& step, auto, auto) {
        wizards.emplace_back(root, step);
        return true;
    };
    fixture.projects["/code/configured"] = workspace("configured");
    WorkspaceCenterModel model(std::move(services));
    using Opened = std::pair<std::string, std::string>;

    model.chooseWorkspaceFolder(std::nullopt, true);
    ASSERT_EQ(wizards.size(), 1u);
    EXPECT_EQ(wizards.back(), Opened("/code/fresh", "setup"));
    EXPECT_FALSE(model.selectedWorkspaceRoot()) << "a folder without a project file is not selected";
    // This folder has an entry in projects, so the wizard opens at the update step and the folder
    // becomes the selected one.
    model.chooseWorkspaceFolder(std::nullopt, true);
    ASSERT_EQ(wizards.size(), 2u);
    EXPECT_EQ(wizards.back(), Opened("/code/configured", "update"));
    EXPECT_EQ(model.selectedWorkspaceRoot(), std::optional<std::string>("/code/configured"));

    model.chooseWorkspaceFolder(std::nullopt, false);
    EXPECT_EQ(wizards.size(), 2u) << "chosen without the setup flag: selected only";
    EXPECT_EQ(model.selectedWorkspaceRoot(), std::optional<std::string>("/code/fresh"));
    // Takes the folder already selected, so the chooser is not asked.
    model.startSelectedFolderSetup();
    ASSERT_EQ(wizards.size(), 3u);
    EXPECT_EQ(wizards.back(), Opened("/code/fresh", "setup"));
    EXPECT_EQ(model.selectedWorkspaceRoot(), std::optional<std::string>("/code/fresh"));
}

// An applied setup selects its project, which remembers it, and its card
// shows the apply's line with the command to run next.
TEST(WorkspaceCenterModelSetup, AnAppliedSetupSelectsAndRemembersItsProjectAndShowsItsLine) {
    Fixture fixture;
    auto services = fixture.services();
    std::vector<std::string> remembered;
    // Replaces the fixture's own service, so the roots land in this vector and not in
    // fixture.remembered.
    services.rememberRoot = [&](const std::string& root) { remembered.push_back(root); };
    WorkspaceCenterServices::WizardApplied applied;
    // Keeps the callback for an applied setup. Calling it later plays the person finishing the
    // wizard.
    services.openWizard = [&](const std::string&, const std::string&, auto, auto done) {
        applied = std::move(done);
        return true;
    };
    services.chooseFolder = [](const std::string&, const std::string&) {
        return std::optional<std::string>("/code/app");
    };
    WorkspaceCenterModel model(std::move(services));
    model.chooseWorkspaceFolder(std::nullopt, true);
    ASSERT_TRUE(applied);
    EXPECT_TRUE(remembered.empty()) << "a folder not set up yet is not remembered";
    const WorkspaceCardStatusContent status{
        "Apply setup finished. 3 .env values now use quorvel:// references.", false,
        "cd '/code/app' && quorvel workspace run -- "};
    // The root comes with a trailing slash. Selection, memory and card status below all have it
    // without one.
    applied("/code/app/", status);
    EXPECT_EQ(model.selectedWorkspaceRoot(), std::optional<std::string>("/code/app"));
    EXPECT_EQ(remembered, std::vector<std::string>{"/code/app"});
    EXPECT_EQ(model.cardStatus("/code/app"), std::optional(status));
}

// A setup's line stays on its card through refreshes while the project is
// set up, and goes when a reset (here from the tool) undoes the setup.
TEST(WorkspaceCenterModelSetup, AResetTakesTheAppliedSetupsLineOffItsCard) {
    Fixture fixture;
    auto services = fixture.services();
    WorkspaceCenterServices::WizardApplied applied;
    services.openWizard = [&](const std::string&, const std::string&, auto, auto done) {
        applied = std::move(done);
        return true;
    };
    services.chooseFolder = [](const std::string&, const std::string&) {
        return std::optional<std::string>("/code/app");
    };
    WorkspaceCenterModel model(std::move(services));
    // Asks for a refresh and answers it with the given cards. The lambda returns nothing because
    // ASSERT_FALSE needs that; on failure it leaves the lambda, not the test.
    const auto refreshWith = [&](std::vector<WorkspaceCardContent> cards) {
        model.refreshWorkspaces(false);
        ASSERT_FALSE(fixture.refreshes.empty());
        WorkspaceCenterSnapshot snapshot;
        snapshot.workspaces.assign(cards.begin(), cards.end());
        fixture.finishRefresh(std::move(snapshot));
    };
    // A second project without a setup is listed throughout, so a missing setup elsewhere must not
    // take the line off app.
    auto notSetUp = workspace("other");
    notSetUp.isSetupMissing = true;
    refreshWith({notSetUp});

    model.chooseWorkspaceFolder(std::nullopt, true);
    ASSERT_TRUE(applied);
    const WorkspaceCardStatusContent status{
        "Apply setup finished. 2 .env values now use quorvel:// references.", false,
        "cd '/code/app' && quorvel workspace run -- "};
    applied("/code/app", status);
    // The first listing that contains app, and it shows app as set up, so the line has its card
    // and stays.
    refreshWith({workspace("app"), notSetUp});
    ASSERT_EQ(model.cardStatus("/code/app"), std::optional(status)) << "a refresh alone keeps the line";

    // The same project as the tool leaves it after a reset: still listed, with its setup missing.
    auto reset = workspace("app");
    reset.isSetupMissing = true;
    reset.attentionLevel = 1;
    refreshWith({reset, notSetUp});
    EXPECT_EQ(model.cardStatus("/code/app"), std::nullopt);
    WorkspaceRowFingerprint fingerprint;
    fingerprint.summary = reset;
    // Feeds the model's answer into the card, so the checks below cover what the person would see.
    fingerprint.cardStatus = model.cardStatus("/code/app");
    const auto card = WorkspaceCenterModel::describeCard(fingerprint);
    EXPECT_EQ(card.subtitle.find("Apply setup finished"), std::string::npos) << card.subtitle;
    // The button for copying the next command sits in a banner's action, so no such action means
    // that the hint has gone too.
    EXPECT_TRUE(std::none_of(card.banners.begin(), card.banners.end(),
                             [](const auto& banner) { return banner.action.has_value(); }));
}

// The setup follows the conversion once its sheet has gone, on the new
// folder; a setup closed unapplied hands the conversion back to be offered.
TEST(WorkspaceCenterModelConversion, TheSetupFollowsOnTheNewFolderAndAnUnappliedOneOffersTheWayBack) {
    Fixture fixture;
    auto services = fixture.services();
    services.convertFolder = [](const std::string&, const std::string& name) {
        return std::pair<std::optional<std::string>, std::optional<std::string>>{"Workspaces/" + name,
                                                                                 std::nullopt};
    };
    services.chooseFolder = [](const std::string&, const std::string&) {
        return std::optional<std::string>("/code/fresh");
    };
    std::vector<std::string> remembered;
    services.rememberRoot = [&](const std::string& root) { remembered.push_back(root); };
    std::vector<std::pair<std::string, WorkspaceConversionRevert>> opened;
    std::function<void(const WorkspaceConversionRevert&)> offer;
    // Logs the project and the conversion it follows, and keeps the callback that offers the way
    // back.
    services.openConvertedSetup = [&](const std::string& root, const WorkspaceConversionRevert& converted,
                                      auto, auto offerRevert, auto) {
        opened.emplace_back(root, converted);
        offer = std::move(offerRevert);
        return true;
    };
    WorkspaceCenterModel model(std::move(services));
    model.openSetupAfterConversion();
    EXPECT_TRUE(opened.empty()) << "no conversion, no setup";
    model.requestFolderConversion("Clients/Acme");
    model.chooseConversionProject();
    // The model notes the converted project for later. The setup waits for
    // openSetupAfterConversion, so that two sheets do not compete.
    ASSERT_TRUE(model.convertFolder());
    EXPECT_TRUE(opened.empty()) << "nothing while the sheet is up";
    model.openSetupAfterConversion();
    // The source comes first and the new folder second.
    const WorkspaceConversionRevert converted{"Clients/Acme", "Workspaces/Acme"};
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], std::make_pair(std::string("/code/fresh"), converted));
    EXPECT_EQ(remembered, (std::vector<std::string>{"/code/fresh"}));
    // The noted project was cleared as the setup opened, which is why the second call below opens
    // nothing.
    EXPECT_FALSE(model.convertedProject);
    EXPECT_FALSE(model.conversionRevertAlert());
    model.openSetupAfterConversion();
    EXPECT_EQ(opened.size(), 1u) << "the conversion is taken once";

    ASSERT_TRUE(offer);
    // Plays a setup that was closed without being applied. The alert appears through this callback
    // and not before.
    offer(converted);
    const auto alert = model.conversionRevertAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, "Move the folder back?");
    EXPECT_EQ(alert->buttons.at(0).title, "Move back to Clients/Acme");
    EXPECT_EQ(alert->buttons.at(1).title, "Keep in Workspaces/Acme");
}

// The temporary section's keep and delete: one at a time, each confirmed
// first, each outcome in the section's line, and the records reloaded.
TEST(WorkspaceCenterModelTemporary, KeepAndDeleteRunOneAtATimeAndSayHowTheyEnded) {
    using Outcome = WorkspaceCenterServices::TemporaryOutcome;
    Fixture fixture;
    auto services = fixture.services();
    // Completions are added and not removed, so back() is the action started last.
    std::vector<std::function<void(Outcome)>> running;
    std::vector<std::string> asked;
    services.deleteTemporaryWorkspace = [&](const std::string& id, auto completion) {
        asked.push_back("delete " + id);
        running.push_back(std::move(completion));
    };
    services.keepTemporaryWorkspace = [&](const std::string& id, const std::string& folder, auto completion) {
        asked.push_back("keep " + id + " as " + folder);
        running.push_back(std::move(completion));
    };
    TemporaryWorkspaceContent agents;
    agents.id = "A";
    agents.repoRoot = "/code/spike";
    agents.deleteMessage = "Deletes API_KEY from the vault.";
    agents.displayName = "spike";
    agents.canKeep = true;
    // canKeep keeps its default here, and the request to keep this record is turned down below.
    TemporaryWorkspaceContent adopted;
    adopted.id = "B";
    adopted.repoRoot = "/code/old";
    adopted.displayName = "old";
    std::vector<TemporaryWorkspaceContent> stored{agents, adopted};
    // Reads stored at every call. Setting it before an outcome is reported decides which records
    // the reload finds.
    services.loadTemporaryWorkspaces = [&] { return stored; };
    WorkspaceCenterModel model(std::move(services));
    model.refreshWorkspaces(false);
    auto snapshot = listing({});
    snapshot.temporaryWorkspaces = stored;
    fixture.finishRefresh(snapshot);
    EXPECT_EQ(model.temporarySwitchTitle(), "Temporary (2)");

    // Only values the agent stored can be kept; the field starts with the
    // project's name.
    model.askToKeepTemporaryWorkspace("B");
    EXPECT_FALSE(model.pendingTemporaryAction);
    model.askToKeepTemporaryWorkspace("A");
    ASSERT_TRUE(model.pendingTemporaryAction);
    EXPECT_EQ(model.pendingTemporaryAction->identity(), "keep-A");
    EXPECT_EQ(model.keepFolderName, "spike");
    // The blanks go to the service as typed, which explains the two spaces in the logged text
    // "keep A as  my-api ".
    model.keepFolderName = " my-api ";
    model.keepTemporaryWorkspace("A");
    EXPECT_FALSE(model.pendingTemporaryAction);
    EXPECT_EQ(model.workingTemporaryRecordID(), std::optional<std::string>("A"));
    EXPECT_EQ(model.workingTemporaryMessage(), std::optional<std::string>("Keeping…"));
    // A second action waits for the first.
    model.askToDeleteTemporaryWorkspace("B");
    // Record A is still being kept, so this call is dropped and the log holds the keep alone.
    model.deleteTemporaryWorkspace("B");
    EXPECT_EQ(asked, std::vector<std::string>{"keep A as  my-api "});
    // Set before the outcome is reported, because the outcome makes the model load the records
    // again. A is gone and B remains.
    stored = {adopted};
    running.back()({Outcome::Kind::done, "Workspaces/my-api", {}});
    EXPECT_EQ(model.temporaryStatusMessage(), std::optional<std::string>("Kept in Workspaces/my-api."));
    EXPECT_FALSE(model.workingTemporaryRecordID());
    EXPECT_EQ(model.temporaryWorkspaces().size(), 1U);

    // A keep whose project is to be set up: the section says it kept them,
    // then the screen's line and the card say how the setup ended.
    using SetUp = WorkspaceCenterServices::KeptSetupOutcome;
    std::function<void(SetUp)> setUpDone;
    const auto settingUp = [&](std::function<void(SetUp)> done) { setUpDone = std::move(done); };
    // Each row gives the outcome of a keep, the section's line and, where a setup follows, how
    // that one ends. The kept case is met by two setups, one that fails and one that succeeds.
    const struct {
        Outcome outcome;
        const char* status;
        std::optional<SetUp> setUp;
    } keeps[] = {
        {{Outcome::Kind::invalidDestination, {}, {}},
         "Enter a folder name other than Temporary.",
         std::nullopt},
        {{Outcome::Kind::failed, "The bridge is not reachable.", {}},
         "Could not keep them. The bridge is not reachable.",
         std::nullopt},
        {{Outcome::Kind::done, "Workspaces/x", settingUp},
         "Kept in Workspaces/x.",
         SetUp{
             "Kept in Workspaces/x, but spike is not set up. Setup failed. Set it up from Workspace Center.",
             std::nullopt}},
        {{Outcome::Kind::done, "Workspaces/x", settingUp},
         "Kept in Workspaces/x.",
         SetUp{"Kept in Workspaces/x and set up spike to use it. Bound API_KEY.",
               std::pair{std::string("/work/spike"),
                         WorkspaceCardStatusContent{
                             "Kept in Workspaces/x and set up spike to use it. Bound API_KEY.", false,
                             "cd '/work/spike' && quorvel workspace run -- "}}}},
    };
    for (const auto& each : keeps) {
        SCOPED_TRACE(each.status);
        stored = {agents};
        // Brings back the records from the first snapshot, as the reload of the round before may
        // have left other ones.
        model.applySnapshot(snapshot);
        model.setStatusMessage(std::nullopt);
        // Emptied so that a callback left from the row before cannot pass for one of this row.
        setUpDone = nullptr;
        model.askToKeepTemporaryWorkspace("A");
        model.keepTemporaryWorkspace("A");
        running.back()(each.outcome);
        EXPECT_EQ(model.temporaryStatusMessage(), std::optional<std::string>(each.status));
        EXPECT_EQ(model.statusMessage(), std::nullopt) << "the setup has not ended yet";
        // The callback must have been handed over in exactly those rows where a setup follows.
        ASSERT_EQ(static_cast<bool>(setUpDone), each.setUp.has_value());
        if (!each.setUp) {
            continue;
        }
        setUpDone(*each.setUp);
        EXPECT_EQ(model.statusMessage(), std::optional<std::string>(each.setUp->statusMessage));
        if (each.setUp->cardStatus) {
            // The status is kept under the root that the setup reports, /work/spike, and not under
            // the record's own /code/spike.
            EXPECT_EQ(model.cardStatus(each.setUp->cardStatus->first), each.setUp->cardStatus->second);
        }
    }

    model.askToDeleteTemporaryWorkspace("A");
    const auto alert = model.pendingTemporaryDeletionAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, "Delete these secrets now?");
    EXPECT_EQ(alert->message, std::optional<std::string>("Deletes API_KEY from the vault."));
    // The first button starts the deletion, and its completion is then the latest in running.
    alert->buttons.at(0).action();
    running.back()({Outcome::Kind::done, {}, {}});
    EXPECT_EQ(model.temporaryStatusMessage(),
              std::optional<std::string>("Deleted the temporary secrets for spike."));
    // The record is still listed because stored was not changed, so the same one can be deleted
    // again to see the failure.
    model.askToDeleteTemporaryWorkspace("A");
    model.deleteTemporaryWorkspace("A");
    running.back()({Outcome::Kind::failed, "This temporary workspace no longer exists.", {}});
    EXPECT_EQ(
        model.temporaryStatusMessage(),
        std::optional<std::string>("Could not delete them. This temporary workspace no longer exists."));
}

// A setup closed without being applied offers to move the converted folder
// back; the outcome names both folders, and the list is loaded again.
// The section comes up by itself with the first temporary workspace and
// goes with the last; what it asked or said lasts only while it shows.
TEST(WorkspaceCenterModelTemporary, TheSectionFollowsTheRecordsAndForgetsItsLinesWhenItGoes) {
    using Outcome = WorkspaceCenterServices::TemporaryOutcome;
    Fixture fixture;
    auto services = fixture.services();
    std::function<void(Outcome)> running;
    services.keepTemporaryWorkspace = [&](const std::string&, const std::string&, auto completion) {
        running = std::move(completion);
    };
    TemporaryWorkspaceContent spike;
    spike.id = "A";
    spike.repoRoot = "/code/spike";
    spike.displayName = "spike";
    spike.canKeep = true;
    // Copied from spike, so this record can be kept as well.
    TemporaryWorkspaceContent other = spike;
    other.id = "B";
    other.repoRoot = "/code/other";
    other.displayName = "other";
    std::vector<TemporaryWorkspaceContent> stored;
    services.loadTemporaryWorkspaces = [&] { return stored; };
    WorkspaceCenterModel model(std::move(services));
    // Builds a snapshot without workspaces, so the records are the one thing that can bring up the
    // section.
    const auto withRecords = [](std::vector<TemporaryWorkspaceContent> records) {
        auto snapshot = listing({});
        snapshot.temporaryWorkspaces = std::move(records);
        return snapshot;
    };
    EXPECT_FALSE(model.showsTemporaryWorkspaces());
    model.applySnapshot(withRecords({spike}));
    EXPECT_TRUE(model.showsTemporaryWorkspaces()) << "an agent's first temporary workspace shows itself";

    // Switched off and on by hand: the section starts again with nothing
    // asked and no line.
    model.askToKeepTemporaryWorkspace("A");
    model.keepFolderName = "typed";
    // Hiding the section drops the question and the typed name, so showing it again does not
    // return to a half-finished request.
    model.setShowsTemporaryWorkspaces(false);
    EXPECT_FALSE(model.pendingTemporaryAction);
    EXPECT_EQ(model.keepFolderName, "");
    model.setShowsTemporaryWorkspaces(true);
    EXPECT_FALSE(model.pendingTemporaryAction);
    // A further record leaves a section the person hid hidden.
    model.setShowsTemporaryWorkspaces(false);
    // The records go from one to two. That is not a first record, so the choice to hide the
    // section holds.
    model.applySnapshot(withRecords({spike, other}));
    EXPECT_FALSE(model.showsTemporaryWorkspaces());
    model.setShowsTemporaryWorkspaces(true);

    // Keeping one of two: the section stays and says so.
    stored = {other};
    model.askToKeepTemporaryWorkspace("A");
    model.keepTemporaryWorkspace("A");
    running({Outcome::Kind::done, "Workspaces/spike", {}});
    EXPECT_TRUE(model.showsTemporaryWorkspaces());
    EXPECT_EQ(model.temporaryStatusMessage(), std::optional<std::string>("Kept in Workspaces/spike."));
    model.setShowsTemporaryWorkspaces(false);
    model.setShowsTemporaryWorkspaces(true);
    EXPECT_EQ(model.temporaryStatusMessage(), std::nullopt) << "the line went with the section";

    // Keeping the last: the section goes, and its line with it.
    stored = {};
    model.askToKeepTemporaryWorkspace("B");
    model.keepTemporaryWorkspace("B");
    running({Outcome::Kind::done, "Workspaces/other", {}});
    EXPECT_FALSE(model.showsTemporaryWorkspaces());
    EXPECT_EQ(model.temporaryStatusMessage(), std::nullopt);
    EXPECT_EQ(model.temporarySwitchTitle(), "Temporary");
    // This time the section went by itself with its last record, so the next record counts as a
    // first one and shows it again.
    model.applySnapshot(withRecords({other}));
    EXPECT_TRUE(model.showsTemporaryWorkspaces());
    EXPECT_EQ(model.temporaryStatusMessage(), std::nullopt);
}

TEST(WorkspaceCenterModelConversion, AConvertedFolderMovesBackWhenAsked) {
    using Failure = WorkspaceCenterServices::RevertFailure;
    // No failure is a success. In a failure, the flag says that the old folder has new items, and
    // the text then goes unused; with the flag off the text ends the message.
    const struct {
        std::optional<Failure> failure;
        const char* status;
    } cases[] = {
        {std::nullopt, "Moved Workspaces/Acme back to Clients/Acme."},
        {Failure{true, "exists"},
         "Clients/Acme has new items, so the secrets stay in Workspaces/Acme. Nothing was "
         "merged."},
        {Failure{false, "This vault folder no longer exists. Refresh the vault and try again."},
         "Could not move Workspaces/Acme back. This vault folder no longer exists. Refresh the vault and try "
         "again."},
    };
    // Every row gets its own fixture and model, so the counts of moves and requests start at zero.
    for (const auto& each : cases) {
        Fixture fixture;
        auto services = fixture.services();
        std::vector<std::pair<std::string, std::string>> moves;
        // The arguments run from the new folder to the old one, the reverse of the order in which
        // WorkspaceConversionRevert lists them.
        services.revertFolder = [&](const std::string& folder, const std::string& source) {
            moves.emplace_back(folder, source);
            return each.failure;
        };
        WorkspaceCenterModel model(std::move(services));
        // With no conversion noted there is nothing to offer, and no alert comes up.
        model.offerConversionRevert();
        EXPECT_FALSE(model.conversionRevertAlert());
        model.conversionRevert = WorkspaceConversionRevert{"Clients/Acme", "Workspaces/Acme"};
        model.offerConversionRevert();
        auto alert = model.conversionRevertAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title, "Move the folder back?");
        EXPECT_EQ(alert->message,
                  std::optional<std::string>(
                      "Setup was not applied, so Workspaces/Acme has no project configuration. "
                      "Move its secrets back to Clients/Acme, or keep them and link a project "
                      "later. Secret values are not changed."));
        ASSERT_EQ(alert->buttons.size(), 2U);
        EXPECT_EQ(alert->buttons[0].title, "Move back to Clients/Acme");
        EXPECT_EQ(alert->buttons[1].title, "Keep in Workspaces/Acme");
        alert->buttons[0].action();
        EXPECT_EQ(moves,
                  (std::vector<std::pair<std::string, std::string>>{{"Workspaces/Acme", "Clients/Acme"}}));
        EXPECT_EQ(model.statusMessage(), std::optional<std::string>(each.status));
        // The offer is cleared in all three rows, also where the move failed, so the alert does
        // not return.
        EXPECT_FALSE(model.conversionRevert);
        // The list is loaded again after a failure too, with the vault inputs, as the vault may
        // differ from what was shown.
        ASSERT_EQ(fixture.requests.size(), 1U);
        EXPECT_TRUE(fixture.requests[0].reloadVaultInputs);
    }
}

// A card's binding is removed only once the person confirms; the tool's
// answer becomes the card's status and the status line, and only a removal
// refreshes the list.
TEST(WorkspaceCenterModelActions, RemovingABindingAsksFirstAndReportsOnTheCard) {
    Fixture fixture;
    auto services = fixture.services();
    std::vector<std::string> removals;
    std::function<void(WorkspaceCardStatusContent, bool)> answer;
    services.envBindingRemovalMessage = [](const WorkspaceEnvBindingContent& binding) {
        return "Remove " + binding.name + " bound to Stripe.";
    };
    // Logs the binding that the tool was asked to remove and keeps the answer open, so the state
    // between question and answer can be checked.
    services.removeEnvBinding = [&](const std::string& root, const WorkspaceEnvBindingContent& binding,
                                    auto done) {
        removals.push_back(root + " " + binding.name + " " + binding.reference);
        answer = std::move(done);
    };
    WorkspaceCenterModel model(std::move(services));
    auto summary = workspace("app");
    // Names and bindings are given in the same order; position 1 is STRIPE_KEY in both.
    summary.envBindingNames = {"DATABASE_URL", "STRIPE_KEY"};
    summary.envBindings = {{"DATABASE_URL", "quorvel://password/1/password", 0},
                           {"STRIPE_KEY", "quorvel://api-key/2/key", 0}};
    model.applySnapshot(listing({summary}));
    auto menu = model.moreActionsMenu("/code/app");
    const auto* remove = findMenuEntry(menu, {"Remove secret binding", "STRIPE_KEY"});
    ASSERT_NE(remove, nullptr);
    EXPECT_TRUE(remove->destructive);
    EXPECT_EQ(remove->accessibilityLabel, "Remove secret binding STRIPE_KEY");
    auto invalid = summary;
    invalid.isConfigInvalid = true;
    model.applySnapshot(listing({invalid}));
    // With a configuration that cannot be read the whole submenu is missing, not merely switched
    // off.
    EXPECT_FALSE(findMenuEntry(model.moreActionsMenu("/code/app"), {"Remove secret binding"}));
    // Puts the valid summary back, or the rest of the test would find no entry to use.
    model.applySnapshot(listing({summary}));

    // Cancelling only clears the request.
    menu = model.moreActionsMenu("/code/app");
    findMenuEntry(menu, {"Remove secret binding", "STRIPE_KEY"})->action();
    auto alert = model.pendingEnvBindingRemovalAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, "Remove secret binding?");
    EXPECT_EQ(alert->message, std::optional<std::string>("Remove STRIPE_KEY bound to Stripe."));
    ASSERT_EQ(alert->buttons.size(), 2u);
    EXPECT_EQ(alert->buttons[0].title, "Remove STRIPE_KEY");
    EXPECT_EQ(alert->buttons[0].role, AlertButton::Role::destructive);
    EXPECT_EQ(alert->buttons[1].title, "Cancel");
    // The second button cancels: the request goes and the tool is not called.
    alert->buttons[1].action();
    EXPECT_FALSE(model.pendingEnvBindingRemoval);
    EXPECT_TRUE(removals.empty());

    // The status the tool answers with, and whether it asks for the list to be refreshed.
    struct Case {
        WorkspaceCardStatusContent status;
        bool refresh;
    };
    const std::vector<Case> cases{
        {{"Removed STRIPE_KEY.", false, std::nullopt}, true},
        {{"Could not remove STRIPE_KEY.", true, std::nullopt}, false},
    };
    for (const auto& [status, refresh] : cases) {
        // The id carries the position after the colon, and 1 is STRIPE_KEY. The path from here is
        // the same as from the menu: first the alert, then the tool.
        model.performCardAction("/code/app", "removeBinding:1");
        model.pendingEnvBindingRemovalAlert()->buttons[0].action();
        EXPECT_FALSE(model.pendingEnvBindingRemoval) << "cleared before the tool runs";
        ASSERT_EQ(removals.back(), "/code/app STRIPE_KEY quorvel://api-key/2/key");
        // Taken just before the answer, so that the comparison below counts what this answer alone
        // caused.
        const auto requests = fixture.requests.size();
        answer(status, refresh);
        EXPECT_EQ(model.cardStatus("/code/app"), std::optional(status));
        EXPECT_EQ(model.statusMessage(), std::optional(status.message));
        EXPECT_EQ(fixture.requests.size(), requests + (refresh ? 1 : 0)) << status.message;
        if (refresh) {
            // Answers the refresh of the successful round. Left open, it would swallow a request
            // from the next round, and the count could not show it.
            fixture.finishRefresh(listing({summary}));
        }
    }
    EXPECT_EQ(removals.size(), 2u);
}

// An answer that arrives after the screen's model went is dropped.
TEST(WorkspaceCenterModelActions, ARemovalAnsweredAfterTheModelWentIsDropped) {
    Fixture fixture;
    auto services = fixture.services();
    std::function<void(WorkspaceCardStatusContent, bool)> answer;
    services.removeEnvBinding = [&](const std::string&, const WorkspaceEnvBindingContent&, auto done) {
        answer = std::move(done);
    };
    // Held by pointer so that the model can be destroyed in the middle of the test while the
    // answer is still open.
    auto model = std::make_unique<WorkspaceCenterModel>(std::move(services));
    auto summary = workspace("app");
    summary.envBindingNames = {"TOKEN"};
    summary.envBindings = {{"TOKEN", "quorvel://password/1/password", 1}};
    model->applySnapshot(listing({summary}));
    model->performCardAction("/code/app", "removeBinding:0");
    model->confirmEnvBindingRemoval();
    ASSERT_TRUE(answer);
    model.reset();
    // Says that a refresh is due. The request log stays empty, so the answer did not act on the
    // model that has gone; reaching it here would touch freed memory.
    answer({"Removed TOKEN.", false, std::nullopt}, true);
    EXPECT_TRUE(fixture.requests.empty());
}

} // namespace
} // namespace quorvel
