/*
 * Draws the clipboard's secret candidates as a flat, scrolling list, painting shared hidden kit
 * controls into each row instead of creating controls per row. An item model and a delegate both
 * read the panel model live by reference, so no candidate data is stored here. The delegate
 * derives row heights and the place of each part from the fonts in use and the number of existing
 * matches, and the same geometry serves painting and hit testing. Clicks, the Space key and the
 * context menu write the selection, kind and duplicate action back to the panel model.
 */
#include "KeysteadUI/DeveloperControlCenter/Widgets/ClipboardCandidateList.hpp"

#include "KeysteadUI/Kit/Widgets/KitServices.hpp"

#include "KeysteadUI/DeveloperControlCenter/Models/ClipboardSecretImportPanelModel.hpp"
#include "KeysteadUI/Kit/Models/Typography.hpp"
#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"

#include <QAbstractListModel>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include <algorithm>
#include <functional>

namespace quorvel {

// Named: the unity build shares anonymous namespaces between files.
namespace candidatelist {

using Kind = SecretTextImportKind;
using Action = ClipboardSecretImportSaveAction;

// The menus' least widths; a larger text size widens them to their
// longest choice.
constexpr int kindWidth = 120;
constexpr int actionWidth = 150;
// Used both when a row's height is reserved in sizeHint and when its pickers are placed in
// geometry, so the two stay in step.
constexpr int pickerHeight = 24;
// Width of the right-hand column. It is also the wrapping width of multipleText and the upper
// limit for a picker, so changing it alters row heights as well.
constexpr int trailingWidth = 260;
constexpr int visibleRowsAtMost = 6;
constexpr const char* multipleText = "Multiple existing items overlap this environment association. Resolve "
                                     "them in Vault before importing.";

// Names, paths and environments come from projects' files and the
// clipboard: plain text with control and direction characters shown.
QString qtext(const std::string& text) {
    return plainText(text);
}

// Decides between a picker and plain text for the kind, and is asked by painting, geometry, hit
// testing and the context menu so that they agree on each row. The row must be a valid candidate
// index, since it is not checked here.
bool hasKindMenu(const ClipboardSecretImportPanelModel& model, std::size_t row) {
    const auto& candidate = model.candidates()[row];
    return !candidate.requiresName && candidate.kind != Kind::secureNote;
}

// The rows' data: names, check states and what the accessibility tree reads.
class CandidateRows final : public QAbstractListModel {
public:
    // Keeps a reference, so the panel model must outlive this one. It emits no change signals of
    // its own: the panel puts in a new list when it rebuilds.
    CandidateRows(ClipboardSecretImportPanelModel& model, QObject* parent)
        : QAbstractListModel(parent), model_(model) {}

    // A list has no children, so a valid parent answers 0. Answering the full count there would
    // make each row look like a parent of further rows.
    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(model_.candidates().size());
    }

    QVariant data(const QModelIndex& index, int role) const override {
        // An invalid index has row -1, which turns into a huge unsigned number. That does no harm,
        // because the test below runs before the value is used to reach a candidate.
        const auto row = static_cast<std::size_t>(index.row());
        if (!index.isValid() || row >= model_.candidates().size()) {
            return {};
        }
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return qtext(model_.displayName(row));
        case Qt::CheckStateRole:
            // The check state comes from the panel model's set of selected indexes, not from the
            // view's own selection, which is switched off.
            return model_.selectedCandidateIndexes.contains(row) ? Qt::Checked : Qt::Unchecked;
        case Qt::AccessibleDescriptionRole: {
            QString description = qtext(ClipboardSecretImport::kindLabel(model_.effectiveKind(row)));
            if (!model_.matches(row).empty()) {
                description += QStringLiteral(", Already exists");
            }
            return description;
        }
        default:
            return {};
        }
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable
                               : Qt::NoItemFlags;
    }

private:
    ClipboardSecretImportPanelModel& model_;
};

// Where a row's parts lie.
struct RowGeometry {
    QRect check;
    QRect name;
    QRect secret;
    QRect kind;
    QRect exists;
    QRect action;
    QRect multiple;
};

// Paints and operates the rows. The one check box and one picker it owns as hidden children are
// reused for all rows, so each use must first set their state and size, and nothing may rely on
// what an earlier row left in them.
class CandidateDelegate final : public QStyledItemDelegate {
public:
    // The rows' controls are drawn by the kit's own controls, kept hidden.
    CandidateDelegate(ClipboardSecretImportPanelModel& model, QWidget* parent)
        : QStyledItemDelegate(parent), model_(model), check_(new KitCheckBox(QString(), parent)),
          picker_(new KitPicker(parent)) {
        check_->hide();
        picker_->hide();
    }

    // The height is the larger of the left block (name over secret) and the right column, plus
    // padding. A row without matches needs 24 pixels on the right; one match adds a caption line,
    // two hairlines and another 24 for the action picker. These terms must mirror the vertical
    // steps in geometry, or the parts would run out of the row.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const auto row = static_cast<std::size_t>(index.row());
        const int lineName = QFontMetrics(font(Typography::bodySemibold)).height();
        const int lineSecret = QFontMetrics(font(Typography::monoCaption)).height();
        const int leading = lineName + space::hairline + lineSecret;
        int trailing = pickerHeight;
        const auto matches = model_.matches(row).size();
        if (matches > 0) {
            trailing += space::hairline + QFontMetrics(font(Typography::caption)).height() + space::hairline;
            // With several matches there is no action to choose, so the wrapped explanation takes
            // the picker's place and its measured height is reserved.
            trailing += matches == 1 ? pickerHeight : multipleHeight();
        }
        return {option.rect.width(), std::max(leading, trailing) + 2 * space::sm};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const auto row = static_cast<std::size_t>(index.row());
        const auto& theme = KitTheme::current();
        const auto& candidate = model_.candidates()[row];
        const auto shape = geometry(option.rect, row);
        painter->save();
        if (option.state & QStyle::State_HasFocus) {
            painter->fillRect(option.rect, theme.color(ColorToken::surfaceElevated));
        }
        check_->setChecked(model_.selectedCandidateIndexes.contains(row));
        check_->resize(shape.check.size());
        // The hidden widget is rendered to a pixmap after its state and size are set. Grabbing it
        // earlier would draw the previous row's check state.
        painter->drawPixmap(shape.check.topLeft(), check_->grab());
        text(painter, shape.name, model_.displayName(row), Typography::bodySemibold,
             theme.color(ColorToken::textPrimary), Qt::AlignLeft);
        text(painter, shape.secret, candidate.redactedSecret, Typography::monoCaption,
             theme.color(ColorToken::textSecondary), Qt::AlignLeft);
        const std::string kind = ClipboardSecretImport::kindLabel(model_.effectiveKind(row));
        if (hasKindMenu(model_, row)) {
            picker(painter, shape.kind, kind);
        } else {
            text(painter, shape.kind, kind, Typography::caption, theme.color(ColorToken::textSecondary),
                 Qt::AlignRight);
        }
        const auto matches = model_.matches(row).size();
        if (matches > 0) {
            const QColor warning = theme.color(ColorToken::warning);
            const int side = shape.exists.height();
            const QRect textRect = shape.exists.adjusted(0, 0, -(side + space::xs), 0);
            text(painter, textRect, "Already exists", Typography::caption, warning, Qt::AlignRight);
            // The caption is right aligned, so its left edge is known only from its measured
            // width. The icon then goes one gap and its own side further left.
            const int textWidth =
                QFontMetrics(font(Typography::caption)).horizontalAdvance(QStringLiteral("Already exists"));
            symbols::icon("exclamationmark.triangle", warning, side)
                .paint(painter, QRect(textRect.right() - textWidth - space::xs - side, shape.exists.top(),
                                      side, side));
            // Updating needs a single target: one match offers the action picker, while two or
            // more show the warning text and leave the action out.
            if (matches == 1) {
                picker(painter, shape.action,
                       model_.effectiveSaveAction(row) == Action::updateExisting ? "Update existing"
                                                                                 : "Skip");
            } else {
                painter->setFont(font(Typography::caption));
                painter->setPen(warning);
                painter->drawText(shape.multiple, Qt::AlignRight | Qt::AlignTop | Qt::TextWordWrap,
                                  QString::fromLatin1(multipleText));
            }
        }
        // The last row gets no separator, as it has nothing below to be divided from.
        if (index.row() + 1 < index.model()->rowCount()) {
            painter->setPen(theme.color(ColorToken::separator));
            painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        }
        painter->restore();
    }

    // Acts when the left button is released. A press is left to the view, and a double click is
    // reported as handled without changing anything. The hit tests use the geometry that paint
    // uses, so a click meets the part drawn under it.
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        if (event->type() != QEvent::MouseButtonRelease) {
            return event->type() == QEvent::MouseButtonDblClick;
        }
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) {
            return false;
        }
        const auto row = static_cast<std::size_t>(index.row());
        const auto shape = geometry(option.rect, row);
        const QPoint at = mouse->position().toPoint();
        // Relies on the delegate having been created with the view as its parent, as the list's
        // constructor does. Row rectangles are in viewport coordinates, so the viewport maps the
        // menu's position to the screen.
        auto* view = static_cast<QAbstractItemView*>(parent())->viewport();
        if (hasKindMenu(model_, row) && shape.kind.contains(at)) {
            kindMenu(row, view, view->mapToGlobal(shape.kind.bottomLeft()));
        } else if (model_.matches(row).size() == 1 && shape.action.contains(at)) {
            // An action menu opens for exactly one match, the same condition under which paint
            // draws its picker.
            actionMenu(row, view, view->mapToGlobal(shape.action.bottomLeft()));
        } else if (at.x() < shape.kind.left()) {
            // The row's content is the checkbox's label.
            model_.setCandidateSelected(row, !model_.selectedCandidateIndexes.contains(row));
        }
        (void)model;
        return true;
    }

    // Shared by the picker's pop-up and the context menu, so both offer the same choices. The
    // checked one is the effective kind, and picking one sets an override for this row.
    void addKindChoices(QMenu& menu, std::size_t row) {
        addChoices<Kind>(menu, {{"Password", Kind::password}, {"API Key", Kind::apiKey}},
                         model_.effectiveKind(row),
                         [this, row](Kind kind) { model_.setKindOverride(row, kind); });
    }

    void addActionChoices(QMenu& menu, std::size_t row) {
        addChoices<Action>(menu, {{"Skip", Action::skip}, {"Update existing", Action::updateExisting}},
                           model_.effectiveSaveAction(row),
                           [this, row](Action action) { model_.setSaveAction(row, action); });
    }

    // One menu item a choice, the current one checked.
    template <class Value>
    static void addChoices(QMenu& menu, std::initializer_list<std::pair<const char*, Value>> choices,
                           Value current, const std::function<void(Value)>& choose) {
        for (const auto& [title, choiceValue] : choices) {
            auto* choice = menu.addAction(QString::fromLatin1(title));
            choice->setCheckable(true);
            choice->setChecked(current == choiceValue);
            // The callback and the value are copied into the connection, because it runs when an
            // item is picked, after addChoices has returned and its parameters are gone. Having
            // the menu as context ends the connection with the menu.
            QObject::connect(choice, &QAction::triggered, &menu,
                             [choose, value = choiceValue] { choose(value); });
        }
    }

    void kindMenu(std::size_t row, QWidget* parent, QPoint at) {
        QMenu menu(QStringLiteral("Secret type"), parent);
        addKindChoices(menu, row);
        // Blocks until the menu closes, which is why the menu can live on the stack.
        menu.exec(at);
    }

    void actionMenu(std::size_t row, QWidget* parent, QPoint at) {
        QMenu menu(QStringLiteral("Duplicate action"), parent);
        addActionChoices(menu, row);
        menu.exec(at);
    }

private:
    static QFont font(const FontToken& token) { return KitTheme::current().font(token); }

    // Measures the warning wrapped at the column's width, so a larger font that needs more lines
    // gets a taller row. The 1000 is just room to wrap in, not the result.
    static int multipleHeight() {
        return QFontMetrics(font(Typography::caption))
            .boundingRect(QRect(0, 0, trailingWidth, 1000), Qt::TextWordWrap,
                          QString::fromLatin1(multipleText))
            .height();
    }

    // Places a row's parts inside its padding. Rectangles are computed even for parts the row does
    // not show, so callers must check the kind and the match count before using kind, action,
    // exists or multiple.
    RowGeometry geometry(const QRect& rect, std::size_t row) const {
        RowGeometry shape;
        const QRect inner = rect.adjusted(space::md, space::sm, -space::md, -space::sm);
        const int indicator = check_->sizeHint().height();
        shape.check =
            QRect(inner.left(), inner.top() + (inner.height() - indicator) / 2, indicator, indicator);
        const int left = shape.check.right() + space::md;
        const int nameHeight = QFontMetrics(font(Typography::bodySemibold)).height();
        const int secretHeight = QFontMetrics(font(Typography::monoCaption)).height();
        const int leadingTop =
            inner.top() + (inner.height() - nameHeight - space::hairline - secretHeight) / 2;
        const int trailingLeft = inner.right() - trailingWidth;
        shape.name = QRect(left, leadingTop, trailingLeft - left - space::md, nameHeight);
        shape.secret =
            QRect(left, leadingTop + nameHeight + space::hairline, shape.name.width(), secretHeight);
        const int kind = fittedWidth(kindWidth, {"Password", "API Key"});
        const int action = fittedWidth(actionWidth, {"Skip", "Update existing"});
        // QRect's right() is the last pixel inside, hence the + 1: a 120 wide picker ending at 499
        // starts at 380. The same holds for bottom() below: a picker from 10 to 33 leaves 34 as
        // the next free row.
        shape.kind = hasKindMenu(model_, row)
                         ? QRect(inner.right() - kind + 1, inner.top(), kind, pickerHeight)
                         : QRect(trailingLeft, inner.top(), trailingWidth, pickerHeight);
        const int captionHeight = QFontMetrics(font(Typography::caption)).height();
        shape.exists =
            QRect(trailingLeft, shape.kind.bottom() + 1 + space::hairline, trailingWidth, captionHeight);
        shape.action = QRect(inner.right() - action + 1, shape.exists.bottom() + 1 + space::hairline, action,
                             pickerHeight);
        shape.multiple = QRect(trailingLeft, shape.action.top(), trailingWidth, multipleHeight());
        return shape;
    }

    static void text(QPainter* painter, const QRect& rect, const std::string& value, const FontToken& token,
                     const QColor& color, Qt::Alignment alignment) {
        painter->setFont(font(token));
        painter->setPen(color);
        // Elides to the width of the rectangle, after the font is set, since the measurement
        // depends on it.
        const QString elided =
            QFontMetrics(painter->font()).elidedText(qtext(value), Qt::ElideRight, rect.width());
        painter->drawText(rect, alignment | Qt::AlignVCenter, elided);
    }

    // `least`, or what the picker needs to show the longest of `choices`
    // whole in the text size in use.
    int fittedWidth(int least, std::initializer_list<const char*> choices) const {
        // Refills the shared picker to measure it. With a least width of 120, a hint of 90 gives
        // 120, 135 gives 135, and 300 is cut to the column's 260.
        picker_->clear();
        for (const char* choice : choices) {
            picker_->addItem(QString::fromLatin1(choice));
        }
        picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        return std::min(trailingWidth, std::max(least, picker_->sizeHint().width()));
    }

    // Shows a value in the shared picker as its one item and paints a picture of it. Clearing
    // first matters, because fittedWidth leaves its measured choices behind.
    void picker(QPainter* painter, const QRect& rect, const std::string& value) const {
        picker_->clear();
        picker_->addItem(qtext(value));
        picker_->resize(rect.size());
        painter->drawPixmap(rect.topLeft(), picker_->grab());
    }

    ClipboardSecretImportPanelModel& model_;
    KitCheckBox* check_;
    KitPicker* picker_;
};

} // namespace candidatelist

ClipboardCandidateList::ClipboardCandidateList(ClipboardSecretImportPanelModel& model, QWidget* parent)
    : QListView(parent), model_(model) {
    setObjectName(QStringLiteral("candidateRows"));
    setModel(new candidatelist::CandidateRows(model, this));
    setItemDelegate(new candidatelist::CandidateDelegate(model, this));
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(false);
    setFocusPolicy(Qt::StrongFocus);
    // As tall as its rows, up to a few: more scroll inside the list.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Must follow setModel and setItemDelegate, because sizeHint asks the model for the row count
    // and the delegate for the row heights.
    setFixedHeight(sizeHint().height());
    if (model.candidates().size() > 0) {
        // Makes the first row current so that Space and the menu key have a row to act on before
        // anything is clicked.
        setCurrentIndex(this->model()->index(0, 0));
    }
}

// Adds up the heights of the first six rows at most, as rows with matches are taller than others.
// Ten rows whose first six are 50 pixels each give 300 plus the frame; an empty list gives just
// the frame.
QSize ClipboardCandidateList::sizeHint() const {
    const int rows = std::min(model()->rowCount(), candidatelist::visibleRowsAtMost);
    int height = 0;
    for (int i = 0; i < rows; ++i) {
        height += sizeHintForRow(i);
    }
    return {QListView::sizeHint().width(), height + 2 * frameWidth()};
}

void ClipboardCandidateList::keyPressEvent(QKeyEvent* event) {
    const auto index = currentIndex();
    // Space toggles the current row's check state in the panel model. Other keys, and Space
    // without a current row, go to the base class, which moves the current row.
    if (index.isValid() && event->key() == Qt::Key_Space) {
        const auto row = static_cast<std::size_t>(index.row());
        model_.setCandidateSelected(row, !model_.selectedCandidateIndexes.contains(row));
        return;
    }
    QListView::keyPressEvent(event);
}

void ClipboardCandidateList::contextMenuEvent(QContextMenuEvent* event) {
    // A right click addresses the row under the pointer, which need not be the current one. The
    // menu key has no pointer position, so it takes the current row and opens the menu at that
    // row's centre.
    const auto index = event->reason() == QContextMenuEvent::Mouse ? indexAt(event->pos()) : currentIndex();
    if (!index.isValid()) {
        return;
    }
    const auto row = static_cast<std::size_t>(index.row());
    auto* delegate = static_cast<candidatelist::CandidateDelegate*>(itemDelegate());
    const QPoint at = event->reason() == QContextMenuEvent::Mouse
                          ? event->globalPos()
                          : viewport()->mapToGlobal(visualRect(index).center());
    QMenu menu(this);
    if (candidatelist::hasKindMenu(model_, row)) {
        menu.addSection(QStringLiteral("Secret type"));
        delegate->addKindChoices(menu, row);
    }
    if (model_.matches(row).size() == 1) {
        menu.addSection(QStringLiteral("Duplicate action"));
        delegate->addActionChoices(menu, row);
    }
    // A row can offer neither choice, for example a secure note with no match or with several;
    // then no menu opens.
    if (!menu.isEmpty()) {
        menu.exec(at);
    }
}

} // namespace quorvel
