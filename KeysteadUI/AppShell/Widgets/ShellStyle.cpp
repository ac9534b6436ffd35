/*
 * Supplies the shell's colours, fonts and symbols. ShellTheme resolves kit tokens against its own
 * appearance and text size, and builds a whole QPalette from them. ShellSymbols keeps its drawings
 * as SVG text; pixmap looks one up, puts in the wanted colour, renders it and stores the result in
 * the current KitTheme's pixmap cache. The icon, paint and applicationIcon functions all get their
 * symbols through pixmap, so they share that cache.
 */
#include "KeysteadUI/AppShell/Widgets/ShellStyle.hpp"

#include "KeysteadUI/Kit/Widgets/KitPaintingCaches.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"

#include <QGuiApplication>
#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QSvgRenderer>

namespace quorvel {

Appearance ShellTheme::systemAppearance() {
    return KitTheme::systemAppearance();
}

QColor ShellTheme::color(shellkit::ColorToken token, double opacity) const {
    return KitTheme::toQColor(colorValue(token, appearance), opacity);
}

// The size comes from this theme's textSize, but the font itself is made by whichever KitTheme is
// current at the call.
QFont ShellTheme::font(const shellkit::FontToken& token) const {
    return KitTheme::current().font(token.resolve(textSize));
}

QPalette ShellTheme::palette() const {
    using shellkit::Colors;
    QPalette result;
    const QColor background = color(Colors::background);
    const QColor surface = color(Colors::surfaceElevated);
    const QColor text = color(Colors::textPrimary);
    const QColor secondary = color(Colors::textSecondary);
    const QColor accent = color(Colors::accent);
    // Active and inactive windows get the same colours, so nothing changes shade when a window
    // loses the focus.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        result.setColor(group, QPalette::Window, background);
        result.setColor(group, QPalette::WindowText, text);
        result.setColor(group, QPalette::Base, surface);
        result.setColor(group, QPalette::AlternateBase, color(Colors::controlFill));
        result.setColor(group, QPalette::Text, text);
        result.setColor(group, QPalette::Button, surface);
        result.setColor(group, QPalette::ButtonText, text);
        result.setColor(group, QPalette::Highlight, accent);
        result.setColor(group, QPalette::HighlightedText, QColor(Qt::white));
        result.setColor(group, QPalette::PlaceholderText, secondary);
        result.setColor(group, QPalette::ToolTipBase, surface);
        result.setColor(group, QPalette::ToolTipText, text);
        result.setColor(group, QPalette::Mid, color(Colors::separator));
        result.setColor(group, QPalette::Light, surface);
        result.setColor(group, QPalette::Dark, color(Colors::separator));
    }
    // Disabled text takes the secondary colour to look dimmed. Roles not set for this group, such
    // as Highlight, keep what a default QPalette gives them.
    result.setColor(QPalette::Disabled, QPalette::WindowText, secondary);
    result.setColor(QPalette::Disabled, QPalette::Text, secondary);
    result.setColor(QPalette::Disabled, QPalette::ButtonText, secondary);
    result.setColor(QPalette::Disabled, QPalette::Window, background);
    result.setColor(QPalette::Disabled, QPalette::Base, surface);
    result.setColor(QPalette::Disabled, QPalette::Button, surface);
    return result;
}

namespace ShellSymbols {

namespace {

// Start of each symbol's document; coloured appends the body and the closing tag. Bodies inherit
// the stroke and the empty fill unless an element sets its own.
constexpr const char* open =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='#000' "
    "stroke-width='2' stroke-linecap='round' stroke-linejoin='round'>";

// Each drawn for this table on a 24-unit grid, in one colour that painting
// replaces.
struct Symbol {
    std::string_view name;
    // SVG elements on the 24 by 24 grid. Write the paint colour exactly as #000, since that text
    // is what gets replaced; #fff is left alone and stays white, like the hole in key.fill.
    const char* body;
};
const Symbol symbols[] = {
    {"lock.shield", "<path d='M12 2.5 4.5 5.5v6c0 4.7 3.2 8.4 7.5 10 4.3-1.6 7.5-5.3 7.5-10v-6z'/>"
                    "<rect x='8.5' y='11' width='7' height='5.5' rx='1' fill='#000' stroke='none'/>"
                    "<path d='M10 11V9.5a2 2 0 0 1 4 0V11'/>"},
    {"key.viewfinder",
     "<path d='M3 8V5a2 2 0 0 1 2-2h3M16 3h3a2 2 0 0 1 2 2v3M21 16v3a2 2 0 0 1-2 2h-3M8 21H5a2 2 0 0 "
     "1-2-2v-3'/><circle cx='9.5' cy='12' r='2.5'/><path d='M12 12h5M15 12v2'/>"},
    {"folder.badge.gearshape",
     "<path d='M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v3'/><path d='M3 7v10a2 2 0 0 0 2 "
     "2h7'/><circle cx='18' cy='17' r='2.2'/><path d='M18 12.8v1.6M18 19.6v1.6M13.8 17h1.6M20.6 "
     "17h1.6M15 14l1.1 1.1M19.9 18.9 21 20M15 20l1.1-1.1M19.9 15.1 21 14'/>"},
    {"person.crop.circle.badge.checkmark",
     "<circle cx='11' cy='12' r='8.5'/><circle cx='11' cy='10' r='3'/><path "
     "d='M5.5 18.5c1.3-2.2 3.2-3.3 5.5-3.3s4.2 1.1 5.5 3.3'/><circle cx='18.5' "
     "cy='17.5' r='4' fill='#000' stroke='none'/><path d='m16.8 17.6 1.2 1.2 "
     "2.3-2.5' stroke='#fff' stroke-width='1.5'/>"},
    {"square.grid.2x2",
     "<rect x='3.5' y='3.5' width='7' height='7' rx='1.5'/><rect x='13.5' y='3.5' width='7' "
     "height='7' rx='1.5'/><rect x='3.5' y='13.5' width='7' height='7' rx='1.5'/><rect x='13.5' "
     "y='13.5' width='7' height='7' rx='1.5'/>"},
    {"key.fill", "<circle cx='12' cy='7' r='4.5' fill='#000'/><circle cx='12' cy='6' r='1.3' fill='#fff' "
                 "stroke='none'/><path d='M12 11.5V21M12 16h3M12 19h2.5'/>"},
    {"key.horizontal.fill",
     "<circle cx='7' cy='12' r='4.5' fill='#000'/><circle cx='6' cy='12' r='1.3' fill='#fff' "
     "stroke='none'/><path d='M11.5 12H21M16 12v3M19 12v2.5'/>"},
    {"checkmark.seal.fill",
     "<path d='M12 2l2.4 1.8 3-.2 1 2.8 2.6 1.6-.8 2.9 1 2.8-2.4 1.8-.4 3-3 .4L12 "
     "22l-2.4-1.8-3 .2-1-2.8-2.6-1.6.8-2.9-1-2.8 2.4-1.8.4-3 3-.4z' fill='#000'/><path "
     "d='m8.5 12 2.5 2.5 4.5-5' stroke='#fff'/>"},
    {"note.text", "<rect x='4.5' y='3' width='15' height='18' rx='2'/><path d='M8 8h8M8 12h8M8 16h5'/>"},
    {"terminal", "<rect x='2.5' y='4' width='19' height='16' rx='2.5'/><path d='m6.5 9 3 3-3 3M12 15h5'/>"},
    {"gearshape",
     "<circle cx='12' cy='12' r='3'/><path d='M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 5.3l2.1 "
     "2.1M16.6 16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1'/><circle cx='12' cy='12' r='6.5'/>"},
    {"arrow.down", "<path d='M12 4v16M6 14l6 6 6-6'/>"},
    {"lock.fill",
     "<rect x='5' y='10.5' width='14' height='10.5' rx='2.5' fill='#000'/><path d='M8 10.5V7.5a4 4 0 "
     "0 1 8 0v3'/>"},
    {"faceid",
     "<path d='M3 8V5a2 2 0 0 1 2-2h3M16 3h3a2 2 0 0 1 2 2v3M21 16v3a2 2 0 0 1-2 2h-3M8 21H5a2 2 0 0 "
     "1-2-2v-3M9 9v1.5M15 9v1.5M12 9v4h-1M9 16c1.7 1.3 4.3 1.3 6 0'/>"},
};

// Names must match exactly, and the first match wins. The pointer leads into the static table, so
// it stays valid; null means no such symbol.
const Symbol* find(std::string_view name) {
    for (const auto& symbol : symbols) {
        if (symbol.name == name) {
            return &symbol;
        }
    }
    return nullptr;
}

QByteArray coloured(const Symbol& symbol, const QColor& color) {
    QByteArray text = QByteArray(open) + symbol.body + "</svg>";
    // HexRgb leaves out the alpha, which pixmap applies through the painter's opacity instead.
    return text.replace("#000", color.name(QColor::HexRgb).toLatin1());
}

} // namespace

bool has(std::string_view name) {
    return find(name) != nullptr;
}

QPixmap pixmap(std::string_view name, const QColor& color, int pixels, qreal devicePixelRatio) {
    auto& cache = KitTheme::current().paintingCaches().pixmaps;
    // The key holds everything that changes the picture, alpha included. Opaque #ff4f00 for
    // terminal at 16 pixels and ratio 2 gives shell|terminal|#ffff4f00|16|2. The name's length is
    // passed along because a string_view need not end in a zero byte.
    const QString key =
        QStringLiteral("shell|") + QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())) + '|' +
        color.name(QColor::HexArgb) + '|' + QString::number(pixels) + '|' + QString::number(devicePixelRatio);
    if (const auto found = cache.constFind(key); found != cache.constEnd()) {
        return *found;
    }
    const Symbol* symbol = find(name);
    // Adding 0.5 rounds to the nearest device pixel: 15 at ratio 1.5 is 22.5 and becomes 23.
    const int side = static_cast<int>(pixels * devicePixelRatio + 0.5);
    QPixmap result(side, side);
    // A new QPixmap has undefined content, so it must be cleared before drawing. For an unknown
    // name this blank picture is the result, and it is cached like the others.
    result.fill(Qt::transparent);
    if (symbol != nullptr) {
        QSvgRenderer renderer(coloured(*symbol, color));
        QPainter painter(&result);
        painter.setOpacity(color.alphaF());
        renderer.render(&painter);
    }
    result.setDevicePixelRatio(devicePixelRatio);
    cache.insert(key, result);
    return result;
}

// Works in device pixels throughout and sets the ratio last; set earlier, it would make the
// painter scale these coordinates again. The finished icon is drawn anew at each call, and only
// the symbol inside it is cached.
QPixmap applicationIcon(int pixels, qreal devicePixelRatio) {
    const int side = static_cast<int>(pixels * devicePixelRatio + 0.5);
    QPixmap result(side, side);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, side, side);
    fill.setColorAt(0, QColor(0xFF, 0x4F, 0x00));
    fill.setColorAt(1, QColor(0xFF, 0x7A, 0x33));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(0, 0, side, side), side * 0.225, side * 0.225);
    const qreal inset = side * 0.2;
    // At side 64 the inset is 12.8 and the symbol 38 pixels wide. Its ratio is 1.0 because side
    // already includes the device ratio.
    painter.drawPixmap(QPointF(inset, inset),
                       pixmap("lock.shield", Qt::white, static_cast<int>(side - 2 * inset + 0.5), 1.0));
    // The painter has to let go of the pixmap before it is changed and returned.
    painter.end();
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

// Both pixmaps have the same logical size: for 16 they are 16 and 32 device pixels wide, letting
// QIcon choose the sharper one on dense screens.
QIcon icon(std::string_view name, const QColor& color, int pixels) {
    QIcon result;
    result.addPixmap(pixmap(name, color, pixels, 1.0));
    result.addPixmap(pixmap(name, color, pixels, 2.0));
    return result;
}

// Fits the symbol into the largest centred square, so it is never stretched: an area 40 by 28
// gives side 28, starting 6 from the left edge.
void paint(QPainter& painter, std::string_view name, const QColor& color, const QRectF& area) {
    const qreal side = std::min(area.width(), area.height());
    const QRectF square(area.center().x() - side / 2, area.center().y() - side / 2, side, side);
    // Rendering at the target's own ratio keeps the symbol sharp there.
    const qreal ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
    painter.drawPixmap(square.topLeft(), pixmap(name, color, static_cast<int>(side + 0.5), ratio));
}

} // namespace ShellSymbols

} // namespace quorvel
