#include "KeysteadUI/DeveloperControlCenter/Widgets/DeveloperControlCenterStatusItem.hpp"

#include "KeysteadUI/DeveloperControlCenter/Models/DeveloperControlCenterMenu.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"

#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>

namespace quorvel {

DeveloperControlCenterStatusItem::DeveloperControlCenterStatusItem(MenuSource source, QObject* parent)
    : QObject(parent), source_(std::move(source)) {}

DeveloperControlCenterStatusItem::~DeveloperControlCenterStatusItem() {
    hide();
}

bool DeveloperControlCenterStatusItem::isStatusAreaAvailable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void DeveloperControlCenterStatusItem::show() {
    if (icon_ != nullptr) {
        return;
    }
    const QString title = QString::fromUtf8(DeveloperControlCenterMenu::title.data(),
                                            static_cast<qsizetype>(DeveloperControlCenterMenu::title.size()));
    menu_ = new QMenu(title);
    menu_->setObjectName(QStringLiteral("developerControlCenterMenu"));
    icon_ = new QSystemTrayIcon(this);
    icon_->setIcon(symbols::icon("lock.shield", KitTheme::current().color(ColorToken::textPrimary), 18));
    icon_->setToolTip(title);
    icon_->setContextMenu(menu_);
    connect(menu_, &QMenu::aboutToShow, this, [this] { fill(true); });
    // A left click opens the same menu.
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger && menu_ != nullptr) {
            menu_->popup(QCursor::pos());
        }
    });
    fill(false);
    icon_->show();
}

void DeveloperControlCenterStatusItem::hide() {
    delete icon_;
    icon_ = nullptr;
    delete menu_;
    menu_ = nullptr;
}

void DeveloperControlCenterStatusItem::fill(bool refresh) {
    if (menu_ == nullptr) {
        return;
    }
    // Filled in place: the exported menu is this menu object.
    menu_->clear();
    populateMenu(*menu_, source_(refresh));
}

} // namespace quorvel
