#pragma once

#include <QHeaderView>
#include <QTableWidget>

namespace quorvel {

// A table of rows on the kit's surface: the stock table underneath (so
// keyboard, selection, accessibility and the tests' lookups work as
// before), its header, rows, selection and check boxes painted from the
// design tokens.
class KitTable final : public QTableWidget {
public:
    // Roles the table's cells may carry beside Qt's own (whose foreground
    // and font they honour): a word drawn after the text in the bold
    // caption (a QString) and its colour (a QColor), and whether a long
    // text keeps its start and end (a bool).
    enum Role { markRole = Qt::UserRole + 0x5100, markColorRole, elideMiddleRole };

    KitTable(int rows, int columns, QWidget* parent = nullptr);

    // Each column as wide as its widest cell, the last one stretched over
    // what is left when the header stretches it.
    void fitColumnsToContents();

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The header of a kit table: the caption font and secondary colour over a
// separator, no raised sections.
class KitTableHeader final : public QHeaderView {
public:
    explicit KitTableHeader(QWidget* parent = nullptr);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    QSize sectionSizeFromContents(int logicalIndex) const override;
};

} // namespace quorvel
