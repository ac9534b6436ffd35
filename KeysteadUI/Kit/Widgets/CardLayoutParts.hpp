#pragma once

// The measures a card's layout and its painting share: both must agree on
// where every piece stands, so the painter asks the same functions the
// layout used.

#include "KeysteadUI/Kit/Widgets/CardListView.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"

#include <QFont>
#include <QFontMetricsF>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <string>

namespace quorvel::card_parts {

using Spacing = DesignSystem::Spacing;
using Radius = DesignSystem::Radius;

constexpr double symbolSize = 28;
constexpr double disclosureSize = 16;
constexpr double actionHeight = 24;
// The most of a header row a title claims from its badges, and the least a
// shortened badge keeps.
constexpr double titleShare = 0.45;
constexpr double shortestBadge = 48;
constexpr double lineTileSize = 28;
// Wider than any screen: a card measured without a width keeps each line
// on one row.
constexpr double unboundedWidth = 1e6;
constexpr double switchWidth = 30;
constexpr double switchHeight = 18;
// A panel action's content inset and corner, and the fill's strength.
constexpr double panelInsetX = 12;
constexpr double panelInsetY = 8;
constexpr double panelCorner = 16;
constexpr double panelOpacity = 0.18;
// The open section's divider: its height and the strength of its tint.
constexpr double openDividerOpacity = 0.35;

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

QFontMetricsF metrics(const FontToken& token);
double textWidth(const std::string& text, const FontToken& token);
QString platformBadgeText(const CardPlatformBadge& badge);
QString elided(const QString& text, const QFont& font, double width, bool middle);
const CardLineStyle* styleOf(const CardDescription& card, std::size_t line);
const FontToken& actionFont(const CardAction& action);
bool showsSymbolAlone(const CardAction& action);
// A button's height: the kit's small one, or a surface control's.
double actionHeightOf(const CardAction& action);
double surfaceSymbolSize();
double badgeSymbolWidth(const CardBadge& badge);
LineColumns lineColumns(const CardLineStyle& style, double width);
bool tailWraps(const CardLineStyle& style);
QStringList styledRows(const CardLineStyle& style, const std::string& text, double width);
const CardDetailLink* linkOf(const CardDescription& card, std::size_t line);
QRectF foldChevron(const CardDescription& card, std::size_t line, const QRectF& rect);

} // namespace quorvel::card_parts
