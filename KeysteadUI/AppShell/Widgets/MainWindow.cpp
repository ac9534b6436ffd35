/*
 * Builds the main window and keeps it in step with MainWindowModel, its lock and its updater. A
 * stack of three layers decides what is seen: the sidebar with the pages, a blank backdrop, or the
 * lock screen. Menu items and window events go into the model; its observers come back through
 * modelChanged() and lockChanged(), which switch layers, make or drop pages and open or close
 * sheets. Pages are made when their section is first shown, kept in shown_, and all dropped on
 * locking. The model is owned here but used by the child widgets, so the destructor has to take
 * those down first.
 */
#include "KeysteadUI/AppShell/Widgets/MainWindow.hpp"

#include "KeysteadUI/AppShell/Widgets/ActivityTracker.hpp"
#include "KeysteadUI/AppShell/Widgets/AppLockView.hpp"
#include "KeysteadUI/AppShell/Widgets/AppSidebar.hpp"
#include "KeysteadUI/AppShell/Widgets/PlaceholderScreens.hpp"
#include "KeysteadUI/AppShell/Widgets/WindowChrome.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"

#include "Platform/Log/Log.hpp"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QWindow>
#include <QWindowStateChangeEvent>

namespace quorvel {

namespace {

const platform::Log& windowLog() {
    static const platform::Log log("MainWindow");
    return log;
}

// Passes the length along, since a string_view need not end in a zero.
QString qtext(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

// A backdrop and nothing on it: what the window shows while locked before
// the lock screen comes up.
class Backdrop final : public QWidget {
public:
    Backdrop(const ShellTheme& theme, QWidget* parent) : QWidget(parent), theme_(theme) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), theme_.color(shellkit::Colors::background));
    }

private:
    // Refers to the window's own theme, so the backdrop must go before the window's members do;
    // the destructor sees to that by deleting the central widget itself.
    const ShellTheme& theme_;
};

// Takes a sheet away without its ending being heard: it may be the sheet
// whose own signal is being handled.
void discard(QDialog* sheet, QObject* listener) {
    // Null is usual here: the sheets are held in guarded pointers that empty themselves once a
    // closed sheet is deleted.
    if (sheet == nullptr) {
        return;
    }
    // From here on, this sheet's finished() no longer reaches dismissImportSheet(), which would
    // act on the request open by then, perhaps the next file's.
    sheet->disconnect(listener);
    sheet->hide();
    sheet->deleteLater();
}

} // namespace

// The observers are registered only after every widget they touch exists, and their tokens are
// kept for the destructor.
MainWindow::MainWindow(std::unique_ptr<MainWindowModel> model, const SectionPages& pages, ShellTheme theme,
                       Commands commands, QWidget* parent)
    : QMainWindow(parent), model_(std::move(model)), pages_(pages), theme_(theme),
      commands_(std::move(commands)), creation_([this] { return focusedCreateActions(); }) {
    setWindowTitle(qtext(WindowCloseLockFilter::mainWindowTitle));
    setObjectName(QStringLiteral("mainWindow"));
    // Closing the window ends in its destructor, so it must live on the heap and nobody may use a
    // plain pointer to it after a close.
    setAttribute(Qt::WA_DeleteOnClose);
    setPalette(theme_.palette());
    setWindowIcon(QIcon(ShellSymbols::applicationIcon(256)));
    resize(defaultWidth, defaultHeight);

    layers_ = new QStackedWidget(this);
    content_ = new QWidget(layers_);
    auto* row = new QHBoxLayout(content_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    split_ = new QSplitter(Qt::Horizontal, content_);
    split_->setChildrenCollapsible(false);
    split_->setHandleWidth(1);
    sidebar_ = new AppSidebar(model_->sidebar(), theme_, split_);
    sidebar_->setMinimumWidth(280);
    sidebar_->setMaximumWidth(360);
    detail_ = new QStackedWidget(split_);
    split_->addWidget(sidebar_);
    split_->addWidget(detail_);
    // When the window is resized the detail takes the difference and the sidebar keeps its width.
    split_->setStretchFactor(0, 0);
    split_->setStretchFactor(1, 1);
    split_->setSizes({320, defaultWidth - 320});
    // The sidebar folds away when its divider is dragged past half its
    // narrowest width, and the screens then give its room to their search
    // fields; the detail never folds.
    split_->setCollapsible(0, true);
    // A width of 0 is how the splitter reports a folded pane. The signal comes from dragging, not
    // from the setSizes() above.
    connect(split_, &QSplitter::splitterMoved, this,
            [this] { model_->setSidebarCollapsed(split_->sizes().value(0) == 0); });
    row->addWidget(split_);
    lockedBlank_ = new Backdrop(theme_, layers_);
    lockView_ = new AppLockView(model_->lock(), theme_, layers_);
    layers_->addWidget(content_);
    layers_->addWidget(lockedBlank_);
    layers_->addWidget(lockView_);
    setCentralWidget(layers_);

    fileMenu_ = menuBar()->addMenu(QStringLiteral("&File"));
    newItem_ = fileMenu_->addAction(qtext(QuorvelCreationCommands::defaultNewItemTitle));
    newItem_->setShortcut(QKeySequence(qtext(QuorvelCreationCommands::newItemShortcut)));
    newFolder_ = fileMenu_->addAction(qtext(QuorvelCreationCommands::newFolderTitle));
    newFolder_->setShortcut(QKeySequence(qtext(QuorvelCreationCommands::newFolderShortcut)));
    fileMenu_->addSeparator();
    settings_ = fileMenu_->addAction(QStringLiteral("Settings…"));
    // Spelt out: the platform's Preferences key differs between desktops.
    settings_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    lock_ = fileMenu_->addAction(QStringLiteral("Lock Quorvel"));
    lock_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    fileMenu_->addSeparator();
    auto* quit = fileMenu_->addAction(QStringLiteral("Quit"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    if (commands_.developerControlCenterMenu) {
        auto* center = menuBar()->addMenu(QStringLiteral("&Developer Control Center"));
        center->setObjectName(QStringLiteral("developerControlCenterMenu"));
        // Filled as it opens, which also reloads what it shows.
        connect(center, &QMenu::aboutToShow, center, [center, source = commands_.developerControlCenterMenu] {
            center->clear();
            populateMenu(*center, source(true));
        });
        // The reload that opening starts lands while the menu is open.
        if (commands_.watchDeveloperControlCenterMenu) {
            unwatchControlCenter_ = commands_.watchDeveloperControlCenterMenu(
                [center = QPointer<QMenu>(center), source = commands_.developerControlCenterMenu] {
                    // The guarded pointer covers a callback that comes after the menu is gone. A
                    // closed menu is skipped, since its next opening fills it anyway.
                    if (center && center->isVisible()) {
                        center->clear();
                        // Passes false where opening passes true: asking for a reload here would
                        // bring this callback round again.
                        populateMenu(*center, source(false));
                    }
                });
        }
    }
    auto* help = menuBar()->addMenu(QStringLiteral("&Help"));
    auto* about = help->addAction(QStringLiteral("About Quorvel"));
    checkForUpdates_ = help->addAction(QStringLiteral("Check for Updates…"));

    connect(newItem_, &QAction::triggered, this, [this] { creation_.newItem(); });
    connect(newFolder_, &QAction::triggered, this, [this] { creation_.newFolder(); });
    connect(settings_, &QAction::triggered, this, [this] { model_->openSettings(); });
    connect(lock_, &QAction::triggered, this, [this] { model_->lockNow(); });
    connect(quit, &QAction::triggered, this, [this] {
        if (commands_.quit) {
            commands_.quit();
        }
    });
    connect(about, &QAction::triggered, this, [this] {
        if (commands_.about) {
            commands_.about();
        }
    });
    // Always enabled: the updater decides what a check does.
    connect(checkForUpdates_, &QAction::triggered, this, [this] {
        if (commands_.checkForUpdates) {
            commands_.checkForUpdates();
        }
    });
    // Opening File is not enough to keep these items right: their shortcuts work with the menu
    // closed, and a disabled action ignores its shortcut. So every change of focus updates them
    // too.
    connect(fileMenu_, &QMenu::aboutToShow, this, [this] { refreshCreationCommands(); });
    connect(qApp, &QApplication::focusChanged, this, [this] { refreshCreationCommands(); });
    // The application's state can change without an event that this window handles, so the phase
    // is worked out again here as well.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this] { reportScenePhase(); });

    modelToken_ = model_->observe([this](unsigned fields) { modelChanged(fields); });
    lockToken_ = model_->lock().observe([this](unsigned) { lockChanged(); });
    updaterToken_ = model_->updater().observe([this](unsigned fields) {
        if (fields & UpdaterViewModel::isUpdateAvailableField) {
            sidebar_->refresh();
        }
    });
    chrome_ = new WindowChromeConfigurator(*layers_, QSize(minimumWidth, minimumHeight), theme_);
    activity_ = new ActivityTracker([this] { model_->activity(); }, this);
    // The text size chosen in Settings reaches the shell's own drawing as
    // it does the kit's screens, without a restart.
    textSizeToken_ = KitTheme::current().addObserver([this] { followTextSize(); });
    // No observer has fired yet, so the first layer, and the first page if unlocked, are set by
    // this direct call.
    lockChanged();
}

// The sidebar and the lock screen were given copies of the theme, so each has to be told; the
// backdrop reads theme_ itself, and pages made from now on receive it through their context. The
// early return spares the re-layout when the kit reports some other change.
void MainWindow::followTextSize() {
    const auto size = KitTheme::current().textSize();
    if (size == theme_.textSize) {
        return;
    }
    theme_.textSize = size;
    sidebar_->setTheme(theme_);
    lockView_->setTheme(theme_);
}

MainWindow::~MainWindow() {
    KitTheme::current().removeObserver(textSizeToken_);
    if (unwatchControlCenter_) {
        unwatchControlCenter_();
    }
    // The observers go before any widget does, so that no notification can reach a sidebar or page
    // already deleted.
    model_->removeObserver(modelToken_);
    model_->lock().removeObserver(lockToken_);
    model_->updater().removeObserver(updaterToken_);
    // The children reach the model, which goes before the widgets would:
    // they go first, and no signal reaches this window meanwhile.
    disconnect(qApp, nullptr, this, nullptr);
    // Its callback uses model_, as do the first-run sheet's two exits, so these go while the model
    // is alive. Deleting a null sheet does nothing.
    delete activity_;
    delete firstRunSheet_.data();
    delete importSheet_.data();
    // Taking the central widget hands over its ownership, so the sidebar, the pages and the lock
    // screen are deleted right here. Left to the base class, they would go after model_ and
    // theme_, to which they hold references.
    delete takeCentralWidget();
}

// Test hook: tests find the page shown.
QWidget* MainWindow::currentPage() const {
    if (model_->lock().isLocked()) {
        return nullptr;
    }
    const auto found = shown_.find(model_->selectedSection());
    return found != shown_.end() ? found->second.widget : nullptr;
}

// Tells the File menu what New Item and New Folder act on; creation_ calls it each time it is
// asked for the menu or runs a command. No value means there is no target: the app is locked,
// another window such as a sheet is active, or the section has no page yet.
std::optional<QuorvelCreateActions> MainWindow::focusedCreateActions() const {
    if (model_->lock().isLocked() || QApplication::activeWindow() != this) {
        return std::nullopt;
    }
    const auto found = shown_.find(model_->selectedSection());
    if (found == shown_.end()) {
        return std::nullopt;
    }
    // A page that offers no actions of its own falls back on those the page factory has for its
    // section.
    if (found->second.createActions == nullptr) {
        return pages_.createActions(model_->selectedSection(), *model_, const_cast<MainWindow*>(this));
    }
    return found->second.createActions->createActions();
}

// Titles come from the same answer as the enabled state, so the items can be worded for the page
// in front. menu() leads back to focusedCreateActions(), which is why this must run after each
// change of lock, section or focus.
void MainWindow::refreshCreationCommands() {
    const auto menu = creation_.menu();
    newItem_->setText(QString::fromStdString(menu.newItem.title));
    newItem_->setEnabled(menu.newItem.enabled);
    newFolder_->setText(QString::fromStdString(menu.newFolder.title));
    newFolder_->setEnabled(menu.newFolder.enabled);
}

// Checked from least to most present: a hidden or minimised window is in the background even while
// the application is active. A window in plain view behind another application's is inactive, and
// only the active window of the active application is active.
ScenePhase MainWindow::scenePhase() const {
    const auto state = QGuiApplication::applicationState();
    if (!isVisible() || isMinimized() || state == Qt::ApplicationHidden ||
        state == Qt::ApplicationSuspended) {
        return ScenePhase::background;
    }
    if (state == Qt::ApplicationActive && isActiveWindow()) {
        return ScenePhase::active;
    }
    return ScenePhase::inactive;
}

// Several events can stem from one change, such as a state change and an activation change on
// minimising, so only a phase that differs is passed on. It is stored before the model is called,
// so a call that comes back here in the meantime stops at the test.
void MainWindow::reportScenePhase() {
    const ScenePhase phase = scenePhase();
    if (reportedPhase_ == phase) {
        return;
    }
    reportedPhase_ = phase;
    model_->scenePhaseChanged(phase);
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // A spontaneous show comes from the window system, as when a minimised window returns, and
    // must not run the opening steps again. The sheets are tried here because presentSheets() does
    // nothing while the window is hidden.
    if (!event->spontaneous()) {
        model_->rootContentShown();
        model_->appear();
        sidebar_->refresh();
        presentSheets();
    }
    reportScenePhase();
}

void MainWindow::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    reportScenePhase();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    // A refused close leaves the window open, so the model must not hear of one.
    if (!event->isAccepted()) {
        return;
    }
    // Null if no native window was ever made; the window then counts as having no transient
    // parent.
    const QWindow* handle = windowHandle();
    const Qt::WindowType type = windowType();
    model_->windowWillClose(WindowCloseLockFilter::WindowFacts{
        .isTopLevel = isWindow(),
        .isPanelOrDialog = type == Qt::Tool || type == Qt::Popup || type == Qt::Dialog || type == Qt::Sheet ||
                           type == Qt::Drawer,
        .hasTransientParent = handle != nullptr && handle->transientParent() != nullptr,
        .title = windowTitle().toStdString(),
    });
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        const bool minimized = isMinimized();
        const bool was = static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized;
        reportScenePhase();
        // Either source is enough to know the window was minimised. If a restore arrives with an
        // old state that lacks the flag, wasMinimized_, set by the earlier minimise, still reports
        // it. Going from normal to maximised finds both false and reports nothing.
        if ((was || wasMinimized_) && !minimized) {
            model_->windowDeminiaturized();
        }
        // Updated last, since the test above needs the value from before this event.
        wasMinimized_ = minimized;
    }
    if (event->type() == QEvent::ActivationChange) {
        reportScenePhase();
        refreshCreationCommands();
    }
}

void MainWindow::modelChanged(unsigned fields) {
    // fields is a set of bits and one call can carry several, so the two tests are independent: a
    // new section together with a newly opened file runs both.
    if (fields & (MainWindowModel::selectedSectionField | MainWindowModel::selectedVaultCategoryField)) {
        sidebar_->refresh();
        showSection();
        logSection();
    }
    if (fields & (MainWindowModel::showFirstRunSetupField | MainWindowModel::openedImportFileField)) {
        presentSheets();
    }
}

void MainWindow::lockChanged() {
    auto& lock = model_->lock();
    if (lock.isLocked()) {
        // Comes before the choice of layer and on every report while locked, so no page or sheet
        // outlasts the lock, whichever layer is already up.
        dropPages();
        QWidget* layer = lock.shouldShowLockUI() ? static_cast<QWidget*>(lockView_) : lockedBlank_;
        // The lock can report other changes while the right layer is showing; without this test
        // each one would start the fade again.
        if (layers_->currentWidget() != layer) {
            if (layer == lockView_ && isVisible()) {
                // Fades in; the effect goes once the lock screen is opaque.
                auto* fade = new QGraphicsOpacityEffect(lockView_);
                // Set to 0 before the layer comes up, or the lock screen would flash at full
                // strength before fading in.
                fade->setOpacity(0);
                lockView_->setGraphicsEffect(fade);
                auto* motion = new QPropertyAnimation(fade, "opacity", lockView_);
                motion->setDuration(static_cast<int>(shellkit::Motion::fast * 1000));
                motion->setStartValue(0.0);
                motion->setEndValue(1.0);
                connect(motion, &QPropertyAnimation::finished, lockView_,
                        [view = lockView_] { view->setGraphicsEffect(nullptr); });
                motion->start(QAbstractAnimation::DeleteWhenStopped);
            }
            layers_->setCurrentWidget(layer);
        }
    } else if (layers_->currentWidget() != content_) {
        // The pages were dropped on locking, so showSection() builds the current one anew.
        layers_->setCurrentWidget(content_);
        showSection();
    } else {
        // Reached on the constructor's call, as the first layer added is the current one from the
        // start, and on any later report that leaves the app unlocked.
        showSection();
    }
    presentSheets();
    refreshCreationCommands();
}

void MainWindow::showSection() {
    // Keeps a change of section made while locked from building a page; lockChanged() comes back
    // here after unlocking.
    if (model_->lock().isLocked()) {
        return;
    }
    const AppSection section = model_->selectedSection();
    auto found = shown_.find(section);
    if (found == shown_.end()) {
        const SectionPageContext context{*model_, theme_};
        found = shown_.emplace(section, pages_.make(section, context, detail_)).first;
        detail_->addWidget(found->second.widget);
    }
    if (auto* placeholder = dynamic_cast<PlaceholderPage*>(found->second.widget)) {
        placeholder->refresh();
    }
    // The new page comes to the front before the old ones are removed, so the stack never has to
    // choose a replacement itself.
    detail_->setCurrentWidget(found->second.widget);
    // A screen that lives only while shown goes once another takes its
    // place: its refreshes, subscriptions and choices end with it.
    for (auto page = shown_.begin(); page != shown_.end();) {
        if (page->first != section && pages_.life(page->first) == SectionPageLife::whileShown) {
            detail_->removeWidget(page->second.widget);
            page->second.widget->hide();
            // Deleted later, not at once, because the change of section may have been started from
            // inside this very page. The map forgets it now, so returning to the section makes a
            // fresh one.
            page->second.widget->deleteLater();
            page = shown_.erase(page);
        } else {
            ++page;
        }
    }
    refreshCreationCommands();
}

// Hides everything at once but leaves deletion to the event loop, since locking may be set off
// from a page's or sheet's own handler. A second call does nothing: the map is empty and discard()
// takes null.
void MainWindow::dropPages() {
    // Screens hold what they read of the vault: while locked none exists.
    for (auto& [section, page] : shown_) {
        detail_->removeWidget(page.widget);
        page.widget->hide();
        page.widget->deleteLater();
    }
    shown_.clear();
    discard(firstRunSheet_, this);
    // The guarded pointer empties only when the sheet is really deleted. Until then
    // presentSheets() would take the old one for a sheet still open and show none.
    firstRunSheet_.clear();
    discard(importSheet_, this);
    importSheet_.clear();
}

// Makes the sheets match the model and can be called at any time. First-run setup comes first: an
// opened file waits until the setup flag changes and modelChanged() calls this again.
void MainWindow::presentSheets() {
    if (!isVisible()) {
        return;
    }
    if (model_->presentsFirstRunSetup()) {
        if (!firstRunSheet_) {
            firstRunSheet_ = new FirstRunSetupView(
                FirstRunSetupMode::firstLaunch, commands_.firstRunActions, commands_.firstRunMCPAccess,
                [this] { model_->exitFirstRunSetup(); }, [this] { model_->completeFirstRunSetup(); }, this);
            firstRunSheet_->setAttribute(Qt::WA_DeleteOnClose);
            firstRunSheet_->open();
        }
        return;
    }
    discard(firstRunSheet_, this);
    firstRunSheet_.clear();
    if (!model_->presentsImportSheet()) {
        discard(importSheet_, this);
        importSheet_.clear();
        return;
    }
    // Relies on presentsImportSheet() being true only when there is an opened file.
    const auto& file = *model_->openedImportFile();
    const QString request = QString::fromStdString(file.id.lowercaseString());
    // The sheet carries the id of the request it was opened for. The same id leaves it untouched,
    // with what the user has done in it; another id replaces it.
    if (importSheet_ && importSheet_->property("request").toString() == request) {
        return;
    }
    discard(importSheet_, this);
    if (commands_.makeImportSheet) {
        importSheet_ = commands_.makeImportSheet(file.path, this);
    } else {
        importSheet_ = new ImportFileSheet(theme_, file.path, this);
    }
    importSheet_->setProperty("request", request);
    // Connected with this window as the receiver, which is the connection discard() cuts when the
    // window itself takes the sheet away.
    connect(importSheet_, &QDialog::finished, this, [this] { model_->dismissImportSheet(); });
    importSheet_->open();
}

namespace {

// Raises the visible windows that are transient for `parent`, each before
// its own; the last one raised.
QWindow* raiseTransientsOf(QWindow* parent) {
    QWindow* last = nullptr;
    // Must stop here: ordinary top-level windows have a null transient parent, so a null argument
    // would match and raise all of them.
    if (parent == nullptr) {
        return last;
    }
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible() && window->transientParent() == parent) {
            window->raise();
            last = window;
            // Goes down after raising the window itself, so each child ends up above its parent.
            // With a sheet over the main window and a file dialog over the sheet, the sheet is
            // raised, then the dialog, and the dialog is returned.
            if (QWindow* deeper = raiseTransientsOf(window)) {
                last = deeper;
            }
        }
    }
    return last;
}

} // namespace

void MainWindow::bringForward() {
    raise();
    activateWindow();
    // An open sheet blocks input to this window, so the activation is passed on to the topmost
    // one; otherwise the keyboard would be left with a window that cannot take it.
    if (QWindow* top = raiseTransientsOf(windowHandle())) {
        top->requestActivate();
    }
}

// Writes only the names of the section and the kind; in the vault, no chosen kind reads as All.
void MainWindow::logSection() const {
    std::string shown = std::string(title(model_->selectedSection()));
    if (model_->selectedSection() == AppSection::vault) {
        const auto& category = model_->selectedVaultCategory();
        shown += category ? ": " + std::string(displayName(*category)) : std::string(": All");
    }
    windowLog().info("The main window shows " + shown);
}

} // namespace quorvel
