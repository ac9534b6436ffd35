/*
 * Refuses an approval in five different ways and checks that the next one starts afresh. The
 * approver, the panels and the password field are the same objects in every round, so a window or
 * entry left behind by one refusal shows up in that round's checks or spoils the next. No event
 * loop runs by itself: the test's one thread serves the executor and Qt's events in turn whenever
 * it waits.
 */
#include "Quorvel/Approval/BridgeApprover.hpp"
#include "Quorvel/Approval/DeviceOwnerConfirmation.hpp"

#include "KeysteadUI/ApprovalPanels/Widgets/ApprovalPanels.hpp"

#include "Platform/LocalAuthentication/DeviceOwnerAuthentication.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"

#include "TestSupport/ApprovalPanels/OffscreenApplication.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

// Widgets on the offscreen platform: nothing here needs a display.
class ApprovalPanelsTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test, because Qt needs an application before any widget
    // is constructed.
    static void SetUpTestSuite() { testing::startOffscreenApplication(); }
};

// The approver with the real panels, password field and PAM confirmation
// in one process: what the bridge builds, on the offscreen platform. Every
// prompt has to come back after the one before it was refused, however it
// was refused.
TEST_F(ApprovalPanelsTest, EachPromptAfterARefusalShowsItsPanelAndDialogAgain) {
    // Each object here refers to some of those above it, so they are destroyed in the reverse
    // order without leaving a reference behind.
    platform::MainExecutor executor;
    QtPasswordField field;
    platform::DeviceOwnerAuthentication authentication(executor, field, platform::PamPasswordCheck());
    LABiometricAuthenticator biometric(authentication);
    QtContextPanelPresenter presenter;
    // Links a dismissed panel to its confirmation, as ApprovalHost does. The two rounds that close
    // the panel rely on it: without the cancel they would get no outcome and time out.
    presenter.setDismissHandler([&](const platform::Uuid& id) { biometric.cancel(id); });
    BridgePendingApprovalCenter center;
    ExecutorTimers timers(executor);
    DefaultBridgeApprover approver(
        {executor, biometric, presenter, center, timers, platform::systemClock(), nullptr, {}});
    if (!biometric.canAuthenticate()) {
        GTEST_SKIP() << "PAM does not start for this user";
    }

    const auto shownDialog = [&]() -> LoginPasswordDialog* {
        // The test is not told which identifier the current prompt received, so it tries 1 to 63
        // and skips those with no dialog or a hidden one.
        for (std::uint64_t id = 1; id < 64; ++id) {
            if (auto* dialog = field.dialog(id); dialog != nullptr && dialog->isVisible()) {
                return dialog;
            }
        }
        return nullptr;
    };
    const auto shownPanel = [&]() -> BridgeApprovalContextPanel* {
        // The list also holds the password dialog and widgets already hidden but not yet deleted,
        // so both the type and the visibility are checked.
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
        // The condition is tested before any waiting, so one that already holds returns at once.
        // Otherwise executor work and Qt events are served every 5 ms for up to 20 seconds, and
        // the final call to done tells success from a timeout.
        for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             !done() && std::chrono::steady_clock::now() < deadline;) {
            executor.runPending();
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    };

    // These run only after both windows are known to be visible, so shownPanel() is not null in
    // the two entries that use it. It is looked up at that moment because each round has a new
    // approval.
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
        // Built anew in every round, since approve takes the arguments by move.
        DefaultBridgeApprover::Arguments arguments;
        arguments.prompt = "Unlock CLI session for 300 seconds";
        arguments.command = BridgeRequestType::unlock;
        // approve only starts the approval; the outcome stays empty until the waits below have
        // served the work that decides it.
        std::optional<RemoteJITApprovalOutcome> outcome;
        approver.approve(std::move(arguments), nullptr, [&](RemoteJITApprovalOutcome o) { outcome = o; });
        ASSERT_TRUE(until([&] { return shownDialog() != nullptr && shownPanel() != nullptr; }))
            << "no panel and dialog";
        refuse(shownDialog());
        ASSERT_TRUE(until([&] { return outcome.has_value(); }));
        EXPECT_EQ(outcome->kind, RemoteJITApprovalOutcome::Kind::denied);
        // The outcome may arrive before the windows have closed, so their closing is waited for
        // and not checked at once.
        EXPECT_TRUE(until([&] { return shownDialog() == nullptr && shownPanel() == nullptr; }))
            << "a window outlives its approval";
        // A refusal has to clear the approver's prompts, the running confirmations and the pending
        // approval alike, or the next round would start with a stale entry.
        EXPECT_TRUE(approver.activeApprovalPromptIDs().empty());
        EXPECT_EQ(biometric.activeCount(), 0u);
        EXPECT_FALSE(center.pendingApproval().has_value());
    }
}

} // namespace
} // namespace quorvel
