#pragma once

#include "KeysteadUI/Accounts/Models/AccountListScreen.hpp"
#include "KeysteadUI/Accounts/Models/AccountRowData.hpp"
#include "KeysteadUI/Kit/Widgets/FolderRowPainter.hpp"
#include "KeysteadUI/Kit/Widgets/KitPainting.hpp"

#include <QRect>
#include <QRectF>
#include <QString>

#include <vector>

class QPainter;

namespace quorvel {

// Where the parts of an account row lie, for painting and for hit tests
// alike.
struct AccountRowGeometry {
    QRectF row;
    QRectF selectionIndicator;
    QRectF issuerIcon;
    QRectF issuer;
    QRectF star;
    QRectF chip;
    QRectF label;
    QRectF codeButton;
    std::vector<QRectF> glyphs;
    QRectF ring;
    QRectF seconds;
};

// `rect` is the row's own rectangle (without the list's spacing).
AccountRowGeometry accountRowGeometry(const QRectF& rect, const AccountRowDisplay& display, bool compact);
// `layers` keeps the row's unchanged parts (background and texts, codes and
// rings) for the next paint; its owner is the list or row that paints.
void paintAccountRow(QPainter& painter, const AccountRowGeometry& geometry, const AccountRowDisplay& display,
                     bool codeButtonHovered, bool compact, painting::PixmapCache& layers);

} // namespace quorvel
