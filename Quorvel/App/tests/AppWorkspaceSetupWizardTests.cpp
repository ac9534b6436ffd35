#include "Quorvel/App/AppWorkspaceSetupWizard.hpp"

#include "KeysteadUI/Kit/Widgets/KitServices.hpp"

#include "TestSupport/Workspace/WizardSheetFixtures.hpp"

#include "Quorvel/App/tests/SheetTestSupport.hpp"

#include "Platform/Files/Paths.hpp"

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

// The vault changed while the review is open: an item the plan would
// create is now in the workspace's folder, so the refresh's new index turns
// the row into a skip; an index equal to the one held changes nothing.
TEST(AppWorkspaceSetupWizard, AVaultThatChangedUnderTheReviewWeighsItsActionsAgain) {
    testing::sheetApplication();
    platform::MainExecutor executor;
    QtMainExecutorDriver driver(executor);
    const fs::path root = freshSetupSheetProject();
    // The app finds the tool in the user's ~/.local/bin.
    const auto tool = platform::paths::homeDirectory() / ".local/bin/quorvel";
    fs::create_directories(tool.parent_path());
    fs::remove(tool);
    fs::create_symlink(QUORVEL_TOOL, tool);
    auto wizard = AppWorkspaceSetupWizard::open(
        root, WorkspaceSetupWizardMode::initWorkspace,
        {executor, [] { return std::make_shared<const WorkspaceVaultReferenceIndex>(); },
         [] { return std::nullopt; }, [](std::optional<std::string>, bool) {}, nullptr});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(wizard->state() && wizard->state()->plan) && std::chrono::steady_clock::now() < deadline) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(wizard->state() && wizard->state()->plan) << "the tool's preview never came";
    const auto secret = [&]() -> const WorkspaceSetupPlanSecret* {
        for (const auto& file : wizard->state()->plan->envFiles) {
            for (const auto& item : file.reviewItems) {
                if (file.relativePath == ".env" && item.key == "DATABASE_PASSWORD") {
                    return &item;
                }
            }
        }
        return nullptr;
    };
    ASSERT_NE(secret(), nullptr);
    EXPECT_EQ(secret()->action, WorkspaceSetupSecretAction::create);
    EXPECT_TRUE(secret()->selected);

    wizard->takeVaultIndex(std::make_shared<const WorkspaceVaultReferenceIndex>());
    EXPECT_EQ(secret()->action, WorkspaceSetupSecretAction::create) << "the vault holds nothing new";
    auto stored = std::make_shared<WorkspaceVaultReferenceIndex>();
    stored->addItem(secret()->vaultItemType(), testing::numberedItemID(1), secret()->itemName,
                    wizard->state()->plan->workspace.quorvelFolder, {}, true);
    wizard->takeVaultIndex(stored);
    EXPECT_EQ(secret()->action, WorkspaceSetupSecretAction::skip);
    EXPECT_FALSE(secret()->selected);
    wizard->sheet()->reject();
    QApplication::processEvents();
    fs::remove(tool);
}

} // namespace quorvel::AppWorkspaceSetupWizardTests_tests
