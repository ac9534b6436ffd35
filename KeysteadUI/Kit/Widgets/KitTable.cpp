/*
 * Draws a table's cells, header and surface in the theme's colours, while QTableWidget keeps the
 * data, selection and keyboard. The constructor installs the header and the delegate, and Qt then
 * calls them to measure and to paint. The two sides have to agree: a part that is drawn but not
 * measured makes fitted columns too narrow, and their text is elided. Painting reads KitTheme
 * afresh each time, so a repaint shows a new appearance. A toggled check goes back through the
 * model.
 */
#include "KeysteadUI/Kit/Widgets/KitTable.hpp"

#include "KeysteadUI/Kit/Models/Typography.hpp"
#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitPainting.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

namespace quorvel {

namespace {

// A one-line row at the small text size.
constexpr int kitTableRowHeight = 30;
constexpr int kitTableCheckBoxSize = 16;

// Paints a row's cells: its selection and hover as the kit's list rows,
// the check box as KitCheckBox's, the text in the row's font.
class KitTableDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Shared by paint and editorEvent, so a click lands where the box is drawn. In a 30-pixel cell
    // with its top at 0, center().y() is 14, as QRect counts the bottom as 29; the box then starts
    // at 14 - 8 + 1 = 7 and ends at 22.
    static QRectF checkBox(const QRect& cell) {
        return {cell.left() + space::sm + 0.5, cell.center().y() - kitTableCheckBoxSize / 2.0 + 1,
                kitTableCheckBoxSize - 1.0, kitTableCheckBoxSize - 1.0};
    }

    // A click on the painted box, or Space, toggles the cell's check.
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        const Qt::ItemFlags flags = model->flags(index);
        const QVariant value = index.data(Qt::CheckStateRole);
        // A cell without a check state gives an invalid value. The base version isn't called for
        // any event, as it would look for the box where the style puts it.
        if (!flags.testFlag(Qt::ItemIsUserCheckable) || !flags.testFlag(Qt::ItemIsEnabled) ||
            !value.isValid()) {
            return false;
        }
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseButtonRelease: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            const QRectF box = checkBox(option.rect).adjusted(-space::xs, -space::xs, space::xs, space::xs);
            if (mouse->button() != Qt::LeftButton || !box.contains(mouse->position())) {
                return false;
            }
            // The press is taken without a change, which keeps the view from opening an editor;
            // the release does the toggling, and one outside the box leaves the check as it was.
            if (event->type() != QEvent::MouseButtonRelease) {
                return true;
            }
            break;
        }
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key != Qt::Key_Space && key != Qt::Key_Select) {
                return false;
            }
            break;
        }
        default:
            return false;
        }
        const auto state = static_cast<Qt::CheckState>(value.toInt());
        // Checked becomes Unchecked; Unchecked and PartiallyChecked both become Checked. The model
        // may refuse, and its answer is returned.
        return model->setData(index, state == Qt::Checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    }

    // Works from back to front, as each fill would cover what came before it. The style doesn't
    // draw the item, so whatever a cell should show must be drawn here.
    void paint(QPainter* painter, const QStyleOptionViewItem& given,
               const QModelIndex& index) const override {
        QStyleOptionViewItem option(given);
        initStyleOption(&option, index);
        const auto& theme = KitTheme::current();
        // The view uses one painter for its cells; the pen, font and hint set here must not reach
        // the next one.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const bool selected = option.state.testFlag(QStyle::State_Selected);
        const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
        if (selected || hovered) {
            painter->fillRect(option.rect,
                              theme.color(selected ? ColorToken::rowSelected : ColorToken::listRowHover));
        }
        painter->setPen(theme.color(ColorToken::separator));
        painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        QRect textArea = option.rect.adjusted(space::sm, 0, -space::sm, 0);
        if (option.features.testFlag(QStyleOptionViewItem::HasCheckIndicator)) {
            paintKitCheckBox(*painter, checkBox(option.rect), option.checkState,
                             index.flags().testFlag(Qt::ItemIsUserCheckable) &&
                                 option.state.testFlag(QStyle::State_Enabled),
                             hovered);
            textArea.setLeft(textArea.left() + kitTableCheckBoxSize + space::sm);
        }
        const bool enabled = option.state.testFlag(QStyle::State_Enabled);
        const QVariant foreground = index.data(Qt::ForegroundRole);
        // Disabled is tested first, so it overrides a colour the cell carries.
        const QColor color = !enabled               ? theme.color(ColorToken::textTertiary)
                             : foreground.isValid() ? foreground.value<QBrush>().color()
                                                    : theme.color(ColorToken::textPrimary);
        const QString mark = index.data(KitTable::markRole).toString();
        const QFont markFont = theme.font(Typography::caption2Bold);
        const QFontMetrics markMetrics(markFont);
        // The mark keeps its room; the text gives way before it.
        const int markWidth = mark.isEmpty() ? 0 : markMetrics.horizontalAdvance(mark);
        // In an area 100 pixels wide, a 30-pixel mark leaves the text 70 less space::xs. In a cell
        // narrower than its mark the room stops at 0.
        const int textRoom = std::max(0, textArea.width() - (mark.isEmpty() ? 0 : markWidth + space::xs));
        const auto elide = index.data(KitTable::elideMiddleRole).toBool() ? Qt::ElideMiddle : Qt::ElideRight;
        const QString text = option.fontMetrics.elidedText(option.text, elide, textRoom);
        painter->setPen(color);
        painter->setFont(option.font);
        painter->drawText(textArea, Qt::AlignVCenter | Qt::AlignLeft, text);
        if (!mark.isEmpty()) {
            // The mark follows the text as shortened, not the cell's right edge. QRect::right() is
            // the last pixel inside, hence the + 1: from a left of 80 to a right of 109 there are
            // 30 pixels.
            const int left = textArea.left() +
                             (text.isEmpty() ? 0 : option.fontMetrics.horizontalAdvance(text) + space::xs);
            const QRect markArea(left, textArea.top(), std::max(0, textArea.right() - left + 1),
                                 textArea.height());
            const QVariant markColor = index.data(KitTable::markColorRole);
            painter->setPen(enabled && markColor.isValid() ? markColor.value<QColor>()
                                                           : theme.color(ColorToken::textTertiary));
            painter->setFont(markFont);
            painter->drawText(markArea, Qt::AlignVCenter | Qt::AlignLeft,
                              markMetrics.elidedText(mark, Qt::ElideRight, markArea.width()));
        }
        painter->restore();
    }

    // Adds up the parts that paint sets side by side, in the same fonts. A check box without text
    // needs no gap after it, so that cell asks for 16 + 2 * space::sm + space::xs. The height
    // ignores the font and matches the constructor's section size.
    QSize sizeHint(const QStyleOptionViewItem& given, const QModelIndex& index) const override {
        QStyleOptionViewItem option(given);
        initStyleOption(&option, index);
        // Room for a glyph another font draws (the menus' "▾").
        int width = option.fontMetrics.horizontalAdvance(option.text) + 2 * space::sm + space::xs;
        if (const QString mark = index.data(KitTable::markRole).toString(); !mark.isEmpty()) {
            width += space::xs +
                     QFontMetrics(KitTheme::current().font(Typography::caption2Bold)).horizontalAdvance(mark);
        }
        if (option.features.testFlag(QStyleOptionViewItem::HasCheckIndicator)) {
            width += kitTableCheckBoxSize + (option.text.isEmpty() ? 0 : space::sm);
        }
        return {width, kitTableRowHeight};
    }
};

} // namespace

KitTableHeader::KitTableHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    KitTheme::current().applyFont(*this, Typography::caption2Bold);
    setHighlightSections(false);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

// Without a model the title is empty. The padding equals what paintSection takes off both sides,
// so a title at this width isn't elided.
QSize KitTableHeader::sectionSizeFromContents(int logicalIndex) const {
    const QString title = model() ? model()->headerData(logicalIndex, orientation()).toString() : QString();
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(title) + 2 * space::sm, metrics.height() + 2 * space::sm};
}

void KitTableHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    const auto& theme = KitTheme::current();
    painter->save();
    painter->fillRect(rect, theme.color(ColorToken::surfaceElevated));
    painter->setPen(theme.color(ColorToken::separatorStrong));
    painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    const QString title = model() ? model()->headerData(logicalIndex, orientation()).toString() : QString();
    painter->setPen(theme.color(ColorToken::textSecondary));
    painter->setFont(font());
    const QRect area = rect.adjusted(space::sm, 0, -space::sm, 0);
    painter->drawText(area, Qt::AlignVCenter | Qt::AlignLeft,
                      QFontMetrics(font()).elidedText(title, Qt::ElideRight, area.width()));
    painter->restore();
}

KitTable::KitTable(int rows, int columns, QWidget* parent) : QTableWidget(rows, columns, parent) {
    setHorizontalHeader(new KitTableHeader(this));
    // setItemDelegate takes no ownership; the parent given here is what frees the delegate with
    // the table.
    setItemDelegate(new KitTableDelegate(this));
    setFrameShape(QFrame::NoFrame);
    setShowGrid(false);
    setWordWrap(false);
    setMouseTracking(true);
    KitTheme::current().applyFont(*this, Typography::subheadline);
    verticalHeader()->setDefaultSectionSize(kitTableRowHeight);
    // paintEvent lays the surface itself, under the rows.
    viewport()->setAutoFillBackground(false);
    QPalette palette = this->palette();
    const auto& theme = KitTheme::current();
    palette.setColor(QPalette::Base, theme.color(ColorToken::surfaceElevated));
    palette.setColor(QPalette::Text, theme.color(ColorToken::textPrimary));
    palette.setColor(QPalette::Highlight, theme.color(ColorToken::rowSelected));
    palette.setColor(QPalette::HighlightedText, theme.color(ColorToken::textPrimary));
    setPalette(palette);
}

// The delegate's sizeHint and the header's sectionSizeFromContents both count; the wider one sets
// the column.
void KitTable::fitColumnsToContents() {
    resizeColumnsToContents();
    if (horizontalHeader()->stretchLastSection()) {
        // Sizing to the contents took the last column's stretch away.
        horizontalHeader()->setStretchLastSection(false);
        // Turned off first because setting the value it already has would be no change, and the
        // header would not stretch the column again.
        horizontalHeader()->setStretchLastSection(true);
    }
}

void KitTable::paintEvent(QPaintEvent* event) {
    {
        // The table's surface: the kit's raised card under the rows.
        QPainter painter(viewport());
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(viewport()->rect(), KitTheme::current().color(ColorToken::surfaceElevated));
    }
    // The block above has ended its painter by now: the base opens its own on the viewport, and a
    // paint device takes one at a time.
    QTableWidget::paintEvent(event);
}

} // namespace quorvel
