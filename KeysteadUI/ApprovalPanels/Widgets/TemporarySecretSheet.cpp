/*
 * Asks a person for the secrets an agent requested and returns the answer to a waiting caller. The
 * prompter blocks its own thread, posts the work to the main thread and polls a shared state until
 * a result is there. On the main thread a presenter opens a floating window with the sheet, whose
 * rows write into one shared model and then have the whole sheet refreshed from it. Confirming,
 * cancelling, closing or running out of time ends the sheet with one outcome, and typed text is
 * cleared from the fields before that outcome is passed on. Chosen values become a result only
 * after the authentication that follows has confirmed them.
 */
#include "KeysteadUI/ApprovalPanels/Widgets/TemporarySecretSheet.hpp"

#include "KeysteadUI/ApprovalPanels/Widgets/TemporarySecretEnvironmentPicker.hpp"
#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"

#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"

#include "Platform/Log/Log.hpp"

#include <QApplication>
#include <QButtonGroup>
#include <QByteArray>
#include <QCloseEvent>
#include <QComboBox>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMetaMethod>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace quorvel {

namespace {

// Names both variables of a login pair, as in "DB_USER and DB_PASSWORD", and otherwise just the
// one that holds the value.
std::string rowLabel(const TemporarySecretPromptRow& row) {
    return row.usernameEnvName ? *row.usernameEnvName + " and " + row.envName : row.envName;
}

// The field's text as UTF-8 in wiped storage; Qt's own conversion buffer is
// wiped before it goes.
platform::WipingString wipingUTF8(const QString& typed) {
    QByteArray bytes = typed.toUtf8();
    platform::WipingString value(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    // The copy above has to be complete by now, since this overwrites the bytes it was made from.
    platform::secureWipe(bytes.data(), static_cast<std::size_t>(bytes.size()));
    return value;
}

// These are the button ids of the source switch. The toggle handler and the row's refresh both
// compare against them, so segments must be added under the same numbers.
constexpr int newValueIndex = 0;
constexpr int fromVaultIndex = 1;

enum class KeyEquivalent { none, paste, selectAll, miniaturize };

// What a Ctrl shortcut of the panel stands for; none for every other key,
// Ctrl+Shift+V included.
KeyEquivalent keyEquivalent(const QKeyEvent& event) {
    // Comparing for equality instead of testing the Ctrl bit also turns away Ctrl+Alt
    // combinations. The keypad flag is masked out first because it says where the key sits, not
    // what was held down.
    if ((event.modifiers() & ~Qt::KeypadModifier) != Qt::ControlModifier) {
        return KeyEquivalent::none;
    }
    switch (event.key()) {
    case Qt::Key_V:
        return KeyEquivalent::paste;
    case Qt::Key_A:
        return KeyEquivalent::selectAll;
    case Qt::Key_M:
        return KeyEquivalent::miniaturize;
    default:
        return KeyEquivalent::none;
    }
}

// Closing the window cancels the sheet. Its Ctrl shortcuts go to the
// focused field first and up through its parents to the window, as a
// person expects of a floating panel whatever control holds the focus.
class TemporarySecretKeyPanel final : public QWidget {
public:
    explicit TemporarySecretKeyPanel(std::function<void()> closed) : closed_(std::move(closed)) {
        setWindowTitle("Quorvel");
        setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint);
        // The presenter keeps a pointer to this window and deletes it itself, so closing must not
        // destroy it.
        setAttribute(Qt::WA_DeleteOnClose, false);
        // Key presses reach the focused field before the window; the
        // panel looks at those of its own widgets first.
        QCoreApplication::instance()->installEventFilter(this);
    }
    // Called before the presenter hides or deletes the window, so that a later close event has
    // nothing left to report.
    void forget() { closed_ = nullptr; }

protected:
    void closeEvent(QCloseEvent* event) override {
        // The callback is taken out before it runs, so a second close event cannot cancel twice.
        // It leads to the presenter's finish, which defers the deletion, and so the window still
        // exists for the base class call below.
        if (auto closed = std::exchange(closed_, nullptr)) {
            closed();
        }
        QWidget::closeEvent(event);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // The filter sits on the application and sees events of all its objects. The widget test
        // must come before the cast, and the window test leaves keys of other windows alone.
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType() ||
            static_cast<QWidget*>(watched)->window() != this) {
            return false;
        }
        return performKeyEquivalent(*static_cast<QKeyEvent*>(event));
    }

private:
    // Whether a widget from the focused one up to the panel performed it;
    // otherwise the key goes its usual way.
    bool performKeyEquivalent(const QKeyEvent& event) {
        // Returning true swallows the key press, so a field does not paste a second time through
        // its own shortcut handling.
        const auto action = keyEquivalent(event);
        if (action == KeyEquivalent::none) {
            return false;
        }
        if (action == KeyEquivalent::miniaturize) {
            // Only the window itself minimises.
            showMinimized();
            return true;
        }
        const char* slot = action == KeyEquivalent::paste ? "paste()" : "selectAll()";
        // This is the panel's own focus widget, which may be null; the walk then starts and ends
        // at the panel itself.
        QWidget* focused = focusWidget();
        for (QWidget* target = focused != nullptr ? focused : this; target != nullptr;
             target = target == this ? nullptr : target->parentWidget()) {
            // Slots are looked up by name, so whichever widget offers paste() or selectAll() takes
            // part without its type being known here. A widget without the slot, or one where the
            // call fails, passes the turn to its parent.
            const int index = target->metaObject()->indexOfMethod(slot);
            if (index >= 0 && target->metaObject()->method(index).invoke(target)) {
                return true;
            }
        }
        return false;
    }

    std::function<void()> closed_;
};

} // namespace

// The wording about using an item needs exactly one row that is answered from the vault. One row
// API_KEY with one existing choice reads "let a coding agent use your item for API_KEY"; with a
// typed value the count is 0 and the text speaks of storing.
std::string temporarySecretApprovalReason(const TemporarySecretPromptRequest& request,
                                          std::size_t existingChoiceCount) {
    if (request.rows.size() == 1 && existingChoiceCount == 1) {
        return "let a coding agent use your item for " + rowLabel(request.rows.front());
    }
    return "store " + request.secretsLabel() + " for a coding agent";
}

namespace {

QString sheetText(std::string_view value) {
    // The length is passed along because a string_view need not end in a null character.
    return QString::fromUtf8(value.data(), static_cast<int>(value.size()));
}

// A label of the sheet in one of the kit's fonts and colours; plain text,
// since every text here may come from the agent.
QLabel* sheetLabel(const QString& content, const FontToken& font, ColorToken colour, QWidget* parent,
                   bool wraps = true) {
    auto* label = new QLabel(content, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wraps);
    KitTheme::current().applyFont(*label, font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, KitTheme::current().color(colour));
    label->setPalette(palette);
    return label;
}

// A symbol of the kit's table beside a label, top-aligned.
QWidget* symbolLine(std::string_view symbol, QLabel* label, ColorToken colour, QWidget* parent,
                    int spacing = 6) {
    auto* line = new QWidget(parent);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    auto* glyph = symbols::lineLabel(symbol, KitTheme::current().color(colour), label->font(), line);
    layout->addWidget(glyph, 0, Qt::AlignTop);
    // The label may have been created under another parent and now belongs to the line. Callers
    // may keep their pointer to it, as the sheet does with the lifecycle text it fills in later.
    label->setParent(line);
    layout->addWidget(label, 1);
    return line;
}

// The values are typed in the monospaced face.
void styleField(QLineEdit* field) {
    KitTheme::current().applyFont(*field, Typography::monoBody);
}

// A card on a rounded rectangle of the given fill.
class RoundedCard final : public QWidget {
public:
    RoundedCard(QColor fill, qreal radius, QWidget* parent) : QWidget(parent), fill_(fill), radius_(radius) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), radius_, radius_);
        painter.fillPath(path, fill_);
    }

private:
    QColor fill_;
    qreal radius_;
};

} // namespace

// Takes copies of the id and texts and does not keep the item. Whether it is selected is fixed for
// the button's lifetime; the picker shows a new selection by building new buttons.
TemporarySecretItemButton::TemporarySecretItemButton(const TemporarySecretExistingItem& item, bool selected,
                                                     std::function<void(bool)> hovered, QWidget* parent)
    : QAbstractButton(parent), id_(item.id), name_(sheetText(item.name)),
      folder_(sheetText(item.folderPath.value_or(std::string(TemporarySecretSheetView::unfiled)))),
      selected_(selected), hovered_(std::move(hovered)) {
    setFocusPolicy(Qt::StrongFocus);
    // The selection lives in the model, so a click must not toggle any state in the button.
    setCheckable(false);
    setAttribute(Qt::WA_Hover);
    setToolTip(item.folderPath ? sheetText(item.name + " in " + *item.folderPath) : sheetText(item.name));
    setAccessibleName(name_);
    // The check mark is merely painted, so the selection has to be spoken through the description.
    setAccessibleDescription(selected ? folder_ + QStringLiteral(", selected") : folder_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TemporarySecretItemButton::setHighlighted(bool highlighted) {
    // A hover change is sent to all buttons of the list; the comparison spares the unaffected ones
    // a repaint.
    if (highlighted_ != highlighted) {
        highlighted_ = highlighted;
        update();
    }
}

QSize TemporarySecretItemButton::sizeHint() const {
    const QFontMetrics name(KitTheme::current().font(Typography::monoBody));
    const QFontMetrics folder(KitTheme::current().font(Typography::caption));
    // The sum mirrors the layout in paintEvent: 8 above, the name, a gap of 2, the folder, 8
    // below. Line heights of 16 and 13 give 47. Change both places together, or the folder line is
    // cut off.
    return {240, 8 + name.height() + 2 + folder.height() + 8};
}

void TemporarySecretItemButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half pixel inset centres the one pixel focus outline on whole pixels and keeps it inside
    // the widget.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    // The selected tint wins over hover and focus; focus on a selected item still shows through
    // the outline drawn next.
    if (selected_) {
        painter.fillPath(path, KitTheme::current().color(ColorToken::brand, 0.10));
    } else if (highlighted_ || hasFocus()) {
        painter.fillPath(path, KitTheme::current().color(ColorToken::controlFill));
    }
    if (hasFocus()) {
        painter.setPen(QPen(KitTheme::current().color(ColorToken::brand), 1));
        painter.drawPath(path);
    }
    const QFont nameFont = KitTheme::current().font(Typography::monoBody);
    const QFont folderFont = KitTheme::current().font(Typography::caption);
    const int check = selected_ ? 18 : 0;
    // A selected item gives up room for its mark: 12 margin, 18 mark and 8 gap, 38 on the right
    // instead of 12. At a width of 240 the text gets 190 pixels, otherwise 216.
    const QRect area = rect().adjusted(12, 8, -12 - (check > 0 ? check + 8 : 0), -8);
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics folderMetrics(folderFont);
    painter.setFont(nameFont);
    painter.setPen(KitTheme::current().color(ColorToken::textPrimary));
    // Long names lose their middle, so that both the beginning and the ending stay readable.
    painter.drawText(QRect(area.left(), area.top(), area.width(), nameMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     nameMetrics.elidedText(name_, Qt::ElideMiddle, area.width()));
    painter.setFont(folderFont);
    painter.setPen(KitTheme::current().color(ColorToken::textSecondary));
    painter.drawText(
        QRect(area.left(), area.top() + nameMetrics.height() + 2, area.width(), folderMetrics.height()),
        Qt::AlignLeft | Qt::AlignVCenter, folderMetrics.elidedText(folder_, Qt::ElideMiddle, area.width()));
    if (selected_) {
        // The mark starts right after the reserved gap. At a width of 240 the text ends at 202 and
        // the mark begins at 240 - 12 - 18 = 210.
        symbols::paint(painter, QRectF(width() - 12 - check, (height() - check) / 2.0, check, check),
                       "checkmark.circle.fill", KitTheme::current().color(ColorToken::brand));
    }
}

void TemporarySecretItemButton::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Return picks the candidate under the keyboard and stops here; it is not handed to the
        // base class.
        click();
        return;
    case Qt::Key_Up:
    case Qt::Key_Down:
        // The candidates follow one another in the focus chain.
        focusNextPrevChild(event->key() == Qt::Key_Down);
        return;
    default:
        QAbstractButton::keyPressEvent(event);
    }
}

void TemporarySecretItemButton::enterEvent(QEnterEvent* event) {
    // The callback may be empty. It reports to the picker, which keeps the hovered key in the view
    // and not in the button.
    if (hovered_) {
        hovered_(true);
    }
    QAbstractButton::enterEvent(event);
}

void TemporarySecretItemButton::leaveEvent(QEvent* event) {
    if (hovered_) {
        hovered_(false);
    }
    QAbstractButton::leaveEvent(event);
}

// Builds the fixed parts once: search line, list, paging line and the line for no matches.
// Candidates are created in refresh alone. Search text, folder filter and page size are kept in
// the view under the row's envName, so handlers change the view first and then redraw from it.
TemporarySecretItemPicker::TemporarySecretItemPicker(TemporarySecretSheetModel& model,
                                                     TemporarySecretSheetView& view,
                                                     const TemporarySecretPromptRow& row,
                                                     std::function<void()> changed, QWidget* parent)
    : QWidget(parent), model_(model), view_(view), row_(row), changed_(std::move(changed)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(space::sm);
    auto* line = new QHBoxLayout();
    line->setSpacing(space::sm);
    search_ = new KitTextField(this);
    search_->setPlaceholderText(sheetText(TemporarySecretSheetView::searchPlaceholder));
    search_->setAccessibleName(sheetText(row.envName + " search"));
    KitTheme::current().applyFont(*search_, Typography::caption);
    search_->setClearButtonEnabled(true);
    line->addWidget(search_, 1);
    const auto folders = TemporarySecretSheetView::folderNames(row.existingItems);
    // A filter over fewer than two folders could not narrow anything, so folderMenu_ stays null
    // then and refresh has to check for it.
    if (folders.size() >= 2) {
        folderMenu_ = new KitMenuPicker(this);
        folderMenu_->setAccessibleName(sheetText(TemporarySecretSheetView::folderFilterName));
        KitTheme::current().applyFont(*folderMenu_, Typography::caption);
        auto* menu = new QMenu(folderMenu_);
        QObject::connect(menu->addAction(sheetText(TemporarySecretSheetView::allFolders)),
                         &QAction::triggered, this, [this] {
                             view_.setFolderFilter(std::nullopt, row_.envName);
                             refresh();
                         });
        menu->addSeparator();
        for (const auto& folder : folders) {
            QObject::connect(menu->addAction(sheetText(folder)), &QAction::triggered, this, [this, folder] {
                view_.setFolderFilter(folder, row_.envName);
                refresh();
            });
        }
        folderMenu_->setMenu(menu);
        line->addWidget(folderMenu_);
    }
    layout->addLayout(line);

    list_ = new QWidget(this);
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(0);
    layout->addWidget(list_);

    more_ = new QWidget(this);
    auto* moreLine = new QHBoxLayout(more_);
    moreLine->setContentsMargins(0, 0, 0, 0);
    showing_ = sheetLabel({}, Typography::caption, ColorToken::textSecondary, more_, false);
    moreLine->addWidget(showing_);
    moreLine->addStretch(1);
    showMore_ =
        new KitButton(sheetText(TemporarySecretSheetView::showMoreLabel), KitButtonStyle::plain, more_);
    KitTheme::current().applyFont(*showMore_, Typography::caption);
    showMore_->setIcon(
        symbols::icon("chevron.down", KitTheme::current().color(ColorToken::textSecondary), 12));
    // The reversed direction puts the chevron after the text instead of before it.
    showMore_->setLayoutDirection(Qt::RightToLeft);
    moreLine->addWidget(showMore_);
    layout->addWidget(more_);

    empty_ = new QWidget(this);
    auto* emptyLine = new QHBoxLayout(empty_);
    emptyLine->setContentsMargins(0, 0, 0, 0);
    emptyLine->setSpacing(space::sm);
    nothing_ = sheetLabel(sheetText(TemporarySecretSheetView::nothingMatches), Typography::caption,
                          ColorToken::textSecondary, empty_);
    emptyLine->addWidget(nothing_, 1);
    clear_ =
        new KitButton(sheetText(TemporarySecretSheetView::clearFiltersLabel), KitButtonStyle::plain, empty_);
    KitTheme::current().applyFont(*clear_, Typography::caption);
    clear_->setCursor(Qt::PointingHandCursor);
    QPalette link = clear_->palette();
    link.setColor(QPalette::ButtonText, KitTheme::current().color(ColorToken::brand));
    clear_->setPalette(link);
    emptyLine->addWidget(clear_);
    layout->addWidget(empty_);

    // textEdited fires for typing but not for setText or clear, so the writes that refresh makes
    // to this field do not start another round.
    QObject::connect(search_, &QLineEdit::textEdited, this, [this](const QString& typed) {
        view_.setSearch(typed.toStdString(), row_.envName);
        refresh();
    });
    QObject::connect(showMore_, &QPushButton::clicked, this, [this] {
        // The page is worked out again to learn how many candidates are on screen now; showMore
        // takes that count as its starting point.
        const auto drawn = view_.page(row_, model_.selections.contains(row_.envName)
                                                ? std::optional(model_.selections.at(row_.envName))
                                                : std::nullopt);
        view_.showMore(row_.envName, drawn.shown.size());
        refresh();
    });
    QObject::connect(clear_, &QPushButton::clicked, this, [this] {
        // Clearing the field by code emits no textEdited, so the view has to be reset explicitly
        // and the redraw asked for. The focus moves to the search because this button is hidden
        // once there are matches again.
        view_.clearFilters(row_.envName);
        search_->clear();
        refresh();
        search_->setFocus();
    });
    refresh();
}

// Null when the candidate is not drawn at the moment, for example because a filter hides it.
TemporarySecretItemButton* TemporarySecretItemPicker::itemButton(const platform::Uuid& id) const {
    for (auto* button : buttons_) {
        if (button->itemID() == id) {
            return button;
        }
    }
    return nullptr;
}

void TemporarySecretItemPicker::select(const platform::Uuid& id) {
    model_.selections[row_.envName] = id;
    // This refreshes the whole sheet, which replaces the buttons of this list. The picked button
    // must therefore be looked up afterwards; the one that was clicked is already on its way out.
    changed_();
    if (auto* picked = itemButton(id)) {
        picked->setFocus();
    }
}

// Rebuilds the candidate list from the view and the model. It may run in the middle of a click on
// one of the buttons it replaces.
void TemporarySecretItemPicker::refresh() {
    const auto selected = model_.selections.find(row_.envName);
    const std::optional<platform::Uuid> selection =
        selected == model_.selections.end() ? std::nullopt : std::optional(selected->second);
    const auto drawn = view_.page(row_, selection);
    const auto folder = view_.folderFilter(row_.envName);
    if (folderMenu_ != nullptr) {
        folderMenu_->setText(sheetText("Folder: " + folder.value_or("All")));
    }
    // Writing the same text again would move the cursor to the end while the person types, so the
    // field is set only when the view disagrees with it.
    if (search_->text().toStdString() != view_.search(row_.envName)) {
        search_->setText(sheetText(view_.search(row_.envName)));
    }
    // The candidate that has the keyboard keeps it across the redraw.
    std::optional<platform::Uuid> focused;
    for (auto* button : buttons_) {
        if (button->hasFocus()) {
            focused = button->itemID();
        }
        // The focus is noted before hiding, since a hidden widget loses it. Deletion waits for the
        // event loop because the button's own click may still be running.
        button->hide();
        button->deleteLater();
    }
    buttons_.clear();
    std::vector<const TemporarySecretExistingItem*> items;
    // A pinned candidate goes on top of the list. It is not part of drawn.shown, so the counts
    // below leave it out.
    if (drawn.pinned != nullptr) {
        items.push_back(drawn.pinned);
    }
    items.insert(items.end(), drawn.shown.begin(), drawn.shown.end());
    QWidget* previous = search_;
    for (const auto* item : items) {
        const auto key = TemporarySecretSheetView::hoverKey(row_.envName, item->id);
        auto* button = new TemporarySecretItemButton(
            *item, selection == item->id,
            [this, key](bool entered) {
                view_.updateHover(entered, key);
                // All buttons are compared with the view's key, so the highlight moves in one pass
                // and at most one button of this row keeps it.
                for (auto* each : buttons_) {
                    each->setHighlighted(view_.hoveredItem() ==
                                         TemporarySecretSheetView::hoverKey(row_.envName, each->itemID()));
                }
            },
            list_);
        // A redraw under a resting pointer keeps the highlight, because the hovered key outlives
        // the buttons.
        button->setHighlighted(view_.hoveredItem() == key);
        // The id is copied for the handler so that it does not hold on to the item pointer.
        const auto id = item->id;
        QObject::connect(button, &QAbstractButton::clicked, this, [this, id] { select(id); });
        listLayout_->addWidget(button);
        // Shown now, not at the next event loop turn, so the keyboard can
        // reach it at once.
        button->setVisible(true);
        // New widgets join the focus chain at its end. Linking each one behind its predecessor,
        // beginning with the search field, is what lets Tab and the arrow keys walk the list in
        // the order shown.
        setTabOrder(previous, button);
        previous = button;
        buttons_.push_back(button);
    }
    list_->setVisible(!buttons_.empty());
    // With 5 of 12 matches drawn this reads "Showing 5 of 12" and the line is visible. At 12 of 12
    // it disappears, and at 0 matches the empty line takes its place.
    showing_->setText(QStringLiteral("Showing %1 of %2").arg(drawn.shown.size()).arg(drawn.matchCount));
    more_->setVisible(drawn.matchCount > 0 && drawn.shown.size() < drawn.matchCount);
    empty_->setVisible(drawn.matchCount == 0);
    // If the filter dropped the focused candidate there is nothing to restore, and the focus stays
    // where Qt put it.
    if (focused) {
        if (auto* again = itemButton(*focused)) {
            again->setFocus();
        }
    }
}

// Wires one requested secret to the shared model. Each handler writes to the model and then calls
// changed, which refreshes all rows; widgets are brought in line with the model there and not in
// the handlers. The source switch and the picker exist only if the vault offered items for this
// row.
TemporarySecretRow::TemporarySecretRow(TemporarySecretSheetModel& model, TemporarySecretSheetView& view,
                                       const TemporarySecretPromptRow& row, std::function<void()> changed,
                                       std::function<void(const std::optional<std::string>&)> focus,
                                       std::function<void()> confirm, QWidget* parent)
    : QWidget(parent), model_(model), row_(row) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(space::sm);

    auto* title = new QHBoxLayout();
    const QString label = sheetText(rowLabel(row));
    auto* name = sheetLabel(label, Typography::monoBody, ColorToken::textPrimary, this, false);
    name->setToolTip(label);
    // The ignored width hint keeps a long variable name from widening the sheet. It is clipped
    // instead, and the tooltip carries the whole text.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    name->setMinimumWidth(80);
    title->addWidget(name, 1);
    if (!row.existingItems.empty()) {
        // Both sources side by side, the chosen one raised.
        source_ = new KitSegmentedPicker(this);
        source_->addSegment(QStringLiteral("New value"), newValueIndex, 1);
        source_->addSegment(QStringLiteral("From vault"), fromVaultIndex, 1);
        // Set before the handler is connected further down, so the initial choice does not count
        // as one made by the person.
        source_->group()->button(newValueIndex)->setChecked(true);
        source_->setAccessibleName(sheetText(row.envName + " source"));
        title->addWidget(source_);
    }
    layout->addLayout(title);

    entry_ = new QWidget(this);
    auto* entry = new QVBoxLayout(entry_);
    entry->setContentsMargins(0, 0, 0, 0);
    entry->setSpacing(space::sm);
    if (row.usernameEnvName) {
        username_ = new KitTextField(entry_);
        username_->setPlaceholderText("Username");
        username_->setAccessibleName(sheetText(*row.usernameEnvName + " username"));
        styleField(username_);
        entry->addWidget(username_);
    }
    auto* valueLine = new QHBoxLayout();
    valueLine->setSpacing(space::sm);
    value_ = new KitSecureField(entry_);
    value_->setPlaceholderText(sheetText(TemporarySecretSheetView::valuePlaceholder(model.request().kind)));
    value_->setAccessibleName(sheetText(row.envName + " value"));
    styleField(value_);
    valueLine->addWidget(value_, 1);
    environments_ = new TemporarySecretEnvironmentPicker(
        row.envName + " environment",
        [this, envName = row.envName, changed](std::vector<std::string> tags) {
            // The picker shows the new tags once changed has led back to refresh, which presents
            // the model's list to it.
            model_.setEnvironments(std::move(tags), envName);
            changed();
        },
        entry_);
    valueLine->addWidget(environments_);
    entry->addLayout(valueLine);
    warning_ = sheetLabel(sheetText(TemporarySecretSheetView::workspaceWarningText(model.request())),
                          Typography::caption, ColorToken::warning, entry_);
    warningLine_ = symbolLine("exclamationmark.triangle.fill", warning_, ColorToken::warning, entry_);
    entry->addWidget(warningLine_);
    layout->addWidget(entry_);

    if (!row.existingItems.empty()) {
        picker_ = new TemporarySecretItemPicker(model, view, row, changed, this);
        layout->addWidget(picker_);
    }

    const auto envName = row.envName;
    if (source_ != nullptr) {
        QObject::connect(source_->group(), &QButtonGroup::idToggled, this,
                         [this, envName, changed, focus](int index, bool chosen) {
                             // Switching sources toggles two buttons: the old one reports false
                             // and the new one true. Acting on the second alone makes it one
                             // change.
                             if (!chosen) {
                                 return;
                             }
                             if (index == fromVaultIndex) {
                                 model_.usingExisting.insert(envName);
                             } else {
                                 model_.usingExisting.erase(envName);
                             }
                             // The refresh has to come first, because it shows the part of the row
                             // that holds the field about to get the focus.
                             changed();
                             focus(TemporarySecretSheetView::focusTarget(model_, envName));
                         });
    }
    QObject::connect(value_, &QLineEdit::textChanged, this, [this, envName, changed](const QString& typed) {
        // textChanged also fires when code changes the field, so clearing it without blocking
        // signals would write to the model and refresh the sheet.
        model_.values[envName] = wipingUTF8(typed);
        changed();
    });
    QObject::connect(value_, &QLineEdit::returnPressed, this, [this, envName, focus, confirm] {
        // Return moves on to the next row that still lacks an answer. When none is left it
        // confirms the whole sheet.
        if (const auto next = model_.nextIncompleteRow(envName)) {
            focus(TemporarySecretSheetView::focusTarget(model_, next));
        } else {
            confirm();
        }
    });
    if (username_ != nullptr) {
        QObject::connect(username_, &QLineEdit::textChanged, this,
                         [this, envName, changed](const QString& typed) {
                             model_.usernames[envName] = typed.toStdString();
                             changed();
                         });
        // The bare envName is the key of the value field, so Return in the username goes on to the
        // value of the same row.
        QObject::connect(username_, &QLineEdit::returnPressed, this, [envName, focus] { focus(envName); });
    }
    refresh();
}

// Translates a focus key into a widget of this row: the envName itself, its username key or its
// search key. Null means the key belongs to another row or this row has no such field, so the
// sheet can ask row after row.
QWidget* TemporarySecretRow::field(const std::string& key) const {
    if (key == row_.envName) {
        return value_;
    }
    if (key == TemporarySecretSheetView::usernameKey(row_.envName)) {
        return username_;
    }
    if (key == TemporarySecretSheetView::searchKey(row_.envName) && picker_ != nullptr) {
        return picker_->search();
    }
    return nullptr;
}

void TemporarySecretRow::refresh() {
    // Without a picker there is nothing to show from the vault, whatever the model says, and the
    // entry fields stay visible.
    const bool fromVault = model_.usingExisting.contains(row_.envName) && picker_ != nullptr;
    if (source_ != nullptr && source_->group()->checkedId() != (fromVault ? fromVaultIndex : newValueIndex)) {
        // Checking a button by code would emit idToggled, and its handler would call changed and
        // land here again. The blocker on the group prevents that loop.
        const QSignalBlocker quiet(source_->group());
        source_->group()->button(fromVault ? fromVaultIndex : newValueIndex)->setChecked(true);
    }
    entry_->setVisible(!fromVault);
    if (picker_ != nullptr) {
        picker_->setVisible(fromVault);
        if (fromVault) {
            picker_->refresh();
        }
    }
    // Names introduced on one row are offered on every row.
    auto offered = VaultEnvironmentTags::namedTags(model_.request().availableEnvironments);
    for (const auto& added : model_.addedEnvironments()) {
        offered.push_back(added);
    }
    const auto tagged = model_.environments().find(row_.envName);
    // A row without an entry in the model is presented with no tags, which leaves the button at
    // its plain caption.
    environments_->present(offered, tagged == model_.environments().end() ? std::vector<std::string>{}
                                                                          : tagged->second);
    const bool warns = model_.showsWorkspaceWarning(row_.envName);
    warningLine_->setVisible(warns);
    warning_->setVisible(warns);
}

namespace {

// Who asks.
QVBoxLayout* whoAsks(const TemporarySecretPromptRequest& shown, QWidget* content) {
    auto* header = new QVBoxLayout();
    header->setSpacing(space::sm);
    header->addWidget(symbolLine("key.fill",
                                 sheetLabel(sheetText(TemporarySecretSheetView::header), Typography::caption,
                                            ColorToken::textSecondary, content),
                                 ColorToken::textSecondary, content));
    auto* headline = sheetLabel(sheetText(TemporarySecretSheetView::headline(shown)), Typography::title3Bold,
                                ColorToken::textPrimary, content);
    // The description tells assistive tools that this label is a heading, which its larger font
    // conveys to the eye alone.
    headline->setAccessibleName(headline->text());
    headline->setAccessibleDescription(QStringLiteral("heading"));
    header->addWidget(headline);
    return header;
}

// What happens to what the person types.
QWidget* typedValuesNotice(QWidget* content) {
    auto* notice = new RoundedCard(KitTheme::current().color(ColorToken::brand, 0.08), 16, content);
    auto* noticeLayout = new QHBoxLayout(notice);
    noticeLayout->setContentsMargins(space::margins(space::lg));
    noticeLayout->setSpacing(space::md);
    auto* shield = new QLabel(notice);
    // The shield is as tall as a line of the title font, so it grows with the text size.
    const int shieldSize = QFontMetrics(KitTheme::current().font(Typography::title3Bold)).height();
    shield->setPixmap(symbols::pixmap("lock.shield.fill", KitTheme::current().color(ColorToken::brand),
                                      shieldSize, notice->devicePixelRatioF()));
    noticeLayout->addWidget(shield, 0, Qt::AlignTop);
    auto* noticeTexts = new QVBoxLayout();
    noticeTexts->setSpacing(space::sm);
    auto* noticeTitle = sheetLabel(sheetText(TemporarySecretSheetView::noticeTitle), Typography::bodySemibold,
                                   ColorToken::textPrimary, notice);
    auto* noticeText = sheetLabel(sheetText(TemporarySecretSheetView::noticeText), Typography::caption,
                                  ColorToken::textSecondary, notice);
    noticeTexts->addWidget(noticeTitle);
    noticeTexts->addWidget(noticeText);
    noticeLayout->addLayout(noticeTexts, 1);
    // The card is a bare painted widget; joining both texts gives it a name that can be read out
    // in one go.
    notice->setAccessibleName(noticeTitle->text() + QStringLiteral(". ") + noticeText->text());
    return notice;
}

// Where and why.
QVBoxLayout* whereAndWhy(const TemporarySecretPromptRequest& shown, QWidget* content) {
    auto* context = new QVBoxLayout();
    context->setSpacing(space::sm);
    context->addWidget(
        symbolLine("folder",
                   sheetLabel(sheetText(TemporarySecretSheetView::repositoryName(shown.repoRoot)),
                              Typography::bodyMedium, ColorToken::textPrimary, content),
                   ColorToken::textSecondary, content));
    auto* root = sheetLabel(sheetText(shown.repoRoot), Typography::monoCaption, ColorToken::textSecondary,
                            content, false);
    root->setToolTip(sheetText(shown.repoRoot));
    // As with the row titles, a long path is clipped at the sheet's width and can be read in full
    // in the tooltip.
    root->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    context->addWidget(root);
    context->addWidget(sheetLabel(sheetText(TemporarySecretSheetView::purposeLine(shown)),
                                  Typography::caption, ColorToken::textPrimary, content));
    context->addWidget(sheetLabel(sheetText(TemporarySecretSheetView::processLine(shown)),
                                  Typography::caption, ColorToken::textSecondary, content, false));
    return context;
}

} // namespace

// Below the scroll area: the warning, what confirms, Cancel and the confirmation.
QWidget* TemporarySecretSheet::makeFooter() {
    auto* footer = new QWidget(this);
    auto* footerLayout = new QVBoxLayout(footer);
    footerLayout->setContentsMargins(space::xl, 0, space::xl, space::xl);
    footerLayout->setSpacing(space::md);
    auto* divider = new QFrame(footer);
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1; border: none;")
                               .arg(KitTheme::current().color(ColorToken::separator).name()));
    footerLayout->addWidget(divider);
    footerLayout->addWidget(sheetLabel(sheetText(TemporarySecretSheetView::footerWarning),
                                       Typography::caption, ColorToken::textSecondary, footer));
    auto* actions = new QHBoxLayout();
    actions->setSpacing(space::md);
    // On this system the login password is what confirms.
    actions->addWidget(symbolLine("lock.shield",
                                  sheetLabel(sheetText(TemporarySecretSheetView::confirmationLabel),
                                             Typography::caption, ColorToken::textSecondary, footer, false),
                                  ColorToken::textSecondary, footer));
    actions->addStretch(1);
    cancel_ = new KitButton(QStringLiteral("Cancel"), footer);
    // Created without a caption, because the text depends on the model and is set by the sheet's
    // refresh.
    confirm_ = new KitButton(QString(), KitButtonStyle::primary, footer);
    confirm_->setDefault(true);
    actions->addWidget(cancel_);
    actions->addWidget(confirm_);
    footerLayout->addLayout(actions);
    return footer;
}

TemporarySecretSheet::TemporarySecretSheet(TemporarySecretPromptRequest request,
                                           std::function<void(TemporarySecretSheetOutcome)> onFinish,
                                           QWidget* parent)
    : QWidget(parent), model_(std::move(request)), onFinish_(std::move(onFinish)) {
    // The parameter has been moved from, so everything below reads the request from the model.
    const auto& shown = model_.request();
    setMinimumSize(460, 460);
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, KitTheme::current().color(ColorToken::background));
    setPalette(background);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* content = new QWidget(this);
    content->setAutoFillBackground(true);
    content->setPalette(background);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(space::xl, space::xxl, space::xl, space::xl);
    layout->setSpacing(space::xl);

    layout->addLayout(whoAsks(shown, content));
    layout->addWidget(typedValuesNotice(content));
    layout->addLayout(whereAndWhy(shown, content));

    // 4. The rows.
    auto* rows = new QVBoxLayout();
    rows->setSpacing(space::lg);
    for (const auto& row : shown.rows) {
        // All rows get the same model and view. Their callbacks go to the sheet, since a change in
        // one row can alter others, and moving the focus or confirming concerns them all.
        auto* widget = new TemporarySecretRow(
            model_, view_, row, [this] { refresh(); },
            [this](const std::optional<std::string>& key) { setFocusedRow(key); }, [this] { confirm(); },
            content);
        // Refreshing, moving the focus and clearing typed text all go through this map, so a row
        // has to be entered here to take part.
        rows_[row.envName] = widget;
        rows->addWidget(widget);
    }
    layout->addLayout(rows);

    // 5. How long the secrets live.
    lifecycle_ = sheetLabel({}, Typography::caption, ColorToken::textSecondary, content);
    layout->addWidget(symbolLine("clock", lifecycle_, ColorToken::textSecondary, content));
    layout->addStretch(1);

    auto* scroll = new QScrollArea(this);
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes from field to field; the area scrolls to the focused one.
    scroll->setFocusPolicy(Qt::NoFocus);
    // The stretch gives spare height to the scroll area; the footer with its buttons stays in view
    // however many rows there are.
    outer->addWidget(scroll, 1);

    outer->addWidget(makeFooter());

    QObject::connect(cancel_, &QPushButton::clicked, this, [this] {
        finish({TemporarySecretSheetOutcome::Kind::cancelled, {}});
    });
    QObject::connect(confirm_, &QPushButton::clicked, this, [this] { confirm(); });
    // Comes last because it writes to the lifecycle label and the confirm button, which must exist
    // by then.
    refresh();
}

TemporarySecretRow* TemporarySecretSheet::row(const std::string& envName) const {
    const auto found = rows_.find(envName);
    return found == rows_.end() ? nullptr : found->second;
}

void TemporarySecretSheet::refresh() {
    // All rows are refreshed even if one changed, since an environment name added on one row
    // becomes a choice on the others.
    for (const auto& [name, row] : rows_) {
        row->refresh();
    }
    lifecycle_->setText(sheetText(
        TemporarySecretSheetView::lifecycleText(model_.request(), model_.existingSelectionCount())));
    confirm_->setText(sheetText(TemporarySecretSheetView::confirmTitle(model_)));
    confirm_->setEnabled(model_.canSubmit());
}

// Test hook: tests see which row holds the focus.
std::optional<std::string> TemporarySecretSheet::focusedRow() const {
    const QWidget* focused = QApplication::focusWidget();
    for (const auto& [name, row] : rows_) {
        for (const auto& key :
             {name, TemporarySecretSheetView::usernameKey(name), TemporarySecretSheetView::searchKey(name)}) {
            // field returns null for a key the row has no widget for. Without the null check, a
            // window with no focus at all would match such a key.
            if (focused != nullptr && row->field(key) == focused) {
                return key;
            }
        }
    }
    return std::nullopt;
}

void TemporarySecretSheet::setFocusedRow(const std::optional<std::string>& key) {
    // No key means there is no field to go to, and the focus stays put.
    if (!key) {
        return;
    }
    for (const auto& [name, row] : rows_) {
        if (auto* field = row->field(*key)) {
            field->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

void TemporarySecretSheet::confirm() {
    // The choices are taken before finish clears the typed text. Return in a field gets here even
    // while the button is disabled; an incomplete sheet then yields no choices and stays open.
    if (auto choices = model_.makeChoices()) {
        finish({TemporarySecretSheetOutcome::Kind::chosen, std::move(*choices)});
    }
}

void TemporarySecretSheet::keyPressEvent(QKeyEvent* event) {
    // Escape is Cancel wherever the keyboard is, once the field that has it
    // let the key go.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Going through the button keeps Escape and a click on Cancel on one path.
        cancel_->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TemporarySecretSheet::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The first field that still needs the person has the keyboard.
    QTimer::singleShot(0, this, [this] {
        // Runs in the event loop turn after showing, when the fields can take the focus. With the
        // sheet as context object, the call is dropped if the sheet is deleted before then.
        setFocusedRow(TemporarySecretSheetView::focusTarget(model_, model_.nextIncompleteRow(std::nullopt)));
    });
}

// Empties the fields and then the model. Signals are blocked because each clear would otherwise
// store an empty value and refresh the sheet in between. Calling it again is harmless, which
// matters because both the sheet and the presenter do so when the sheet ends itself.
void TemporarySecretSheet::forgetTypedText() {
    for (const auto& [name, row] : rows_) {
        const QSignalBlocker quiet(row->value());
        row->value()->clear();
        if (row->username() != nullptr) {
            const QSignalBlocker quietName(row->username());
            row->username()->clear();
        }
    }
    model_.clearTypedText();
}

void TemporarySecretSheet::finish(TemporarySecretSheetOutcome outcome) {
    // Taking the callback out lets the sheet report one outcome; a second click or key press finds
    // nothing to call.
    auto done = std::exchange(onFinish_, nullptr);
    // The outcome already owns its choices, so clearing the fields and the model does not touch
    // them.
    forgetTypedText();
    if (done) {
        done(std::move(outcome));
    }
}

// Tearing down an open panel reports no outcome. The close callback is cut first because it points
// back to this object, and deleting the window takes the sheet and the timer along as its
// children.
TemporarySecretPanelPresenter::~TemporarySecretPanelPresenter() {
    done_ = nullptr;
    if (panel_ != nullptr) {
        static_cast<TemporarySecretKeyPanel*>(panel_)->forget();
        delete panel_;
    }
}

// The height grows by 76 for each row after the first, up to 740 and never beyond the available
// height. Three rows at the base of 540 give 692; four at the large size would give 848 and are
// held at 740. With 600 available both end at 600, and the scroll area takes up the difference.
int TemporarySecretPanelPresenter::panelHeight(std::size_t rowCount, int availableHeight,
                                               AppInterfaceTextSize::Size textSize) {
    using Size = AppInterfaceTextSize::Size;
    const int base = textSize == Size::large ? 620 : textSize == Size::medium ? 580 : 540;
    // Zero rows count like one. The cast comes before the subtraction so that the result is worked
    // out in signed numbers.
    const int rows = rowCount == 0 ? 0 : static_cast<int>(rowCount) - 1;
    return std::min(availableHeight, std::min(740, rows * 76 + base));
}

// Builds and shows the window without waiting; the answer arrives later through done. One call of
// finish ends the presentation, whichever of the sheet, the close button, the timer or cancel
// comes first.
void TemporarySecretPanelPresenter::present(const TemporarySecretPromptRequest& request,
                                            std::function<void(TemporarySecretSheetOutcome)> done) {
    done_ = std::move(done);
    // What the sheet shows, as the approval panels log theirs: names and
    // the purpose only, never a value.
    std::string shown = "Temporary secret sheet: " + request.agentName + " asks for " +
                        request.secretsLabel() + "; Purpose: " + request.purpose + "; Rows:";
    for (const auto& row : request.rows) {
        // Comparing addresses finds the last row, so the list reads "Rows: A, B" without a
        // trailing comma.
        shown += " " + rowLabel(row) + (&row == &request.rows.back() ? "" : ",");
    }
    static const platform::Log log("Approvals");
    log.notice(shown);
    auto* panel = new TemporarySecretKeyPanel([this] {
        finish({TemporarySecretSheetOutcome::Kind::cancelled, {}});
    });
    panel_ = panel;
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    sheet_ = new TemporarySecretSheet(
        request, [this](TemporarySecretSheetOutcome outcome) { finish(std::move(outcome)); }, panel);
    layout->addWidget(sheet_);
    const auto* screen = QGuiApplication::primaryScreen();
    // The fallback of 852 lies above the cap of 740 in panelHeight, so without a screen the height
    // is not limited any further.
    const int available = screen != nullptr ? screen->availableGeometry().height() - 48 : 852;
    panel->resize(560, panelHeight(request.rows.size(), available, textSize_));
    // The timer is a child of the panel and goes with it, so it cannot fire into a panel that has
    // been deleted.
    timeout_ = new QTimer(panel);
    timeout_->setSingleShot(true);
    QObject::connect(timeout_, &QTimer::timeout, panel, [this] {
        finish({TemporarySecretSheetOutcome::Kind::timedOut, {}});
    });
    // The timeout is given in seconds and may have a fraction: 2.5 becomes 2500 milliseconds.
    // Anything below a millisecond is cut off.
    timeout_->start(std::chrono::milliseconds(static_cast<long long>(request.timeout * 1000)));
    if (screen != nullptr) {
        panel->move(screen->availableGeometry().center() - panel->rect().center());
    }
    panel->show();
    panel->raise();
    panel->activateWindow();
}

// Has no effect once an outcome was delivered, because finish then finds no callback.
void TemporarySecretPanelPresenter::cancel() {
    finish({TemporarySecretSheetOutcome::Kind::cancelled, {}});
}

// Ends the presentation once. Timer, fields and window are dealt with before the callback runs, so
// the callback finds a presenter that holds no panel.
void TemporarySecretPanelPresenter::finish(TemporarySecretSheetOutcome outcome) {
    auto done = std::exchange(done_, nullptr);
    if (!done) {
        return;
    }
    if (timeout_ != nullptr) {
        timeout_->stop();
    }
    if (sheet_ != nullptr) {
        // Closed, timed out or cancelled from afar: the sheet did not end
        // itself, and its fields live on until the panel is deleted.
        sheet_->forgetTypedText();
    }
    if (panel_ != nullptr) {
        // Clearing panel_ hands the window over to the deferred deletion; the destructor would
        // otherwise delete it a second time.
        auto* panel = static_cast<TemporarySecretKeyPanel*>(std::exchange(panel_, nullptr));
        panel->forget();
        panel->hide();
        // Deleted once the event that ended the sheet is done with it.
        panel->deleteLater();
        // Both objects belong to the panel and vanish with it, so the pointers must not be used
        // from here on.
        sheet_ = nullptr;
        timeout_ = nullptr;
    }
    done(std::move(outcome));
}

QtTemporarySecretPrompter::QtTemporarySecretPrompter(platform::MainExecutor& executor,
                                                     BiometricAuthenticating& authentication,
                                                     platform::UserDefaults* settings)
    : executor_(executor), authentication_(authentication), settings_(settings) {}

// Blocks the calling thread until there is a result, while panel and authentication run on the
// main thread. It must therefore not be called on the main thread: the loop would keep the posted
// work from ever running.
TemporarySecretPromptResult
QtTemporarySecretPrompter::promptTemporarySecret(const TemporarySecretPromptRequest& request,
                                                 const std::function<bool()>& abandoned) {
    using Result = TemporarySecretPromptResult;
    // Shared by the waiting thread and the work posted to the main thread, and kept alive by
    // whichever needs it longest. The mutex guards the result; the presenter is touched in posted
    // work alone and needs no lock.
    struct State {
        std::mutex mutex;
        std::optional<Result> result;
        std::unique_ptr<TemporarySecretPanelPresenter> presenter;
        platform::Uuid promptID = platform::Uuid::random();
        void set(Result value) {
            const std::lock_guard guard(mutex);
            // The first result stands. When a request is abandoned, cancelling the panel and the
            // code after it may both settle, and the later call changes nothing.
            if (!result) {
                result = std::move(value);
            }
        }
        bool finished() {
            const std::lock_guard guard(mutex);
            return result.has_value();
        }
    };
    auto state = std::make_shared<State>();
    // On the main thread: the prompt leaves the active ones as its result
    // is known.
    auto settle = [this, state](Result result) {
        // Erased before the result is published, so a caller that sees the result will not find
        // the prompt still listed as active.
        activePrompts_.erase(state->promptID);
        state->set(std::move(result));
    };
    executor_.post([this, state, request, settle] {
        activePrompts_.insert(state->promptID);
        // Without settings the panel is sized for the small text size.
        state->presenter = std::make_unique<TemporarySecretPanelPresenter>(
            settings_ != nullptr ? AppInterfaceTextSize::current(*settings_)
                                 : AppInterfaceTextSize::Size::small);
        state->presenter->present(request, [this, state, request,
                                            settle](TemporarySecretSheetOutcome outcome) {
            using Kind = TemporarySecretSheetOutcome::Kind;
            if (outcome.kind == Kind::timedOut) {
                settle({Result::TimedOut{}});
                return;
            }
            // A confirmed sheet is not enough by itself. If authentication is not possible the
            // request ends as cancelled and the entered choices are dropped.
            if (outcome.kind == Kind::cancelled || !authentication_.canAuthenticate()) {
                settle({Result::Cancelled{}});
                return;
            }
            // Choices answered from the vault are counted because the reason shown during
            // authentication words that case differently.
            const auto existing = static_cast<std::size_t>(
                std::count_if(outcome.choices.begin(), outcome.choices.end(), [](const auto& each) {
                    return std::holds_alternative<TemporarySecretChoice::Existing>(each.second.value);
                }));
            // Held by pointer so that copies of the callback share one map instead of duplicating
            // typed values. The values are moved into the result on confirmation; after a refusal
            // they go away with the callback.
            auto choices =
                std::make_shared<std::map<std::string, TemporarySecretChoice>>(std::move(outcome.choices));
            authentication_.authenticate(temporarySecretApprovalReason(request, existing), state->promptID,
                                         [settle, choices](bool confirmed) {
                                             if (confirmed) {
                                                 settle({Result::Chosen{std::move(*choices), "biometric"}});
                                             } else {
                                                 settle({Result::Cancelled{}});
                                             }
                                         });
        });
    });
    // The cancellation is posted once, however many rounds pass before the main thread gets to it.
    bool cancelling = false;
    // Looks for a result every 20 milliseconds. abandoned may be empty and is called on this
    // waiting thread; even after it returns true, the loop goes on until the main thread has
    // settled.
    while (!state->finished()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!cancelling && abandoned && abandoned()) {
            cancelling = true;
            executor_.post([this, state, settle] {
                // The request may be waiting in the authentication or still in the sheet, so both
                // are cancelled; the one not in progress has nothing to end. Settling afterwards
                // frees the waiting thread even if neither of them reported back.
                authentication_.cancel(state->promptID);
                if (state->presenter) {
                    state->presenter->cancel();
                }
                settle({Result::Cancelled{}});
            });
        }
    }
    // The presenter owns widgets, so it has to be destroyed on the main thread and not here. The
    // posted closure keeps the state alive until that has happened.
    executor_.post([state] { state->presenter.reset(); });
    const std::lock_guard guard(state->mutex);
    // The optional stays engaged after the move, so a late call of set is still ignored.
    return std::move(*state->result);
}

} // namespace quorvel
