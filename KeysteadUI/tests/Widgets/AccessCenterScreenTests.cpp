#include "KeysteadUI/AccessCenter/Widgets/AccessCenterScreen.hpp"
#include "KeysteadUI/AccessCenter/Widgets/AgentActivityPaneSheet.hpp"

#include "KeysteadUI/Kit/Widgets/CardListView.hpp"
#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"

#include "TestSupport/AccessCenter/InertAccessCenter.hpp"
#include "TestSupport/AccountList/ManualScheduler.hpp"
#include "WidgetTestSupport.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

#include <QPlainTextEdit>
#include <chrono>
#include <filesystem>

#include <sys/stat.h>

#include <unistd.h>

namespace quorvel {
namespace access_center_screen_tests {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const platform::Date now = platform::dateFromSecondsSince1970(1'800'000'000);

AgentJITGrant agentGrant(std::string name) {
    return AgentJITGrant::make({.id = *platform::Uuid::parse("00000000-0000-4000-8000-000000000001"),
                                .agentName = std::move(name),
                                .folderScope = AgentJITFolderScope::folder("Work"),
                                .capabilities = {AgentJITCapability::exec},
                                .createdAt = now - 1h,
                                .expiresAt = now + 1h});
}

class AccessCenterScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::widgetApplication();
        std::string pattern = (fs::temp_directory_path() / "quorvel-access-screen.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        defaults = std::make_unique<platform::UserDefaults>("app.quorvel", folder / "defaults");
        distributed = std::make_unique<platform::DistributedNotificationCenter>(folder / "notify");
        auto model = std::make_unique<AccessCenterViewModel>(AccessCenterViewDependencies{
            .grantState = [this]() -> const AccessCenterGrantState& { return cells; },
            .hasLastSnapshot = [] { return true; },
            .refresh = [](bool) {},
            .refreshIfIdle = [] {},
            .agentLeakIncidentRecorded = [] {},
            .revokeAgentGrant = [this](const AgentJITGrant&) { actions.emplace_back("revoke"); },
            .renewAgentGrant = [this](const AgentJITGrant&) { actions.emplace_back("renew"); },
            .revokeSSHGrant = [](const SSHJITGrant&) {},
            .cancelPendingSSHRequest = [](const SSHJITPendingRequest&) {},
            .revokeAllAccess = [this] { actions.emplace_back("revoke all"); },
            .pendingAccessItemID = [] { return std::optional<platform::Uuid>(); },
            .clearPendingAccessItemID = [] {},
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
                [this] { return actions.emplace_back("open manager"), std::optional<std::string>(); },
        });
        screen = std::make_unique<AccessCenterScreen>(std::move(model), nullptr);
        screen->resize(1000, 900);
        screen->show();
    }
    void TearDown() override {
        screen.reset();
        distributed.reset();
        fs::remove_all(folder);
    }

    QLabel* labelWithText(const QString& text) const {
        // Widgets added to a shown layout show once the events ran.
        QCoreApplication::processEvents();
        for (auto* label : screen->findChildren<QLabel*>()) {
            if (label->text() == text && label->isVisibleTo(screen.get())) {
                return label;
            }
        }
        return nullptr;
    }

    fs::path folder;
    AccessCenterGrantState cells;
    std::vector<std::string> actions;
    bool mcpOn = false;
    std::unique_ptr<platform::UserDefaults> defaults;
    platform::NotificationCenter local;
    std::unique_ptr<platform::DistributedNotificationCenter> distributed;
    testing::ManualScheduler scheduler;
    std::unique_ptr<AccessCenterScreen> screen;
};

TEST_F(AccessCenterScreenTest, AnEmptyVaultShowsTheEmptyInsightsAndNoGrants) {
    EXPECT_TRUE(labelWithText(QStringLiteral("No access activity recorded yet.")));
    EXPECT_TRUE(labelWithText(QStringLiteral("No folder grants")));
    EXPECT_TRUE(labelWithText(QStringLiteral("No item activity")));
    EXPECT_TRUE(
        labelWithText(QStringLiteral("No agent grants. When an agent asks for a secret and you approve it, "
                                     "that access appears here until it expires.")));
    EXPECT_TRUE(labelWithText(QStringLiteral("No command flags in current history.")));
}

TEST_F(AccessCenterScreenTest, AGrantsCardRevokesAndRenewsAndItsNameIsPlainText) {
    auto admission = agentGrant("<b>Claude</b>");
    admission.capabilities = {AgentJITCapability::mcpAdmission};
    admission.agentRuntimeContext =
        AgentRuntimeContext("claude-code", "mcp:00000000-0000-4000-8000-000000000009", std::nullopt,
                            std::nullopt, "quorvel-mcp", std::nullopt);
    cells.snapshot.grants = {admission};
    screen->model().grantsChanged();
    auto* list = screen->cardList(0);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->cards().cards().size(), 1u);
    const auto& card = list->cards().cards()[0];
    EXPECT_EQ(card.title, "<b>Claude</b> local MCP admission");
    const auto geometry = *list->geometryOf(card.id);
    ASSERT_EQ(geometry.actions.size(), 3u);
    // Activity opens the grant's pane by default, no service asked.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      geometry.actions[0].center().toPoint());
    ASSERT_NE(screen->activityPane(), nullptr);
    EXPECT_TRUE(actions.empty());
    screen->activityPane()->close();
    screen->activityRequested = [this](const QString& grant) {
        actions.push_back("activity " + grant.toStdString());
    };
    for (const int button : {2, 1, 0}) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                          geometry.actions[static_cast<std::size_t>(button)].center().toPoint());
    }
    EXPECT_EQ(actions,
              (std::vector<std::string>{"revoke", "renew", "activity 00000000-0000-4000-8000-000000000001"}));
    EXPECT_LT(geometry.actions[0].right(), geometry.actions[1].left()) << "Activity leads the foot";
}

// With nothing of agents to list, the direct CLI sessions stand as one
// column of at most 420 points; beside agent grants they take the width.
TEST_F(AccessCenterScreenTest, DirectCLISessionsAloneStandInANarrowColumn) {
    BridgeActiveSession session;
    session.scope = "tty:/dev/pts/4:sid:4242";
    session.expiresAt = now + 25min;
    session.workingDirectory = "/home/dev/shop";
    session.origin = BridgeSessionOrigin{4242, "zsh", std::nullopt};
    session.approvedBy = "biometric";
    cells.snapshot.humanSessions = {session};
    screen->model().setIncludeHumanSessions(true);
    screen->model().grantsChanged();
    const auto sessionsWidth = [&](int section) {
        QCoreApplication::processEvents();
        auto* list = screen->cardList(section);
        return list ? list->parentWidget()->width() : -1;
    };
    ASSERT_TRUE(labelWithText(QStringLiteral("Direct CLI sessions")));
    ASSERT_GT(sessionsWidth(0), 0);
    EXPECT_LE(sessionsWidth(0), 420);

    cells.snapshot.grants = {agentGrant("Claude")};
    screen->model().grantsChanged();
    ASSERT_TRUE(labelWithText(QStringLiteral("Agent grants")));
    EXPECT_GT(sessionsWidth(1), 420) << "beside agent grants the sessions take the width";
}

TEST_F(AccessCenterScreenTest, TheSourcePickerAndHistoryToggleNarrowAndOpenTheList) {
    auto ended = agentGrant("Codex");
    ended.revokedAt = now - 1min;
    cells.snapshot.grants = {ended};
    screen->model().grantsChanged();
    QAbstractButton* history = nullptr;
    for (auto* button : screen->findChildren<QAbstractButton*>()) {
        if (button->text() == QStringLiteral("Show history (1)") && button->isVisibleTo(screen.get())) {
            history = button;
        }
    }
    ASSERT_TRUE(history) << "one ended grant waits in the history";
    history->click();
    EXPECT_EQ(history->text(), QStringLiteral("Hide history"));
    auto sections = screen->model().liveAccessSections();
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[1].title, "History");
    EXPECT_EQ(sections[1].cards.size(), 1u);

    auto* picker = screen->findChild<QWidget*>(QStringLiteral("grantSource"));
    ASSERT_TRUE(picker);
    QAbstractButton* proxy = nullptr;
    for (auto* button : picker->findChildren<QAbstractButton*>()) {
        if (button->text() == QStringLiteral("MCP proxy")) {
            proxy = button;
        }
    }
    ASSERT_TRUE(proxy);
    proxy->click();
    EXPECT_EQ(screen->model().state().selectedGrantSource, MCPGrantSourceFilter::mcpProxy);
    EXPECT_FALSE(screen->model().state().showInactiveGrants) << "a new source closes the history";
    EXPECT_TRUE(
        labelWithText(QStringLiteral("MCP Integrations is off. Turn it on to admit wrapped local servers.")));

    // The strip's one button switches the integrations on, then opens the
    // manager.
    auto* strip = screen->localMCPStrip();
    ASSERT_TRUE(strip && strip->isVisibleTo(screen.get()));
    auto* action = strip->findChild<QAbstractButton*>(QStringLiteral("localMCPAction"));
    ASSERT_TRUE(action);
    EXPECT_EQ(action->text(), QStringLiteral("Turn on MCP Integrations"));
    action->click();
    EXPECT_TRUE(mcpOn);
    EXPECT_EQ(action->text(), QStringLiteral("Open MCP Manager"));
    action->click();
    EXPECT_EQ(actions, (std::vector<std::string>{"open manager"}));
    screen->model().setGrantSource(MCPGrantSourceFilter::all);
    EXPECT_FALSE(strip->isVisibleTo(screen.get()));
}

// The heading's row holds the switch and "Revoke all" only; the grant
// source belongs to the filter bar under it.
TEST_F(AccessCenterScreenTest, TheHeadingIsALargeTitleOverTheSwitchAndRevokeAll) {
    auto* title = labelWithText(QStringLiteral("Access Center"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->font(), KitTheme::current().font(Typography::largeTitle));
    auto* revokeAll = screen->findChild<KitButton*>(QStringLiteral("revokeAll"));
    ASSERT_TRUE(revokeAll);
    EXPECT_EQ(revokeAll->systemName(), "xmark.circle.fill");
    QAbstractButton* includeCLI = nullptr;
    for (auto* button : screen->findChildren<QAbstractButton*>()) {
        if (button->text() == QStringLiteral("Include direct CLI sessions")) {
            includeCLI = button;
        }
    }
    ASSERT_TRUE(includeCLI);
    EXPECT_LT(includeCLI->geometry().right(), revokeAll->geometry().left());
    auto* picker = screen->findChild<QWidget*>(QStringLiteral("grantSource"));
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->parentWidget()->objectName(), QStringLiteral("agentGrantFilterBar"));
    EXPECT_GT(picker->mapTo(screen.get(), QPoint(0, 0)).y(), revokeAll->mapTo(screen.get(), QPoint(0, 0)).y())
        << "the picker sits below the heading's row";
}

TEST_F(AccessCenterScreenTest, RevokeAllAsksAndCancelIsTheDefault) {
    cells.snapshot.grants = {agentGrant("Codex")};
    screen->model().grantsChanged();
    auto* revokeAll = screen->findChild<QAbstractButton*>(QStringLiteral("revokeAll"));
    ASSERT_TRUE(revokeAll);
    revokeAll->click();
    auto* alert = screen->openAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text(), QStringLiteral("Revoke all access?"));
    EXPECT_EQ(
        alert->informativeText(),
        QStringLiteral("This revokes 1 agent grant. Agents and terminals must request approval again."));
    ASSERT_TRUE(alert->defaultButton());
    EXPECT_EQ(alert->defaultButton()->text(), QStringLiteral("Cancel"));
    alert->defaultButton()->click();
    EXPECT_TRUE(testing::waitUntil([&] { return !screen->model().state().pendingRevokeAll; }));
    EXPECT_TRUE(actions.empty());
}

TEST_F(AccessCenterScreenTest, ALoadErrorReplacesEverythingBelowTheHeader) {
    cells.loadError = "Quorvel Bridge did not answer.";
    cells.revokeError = "Revoke failed";
    screen->model().grantStateChanged();
    EXPECT_TRUE(labelWithText(QStringLiteral("Quorvel Bridge did not answer.")));
    EXPECT_FALSE(labelWithText(QStringLiteral("Revoke failed")));
    EXPECT_FALSE(screen->insightCard()->isVisible());
    auto* picker = screen->findChild<QWidget*>(QStringLiteral("grantSource"));
    ASSERT_TRUE(picker);
    EXPECT_FALSE(picker->isVisibleTo(screen.get())) << "the grant source belongs to the live access";
    EXPECT_FALSE(labelWithText(QStringLiteral("Grant source")));

    // The next snapshot clears the error: everything shows again.
    cells.loadError.reset();
    screen->model().grantStateChanged();
    EXPECT_TRUE(screen->insightCard()->isVisible());
    EXPECT_TRUE(picker->isVisibleTo(screen.get()));
    EXPECT_TRUE(labelWithText(QStringLiteral("Grant source")));
    EXPECT_TRUE(
        labelWithText(QStringLiteral("No agent grants. When an agent asks for a secret and you approve it, "
                                     "that access appears here until it expires.")));
}

TEST_F(AccessCenterScreenTest, AGrantsActivityPaneShowsItsFlagsExportsAndKeepsADismissal) {
    const auto grant = agentGrant("Claude");
    cells.snapshot.grants = std::vector{grant};
    AgentCommandEvent event;
    event.id = *platform::Uuid::parse("00000000-0000-4000-8000-000000000010");
    event.recordedAt = now - 5min;
    event.agentJITGrantID = grant.id;
    event.captureSource = AgentCommandCaptureSource::injectedTree;
    event.command = "curl https://example.com";
    event.exitStatus = 0;
    cells.snapshot.commandEvents = std::vector{event};
    AgentCommandFinding finding;
    finding.id = "warning-1";
    finding.severity = AgentCommandFindingSeverity::warning;
    finding.agentJITGrantID = grant.id;
    finding.evidenceEventIDs = {event.id};
    finding.recordedAt = now - 4min;
    finding.title = "Secret sent over the network";
    cells.snapshot.findings = std::vector{finding};
    cells.snapshot.findingsByGrantID[grant.id] = {finding};

    ASSERT_TRUE(screen->activityRequested);
    screen->activityRequested(QString::fromStdString(grant.id.uppercaseString()));
    auto* pane = screen->activityPane();
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->controller().state().selectedView, AgentActivityView::flags);
    EXPECT_EQ(pane->list()->cards().cards().size(), 1u);

    auto* tabs = pane->findChild<KitSegmentedPicker*>(QStringLiteral("activityTabs"));
    ASSERT_NE(tabs, nullptr);
    tabs->group()->button(static_cast<int>(AgentActivityView::commands))->click();
    ASSERT_EQ(pane->list()->cards().cards().size(), 1u);
    EXPECT_EQ(pane->list()->cards().cards().front().title, "curl https://example.com");

    const fs::path exported = folder / "activity.json";
    pane->chooseExportPath = [&](const std::string& proposed) -> std::optional<std::string> {
        EXPECT_EQ(proposed, "Quorvel-agent-activity-" + grant.id.uppercaseString() + ".json");
        return exported.string();
    };
    pane->findChild<QAbstractButton*>(QStringLiteral("exportActivity"))->click();
    struct stat status {};
    ASSERT_EQ(::stat(exported.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // Dismissed, the flag leaves the pane, and the setting on disk keeps it
    // dismissed for the next start of the app.
    screen->model().dismissReviewAndWarningFindings();
    tabs->group()->button(static_cast<int>(AgentActivityView::flags))->click();
    EXPECT_FALSE(pane->list()->isVisibleTo(pane));
    defaults.reset();
    platform::UserDefaults reopened("app.quorvel", folder / "defaults");
    const auto stored = reopened.value<std::string>(AccessCenterViewModel::dismissedFindingsKey);
    ASSERT_TRUE(stored);
    EXPECT_EQ(decodeDismissedFindingIDs(*stored), std::set<std::string>{"warning-1"});
}

// A search that finds nothing puts "Clear search" just under its sentence,
// both in the middle of the space the list would take.
TEST_F(AccessCenterScreenTest, ASearchThatFindsNothingOffersClearSearchUnderItsSentence) {
    const auto grant = agentGrant("Claude");
    cells.snapshot.grants = std::vector{grant};
    AgentCommandEvent event;
    event.id = *platform::Uuid::parse("00000000-0000-4000-8000-000000000010");
    event.recordedAt = now - 5min;
    event.agentJITGrantID = grant.id;
    event.captureSource = AgentCommandCaptureSource::injectedTree;
    event.command = "curl https://example.com";
    event.exitStatus = 0;
    cells.snapshot.commandEvents = std::vector{event};

    screen->activityRequested(QString::fromStdString(grant.id.uppercaseString()));
    auto* pane = screen->activityPane();
    ASSERT_NE(pane, nullptr);
    pane->resize(720, 640);
    pane->show();
    auto* tabs = pane->findChild<KitSegmentedPicker*>(QStringLiteral("activityTabs"));
    tabs->group()->button(static_cast<int>(AgentActivityView::commands))->click();
    auto* search = pane->findChild<QLineEdit*>(QStringLiteral("activitySearch"));
    ASSERT_NE(search, nullptr);
    search->setText(QStringLiteral("zzz"));
    QCoreApplication::processEvents();

    auto* sentence = pane->findChild<QLabel*>(QStringLiteral("emptyText"));
    auto* clear = pane->findChild<QAbstractButton*>(QStringLiteral("clearSearch"));
    ASSERT_NE(sentence, nullptr);
    ASSERT_NE(clear, nullptr);
    ASSERT_TRUE(sentence->isVisibleTo(pane));
    ASSERT_TRUE(clear->isVisibleTo(pane));
    EXPECT_EQ(sentence->text(), QStringLiteral("No activity matches \u201czzz\u201d"));
    const QRect text = sentence->fontMetrics().boundingRect(sentence->text());
    const int textBottom = sentence->mapTo(pane, QPoint(0, (sentence->height() + text.height()) / 2)).y();
    const int buttonTop = clear->mapTo(pane, QPoint(0, 0)).y();
    EXPECT_GE(buttonTop, textBottom);
    EXPECT_LE(buttonTop - textBottom, 2 * space::md) << "the button stands far below its sentence";

    clear->click();
    EXPECT_TRUE(search->text().isEmpty());
    EXPECT_TRUE(pane->list()->isVisibleTo(pane));
}

TEST_F(AccessCenterScreenTest, AnItemNamedOnlyWithUnderscoresStillShowsItsNameInTheInsights) {
    const AgentJITGrantItemReference item{"password", "00000000-0000-4000-8000-000000000101", "___",
                                          std::nullopt};
    BridgeAuditRecord read;
    read.command = BridgeRequestType::getPassword;
    read.itemId = item.id;
    read.itemName = item.name;
    read.approvedBy = "jit";
    read.timestamp = now - 1min;
    cells.snapshot.auditRecords = {read};
    cells.snapshot.knownVaultItems = {item};
    screen->model().refreshInsightSummary();
    screen->render();
    QCoreApplication::processEvents();
    QAbstractButton* row = nullptr;
    for (auto* button : screen->findChildren<QAbstractButton*>()) {
        if (button->text() == QStringLiteral("___")) {
            row = button;
        }
    }
    ASSERT_TRUE(row);
    // The title's line, left of the count: any ink in it is the name.
    const QImage picture = row->grab().toImage();
    int inked = 0;
    for (int y = 0; y < picture.height() / 2; ++y) {
        for (int x = 0; x < picture.width() / 2; ++x) {
            inked += qGray(picture.pixel(x, y)) < 128 ? 1 : 0;
        }
    }
    EXPECT_GT(inked, 0);
}

// The client entries' sheets as a person uses them: the declare sheet
// opens with its workspace chosen, another box ticked adds one, and its
// confirm hands the changes to MCP Manager and closes it; closing the
// remove-protection sheet changes nothing.
TEST_F(AccessCenterScreenTest, TheClientEntrySheetsChooseAndHandTheirChangesToMCPManager) {
    MCPClientServerFinding entry;
    entry.source = MCPClientConfigSource::claude;
    entry.serverName = "docs";
    entry.configPathLabel = "~/shop/.mcp.json";
    entry.configScope = MCPClientConfigScope::project;
    entry.workspacePathLabel = (folder / "shop").string();
    entry.wrapCommand = "docs-server";
    entry.isWrapEligible = true;
    MCPClientServerFinding wrapped = entry;
    wrapped.source = MCPClientConfigSource::cursor;
    wrapped.status = MCPClientServerAdmissionStatus::admittedWrapped;
    wrapped.isQuorvelProxyLaunch = true;
    AccessCenterGrantState state;
    state.snapshot.mcpAdmissionFindings = {entry, wrapped};
    std::vector<std::vector<MCPManagementOperationRequest>> asked;
    auto dependencies = testing::inertAccessCenterDependencies(
        state, *defaults, local, *distributed, scheduler, now, InsightCalendar::fixedOffset(0s));
    dependencies.homeDirectory = folder.string();
    dependencies.mcpDeclareCandidates = [this](const std::vector<std::string>&,
                                               const std::vector<std::string>&) {
        return std::pair{std::vector<MCPLocalMCPWorkspaceDeclaration::CandidateWorkspace>{
                             {folder / "shop", "shop", true}, {folder / "site", "site", false}},
                         std::set<std::string>{(folder / "shop").string()}};
    };
    dependencies.applyMCPChanges = [&](std::vector<MCPManagementOperationRequest> requests,
                                       std::function<void(bool, std::string)>) {
        asked.push_back(std::move(requests));
    };
    dependencies.prepareMCPUnprotect =
        [](const MCPClientServerFinding& finding) -> std::variant<PendingMCPUnprotect, std::string> {
        MCPLocalMCPClientUnwrap::Plan plan;
        plan.finding = finding;
        plan.workspaceRoot = "/w";
        return PendingMCPUnprotect{plan, "Remove protection for Cursor / docs", 0};
    };
    AccessCenterScreen shown(std::make_unique<AccessCenterViewModel>(std::move(dependencies)), nullptr);
    shown.resize(1000, 900);
    shown.show();
    EXPECT_FALSE(shown.mcpEntryList()->isVisibleTo(&shown)) << "only with the MCP proxy's grants";
    shown.model().setGrantSource(MCPGrantSourceFilter::mcpProxy);
    ASSERT_TRUE(shown.mcpEntryList()->isVisibleTo(&shown));

    shown.model().performCardAction(std::string(mcpEntryCardPrefix) + entry.id(), "protect");
    QDialog* sheet = shown.mcpDeclareSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Declare and protect docs in Claude"));
    auto* shop = sheet->findChild<QAbstractButton*>(QString::fromStdString((folder / "shop").string()));
    auto* site = sheet->findChild<QAbstractButton*>(QString::fromStdString((folder / "site").string()));
    ASSERT_TRUE(shop && site);
    EXPECT_TRUE(shop->isChecked());
    EXPECT_FALSE(site->isChecked());
    QTest::mouseClick(site, Qt::LeftButton, {}, QPoint(8, site->height() / 2));
    EXPECT_TRUE(shown.model().state().selectedMCPDeclareWorkspacePaths.contains((folder / "site").string()));
    QTest::mouseClick(sheet->findChild<QAbstractButton*>(QStringLiteral("confirm")), Qt::LeftButton);
    QCoreApplication::processEvents();
    ASSERT_EQ(asked.size(), 1U);
    EXPECT_EQ(asked[0].size(), 3U) << "two declarations and the protection";
    EXPECT_EQ(shown.mcpDeclareSheet(), nullptr);

    shown.model().performCardAction(std::string(mcpEntryCardPrefix) + wrapped.id(), "unprotect");
    QDialog* unprotect = shown.mcpUnprotectSheet();
    ASSERT_NE(unprotect, nullptr);
    EXPECT_EQ(unprotect->findChild<QPlainTextEdit*>(QStringLiteral("preview"))->toPlainText(),
              QStringLiteral("Remove protection for Cursor / docs"));
    unprotect->reject();
    QCoreApplication::processEvents();
    EXPECT_FALSE(shown.model().state().pendingMCPUnprotect);
    EXPECT_EQ(asked.size(), 1U);
}

} // namespace access_center_screen_tests
} // namespace quorvel
