/*
 * Turns a section into the widget for the detail column: the factory registered for it builds the
 * screen, and a section without one gets a PlaceholderPage. That page stores no vault category of
 * its own; it reads the window model at each paint, so after a change a call to refresh is enough.
 */
#include "KeysteadUI/AppShell/Widgets/SectionPages.hpp"

#include <QPainter>

namespace quorvel {

using shellkit::Colors;

SectionPage SectionPages::make(AppSection section, const SectionPageContext& context, QWidget* parent) const {
    if (const auto found = factories_.find(section); found != factories_.end()) {
        return found->second(context, parent);
    }
    return {new PlaceholderPage(section, context, parent), nullptr};
}

// The window model is held by reference and must outlive the page. The theme is a copy, so a page
// already made keeps its old colours and fonts.
PlaceholderPage::PlaceholderPage(AppSection section, const SectionPageContext& context, QWidget* parent)
    : QWidget(parent), section_(section), window_(context.window), theme_(context.theme) {
    setObjectName(QStringLiteral("placeholder-") + QString::fromUtf8(rawValue(section).data()));
    setAccessibleName(QString::fromUtf8(title(section).data()));
}

void PlaceholderPage::refresh() {
    update();
}

void PlaceholderPage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), theme_.color(Colors::background));
    const QString name = QString::fromUtf8(title(section_).data());
    QString detail;
    // The detail stays empty outside the vault section, or when no category row matches, and the
    // block below then holds just tile and name.
    if (section_ == AppSection::vault) {
        const auto& category = window_.selectedVaultCategory();
        for (const auto& row : AppSidebarModel::rows()) {
            if (row.kind == AppSidebarRow::Kind::category && row.category == category) {
                detail = QString::fromStdString(row.title);
            }
        }
    }
    const QFont titleFont = theme_.font(Typography::title3Bold);
    const QFont detailFont = theme_.font(Typography::subheadline);
    const int titleHeight = QFontMetrics(titleFont).height();
    const int detailHeight = detail.isEmpty() ? 0 : QFontMetrics(detailFont).height() + 6;
    const int tile = 56;
    // Tile, gap, name and detail are centred as one block. With a height of 400, a name 24 high
    // and no detail, total is 56 + 14 + 24 = 94 and top is 153.
    const int total = tile + 14 + titleHeight + detailHeight;
    int top = (height() - total) / 2;
    const QRectF tileArea((width() - tile) / 2.0, top, tile, tile);
    QColor tileFill = theme_.color(Colors::accent, 0.12);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tileFill);
    painter.drawRoundedRect(tileArea, 16, 16);
    // Kept when no sidebar row stands for this section.
    std::string_view symbol = "lock.shield";
    for (const auto& row : AppSidebarModel::rows()) {
        if (row.kind == AppSidebarRow::Kind::section && row.section == section_) {
            symbol = row.symbol;
        }
    }
    ShellSymbols::paint(painter, symbol, theme_.color(Colors::accent), tileArea.adjusted(14, 14, -14, -14));
    top += tile + 14;
    painter.setFont(titleFont);
    painter.setPen(theme_.color(Colors::textPrimary));
    painter.drawText(QRect(0, top, width(), titleHeight), Qt::AlignCenter, name);
    if (!detail.isEmpty()) {
        painter.setFont(detailFont);
        painter.setPen(theme_.color(Colors::textSecondary));
        painter.drawText(QRect(0, top + titleHeight + 6, width(), detailHeight),
                         Qt::AlignHCenter | Qt::AlignTop, detail);
    }
}

} // namespace quorvel
