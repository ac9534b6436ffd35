#include "KeysteadUI/Kit/Widgets/CardListView.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"

#include "WidgetTestSupport.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QToolTip>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

CardDescription card(std::string id, std::string title, bool withDetail) {
    CardDescription described;
    described.id = id;
    described.symbol = "key.fill";
    described.title = std::move(title);
    described.subtitle = "Claude Code · 2 grants";
    described.badges = {{"Active", ColorToken::success}};
    if (withDetail) {
        described.detailLines = {"Reads: GitHub, Stripe", "Expires in 3 days"};
    }
    described.actions = {{"revoke", "Revoke", true}, {"open", "Open", false}};
    return described;
}

class CardListViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::widgetApplication(); }

    void SetUp() override {
        KitTheme::current().setAppearance(Appearance::light);
        view.resize(480, 400);
        view.setCards({card("a", "Claude Code", true), card("b", "Cursor", false)});
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }

    void click(const QPointF& point) {
        QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, point.toPoint());
    }

    CardGeometry geometry(const std::string& id) { return *view.geometryOf(id); }

    CardListView view;
};

// The card's parts lie inside it, in their order, and the painting puts
// the card's surface and text where the geometry says.
TEST_F(CardListViewTest, PaintsEveryPartWhereItsGeometryLies) {
    const auto first = geometry("a");
    const auto second = geometry("b");
    EXPECT_LT(first.card.bottom(), second.card.top());
    EXPECT_TRUE(first.card.contains(first.title));
    EXPECT_TRUE(first.card.contains(first.symbol));
    ASSERT_EQ(first.badges.size(), 1u);
    EXPECT_LT(first.title.left(), first.badges[0].left());
    ASSERT_EQ(first.actions.size(), 2u);
    EXPECT_LT(first.actions[0].right(), first.actions[1].left());
    EXPECT_TRUE(first.details.empty()) << "a closed card shows no detail";
    EXPECT_FALSE(first.disclosure.isEmpty());
    EXPECT_TRUE(second.disclosure.isEmpty()) << "a card without detail has no disclosure";

    // The delegate's painting of the first card alone, on a clear picture.
    QImage picture(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    {
        QPainter painter(&picture);
        paintCard(painter, first, card("a", "Claude Code", true), view.viewState().state("a"));
    }
    const auto painted = [&](const QRectF& rect) {
        for (int y = static_cast<int>(rect.top()); y < static_cast<int>(rect.bottom()); ++y) {
            for (int x = static_cast<int>(rect.left()); x < static_cast<int>(rect.right()); ++x) {
                if (qAlpha(picture.pixel(x, y)) != 0) {
                    return true;
                }
            }
        }
        return false;
    };
    EXPECT_TRUE(painted(first.title));
    EXPECT_TRUE(painted(first.actions[0]));
    EXPECT_TRUE(painted(first.symbol));
    EXPECT_TRUE(painted(first.badges[0]));
    EXPECT_FALSE(painted(second.card)) << "a card paints inside its own rectangle only";
}

// A detail line that is a link is pressed where its text is, as a button,
// and tells its help; past its text the line is the card's body.
// A short title beside long badges keeps its whole width: the badges
// shorten instead, in their order, and never cover it; a row with room
// leaves them whole.
TEST_F(CardListViewTest, LongBadgesLeaveAShortTitleReadable) {
    CardDescription command = card("cat", "cat .env", false);
    command.badges = {{"Exit 0", ColorToken::success},
                      {"Review: Possible environment exposure", ColorToken::warning},
                      {"Review: Sensitive file activity in the project folder", ColorToken::warning}};
    const auto titleFont = KitTheme::current().font(Typography::rowTitle);
    const double titleWidth = QFontMetricsF(titleFont).horizontalAdvance(QStringLiteral("cat .env"));
    for (const double width : {420.0, 560.0, 900.0}) {
        const auto laid = cardGeometry(QRectF(0, 0, width, 120), command, CardViewState{});
        EXPECT_GE(laid.title.width() + 0.5, titleWidth) << width;
        ASSERT_EQ(laid.badges.size(), 3u);
        EXPECT_LE(laid.title.right(), laid.badges.front().left()) << width;
        for (std::size_t index = 1; index < laid.badges.size(); ++index) {
            EXPECT_LE(laid.badges[index - 1].right(), laid.badges[index].left()) << width;
        }
    }
    const auto roomy = cardGeometry(QRectF(0, 0, 1400, 120), command, CardViewState{});
    const auto badgeFont = KitTheme::current().font(Typography::badge);
    EXPECT_GE(roomy.badges.back().width(),
              QFontMetricsF(badgeFont).horizontalAdvance(QString::fromStdString(command.badges.back().text)));
}

// A banner stands under the header whether the card is open or not, makes
// the card that much taller, and its xmark is its dismiss action.
TEST_F(CardListViewTest, ABannerStandsUnderTheHeaderAndItsXmarkDismisses) {
    auto plain = card("a", "app", true);
    auto bannered = plain;
    bannered.banners = {{"Link failed.", "exclamationmark.triangle.fill", ColorToken::destructive, "dismiss",
                         "Dismiss", "Dismiss error"}};
    for (const bool expanded : {false, true}) {
        CardViewState state;
        state.isExpanded = expanded;
        EXPECT_GT(cardHeight(bannered, state), cardHeight(plain, state)) << expanded;
        const auto laid = cardGeometry(QRectF(0, 0, 600, cardHeight(bannered, state)), bannered, state);
        ASSERT_EQ(laid.banners.size(), 1u);
        EXPECT_GE(laid.banners[0].top(), laid.subtitle.bottom()) << expanded;
        if (!laid.details.empty()) {
            EXPECT_LE(laid.banners[0].bottom(), laid.details.front().top());
        }
        EXPECT_EQ(cardHitTest(laid, bannered, laid.bannerDismissals[0].center()),
                  (CardHit{CardHit::Kind::action, "dismiss"}));
        EXPECT_NE(cardHitTest(laid, bannered, laid.banners[0].topLeft() + QPointF(4, 4)).kind,
                  CardHit::Kind::action)
            << "the message itself is no button";
    }
    view.setCards({bannered});
    QApplication::processEvents();
    view.grab().save(QString::fromStdString(testing::picturePath("card-list-banner.png").string()));

    // A hint's own button stands on its line, right after its text.
    auto hinted = plain;
    CardBanner hint{"Next: run it", "", ColorToken::textSecondary};
    hint.action = CardAction{"copy", "Copy command", false, "run --it"};
    hint.action->symbol = "doc.on.doc";
    hint.action->borderless = true;
    hinted.banners = {hint};
    const auto laid = cardGeometry(QRectF(0, 0, 600, cardHeight(hinted, {})), hinted, {});
    ASSERT_EQ(laid.bannerActions.size(), 1u);
    const QRectF button = laid.bannerActions[0];
    ASSERT_FALSE(button.isEmpty());
    EXPECT_GE(button.top(), laid.banners[0].top());
    EXPECT_LE(button.bottom(), laid.banners[0].bottom() + 0.5);
    const QFontMetricsF caption(KitTheme::current().font(Typography::caption));
    EXPECT_NEAR(button.left(),
                laid.banners[0].left() + caption.horizontalAdvance(QStringLiteral("Next: run it")) + 8, 1.5);
    EXPECT_EQ(cardHitTest(laid, hinted, button.center()), (CardHit{CardHit::Kind::action, "copy"}));
}

// Actions of the header stand at the end of the title's row, open or
// closed, and only the others make a foot; a switch is pressed as its action.
TEST_F(CardListViewTest, HeaderActionsStayInTheHeaderRow) {
    auto described = card("a", "app", true);
    described.actions = {{"open", "Open"}, {"more", "More actions"}, {"guard", "Auto-guard new tabs"}};
    described.actions[0].inHeader = true;
    described.actions[1].inHeader = true;
    described.actions[1].symbol = "ellipsis";
    described.actions[1].iconOnly = true;
    described.actions[2].switchOn = false;
    described.actions[2].symbol = "terminal";
    auto headerOnly = described;
    headerOnly.actions.pop_back();
    for (const bool expanded : {false, true}) {
        CardViewState state;
        state.isExpanded = expanded;
        const auto laid = cardGeometry(QRectF(0, 0, 700, cardHeight(described, state)), described, state);
        for (std::size_t index = 0; index < 2; ++index) {
            EXPECT_GT(laid.actions[index].bottom(), laid.title.top()) << expanded;
            EXPECT_LT(laid.actions[index].top(), laid.title.bottom()) << expanded;
            EXPECT_GE(laid.actions[index].left(), laid.title.right()) << expanded;
        }
        EXPECT_LT(laid.actions[1].width(), laid.actions[0].width() + 10) << "the ellipsis alone";
        EXPECT_GT(laid.actions[2].top(), laid.subtitle.bottom()) << "the switch stands in the foot";
        EXPECT_EQ(cardHitTest(laid, described, laid.actions[2].center()),
                  (CardHit{CardHit::Kind::action, "guard"}));
        EXPECT_LT(cardHeight(headerOnly, state), cardHeight(described, state))
            << "no foot without its actions";
    }
    // Led by its actions row, an open card has the switch over its details.
    described.actionsLeadDetails = true;
    CardViewState open;
    open.isExpanded = true;
    const auto led = cardGeometry(QRectF(0, 0, 700, cardHeight(described, open)), described, open);
    ASSERT_FALSE(led.details.empty());
    EXPECT_LE(led.actions[2].bottom(), led.details.front().top());
    EXPECT_LE(led.details.back().bottom(), led.card.bottom());
}

TEST_F(CardListViewTest, ALinkedDetailLineActsWhereItsTextLies) {
    auto linked = card("a", "Claude Code", true);
    linked.detailLinks = {{1, "show-in-vault:7", "Show in Vault"}};
    view.setCards({linked, card("b", "Cursor", false)});
    view.setExpanded("a", true);
    const auto shown = geometry("a");
    ASSERT_EQ(shown.details.size(), 2u);
    const QPointF onText(shown.details[1].left() + 4, shown.details[1].center().y());
    EXPECT_EQ(cardHitTest(shown, linked, onText), (CardHit{CardHit::Kind::action, "show-in-vault:7"}));
    EXPECT_EQ(cardHitTest(shown, linked, QPointF(shown.details[1].right() - 2, onText.y())).kind,
              CardHit::Kind::card)
        << "past the text";
    EXPECT_EQ(cardHitTest(shown, linked, QPointF(onText.x(), shown.details[0].center().y())).kind,
              CardHit::Kind::card)
        << "a line that is no link";

    std::vector<std::pair<std::string, std::string>> actions;
    view.onAction = [&](const std::string& id, const std::string& action) {
        actions.emplace_back(id, action);
    };
    click(onText);
    EXPECT_EQ(actions, (std::vector<std::pair<std::string, std::string>>{{"a", "show-in-vault:7"}}));
}

// A fold starts closed with its summary line; a click on its toggle's text
// opens it (the item lines in place of the summary, the card taller, the
// fold's value read out), a click on the rest of the line does not, and a
// rebuild keeps it open.
TEST_F(CardListViewTest, AFoldOpensAndClosesFromItsToggleAndKeepsItsState) {
    auto folded = card("a", "Claude Code", true);
    folded.detailLines = {
        "Scope: 2 items",           "Wants: 2 items", "  GitHub +1", "  Password · GitHub · Work",
        "  Note · Recovery · Root", "Source: You"};
    folded.detailFolds = {{.id = "wants",
                           .line = 1,
                           .collapsedLines = 1,
                           .expandedLines = 2,
                           .accessibilityLabel = "Wants",
                           .collapsedValue = "2 items, GitHub +1",
                           .expandedValue = "2 items, expanded"}};
    folded.detailLinks = {{3, "show-in-vault:7", "Show in Vault"}};
    view.setCards({folded, card("b", "Cursor", false)});
    view.setExpanded("a", true);
    const auto description = [&] {
        return view.model()->index(0, 0).data(Qt::AccessibleDescriptionRole).toString().toStdString();
    };
    auto closed = geometry("a");
    ASSERT_EQ(closed.details.size(), 6u);
    for (const std::size_t hidden : {3u, 4u}) {
        EXPECT_TRUE(closed.details[hidden].isEmpty()) << hidden;
    }
    EXPECT_FALSE(closed.details[2].isEmpty());
    EXPECT_DOUBLE_EQ(closed.details[5].top(), closed.details[2].bottom()) << "no gap where lines fold away";
    EXPECT_TRUE(description().ends_with(". Wants, 2 items, GitHub +1")) << description();
    const QPointF toggle(closed.details[1].left() + 4, closed.details[1].center().y());
    EXPECT_EQ(cardHitTest(closed, folded, toggle), (CardHit{CardHit::Kind::fold, "wants"}));

    click(QPointF(closed.details[1].right() - 2, toggle.y()));
    EXPECT_TRUE(view.viewState().state("a").openFolds.empty()) << "past the toggle";
    click(toggle);
    EXPECT_EQ(view.viewState().state("a").openFolds, std::set<std::string>{"wants"});
    const auto open = geometry("a");
    EXPECT_TRUE(open.details[2].isEmpty()) << "the summary goes";
    EXPECT_FALSE(open.details[3].isEmpty());
    EXPECT_FALSE(open.details[4].isEmpty());
    EXPECT_GT(open.card.height(), closed.card.height());
    EXPECT_TRUE(description().ends_with(". Wants, 2 items, expanded")) << description();
    EXPECT_EQ(cardHitTest(open, folded, QPointF(open.details[3].left() + 4, open.details[3].center().y())),
              (CardHit{CardHit::Kind::action, "show-in-vault:7"}));
    EXPECT_TRUE(view.viewState().state("a").isExpanded) << "the fold is not the card's disclosure";

    view.setCards({card("b", "Cursor", false), folded});
    EXPECT_EQ(view.viewState().state("a").openFolds, std::set<std::string>{"wants"});
    click(QPointF(geometry("a").details[1].left() + 4, geometry("a").details[1].center().y()));
    EXPECT_TRUE(view.viewState().state("a").openFolds.empty());
}

// A detail label with a help text shows it, as plain text, while the
// pointer rests on the label; its value and other labels show none.
TEST_F(CardListViewTest, ADetailLabelsHelpShowsOverTheLabelAlone) {
    auto helped = card("a", "Claude Code", true);
    helped.detailLines = {"Scope: 2 items", "Call: <b>tool</b>"};
    helped.detailHelps = {{0, "Scope:", "Which <vault> items this access covers."}};
    view.setCards({helped, card("b", "Cursor", false)});
    view.setExpanded("a", true);
    const auto shown = geometry("a");
    const QPointF onLabel(shown.details[0].left() + 4, shown.details[0].center().y());
    EXPECT_EQ(cardHelpAt(shown, helped, onLabel), "Which <vault> items this access covers.");
    EXPECT_EQ(cardHelpAt(shown, helped, QPointF(shown.details[0].right() - 2, onLabel.y())), std::nullopt)
        << "over the value";
    EXPECT_EQ(cardHelpAt(shown, helped, QPointF(onLabel.x(), shown.details[1].center().y())), std::nullopt);

    QHelpEvent event(QEvent::ToolTip, onLabel.toPoint(), view.viewport()->mapToGlobal(onLabel.toPoint()));
    QApplication::sendEvent(view.viewport(), &event);
    ASSERT_TRUE(testing::waitUntil([] { return QToolTip::isVisible(); }));
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Which &lt;vault&gt; items this access covers."));
}

// Every point falls on the part under it: an action, the disclosure, the
// card's body or nothing.
TEST_F(CardListViewTest, HitTestsTheActionsTheDisclosureAndTheBody) {
    const auto first = geometry("a");
    const auto described = card("a", "Claude Code", true);
    EXPECT_EQ(cardHitTest(first, described, first.actions[0].center()),
              (CardHit{CardHit::Kind::action, "revoke"}));
    EXPECT_EQ(cardHitTest(first, described, first.actions[1].center()),
              (CardHit{CardHit::Kind::action, "open"}));
    EXPECT_EQ(cardHitTest(first, described, first.disclosure.center()).kind, CardHit::Kind::disclosure);
    EXPECT_EQ(cardHitTest(first, described, first.title.center()).kind, CardHit::Kind::card);
    EXPECT_EQ(cardHitTest(first, described, QPointF(first.card.left(), first.card.top() - 2)).kind,
              CardHit::Kind::none);

    std::vector<std::pair<std::string, std::string>> actions;
    std::vector<std::string> activated;
    view.onAction = [&](const std::string& id, const std::string& action) {
        actions.emplace_back(id, action);
    };
    view.onActivate = [&](const std::string& id) { activated.push_back(id); };
    click(geometry("b").actions[1].center());
    click(geometry("a").title.center());
    EXPECT_EQ(actions, (std::vector<std::pair<std::string, std::string>>{{"b", "open"}}));
    EXPECT_EQ(activated, std::vector<std::string>{"a"});
}

// A card of styled lines: no disclosure, its lines always shown; a line
// that wraps makes the card taller as the list narrows and never runs out
// of it; each line's buttons act where they are drawn; a card that is a
// link tells its action from a click anywhere on it.
TEST_F(CardListViewTest, StyledLinesWrapToTheListsWidthAndTheirButtonsAct) {
    CardDescription styled;
    styled.id = "s";
    styled.showsHeader = false;
    styled.detailsAlwaysShown = true;
    CardLineStyle heading;
    heading.font = Typography::caption2Bold;
    heading.color = ColorToken::brand;
    heading.symbol = "flag";
    heading.trailing = "Jan 3, 2027 at 5:21 PM";
    CardAction copy{"copy", "Copy"};
    copy.symbol = "doc.on.doc";
    copy.borderless = true;
    heading.actions = {copy};
    CardLineStyle detail;
    detail.color = ColorToken::textPrimary;
    detail.maxLines = 0;
    detail.spacingAbove = 8;
    styled.detailLines = {
        "Review: Mediated tool risk observed",
        std::string(30, ' ').insert(0, "The agent read a key file and then sent data to a host "
                                       "that is not on the allowed list of this workspace.")};
    styled.lineStyles = {heading, detail};
    CardDescription link = card("l", "Access approved", false);
    link.actions.clear();
    link.activationAction = "open:commands";
    view.setCards({styled, link});

    const auto wide = geometry("s");
    EXPECT_TRUE(wide.disclosure.isEmpty());
    ASSERT_EQ(wide.details.size(), 2u);
    for (const auto& line : wide.details) {
        EXPECT_TRUE(wide.card.contains(line)) << "a line inside its card";
    }
    EXPECT_EQ(cardHitTest(wide, styled, QPointF(wide.card.right() - 24, wide.details[1].center().y())).kind,
              CardHit::Kind::card)
        << "where a disclosure would stand";
    ASSERT_EQ(wide.lineActions.at(0).size(), 1u);
    const double wideHeight = wide.card.height();
    view.resize(260, 400);
    QApplication::processEvents();
    const auto narrow = geometry("s");
    EXPECT_GT(narrow.card.height(), wideHeight) << "the detail takes more rows";
    EXPECT_TRUE(narrow.card.contains(narrow.details[1]));
    EXPECT_NEAR(narrow.card.height(), cardHeight(styled, {}, view.viewport()->width()) - 8, 1);

    std::vector<std::pair<std::string, std::string>> actions;
    std::vector<std::string> activated;
    view.onAction = [&](const std::string& id, const std::string& action) {
        actions.emplace_back(id, action);
    };
    view.onActivate = [&](const std::string& id) { activated.push_back(id); };
    click(narrow.lineActions[0][0].center());
    click(geometry("l").title.center());
    EXPECT_EQ(actions,
              (std::vector<std::pair<std::string, std::string>>{{"s", "copy"}, {"l", "open:commands"}}));
    EXPECT_TRUE(activated.empty());
}

// A program and its arguments wrap together over the rows they are given
// and no more.
TEST_F(CardListViewTest, AProgramAndItsArgumentsWrapOverTheirRows) {
    CardDescription command;
    command.id = "c";
    command.showsHeader = false;
    command.detailsAlwaysShown = true;
    CardLineStyle line;
    line.font = Typography::monoBody.weighted(FontWeight::semibold);
    line.tail = std::string(200, 'x');
    line.tailFont = Typography::monoBody;
    line.maxLines = 2;
    command.detailLines = {"curl"};
    command.lineStyles = {line};
    const double row = QFontMetricsF(KitTheme::current().font(line.font)).height();
    const auto height = [&](double width) {
        return cardHeight(command, {}, width) - cardHeight(command, {}, 1e6);
    };
    EXPECT_NEAR(height(400), row, 0.5) << "two rows where one was";
    command.lineStyles[0].maxLines = 0;
    EXPECT_GT(height(400), 2 * row) << "open, as many as it needs";
}

// A foot too narrow for its buttons side by side stacks them, each on a
// row of its own from the start, and the card grows to hold them.
TEST_F(CardListViewTest, AFootTooNarrowForItsButtonsStacksThem) {
    auto wide = card("a", "Claude Code", false);
    wide.actions = {
        {.id = "activity", .title = "Activity", .leading = true, .symbol = "list.bullet.rectangle"},
        {.id = "renew", .title = "Renew admission", .symbol = "arrow.clockwise"},
        {.id = "revoke", .title = "Revoke", .destructive = true, .symbol = "xmark.circle"}};
    view.setCards({wide});
    auto shown = geometry("a");
    ASSERT_EQ(shown.actions.size(), 3u);
    EXPECT_DOUBLE_EQ(shown.actions[0].top(), shown.actions[2].top()) << "side by side while they fit";
    const double sideBySide = shown.card.height();

    view.resize(200, 400);
    QApplication::processEvents();
    shown = geometry("a");
    ASSERT_EQ(shown.actions.size(), 3u);
    for (std::size_t index = 0; index < 3; ++index) {
        EXPECT_TRUE(shown.card.contains(shown.actions[index])) << index;
        EXPECT_DOUBLE_EQ(shown.actions[index].left(), shown.actions[0].left());
        if (index > 0) {
            EXPECT_GT(shown.actions[index].top(), shown.actions[index - 1].bottom());
        }
    }
    EXPECT_GT(shown.card.height(), sideBySide);
    EXPECT_EQ(cardHitTest(shown, wide, shown.actions[2].center()),
              (CardHit{CardHit::Kind::action, "revoke"}));
}

// Header actions stay on the title's row while the foot's own buttons,
// too wide side by side, stack; a foot that leads the open section stacks
// over the details, and the card is tall enough for all of it.
TEST_F(CardListViewTest, AStackedFootLeavesHeaderActionsInTheHeader) {
    auto described = card("a", "app", true);
    described.actions = {
        {.id = "more", .title = "More actions", .symbol = "ellipsis"},
        {.id = "guard", .title = "Auto-guard new tabs", .leading = true, .symbol = "terminal"},
        {.id = "project", .title = "Project details"},
        {.id = "step", .title = "Add secret bindings"}};
    described.actions[0].inHeader = true;
    described.actions[0].iconOnly = true;
    described.actions[1].switchOn = true;
    described.actionsLeadDetails = true;
    CardViewState open;
    open.isExpanded = true;
    constexpr double width = 300;
    const auto laid = cardGeometry(QRectF(0, 0, width, cardHeight(described, open, width)), described, open);
    ASSERT_EQ(laid.actions.size(), 4u);
    ASSERT_FALSE(laid.details.empty());
    EXPECT_LT(laid.actions[0].top(), laid.title.bottom()) << "the ellipsis stays in the header";
    EXPECT_GT(laid.actions[1].width(), laid.actions[0].width()) << "the switch keeps its label";
    for (std::size_t index = 1; index < 4; ++index) {
        EXPECT_DOUBLE_EQ(laid.actions[index].left(), laid.actions[1].left()) << index;
        EXPECT_GE(laid.actions[index].top(), laid.subtitle.bottom()) << index;
        EXPECT_LE(laid.actions[index].bottom(), laid.details.front().top()) << index;
        if (index > 1) {
            EXPECT_GT(laid.actions[index].top(), laid.actions[index - 1].bottom()) << index;
        }
    }
    EXPECT_LE(laid.details.back().bottom(), laid.card.bottom());
    EXPECT_EQ(cardHitTest(laid, described, laid.actions[1].center()),
              (CardHit{CardHit::Kind::action, "guard"}));
    EXPECT_EQ(cardHitTest(laid, described, laid.actions[0].center()),
              (CardHit{CardHit::Kind::action, "more"}));
}

// A card's preview shows as plain text once the pointer rests on it, and
// goes as the pointer leaves; a card without one shows none.
TEST_F(CardListViewTest, APreviewShowsAsPlainTextWhileThePointerRestsOnItsCard) {
    auto previewed = card("a", "Claude Code", true);
    previewed.preview = "Agent: <b>codex</b>\nStatus: Exit 0";
    view.setCards({previewed, card("b", "Cursor", false)});
    QTest::mouseMove(view.viewport(), geometry("b").title.center().toPoint());
    QTest::mouseMove(view.viewport(), geometry("a").title.center().toPoint());
    ASSERT_TRUE(testing::waitUntil([] { return QToolTip::isVisible(); }));
    EXPECT_EQ(QToolTip::text(), QStringLiteral("<qt>Agent: &lt;b&gt;codex&lt;/b&gt;<br>Status: Exit 0</qt>"));

    QTest::mouseMove(view.viewport(), geometry("b").title.center().toPoint());
    EXPECT_TRUE(testing::waitUntil([] { return !QToolTip::isVisible(); }));
}

// The disclosure opens the card (taller, its detail shown), and the state
// stays with the card's id when the list is rebuilt in another order; a
// card that goes forgets it.
TEST_F(CardListViewTest, KeepsEachCardsStateByItsIdAcrossRebuilds) {
    const double closed = geometry("a").card.height();
    click(geometry("a").disclosure.center());
    ASSERT_TRUE(view.viewState().state("a").isExpanded);
    EXPECT_GT(geometry("a").card.height(), closed);
    EXPECT_EQ(geometry("a").details.size(), 2u);

    view.setCards({card("b", "Cursor", false), card("a", "Claude Code", true)});
    EXPECT_TRUE(view.viewState().state("a").isExpanded);
    EXPECT_LT(geometry("b").card.top(), geometry("a").card.top());
    EXPECT_FALSE(view.viewState().state("b").isExpanded);

    view.setCards({card("b", "Cursor", false)});
    view.setCards({card("b", "Cursor", false), card("a", "Claude Code", true)});
    EXPECT_FALSE(view.viewState().state("a").isExpanded);
}

} // namespace
} // namespace quorvel
