#include "Quorvel/App/AppWorkspaceSetupWizard.hpp"

#include "KeysteadUI/Kit/Widgets/KitServices.hpp"

#include "TestSupport/Workspace/WizardSheetFixtures.hpp"

#include "Quorvel/App/tests/SheetTestSupport.hpp"

#include <QApplication>
#include <QLabel>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quorvel::AppWorkspaceSetupWizardTests_tests {

namespace fs = std::filesystem;

using testing::freshSetupSheetProject;

// The wizard runs the tool off the main thread and takes its result on it.
// The project's folder is gone by then, so the preview fails whether or not
// a tool is installed, and says so in the sheet and in the Workspace
// Center's status line.
TEST(AppWorkspaceSetupWizard, APreviewThatCannotRunIsReportedInTheSheetAndTheCenter) {
    testing::sheetApplication();
    platform::MainExecutor executor;
    QtMainExecutorDriver driver(executor);
    QWidget window;
    window.show();
    const fs::path root = freshSetupSheetProject();
    fs::remove_all(root);
    std::vector<std::optional<std::string>> reported;
    auto wizard = AppWorkspaceSetupWizard::open(
        root, WorkspaceSetupWizardMode::initWorkspace,
        {executor, [] { return std::shared_ptr<const WorkspaceVaultReferenceIndex>(); },
         [] { return std::nullopt; },
         [&](std::optional<std::string> status, bool) { reported.push_back(std::move(status)); }, &window});
    ASSERT_TRUE(wizard->sheet());
    EXPECT_TRUE(wizard->sheet()->message()->text().startsWith("Building preview"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (reported.empty() && std::chrono::steady_clock::now() < deadline) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], "Workspace preview failed.");
    EXPECT_TRUE(wizard->sheet()->message()->text().startsWith("Workspace preview failed\n"))
        << wizard->sheet()->message()->text().toStdString();
    EXPECT_TRUE(wizard->isOpen());
    wizard->sheet()->reject();
    QApplication::processEvents();
    EXPECT_FALSE(wizard->isOpen());
}

// Opened on a freshly converted folder and closed without applying: the
// folder is offered back once the sheet has gone, and not while it is up.
TEST(AppWorkspaceSetupWizard, AConvertedSetupClosedUnappliedOffersTheFolderBack) {
    testing::sheetApplication();
    platform::MainExecutor executor;
    QtMainExecutorDriver driver(executor);
    const fs::path root = freshSetupSheetProject();
    const WorkspaceConversionRevert converted{"Clients/Acme", "Workspaces/Acme"};
    std::vector<WorkspaceConversionRevert> offered;
    auto wizard = AppWorkspaceSetupWizard::openAfterConversion(
        root, converted,
        {executor, [] { return std::shared_ptr<const WorkspaceVaultReferenceIndex>(); },
         [] { return std::nullopt; }, [](std::optional<std::string>, bool) {}, nullptr,
         [&](const WorkspaceConversionRevert& revert) { offered.push_back(revert); }});
    ASSERT_TRUE(wizard->sheet());
    wizard->sheet()->reject();
    EXPECT_FALSE(wizard->isOpen());
    EXPECT_TRUE(offered.empty()) << "asked only once the closing sheet is off the screen";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (offered.empty() && std::chrono::steady_clock::now() < deadline) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(offered, (std::vector<WorkspaceConversionRevert>{converted}));
}

} // namespace quorvel::AppWorkspaceSetupWizardTests_tests
