/*
 * Draws one card with a QPainter: the rectangles come ready-made in CardGeometry, the content from
 * CardDescription, and the hover, pressed and open states from CardViewState. paintCard is the way
 * in; it lays down the background first and then runs the helpers in a fixed order, so that later
 * parts stand on top of earlier ones. Geometry lists and description lists are matched by index,
 * so both must describe the same card in the same state. Buttons on detail lines, in banners and
 * at the card's foot all go through paintAction. The helpers may leave the painter's pen and brush
 * changed, which paintCard undoes at its end. The two painted-text functions take the time as an
 * argument, while painting itself reads the clock.
 */
#include "KeysteadUI/Kit/Widgets/CardLayoutParts.hpp"

#include "KeysteadUI/Kit/Widgets/KitPainting.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"

#include <QDateTime>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace card_parts {
namespace {

// As a surface KitButton paints itself: the fill, the outline at its
// strength, and the title from the leading margin or the symbol centred.
void paintSurfaceAction(QPainter& painter, const QRectF& rect, const CardAction& action,
                        const CardViewState& state) {
    const auto& theme = KitTheme::current();
    const bool prominent = action.surface == CardAction::Surface::prominent;
    // Drawn half a unit inside the rectangle, because the outline's 1-wide pen spreads 0.5 to each
    // side of the path and would otherwise reach past the button's edge.
    const QRectF area = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    // The corner never exceeds half the height: a button 20 high has an area 19 high, so its
    // corner stops at 9.5 and its ends become half circles.
    const auto shape = painting::roundedRect(area, std::min(surface_control::corner, area.height() / 2));
    painter.fillPath(shape, prominent ? theme.color(ColorToken::brand, surface_control::prominentFill)
                                      : theme.color(ColorToken::controlFill));
    // The pressed look is a half-strength layer over the fill, so a prominent button keeps its
    // tint showing through while held.
    if (state.pressedAction == action.id) {
        painter.fillPath(shape, theme.color(ColorToken::surfaceHover, 0.5));
    }
    // The outline's pen and empty brush are confined to this pair of save and restore, so the
    // symbol and title below, and whatever the caller draws next, don't inherit them.
    painter.save();
    painter.setPen(QPen(theme.color(surface_control::outline,
                                    prominent ? surface_control::borderActive : surface_control::borderQuiet),
                        1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
    painter.restore();
    // Being disabled outranks everything else. A prominent button takes the brand colour only when
    // it shows a title; with its symbol alone it uses the primary text colour.
    const QColor color = !action.enabled
                             ? theme.color(ColorToken::textTertiary)
                             : theme.color(prominent && !showsSymbolAlone(action) ? ColorToken::brand
                                                                                  : ColorToken::textPrimary);
    const double icon = surfaceSymbolSize();
    if (showsSymbolAlone(action)) {
        symbols::paint(painter,
                       QRectF(rect.center().x() - icon / 2, rect.center().y() - icon / 2, icon, icon),
                       action.symbol, color);
        return;
    }
    double x = rect.left() + surface_control::marginX;
    if (!action.symbol.empty()) {
        symbols::paint(painter, QRectF(x, rect.center().y() - icon / 2, icon, icon), action.symbol, color);
        x += icon + Spacing::xs + 2;
    }
    const QFont font = theme.font(Typography::bodyMedium);
    // What is left between the symbol and the right margin. It is held at 0 for a button narrower
    // than its margins, and the title is elided to it, unlike the titles paintAction draws itself.
    const double width = std::max(0.0, rect.right() - surface_control::marginX - x);
    painting::text(painter, QRectF(x, rect.top(), width, rect.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   elided(plainText(action.title), font, width, false), font, color);
}

// Draws a button in one of several forms, tried in order: panel, switch, surface, then plain. The
// first that matches returns, so an action with both `switchOn` and a surface is drawn as a
// switch.
void paintAction(QPainter& painter, const QRectF& rect, const CardAction& action,
                 const CardViewState& state) {
    const auto& theme = KitTheme::current();
    const bool pressed = state.pressedAction == action.id;
    // The action's own colour wins over `destructive`, which wins over `borderless`; the next line
    // then drops the result for the tertiary text colour when the action is disabled.
    const auto tint = action.color.value_or(action.destructive  ? ColorToken::destructive
                                            : action.borderless ? ColorToken::brand
                                                                : ColorToken::textPrimary);
    const QColor color = action.enabled ? theme.color(tint) : theme.color(ColorToken::textTertiary);
    const auto& font = actionFont(action);
    if (action.panel) {
        painter.fillPath(painting::roundedRect(rect, std::min(panelCorner, rect.height() / 2)),
                         theme.color(*action.panel, panelOpacity));
        // The panel is only a backing, and the button itself is drawn by a second call on a copy,
        // inside the insets. The copy must lose its panel, or the call would come back to this
        // branch without end.
        auto inner = action;
        inner.panel.reset();
        paintAction(painter, rect.adjusted(panelInsetX, panelInsetY, -panelInsetX, -panelInsetY), inner,
                    state);
        return;
    }
    if (action.switchOn) {
        double x = rect.left();
        if (!action.symbol.empty()) {
            const double icon = metrics(font).height();
            symbols::paint(painter, QRectF(x, rect.center().y() - icon / 2, icon, icon), action.symbol,
                           color);
            x += icon + Spacing::xs;
        }
        // The track is fixed to the right edge and the title gets what remains on its left, less a
        // gap, down to a width of 0.
        const QRectF track(rect.right() - switchWidth, rect.center().y() - switchHeight / 2, switchWidth,
                           switchHeight);
        painting::text(painter,
                       QRectF(x, rect.top(), std::max(0.0, track.left() - Spacing::sm - x), rect.height()),
                       Qt::AlignLeft | Qt::AlignVCenter, plainText(action.title), theme.font(font), color);
        painter.fillPath(painting::roundedRect(track, switchHeight / 2),
                         *action.switchOn ? theme.color(ColorToken::brand, action.enabled ? 1.0 : 0.4)
                                          : theme.color(ColorToken::separatorStrong));
        // The knob keeps a margin of 2 on each side of the track's height. With a track 32 wide
        // and 18 high, say, it is 14 across and starts 16 from the track's left when on and 2 when
        // off.
        const double knob = switchHeight - 4;
        const double knobLeft = *action.switchOn ? track.right() - 2 - knob : track.left() + 2;
        painter.save();
        painter.setBrush(QColor(Qt::white));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QRectF(knobLeft, track.top() + 2, knob, knob));
        painter.restore();
        return;
    }
    if (action.surface != CardAction::Surface::none) {
        paintSurfaceAction(painter, rect, action, state);
        return;
    }
    if (!action.borderless) {
        // A button with its own colour becomes a pill with a faint fill of that colour, pressed or
        // not. The others have small corners, and their fill changes while they are pressed; a
        // borderless one has a fill only then.
        painter.fillPath(painting::roundedRect(rect, action.color ? rect.height() / 2 : Radius::sm),
                         action.color
                             ? theme.color(*action.color, 0.12)
                             : theme.color(pressed ? ColorToken::surfaceHover : ColorToken::controlFill));
    } else if (pressed) {
        painter.fillPath(painting::roundedRect(rect, Radius::sm), theme.color(ColorToken::surfaceHover));
    }
    if (action.symbol.empty()) {
        painting::text(painter, rect, Qt::AlignCenter, plainText(action.title), theme.font(font), color);
        return;
    }
    const double icon = metrics(font).height();
    if (showsSymbolAlone(action)) {
        symbols::paint(painter,
                       QRectF(rect.center().x() - icon / 2, rect.center().y() - icon / 2, icon, icon),
                       action.symbol, color);
        return;
    }
    const double contentWidth = icon + Spacing::xs + textWidth(action.title, font);
    // Symbol and title are centred as one block, but never start before the left edge. Content 60
    // wide in a button 100 wide starts at 20; content 120 wide would start at -10 and is moved to
    // 0, so that the symbol stays inside.
    const double x = std::max(rect.left(), rect.center().x() - contentWidth / 2);
    symbols::paint(painter, QRectF(x, rect.center().y() - icon / 2, icon, icon), action.symbol, color);
    const double textLeft = x + icon + Spacing::xs;
    painting::text(painter,
                   QRectF(textLeft, rect.top(), std::max(0.0, rect.right() - textLeft), rect.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, plainText(action.title), theme.font(font), color);
}

// Draws a detail line that has its own style. `x` moves right past indent, prefix, label, tile and
// symbol while `right` moves left past the buttons and the trailing text; the main text gets the
// column between them. The widths come from lineColumns, so a part added here needs its width
// there as well.
void paintStyledLine(QPainter& painter, const QRectF& rect, const std::vector<QRectF>& buttons,
                     const CardLineStyle& style, const std::string& text, const CardViewState& state,
                     bool link) {
    const auto& theme = KitTheme::current();
    const auto columns = lineColumns(style, rect.width());
    QFont font = theme.font(style.font);
    font.setUnderline(link);
    const double rowHeight = metrics(style.font).height();
    const QColor color = theme.color(link ? ColorToken::brand : style.color);
    double x = rect.left() + columns.indent;
    if (!style.prefix.empty()) {
        painting::text(painter, QRectF(x, rect.top(), columns.prefix, metrics(Typography::monoBody).height()),
                       Qt::AlignLeft | Qt::AlignVCenter, plainText(style.prefix),
                       theme.font(Typography::monoBody), theme.color(ColorToken::textTertiary));
        x += columns.prefix;
    }
    if (!style.label.empty()) {
        painting::text(
            painter,
            QRectF(x, rect.top(), columns.label - Spacing::md, metrics(Typography::settingCaption).height()),
            Qt::AlignLeft | Qt::AlignVCenter, plainText(style.label), theme.font(Typography::settingCaption),
            theme.color(ColorToken::textSecondary));
    }
    // Unlike the other columns, this one is passed whether or not the line has a label: the width
    // lineColumns gives decides alone where the rest starts.
    x += columns.label;
    if (!style.tileSymbol.empty()) {
        painting::iconTile(painter, QRectF(x, rect.top(), lineTileSize, lineTileSize), style.tileSymbol,
                           theme.color(style.tileColor));
        x += columns.tile;
    }
    if (!style.symbol.empty()) {
        const double icon = rowHeight * 0.85;
        // With a symbol column set, the icon is centred in it, so icons of different sizes line up
        // from line to line. For a row 20 high the icon is 17, and in a column of 24 it starts 3.5
        // in.
        const double left = style.symbolColumn > 0 ? x + (style.symbolColumn - icon) / 2 : x;
        symbols::paint(painter, QRectF(left, rect.top() + (rowHeight - icon) / 2, icon, icon), style.symbol,
                       style.symbolColor ? theme.color(*style.symbolColor) : color);
        x += columns.symbol;
    }
    double right = rect.right();
    // The buttons stand where the geometry put them, not at `right`; columns.action only keeps the
    // text clear of them. An action without a rectangle is not drawn.
    for (std::size_t index = 0; index < style.actions.size() && index < buttons.size(); ++index) {
        paintAction(painter, buttons[index], style.actions[index], state);
    }
    right -= columns.action;
    if (!style.trailing.empty()) {
        painting::text(painter, QRectF(right - columns.trailing, rect.top(), columns.trailing, rowHeight),
                       Qt::AlignRight | Qt::AlignVCenter, plainText(style.trailing),
                       theme.font(Typography::monoCaption), theme.color(ColorToken::textSecondary));
        right -= columns.trailing;
    }
    const double column = std::max(0.0, right - x);
    // The rows are broken from the full line width, the same value lineColumns was given, and not
    // from `column`.
    const auto rows = styledRows(style, text, rect.width());
    // A one-row text beside its buttons stands in their middle.
    double y = rect.top();
    if (!style.actions.empty() && rows.size() == 1 && style.secondText.empty()) {
        y +=
            std::max(0.0, (rect.height() -
                           std::max(rowHeight, style.tail.empty() ? 0.0 : metrics(style.tailFont).height())) /
                              2);
    }
    if (tailWraps(style)) {
        // Row by row, the text's own characters in its style, the rest in
        // the tail's.
        const QFont tailFont = theme.font(style.tailFont);
        const QColor tailColor = theme.color(style.tailColor);
        // How many characters of the text itself are still to be drawn; what follows them in the
        // rows belongs to the tail. For "alpha beta" with the tail "gamma", broken as "alpha" and
        // "beta gamma", it starts at 10, falls by 5 + 1 to 4, and so splits the second row into
        // "beta" and " gamma".
        qsizetype own = plainText(text).size();
        for (const auto& row : rows) {
            // The clamp matters once the text is used up: QString::left returns the whole string
            // for a negative count, so a row made only of the tail would be drawn in the text's
            // style.
            const QString head = row.left(std::max<qsizetype>(own, 0));
            const QString rest = row.mid(head.size());
            const double headWidth = std::min(column, painting::textWidth(head, font));
            if (!head.isEmpty()) {
                painting::text(painter, QRectF(x, y, headWidth, rowHeight), Qt::AlignLeft | Qt::AlignVCenter,
                               head, font, color);
            }
            if (!rest.isEmpty()) {
                painting::text(painter,
                               QRectF(x + headWidth, y, std::max(0.0, column - headWidth), rowHeight),
                               Qt::AlignLeft | Qt::AlignVCenter, rest, tailFont, tailColor);
            }
            // A row's break ate the blank after it.
            own -= row.size() + 1;
            y += rowHeight;
        }
    } else if (!style.tail.empty()) {
        // A tail that doesn't wrap shares one row with the text, so only the first row is drawn.
        // value(0) gives an empty string when there are no rows, where an index would be out of
        // range.
        const QString first = rows.value(0);
        const double firstWidth = std::min(column, painting::textWidth(first, font));
        painting::text(painter, QRectF(x, y, firstWidth, rowHeight), Qt::AlignLeft | Qt::AlignVCenter, first,
                       font, color);
        const QFont tailFont = theme.font(style.tailFont);
        // The tail begins one blank after the text, measured in the tail's font, and is elided to
        // what the text leaves. When the text fills the column, that width is 0.
        const double tailLeft = x + firstWidth + painting::textWidth(QStringLiteral(" "), tailFont);
        const double tailWidth = std::max(0.0, x + column - tailLeft);
        painting::text(painter, QRectF(tailLeft, y, tailWidth, rowHeight), Qt::AlignLeft | Qt::AlignVCenter,
                       elided(plainText(style.tail), tailFont, tailWidth, style.elideMiddle), tailFont,
                       theme.color(style.tailColor));
        y += std::max(rowHeight, metrics(style.tailFont).height());
    } else {
        for (const auto& row : rows) {
            painting::text(painter, QRectF(x, y, column, rowHeight), Qt::AlignLeft | Qt::AlignVCenter, row,
                           font, color);
            y += rowHeight;
        }
    }
    // Each branch above leaves `y` just below what it drew, and the second text relies on that.
    if (!style.secondText.empty()) {
        y += Spacing::xs;
        painting::text(painter, QRectF(x, y, column, metrics(style.secondFont).height()),
                       Qt::AlignLeft | Qt::AlignVCenter, plainText(style.secondText),
                       theme.font(style.secondFont), theme.color(style.secondColor));
    }
}

void paintPlatformBadge(QPainter& painter, const CardGeometry& geometry, const CardDescription& card) {
    const auto& theme = KitTheme::current();
    if (card.platformBadge) {
        const QRectF& bounds = geometry.platformBadge;
        painter.fillPath(painting::roundedRect(bounds, bounds.height() / 2),
                         theme.color(ColorToken::textSecondary, 0.12));
        const QColor foreground = theme.color(ColorToken::textSecondary);
        const QRectF inner = bounds.adjusted(Spacing::sm, 0, -Spacing::sm, 0);
        double textLeft = inner.left();
        // Room is set aside for a symbol only when there is one to draw; with an unknown name the
        // text starts at the pill's inner edge instead of after a hole.
        if (symbols::hasSymbol(card.platformBadge->symbol)) {
            const double icon = metrics(Typography::badge).height();
            symbols::paint(painter, QRectF(inner.left(), inner.center().y() - icon / 2, icon, icon),
                           card.platformBadge->symbol, foreground);
            textLeft += icon + Spacing::xs;
        }
        if (const QString text = platformBadgeText(*card.platformBadge); !text.isEmpty()) {
            painting::text(painter, QRectF(textLeft, inner.top(), inner.right() - textLeft, inner.height()),
                           Qt::AlignLeft | Qt::AlignVCenter, text, theme.font(Typography::badge), foreground);
        }
    }
}

// The title, the subtitle and the status line; a countdown counts in the
// subtitle when the card has no status line.
void paintHeaderTexts(QPainter& painter, const CardGeometry& geometry, const CardDescription& card) {
    const auto& theme = KitTheme::current();
    if (card.showsHeader) {
        painting::text(painter, geometry.title, Qt::AlignLeft | Qt::AlignVCenter, plainText(card.title),
                       theme.font(Typography::rowTitle), theme.color(ColorToken::textPrimary));
    }
    // Milliseconds become seconds with their fraction kept (1500 gives 1.5), the unit a
    // countdown's `endsAt` is in. The time left is thus as of this painting, and it moves on only
    // when the card is painted again.
    const double nowSeconds = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000;
    // The status line has first claim on the countdown. paintedSubtitle doesn't look at the status
    // line itself, so without this test a card with both lines would show the time left twice.
    const bool countsInSubtitle = card.countdown && card.statusLine.empty();
    // An empty subtitle is not drawn even when the countdown would go there, so a countdown needs
    // some subtitle or status line to appear in.
    if (card.showsHeader && !card.subtitle.empty()) {
        const auto subtitle = countsInSubtitle ? paintedSubtitle(card, nowSeconds) : card.subtitle;
        painting::text(painter, geometry.subtitle, Qt::AlignLeft | Qt::AlignVCenter, plainText(subtitle),
                       theme.font(countsInSubtitle ? Typography::monoCaption : Typography::rowSubtitle),
                       theme.color(card.subtitleColor));
    }
    if (card.showsHeader && !card.statusLine.empty()) {
        painting::text(painter, geometry.statusLine, Qt::AlignRight | Qt::AlignVCenter,
                       plainText(paintedStatusLine(card, nowSeconds)),
                       theme.font(card.countdown ? Typography::monoCaption : Typography::settingCaption),
                       theme.color(card.statusLineColor));
    }
}

void paintRing(QPainter& painter, const CardGeometry& geometry, const CardDescription& card) {
    const auto& theme = KitTheme::current();
    if (card.ring) {
        // The pen is 3 wide and spreads 1.5 to either side of the ellipse, so the ellipse is drawn
        // inside the ring's rectangle.
        const auto ring =
            geometry.ring.adjusted(Spacing::xs / 2, Spacing::xs / 2, -Spacing::xs / 2, -Spacing::xs / 2);
        QPen track(theme.color(ColorToken::textSecondary, 0.22), 3);
        painter.setPen(track);
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(ring);
        // Values outside 0 to 1 are drawn as an empty or a full ring. The arc starts at the top,
        // and its negative span runs clockwise: 0.25 gives a span of -1440 sixteenths, which is 90
        // degrees and ends at three o'clock.
        const double fraction = std::clamp(card.ring->fraction, 0.0, 1.0);
        if (fraction > 0) {
            QPen arc(theme.color(card.ring->color), 3, Qt::SolidLine, Qt::RoundCap);
            painter.setPen(arc);
            // Qt counts sixteenths of a degree from three o'clock, counter-clockwise.
            painter.drawArc(ring, 90 * 16, -static_cast<int>(std::lround(fraction * 360 * 16)));
        }
        // Takes the arc's thick pen away, so that shapes drawn later don't get it as an outline.
        painter.setPen(Qt::NoPen);
    }
}

void paintBadges(QPainter& painter, const CardGeometry& geometry, const CardDescription& card) {
    const auto& theme = KitTheme::current();
    for (std::size_t index = 0; index < geometry.badges.size() && index < card.badges.size(); ++index) {
        const auto& badge = card.badges[index];
        const auto& rect = geometry.badges[index];
        if (!badge.bare) {
            painter.fillPath(painting::roundedRect(rect, rect.height() / 2), theme.color(badge.color, 0.14));
        }
        QRectF textRect = rect;
        if (!badge.symbol.empty()) {
            const double icon = metrics(Typography::badge).height() * 0.9;
            // Symbol and text are centred together, but are never counted wider than the badge
            // less its padding. With a padding of 8, a badge 80 wide allows 64: content of 50
            // starts at 15, while content of 90 is cut to 64 and starts at 8, right at the
            // padding.
            const double contentWidth =
                std::min(rect.width() - 2 * Spacing::sm,
                         badgeSymbolWidth(badge) + textWidth(badge.text, Typography::badge));
            const double x = rect.center().x() - contentWidth / 2;
            symbols::paint(painter, QRectF(x, rect.center().y() - icon / 2, icon, icon), badge.symbol,
                           theme.color(badge.color));
            textRect = QRectF(x + badgeSymbolWidth(badge), rect.top(),
                              std::max(0.0, rect.right() - Spacing::sm - x - badgeSymbolWidth(badge)),
                              rect.height());
            painting::text(painter, textRect, Qt::AlignLeft | Qt::AlignVCenter, plainText(badge.text),
                           theme.font(Typography::badge), theme.color(badge.color));
            continue;
        }
        painting::text(painter, textRect, Qt::AlignCenter, plainText(badge.text),
                       theme.font(Typography::badge), theme.color(badge.color));
    }
}

// Must run before paintDetailLines, since the boxes are filled and would cover the text of the
// lines inside them.
void paintBoxesAndDividers(QPainter& painter, const CardGeometry& geometry) {
    const auto& theme = KitTheme::current();
    for (const auto& box : geometry.boxes) {
        const auto shape = painting::roundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), Radius::sm);
        painter.fillPath(shape, theme.color(ColorToken::surfaceInset, 0.45));
        painter.setPen(QPen(theme.color(ColorToken::separator, 0.7), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shape);
        painter.setPen(Qt::NoPen);
    }
    if (!geometry.dividers.empty()) {
        painter.setPen(QPen(theme.color(ColorToken::separator), 1));
        for (const auto& divider : geometry.dividers) {
            painter.drawLine(divider);
        }
        painter.setPen(Qt::NoPen);
    }
}

void paintDetailLines(QPainter& painter, const CardGeometry& geometry, const CardDescription& card,
                      const CardViewState& state) {
    const auto& theme = KitTheme::current();
    for (std::size_t index = 0; index < geometry.details.size() && index < card.detailLines.size(); ++index) {
        // A line with an empty rectangle has no place on the card now. Its entry still counts,
        // which keeps the indexes in step with `detailLines`, `lineActions` and the folds.
        if (geometry.details[index].isEmpty()) {
            continue;
        }
        if (const auto* style = styleOf(card, index)) {
            // An empty list that outlives the call, so the choice below can bind a reference to
            // either list without copying. With it, paintStyledLine draws no buttons.
            static const std::vector<QRectF> none;
            const bool link = linkOf(card, index) != nullptr;
            paintStyledLine(painter, geometry.details[index],
                            index < geometry.lineActions.size() ? geometry.lineActions[index] : none, *style,
                            card.detailLines[index], state, link);
            if (const auto* fold = card.foldAt(index)) {
                symbols::paint(painter, foldChevron(card, index, geometry.details[index]),
                               state.openFolds.contains(fold->id) ? "chevron.down" : "chevron.right",
                               theme.color(style->color));
            }
            continue;
        }
        const bool link = linkOf(card, index) != nullptr;
        const bool fold = card.foldAt(index) != nullptr;
        auto font = theme.font(Typography::settingCaption);
        font.setUnderline(link);
        // A line that is both a link and a fold takes the link's colour and underline, yet still
        // gets its chevron, in the primary text colour.
        painting::text(painter, geometry.details[index], Qt::AlignLeft | Qt::AlignVCenter,
                       plainText(card.detailLines[index]), font,
                       theme.color(link   ? ColorToken::brand
                                   : fold ? ColorToken::textPrimary
                                          : ColorToken::textSecondary));
        if (fold) {
            const bool open = state.openFolds.contains(card.foldAt(index)->id);
            symbols::paint(painter, foldChevron(card, index, geometry.details[index]),
                           open ? "chevron.down" : "chevron.right", theme.color(ColorToken::textPrimary));
        }
    }
}

void paintBanners(QPainter& painter, const CardGeometry& geometry, const CardDescription& card,
                  const CardViewState& state) {
    const auto& theme = KitTheme::current();
    for (std::size_t index = 0; index < geometry.banners.size() && index < card.banners.size(); ++index) {
        const auto& banner = card.banners[index];
        const QRectF line = geometry.banners[index];
        const QColor color = theme.color(banner.color);
        const double icon = std::floor(metrics(Typography::caption).height());
        double left = line.left();
        if (symbols::hasSymbol(banner.symbol)) {
            symbols::paint(painter, QRectF(left, line.center().y() - icon / 2, icon, icon), banner.symbol,
                           color);
            left += icon + Spacing::xs;
        }
        // The text ends at whichever button stands furthest left. With the line ending at 300, the
        // dismiss button at 280 and the action at 220, it stops a small gap before 220. The
        // dismiss rectangle is read at the banner's own index, so the geometry keeps one entry per
        // banner, empty or not.
        double right = banner.dismissID.empty() ? line.right() : geometry.bannerDismissals[index].left();
        if (banner.action && index < geometry.bannerActions.size()) {
            const QRectF button = geometry.bannerActions[index];
            paintAction(painter, button, *banner.action, state);
            right = std::min(right, button.left());
        }
        painting::text(
            painter, QRectF(left, line.top(), std::max(0.0, right - left - Spacing::xs), line.height()),
            Qt::AlignLeft | Qt::AlignVCenter, plainText(banner.text), theme.font(Typography::caption), color);
        if (!banner.dismissID.empty()) {
            const QRectF button = geometry.bannerDismissals[index];
            // Dismiss buttons share `pressedAction` with the ordinary ones, so their ids must
            // differ from the action ids on the same card, or both would look pressed together.
            if (state.pressedAction == banner.dismissID) {
                painter.fillPath(painting::roundedRect(button, Radius::sm),
                                 theme.color(ColorToken::surfaceHover));
            }
            symbols::paint(
                painter,
                button.adjusted(Spacing::xs + 2, Spacing::xs + 2, -Spacing::xs - 2, -Spacing::xs - 2),
                "xmark", theme.color(ColorToken::textSecondary));
        }
    }
}

} // namespace
} // namespace card_parts

// Expects geometry made by cardGeometry for this same card and state; it measures nothing again
// for the card's main parts. The painter comes back as it was handed in.
void paintCard(QPainter& painter, const CardGeometry& geometry, const CardDescription& card,
               const CardViewState& state) {
    using namespace card_parts;
    const auto& theme = KitTheme::current();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A flat card gets no background at all, so for it neither hovering nor `outlined` changes
    // anything here.
    if (!card.flat) {
        auto background = securityRowBackground(false, false, state.isHovered);
        if (card.outlined) {
            background.border = ColorRef::of(DesignSystem::Colors::border, 0.6);
        }
        painting::rowBackground(painter, geometry.card, background);
    }
    if (card.showsHeader && !card.symbol.empty()) {
        painting::iconTile(painter, geometry.symbol, card.symbol, theme.color(card.symbolColor));
    }
    paintPlatformBadge(painter, geometry, card);
    paintHeaderTexts(painter, geometry, card);
    paintRing(painter, geometry, card);
    paintBadges(painter, geometry, card);
    if (card.hasDisclosure()) {
        symbols::paint(painter, geometry.disclosure, state.isExpanded ? "chevron.down" : "chevron.right",
                       theme.color(ColorToken::textSecondary));
    }
    // The divider needs both a colour in the description and a place in the geometry, which is
    // empty while there is no open section.
    if (card.openSectionDivider && !geometry.openDivider.isEmpty()) {
        painter.fillRect(geometry.openDivider, theme.color(*card.openSectionDivider, openDividerOpacity));
    }
    paintBoxesAndDividers(painter, geometry);
    paintDetailLines(painter, geometry, card, state);
    paintBanners(painter, geometry, card, state);
    for (std::size_t index = 0; index < geometry.actions.size() && index < card.actions.size(); ++index) {
        paintAction(painter, geometry.actions[index], card.actions[index], state);
    }
    painter.restore();
}

// With a countdown set, the stored status line is not used: the result is the prefix, a blank and
// the time left. With `endsAt` at 1000 and a time of 940, countdownText gets 60; past the end it
// gets a negative number.
std::string paintedStatusLine(const CardDescription& card, double nowSeconds) {
    if (!card.countdown) {
        return card.statusLine;
    }
    return card.countdown->prefix + " " + countdownText(card.countdown->endsAt - nowSeconds);
}

// Builds the same countdown text as paintedStatusLine, but falls back to the subtitle. It replaces
// the subtitle whenever a countdown is set, so the caller has to decide which of the two lines
// counts.
std::string paintedSubtitle(const CardDescription& card, double nowSeconds) {
    if (!card.countdown) {
        return card.subtitle;
    }
    return card.countdown->prefix + " " + countdownText(card.countdown->endsAt - nowSeconds);
}

} // namespace quorvel
