/*
 * Drives the Access Center's view model without a bridge, a vault or a real clock. The fixture
 * hands the model closures over its own fields: a test fills the snapshot in cells, calls the
 * model, and reads back cards, alerts and messages, or the log of actions the model asked for. A
 * refresh request is only recorded, so new data appears when the test changes cells itself. Dates
 * come from a fixed now, and delayed work runs only when the manual scheduler is advanced. The
 * last test needs no model and builds the insight card's content directly.
 */
#include "KeysteadUI/AccessCenter/Models/AccessCenterViewModel.hpp"

#include "KeysteadBridge/Activity/AgentAttributionPresentation.hpp"
#include "Platform/Text/Text.hpp"
#include "TestSupport/AccessCenter/InertAccessCenter.hpp"
#include "TestSupport/AccountList/ManualScheduler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace quorvel {
namespace access_center_model_tests {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// This moment is 08:00 in UTC, the time zone the fixture passes, so a start 30 minutes earlier
// reads as 07:30 in the lineage test.
const platform::Date now = platform::dateFromSecondsSince1970(1'800'000'000);

// A detail line as it reads: a row's name, then its value.
std::string rowText(const CardDescription& card, std::size_t line) {
    // at() throws for a line the card does not have, which fails the test instead of reading past
    // the end. The styles may be fewer than the lines; a line without a style or a label comes
    // back as its bare value.
    const auto& value = card.detailLines.at(line);
    if (line < card.lineStyles.size() && !card.lineStyles[line].label.empty()) {
        return card.lineStyles[line].label + ": " + value;
    }
    return value;
}

// Gives the same identifier for the same number, so a test can name a grant again by its n. The
// number is padded to 12 digits, which makes 36 characters and the closing null, exactly the
// buffer's 37. n must not be negative, as a minus sign would not parse and the result is
// dereferenced unchecked.
platform::Uuid uuid(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return *platform::Uuid::parse(text);
}

// Makes a live grant halfway through a two-hour life, from one hour before now to one hour after
// it; the ring test relies on that half. The name ends in a direction override character on
// purpose, so a test can tell the stored name from the one shown on a card.
AgentJITGrant grant(int n, std::string folder, std::vector<AgentJITGrantItemReference> items = {}) {
    return AgentJITGrant::make({.id = uuid(n),
                                .agentName = "Codex\u202E",
                                .folderScope = AgentJITFolderScope::folder(std::move(folder)),
                                .capabilities = {AgentJITCapability::exec},
                                .createdAt = now - 1h,
                                .expiresAt = now + 1h,
                                .requestedItems = std::move(items)});
}

// A local MCP server's admission, through the app's MCP client.
AgentJITGrant mcpAdmission(int n) {
    auto admission = grant(n, "Work");
    // Replaces the capabilities instead of adding to them, so this grant no longer holds exec. The
    // runtime context set next gives its card a line about the reporting agent, which a bare
    // grant() does not have.
    admission.capabilities = {AgentJITCapability::mcpAdmission};
    admission.agentRuntimeContext =
        AgentRuntimeContext("claude-code", "mcp:" + uuid(9).uppercaseString(), std::nullopt, std::nullopt,
                            "quorvel-mcp", std::nullopt);
    return admission;
}

AgentCommandFinding finding(std::string id, AgentCommandFindingSeverity severity, platform::Uuid grantID) {
    AgentCommandFinding made;
    made.id = std::move(id);
    made.severity = severity;
    // Ties the finding to one grant; the flag button on that grant's card counts findings through
    // this identifier.
    made.agentJITGrantID = grantID;
    made.title = "Printed a secret";
    return made;
}

// Owns everything the model under test reaches. The model is declared last and so would be
// destroyed first, before the cells, centres and scheduler its closures refer to. Tests that need
// another clock, workspace or terminal state take dependencies(), change one entry and put a new
// model in place of the one from SetUp.
class AccessCenterViewModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X in place, so it needs a writable string, and pattern holds
        // the real path afterwards. A folder per test keeps the dismissals one test stores out of
        // the next.
        std::string pattern = (fs::temp_directory_path() / "quorvel-access-center.XXXXXX").string();
        // A fatal failure here ends SetUp and the test body is not run, so no test works on a
        // folder that was not made.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        defaults = std::make_unique<platform::UserDefaults>("app.quorvel", folder / "defaults");
        distributed = std::make_unique<platform::DistributedNotificationCenter>(folder / "notify");
        // Must come after the defaults and the distributed centre are made, because dependencies()
        // dereferences both.
        model = std::make_unique<AccessCenterViewModel>(dependencies());
    }

    // Builds a full set of dependencies around this fixture. The closures capture this and read
    // the fields when called, so a test can change cells, hasSnapshot or mcpOn after the model
    // exists and the next call sees it. grantState spells out its reference return type because a
    // plain lambda would return a copy of cells. Work posted to the main thread runs at once, so
    // no test has to wait for it.
    AccessCenterViewDependencies dependencies() {
        return AccessCenterViewDependencies{
            .grantState = [this]() -> const AccessCenterGrantState& { return cells; },
            .hasLastSnapshot = [this] { return hasSnapshot; },
            .refresh = [this](bool metadata) { refreshes.push_back(metadata); },
            .refreshIfIdle = [this] { ++idleRefreshes; },
            .agentLeakIncidentRecorded = [this] { ++leakChecks; },
            .revokeAgentGrant =
                [this](const AgentJITGrant& g) { actions.push_back("revoke " + g.agentName); },
            .renewAgentGrant = [this](const AgentJITGrant& g) { actions.push_back("renew " + g.agentName); },
            .revokeSSHGrant = [this](const SSHJITGrant&) { actions.push_back("revoke ssh"); },
            .cancelPendingSSHRequest =
                [this](const SSHJITPendingRequest&) { actions.push_back("cancel ssh"); },
            .revokeAllAccess = [this] { actions.push_back("revoke all"); },
            .pendingAccessItemID = [this] { return pendingItem; },
            .clearPendingAccessItemID = [this] { pendingItem.reset(); },
            .standardDefaults = *defaults,
            .notifications = local,
            .distributedNotifications = *distributed,
            .postToMain = [](std::function<void()> work) { work(); },
            .scheduler = scheduler,
            .now = [] { return now; },
            .calendar = InsightCalendar::fixedOffset(0s),
            .mcpAccessEnabled = [this] { return mcpOn; },
            .enableMCPAccess = [this] { mcpOn = true; },
            .openMCPManager =
                [this] {
                    // Counts the attempt whether it succeeds or not. No value means the manager
                    // opened; otherwise the result is the reason, which stays empty until a test
                    // sets one.
                    ++portalOpenings;
                    return portalOpens ? std::nullopt : std::optional<std::string>(portalFailure);
                },
            .showInVault =
                [this](const std::optional<platform::Uuid>& item) {
                    // Keeps apart opening the Vault at an item, logged with its identifier, and
                    // opening it with no item, logged as "vault" alone.
                    actions.push_back(item ? "vault " + item->uppercaseString() : "vault");
                },
            .timeZone = "UTC",
        };
    }
    // The model goes first because it was given the distributed centre, and the centre goes before
    // the folder that holds its files.
    void TearDown() override {
        model.reset();
        distributed.reset();
        fs::remove_all(folder);
    }

    fs::path folder;
    // The model reads this through a reference each time it asks for the grant state, so assigning
    // to it is enough to change what cards and notes show. Choices the model keeps itself, such as
    // a session or workspace, are looked at again only when it is told of a snapshot or new
    // options.
    AccessCenterGrantState cells;
    bool hasSnapshot = true;
    // One entry per refresh asked for, true when item metadata is wanted too, so it records both
    // the number and the kind of refreshes.
    std::vector<bool> refreshes;
    int idleRefreshes = 0;
    int leakChecks = 0;
    // The calls that would change access or open the Vault, in the order they were made. Names are
    // logged as stored, not as displayed.
    std::vector<std::string> actions;
    bool mcpOn = false;
    bool portalOpens = true;
    std::string portalFailure;
    int portalOpenings = 0;
    std::optional<platform::Uuid> pendingItem;
    std::unique_ptr<platform::UserDefaults> defaults;
    platform::NotificationCenter local;
    std::unique_ptr<platform::DistributedNotificationCenter> distributed;
    // Its time is separate from the fixture's now: advancing it runs due work but does not move
    // the date the model reads.
    testing::ManualScheduler scheduler;
    std::unique_ptr<AccessCenterViewModel> model;
};

TEST_F(AccessCenterViewModelTest, TheFocusTogglesByFolderAndItemAndResetsThePages) {
    const auto work = AccessInsightFocus::folder(AgentJITFolderScope::folder(" Work /"));
    const auto item = AccessInsightFocus::item({"password", "A", "GitHub", std::nullopt});
    // Choosing a focus that is already set clears it, and choosing another replaces it. " Work /"
    // and "Work" are one folder once normalised, so the second toggle below ends the focus.
    model->toggleInsightFocus(work);
    EXPECT_EQ(model->state().selectedInsightFocus, work);
    EXPECT_EQ(model->insightCard().scopeLine, "Focused insight: Work");
    EXPECT_TRUE(model->insightCard().showsClearFocus);
    model->toggleInsightFocus(AccessInsightFocus::folder(AgentJITFolderScope::folder("Work")));
    EXPECT_FALSE(model->state().selectedInsightFocus) << "the same folder after normalisation";
    // If the root scope and a folder named "/" were equal, the second of these calls would clear
    // the focus. That a focus is still set proves they are compared as different.
    model->toggleInsightFocus(AccessInsightFocus::folder(AgentJITFolderScope::root()));
    model->toggleInsightFocus(AccessInsightFocus::folder(AgentJITFolderScope::folder("/")));
    EXPECT_TRUE(model->state().selectedInsightFocus) << "the root scope and \"/\" are different folders";
    model->toggleInsightFocus(item);
    EXPECT_EQ(model->state().selectedInsightFocus, item);
    model->clearInsightFocus();
    EXPECT_FALSE(model->state().selectedInsightFocus);
    EXPECT_EQ(model->insightCard().scopeLine,
              "Global activity across agent grants, visible direct CLI sessions, and audit records.");
    // After all these changes of focus the list is back at its first page of 20 grants.
    EXPECT_EQ(model->state().visibleAgentGrantLimit, 20);
}

TEST_F(AccessCenterViewModelTest, TheInsightsSayHowManyUnreadableAuditRecordsTheyLeaveOut) {
    EXPECT_FALSE(model->insightCard().insightNote);
    // No refresh is needed between the steps: the card is built from cells at each call. The count
    // chooses the wording as well as the number, "was ... is" for 1 and "were ... are" for 3.
    cells.snapshot.unreadableAuditRecords = 1;
    EXPECT_EQ(model->insightCard().insightNote, "1 audit record could not be read and is left out.");
    cells.snapshot.unreadableAuditRecords = 3;
    EXPECT_EQ(model->insightCard().insightNote, "3 audit records could not be read and are left out.");
    EXPECT_FALSE(model->insightCard().insightError) << "the other records make the insights";
}

TEST_F(AccessCenterViewModelTest, APendingItemRequestWaitsForTheSnapshotAndMatchesIgnoringCase) {
    // The identifier has the letter A in its first group so that case matters. The vault item
    // below writes the same one with a lower-case a, and a plain text comparison would miss it.
    pendingItem = *platform::Uuid::parse("0000000A-0000-4000-8000-000000000001");
    hasSnapshot = false;
    model->applyPendingAccessItemFocus();
    // Dropping the request before the first snapshot would lose it, since no item could be found
    // yet.
    EXPECT_TRUE(pendingItem) << "no snapshot yet";
    hasSnapshot = true;
    cells.snapshot.knownVaultItems = {{"password", "0000000a-0000-4000-8000-000000000001", "GitHub", "Work"}};
    model->applyPendingAccessItemFocus();
    EXPECT_FALSE(pendingItem);
    ASSERT_TRUE(model->state().selectedInsightFocus);
    EXPECT_EQ(model->state().selectedInsightFocus->itemReference()->name, "GitHub");

    // No known item has this identifier. While a refresh runs the request is kept, as the item may
    // be new; once none runs, the request is cleared and would not come up again later.
    pendingItem = uuid(9);
    cells.isRefreshingAccessCenter = true;
    model->applyPendingAccessItemFocus();
    EXPECT_TRUE(pendingItem) << "the running refresh may still bring it";
    cells.isRefreshingAccessCenter = false;
    model->applyPendingAccessItemFocus();
    EXPECT_FALSE(pendingItem) << "an unknown item is dropped";
}

TEST_F(AccessCenterViewModelTest, ACoverageRequestIsUsedUpOnceAndNarrowsToTheProxy) {
    AccessCenterGrantState none;
    // Stands for the stored request. It is captured by reference and declared before the model
    // that uses it, so it outlives that model.
    bool pending = true;
    auto dependencies = testing::inertAccessCenterDependencies(
        none, *defaults, local, *distributed, scheduler, now, InsightCalendar::fixedOffset(0s));
    // Unlike a request for an item, this one does not wait for a snapshot: it only sets filters,
    // so start() handles it even when nothing has been loaded.
    dependencies.hasLastSnapshot = [] { return false; };
    dependencies.pendingMCPProxyCoverage = [&] { return pending; };
    dependencies.clearPendingMCPProxyCoverage = [&] { pending = false; };
    // A separate model on inert dependencies, because the two coverage closures must be in place
    // before start() asks for them.
    AccessCenterViewModel shown(std::move(dependencies));
    shown.start();
    EXPECT_FALSE(pending);
    EXPECT_EQ(shown.state().selectedGrantSource, MCPGrantSourceFilter::mcpProxy);
    EXPECT_TRUE(shown.state().showMCPProxyCoverage);
}

TEST_F(AccessCenterViewModelTest, ClearingFlagsAsksFirstThenPersistsTheDismissals) {
    cells.snapshot.grants = {grant(1, "Work")};
    // One finding of each severity on the same grant: the review and the warning make up the 2
    // that need review, and the info finding is counted in none of the flag totals.
    cells.snapshot.findings = {finding("f1", AgentCommandFindingSeverity::review, uuid(1)),
                               finding("f2", AgentCommandFindingSeverity::warning, uuid(1)),
                               finding("f3", AgentCommandFindingSeverity::info, uuid(1))};
    model->refreshInsightSummary();
    auto card = model->insightCard();
    EXPECT_EQ(card.flags.summaryText, "2 need review (1 warning)");
    EXPECT_EQ(card.flags.summaryColor, ColorToken::warning);
    EXPECT_EQ(card.flags.filterTitle, "Show flagged");
    EXPECT_TRUE(card.flags.showsClearAll);

    // Clearing takes two steps. The request only marks a clear as pending, and clearFlagsAlert()
    // gives an alert for as long as that mark stands.
    model->requestClearFlags();
    auto alert = model->clearFlagsAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, "Clear investigation flags?");
    EXPECT_EQ(*alert->message,
              "This dismisses 1 review flag and 1 warning flag. Info findings stay listed, and new "
              "flags still appear.");
    // Button 1 is Cancel and may have no action; calling an empty std::function would throw, hence
    // the check.
    alert->buttons[1].action ? alert->buttons[1].action() : void();
    // Closing the alert removes the pending mark. It runs after either button, so the sequence
    // here is the button's action first and then the dismissal.
    alert->onDismiss();
    EXPECT_FALSE(model->state().pendingInvestigationFlagClear);
    EXPECT_EQ(model->insightCard().flags.summaryText, "2 need review (1 warning)")
        << "Cancel dismisses nothing";

    // The filter is switched on before the flags are cleared. With no flags left its button must
    // still be there to switch it off, or the list would stay narrowed with no way back.
    model->toggleFlaggedGrantsOnly();
    model->requestClearFlags();
    alert = model->clearFlagsAlert();
    alert->buttons[0].action();
    alert->onDismiss();
    // Only the review and warning identifiers are stored, in sorted order. The info finding f3 is
    // not dismissed, which is why the counts below still say "Info 1".
    EXPECT_EQ(defaults->value<std::string>(AccessCenterViewModel::dismissedFindingsKey), R"(["f1","f2"])");
    card = model->insightCard();
    EXPECT_EQ(card.flags.summaryText, "No flags");
    EXPECT_EQ(card.flags.filterTitle, "Show all grants") << "the filter stays switchable";
    EXPECT_FALSE(card.flags.showsClearAll);
    EXPECT_EQ(card.flags.countsLine,
              (std::vector<std::string>{"Review 0", "Warning 0", "Info 1, not flagged"}));
}

TEST_F(AccessCenterViewModelTest, GrantCardsShowPlainTextAndStartTheirActions) {
    // Only an admission of the app's own MCP client is renewed.
    const auto admission = mcpAdmission(2);
    cells.snapshot.grants = {grant(1, "Work"), admission};
    const auto sections = model->liveAccessSections();
    ASSERT_EQ(sections.size(), 1u);
    ASSERT_EQ(sections[0].cards.size(), 2u);
    const auto& card = sections[0].cards[0];
    EXPECT_EQ(card.title, "Codex") << "the override character is dropped";
    // Collects a card's action identifiers in display order, so the comparisons also pin the order
    // of the buttons.
    const auto ids = [](const CardDescription& shown) {
        std::vector<std::string> found;
        for (const auto& action : shown.actions) {
            found.push_back(action.id);
        }
        return found;
    };
    EXPECT_EQ(ids(card), (std::vector<std::string>{"activity", "revoke"})) << "an exec grant is not renewed";
    EXPECT_EQ(ids(sections[0].cards[1]), (std::vector<std::string>{"activity", "renew", "revoke"}))
        << "an MCP admission is renewed or revoked";
    // Each pair is the grant's identifier and whether its flags were asked for rather than its
    // whole activity.
    std::vector<std::pair<platform::Uuid, bool>> opened;
    model->activityRequested = [&](const platform::Uuid& id, bool flags) { opened.emplace_back(id, flags); };
    // An action names its card by identifier, and the model looks up the grant from it. The
    // callback gets the stored grant, so the log below has the override character that the card's
    // title leaves out.
    model->performCardAction(sections[0].cards[1].id, "renew");
    model->performCardAction(card.id, "revoke");
    model->performCardAction(card.id, "activity");
    // The identifier decides what happens, not the buttons on the card: this grant has no findings
    // and so no flags button, yet the request opens its flags. The next call has a card identifier
    // that holds no UUID and does nothing.
    model->performCardAction(card.id, "flags");
    model->performCardAction("agent:not-a-uuid", "revoke");
    EXPECT_EQ(actions, (std::vector<std::string>{"renew Codex\u202E", "revoke Codex\u202E"}));
    EXPECT_EQ(opened, (std::vector<std::pair<platform::Uuid, bool>>{{uuid(1), false}, {uuid(1), true}}));

    // With both errors set only the load error is shown, and the live access is hidden, since a
    // list that could not be loaded says nothing reliable about what is live.
    cells.loadError = "The bridge is not running.";
    cells.revokeError = "Revoke failed";
    EXPECT_EQ(model->messages(),
              (std::vector<AccessCenterViewModel::Message>{{"The bridge is not running."}}));
    EXPECT_FALSE(model->showsLiveAccess());
}

// With one linked workspace the list opens on every workspace when the
// workspace would hide a live grant: the person chose no filter. Narrowed
// by the person, the header says what it hides, and the choice stands. A
// first choice that hides nothing gives way once a live grant would be
// hidden by it.
TEST_F(AccessCenterViewModelTest, NoFilterNarrowsTheGrantListUnseen) {
    // Makes a new model that finds one candidate workspace. The directory check answers true
    // without looking at the disk, and the home directory lets the path shorten to "~/work/app",
    // which is the option's identifier; its label is the last part, "app".
    const auto withWorkspace = [&] {
        auto made = dependencies();
        made.workspaceCandidateRoots = [](const std::vector<AgentJITGrant>&) {
            return std::vector<std::string>{"/home/u/work/app"};
        };
        made.homeDirectory = "/home/u";
        made.isExistingDirectory = [](const std::string&) { return true; };
        return std::make_unique<AccessCenterViewModel>(std::move(made));
    };
    model = withWorkspace();
    auto inside = grant(1, "Work");
    // This working directory lies below the workspace, so the grant belongs to it. The second
    // grant's is elsewhere and would be hidden by that workspace.
    inside.callerFingerprint.workingDirectory = "/home/u/work/app/src";
    auto outside = grant(2, "Work");
    outside.callerFingerprint.workingDirectory = "/home/u/elsewhere";
    cells.snapshot.grants = {inside, outside};
    model->refreshWorkspaceOptions(cells.snapshot.grants);
    // The model could have preselected the only workspace, but that would show 1 of 2 live grants,
    // so it stays on all of them.
    EXPECT_EQ(model->state().selectedGrantWorkspace, "all-workspaces");
    EXPECT_EQ(model->grantList().liveTotal, 2);
    EXPECT_TRUE(model->messages().empty());

    auto controls = model->grantListControls();
    EXPECT_TRUE(controls.showsWorkspaceMenu);
    EXPECT_EQ(controls.workspaceLabel, "All workspaces");
    ASSERT_EQ(controls.workspaceEntries.size(), 2u);
    EXPECT_EQ(controls.workspaceEntries[1].label, "app");
    EXPECT_FALSE(model->grantList().grantFiltersActive);

    // Entry 0 is "All workspaces" and entry 1 the single workspace. Choosing it marks the choice
    // as the person's own, which later refreshes respect.
    model->selectGrantWorkspace(controls.workspaceEntries[1].id);
    EXPECT_EQ(model->grantList().liveTotal, 1);
    EXPECT_TRUE(model->grantList().grantFiltersActive);
    EXPECT_TRUE(model->messages().empty()) << "a narrowing is no message of what was done";
    const auto messages = model->narrowingNotes();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().text,
              "Showing only agent grants of workspace app. 1 live grant is hidden by the filters.");
    // The same options and grants as in the first call now leave the narrower workspace in place:
    // the same hidden grant undoes a choice of the model but not one of the person.
    model->refreshWorkspaceOptions(cells.snapshot.grants);
    EXPECT_EQ(model->state().selectedGrantWorkspace, "~/work/app") << "the person's choice stands";

    // A new model has no choice by the person, so this part starts again from the model's own
    // selection. With only the inside grant present the workspace hides nothing and is selected.
    model = withWorkspace();
    cells.snapshot.grants = {inside};
    model->refreshWorkspaceOptions(cells.snapshot.grants);
    EXPECT_EQ(model->state().selectedGrantWorkspace, "~/work/app") << "the workspace at hand hides nothing";
    // The outside grant arrives with the next refresh and would be hidden, so the model takes back
    // the selection it made itself.
    cells.snapshot.grants = {inside, outside};
    model->refreshWorkspaceOptions(cells.snapshot.grants);
    EXPECT_EQ(model->state().selectedGrantWorkspace, "all-workspaces");
    EXPECT_EQ(model->grantList().liveTotal, 2);

    // Chosen while the source showed neither grant, the workspace gives way
    // when the source widens to one it would hide.
    model = withWorkspace();
    // Neither grant came through the proxy, so under this source the workspace hides nothing
    // visible, and it survives the refresh that brings the outside grant.
    model->setGrantSource(MCPGrantSourceFilter::mcpProxy);
    cells.snapshot.grants = {inside};
    model->refreshWorkspaceOptions(cells.snapshot.grants);
    cells.snapshot.grants = {inside, outside};
    model->refreshWorkspaceOptions(cells.snapshot.grants);
    EXPECT_EQ(model->state().selectedGrantWorkspace, "~/work/app");
    // Widening the source is enough to drop the workspace. No refreshWorkspaceOptions() follows,
    // so setGrantSource() must look at the selection again by itself.
    model->setGrantSource(MCPGrantSourceFilter::all);
    EXPECT_EQ(model->state().selectedGrantWorkspace, "all-workspaces");
    EXPECT_EQ(model->grantList().liveTotal, 2);
    for (const auto& message : model->narrowingNotes()) {
        EXPECT_EQ(message.text.find("hidden by the filters"), std::string::npos) << message.text;
    }
}

TEST_F(AccessCenterViewModelTest, AGrantThatEndsLeavesTheLiveRowsThenAndThere) {
    // The model gets a closure over this shared date, so the test can move the model's time on
    // while the model exists.
    auto clock = std::make_shared<platform::Date>(now);
    auto timed = dependencies();
    timed.now = [clock] { return *clock; };
    model = std::make_unique<AccessCenterViewModel>(std::move(timed));
    auto ending = grant(1, "Work");
    ending.expiresAt = now + 10s;
    cells.snapshot.grants = {ending};
    int renders = 0;
    model->changed = [&] { ++renders; };
    // Tells the model that the grants are new, which lets it plan for the next end among them. The
    // grant and the changed callback are set before, so that neither is missed.
    model->grantsChanged();
    const auto activeGrants = [&] { return model->insightCard().metrics.at(0); };
    EXPECT_EQ(activeGrants(), (AccessInsightCardContent::Metric{"Active grants", "1"}));
    auto sections = model->liveAccessSections();
    ASSERT_EQ(sections.at(0).cards.size(), 1u);
    EXPECT_EQ(sections[0].cards[0].badges.at(0).text, "Active");

    // The number so far is kept because grantsChanged() may already have caused a render; only one
    // made after the end counts. The date must then move before the scheduler does: the work run
    // by advance() reads it, and with the old date the grant would still look live.
    const int before = renders;
    *clock = now + 10s + 100ms;
    // 10.2 seconds passes the grant's end at 10 with a small margin. Nothing else happens in
    // between, so the render can come only from work the model had scheduled.
    scheduler.advance(10.2);
    EXPECT_GT(renders, before) << "the screen is told when the grant ends";
    EXPECT_EQ(activeGrants(), (AccessInsightCardContent::Metric{"Active grants", "0"}));
    sections = model->liveAccessSections();
    // The ended grant has no card because inactive grants are not shown by default, but the
    // history total still counts it.
    EXPECT_TRUE(sections.at(0).cards.empty());
    EXPECT_EQ(model->grantList().historyTotal, 1);
}

// A wanted item the Vault can open is a link there ("Show in Vault"); one
// whose id is no identifier is plain text.
TEST_F(AccessCenterViewModelTest, AWantedItemsLineShowsItInTheVault) {
    const auto item = [](std::string id, std::string name) {
        return AgentJITGrantItemReference{"password", std::move(id), std::move(name), "Work"};
    };
    const auto github = uuid(7).uppercaseString();
    // The first grant wants one item, shown on the "Wants" row itself. The second wants two, one
    // of them with an identifier that cannot be parsed, which covers both the fold and the plain
    // text.
    cells.snapshot.grants = {
        grant(1, "Work", {item(github, "GitHub")}),
        grant(2, "Work", {item("not-an-id", "Stripe"), item(uuid(8).uppercaseString(), "AWS")})};
    const auto sections = model->liveAccessSections();
    ASSERT_EQ(sections.size(), 1u);
    ASSERT_EQ(sections[0].cards.size(), 2u);
    // Pairs the text of each linked line with the link's identifier, so a link placed on the wrong
    // row fails as well as a missing one.
    const auto linked = [](const CardDescription& card) {
        std::vector<std::pair<std::string, std::string>> lines;
        for (const auto& link : card.detailLinks) {
            EXPECT_EQ(link.help, "Show in Vault");
            lines.emplace_back(rowText(card, link.line), link.id);
        }
        return lines;
    };
    // The cards are found by the end of their identifier, because both grants expire at the same
    // time and the test does not rely on their order.
    const auto one = std::find_if(sections[0].cards.begin(), sections[0].cards.end(), [&](const auto& card) {
        return card.id.ends_with(uuid(1).uppercaseString());
    });
    const auto two = std::find_if(sections[0].cards.begin(), sections[0].cards.end(), [&](const auto& card) {
        return card.id.ends_with(uuid(2).uppercaseString());
    });
    ASSERT_NE(one, sections[0].cards.end());
    ASSERT_NE(two, sections[0].cards.end());
    EXPECT_EQ(linked(*one), (std::vector<std::pair<std::string, std::string>>{
                                {"Wants: Password · GitHub · Work", "show-in-vault:" + github}}));
    EXPECT_EQ(linked(*two), (std::vector<std::pair<std::string, std::string>>{
                                {"Password · AWS · Work", "show-in-vault:" + uuid(8).uppercaseString()}}))
        << "the item whose id is not an identifier stays plain text";

    // A link's identifier is performed like a button's. The second call names an item that is no
    // UUID and must log nothing, so one entry remains.
    model->performCardAction(one->id, one->detailLinks.front().id);
    model->performCardAction(two->id, "show-in-vault:not-an-id");
    EXPECT_EQ(actions, (std::vector<std::string>{"vault " + github}));

    EXPECT_TRUE(one->detailFolds.empty()) << "one item needs no fold";
    ASSERT_EQ(two->detailFolds.size(), 1u);
    // The card holds both forms at once. From fold.line on come "Wants: 2 items", then 1 collapsed
    // line, "Stripe +1" (the first name and the 2 - 1 others), then 2 expanded lines, one per
    // item. The last item is therefore at fold.line + 3. A change to the number of lines in either
    // form moves every line after it, links included.
    const auto& fold = two->detailFolds.front();
    EXPECT_EQ(rowText(*two, fold.line), "Wants: 2 items");
    EXPECT_EQ(fold.collapsedLines, 1u);
    EXPECT_EQ(rowText(*two, fold.line + 1), "Stripe +1");
    EXPECT_EQ(fold.expandedLines, 2u);
    EXPECT_EQ(rowText(*two, fold.line + 3), "Password · AWS · Work");
    // The summary and the items stand in the values' column, under "2 items".
    for (std::size_t line = fold.line + 1; line <= fold.line + 3; ++line) {
        EXPECT_EQ(two->lineStyles.at(line).labelWidth, 72);
    }
    EXPECT_EQ(two->lineStyles.at(fold.line + 1).color, ColorToken::textSecondary);
    EXPECT_EQ(two->lineStyles.at(fold.line + 3).color, ColorToken::textPrimary);
    EXPECT_EQ(fold.collapsedValue, "2 items, Stripe +1");
    EXPECT_EQ(fold.expandedValue, "2 items, expanded");
    // A screen reader gets the summary and the full items whether the fold is open or not.
    EXPECT_NE(two->accessibilityLabel.find(". Wants: 2 items (Stripe +1). Password · Stripe · Work. Password "
                                           "· AWS · Work"),
              std::string::npos)
        << two->accessibilityLabel;
}

// The labels of a grant card's rows that have a help text carry it, the
// agent's own account of itself saying it is only that; the others (such
// as "Call" or "Workspace") carry none.
TEST_F(AccessCenterViewModelTest, GrantCardLabelsCarryTheirHelpTexts) {
    auto plain = grant(1, "Work");
    // The working directory is what gives this card a "Path" row; the admission has none, and its
    // list below has no such entry.
    plain.callerFingerprint.workingDirectory = "/home/dev/project";
    cells.snapshot.grants = {plain, mcpAdmission(2)};
    // Keyed by card, as the two grants have different rows. The pairs keep the order of the card's
    // lines, which the comparisons check too.
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> helps;
    for (const auto& section : model->liveAccessSections()) {
        for (const auto& card : section.cards) {
            for (const auto& help : card.detailHelps) {
                // The help belongs to the label, so the label must be what the row begins with; a
                // wrong line number would attach the text to another name.
                EXPECT_TRUE(rowText(card, help.line).starts_with(help.label)) << help.label;
                helps[card.id].emplace_back(help.label, help.help);
            }
        }
    }
    using Helps = std::vector<std::pair<std::string, std::string>>;
    // The help stands on the name in its column.
    const std::pair<std::string, std::string> scope{"Scope", "Which vault items this access covers."};
    const std::pair<std::string, std::string> terminal{
        "Terminal", "The terminal session this access is tied to, and whether that session is still open."};
    const std::pair<std::string, std::string> source{
        "Source", "How this access was approved, for example by you or by a key policy."};
    EXPECT_EQ(
        helps["grant:" + uuid(1).uppercaseString()],
        (Helps{
            scope, terminal, source, {"Path", "Working directory of the process that asked for access."}}));
    // The reporting agent's own line serves as its label and comes first. Transport and Instance
    // appear on the admission but not on the plain exec grant above.
    EXPECT_EQ(
        helps["grant:" + uuid(2).uppercaseString()],
        (Helps{{"Claude Code \u00B7 sub-agent unknown (reported by hook)",
                "Reported by the agent's hook; not verified by Quorvel."},
               scope,
               terminal,
               source,
               {"Transport", "How the agent reached Quorvel: Quorvel MCP, the MCP proxy, or MCP admission."},
               {"Instance", "Short ID of the MCP server session that holds this access."}}));
}

// A grant card's rows are names in a column of their own with their values
// beside them in the primary colour, the terminal's in the colour of its
// session's state; its Activity and Revoke buttons carry their symbols.
TEST_F(AccessCenterViewModelTest, GrantDetailRowsNameTheirValuesAndTheButtonsCarryTheirSymbols) {
    struct Case {
        TerminalLiveness liveness;
        ColorToken terminalColor;
    } const cases[] = {{TerminalLiveness::active, ColorToken::textSecondary},
                       {TerminalLiveness::closed, ColorToken::destructive},
                       {TerminalLiveness::unknown, ColorToken::warning}};
    for (const auto& each : cases) {
        // The terminal's state is a dependency, so each case needs a model of its own. The closure
        // ignores which terminal is asked about and gives the case's state.
        auto made = dependencies();
        made.terminalLiveness = [&](const std::optional<std::string>&) { return each.liveness; };
        model = std::make_unique<AccessCenterViewModel>(std::move(made));
        auto shown = grant(1, "Work");
        shown.callerFingerprint.workingDirectory = "/home/dev/project";
        cells.snapshot.grants = {shown};
        const auto card = model->liveAccessSections().at(0).cards.at(0);
        // Collects styles by label so the checks do not depend on the rows' order. Lines without a
        // label, such as continued values, are left out.
        std::map<std::string, CardLineStyle> rows;
        for (std::size_t line = 0; line < card.lineStyles.size(); ++line) {
            if (!card.lineStyles[line].label.empty()) {
                rows[card.lineStyles[line].label] = card.lineStyles[line];
            }
        }
        for (const auto* label : {"Scope", "Terminal", "Source", "Path"}) {
            // operator[] would add an empty style for a missing label and the checks after it
            // would report a wrong width instead, so the presence is asserted first.
            ASSERT_TRUE(rows.contains(label)) << label;
            EXPECT_EQ(rows[label].labelWidth, 72) << label;
            // 0 means no limit on the number of lines.
            EXPECT_EQ(rows[label].maxLines, 0) << label << " wraps rather than being cut";
        }
        EXPECT_EQ(rows["Scope"].color, ColorToken::textPrimary);
        EXPECT_EQ(rows["Path"].color, ColorToken::textPrimary);
        EXPECT_EQ(rows["Terminal"].color, each.terminalColor);

        std::map<std::string, std::string> symbols;
        for (const auto& action : card.actions) {
            symbols[action.id] = action.symbol;
        }
        EXPECT_EQ(symbols["activity"], "list.bullet.rectangle");
        EXPECT_EQ(symbols["revoke"], "xmark.circle");
    }
}

TEST_F(AccessCenterViewModelTest, AgentGrantCardsCountDownRingTheLifetimeLeftAndOfferFlags) {
    const auto admission = mcpAdmission(2);
    auto revoked = grant(3, "Work");
    // Its expiry is still an hour ahead, so the revocation alone makes this grant inactive.
    revoked.revokedAt = now - 1min;
    cells.snapshot.grants = {grant(1, "Work"), admission, revoked};
    cells.snapshot.findings = {finding("f1", AgentCommandFindingSeverity::warning, uuid(1)),
                               finding("f2", AgentCommandFindingSeverity::info, uuid(1))};
    // Inactive grants are hidden at first; without this the revoked grant would have no card and
    // the lookup further down would throw.
    model->toggleInactiveGrants();
    std::map<std::string, CardDescription> cards;
    for (const auto& section : model->liveAccessSections()) {
        for (const auto& card : section.cards) {
            cards[card.id] = card;
        }
    }
    const auto& exec = cards.at("grant:" + uuid(1).uppercaseString());
    ASSERT_TRUE(exec.ring);
    // The ring shows the share of the lifetime left: created at now - 1h and ending at now + 1h
    // gives 1 of 2 hours, 0.5.
    EXPECT_DOUBLE_EQ(exec.ring->fraction, 0.5) << "one of its two hours is left";
    EXPECT_EQ(exec.ring->color, ColorToken::success);
    EXPECT_FALSE(exec.countdown) << "only an MCP admission counts down";
    ASSERT_EQ(exec.actions.size(), 3u);
    EXPECT_EQ(exec.actions[0].accessibilityLabel, "Show activity for Codex");
    // The order is activity, flags, revoke. The first two stand on the leading side and revoke on
    // the other, so the button that ends access is set apart.
    const auto& flags = exec.actions[1];
    EXPECT_EQ(flags.id, "flags");
    EXPECT_EQ(flags.title, "1 flag") << "an info finding needs no review";
    EXPECT_EQ(flags.color, ColorToken::warning);
    EXPECT_EQ(flags.accessibilityLabel, "1 investigation flag");
    EXPECT_TRUE(flags.leading && exec.actions[0].leading && !exec.actions[2].leading);

    const auto& admitted = cards.at("grant:" + uuid(2).uppercaseString());
    ASSERT_TRUE(admitted.countdown);
    EXPECT_EQ(admitted.countdown->prefix, "Access expires in");
    // The countdown carries the end as seconds since 1970, 3600 after now, so the display can
    // count on its own. The status line has the same time already written out.
    EXPECT_DOUBLE_EQ(admitted.countdown->endsAt, platform::secondsSince1970(now + 1h));
    EXPECT_EQ(admitted.statusLine, "Access expires in 1:00:00");
    EXPECT_EQ(admitted.subtitle, "") << "not used yet";

    const auto& ended = cards.at("grant:" + uuid(3).uppercaseString());
    // A revoked grant has nothing left on its ring even though its planned end lies in the future.
    EXPECT_EQ(ended.ring->fraction, 0);
    EXPECT_EQ(ended.ring->color, ColorToken::destructive);
    // How long its status lasts stands under the pill, not among the
    // title's lines.
    EXPECT_TRUE(ended.statusLine.starts_with("revoked · was ")) << ended.statusLine;
    EXPECT_EQ(ended.subtitle.find("revoked"), std::string::npos) << ended.subtitle;
    ASSERT_EQ(ended.actions.back().id, "revoke");
    EXPECT_FALSE(ended.actions.back().enabled) << "shown, but only a live grant is revoked";

    EXPECT_EQ(flags.accessibilityHint, "Opens this grant's flags");

    // A grant of the whole vault points to the Vault to narrow it.
    auto root = grant(4, "Work");
    // Overrides the "Work" folder that grant() set, so this grant covers the whole vault and gets
    // the advice line and the extra button.
    root.resourceScope = AgentJITResourceScope{AgentJITFolderScope::root()};
    cells.snapshot.grants = {root};
    const auto rootCard = model->liveAccessSections()[0].cards[0];
    EXPECT_EQ(
        rootCard.detailLines.back(),
        "Root may contain unrelated items. Move project secrets into a folder for tighter agent access.");
    ASSERT_EQ(rootCard.actions.back().id, "open-vault");
    EXPECT_EQ(rootCard.actions.back().title, "Open Vault");
    EXPECT_EQ(AccessCenterViewModel::liveAccessListing(model->liveAccessSections()),
              "The Access Center shows Agent grants (Codex)");
    // The button concerns no single item, so the Vault opens without one and the log has no
    // identifier.
    model->performCardAction(rootCard.id, "open-vault");
    EXPECT_EQ(actions, (std::vector<std::string>{"vault"}));
}

TEST_F(AccessCenterViewModelTest, TheMCPProxySourceShowsTheLocalStatusAndDecisionsWithoutAGrant) {
    // Makes one recorded tool call. The status text takes the server's name from the end of the
    // executable's path and the tool's from the argument after "mcp-tool".
    const auto proxyEvent = [](int n, platform::Date at, std::optional<MCPProxyCallOutcome> outcome) {
        AgentCommandEvent event;
        event.id = uuid(n);
        event.recordedAt = at;
        event.captureSource = AgentCommandCaptureSource::mcpProxy;
        event.executable = "/usr/local/bin/github-mcp";
        event.arguments = {"mcp-tool", "search_issues"};
        event.mcpProxyOutcome = outcome;
        return event;
    };
    // A child start is no decision; an event without outcome is.
    cells.snapshot.commandEvents = {proxyEvent(1, now - 5min, MCPProxyCallOutcome::denied),
                                    proxyEvent(2, now - 1min, MCPProxyCallOutcome::succeeded),
                                    proxyEvent(3, now - 30s, MCPProxyCallOutcome::childStarted),
                                    proxyEvent(4, now - 10min, std::nullopt)};
    // The events are already in the snapshot, so the empty result comes from the source filter
    // alone.
    EXPECT_TRUE(model->proxyDecisionsWithoutGrant().empty()) << "only with the MCP proxy's grants";
    model->setGrantSource(MCPGrantSourceFilter::mcpProxy);
    // 4 events less the child start leave 3. The one without an outcome counts although it is the
    // oldest.
    EXPECT_EQ(model->proxyDecisionsWithoutGrant().size(), 3u);
    const auto text = model->localMCPStatusText();
    EXPECT_TRUE(text.starts_with("MCP Integrations off · Manage server setup")) << text;
    // "Last" goes by the recorded time, not by the list's order, and passes over the child start,
    // though it is the newest at 30 seconds ago. That leaves the success of 1 minute ago, and the
    // denial of 5 minutes ago as the last failure.
    EXPECT_NE(text.find(" · Last github-mcp · search_issues: Succeeded "), std::string::npos) << text;
    EXPECT_NE(text.find(" · Last failure search_issues: Denied · 3 decisions without a grant"),
              std::string::npos)
        << text;
    auto strip = model->localMCPStatusStrip();
    ASSERT_TRUE(strip);
    EXPECT_EQ(strip->text, text);
    EXPECT_EQ(strip->buttonTitle(), "Turn on MCP Integrations");
    // There are decisions but no grants here, and the section's text depends on whether the
    // integrations are on: off, it asks to turn them on; on, it points to MCP Manager and offers
    // it.
    const auto sections = model->liveAccessSections();
    EXPECT_EQ(sections[0].emptyText, "MCP Integrations is off. Turn it on to admit wrapped local servers.");
    EXPECT_FALSE(sections[0].offersMCPManager) << "MCP Manager is offered once the integrations are on";
    mcpOn = true;
    EXPECT_EQ(model->liveAccessSections()[0].emptyText,
              "No runtime proxy grants match. Review server setup and protection in MCP Manager.");
    EXPECT_TRUE(model->liveAccessSections()[0].offersMCPManager);
    mcpOn = false;
    // Without the events nothing is left to list under this source. The filter is now the reason
    // for the empty list, so the title names the filters, until clearing them brings back the
    // general explanation.
    cells.snapshot.commandEvents.clear();
    // With nothing to list at all the empty state speaks of the filters, a
    // title alone; without filters, its title over the sentence.
    EXPECT_EQ(model->liveAccessSections()[0].emptyTitle, "No agent grants match these filters");
    EXPECT_EQ(model->liveAccessSections()[0].emptyText, "");
    model->clearGrantFilters();
    EXPECT_EQ(model->liveAccessSections()[0].emptyTitle, "No agent grants");
    EXPECT_TRUE(model->liveAccessSections()[0].emptyText.starts_with("When an agent asks"));
}

TEST_F(AccessCenterViewModelTest, TheLocalMCPStripTurnsIntegrationsOnThenOpensMCPManager) {
    EXPECT_FALSE(model->localMCPStatusStrip()) << "only with the MCP proxy's grants";
    // One call does three things: it enables the integrations through the dependency, switches the
    // source to the MCP proxy, and opens the coverage. The strip appears because of the new
    // source.
    model->turnOnMCPIntegrations();
    EXPECT_TRUE(mcpOn);
    EXPECT_EQ(model->state().selectedGrantSource, MCPGrantSourceFilter::mcpProxy);
    EXPECT_TRUE(model->state().showMCPProxyCoverage) << "the coverage opens with the switch";
    const auto strip = model->localMCPStatusStrip();
    ASSERT_TRUE(strip);
    EXPECT_TRUE(strip->text.starts_with("MCP Integrations on · ")) << strip->text;
    EXPECT_EQ(strip->buttonTitle(), "Open MCP Manager");

    model->openMCPManager();
    EXPECT_EQ(portalOpenings, 1);
    EXPECT_TRUE(model->messages().empty()) << "an opened manager says nothing";
    // The failure has no reason yet, so the model falls back on its own sentence about unlocking
    // and turning the integrations on.
    portalOpens = false;
    model->openMCPManager();
    EXPECT_EQ(
        model->messages(),
        (std::vector<AccessCenterViewModel::Message>{
            {"Could not open MCP Manager. Unlock Quorvel and ensure MCP Integrations is on, then try again.",
             ColorToken::warning}}));
    // Another user's manager holding the port: the person reads whose and
    // what to do.
    portalFailure =
        "Quorvel management is unavailable: 127.0.0.1:8787 is in use by a program of the user bob. "
        "MCP Manager serves one user of this computer at a time, and bob has it now.";
    // A reason that is given is shown word for word in place of the general sentence. One message
    // is expected, not two, so a new failure replaces the message of the last.
    model->openMCPManager();
    EXPECT_EQ(model->messages(),
              (std::vector<AccessCenterViewModel::Message>{{portalFailure, ColorToken::warning}}));
}

TEST_F(AccessCenterViewModelTest, RevokeAllConfirmsWithTheScopeAndCancelRevokesNothing) {
    cells.snapshot.grants = {grant(1, "Work"), grant(2, "Home")};
    // Only the number of sessions matters here, so a default one will do. Direct CLI sessions are
    // not shown until asked for, hence "(currently hidden)": revoking everything ends them too,
    // and the person has to know that.
    cells.snapshot.humanSessions.resize(1);
    model->requestRevokeAll();
    auto alert = model->revokeAllAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(*alert->message,
              "This revokes 2 agent grants and 1 direct CLI session (currently hidden). Agents and "
              "terminals must request approval again.");
    // Dismissing without pressing a button must withdraw the question as well, or the alert would
    // come back at the next render.
    alert->onDismiss();
    EXPECT_TRUE(actions.empty());
    EXPECT_FALSE(model->revokeAllAlert());
    model->requestRevokeAll();
    // Button 0 confirms. The whole revocation is one call to the dependency, not one call per
    // grant.
    model->revokeAllAlert()->buttons[0].action();
    EXPECT_EQ(actions, (std::vector<std::string>{"revoke all"}));
}

// "Revoke all" is offered exactly while something live is left to end,
// whether the list shows it or not, and its scope says what that is.
TEST_F(AccessCenterViewModelTest, RevokeAllIsOfferedOnlyWhileSomethingLiveIsLeft) {
    SSHJITGrant sshGrant;
    sshGrant.id = uuid(20);
    sshGrant.effectiveExpiresAt = now + 1h;
    SSHJITGrant revokedSSHGrant = sshGrant;
    // The expiry copied from the live grant is still an hour away, so this case fails if only the
    // expiry is checked.
    revokedSSHGrant.revokedAt = now - 1min;
    MCPHTTPGrantSummary httpGrant;
    httpGrant.id = uuid(21);
    httpGrant.expiresAt = now + 1h;
    MCPHTTPGrantSummary endingHTTPGrant = httpGrant;
    // Ends exactly at now, which counts as ended: a grant is live only while its expiry lies after
    // now.
    endingHTTPGrant.expiresAt = now;
    auto expired = grant(22, "Work");
    expired.expiresAt = now - 1min;
    // set prepares a fresh state, offered is whether the button shows, and scope is what the
    // confirmation would list. Both results are checked in each case so they cannot drift apart.
    struct Case {
        const char* what;
        std::function<void(AccessCenterGrantState&)> set;
        bool offered;
        AccessCenterRevokeAllScope scope;
    };
    // directCLISessionsHidden is true throughout because the model never turns the sessions on
    // here, even where there are none. SSH access is a yes or no without a count: a session, a
    // lease, a grant or a pending request each set it. In the HTTP case 2 grants go in and 1 is
    // counted, as the other ends at now.
    const std::vector<Case> cases = {
        {"nothing at all", [](auto&) {}, false, {.directCLISessionsHidden = true}},
        {"an expired agent grant",
         [&](auto& state) { state.snapshot.grants = {expired}; },
         false,
         {.directCLISessionsHidden = true}},
        {"an SSH grant revoked before its end",
         [&](auto& state) { state.snapshot.sshGrants = {revokedSSHGrant}; },
         false,
         {.directCLISessionsHidden = true}},
        {"an HTTP grant ending now",
         [&](auto& state) { state.httpGrants = {endingHTTPGrant}; },
         false,
         {.directCLISessionsHidden = true}},
        {"one legacy SSH session",
         [](auto& state) { state.snapshot.activeLegacySSHSessionCount = 1; },
         true,
         {.directCLISessionsHidden = true, .includesSSHAccess = true}},
        {"one SSH execution lease",
         [](auto& state) { state.snapshot.activeSSHExecutionLeaseCount = 1; },
         true,
         {.directCLISessionsHidden = true, .includesSSHAccess = true}},
        {"a live SSH grant",
         [&](auto& state) { state.snapshot.sshGrants = {sshGrant}; },
         true,
         {.directCLISessionsHidden = true, .includesSSHAccess = true}},
        {"a pending SSH request",
         [](auto& state) { state.snapshot.sshPendingRequests.resize(1); },
         true,
         {.directCLISessionsHidden = true, .includesSSHAccess = true}},
        {"two hidden CLI sessions",
         [](auto& state) { state.snapshot.humanSessions.resize(2); },
         true,
         {.directCLISessionCount = 2, .directCLISessionsHidden = true}},
        {"a live HTTP grant",
         [&](auto& state) {
             state.httpGrants = {httpGrant, endingHTTPGrant};
         },
         true,
         {.directCLISessionsHidden = true, .httpGrantCount = 1}},
        {"a live agent grant",
         [](auto& state) { state.snapshot.grants = {grant(23, "Work")}; },
         true,
         {.agentGrantCount = 1, .directCLISessionsHidden = true}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        // Starts each case from an empty state, so that a live grant from an earlier case cannot
        // make a later one pass. The same model serves them all, as it reads cells anew.
        cells = AccessCenterGrantState{};
        each.set(cells);
        EXPECT_EQ(model->canRevokeAll(), each.offered);
        EXPECT_EQ(model->revokeAllScope(), each.scope);
    }
}

// With nothing of agents to list, a person's direct CLI session stands
// alone: no empty agent grant list beside it, which comes back as soon as
// the sessions are hidden again or an agent holds a grant.
TEST_F(AccessCenterViewModelTest, OnlyDirectCLIContentShowsWithoutTheEmptyAgentList) {
    // Gives the section titles in order, read anew at each call.
    const auto titles = [&] {
        std::vector<std::string> shown;
        for (const auto& section : model->liveAccessSections()) {
            shown.push_back(section.title);
        }
        return shown;
    };
    cells.snapshot.humanSessions.resize(1);
    // The session exists but is hidden, so there is nothing to show and the empty agent list stays
    // to explain what would appear here.
    EXPECT_EQ(titles(), (std::vector<std::string>{"Agent grants"}));
    EXPECT_EQ(
        model->liveAccessSections().front().emptyText,
        "When an agent asks for a secret and you approve it, that access appears here until it expires.");
    model->setIncludeHumanSessions(true);
    EXPECT_EQ(titles(), (std::vector<std::string>{"Direct CLI sessions"}));
    cells.snapshot.grants = {grant(1, "Work")};
    EXPECT_EQ(titles(), (std::vector<std::string>{"Agent grants", "Direct CLI sessions"}));
}

// An agent grant's card says who the agent reported itself as and which
// sub-agents its session started, from the lineage journal: each its own
// type or else the grant's, with when it started and ended.
TEST_F(AccessCenterViewModelTest, AGrantsCardNamesTheAgentAndTheSubAgentsItsSessionStarted) {
    // The grant reports the agent type "planner", which is used below for a sub-agent that
    // recorded no type.
    auto planned = grant(1, "Work");
    planned.agentRuntimeContext =
        AgentRuntimeContext("claude-code", "session-7", std::nullopt, std::nullopt, "planner", std::nullopt);
    // Makes a journal entry that is itself valid for another hour, whatever start and end it is
    // given. The random identifier keeps entries apart; the session decides whose they are.
    const auto record = [](std::string session, std::optional<std::string> type,
                           std::optional<platform::Date> started, std::optional<platform::Date> ended) {
        AgentLineageRecord made;
        made.id = platform::Uuid::random();
        made.sessionID = std::move(session);
        made.agentType = std::move(type);
        made.startedAt = started;
        made.endedAt = ended;
        made.expiresAt = now + 1h;
        return made;
    };
    const auto lines = [&] {
        const auto card = model->liveAccessSections().front().cards.front();
        std::vector<std::string> texts;
        for (std::size_t line = 0; line < card.detailLines.size(); ++line) {
            texts.push_back(rowText(card, line));
        }
        return texts;
    };
    const auto has = [](const std::vector<std::string>& shown, const std::string& line) {
        return std::find(shown.begin(), shown.end(), line) != shown.end();
    };
    cells.snapshot.grants = {planned};
    const auto attribution =
        AgentAttributionPresentation::compactAttributionText(planned.agentRuntimeContext);
    ASSERT_TRUE(attribution);
    EXPECT_EQ(lines().front(), "Claude Code / planner (reported by hook)");
    const auto card = [&] { return model->liveAccessSections().front().cards.front(); };
    EXPECT_EQ(card().detailHelps.front(),
              (CardDetailHelp{0, *attribution, "Reported by the agent's hook; not verified by Quorvel."}));
    // The rows without any lineage, kept to show later that the journal adds exactly one row.
    const auto without = lines();

    // The client's badge before the title: its symbol, and an initial only
    // for a client without one of its own.
    const std::vector<std::pair<std::optional<std::string>, CardPlatformBadge>> badges{
        {"claude-code", {"text.bubble.fill", "", "Claude Code"}},
        {"zed", {"app.dashed", "Z", "zed"}},
        {std::nullopt, {"app.dashed", "C", card().title}},
    };
    // A known client has a symbol and no initial. An unknown one gets a general symbol with its
    // first letter, "Z" for "zed", and a grant without a client takes the letter from the card's
    // title, "C" for "Codex".
    for (const auto& [platform, badge] : badges) {
        auto other = planned;
        other.agentRuntimeContext = AgentRuntimeContext(platform, std::nullopt, std::nullopt, std::nullopt,
                                                        std::nullopt, std::nullopt);
        cells.snapshot.grants = {other};
        EXPECT_EQ(card().platformBadge, badge) << platform.value_or("none");
    }
    // The loop left another grant in the snapshot. The one with session-7 must be back before its
    // lineage is read.
    cells.snapshot.grants = {planned};

    // Two of the three records belong to the grant's session. " reviewer " is trimmed, the record
    // without a type reads "planner", and 30, 20 and 10 minutes before 08:00 give 07:30, 07:40 and
    // 07:50. The record of the other session must not appear.
    cells.snapshot.lineageRecords = SharedList<AgentLineageRecord>(
        std::vector{record("session-7", " reviewer ", now - 30min, std::nullopt),
                    record("other-session", "intruder", now - 25min, std::nullopt),
                    record("session-7", std::nullopt, now - 20min, now - 10min)});
    const auto with = lines();
    EXPECT_TRUE(has(with, "reviewer · started 07:30; planner · started 07:40 · ended 07:50"))
        << platform::text::joined(with, "\n");
    // Both sub-agents share one row, so the card grows by 1 and not by 2.
    EXPECT_EQ(with.size(), without.size() + 1);

    // A grant without a runtime context has no lineage, whatever the journal.
    planned.agentRuntimeContext.reset();
    cells.snapshot.grants = {planned};
    EXPECT_EQ(lines().front().rfind("Scope", 0), 0u) << lines().front();
}

// A session chosen in the session menu stays chosen across refreshes while
// the menu offers it, also when the menu keys it by the caller's session of
// a sub-agent's grant, and falls back once it is gone.
TEST_F(AccessCenterViewModelTest, AChosenSessionOutlivesARefreshThatStillOffersIt) {
    const auto inSession = [](int n, std::string session, std::optional<std::string> callerSession) {
        auto made = grant(n, "Work");
        // Left empty for a grant the session's own agent asked for. When set, the caller's session
        // differs from the context's, which is the case where the menu uses the caller's.
        std::optional<AgentCallerIdentity> caller;
        if (callerSession) {
            caller = AgentCallerIdentity{.sessionID = callerSession,
                                         .agentID = "sub-1",
                                         .agentType = "reviewer",
                                         .toolUseID = std::nullopt,
                                         .attributionConfidence = AgentAttributionConfidence::high};
        }
        made.agentRuntimeContext =
            AgentRuntimeContext("claude-code", std::move(session), std::nullopt, std::nullopt, "planner",
                                std::nullopt, AgentAttributionConfidence::high, caller);
        return made;
    };
    cells.snapshot.grants = {inSession(1, "session-a", "caller-a"), inSession(2, "session-b", std::nullopt)};
    std::vector<std::string> offered;
    for (const auto& option : model->grantList().sessionFilterOptions) {
        offered.push_back(option.id);
    }
    // Asserted first because choosing a session the menu does not offer would make the rest of the
    // test meaningless.
    ASSERT_NE(std::find(offered.begin(), offered.end(), "caller-a"), offered.end())
        << platform::text::joined(offered, ", ");
    model->selectGrantSession("caller-a");
    // The same grants are applied again, as a refresh without news would. The check for a session
    // that is gone must compare with the menu's own identifiers: looking for "caller-a" among the
    // context's sessions would find only "session-a" and drop the choice.
    model->snapshotApplied(cells.snapshot);
    EXPECT_EQ(model->state().selectedGrantSession, "caller-a");

    // The sub-agent's grant is gone and "caller-a" with it, so the filter returns to all sessions
    // instead of leaving an empty list.
    cells.snapshot.grants = {inSession(2, "session-b", std::nullopt)};
    model->snapshotApplied(cells.snapshot);
    EXPECT_EQ(model->state().selectedGrantSession, "all-sessions");
}

// A source whose grants hold no such session lets the chosen one go at
// once, so no note names a session the menu no longer shows.
TEST_F(AccessCenterViewModelTest, AChosenSessionGoesWithASourceThatHasNoSuchSession) {
    auto made = grant(1, "Work");
    made.agentRuntimeContext = AgentRuntimeContext("claude-code", "session-a", std::nullopt, std::nullopt,
                                                   "planner", std::nullopt, AgentAttributionConfidence::high);
    auto other = grant(2, "Work");
    other.agentRuntimeContext =
        AgentRuntimeContext("claude-code", "session-b", std::nullopt, std::nullopt, "planner", std::nullopt,
                            AgentAttributionConfidence::high);
    // Both grants are outside the MCP proxy source, so switching to it removes every session from
    // the menu at once.
    cells.snapshot.grants = {made, other};
    model->snapshotApplied(cells.snapshot);
    model->selectGrantSession("session-a");
    ASSERT_TRUE(model->grantFilterLine());
    EXPECT_NE(model->grantFilterLine()->find("session"), std::string::npos) << *model->grantFilterLine();

    model->setGrantSource(MCPGrantSourceFilter::mcpProxy);
    // Checked straight after the switch, with no snapshot applied in between, so the change of
    // source must drop the choice itself.
    EXPECT_EQ(model->state().selectedGrantSession, "all-sessions");
    const auto line = model->grantFilterLine();
    // No line at all is as good as one without the session. The text after << is evaluated only on
    // failure, when the line is known to exist.
    EXPECT_TRUE(!line || line->find("session") == std::string::npos) << *line;
}

TEST_F(AccessCenterViewModelTest, TriggersRefreshWithMetadataDebounceGrantNewsAndTick) {
    // Starting asks for one full refresh with metadata, and only a started model is expected to
    // listen to the notifications posted below.
    model->start();
    EXPECT_EQ(refreshes, (std::vector<bool>{true}));
    local.post("com.quorvel.vault.passwordsDidChange");
    EXPECT_EQ(refreshes, (std::vector<bool>{true, true}));

    // A grant notice and an SSH one 100 ms later: one refresh, 150 ms
    // after the second.
    model->grantNewsArrived();
    scheduler.advance(0.1);
    model->grantNewsArrived();
    scheduler.advance(0.149);
    EXPECT_EQ(refreshes.size(), 2u);
    scheduler.advance(0.002);
    EXPECT_EQ(refreshes, (std::vector<bool>{true, true, false}));

    // Moves past the 30 second tick exactly once. The tick and the return to the application use
    // the idle refresh, which is counted apart from the full ones.
    scheduler.advance(30);
    EXPECT_EQ(idleRefreshes, 1);
    model->applicationBecameActive();
    EXPECT_EQ(idleRefreshes, 2);
}

TEST_F(AccessCenterViewModelTest, EachChangeOfTheVaultRefreshesWithItsMetadata) {
    model->start();
    for (const char* name : {"com.quorvel.vault.passwordsDidChange", "com.quorvel.vault.apiKeysDidChange",
                             "com.quorvel.vault.certificatesDidChange", "com.quorvel.vault.notesDidChange",
                             "com.quorvel.vault.sshKeysDidChange", "com.quorvel.vault.foldersDidChange"}) {
        // Cleared for each name, so the comparison shows that this one notification caused one
        // refresh with metadata, whatever came before.
        refreshes.clear();
        local.post(name);
        EXPECT_EQ(refreshes, (std::vector<bool>{true})) << name;
    }
    refreshes.clear();
    // A name outside the vault's group must cause nothing, which rules out a model that refreshes
    // on every notification.
    local.post("com.quorvel.accountsDidChange");
    EXPECT_TRUE(refreshes.empty()) << "the codes' accounts are no vault items";
}

// The latest line names the item, says it is unknown when only its id is
// recorded, and says a request named none (a list) rather than calling it
// unknown.
TEST(AccessInsightLatestLine, NamesTheItemOrSaysThereWasNone) {
    // A real identifier in the first two cases, so that what sets them apart from the third is
    // whether the recorded item is a UUID at all.
    const auto id = platform::Uuid::random().uppercaseString();
    // With a name, the name is shown and needs no tooltip. With only an identifier, the item is
    // unknown and the tooltip gives the identifier. A recorded "list" is no identifier, so the
    // request named no item.
    const struct {
        std::string itemId;
        std::optional<std::string> itemName;
        std::string shown;
        std::string toolTip;
    } cases[] = {
        {id, std::string("GitHub"), "GitHub", ""},
        {id, std::nullopt, "Unknown item", "Item ID " + id},
        {"list", std::nullopt, "No single item", "This request named no vault item"},
    };
    const std::vector<BridgeAuditRecord> none;
    const std::vector<AgentCommandFinding> findings;
    const std::optional<AccessInsightFocus> focus;
    const std::optional<std::string> loadError;
    for (const auto& each : cases) {
        SCOPED_TRACE(each.shown);
        AccessInsightSummary summary;
        BridgeAuditRecord record;
        record.command = BridgeRequestType::list;
        record.itemId = each.itemId;
        record.itemName = each.itemName;
        record.timestamp = now;
        summary.recentRecords = {record};
        // The summary holds the one record, and the full audit list, findings, focus and error are
        // empty, so the latest line can come only from the summary.
        const auto content = AccessInsightCardContent::make({.summary = summary,
                                                             .focus = focus,
                                                             .auditRecords = none,
                                                             .findings = findings,
                                                             .insightLoadError = loadError,
                                                             .now = now});
        ASSERT_TRUE(content.latest);
        EXPECT_EQ(content.latest->activityTitle, "List Items");
        EXPECT_EQ(content.latest->itemName, each.shown);
        EXPECT_EQ(content.latest->itemToolTip, each.toolTip);
    }
}

} // namespace access_center_model_tests
} // namespace quorvel
