/*
 * Puts a toolbar above the account list and moves the list view's own search field and create
 * control into that toolbar. One observer on the window model carries sidebar changes to the
 * search field. Teardown runs against construction: the observer goes first, then the view, and
 * the store last as a member.
 */
#include "KeysteadUI/Accounts/Widgets/AccountListSectionPage.hpp"

#include "KeysteadUI/AppShell/Models/MainWindowModel.hpp"
#include "KeysteadUI/Kit/Widgets/FolderListSection.hpp"
#include "KeysteadUI/Kit/Widgets/KitControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace quorvel {

AccountListSectionPage::AccountListSectionPage(std::unique_ptr<AccountListRepository> repository,
                                               const AccountListSectionServices& services,
                                               MainWindowModel& window, AccountScreenViews views,
                                               QWidget* parent)
    : QWidget(parent), repository_(std::move(repository)), window_(window) {
    setObjectName(QStringLiteral("CodesSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The view only borrows the store and the services, so repository_ has to be set before this
    // line and stay until the view is deleted.
    view_ = new AccountListView({*repository_, services.notifications, services.mainExecutor,
                                 services.defaults, services.clock, services.clipboard},
                                window_.isSidebarCollapsed(), std::move(views));
    bar_ = new FolderListSectionBar("AccountListToolbar");
    auto* items = new QHBoxLayout(bar_);
    items->setContentsMargins(space::margins(space::sm, space::xs));
    items->setSpacing(space::sm);
    items->addWidget(view_->searchField());
    items->addStretch(1);
    items->addWidget(view_->createControl());
    column->addWidget(bar_);
    column->addWidget(view_, 1);
    // The callback gets a bit mask of changed fields and ignores the ones other than the sidebar.
    // It captures this, so the token is kept for taking it back.
    windowToken_ = window_.observe([this](unsigned fields) {
        if ((fields & MainWindowModel::sidebarCollapsedField) && view_->searchField() != nullptr) {
            view_->searchField()->setAppSidebarCollapsed(window_.isSidebarCollapsed());
        }
    });
}

AccountListSectionPage::~AccountListSectionPage() {
    // Done before the view is deleted, so a sidebar change can no longer reach a search field that
    // is going away.
    window_.removeObserver(windowToken_);
    // The screen reads the store until it is gone, and the store goes
    // before QWidget's own destructor would take the screen.
    delete view_;
    view_ = nullptr;
}

std::optional<QuorvelCreateActions> AccountListSectionPage::createActions() {
    return view_->createActions();
}

} // namespace quorvel
