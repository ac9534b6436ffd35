/*
 * Turns named SVG drawings into pixmaps, icons and labels in a chosen colour. Painting, icons and
 * labels all go through pixmap(), which on a cache miss has renderer() recolour and parse the
 * drawing. Both caches belong to the current KitTheme, so callers share them.
 */
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"

#include "KeysteadUI/Kit/Widgets/KitPaintingCaches.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolTable.hpp"

#include <QFontMetrics>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>
#include <memory>

namespace quorvel::symbols {

namespace {

const SymbolDrawing* findIn(const std::vector<SymbolDrawing>& table, std::string_view name) {
    // The binary search needs each table sorted by name. It stops at the first name not less than
    // the key, which may be a different one, hence the equality check.
    const auto found =
        std::lower_bound(table.begin(), table.end(), name,
                         [](const SymbolDrawing& each, std::string_view key) { return each.name < key; });
    return found != table.end() && found->name == name ? &*found : nullptr;
}

const SymbolDrawing* find(std::string_view name) {
    for (const auto* table : {&symbolTable(), &workspaceSymbolTable(), &auditSymbolTable(),
                              &activitySymbolTable(), &setupSymbolTable()}) {
        if (const auto* found = findIn(*table, name)) {
            return found;
        }
    }
    return nullptr;
}

// One renderer per symbol and colour; a recoloured document is parsed once.
QSvgRenderer* renderer(std::string_view name, const QColor& color) {
    auto& renderers = KitTheme::current().paintingCaches().symbolRenderers;
    const auto* drawing = find(name);
    if (drawing == nullptr) {
        return nullptr;
    }
    // The alpha is left out, so colours that differ only in opacity share one renderer; pixmap()
    // applies the alpha itself.
    const QString colorName = color.name(QColor::HexRgb);
    const QString key = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())) + '|' + colorName;
    auto& slot = renderers[key];
    if (!slot) {
        QByteArray svg(drawing->svg.data(), static_cast<qsizetype>(drawing->svg.size()));
        svg.replace("currentColor", colorName.toUtf8());
        slot = std::make_shared<QSvgRenderer>(svg);
    }
    return slot.get();
}

} // namespace

bool hasSymbol(std::string_view name) {
    return find(name) != nullptr;
}

void paint(QPainter& painter, const QRectF& rect, std::string_view name, const QColor& color) {
    if (find(name) == nullptr || rect.isEmpty()) {
        return;
    }
    // A pixmap of the size drawn, made once: rows repaint their symbols
    // every second.
    const qreal ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
    // Under a quarter turn m11 is 0 and m12 carries the scale, so the larger of the two is taken.
    // A 16-unit rect at scale 2 asks for size 32; scales below 1 count as 1.
    const qreal scale =
        std::max(std::abs(painter.worldTransform().m11()), std::abs(painter.worldTransform().m12()));
    const int size =
        static_cast<int>(std::ceil(std::max(rect.width(), rect.height()) * std::max<qreal>(1, scale)));
    // The cached image is opaque and the alpha goes into the painter's opacity, so a fading colour
    // reuses one pixmap: painter opacity 0.5 with alpha 0.5 draws at 0.25.
    QColor opaque = color;
    opaque.setAlphaF(1);
    const auto image = pixmap(name, opaque, size, ratio);
    painter.save();
    painter.setOpacity(painter.opacity() * color.alphaF());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(rect, image, QRectF(QPointF(0, 0), QSizeF(image.size())));
    painter.restore();
}

QPixmap pixmap(std::string_view name, const QColor& color, int size, qreal devicePixelRatio) {
    auto& cache = KitTheme::current().paintingCaches().pixmaps;
    // Everything that changes the pixels is in the key, alpha included.
    const QString key = QStringLiteral("symbols|") +
                        QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())) + '|' +
                        color.name(QColor::HexArgb) + '|' + QString::number(size) + '|' +
                        QString::number(devicePixelRatio);
    const auto found = cache.constFind(key);
    if (found != cache.constEnd()) {
        return *found;
    }
    // Rounds to the nearest pixel, so 13 at ratio 1.5 gives 20, and keeps at least one, since a
    // painter cannot draw on a null pixmap.
    const int pixels = std::max(1, static_cast<int>(size * devicePixelRatio + 0.5));
    QPixmap image(pixels, pixels);
    image.fill(Qt::transparent);
    // An unknown name leaves the image transparent, and that blank is cached too.
    if (auto* svg = renderer(name, color); svg != nullptr && svg->isValid()) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(color.alphaF());
        svg->render(&painter, QRectF(0, 0, pixels, pixels));
    }
    // Set only after painting, because the render above works in raw pixels.
    image.setDevicePixelRatio(devicePixelRatio);
    cache.insert(key, image);
    return image;
}

QIcon icon(std::string_view name, const QColor& color, int size) {
    QIcon result;
    // Size 16 yields images of 16 and 32 pixels, for normal and high-density screens.
    result.addPixmap(pixmap(name, color, size, 1.0));
    result.addPixmap(pixmap(name, color, size, 2.0));
    return result;
}

QLabel* lineLabel(std::string_view name, const QColor& color, const QFont& beside, QWidget* parent) {
    auto* glyph = new QLabel(parent);
    glyph->setTextFormat(Qt::PlainText);
    const int lineHeight = QFontMetrics(beside).height();
    // A 20-pixel line gets an 18-pixel symbol; the floor of 12 can exceed a very small line.
    const int size = std::max(12, lineHeight - 2);
    glyph->setPixmap(pixmap(name, color, size, parent != nullptr ? parent->devicePixelRatioF() : 1.0));
    glyph->setFixedSize(size, lineHeight);
    glyph->setAlignment(Qt::AlignCenter);
    return glyph;
}

} // namespace quorvel::symbols
