#include "KeysteadUI/ApprovalPanels/Widgets/ApprovalPanels.hpp"

#include "Platform/LocalAuthentication/DeviceOwnerAuthentication.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"

#include "TestSupport/ApprovalPanels/OffscreenApplication.hpp"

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

namespace quorvel {
namespace {

// Widgets on the offscreen platform: nothing here needs a display.
class ApprovalPanelsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::startOffscreenApplication(); }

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
        widget->grab().save(QString::fromStdString((folder / (name + ".png")).string()));
    }
};

BridgeApprovalPresentationContext unlockContext() {
    auto context = BridgeApprovalPresentationContext::make(BridgeRequestType::unlock,
                                                           "Unlock CLI session for 300 seconds", {});
    context.details = {{"Terminal", "xterm (pid 4242)"},
                       {"Process tree", "xterm › bash › quorvel"},
                       {"Command", "quorvel unlock"}};
    return context;
}

TEST_F(ApprovalPanelsTest, ThePanelShowsTheContextAsPlainText) {
    auto context = unlockContext();
    context.prompt = "Read <b>secret</b>. Then go\u202e.";
    context.requestedItems = {{"Password", "github", std::nullopt, std::nullopt}};
    BridgeApprovalContextPanel panel(context);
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
    EXPECT_EQ(panel.itemsButton(), nullptr) << "one item is a plain line";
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
    EXPECT_TRUE(hasLabel(&panel, "github +1"));
    EXPECT_FALSE(hasLabel(&panel, "API key · stripe · work"));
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
    presenter.show(unlockContext(), id);
    EXPECT_EQ(presenter.count(), 1u);
    EXPECT_FALSE(dismissed) << "replacing or closing a panel is no dismissal";
    saveShot(presenter.panel(id), "approval-context-panel");
    presenter.close(id);
    presenter.close(id);
    EXPECT_EQ(presenter.count(), 0u);

    presenter.show(unlockContext(), id);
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
    field.open(
        1, "Confirm Direct CLI approval.", [&](platform::SecretBytes p) { typed = std::string(p.view()); },
        [&] { ++dismissals; });
    ASSERT_NE(field.dialog(1), nullptr);
    EXPECT_EQ(field.dialog(1)->field()->echoMode(), QLineEdit::Password);
    QTest::keyClicks(field.dialog(1)->field(), "hunter2");
    QTest::keyClick(field.dialog(1)->field(), Qt::Key_Return);
    EXPECT_EQ(typed, std::optional<std::string>("hunter2"));
    EXPECT_EQ(field.dialog(1), nullptr);

    field.open(
        2, "reason", [&](platform::SecretBytes) { typed = "again"; }, [&] { ++dismissals; });
    QTest::keyClick(field.dialog(2), Qt::Key_Escape);
    EXPECT_EQ(dismissals, 1);

    field.open(
        3, "reason", [&](platform::SecretBytes) { typed = "late"; }, [&] { ++dismissals; });
    field.close(3);
    QCoreApplication::processEvents();
    EXPECT_EQ(dismissals, 1) << "closing for the approver reports nothing";
    EXPECT_EQ(typed, std::optional<std::string>("hunter2"));
}

} // namespace
} // namespace quorvel
