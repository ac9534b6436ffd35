/*
 * Draws the vault sync review and passes what the user does to a model that holds the state. The
 * constructor builds the fixed parts once and then calls render(), which reads the model's
 * content, updates those parts and, during a review, has the rows built anew. Row controls report
 * to the model under their row's id. When the model signals a change, another render() is queued,
 * so data runs from control to model and back to new widgets. A row widget lasts until the next
 * rebuild, and what must outlive it has to be in the model.
 */
#include "KeysteadUI/WorkspaceCenter/Widgets/WorkspaceSyncSheet.hpp"

#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"

#include "Platform/Text/Text.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace quorvel {

namespace {

// The length is passed along with the pointer, so the view needs no terminating zero. The bytes
// are read as UTF-8, which matches the toStdString() used when a field's text goes to the model.
QString syncText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

QLineEdit* syncSecureField(const QString& placeholder, QWidget* parent) {
    auto* field = new KitSecureField(parent);
    field->setPlaceholderText(placeholder);
    field->setMinimumWidth(240);
    field->setMaximumWidth(360);
    return field;
}

// The text's lines, each its own string.
std::vector<std::string> linesOf(const std::string& text) {
    // Each piece is copied into its own string, so the result does not depend on how long the
    // argument lives. That matters for the loading text, which is passed as a temporary.
    std::vector<std::string> lines;
    for (const auto line : platform::text::components(text, '\n')) {
        lines.emplace_back(line);
    }
    return lines;
}

} // namespace

// The two true flags make the body scroll and put the header inside it, so title and rows scroll
// together while the footer stays put. Widgets are added to body() in the order they appear on the
// sheet.
WorkspaceSyncSheet::WorkspaceSyncSheet(Host host, QWidget* parent)
    : WorkspaceWizardFrame(true, parent, true), model_(std::move(host)) {
    setFixedWidth(760);
    auto* layout = body();
    // The loading notice: its title over what is being compared.
    loading_ = new QWidget(this);
    auto* notice = new QVBoxLayout(loading_);
    notice->setContentsMargins(0, 0, 0, 0);
    notice->setSpacing(space::sm);
    const auto loadingLines = linesOf(std::string(WorkspaceSyncSheetModel::loadingText));
    auto* loadingTitle = plainLabel(loading_, Typography::bodyMedium, ColorToken::textPrimary);
    // front() and back() are used without a check, so the loading text must have at least one
    // line. With two lines they are the title and the note; with one line both labels would show
    // it.
    loadingTitle->setText(plainText(loadingLines.front()));
    notice->addWidget(loadingTitle);
    auto* loadingNote = plainLabel(loading_, Typography::caption, ColorToken::textSecondary);
    loadingNote->setText(plainText(loadingLines.back()));
    notice->addWidget(loadingNote);
    layout->addWidget(loading_);
    // "Source of truth" heads what the review compares; its last line, a
    // pointer elsewhere, carries the info symbol.
    explanationBox_ = new QWidget(this);
    auto* explained = new QVBoxLayout(explanationBox_);
    explained->setContentsMargins(0, 0, 0, 0);
    explained->setSpacing(space::sm);
    sourceTitle_ = plainLabel(explanationBox_, Typography::bodyMedium, ColorToken::textPrimary, false);
    sourceTitle_->setObjectName(QStringLiteral("syncSourceTitle"));
    explained->addWidget(sourceTitle_);
    // Each line its own caption, 8 apart, as the block spaces its lines.
    for (auto** line : {&explanation_, &explanationFolder_, &explanationRows_}) {
        *line = plainLabel(explanationBox_, Typography::caption, ColorToken::textSecondary);
        (*line)->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // The list's order is the order on the sheet. render() fills the same three labels in that
        // order, so a change here has to be made there too.
        explained->addWidget(*line);
    }
    explanationInfo_ = nullptr;
    // infoLine() stores the new label through this pointer, so the member is set before render()
    // writes to it.
    explained->addWidget(infoLine(explanationBox_, &explanationInfo_));
    layout->addWidget(explanationBox_);

    toolbar_ = new QWidget(this);
    auto* bar = new QHBoxLayout(toolbar_);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(space::sm);
    auto* reviewTitle = plainLabel(toolbar_, Typography::bodyMedium, ColorToken::textPrimary, false);
    reviewTitle->setText(QStringLiteral("Vault sync review"));
    bar->addWidget(reviewTitle);
    bar->addStretch(1);
    select_ = new KitMenuPicker(toolbar_);
    select_->setText(QStringLiteral("Select"));
    select_->setAccessibleName(QStringLiteral("Select workspace sync rows"));
    // The menu starts empty and render() clears and refills this same object, so it must be set
    // before the first render. The picker is made its parent because setMenu() does not take
    // ownership.
    select_->setMenu(new QMenu(select_));
    bulk_ = new KitMenuPicker(toolbar_);
    bulk_->setText(QStringLiteral("Set selected action"));
    bulk_->setMenu(new QMenu(bulk_));
    for (auto* menu : {select_, bulk_}) {
        KitTheme::current().applyFont(*menu, Typography::caption);
        bar->addWidget(menu);
    }
    layout->addWidget(toolbar_);
    validation_ = new QWidget(this);
    auto* validationRow = new QHBoxLayout(validation_);
    validationRow->setContentsMargins(0, 0, 0, 0);
    validationRow->setSpacing(space::sm);
    validationSymbol_ = new QLabel(validation_);
    validationSymbol_->setObjectName(QStringLiteral("syncValidationSymbol"));
    validationRow->addWidget(validationSymbol_, 0, Qt::AlignTop);
    validationText_ = plainLabel(validation_, Typography::caption, ColorToken::textSecondary);
    validationRow->addWidget(validationText_, 1);
    layout->addWidget(validation_);
    // This layout holds the place between the validation line and the messages. The widget inside
    // it is swapped at each rebuild while the layout stays, so new rows land in the same spot.
    groupsLayout_ = new QVBoxLayout();
    groupsLayout_->setSpacing(space::lg);
    layout->addLayout(groupsLayout_);
    // The base class creates the message area but gives it no place, so it is put here, below the
    // rows. It takes up no room until showFrame() has a message, an error or output to show.
    layout->addWidget(messageArea());
    layout->addStretch(1);

    setSecondarySymbol("arrow.clockwise");
    setPrimarySymbol("checkmark.circle");
    // The base class looks at these callbacks when a button is pressed or the sheet is asked to
    // close, so setting them after its constructor has run is early enough.
    onSecondary = [this] { model_.refreshReview(); };
    onPrimary = [this] { model_.apply(); };
    mayClose = [this] { return model_.canClose(); };
    // Drawn after the signal that asked for it has returned: the control
    // that sent it is among those drawn again.
    model_.onChange = [this] {
        // With the sheet as context, a queued call is dropped if the sheet is destroyed first.
        // Each change queues its own render, and each reads the content as it is when it runs.
        QMetaObject::invokeMethod(
            this, [this] { render(); }, Qt::QueuedConnection);
    };
    // The first drawing is direct, so the sheet has its texts before it is shown. It has to come
    // last, since render() touches the widgets created above.
    render();
}

QToolButton* WorkspaceSyncSheet::selectMenu() const noexcept {
    return select_;
}

QToolButton* WorkspaceSyncSheet::bulkMenu() const noexcept {
    return bulk_;
}

// Returns null for an id that has no row in the latest rebuild, and also once the widget is gone,
// because the map holds QPointers. The next rebuild replaces the check box, so look it up again
// after a change instead of keeping the pointer.
QCheckBox* WorkspaceSyncSheet::rowCheck(const std::string& id) const {
    const auto found = rowControls_.find(id);
    return found == rowControls_.end() ? nullptr : found->second.first.data();
}

// Test hook: tests press a row's action.
QComboBox* WorkspaceSyncSheet::rowAction(const std::string& id) const {
    const auto found = rowControls_.find(id);
    return found == rowControls_.end() ? nullptr : found->second.second.data();
}

// Builds the symbol and an empty caption beside it, and hands the caption back through `label` for
// the caller to fill. Both belong to the returned line, which belongs to `parent`.
QWidget* WorkspaceSyncSheet::infoLine(QWidget* parent, QLabel** label) {
    auto* line = new QWidget(parent);
    auto* across = new QHBoxLayout(line);
    across->setContentsMargins(0, 0, 0, 0);
    across->setSpacing(space::sm);
    auto* symbol = new QLabel(line);
    symbol->setObjectName(QStringLiteral("syncInfoSymbol"));
    symbol->setPixmap(
        symbols::pixmap("info.circle", KitTheme::current().color(ColorToken::textSecondary), 14));
    across->addWidget(symbol, 0, Qt::AlignTop);
    *label = plainLabel(line, Typography::caption, ColorToken::textSecondary);
    across->addWidget(*label, 1);
    return line;
}

// Builds one row's widgets and registers its check box and picker in rowControls_. The row is a
// reference into content that is gone once render() returns, so the handlers copy the id instead
// of capturing the row.
QWidget* WorkspaceSyncSheet::rowView(const WorkspaceSyncSheetModel::Row& row, QWidget* parent) {
    // A line of the group, on the sheet's own surface.
    auto* card = new QWidget(parent);
    card->setObjectName(QStringLiteral("syncRow"));
    auto* stack = new QVBoxLayout(card);
    stack->setContentsMargins(0, space::xs, 0, space::xs);
    stack->setSpacing(space::xs);
    auto* across = new QHBoxLayout();
    across->setSpacing(space::md);
    stack->addLayout(across);
    auto* check = new KitCheckBox(QString(), card);
    check->setAccessibleName(plainText(row.name));
    // The state is set before toggled is connected. In the other order, drawing a selected row
    // would report a selection to the model that the user never made.
    check->setChecked(row.selected);
    check->setEnabled(row.editable);
    connect(check, &QCheckBox::toggled, this,
            [this, id = row.id](bool on) { model_.setRowSelected(id, on); });
    across->addWidget(check, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(space::xs);
    // The variable reads as code beside its item; the folder under them.
    auto* first = new QHBoxLayout();
    first->setSpacing(space::sm);
    auto* name = plainLabel(card, Typography::monoCaption, ColorToken::textPrimary, false);
    name->setObjectName(QStringLiteral("syncRowName"));
    name->setText(plainText(row.name));
    first->addWidget(name, 0, Qt::AlignBaseline);
    auto* item = plainLabel(card, Typography::caption, ColorToken::textSecondary);
    item->setObjectName(QStringLiteral("syncRowItem"));
    item->setText(plainText(row.item));
    first->addWidget(item, 1, Qt::AlignBaseline);
    texts->addLayout(first);
    auto* place = plainLabel(card, Typography::caption, ColorToken::textSecondary);
    place->setObjectName(QStringLiteral("syncRowPlace"));
    place->setTextInteractionFlags(Qt::TextSelectableByMouse);
    place->setText(plainText(row.place));
    texts->addWidget(place);
    // References read as code: the small monospaced font, two lines at most.
    for (const auto& reference : row.references) {
        auto* line = plainLabel(card, Typography::monoCaption, ColorToken::textSecondary);
        line->setObjectName(QStringLiteral("syncReference"));
        line->setText(plainText(reference));
        limitToLines(*line, 2);
        texts->addWidget(line);
    }
    across->addLayout(texts, 1);
    // The editor sits under the row, clear of the check box and the
    // picker, where its wrapped lines have the row's whole width.
    auto* editor = new QVBoxLayout();
    editor->setContentsMargins(space::xxl, 0, 0, 0);
    editor->setSpacing(space::xs);
    if (row.editor == WorkspaceSyncSheetModel::Row::Editor::secretValue) {
        auto* field = syncSecureField(QStringLiteral("Secret value"), card);
        // A rebuild creates a new, empty field, so the text typed so far is put back from the
        // model. The pointer is null when the model has no typed value for this row.
        if (const auto* typed = model_.typedSecret(row.id)) {
            field->setText(syncText(typed->view()));
        }
        // textEdited is sent for the user's edits and not for setText(), so refilling the field
        // above does not send the value back to the model.
        connect(field, &QLineEdit::textEdited, this, [this, id = row.id](const QString& value) {
            model_.setSecretValue(id, platform::SecretBytes(value.toStdString()));
        });
        auto* fieldRow = new QHBoxLayout();
        fieldRow->addWidget(field);
        fieldRow->addStretch(1);
        editor->addLayout(fieldRow);
    } else if (row.editor == WorkspaceSyncSheetModel::Row::Editor::bundle) {
        auto* chooser = new QHBoxLayout();
        chooser->setSpacing(space::sm);
        auto* choose = new KitButton(QStringLiteral("Choose encrypted bundle"), "lock.doc",
                                     KitButtonStyle::secondary, card);
        // Neither the bundle nor its password is passed with a row id, unlike a secret value. They
        // are held once for the whole sheet, so every row with this editor shows the same
        // password.
        connect(choose, &QPushButton::clicked, this, [this] { model_.chooseBundle(); });
        chooser->addWidget(choose);
        if (!row.bundleName.empty()) {
            auto* name = plainLabel(card, Typography::caption, ColorToken::textPrimary, false);
            name->setText(plainText(row.bundleName));
            chooser->addWidget(name);
        }
        chooser->addStretch(1);
        editor->addLayout(chooser);
        auto* password = syncSecureField(QStringLiteral("Bundle password"), card);
        password->setText(syncText(model_.bundlePassword().view()));
        connect(password, &QLineEdit::textEdited, this, [this](const QString& value) {
            model_.setBundlePassword(platform::SecretBytes(value.toStdString()));
        });
        auto* passwordRow = new QHBoxLayout();
        passwordRow->addWidget(password);
        passwordRow->addStretch(1);
        editor->addLayout(passwordRow);
    }
    // The note does not depend on the kind of editor, so a row without a field or a bundle chooser
    // can still show one.
    if (row.editorNote) {
        auto* note = plainLabel(card, Typography::caption, ColorToken::textSecondary);
        note->setText(plainText(*row.editorNote));
        editor->addWidget(note);
    }
    auto* picker = new KitPicker(card);
    picker->setAccessibleName(QStringLiteral("Action"));
    picker->setFixedWidth(210);
    for (const auto& action : row.actions) {
        // The action travels as the item's data, so the handler below reads it from the chosen
        // item and need not derive it from the position in the list.
        picker->addItem(plainText(action.title), static_cast<int>(action.action));
        if (!action.enabled) {
            // A combo box has no call to disable one entry, so it is done on the item of its
            // standard model. The entry just added is the last: after the third, count() is 3 and
            // its item is number 2.
            if (auto* items = qobject_cast<QStandardItemModel*>(picker->model())) {
                items->item(picker->count() - 1)->setEnabled(false);
            }
        }
    }
    picker->setCurrentIndex(static_cast<int>(row.chosenAction));
    picker->setEnabled(row.editable);
    // activated is sent when the user picks an entry and not by setCurrentIndex(), so showing the
    // current action does not set it again.
    connect(picker, &QComboBox::activated, this, [this, picker, id = row.id](int index) {
        model_.setRowAction(id, static_cast<WorkspaceSyncAction>(picker->itemData(index).toInt()));
    });
    across->addWidget(picker, 0, Qt::AlignTop);
    stack->addLayout(editor);
    // rebuildRows() has emptied the map before the rows are built. Ids have to be unique within
    // the content: a second row with the same id would replace the first one's entry.
    rowControls_[row.id] = {check, picker};
    return card;
}

void WorkspaceSyncSheet::rebuildRows(const WorkspaceSyncSheetModel::Content& content) {
    // Cleared first because the old widgets live on until the event loop deletes them. Until then
    // their QPointers would still lead to controls that are no longer on the sheet.
    rowControls_.clear();
    if (groups_) {
        groupsLayout_->removeWidget(groups_);
        // deleteLater() takes effect only back in the event loop, so the old rows are hidden at
        // once and do not show together with the new ones.
        groups_->hide();
        groups_->deleteLater();
    }
    groups_ = new QWidget(groupsLayout_->parentWidget());
    auto* column = new QVBoxLayout(groups_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(space::md);
    groupsLayout_->addWidget(groups_);
    // The first line of the text becomes a caption and the second, if there is one, goes after an
    // info symbol. Further lines are not shown, and no groups are drawn in this case.
    if (!content.noRows.empty()) {
        const auto lines = linesOf(content.noRows);
        auto* empty = plainLabel(groups_, Typography::caption, ColorToken::textSecondary);
        empty->setText(lines.empty() ? QString() : plainText(lines.front()));
        column->addWidget(empty);
        if (lines.size() > 1) {
            QLabel* how = nullptr;
            column->addWidget(infoLine(groups_, &how));
            how->setText(plainText(lines[1]));
        }
        return;
    }
    for (const auto& group : content.groups) {
        auto* titled = new QHBoxLayout();
        titled->setSpacing(space::sm);
        auto* symbol = new QLabel(groups_);
        symbol->setPixmap(symbols::pixmap(group.systemImage, KitTheme::current().color(group.tint), 16));
        symbol->setAlignment(Qt::AlignTop);
        titled->addWidget(symbol, 0, Qt::AlignTop);
        auto* heading = plainLabel(groups_, Typography::caption, group.tint);
        heading->setObjectName(QStringLiteral("syncGroupTitle"));
        heading->setText(plainText(group.title));
        titled->addWidget(heading, 1);
        column->addLayout(titled);
        if (group.explanation) {
            auto* explanation = plainLabel(groups_, Typography::caption, ColorToken::textSecondary);
            explanation->setObjectName(QStringLiteral("syncGroupExplanation"));
            explanation->setText(plainText(*group.explanation));
            column->addWidget(explanation);
        }
        for (const auto& row : group.rows) {
            column->addWidget(rowView(row, groups_));
        }
    }
    // Once the new rows have their width, their wrapped labels measure
    // their lines again: a label measured before it was shown is one line.
    QMetaObject::invokeMethod(
        this,
        [groups = QPointer<QWidget>(groups_)] {
            // Another rebuild may have replaced these rows before the queued call runs. The
            // QPointer is null once they are deleted, and then there is nothing to measure.
            if (!groups) {
                return;
            }
            for (auto* label : groups->findChildren<QLabel*>()) {
                label->updateGeometry();
            }
            // The scroll area sizes its content without asking the wrapped
            // lines how tall they are at its width: the content says so.
            if (QWidget* content = groups->parentWidget(); content && content->layout()) {
                QLayout* layout = content->layout();
                // Drops the layout's cached sizes, so the height asked for next is worked out from
                // the labels as they now wrap.
                layout->invalidate();
                // The scroll area fits its content to the viewport but not below this minimum. If
                // the rows need 900 pixels at the current width and the viewport has 600, the
                // content stays 900 high and the remaining 300 can be scrolled to.
                content->setMinimumHeight(layout->hasHeightForWidth()
                                              ? layout->heightForWidth(content->width())
                                              : layout->minimumSize().height());
            }
        },
        Qt::QueuedConnection);
}

void WorkspaceSyncSheet::render() {
    const auto content = model_.content();
    // Without content nothing is touched, and the sheet keeps what it showed last.
    if (!content) {
        return;
    }
    showFrame(content->frame);
    loading_->setVisible(content->loading);
    if (!content->reviewing) {
        // The rows' height, kept for them, goes with them: the notice or
        // the error stands at the top of a sheet that no longer scrolls.
        if (auto* body = scrollArea() != nullptr ? scrollArea()->widget() : nullptr) {
            body->setMinimumHeight(0);
        }
    }
    explanationBox_->setVisible(content->reviewing);
    toolbar_->setVisible(content->reviewing);
    // This line depends on its text alone and not on the review, so it can also stand while the
    // rows are hidden.
    validation_->setVisible(!content->validation.empty());
    validationText_->setText(plainText(content->validation));
    const auto tone = content->validationIsWarning ? ColorToken::warning : ColorToken::textSecondary;
    QPalette palette = validationText_->palette();
    palette.setColor(QPalette::WindowText, KitTheme::current().color(tone));
    validationText_->setPalette(palette);
    validationSymbol_->setPixmap(
        symbols::pixmap(content->validationIsWarning ? "exclamationmark.triangle.fill" : "info.circle",
                        KitTheme::current().color(tone), 14));
    // The rows exist only after the first rebuild, so the pointer is null while the sheet is first
    // loading. Outside a review the old rows are kept but hidden.
    if (groups_) {
        groups_->setVisible(content->reviewing);
    }
    if (content->reviewing) {
        const auto lines = linesOf(content->explanation);
        sourceTitle_->setText(lines.empty() ? QString() : plainText(lines.front()));
        // Between the heading and the pointer: what the vault holds, the
        // folder, the count of rows.
        const std::vector<QLabel*> middle{explanation_, explanationFolder_, explanationRows_};
        for (std::size_t index = 0; index < middle.size(); ++index) {
            const std::size_t line = index + 1;
            const bool shown = line + 1 < lines.size();
            middle[index]->setText(shown ? plainText(lines[line]) : QString());
            middle[index]->setVisible(shown);
        }
        explanationInfo_->setText(lines.size() > 1 ? plainText(lines.back()) : QString());
        // The menus are emptied and refilled in place, so the pickers keep their menu objects
        // while the entries follow the model's present state.
        select_->menu()->clear();
        populateMenu(*select_->menu(), model_.selectMenu());
        select_->setEnabled(content->selectEnabled);
        bulk_->menu()->clear();
        populateMenu(*bulk_->menu(), model_.bulkMenu());
        bulk_->setText(plainText(content->bulkTitle));
        bulk_->setEnabled(content->bulkEnabled);
        rebuildRows(*content);
    }
}

} // namespace quorvel
