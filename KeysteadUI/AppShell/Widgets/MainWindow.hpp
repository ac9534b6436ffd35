#pragma once

#include "KeysteadUI/AppShell/Models/CreationCommands.hpp"
#include "KeysteadUI/AppShell/Models/MainWindowModel.hpp"
#include "KeysteadUI/AppShell/Widgets/SectionPages.hpp"
#include "KeysteadUI/AppShell/Widgets/ShellStyle.hpp"
#include "KeysteadUI/FirstRunSetup/Widgets/FirstRunSetupView.hpp"
#include "KeysteadUI/Kit/Models/MenuContent.hpp"

#include <QDialog>
#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QAction;
class QMenu;
class QSplitter;
class QStackedWidget;

namespace quorvel {

class ActivityTracker;
class AppLockView;
class AppSidebar;
class ImportFileSheet;
class WindowChromeConfigurator;

// The main window "Quorvel": the sidebar and the selected section's screen
// side by side, the lock screen over them while the app is locked, the File
// and Help menus, and the sheets the window presents. While locked the
// screens are taken down and no sheet is shown, so nothing of the vault is
// reachable from the window.
class MainWindow final : public QMainWindow {
public:
    static constexpr int defaultWidth = 1180;
    static constexpr int defaultHeight = 720;
    static constexpr int minimumWidth = 1180;
    static constexpr int minimumHeight = 620;

    // What the window's menus and sheets reach beyond the window.
    struct Commands {
        std::function<void()> checkForUpdates;
        std::function<void()> about;
        std::function<void()> quit;
        FirstRunSetupActions firstRunActions;
        // The switch that lets AI clients use MCP, which the guide's MCP
        // step turns.
        FirstRunMCPAccessSwitch firstRunMCPAccess;
        // The sheet for a file the app was asked to open; the stand-in
        // that only names the file when none is given.
        std::function<QDialog*(const std::string& path, QWidget* parent)> makeImportSheet{};
        // The Developer Control Center's menu, set where no status area
        // shows the tray icon: the window carries the same menu then.
        std::function<MenuContent(bool refresh)> developerControlCenterMenu{};
        // Calls its argument whenever that menu's content changed, until
        // the function it gives back is called.
        std::function<std::function<void()>(std::function<void()>)> watchDeveloperControlCenterMenu{};
    };

    MainWindow(std::unique_ptr<MainWindowModel> model, const SectionPages& pages, ShellTheme theme,
               Commands commands, QWidget* parent = nullptr);
    ~MainWindow() override;

    MainWindowModel& model() noexcept { return *model_; }
    AppSidebar* sidebar() const noexcept { return sidebar_; }
    AppLockView* lockView() const noexcept { return lockView_; }
    // The section's screen on show now; none while locked.
    QWidget* currentPage() const;
    QAction* newItemAction() const noexcept { return newItem_; }
    QAction* newFolderAction() const noexcept { return newFolder_; }
    QAction* lockAction() const noexcept { return lock_; }
    QAction* checkForUpdatesAction() const noexcept { return checkForUpdates_; }
    FirstRunSetupView* firstRunSheet() const { return firstRunSheet_; }
    QDialog* importSheet() const { return importSheet_; }
    WindowChromeConfigurator& chrome() noexcept { return *chrome_; }
    // Raises the window and, above it, the dialogs that belong to it (its
    // sheets, their prompts, the lock screen's password dialog), the last
    // of them taking the focus: without a window manager nothing else keeps
    // them above it.
    void bringForward();
    // Reads the focused screen's creation actions again.
    void refreshCreationCommands();
    // What the window's scene phase is now.
    ScenePhase scenePhase() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    std::optional<QuorvelCreateActions> focusedCreateActions() const;
    void modelChanged(unsigned fields);
    void lockChanged();
    void showSection();
    void dropPages();
    void presentSheets();
    void reportScenePhase();
    void logSection() const;
    void followTextSize();

    std::unique_ptr<MainWindowModel> model_;
    const SectionPages& pages_;
    ShellTheme theme_;
    Commands commands_;
    std::function<void()> unwatchControlCenter_;
    QuorvelCreationCommands creation_;

    QStackedWidget* layers_ = nullptr;
    QWidget* content_ = nullptr;
    QWidget* lockedBlank_ = nullptr;
    AppLockView* lockView_ = nullptr;
    AppSidebar* sidebar_ = nullptr;
    QSplitter* split_ = nullptr;
    QStackedWidget* detail_ = nullptr;
    std::map<AppSection, SectionPage> shown_;

    QMenu* fileMenu_ = nullptr;
    QAction* newItem_ = nullptr;
    QAction* newFolder_ = nullptr;
    QAction* settings_ = nullptr;
    QAction* lock_ = nullptr;
    QAction* checkForUpdates_ = nullptr;
    QPointer<FirstRunSetupView> firstRunSheet_;
    QPointer<QDialog> importSheet_;
    WindowChromeConfigurator* chrome_ = nullptr;
    ActivityTracker* activity_ = nullptr;

    std::uint64_t modelToken_ = 0;
    std::uint64_t lockToken_ = 0;
    std::uint64_t updaterToken_ = 0;
    int textSizeToken_ = 0;
    std::optional<ScenePhase> reportedPhase_;
    bool appeared_ = false;
    bool wasMinimized_ = false;
};

} // namespace quorvel
