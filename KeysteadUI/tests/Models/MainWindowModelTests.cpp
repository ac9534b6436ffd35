/*
 * Exercises the main window's model against the state a shared fixture holds: the lock, scheduler,
 * navigation, file router and updater, with counters for what was set off. Tests act on the model
 * or on one of these and then read both sides, because the model writes to them and also reacts to
 * them. A pending section or opened file that arrives before the window waits for appear; once the
 * window is shown, it is applied at once. Delays pass through scheduler.advance, so the tests
 * state them in seconds.
 */
#include "KeysteadUI/AppShell/Models/MainWindowModel.hpp"

#include "TestSupport/AppShell/ShellTestSupport.hpp"

#include "KeysteadBridge/MCP/Management/MCPAccessSettings.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// The shell fixture is a protected base, so its members can be used in the test bodies, whose
// classes derive from this one.
class MainWindowFixture : public ::testing::Test, protected testing::ShellFixture {
protected:
    // Tests call their local variable model, and a variable is already in scope in its own
    // initialiser, so calling the inherited model() there would not compile. This second name
    // avoids that.
    std::unique_ptr<MainWindowModel> makeModel() { return model(); }
};

TEST_F(MainWindowFixture, ALaunchThatStartsLockedPromptsATenthOfASecondAfterTheContentShows) {
    auto model = makeModel();
    model->rootContentShown();
    // 0.09 falls just short of the tenth and the next 0.02 brings the total to 0.11, just past it.
    // The delay is pinned from both sides without resting on an exact floating-point tie.
    scheduler.advance(0.09);
    EXPECT_FALSE(lock.shouldShowLockUI());
    scheduler.advance(0.02);
    EXPECT_TRUE(lock.shouldShowLockUI());
    EXPECT_TRUE(lock.shouldPromptForUnlockOnAppear());
}

TEST_F(MainWindowFixture, TheFirstRunGuideShowsOnlyForAnUnhealthySetupAndOnlyWhileUnlocked) {
    {
        auto model = makeModel();
        model->appear();
        // Two questions are kept apart here: whether the guide is due, and whether it may be on
        // screen. The lock holds back the second one only.
        EXPECT_TRUE(model->showFirstRunSetup());
        EXPECT_FALSE(model->presentsFirstRunSetup()) << "the guide waits for the unlock";
        unlock();
        EXPECT_TRUE(model->presentsFirstRunSetup());
        model->exitFirstRunSetup();
        EXPECT_FALSE(model->showFirstRunSetup());
        EXPECT_FALSE(firstRunSetupCompleted) << "leaving the guide does not complete it";
        model->appear();
        EXPECT_TRUE(model->showFirstRunSetup()) << "each showing of an unfinished setup asks again";
        model->completeFirstRunSetup();
        EXPECT_TRUE(firstRunSetupCompleted);
        EXPECT_FALSE(model->showFirstRunSetup());
    }
    // Compared with a baseline and not with zero, because the appearances above belong to an
    // unfinished setup and may have run checks of their own.
    const int checks = readinessChecks;
    auto completed = makeModel();
    completed->appear();
    EXPECT_EQ(readinessChecks, checks) << "a completed guide is not checked again";
    EXPECT_FALSE(completed->showFirstRunSetup());

    // Undoes the completion left by the first model and puts in a passing report. Appearing must
    // then set the flag by itself, with no call to completeFirstRunSetup.
    firstRunSetupCompleted = false;
    report = {true, "All setup checks passed. Quorvel is ready."};
    auto healthy = makeModel();
    healthy->appear();
    EXPECT_FALSE(healthy->showFirstRunSetup());
    EXPECT_TRUE(firstRunSetupCompleted) << "a healthy first launch never shows the guide";
}

TEST_F(MainWindowFixture, AppearingRecordsActivityAndRunsTheBackupMigrationOncePerWindow) {
    // With a limit of 60 seconds and the unlock at 0, the lock would close at 60. Appearing at 50
    // moves that to 110, so at 100 it is still open.
    setting.seconds = 60;
    unlock();
    auto model = makeModel();
    scheduler.advance(50);
    model->appear();
    scheduler.advance(50);
    EXPECT_FALSE(lock.isLocked()) << "appearing counts as activity";
    model->appear();
    // Advancing by zero lets work that is already due run before the count is read. After two
    // appearances of the same model the count must still be 1.
    scheduler.advance(0);
    EXPECT_EQ(migrations, 1);
    EXPECT_TRUE(model->didRunBackupNoteMigration());
    auto another = makeModel();
    another->appear();
    scheduler.advance(0);
    EXPECT_EQ(migrations, 2) << "each new main window runs it once";
}

TEST_F(MainWindowFixture, PendingNavigationIsAppliedOnAppearanceAndWhileShown) {
    // Requested before a model exists, so it has to wait. Appearing applies it and clears it,
    // which keeps a later appearance from jumping back to the workspace.
    navigation.pendingSection = AppSection::workspace;
    auto model = makeModel();
    model->selectVaultCategory(VaultItemType::sshKey);
    model->appear();
    EXPECT_EQ(model->selectedSection(), AppSection::workspace);
    EXPECT_EQ(navigation.pendingSection, std::nullopt);
    navigation.requestAccessItem(platform::Uuid::random());
    EXPECT_EQ(model->selectedSection(), AppSection::accessCenter);
    EXPECT_EQ(model->selectedVaultCategory(), VaultItemType::sshKey) << "the vault kind stays";
    EXPECT_EQ(activations, 1);

    // Changing the section does not use up what goes with it: the setup flag and the folders are
    // still pending after the window has moved to the workspace.
    model->setUpProject();
    EXPECT_TRUE(navigation.pendingProjectSetup);
    EXPECT_EQ(model->selectedSection(), AppSection::workspace);
    model->convertFolderToWorkspace("Clients/Acme");
    EXPECT_EQ(navigation.pendingWorkspaceConversionFolder, std::optional<std::string>("Clients/Acme"));
    model->openWorkspace("Clients/Beta");
    EXPECT_EQ(navigation.pendingWorkspaceFolder, std::optional<std::string>("Clients/Beta"));
    model->importClipboard();
    EXPECT_EQ(clipboardImports, 1);
}

TEST_F(MainWindowFixture, RequestsSetTheirPayloadBeforeTheSectionAndKeepIt) {
    std::vector<std::string> seen;
    // Records at each change whether an item is pending and which section is. If the section were
    // set before its payload, an entry without "item " would appear; two requests must give
    // exactly two entries.
    const auto token = navigation.observe([&] {
        seen.push_back(
            (navigation.pendingVaultItemID ? "item " : "") +
            std::string(navigation.pendingSection ? rawValue(*navigation.pendingSection) : "none"));
    });
    const auto item = platform::Uuid::random();
    navigation.requestVaultItem(item);
    navigation.requestSection(AppSection::accessCenter);
    EXPECT_EQ(seen, (std::vector<std::string>{"item vault", "item accessCenter"}));
    EXPECT_EQ(navigation.pendingVaultItemID, item) << "still pending for the vault screen";
    navigation.requestVaultFolder("Work");
    navigation.requestWorkspaceFolder("/a");
    navigation.requestWorkspaceFolder("/b");
    EXPECT_EQ(navigation.pendingVaultFolder, std::optional<std::string>("Work"));
    EXPECT_EQ(navigation.pendingWorkspaceFolder, std::optional<std::string>("/b")) << "the later one wins";
    // The observer refers to the local list, while the navigation belongs to the fixture and
    // outlives it, so the observer has to go before the test body ends.
    navigation.removeObserver(token);

    platform::NotificationCenter notifications;
    // Made after the centre, so it stops observing before the centre goes.
    DeveloperControlCenterNavigation observing([] {});
    std::vector<std::function<void()>> posted;
    // The second argument only stores the work, so the test can look at the state between the post
    // and its delivery.
    observing.observeCoverageRequests(notifications,
                                      [&](std::function<void()> work) { posted.push_back(work); });
    notifications.post(std::string(MCPAccessSettings::coverageNotificationName));
    EXPECT_FALSE(observing.pendingMCPProxyCoverage) << "applied after the post returns";
    // Stops the test on a wrong count, because front() on an empty vector is undefined.
    ASSERT_EQ(posted.size(), 1u);
    posted.front()();
    EXPECT_TRUE(observing.pendingMCPProxyCoverage);
    EXPECT_EQ(observing.pendingSection, AppSection::accessCenter);
}

TEST_F(MainWindowFixture, OpenedFilesBecomeTheImportSheetOfTheVault) {
    // The web address is skipped, and the %20 in the first file URL becomes a space in the path.
    router.handle(
        {"https://example.com/a.env", "file:///home/p/first%20one.env", "file:///home/p/second.env"});
    ASSERT_TRUE(router.pendingFile());
    EXPECT_EQ(router.pendingFile()->path, "/home/p/first one.env") << "only the first file URL counts";
    // Copied now, because appearing takes the file out of the router.
    const auto routed = router.pendingFile()->id;

    auto model = makeModel();
    model->appear();
    ASSERT_TRUE(model->openedImportFile());
    EXPECT_EQ(model->openedImportFile()->path, "/home/p/first one.env");
    EXPECT_NE(model->openedImportFile()->id, routed) << "the sheet's request has an identity of its own";
    EXPECT_EQ(router.pendingFile(), std::nullopt);
    EXPECT_EQ(model->selectedSection(), AppSection::vault);
    EXPECT_FALSE(model->presentsImportSheet()) << "nothing is read into a locked vault";

    // Another file while the sheet is up replaces it and selects the vault
    // again.
    const auto first = model->openedImportFile()->id;
    model->selectSection(AppSection::workspace);
    router.handle({"file:///tmp/other.env"});
    EXPECT_EQ(model->openedImportFile()->path, "/tmp/other.env");
    EXPECT_NE(model->openedImportFile()->id, first);
    EXPECT_EQ(model->selectedSection(), AppSection::vault);
    // The second URL has the file scheme but names a host, and it is not taken as a local file
    // either.
    router.handle({"mailto:someone@example.com", "file://elsewhere.example/x.env"});
    EXPECT_EQ(model->openedImportFile()->path, "/tmp/other.env") << "no file URL, no change";
    model->dismissImportSheet();
    EXPECT_EQ(model->openedImportFile(), std::nullopt);
}

TEST_F(MainWindowFixture, OnlyTheMainWindowsCloseCountsForTheLock) {
    unlock();
    auto model = makeModel();
    using Facts = WindowCloseLockFilter::WindowFacts;
    // Each entry after the empty one differs from the accepted window in a single field: the name,
    // one of the three flags, or the case of the name's first letter. So each condition is shown
    // to matter on its own.
    const std::optional<Facts> others[] = {
        std::nullopt,
        Facts{true, false, false, "Settings"},
        Facts{true, true, false, "Quorvel"},
        Facts{true, false, true, "Quorvel"},
        Facts{false, false, false, "Quorvel"},
        Facts{true, false, false, "quorvel"},
    };
    for (const auto& window : others) {
        model->windowWillClose(window);
        EXPECT_FALSE(lock.isLocked());
    }
    model->windowWillClose(Facts{true, false, false, "Quorvel"});
    EXPECT_TRUE(lock.isLocked());
    EXPECT_FALSE(lock.shouldShowLockUI()) << "the window is closing";
}

TEST_F(MainWindowFixture, TheScenePhaseAndDeminiaturisingDriveTheLock) {
    unlock();
    auto model = makeModel();
    model->scenePhaseChanged(ScenePhase::background);
    EXPECT_TRUE(lock.isBackgrounded());
    // Three seconds in the background leave the lock open even at the inactive phase; the return
    // to active is what brings up the lock screen.
    scheduler.advance(3);
    model->scenePhaseChanged(ScenePhase::inactive);
    EXPECT_FALSE(lock.isLocked()) << "inactive changes nothing";
    model->scenePhaseChanged(ScenePhase::active);
    EXPECT_TRUE(lock.shouldShowLockUI());
    // Unlocked again, so that the next lock can come only from restoring the window.
    unlock();
    model->windowDeminiaturized();
    EXPECT_TRUE(lock.isLocked());
}

TEST_F(MainWindowFixture, TheSidebarWritesTheWindowsSelectionAndTellsObservers) {
    auto model = makeModel();
    std::vector<unsigned> heard;
    model->observe([&](unsigned fields) { heard.push_back(fields); });
    // Picked by position: the fourth row is the vault's password category, so a change in the
    // order of the rows changes what is activated here.
    model->sidebar().activate(AppSidebarModel::rows()[3]);
    EXPECT_EQ(model->selectedSection(), AppSection::vault);
    EXPECT_EQ(model->selectedVaultCategory(), VaultItemType::password);
    // The section and the category arrive as two notifications in this order, not as one combined
    // mask.
    EXPECT_EQ(heard, (std::vector<unsigned>{MainWindowModel::selectedSectionField,
                                            MainWindowModel::selectedVaultCategoryField}));
    updater.setIsUpdateAvailable(true);
    EXPECT_TRUE(model->sidebar().showsUpdateButton());
    int checks = 0;
    updater.checkForUpdatesAction = [&] { ++checks; };
    model->sidebar().startUpdate();
    model->sidebar().openSettings();
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(settingsOpened, 1);
}

} // namespace
} // namespace quorvel
