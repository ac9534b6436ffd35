#pragma once

#include "KeysteadUI/AppShell/Models/AppLockService.hpp"
#include "KeysteadUI/AppShell/Models/AppSection.hpp"
#include "KeysteadUI/AppShell/Models/AppSidebarModel.hpp"
#include "KeysteadUI/AppShell/Models/DeveloperControlCenterNavigation.hpp"
#include "KeysteadUI/AppShell/Models/OpenedImportRouter.hpp"
#include "KeysteadUI/AppShell/Models/ShellKit.hpp"
#include "KeysteadUI/AppShell/Models/WindowCloseLockFilter.hpp"
#include "KeysteadUI/FirstRunSetup/Models/FirstRunSetupReadiness.hpp"
#include "KeysteadUI/Settings/Models/UpdaterViewModel.hpp"

#include "KeysteadTerms/Vault/VaultItemType.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace quorvel {

// How the person sees a main window: active (the app and the window have
// the focus), inactive (shown without it) or background (minimised,
// hidden, or the app hidden).
enum class ScenePhase { active, inactive, background };

// One main window's state and behaviour: the section and vault kind shown,
// the pending navigation and opened files it applies, the first-run guide
// and import sheets it presents, and the lock events its window raises.
// Main thread only.
class MainWindowModel {
public:
    static constexpr std::string_view firstRunSetupCompletedKey = "firstRunSetupCompleted";
    // After the content is first shown, a launch that starts locked asks
    // for the unlock this much later.
    static constexpr double lockPromptDelay = 0.1;

    enum Field : unsigned {
        selectedSectionField = 1U << 0,
        selectedVaultCategoryField = 1U << 1,
        openedImportFileField = 1U << 2,
        showFirstRunSetupField = 1U << 3,
        sidebarCollapsedField = 1U << 4,
    };
    using Observer = std::function<void(unsigned changedFields)>;

    struct Collaborators {
        AppLockService& lock;
        DeveloperControlCenterNavigation& navigation;
        OpenedImportRouter& router;
        UpdaterViewModel& updater;
        shellkit::Scheduler& scheduler;
        // "firstRunSetupCompleted" in the standard defaults.
        shellkit::Binding<bool> firstRunSetupCompleted;
        // The readiness check; asked only while the guide is not completed.
        std::function<FirstRunDoctorReport()> readinessReport;
        // Folds the backup manifest notes into one; failures are its own.
        std::function<void()> migrateBackupManifests;
        std::function<void()> openSettings;
        // Stores the clipboard's text as a vault item.
        std::function<void()> storeClipboard;
    };

    explicit MainWindowModel(Collaborators collaborators);
    ~MainWindowModel();
    MainWindowModel(const MainWindowModel&) = delete;
    MainWindowModel& operator=(const MainWindowModel&) = delete;

    AppSection selectedSection() const noexcept { return selectedSection_; }
    const std::optional<VaultItemType>& selectedVaultCategory() const noexcept {
        return selectedVaultCategory_;
    }
    const std::optional<OpenedImportFile>& openedImportFile() const noexcept { return openedImportFile_; }
    bool showFirstRunSetup() const noexcept { return showFirstRunSetup_; }
    bool didRunBackupNoteMigration() const noexcept { return didRunBackupNoteMigration_; }
    bool isSidebarCollapsed() const noexcept { return sidebarCollapsed_; }
    AppSidebarModel& sidebar() noexcept { return sidebar_; }
    AppLockService& lock() noexcept { return lock_; }
    DeveloperControlCenterNavigation& navigation() noexcept { return navigation_; }
    UpdaterViewModel& updater() noexcept { return updater_; }

    // While the app is locked no sheet is on screen: the guide changes who
    // may read the vault and the import sheet reads a file into it, so
    // both wait for the unlock.
    bool presentsFirstRunSetup() const { return showFirstRunSetup_ && !lock_.isLocked(); }
    bool presentsImportSheet() const { return openedImportFile_.has_value() && !lock_.isLocked(); }

    void selectSection(AppSection section);
    void selectVaultCategory(std::optional<VaultItemType> category);
    void setSidebarCollapsed(bool collapsed);

    // The root content came on screen (each time it does).
    void rootContentShown();
    // The window's content came on screen (each time it does).
    void appear();
    void applyPendingSection();
    void consumePendingFile();

    void exitFirstRunSetup();
    void completeFirstRunSetup();
    void dismissImportSheet();

    // The window's life cycle, as the lock hears of it.
    void scenePhaseChanged(ScenePhase phase);
    void windowDeminiaturized();
    void windowWillClose(const std::optional<WindowCloseLockFilter::WindowFacts>& window);
    // Key, mouse and scroll input the tracker reports.
    void activity();

    // The vault screen's ways out of itself.
    void setUpProject();
    void importClipboard();
    void convertFolderToWorkspace(const std::string& folderPath);
    void openAccessCenter(const platform::Uuid& itemID);
    void openWorkspace(const std::string& folderPath);
    void openSettings();
    // The menu's lock command: locked at once and the lock screen shown,
    // which waits for the person to ask for the password.
    void lockNow();

    std::uint64_t observe(Observer observer) { return observers_.add(std::move(observer)); }
    void removeObserver(std::uint64_t token) { observers_.remove(token); }

private:
    void changed(unsigned fields) { observers_.notify(fields); }

    AppLockService& lock_;
    DeveloperControlCenterNavigation& navigation_;
    OpenedImportRouter& router_;
    UpdaterViewModel& updater_;
    shellkit::Scheduler& scheduler_;
    shellkit::Binding<bool> firstRunSetupCompleted_;
    std::function<FirstRunDoctorReport()> readinessReport_;
    std::function<void()> migrateBackupManifests_;
    std::function<void()> openSettings_;
    std::function<void()> storeClipboard_;

    AppSection selectedSection_ = AppSection::authenticator;
    std::optional<VaultItemType> selectedVaultCategory_;
    std::optional<OpenedImportFile> openedImportFile_;
    bool sidebarCollapsed_ = false;
    bool showFirstRunSetup_ = false;
    bool didRunBackupNoteMigration_ = false;
    AppSidebarModel sidebar_;

    std::uint64_t navigationToken_ = 0;
    std::uint64_t routerToken_ = 0;
    shellkit::ScheduledWorkHandle lockPrompt_;
    shellkit::ScheduledWorkHandle migration_;
    shellkit::ObserverList<unsigned> observers_;
};

} // namespace quorvel
