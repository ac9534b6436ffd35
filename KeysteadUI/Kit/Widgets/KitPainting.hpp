#pragma once

#include "KeysteadUI/Kit/Models/SurfaceStyles.hpp"

#include <QColor>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRectF>
#include <QString>

#include <cmath>
#include <cstddef>
#include <string_view>

namespace quorvel {

struct CountdownRing;

// The painted surfaces of the kit, shared by widgets and list delegates.
namespace painting {

QPainterPath roundedRect(const QRectF& rect, double radius);

// Pixmaps kept by what they show: what is repainted every second copies
// its unchanged parts instead of drawing them again. `draw` paints into a
// transparent, antialiased pixmap of `size` at `ratio`.
class PixmapCache {
public:
    explicit PixmapCache(std::size_t capacity) : capacity_(capacity) {}

    template <class Draw>
    const QPixmap& get(const QString& key, QSizeF size, qreal ratio, Draw&& draw) {
        auto found = pixmaps_.find(key);
        if (found == pixmaps_.end()) {
            if (static_cast<std::size_t>(pixmaps_.size()) > capacity_) {
                pixmaps_.clear();
            }
            QPixmap made(QSize(static_cast<int>(std::ceil(size.width() * ratio)),
                               static_cast<int>(std::ceil(size.height() * ratio))));
            made.setDevicePixelRatio(ratio);
            made.fill(Qt::transparent);
            {
                QPainter painter(&made);
                painter.setRenderHint(QPainter::Antialiasing);
                draw(painter);
            }
            found = pixmaps_.insert(key, made);
        }
        return *found;
    }

private:
    std::size_t capacity_;
    QHash<QString, QPixmap> pixmaps_;
};

// A glass surface: the elevated surface at three quarters, the tint over
// it, a highlight line along the top and a hairline border. Nothing behind
// the window is blurred.
void glass(QPainter& painter, const QRectF& rect, const GlassStyle& style);
void rowBackground(QPainter& painter, const QRectF& rect, const RowBackgroundStyle& style);
// The orange gradient of the primary buttons, top-leading to bottom-trailing.
void brandGradient(QPainter& painter, const QPainterPath& shape);
// The softly tinted tile with a symbol of its kind.
void iconTile(QPainter& painter, const QRectF& rect, std::string_view systemName, const QColor& color);
void folderIcon(QPainter& painter, const QRectF& rect, FolderIconKind kind);
// The countdown ring: a track and the arc of what is left, line width 3.
void countdownRing(QPainter& painter, const QRectF& rect, double progress, ColorToken arcColor);
// The issuer's tile: a gradient with the issuer's initials in white.
void issuerIcon(QPainter& painter, const QRectF& rect, const QString& issuer);
QString issuerInitials(const QString& issuer);

// Text drawn from a layout kept per font and text, so rows repainted every
// second shape nothing again; a text wider than `rect` is elided at its end.
// `alignment` takes Qt's horizontal and vertical alignment flags.
void text(QPainter& painter, const QRectF& rect, Qt::Alignment alignment, const QString& text,
          const QFont& font, const QColor& color);
// The width the cached layout of `text` takes.
double textWidth(const QString& text, const QFont& font);

} // namespace painting

} // namespace quorvel
