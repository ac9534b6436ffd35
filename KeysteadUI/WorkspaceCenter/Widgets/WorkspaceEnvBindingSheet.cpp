/*
 * Draws the sheet in which secret bindings are chosen, named and tied to environments, while
 * model_ rather than the widgets holds the edits. The constructor builds the lasting parts once:
 * the badge, the filters, the search field, the notes and an empty slot for the rows. An edit
 * travels from a control's signal into the model, whose onChange asks either for a full render(),
 * which throws the rows away and builds them again, or for renderFooter() alone. While render()
 * writes values into the controls, rendering_ is set so that the signals this raises are not taken
 * for edits.
 */
#include "KeysteadUI/WorkspaceCenter/Widgets/WorkspaceEnvBindingSheet.hpp"

#include "KeysteadUI/Kit/Widgets/KitControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

namespace quorvel {

namespace {

// Notes keep the default and wrap; the two short headings, "Active environment" and "Environment
// association", pass false to stay on one line.
QLabel* bindingCaption(QWidget* parent, const std::string& text, bool warning = false, bool wraps = true) {
    auto* label = WorkspaceWizardFrame::plainLabel(
        parent, Typography::caption, warning ? ColorToken::warning : ColorToken::textSecondary, wraps);
    label->setText(plainText(text));
    return label;
}

} // namespace

// All widgets are made before model_.onChange is set and before the first render(), because both
// paths use them. Several of the pointers have no value until this body assigns them.
WorkspaceEnvBindingSheet::WorkspaceEnvBindingSheet(Host host, QWidget* parent)
    : WorkspaceWizardFrame(true, parent), model_(std::move(host)) {
    setFixedWidth(760);
    auto* active = new QWidget(this);
    active->setToolTip(
        QStringLiteral("Bindings tagged for a different environment appear as Inactive until you switch."));
    auto* activeColumn = new QVBoxLayout(active);
    activeColumn->setContentsMargins(0, 0, 0, 0);
    activeColumn->setSpacing(space::xs);
    auto* activeTitle = bindingCaption(active, "Active environment", false, false);
    activeTitle->setAlignment(Qt::AlignRight);
    activeBadge_ = plainLabel(active, Typography::bodySemibold, ColorToken::brand, false);
    activeBadge_->setAlignment(Qt::AlignRight);
    activeColumn->addWidget(activeTitle);
    activeColumn->addWidget(activeBadge_, 0, Qt::AlignRight);
    headerAccessory()->addWidget(active, 0, Qt::AlignTop);

    auto* layout = body();
    auto* filters = new QHBoxLayout();
    filters->setSpacing(space::sm);
    scope_ = new KitPicker(this);
    scope_->setAccessibleName(QStringLiteral("Folder scope"));
    // The items go in before the signal is connected: adding the first one to an empty combo box
    // moves its index from -1 to 0, which would reach the model as a choice. Row 0 is this
    // workspace and row 1 the other folders, the same mapping render() uses to set the index.
    scope_->addItem(QStringLiteral("This workspace"));
    scope_->addItem(QStringLiteral("Other folders"));
    connect(scope_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!rendering_) {
            model_.setOtherFolders(index == 1);
        }
    });
    folderMenu_ = new KitMenuPicker(this);
    folderMenu_->setAccessibleName(QStringLiteral("Filter by folder"));
    folderMenu_->setToolTip(QStringLiteral("Show items directly in the selected folder."));
    // A tool button does not take ownership of its menu, so the menu gets the button as its
    // parent. It lives as long as the button; render() only exchanges its entries.
    folderMenu_->setMenu(new QMenu(folderMenu_));
    itemKind_ = new KitPicker(this);
    itemKind_->setAccessibleName(QStringLiteral("Item type"));
    // A title's place in itemKindTitles is the index sent to setItemKind(), and render() selects
    // by content->itemKind in the same order: picking the third title sends 2. Passing the length
    // means the text needs no terminating zero.
    for (const auto kind : WorkspaceEnvBindingSheetModel::itemKindTitles) {
        itemKind_->addItem(QString::fromUtf8(kind.data(), static_cast<int>(kind.size())));
    }
    connect(itemKind_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // A combo box reports -1 when nothing is selected, and cast to std::size_t that would
        // become a huge index.
        if (!rendering_ && index >= 0) {
            model_.setItemKind(static_cast<std::size_t>(index));
        }
    });
    filters->addWidget(scope_);
    filters->addWidget(folderMenu_);
    filters->addWidget(itemKind_);
    filters->addStretch(1);
    layout->addLayout(filters);
    search_ = new SearchField("Search by name", this);
    search_->onTextChanged = [this](const std::string& typed) {
        if (!rendering_) {
            model_.setSearch(typed);
        }
    };
    layout->addWidget(search_);
    layout->addWidget(
        bindingCaption(this, "Default is used only without a named environment. All is used in Default "
                             "and every named environment."));
    // A fixed slot between the note above and the stretch below: renderRows() replaces the one
    // widget in it, and the stretch takes the spare height so that a short list stays at the top.
    rowsLayout_ = new QVBoxLayout();
    rowsLayout_->setSpacing(space::md);
    layout->addLayout(rowsLayout_);
    layout->addStretch(1);

    error_ = bindingCaption(this, "", true);
    retryNote_ = bindingCaption(this, "");
    footerNotes()->addWidget(error_);
    footerNotes()->addWidget(retryNote_);

    onPrimary = [this] { model_.apply(); };
    mayClose = [this] { return model_.canClose(); };
    // The flag says whether the rows need drawing again. When it is false only the footer is
    // updated, which leaves the row fields, with their focus and text selection, as they are.
    model_.onChange = [this](bool rows) {
        if (rows) {
            render();
        } else if (const auto content = model_.content()) {
            renderFooter(*content);
        }
    };
    render();
}

QLineEdit* WorkspaceEnvBindingSheet::searchField() const noexcept {
    return search_->lineEdit();
}

// Test hook: tests choose a scope.
QComboBox* WorkspaceEnvBindingSheet::scopePicker() const noexcept {
    return scope_;
}

// Test hook: tests tick a row.
QCheckBox* WorkspaceEnvBindingSheet::rowCheck(const platform::Uuid& id) const {
    // Finds only rows of the latest render; any other id gives null. find() is used because
    // operator[] would add an empty entry.
    const auto found = checks_.find(id);
    return found == checks_.end() ? nullptr : found->second.data();
}

QLineEdit* WorkspaceEnvBindingSheet::rowName(const platform::Uuid& id) const {
    // Null also for a drawn row whose name is a plain label, since only rows with namesVariable
    // are entered in names_.
    const auto found = names_.find(id);
    return found == names_.end() ? nullptr : found->second.data();
}

QToolButton* WorkspaceEnvBindingSheet::rowEnvironments(const platform::Uuid& id) const {
    // Null also for a drawn row that lists its environments as text instead of offering the menu.
    const auto found = environments_.find(id);
    return found == environments_.end() ? nullptr : found->second.data();
}

void WorkspaceEnvBindingSheet::render() {
    // A call that arrives while a render is under way is dropped, since it would replace the rows
    // the outer call is still filling.
    if (rendering_) {
        return;
    }
    const auto content = model_.content();
    // Without content the sheet keeps what it last showed.
    if (!content) {
        return;
    }
    // Set before any control is touched, because setCurrentIndex() emits currentIndexChanged when
    // the index really changes. It is cleared on the last line, so an early return added in
    // between would silence the filter handlers and block later renders.
    rendering_ = true;
    WorkspaceWizardFrameContent frame = content->frame;
    frame.subtitle = content->workspaceName;
    showFrame(frame);
    activeBadge_->setText(plainText(content->activeEnvironment));
    scope_->setCurrentIndex(content->otherFolders ? 1 : 0);
    itemKind_->setCurrentIndex(static_cast<int>(content->itemKind));
    search_->setText(content->search);
    for (QWidget* control : std::initializer_list<QWidget*>{scope_, folderMenu_, itemKind_, search_}) {
        control->setEnabled(content->filtersEnabled);
    }
    folderMenu_->setVisible(content->showsFolderMenu);
    if (content->showsFolderMenu) {
        folderMenu_->setText(plainText(content->folderMenuTitle));
        folderMenu_->setAccessibleDescription(plainText(content->folderMenuDescription));
        // The menu object stays the same, so the entries of the last render are taken out before
        // the current ones go in.
        folderMenu_->menu()->clear();
        populateMenu(*folderMenu_->menu(), model_.folderMenu());
    }
    renderRows(*content);
    renderFooter(*content);
    rendering_ = false;
}

void WorkspaceEnvBindingSheet::renderRows(const WorkspaceEnvBindingSheetModel::Content& content) {
    // Rows are drawn again after each edit; the name being typed keeps focus.
    std::optional<std::pair<platform::Uuid, int>> typing;
    // Looked up before the old rows are hidden, because a field loses focus when it is hidden.
    // With the cursor at 4 in one item's field, typing holds that item's id and 4, and the end of
    // this method applies both to the new field with that id.
    for (const auto& [id, field] : names_) {
        if (field && field->hasFocus()) {
            typing = std::pair(id, field->cursorPosition());
        }
    }
    if (rows_) {
        // This may run inside a signal from one of these rows, for example a tick that comes back
        // through onChange. Deleting at once would destroy the widget that is still emitting, so
        // deletion waits for the event loop, and hiding takes the old rows off screen until then.
        rows_->hide();
        rows_->deleteLater();
    }
    // These all refer to widgets of the old rows, so they are emptied before rowView() and
    // associationEditor() enter the new ones. showMore_ and newEnvironment_ stay null when their
    // part is not drawn.
    checks_.clear();
    names_.clear();
    environments_.clear();
    newEnvironment_ = nullptr;
    showMore_ = nullptr;
    rows_ = new QWidget(this);
    auto* layout = new QVBoxLayout(rows_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(space::sm);
    for (const auto& row : content.rows) {
        layout->addWidget(rowView(row, content.editsEnabled, rows_));
    }
    // An empty paging text means no pager at all. The stretches at both ends keep the text and
    // button centred.
    if (!content.paging.empty()) {
        auto* pager = new QHBoxLayout();
        pager->setSpacing(space::sm);
        pager->addStretch(1);
        pager->addWidget(bindingCaption(rows_, content.paging));
        pager->addSpacing(space::md);
        showMore_ = new KitButton(QStringLiteral("Show more"), KitButtonStyle::surface, rows_);
        showMore_->setFixedWidth(152);
        showMore_->setEnabled(content.editsEnabled);
        connect(showMore_, &QPushButton::clicked, this, [this] { model_.showMore(); });
        pager->addWidget(showMore_);
        pager->addStretch(1);
        layout->addLayout(pager);
    }
    for (const std::string& text : content.emptyLines) {
        layout->addWidget(bindingCaption(rows_, text));
    }
    if (content.showsClearFilters) {
        auto* clear = new KitButton(QStringLiteral("Clear filters"), KitButtonStyle::surface, rows_);
        clear->setEnabled(content.editsEnabled);
        connect(clear, &QPushButton::clicked, this, [this] { model_.clearFilters(); });
        layout->addWidget(clear, 0, Qt::AlignLeft);
    }
    // A disabled parent disables its children whatever their own setting, so a control in here
    // works only when rowsEnabled and its own flag both allow it.
    rows_->setEnabled(content.rowsEnabled);
    rowsLayout_->addWidget(rows_);
    if (typing) {
        // The row may have left the list or lost its editable name; then the lookup gives null and
        // focus is not restored.
        if (QLineEdit* field = rowName(typing->first)) {
            field->setFocus();
            field->setCursorPosition(typing->second);
        }
    }
}

QWidget* WorkspaceEnvBindingSheet::rowView(const WorkspaceEnvBindingSheetModel::Row& row, bool enabled,
                                           QWidget* parent) {
    // The handlers capture a copy of the id, because row refers to content that render() holds
    // only until it returns.
    const auto id = row.id;
    auto* card = new FormCard(std::nullopt, parent);
    auto* line = new QHBoxLayout();
    line->setSpacing(space::sm);
    card->cardLayout()->addLayout(line);
    auto* check = new KitCheckBox(QString(), card);
    check->setAccessibleName(plainText("Select " + row.itemName));
    // Set before the signal is connected, so drawing a selected row does not count as ticking it.
    // The tick box follows checkEnabled while the name field follows enabled, so either can be
    // locked without the other.
    check->setChecked(row.selected);
    check->setEnabled(row.checkEnabled);
    connect(check, &QCheckBox::toggled, this, [this, id](bool on) {
        if (!rendering_) {
            model_.setSelected(id, on);
        }
    });
    checks_[id] = check;
    line->addWidget(check, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(space::xs);
    if (row.namesVariable) {
        auto* name = new KitTextField(card);
        name->setPlaceholderText(QStringLiteral("Env name"));
        KitTheme::current().applyFont(*name, Typography::monoBody);
        name->setText(plainText(row.envName));
        name->setEnabled(enabled);
        // textEdited is emitted for typing but not for setText(), so this handler needs no
        // rendering_ check.
        connect(name, &QLineEdit::textEdited, this,
                [this, id](const QString& text) { model_.setEnvName(id, text.toStdString()); });
        names_[id] = name;
        texts->addWidget(name);
    } else {
        auto* name = plainLabel(card, Typography::monoBody, ColorToken::textPrimary);
        name->setText(plainText(row.envName));
        texts->addWidget(name);
    }
    auto* kind = plainLabel(card, Typography::caption, ColorToken::textPrimary);
    kind->setText(plainText(row.kindAndName));
    texts->addWidget(kind);
    texts->addWidget(bindingCaption(card, row.folder));
    if (row.editsEnvironments) {
        texts->addWidget(associationEditor(row, enabled, card));
    } else {
        texts->addWidget(bindingCaption(card, row.environments));
    }
    for (const auto& note : row.notes) {
        texts->addWidget(bindingCaption(card, note.text, note.warns));
    }
    line->addLayout(texts, 1);
    return card;
}

QWidget* WorkspaceEnvBindingSheet::associationEditor(const WorkspaceEnvBindingSheetModel::Row& row,
                                                     bool enabled, QWidget* parent) {
    const auto id = row.id;
    auto* editor = new QWidget(parent);
    auto* layout = new QVBoxLayout(editor);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(space::xs);
    auto* top = new QHBoxLayout();
    top->setSpacing(space::sm);
    top->addWidget(bindingCaption(editor, "Environment association", false, false));
    auto* button = new KitMenuPicker(editor);
    button->setAccessibleName(QStringLiteral("Environment association"));
    button->setText(plainText(row.associationTitle));
    button->setEnabled(enabled);
    // Filled for this item alone and owned by the button, so the menu goes when the row is
    // replaced.
    auto* menu = new QMenu(button);
    populateMenu(*menu, model_.environmentMenu(id));
    button->setMenu(menu);
    environments_[id] = button;
    top->addWidget(button);
    top->addStretch(1);
    layout->addLayout(top);
    if (row.newEnvironmentOpen) {
        auto* entry = new QHBoxLayout();
        entry->setSpacing(space::sm);
        // The sheet keeps a single pointer to this field; if two rows had it open,
        // newEnvironmentField() would return the one drawn last. Typing is reported without an id,
        // and only Enter names the row that the new environment is meant for.
        newEnvironment_ = new KitTextField(editor);
        newEnvironment_->setPlaceholderText(QStringLiteral("e.g. Production"));
        newEnvironment_->setAccessibleName(QStringLiteral("New environment name"));
        newEnvironment_->setText(plainText(row.newEnvironmentName));
        newEnvironment_->setEnabled(enabled);
        connect(newEnvironment_, &QLineEdit::textEdited, this,
                [this](const QString& text) { model_.setNewEnvironmentName(text.toStdString()); });
        connect(newEnvironment_, &QLineEdit::returnPressed, this,
                [this, id] { model_.commitNewEnvironment(id); });
        auto* cancel = new KitButton(QStringLiteral("Cancel"), KitButtonStyle::surface, editor);
        cancel->setAccessibleName(QStringLiteral("Cancel new environment"));
        cancel->setToolTip(QStringLiteral("Leave new environment without changing tags."));
        cancel->setEnabled(enabled);
        connect(cancel, &QPushButton::clicked, this, [this] { model_.cancelNewEnvironment(); });
        entry->addWidget(newEnvironment_, 1);
        entry->addWidget(cancel);
        layout->addLayout(entry);
    }
    if (row.tagWarning) {
        layout->addWidget(bindingCaption(editor, *row.tagWarning, true));
    }
    return editor;
}

// This also runs without render(), so it sets the buttons and summary from content.frame itself.
// Otherwise a change that leaves the rows alone could leave Add bindings with an outdated title or
// enabled state.
void WorkspaceEnvBindingSheet::renderFooter(const WorkspaceEnvBindingSheetModel::Content& content) {
    error_->setVisible(!content.error.empty());
    error_->setText(plainText(content.error));
    // The retry note is hidden when it is absent, whereas the error is hidden when its text is
    // empty.
    retryNote_->setVisible(content.retryNote.has_value());
    retryNote_->setText(plainText(content.retryNote.value_or("")));
    cancelButton()->setEnabled(content.frame.cancel.enabled);
    summaryLabel()->setText(plainText(content.frame.summary));
    summaryLabel()->setVisible(!content.frame.summary.empty());
    primaryButton()->setText(plainText(content.frame.primary.title));
    primaryButton()->setEnabled(content.frame.primary.enabled);
}

} // namespace quorvel
