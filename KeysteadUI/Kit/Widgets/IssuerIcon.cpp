/*
 * Draws an issuer's tile: a logo if there is one, otherwise a symbol or initials on a gradient.
 * The style is resolved once, when the widget is built, and paintEvent hands it to the static
 * paint, which needs no widget and so can draw the same tile with any painter.
 */
#include "KeysteadUI/Kit/Widgets/IssuerIcon.hpp"

#include "KeysteadUI/Kit/Widgets/KitPainting.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"

#include <QFile>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>

namespace quorvel {

namespace {

QString logoPath(const std::string& name) {
    return QStringLiteral(":/logos/") + QString::fromStdString(name) + QStringLiteral(".png");
}

} // namespace

IssuerIcon::IssuerIcon(std::string issuer, QWidget* parent) : QWidget(parent), style_(style(issuer)) {
    setAccessibleName(QString());
    // Clicks and hover pass through to the widget underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Screen readers skip the tile: the name beside it says the same.
    setFocusPolicy(Qt::NoFocus);
}

IssuerStyle IssuerIcon::style(const std::string& issuer) {
    // The style asks through this callback whether a logo is among the embedded resources. The
    // check and paint both build the path with logoPath, so they look in the same place.
    return IssuerStyle::make(issuer, [](const std::string& name) { return QFile::exists(logoPath(name)); });
}

void IssuerIcon::paint(QPainter& painter, const QRectF& rect, const IssuerStyle& style) {
    const auto& theme = KitTheme::current();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Capped at half the shorter side: a tile of 48 gets 16, one of 24 gets 12 and becomes a
    // circle.
    const double radius = std::min(16.0, std::min(rect.width(), rect.height()) / 2);
    const auto shape = painting::roundedRect(rect, radius);
    if (style.hasAsset) {
        painter.fillPath(shape, theme.color(ColorToken::surfaceElevated));
        QImageReader reader(logoPath(IssuerStyle::logoName(style.assetName)));
        const QImage logo = reader.read();
        // A logo that can't be read leaves the plain surface and outline, with no fall back to
        // initials.
        if (!logo.isNull()) {
            const QRectF inner = rect.adjusted(6, 6, -6, -6);
            // Fits the whole logo without distortion. In a tile of 48 the inner side is 36, so a
            // 200 by 100 logo becomes 36 by 18, centred with 9 free above and below.
            QSizeF fitted = QSizeF(logo.size()).scaled(inner.size(), Qt::KeepAspectRatio);
            const QRectF target(inner.center().x() - fitted.width() / 2,
                                inner.center().y() - fitted.height() / 2, fitted.width(), fitted.height());
            painter.drawImage(target, logo);
        }
    } else {
        // A style without a colour of its own uses the brand colour.
        const QColor color = theme.color(style.color.value_or(ColorToken::brand));
        QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
        QColor start = color;
        start.setAlphaF(0.95);
        QColor end = color;
        end.setAlphaF(0.62);
        gradient.setColorAt(0, start);
        gradient.setColorAt(1, end);
        painter.fillPath(shape, gradient);
        if (style.systemName) {
            // The callout size of the symbol font, on the tile's scale.
            const double side = std::min(rect.width(), rect.height()) * 0.45;
            const QRectF symbol(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
            symbols::paint(painter, symbol, *style.systemName, Qt::white);
        } else {
            painter.setPen(Qt::white);
            QFont font = theme.font(Typography::iconInitials);
            // Scales the initials with the tile but never below 8 pixels: a side of 40 gives 16, a
            // side of 10 would give 4 and gets 8.
            font.setPixelSize(std::max(8, static_cast<int>(std::min(rect.width(), rect.height()) * 0.42)));
            painter.setFont(font);
            painter.drawText(rect, Qt::AlignCenter, QString::fromStdString(style.initials));
        }
    }
    QPen outline(QColor(255, 255, 255, static_cast<int>(0.12 * 255)), 1);
    painter.setPen(outline);
    painter.setBrush(Qt::NoBrush);
    // The pen is 1 wide and centred on its path, so the half pixel inset keeps the whole stroke
    // inside the tile.
    painter.drawPath(painting::roundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius));
    painter.restore();
}

void IssuerIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(rect()), style_);
}

} // namespace quorvel
