#pragma once

#include "KeysteadUI/Kit/Models/DragAutoScroll.hpp"

#include <QPersistentModelIndex>
#include <QPoint>

#include <optional>

class QAbstractItemView;
class QAbstractScrollArea;
class QMouseEvent;
class QWidget;

namespace quorvel {

// A list's vertical scroll bar as the edge auto-scroller moves it.
class ListScrollTarget final : public AutoScrollTarget {
public:
    explicit ListScrollTarget(QAbstractScrollArea& area) : area_(area) {}
    std::optional<ScrollGeometry> scrollGeometry() const override;
    void setScrollOffset(double offset) override;

private:
    QAbstractScrollArea& area_;
};

// A left-button press on a list's row until it becomes a click or a drag:
// a drag once the held button has travelled the platform's drag distance,
// a click when the button comes up over the row it went down on.
class RowPress final {
public:
    // Any press takes the focus; a left one is remembered with its row.
    void press(QAbstractItemView& view, const QMouseEvent& event);
    // The pressed row once the press has become a drag, which ends it.
    std::optional<QPersistentModelIndex> dragFrom(const QPoint& position, Qt::MouseButtons buttons);
    // The clicked row on the left button's release over the pressed row;
    // any left release ends the press.
    std::optional<QModelIndex> click(const QAbstractItemView& view, const QMouseEvent& event);

private:
    std::optional<QPoint> position_;
    QPersistentModelIndex index_;
};

// The outline over a whole list while a drop would land outside every
// folder.
void paintListDropOutline(QWidget& viewport);

} // namespace quorvel
