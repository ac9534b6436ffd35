#include "KeysteadUI/Kit/Widgets/CardListView.hpp"

#include "KeysteadUI/Kit/Widgets/KitPainting.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"

#include <QCursor>
#include <QDateTime>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>

#include <algorithm>

namespace quorvel {

namespace {

// Previews carry agents' commands: each line is plain text, escaped, and the
// lines are kept apart as lines.
QString previewMarkup(const std::string& preview) {
    QStringList lines;
    std::size_t start = 0;
    while (start <= preview.size()) {
        const auto end = std::min(preview.find('\n', start), preview.size());
        lines.push_back(plainText(preview.substr(start, end - start)).toHtmlEscaped());
        start = end + 1;
    }
    return QStringLiteral("<qt>") + lines.join(QStringLiteral("<br>")) + QStringLiteral("</qt>");
}

using Spacing = DesignSystem::Spacing;
using Radius = DesignSystem::Radius;

constexpr double symbolSize = 28;
constexpr double disclosureSize = 16;
constexpr double actionHeight = 24;
// The most of a header row a title claims from its badges, and the least a
// shortened badge keeps.
constexpr double titleShare = 0.45;
constexpr double shortestBadge = 48;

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
    double text = metrics(Typography::rowTitle).height();
    if (!card.subtitle.empty() || !card.statusLine.empty()) {
        text += Spacing::xs / 2 + metrics(Typography::rowSubtitle).height();
    }
    return std::max(symbolSize, text);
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

constexpr double lineTileSize = 28;
// Wider than any screen: a card measured without a width keeps each line
// on one row.
constexpr double unboundedWidth = 1e6;

QString elided(const QString& text, const QFont& font, double width, bool middle) {
    return QFontMetricsF(font).elidedText(text, middle ? Qt::ElideMiddle : Qt::ElideRight, width);
}

// The rows a text takes at `width`: wrapped at word boundaries (anywhere in
// a word longer than the row), at most `maxLines` of them (0: no limit), the
// last one ending in an ellipsis when more would follow. A text cut in its
// middle keeps its start and its end.
QStringList wrappedRows(const QString& text, const QFont& font, double width, int maxLines, bool middle) {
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
            row.setLineWidth(width);
            rows.push_back(source.mid(row.textStart(), row.textLength()).trimmed());
        }
        layout.endLayout();
        return rows.isEmpty() ? QStringList{QString()} : rows;
    };
    QStringList rows = layOut(text);
    if (maxLines > 0 && rows.size() > maxLines) {
        if (middle) {
            // Shortened to a little less than the rows hold, so the
            // breaks the wrap chooses still leave room for the ellipsis.
            rows = layOut(elided(text, font, width * maxLines * 0.9, true));
        }
        if (rows.size() > maxLines) {
            const QString rest = QStringList(rows.mid(maxLines - 1)).join(QLatin1Char(' '));
            rows = rows.mid(0, maxLines - 1);
            rows.push_back(elided(rest, font, width, false));
        }
    }
    return rows;
}

const CardLineStyle* styleOf(const CardDescription& card, std::size_t line) {
    return line < card.lineStyles.size() ? &card.lineStyles[line] : nullptr;
}

const FontToken& actionFont(const CardAction& action) {
    return action.color ? Typography::badge : Typography::settingCaption;
}

bool showsSymbolAlone(const CardAction& action) {
    return action.iconOnly && !action.symbol.empty();
}

constexpr double switchWidth = 30;
constexpr double switchHeight = 18;

// A switch's label: its symbol, then its title.
double switchLabelWidth(const CardAction& action) {
    return textWidth(action.title, actionFont(action)) +
           (action.symbol.empty() ? 0 : metrics(actionFont(action)).height() + Spacing::xs);
}

double actionWidth(const CardAction& action) {
    if (action.switchOn) {
        return switchLabelWidth(action) + Spacing::sm + switchWidth;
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

// The pieces of a styled line across its row, left to right: branch
// prefix, tile, symbol, the text's column; and from the right its button
// and its trailing text.
struct LineColumns {
    double indent = 0;
    double prefix = 0;
    double label = 0;
    double tile = 0;
    double symbol = 0;
    double trailing = 0;
    double action = 0;
    double column = 0;
};

LineColumns lineColumns(const CardLineStyle& style, double width) {
    LineColumns columns;
    columns.indent = style.indent;
    if (!style.prefix.empty()) {
        columns.prefix = textWidth(style.prefix, Typography::monoBody) + Spacing::sm;
    }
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
    std::vector<QRectF> lines;
    std::vector<std::vector<QRectF>> actions;
    std::vector<QRectF> boxes;
    std::vector<QLineF> dividers;
    double bottom = 0;
};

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
            const double middle = std::round(y - style->spacingAbove / 2) + 0.5;
            layout.dividers.emplace_back(left + style->dividerIndent, middle, right, middle);
        }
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
    return total > contentWidth - (leading && trailing ? Spacing::sm : 0);
}

// The card's foot stands right under its header, before its shown details.
bool actionsLeadOpenSection(const CardDescription& card, const CardViewState& state) {
    return card.actionsLeadDetails && card.showsDetails(state) && footActionCount(card) > 0;
}

double bannerHeight() {
    return std::max(actionHeight, metrics(Typography::caption).height() + Spacing::xs);
}

} // namespace

double cardHeight(const CardDescription& card, const CardViewState& state, double width) {
    const double header = headerHeight(card);
    double height = Spacing::md + header + Spacing::md;
    height += static_cast<double>(card.banners.size()) * (bannerHeight() + Spacing::xs);
    if (card.showsDetails(state)) {
        const double contentWidth = width > 0 ? std::max(0.0, width - 2 * Spacing::lg) : unboundedWidth;
        const double left = detailsLeft(card, 0);
        const auto layout = detailsLayout(card, state, left, contentWidth, 0);
        height += layout.bottom + (header > 0 || actionsLeadOpenSection(card, state) ? Spacing::sm : 0);
        if (card.hasEmbeddedDetails) {
            height += card.embeddedHeight + Spacing::sm;
        }
    }
    if (const std::size_t foot = footActionCount(card); foot > 0) {
        const auto rows = static_cast<double>(
            actionsStacked(card, width > 0 ? width - 2 * Spacing::lg : unboundedWidth) ? foot : 1);
        height += rows * actionHeight + (rows - 1) * Spacing::sm + Spacing::md;
    }
    return height + Spacing::sm;
}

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
        cap = std::max(cap, shortestBadge);
        for (auto& width : badgeWidths) {
            width = std::min(width, cap);
        }
    }
    return badgeWidths;
}

} // namespace

CardGeometry cardGeometry(const QRectF& rect, const CardDescription& card, const CardViewState& state) {
    CardGeometry geometry;
    geometry.card = rect.adjusted(0, Spacing::xs, 0, -Spacing::xs);
    const QRectF content = geometry.card.adjusted(Spacing::lg, Spacing::md, -Spacing::lg, -Spacing::md);
    const double header = headerHeight(card);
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
    geometry.actions.resize(card.actions.size());
    for (std::size_t index = card.actions.size(); index-- > 0;) {
        if (card.actions[index].inHeader) {
            const double width = actionWidth(card.actions[index]);
            geometry.actions[index] =
                QRectF(right - width, content.top() + (header - actionHeight) / 2, width, actionHeight);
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
    const double badgesRight = right;
    const std::vector<double> badgeWidths = fittedBadgeWidths(card, std::max(0.0, right - left));
    std::size_t badgeIndex = card.badges.size();
    for (auto badge = card.badges.rbegin(); badge != card.badges.rend(); ++badge) {
        const double width = badgeWidths[--badgeIndex];
        geometry.badges.insert(geometry.badges.begin(), QRectF(right - width, badgeTop, width, badgeHeight));
        right -= width + Spacing::xs;
    }
    double subtitleRight = right;
    if (!card.statusLine.empty()) {
        const double lineHeight = metrics(Typography::rowSubtitle).height();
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
    geometry.title = QRectF(left, textTop, std::max(0.0, right - left), titleHeight);
    if (!card.subtitle.empty()) {
        geometry.subtitle =
            QRectF(left, geometry.title.bottom() + Spacing::xs / 2, std::max(0.0, subtitleRight - left),
                   metrics(Typography::rowSubtitle).height());
    }
    double y = content.top() + header;
    for (const auto& banner : card.banners) {
        y += Spacing::xs;
        const QRectF line(content.left(), y, content.width(), bannerHeight());
        geometry.banners.push_back(line);
        geometry.bannerDismissals.push_back(
            banner.dismissID.empty()
                ? QRectF()
                : QRectF(line.right() - actionHeight, line.top(), actionHeight, actionHeight));
        y += bannerHeight();
    }
    // The foot's actions: one under the other when they do not fit side by
    // side, else leading ones from the start and the others from the end,
    // each in the card's order; those of the header stand there.
    const auto layFoot = [&] {
        if (footActionCount(card) == 0) {
            return;
        }
        y += Spacing::md;
        if (actionsStacked(card, content.width())) {
            bool first = true;
            for (std::size_t index = 0; index < card.actions.size(); ++index) {
                if (!card.actions[index].inHeader) {
                    y += first ? 0 : Spacing::sm;
                    first = false;
                    geometry.actions[index] =
                        QRectF(content.left(), y, std::min(actionWidth(card.actions[index]), content.width()),
                               actionHeight);
                    y += actionHeight;
                }
            }
            return;
        }
        double x = content.left();
        for (std::size_t index = 0; index < card.actions.size(); ++index) {
            if (card.actions[index].leading && !card.actions[index].inHeader) {
                const double width = actionWidth(card.actions[index]);
                geometry.actions[index] = QRectF(x, y, width, actionHeight);
                x += width + Spacing::sm;
            }
        }
        x = content.right();
        for (std::size_t index = card.actions.size(); index-- > 0;) {
            if (!card.actions[index].leading && !card.actions[index].inHeader) {
                const double width = actionWidth(card.actions[index]);
                geometry.actions[index] = QRectF(x - width, y, width, actionHeight);
                x -= width + Spacing::sm;
            }
        }
        y += actionHeight;
    };
    // A card whose actions row leads its open section has it right under
    // the header, before the details.
    const bool footFirst = actionsLeadOpenSection(card, state);
    if (footFirst) {
        layFoot();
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
        layFoot();
    }
    return geometry;
}

namespace {

// The link on detail line `line`, if it is one.
const CardDetailLink* linkOf(const CardDescription& card, std::size_t line) {
    const auto found = std::find_if(card.detailLinks.begin(), card.detailLinks.end(),
                                    [&](const CardDetailLink& link) { return link.line == line; });
    return found == card.detailLinks.end() ? nullptr : &*found;
}

// Where a link's text lies on its line: the text alone is pressable.
QRectF linkArea(const CardDescription& card, std::size_t line, const QRectF& rect) {
    const double left = textLeftOf(card, line, rect);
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
    const auto* style = styleOf(card, line);
    const auto columns = lineColumns(*style, rect.width());
    return QRectF(rect.left() + columns.indent + columns.prefix, rect.top(),
                  std::min(rect.width(), textWidth(style->label, Typography::settingCaption)),
                  metrics(Typography::settingCaption).height());
}

} // namespace

std::optional<std::string> cardHelpAt(const CardGeometry& geometry, const CardDescription& card,
                                      const QPointF& point) {
    for (const auto& help : card.detailHelps) {
        if (help.line >= geometry.details.size() || geometry.details[help.line].isEmpty()) {
            continue;
        }
        const QRectF& rect = geometry.details[help.line];
        const auto* style = styleOf(card, help.line);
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

CardHit cardHitTest(const CardGeometry& geometry, const CardDescription& card, const QPointF& point) {
    if (!geometry.card.contains(point)) {
        return {};
    }
    for (std::size_t line = 0; line < geometry.details.size() && line < card.detailLines.size(); ++line) {
        if (geometry.details[line].isEmpty()) {
            continue;
        }
        if (const auto* link = linkOf(card, line);
            link != nullptr && linkArea(card, line, geometry.details[line]).contains(point)) {
            return {CardHit::Kind::action, link->id};
        }
        if (const auto* fold = card.foldAt(line);
            fold != nullptr && foldToggleArea(card, line, geometry.details[line]).contains(point)) {
            return {CardHit::Kind::fold, fold->id};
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
    if (card.hasDisclosure() &&
        geometry.disclosure.adjusted(-Spacing::xs, -Spacing::xs, Spacing::xs, Spacing::xs).contains(point)) {
        return {CardHit::Kind::disclosure, {}};
    }
    return {CardHit::Kind::card, {}};
}

namespace {

void paintAction(QPainter& painter, const QRectF& rect, const CardAction& action,
                 const CardViewState& state) {
    const auto& theme = KitTheme::current();
    const bool pressed = state.pressedAction == action.id;
    const auto tint = action.color.value_or(action.destructive  ? ColorToken::destructive
                                            : action.borderless ? ColorToken::brand
                                                                : ColorToken::textPrimary);
    const QColor color = action.enabled ? theme.color(tint) : theme.color(ColorToken::textTertiary);
    const auto& font = actionFont(action);
    if (action.switchOn) {
        double x = rect.left();
        if (!action.symbol.empty()) {
            const double icon = metrics(font).height();
            symbols::paint(painter, QRectF(x, rect.center().y() - icon / 2, icon, icon), action.symbol,
                           color);
            x += icon + Spacing::xs;
        }
        const QRectF track(rect.right() - switchWidth, rect.center().y() - switchHeight / 2, switchWidth,
                           switchHeight);
        painting::text(painter,
                       QRectF(x, rect.top(), std::max(0.0, track.left() - Spacing::sm - x), rect.height()),
                       Qt::AlignLeft | Qt::AlignVCenter, plainText(action.title), theme.font(font), color);
        painter.fillPath(painting::roundedRect(track, switchHeight / 2),
                         *action.switchOn ? theme.color(ColorToken::brand, action.enabled ? 1.0 : 0.4)
                                          : theme.color(ColorToken::separatorStrong));
        const double knob = switchHeight - 4;
        const double knobLeft = *action.switchOn ? track.right() - 2 - knob : track.left() + 2;
        painter.save();
        painter.setBrush(QColor(Qt::white));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QRectF(knobLeft, track.top() + 2, knob, knob));
        painter.restore();
        return;
    }
    if (!action.borderless) {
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
    const double x = std::max(rect.left(), rect.center().x() - contentWidth / 2);
    symbols::paint(painter, QRectF(x, rect.center().y() - icon / 2, icon, icon), action.symbol, color);
    const double textLeft = x + icon + Spacing::xs;
    painting::text(painter,
                   QRectF(textLeft, rect.top(), std::max(0.0, rect.right() - textLeft), rect.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, plainText(action.title), theme.font(font), color);
}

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
    x += columns.label;
    if (!style.tileSymbol.empty()) {
        painting::iconTile(painter, QRectF(x, rect.top(), lineTileSize, lineTileSize), style.tileSymbol,
                           theme.color(style.tileColor));
        x += columns.tile;
    }
    if (!style.symbol.empty()) {
        const double icon = rowHeight * 0.85;
        const double left = style.symbolColumn > 0 ? x + (style.symbolColumn - icon) / 2 : x;
        symbols::paint(painter, QRectF(left, rect.top() + (rowHeight - icon) / 2, icon, icon), style.symbol,
                       style.symbolColor ? theme.color(*style.symbolColor) : color);
        x += columns.symbol;
    }
    double right = rect.right();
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
        qsizetype own = plainText(text).size();
        for (const auto& row : rows) {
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
        const QString first = rows.value(0);
        const double firstWidth = std::min(column, painting::textWidth(first, font));
        painting::text(painter, QRectF(x, y, firstWidth, rowHeight), Qt::AlignLeft | Qt::AlignVCenter, first,
                       font, color);
        const QFont tailFont = theme.font(style.tailFont);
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
    if (!style.secondText.empty()) {
        y += Spacing::xs;
        painting::text(painter, QRectF(x, y, column, metrics(style.secondFont).height()),
                       Qt::AlignLeft | Qt::AlignVCenter, plainText(style.secondText),
                       theme.font(style.secondFont), theme.color(style.secondColor));
    }
}

} // namespace

void paintCard(QPainter& painter, const CardGeometry& geometry, const CardDescription& card,
               const CardViewState& state) {
    const auto& theme = KitTheme::current();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (!card.flat) {
        painting::rowBackground(painter, geometry.card, securityRowBackground(false, false, state.isHovered));
    }
    if (card.showsHeader && !card.symbol.empty()) {
        painting::iconTile(painter, geometry.symbol, card.symbol, theme.color(card.symbolColor));
    }
    if (card.platformBadge) {
        const QRectF& bounds = geometry.platformBadge;
        painter.fillPath(painting::roundedRect(bounds, bounds.height() / 2),
                         theme.color(ColorToken::textSecondary, 0.12));
        const QColor foreground = theme.color(ColorToken::textSecondary);
        const QRectF inner = bounds.adjusted(Spacing::sm, 0, -Spacing::sm, 0);
        double textLeft = inner.left();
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
    if (card.showsHeader) {
        painting::text(painter, geometry.title, Qt::AlignLeft | Qt::AlignVCenter, plainText(card.title),
                       theme.font(Typography::rowTitle), theme.color(ColorToken::textPrimary));
    }
    const double nowSeconds = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000;
    const bool countsInSubtitle = card.countdown && card.statusLine.empty();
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
    if (card.ring) {
        const auto ring =
            geometry.ring.adjusted(Spacing::xs / 2, Spacing::xs / 2, -Spacing::xs / 2, -Spacing::xs / 2);
        QPen track(theme.color(ColorToken::textSecondary, 0.22), 3);
        painter.setPen(track);
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(ring);
        const double fraction = std::clamp(card.ring->fraction, 0.0, 1.0);
        if (fraction > 0) {
            QPen arc(theme.color(card.ring->color), 3, Qt::SolidLine, Qt::RoundCap);
            painter.setPen(arc);
            // Qt counts sixteenths of a degree from three o'clock, counter-clockwise.
            painter.drawArc(ring, 90 * 16, -static_cast<int>(std::lround(fraction * 360 * 16)));
        }
        painter.setPen(Qt::NoPen);
    }
    for (std::size_t index = 0; index < geometry.badges.size() && index < card.badges.size(); ++index) {
        const auto& badge = card.badges[index];
        const auto& rect = geometry.badges[index];
        if (!badge.bare) {
            painter.fillPath(painting::roundedRect(rect, rect.height() / 2), theme.color(badge.color, 0.14));
        }
        QRectF textRect = rect;
        if (!badge.symbol.empty()) {
            const double icon = metrics(Typography::badge).height() * 0.9;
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
    if (card.hasDisclosure()) {
        symbols::paint(painter, geometry.disclosure, state.isExpanded ? "chevron.down" : "chevron.right",
                       theme.color(ColorToken::textSecondary));
    }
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
    for (std::size_t index = 0; index < geometry.details.size() && index < card.detailLines.size(); ++index) {
        if (geometry.details[index].isEmpty()) {
            continue;
        }
        if (const auto* style = styleOf(card, index)) {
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
        const double right =
            banner.dismissID.empty() ? line.right() : geometry.bannerDismissals[index].left();
        painting::text(
            painter, QRectF(left, line.top(), std::max(0.0, right - left - Spacing::xs), line.height()),
            Qt::AlignLeft | Qt::AlignVCenter, plainText(banner.text), theme.font(Typography::caption), color);
        if (!banner.dismissID.empty()) {
            const QRectF button = geometry.bannerDismissals[index];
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
    for (std::size_t index = 0; index < geometry.actions.size() && index < card.actions.size(); ++index) {
        paintAction(painter, geometry.actions[index], card.actions[index], state);
    }
    painter.restore();
}

std::string paintedStatusLine(const CardDescription& card, double nowSeconds) {
    if (!card.countdown) {
        return card.statusLine;
    }
    return card.countdown->prefix + " " + countdownText(card.countdown->endsAt - nowSeconds);
}

std::string paintedSubtitle(const CardDescription& card, double nowSeconds) {
    if (!card.countdown) {
        return card.subtitle;
    }
    return card.countdown->prefix + " " + countdownText(card.countdown->endsAt - nowSeconds);
}

// MARK: the model

int CardListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(cards_.size());
}

QVariant CardListModel::data(const QModelIndex& index, int role) const {
    const auto* shown = card(index.row());
    if (shown == nullptr) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
        return plainText(shown->title);
    case Qt::AccessibleTextRole:
        return plainText(shown->accessibilityLabel.empty() ? shown->title : shown->accessibilityLabel);
    case Qt::AccessibleDescriptionRole: {
        // The painted badges and buttons are read with the card.
        std::string described = shown->subtitle;
        if (!shown->statusLine.empty()) {
            described += described.empty() ? shown->statusLine : ". " + shown->statusLine;
        }
        if (!shown->accessibilityHint.empty()) {
            described += described.empty() ? shown->accessibilityHint : ". " + shown->accessibilityHint;
        }
        if (shown->platformBadge) {
            described += ". " + shown->platformBadge->label;
        }
        for (const auto& badge : shown->badges) {
            described += ". " + (badge.accessibilityLabel.empty() ? badge.text : badge.accessibilityLabel);
        }
        for (const auto& banner : shown->banners) {
            described += ". " + banner.text;
            if (!banner.dismissID.empty()) {
                described += ". " + banner.dismissAccessibilityLabel;
            }
        }
        for (const auto& action : shown->actions) {
            described +=
                ". " + (action.accessibilityLabel.empty() ? action.title : action.accessibilityLabel);
            if (!action.accessibilityHint.empty()) {
                described += ", " + action.accessibilityHint;
            }
        }
        const auto state = states_ != nullptr ? states_->state(shown->id) : CardViewState{};
        for (const auto& fold : shown->detailFolds) {
            described += ". " + fold.accessibilityLabel + ", " +
                         (state.openFolds.contains(fold.id) ? fold.expandedValue : fold.collapsedValue);
        }
        return plainText(described);
    }
    default:
        return {};
    }
}

void CardListModel::setCards(std::vector<CardDescription> cards) {
    beginResetModel();
    cards_ = std::move(cards);
    endResetModel();
}

int CardListModel::updateCards(std::vector<CardDescription> cards) {
    const bool sameCards = cards.size() == cards_.size() &&
                           std::equal(cards.begin(), cards.end(), cards_.begin(),
                                      [](const auto& a, const auto& b) { return a.id == b.id; });
    if (!sameCards) {
        setCards(std::move(cards));
        return -1;
    }
    int replaced = 0;
    for (std::size_t row = 0; row < cards.size(); ++row) {
        if (!(cards[row] == cards_[row])) {
            cards_[row] = std::move(cards[row]);
            const auto at = index(static_cast<int>(row));
            emit dataChanged(at, at);
            ++replaced;
        }
    }
    return replaced;
}

const CardDescription* CardListModel::card(int row) const {
    return row >= 0 && row < static_cast<int>(cards_.size()) ? &cards_[static_cast<std::size_t>(row)]
                                                             : nullptr;
}

std::optional<int> CardListModel::rowOf(const std::string& id) const {
    const auto found =
        std::find_if(cards_.begin(), cards_.end(), [&](const auto& card) { return card.id == id; });
    return found == cards_.end() ? std::nullopt
                                 : std::optional<int>(static_cast<int>(found - cards_.begin()));
}

void CardListModel::cardChanged(const std::string& id) {
    if (const auto row = rowOf(id)) {
        const auto at = index(*row);
        emit dataChanged(at, at);
    }
}

// MARK: the view

namespace {

class CardDelegate final : public QStyledItemDelegate {
public:
    CardDelegate(const CardListModel& model, const CardListViewState& states, const QWidget& viewport,
                 QObject* parent)
        : QStyledItemDelegate(parent), model_(model), states_(states), viewport_(viewport) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const auto* card = model_.card(index.row());
        return card == nullptr
                   ? QSize(option.rect.width(), 0)
                   : QSize(option.rect.width(),
                           static_cast<int>(std::ceil(cardHeight(*card, states_.state(card->id),
                                                                 static_cast<double>(viewport_.width())))));
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        if (const auto* card = model_.card(index.row())) {
            const auto state = states_.state(card->id);
            paintCard(*painter, cardGeometry(QRectF(option.rect), *card, state), *card, state);
        }
    }

private:
    const CardListModel& model_;
    const CardListViewState& states_;
    // Wrapped lines take the rows the list's width leaves them.
    const QWidget& viewport_;
};

} // namespace

CardListView::CardListView(QWidget* parent) : QListView(parent), model_(new CardListModel(this)) {
    model_->setViewState(&viewState_);
    setModel(model_);
    setItemDelegate(new CardDelegate(*model_, viewState_, *viewport(), this));
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    setUniformItemSizes(false);
    setResizeMode(QListView::Adjust);
    const int margin = static_cast<int>(Spacing::sm);
    setViewportMargins(margin, margin, margin, margin);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
}

void CardListView::setCards(std::vector<CardDescription> cards) {
    viewState_.retain(cards);
    if (pressedCard_ && !model_->rowOf(*pressedCard_)) {
        pressedCard_.reset();
    }
    model_->setCards(std::move(cards));
    followCountdowns();
    placeEmbeddedWidgets();
}

void CardListView::followCountdowns() {
    const auto& shown = model_->cards();
    const bool counting =
        std::any_of(shown.begin(), shown.end(), [](const auto& card) { return card.countdown.has_value(); });
    if (!counting) {
        if (countdownTimer_ != nullptr) {
            countdownTimer_->stop();
        }
        return;
    }
    if (countdownTimer_ == nullptr) {
        countdownTimer_ = new QTimer(this);
        countdownTimer_->setInterval(1000);
        connect(countdownTimer_, &QTimer::timeout, viewport(), [this] { viewport()->update(); });
    }
    if (!countdownTimer_->isActive()) {
        countdownTimer_->start();
    }
}

int CardListView::updateCards(std::vector<CardDescription> cards) {
    viewState_.retain(cards);
    if (pressedCard_ && std::none_of(cards.begin(), cards.end(),
                                     [&](const auto& card) { return card.id == *pressedCard_; })) {
        pressedCard_.reset();
    }
    const int replaced = model_->updateCards(std::move(cards));
    if (replaced > 0) {
        // A card that changed may have changed its height.
        doItemsLayout();
    }
    followCountdowns();
    placeEmbeddedWidgets();
    return replaced;
}

void CardListView::setExpanded(const std::string& id, bool expanded) {
    auto& state = viewState_.mutableState(id);
    if (state.isExpanded != expanded) {
        state.isExpanded = expanded;
        model_->cardChanged(id);
        doItemsLayout();
    }
    placeEmbeddedWidgets();
}

void CardListView::setEmbeddedWidget(const std::string& id, QWidget* widget) {
    if (const auto found = embedded_.find(id); found != embedded_.end() && found->second != widget) {
        if (found->second) {
            found->second->hide();
            found->second->deleteLater();
        }
        embedded_.erase(found);
    }
    if (widget != nullptr) {
        widget->setParent(viewport());
        embedded_[id] = widget;
    }
    placeEmbeddedWidgets();
}

QWidget* CardListView::embeddedWidget(const std::string& id) const {
    const auto found = embedded_.find(id);
    return found == embedded_.end() ? nullptr : found->second.data();
}

double CardListView::embeddedWidth() const {
    return std::max(0.0, static_cast<double>(viewport()->width()) - 2 * Spacing::lg);
}

void CardListView::placeEmbeddedWidgets() {
    for (auto& [id, widget] : embedded_) {
        if (!widget) {
            continue;
        }
        const auto row = model_->rowOf(id);
        const auto* card = row ? model_->card(*row) : nullptr;
        const auto state = viewState_.state(id);
        if (card == nullptr || !card->hasEmbeddedDetails || !state.isExpanded) {
            widget->hide();
            continue;
        }
        const auto geometry = cardGeometry(QRectF(visualRect(model_->index(*row))), *card, state);
        widget->setGeometry(geometry.embedded.toAlignedRect());
        widget->show();
    }
}

void CardListView::updateGeometries() {
    QListView::updateGeometries();
    placeEmbeddedWidgets();
}

void CardListView::scrollContentsBy(int dx, int dy) {
    QListView::scrollContentsBy(dx, dy);
    placeEmbeddedWidgets();
}

std::optional<CardGeometry> CardListView::geometryOf(const std::string& id) const {
    const auto row = model_->rowOf(id);
    if (!row) {
        return std::nullopt;
    }
    const auto* card = model_->card(*row);
    return cardGeometry(QRectF(visualRect(model_->index(*row))), *card, viewState_.state(id));
}

CardListView::Pointed CardListView::pointed(const QPoint& position) const {
    const auto at = indexAt(position);
    const auto* card = model_->card(at.row());
    if (card == nullptr) {
        return {};
    }
    const auto geometry = cardGeometry(QRectF(visualRect(at)), *card, viewState_.state(card->id));
    return {card, cardHitTest(geometry, *card, QPointF(position))};
}

void CardListView::setPressed(const std::optional<std::string>& card,
                              const std::optional<std::string>& action) {
    if (pressedCard_) {
        viewState_.mutableState(*pressedCard_).pressedAction.reset();
        model_->cardChanged(*pressedCard_);
    }
    pressedCard_ = card;
    if (card) {
        viewState_.mutableState(*card).pressedAction = action;
        model_->cardChanged(*card);
    }
}

void CardListView::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    const auto at = pointed(event->position().toPoint());
    if (event->button() == Qt::LeftButton && at.card != nullptr && at.hit.kind == CardHit::Kind::action) {
        setPressed(at.card->id, at.hit.actionID);
    }
    event->accept();
}

void CardListView::mouseMoveEvent(QMouseEvent* event) {
    const auto at = pointed(event->position().toPoint());
    for (const auto& id :
         viewState_.setHovered(at.card != nullptr ? std::optional(at.card->id) : std::nullopt)) {
        model_->cardChanged(id);
    }
    const auto previewed =
        at.card != nullptr && !at.card->preview.empty() ? std::optional(at.card->id) : std::nullopt;
    if (previewed != previewCard_) {
        previewCard_ = previewed;
        QToolTip::hideText();
        if (previewCard_) {
            if (previewTimer_ == nullptr) {
                previewTimer_ = new QTimer(this);
                previewTimer_->setSingleShot(true);
                previewTimer_->setInterval(2000);
                connect(previewTimer_, &QTimer::timeout, this, [this] {
                    const auto row = previewCard_ ? model_->rowOf(*previewCard_) : std::nullopt;
                    const auto* shown = row ? model_->card(*row) : nullptr;
                    if (shown != nullptr && !shown->preview.empty()) {
                        QToolTip::showText(QCursor::pos(), previewMarkup(shown->preview), viewport());
                    }
                });
            }
            previewTimer_->start();
        } else if (previewTimer_ != nullptr) {
            previewTimer_->stop();
        }
    }
    event->accept();
}

void CardListView::leaveEvent(QEvent* event) {
    QListView::leaveEvent(event);
    for (const auto& id : viewState_.setHovered(std::nullopt)) {
        model_->cardChanged(id);
    }
    if (previewCard_) {
        previewCard_.reset();
        if (previewTimer_ != nullptr) {
            previewTimer_->stop();
        }
        QToolTip::hideText();
    }
}

void CardListView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const auto pressedCard = pressedCard_;
    const auto pressedAction = pressedCard ? viewState_.state(*pressedCard).pressedAction : std::nullopt;
    setPressed(std::nullopt, std::nullopt);
    const auto at = pointed(event->position().toPoint());
    if (at.card == nullptr) {
        return;
    }
    // Copies: the screen may rebuild the cards from the callbacks.
    const auto card = *at.card;
    switch (at.hit.kind) {
    case CardHit::Kind::action:
        // Only a release over the button that went down acts.
        if (pressedCard == card.id && pressedAction == at.hit.actionID && onAction) {
            onAction(card.id, at.hit.actionID);
        }
        break;
    case CardHit::Kind::disclosure:
        if (onDisclosure) {
            onDisclosure(card.id);
        } else if (viewState_.toggleExpanded(card)) {
            model_->cardChanged(card.id);
            doItemsLayout();
        }
        break;
    case CardHit::Kind::fold:
        if (viewState_.toggleFold(card, at.hit.actionID)) {
            model_->cardChanged(card.id);
            doItemsLayout();
        }
        break;
    case CardHit::Kind::card:
        if (!card.activationAction.empty()) {
            if (onAction) {
                onAction(card.id, card.activationAction);
            }
        } else if (onActivate) {
            onActivate(card.id);
        }
        break;
    case CardHit::Kind::none:
        break;
    }
    event->accept();
}

bool CardListView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const auto at = pointed(help->pos());
        if (at.card != nullptr && at.hit.kind == CardHit::Kind::action) {
            const auto& actions = at.card->actions;
            const auto& links = at.card->detailLinks;
            const auto found = std::find_if(actions.begin(), actions.end(),
                                            [&](const auto& action) { return action.id == at.hit.actionID; });
            const auto link = std::find_if(links.begin(), links.end(),
                                           [&](const auto& each) { return each.id == at.hit.actionID; });
            const auto& banners = at.card->banners;
            const auto banner = std::find_if(banners.begin(), banners.end(), [&](const auto& each) {
                return each.dismissID == at.hit.actionID;
            });
            const std::string text = found != actions.end()    ? found->help
                                     : link != links.end()     ? link->help
                                     : banner != banners.end() ? banner->dismissHelp
                                                               : std::string();
            if (!text.empty()) {
                // Help texts may carry names from projects: never markup.
                QToolTip::showText(help->globalPos(), plainText(text).toHtmlEscaped(), viewport());
                return true;
            }
        }
        if (at.card != nullptr) {
            const auto row = model_->rowOf(at.card->id);
            const auto geometry = cardGeometry(QRectF(visualRect(model_->index(*row))), *at.card,
                                               viewState_.state(at.card->id));
            if (const auto text = cardHelpAt(geometry, *at.card, QPointF(help->pos()))) {
                QToolTip::showText(help->globalPos(), plainText(*text).toHtmlEscaped(), viewport());
                return true;
            }
        }
        if (at.card == nullptr || at.card->preview.empty()) {
            QToolTip::hideText();
        }
        event->ignore();
        return true;
    }
    return QListView::viewportEvent(event);
}

void CardListView::mouseDoubleClickEvent(QMouseEvent* event) {
    // A double click is two single clicks to the cards.
    mousePressEvent(event);
}

} // namespace quorvel
