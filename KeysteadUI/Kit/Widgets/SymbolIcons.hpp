#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>

#include <string_view>

class QFont;
class QLabel;
class QPainter;
class QWidget;

namespace quorvel {

// The screens' symbols by name, drawn from our own table in the colour asked
// for. Unknown names draw nothing (and `hasSymbol` says so).
namespace symbols {

bool hasSymbol(std::string_view name);
// A pixmap of `size` device-independent pixels at `devicePixelRatio`, made
// once per name, colour and size.
QPixmap pixmap(std::string_view name, const QColor& color, int size, qreal devicePixelRatio = 1.0);
QIcon icon(std::string_view name, const QColor& color, int size = 16);
// Draws the symbol fitted into `rect`.
void paint(QPainter& painter, const QRectF& rect, std::string_view name, const QColor& color);
// The symbol as a label that leads a line of text set in `beside`: a little
// smaller than the line, centred in its height.
QLabel* lineLabel(std::string_view name, const QColor& color, const QFont& beside, QWidget* parent);

} // namespace symbols

} // namespace quorvel
