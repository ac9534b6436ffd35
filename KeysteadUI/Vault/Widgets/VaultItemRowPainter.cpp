/*
 * Paints one vault row from its prepared display values and gives the rectangles of its CLI chip
 * and selection mark. The leading parts are laid out from the left and the trailing marks from the
 * right, and the title and second line get the space between. The rectangle functions repeat the
 * painter's insets of 12 and 8 and its gaps, so a change to one has to be made in the others.
 */
#include "KeysteadUI/Vault/Widgets/VaultItemRowPainter.hpp"

#include "KeysteadUI/Kit/Widgets/KitPainting.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

namespace quorvel {

namespace {

// The text plus 6 on each side. Measured with the same font that chip draws with, so space can be
// reserved before painting.
double chipWidth(const QString& text) {
    return painting::textWidth(text, KitTheme::current().font(Typography::caption2Bold)) + 12;
}

// A small capsule of text (an environment, "CLI", "Backup").
double chip(QPainter& painter, double x, double centreY, const QString& text, ColorToken color, double fill,
            double edge) {
    // Returns the width it used so that the caller can move on past the chip. The corner radius of
    // 8 is half the height of 16, which makes the ends round.
    const auto font = KitTheme::current().font(Typography::caption2Bold);
    const double width = chipWidth(text);
    const QRectF rect(x, centreY - 8, width, 16);
    // The saved state keeps the antialiasing, pen and brush from leaking into whatever is painted
    // next.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(KitTheme::current().color(color, edge), 1));
    painter.setBrush(KitTheme::current().color(color, fill));
    painter.drawRoundedRect(rect, 8, 8);
    painter.restore();
    painting::text(painter, rect, Qt::AlignCenter, text, font, KitTheme::current().color(color));
    return width;
}

} // namespace

QRectF vaultItemRowCLIChip(const QRectF& rect, const VaultRowDisplay& shown) {
    if (!shown.showsCLIChip) {
        return {};
    }
    const QRectF inner = rect.adjusted(12, 8, -12, -8);
    // The star, when shown, takes 12 plus a gap of 12 at the right edge. In a row 400 wide
    // starting at 0, the inner edge is 388, so a chip 30 wide begins at 358, or at 334 beside a
    // star.
    const double right = inner.right() - (shown.showsFavoriteStar ? 12 + 12 : 0);
    const double width = chipWidth(QString::fromUtf8(cliChipText));
    return {right - width, inner.center().y() - 8, width, 16};
}

QRectF vaultItemRowSelectionMark(const QRectF& rect) {
    const QRectF inner = rect.adjusted(12, 8, -12, -8);
    return {inner.left(), inner.center().y() - 9, 18, 18};
}

// Larger than the mark itself: it covers the full row height from the left edge to 6 past the
// mark, half the gap before the tile. For a row starting at 0 the mark spans 12 to 30 and the
// target 0 to 36.
QRectF vaultItemRowSelectionTarget(const QRectF& rect) {
    const QRectF mark = vaultItemRowSelectionMark(rect);
    return {rect.left(), rect.top(), mark.right() + 6 - rect.left(), rect.height()};
}

void paintVaultItemRow(QPainter& painter, const QRectF& rect, const VaultRowDisplay& shown,
                       const QString& metadataText) {
    painting::rowBackground(painter, rect, shown.background);
    const QRectF inner = rect.adjusted(12, 8, -12, -8);
    double x = inner.left();
    const double centre = inner.center().y();
    if (shown.showsSelectionIndicator) {
        symbols::paint(painter, vaultItemRowSelectionMark(rect), shown.selectionSymbol,
                       KitTheme::current().color(shown.selectionColor));
        x += 18 + 12;
    }
    painting::iconTile(painter, QRectF(x, centre - 18, 36, 36), shown.tileSymbol,
                       KitTheme::current().color(shown.tileColor));
    x += 36 + 12;

    // The trailing marks, right to left: star, CLI chip, badge.
    double right = inner.right();
    // From here on, right is the edge of the space still free. Each mark is placed against it and
    // then moves it left by its own width and a gap, so a missing mark leaves no hole.
    if (shown.showsFavoriteStar) {
        symbols::paint(painter, QRectF(right - 12, centre - 6, 12, 12), "star.fill",
                       KitTheme::current().color(ColorToken::folder));
        right -= 12 + 12;
    }
    if (shown.showsCLIChip) {
        // Takes the position from the shared function, so the painted chip and the rectangle given
        // to callers coincide.
        right = vaultItemRowCLIChip(rect, shown).left();
        chip(painter, right, centre, QString::fromUtf8(cliChipText), ColorToken::textSecondary, 0.12, 0.2);
        right -= 12;
    }
    // There is one badge slot, and a symbol takes precedence over text.
    if (!shown.badgeSymbol.empty()) {
        symbols::paint(painter, QRectF(right - 14, centre - 7, 14, 14), shown.badgeSymbol,
                       KitTheme::current().color(shown.badgeColor));
        right -= 14 + 12;
    } else if (!shown.badgeText.empty()) {
        const auto text = plainText(shown.badgeText);
        right -= chipWidth(text);
        chip(painter, right, centre, text, shown.badgeColor, 0.16, 0.28);
        right -= 12;
    }
    right -= 8;

    const auto titleFont = KitTheme::current().font(Typography::bodySemibold);
    const auto captionFont = KitTheme::current().font(Typography::caption);
    const double titleHeight = QFontMetricsF(titleFont).height();
    // At least the 16 of a chip, so that a small caption font does not let the chips outgrow their
    // line.
    const double lineHeight = std::max(16.0, QFontMetricsF(captionFont).height());
    // Centres the title, a gap of 3 and the second line as one block. With heights of 20 and 16
    // the block is 39 high and starts 19.5 above the centre.
    const double top = centre - (titleHeight + 3 + lineHeight) / 2;
    painting::text(painter, QRectF(x, top, right - x, titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   plainText(shown.title), titleFont, KitTheme::current().color(ColorToken::textPrimary));
    // The chips keep their width; the text gives way.
    double chipX = x;
    const double lineCentre = top + titleHeight + 3 + lineHeight / 2;
    for (const auto& tag : shown.environments.chips) {
        // Each chip starts 4 after the previous one, and the text after the chips uses whatever is
        // left.
        chipX += chip(painter, chipX, lineCentre, plainText(tag), ColorToken::textSecondary, 0.10, 0.18) + 4;
    }
    if (shown.environments.more) {
        const auto more = plainText(*shown.environments.more);
        const auto font = KitTheme::current().font(Typography::caption2Bold);
        painting::text(painter, QRectF(chipX, lineCentre - 8, painting::textWidth(more, font) + 2, 16),
                       Qt::AlignLeft | Qt::AlignVCenter, more, font,
                       KitTheme::current().color(ColorToken::textSecondary));
        chipX += painting::textWidth(more, font) + 6;
    }
    // When the chips reach past the free space, the width is held at zero instead of going
    // negative. The text comes from the separate argument, not from the metadata in the display
    // values, so the caller decides what is drawn here.
    painting::text(painter,
                   QRectF(chipX, lineCentre - lineHeight / 2, std::max(0.0, right - chipX), lineHeight),
                   Qt::AlignLeft | Qt::AlignVCenter, metadataText, captionFont,
                   KitTheme::current().color(ColorToken::textSecondary));
}

} // namespace quorvel
