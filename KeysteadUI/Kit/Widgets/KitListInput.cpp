/*
 * Reports and sets a list's scroll position, and sorts left presses on rows into clicks and drags.
 * A press stores its point and row, moves are then tested by dragFrom, and the release goes to
 * click. Whichever of those two ends the press clears the point.
 */
#include "KeysteadUI/Kit/Widgets/KitListInput.hpp"

#include "KeysteadUI/Kit/Widgets/KitPainting.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

namespace quorvel {

std::optional<ScrollGeometry> ListScrollTarget::scrollGeometry() const {
    const auto* bar = area_.verticalScrollBar();
    // The bar's maximum stops one viewport short of the content's end: with a bar in pixels, 600
    // plus a viewport of 400 gives 1000.
    const double clip = area_.viewport()->height();
    return ScrollGeometry{bar->maximum() + clip, clip, static_cast<double>(bar->value())};
}

void ListScrollTarget::setScrollOffset(double offset) {
    area_.verticalScrollBar()->setValue(static_cast<int>(offset));
}

void RowPress::press(QAbstractItemView& view, const QMouseEvent& event) {
    view.setFocus(Qt::MouseFocusReason);
    if (event.button() == Qt::LeftButton) {
        position_ = event.position().toPoint();
        index_ = view.indexAt(*position_);
    }
}

std::optional<QPersistentModelIndex> RowPress::dragFrom(const QPoint& position, Qt::MouseButtons buttons) {
    if (!position_ || !(buttons & Qt::LeftButton) ||
        (position - *position_).manhattanLength() < QApplication::startDragDistance()) {
        return std::nullopt;
    }
    // Clearing the point makes the release that follows a drag return nothing from click.
    position_.reset();
    return index_;
}

std::optional<QModelIndex> RowPress::click(const QAbstractItemView& view, const QMouseEvent& event) {
    if (event.button() != Qt::LeftButton || !position_) {
        return std::nullopt;
    }
    position_.reset();
    const auto at = view.indexAt(event.position().toPoint());
    // A press and release both over empty space compare equal, so the result then holds an invalid
    // index.
    if (at != index_) {
        return std::nullopt;
    }
    return at;
}

void paintListDropOutline(QWidget& viewport) {
    QPainter painter(&viewport);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& theme = KitTheme::current();
    const auto shape = painting::roundedRect(QRectF(viewport.rect()).adjusted(10, 10, -10, -10), 16);
    painter.fillPath(shape, theme.color(ColorToken::brand, 0.06));
    painter.setPen(QPen(theme.color(ColorToken::brand, 0.9), 1.8));
    painter.drawPath(shape);
}

} // namespace quorvel
