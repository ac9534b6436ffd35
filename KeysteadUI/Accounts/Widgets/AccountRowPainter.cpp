/*
 * Lays out one account row and paints it. accountRowGeometry measures the display data with the
 * theme's fonts and returns rectangles in the coordinates of the row rectangle it was given;
 * paintAccountRow draws into them, so both calls need the same display and compact values.
 * Painting splits the row by how its parts change: background, icon and texts form one cached
 * pixmap, the code another and the ring a third, while the button's glass and the seconds are
 * drawn anew. The cache belongs to the caller and is searched by string keys built here.
 */
#include "KeysteadUI/Accounts/Widgets/AccountRowPainter.hpp"

#include "KeysteadUI/Kit/Widgets/IssuerIcon.hpp"

#include "KeysteadUI/Kit/Widgets/KitPainting.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

// Measuring and painting both take the face from here, so the glyph rectangles fit what is drawn
// in them.
QFont codeFont() {
    return KitTheme::current().font(Typography::listCodeFont);
}

// Painting centres the real digit in this slot, so a narrow "1" stands in the middle of the width
// of "0".
double glyphWidth(const QFont& font, const CodeGlyph& glyph) {
    // Digits share one width, so a changing code does not jiggle.
    return painting::textWidth(glyph.isDigit ? QStringLiteral("0") : QString::fromStdString(glyph.text),
                               font);
}

} // namespace

// Works from both edges inward: indicator and icon from the left, the code button from the right,
// and the texts get what remains. Rectangles of parts that the display does not show stay null, so
// a reader has to check the display's flags first.
AccountRowGeometry accountRowGeometry(const QRectF& rect, const AccountRowDisplay& display, bool compact) {
    AccountRowGeometry geometry;
    geometry.row = rect;
    const QRectF content = rect.adjusted(16, 12, -16, -12);
    double x = content.left();
    const double middle = content.center().y();
    // x is the running left edge. Without an indicator the texts begin 16 + 40 + 12 = 68 from the
    // row's left; an indicator of 18 moves them to 98.
    if (display.showsSelectionIndicator) {
        const double size = KitTheme::current().font(Typography::labelFont).pixelSize() + 5;
        geometry.selectionIndicator = QRectF(x, middle - size / 2, size, size);
        x += size + 12;
    }
    geometry.issuerIcon = QRectF(x, middle - 20, 40, 40);
    x += 40 + 12;

    // The code button, from the trailing edge.
    const QFont codeFace = codeFont();
    const QFontMetricsF code(codeFace);
    // Has to add the same gaps as the placing loop further down, which starts at innerRight -
    // digitsWidth and so ends at innerRight. Six digits of width 10 with gapBefore on the fourth
    // give 60 + 5 * 2 + 4 = 74.
    double digitsWidth = 0;
    for (std::size_t index = 0; index < display.glyphs.size(); ++index) {
        digitsWidth += glyphWidth(codeFace, display.glyphs[index]) + (index > 0 ? 2 : 0) +
                       (display.glyphs[index].gapBefore ? 4 : 0);
    }
    const QFont captionFace = KitTheme::current().font(Typography::monoCaption);
    const QFontMetricsF caption(captionFace);
    const double ringSize = compact ? 14 : 16;
    const double countdownWidth =
        ringSize + (compact ? 4 : 5) +
        painting::textWidth(QString::fromStdString(display.secondsText), captionFace);
    const double countdownHeight = std::max(ringSize, caption.height());
    // The wider of code and countdown decides the button's width, plus 8 on either side. A code of
    // 74 over a countdown of 35 gives 90; in a row 400 wide, whose content ends at 384, the button
    // runs from 294 to 384.
    const double innerWidth = std::max(digitsWidth, display.showsCountdown ? countdownWidth : 0.0);
    const double innerHeight = code.height() + (display.showsCountdown ? 4 + countdownHeight : 0);
    const double buttonWidth = innerWidth + 16;
    const double buttonHeight = innerHeight + 8;
    geometry.codeButton =
        QRectF(content.right() - buttonWidth, middle - buttonHeight / 2, buttonWidth, buttonHeight);
    const double innerRight = geometry.codeButton.right() - 8;
    const double digitsTop = geometry.codeButton.top() + 4;
    // Code and countdown are both aligned to the right. With the numbers above innerRight is 376,
    // so the digits start at 302 and the countdown at 341.
    double glyphX = innerRight - digitsWidth;
    for (std::size_t index = 0; index < display.glyphs.size(); ++index) {
        const auto& glyph = display.glyphs[index];
        glyphX += (index > 0 ? 2 : 0) + (glyph.gapBefore ? 4 : 0);
        const double width = glyphWidth(codeFace, glyph);
        geometry.glyphs.emplace_back(glyphX, digitsTop, width, code.height());
        glyphX += width;
    }
    if (display.showsCountdown) {
        const double top = digitsTop + code.height() + 4;
        // The left edge follows the width of the seconds, so the ring moves right when "10"
        // becomes "9". Its size stays the same, so a cached ring still fits.
        const double left = innerRight - countdownWidth;
        geometry.ring = QRectF(left, top + (countdownHeight - ringSize) / 2, ringSize, ringSize);
        geometry.seconds =
            QRectF(left + ringSize + (compact ? 4 : 5), top, countdownWidth - ringSize - 5, countdownHeight);
    }

    // The text column takes what is left, keeping 8 before the code.
    const double textRight = geometry.codeButton.left() - 8;
    const QFontMetricsF title(KitTheme::current().font(Typography::rowTitle));
    const QFontMetricsF subtitle(KitTheme::current().font(Typography::rowSubtitle));
    const double textHeight = title.height() + 2 + subtitle.height();
    const double top = middle - textHeight / 2;
    const double badge = KitTheme::current().font(Typography::badge).pixelSize() + 3;
    // The star and the chip get their room before the issuer does, so a long name gives way to
    // them.
    double trailing = 0;
    if (display.showsFavoriteStar) {
        trailing += 4 + badge;
    }
    if (display.showsCLIChip) {
        trailing += 4 +
                    QFontMetricsF(KitTheme::current().font(Typography::badge))
                        .horizontalAdvance(QStringLiteral("CLI")) +
                    8;
    }
    // A point to spare, so a name that fits is never cut at a rounding.
    const double issuerWidth =
        std::min(std::ceil(painting::textWidth(plainText(display.issuer),
                                               KitTheme::current().font(Typography::rowTitle))) +
                     2,
                 std::max(0.0, textRight - x - trailing));
    // With textRight 286, x 68 and a star of 13, the issuer may take up to 286 - 68 - 17 = 201. A
    // name measuring 120.3 takes only 121 + 2 = 123, and the star follows it at 68 + 123 + 4 = 195
    // instead of standing at the column's end.
    geometry.issuer = QRectF(x, top, issuerWidth, title.height());
    double after = x + issuerWidth;
    if (display.showsFavoriteStar) {
        geometry.star = QRectF(after + 4, top + (title.height() - badge) / 2, badge, badge);
        after = geometry.star.right();
    }
    if (display.showsCLIChip) {
        const double width = QFontMetricsF(KitTheme::current().font(Typography::badge))
                                 .horizontalAdvance(QStringLiteral("CLI")) +
                             8;
        geometry.chip = QRectF(after + 4, top + (title.height() - badge - 2) / 2, width, badge + 2);
    }
    // Star and chip share the title's line, so the label may use the whole column. The clamp keeps
    // the width from going negative in a very narrow row.
    geometry.label = QRectF(x, top + title.height() + 2, std::max(0.0, textRight - x), subtitle.height());
    return geometry;
}

namespace {

// Names a colour by its reference and not by its resolved value; the appearance that goes with it
// is in the key's look part.
QString colorKey(const ColorRef& color) {
    return QString::number(static_cast<int>(color.kind)) + ':' +
           QString::number(static_cast<int>(color.token)) + ':' + QString::number(color.opacity);
}

// The row without its code, countdown and code button: background, icon
// and texts.
void paintStaticLayer(QPainter& painter, const AccountRowGeometry& geometry,
                      const AccountRowDisplay& display) {
    painting::rowBackground(painter, geometry.row, display.background);
    if (display.showsSelectionIndicator) {
        symbols::paint(painter, geometry.selectionIndicator, display.selectionSymbol,
                       KitTheme::current().color(display.selectionColor));
    }
    IssuerIcon::paint(painter, geometry.issuerIcon, IssuerIcon::style(display.issuer));
    painting::text(painter, geometry.issuer, Qt::AlignLeft | Qt::AlignVCenter, plainText(display.issuer),
                   KitTheme::current().font(Typography::rowTitle),
                   KitTheme::current().color(ColorToken::textPrimary));
    if (display.showsFavoriteStar) {
        symbols::paint(painter, geometry.star, "star.fill", KitTheme::current().color(ColorToken::folder));
    }
    if (display.showsCLIChip) {
        // A radius of half the height makes the ends full half circles.
        painter.fillPath(painting::roundedRect(geometry.chip, geometry.chip.height() / 2),
                         KitTheme::current().color(ColorToken::textSecondary, 0.12));
        painting::text(painter, geometry.chip, Qt::AlignCenter, QString::fromLatin1(cliChipTitle),
                       KitTheme::current().font(Typography::badge),
                       KitTheme::current().color(ColorToken::textSecondary));
    }
    painting::text(painter, geometry.label, Qt::AlignLeft | Qt::AlignVCenter, plainText(display.label),
                   KitTheme::current().font(Typography::rowSubtitle),
                   KitTheme::current().color(ColorToken::textSecondary));
}

} // namespace

// Draws from back to front: static layer, glass, code, countdown. The glyph rectangles are read by
// the index of the display's glyphs, so the geometry has to hold one for each of them.
void paintAccountRow(QPainter& painter, const AccountRowGeometry& geometry, const AccountRowDisplay& display,
                     bool codeButtonHovered, bool compact, painting::PixmapCache& layers) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The scaling is a painter transform about the row's centre, so the geometry and the cached
    // copies keep their plain size, and an animated scale needs no new copies.
    if (display.scale != 1) {
        const auto centre = geometry.row.center();
        painter.translate(centre);
        painter.scale(display.scale, display.scale);
        painter.translate(-centre);
    }
    // The target's pixel ratio is part of each key and is handed to the cache, so a row that moves
    // to a screen with another ratio gets new copies. A painter without a device counts as 1.
    const qreal ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
    const QString look = QString::number(static_cast<int>(KitTheme::current().appearance())) + '|' +
                         QString::number(static_cast<int>(KitTheme::current().textSize())) + '|' +
                         QString::number(ratio);

    // Everything but the code, as one copy.
    const QPointF origin = geometry.row.topLeft();
    // The row's position is left out, so a scrolled row finds its copy again. The issuer and label
    // widths are in the key because a wider code button narrows the text column while row size and
    // texts stay the same.
    const QString staticKey =
        look + '|' + QString::number(geometry.row.width()) + 'x' + QString::number(geometry.row.height()) +
        '|' + QString::fromStdString(display.issuer) + '\x1F' + QString::fromStdString(display.label) + '|' +
        colorKey(display.background.fill) + colorKey(display.background.border) + '|' +
        (display.showsSelectionIndicator ? QString::fromStdString(display.selectionSymbol) : QString()) +
        (display.showsFavoriteStar ? "*" : "") + (display.showsCLIChip ? "c" : "") + '|' +
        QString::number(geometry.issuer.width()) + '|' + QString::number(geometry.label.width());
    const auto& staticLayer = layers.get(staticKey, geometry.row.size(), ratio, [&](QPainter& layerPainter) {
        // The geometry is in the caller's coordinates but the layer begins at 0,0; the shift puts
        // the row's corner on the layer's corner.
        layerPainter.translate(-origin);
        paintStaticLayer(layerPainter, geometry, display);
    });
    painter.drawPixmap(origin, staticLayer);

    // The glass depends on hover and on the button's active state, so it stays out of the static
    // copy. It has to come after that copy and before the code, or it would cover the digits or be
    // covered itself. Compact rows go without it, though the geometry still reserves its padding.
    if (!compact) {
        const auto glass = surfaces::hoverableControl(true, display.codeButtonActive, codeButtonHovered,
                                                      std::nullopt, false);
        painting::glass(painter, geometry.codeButton, glass.glass);
    }
    // The code, as one copy per code and colour.
    if (!display.glyphs.empty()) {
        // front() needs the check for an empty code above. The union spans the gaps too, so a
        // single pixmap holds the whole code.
        QRectF codeArea = geometry.glyphs.front();
        for (const auto& rect : geometry.glyphs) {
            codeArea = codeArea.united(rect);
        }
        // Text, gap and colour of the glyphs are in the key, so a change of colour alone makes a
        // new copy. The height is not, as it follows from the code font.
        QString codeKey = look + "|code|" + QString::number(codeArea.width());
        for (const auto& glyph : display.glyphs) {
            codeKey += QString::fromStdString(glyph.text) + (glyph.gapBefore ? "_" : "") +
                       QString::number(static_cast<int>(glyph.color));
        }
        const QPointF codeOrigin = codeArea.topLeft();
        const auto& codeLayer = layers.get(codeKey, codeArea.size(), ratio, [&](QPainter& layerPainter) {
            layerPainter.translate(-codeOrigin);
            const QFont codeFace = codeFont();
            for (std::size_t index = 0; index < display.glyphs.size(); ++index) {
                const auto& glyph = display.glyphs[index];
                painting::text(layerPainter, geometry.glyphs[index], Qt::AlignCenter,
                               QString::fromStdString(glyph.text), codeFace,
                               KitTheme::current().color(glyph.color));
            }
        });
        painter.drawPixmap(codeOrigin, codeLayer);
    }
    if (display.showsCountdown) {
        // A ring per quarter degree of progress: what the eye can tell apart.
        const int quantum = static_cast<int>(std::lround(display.ring.progress * 1440));
        // Key and drawing both use the rounded quantum, so equal keys stand for equal arcs.
        // Progress 0.5 gives 720; 0.5002 gives 720.288, which also rounds to 720 and takes the
        // same copy.
        const QString ringKey = look + "|ring|" + QString::number(geometry.ring.width()) + '|' +
                                QString::number(quantum) + '|' +
                                QString::number(static_cast<int>(display.ring.arcColor));
        const QPointF ringOrigin = geometry.ring.topLeft();
        const auto& ringLayer = layers.get(ringKey, geometry.ring.size(), ratio, [&](QPainter& layerPainter) {
            painting::countdownRing(layerPainter, QRectF(QPointF(0, 0), geometry.ring.size()),
                                    quantum / 1440.0, display.ring.arcColor);
        });
        painter.drawPixmap(ringOrigin, ringLayer);
        painting::text(painter, geometry.seconds, Qt::AlignLeft | Qt::AlignVCenter,
                       QString::fromStdString(display.secondsText),
                       KitTheme::current().font(Typography::monoCaption),
                       KitTheme::current().color(ColorToken::textSecondary));
    }
    // Undoes the antialiasing hint and the scaling, which would otherwise carry over into what the
    // caller paints next.
    painter.restore();
}

} // namespace quorvel
