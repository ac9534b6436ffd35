#pragma once

#include "KeysteadUI/AppShell/Models/ShellKit.hpp"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPalette>
#include <QPixmap>

#include <string_view>

class QPainter;
class QRectF;

namespace quorvel {

// How the shell's windows are drawn: the appearance and the interface text
// size they resolve their tokens against.
struct ShellTheme {
    shellkit::Appearance appearance = shellkit::Appearance::light;
    shellkit::TextSize textSize = shellkit::TextSize::small;

    // The desktop's preference, as the kit reads it.
    static shellkit::Appearance systemAppearance();

    QColor color(shellkit::ColorToken token, double opacity = 1.0) const;
    QFont font(const shellkit::FontToken& token) const;
    // The palette of a window drawn in this theme.
    QPalette palette() const;
};

// The symbols the shell draws, by the names the screens use: our own
// monochrome SVGs, recoloured and cached per colour and size.
namespace ShellSymbols {

bool has(std::string_view name);
QPixmap pixmap(std::string_view name, const QColor& color, int pixels, qreal devicePixelRatio = 1.0);
QIcon icon(std::string_view name, const QColor& color, int pixels);
// The app's own icon: the shield on the brand's gradient.
QPixmap applicationIcon(int pixels, qreal devicePixelRatio = 1.0);
// Draws the symbol centred in `area`.
void paint(QPainter& painter, std::string_view name, const QColor& color, const QRectF& area);

} // namespace ShellSymbols

} // namespace quorvel
