/*
 * Paints the kit's shared surfaces, icons and text with colours taken from the current theme. The
 * shape painters build their outlines through roundedRect and, where they change the painter,
 * mostly restore it afterwards. Issuer tiles and text layouts are kept in caches owned by the
 * theme, so a repaint looks them up by key and shapes or draws only what is new. Text is measured
 * and drawn from the same cached layout, which keeps widths from textWidth in step with what text
 * paints.
 */
#include "KeysteadUI/Kit/Widgets/KitPainting.hpp"

#include "KeysteadUI/Kit/Widgets/KitPaintingCaches.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"

#include <QFontMetricsF>
#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QStaticText>

#include <algorithm>
#include <cmath>

namespace quorvel::painting {

QPainterPath roundedRect(const QRectF& rect, double radius) {
    QPainterPath path;
    // The radius stops at half the shorter side: 16 on a 40 by 20 rectangle becomes 10, which
    // gives a capsule.
    const double fitted = std::min({radius, rect.width() / 2, rect.height() / 2});
    path.addRoundedRect(rect, fitted, fitted);
    return path;
}

void glass(QPainter& painter, const QRectF& rect, const GlassStyle& style) {
    if (!style.drawn) {
        return;
    }
    const auto& theme = KitTheme::current();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const auto shape = roundedRect(rect, style.cornerRadius);
    painter.fillPath(shape, theme.color(ColorToken::surfaceElevated, 0.75));
    if (style.tint) {
        painter.fillPath(shape, theme.color(*style.tint));
    }
    const bool dark = theme.appearance() == Appearance::dark;
    QPen highlight(QColor(255, 255, 255, dark ? 18 : 110), 1);
    painter.setPen(highlight);
    // The line starts and ends one corner radius in, so it stays on the straight part of the top
    // edge. The half pixel centres the one-unit pen on a pixel row.
    painter.drawLine(QPointF(rect.left() + style.cornerRadius, rect.top() + 0.5),
                     QPointF(rect.right() - style.cornerRadius, rect.top() + 0.5));
    painter.setPen(QPen(theme.color(ColorToken::separator, style.interactive ? 1.0 : 0.8), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(roundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), style.cornerRadius));
    painter.restore();
}

void rowBackground(QPainter& painter, const QRectF& rect, const RowBackgroundStyle& style) {
    const auto& theme = KitTheme::current();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(roundedRect(rect, style.cornerRadius), theme.color(style.fill));
    if (style.border.kind != ColorRef::Kind::clear) {
        const double inset = style.borderWidth / 2;
        painter.setPen(QPen(theme.color(style.border), style.borderWidth));
        painter.setBrush(Qt::NoBrush);
        // The pen straddles its path, so the path moves in by half the border's width and its
        // radius shrinks as much. With width 2 and corner 12, the path has radius 11 and the
        // stroke's outer edge meets the fill's at 12.
        painter.drawPath(
            roundedRect(rect.adjusted(inset, inset, -inset, -inset), style.cornerRadius - inset));
    }
    painter.restore();
}

void brandGradient(QPainter& painter, const QPainterPath& shape) {
    const auto bounds = shape.boundingRect();
    QLinearGradient gradient(bounds.topLeft(), bounds.bottomRight());
    gradient.setColorAt(0, KitTheme::toQColor(DesignSystem::Colors::brandGradient.start));
    gradient.setColorAt(1, KitTheme::toQColor(DesignSystem::Colors::brandGradient.end));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(shape, gradient);
    painter.restore();
}

void iconTile(QPainter& painter, const QRectF& rect, std::string_view systemName, const QColor& color) {
    const auto geometry = iconTileGeometry(rect.width());
    QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
    QColor start = color;
    // The tile's opacity scales the colour's own alpha, so a colour at 0.5 with a start opacity of
    // 0.2 begins at 0.1. The symbol keeps the unscaled colour.
    start.setAlphaF(static_cast<float>(color.alphaF() * geometry.startOpacity));
    QColor end = color;
    end.setAlphaF(static_cast<float>(color.alphaF() * geometry.endOpacity));
    gradient.setColorAt(0, start);
    gradient.setColorAt(1, end);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(roundedRect(rect, geometry.cornerRadius), gradient);
    const double symbol = geometry.symbolSize;
    symbols::paint(painter,
                   QRectF(rect.center().x() - symbol / 2, rect.center().y() - symbol / 2, symbol, symbol),
                   systemName, color);
    painter.restore();
}

void folderIcon(QPainter& painter, const QRectF& rect, FolderIconKind kind) {
    const auto& theme = KitTheme::current();
    const auto geometry = folderIconGeometry(rect.width());
    const QRectF glyph(rect.center().x() - geometry.glyph / 2, rect.center().y() - geometry.glyph / 2,
                       geometry.glyph, geometry.glyph);
    if (kind == FolderIconKind::standard) {
        symbols::paint(painter, glyph, "folder", theme.color(ColorToken::folder));
        return;
    }
    symbols::paint(painter, glyph, "folder", theme.color(ColorToken::textSecondary));
    // The badge is aligned with the glyph's bottom right corner, then pushed out by the offset:
    // with the glyph's right edge at 30, a badge of 10 and an offset of 2, it spans 22 to 32.
    const QRectF badge(glyph.right() - geometry.badge + geometry.badgeOffset,
                       glyph.bottom() - geometry.badge + geometry.badgeOffset, geometry.badge,
                       geometry.badge);
    symbols::paint(painter, badge, "square.grid.2x2.fill", theme.color(ColorToken::brand));
}

void countdownRing(QPainter& painter, const QRectF& rect, double progress, ColorToken arcColor) {
    const auto& theme = KitTheme::current();
    constexpr double lineWidth = 3;
    // Half the line width is taken off every side so that the stroke stays inside the given
    // rectangle.
    const QRectF ring = rect.adjusted(lineWidth / 2, lineWidth / 2, -lineWidth / 2, -lineWidth / 2);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(theme.color(ColorToken::separator), lineWidth));
    painter.drawEllipse(ring);
    QPen arc(theme.color(arcColor), lineWidth);
    arc.setCapStyle(Qt::RoundCap);
    // Qt measures arcs in sixteenths of a degree, counter-clockwise when positive, so a progress
    // of 0.25 sweeps -1440, a quarter turn clockwise.
    painter.setPen(arc);
    // Clockwise from twelve o'clock, as the time runs out.
    painter.drawArc(ring, 90 * 16, static_cast<int>(-progress * 360 * 16));
    painter.restore();
}

QString issuerInitials(const QString& issuer) {
    const QString trimmed = issuer.trimmed();
    if (trimmed.isEmpty()) {
        return QStringLiteral("?");
    }
    // Skipping empty parts keeps double spaces from yielding an empty second word. Words past the
    // second are ignored: "acme  cloud host" gives "AC", and "acme" gives "A".
    const auto words = trimmed.split(' ', Qt::SkipEmptyParts);
    QString initials = words[0].left(1);
    if (words.size() > 1) {
        initials += words[1].left(1);
    }
    return initials.toUpper();
}

void issuerIcon(QPainter& painter, const QRectF& rect, const QString& issuer) {
    // The same tile for the same initials and size: made once, then copied.
    PixmapCache& tiles = KitTheme::current().paintingCaches().issuerTiles;
    const QString initials = issuerInitials(issuer);
    const QFont font = KitTheme::current().font(Typography::iconInitials);
    // The device's pixel ratio is part of the key, so a window moved to a denser screen gets its
    // own sharp tile instead of a scaled one.
    const qreal ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
    const QString key = QString::number(rect.width()) + '|' + QString::number(font.pixelSize()) + '|' +
                        QString::number(ratio) + '|' + initials;
    const auto& tile = tiles.get(key, rect.size(), ratio, [&](QPainter& drawing) {
        const QRectF area(0, 0, rect.width(), rect.height());
        // The corner grows with the tile: 16 at a width of 40, 8 at 20.
        brandGradient(drawing, roundedRect(area, 16 * rect.width() / 40));
        drawing.setPen(Qt::white);
        drawing.setFont(font);
        drawing.drawText(area, Qt::AlignCenter, initials);
    });
    painter.drawPixmap(rect.topLeft(), tile);
}

namespace {

using CachedText = KitPaintingCaches::LaidOutText;

// One table of layouts per face: pixel size, weight and family, which is
// all the kit's fonts differ by.
quint64 faceKey(const QFont& font) {
    // The size takes the low 16 bits, the weight the next 16 and the family's hash the top 32.
    // This needs fonts sized in pixels, since pixelSize() is -1 for one sized in points. A font
    // differing in another attribute, such as italic, would share the table and get the wrong
    // layout.
    return quint64(font.pixelSize()) | (quint64(font.weight()) << 16) | (quint64(qHash(font.family())) << 32);
}

CachedText& cachedText(const QString& text, const QFont& font) {
    auto& cache = KitTheme::current().paintingCaches().texts[faceKey(font)];
    const QString& key = text;
    auto found = cache.find(key);
    if (found == cache.end()) {
        // The table is emptied as a whole once it has grown past the limit, which bounds memory
        // for texts that keep changing. The clear comes before the insert, so the returned entry
        // is never the one dropped.
        if (cache.size() > 4096) {
            cache.clear();
        }
        CachedText made;
        made.layout = QStaticText(text);
        // Plain text keeps a name containing markup, such as "<b>", from being interpreted as rich
        // text.
        made.layout.setTextFormat(Qt::PlainText);
        made.layout.setPerformanceHint(QStaticText::AggressiveCaching);
        // Laying out here with the font that is later set on the painter spares the first draw
        // from doing it again.
        made.layout.prepare(QTransform(), font);
        const QFontMetricsF metrics(font);
        made.width = metrics.horizontalAdvance(text);
        made.height = metrics.height();
        found = cache.insert(key, made);
    }
    return *found;
}

} // namespace

double textWidth(const QString& shown, const QFont& font) {
    return cachedText(shown, font).width;
}

void text(QPainter& painter, const QRectF& rect, Qt::Alignment alignment, const QString& shown,
          const QFont& font, const QColor& color) {
    const CachedText* entry = &cachedText(shown, font);
    // The half unit absorbs rounding: a text 100.4 wide in a rectangle of 100 is drawn whole, one
    // of 101 is elided.
    if (entry->width > rect.width() + 0.5) {
        const QString elided = QFontMetricsF(font).elidedText(shown, Qt::ElideRight, rect.width());
        // The second lookup may clear or grow the table and so invalidate the first entry, which
        // is why the pointer is replaced and the old one not read again.
        entry = &cachedText(elided, font);
    }
    double x = rect.left();
    // With neither a right nor a centre flag the text starts at the left, and likewise at the top
    // below.
    if (alignment & Qt::AlignRight) {
        x = rect.right() - entry->width;
    } else if (alignment & Qt::AlignHCenter) {
        x = rect.center().x() - entry->width / 2;
    }
    double y = rect.top();
    if (alignment & Qt::AlignBottom) {
        y = rect.bottom() - entry->height;
    } else if (alignment & Qt::AlignVCenter) {
        y = rect.center().y() - entry->height / 2;
    }
    // The font must match the one the layout was prepared with, or Qt lays the text out anew. Font
    // and pen stay set on the painter after the call.
    painter.setFont(font);
    painter.setPen(color);
    painter.drawStaticText(QPointF(x, y), entry->layout);
}

} // namespace quorvel::painting
