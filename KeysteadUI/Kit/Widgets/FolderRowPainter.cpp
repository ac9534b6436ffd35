/*
 * Lays out and paints one folder row. folderRowGeometry works out the rectangles first and
 * paintFolderRow then draws into them, so a hit test on the same geometry matches what is on
 * screen. Nothing is kept between calls: fonts and colours come from the current theme each time,
 * so geometry has to be computed again once the badge font or the display changes.
 */
#include "KeysteadUI/Kit/Widgets/FolderRowPainter.hpp"

#include "KeysteadUI/Kit/Widgets/KitPainting.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

namespace quorvel {

int folderRowHeight() {
    const QFontMetrics title(KitTheme::current().font(Typography::rowTitle));
    // The 16 is the 8 above and below that folderRowGeometry insets, and 24 is the icon's height.
    // A title 18 high gives 40, one 30 high gives 46.
    return std::max(24, title.height()) + 16;
}

// Places parts from both ends inwards and leaves the name the rest. With a row from 0 to 300, an
// indent of 8 and a count 14 wide, the icon starts at 30, the count at 278, the add button at 248,
// and the name runs from 64 to 238.
FolderRowGeometry folderRowGeometry(const QRectF& rect, const FolderRowDisplay& display) {
    FolderRowGeometry geometry;
    geometry.row = rect;
    const QRectF content = rect.adjusted(display.leadingIndent, 8, -8, -8);
    const double middle = content.center().y();
    double x = content.left();
    geometry.chevron = QRectF(x, middle - 6, 12, 12);
    x += 12 + 10;
    geometry.icon = QRectF(x, middle - 12, 24, 24);
    x += 24 + 10;
    const QFontMetricsF badge(KitTheme::current().font(Typography::badge));
    const double countWidth = badge.horizontalAdvance(QString::fromStdString(display.countText));
    geometry.count =
        QRectF(content.right() - countWidth, middle - badge.height() / 2, countWidth, badge.height());
    double right = geometry.count.left() - 10;
    // Without an add menu the rectangle stays null, which contains no point, and the name takes
    // its space.
    if (display.showsAddMenu) {
        geometry.addMenu = QRectF(right - 20, middle - 10, 20, 20);
        right = geometry.addMenu.left() - 10;
    }
    // A row too narrow for its parts gets a name of zero width, not a negative one.
    geometry.name = QRectF(x, content.top(), std::max(0.0, right - x), content.height());
    return geometry;
}

void paintFolderRow(QPainter& painter, const FolderRowGeometry& geometry, const FolderRowDisplay& display) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (display.isDropTarget) {
        painting::rowBackground(painter, geometry.row, securityRowBackground(true, false, false));
    }
    if (display.chevronOpacity > 0) {
        // Turns the chevron about its own centre; the inner save and restore keep the rotation off
        // the parts drawn after it.
        painter.save();
        const auto centre = geometry.chevron.center();
        painter.translate(centre);
        painter.rotate(display.chevronRotationDegrees);
        painter.translate(-centre);
        symbols::paint(painter, geometry.chevron, "chevron.right",
                       KitTheme::current().color(ColorToken::textSecondary));
        painter.restore();
    }
    painting::folderIcon(painter, geometry.icon, display.iconKind);
    painting::text(painter, geometry.name, Qt::AlignLeft | Qt::AlignVCenter, plainText(display.name),
                   KitTheme::current().font(Typography::rowTitle),
                   KitTheme::current().color(ColorToken::textPrimary));
    if (display.showsAddMenu) {
        symbols::paint(painter, geometry.addMenu.adjusted(3, 3, -3, -3), "plus",
                       KitTheme::current().color(ColorToken::brand));
    }
    painter.setFont(KitTheme::current().font(Typography::badge));
    painter.setPen(KitTheme::current().color(ColorToken::textSecondary));
    painter.drawText(geometry.count, Qt::AlignRight | Qt::AlignVCenter,
                     QString::fromStdString(display.countText));
    // Lies inside the row's bottom edge and is drawn last, so the drop target background can't
    // cover it.
    painter.fillRect(QRectF(geometry.row.left(), geometry.row.bottom() - 1, geometry.row.width(), 1),
                     KitTheme::current().color(ColorToken::separator));
    painter.restore();
}

} // namespace quorvel
