/*
 * Holds a main window's selection and sheets, and changes them from three sides: the sidebar's
 * bindings, the shared navigation and router it observes, and the window's own events. Requests
 * made here go out through the navigation object and come back through its observers as a section
 * change. Requests pending before the window existed are collected in appear(). Setters notify
 * only on a real change, while lock events are passed straight to the lock service.
 */
#include "KeysteadUI/AppShell/Models/MainWindowModel.hpp"

namespace quorvel {

MainWindowModel::MainWindowModel(Collaborators collaborators)
    : lock_(collaborators.lock), navigation_(collaborators.navigation), router_(collaborators.router),
      updater_(collaborators.updater), scheduler_(collaborators.scheduler),
      firstRunSetupCompleted_(std::move(collaborators.firstRunSetupCompleted)),
      readinessReport_(std::move(collaborators.readinessReport)),
      migrateBackupManifests_(std::move(collaborators.migrateBackupManifests)),
      openSettings_(std::move(collaborators.openSettings)),
      storeClipboard_(std::move(collaborators.storeClipboard)),
      sidebar_({
          .selectedSection = {[this] { return selectedSection_; },
                              [this](AppSection s) { selectSection(s); }},
          .selectedVaultCategory = {[this] { return selectedVaultCategory_; },
                                    [this](std::optional<VaultItemType> c) { selectVaultCategory(c); }},
          .onSettings = [this] { openSettings(); },
          .isUpdateAvailable = [this] { return updater_.isUpdateAvailable(); },
          .onUpdate = [this] { updater_.checkForUpdates(); },
      }) {
    // Both callbacks capture this, so the destructor has to remove them: the navigation and the
    // router are only referenced here and may live on.
    navigationToken_ = navigation_.observe([this] { applyPendingSection(); });
    routerToken_ = router_.observe([this] { consumePendingFile(); });
}

MainWindowModel::~MainWindowModel() {
    navigation_.removeObserver(navigationToken_);
    router_.removeObserver(routerToken_);
}

void MainWindowModel::selectSection(AppSection section) {
    // Stops a repeated write from notifying, which also ends the loop if an observer writes the
    // same value back.
    if (selectedSection_ == section) {
        return;
    }
    selectedSection_ = section;
    changed(selectedSectionField);
}

void MainWindowModel::selectVaultCategory(std::optional<VaultItemType> category) {
    if (selectedVaultCategory_ == category) {
        return;
    }
    selectedVaultCategory_ = category;
    changed(selectedVaultCategoryField);
}

void MainWindowModel::setSidebarCollapsed(bool collapsed) {
    if (sidebarCollapsed_ == collapsed) {
        return;
    }
    sidebarCollapsed_ = collapsed;
    changed(sidebarCollapsedField);
}

void MainWindowModel::rootContentShown() {
    // A second showing within the delay asks once, for both.
    lockPrompt_ = scheduler_.after(lockPromptDelay, [this] {
        // Read when the delay ends, not when the work is scheduled, so an unlock within that 0.1
        // second leads to no prompt.
        if (lock_.isLocked()) {
            lock_.showLockUI(true);
        }
    });
}

void MainWindowModel::appear() {
    applyPendingSection();
    lock_.recordActivity();
    if (!firstRunSetupCompleted_.get()) {
        // A healthy report marks the guide completed without showing it. With no report function,
        // or an unhealthy report, the guide is shown; leaving it through exitFirstRunSetup() does
        // not set the flag, so the next appearance checks again.
        if (readinessReport_ && readinessReport_().isHealthy) {
            firstRunSetupCompleted_.set(true);
        } else if (!showFirstRunSetup_) {
            showFirstRunSetup_ = true;
            changed(showFirstRunSetupField);
        }
    }
    if (!didRunBackupNoteMigration_) {
        // Set when the work is scheduled, not when it runs, so a second appearance in between does
        // not replace the handle or schedule another run. The flag is per model, not stored.
        didRunBackupNoteMigration_ = true;
        migration_ = scheduler_.after(0, [this] {
            if (migrateBackupManifests_) {
                migrateBackupManifests_();
            }
        });
    }
    consumePendingFile();
}

void MainWindowModel::applyPendingSection() {
    if (const auto section = navigation_.pendingSection) {
        // Cleared before selectSection() notifies, so that a new request made by an observer
        // during that call is not wiped out afterwards.
        navigation_.pendingSection.reset();
        selectSection(*section);
    }
}

void MainWindowModel::consumePendingFile() {
    // Taking empties the router, so when several models observe it the first one told gets the
    // file and the others return below.
    auto file = router_.take();
    if (!file) {
        return;
    }
    selectSection(AppSection::vault);
    // A fresh id makes opening the same path twice two different requests. A file that is still
    // waiting for its sheet is replaced.
    openedImportFile_ = OpenedImportFile{platform::Uuid::random(), std::move(file->path)};
    changed(openedImportFileField);
}

void MainWindowModel::exitFirstRunSetup() {
    if (showFirstRunSetup_) {
        showFirstRunSetup_ = false;
        changed(showFirstRunSetupField);
    }
}

void MainWindowModel::completeFirstRunSetup() {
    // Stored before the guide closes, so observers told of the closing already find the setup
    // completed.
    firstRunSetupCompleted_.set(true);
    exitFirstRunSetup();
}

void MainWindowModel::dismissImportSheet() {
    if (openedImportFile_) {
        openedImportFile_.reset();
        changed(openedImportFileField);
    }
}

void MainWindowModel::scenePhaseChanged(ScenePhase phase) {
    switch (phase) {
    case ScenePhase::background:
        lock_.didEnterBackground();
        return;
    case ScenePhase::active:
        lock_.didBecomeActive();
        return;
    case ScenePhase::inactive:
        return;
    }
}

void MainWindowModel::windowDeminiaturized() {
    lock_.reevaluateAndPrompt();
}

void MainWindowModel::windowWillClose(const std::optional<WindowCloseLockFilter::WindowFacts>& window) {
    // Only the main window's close reaches the lock; a closing sheet or dialog, or a notification
    // without a window, is ignored.
    if (WindowCloseLockFilter::isMainWindowClose(window)) {
        lock_.lockIfImmediate();
    }
}

void MainWindowModel::activity() {
    lock_.recordActivity();
}

void MainWindowModel::setUpProject() {
    // Returns to this model by way of the navigation's observers: the workspace section is
    // selected before the call ends, unless another model took it first.
    navigation_.requestProjectSetup();
}

void MainWindowModel::importClipboard() {
    if (storeClipboard_) {
        storeClipboard_();
    }
}

void MainWindowModel::convertFolderToWorkspace(const std::string& folderPath) {
    navigation_.requestWorkspaceFolderAction(folderPath);
}

void MainWindowModel::openAccessCenter(const platform::Uuid& itemID) {
    navigation_.requestAccessItem(itemID);
}

void MainWindowModel::openWorkspace(const std::string& folderPath) {
    navigation_.requestWorkspaceFolder(folderPath);
}

void MainWindowModel::openSettings() {
    if (openSettings_) {
        openSettings_();
    }
}

void MainWindowModel::lockNow() {
    // Locked before the screen is shown, so presentsFirstRunSetup() and presentsImportSheet() are
    // judged against the new state. The false asks for no prompt, unlike the true passed after
    // launch.
    lock_.lock();
    lock_.showLockUI(false);
}

} // namespace quorvel
