/*
 * Turns a card's description into rectangles: how tall the card is, where its parts stand and
 * which of them a point falls on. cardHeight and cardGeometry go through the same stack of header,
 * banners, divider, details and foot with the same measuring helpers, so a gap or height changed
 * in one has to change in the other. cardHitTest and cardHelpAt then read that geometry together
 * with the card it came from, matching entries by index. Nothing is kept between calls; text sizes
 * come from the current theme.
 */
#include "KeysteadUI/Kit/Widgets/CardLayoutParts.hpp"

#include "KeysteadUI/Kit/Widgets/KitPainting.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"

#include <QDateTime>
#include <QFontMetricsF>
#include <QTextLayout>

#include <algorithm>

namespace quorvel {

namespace card_parts {

// The font is asked of the current theme on each call, so a rectangle worked out earlier stops
// matching once the theme's fonts change and has to be laid out again.
QFontMetricsF metrics(const FontToken& token) {
    return QFontMetricsF(KitTheme::current().font(token));
}

double textWidth(const std::string& text, const FontToken& token) {
    return painting::textWidth(QString::fromStdString(text), KitTheme::current().font(token));
}

double headerHeight(const CardDescription& card) {
    if (!card.showsHeader) {
        return 0;
    }
    // Subtitle and status line share the one second row, so either or both add it once. layHeader
    // tests the same condition when it centres the text block; the two have to stay alike.
    double text = metrics(Typography::rowTitle).height();
    if (!card.subtitle.empty() || !card.statusLine.empty()) {
        text += Spacing::xs / 2 + metrics(Typography::rowSubtitle).height();
    }
    // The header is as high as its tallest button.
    double buttons = 0;
    for (const auto& action : card.actions) {
        if (action.inHeader) {
            buttons = std::max(buttons, actionHeightOf(action));
        }
    }
    return std::max({symbolSize, text, buttons});
}

// A client whose symbol this platform's set lacks shows its initial
// instead, so the badge never stands empty.
QString platformBadgeText(const CardPlatformBadge& badge) {
    if (!badge.monogram.empty() || symbols::hasSymbol(badge.symbol)) {
        return plainText(badge.monogram);
    }
    return plainText(badge.label).left(1).toUpper();
}

double platformBadgeWidth(const CardPlatformBadge& badge) {
    const double icon = symbols::hasSymbol(badge.symbol) ? metrics(Typography::badge).height() : 0;
    const QString text = platformBadgeText(badge);
    const double monogram = text.isEmpty()
                                ? 0
                                : (icon > 0 ? Spacing::xs : 0) +
                                      painting::textWidth(text, KitTheme::current().font(Typography::badge));
    return icon + monogram + 2 * Spacing::sm;
}

double detailLineHeight() {
    return metrics(Typography::settingCaption).height() + Spacing::xs / 2;
}

QString elided(const QString& text, const QFont& font, double width, bool middle) {
    return QFontMetricsF(font).elidedText(text, middle ? Qt::ElideMiddle : Qt::ElideRight, width);
}

// The rows a text takes at `width`: wrapped at word boundaries (anywhere in
// a word longer than the row), at most `maxLines` of them (0: no limit), the
// last one ending in an ellipsis when more would follow. A text cut in its
// middle keeps its start and its end.
QStringList wrappedRows(const QString& text, const QFont& font, double width, int maxLines, bool middle) {
    // A column squeezed to nothing still yields one empty row, so styledLineHeight gives the line
    // a row's height instead of none.
    if (width <= 0) {
        return {QString()};
    }
    if (maxLines == 1) {
        return {elided(text, font, width, middle)};
    }
    const auto layOut = [&](const QString& source) {
        QStringList rows;
        QTextLayout layout(source, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (auto row = layout.createLine(); row.isValid(); row = layout.createLine()) {
            // The width has to be set before the row's start and length are read, since setting it
            // is what breaks the text. Trimming drops the space left at a break.
            row.setLineWidth(width);
            rows.push_back(source.mid(row.textStart(), row.textLength()).trimmed());
        }
        layout.endLayout();
        return rows.isEmpty() ? QStringList{QString()} : rows;
    };
    QStringList rows = layOut(text);
    if (maxLines > 0 && rows.size() > maxLines) {
        // At a width of 100 and three rows the text is cut to 270 rather than 300 and wrapped
        // again. Should long words still push it to a fourth row, the cut at the end below takes
        // over.
        if (middle) {
            // Shortened to a little less than the rows hold, so the
            // breaks the wrap chooses still leave room for the ellipsis.
            rows = layOut(elided(text, font, width * maxLines * 0.9, true));
        }
        if (rows.size() > maxLines) {
            // Everything from the last allowed row on is joined and cut to the width as one: with
            // five rows and maxLines 3, the first two stay and rows three to five become the
            // third.
            const QString rest = QStringList(rows.mid(maxLines - 1)).join(QLatin1Char(' '));
            rows = rows.mid(0, maxLines - 1);
            rows.push_back(elided(rest, font, width, false));
        }
    }
    return rows;
}

// Null means a plain line: lineStyles may be shorter than detailLines, and lines past its end take
// the caption font and the fixed detailLineHeight. The pointer leads into the card's own list, so
// it lasts no longer than that list stays unchanged.
const CardLineStyle* styleOf(const CardDescription& card, std::size_t line) {
    return line < card.lineStyles.size() ? &card.lineStyles[line] : nullptr;
}

const FontToken& actionFont(const CardAction& action) {
    if (action.surface != CardAction::Surface::none) {
        return Typography::bodyMedium;
    }
    return action.color ? Typography::badge : Typography::settingCaption;
}

// A surface action's symbol, as a surface KitButton sizes its own.
double surfaceSymbolSize() {
    return std::max(14.0, std::floor(metrics(Typography::bodyMedium).height()) - 2);
}

// A panel comes first, whatever its surface; a switch keeps the plain height even with a surface;
// what remains is a surface action, either a lone symbol of fixed height or text with margins.
// actionWidth sorts actions the same way, so the two have to change together.
double actionHeightOf(const CardAction& action) {
    if (action.panel) {
        return actionHeight + 2 * panelInsetY;
    }
    if (action.surface == CardAction::Surface::none || action.switchOn) {
        return actionHeight;
    }
    if (showsSymbolAlone(action)) {
        return surface_control::iconHeight;
    }
    return std::ceil(metrics(Typography::bodyMedium).height()) + 2 * surface_control::marginY;
}

bool showsSymbolAlone(const CardAction& action) {
    return action.iconOnly && !action.symbol.empty();
}

// A switch's label: its symbol, then its title.
double switchLabelWidth(const CardAction& action) {
    return textWidth(action.title, actionFont(action)) +
           (action.symbol.empty() ? 0 : metrics(actionFont(action)).height() + Spacing::xs);
}

double actionWidth(const CardAction& action) {
    if (action.panel) {
        // Its least: the foot gives it the whole width.
        return switchLabelWidth(action) + Spacing::sm + switchWidth + 2 * panelInsetX;
    }
    if (action.switchOn) {
        return switchLabelWidth(action) + Spacing::sm + switchWidth;
    }
    if (action.surface != CardAction::Surface::none) {
        if (showsSymbolAlone(action)) {
            return surface_control::iconWidth;
        }
        return std::ceil(textWidth(action.title, Typography::bodyMedium)) + 1 + 2 * surface_control::marginX +
               (action.symbol.empty() ? 0 : surfaceSymbolSize() + Spacing::xs + 2);
    }
    if (showsSymbolAlone(action)) {
        return metrics(actionFont(action)).height() + 2 * Spacing::sm;
    }
    double width = textWidth(action.title, Typography::settingCaption) + 2 * Spacing::md;
    if (!action.symbol.empty()) {
        width += metrics(actionFont(action)).height() + Spacing::xs;
    }
    return width;
}

double badgeSymbolWidth(const CardBadge& badge) {
    return badge.symbol.empty() ? 0 : metrics(Typography::badge).height() + Spacing::xs;
}

// Splits a line from the left into indent, prefix, label, tile, symbol, text, trailing text and
// actions; an absent part takes no room, not even its gap. The text's column is what is left: at a
// width of 300 with an indent of 10, a label part of 90 and a trailing part of 50, it gets 150.
LineColumns lineColumns(const CardLineStyle& style, double width) {
    LineColumns columns;
    columns.indent = style.indent;
    if (!style.prefix.empty()) {
        columns.prefix = textWidth(style.prefix, Typography::monoBody) + Spacing::sm;
    }
    // A labelWidth reserves the column even on a line without a label, so lines sharing one can
    // start their texts at the same place; a label wider than it pushes its own line's text
    // further right.
    if (style.labelWidth > 0 || !style.label.empty()) {
        columns.label =
            std::max(style.labelWidth, textWidth(style.label, Typography::settingCaption)) + Spacing::md;
    }
    if (!style.tileSymbol.empty()) {
        columns.tile = lineTileSize + Spacing::sm;
    }
    if (!style.symbol.empty()) {
        columns.symbol = style.symbolColumn > 0 ? style.symbolColumn + Spacing::md
                                                : metrics(style.font).height() + Spacing::xs;
    }
    if (!style.trailing.empty()) {
        columns.trailing = textWidth(style.trailing, Typography::monoCaption) + Spacing::md;
    }
    for (const auto& action : style.actions) {
        columns.action += actionWidth(action) + Spacing::sm;
    }
    columns.column = std::max(0.0, width - columns.indent - columns.prefix - columns.label - columns.tile -
                                       columns.symbol - columns.trailing - columns.action);
    return columns;
}

// A text and its tail over more than one row wrap as one text: meant for
// monospaced runs, whose two weights take the same width.
bool tailWraps(const CardLineStyle& style) {
    return !style.tail.empty() && style.maxLines != 1;
}

QStringList styledRows(const CardLineStyle& style, const std::string& text, double width) {
    const auto columns = lineColumns(style, width);
    const QString shown =
        tailWraps(style) ? plainText(text) + QLatin1Char(' ') + plainText(style.tail) : plainText(text);
    return wrappedRows(shown, KitTheme::current().font(style.font), columns.column,
                       style.tail.empty() ? style.maxLines : (tailWraps(style) ? style.maxLines : 1),
                       style.elideMiddle);
}

// The second text is added before the tile and the buttons are weighed in, so a tile adds height
// only when it is taller than both texts together. Two rows of 18 make 36: a tile of 40 raises
// that to 40, one of 30 changes nothing.
double styledLineHeight(const CardLineStyle& style, const std::string& text, double width) {
    double height = static_cast<double>(styledRows(style, text, width).size()) * metrics(style.font).height();
    if (!style.tail.empty()) {
        height = std::max(height, metrics(style.tailFont).height());
    }
    if (!style.secondText.empty()) {
        height += Spacing::xs + metrics(style.secondFont).height();
    }
    if (!style.tileSymbol.empty()) {
        height = std::max(height, lineTileSize);
    }
    if (!style.actions.empty()) {
        height = std::max(height, actionHeight);
    }
    return height;
}

// Where the detail lines stand from `top`, between `left` and `right`.
struct DetailsLayout {
    // One entry for each of the card's detail lines, hidden ones included, so an index means the
    // same line here, in actions and in the card.
    std::vector<QRectF> lines;
    std::vector<std::vector<QRectF>> actions;
    // Boxes and dividers are not matched to lines by index: a box spans a run of boxed lines, and
    // only some lines have a divider.
    std::vector<QRectF> boxes;
    std::vector<QLineF> dividers;
    double bottom = 0;
};

// Goes through the lines once from top to bottom, with y as the edge reached so far and boxTop set
// while a box is open. cardHeight starts it at 0 and reads only bottom; cardGeometry starts it at
// the real position and keeps the rectangles. Both get the same wrapping as long as the width
// between left and right is the same.
DetailsLayout detailsLayout(const CardDescription& card, const CardViewState& state, double left,
                            double right, double top) {
    DetailsLayout layout;
    double y = top;
    std::optional<double> boxTop;
    const double width = std::max(0.0, right - left);
    for (std::size_t line = 0; line < card.detailLines.size(); ++line) {
        // A line a fold hides keeps an empty place: nothing paints or
        // hits there.
        if (!detailLineShown(card, state, line)) {
            // The line takes no height and leaves an open box open, so folding lines inside a box
            // does not split it.
            layout.lines.emplace_back();
            layout.actions.emplace_back();
            continue;
        }
        const auto* style = styleOf(card, line);
        if (style == nullptr) {
            layout.lines.emplace_back(left, y, width, detailLineHeight());
            layout.actions.emplace_back();
            y += detailLineHeight();
            continue;
        }
        const bool boxed = style->boxed;
        if (boxTop && !boxed) {
            y += Spacing::sm;
            layout.boxes.emplace_back(left, *boxTop, width, y - *boxTop);
            boxTop.reset();
        }
        y += style->spacingAbove;
        if (style->dividerIndent >= 0) {
            // The divider lies halfway into the spacing above the line, and the half pixel centres
            // a thin line on one pixel row instead of between two. With y at 30 and a spacing of
            // 8: 30 - 4 = 26, placed at 26.5. A negative dividerIndent means none.
            const double middle = std::round(y - style->spacingAbove / 2) + 0.5;
            layout.dividers.emplace_back(left + style->dividerIndent, middle, right, middle);
        }
        // Spacing above the first boxed line is already spent, so it lies outside the box; for
        // later lines of the run it lies inside.
        if (boxed && !boxTop) {
            boxTop = y;
            y += Spacing::sm;
        }
        const double inset = boxed ? Spacing::sm : 0;
        const double lineWidth = std::max(0.0, width - 2 * inset);
        const double height = styledLineHeight(*style, card.detailLines[line], lineWidth);
        const QRectF rect(left + inset, y, lineWidth, height);
        layout.lines.push_back(rect);
        std::vector<QRectF> buttons;
        // Buttons are centred on the first row of text, not on the whole line, so they stay beside
        // its start when it wraps. A row lower than a button gives 0: both then share their top.
        const double buttonTop =
            rect.top() + std::max(0.0, (metrics(style->font).height() - actionHeight) / 2);
        if (card.detailLines[line].empty()) {
            double x = rect.left();
            for (const auto& action : style->actions) {
                buttons.emplace_back(x, buttonTop, actionWidth(action), actionHeight);
                x += actionWidth(action) + Spacing::sm;
            }
        } else {
            double x = rect.right();
            // Placed from the last button back, each put at the front of the list so indexes still
            // match style->actions, which cardHitTest relies on. With widths 60 and 40 and the
            // right edge at 300, the second spans 260 to 300 and the first ends one gap before
            // 260.
            for (auto action = style->actions.rbegin(); action != style->actions.rend(); ++action) {
                buttons.insert(buttons.begin(), QRectF(x - actionWidth(*action), buttonTop,
                                                       actionWidth(*action), actionHeight));
                x -= actionWidth(*action) + Spacing::sm;
            }
        }
        layout.actions.push_back(std::move(buttons));
        y += height;
    }
    if (boxTop) {
        y += Spacing::sm;
        layout.boxes.emplace_back(left, *boxTop, width, y - *boxTop);
    }
    layout.bottom = y;
    return layout;
}

// Under the title, unless the card has no header or asks for its edge.
double detailsLeft(const CardDescription& card, double contentLeft) {
    // detailsFromEdge counts only when the card has line styles. Without a symbol there is no
    // symbol column to step past, so the details start at the content's edge.
    if ((!card.lineStyles.empty() && card.detailsFromEdge) || !card.showsHeader || card.symbol.empty()) {
        return contentLeft;
    }
    return contentLeft + symbolSize + Spacing::md;
}

// Where a line's own text starts: after the columns a styled line puts
// before it.
double textLeftOf(const CardDescription& card, std::size_t line, const QRectF& rect) {
    const auto* style = styleOf(card, line);
    if (style == nullptr) {
        return rect.left();
    }
    const auto columns = lineColumns(*style, rect.width());
    return rect.left() + columns.indent + columns.prefix + columns.label + columns.tile + columns.symbol;
}

const FontToken& lineFont(const CardDescription& card, std::size_t line) {
    const auto* style = styleOf(card, line);
    return style != nullptr ? style->font : Typography::settingCaption;
}

// The actions that stand in the card's foot rather than its header.
std::size_t footActionCount(const CardDescription& card) {
    return static_cast<std::size_t>(
        std::ranges::count_if(card.actions, [](const CardAction& action) { return !action.inHeader; }));
}

// The foot's buttons stand one under the other when side by side, with
// room between the leading and the trailing ones, they do not fit.
bool actionsStacked(const CardDescription& card, double contentWidth) {
    // A panel takes a line of its own.
    if (std::ranges::any_of(card.actions, [](const CardAction& action) {
            return !action.inHeader && action.panel.has_value();
        })) {
        return true;
    }
    double total = 0;
    bool leading = false;
    bool trailing = false;
    for (const auto& action : card.actions) {
        if (action.inHeader) {
            continue;
        }
        total += actionWidth(action);
        (action.leading ? leading : trailing) = true;
    }
    const std::size_t foot = footActionCount(card);
    total += Spacing::sm * static_cast<double>(foot > 0 ? foot - 1 : 0);
    // One gap stands between neighbours, and one more is asked for where leading and trailing
    // buttons meet. Widths of 100, 80 and 60 with gaps of 8 make 256: in a content width of 260
    // they fit when all lead, but stack when both kinds are there, since 260 - 8 = 252. cardHeight
    // and layFoot both ask here and have to pass the same width to agree.
    return total > contentWidth - (leading && trailing ? Spacing::sm : 0);
}

double footRowHeight(const CardDescription& card) {
    double row = 0;
    for (const auto& action : card.actions) {
        if (!action.inHeader) {
            row = std::max(row, actionHeightOf(action));
        }
    }
    return row;
}

// The card's foot stands right under its header, before its shown details.
bool actionsLeadOpenSection(const CardDescription& card, const CardViewState& state) {
    return card.actionsLeadDetails && card.showsDetails(state) && footActionCount(card) > 0;
}

bool showsOpenDivider(const CardDescription& card, const CardViewState& state) {
    return card.openSectionDivider && card.showsDetails(state);
}

double bannerHeight() {
    return std::max(actionHeight, metrics(Typography::caption).height() + Spacing::xs);
}

} // namespace card_parts

// The height the card needs at this width, summed from the same parts cardGeometry lays out. A
// width of zero or less means none is known yet, and the content is then measured against
// unboundedWidth.
double cardHeight(const CardDescription& card, const CardViewState& state, double width) {
    using namespace card_parts;
    const double header = headerHeight(card);
    double height = Spacing::md + header + Spacing::md;
    height += static_cast<double>(card.banners.size()) * (bannerHeight() + Spacing::xs);
    if (showsOpenDivider(card, state)) {
        height += Spacing::sm + 1;
    }
    if (card.showsDetails(state)) {
        const double contentWidth = width > 0 ? std::max(0.0, width - 2 * Spacing::lg) : unboundedWidth;
        const double left = detailsLeft(card, 0);
        // Laid out from a top of 0, so bottom is the details' height. The gap before them depends
        // on a header or a leading foot, and cardGeometry has to use the same condition.
        const auto layout = detailsLayout(card, state, left, contentWidth, 0);
        height += layout.bottom + (header > 0 || actionsLeadOpenSection(card, state) ? Spacing::sm : 0);
        if (card.hasEmbeddedDetails) {
            height += card.embeddedHeight + Spacing::sm;
        }
    }
    if (const std::size_t foot = footActionCount(card); foot > 0) {
        if (actionsStacked(card, width > 0 ? width - 2 * Spacing::lg : unboundedWidth)) {
            for (const auto& action : card.actions) {
                height += action.inHeader ? 0 : actionHeightOf(action);
            }
            height += static_cast<double>(foot - 1) * Spacing::sm + Spacing::md;
        } else {
            height += footRowHeight(card) + Spacing::md;
        }
    }
    // Room for the margins of Spacing::xs that cardGeometry leaves above and below the card.
    return height + Spacing::sm;
}

namespace card_parts {
namespace {

// The title keeps its own width, up to a share of the row, and the
// badges shorten (their texts end in an ellipsis) to leave it: a short
// command beside long findings stays readable.
std::vector<double> fittedBadgeWidths(const CardDescription& card, double row) {
    std::vector<double> badgeWidths;
    double badgesWidth = 0;
    for (const auto& badge : card.badges) {
        badgeWidths.push_back(textWidth(badge.text, Typography::badge) + badgeSymbolWidth(badge) +
                              2 * Spacing::sm);
        badgesWidth += badgeWidths.back() + Spacing::xs;
    }
    const double titleWanted = std::min(textWidth(card.title, Typography::rowTitle), row * titleShare);
    const double badgeRoom = row - titleWanted;
    if (badgesWidth > badgeRoom && !badgeWidths.empty()) {
        // The widest badges give way first: one cap for all, as high as
        // the room allows and no lower than the shortest a badge keeps.
        const double room = std::max(0.0, badgeRoom - Spacing::xs * static_cast<double>(badgeWidths.size()));
        // Works up from the narrowest badge on a sorted copy, so badgeWidths keeps the card's
        // order. With widths 40, 90 and 200 and a room of 210: 210 / 3 = 70, so 40 fits and stays;
        // (210 - 40) / 2 = 85 is under 90, so the cap is 85. The badges become 40, 85 and 85,
        // which is 210 again.
        std::vector<double> sorted = badgeWidths;
        std::ranges::sort(sorted);
        double cap = sorted.back();
        double below = 0;
        for (std::size_t index = 0; index < sorted.size(); ++index) {
            const double remaining = static_cast<double>(sorted.size() - index);
            const double fair = (room - below) / remaining;
            if (fair <= sorted[index]) {
                cap = fair;
                break;
            }
            below += sorted[index];
        }
        // The floor can take more than the room; the title then gives up the difference, as
        // layHeader cuts it to what the badges leave.
        cap = std::max(cap, shortestBadge);
        for (auto& width : badgeWidths) {
            width = std::min(width, cap);
        }
    }
    return badgeWidths;
}

// The header from both ends toward the title: symbol, then from the right
// disclosure, ring, its own actions and badges, and the status line under them.
void layHeader(CardGeometry& geometry, const CardDescription& card, const QRectF& content, double header) {
    // left and right close in on the title: a part placed at either end moves that edge past
    // itself and a gap, so the order of the steps decides the order on screen.
    double left = content.left();
    if (!card.symbol.empty()) {
        geometry.symbol = QRectF(left, content.top() + (header - symbolSize) / 2, symbolSize, symbolSize);
        left = geometry.symbol.right() + Spacing::md;
    }
    double right = content.right();
    if (card.hasDisclosure()) {
        geometry.disclosure = QRectF(right - disclosureSize, content.top() + (header - disclosureSize) / 2,
                                     disclosureSize, disclosureSize);
        right = geometry.disclosure.left() - Spacing::sm;
    }
    if (card.ring) {
        geometry.ring =
            QRectF(right - symbolSize, content.top() + (header - symbolSize) / 2, symbolSize, symbolSize);
        right = geometry.ring.left() - Spacing::sm;
    }
    // Sized for all actions, those of the foot included, which stay empty until layFoot fills them
    // in. layHeader has to run before layFoot for that reason.
    geometry.actions.resize(card.actions.size());
    // Backwards, so the last header action stands furthest right and the card's order reads left
    // to right. The test comes before the decrement, so an empty list ends the loop at once.
    for (std::size_t index = card.actions.size(); index-- > 0;) {
        if (card.actions[index].inHeader) {
            const double width = actionWidth(card.actions[index]);
            const double height = actionHeightOf(card.actions[index]);
            geometry.actions[index] =
                QRectF(right - width, content.top() + (header - height) / 2, width, height);
            right -= width + Spacing::sm;
        }
    }
    const auto badgeMetrics = metrics(Typography::badge);
    const double badgeHeight = badgeMetrics.height() + Spacing::xs;
    const double titleHeight = metrics(Typography::rowTitle).height();
    const bool secondRow = !card.subtitle.empty() || !card.statusLine.empty();
    const double textTop =
        content.top() +
        (header - (secondRow ? titleHeight + Spacing::xs / 2 + metrics(Typography::rowSubtitle).height()
                             : titleHeight)) /
            2;
    // With a status line the badges stand on the title's row and the line
    // under them; else they stand in the middle of the header.
    const double badgeTop = card.statusLine.empty() ? content.top() + (header - badgeHeight) / 2
                                                    : textTop + (titleHeight - badgeHeight) / 2;
    // Remembered before the badges use up the right edge, since the status line ends here, under
    // them.
    const double badgesRight = right;
    const std::vector<double> badgeWidths = fittedBadgeWidths(card, std::max(0.0, right - left));
    geometry.badges.resize(card.badges.size());
    double titleBadges = 0;
    for (std::size_t index = card.badges.size(); index-- > 0;) {
        const double width = badgeWidths[index];
        if (card.badges[index].followsTitle) {
            titleBadges += width + Spacing::xs;
            continue;
        }
        geometry.badges[index] = QRectF(right - width, badgeTop, width, badgeHeight);
        right -= width + Spacing::xs;
    }
    double subtitleRight = right;
    if (!card.statusLine.empty()) {
        const double lineHeight = metrics(Typography::rowSubtitle).height();
        // The text is asked for at the present time, so the width is that of the moment of layout;
        // a countdown is measured in the monospaced font, where changing digits keep their width.
        // It gets at most half the room between left and badgesRight.
        const double width =
            std::min(textWidth(paintedStatusLine(
                                   card, static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000),
                               card.countdown ? Typography::monoCaption : Typography::settingCaption) +
                         Spacing::xs,
                     std::max(0.0, (badgesRight - left) / 2));
        geometry.statusLine =
            QRectF(badgesRight - width, textTop + titleHeight + Spacing::xs / 2, width, lineHeight);
        subtitleRight = std::min(right, geometry.statusLine.left() - Spacing::sm);
    }
    if (card.platformBadge) {
        const double height = metrics(Typography::badge).height() + Spacing::xs;
        const double width = std::min(platformBadgeWidth(*card.platformBadge), std::max(0.0, right - left));
        geometry.platformBadge = QRectF(left, textTop + (titleHeight - height) / 2, width, height);
        left = geometry.platformBadge.right() + Spacing::sm;
    }
    // With 200 left of the row and badges that need 70, a title 180 wide is cut to 130; one 90
    // wide takes 91 and the badges follow it. The inner maximum keeps the upper bound from
    // dropping under 0, as std::clamp needs its bounds in order.
    if (titleBadges > 0) {
        // The title takes its own width and no more, so the badges after it
        // stand right beside it; it shortens before they do.
        const double titleWidth = std::clamp(textWidth(card.title, Typography::rowTitle) + 1, 0.0,
                                             std::max(0.0, right - left - titleBadges));
        geometry.title = QRectF(left, textTop, titleWidth, titleHeight);
        double x = geometry.title.right() + Spacing::sm;
        const double rowBadgeTop = textTop + (titleHeight - badgeHeight) / 2;
        for (std::size_t index = 0; index < card.badges.size(); ++index) {
            if (card.badges[index].followsTitle) {
                const double width = std::min(badgeWidths[index], std::max(0.0, right - x));
                geometry.badges[index] = QRectF(x, rowBadgeTop, width, badgeHeight);
                x += width + Spacing::xs;
            }
        }
    } else {
        geometry.title = QRectF(left, textTop, std::max(0.0, right - left), titleHeight);
    }
    if (!card.subtitle.empty()) {
        geometry.subtitle =
            QRectF(left, geometry.title.bottom() + Spacing::xs / 2, std::max(0.0, subtitleRight - left),
                   metrics(Typography::rowSubtitle).height());
    }
}

// Stacks the banners and returns the edge under the last one, or y unchanged when there are none.
// The three lists get one entry for each banner, an empty rectangle where it has no dismissal or
// no action, so cardHitTest can match them to card.banners by index. A banner takes a gap and a
// bannerHeight, as cardHeight counts it.
double layBanners(CardGeometry& geometry, const CardDescription& card, const QRectF& content, double y) {
    for (const auto& banner : card.banners) {
        y += Spacing::xs;
        const QRectF line(content.left(), y, content.width(), bannerHeight());
        geometry.banners.push_back(line);
        geometry.bannerDismissals.push_back(
            banner.dismissID.empty()
                ? QRectF()
                : QRectF(line.right() - actionHeight, line.top(), actionHeight, actionHeight));
        QRectF button;
        if (banner.action) {
            const double icon = std::floor(metrics(Typography::caption).height());
            const double textRight = line.left() + (banner.symbol.empty() ? 0 : icon + Spacing::xs) +
                                     textWidth(banner.text, Typography::caption);
            const double width = actionWidth(*banner.action);
            // The button follows the text but does not pass the line's end: with the text ending
            // at 250, a button 60 wide and the line ending at 300, it starts at 240.
            const double left = std::min(textRight + Spacing::sm, line.right() - width);
            button = QRectF(left, line.top() + (line.height() - actionHeight) / 2, width, actionHeight);
        }
        geometry.bannerActions.push_back(button);
        y += bannerHeight();
    }
    return y;
}

// The foot's actions: one under the other when they do not fit side by
// side, else leading ones from the start and the others from the end,
// each in the card's order; those of the header stand there.
double layFoot(CardGeometry& geometry, const CardDescription& card, const QRectF& content, double y) {
    if (footActionCount(card) == 0) {
        return y;
    }
    y += Spacing::md;
    if (actionsStacked(card, content.width())) {
        bool first = true;
        for (std::size_t index = 0; index < card.actions.size(); ++index) {
            if (!card.actions[index].inHeader) {
                y += first ? 0 : Spacing::sm;
                first = false;
                const double height = actionHeightOf(card.actions[index]);
                const double width = card.actions[index].panel
                                         ? content.width()
                                         : std::min(actionWidth(card.actions[index]), content.width());
                geometry.actions[index] = QRectF(content.left(), y, width, height);
                y += height;
            }
        }
        return y;
    }
    // One row, as high as its tallest button; each stands in its middle.
    const double row = footRowHeight(card);
    const auto place = [&](std::size_t index, double left, double width) {
        const double height = actionHeightOf(card.actions[index]);
        geometry.actions[index] = QRectF(left, y + (row - height) / 2, width, height);
    };
    // Leading buttons fill from the left in order, the others from the right starting with the
    // last, so both groups read in the card's order. They do not run into each other, as
    // actionsStacked sent a row too narrow for them to the branch above.
    double x = content.left();
    for (std::size_t index = 0; index < card.actions.size(); ++index) {
        if (card.actions[index].leading && !card.actions[index].inHeader) {
            const double width = actionWidth(card.actions[index]);
            place(index, x, width);
            x += width + Spacing::sm;
        }
    }
    x = content.right();
    for (std::size_t index = card.actions.size(); index-- > 0;) {
        if (!card.actions[index].leading && !card.actions[index].inHeader) {
            const double width = actionWidth(card.actions[index]);
            place(index, x - width, width);
            x -= width + Spacing::sm;
        }
    }
    y += row;
    return y;
}

} // namespace
} // namespace card_parts

// Places the card's parts within rect, which should have the width cardHeight was given and the
// height it returned. Nothing is clipped to the bottom of rect: only the top and sides of content
// are used, so a lower rect lets the foot run past the card.
CardGeometry cardGeometry(const QRectF& rect, const CardDescription& card, const CardViewState& state) {
    using namespace card_parts;
    CardGeometry geometry;
    geometry.card = rect.adjusted(0, Spacing::xs, 0, -Spacing::xs);
    const QRectF content = geometry.card.adjusted(Spacing::lg, Spacing::md, -Spacing::lg, -Spacing::md);
    const double header = headerHeight(card);
    layHeader(geometry, card, content, header);
    double y = layBanners(geometry, card, content, content.top() + header);
    if (showsOpenDivider(card, state)) {
        y += Spacing::sm;
        geometry.openDivider = QRectF(content.left(), y, content.width(), 1);
        y += 1;
    }
    // A card whose actions row leads its open section has it right under
    // the header, before the details.
    const bool footFirst = actionsLeadOpenSection(card, state);
    if (footFirst) {
        y = layFoot(geometry, card, content, y);
    }
    if (card.showsDetails(state)) {
        y += header > 0 || footFirst ? Spacing::sm : 0;
        auto layout = detailsLayout(card, state, detailsLeft(card, content.left()), content.right(), y);
        geometry.details = std::move(layout.lines);
        geometry.lineActions = std::move(layout.actions);
        geometry.boxes = std::move(layout.boxes);
        geometry.dividers = std::move(layout.dividers);
        y = layout.bottom;
        if (card.hasEmbeddedDetails) {
            y += Spacing::sm;
            geometry.embedded = QRectF(content.left(), y, content.width(), card.embeddedHeight);
            y += card.embeddedHeight;
        }
    }
    if (!footFirst) {
        layFoot(geometry, card, content, y);
    }
    return geometry;
}

namespace card_parts {

// The link on detail line `line`, if it is one.
const CardDetailLink* linkOf(const CardDescription& card, std::size_t line) {
    const auto found = std::find_if(card.detailLinks.begin(), card.detailLinks.end(),
                                    [&](const CardDetailLink& link) { return link.line == line; });
    return found == card.detailLinks.end() ? nullptr : &*found;
}

// Where a link's text lies on its line: the text alone is pressable.
QRectF linkArea(const CardDescription& card, std::size_t line, const QRectF& rect) {
    const double left = textLeftOf(card, line, rect);
    // A styled line may take several rows, but only the first is pressable; a plain line is one
    // row and uses its whole height.
    const double height =
        styleOf(card, line) != nullptr ? metrics(lineFont(card, line)).height() : rect.height();
    return QRectF(left, rect.top(),
                  std::min(rect.right() - left, textWidth(card.detailLines[line], lineFont(card, line))),
                  height);
}

// A fold's toggle: its line's name and text and the chevron after them.
QRectF foldChevron(const CardDescription& card, std::size_t line, const QRectF& rect) {
    const double height =
        styleOf(card, line) != nullptr ? metrics(lineFont(card, line)).height() : rect.height();
    const double size = std::min(height, disclosureSize * 0.75);
    // After a long text the chevron stays inside the line: with the line ending at 300, a chevron
    // of 12 starts at 288 at the latest.
    const double x = std::min(rect.right() - size,
                              textLeftOf(card, line, rect) +
                                  textWidth(card.detailLines[line], lineFont(card, line)) + Spacing::xs);
    return QRectF(x, rect.top() + height / 2 - size / 2, size, size);
}

QRectF foldToggleArea(const CardDescription& card, std::size_t line, const QRectF& rect) {
    const auto chevron = foldChevron(card, line, rect);
    return QRectF(rect.left(), rect.top(), chevron.right() - rect.left(), rect.height());
}

// A styled line's name, where its help shows.
QRectF labelArea(const CardDescription& card, std::size_t line, const QRectF& rect) {
    // Reads the style without a test for null, so it is for styled lines only; cardHelpAt checks
    // before it calls.
    const auto* style = styleOf(card, line);
    const auto columns = lineColumns(*style, rect.width());
    return QRectF(rect.left() + columns.indent + columns.prefix, rect.top(),
                  std::min(rect.width(), textWidth(style->label, Typography::settingCaption)),
                  metrics(Typography::settingCaption).height());
}

} // namespace card_parts

// The geometry has to come from this same card, as lines are matched by index. A help whose line
// is folded away has an empty rectangle and is passed over; the first help whose area holds the
// point answers.
std::optional<std::string> cardHelpAt(const CardGeometry& geometry, const CardDescription& card,
                                      const QPointF& point) {
    using namespace card_parts;
    for (const auto& help : card.detailHelps) {
        if (help.line >= geometry.details.size() || geometry.details[help.line].isEmpty()) {
            continue;
        }
        const QRectF& rect = geometry.details[help.line];
        const auto* style = styleOf(card, help.line);
        // A styled line's label has its own place after indent and prefix. Otherwise the area
        // starts at the line's left edge and is as wide as help.label, up to the line's own width.
        const QRectF area =
            style != nullptr && !style->label.empty()
                ? labelArea(card, help.line, rect)
                : QRectF(rect.left(), rect.top(),
                         std::min(rect.width(), textWidth(help.label, Typography::settingCaption)),
                         rect.height());
        if (area.contains(point)) {
            return help.help;
        }
    }
    return std::nullopt;
}

// Tries the targets in a fixed order, and the first that holds the point answers: links and folds,
// banner buttons, dismissals, line buttons, the card's own buttons, the disclosure, and last the
// card itself. A point outside the card gives a default CardHit. The loops stop at the shorter of
// the geometry's and the card's lists.
CardHit cardHitTest(const CardGeometry& geometry, const CardDescription& card, const QPointF& point) {
    using namespace card_parts;
    if (!geometry.card.contains(point)) {
        return {};
    }
    for (std::size_t line = 0; line < geometry.details.size() && line < card.detailLines.size(); ++line) {
        if (geometry.details[line].isEmpty()) {
            continue;
        }
        // Links go before folds on a line, so pressing a link on a fold's line follows the link
        // rather than toggling the fold.
        if (const auto* link = linkOf(card, line);
            link != nullptr && linkArea(card, line, geometry.details[line]).contains(point)) {
            return {CardHit::Kind::action, link->id};
        }
        if (const auto* fold = card.foldAt(line);
            fold != nullptr && foldToggleArea(card, line, geometry.details[line]).contains(point)) {
            return {CardHit::Kind::fold, fold->id};
        }
    }
    for (std::size_t index = 0; index < geometry.bannerActions.size() && index < card.banners.size();
         ++index) {
        const auto& action = card.banners[index].action;
        if (action && geometry.bannerActions[index].contains(point)) {
            // A disabled button still takes the press, as a hit on the card without an id, so no
            // later target is tried.
            return action->enabled ? CardHit{CardHit::Kind::action, action->id}
                                   : CardHit{CardHit::Kind::card, {}};
        }
    }
    for (std::size_t index = 0; index < geometry.bannerDismissals.size() && index < card.banners.size();
         ++index) {
        if (!card.banners[index].dismissID.empty() && geometry.bannerDismissals[index].contains(point)) {
            return {CardHit::Kind::action, card.banners[index].dismissID};
        }
    }
    for (std::size_t line = 0; line < geometry.lineActions.size() && line < card.lineStyles.size(); ++line) {
        const auto& actions = card.lineStyles[line].actions;
        for (std::size_t index = 0; index < actions.size() && index < geometry.lineActions[line].size();
             ++index) {
            if (geometry.lineActions[line][index].contains(point)) {
                return actions[index].enabled ? CardHit{CardHit::Kind::action, actions[index].id}
                                              : CardHit{CardHit::Kind::card, {}};
            }
        }
    }
    for (std::size_t index = 0; index < geometry.actions.size() && index < card.actions.size(); ++index) {
        if (geometry.actions[index].contains(point)) {
            if (!card.actions[index].enabled) {
                return {CardHit::Kind::card, {}};
            }
            return {CardHit::Kind::action, card.actions[index].id};
        }
    }
    // The target is larger than the disclosure's rectangle by Spacing::xs on each side. It comes
    // after the buttons, so where the larger area meets one, the button wins.
    if (card.hasDisclosure() &&
        geometry.disclosure.adjusted(-Spacing::xs, -Spacing::xs, Spacing::xs, Spacing::xs).contains(point)) {
        return {CardHit::Kind::disclosure, {}};
    }
    return {CardHit::Kind::card, {}};
}

} // namespace quorvel
