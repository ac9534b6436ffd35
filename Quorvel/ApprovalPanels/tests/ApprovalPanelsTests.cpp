/*
 * Checks the approval windows on Qt's offscreen platform, first the widgets by themselves and then
 * together under a real approver. The single-widget tests build a context panel, presenter or
 * password field, drive it with simulated keys and clicks, and read labels and callbacks back. The
 * last test joins the password field, PAM confirmation, presenter and pending center to
 * DefaultBridgeApprover and refuses five prompts in a row. The tests share one QApplication, which
 * has to exist before a widget is created.
 */
#include "Quorvel/Approval/BridgeApprover.hpp"
#include "Quorvel/Approval/DeviceOwnerConfirmation.hpp"
#include "Quorvel/ApprovalPanels/ApprovalPanels.hpp"

#include "Platform/LocalAuthentication/DeviceOwnerAuthentication.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

// Fontconfig keeps its configuration until the process ends; that is not
// ours to free.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer finds this function by its C name; the rule drops reports of leaks whose stack
    // passes through the named library.
    return "leak:libfontconfig.so\n";
}

namespace quorvel {
namespace {

// Widgets on the offscreen platform: nothing here needs a display.
class ApprovalPanelsTest : public ::testing::Test {
protected:
    // Qt allows one QApplication per process, so an existing one is kept. The platform variable is
    // set first because the constructor reads it, and argc and argv are static because Qt goes on
    // referring to them for as long as the application lives.
    static void SetUpTestSuite() {
        if (QApplication::instance() == nullptr) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
            static int argc = 1;
            static char name[] = "ApprovalPanelsTests";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
    }

    // isVisibleTo asks whether the label would show if the widget were shown, so this works on a
    // panel that was never shown, while a label in a collapsed part still counts as absent. The
    // text must match in full.
    static bool hasLabel(QWidget* widget, const QString& text) {
        for (auto* label : widget->findChildren<QLabel*>()) {
            if (label->text() == text && label->isVisibleTo(widget)) {
                return true;
            }
        }
        return false;
    }

    // Saves what the widget shows under the build folder, for people to look at.
    static void saveShot(QWidget* widget, const std::string& name) {
        const auto folder = std::filesystem::path(QUORVEL_BINARY_DIR) / "screenshots";
        std::filesystem::create_directories(folder);
        // grab() renders the widget into a pixmap whether or not it is on screen.
        widget->grab().save(QString::fromStdString((folder / (name + ".png")).string()));
    }
};

BridgeApprovalPresentationContext unlockContext() {
    auto context = BridgeApprovalPresentationContext::make(BridgeRequestType::unlock,
                                                           "Unlock CLI session for 300 seconds", {});
    // Fixed rows in place of real process details let the tests look for exact label texts.
    context.details = {{"Terminal", "xterm (pid 4242)"},
                       {"Process tree", "xterm › bash › quorvel"},
                       {"Command", "quorvel unlock"}};
    return context;
}

TEST_F(ApprovalPanelsTest, ThePanelShowsTheContextAsPlainText) {
    auto context = unlockContext();
    context.prompt = "Read <b>secret</b>. Then go\u202e.";
    // With the third value absent the line ends in "Root"; the next test puts "work" there and
    // gets "API key · stripe · work".
    context.requestedItems = {{"Password", "github", std::nullopt, std::nullopt}};
    BridgeApprovalContextPanel panel(context);
    EXPECT_TRUE(panel.windowFlags() & Qt::Tool);
    EXPECT_TRUE(panel.windowFlags() & Qt::WindowStaysOnTopHint);
    // Shown without activation, the panel does not take the keyboard focus from the window the
    // user is typing in.
    EXPECT_TRUE(panel.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(hasLabel(&panel, "DIRECT CLI"));
    EXPECT_TRUE(hasLabel(&panel, "Direct CLI Approval"));
    EXPECT_TRUE(hasLabel(&panel, "xterm › bash › quorvel"));
    EXPECT_TRUE(hasLabel(&panel, "Password · github · Root"));
    EXPECT_TRUE(hasLabel(&panel, "Read <b>secret</b>."));
    EXPECT_TRUE(hasLabel(&panel, "Then go\\u202e."));
    EXPECT_TRUE(hasLabel(&panel, "Confirm with your login password"));
    EXPECT_EQ(panel.itemsButton(), nullptr) << "one item is a plain line";
    // Checked on every label because Qt's default, AutoText, guesses at rich text and could render
    // markup that came with a request.
    for (auto* label : panel.findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
}

TEST_F(ApprovalPanelsTest, TwoWantedItemsCollapseBehindAButton) {
    auto context = unlockContext();
    context.requestedItems = {{"Password", "github", std::nullopt, std::nullopt},
                              {"API key", "stripe", "work", std::nullopt}};
    BridgeApprovalContextPanel panel(context);
    panel.show();
    ASSERT_NE(panel.itemsButton(), nullptr);
    EXPECT_TRUE(panel.itemsButton()->text().startsWith("2 items"));
    // The collapsed line names the first item and counts the rest: two items give "github +1".
    EXPECT_TRUE(hasLabel(&panel, "github +1"));
    EXPECT_FALSE(hasLabel(&panel, "API key · stripe · work"));
    // After the click the summary must go and the full lines appear; hasLabel sees the change
    // because it passes over hidden labels.
    QTest::mouseClick(panel.itemsButton(), Qt::LeftButton);
    EXPECT_TRUE(panel.itemsExpanded());
    EXPECT_FALSE(hasLabel(&panel, "github +1"));
    EXPECT_TRUE(hasLabel(&panel, "API key · stripe · work"));
    EXPECT_EQ(panel.itemsButton()->accessibleDescription(), "2 items, expanded");
}

TEST_F(ApprovalPanelsTest, ThePresenterKeepsOnePanelPerRequestAndTellsOfDismissal) {
    QtContextPanelPresenter presenter;
    std::optional<platform::Uuid> dismissed;
    presenter.setDismissHandler([&](const platform::Uuid& id) { dismissed = id; });
    const auto id = platform::Uuid::random();
    presenter.show(unlockContext(), id);
    auto* first = presenter.panel(id);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->width(), BridgeApprovalContextPanel::panelWidth);
    // The same id again replaces the panel, so the count stays 1. The panel is looked up afresh
    // below because the first pointer may no longer be valid.
    presenter.show(unlockContext(), id);
    EXPECT_EQ(presenter.count(), 1u);
    EXPECT_FALSE(dismissed) << "replacing or closing a panel is no dismissal";
    saveShot(presenter.panel(id), "approval-context-panel");
    presenter.close(id);
    // The second close finds no panel under this id and must be harmless.
    presenter.close(id);
    EXPECT_EQ(presenter.count(), 0u);

    presenter.show(unlockContext(), id);
    // Escape is the user's own act, so it must both reach the handler with the request's id and
    // remove the panel.
    QTest::keyClick(presenter.panel(id), Qt::Key_Escape);
    EXPECT_EQ(dismissed, id);
    EXPECT_EQ(presenter.count(), 0u);
}

TEST_F(ApprovalPanelsTest, APairingPanelShowsItsCode) {
    const TerminalPairingApprovalRequest request{
        platform::Uuid::random(), "/home/dev/project", "pts/3", 4242, "quorvel unlock", "7Q2K", {}};
    BridgeApprovalContextPanel panel(BridgeApprovalPresentationContext::terminalPairing(request));
    // The panel is never shown, so it is sized by hand before the pictures are taken.
    panel.adjustSize();
    // Found by name: the panels carry no meta-objects of their own.
    auto* code = dynamic_cast<TerminalPairingCodeView*>(panel.findChild<QWidget*>("pairingCode"));
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->codeLabel()->text(), "7Q2K");
    // The spaces let a screen reader spell the code instead of reading it as a word.
    EXPECT_EQ(code->codeLabel()->accessibleDescription(), "7 Q 2 K");
    EXPECT_TRUE(hasLabel(&panel, "TERMINAL PAIRING"));
    EXPECT_TRUE(hasLabel(&panel, "/dev/pts/3"));
    saveShot(&panel, "pairing-confirmation");
    saveShot(code, "pairing-code-view");
}

TEST_F(ApprovalPanelsTest, ThePasswordFieldSubmitsOrDismisses) {
    QtPasswordField field;
    EXPECT_TRUE(field.canPresent());
    std::optional<std::string> typed;
    int dismissals = 0;
    // Ids 1, 2 and 3 go through three ways for a dialog to end: submitted with Return, dismissed
    // with Escape, and closed by the caller. The first two call back, each through its own
    // function; the third must stay silent.
    field.open(
        1, "Confirm Direct CLI approval.", [&](platform::SecretBytes p) { typed = std::string(p.view()); },
        [&] { ++dismissals; });
    ASSERT_NE(field.dialog(1), nullptr);
    EXPECT_EQ(field.dialog(1)->field()->echoMode(), QLineEdit::Password);
    QTest::keyClicks(field.dialog(1)->field(), "hunter2");
    QTest::keyClick(field.dialog(1)->field(), Qt::Key_Return);
    EXPECT_EQ(typed, std::optional<std::string>("hunter2"));
    // Submitting also drops the dialog, so its id no longer finds one.
    EXPECT_EQ(field.dialog(1), nullptr);

    field.open(
        2, "reason", [&](platform::SecretBytes) { typed = "again"; }, [&] { ++dismissals; });
    QTest::keyClick(field.dialog(2), Qt::Key_Escape);
    EXPECT_EQ(dismissals, 1);

    field.open(
        3, "reason", [&](platform::SecretBytes) { typed = "late"; }, [&] { ++dismissals; });
    field.close(3);
    // Gives a callback queued by close() the chance to run, so that the unchanged count below
    // means something.
    QCoreApplication::processEvents();
    EXPECT_EQ(dismissals, 1) << "closing for the approver reports nothing";
    // Still the first password: neither "again" nor "late" was stored.
    EXPECT_EQ(typed, std::optional<std::string>("hunter2"));
}

// The approver with the real panels, password field and PAM confirmation
// in one process: what the bridge builds, on the offscreen platform. Every
// prompt has to come back after the one before it was refused, however it
// was refused.
TEST_F(ApprovalPanelsTest, EachPromptAfterARefusalShowsItsPanelAndDialogAgain) {
    platform::MainExecutor executor;
    QtPasswordField field;
    platform::DeviceOwnerAuthentication authentication(executor, field, platform::PamPasswordCheck());
    LABiometricAuthenticator biometric(authentication);
    QtContextPanelPresenter presenter;
    // Joins the two windows: dismissing the panel cancels the confirmation under the same id,
    // which is what turns Escape in the panel, or closing it, into a refusal.
    presenter.setDismissHandler([&](const platform::Uuid& id) { biometric.cancel(id); });
    BridgePendingApprovalCenter center;
    ExecutorTimers timers(executor);
    DefaultBridgeApprover approver(
        {executor, biometric, presenter, center, timers, platform::systemClock(), nullptr, {}});
    if (!biometric.canAuthenticate()) {
        GTEST_SKIP() << "PAM does not start for this user";
    }

    // The test is not told the dialog's id, so it searches a small range, 1 to 63, for one that is
    // visible.
    const auto shownDialog = [&]() -> LoginPasswordDialog* {
        for (std::uint64_t id = 1; id < 64; ++id) {
            if (auto* dialog = field.dialog(id); dialog != nullptr && dialog->isVisible()) {
                return dialog;
            }
        }
        return nullptr;
    };
    const auto shownPanel = [&]() -> BridgeApprovalContextPanel* {
        for (auto* widget : QApplication::topLevelWidgets()) {
            if (auto* panel = dynamic_cast<BridgeApprovalContextPanel*>(widget);
                panel != nullptr && panel->isVisible()) {
                return panel;
            }
        }
        return nullptr;
    };
    // Serves the main executor and the widgets until `done` holds.
    const auto until = [&](const std::function<bool()>& done) {
        // Polls every 5 ms for at most 20 seconds, serving executor work and Qt events in turn,
        // since an approval depends on both.
        for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             !done() && std::chrono::steady_clock::now() < deadline;) {
            executor.runPending();
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Asked once more, so a condition met in the last round still counts.
        return done();
    };

    // Each entry names a way to refuse, for the failure trace, and carries it out. The entries
    // that act on the panel ignore the dialog passed in and look the panel up at the moment of
    // refusal.
    const std::vector<std::pair<const char*, std::function<void(LoginPasswordDialog*)>>> refusals = {
        {"Escape in the dialog",
         [](LoginPasswordDialog* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); }},
        {"a wrong password",
         [](LoginPasswordDialog* dialog) {
             QTest::keyClicks(dialog->field(), "not the password");
             QTest::keyClick(dialog->field(), Qt::Key_Return);
         }},
        {"Escape in the panel", [&](LoginPasswordDialog*) { QTest::keyClick(shownPanel(), Qt::Key_Escape); }},
        {"the panel closed", [&](LoginPasswordDialog*) { shownPanel()->close(); }},
        {"the dialog closed", [](LoginPasswordDialog* dialog) { dialog->close(); }},
    };
    for (const auto& [what, refuse] : refusals) {
        SCOPED_TRACE(what);
        DefaultBridgeApprover::Arguments arguments;
        arguments.prompt = "Unlock CLI session for 300 seconds";
        arguments.command = BridgeRequestType::unlock;
        std::optional<RemoteJITApprovalOutcome> outcome;
        approver.approve(std::move(arguments), nullptr, [&](RemoteJITApprovalOutcome o) { outcome = o; });
        ASSERT_TRUE(until([&] { return shownDialog() != nullptr && shownPanel() != nullptr; }))
            << "no panel and dialog";
        // The wait above has seen both windows up, so the refusal has a dialog and a panel to act
        // on.
        refuse(shownDialog());
        ASSERT_TRUE(until([&] { return outcome.has_value(); }));
        EXPECT_EQ(outcome->kind, RemoteJITApprovalOutcome::Kind::denied);
        // The outcome may arrive before the windows are gone, so their closing is waited for. A
        // window left over would also satisfy the next pass's wait for a new prompt.
        EXPECT_TRUE(until([&] { return shownDialog() == nullptr && shownPanel() == nullptr; }))
            << "a window outlives its approval";
        // Approver, authenticator and center must each have let go of the request, so that the
        // next pass begins from an idle state.
        EXPECT_TRUE(approver.activeApprovalPromptIDs().empty());
        EXPECT_EQ(biometric.activeCount(), 0u);
        EXPECT_FALSE(center.pendingApproval().has_value());
    }
}

} // namespace
} // namespace quorvel
