/*
 * Owns at most one StatusNotifierItem and passes the menu source on to it. show creates the item,
 * hide destroys it, and a null item_ is what tells isShown and fill that there is no icon.
 */
#include "KeysteadUI/DeveloperControlCenter/Widgets/DeveloperControlCenterStatusItem.hpp"

#include "KeysteadUI/DeveloperControlCenter/Models/DeveloperControlCenterMenu.hpp"
#include "KeysteadUI/DeveloperControlCenter/Widgets/StatusNotifierItem.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"

namespace quorvel {

DeveloperControlCenterStatusItem::DeveloperControlCenterStatusItem(MenuSource source, QObject* parent)
    : QObject(parent), source_(std::move(source)) {}

DeveloperControlCenterStatusItem::~DeveloperControlCenterStatusItem() {
    hide();
}

bool DeveloperControlCenterStatusItem::isStatusAreaAvailable() {
    return StatusNotifierItem::isWatcherAvailable();
}

bool DeveloperControlCenterStatusItem::show() {
    if (item_ != nullptr) {
        return true;
    }
    const QString title = QString::fromUtf8(DeveloperControlCenterMenu::title.data(),
                                            static_cast<qsizetype>(DeveloperControlCenterMenu::title.size()));
    item_ = new StatusNotifierItem(
        {.id = QStringLiteral("quorvel"),
         .title = title,
         .icon = symbols::icon("lock.shield", KitTheme::current().color(ColorToken::textPrimary), 18)},
        source_, this);
    // A refused item is deleted at once, so item_ is null again and a later show starts from
    // scratch.
    if (!item_->show()) {
        hide();
        return false;
    }
    return true;
}

// Deleting the item takes it off the bus through its destructor. Deleting null does nothing, so a
// second hide has no effect.
void DeveloperControlCenterStatusItem::hide() {
    delete item_;
    item_ = nullptr;
}

bool DeveloperControlCenterStatusItem::isShown() const noexcept {
    return item_ != nullptr && item_->isShown();
}

void DeveloperControlCenterStatusItem::fill(bool refresh) {
    if (item_ != nullptr) {
        item_->fill(refresh);
    }
}

} // namespace quorvel
