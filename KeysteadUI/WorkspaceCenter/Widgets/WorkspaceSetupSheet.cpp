/*
 * Builds and redraws the setup sheet: the constructor makes the long-lived widgets once, and
 * render() fills them from one Content snapshot taken from model_. User actions call methods of
 * model_, which reports changes through onChange, and that runs render() again, so the widgets
 * hold next to no state of their own. The env file and agent sections are thrown away and rebuilt
 * on a render, while the rest is updated in place. During a render rendering_ is true, and the
 * check boxes, the search field and the table ignore their own signals, so drawing is not taken
 * for input. Selecting table rows takes a shorter path that redraws the selection editor without
 * refilling the table.
 */
#include "KeysteadUI/WorkspaceCenter/Widgets/WorkspaceSetupSheet.hpp"

#include "KeysteadUI/Kit/Widgets/KitControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitTable.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"
#include "KeysteadUI/VaultImport/Widgets/VaultImportSheets.hpp"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace quorvel {

namespace {

// The length goes along with the pointer because a string_view need not end in a null character;
// without it the conversion could read past the view. An empty view gives an empty string.
QString setupText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// Titles are decoded as UTF-8, so the ellipsis in the Change button shows as one character. The Qt
// parent deletes the button, so callers keep plain pointers and never free them.
KitButton* setupButton(const char* title, KitButtonStyle style, QWidget* parent) {
    return new KitButton(QString::fromUtf8(title), style, parent);
}

// Wraps unless told otherwise: notes and advice have to fold inside narrow columns, while the
// header's folder caption and the short field titles pass false to stay on one line.
QLabel* setupCaption(QWidget* parent, bool wraps = true) {
    return WorkspaceWizardFrame::plainLabel(parent, Typography::caption, ColorToken::textSecondary, wraps);
}

QLabel* setupHeading(const char* text, QWidget* parent) {
    auto* label =
        WorkspaceWizardFrame::plainLabel(parent, Typography::bodySemibold, ColorToken::textPrimary, false);
    label->setText(QString::fromUtf8(text));
    return label;
}

// The font is applied after construction, so it replaces the one KitTextField would otherwise
// show.
QLineEdit* setupMonospacedField(QWidget* parent) {
    auto* field = new KitTextField(parent);
    KitTheme::current().applyFont(*field, Typography::monoCaption);
    return field;
}

} // namespace

// Builds the widgets first, connects the model second and draws last. render() writes to members
// that the build methods set, so the first call has to stay at the end, and a widget that render()
// uses must exist before it.
WorkspaceSetupSheet::WorkspaceSetupSheet(Host host, QWidget* parent)
    : WorkspaceWizardFrame(false, parent), model_(std::move(host)) {
    setMinimumWidth(980);
    // Changes the width alone; the height is the one the frame already has at this point.
    resize(1100, height());
    folder_ = setupCaption(this, false);
    headerAccessory()->addWidget(folder_, 0, Qt::AlignTop);
    headerAccessory()->addWidget(buildFolderControl(), 0, Qt::AlignTop);

    auto* layout = body();
    layout->setSpacing(space::md);
    layout->addWidget(messageArea());
    layout->addWidget(buildConflicts());
    // One parent for both columns, so render() can hide the whole review with a single
    // setVisible(). It has to exist before the two column builders run, as both use it as a
    // parent.
    review_ = new QWidget(this);
    auto* columns = new QHBoxLayout(review_);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(space::lg);
    columns->addWidget(buildLeftColumn());
    // The left column has a fixed width of 290, so the stretch of 1 gives the rest to the table
    // side. At the opening width of 1100 that is 810, less the gap between the columns and the
    // frame's margins.
    columns->addWidget(buildRightColumn(), 1);
    layout->addWidget(review_, 1);
    // Without a review the messages take the room.
    layout->addStretch(0);

    setSecondarySymbol("arrow.clockwise");
    setPrimarySymbol("checkmark.circle");
    // The frame's secondary action and the folder editor's Update preview button end in the same
    // model call, so both renew the preview in the same way.
    onSecondary = [this] { model_.refreshPreview(); };
    onPrimary = [this] { model_.apply(); };
    mayClose = [this] { return model_.canClose(); };
    // When the model calls this from inside one of its setters, render() runs before the click
    // handler returns. Code placed after a model call must therefore not rely on widgets of the
    // env file or agent sections, which may have been replaced by then.
    model_.onChange = [this] { render(); };
    render();
}

// Makes all the parts once and leaves it to renderFolder() to choose which ones show. They stack
// in one column whose layout skips hidden widgets, so a closed editor or an absent note takes no
// room.
QWidget* WorkspaceSetupSheet::buildFolderControl() {
    // The vault folder of a new workspace, with its editor.
    folderControl_ = new QWidget(this);
    folderControl_->setMaximumWidth(435);
    auto* column = new QVBoxLayout(folderControl_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(space::xs);
    auto* row = new QHBoxLayout();
    row->setSpacing(space::md);
    auto* labels = new QVBoxLayout();
    labels->setSpacing(space::xs);
    folderTitle_ = setupCaption(folderControl_, false);
    folderTitle_->setText(QStringLiteral("Workspace vault folder"));
    folderPath_ = WorkspaceWizardFrame::plainLabel(folderControl_, Typography::monoCaption,
                                                   ColorToken::textPrimary, false);
    labels->addWidget(folderTitle_);
    labels->addWidget(folderPath_);
    row->addLayout(labels, 1);
    changeFolder_ = setupButton("Change\u2026", KitButtonStyle::secondary, folderControl_);
    connect(changeFolder_, &QPushButton::clicked, this, [this] { model_.toggleFolderEditor(); });
    row->addWidget(changeFolder_, 0, Qt::AlignTop);
    column->addLayout(row);
    folderEditor_ = new QWidget(folderControl_);
    auto* editor = new QHBoxLayout(folderEditor_);
    editor->setContentsMargins(0, 0, 0, 0);
    editor->setSpacing(space::sm);
    auto* base = WorkspaceWizardFrame::plainLabel(folderEditor_, Typography::monoCaption,
                                                  ColorToken::textSecondary, false);
    base->setText(QStringLiteral("Workspaces /"));
    folderName_ = setupMonospacedField(folderEditor_);
    folderName_->setAccessibleName(QStringLiteral("Workspace folder name"));
    // textEdited fires for the user's typing but not for setText(), so renderFolder() can write
    // the name back without a rendering_ check here. With textChanged each redraw would be sent to
    // the model as an edit.
    connect(folderName_, &QLineEdit::textEdited, this,
            [this](const QString& typed) { model_.setFolderName(typed.toStdString()); });
    updatePreview_ = setupButton("Update preview", KitButtonStyle::secondary, folderEditor_);
    connect(updatePreview_, &QPushButton::clicked, this, [this] { model_.refreshPreview(); });
    editor->addWidget(base);
    editor->addWidget(folderName_, 1);
    editor->addWidget(updatePreview_);
    column->addWidget(folderEditor_);
    needsRefresh_ =
        WorkspaceWizardFrame::plainLabel(folderControl_, Typography::caption, ColorToken::warning, false);
    needsRefresh_->setText(QStringLiteral("Preview needs refresh"));
    column->addWidget(needsRefresh_);
    removedFiles_ = setupCaption(folderControl_);
    column->addWidget(removedFiles_);
    return folderControl_;
}

// Stacks three things in one block: the conflict text with its button, the notice about values
// outside the preview, and the advice that folds out. renderConflicts() hides the block as a
// whole, so the parts below need no handling when there is nothing to report.
QWidget* WorkspaceSetupSheet::buildConflicts() {
    conflictBlock_ = new QWidget(this);
    auto* block = new QVBoxLayout(conflictBlock_);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(space::xs);
    auto* line = new QHBoxLayout();
    line->setSpacing(space::sm);
    conflicts_ = WorkspaceWizardFrame::plainLabel(conflictBlock_, Typography::caption, ColorToken::warning);
    line->addWidget(conflicts_, 1);
    showConflicts_ = setupButton("Show Conflicts", KitButtonStyle::secondary, conflictBlock_);
    connect(showConflicts_, &QPushButton::clicked, this, [this] { model_.showConflicts(); });
    line->addWidget(showConflicts_, 0, Qt::AlignTop);
    block->addLayout(line);
    // A widget rather than a bare layout, since a layout cannot be hidden; renderConflicts() hides
    // the notice and its button together through it.
    outsideLine_ = new QWidget(conflictBlock_);
    auto* outside = new QHBoxLayout(outsideLine_);
    outside->setContentsMargins(0, 0, 0, 0);
    outside->setSpacing(space::sm);
    outsideNotice_ = setupCaption(outsideLine_);
    outside->addWidget(outsideNotice_, 1);
    includeAllShortcut_ = setupButton("Include All Values", KitButtonStyle::secondary, outsideLine_);
    includeAllShortcut_->setToolTip(QStringLiteral(
        "Rescan every value so these variables get rows. Choices made in this preview reset."));
    // Calls the same setter as the check box in the left column. That box is not touched here; it
    // takes its new state from the content on the next render.
    connect(includeAllShortcut_, &QPushButton::clicked, this, [this] { model_.setIncludesAllValues(true); });
    outside->addWidget(includeAllShortcut_, 0, Qt::AlignTop);
    block->addWidget(outsideLine_);
    whyAndHow_ = new KitButton(QStringLiteral("Why and how to fix"), "chevron.right", KitButtonStyle::plain,
                               conflictBlock_);
    // Whether the advice is open lives in this button alone and not in the model. render()
    // replaces the advice text but leaves the button and the label's visibility as they are, so an
    // opened explanation stays open across redraws. Both start closed and have to start alike.
    whyAndHow_->setCheckable(true);
    advice_ = setupCaption(conflictBlock_);
    advice_->setVisible(false);
    connect(whyAndHow_, &QPushButton::toggled, this, [this](bool open) {
        whyAndHow_->setSystemName(open ? "chevron.down" : "chevron.right");
        advice_->setVisible(open);
    });
    block->addWidget(whyAndHow_, 0, Qt::AlignLeft);
    block->addWidget(advice_);
    return conflictBlock_;
}

// Lays out the fixed parts of the scrolling column and leaves two empty layouts, envFiles_ and
// agents_, as slots. The render methods put a fresh section in each slot, so the order on screen
// stays the same however often the sections are rebuilt.
QWidget* WorkspaceSetupSheet::buildLeftColumn() {
    auto* scroll = new QScrollArea(review_);
    scroll->setFixedWidth(290);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // With no sideways scrolling, anything wider than the column would be cut off. Texts added
    // here have to wrap or be allowed to shrink.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Made without a parent because setWidget() below hands it to the scroll area, which then owns
    // it.
    auto* left = new QWidget();
    auto* column = new QVBoxLayout(left);
    column->setContentsMargins(0, 0, space::sm, 0);
    column->setSpacing(space::sm);
    column->addWidget(setupHeading("Env files", left));
    envFiles_ = new QVBoxLayout();
    column->addLayout(envFiles_);
    // The box and its title apart, so the title wraps in the narrow column.
    const QString includeAllTitle = QStringLiteral("Include all values, not only detected secrets");
    auto* includeAll = new QHBoxLayout();
    includeAll->setSpacing(space::sm);
    includeAllValues_ = new KitCheckBox(QString(), left);
    includeAllValues_->setAccessibleName(includeAllTitle);
    includeAllValues_->setToolTip(
        QStringLiteral("Also lists plain values such as NODE_ENV. Changing this rescans the env files."));
    // toggled also fires when renderEnvFiles() sets the box from the content. Without the check a
    // mere redraw would ask the model to change the setting, and by that to rescan the env files.
    connect(includeAllValues_, &QCheckBox::toggled, this, [this](bool include) {
        if (!rendering_) {
            model_.setIncludesAllValues(include);
        }
    });
    auto* includeAllLabel = plainLabel(left, Typography::labelFont, ColorToken::textPrimary);
    includeAllLabel->setText(includeAllTitle);
    includeAllLabel->setBuddy(includeAllValues_);
    includeAll->addWidget(includeAllValues_, 0, Qt::AlignTop);
    includeAll->addWidget(includeAllLabel, 1);
    column->addLayout(includeAll);
    agents_ = new QVBoxLayout();
    column->addLayout(agents_);
    column->addStretch(1);
    scroll->setWidget(left);
    return scroll;
}

// Stacks the filter bar, the table, the text for an empty table, the bulk buttons, the summary and
// the selection editor. The table has the stretch, so it grows with the sheet and the others keep
// the height they need.
QWidget* WorkspaceSetupSheet::buildRightColumn() {
    auto* right = new QWidget(review_);
    auto* column = new QVBoxLayout(right);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(space::sm);
    auto* bar = new QHBoxLayout();
    bar->setSpacing(space::md);
    filters_ = new KitSegmentedPicker(right);
    for (const auto filter : allWorkspaceSetupSecretFilters) {
        // Segments start without a title, as render() writes the titles. It pairs filterButtons_
        // with the content's filters by position, so both have to follow the order of
        // allWorkspaceSetupSecretFilters.
        auto* segment = filters_->addSegment(QString(), static_cast<int>(filter));
        filterButtons_.push_back(segment);
        // Uses clicked, which setChecked() does not emit, so marking the current filter in
        // render() cannot set off another filter change.
        connect(segment, &QPushButton::clicked, this, [this, filter] { model_.setFilter(filter); });
    }
    bar->addWidget(filters_);
    bar->addStretch(1);
    search_ = new SearchField("Filter keys", right);
    search_->lineEdit()->setAccessibleName(QStringLiteral("Filter secrets by key"));
    search_->setFixedWidth(220);
    // render() writes the search text back into the field on each pass, and the check keeps that
    // write from returning to the model as a new search.
    search_->onTextChanged = [this](const std::string& typed) {
        if (!rendering_) {
            model_.setSearch(typed);
        }
    };
    bar->addWidget(search_);
    // The bar keeps its height when the table is not there to take the room.
    filters_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    search_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    column->addLayout(bar);

    // Starts with no rows; renderTable() sets the number on each render. The columns are fixed
    // here, and their titles come from the model in the same order as its column constants.
    table_ = new KitTable(0, WorkspaceSetupSheetModel::columnCount, right);
    QStringList titles;
    for (const auto title : WorkspaceSetupSheetModel::columnTitles) {
        titles << setupText(title);
    }
    table_->setHorizontalHeaderLabels(titles);
    table_->verticalHeader()->hide();
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // No cell can be edited as text. Ticking a check box does not depend on edit triggers, so the
    // include column still works.
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    // itemChanged reports a change of any kind in any cell, also while renderTable() fills the
    // table. The tests let through a change in the include column made outside a render. The row
    // number doubles as the model's row position, which holds because renderTable() puts rows[i]
    // in table row i.
    connect(table_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (!rendering_ && item->column() == WorkspaceSetupSheetModel::include && item->row() >= 0) {
            model_.setRowIncluded(static_cast<std::size_t>(item->row()), item->checkState() == Qt::Checked);
        }
    });
    // The point is in viewport coordinates, which is what rowAt() and columnAt() expect and why
    // the viewport does the mapping to the screen. exec() returns once the menu has closed, so the
    // unique_ptr keeps the menu alive for long enough and then frees it.
    connect(table_, &QTableWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (const auto menu = cellMenu(table_->rowAt(at.y()), table_->columnAt(at.x()))) {
            menu->exec(table_->viewport()->mapToGlobal(at));
        }
    });
    // Hands the selected positions to the model, then redraws the editor from content read after
    // that call, so the title and buttons match the new selection. A full render() here would
    // refill the table under the user's pointer.
    connect(table_, &QTableWidget::itemSelectionChanged, this, [this] {
        if (rendering_) {
            return;
        }
        model_.setSelectedRows(selectedPositions());
        if (const auto content = model_.content()) {
            renderSelection(*content);
        }
    });
    column->addWidget(table_, 1);
    secretsEmpty_ = setupCaption(right);
    secretsEmpty_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    column->addWidget(secretsEmpty_);

    bulkBar_ = new QWidget(right);
    auto* bulk = new QHBoxLayout(bulkBar_);
    bulk->setContentsMargins(0, 0, 0, 0);
    bulk->setSpacing(space::sm);
    auto* hint = setupCaption(bulkBar_);
    hint->setText(QStringLiteral(
        "Select secrets to change their environment or action. Ctrl+A selects every shown secret."));
    bulk->addWidget(hint, 1);
    includeAll_ = setupButton("Include All", KitButtonStyle::secondary, bulkBar_);
    includeAll_->setToolTip(QStringLiteral("Include every shown secret"));
    skipAll_ = setupButton("Skip All", KitButtonStyle::secondary, bulkBar_);
    skipAll_->setToolTip(QStringLiteral("Skip every shown secret"));
    // Both bulk buttons act on the rows shown at the moment and not on the selection; the buttons
    // in the selection editor do the reverse.
    connect(includeAll_, &QPushButton::clicked, this, [this] { model_.setShownRowsIncluded(true); });
    connect(skipAll_, &QPushButton::clicked, this, [this] { model_.setShownRowsIncluded(false); });
    bulk->addWidget(includeAll_);
    bulk->addWidget(skipAll_);
    column->addWidget(bulkBar_);
    whatWillHappen_ = setupCaption(right);
    column->addWidget(whatWillHappen_);

    column->addWidget(buildSelectionEditor(right));
    column->addStretch(0);
    return right;
}

// Builds the card that edits the selected rows as a group. Its buttons pass no row numbers: the
// model already knows the rows from setSelectedRows(), so the selection has to reach the model
// before a button is pressed.
QWidget* WorkspaceSetupSheet::buildSelectionEditor(QWidget* parent) {
    selection_ = new FormCard(std::nullopt, parent);
    // selection_ is declared with a more general type, so the cast back is needed to reach
    // cardLayout(). It holds because the line above has just created a FormCard.
    auto* editor = static_cast<FormCard*>(selection_)->cardLayout();
    editor->setSpacing(space::sm);
    auto* header = new QHBoxLayout();
    header->setSpacing(space::sm);
    selectionTitle_ = WorkspaceWizardFrame::plainLabel(selection_, Typography::bodySemibold,
                                                       ColorToken::textPrimary, false);
    header->addWidget(selectionTitle_, 1);
    includeSelected_ = setupButton("Include", KitButtonStyle::secondary, selection_);
    skipSelected_ = setupButton("Skip", KitButtonStyle::secondary, selection_);
    useFileEnvironment_ = setupButton("Use File Environment", KitButtonStyle::secondary, selection_);
    connect(includeSelected_, &QPushButton::clicked, this, [this] { model_.setSelectedRowsIncluded(true); });
    connect(skipSelected_, &QPushButton::clicked, this, [this] { model_.setSelectedRowsIncluded(false); });
    connect(useFileEnvironment_, &QPushButton::clicked, this,
            [this] { model_.useFileEnvironmentForSelectedRows(); });
    header->addWidget(includeSelected_);
    header->addWidget(skipSelected_);
    header->addWidget(useFileEnvironment_);
    editor->addLayout(header);
    auto* environments = new QHBoxLayout();
    environments->setSpacing(space::sm);
    environmentsLabel_ = setupCaption(selection_, false);
    selectedEnvironments_ = new KitTextField(selection_);
    selectedEnvironments_->setPlaceholderText(QStringLiteral("Default environment"));
    // Tags separated by commas; Return gives them to every selected row.
    connect(selectedEnvironments_, &QLineEdit::returnPressed, this,
            [this] { model_.setSelectedRowsEnvironments(selectedEnvironments_->text().toStdString()); });
    environments->addWidget(environmentsLabel_);
    environments->addWidget(selectedEnvironments_, 1);
    editor->addLayout(environments);
    selectionDetails_ = setupCaption(selection_);
    editor->addWidget(selectionDetails_);
    return selection_;
}

QTableWidget* WorkspaceSetupSheet::table() const noexcept {
    return table_;
}
QPushButton* WorkspaceSetupSheet::showConflicts() const noexcept {
    return showConflicts_;
}
// Test hook: tests open the explanation.
QAbstractButton* WorkspaceSetupSheet::whyAndHow() const noexcept {
    return whyAndHow_;
}
// Test hook: tests press Change Folder.
QPushButton* WorkspaceSetupSheet::changeFolder() const noexcept {
    return changeFolder_;
}
// Test hook: tests press Update Preview.
QPushButton* WorkspaceSetupSheet::updatePreview() const noexcept {
    return updatePreview_;
}
// Test hook: tests press Include Selected.
QPushButton* WorkspaceSetupSheet::includeSelected() const noexcept {
    return includeSelected_;
}
// Test hook: tests press Skip Selected.
QPushButton* WorkspaceSetupSheet::skipSelected() const noexcept {
    return skipSelected_;
}
QPushButton* WorkspaceSetupSheet::useFileEnvironment() const noexcept {
    return useFileEnvironment_;
}

// Turns the table's selection into row positions in ascending order. No selection gives an empty
// vector, which the selection handler passes on, so the model also learns that nothing is selected
// any more.
std::vector<std::size_t> WorkspaceSetupSheet::selectedPositions() const {
    std::vector<std::size_t> positions;
    // selectedRows() gives one index for each fully selected row. Going through all selected
    // indexes instead would list a row once for each of its columns.
    for (const QModelIndex& selected : table_->selectionModel()->selectedRows()) {
        if (selected.row() >= 0) {
            positions.push_back(static_cast<std::size_t>(selected.row()));
        }
    }
    // Qt does not promise an order for the selected rows. Selecting row 5 and then row 2 may come
    // back as 5, 2; after the sort it is 2, 5.
    std::ranges::sort(positions);
    return positions;
}

// Builds the menu for one cell without showing it, or returns null when there is nothing to offer.
// The caller owns the menu and has to keep it while it is open.
std::unique_ptr<QMenu> WorkspaceSetupSheet::cellMenu(int row, int column) {
    // rowAt() returns -1 below the last row. The test must come before the cast, since -1 as a
    // size_t would become a huge row position. The column is passed on unchanged.
    if (row < 0) {
        return nullptr;
    }
    const auto content = model_.cellMenu(static_cast<std::size_t>(row), column);
    if (!content) {
        return nullptr;
    }
    auto menu = std::make_unique<QMenu>(this);
    populateMenu(*menu, *content);
    return menu;
}

// Redraws the whole sheet from a single Content, so its parts cannot show different states of the
// model. It runs once from the constructor and again on each onChange.
void WorkspaceSetupSheet::render() {
    const auto content = model_.content();
    // Without content the sheet keeps what it showed before. The return comes before rendering_ is
    // set, so the flag cannot be left on and mute the controls.
    if (!content) {
        return;
    }
    // Stays true until the last widget is written. Setters such as setChecked() emit the same
    // signals as the user's actions, and a handler that missed this flag would write to the model,
    // whose onChange could start another render inside this one. A new return between here and the
    // reset would leave the controls dead.
    rendering_ = true;
    showFrame(content->frame);
    renderFolder(*content);
    renderConflicts(*content);
    for (std::size_t position = 0; position < filterButtons_.size(); ++position) {
        // Indexes by button position, so the content needs an entry for each segment even if that
        // filter is disabled.
        const auto& filter = content->filters[position];
        filterButtons_[position]->setText(plainText(filter.title));
        filterButtons_[position]->setChecked(filter.checked);
        filterButtons_[position]->setEnabled(filter.enabled);
    }
    search_->setText(content->search);
    renderEnvFiles(*content);
    renderAgentRules(*content);
    renderTable(*content);
    renderSelection(*content);
    secretsEmpty_->setText(plainLines(content->emptyText));
    secretsEmpty_->setVisible(!content->emptyText.empty());
    // The table and the empty text are switched by separate values of the content, so the model
    // decides whether one, both or neither shows.
    table_->setVisible(content->showsTable);
    includeAll_->setEnabled(content->bulkEnabled);
    skipAll_->setEnabled(content->bulkEnabled);
    review_->setVisible(content->reviewing);
    rendering_ = false;
}

// Updates the header caption in all states, but the chooser and editor just during a review.
void WorkspaceSetupSheet::renderFolder(const WorkspaceSetupSheetModel::Content& content) {
    const auto& folder = content.folder;
    folder_->setVisible(folder.caption.has_value());
    folder_->setText(plainText(folder.caption.value_or("")));
    folderControl_->setVisible(folder.showsControl);
    // Outside a review the remaining widgets keep their old values. They are written again on the
    // first render with reviewing set.
    if (!content.reviewing) {
        return;
    }
    folderTitle_->setVisible(folder.showsChooser);
    folderPath_->setVisible(folder.showsChooser);
    changeFolder_->setVisible(folder.showsChooser);
    folderPath_->setText(plainText(folder.path));
    changeFolder_->setText(plainText(folder.changeTitle));
    changeFolder_->setEnabled(folder.changeEnabled);
    folderEditor_->setVisible(folder.showsEditor);
    folderName_->setPlaceholderText(plainText(folder.namePlaceholder));
    // While the user is typing, the field is left alone: setText() would move the cursor to the
    // end and could replace text that is not yet in the model. Once the focus is gone, the next
    // render shows the model's name again.
    if (!folderName_->hasFocus()) {
        folderName_->setText(plainText(folder.name));
    }
    folderName_->setAccessibleDescription(plainText(folder.nameDescription));
    updatePreview_->setEnabled(folder.updatePreviewEnabled);
    needsRefresh_->setVisible(folder.needsRefresh);
    removedFiles_->setVisible(!folder.removedFiles.empty());
    removedFiles_->setText(plainText(folder.removedFiles));
}

// Shows or hides the block first, then fills its lines from the same content.
void WorkspaceSetupSheet::renderConflicts(const WorkspaceSetupSheetModel::Content& content) {
    const auto& conflicts = content.conflicts;
    conflictBlock_->setVisible(conflicts.shown);
    conflicts_->setVisible(conflicts.shown);
    // With the block hidden the texts need no update; the next render that shows it writes all of
    // them before returning.
    if (!conflicts.shown) {
        return;
    }
    conflicts_->setText(plainText(conflicts.text));
    showConflicts_->setVisible(conflicts.showsShowConflicts);
    outsideLine_->setVisible(!conflicts.outsideNotice.empty());
    outsideNotice_->setText(plainText(conflicts.outsideNotice));
    includeAllShortcut_->setVisible(conflicts.showsIncludeAllValues);
    advice_->setText(plainLines(conflicts.advice));
}

// Drops the old section and builds a new one, as the number of files and their optional parts can
// change between renders. The three vectors point into the section, so they are cleared along with
// it and must not be used across a render.
void WorkspaceSetupSheet::renderEnvFiles(const WorkspaceSetupSheetModel::Content& content) {
    if (envSection_) {
        envSection_->hide();
        // deleteLater() and not delete: the render may have been started by a click on a button
        // inside this very section, and that button's signal is still being handled. Hiding it
        // first keeps the old section from showing beside the new one until the event loop removes
        // it.
        envSection_->deleteLater();
        envSection_ = nullptr;
    }
    envFileBoxes_.clear();
    envFileFilters_.clear();
    envFilePickers_.clear();
    // This box sits outside the rebuilt section, so it is set before the hasPlan test and stays
    // correct when there is no plan.
    includeAllValues_->setChecked(content.includesAllValues);
    includeAllValues_->setEnabled(content.includeAllValuesEnabled);
    if (!content.hasPlan) {
        return;
    }
    envSection_ = new QWidget(review_);
    auto* section = new QVBoxLayout(envSection_);
    section->setContentsMargins(0, 0, 0, 0);
    section->setSpacing(space::sm);
    if (content.showsManageAll) {
        auto* header = new QHBoxLayout();
        header->setSpacing(space::xs);
        header->addStretch(1);
        auto* all = setupButton("All", KitButtonStyle::plain, envSection_);
        all->setToolTip(QStringLiteral("Manage every env file"));
        auto* none = setupButton("None", KitButtonStyle::plain, envSection_);
        none->setToolTip(QStringLiteral("Manage no env files"));
        connect(all, &QPushButton::clicked, this, [this] { model_.setEveryEnvFileManaged(true); });
        connect(none, &QPushButton::clicked, this, [this] { model_.setEveryEnvFileManaged(false); });
        header->addWidget(all);
        header->addWidget(none);
        section->addLayout(header);
    }
    // Either the note that there are no files or the button for all files is shown. With a note in
    // the content the loop below normally has nothing to add, yet it runs on the content's list in
    // both cases.
    if (!content.noEnvFiles.empty()) {
        auto* none = setupCaption(envSection_);
        none->setText(plainText(content.noEnvFiles));
        section->addWidget(none);
    } else {
        auto* everyFile =
            new KitButton(plainText(content.everyFileTitle), KitButtonStyle::secondary, envSection_);
        everyFile->setCheckable(true);
        everyFile->setChecked(content.everyFileChecked);
        everyFile->setAccessibleName(QStringLiteral("All env files"));
        everyFile->setAccessibleDescription(plainText(content.everyFileDescription));
        everyFile->setToolTip(QStringLiteral("Show secrets from every selected env file"));
        everyFile->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // A checkable button flips its own mark when clicked. The mark that counts is the one set
        // from everyFileChecked when the section is next built.
        connect(everyFile, &QPushButton::clicked, this, [this] { model_.showEveryEnvFile(); });
        section->addWidget(everyFile);
    }
    // One list for every picker of the review.
    const auto offered = std::make_shared<const std::vector<std::string>>(content.offeredEnvironments);
    // The handlers below capture position by value, as the loop variable is gone when they run.
    // The number is right as long as the list keeps its order, and a render replaces the handlers
    // together with the list.
    for (std::size_t position = 0; position < content.envFiles.size(); ++position) {
        const auto& file = content.envFiles[position];
        auto* line = new QHBoxLayout();
        line->setSpacing(space::sm);
        auto* box = new KitCheckBox(QString(), envSection_);
        box->setAccessibleName(plainText("Manage " + file.path));
        box->setChecked(file.managed);
        connect(box, &QCheckBox::toggled, this, [this, position](bool managed) {
            if (!rendering_) {
                model_.setEnvFileManaged(position, managed);
            }
        });
        line->addWidget(box, 0, Qt::AlignVCenter);
        auto* filter = new KitButton(plainText(file.path), KitButtonStyle::secondary, envSection_);
        filter->setCheckable(true);
        filter->setChecked(file.filtered);
        // Filtering by a file that is not managed is switched off, though its line stays so that
        // the box can turn it on again.
        filter->setEnabled(file.managed);
        filter->setAccessibleName(plainText("Show secrets from " + file.path));
        filter->setAccessibleDescription(plainText(file.summary));
        filter->setToolTip(plainText(file.filterToolTip));
        filter->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // A long path is cut short in the narrow column, never the column.
        filter->setMinimumWidth(space::xxxl);
        connect(filter, &QPushButton::clicked, this,
                [this, position] { model_.toggleEnvFileFilter(position); });
        line->addWidget(filter, 1);
        if (!file.conflictNotice.empty()) {
            auto* badge = new QLabel(envSection_);
            badge->setPixmap(symbols::pixmap("exclamationmark.triangle.fill",
                                             KitTheme::current().color(ColorToken::warning), 14));
            badge->setToolTip(plainText(file.conflictNotice));
            badge->setAccessibleName(plainText(file.conflictNotice));
            line->addWidget(badge, 0, Qt::AlignVCenter);
        }
        section->addLayout(line);
        auto* summary = setupCaption(envSection_);
        summary->setText(plainText(file.summary));
        summary->setContentsMargins(space::xl, 0, 0, 0);
        section->addWidget(summary);
        // Unmanaged files get no picker, so envFilePickers_ can be shorter than envFileBoxes_ and
        // its index is not a file position. With three files of which the second is unmanaged
        // there are three boxes and two pickers, and envFilePickers_[1] belongs to the third file.
        if (file.managed) {
            auto* picker = new ImportEnvironmentPicker(
                "File environment",
                [this, position](std::vector<std::string> names) {
                    model_.setFileEnvironments(position, names);
                },
                envSection_);
            picker->setContentsMargins(space::xl, 0, 0, 0);
            // The shared pointer lets the pickers use one list after this render's content is
            // gone; each picker that keeps it also keeps the list alive.
            picker->present(offered, file.environments);
            section->addWidget(picker);
            envFilePickers_.push_back(picker);
        }
        // The suggestion is optional. Its button sends just the file's position, so the model
        // works out the environment itself and the text on the button is for reading.
        if (file.suggestion) {
            auto* use = new KitButton(plainText(*file.suggestion), KitButtonStyle::plain, envSection_);
            use->setToolTip(plainText(file.suggestionToolTip));
            connect(use, &QPushButton::clicked, this,
                    [this, position] { model_.useSuggestedEnvironment(position); });
            section->addWidget(use, 0, Qt::AlignLeft);
        }
        envFileBoxes_.push_back(box);
        envFileFilters_.push_back(filter);
    }
    envFiles_->addWidget(envSection_);
}

// Rebuilt in the same way as the env files, with the same need to hide the old section and delete
// it later. Each box is tied to its rule by position in content.agentRules.
void WorkspaceSetupSheet::renderAgentRules(const WorkspaceSetupSheetModel::Content& content) {
    if (agentSection_) {
        agentSection_->hide();
        agentSection_->deleteLater();
        agentSection_ = nullptr;
    }
    agentRuleBoxes_.clear();
    // Without a plan the slot stays empty, and the heading and divider go too, since they belong
    // to the section and not to the column.
    if (!content.hasPlan) {
        return;
    }
    agentSection_ = new QWidget(review_);
    auto* agents = new QVBoxLayout(agentSection_);
    agents->setContentsMargins(0, space::sm, 0, 0);
    agents->setSpacing(space::sm);
    agents->addWidget(divider(agentSection_));
    agents->addWidget(setupHeading("Agent integrations", agentSection_));
    auto* text = setupCaption(agentSection_);
    text->setText(
        QStringLiteral("Select the tools that should receive Quorvel workspace guidance. The file each "
                       "tool reads it from is shown below."));
    agents->addWidget(text);
    for (std::size_t position = 0; position < content.agentRules.size(); ++position) {
        const auto& rule = content.agentRules[position];
        auto* box = new KitCheckBox(plainText(rule.title), agentSection_);
        box->setAccessibleDescription(plainText(rule.description));
        box->setChecked(rule.selected);
        // Connected after setChecked(), so giving the box its first state does not reach the
        // handler at all; the rendering_ check covers changes made during a later render.
        connect(box, &QCheckBox::toggled, this, [this, position](bool selected) {
            if (!rendering_) {
                model_.setAgentRuleSelected(position, selected);
            }
        });
        agents->addWidget(box);
        auto* detail = setupCaption(agentSection_);
        detail->setText(plainText(rule.detail));
        detail->setContentsMargins(space::xl, 0, 0, 0);
        agents->addWidget(detail);
        agentRuleBoxes_.push_back(box);
    }
    agents_->addWidget(agentSection_);
}

namespace {

// The cell's colour, font and mark as the model draws them.
void styleCell(QTableWidgetItem& item, const WorkspaceSetupSheetModel::Cell& cell) {
    using Font = WorkspaceSetupSheetModel::CellFont;
    // Colours and fonts are read from the current theme and stored in the item, so cells take on
    // another theme when the table is next filled.
    const auto& theme = KitTheme::current();
    if (cell.color) {
        item.setForeground(theme.color(*cell.color));
    }
    // The switch has no default and names each font it handles; Font::table sets nothing, so the
    // item keeps the table's own font.
    switch (cell.font) {
    case Font::table:
        break;
    case Font::code:
        item.setFont(theme.font(Typography::monoCaption));
        break;
    case Font::caption:
        item.setFont(theme.font(Typography::caption));
        break;
    case Font::boldCaption:
        item.setFont(theme.font(Typography::caption2Bold));
        break;
    }
    if (cell.elidesInMiddle) {
        item.setData(KitTable::elideMiddleRole, true);
    }
    if (!cell.mark.empty()) {
        item.setData(KitTable::markRole, plainText(cell.mark));
        // The mark is stored in roles of KitTable next to the cell's text and is not added to it,
        // so the displayed text stays the bare value.
        item.setData(KitTable::markColorRole, theme.color(cell.markColor));
        // Read with the key, as it is seen beside it.
        item.setData(Qt::AccessibleTextRole, plainText(cell.text + ", " + cell.mark));
    }
}

} // namespace

// Fills the table in the order of content.rows, fits the columns, then puts the selection back.
// The order counts: widths depend on the texts, and rows can be selected only once they are there.
void WorkspaceSetupSheet::renderTable(const WorkspaceSetupSheetModel::Content& content) {
    const auto& rows = content.rows;
    // Shrinking removes the surplus rows with their items. In the rows that stay, setItem()
    // deletes the old item and takes ownership of the new one, so nothing is freed by hand.
    table_->setRowCount(static_cast<int>(rows.size()));
    for (std::size_t position = 0; position < rows.size(); ++position) {
        const auto& row = rows[position];
        const int at = static_cast<int>(position);
        auto* check = new QTableWidgetItem();
        if (row.checkable) {
            check->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
            check->setCheckState(row.included ? Qt::Checked : Qt::Unchecked);
        } else {
            // No check state is set here, and an item without one draws no box. Setting it to
            // Unchecked would show a box that cannot be ticked.
            check->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        }
        table_->setItem(at, WorkspaceSetupSheetModel::include, check);
        // Starts at key because the include column was filled above with the check item. The
        // column number is also the index into row.cells, so that list has to be long enough for
        // the last column.
        for (int column = WorkspaceSetupSheetModel::key; column < WorkspaceSetupSheetModel::columnCount;
             ++column) {
            const auto& cell = row.cells[static_cast<std::size_t>(column)];
            auto* item = new QTableWidgetItem(plainText(cell.text));
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            if (!cell.toolTip.empty()) {
                item->setToolTip(escapedToolTip(cell.toolTip));
            }
            if (!cell.accessibleText.empty()) {
                item->setData(Qt::AccessibleTextRole, plainText(cell.accessibleText));
            }
            // Has to come after the accessible text: for a cell with a mark styleCell() sets that
            // role again, and its text with the mark is what remains.
            styleCell(*item, cell);
            table_->setItem(at, column, item);
        }
    }
    table_->fitColumnsToContents();
    // The check boxes are narrower than their column's title.
    const int include = WorkspaceSetupSheetModel::include;
    const auto* header = table_->horizontalHeader();
    // Takes the larger of the fitted width and the title's width with space::lg on both sides. If
    // the boxes need 30 pixels and the title 50, the column becomes 50 plus twice space::lg; if
    // the fitted width is already larger, it stays. This must follow fitColumnsToContents(), which
    // would otherwise replace the width.
    table_->setColumnWidth(
        include, std::max(table_->columnWidth(include), header->fontMetrics().horizontalAdvance(
                                                            table_->horizontalHeaderItem(include)->text()) +
                                                            2 * space::lg));
    // Keeps the table from reporting the cleared and half-restored selection as the user's choice.
    // It blocks signals sent by the table itself; the selection model is a separate object and
    // still tells the view what to repaint. The block ends when the method returns.
    const QSignalBlocker quiet(table_);
    table_->clearSelection();
    // The selection is restored by id because positions shift with the filter and the search: a
    // row at position 4 may come back at position 1. Selected ids that are not among the shown
    // rows are passed over.
    const auto selected = model_.selectedRowIDs();
    for (std::size_t position = 0; position < rows.size(); ++position) {
        if (std::ranges::find(selected, rows[position].id) != selected.end()) {
            // Select adds to the selection and does not replace it, so several rows can be
            // restored one after the other. Rows extends the single index to the full width, which
            // selectedRows() needs in order to report the row later.
            table_->selectionModel()->select(table_->model()->index(static_cast<int>(position), 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
}

// Called at the end of a render and straight from the selection handler, so it may use nothing
// that render() has to prepare first. The bulk bar and the summary are set before the early
// return, as they also change when no rows are being edited.
void WorkspaceSetupSheet::renderSelection(const WorkspaceSetupSheetModel::Content& content) {
    const auto& selection = content.selection;
    bulkBar_->setVisible(content.showsBulkBar);
    whatWillHappen_->setVisible(content.showsWhatWillHappen);
    whatWillHappen_->setText(plainLines(content.whatWillHappen));
    selection_->setVisible(selection.editing);
    if (!selection.editing) {
        return;
    }
    // The same label shows either a secret's key, in the monospaced font, or a plain heading. The
    // font is set each time because the last selection may have been of the other kind.
    KitTheme::current().applyFont(*selectionTitle_,
                                  selection.titleIsKey ? Typography::monoBody : Typography::bodySemibold);
    selectionTitle_->setText(plainText(selection.title));
    includeSelected_->setEnabled(selection.includeEnabled);
    skipSelected_->setEnabled(selection.skipEnabled);
    useFileEnvironment_->setEnabled(selection.useFileEnvironmentEnabled);
    environmentsLabel_->setText(plainText(selection.environmentsTitle));
    // Text being typed is kept while the field has the focus, because it does not reach the model
    // before Return. A redraw would otherwise wipe a half-written list of tags.
    if (!selectedEnvironments_->hasFocus()) {
        selectedEnvironments_->setText(plainText(selection.environments));
    }
    selectionDetails_->setText(plainLines(selection.details));
    selectionDetails_->setVisible(!selection.details.empty());
}

} // namespace quorvel
