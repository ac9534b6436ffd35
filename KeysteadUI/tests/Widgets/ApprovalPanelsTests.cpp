/*
 * Builds the approval widgets for real, without a display, and checks their text, their geometry
 * and their answers to clicks and keys. A request starts as the context from unlockContext or
 * make, is changed by the test, and goes either straight into a BridgeApprovalContextPanel or
 * through QtContextPanelPresenter, which finds its panels again by a UUID. Positions are read only
 * after the panel is sized or pending events are processed, because the layout settles there. The
 * password field is separate: its dialogs are keyed by a number and answer through a submit and a
 * dismiss callback.
 */
#include "KeysteadUI/ApprovalPanels/Widgets/ApprovalPanels.hpp"

#include "Platform/LocalAuthentication/DeviceOwnerAuthentication.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"

#include "TestSupport/ApprovalPanels/OffscreenApplication.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

// Widgets on the offscreen platform: nothing here needs a display.
class ApprovalPanelsTest : public ::testing::Test {
protected:
    // Qt needs a QApplication before the first widget is constructed, so it is started once here,
    // ahead of every test in the suite.
    static void SetUpTestSuite() { testing::startOffscreenApplication(); }

    // Matches the whole text of a label, not a part of it. isVisibleTo asks whether the label
    // would show if the widget did, so this also works on a panel that was never shown, while a
    // label hidden inside a collapsed part counts as absent.
    static bool hasLabel(QWidget* widget, const QString& text) {
        for (auto* label : widget->findChildren<QLabel*>()) {
            // The zero-width spaces that let a long word wrap are not read.
            if (QString(label->text()).remove(QChar(0x200B)) == text && label->isVisibleTo(widget)) {
                return true;
            }
        }
        return false;
    }

    // Saves what the widget shows under the build folder, for people to look at.
    static void saveShot(QWidget* widget, const std::string& name) {
        const auto folder = std::filesystem::path(QUORVEL_BINARY_DIR) / "screenshots";
        // An existing folder is no error here, so several tests can save into it in one run.
        std::filesystem::create_directories(folder);
        widget->grab().save(QString::fromStdString((folder / (name + ".png")).string()));
    }
};

// The common starting point: a test takes its own copy and sets the prompt or the wanted items on
// it. No items are set here, so a panel made from the bare context wants nothing.
BridgeApprovalPresentationContext unlockContext() {
    auto context = BridgeApprovalPresentationContext::make(BridgeRequestType::unlock,
                                                           "Unlock CLI session for 300 seconds", {});
    // The assignment replaces the whole list of details, so the panel shows exactly these three
    // rows whatever make put there.
    context.details = {{"Terminal", "xterm (pid 4242)"},
                       {"Process tree", "xterm › bash › quorvel"},
                       {"Command", "quorvel unlock"}};
    return context;
}

TEST_F(ApprovalPanelsTest, ThePanelShowsTheContextAsPlainText) {
    auto context = unlockContext();
    context.prompt = "Read <b>secret</b>. Then go\u202e.";
    // The third value is where the item lies. Empty, it reads as Root: "Password · github · Root".
    context.requestedItems = {{"Password", "github", std::nullopt, std::nullopt}};
    BridgeApprovalContextPanel panel(context);
    // The panel floats over other windows as a tool window and does not take the keyboard focus
    // from the window in use when it appears.
    EXPECT_TRUE(panel.windowFlags() & Qt::Tool);
    EXPECT_TRUE(panel.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(panel.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(hasLabel(&panel, "DIRECT CLI"));
    EXPECT_TRUE(hasLabel(&panel, "Direct CLI Approval"));
    EXPECT_TRUE(hasLabel(&panel, "xterm › bash › quorvel"));
    EXPECT_TRUE(hasLabel(&panel, "Password · github · Root"));
    EXPECT_TRUE(hasLabel(&panel, "Read <b>secret</b>."));
    EXPECT_TRUE(hasLabel(&panel, "Then go\\u202e."));
    EXPECT_TRUE(hasLabel(&panel, "Confirm with your login password"));
    // The hint is led by the login password's symbol, on its line.
    const auto* hint = panel.findChild<QLabel*>(QStringLiteral("hint"));
    const auto* symbol = panel.findChild<QLabel*>(QStringLiteral("hintSymbol"));
    ASSERT_NE(hint, nullptr);
    ASSERT_NE(symbol, nullptr);
    EXPECT_FALSE(symbol->pixmap().isNull());
    // This panel is never shown, so it is given its size here before the places of its labels are
    // compared.
    panel.adjustSize();
    EXPECT_LT(symbol->geometry().right(), hint->geometry().left());
    const int middle = symbol->geometry().center().y();
    EXPECT_TRUE(middle >= hint->geometry().top() && middle <= hint->geometry().bottom());
    EXPECT_EQ(panel.itemsButton(), nullptr) << "one item is a plain line";
    // QLabel's default format guesses, and would render the <b> of the prompt as bold. The check
    // runs over every label, so a new one that shows request text without setting PlainText fails
    // here.
    for (auto* label : panel.findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
}

// Collapsed, the panel shows a summary line; expanded, one line per item takes its place. The same
// button switches between the two, and its accessible description follows the state.
TEST_F(ApprovalPanelsTest, TwoWantedItemsCollapseBehindAButton) {
    auto context = unlockContext();
    context.requestedItems = {{"Password", "github", std::nullopt, std::nullopt},
                              {"API key", "stripe", "work", std::nullopt}};
    BridgeApprovalContextPanel panel(context);
    panel.show();
    ASSERT_NE(panel.itemsButton(), nullptr);
    EXPECT_TRUE(panel.itemsButton()->text().startsWith("2 items"));
    // The summary names the first item and counts the others: two items give "github" and 2 - 1 =
    // 1, so "+1".
    EXPECT_TRUE(hasLabel(&panel, "github +1"));
    EXPECT_FALSE(hasLabel(&panel, "API key · stripe · work"));
    QTest::mouseClick(panel.itemsButton(), Qt::LeftButton);
    EXPECT_TRUE(panel.itemsExpanded());
    EXPECT_FALSE(hasLabel(&panel, "github +1"));
    EXPECT_TRUE(hasLabel(&panel, "API key · stripe · work"));
    EXPECT_EQ(panel.itemsButton()->accessibleDescription(), "2 items, expanded");
}

// A server's command line, a path or a key name without blanks wraps
// inside the panel instead of running past its edge.
TEST_F(ApprovalPanelsTest, LongCommandsAndPathsWrapInsideThePanel) {
    // There is one blank in the whole command, so wrapping at blanks alone would leave two pieces
    // that are still very long. Breaks inside the words are needed too, and hasLabel strips the
    // zero-width spaces before comparing.
    const std::string command =
        "/home/dev/.local/share/mcp/node_modules/.bin/mcp-server-filesystem-with-a-long-name "
        "--root=/home/dev/projects/customer-portal-monorepo/packages/checkout-service";
    auto context = BridgeApprovalPresentationContext::make(
        BridgeRequestType::agentJITPreflight,
        "Allow Claude Code to start local MCP server files (" + command + ") for workspace checkout-service.",
        {});
    // The long command stands both in the prompt and in a detail row, and the item below has a
    // long name, so each of these parts of the panel has to wrap.
    context.details = {{"Caller", "Claude Code"}, {"Upstream", "files"}, {"Command", command}};
    context.requestedItems = {
        {"API key", "STRIPE_LIVE_SECRET_KEY_FOR_THE_CHECKOUT_SERVICE", "Work/Payments", std::nullopt}};
    QtContextPanelPresenter presenter;
    const auto id = platform::Uuid::random();
    presenter.show(context, id);
    auto& panel = *presenter.panel(id);
    // Label widths and heights are measured below, so the layout must have run first.
    QCoreApplication::processEvents();
    EXPECT_TRUE(hasLabel(&panel, QString::fromStdString(command)));
    for (auto* label : panel.findChildren<QLabel*>()) {
        // Labels sit in nested widgets, so the right edge is mapped into the panel's own
        // coordinates. The edge must leave the 24 pixels of padding free.
        const int right = label->mapTo(&panel, QPoint(label->width(), 0)).x();
        EXPECT_LE(right, panel.width() - 24) << label->text().toStdString();
        // A minimum width above the real width means that a piece of text could not be broken and
        // is cut off at the side, even though the label itself lies inside the panel.
        EXPECT_LE(label->minimumSizeHint().width(), label->width()) << label->text().toStdString();
        // Every wrapped line has its room: none is cut off at the bottom.
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
    }
    presenter.close(id);
}

// A request that says more than the screen holds opens as tall as the
// screen allows, less 32 pixels, and scrolls to the rest: the confirmation
// hint below a long import list can be reached. Expanding the wanted items
// keeps to the screen too.
TEST_F(ApprovalPanelsTest, AContextTallerThanTheScreenScrolls) {
    std::string prompt = "Allow the Quorvel app to import 60 reviewed items into 'Work'.";
    // The first sentence and 60 lines below it make a prompt of 61 lines; the 40 wanted items come
    // on top once they are expanded.
    for (int line = 1; line <= 60; ++line) {
        prompt += "\nItem " + std::to_string(line) + " is imported from .env as an API key.";
    }
    auto context = BridgeApprovalPresentationContext::make(BridgeRequestType::vaultImport, prompt, {});
    for (int item = 1; item <= 40; ++item) {
        context.requestedItems.push_back({"API key", "KEY_" + std::to_string(item), "Work", std::nullopt});
    }
    QtContextPanelPresenter presenter;
    const auto id = platform::Uuid::random();
    presenter.show(context, id);
    auto* panel = presenter.panel(id);
    ASSERT_NE(panel, nullptr);
    QCoreApplication::processEvents();
    const QRect area = panel->screen()->availableGeometry();
    // Guards the test itself: on a screen tall enough for the whole text the panel would not be
    // capped, and the next check would fail for the wrong reason.
    ASSERT_GT(panel->fittingHeight(), area.height()) << "the fixture says more than the screen holds";
    EXPECT_EQ(panel->height(), area.height() - 32);
    EXPECT_GE(panel->geometry().top(), area.top());

    auto* hint = panel->findChild<QLabel*>(QStringLiteral("hint"));
    auto* scroll = panel->findChild<QScrollArea*>();
    ASSERT_NE(hint, nullptr);
    ASSERT_NE(scroll, nullptr);
    // Maps the hint anew on each call, because scrolling moves it inside the panel. contains asks
    // for the whole hint, so one that is cut at the edge does not count as shown.
    const auto shown = [&] {
        const QRect at(hint->mapTo(panel, QPoint(0, 0)), hint->size());
        return panel->rect().contains(at);
    };
    EXPECT_FALSE(shown()) << "the hint lies below the fold";
    // Scrolls only as far as needed to bring the hint into the viewport, as a reader would.
    scroll->ensureWidgetVisible(hint);
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown());
    saveShot(panel, "approval-context-panel-scrolled");

    QTest::mouseClick(panel->itemsButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(panel->itemsExpanded());
    EXPECT_LE(panel->height(), area.height() - 32);
    // The 32 pixels are 16 above and 16 below. With an area 800 tall from 0, a panel at 16 is 768
    // tall and its last row is 783, which is area.bottom(), 799, less 16. A panel that grew
    // downwards on expanding would break this.
    EXPECT_LE(panel->geometry().bottom(), area.bottom() - 16);
    presenter.close(id);
}

// "Wants" keeps a column of its own, 72 wide; what is wanted starts 12 past
// it and reads from the left, unlike the detail values above it.
TEST_F(ApprovalPanelsTest, TheWantsBlockReadsFromItsOwnLabelColumn) {
    // One item is drawn as a plain line and two as a button with a summary. The column has to be
    // the same for both, so the test runs once for each form.
    for (const std::size_t count : {std::size_t{1}, std::size_t{2}}) {
        auto context = unlockContext();
        context.requestedItems = {{"Password", "github", std::nullopt, std::nullopt},
                                  {"API key", "stripe", "work", std::nullopt}};
        // Cuts the list to its first count entries: with 1 only the github password is left.
        context.requestedItems.resize(count);
        BridgeApprovalContextPanel panel(context);
        // No presenter sizes this panel, so it gets the fixed width and the height it asks for by
        // hand.
        panel.resize(BridgeApprovalContextPanel::panelWidth, panel.sizeHint().height());
        panel.show();
        QCoreApplication::processEvents();
        const auto* word = panel.findChild<QLabel*>(QStringLiteral("wants"));
        ASSERT_NE(word, nullptr);
        const auto left = [&](const QWidget* widget) { return widget->mapTo(&panel, QPoint(0, 0)).x(); };
        EXPECT_EQ(left(word), 24) << count;
        EXPECT_EQ(word->width(), 72) << count;
        // Null when there is a single item; the loop below then puts the plain line in its place.
        // If that line is not found either, the ASSERT_NE after the loop stops the test.
        const QWidget* first = panel.itemsButton();
        if (count == 1) {
            for (auto* label : panel.findChildren<QLabel*>()) {
                if (label->text() == "Password · github · Root") {
                    first = label;
                    EXPECT_TRUE(label->alignment() & Qt::AlignLeft);
                }
            }
        }
        ASSERT_NE(first, nullptr);
        // Padding 24, label column 72 and gap 12 put the start at 108.
        EXPECT_EQ(left(first), 24 + 72 + 12) << count;
        if (count == 1) {
            EXPECT_EQ(left(first) + first->width(), panel.width() - 24)
                << "the line takes the remaining width";
        }
    }
}

// The panel is as tall as what it says: 16 between the prompt box and the
// hint, 24 below the hint.
TEST_F(ApprovalPanelsTest, TheHintSitsOneGapBelowThePromptAndOnePaddingAboveTheEdge) {
    auto context = unlockContext();
    context.requestedItems = {{"Password", "github", std::nullopt, std::nullopt},
                              {"API key", "stripe", "work", std::nullopt}};
    QtContextPanelPresenter presenter;
    const auto id = platform::Uuid::random();
    presenter.show(context, id);
    auto* panel = presenter.panel(id);
    ASSERT_NE(panel, nullptr);
    QCoreApplication::processEvents();
    const auto* prompt = panel->findChild<QWidget*>(QStringLiteral("prompt"));
    const auto* hint = panel->findChild<QLabel*>(QStringLiteral("hint"));
    ASSERT_NE(prompt, nullptr);
    ASSERT_NE(hint, nullptr);
    const QRect box(prompt->mapTo(panel, QPoint(0, 0)), prompt->size());
    const QRect line(hint->mapTo(panel, QPoint(0, 0)), hint->size());
    // A label stretched by spare height would still pass the two distance checks with empty space
    // inside it, so its height is tied to its text first.
    EXPECT_EQ(line.height(), hint->heightForWidth(hint->width())) << "the hint is no taller than its text";
    // QRect::bottom() is the last row inside the rectangle, not the row after it, hence the extra
    // 1. A box from 100 with height 50 ends at 149; a hint that starts at 166 gives 166 - 149 - 1
    // = 16.
    EXPECT_EQ(line.top() - box.bottom() - 1, 16);
    EXPECT_EQ(panel->height() - line.bottom() - 1, 24);
    QDir().mkpath(QStringLiteral("/tmp/mendui-shots"));
    panel->grab().save(QStringLiteral("/tmp/mendui-shots/approval-panel-wants.png"));
    presenter.close(id);
}

// The login password is typed beside the panel, which stays readable.
TEST_F(ApprovalPanelsTest, ThePasswordDialogNeverCoversAPanel) {
    const QSize dialog(380, 150);
    // For a dialog of 380 by 150 each case leaves other room. First, 784 pixels are free at the
    // left. Next, only 304 are, but below the panel 600 - 316 = 284 rows remain. Then 600 - 436 =
    // 164 remain, just enough. Last, 600 - 480 = 120 is too little below, so the 180 rows above
    // must serve.
    const struct {
        QRect panels;
        QRect area;
    } cases[] = {
        {QRect(784, 16, 480, 300), QRect(0, 0, 1280, 800)},
        {QRect(304, 16, 480, 300), QRect(0, 0, 800, 600)},
        {QRect(304, 16, 480, 420), QRect(0, 0, 800, 600)},
        {QRect(304, 180, 480, 300), QRect(0, 0, 800, 600)},
    };
    for (const auto& c : cases) {
        // The function gives the top left corner, which together with the size makes the rectangle
        // that is tested. It must miss the panels and also stay wholly on the screen.
        const QRect placed(passwordDialogPosition(dialog, c.panels, c.area), dialog);
        EXPECT_FALSE(placed.intersects(c.panels)) << c.panels.y() << "+" << c.panels.height();
        EXPECT_TRUE(c.area.contains(placed)) << c.panels.y() << "+" << c.panels.height();
    }

    // The same rule with real windows. open is told nothing about the presenter, so the dialog's
    // place has to come from what the field finds out itself.
    QtContextPanelPresenter presenter;
    const auto id = platform::Uuid::random();
    presenter.show(unlockContext(), id);
    QtPasswordField field;
    field.open(
        7, "Confirm Direct CLI approval.", [](platform::SecretBytes) {}, [] {});
    ASSERT_NE(field.dialog(7), nullptr);
    QCoreApplication::processEvents();
    // frameGeometry counts the window frame as well, which geometry() leaves out.
    EXPECT_FALSE(field.dialog(7)->frameGeometry().intersects(presenter.panel(id)->frameGeometry()))
        << "dialog " << field.dialog(7)->x() << "," << field.dialog(7)->y() << " panel "
        << presenter.panel(id)->x();
    field.close(7);
    presenter.close(id);
}

TEST_F(ApprovalPanelsTest, ThePresenterKeepsOnePanelPerRequestAndTellsOfDismissal) {
    QtContextPanelPresenter presenter;
    // Stays empty until the handler runs, so it tells both whether a dismissal was reported and
    // for which request.
    std::optional<platform::Uuid> dismissed;
    presenter.setDismissHandler([&](const platform::Uuid& id) { dismissed = id; });
    const auto id = platform::Uuid::random();
    presenter.show(unlockContext(), id);
    auto* first = presenter.panel(id);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->width(), BridgeApprovalContextPanel::panelWidth);
    // A second show under the same id replaces the panel, so the count stays 1. The pointer first
    // is not used from here on.
    presenter.show(unlockContext(), id);
    EXPECT_EQ(presenter.count(), 1u);
    EXPECT_FALSE(dismissed) << "replacing or closing a panel is no dismissal";
    saveShot(presenter.panel(id), "approval-context-panel");
    presenter.close(id);
    // Closing an id that has no panel any more does nothing.
    presenter.close(id);
    EXPECT_EQ(presenter.count(), 0u);

    presenter.show(unlockContext(), id);
    // Escape is the user's dismissal: the presenter reports the id and takes the panel away
    // itself, without a call to close.
    QTest::keyClick(presenter.panel(id), Qt::Key_Escape);
    EXPECT_EQ(dismissed, id);
    EXPECT_EQ(presenter.count(), 0u);
}

TEST_F(ApprovalPanelsTest, APairingPanelShowsItsCode) {
    const TerminalPairingApprovalRequest request{
        platform::Uuid::random(), "/home/dev/project", "pts/3", 4242, "quorvel unlock", "7Q2K", {}};
    BridgeApprovalContextPanel panel(BridgeApprovalPresentationContext::terminalPairing(request));
    panel.adjustSize();
    // Found by name: the panels carry no meta-objects of their own.
    auto* code = dynamic_cast<TerminalPairingCodeView*>(panel.findChild<QWidget*>("pairingCode"));
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->codeLabel()->text(), "7Q2K");
    // The characters are set apart by blanks so that a screen reader spells the code instead of
    // reading it as a word.
    EXPECT_EQ(code->codeLabel()->accessibleDescription(), "7 Q 2 K");
    EXPECT_TRUE(hasLabel(&panel, "TERMINAL PAIRING"));
    // The request carries the terminal as "pts/3"; the panel puts /dev/ before it.
    EXPECT_TRUE(hasLabel(&panel, "/dev/pts/3"));
    saveShot(&panel, "pairing-confirmation");
    saveShot(code, "pairing-code-view");
}

TEST_F(ApprovalPanelsTest, ThePasswordFieldSubmitsOrDismisses) {
    QtPasswordField field;
    EXPECT_TRUE(field.canPresent());
    std::optional<std::string> typed;
    int dismissals = 0;
    // The secret is passed by value and ends with the callback, so its text is copied into a
    // string while p is still alive.
    field.open(
        1, "Confirm Direct CLI approval.", [&](platform::SecretBytes p) { typed = std::string(p.view()); },
        [&] { ++dismissals; });
    ASSERT_NE(field.dialog(1), nullptr);
    EXPECT_EQ(field.dialog(1)->field()->echoMode(), QLineEdit::Password);
    QTest::keyClicks(field.dialog(1)->field(), "hunter2");
    // Return submits and removes the dialog at once: dialog(1) is null without any events being
    // processed in between.
    QTest::keyClick(field.dialog(1)->field(), Qt::Key_Return);
    EXPECT_EQ(typed, std::optional<std::string>("hunter2"));
    EXPECT_EQ(field.dialog(1), nullptr);

    field.open(
        2, "reason", [&](platform::SecretBytes) { typed = "again"; }, [&] { ++dismissals; });
    QTest::keyClick(field.dialog(2), Qt::Key_Escape);
    EXPECT_EQ(dismissals, 1);

    field.open(
        3, "reason", [&](platform::SecretBytes) { typed = "late"; }, [&] { ++dismissals; });
    // Closing from the code runs neither callback. Events are processed afterwards so that a
    // callback which was merely queued would still be noticed, and typed keeps the value from the
    // first dialog.
    field.close(3);
    QCoreApplication::processEvents();
    EXPECT_EQ(dismissals, 1) << "closing for the approver reports nothing";
    EXPECT_EQ(typed, std::optional<std::string>("hunter2"));
}

// A Return or Escape held down since before the dialog came up repeats into
// it: neither submits nor dismisses; a press made in the dialog does.
TEST_F(ApprovalPanelsTest, AKeyHeldSinceBeforeThePasswordDialogAnswersNothing) {
    QtPasswordField field;
    std::optional<std::string> typed;
    int dismissals = 0;
    field.open(
        1, "Confirm Direct CLI approval.", [&](platform::SecretBytes p) { typed = std::string(p.view()); },
        [&] { ++dismissals; });
    auto* dialog = field.dialog(1);
    ASSERT_NE(dialog, nullptr);
    // Sends one repeat as a press and a release that are both marked as auto-repeat by the
    // constructor's last argument.
    const auto repeat = [](QWidget* to, Qt::Key key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Escape ? "\x1b" : "\r", true);
        QApplication::sendEvent(to, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, key == Qt::Key_Escape ? "\x1b" : "\r",
                          true);
        QApplication::sendEvent(to, &release);
    };
    const auto ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    // Return can act through the field, the dialog or the focused OK button, so every key goes to
    // all three: nine pairs of events, none of which may answer.
    for (QWidget* to : std::initializer_list<QWidget*>{dialog->field(), dialog, ok}) {
        for (const auto key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
            repeat(to, key);
        }
    }
    // A repeat the toolkit did not mark: a release and a press of one time.
    quint64 time = 1000;
    for (const auto key : {Qt::Key_Return, Qt::Key_Escape}) {
        // The release comes before the press and both carry the same timestamp, 1000 for Return
        // and 1040 for Escape. That order and the equal times are the only sign of a repeat here,
        // as the events are not marked.
        for (const auto type : {QEvent::KeyRelease, QEvent::KeyPress}) {
            QKeyEvent unmarked(type, key, Qt::NoModifier, key == Qt::Key_Escape ? "\x1b" : "\r");
            unmarked.setTimestamp(time);
            QApplication::sendEvent(dialog->field(), &unmarked);
        }
        time += 40;
    }
    ASSERT_EQ(field.dialog(1), dialog) << "a held key answered the dialog";
    EXPECT_FALSE(typed);
    EXPECT_EQ(dismissals, 0);
    // Ignoring repeats must not deafen the dialog: a fresh Return after all of them still submits.
    QTest::keyClicks(dialog->field(), "hunter2");
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    EXPECT_EQ(typed, std::optional<std::string>("hunter2"));
}

} // namespace
} // namespace quorvel
