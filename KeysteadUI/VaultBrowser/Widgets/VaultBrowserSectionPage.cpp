/*
 * Joins the vault screen to the main window: it places the view's search field and create control
 * in a bar above the view and passes changes between the two models. The kind filter travels both
 * ways, from the window through its observer and from the screen through onSelectedFilterChange.
 * Requests to show an item or folder wait in the window's navigation until the page is visible,
 * then applyPendingRequests takes them. The window must outlive the page, whose destructor
 * unregisters both observers.
 */
#include "KeysteadUI/VaultBrowser/Widgets/VaultBrowserSectionPage.hpp"

#include "KeysteadUI/AppShell/Models/MainWindowModel.hpp"
#include "KeysteadUI/Kit/Widgets/FolderListSection.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QShowEvent>
#include <QVBoxLayout>

namespace quorvel {

VaultBrowserSectionPage::VaultBrowserSectionPage(VaultBrowserDependencies dependencies,
                                                 MainWindowModel& window, VaultBrowserViews views,
                                                 QWidget* parent)
    : QWidget(parent), window_(window) {
    setObjectName(QStringLiteral("VaultSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The view comes before the bar's contents because it makes the search field and the create
    // control that the bar takes in.
    view_ = new VaultBrowserView(dependencies, window_.isSidebarCollapsed(), std::move(views));
    bar_ = new FolderListSectionBar("VaultBrowserToolbar");
    auto* items = new QHBoxLayout(bar_);
    items->setContentsMargins(space::margins(space::sm, space::xs));
    items->setSpacing(space::sm);
    items->addWidget(view_->searchField());
    items->addStretch(1);
    items->addWidget(view_->createControl());
    column->addWidget(bar_);
    column->addWidget(view_, 1);

    auto& screen = view_->screen();
    // Set before the change callback is installed, so the starting filter is not reported back to
    // the window it came from.
    screen.setSelectedFilter(window_.selectedVaultCategory());
    screen.onSelectedFilterChange = [this](std::optional<VaultItemType> filter) {
        // Stops the echo: a kind picked in the window reaches the screen through the observer
        // below, and by the time this runs the window already holds that value.
        if (window_.selectedVaultCategory() != filter) {
            window_.selectVaultCategory(filter);
        }
    };
    // Setting these two callbacks also tells the add-secrets chooser what is on offer, as the view
    // passes their presence to it as two flags.
    screen.onSetUpProject = [this] { window_.setUpProject(); };
    screen.onImportClipboard = [this] { window_.importClipboard(); };
    screen.onConvertFolderToWorkspace = [this](const std::string& path) {
        window_.convertFolderToWorkspace(path);
    };
    screen.crossScreenActions = VaultCrossScreenActions{
        [this](const platform::Uuid& id) { window_.openAccessCenter(id); },
        [this](const std::string& path) { window_.openWorkspace(path); },
    };
    windowToken_ = window_.observe([this](unsigned fields) {
        // fields is a bit mask and one notification may carry both changes, so the two tests are
        // independent.
        if (fields & MainWindowModel::selectedVaultCategoryField) {
            view_->setKindFilter(window_.selectedVaultCategory());
        }
        if (fields & MainWindowModel::sidebarCollapsedField) {
            view_->setAppSidebarCollapsed(window_.isSidebarCollapsed());
        }
    });
    navigationToken_ = window_.navigation().observe([this] {
        // While the page is hidden the request stays in the navigation, and showEvent picks it up
        // later.
        if (isVisible()) {
            applyPendingRequests();
        }
    });
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, this,
                     [this](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive && isVisible()) {
                             view_->applicationBecameActive();
                         }
                     });
}

VaultBrowserSectionPage::~VaultBrowserSectionPage() {
    window_.removeObserver(windowToken_);
    window_.navigation().removeObserver(navigationToken_);
    // Deleted here and not left to the QWidget base, so the view goes while this page's members,
    // which the screen's callbacks use, still exist.
    delete view_;
    view_ = nullptr;
}

void VaultBrowserSectionPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, such as a restored window, and is not a
    // move to this section.
    if (!event->spontaneous()) {
        // The screen has loaded on its own appearance by now.
        applyPendingRequests();
    }
}

void VaultBrowserSectionPage::applyPendingRequests() {
    auto& navigation = window_.navigation();
    // Each request is handled once, found or not.
    if (const auto item = std::exchange(navigation.pendingVaultItemID, std::nullopt)) {
        view_->screen().focusItem(*item);
    }
    if (const auto folder = std::exchange(navigation.pendingVaultFolder, std::nullopt)) {
        view_->screen().focusFolder(*folder);
    }
}

std::optional<QuorvelCreateActions> VaultBrowserSectionPage::createActions() {
    return view_->createActions();
}

} // namespace quorvel
