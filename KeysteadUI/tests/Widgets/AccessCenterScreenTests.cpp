/*
 * The tests run the Access Center screen as real widgets over a view model whose services are
 * callbacks into the fixture. A test fills the grant state, tells the model that it changed, lets
 * Qt's events run and then looks at labels, card geometry or grabbed pixels. Clicks go the other
 * way, from a widget through the model to a log of actions or to the model's state. Later tests
 * open the activity pane and the sheets for client entries. Time is fixed, so ages and expiries do
 * not depend on when the tests run.
 */
#include "KeysteadUI/AccessCenter/Widgets/AccessCenterScreen.hpp"
#include "KeysteadUI/AccessCenter/Widgets/AgentActivityPaneSheet.hpp"

#include "KeysteadUI/Kit/Widgets/CardListView.hpp"
#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"

#include "TestSupport/AccessCenter/InertAccessCenter.hpp"
#include "TestSupport/AccountList/ManualScheduler.hpp"
#include "WidgetTestSupport.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>

#include <QPlainTextEdit>
#include <chrono>
#include <filesystem>
#include <set>

#include <sys/stat.h>

#include <unistd.h>

namespace quorvel {
namespace access_center_screen_tests {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The model's clock returns this same instant, and the times of grants, events and sessions are
// given relative to it.
const platform::Date now = platform::dateFromSecondsSince1970(1'800'000'000);

// An active grant, made an hour before now and ending an hour after it. The id is the same at each
// call, so a test that lists several grants has to give them ids of their own. The same id also
// appears in the action log when the grant's activity is asked for.
AgentJITGrant agentGrant(std::string name) {
    return AgentJITGrant::make({.id = *platform::Uuid::parse("00000000-0000-4000-8000-000000000001"),
                                .agentName = std::move(name),
                                .folderScope = AgentJITFolderScope::folder("Work"),
                                .capabilities = {AgentJITCapability::exec},
                                .createdAt = now - 1h,
                                .expiresAt = now + 1h});
}

// Declared ahead because tests above its definition use it.
void keepPicture(QWidget& widget, const std::string& name);

// The screen is built anew for each test over empty state. A test edits cells and then calls the
// model's grantsChanged or grantStateChanged; the model gets the state by reference, so nothing
// has to be copied across.
class AccessCenterScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt needs its application object before the first widget is made, so this comes before
        // anything else.
        testing::widgetApplication();
        // As the app does before it makes any screen.
        installAccessibleValues();
        // mkdtemp writes the name it picked over the X's in this very string, so the buffer must
        // be writable and is read back afterwards as the folder.
        std::string pattern = (fs::temp_directory_path() / "quorvel-access-screen.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        // Settings and notifications live under the temporary folder, which keeps a run apart from
        // the user's own settings and from other runs.
        defaults = std::make_unique<platform::UserDefaults>("app.quorvel", folder / "defaults");
        distributed = std::make_unique<platform::DistributedNotificationCenter>(folder / "notify");
        // Callbacks that a test checks write to the action log or flip a flag; the others do
        // nothing. postToMain runs its work at once, so results handed over that way are there
        // when the call returns. The manual scheduler stands in for real timers.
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
        // The screen takes over the model, so tests reach it through screen->model() from here on.
        screen = std::make_unique<AccessCenterScreen>(std::move(model), nullptr);
        screen->resize(1000, 900);
        screen->show();
    }
    // The screen goes first because its model holds references to the settings and notification
    // centres. The folder is removed once the notification centre that uses it is gone.
    void TearDown() override {
        screen.reset();
        distributed.reset();
        fs::remove_all(folder);
    }

    // Finds a label by its exact text. isVisibleTo asks whether the label would show if the screen
    // did, so it also works on a hidden screen. A label that exists but is hidden counts as not
    // found, which is why a null result can be used to check absence.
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
    // Calls in the order they arrived, so one comparison checks both what was asked and in what
    // order.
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
    // The empty state's title over its sentence, each in its own font.
    auto* title = labelWithText(QStringLiteral("No agent grants"));
    auto* sentence = labelWithText(QStringLiteral(
        "When an agent asks for a secret and you approve it, that access appears here until it expires."));
    ASSERT_TRUE(title);
    ASSERT_TRUE(sentence);
    // Labels may have different parents, so their places are compared after mapping both to the
    // screen.
    EXPECT_LT(title->mapTo(screen.get(), QPoint()).y(), sentence->mapTo(screen.get(), QPoint()).y());
    EXPECT_EQ(title->font(), KitTheme::current().font(Typography::bodyMedium));
    EXPECT_EQ(sentence->font(), KitTheme::current().font(Typography::caption));
    EXPECT_TRUE(labelWithText(QStringLiteral("No command flags in current history.")));
}

TEST_F(AccessCenterScreenTest, AGrantsCardRevokesAndRenewsAndItsNameIsPlainText) {
    // The name carries markup on purpose. The card's title must keep the tags as characters, since
    // the name comes from the agent and must not style the card.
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
    // The card's buttons are areas painted in the list, not widgets. A click is therefore sent to
    // the list's viewport at the centre of the area that the geometry gives.
    const auto geometry = *list->geometryOf(card.id);
    ASSERT_EQ(geometry.actions.size(), 3u);
    // Activity opens the grant's pane by default, no service asked.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      geometry.actions[0].center().toPoint());
    ASSERT_NE(screen->activityPane(), nullptr);
    EXPECT_TRUE(actions.empty());
    screen->activityPane()->close();
    // Replaces the screen's own handler, so that the next click on Activity is logged instead of
    // opening a pane.
    screen->activityRequested = [this](const QString& grant) {
        actions.push_back("activity " + grant.toStdString());
    };
    // The areas run Activity, Renew, Revoke. Clicking them backwards gives the log revoke, renew,
    // activity, so buttons wired to the wrong action could not pass by their order. The geometry
    // read once stays right, because these callbacks only write to the log and leave the cards as
    // they are.
    for (const int button : {2, 1, 0}) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                          geometry.actions[static_cast<std::size_t>(button)].center().toPoint());
    }
    EXPECT_EQ(actions,
              (std::vector<std::string>{"revoke", "renew", "activity 00000000-0000-4000-8000-000000000001"}));
    EXPECT_LT(geometry.actions[0].right(), geometry.actions[1].left()) << "Activity leads the foot";
}

// An opened grant card shows its rows as names in a column with their
// values beside them: the help shows over a row's name, not over its
// value; the Activity and Revoke buttons draw their symbols.
TEST_F(AccessCenterScreenTest, AGrantsDetailRowsShowTheirHelpOnTheirNames) {
    auto shown = agentGrant("Claude");
    shown.callerFingerprint.workingDirectory = "/home/dev/project";
    cells.snapshot.grants = {shown};
    screen->model().grantsChanged();
    auto* list = screen->cardList(0);
    ASSERT_TRUE(list);
    // A copy, unlike the geometry, which is read after the card was opened and the events ran;
    // before that the detail rows are not laid out.
    const auto card = list->cards().cards().at(0);
    list->setExpanded(card.id, true);
    QCoreApplication::processEvents();
    const auto geometry = *list->geometryOf(card.id);
    // The position of the "Scope" line among the card's lines, which is also its index in the
    // geometry. Were there no such line, the result would be the number of line styles; the
    // assertion below keeps an index past the rows from being used.
    const auto scope = static_cast<std::size_t>(
        std::ranges::find_if(card.lineStyles, [](const auto& style) { return style.label == "Scope"; }) -
        card.lineStyles.begin());
    ASSERT_LT(scope, geometry.details.size());
    const QRectF row = geometry.details[scope];
    // One point lies 4 pixels inside the row, on the name. The other lies 72 + 16 = 88 pixels in,
    // past the names' column and so on the value.
    const QPointF onName(row.left() + 4, row.top() + 4);
    const QPointF onValue(row.left() + 72 + 16, row.top() + 4);
    EXPECT_EQ(cardHelpAt(geometry, card, onName), "Which vault items this access covers.");
    EXPECT_EQ(cardHelpAt(geometry, card, onValue), std::nullopt);
    // The expiry stands under the status pill, ending where it ends.
    EXPECT_TRUE(card.statusLine.starts_with("expires ")) << card.statusLine;
    ASSERT_FALSE(geometry.statusLine.isEmpty());
    ASSERT_FALSE(geometry.badges.empty());
    EXPECT_GE(geometry.statusLine.top(), geometry.badges.front().bottom());
    EXPECT_NEAR(geometry.statusLine.right(), geometry.badges.back().right(), 1);

    // The viewport is grabbed, not the screen, so the rectangles of the card's geometry apply to
    // the picture as they are. One pixel is taken for one unit of geometry.
    const QImage picture = list->viewport()->grab().toImage();
    if (const char* folder = std::getenv("QUORVEL_TEST_PICTURES")) {
        fs::create_directories(folder);
        screen->grab().save(QString::fromStdString((fs::path(folder) / "access-grant-detail.png").string()));
    }
    // The value in the primary colour, the name in the secondary one.
    const auto& theme = KitTheme::current();
    // Collects the distinct colours inside an area, clipped to the picture. The mask drops the
    // alpha byte, so equal colours are stored once.
    const auto inks = [&](const QRectF& area) {
        std::set<QRgb> seen;
        const QRect inside = area.toAlignedRect().intersected(picture.rect());
        for (int y = inside.top(); y <= inside.bottom(); ++y) {
            for (int x = inside.left(); x <= inside.right(); ++x) {
                seen.insert(picture.pixel(x, y) & 0xFFFFFF);
            }
        }
        return seen;
    };
    // Text is smoothed at its edges, so a colour is matched with some room: the differences of the
    // three channels must add up to less than 30. A pixel 9 off in each channel (27) matches, one
    // 10 off in each (30) does not.
    const auto nearly = [](const std::set<QRgb>& seen, const QColor& color) {
        return std::ranges::any_of(seen, [&](QRgb pixel) {
            return std::abs(qRed(pixel) - color.red()) + std::abs(qGreen(pixel) - color.green()) +
                       std::abs(qBlue(pixel) - color.blue()) <
                   30;
        });
    };
    EXPECT_TRUE(nearly(inks(QRectF(row.left(), row.top(), 60, row.height())),
                       theme.color(ColorToken::textSecondary)));
    // The name's area ends 60 pixels in, well before the values' area begins at 84, so the value's
    // ink cannot get into this check.
    EXPECT_FALSE(
        nearly(inks(QRectF(row.left(), row.top(), 60, row.height())), theme.color(ColorToken::textPrimary)));
    EXPECT_TRUE(nearly(inks(QRectF(row.left() + 84, row.top(), 120, row.height())),
                       theme.color(ColorToken::textPrimary)));
    // Each of the two buttons is wider than its title alone: its symbol
    // stands before it.
    for (const auto index : {std::size_t{0}, geometry.actions.size() - 1}) {
        const auto& action = card.actions[index];
        EXPECT_FALSE(action.symbol.empty()) << action.title;
        // The title's width, a margin on both sides and 8 more pixels: a button that held its
        // title alone would not exceed this.
        EXPECT_GT(geometry.actions[index].width(),
                  QFontMetricsF(theme.font(Typography::caption))
                          .horizontalAdvance(QString::fromStdString(action.title)) +
                      2 * space::md + 8)
            << action.title;
    }
}

// A list measured before its window was laid out (its cards' buttons then
// stacked in the narrow width it had) is measured again at the width it
// gets: it holds its cards whole with no room to spare.
TEST_F(AccessCenterScreenTest, AGrantListIsMeasuredAgainAtTheWidthItGets) {
    // Hidden and made 200 wide before the cards exist, so that their first measurement happens at
    // a width the window does not keep. Only afterwards is the screen widened and shown.
    screen->hide();
    auto admission = agentGrant("Claude");
    admission.capabilities = {AgentJITCapability::mcpAdmission};
    admission.agentRuntimeContext =
        AgentRuntimeContext("claude-code", "mcp:00000000-0000-4000-8000-000000000009", std::nullopt,
                            std::nullopt, "quorvel-mcp", std::nullopt);
    cells.snapshot.grants = {admission};
    screen->resize(200, 900);
    screen->model().grantsChanged();
    QCoreApplication::processEvents();
    screen->resize(1000, 900);
    screen->show();
    QCoreApplication::processEvents();
    auto* list = screen->cardList(0);
    ASSERT_TRUE(list);
    const auto& card = list->cards().cards().at(0);
    // The height one card needs at the width the list now has, rounded up, with the list's margin
    // above and below. With a single card no gap between cards enters the sum. Equality is asked
    // for because too small a list would cut the card and too large a one would show that the
    // narrow measurement survived.
    const int needed =
        2 * space::sm + static_cast<int>(std::ceil(
                            cardHeight(card, list->viewState().state(card.id), list->viewport()->width())));
    EXPECT_EQ(list->height(), needed);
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
    // The snapshot alone is not enough: direct CLI sessions are listed once the switch includes
    // them.
    screen->model().setIncludeHumanSessions(true);
    screen->model().grantsChanged();
    // The section number depends on what is listed: the sessions are section 0 when alone and
    // section 1 after the agent grants. A missing list gives -1, which would pass the "at most
    // 420" check, so the test first asserts a width above 0.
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

// Agent grants beside direct CLI content: two equal columns 16 points
// apart, top-aligned, the agent grants on the left; at a narrow window as
// at a wide one. Either alone takes the list's width (the sessions at most
// 420 points).
TEST_F(AccessCenterScreenTest, AgentGrantsAndDirectCLISessionsStandInTwoEqualColumns) {
    BridgeActiveSession session;
    session.scope = "tty:/dev/pts/4:sid:4242";
    session.expiresAt = now + 25min;
    session.origin = BridgeSessionOrigin{4242, "zsh", std::nullopt};
    cells.snapshot.humanSessions = {session};
    cells.snapshot.grants = {agentGrant("Claude")};
    screen->model().setIncludeHumanSessions(true);
    screen->model().grantsChanged();
    for (const int width : {1280, 1000, 640}) {
        SCOPED_TRACE(width);
        screen->resize(width, 900);
        QCoreApplication::processEvents();
        ASSERT_TRUE(screen->cardList(0) && screen->cardList(1));
        auto* grants = screen->cardList(0)->parentWidget();
        auto* direct = screen->cardList(1)->parentWidget();
        ASSERT_EQ(direct->findChild<QLabel*>(QStringLiteral("sectionTitle"))->text(),
                  QStringLiteral("Direct CLI sessions"));
        // Both columns are turned into rectangles in the screen's coordinates, so that tops,
        // widths and the gap can be compared directly.
        const QRect left(grants->mapTo(screen.get(), QPoint()), grants->size());
        const QRect right(direct->mapTo(screen.get(), QPoint()), direct->size());
        EXPECT_EQ(left.top(), right.top());
        // One pixel of difference is allowed, as an odd width cannot be split evenly.
        EXPECT_NEAR(left.width(), right.width(), 1);
        // QRect::right() is the last pixel inside the rectangle, hence the extra 1. A column over
        // pixels 0 to 99 with its neighbour starting at 116 gives 116 - 99 - 1 = 16.
        EXPECT_EQ(right.left() - left.right() - 1, space::lg);
        if (width == 1280) {
            // Widgets dropped with deleteLater outlive processEvents here, as no event loop is
            // running. Sending the deferred deletes by hand clears them out before the picture is
            // taken.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            keepPicture(*screen, "access-center-two-columns");
        }
    }
    // The agent grants alone take the whole width.
    cells.snapshot.humanSessions.clear();
    screen->model().grantsChanged();
    QCoreApplication::processEvents();
    auto* alone = screen->cardList(0)->parentWidget();
    // The window still has the loop's last width, 640. Less the page's margins and 40 for slack,
    // that is far more than half the window, so a column left at its old width would fail.
    EXPECT_GT(alone->width(), 640 - 2 * space::xl - 40);
}

// The open history's toggle heads its rows, with no heading of its own,
// and stays in the agent grants, beside the people's sections.
TEST_F(AccessCenterScreenTest, TheHistoryToggleHeadsTheHistoryBesideTheDirectCLISessions) {
    auto ended = agentGrant("Codex");
    // A revocation before now ends the grant even though its expiry lies ahead, and so moves it to
    // the history.
    ended.revokedAt = now - 1min;
    cells.snapshot.grants = {ended};
    BridgeActiveSession session;
    session.scope = "tty:/dev/pts/4:sid:4242";
    session.expiresAt = now + 25min;
    session.origin = BridgeSessionOrigin{4242, "zsh", std::nullopt};
    cells.snapshot.humanSessions = {session};
    screen->model().setIncludeHumanSessions(true);
    screen->model().toggleInactiveGrants();
    screen->resize(1000, 900);
    screen->show();
    QCoreApplication::processEvents();
    auto* toggle = screen->findChild<QAbstractButton*>(QStringLiteral("historyToggle"));
    ASSERT_TRUE(toggle);
    ASSERT_TRUE(toggle->isVisibleTo(screen.get()));
    EXPECT_EQ(toggle->text(), QStringLiteral("Hide history"));
    EXPECT_FALSE(labelWithText(QStringLiteral("History")));
    const auto top = [&](QWidget* widget) { return widget->mapTo(screen.get(), QPoint(0, 0)).y(); };
    // With the history open the lists are agent grants (0), history (1) and sessions (2). Closed,
    // the history gives up its place and the sessions become section 1, which is why the indexes
    // differ further down.
    auto* historyList = screen->cardList(1);
    ASSERT_TRUE(historyList);
    ASSERT_EQ(historyList->cards().cards().size(), 1u);
    ASSERT_TRUE(screen->cardList(2));
    auto* direct = screen->cardList(2)->parentWidget();
    ASSERT_TRUE(direct->findChild<QLabel*>(QStringLiteral("sectionTitle")));
    EXPECT_EQ(direct->findChild<QLabel*>(QStringLiteral("sectionTitle"))->text(),
              QStringLiteral("Direct CLI sessions"));
    EXPECT_LT(top(screen->cardList(0)->parentWidget()), top(toggle));
    EXPECT_LT(top(toggle), top(historyList));
    // The direct CLI sessions stand in their own column, beside the agent
    // grants and their history.
    EXPECT_GT(direct->mapTo(screen.get(), QPoint()).x(),
              historyList->mapTo(screen.get(), QPoint()).x() + historyList->width());

    screen->model().toggleInactiveGrants();
    QCoreApplication::processEvents();
    // The same button is read again after closing, so the toggle has to be kept and given a new
    // text, not replaced. The number counts the ended grants that it hides.
    EXPECT_EQ(toggle->text(), QStringLiteral("Show history (1)"));
    ASSERT_TRUE(screen->cardList(1));
    EXPECT_GT(top(toggle), top(screen->cardList(0)->parentWidget()));
    EXPECT_LT(toggle->mapTo(screen.get(), QPoint()).x() + toggle->width(),
              screen->cardList(1)->parentWidget()->mapTo(screen.get(), QPoint()).x())
        << "closed, the toggle still ends the agent grants";
}

TEST_F(AccessCenterScreenTest, TheSourcePickerAndHistoryToggleNarrowAndOpenTheList) {
    auto ended = agentGrant("Codex");
    ended.revokedAt = now - 1min;
    cells.snapshot.grants = {ended};
    screen->model().grantsChanged();
    QAbstractButton* history = nullptr;
    // The toggle is found as a person would find it, by its text and by being visible.
    for (auto* button : screen->findChildren<QAbstractButton*>()) {
        if (button->text() == QStringLiteral("Show history (1)") && button->isVisibleTo(screen.get())) {
            history = button;
        }
    }
    ASSERT_TRUE(history) << "one ended grant waits in the history";
    history->click();
    EXPECT_EQ(history->text(), QStringLiteral("Hide history"));
    // Opening the history adds a section to the model, so the model and the button's text are
    // checked to agree.
    auto sections = screen->model().liveAccessSections();
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[1].group, AccessCenterViewModel::Section::Group::history);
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
    // The click has to reach the model, whose state is the one that filters. Choosing a source
    // also resets the history toggle, so it must be opened again for the new source.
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
    // The first click goes to enableMCPAccess, which sets the flag and logs nothing. The button
    // must then change its text by itself, with no new snapshot, so that the second click means
    // something else.
    action->click();
    EXPECT_TRUE(mcpOn);
    EXPECT_EQ(action->text(), QStringLiteral("Open MCP Manager"));
    action->click();
    // One entry after two clicks: turning the integrations on did not open the manager as well.
    EXPECT_EQ(actions, (std::vector<std::string>{"open manager"}));
    // The strip's title leads with its symbol.
    const auto stripLabels = strip->findChildren<QLabel*>();
    EXPECT_TRUE(
        std::ranges::any_of(stripLabels, [](const QLabel* label) { return !label->pixmap().isNull(); }));
    // With the integrations on, the empty notice offers MCP Manager under
    // its sentence as well.
    screen->model().grantsChanged();
    auto* notice = labelWithText(
        QStringLiteral("No runtime proxy grants match. Review server setup and protection in MCP Manager."));
    ASSERT_TRUE(notice);
    QAbstractButton* manager = nullptr;
    // More than one widget may carry this name, so the search keeps the one that is visible.
    for (auto* button : screen->findChildren<QAbstractButton*>(QStringLiteral("emptyOpenMCPManager"))) {
        if (button->isVisibleTo(screen.get())) {
            manager = button;
        }
    }
    ASSERT_TRUE(manager);
    EXPECT_GT(manager->mapTo(screen.get(), QPoint()).y(), notice->mapTo(screen.get(), QPoint()).y());
    manager->click();
    // The second entry comes from the notice's own button, which shares its callback with the
    // strip's.
    EXPECT_EQ(actions, (std::vector<std::string>{"open manager", "open manager"}));
    // The section's title in the secondary colour.
    auto* title = labelWithText(QStringLiteral("Agent grants"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->palette().color(QPalette::WindowText),
              KitTheme::current().color(ColorToken::textSecondary));
    // Leaving the proxy source must take away both offers, the strip and the button under the
    // notice. All buttons of that name are checked, not just the one used above.
    screen->model().setGrantSource(MCPGrantSourceFilter::all);
    EXPECT_FALSE(strip->isVisibleTo(screen.get()));
    for (auto* button : screen->findChildren<QAbstractButton*>(QStringLiteral("emptyOpenMCPManager"))) {
        EXPECT_FALSE(button->isVisibleTo(screen.get()));
    }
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
    // geometry() is relative to the parent, which is enough for two widgets in one row. The picker
    // sits in another container, so its place is mapped to the screen before it is compared.
    EXPECT_LT(includeCLI->geometry().right(), revokeAll->geometry().left());
    auto* picker = screen->findChild<QWidget*>(QStringLiteral("grantSource"));
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->parentWidget()->objectName(), QStringLiteral("agentGrantFilterBar"));
    EXPECT_GT(picker->mapTo(screen.get(), QPoint(0, 0)).y(), revokeAll->mapTo(screen.get(), QPoint(0, 0)).y())
        << "the picker sits below the heading's row";
}

// The filter bar begins with the agent grants' title, before its menus,
// the caption and the picker; the list under it repeats no title.
TEST_F(AccessCenterScreenTest, TheFilterBarBeginsWithTheAgentGrantsTitle) {
    cells.snapshot.grants = {agentGrant("Codex")};
    screen->model().grantsChanged();
    QCoreApplication::processEvents();
    // All visible titles are collected instead of the first one, so that a second heading over the
    // list would be noticed.
    std::vector<QLabel*> titles;
    for (auto* label : screen->findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("Agent grants") && label->isVisibleTo(screen.get())) {
            titles.push_back(label);
        }
    }
    ASSERT_EQ(titles.size(), 1u) << "one title, in the filter bar";
    auto* title = titles.front();
    auto* bar = screen->findChild<QWidget*>(QStringLiteral("agentGrantFilterBar"));
    ASSERT_TRUE(bar);
    EXPECT_EQ(title->parentWidget(), bar);
    EXPECT_EQ(title->font(), KitTheme::current().font(Typography::sectionHeader));
    EXPECT_EQ(title->palette().color(QPalette::WindowText),
              KitTheme::current().color(ColorToken::textSecondary));
    auto* caption = labelWithText(QStringLiteral("Grant source"));
    auto* picker = screen->findChild<QWidget*>(QStringLiteral("grantSource"));
    ASSERT_TRUE(caption && picker);
    // Adding the margin asks for a gap wider than space::md, so the title does not read as part of
    // the caption.
    EXPECT_LT(title->geometry().right() + space::md, caption->geometry().left());
    EXPECT_LT(caption->geometry().right(), picker->geometry().left());
    EXPECT_EQ(title->geometry().left(), 0) << "the title stands first in the row";
    // The picker is read out as "Grant source"; its caption is not read
    // again beside it.
    auto* accessibleBar = QAccessible::queryAccessibleInterface(bar);
    ASSERT_NE(accessibleBar, nullptr);
    int named = 0;
    for (int index = 0; index < accessibleBar->childCount(); ++index) {
        auto* child = accessibleBar->child(index);
        ASSERT_NE(child, nullptr);
        EXPECT_NE(child->object(), caption) << "the caption is left out";
        // Counted instead of searched for: none would leave the picker unnamed, two would have the
        // name read twice.
        named += child->text(QAccessible::Name) == QStringLiteral("Grant source") ? 1 : 0;
    }
    EXPECT_EQ(named, 1) << "one element named Grant source: the picker";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    keepPicture(*screen, "access-center-filter-bar");
}

// Under the insights: the empty state when nothing is listed, then the
// notes of what narrows the lists as plain captions; the switch in the
// caption font.
TEST_F(AccessCenterScreenTest, TheEmptyStateStandsAboveTheNotesWhichArePlainCaptions) {
    // The filter is switched on with no grants at all, so the empty state and the note about the
    // filter have to show together.
    screen->model().toggleFlaggedGrantsOnly();
    QCoreApplication::processEvents();
    auto* note = labelWithText(QStringLiteral("Showing only agent grants with investigation flags"));
    auto* empty = screen->findChild<QWidget*>(QStringLiteral("liveAccessEmptyState"));
    ASSERT_TRUE(note && empty);
    ASSERT_TRUE(empty->isVisibleTo(screen.get()));
    auto* scroll = screen->findChild<QScrollArea*>(QStringLiteral("liveAccess"));
    ASSERT_TRUE(scroll);
    // A direct child of the scrolled page has no card around it, which is how the test tells a
    // caption from a padded box.
    EXPECT_EQ(note->parentWidget(), scroll->widget()) << "a caption on the page, not a padded card";
    EXPECT_EQ(note->font(), KitTheme::current().font(Typography::caption));
    EXPECT_EQ(note->palette().color(QPalette::WindowText),
              KitTheme::current().color(ColorToken::textSecondary));
    EXPECT_LT(empty->mapTo(screen.get(), QPoint()).y(), note->mapTo(screen.get(), QPoint()).y());
    // Either title is accepted, since the filter may or may not change the wording. What matters
    // is that the title lies inside the empty state.
    EXPECT_TRUE(
        empty->isAncestorOf(labelWithText(QStringLiteral("No agent grants match these filters")) != nullptr
                                ? labelWithText(QStringLiteral("No agent grants match these filters"))
                                : labelWithText(QStringLiteral("No agent grants"))));
    // The first check box on the screen; its text is compared next, to be sure that it is the
    // intended one.
    auto* include = screen->findChild<QCheckBox*>();
    ASSERT_TRUE(include);
    EXPECT_EQ(include->text(), QStringLiteral("Include direct CLI sessions"));
    EXPECT_EQ(include->font(), KitTheme::current().font(Typography::caption));
}

// With a session chosen whose label is long, the filter bar's menus give
// way: the page never grows wider than its view.
TEST_F(AccessCenterScreenTest, AChosenSessionWithALongLabelNeverWidensThePage) {
    // The digit completes the id's last group of twelve, so n must stay below 10 or the id would
    // not parse. The session names have no spaces, which leaves a label no place to wrap.
    const auto inSession = [](int n, std::string session) {
        auto made = agentGrant("Agent " + std::to_string(n));
        made.id = *platform::Uuid::parse("00000000-0000-4000-8000-00000000010" + std::to_string(n));
        made.agentRuntimeContext =
            AgentRuntimeContext("claude-code", std::move(session), std::nullopt, std::nullopt, "planner",
                                std::nullopt, AgentAttributionConfidence::high, std::nullopt);
        return made;
    };
    cells.snapshot.grants = std::vector<AgentJITGrant>{
        inSession(1, "a-session-whose-name-runs-on-and-on-without-a-break-0123456789abcdef"),
        inSession(2, "another-session-whose-name-is-just-as-long-and-unbroken-fedcba9876543210")};
    screen->model().grantsChanged();
    screen->resize(900, 700);
    QCoreApplication::processEvents();
    const auto options = screen->model().grantListControls().sessionEntries;
    ASSERT_GE(options.size(), 2u);
    // A session is chosen because the menu then shows its long label, the case that could push the
    // filter bar wider.
    screen->model().selectGrantSession(options.back().id);
    QCoreApplication::processEvents();
    auto* scroll = screen->findChild<QScrollArea*>(QStringLiteral("liveAccess"));
    ASSERT_TRUE(scroll);
    EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width()) << "the page is wider than its view";
    // A second view of the same rule: with nothing to scroll sideways the bar's range is empty.
    EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0);
}

// The header and the message lines stay in place; only the live access,
// from the filter bar down, scrolls.
TEST_F(AccessCenterScreenTest, TheHeaderAndMessagesStayWhileTheLiveAccessScrolls) {
    std::vector<AgentJITGrant> grants;
    // Starting at 10 gives each index two digits, which complete the id's last group to twelve.
    // The thirty grants thus get distinct, valid ids.
    for (int index = 10; index < 40; ++index) {
        auto grant = agentGrant("Codex " + std::to_string(index));
        grant.id = *platform::Uuid::parse("00000000-0000-4000-8000-0000000000" + std::to_string(index));
        grants.push_back(grant);
    }
    cells.snapshot.grants = std::move(grants);
    cells.revokeError = "Revoke failed";
    // The grants and the error are announced separately: grantsChanged stands for a new snapshot,
    // grantStateChanged for the state around it, such as the message line.
    screen->model().grantsChanged();
    screen->model().grantStateChanged();
    screen->resize(1000, 520);
    screen->show();
    // Positions are recorded below, so the window must first be exposed and laid out.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
    QCoreApplication::processEvents();
    auto* scroll = screen->findChild<QScrollArea*>(QStringLiteral("liveAccess"));
    ASSERT_NE(scroll, nullptr);
    auto* heading = labelWithText(QStringLiteral("Access Center"));
    auto* message = labelWithText(QStringLiteral("Revoke failed"));
    auto* bar = screen->findChild<QWidget*>(QStringLiteral("agentGrantFilterBar"));
    ASSERT_TRUE(heading && message && bar);
    // Ancestry decides what scrolls: whatever lies outside the scroll area stays put. The
    // positions are compared as well, before and after scrolling to the end.
    EXPECT_FALSE(scroll->isAncestorOf(heading));
    EXPECT_FALSE(scroll->isAncestorOf(message));
    EXPECT_TRUE(scroll->isAncestorOf(bar)) << "the filter bar begins the live access";
    EXPECT_TRUE(scroll->isAncestorOf(screen->insightCard()));
    EXPECT_GT(scroll->geometry().top(), message->mapTo(screen.get(), QPoint(0, message->height())).y());
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0) << "thirty grants do not fit";
    const QPoint headingAt = heading->mapTo(screen.get(), QPoint());
    const QPoint messageAt = message->mapTo(screen.get(), QPoint());
    const QPoint barAt = bar->mapTo(screen.get(), QPoint());
    // The far end of the range, so that the bar is sure to move if it lies in the scrolled page at
    // all.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    EXPECT_EQ(heading->mapTo(screen.get(), QPoint()), headingAt);
    EXPECT_EQ(message->mapTo(screen.get(), QPoint()), messageAt);
    EXPECT_LT(bar->mapTo(screen.get(), QPoint()).y(), barAt.y()) << "the live access scrolled";
    EXPECT_TRUE(heading->isVisible() && message->isVisible());
}

// The SSH cards hold each of their lines whole: the caller and state, the
// approval, the decision and the execution under the key and destination,
// never cut, each across the card's width, whether the cards stand among
// the agent grants or in the direct CLI column alone. "Details" opens on
// the identifiers, as whole.
TEST_F(AccessCenterScreenTest, SSHCardsShowEachOfTheirLinesWhole) {
    // The scope kind is the one thing that differs between the two passes; the caller is otherwise
    // the same process and name.
    const auto binding = [](SSHJITCallerScopeKind kind) {
        SSHJITCallerBinding caller;
        caller.scopeID = "scope";
        caller.scopeKind = kind;
        caller.processID = 4242;
        caller.displayName = "bash";
        return caller;
    };
    const ByteString fingerprint(32, 0xab);
    SSHJITDestination destination{fingerprint, "build.example.internal", "deploy"};
    SSHJITPendingRequest request;
    request.id = *platform::Uuid::parse("00000000-0000-4000-8000-0000000000a1");
    request.keyName = "id_ed25519";
    request.publicKeyFingerprint = fingerprint;
    request.destination = destination;
    request.createdAt = now - 1min;
    request.expiresAt = now + 4min;
    request.allowsSession = true;
    // 1800 seconds are 30 minutes, the "30m" of the pending card's second line.
    request.offeredDurationSeconds = 1800;
    SSHJITGrant grant;
    grant.id = *platform::Uuid::parse("00000000-0000-4000-8000-0000000000a2");
    grant.approvalID = *platform::Uuid::parse("00000000-0000-4000-8000-0000000000a3");
    grant.keyName = "id_ed25519";
    grant.publicKeyFingerprint = fingerprint;
    grant.destination = destination;
    grant.createdAt = now - 2min;
    grant.approvedExpiresAt = now + 28min;
    grant.effectiveExpiresAt = now + 28min;
    grant.useCount = 2;
    SSHJITTerminalAttempt attempt;
    attempt.id = *platform::Uuid::parse("00000000-0000-4000-8000-0000000000a4");
    attempt.keyName = "id_ed25519";
    attempt.destination = destination;
    attempt.decision = SSHJITTerminalDecision::approvedSession;
    attempt.approvalSource = SSHJITApprovalSource{.kind = SSHJITApprovalSourceKind::pairedIPhone};
    // An attempt that was approved but not delivered, so the card must show the decision and the
    // execution as two separate lines.
    attempt.execution = SSHJITTerminalExecution::deliveryFailed;
    attempt.completedAt = now - 3min;
    // An agent's caller puts the cards among the agent grants, a terminal's in the direct CLI
    // column. The second is the narrow case in which lines have to wrap.
    const struct {
        SSHJITCallerScopeKind kind;
        const char* picture;
    } cases[] = {{SSHJITCallerScopeKind::agentProcess, "access-center-ssh-agent"},
                 {SSHJITCallerScopeKind::terminal, "access-center-ssh-terminal"}};
    screen->resize(1280, 1100);
    screen->model().setIncludeHumanSessions(true);
    for (const auto& each : cases) {
        SCOPED_TRACE(each.picture);
        request.caller = grant.caller = attempt.caller = binding(each.kind);
        cells.snapshot.sshPendingRequests = {request};
        cells.snapshot.sshGrants = {grant};
        cells.snapshot.sshTerminalHistory = {attempt};
        screen->model().grantsChanged();
        // An agent's ended attempt waits in the history.
        if (!screen->model().state().showInactiveGrants) {
            // Toggling flips the state, so it is done only while the history is closed. An
            // unconditional call in the second pass could close what the first one opened.
            screen->model().toggleInactiveGrants();
        }
        QCoreApplication::processEvents();
        // Maps each card's id to its list and description, so that the checks need not know in
        // which section a card landed. The loop stops at the first section without a list.
        std::map<std::string, std::pair<CardListView*, CardDescription>> shown;
        for (int section = 0; screen->cardList(section); ++section) {
            for (const auto& card : screen->cardList(section)->cards().cards()) {
                shown[card.id] = {screen->cardList(section), card};
            }
        }
        // Each line as it starts (a time's spaces are ICU's own).
        const std::map<std::string, std::vector<std::string>> expected{
            {"ssh-pending:00000000-0000-4000-8000-0000000000A1",
             {"Waiting for SSH approval · bash", "Approval duration: 30m"}},
            {"ssh-grant:00000000-0000-4000-8000-0000000000A2",
             {"bash · expires ", "Approved on this computer's approval panel · used 2 times"}},
            {"ssh-attempt:00000000-0000-4000-8000-0000000000A4",
             {"bash · ", "Decision: Approved for session on the paired phone",
              "Execution: Signature generated; delivery failed"}}};
        for (const auto& [id, lines] : expected) {
            SCOPED_TRACE(id);
            // Asserted before the lookups with [], which would otherwise insert an entry with a
            // null list for an unknown id.
            ASSERT_TRUE(shown.contains(id));
            auto* list = shown[id].first;
            const auto& card = shown[id].second;
            EXPECT_TRUE(card.badges.empty()) << "no line is cut short into a badge";
            const auto geometry = *list->geometryOf(id);
            const QFontMetricsF metrics(KitTheme::current().font(Typography::caption));
            for (std::size_t line = 0; line < lines.size(); ++line) {
                const auto& text = card.detailLines.at(line);
                EXPECT_TRUE(text.starts_with(lines[line])) << text;
                const QRectF& rect = geometry.details.at(line);
                ASSERT_FALSE(rect.isEmpty()) << "shown with the card closed: " << text;
                // Height divided by the font's line height gives the number of lines drawn. The
                // text as one long line must fit into that many widths: a rectangle 300 wide and
                // two lines high holds at most 600. A longer text must have been cut.
                const double rows = std::round(rect.height() / metrics.height());
                EXPECT_LE(metrics.horizontalAdvance(QString::fromStdString(text)), rect.width() * rows)
                    << "cut: " << text;
                EXPECT_NEAR(rect.right(), geometry.card.right() - space::lg, 1) << "across the card";
            }
            const auto* details = card.foldAt(lines.size());
            ASSERT_TRUE(details) << "a Details fold follows the lines";
            EXPECT_EQ(card.detailLines[lines.size()], "Details");
            EXPECT_TRUE(geometry.details.at(lines.size() + 1).isEmpty()) << "closed at first";
            // The pending request is the card checked for its button. Cancel must not be pushed
            // below the lines by their wrapping.
            if (id.starts_with("ssh-pending:")) {
                ASSERT_EQ(card.actions.size(), 1u);
                EXPECT_EQ(card.actions[0].title, "Cancel");
                EXPECT_LT(geometry.actions[0].bottom(), geometry.details.at(0).bottom())
                    << "the button stands at the card's top";
            }
        }
        // Opened, the grant's details stand whole too, in the narrow column
        // as across the list.
        const std::string grantID = "ssh-grant:00000000-0000-4000-8000-0000000000A2";
        auto* list = shown[grantID].first;
        const auto& card = shown[grantID].second;
        const auto closed = *list->geometryOf(grantID);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                          closed.details.at(2).topLeft().toPoint() + QPoint(8, 6));
        QCoreApplication::processEvents();
        // Opening the fold moves and adds rows, so the geometry is read again. The copy taken
        // before the click has no areas for the identifiers.
        const auto open = *list->geometryOf(grantID);
        // The identifiers are drawn in the monospaced caption, so they are measured with that font
        // and not with the one used for the lines above.
        const QFontMetricsF mono(KitTheme::current().font(Typography::monoCaption));
        for (std::size_t line = 3; line < card.detailLines.size(); ++line) {
            const auto& text = card.detailLines[line];
            const QRectF& rect = open.details.at(line);
            ASSERT_FALSE(rect.isEmpty()) << "opened: " << text;
            const double rows = std::round(rect.height() / mono.height());
            EXPECT_LE(mono.horizontalAdvance(QString::fromStdString(text)), rect.width() * rows)
                << "cut: " << text;
        }
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        keepPicture(*screen, each.picture);
    }
    // A key's name the narrow column cuts short reads whole as its tooltip.
    request.keyName = "id_ed25519_deploy_production_build_server_2027_rotation";
    cells.snapshot.sshPendingRequests = {request};
    screen->model().grantsChanged();
    QCoreApplication::processEvents();
    const std::string pendingID = "ssh-pending:00000000-0000-4000-8000-0000000000A1";
    CardListView* list = nullptr;
    // Searched for again after the snapshot changed, because the card's section may have changed
    // with it.
    for (int section = 0; screen->cardList(section); ++section) {
        if (screen->cardList(section)->geometryOf(pendingID)) {
            list = screen->cardList(section);
        }
    }
    ASSERT_TRUE(list);
    const auto geometry = *list->geometryOf(pendingID);
    const QPoint onTitle = geometry.title.center().toPoint();
    // The help event is sent straight to the viewport, so the test does not wait for a pointer to
    // rest. It needs the point twice, in the viewport's coordinates and in the screen's.
    QHelpEvent help(QEvent::ToolTip, onTitle, list->viewport()->mapToGlobal(onTitle));
    QCoreApplication::sendEvent(list->viewport(), &help);
    EXPECT_EQ(QToolTip::text(), QString::fromStdString(request.keyName));
    // The tooltip is shared by the whole application and would otherwise still be up in the next
    // test.
    QToolTip::hideText();
}

TEST_F(AccessCenterScreenTest, RevokeAllAsksAndCancelIsTheDefault) {
    cells.snapshot.grants = {agentGrant("Codex")};
    screen->model().grantsChanged();
    auto* revokeAll = screen->findChild<QAbstractButton*>(QStringLiteral("revokeAll"));
    ASSERT_TRUE(revokeAll);
    revokeAll->click();
    // click() has returned with the alert still open, so the alert does not block; the test can
    // read it and answer it.
    auto* alert = screen->openAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text(), QStringLiteral("Revoke all access?"));
    EXPECT_EQ(
        alert->informativeText(),
        QStringLiteral("This revokes 1 agent grant. Agents and terminals must request approval again."));
    ASSERT_TRUE(alert->defaultButton());
    // The default button is the one Enter presses, so a hasty Enter keeps the access.
    EXPECT_EQ(alert->defaultButton()->text(), QStringLiteral("Cancel"));
    alert->defaultButton()->click();
    // The answer reaches the model through events, so the test waits for the pending mark to clear
    // before it checks that nothing was revoked.
    EXPECT_TRUE(testing::waitUntil([&] { return !screen->model().state().pendingRevokeAll; }));
    EXPECT_TRUE(actions.empty());
}

// Under a load error the list's buttons go too, whatever the filters
// left behind.
TEST_F(AccessCenterScreenTest, ALoadErrorLeavesNoListButtonUnderIt) {
    auto ended = agentGrant("Codex");
    ended.revokedAt = now - 1min;
    cells.snapshot.grants = {ended};
    // The ended grant is no proxy grant, so this source leaves an empty list that offers to clear
    // the filters.
    screen->model().setGrantSource(MCPGrantSourceFilter::mcpProxy);
    screen->model().grantsChanged();
    screen->show();
    // True if a visible button has exactly this text. Hidden buttons are passed over, since the
    // screen may keep them for later use.
    const auto shownButton = [&](const QString& text) {
        QCoreApplication::processEvents();
        for (auto* button : screen->findChildren<QAbstractButton*>()) {
            if (button->text() == text && button->isVisibleTo(screen.get())) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(shownButton(QStringLiteral("Clear filters"))) << "the source filter narrows the list";

    cells.loadError = "Quorvel Bridge is unavailable.";
    screen->model().grantStateChanged();
    EXPECT_TRUE(labelWithText(QStringLiteral("Quorvel Bridge is unavailable.")));
    EXPECT_FALSE(shownButton(QStringLiteral("Clear filters")));
    // The grant is still in the snapshot, so this shows that the error outranks the lists and not
    // that there was nothing to toggle.
    EXPECT_FALSE(shownButton(QStringLiteral("Show history (1)")));
}

// "Clear filters" stands only under the empty notice's message: a filter
// that lets an ended grant through leaves the history toggle alone.
TEST_F(AccessCenterScreenTest, ClearFiltersStandsOnlyUnderTheEmptyNotice) {
    auto ended = agentGrant("Codex");
    ended.revokedAt = now - 1min;
    cells.snapshot.grants = {ended};
    screen->show();
    const auto shownButton = [&](const QString& text) {
        QCoreApplication::processEvents();
        for (auto* button : screen->findChildren<QAbstractButton*>()) {
            if (button->text() == text && button->isVisibleTo(screen.get())) {
                return true;
            }
        }
        return false;
    };
    // A null notice means that no sentence is checked. In the first case the ended grant passes
    // the filter and waits in the history; in the second it is filtered out, so the empty notice
    // and its button take over.
    const struct {
        MCPGrantSourceFilter source;
        const char* notice;
        bool history;
        bool clears;
    } cases[] = {
        {MCPGrantSourceFilter::directAgents, nullptr, true, false},
        {MCPGrantSourceFilter::quorvelMCP, "No grants match the selected source.", false, true},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(std::string(label(each.source)));
        screen->model().setGrantSource(each.source);
        screen->model().grantsChanged();
        // A filter is active in both cases, so an active filter alone does not bring up "Clear
        // filters"; the list must be empty as well.
        ASSERT_TRUE(screen->model().grantList().grantFiltersActive);
        EXPECT_EQ(shownButton(QStringLiteral("Show history (1)")), each.history);
        EXPECT_EQ(shownButton(QStringLiteral("Clear filters")), each.clears);
        if (each.notice) {
            EXPECT_TRUE(labelWithText(QString::fromUtf8(each.notice)));
        }
    }
}

TEST_F(AccessCenterScreenTest, ALoadErrorReplacesEverythingBelowTheHeader) {
    // Both errors are set, to show which one wins: the load error takes the whole area and the
    // revoke error's line is hidden with the rest.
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
    EXPECT_TRUE(labelWithText(QStringLiteral("No agent grants")));

    // Without one, a message line stands straight under the header, above
    // the live access that begins with the filter bar.
    screen->resize(1100, 800);
    screen->show();
    QCoreApplication::processEvents();
    auto* message = labelWithText(QStringLiteral("Revoke failed"));
    auto* bar = screen->findChild<QWidget*>(QStringLiteral("agentGrantFilterBar"));
    ASSERT_TRUE(message && bar);
    // The message's lower edge is compared with the bar's upper one, so the two may not overlap
    // either.
    EXPECT_LT(message->mapTo(screen.get(), QPoint(0, message->height())).y(),
              bar->mapTo(screen.get(), QPoint()).y())
        << "the message stands above the filter bar";

    // A note of what narrows the lists stands under the insights card.
    screen->model().toggleFlaggedGrantsOnly();
    QCoreApplication::processEvents();
    auto* note = labelWithText(QStringLiteral("Showing only agent grants with investigation flags"));
    ASSERT_TRUE(note);
    EXPECT_GT(note->mapTo(screen.get(), QPoint()).y(),
              screen->insightCard()->mapTo(screen.get(), QPoint(0, screen->insightCard()->height())).y())
        << "the note stands under the insights";
}

TEST_F(AccessCenterScreenTest, AGrantsActivityPaneShowsItsFlagsExportsAndKeepsADismissal) {
    const auto grant = agentGrant("Claude");
    cells.snapshot.grants = std::vector{grant};
    AgentCommandEvent event;
    event.id = *platform::Uuid::parse("00000000-0000-4000-8000-000000000010");
    event.recordedAt = now - 5min;
    event.agentJITGrantID = grant.id;
    // The event carries the grant's id, which is what ties it to the pane opened for that grant.
    // The finding names the grant and, as its evidence, the event.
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
    // The snapshot keeps a finding twice, in the flat list and under its grant, and the test fills
    // both so that they agree.
    cells.snapshot.findingsByGrantID[grant.id] = {finding};

    // The screen installs a handler of its own, used here in place of a click. It takes the
    // grant's id in capitals.
    ASSERT_TRUE(screen->activityRequested);
    screen->activityRequested(QString::fromStdString(grant.id.uppercaseString()));
    auto* pane = screen->activityPane();
    ASSERT_NE(pane, nullptr);
    // The pane opens on the flags, as this grant has one to look at.
    EXPECT_EQ(pane->controller().state().selectedView, AgentActivityView::flags);
    EXPECT_EQ(pane->list()->cards().cards().size(), 1u);

    auto* tabs = pane->findChild<KitSegmentedPicker*>(QStringLiteral("activityTabs"));
    ASSERT_NE(tabs, nullptr);
    // The tabs' button ids are the values of AgentActivityView, so a view is picked by casting it.
    tabs->group()->button(static_cast<int>(AgentActivityView::commands))->click();
    ASSERT_EQ(pane->list()->cards().cards().size(), 1u);
    EXPECT_EQ(pane->list()->cards().cards().front().title, "curl https://example.com");

    const fs::path exported = folder / "activity.json";
    // Stands in for the file dialog: it checks the name that would be proposed and answers with a
    // path in the temporary folder.
    pane->chooseExportPath = [&](const std::string& proposed) -> std::optional<std::string> {
        EXPECT_EQ(proposed, "Quorvel-agent-activity-" + grant.id.uppercaseString() + ".json");
        return exported.string();
    };
    pane->findChild<QAbstractButton*>(QStringLiteral("exportActivity"))->click();
    struct stat status {};
    ASSERT_EQ(::stat(exported.c_str(), &status), 0);
    // The mask keeps the permission bits. The owner alone may read and write the export, which
    // lists commands; under a usual umask of 022 a plainly created file would have 0644.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // Dismissed, the flag leaves the pane, and the setting on disk keeps it
    // dismissed for the next start of the app.
    screen->model().dismissReviewAndWarningFindings();
    tabs->group()->button(static_cast<int>(AgentActivityView::flags))->click();
    EXPECT_FALSE(pane->list()->isVisibleTo(pane));
    // The first settings object is gone before another opens the same folder, so the value read
    // below comes from the disk and not from memory.
    defaults.reset();
    platform::UserDefaults reopened("app.quorvel", folder / "defaults");
    const auto stored = reopened.value<std::string>(AccessCenterViewModel::dismissedFindingsKey);
    ASSERT_TRUE(stored);
    EXPECT_EQ(decodeDismissedFindingIDs(*stored), std::set<std::string>{"warning-1"});
}

// Whether some pixel of `area` of `image` has about `color`.
bool showsColor(const QImage& image, const QRectF& area, const QColor& color) {
    // Clipping keeps the loops inside the picture. An area wholly outside leaves an empty
    // rectangle, the loops do not run and the answer is false.
    const QRect inside = area.toAlignedRect().intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor seen = image.pixelColor(x, y);
            // The channel differences are added up, with room for smoothed edges: 13 off in each
            // channel (39) still counts as the colour, 14 off in each (42) does not.
            if (std::abs(seen.red() - color.red()) + std::abs(seen.green() - color.green()) +
                    std::abs(seen.blue() - color.blue()) <
                40) {
                return true;
            }
        }
    }
    return false;
}

// Where the pictures of a run are kept to be looked at, when asked for.
void keepPicture(QWidget& widget, const std::string& name) {
    // Without the variable nothing is written, so an ordinary run leaves no files behind. The
    // folder is made if it does not exist yet.
    if (const char* folder = std::getenv("QUORVEL_TEST_PICTURES")) {
        fs::create_directories(folder);
        widget.grab().save(QString::fromStdString((fs::path(folder) / (name + ".png")).string()));
    }
}

// The pane draws each tab's rows as they are meant: a flag's heading in its
// severity's colour over its detail in the primary one, no disclosure that
// does nothing, a command's buttons working from its card and from its
// opened box, and the empty network list's sentence under the coverage
// line rather than in it.
TEST_F(AccessCenterScreenTest, TheActivityPanesRowsDrawAndActAsTheyShould) {
    const auto grant = agentGrant("Claude");
    cells.snapshot.grants = std::vector{grant};
    AgentCommandEvent event;
    event.id = *platform::Uuid::parse("00000000-0000-4000-8000-000000000010");
    event.recordedAt = now - 5min;
    event.agentJITGrantID = grant.id;
    event.captureSource = AgentCommandCaptureSource::injectedTree;
    event.executable = "/usr/bin/curl";
    // This event has a program and its arguments instead of a command text, so the line copied
    // below must be put together from the arguments.
    event.arguments = {"curl", "-s", "https://example.com"};
    event.workingDirectory = "/home/dev/project";
    event.exitStatus = 0;
    cells.snapshot.commandEvents = std::vector{event};
    AgentCommandFinding finding;
    finding.id = "warning-1";
    finding.severity = AgentCommandFindingSeverity::warning;
    finding.agentJITGrantID = grant.id;
    finding.evidenceEventIDs = {event.id};
    finding.recordedAt = now - 4min;
    finding.title = "Secret sent over the network";
    // Long enough that it cannot fit on one line of the pane, which lets the test tell wrapping
    // from cutting by the row's height.
    finding.detail = "The command sent the value of an injected secret to a host outside the workspace, "
                     "over a connection the workspace does not list, while the grant was still active.";
    finding.recommendedAction = "Rotate the secret and review the host.";
    cells.snapshot.findings = std::vector{finding};
    cells.snapshot.findingsByGrantID[grant.id] = {finding};
    // A run that was watched and has ended without a connection. Its capture is traced, so the
    // network tab is empty because nothing happened, not because nothing was recorded.
    AgentNetworkActivityRunSnapshot quiet;
    quiet.grantIDs = {grant.id};
    quiet.endedAt = now - 1min;
    quiet.connections = AgentActivityCapture::traced;
    cells.snapshot.networkSnapshots = std::vector{quiet};

    screen->activityRequested(QString::fromStdString(grant.id.uppercaseString()));
    auto* pane = screen->activityPane();
    ASSERT_NE(pane, nullptr);
    // A fixed size, since the wrapping checked below depends on the width.
    pane->resize(760, 620);
    pane->show();
    QCoreApplication::processEvents();
    auto* list = pane->list();
    const auto& theme = KitTheme::current();

    ASSERT_EQ(pane->controller().state().selectedView, AgentActivityView::flags);
    const auto flag = list->geometryOf("flag:0");
    ASSERT_TRUE(flag);
    EXPECT_TRUE(flag->disclosure.isEmpty());
    ASSERT_EQ(flag->details.size(), 3u);
    EXPECT_GT(flag->details[1].height(), flag->details[0].height()) << "the detail wraps, it is not cut";
    EXPECT_EQ(list->cards().cards().front().detailLines.at(1), finding.detail);
    // Taken before the tab changes, because the same list is then filled with other cards and the
    // flag's geometry no longer applies.
    QImage shown = list->viewport()->grab().toImage();
    keepPicture(*pane, "activity-flags");
    EXPECT_TRUE(showsColor(shown, flag->details[0], theme.color(ColorToken::warning)));
    // The heading must lack the primary colour as well as show the warning one; otherwise a
    // heading drawn partly in each would pass.
    EXPECT_FALSE(showsColor(shown, flag->details[0], theme.color(ColorToken::textPrimary)));
    EXPECT_TRUE(showsColor(shown, flag->details[1], theme.color(ColorToken::textPrimary)));

    auto* tabs = pane->findChild<KitSegmentedPicker*>(QStringLiteral("activityTabs"));
    tabs->group()->button(static_cast<int>(AgentActivityView::commands))->click();
    QCoreApplication::processEvents();
    const std::string id = "command:" + event.id.uppercaseString();
    auto command = list->geometryOf(id);
    ASSERT_TRUE(command);
    EXPECT_TRUE(command->disclosure.isEmpty());
    EXPECT_TRUE(command->boxes.empty());
    // The centre of one button, given its line in the card and its place in that line.
    const auto button = [&](const CardGeometry& geometry, std::size_t line, std::size_t index) {
        return geometry.lineActions.at(line).at(index).center().toPoint();
    };
    // Attribution, program, path, source, buttons, the flag.
    ASSERT_EQ(command->lineActions.size(), 6u);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, button(*command, 4, 0));
    QCoreApplication::processEvents();
    command = list->geometryOf(id);
    ASSERT_TRUE(command);
    ASSERT_EQ(command->boxes.size(), 1u) << "the full command opened in its box";
    keepPicture(*pane, "activity-command-expanded");
    // Emptied first, so that text left from before cannot pass for the copied command.
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, button(*command, 5, 0));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("curl -s https://example.com"));
    // The copy button must lie within the box, not just on a line near it.
    EXPECT_TRUE(command->boxes.front().contains(QPointF(button(*command, 5, 0))));

    tabs->group()->button(static_cast<int>(AgentActivityView::network))->click();
    QCoreApplication::processEvents();
    keepPicture(*pane, "activity-network-empty");
    auto* sentence = pane->findChild<QLabel*>(QStringLiteral("emptyText"));
    ASSERT_NE(sentence, nullptr);
    EXPECT_TRUE(sentence->isVisibleTo(pane));
    EXPECT_EQ(sentence->text(), QStringLiteral("No network activity observed"));
    const auto labels = pane->findChildren<QLabel*>();
    // Counts visible labels with the sentence's text. The coverage line must not say the same
    // thing again, so the count has to be exactly one.
    EXPECT_EQ(std::ranges::count_if(labels,
                                    [&](const QLabel* label) {
                                        return label->isVisibleTo(pane) && label->text() == sentence->text();
                                    }),
              1)
        << "said once, not in the coverage line as well";
    EXPECT_EQ(sentence->font(), theme.font(Typography::caption));
}

// A tab an MCP proxy's grant keeps nothing for shows its title with the
// symbol over the reason, each in its own font, and no empty sentence.
TEST_F(AccessCenterScreenTest, ATabTheProxyKeepsNothingForSaysSoOnACard) {
    auto grant = agentGrant("Claude");
    // The session begins with "mcp:" and the context names a proxied server, which together mark
    // this as a proxy's grant, for which files are not collected.
    grant.agentRuntimeContext =
        AgentRuntimeContext("claude-code", "mcp:1a2b3c4d-0000-4000-8000-000000000001", std::nullopt,
                            "proxy:github", "quorvel-mcp", std::nullopt);
    cells.snapshot.grants = std::vector{grant};
    // Built directly on the files tab instead of through the screen. As a local it is destroyed
    // before its parent, so the parent does not delete it a second time.
    AgentActivityPaneSheet pane(screen->model(), grant, AgentActivityView::files, screen.get());
    pane.resize(760, 620);
    pane.show();
    QCoreApplication::processEvents();
    keepPicture(pane, "activity-not-collected");
    auto* title = pane.findChild<QLabel*>(QStringLiteral("notCollectedTitle"));
    auto* text = pane.findChild<QLabel*>(QStringLiteral("notCollectedText"));
    ASSERT_TRUE(title && text);
    ASSERT_TRUE(title->isVisibleTo(&pane));
    EXPECT_EQ(title->text(), QStringLiteral("Files not collected for MCP proxy"));
    EXPECT_EQ(title->font(), KitTheme::current().font(Typography::bodyMedium));
    EXPECT_EQ(text->font(), KitTheme::current().font(Typography::caption));
    EXPECT_TRUE(text->text().startsWith(QStringLiteral("Generic proxy children expose")));
    const auto labels = title->parentWidget()->findChildren<QLabel*>();
    EXPECT_TRUE(std::ranges::any_of(labels, [](const QLabel* label) { return !label->pixmap().isNull(); }))
        << "the title leads with its symbol";
    // The label exists in the pane but must stay hidden, or the reason and an empty sentence would
    // stand together.
    EXPECT_FALSE(pane.findChild<QLabel*>(QStringLiteral("emptyText"))->isVisibleTo(&pane));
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
    // Occurs nowhere in the event's command, so the one card is filtered out and the empty
    // sentence takes its place.
    search->setText(QStringLiteral("zzz"));
    QCoreApplication::processEvents();

    auto* sentence = pane->findChild<QLabel*>(QStringLiteral("emptyText"));
    auto* clear = pane->findChild<QAbstractButton*>(QStringLiteral("clearSearch"));
    ASSERT_NE(sentence, nullptr);
    ASSERT_NE(clear, nullptr);
    ASSERT_TRUE(sentence->isVisibleTo(pane));
    ASSERT_TRUE(clear->isVisibleTo(pane));
    EXPECT_EQ(sentence->text(), QStringLiteral("No activity matches \u201czzz\u201d"));
    // The label may be taller than its text. With the text centred, its lower edge lies at half
    // the sum of both heights: a label 40 high with text 16 high ends its text at 28. Measuring
    // from the label's own edge would miss a gap inside it.
    const QRect text = sentence->fontMetrics().boundingRect(sentence->text());
    const int textBottom = sentence->mapTo(pane, QPoint(0, (sentence->height() + text.height()) / 2)).y();
    const int buttonTop = clear->mapTo(pane, QPoint(0, 0)).y();
    EXPECT_GE(buttonTop, textBottom);
    EXPECT_LE(buttonTop - textBottom, 2 * space::md) << "the button stands far below its sentence";

    clear->click();
    // The button has to empty the field itself, not just the filter behind it, and the list must
    // come back in place of the sentence.
    EXPECT_TRUE(search->text().isEmpty());
    EXPECT_TRUE(pane->list()->isVisibleTo(pane));
}

TEST_F(AccessCenterScreenTest, AnItemNamedOnlyWithUnderscoresStillShowsItsNameInTheInsights) {
    const AgentJITGrantItemReference item{"password", "00000000-0000-4000-8000-000000000101", "___",
                                          std::nullopt};
    // The read refers to the item by id and name, and the item is also among the known vault
    // items, so the insights can name it.
    BridgeAuditRecord read;
    read.command = BridgeRequestType::getPassword;
    read.itemId = item.id;
    read.itemName = item.name;
    read.approvedBy = "jit";
    read.timestamp = now - 1min;
    cells.snapshot.auditRecords = {read};
    cells.snapshot.knownVaultItems = {item};
    // The summary is worked out on request and drawn by render(), so both are called before the
    // row is looked for.
    screen->model().refreshInsightSummary();
    screen->render();
    QCoreApplication::processEvents();
    QAbstractButton* row = nullptr;
    for (auto* button : screen->findChildren<QAbstractButton*>()) {
        // Finding the text proves that the row has the name, not that it is seen. The pixels are
        // checked for that.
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
            // Pixels darker than middle grey, under 128 of 255, count as ink. The check therefore
            // rests on dark text over a light row. Only the upper left quarter is read, to leave
            // out the count on the right and whatever stands below.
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
    // The same entry under another client, already wrapped. One of the two can be protected and
    // the other can have its protection removed.
    MCPClientServerFinding wrapped = entry;
    wrapped.source = MCPClientConfigSource::cursor;
    wrapped.status = MCPClientServerAdmissionStatus::admittedWrapped;
    wrapped.isQuorvelProxyLaunch = true;
    // This test builds its own state and screen, as it needs callbacks that the fixture's model
    // does not have. The fixture's screen stays unused.
    AccessCenterGrantState state;
    state.snapshot.mcpAdmissionFindings = {entry, wrapped};
    std::vector<std::vector<MCPManagementOperationRequest>> asked;
    auto dependencies = testing::inertAccessCenterDependencies(
        state, *defaults, local, *distributed, scheduler, now, InsightCalendar::fixedOffset(0s));
    dependencies.homeDirectory = folder.string();
    // Offers two workspaces with the first one already chosen: the set beside the list holds the
    // paths ticked when the sheet opens.
    dependencies.mcpDeclareCandidates = [this](const std::vector<std::string>&,
                                               const std::vector<std::string>&) {
        return std::pair{std::vector<MCPLocalMCPWorkspaceDeclaration::CandidateWorkspace>{
                             {folder / "shop", "shop", true}, {folder / "site", "site", false}},
                         std::set<std::string>{(folder / "shop").string()}};
    };
    // Keeps the requests and never calls the completion, so what is checked is the handing over
    // and not its outcome.
    dependencies.applyMCPChanges = [&](std::vector<MCPManagementOperationRequest> requests,
                                       std::function<void(bool, std::string)>) {
        asked.push_back(std::move(requests));
    };
    // Answers with a ready plan; the other alternative of the result is a string. Its preview text
    // is what the sheet must show word for word.
    dependencies.prepareMCPUnprotect =
        [](const MCPClientServerFinding& finding) -> std::variant<PendingMCPUnprotect, std::string> {
        MCPLocalMCPClientUnwrap::Plan plan;
        plan.finding = finding;
        plan.workspaceRoot = "/w";
        return PendingMCPUnprotect{plan, "Remove protection for Cursor / docs", 0};
    };
    // Declared after the state and the request log that its callbacks refer to, so it is destroyed
    // before them.
    AccessCenterScreen shown(std::make_unique<AccessCenterViewModel>(std::move(dependencies)), nullptr);
    shown.resize(1000, 900);
    shown.show();
    EXPECT_FALSE(shown.mcpEntryList()->isVisibleTo(&shown)) << "only with the MCP proxy's grants";
    shown.model().setGrantSource(MCPGrantSourceFilter::mcpProxy);
    ASSERT_TRUE(shown.mcpEntryList()->isVisibleTo(&shown));

    // Cards are addressed by the prefix and the entry's id, so the action is started without
    // looking for its button.
    shown.model().performCardAction(std::string(mcpEntryCardPrefix) + entry.id(), "protect");
    QDialog* sheet = shown.mcpDeclareSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Declare and protect docs in Claude"));
    // The boxes have their workspace's full path as object name, which tells apart two folders of
    // the same name.
    auto* shop = sheet->findChild<QAbstractButton*>(QString::fromStdString((folder / "shop").string()));
    auto* site = sheet->findChild<QAbstractButton*>(QString::fromStdString((folder / "site").string()));
    ASSERT_TRUE(shop && site);
    EXPECT_TRUE(shop->isChecked());
    EXPECT_FALSE(site->isChecked());
    // Clicks near the left edge, on the box itself, as the widget may be wider than its box and
    // text.
    QTest::mouseClick(site, Qt::LeftButton, {}, QPoint(8, site->height() / 2));
    EXPECT_TRUE(shown.model().state().selectedMCPDeclareWorkspacePaths.contains((folder / "site").string()));
    QTest::mouseClick(sheet->findChild<QAbstractButton*>(QStringLiteral("confirm")), Qt::LeftButton);
    QCoreApplication::processEvents();
    ASSERT_EQ(asked.size(), 1U);
    // One declaration for each ticked workspace, shop and site, and one request for the protection
    // come in a single call.
    EXPECT_EQ(asked[0].size(), 3U) << "two declarations and the protection";
    EXPECT_EQ(shown.mcpDeclareSheet(), nullptr);

    shown.model().performCardAction(std::string(mcpEntryCardPrefix) + wrapped.id(), "unprotect");
    QDialog* unprotect = shown.mcpUnprotectSheet();
    ASSERT_NE(unprotect, nullptr);
    EXPECT_EQ(unprotect->findChild<QPlainTextEdit*>(QStringLiteral("preview"))->toPlainText(),
              QStringLiteral("Remove protection for Cursor / docs"));
    // Rejecting must also drop the pending plan from the model's state, or the sheet could come
    // back. The log still holds the one call from before.
    unprotect->reject();
    QCoreApplication::processEvents();
    EXPECT_FALSE(shown.model().state().pendingMCPUnprotect);
    EXPECT_EQ(asked.size(), 1U);
}

} // namespace access_center_screen_tests
} // namespace quorvel
