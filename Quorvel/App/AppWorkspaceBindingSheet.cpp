#include "Quorvel/App/AppWorkspaceBindingSheet.hpp"
#include "Quorvel/App/AppWorkspaceSetupSheet.hpp"

#include "KeysteadWorkspace/Summaries/WorkspaceCenterSummary.hpp"

#include "KeysteadData/Vault/VaultRepository.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"

#include "Platform/Files/Paths.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvel {

namespace AppWorkspaceBindingSheetDetail {

namespace picker = WorkspaceEnvBindingPicker;
using WorkspaceSheets::plainLabel;
using Row = picker::Row;

QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

QLabel* caption(QWidget* parent, const std::string& text, bool warning = false, bool wraps = true) {
    auto* label = plainLabel(parent, wraps);
    label->setText(qt(text));
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    label->setFont(font);
    label->setForegroundRole(warning ? QPalette::BrightText : QPalette::PlaceholderText);
    if (warning) {
        label->setStyleSheet("color: #b26b00;");
    }
    return label;
}

std::string filterLabel(const picker::FolderFilter& filter) {
    switch (filter.kind) {
    case picker::FolderFilter::Kind::all:
        return "All folders";
    case picker::FolderFilter::Kind::unfiled:
        return "Unfiled";
    case picker::FolderFilter::Kind::folder:
        return filter.path;
    }
    return {};
}

std::string lastComponent(const std::string& path) {
    std::string last;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start) {
            last = path.substr(start, end - start);
        }
        start = end + 1;
    }
    return last.empty() ? path : last;
}

} // namespace AppWorkspaceBindingSheetDetail

namespace bsd = AppWorkspaceBindingSheetDetail;

WorkspaceEnvBindingSheet::WorkspaceEnvBindingSheet(Host host, QWidget* parent)
    : QDialog(parent), host_(std::move(host)) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle("Add secret bindings");
    setFixedWidth(760);
    resize(760, WorkspaceSheets::sheetHeight());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(space::margins(0));
    outer->setSpacing(0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(space::margins(space::xxl));
    layout->setSpacing(space::lg);

    auto* header = new QHBoxLayout();
    header->setSpacing(space::md);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(space::xs);
    auto* title = WorkspaceSheets::plainLabel(content);
    title->setText("Add secret bindings");
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    workspaceName_ = bsd::caption(content, "");
    titles->addWidget(title);
    titles->addWidget(workspaceName_);
    header->addLayout(titles, 1);
    auto* active = new QWidget(content);
    active->setToolTip("Bindings tagged for a different environment appear as Inactive until you switch.");
    auto* activeLayout = new QVBoxLayout(active);
    activeLayout->setContentsMargins(space::margins(0));
    activeLayout->setSpacing(space::xs);
    auto* activeTitle = bsd::caption(active, "Active environment");
    activeTitle->setAlignment(Qt::AlignRight);
    activeBadge_ = WorkspaceSheets::plainLabel(active, false);
    activeBadge_->setAlignment(Qt::AlignRight);
    activeBadge_->setStyleSheet("color: #1f6feb; background: rgba(31, 111, 235, 0.14); border-radius: 4px;"
                                "padding: 4px 8px; font-weight: bold;");
    activeLayout->addWidget(activeTitle);
    activeLayout->addWidget(activeBadge_, 0, Qt::AlignRight);
    header->addWidget(active, 0, Qt::AlignTop);
    layout->addLayout(header);

    scope_ = new QComboBox(content);
    scope_->setAccessibleName("Folder scope");
    scope_->addItem("This workspace");
    scope_->addItem("Other folders");
    connect(scope_, &QComboBox::currentIndexChanged, this, [this](int index) {
        edit([index](auto& state) {
            state.setScope(index == 1 ? WorkspaceEnvBindingPicker::Scope::otherFolders
                                      : WorkspaceEnvBindingPicker::Scope::thisWorkspace);
        });
    });
    folderMenu_ = new QToolButton(content);
    folderMenu_->setAccessibleName("Filter by folder");
    folderMenu_->setToolTip("Show items directly in the selected folder.");
    folderMenu_->setPopupMode(QToolButton::InstantPopup);
    folderMenu_->setMenu(new QMenu(folderMenu_));
    itemKind_ = new QComboBox(content);
    itemKind_->setAccessibleName("Item type");
    itemKind_->addItem("All");
    itemKind_->addItem("API key");
    itemKind_->addItem("Password");
    connect(itemKind_, &QComboBox::currentIndexChanged, this, [this](int index) {
        edit([index](auto& state) {
            state.setItemKind(WorkspaceEnvBindingPicker::allItemKinds().at(static_cast<std::size_t>(index)));
        });
    });
    auto* filters = new QHBoxLayout();
    filters->setSpacing(space::sm);
    filters->addWidget(scope_);
    filters->addWidget(folderMenu_);
    filters->addWidget(itemKind_);
    filters->addStretch(1);
    layout->addLayout(filters);
    search_ = new QLineEdit(content);
    search_->setPlaceholderText("Search by name");
    connect(search_, &QLineEdit::textEdited, this,
            [this](const QString& text) { edit([&](auto& state) { state.setSearch(text.toStdString()); }); });
    layout->addWidget(search_);
    layout->addWidget(bsd::caption(content, "Default is used only without a named environment. All is used "
                                            "in Default and every named environment."));
    rowsLayout_ = new QVBoxLayout();
    rowsLayout_->setSpacing(space::md);
    layout->addLayout(rowsLayout_);
    layout->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    outer->addWidget(line);
    auto* footerBox = new QVBoxLayout();
    footerBox->setContentsMargins(space::margins(space::xxl));
    footerBox->setSpacing(space::sm);
    error_ = bsd::caption(this, "", true);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    retryNote_ = bsd::caption(this, "");
    footerBox->addWidget(error_);
    footerBox->addWidget(retryNote_);
    auto* footer = new QHBoxLayout();
    footer->setSpacing(space::sm);
    cancel_ = new QPushButton("Cancel", this);
    connect(cancel_, &QPushButton::clicked, this, &WorkspaceEnvBindingSheet::reject);
    summary_ = bsd::caption(this, "", false, false);
    apply_ = new QPushButton(this);
    apply_->setDefault(true);
    connect(apply_, &QPushButton::clicked, this, [this] { host_.apply(false); });
    footer->addWidget(cancel_);
    footer->addWidget(summary_);
    footer->addStretch(1);
    footer->addWidget(apply_);
    footerBox->addLayout(footer);
    outer->addLayout(footerBox);
    render();
}

void WorkspaceEnvBindingSheet::reject() {
    if (const auto* state = host_.state(); state && state->isApplying) {
        return;
    }
    QDialog::reject();
}

void WorkspaceEnvBindingSheet::edit(const std::function<void(WorkspaceEnvBindingWizardState&)>& change) {
    if (rendering_) {
        return;
    }
    if (auto* state = host_.state(); state && !state->isApplying) {
        change(*state);
        render();
    }
}

QCheckBox* WorkspaceEnvBindingSheet::rowCheck(const platform::Uuid& id) const {
    const auto found = checks_.find(id);
    return found == checks_.end() ? nullptr : found->second.data();
}

QLineEdit* WorkspaceEnvBindingSheet::rowName(const platform::Uuid& id) const {
    const auto found = names_.find(id);
    return found == names_.end() ? nullptr : found->second.data();
}

QToolButton* WorkspaceEnvBindingSheet::rowEnvironments(const platform::Uuid& id) const {
    const auto found = environments_.find(id);
    return found == environments_.end() ? nullptr : found->second.data();
}

void WorkspaceEnvBindingSheet::render() {
    const auto* state = host_.state();
    if (!state) {
        return;
    }
    rendering_ = true;
    const bool applying = state->isApplying;
    const bool frozen = applying || state->pendingCopyBatch.has_value();
    workspaceName_->setText(bsd::qt(state->workspaceName));
    activeBadge_->setText(bsd::qt(state->context.activeEnvironment.value_or("Default environment")));
    scope_->setCurrentIndex(state->scope == WorkspaceEnvBindingPicker::Scope::otherFolders ? 1 : 0);
    const auto kinds = WorkspaceEnvBindingPicker::allItemKinds();
    itemKind_->setCurrentIndex(static_cast<int>(std::ranges::find(kinds, state->itemKind) - kinds.begin()));
    if (search_->text().toStdString() != state->search) {
        search_->setText(bsd::qt(state->search));
    }
    for (QWidget* control : std::initializer_list<QWidget*>{scope_, folderMenu_, itemKind_, search_}) {
        control->setEnabled(!frozen);
    }

    const auto* index = host_.index();
    folderMenu_->setVisible(state->scope == WorkspaceEnvBindingPicker::Scope::otherFolders && index);
    if (folderMenu_->isVisibleTo(this) && index) {
        const auto label = "Folder: " + bsd::filterLabel(state->folderFilter);
        folderMenu_->setText(bsd::qt(label));
        folderMenu_->setAccessibleDescription(bsd::qt(bsd::filterLabel(state->folderFilter)));
        QMenu* menu = folderMenu_->menu();
        menu->clear();
        const auto options = WorkspaceEnvBindingPicker::otherFolderFilters(*index, state->context);
        const auto choose = [this](WorkspaceEnvBindingPicker::FolderFilter filter) {
            return [this, filter] { edit([&](auto& s) { s.setFolderFilter(filter); }); };
        };
        connect(menu->addAction("All folders"), &QAction::triggered, this,
                choose(WorkspaceEnvBindingPicker::FolderFilter::allFolders()));
        if (std::ranges::find(options, WorkspaceEnvBindingPicker::FolderFilter::unfiledItems()) !=
            options.end()) {
            connect(menu->addAction("Unfiled"), &QAction::triggered, this,
                    choose(WorkspaceEnvBindingPicker::FolderFilter::unfiledItems()));
        }
        menu->addSeparator();
        std::function<void(QMenu*, const std::optional<std::string>&)> level =
            [&](QMenu* into, const std::optional<std::string>& parent) {
                for (const std::string& path : WorkspaceEnvBindingPicker::childFolders(options, parent)) {
                    const auto filter = WorkspaceEnvBindingPicker::FolderFilter::folderAt(path);
                    const QString name = bsd::qt(bsd::lastComponent(path));
                    if (WorkspaceEnvBindingPicker::childFolders(options, path).empty()) {
                        connect(into->addAction(name), &QAction::triggered, this, choose(filter));
                        continue;
                    }
                    QMenu* sub = into->addMenu(name);
                    if (std::ranges::find(options, filter) != options.end()) {
                        connect(sub->addAction("Select this folder"), &QAction::triggered, this,
                                choose(filter));
                        sub->addSeparator();
                    }
                    level(sub, path);
                }
            };
        level(menu, std::nullopt);
    }
    renderRows(*state);
    renderFooter(*state);
    rendering_ = false;
}

void WorkspaceEnvBindingSheet::renderRows(const WorkspaceEnvBindingWizardState& state) {
    // Rows are drawn again after each edit; the name being typed keeps focus.
    std::optional<std::pair<platform::Uuid, int>> typing;
    for (const auto& [id, field] : names_) {
        if (field && field->hasFocus()) {
            typing = std::pair(id, field->cursorPosition());
        }
    }
    if (rows_) {
        rows_->hide();
        rows_->deleteLater();
    }
    checks_.clear();
    names_.clear();
    environments_.clear();
    newEnvironment_ = nullptr;
    showMore_ = nullptr;
    rows_ = new QWidget(this);
    auto* layout = new QVBoxLayout(rows_);
    layout->setContentsMargins(space::margins(0));
    layout->setSpacing(space::sm);
    const auto* index = host_.index();
    const auto listed = state.listedRows(index);
    const auto visible = state.visibleRows(index);
    const bool frozen = state.isApplying || state.pendingCopyBatch.has_value();
    for (const auto& row : visible) {
        layout->addWidget(rowView(state, row, rows_));
    }
    if (visible.size() < listed.size()) {
        auto* pager = new QHBoxLayout();
        pager->setSpacing(space::sm);
        pager->addStretch(1);
        pager->addWidget(bsd::caption(rows_, "Showing " + std::to_string(visible.size()) + " of " +
                                                 std::to_string(listed.size())));
        pager->addSpacing(space::md);
        showMore_ = new QPushButton("Show more", rows_);
        showMore_->setFixedWidth(152);
        showMore_->setEnabled(!state.isApplying);
        const std::size_t count = listed.size();
        connect(showMore_, &QPushButton::clicked, this,
                [this, count] { edit([&](auto& s) { s.showMore(count); }); });
        pager->addWidget(showMore_);
        pager->addStretch(1);
        layout->addLayout(pager);
    }
    if (listed.empty()) {
        for (const std::string& text : state.emptyStateLines()) {
            layout->addWidget(bsd::caption(rows_, text));
        }
        if (state.filtersActive()) {
            auto* clear = new QPushButton("Clear filters", rows_);
            clear->setEnabled(!state.isApplying);
            connect(clear, &QPushButton::clicked, this, [this] { edit([](auto& s) { s.clearFilters(); }); });
            layout->addWidget(clear, 0, Qt::AlignLeft);
        }
    }
    rows_->setEnabled(!frozen);
    rowsLayout_->addWidget(rows_);
    if (typing) {
        if (QLineEdit* field = rowName(typing->first)) {
            field->setFocus();
            field->setCursorPosition(typing->second);
        }
    }
}

QWidget* WorkspaceEnvBindingSheet::rowView(const WorkspaceEnvBindingWizardState& state, const bsd::Row& row,
                                           QWidget* parent) {
    const auto& id = row.candidate.id;
    const bool selected = state.selectedIDs.contains(id);
    auto* view = new QWidget(parent);
    auto* line = new QHBoxLayout(view);
    line->setContentsMargins(0, space::xs, 0, space::xs);
    line->setSpacing(space::sm);
    auto* check = new QCheckBox(view);
    check->setAccessibleName(bsd::qt("Select " + row.candidate.name));
    check->setChecked(selected);
    check->setEnabled(!state.isApplying && WorkspaceEnvBindingWizardState::canToggleSelection(row, selected));
    const std::string suggested = row.envName;
    const auto itemTags = row.candidate.environments;
    connect(check, &QCheckBox::toggled, this, [this, id, suggested, itemTags](bool on) {
        edit([&](auto& s) { s.setSelected(id, on, suggested, itemTags); });
    });
    checks_[id] = check;
    line->addWidget(check, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(space::xs);
    QFont mono("monospace");
    if (selected && !row.isAlreadyBound) {
        auto* name = new QLineEdit(view);
        name->setPlaceholderText("Env name");
        name->setFont(mono);
        name->setText(bsd::qt(state.envName(id, row.envName)));
        name->setEnabled(!state.isApplying);
        connect(name, &QLineEdit::textEdited, this, [this, id](const QString& text) {
            edit([&](auto& s) { s.setEnvName(id, text.toStdString()); });
        });
        names_[id] = name;
        texts->addWidget(name);
    } else {
        auto* name = WorkspaceSheets::plainLabel(view);
        name->setFont(mono);
        name->setText(bsd::qt(row.envName));
        texts->addWidget(name);
    }
    auto* kind = WorkspaceSheets::plainLabel(view);
    kind->setText(bsd::qt(WorkspaceEnvBindingRowTexts::kindAndName(row.candidate)));
    texts->addWidget(kind);
    texts->addWidget(bsd::caption(view, WorkspaceEnvBindingRowTexts::folder(row.candidate)));
    if (selected || row.isAlreadyBound) {
        texts->addWidget(associationEditor(state, row, view));
    } else {
        texts->addWidget(bsd::caption(view, environmentSelectionLabel(row.environments)));
    }
    if (selected) {
        if (const auto note = WorkspaceEnvBindingRowTexts::outsideNote(row)) {
            texts->addWidget(bsd::caption(view, *note));
        }
    }
    if (row.blockReason) {
        texts->addWidget(bsd::caption(view, row.blockReason->message(),
                                      row.blockReason->kind !=
                                          WorkspaceEnvBindingPicker::BlockReason::Kind::alreadyBound));
    }
    if (selected) {
        if (const auto note =
                WorkspaceEnvBindingPicker::inactiveNote(row.environments, state.context.activeEnvironment)) {
            texts->addWidget(bsd::caption(view, *note, true));
        }
    }
    line->addLayout(texts, 1);
    return view;
}

QWidget* WorkspaceEnvBindingSheet::associationEditor(const WorkspaceEnvBindingWizardState& state,
                                                     const bsd::Row& row, QWidget* parent) {
    const auto& id = row.candidate.id;
    const bool entryOpen = state.newEnvironmentItemID == id;
    const auto itemTags = row.candidate.environments;
    auto* editor = new QWidget(parent);
    auto* layout = new QVBoxLayout(editor);
    layout->setContentsMargins(space::margins(0));
    layout->setSpacing(space::xs);
    auto* top = new QHBoxLayout();
    top->setSpacing(space::sm);
    top->addWidget(bsd::caption(editor, "Environment association", false, false));
    auto* button = new QToolButton(editor);
    button->setAccessibleName("Environment association");
    button->setPopupMode(QToolButton::InstantPopup);
    button->setText(entryOpen ? QString::fromUtf8("New environment\u2026")
                              : bsd::qt(environmentSelectionLabel(row.environments)));
    button->setEnabled(!state.isApplying);
    auto* menu = new QMenu(button);
    auto* none = menu->addAction("Default environment");
    none->setCheckable(true);
    none->setChecked(row.environments.empty() && !entryOpen);
    connect(none, &QAction::triggered, this, [this, id, itemTags] {
        edit([&](auto& s) { s.mutateTags(id, VaultEnvironmentBulkMutation::replace({}), itemTags); });
    });
    const auto options = WorkspaceEnvBindingPicker::environmentOptions(state.context, row.environments);
    if (!options.empty()) {
        menu->addSeparator();
    }
    for (const std::string& option : options) {
        auto* action = menu->addAction(bsd::qt(option));
        action->setCheckable(true);
        action->setChecked(VaultEnvironmentTags::contains(option, row.environments) && !entryOpen);
        connect(action, &QAction::triggered, this, [this, id, option, itemTags] {
            edit([&](auto& s) { s.toggleEnvironment(option, id, itemTags); });
        });
    }
    menu->addSeparator();
    auto* fresh = menu->addAction(QString::fromUtf8("New environment\u2026"));
    fresh->setCheckable(true);
    fresh->setChecked(entryOpen);
    connect(fresh, &QAction::triggered, this,
            [this, id] { edit([&](auto& s) { s.beginNewEnvironment(id); }); });
    button->setMenu(menu);
    environments_[id] = button;
    top->addWidget(button);
    top->addStretch(1);
    layout->addLayout(top);
    if (entryOpen) {
        auto* entry = new QHBoxLayout();
        entry->setSpacing(space::sm);
        newEnvironment_ = new QLineEdit(editor);
        newEnvironment_->setPlaceholderText("e.g. Production");
        newEnvironment_->setAccessibleName("New environment name");
        newEnvironment_->setText(bsd::qt(state.newEnvironmentName));
        newEnvironment_->setEnabled(!state.isApplying);
        connect(newEnvironment_, &QLineEdit::textEdited, this, [this](const QString& text) {
            if (auto* s = host_.state()) {
                // Kept without drawing again, so the field keeps its focus;
                // the footer follows the typed name.
                s->newEnvironmentName = text.toStdString();
                renderFooter(*s);
            }
        });
        connect(newEnvironment_, &QLineEdit::returnPressed, this, [this, id] {
            edit([&](auto& s) {
                if (!s.commitNewEnvironment(id)) {
                    s.errorMessage = "Enter an environment name.";
                }
            });
        });
        auto* cancel = new QPushButton("Cancel", editor);
        cancel->setAccessibleName("Cancel new environment");
        cancel->setToolTip("Leave new environment without changing tags.");
        cancel->setEnabled(!state.isApplying);
        connect(cancel, &QPushButton::clicked, this,
                [this] { edit([](auto& s) { s.cancelNewEnvironment(); }); });
        entry->addWidget(newEnvironment_, 1);
        entry->addWidget(cancel);
        layout->addLayout(entry);
    }
    if (const auto warning =
            WorkspaceEnvBindingRowTexts::tagChangeWarning(row, state.context.workspaceFolder)) {
        layout->addWidget(bsd::caption(editor, *warning, true));
    }
    return editor;
}

void WorkspaceEnvBindingSheet::renderFooter(const WorkspaceEnvBindingWizardState& state) {
    error_->setVisible(state.errorMessage.has_value());
    error_->setText(bsd::qt(state.errorMessage.value_or("")));
    const auto note = state.retryNote();
    retryNote_->setVisible(note.has_value());
    retryNote_->setText(bsd::qt(note.value_or("")));
    cancel_->setEnabled(!state.isApplying);
    const auto presentation = state.applyPresentation(host_.index());
    summary_->setText(bsd::qt(
        WorkspaceEnvBindingPicker::selectionSummary(presentation.selectedCount, presentation.applyCount)));
    apply_->setText(bsd::qt(presentation.title));
    apply_->setEnabled(!presentation.isDisabled);
}

namespace AppWorkspaceBindingSheetDetail {

std::vector<WorkspaceVaultReferenceIndex::Candidate> vaultCandidates(VaultRepository& vault) {
    std::vector<WorkspaceVaultReferenceIndex::Candidate> out;
    using Type = WorkspaceQuorvelReference::ItemType;
    for (const auto& item : vault.passwords()) {
        out.push_back({Type::password, item.id(), item.name, item.common.folderPath, item.common.environments,
                       item.common.isCliEnabled});
    }
    for (const auto& item : vault.apiKeys()) {
        out.push_back({Type::apiKey, item.id(), item.name, item.common.folderPath, item.common.environments,
                       item.common.isCliEnabled});
    }
    return out;
}

// The project still is the one the sheet opened on: readable, of the same
// schema and vault folder.
void verifyWorkspace(const std::filesystem::path& root, const picker::Context& context) {
    using Failure = WorkspaceEnvBindingCopyOperation::Failure;
    const auto loaded =
        WorkspaceCenterSummary::load(root, std::nullopt, nullptr, platform::paths::homeDirectory());
    if (!loaded || loaded->first.isConfigInvalid || loaded->first.schemaVersion != context.schemaVersion) {
        throw Failure(Failure::Kind::sourceChanged);
    }
    const auto folder = normalizedWorkspaceFolderPath(
        loaded->first.folder.empty() ? std::nullopt : std::optional(loaded->first.folder));
    const auto expected = normalizedWorkspaceFolderPath(
        context.workspaceFolder.empty() ? std::nullopt : std::optional(context.workspaceFolder));
    if (folder != expected) {
        throw Failure(Failure::Kind::sourceChanged);
    }
}

std::string toolOutput(const std::filesystem::path& root, const std::vector<std::string>& words) {
    std::vector<std::string> arguments{"workspace"};
    arguments.insert(arguments.end(), words.begin(), words.end());
    const auto outcome = WorkspaceCommandRunner::runSynchronously(arguments, root);
    if (!outcome.succeeded()) {
        throw std::runtime_error(outcome.errorDescription());
    }
    return *outcome.output;
}

} // namespace AppWorkspaceBindingSheetDetail

AppWorkspaceEnvBindings::AppWorkspaceEnvBindings(Dependencies dependencies)
    : dependencies_(std::move(dependencies)) {}

std::shared_ptr<AppWorkspaceEnvBindings> AppWorkspaceEnvBindings::open(const WorkspaceCenterSummary& summary,
                                                                       Dependencies dependencies) {
    std::shared_ptr<AppWorkspaceEnvBindings> self(new AppWorkspaceEnvBindings(std::move(dependencies)));
    self->index_ = self->dependencies_.index ? self->dependencies_.index() : nullptr;
    self->state_ = WorkspaceEnvBindingWizardState::open(summary, self->index_.get());
    if (!self->state_) {
        return nullptr;
    }
    const std::weak_ptr<AppWorkspaceEnvBindings> weak = self;
    self->sheet_ = new WorkspaceEnvBindingSheet({[weak]() -> WorkspaceEnvBindingWizardState* {
                                                     const auto alive = weak.lock();
                                                     return alive ? alive->state() : nullptr;
                                                 },
                                                 [weak]() -> const WorkspaceVaultReferenceIndex* {
                                                     const auto alive = weak.lock();
                                                     return alive ? alive->index_.get() : nullptr;
                                                 },
                                                 [weak](bool confirmed) {
                                                     if (const auto alive = weak.lock()) {
                                                         alive->apply(confirmed);
                                                     }
                                                 }},
                                                self->dependencies_.parent);
    self->sheet_->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(self->sheet_, &QDialog::finished, self->sheet_, [weak] {
        if (const auto alive = weak.lock()) {
            alive->state_.reset();
        }
    });
    self->sheet_->open();
    return self;
}

WorkspaceEnvBindingApply::Dependencies
AppWorkspaceEnvBindings::runDependencies(const std::filesystem::path& root) {
    VaultRepository& vault = dependencies_.vault;
    const auto context = state_->context;
    WorkspaceEnvBindingApply::TagStore store{
        [&vault](const WorkspaceEnvBindingPicker::Row& row) -> std::optional<std::optional<std::string>> {
            vault.reload();
            for (const auto& candidate : bsd::vaultCandidates(vault)) {
                if (candidate.id == row.candidate.id && candidate.itemType == row.candidate.itemType) {
                    return candidate.folderPath;
                }
            }
            return std::nullopt;
        },
        [&vault](const platform::Uuid& id, const std::vector<std::string>& tags) {
            vault.applyEnvironmentMutation({id}, VaultEnvironmentBulkMutation::replace(tags));
        }};
    const std::weak_ptr<AppWorkspaceEnvBindings> weak = weak_from_this();
    // The run is on the pool; the vault and the sheet's state are the main
    // thread's, and what they throw comes back to the run.
    const auto onMain = [&executor = dependencies_.executor](const std::function<void()>& work) {
        executor.runOnMain([&work] { work(); }).get();
    };
    return {
        [root](const std::vector<std::string>& arguments) {
            return WorkspaceCommandRunner::runSynchronously(arguments, root);
        },
        [weak, store, onMain](const WorkspaceEnvBindingPicker::Row& row) {
            onMain([&] {
                const auto alive = weak.lock();
                const auto* state = alive ? alive->state() : nullptr;
                WorkspaceEnvBindingApply::updateEnvironmentTags(
                    row, state ? std::optional(state->context.workspaceFolder) : std::nullopt, store);
            });
        },
        [&vault, root, context, onMain] {
            using Failure = WorkspaceEnvBindingCopyOperation::Failure;
            return WorkspaceEnvBindingCopyOperation::Dependencies{
                [&vault, root, context, onMain] {
                    bsd::verifyWorkspace(root, context);
                    std::vector<WorkspaceVaultReferenceIndex::Candidate> candidates;
                    onMain([&] {
                        vault.reload();
                        candidates = bsd::vaultCandidates(vault);
                    });
                    return candidates;
                },
                [&vault, onMain](const platform::Uuid& id, const std::string& folder) {
                    std::optional<platform::Uuid> copy;
                    onMain([&] { copy = vault.duplicateItem(id, folder); });
                    if (!copy) {
                        throw Failure(Failure::Kind::sourceChanged);
                    }
                    return *copy;
                },
                [&vault, onMain](const platform::Uuid& id, const std::vector<std::string>& tags) {
                    onMain([&] {
                        vault.applyEnvironmentMutation({id}, VaultEnvironmentBulkMutation::replace(tags));
                    });
                },
                [root, context](const std::vector<std::string>& words) {
                    bsd::verifyWorkspace(root, context);
                    if (context.schemaVersion < 2 && words.size() == 4 && words[1] == "add") {
                        const auto loaded = WorkspaceCenterSummary::load(root, std::nullopt, nullptr,
                                                                         platform::paths::homeDirectory());
                        std::optional<std::string> original;
                        for (const auto& binding : context.existingBindings) {
                            if (binding.name == words[2]) {
                                original = binding.reference;
                                break;
                            }
                        }
                        for (const auto& binding : loaded
                                                       ? loaded->first.envBindings
                                                       : std::vector<WorkspaceCenterSummary::EnvBinding>{}) {
                            if (binding.name == words[2] && binding.reference != words[3] &&
                                binding.reference != original) {
                                throw Failure(Failure::Kind::sourceChanged);
                            }
                        }
                    }
                    return bsd::toolOutput(root, words);
                },
            };
        },
        onMain,
    };
}

void AppWorkspaceEnvBindings::apply(bool confirmed) {
    if (!state_) {
        return;
    }
    const auto rows = state_->beginApply(index_.get(), confirmed);
    if (state_->isConfirmingCopy) {
        state_->isConfirmingCopy = false;
        const auto message = state_->copyConfirmationMessage(index_.get());
        if (sheet_) {
            sheet_->render();
        }
        QMessageBox box(QMessageBox::Question, "Create workspace copies?", bsd::qt(message),
                        QMessageBox::NoButton, sheet_);
        auto* copy = box.addButton("Copy and bind", QMessageBox::AcceptRole);
        box.addButton("Cancel", QMessageBox::RejectRole);
        box.exec();
        if (box.clickedButton() == copy) {
            apply(true);
        }
        return;
    }
    if (sheet_) {
        sheet_->render();
    }
    if (!rows) {
        return;
    }
    // The sheet stays drawn while the tool runs; a sheet closed or
    // reopened meanwhile drops the answer.
    const auto self = shared_from_this();
    dependencies_.executor.runOnPool(
        [self, batch = state_->id, rows = *rows, dependencies = runDependencies(state_->root)] {
            return WorkspaceEnvBindingApply::run([self] { return self->state(); }, batch, rows, dependencies);
        },
        [self](std::future<std::optional<WorkspaceEnvBindingApply::Outcome>> done) {
            std::optional<WorkspaceEnvBindingApply::Outcome> outcome;
            try {
                outcome = done.get();
            } catch (const std::exception& error) {
                if (self->state_ && self->state_->isApplying) {
                    outcome = WorkspaceEnvBindingApply::stop(
                        self->state(), std::string("Could not add secret binding. ") + error.what(), {}, {});
                }
            }
            self->finishApply(std::move(outcome));
        });
}

void AppWorkspaceEnvBindings::finishApply(std::optional<WorkspaceEnvBindingApply::Outcome> outcome) {
    if (!outcome) {
        return;
    }
    if (outcome->closeSheet) {
        state_.reset();
        if (sheet_) {
            sheet_->accept();
        }
    } else if (sheet_) {
        sheet_->render();
    }
    if (dependencies_.report) {
        dependencies_.report(outcome->statusMessage, outcome->refreshWorkspaces);
    }
}

} // namespace quorvel
