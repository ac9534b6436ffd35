/*
 * Shows a project's setup plan for review: env files, detected secrets, conflicts, vault folder
 * and agent tools. The state is the wizard behind host_.wizard(); handlers write to it and then
 * have render work out rows, conflicts and labels anew. Changes to secrets, files and agent rules
 * go through edit, which makes the change first and renders after. shown_ and conflictList_ are
 * copies from the last render, and a table row's position is its index in shown_, which is how a
 * click finds its secret. Scanning and applying are left to the host's refreshPreview and apply
 * callbacks.
 */
#include "Quorvel/App/AppWorkspaceSetupSheet.hpp"

#include "KeysteadWorkspace/Bindings/WorkspaceEnvBindingPicker.hpp"

#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"

#include "Platform/Text/Text.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStringList>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvel {

namespace {

// A category other than apiKey reads as "Password", so a new one needs its own case here before
// the Type column and the "Save as" menu can tell it apart.
std::string vaultTypeTitle(VaultImportCategory category) {
    return category == VaultImportCategory::apiKey ? "API Key" : "Password";
}

namespace flow = WorkspaceSetupFlow;
namespace review = WorkspaceSetupReview;

using WorkspaceSheets::plainLabel;
using WorkspaceSheets::sheetHeight;

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// Table columns by position, from include at 0 to environment at 6, which makes columnCount 7. The
// header labels in the constructor follow the same order, and so does the values array in
// renderTable, which starts at key; a new column has to go into all three.
enum Column { include, key, file, type, status, action, environment, columnCount };

} // namespace

namespace WorkspaceSheets {

// The format is fixed to plain text because these labels show keys, paths and tool output. Under
// Qt's automatic format a value that looks like markup would be rendered as markup instead of
// being shown as it is.
QLabel* plainLabel(QWidget* parent, bool wraps) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wraps);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Converts line by line and puts the newlines back afterwards, so the breaks of a message do not
// depend on what plainText does with them. "a\nb" has its break at 1: the first pass takes "a",
// the next starts at 2, finds no further break and takes "b". Empty text gives one empty line, and
// a trailing newline is kept.
QString plainLines(const std::string& text) {
    QStringList lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(
            plainText(text.substr(start, end == std::string::npos ? std::string::npos : end - start)));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return lines.join('\n');
}

bool keepsFromDefaultButton(const QKeyEvent& event) {
    return event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter;
}

// Leaves 96 pixels of the primary screen's usable height free, within 360 to 720. A height of 768
// gives 672, 1080 gives 984 and is cut to 720, and 400 gives 304 and is raised to 360. The
// constructor uses the result as the minimum height too, so it also limits how far the sheet can
// be shrunk.
int sheetHeight() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return 720;
    }
    return std::clamp(screen->availableGeometry().height() - 96, 360, 720);
}

} // namespace WorkspaceSheets

// Creates the lasting widgets once and connects them. Their changing texts, visibility and enabled
// state come from render, which also builds the env file and agent sections anew, so those two
// have just empty layouts here.
WorkspaceSetupSheet::WorkspaceSetupSheet(Host host, QWidget* parent)
    : QDialog(parent), host_(std::move(host)) {
    setWindowModality(Qt::WindowModal);
    setMinimumSize(980, sheetHeight());
    resize(1100, sheetHeight());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(space::margins(space::xl));
    layout->setSpacing(space::md);

    auto* header = new QHBoxLayout();
    header->setSpacing(space::lg);
    auto* heading = new QVBoxLayout();
    heading->setSpacing(space::xs);
    title_ = plainLabel(this, false);
    QFont titleFont = title_->font();
    titleFont.setBold(true);
    title_->setFont(titleFont);
    subtitle_ = plainLabel(this);
    rootPath_ = plainLabel(this, false);
    rootPath_->setFont(QFont("monospace"));
    heading->addWidget(title_);
    heading->addWidget(subtitle_);
    heading->addWidget(rootPath_);
    header->addLayout(heading, 1);
    folder_ = plainLabel(this, false);
    folder_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    header->addWidget(folder_, 0, Qt::AlignTop);
    // The vault folder of a new workspace, with its editor.
    folderControl_ = new QWidget(this);
    folderControl_->setMaximumWidth(435);
    auto* folderLayout = new QVBoxLayout(folderControl_);
    folderLayout->setContentsMargins(space::margins(0));
    folderLayout->setSpacing(space::xs);
    auto* folderRow = new QHBoxLayout();
    folderRow->setSpacing(space::md);
    auto* folderLabels = new QVBoxLayout();
    folderLabels->setSpacing(space::xs);
    folderTitle_ = plainLabel(folderControl_, false);
    folderTitle_->setText("Workspace vault folder");
    folderPath_ = plainLabel(folderControl_, false);
    folderPath_->setFont(QFont("monospace"));
    folderPath_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    folderLabels->addWidget(folderTitle_);
    folderLabels->addWidget(folderPath_);
    folderRow->addLayout(folderLabels, 1);
    changeFolder_ = new QPushButton(QString::fromUtf8("Change…"), folderControl_);
    // Whether the editor is open is kept in the wizard, not in the button, so it survives a
    // render; renderFolder derives the "Done" or "Change…" text and the editor's visibility from
    // it.
    connect(changeFolder_, &QPushButton::clicked, this, [this] {
        if (auto& wizard = host_.wizard(); wizard) {
            wizard->isFolderCustomizationExpanded = !wizard->isFolderCustomizationExpanded;
        }
        render();
    });
    folderRow->addWidget(changeFolder_, 0, Qt::AlignTop);
    folderLayout->addLayout(folderRow);
    folderEditor_ = new QWidget(folderControl_);
    auto* editorRow = new QHBoxLayout(folderEditor_);
    editorRow->setContentsMargins(space::margins(0));
    editorRow->setSpacing(space::sm);
    auto* base = plainLabel(folderEditor_, false);
    base->setFont(QFont("monospace"));
    base->setText("Workspaces /");
    folderName_ = new QLineEdit(folderEditor_);
    folderName_->setFont(QFont("monospace"));
    folderName_->setAccessibleName("Workspace folder name");
    // textEdited is emitted for typing but not for setText, so the text renderFolder puts into the
    // field does not come back here as a change. The render after each keystroke is what shows
    // that the preview has become stale and enables "Update preview".
    connect(folderName_, &QLineEdit::textEdited, this, [this](const QString& typed) {
        if (auto& wizard = host_.wizard(); wizard) {
            review::setVaultFolderName(wizard, typed.toStdString());
        }
        render();
    });
    updatePreview_ = new QPushButton("Update preview", folderEditor_);
    connect(updatePreview_, &QPushButton::clicked, this, [this] {
        if (host_.refreshPreview) {
            host_.refreshPreview();
        }
    });
    editorRow->addWidget(base);
    editorRow->addWidget(folderName_, 1);
    editorRow->addWidget(updatePreview_);
    folderLayout->addWidget(folderEditor_);
    needsRefresh_ = plainLabel(folderControl_, false);
    needsRefresh_->setText("Preview needs refresh");
    folderLayout->addWidget(needsRefresh_);
    removedFiles_ = plainLabel(folderControl_);
    folderLayout->addWidget(removedFiles_);
    header->addWidget(folderControl_, 0, Qt::AlignTop);
    layout->addLayout(header);
    layout->addWidget(divider(this));

    message_ = plainLabel(this);
    layout->addWidget(message_);
    conflicts_ = plainLabel(this);
    conflictBlock_ = new QWidget(this);
    auto* block = new QVBoxLayout(conflictBlock_);
    block->setContentsMargins(space::margins(0));
    block->setSpacing(space::xs);
    auto* headerLine = new QHBoxLayout();
    headerLine->setSpacing(space::sm);
    conflicts_->setParent(conflictBlock_);
    headerLine->addWidget(conflicts_, 1);
    showConflicts_ = new QPushButton("Show Conflicts", conflictBlock_);
    // The file filter and the search are cleared along with switching to needsAttention, because
    // either of them could still hide the very rows the button promises to show.
    connect(showConflicts_, &QPushButton::clicked, this, [this] {
        if (auto& wizard = host_.wizard(); wizard) {
            wizard->secretFilter = WorkspaceSetupSecretFilter::needsAttention;
            wizard->secretFileFilter.reset();
            wizard->secretSearch.clear();
        }
        render();
    });
    headerLine->addWidget(showConflicts_, 0, Qt::AlignTop);
    block->addLayout(headerLine);
    outsideLine_ = new QWidget(conflictBlock_);
    auto* outside = new QHBoxLayout(outsideLine_);
    outside->setContentsMargins(space::margins(0));
    outside->setSpacing(space::sm);
    outsideNotice_ = plainLabel(outsideLine_);
    outside->addWidget(outsideNotice_, 1);
    includeAllShortcut_ = new QPushButton("Include All Values", outsideLine_);
    includeAllShortcut_->setToolTip(
        "Rescan every value so these variables get rows. Choices made in this preview reset.");
    // The option is set first, and a rescan is asked for only when setIncludesAllValues returns
    // true and the host offers one. The order in the condition matters: with the host check in
    // front, a host without refreshPreview would leave the option unset.
    connect(includeAllShortcut_, &QPushButton::clicked, this, [this] {
        if (review::setIncludesAllValues(host_.wizard(), true) && host_.refreshPreview) {
            host_.refreshPreview();
        }
        render();
    });
    outside->addWidget(includeAllShortcut_, 0, Qt::AlignTop);
    block->addWidget(outsideLine_);
    whyAndHow_ = new QToolButton(conflictBlock_);
    whyAndHow_->setText("Why and how to fix");
    whyAndHow_->setCheckable(true);
    whyAndHow_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    whyAndHow_->setArrowType(Qt::RightArrow);
    whyAndHow_->setAutoRaise(true);
    advice_ = plainLabel(conflictBlock_);
    advice_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    advice_->setVisible(false);
    // Whether the advice is open is known to these two widgets alone. render replaces the advice's
    // text but leaves its visibility, so an opened explanation stays open while choices are
    // edited.
    connect(whyAndHow_, &QToolButton::toggled, this, [this](bool open) {
        whyAndHow_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        advice_->setVisible(open);
    });
    block->addWidget(whyAndHow_, 0, Qt::AlignLeft);
    block->addWidget(advice_);
    layout->addWidget(conflictBlock_);

    review_ = new QWidget(this);
    auto* body = new QHBoxLayout(review_);
    body->setContentsMargins(space::margins(0));
    body->setSpacing(space::lg);
    auto* left = new QWidget(review_);
    left->setFixedWidth(290);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(space::margins(0));
    auto* filesTitle = plainLabel(left, false);
    filesTitle->setText("Env files");
    leftLayout->addWidget(filesTitle);
    envFiles_ = new QVBoxLayout();
    leftLayout->addLayout(envFiles_);
    includeAllValues_ = new QCheckBox("Include all values, not only detected secrets", left);
    includeAllValues_->setToolTip(
        "Also lists plain values such as NODE_ENV. Changing this rescans the env files.");
    // renderEnvFiles sets this box from the wizard, and setChecked emits toggled when the state
    // differs. Without the rendering_ check that would be taken for a person's choice and start a
    // rescan and another render from inside the running one.
    connect(includeAllValues_, &QCheckBox::toggled, this, [this](bool include) {
        if (rendering_) {
            return;
        }
        if (review::setIncludesAllValues(host_.wizard(), include) && host_.refreshPreview) {
            host_.refreshPreview();
        }
        render();
    });
    leftLayout->addWidget(includeAllValues_);
    agents_ = new QVBoxLayout();
    leftLayout->addLayout(agents_);
    leftLayout->addStretch(1);
    body->addWidget(left);

    auto* right = new QVBoxLayout();
    auto* filters = new QHBoxLayout();
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    // The buttons are stored in the order of allWorkspaceSetupSecretFilters; render pairs button
    // and filter by position, so nothing else may be put into filterButtons_.
    for (const auto filter : allWorkspaceSetupSecretFilters) {
        auto* button = new QToolButton(this);
        button->setCheckable(true);
        group->addButton(button);
        filters->addWidget(button);
        filterButtons_.push_back(button);
        // clicked, unlike toggled, is not emitted by setChecked, so render can mark the current
        // filter without this handler running and no rendering_ check is needed.
        connect(button, &QToolButton::clicked, this, [this, filter] {
            if (auto& wizard = host_.wizard(); wizard) {
                wizard->secretFilter = filter;
            }
            render();
        });
    }
    filters->addStretch(1);
    search_ = new QLineEdit(this);
    search_->setPlaceholderText("Filter keys");
    search_->setAccessibleName("Filter secrets by key");
    connect(search_, &QLineEdit::textEdited, this, [this](const QString& typed) {
        if (auto& wizard = host_.wizard(); wizard) {
            wizard->secretSearch = typed.toStdString();
        }
        render();
    });
    filters->addWidget(search_);
    right->addLayout(filters);

    // Starts without rows; renderTable sets the count. Editing of cells is off, so a cell's text
    // is changed through the check box, the context menu or the editor below the table, which all
    // write to the wizard.
    table_ = new QTableWidget(0, columnCount, this);
    table_->setHorizontalHeaderLabels({"", "Key", "File", "Type", "Status", "Action", "Environment"});
    table_->verticalHeader()->hide();
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    // Emitted for changes made by code as well as by a person, so filling the table has to be told
    // apart by rendering_. Of the remaining changes just the check box column counts, and a row
    // without a secretIndex has no secret in the plan to include or skip.
    connect(table_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (rendering_ || item->column() != include || item->row() >= static_cast<int>(shown_.size())) {
            return;
        }
        const auto& row = shown_[static_cast<std::size_t>(item->row())];
        if (!row.secretIndex) {
            return;
        }
        // Read before edit is called, because the render at its end puts new items into the cells.
        const bool included = item->checkState() == Qt::Checked;
        // row refers into shown_, which render replaces. edit runs the change before it renders,
        // so the row is still there when the indices are taken from it; reading it after edit
        // would not be valid.
        edit([&](review::Wizard& wizard, const WorkspaceVaultReferenceIndex* index) {
            review::setSecretIncluded(wizard, index, static_cast<std::ptrdiff_t>(row.envIndex),
                                      static_cast<std::ptrdiff_t>(*row.secretIndex), included);
        });
    });
    // The position is in the viewport's coordinates, as rowAt and columnAt expect. Below the last
    // row rowAt gives -1, for which cellMenu returns null and no menu opens. exec waits for the
    // choice, so the menu lives until it is done and is then freed by the unique_ptr.
    connect(table_, &QTableWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (const auto menu = cellMenu(table_->rowAt(at.y()), table_->columnAt(at.x()))) {
            menu->exec(table_->viewport()->mapToGlobal(at));
        }
    });
    right->addWidget(table_, 1);
    secretsEmpty_ = plainLabel(this);
    secretsEmpty_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    secretsEmpty_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    right->addWidget(secretsEmpty_);

    bulkBar_ = new QWidget(this);
    auto* bulk = new QHBoxLayout(bulkBar_);
    bulk->setContentsMargins(space::margins(0));
    bulk->setSpacing(space::sm);
    auto* hint = plainLabel(bulkBar_);
    hint->setText("Select secrets to change their environment or action. Ctrl+A selects every shown secret.");
    bulk->addWidget(hint, 1);
    includeAll_ = new QPushButton("Include All", this);
    includeAll_->setToolTip("Include every shown secret");
    skipAll_ = new QPushButton("Skip All", this);
    skipAll_->setToolTip("Skip every shown secret");
    // One handler serves both buttons: including is worked out while connecting and captured by
    // value, as the loop variable is gone by the time of a click.
    for (auto* button : {includeAll_, skipAll_}) {
        const bool including = button == includeAll_;
        connect(button, &QPushButton::clicked, this, [this, including] {
            // shown_ holds the rows that pass the current filters, so Include All and Skip All
            // leave the hidden ones as they are. With 10 rows in the plan and a search that leaves
            // 3, those 3 change.
            const auto rows = shown_;
            edit([&](review::Wizard& wizard, const WorkspaceVaultReferenceIndex* index) {
                review::setSecretsIncluded(wizard, index, rows, including);
            });
        });
        bulk->addWidget(button);
    }
    right->addWidget(bulkBar_);
    whatWillHappen_ = plainLabel(this);
    whatWillHappen_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    right->addWidget(whatWillHappen_);

    // The editor of the selected rows, in the bulk bar's place.
    selection_ = new QWidget(this);
    auto* editor = new QVBoxLayout(selection_);
    editor->setContentsMargins(space::margins(0));
    editor->setSpacing(space::sm);
    auto* editorHeader = new QHBoxLayout();
    editorHeader->setSpacing(space::sm);
    selectionTitle_ = plainLabel(selection_, false);
    editorHeader->addWidget(selectionTitle_, 1);
    includeSelected_ = new QPushButton("Include", selection_);
    skipSelected_ = new QPushButton("Skip", selection_);
    useFileEnvironment_ = new QPushButton("Use File Environment", selection_);
    // The same pairing as for the bulk buttons, but over the selected rows instead of the shown
    // ones.
    for (auto* button : {includeSelected_, skipSelected_}) {
        const bool including = button == includeSelected_;
        connect(button, &QPushButton::clicked, this, [this, including] {
            const auto rows = selectedRows();
            edit([&](review::Wizard& wizard, const WorkspaceVaultReferenceIndex* index) {
                review::setSecretsIncluded(wizard, index, rows, including);
            });
        });
        editorHeader->addWidget(button);
    }
    connect(useFileEnvironment_, &QPushButton::clicked, this, [this] {
        const auto rows = selectedRows();
        edit([&](review::Wizard& wizard, const WorkspaceVaultReferenceIndex* index) {
            review::useFileEnvironment(wizard, index, rows);
        });
    });
    editorHeader->addWidget(useFileEnvironment_);
    editor->addLayout(editorHeader);
    auto* environmentsLine = new QHBoxLayout();
    environmentsLine->setSpacing(space::sm);
    environmentsLabel_ = plainLabel(selection_, false);
    selectedEnvironments_ = new QLineEdit(selection_);
    selectedEnvironments_->setPlaceholderText("Default environment");
    // Tags separated by commas; Return gives them to every selected row.
    connect(selectedEnvironments_, &QLineEdit::returnPressed, this, [this] {
        // "dev, prod" is split into "dev" and " prod" and trimmed to "dev" and "prod"; in
        // "dev,,prod" the empty middle part is dropped. An empty field hands over an empty list.
        // The list replaces nothing until Return is pressed, since typing alone is not listened
        // to.
        std::vector<std::string> tags;
        for (const QString& tag : selectedEnvironments_->text().split(',', Qt::SkipEmptyParts)) {
            tags.push_back(tag.trimmed().toStdString());
        }
        const auto rows = selectedRows();
        edit([&](review::Wizard& wizard, const WorkspaceVaultReferenceIndex* index) {
            review::setSelectedSecretEnvironments(wizard, index, rows, tags);
        });
    });
    environmentsLine->addWidget(environmentsLabel_);
    environmentsLine->addWidget(selectedEnvironments_, 1);
    editor->addLayout(environmentsLine);
    selectionDetails_ = plainLabel(selection_);
    selectionDetails_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    editor->addWidget(selectionDetails_);
    right->addWidget(selection_);
    // The selection is stored in the wizard by row id because positions change with filters and
    // rescans; render selects the rows again by those ids. Changes of selection that come from
    // rebuilding the table must not get here, or the shrinking table would erase the stored ids
    // before they are used.
    connect(table_, &QTableWidget::itemSelectionChanged, this, [this] {
        if (rendering_) {
            return;
        }
        if (auto& wizard = host_.wizard(); wizard) {
            wizard->selectedSecretRowIDs.clear();
            for (const auto& row : selectedRows()) {
                wizard->selectedSecretRowIDs.insert(row.id);
            }
        }
        // A full render is left out on purpose: a selection changes no row, and rebuilding the
        // table while a person is selecting in it would replace its items and its selection.
        renderSelection();
    });
    body->addLayout(right, 1);
    layout->addWidget(review_, 1);
    // Without a review the messages take the room.
    layout->addStretch(0);
    layout->addWidget(divider(this));

    auto* footer = new QHBoxLayout();
    footer->setSpacing(space::sm);
    cancel_ = new QPushButton("Cancel", this);
    // Goes through the overridden reject, so the button obeys the same rule during a run as the
    // other ways of dismissing the dialog.
    connect(cancel_, &QPushButton::clicked, this, &WorkspaceSetupSheet::reject);
    summary_ = plainLabel(this);
    refresh_ = new QPushButton("Refresh preview", this);
    connect(refresh_, &QPushButton::clicked, this, [this] {
        if (host_.refreshPreview) {
            host_.refreshPreview();
        }
    });
    apply_ = new QPushButton(this);
    // Marks the button as the main one. Return does not press it from elsewhere in the sheet,
    // since keyPressEvent takes that key before QDialog can act on it.
    apply_->setDefault(true);
    connect(apply_, &QPushButton::clicked, this, [this] {
        if (host_.apply) {
            host_.apply();
        }
    });
    footer->addWidget(cancel_);
    footer->addWidget(summary_, 1);
    footer->addWidget(refresh_);
    footer->addWidget(apply_);
    layout->addLayout(footer);
    // Comes last because render uses the widgets created above without checking them for null; a
    // new widget that render touches has to be created before this line.
    render();
}

// The one path for changes to secrets, env files and agent rules. The change gets the wizard,
// which may be empty, and the current vault index, and it runs to its end before render replaces
// shown_, the table's items and the env file section. A change that covers several rows or files
// belongs in one call, so that it costs one render.
void WorkspaceSetupSheet::edit(
    const std::function<void(review::Wizard&, const WorkspaceVaultReferenceIndex*)>& change) {
    change(host_.wizard(), host_.index());
    render();
}

void WorkspaceSetupSheet::keyPressEvent(QKeyEvent* event) {
    // A line edit emits returnPressed and then lets the key go on to its parent, where QDialog
    // would press the default button. Without this, confirming environment tags or a search with
    // Return would also apply the setup.
    if (WorkspaceSheets::keepsFromDefaultButton(*event)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Cancel, Escape and the window's close button all end up here, as QDialog sends the last two
// through reject as well. Returning without calling the base class keeps the sheet open; render
// disables the Cancel button for the same time.
void WorkspaceSetupSheet::reject() {
    // A run that rewrites the project's files is never left behind unseen.
    if (const auto& wizard = host_.wizard(); wizard && wizard->isApplying) {
        return;
    }
    QDialog::reject();
}

// A new setup shows folderControl_ with its editor; an update shows the plain folder_ label, and
// folderControl_ joins it just to list removed env files. The plan is read only where reviewing is
// true, which render sets only when there is a plan, so reviewing must not be passed as true
// without one.
void WorkspaceSetupSheet::renderFolder(bool reviewing) {
    const auto& wizard = host_.wizard();
    const bool init = wizard && wizard->mode != WorkspaceSetupWizardMode::update;
    folder_->setVisible(reviewing && !init);
    folderControl_->setVisible(reviewing &&
                               (init || (wizard->plan && !wizard->plan->removedEnvFiles.empty())));
    if (!reviewing) {
        return;
    }
    const auto& planFolder = wizard->plan->workspace.quorvelFolder;
    folder_->setText(plainText("Vault folder: " + planFolder));
    const bool stale = flow::isSetupPreviewStale(wizard);
    const bool expanded = init && wizard->isFolderCustomizationExpanded;
    folderTitle_->setVisible(init);
    folderPath_->setVisible(init);
    changeFolder_->setVisible(init);
    folderPath_->setText(plainText(planFolder));
    changeFolder_->setText(expanded ? QString("Done") : QString::fromUtf8("Change…"));
    // An opened editor cannot be closed with "Done" while the preview is stale, so a changed
    // folder name stays in sight, next to "Update preview", until the preview matches it.
    changeFolder_->setEnabled(!(expanded && stale));
    folderEditor_->setVisible(expanded);
    folderName_->setPlaceholderText(plainText(wizard->plan->workspace.name));
    // Typing renders after each keystroke. Writing the stored name back into the focused field
    // would move the cursor to the end and could replace what is being typed.
    if (!folderName_->hasFocus()) {
        folderName_->setText(plainText(review::vaultFolderName(wizard)));
    }
    folderName_->setAccessibleDescription(plainText(wizard->quorvelFolder.value_or("")));
    // Enabled only if there is something to update and no scan is running, so a second click
    // cannot ask for another scan while the first is loading.
    updatePreview_->setEnabled(stale && !wizard->isLoading);
    needsRefresh_->setVisible(expanded && stale);
    const auto& removed = wizard->plan->removedEnvFiles;
    std::string removedText;
    for (const auto& path : removed) {
        // Joins with a comma from the second path on: ".env" and ".env.local" become ".env,
        // .env.local". The same pattern builds the other lists in this sheet.
        removedText += (removedText.empty() ? "" : ", ") + path;
    }
    removedFiles_->setVisible(!removed.empty());
    removedFiles_->setText(plainText("Removed managed env files: " + removedText));
}

// Rebuilds the env file list and the agent list, since both depend on how many entries the plan
// has. rowCount is the number of rows before filtering and appears on the "All env files" button;
// conflicts supply the warning badges.
void WorkspaceSetupSheet::renderEnvFiles(const std::vector<WorkspaceSetupEnvironmentConflict>& conflicts,
                                         std::size_t rowCount) {
    if (envSection_) {
        envSection_->hide();
        // Deleted later, not at once, because this often runs inside a signal of a box or button
        // in that very section. Hiding it first keeps the old and the new section from showing
        // together until the event loop deletes it. The pointer is cleared since the return below
        // may leave without a new section.
        envSection_->deleteLater();
        envSection_ = nullptr;
    }
    // These point into the section that is about to be deleted, so they are emptied with it and
    // filled again in the loop over the files.
    envFileBoxes_.clear();
    envFileFilters_.clear();
    const auto& wizard = host_.wizard();
    includeAllValues_->setChecked(review::includesAllValues(wizard));
    includeAllValues_->setEnabled(wizard && !wizard->isLoading && !wizard->isApplying);
    if (!wizard || !wizard->plan) {
        return;
    }
    envSection_ = new QWidget(review_);
    auto* section = new QVBoxLayout(envSection_);
    section->setContentsMargins(space::margins(0));
    section->setSpacing(space::sm);
    const auto& files = wizard->plan->envFiles;
    // For a single file its own check box does the same, so the two buttons appear from two files
    // on.
    if (files.size() >= 2) {
        auto* header = new QHBoxLayout();
        header->setSpacing(space::xs);
        header->addStretch(1);
        auto* all = new QPushButton("All", envSection_);
        all->setToolTip("Manage every env file");
        auto* none = new QPushButton("None", envSection_);
        none->setToolTip("Manage no env files");
        for (auto* button : {all, none}) {
            const bool managed = button == all;
            connect(button, &QPushButton::clicked, this, [this, managed] {
                // With no file managed, a filter on one file would leave the table empty for a
                // reason that is hard to see, and the button that could lift it is disabled. "All"
                // leaves the filter alone.
                if (auto& state = host_.wizard(); state && !managed) {
                    state->secretFileFilter.reset();
                }
                // The files are changed inside one edit, so the sheet renders once and not once
                // per file. State and plan are checked on each pass because edit may hand over an
                // empty wizard.
                edit([&](review::Wizard& state, const WorkspaceVaultReferenceIndex* index) {
                    for (std::size_t position = 0;
                         state && state->plan && position < state->plan->envFiles.size(); ++position) {
                        review::setEnvFileManaged(state, index, static_cast<std::ptrdiff_t>(position),
                                                  managed);
                    }
                });
            });
            header->addWidget(button);
        }
        section->addLayout(header);
    }
    if (files.empty()) {
        auto* none = plainLabel(envSection_);
        none->setText("No env files found. Workspace setup can still create commit-safe metadata.");
        section->addWidget(none);
    } else {
        auto* everyFile = new QToolButton(envSection_);
        everyFile->setCheckable(true);
        everyFile->setChecked(!wizard->secretFileFilter);
        everyFile->setText(plainText("All env files  " + std::to_string(rowCount)));
        everyFile->setAccessibleName("All env files");
        everyFile->setAccessibleDescription(
            plainText(std::to_string(rowCount) + (rowCount == 1 ? " secret" : " secrets")));
        everyFile->setToolTip("Show secrets from every selected env file");
        everyFile->setToolButtonStyle(Qt::ToolButtonTextOnly);
        everyFile->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(everyFile, &QToolButton::clicked, this, [this] {
            if (auto& state = host_.wizard(); state) {
                state->secretFileFilter.reset();
            }
            render();
        });
        section->addWidget(everyFile);
    }
    for (std::size_t position = 0; position < files.size(); ++position) {
        const auto& file = files[position];
        const std::size_t detected = file.reviewItems.size();
        const std::size_t references = static_cast<std::size_t>(file.quorvelReferenceCount);
        // With 1 item and 0 references this reads "1 detected secret, no existing Quorvel
        // references"; with 3 and 2 it reads "3 detected secrets, 2 existing Quorvel references".
        // It serves both as the line under the file and as its button's accessible description.
        const std::string summary =
            std::to_string(detected) + (detected == 1 ? " detected secret" : " detected secrets") + ", " +
            (references == 0   ? std::string("no existing Quorvel references")
             : references == 1 ? "1 existing Quorvel reference"
                               : std::to_string(references) + " existing Quorvel references");
        auto* line = new QHBoxLayout();
        line->setSpacing(space::sm);
        auto* box = new QCheckBox(envSection_);
        box->setAccessibleName(plainText("Manage " + file.relativePath));
        // Set before the connection is made, so building the box does not count as a choice. The
        // handler captures the file's position, not a reference to it: the plan can be replaced,
        // and the render that follows builds new boxes with new positions.
        box->setChecked(file.selected);
        connect(box, &QCheckBox::toggled, this, [this, position](bool managed) {
            if (rendering_) {
                return;
            }
            edit([&](review::Wizard& state, const WorkspaceVaultReferenceIndex* index) {
                review::setEnvFileManaged(state, index, static_cast<std::ptrdiff_t>(position), managed);
            });
        });
        line->addWidget(box, 0, Qt::AlignTop);
        // False when no filter is set, as an empty optional does not equal a path. A second click
        // on the same file therefore lifts its filter, and a click on another file moves it there.
        const bool filtered = wizard->secretFileFilter == file.relativePath;
        auto* filter = new QToolButton(envSection_);
        filter->setCheckable(true);
        filter->setChecked(filtered);
        filter->setEnabled(file.selected);
        filter->setText(plainText(file.relativePath));
        filter->setAccessibleName(plainText("Show secrets from " + file.relativePath));
        filter->setAccessibleDescription(plainText(summary));
        filter->setToolTip(filtered ? QString("Show secrets from every env file")
                                    : plainText("Show only secrets from " + file.relativePath));
        filter->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        filter->setStyleSheet("text-align: left;");
        // Copied because the handler outlives this loop, while file refers into the wizard's plan,
        // which a rescan replaces.
        const std::string path = file.relativePath;
        connect(filter, &QToolButton::clicked, this, [this, path] {
            if (auto& state = host_.wizard(); state) {
                if (state->secretFileFilter == path) {
                    state->secretFileFilter.reset();
                } else {
                    state->secretFileFilter = path;
                }
            }
            render();
        });
        line->addWidget(filter, 1);
        // Counts variables, not files: if this file takes part in the conflicts for two variables,
        // the badge says 2, however many other files define them.
        const auto conflicting = std::ranges::count_if(conflicts, [&](const auto& conflict) {
            return std::ranges::find(conflict.files, path) != conflict.files.end();
        });
        if (conflicting > 0) {
            auto* badge = plainLabel(envSection_, false);
            badge->setText(QString::fromUtf8("\u26A0"));
            const std::string text = std::to_string(conflicting) +
                                     (conflicting == 1 ? " variable is also defined in another env file"
                                                       : " variables are also defined in another env file");
            badge->setToolTip(plainText(text));
            badge->setAccessibleName(plainText(text));
            line->addWidget(badge, 0, Qt::AlignTop);
        }
        section->addLayout(line);
        auto* summaryLine = plainLabel(envSection_);
        summaryLine->setText(plainText(summary));
        summaryLine->setContentsMargins(space::xl, 0, 0, 0);
        section->addWidget(summaryLine);
        if (file.selected && file.suggestedEnvironment) {
            // Offered until the file has exactly the suggested environment. With "dev" suggested,
            // a list of just "dev" shows no button, while an empty list or "dev" with "prod" does.
            // The -1 and true are the same in the reading and in the setting call, so what is
            // compared here is what the button changes.
            const auto current =
                review::environments(wizard, static_cast<std::ptrdiff_t>(position), -1, true);
            if (current != std::vector<std::string>{*file.suggestedEnvironment}) {
                auto* use = new QPushButton(plainText("Use " + *file.suggestedEnvironment + " (suggested)"),
                                            envSection_);
                use->setToolTip(plainText("Suggested from the file name " + file.relativePath));
                const std::string suggested = *file.suggestedEnvironment;
                connect(use, &QPushButton::clicked, this, [this, position, suggested] {
                    edit([&](review::Wizard& state, const WorkspaceVaultReferenceIndex* index) {
                        review::setEnvironments(state, index, static_cast<std::ptrdiff_t>(position), -1, true,
                                                {suggested});
                    });
                });
                section->addWidget(use, 0, Qt::AlignLeft);
            }
        }
        envFileBoxes_.push_back(box);
        envFileFilters_.push_back(filter);
    }
    envFiles_->addWidget(envSection_);

    // The pointer is not cleared as it is for envSection_, because a new section takes its place
    // right below. Without a plan the method has returned before this point, and the old agent
    // section stays as it was.
    if (agentSection_) {
        agentSection_->hide();
        agentSection_->deleteLater();
    }
    agentSection_ = new QWidget(review_);
    auto* agents = new QVBoxLayout(agentSection_);
    agents->setContentsMargins(space::margins(0));
    agents->setSpacing(space::sm);
    auto* line = new QFrame(agentSection_);
    line->setFrameShape(QFrame::HLine);
    agents->addWidget(line);
    auto* agentsTitle = plainLabel(agentSection_, false);
    agentsTitle->setText("Agent integrations");
    agents->addWidget(agentsTitle);
    auto* agentsText = plainLabel(agentSection_);
    agentsText->setText("Select the tools that should receive Quorvel workspace guidance and supported "
                        "observability hooks. The integration files for each tool are shown below.");
    agents->addWidget(agentsText);
    agentRuleBoxes_.clear();
    for (std::size_t position = 0; position < wizard->plan->agentRules.size(); ++position) {
        const auto& rule = wizard->plan->agentRules[position];
        const std::string files = flow::integrationFilesText(rule);
        auto* box = new QCheckBox(agentSection_);
        box->setText(plainText(rule.label) + "\n" + plainText(files + " \u00B7 " + rule.state));
        box->setAccessibleDescription(plainText("Configures " + files));
        box->setChecked(rule.selected);
        connect(box, &QCheckBox::toggled, this, [this, position](bool selected) {
            // Like the other boxes, this one is set before it is connected; the check also keeps a
            // change made during a render from starting an edit.
            if (rendering_) {
                return;
            }
            edit([&](review::Wizard& state, const WorkspaceVaultReferenceIndex* index) {
                review::setAgentRuleSelected(state, index, static_cast<std::ptrdiff_t>(position), selected);
            });
        });
        agents->addWidget(box);
        agentRuleBoxes_.push_back(box);
    }
    agents_->addWidget(agentSection_);
}

// Builds the context menu for one cell, or returns null where there is nothing to choose. In the
// Type column a row with a category gets the two vault types; elsewhere in the row, and in the
// Type column without a category, the vault action is offered. The caller owns the menu, which is
// also a child of the sheet and leaves it when deleted.
std::unique_ptr<QMenu> WorkspaceSetupSheet::cellMenu(int position, int column) {
    if (position < 0 || position >= static_cast<int>(shown_.size())) {
        return nullptr;
    }
    const auto row = shown_[static_cast<std::size_t>(position)];
    // Such a row has no secret in the plan, so neither its type nor its action could be stored.
    if (!row.secretIndex) {
        return nullptr;
    }
    // The entries capture these indices by value and not the row, so they need nothing from this
    // call once it has returned.
    const auto envIndex = static_cast<std::ptrdiff_t>(row.envIndex);
    const auto secretIndex = static_cast<std::ptrdiff_t>(*row.secretIndex);
    auto menu = std::make_unique<QMenu>(this);
    if (column == type && row.category) {
        // "Save as": which kind of vault item the secret becomes.
        const auto current = review::secretCategory(host_.wizard(), envIndex, secretIndex);
        for (const auto choice : {VaultImportCategory::password, VaultImportCategory::apiKey}) {
            auto* entry = menu->addAction(
                plainText(vaultTypeTitle(choice)), this, [this, envIndex, secretIndex, choice] {
                    edit([&](review::Wizard& wizard, const WorkspaceVaultReferenceIndex* index) {
                        review::setSecretCategory(wizard, index, envIndex, secretIndex, choice);
                    });
                });
            entry->setCheckable(true);
            entry->setChecked(choice == current);
        }
        return menu;
    }
    // Update, Reuse or Skip, for a row whose item the vault already holds.
    if (!row.vaultMatch || !row.vaultMatch->isCLIEnabled) {
        return nullptr;
    }
    for (const auto choice : {WorkspaceSetupSecretAction::update, WorkspaceSetupSecretAction::reuse,
                              WorkspaceSetupSecretAction::skip}) {
        menu->addAction(plainText(flow::actionTitle(choice)), this, [this, envIndex, secretIndex, choice] {
            edit([&](review::Wizard& wizard, const WorkspaceVaultReferenceIndex* index) {
                review::setSecretAction(wizard, index, envIndex, secretIndex, choice);
            });
        });
    }
    return menu;
}

// Puts row n of the list into table row n, with no sorting in between, which the click and
// selection handlers rely on. setItem deletes the item it replaces, so a pointer to a cell's item
// is not valid past this call.
void WorkspaceSetupSheet::renderTable(const std::vector<WorkspaceSetupSecretRow>& shown) {
    table_->setRowCount(static_cast<int>(shown.size()));
    for (std::size_t position = 0; position < shown.size(); ++position) {
        const auto& row = shown[position];
        const int at = static_cast<int>(position);
        auto* check = new QTableWidgetItem();
        // The box has no state of its own: it is ticked for any action but skip, so Update, Reuse
        // and Create look the same in it. Without a secretIndex no check state is set, and Qt
        // draws no box at all.
        if (row.secretIndex) {
            check->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
            check->setCheckState(row.action == WorkspaceSetupSecretAction::skip ? Qt::Unchecked
                                                                                : Qt::Checked);
        } else {
            check->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        }
        table_->setItem(at, include, check);
        std::string actionText;
        // The order matters: an existing reference says "Keep" whatever its action is. A row whose
        // vault item has CLI access on shows its chosen action with an arrow. The rest says "Skip"
        // or "Create", which includes a row whose matching item has CLI access off.
        if (row.existingReference) {
            actionText = "Keep";
        } else if (row.vaultMatch && row.vaultMatch->isCLIEnabled && row.secretIndex) {
            actionText = flow::actionTitle(row.action) + " \u25BE";
        } else {
            actionText = row.action == WorkspaceSetupSecretAction::skip ? "Skip" : "Create";
        }
        const bool lowConfidence = platform::text::equalsIgnoringCase(row.confidence, "low");
        const std::string keyText = lowConfidence ? row.key + "  Low confidence" : row.key;
        const bool picksType = row.category && row.secretIndex;
        // Where the type can be picked, the cell shows the choice held by the wizard instead of
        // the detected type, so a pick from the menu is visible after the render.
        const std::string typeText =
            picksType ? vaultTypeTitle(
                            review::secretCategory(host_.wizard(), static_cast<std::ptrdiff_t>(row.envIndex),
                                                   static_cast<std::ptrdiff_t>(*row.secretIndex))) +
                            " \u25BE"
                      : row.type;
        // Six values for the columns key to environment. They are read at column - key, so key at
        // 1 takes the first and environment at 6 the last; the order has to follow the Column
        // enum.
        const std::string values[] = {keyText,    row.filePath,
                                      typeText,   flow::statusWord(row.status),
                                      actionText, row.fileEnvironmentLabel()};
        for (int column = key; column < columnCount; ++column) {
            auto* item = new QTableWidgetItem(plainText(values[column - key]));
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            if (column == key) {
                // An existing reference is shown in full here; a detected secret shows instead
                // what it was taken for and with what confidence.
                item->setToolTip(escapedToolTip(row.existingReference.value_or(
                    "Detected as " + row.type + " \u00B7 " + row.confidence + " confidence")));
            }
            if (column == environment) {
                item->setToolTip(escapedToolTip(row.fileEnvironmentHelp()));
            }
            if (column == type && picksType) {
                // The cell opens the "Save as" menu: Password or API Key.
                item->setData(Qt::AccessibleTextRole, plainText("Vault type for " + row.key));
            }
            if (column == action && row.vaultMatch && row.vaultMatch->isCLIEnabled && row.secretIndex) {
                // The cell opens the Update, Reuse or Skip menu.
                item->setData(Qt::AccessibleTextRole, plainText("Action for " + row.key));
            }
            table_->setItem(at, column, item);
        }
    }
    // Done after the cells are filled, since the widths are measured from their contents.
    table_->resizeColumnsToContents();
}

// Picks the advice for one conflict, the most specific case first. Two rows that write the same
// item come before all else, because setup would fail on them. Then come plain values, with three
// texts depending on skipped files and on whether all values are listed. The last text covers
// conflicts without a plain value.
std::string setupConflictAdvice(const WorkspaceSetupEnvironmentConflict& conflict, bool includesAllValues) {
    if (conflict.writesSameItem) {
        return "Both rows would store the same vault item, so setup would fail after approval. Give each "
               "file its "
               "own environment, or manage only one of these files.";
    }
    // Names the files in which the variable is skipped, as the remedy is to select it there. For a
    // variable skipped in ".env" and ".env.local" the text begins with its name and "is skipped in
    // .env, .env.local".
    if (conflict.involvesPlainValue && !conflict.skippedFiles.empty()) {
        std::string skipped;
        for (const auto& file : conflict.skippedFiles) {
            skipped += (skipped.empty() ? "" : ", ") + file;
        }
        return conflict.variableName + " is skipped in " + skipped + ", " +
               "so its value stays in the file. Give each file its own environment, select it in Detected "
               "secrets " +
               "or choose Update or Reuse, or manage only one of these files.";
    }
    if (conflict.involvesPlainValue && includesAllValues) {
        return "The values differ in an environment these files share. Give each file its own environment, "
               "make "
               "the values match, or manage only one of these files.";
    }
    // Reached when just detected secrets are listed, so the variable may have no row in which
    // Update or Reuse could be chosen; this text therefore mentions turning on "Include all
    // values", which the one before leaves out.
    if (conflict.involvesPlainValue) {
        return "The values differ in an environment these files share. Give each file its own environment, "
               "or "
               "turn on Include all values and choose Update or Reuse, or manage only one of these files.";
    }
    return "Give each file its own environment, or manage only one of these files.";
}

// Turns the table's selection into copies of the rows, which stay usable after a render has
// replaced shown_. The order is that of the selection model, so the first entry need not be the
// topmost row.
std::vector<WorkspaceSetupSecretRow> WorkspaceSetupSheet::selectedRows() const {
    std::vector<WorkspaceSetupSecretRow> rows;
    for (const QModelIndex& selected : table_->selectionModel()->selectedRows()) {
        // The table and shown_ differ in length for a moment while a render replaces one and then
        // the other, so a selected position is checked before it is used as an index.
        if (selected.row() >= 0 && selected.row() < static_cast<int>(shown_.size())) {
            rows.push_back(shown_[static_cast<std::size_t>(selected.row())]);
        }
    }
    return rows;
}

// Shows either the editor for the selected rows or, in its place, the bulk bar and the summary of
// what setup will do. It runs at the end of a render and also alone when the selection changes, so
// it depends on shown_ and conflictList_ being left up to date by the last render.
void WorkspaceSetupSheet::renderSelection() {
    const auto& wizard = host_.wizard();
    const auto rows = selectedRows();
    const bool anySecret =
        std::ranges::any_of(shown_, [](const auto& row) { return row.secretIndex.has_value(); });
    // A lone existing reference has nothing to edit: the bulk bar stays.
    const bool editing = wizard && !rows.empty() && !(rows.size() == 1 && !rows.front().secretIndex);
    // The bulk buttons are of use only if a shown row has a secret behind it; a list of nothing
    // but existing references hides them.
    bulkBar_->setVisible(!editing && anySecret);
    whatWillHappen_->setVisible(!editing && wizard && wizard->plan);
    if (wizard && wizard->plan) {
        const auto lines =
            flow::setupSummaryLines(*wizard->plan, wizard->plan->referenceIssues(host_.index()));
        std::string text;
        for (const auto& line : lines) {
            text += (text.empty() ? "" : "\n") + line;
        }
        whatWillHappen_->setText(WorkspaceSheets::plainLines(text));
    }
    selection_->setVisible(editing);
    if (!editing) {
        return;
    }
    if (rows.size() == 1) {
        selectionTitle_->setFont(QFont("monospace"));
        selectionTitle_->setText(plainText(rows.front().key));
    } else {
        selectionTitle_->setFont(font());
        selectionTitle_->setText(plainText(std::to_string(rows.size()) +
                                           (rows.size() == 1 ? " secret selected" : " secrets selected")));
    }
    // A row whose item has CLI access off cannot be included, so skipped rows of that kind do not
    // enable the button. In a mixed selection one other skipped row is enough. "Skip" likewise
    // needs one row that is not skipped yet.
    includeSelected_->setEnabled(std::ranges::any_of(rows, [](const auto& row) {
        return row.action == WorkspaceSetupSecretAction::skip &&
               row.status != WorkspaceSetupSecretRow::Status::cliDisabled;
    }));
    skipSelected_->setEnabled(std::ranges::any_of(
        rows, [](const auto& row) { return row.action != WorkspaceSetupSecretAction::skip; }));
    useFileEnvironment_->setEnabled(
        std::ranges::any_of(rows, [](const auto& row) { return !row.usesFileEnvironment; }));
    environmentsLabel_->setText(rows.size() == 1 ? "Secret environment" : "Environment for selected secrets");
    QStringList tags;
    for (const auto& tag : review::selectedSecretEnvironments(rows)) {
        tags << plainText(tag);
    }
    // Left alone while it has the focus, as a render could otherwise overwrite tags that have been
    // typed but not yet confirmed with Return. Joined with commas, the text is in the form the
    // Return handler splits again.
    if (!selectedEnvironments_->hasFocus()) {
        selectedEnvironments_->setText(tags.join(", "));
    }
    std::string details;
    const auto& row = rows.front();
    // Details are shown for a single selected secret; for several rows, or when planSecret finds
    // none, secret stays null and the details stay empty and hidden. front is valid here because
    // editing requires at least one row.
    const auto* secret = rows.size() == 1 && row.secretIndex
                             ? review::planSecret(wizard, static_cast<std::ptrdiff_t>(row.envIndex),
                                                  static_cast<std::ptrdiff_t>(*row.secretIndex))
                             : nullptr;
    if (secret) {
        if (row.vaultMatch) {
            const std::string environments = environmentSelectionLabel(row.vaultMatch->environments);
            details +=
                row.vaultMatch->isCLIEnabled
                    ? "Existing item: " + row.vaultMatch->name + " (" + environments +
                          "). Choose Update, Reuse, or Skip.\n"
                    : "Existing item " + row.vaultMatch->name + " (" + environments +
                          ") has CLI access off. Skipped; enable CLI access or choose another environment.\n";
        }
        // Uses the conflicts kept by the last render, since a mere change of selection brings none
        // along. The advice is found by the variable's name and left out if no conflict has that
        // name.
        if (row.status == WorkspaceSetupSecretRow::Status::envFileConflict) {
            const auto conflict = std::ranges::find_if(
                conflictList_, [&](const auto& candidate) { return candidate.variableName == row.key; });
            if (conflict != conflictList_.end()) {
                details += setupConflictAdvice(*conflict, wizard->includesAllValues) + "\n";
            }
        }
        details += "Detected as " + secret->type + " \u00B7 " + secret->confidence + " confidence\n";
        details += "Store: " + secret->storePath;
    }
    selectionDetails_->setText(WorkspaceSheets::plainLines(details));
    selectionDetails_->setVisible(!details.empty());
}

// Brings the whole sheet in line with the wizard and can be called after any change. Order counts
// inside: conflicts are needed to make the rows, the rows to fill shown_, shown_ to fill the
// table, and the table to restore the selection. An empty wizard leaves the widgets as they are.
void WorkspaceSetupSheet::render() {
    rendering_ = true;
    const auto& wizard = host_.wizard();
    const WorkspaceVaultReferenceIndex* index = host_.index();
    if (!wizard) {
        // Each way out has to lower the flag, or the guarded handlers would ignore a person's
        // clicks from then on.
        rendering_ = false;
        return;
    }
    // A plan may still be there while a new scan runs; it counts as under review only once loading
    // has ended. The code below may use the plan wherever this is true.
    const bool reviewing = wizard->plan && !wizard->isLoading;
    const auto conflicts = wizard->plan ? wizard->plan->environmentConflicts(wizard->envFileContents, index)
                                        : std::vector<WorkspaceSetupEnvironmentConflict>{};
    const bool stale = flow::isSetupPreviewStale(wizard);
    const std::string applyTitle = flow::setupApplyTitle(*wizard);
    title_->setText(wizard->mode == WorkspaceSetupWizardMode::update ? "Update project setup"
                                                                     : "Set up a project");
    // A window of its own here, named as its header so a person's window
    // list (and the bridge's password prompts) tell it apart.
    setWindowTitle(title_->text());
    subtitle_->setText(
        reviewing && !wizard->isApplying && !stale && conflicts.empty()
            ? plainText("The recommended choices are selected. Choose " + applyTitle +
                        " now, or adjust them below.")
            : "Imports your project's secrets and configures Quorvel in one review. No separate file import "
              "needed.");
    rootPath_->setText(plainText(wizard->root.string()));
    renderFolder(reviewing);
    // Collects up to three parts: the loading text, an error and the tool's output. An error
    // follows on the next line, output after a blank one, and a part that comes first gets no
    // separator. With nothing to say the label is hidden.
    std::string shownMessage;
    if (wizard->isLoading) {
        shownMessage = "Building preview\nScanning env files and agent rule options without writing changes.";
    }
    if (wizard->errorMessage) {
        shownMessage += (shownMessage.empty() ? "" : "\n") + *wizard->errorMessage;
    }
    if (wizard->resultOutput && !wizard->resultOutput->empty()) {
        shownMessage += (shownMessage.empty() ? "" : "\n\n") + *wizard->resultOutput;
    }
    message_->setText(WorkspaceSheets::plainLines(shownMessage));
    message_->setVisible(!shownMessage.empty());

    std::vector<WorkspaceSetupSecretRow> rows;
    if (reviewing) {
        rows = WorkspaceSetupSecretRow::makeRows(*wizard->plan, index, conflicts, wizard->envFileContents);
    }
    if (!conflicts.empty()) {
        std::string names;
        for (const auto& conflict : conflicts) {
            names += (names.empty() ? "" : ", ") + conflict.variableName;
        }
        conflicts_->setText(
            plainText(std::to_string(conflicts.size()) + " " +
                      (conflicts.size() == 1 ? "variable is defined in more than one env file"
                                             : "variables are defined in more than one env file") +
                      ": " + names +
                      ". Give each file its own environment, or manage only one of "
                      "these files."));
    }
    conflicts_->setVisible(reviewing && !conflicts.empty());
    // Kept for renderSelection, which looks up the advice for a selected row here; it has to be
    // set before that call further down.
    conflictList_ = conflicts;
    conflictBlock_->setVisible(reviewing && !conflicts.empty());
    if (reviewing && !conflicts.empty()) {
        // Looks for conflicts whose variables have no row in the table, using the rows before
        // filtering, so a search or file filter does not make a conflict count as outside.
        const auto outsideConflicts = outsideTable(conflicts, rows);
        // The button leads to rows, so it needs at least one conflict that has some: with 3
        // conflicts and 2 outside it is shown, with all 3 outside it would lead to nothing and is
        // hidden.
        showConflicts_->setVisible(outsideConflicts.size() < conflicts.size());
        outsideLine_->setVisible(!outsideConflicts.empty());
        outsideNotice_->setText(plainText(outsideTableMessage(outsideConflicts, wizard->includesAllValues)));
        includeAllShortcut_->setVisible(!wizard->includesAllValues);
        std::string advice =
            "Env files in the same folder have equal priority, so workspace run cannot choose "
            "between them. A file with an environment takes part only in that environment.";
        for (const auto& conflict : conflicts) {
            std::string files;
            for (const auto& file : conflict.files) {
                files += (files.empty() ? "" : ", ") + file;
            }
            advice += "\n\n" + conflict.variableName + " \u00B7 " + files + "\n" +
                      setupConflictAdvice(conflict, wizard->includesAllValues);
        }
        advice_->setText(WorkspaceSheets::plainLines(advice));
    }
    // The labels are worked out from the unfiltered rows, so they do not change with the search or
    // the file filter.
    for (std::size_t position = 0; position < filterButtons_.size(); ++position) {
        const auto filter = allWorkspaceSetupSecretFilters[position];
        filterButtons_[position]->setText(plainText(flow::secretFilterLabel(filter, rows)));
        filterButtons_[position]->setChecked(wizard->secretFilter == filter);
        filterButtons_[position]->setEnabled(reviewing);
    }
    // Set only on a difference, because this also runs after each typed character, and setting the
    // same text again would move the cursor to the end.
    if (search_->text().toStdString() != wizard->secretSearch) {
        search_->setText(plainText(wizard->secretSearch));
    }
    renderEnvFiles(conflicts, rows.size());
    // Replaced before the table is filled, as the handlers and renderSelection read shown_ by
    // table position.
    shown_ = flow::shownRows(*wizard, rows);
    renderTable(shown_);
    {
        // Keeps the table quiet while its selection is cleared and restored. The stored ids are
        // left as they were, so a selected row that a filter hides is selected again once it is
        // shown, provided the selection has not been changed by hand in between.
        const QSignalBlocker quiet(table_);
        table_->clearSelection();
        for (std::size_t position = 0; position < shown_.size(); ++position) {
            if (wizard->selectedSecretRowIDs.contains(shown_[position].id)) {
                table_->selectionModel()->select(table_->model()->index(static_cast<int>(position), 0),
                                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
            }
        }
    }
    // Called directly because the selection signals were held back above; it also refreshes the
    // editor when the selection is the same but the rows have changed.
    renderSelection();
    std::string empty;
    // The three cases run from the widest to the narrowest: no env files at all, files without
    // rows, and rows that the filters hide. While loading none applies, and the label stays
    // hidden.
    if (reviewing && wizard->plan->envFiles.empty()) {
        empty =
            "No env files were found, so there are no secrets to migrate right now.\n\n"
            "Add secrets after setup\n"
            "Copy a secret, open Quorvel from the system tray, and save it from the clipboard with Save to "
            "workspace on. Quorvel can bind it to this workspace during save.\n"
            "Or bind an existing CLI-enabled item from a terminal:\n"
            "quorvel workspace env add <NAME> <quorvel://...>\n"
            "After that, workspace run and agent commands can receive it as a normal env var.\n"
            "Workspace folder: " +
            wizard->plan->workspace.quorvelFolder;
    } else if (reviewing && rows.empty()) {
        empty = "No new secret rows detected in selected env files.";
    } else if (reviewing && shown_.empty()) {
        empty = "No secrets match this filter.";
    }
    secretsEmpty_->setText(WorkspaceSheets::plainLines(empty));
    secretsEmpty_->setVisible(!empty.empty());
    // Hidden only if the review has neither rows nor env files, where the text above takes its
    // place. The first test also keeps the plan from being read while there is none to review.
    table_->setVisible(!reviewing || !rows.empty() || !wizard->plan->envFiles.empty());
    includeAll_->setEnabled(reviewing && !shown_.empty());
    skipAll_->setEnabled(reviewing && !shown_.empty());
    review_->setVisible(reviewing);
    summary_->setText(reviewing ? plainText(flow::setupChangeSummary(*wizard->plan, conflicts.size(), stale))
                                : QString());
    cancel_->setEnabled(!wizard->isApplying);
    // After a successful run there is nothing left to cancel: the button becomes "Done" and the
    // apply button disappears, so the same plan cannot be applied twice from this sheet.
    cancel_->setText(wizard->didApply ? "Done" : "Cancel");
    refresh_->setEnabled(!wizard->isLoading && !wizard->isApplying);
    apply_->setText(plainText(applyTitle));
    apply_->setEnabled(flow::canApply(wizard, index));
    apply_->setVisible(!wizard->didApply);
    // Lowered last, after the table, boxes and selection have been set, so that the changes made
    // by this render are not taken for a person's.
    rendering_ = false;
}

} // namespace quorvel
