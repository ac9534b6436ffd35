#include "Quorvel/App/AppWorkspaceSyncWizard.hpp"
#include "Quorvel/App/AppWorkspaceSetupSheet.hpp"

#include "KeysteadData/Vault/VaultRepository.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"

#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvel {

namespace {

namespace sync = WorkspaceSyncFlow;
using WorkspaceSheets::plainLabel;

// The colour of a group's symbol.
QColor groupTint(WorkspaceSyncStatus status) {
    switch (status) {
    case WorkspaceSyncStatus::localExtra:
        return KitTheme::current().color(ColorToken::brand);
    case WorkspaceSyncStatus::satisfied:
        return KitTheme::current().color(ColorToken::success);
    case WorkspaceSyncStatus::external:
        return KitTheme::current().color(ColorToken::textSecondary);
    default:
        return KitTheme::current().color(ColorToken::warning);
    }
}
using WorkspaceSheets::sheetHeight;

QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

QLineEdit* secureField(const QString& placeholder, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setEchoMode(QLineEdit::Password);
    field->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    field->setPlaceholderText(placeholder);
    field->setMinimumWidth(240);
    field->setMaximumWidth(360);
    return field;
}

} // namespace

WorkspaceSyncSheet::WorkspaceSyncSheet(Host host, QWidget* parent) : QDialog(parent), host_(std::move(host)) {
    setWindowModality(Qt::WindowModal);
    setFixedWidth(760);
    resize(760, sheetHeight());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(space::margins(0));
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(space::margins(space::xxl));
    layout->setSpacing(space::lg);
    title_ = plainLabel(content);
    title_->setText("Sync workspace vault folder");
    setWindowTitle(title_->text());
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    rootPath_ = plainLabel(content);
    rootPath_->setFont(QFont("monospace"));
    rootPath_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(title_);
    layout->addWidget(rootPath_);
    loading_ = plainLabel(content);
    loading_->setText(
        "Building sync review\nComparing .quorvel/workspace.json with the vault workspace folder.");
    layout->addWidget(loading_);
    explanation_ = plainLabel(content);
    explanation_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(explanation_);

    toolbar_ = new QWidget(content);
    auto* bar = new QHBoxLayout(toolbar_);
    bar->setContentsMargins(space::margins(0));
    bar->setSpacing(space::sm);
    auto* reviewTitle = plainLabel(toolbar_, false);
    reviewTitle->setText("Vault sync review");
    reviewTitle->setFont(bold);
    bar->addWidget(reviewTitle);
    bar->addStretch(1);
    select_ = new QToolButton(toolbar_);
    select_->setText("Select");
    select_->setAccessibleName("Select workspace sync rows");
    select_->setPopupMode(QToolButton::InstantPopup);
    select_->setMenu(new QMenu(select_));
    bulk_ = new QToolButton(toolbar_);
    bulk_->setText("Set selected action");
    bulk_->setPopupMode(QToolButton::InstantPopup);
    bulk_->setMenu(new QMenu(bulk_));
    bar->addWidget(select_);
    bar->addWidget(bulk_);
    layout->addWidget(toolbar_);
    validation_ = plainLabel(content);
    layout->addWidget(validation_);
    groupsLayout_ = new QVBoxLayout();
    groupsLayout_->setSpacing(space::lg);
    layout->addLayout(groupsLayout_);
    message_ = plainLabel(content);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(message_);
    output_ = plainLabel(content);
    output_->setFont(QFont("monospace"));
    output_->setFrameShape(QFrame::StyledPanel);
    output_->setMargin(space::md);
    output_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(output_);
    layout->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    outer->addWidget(line);
    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(space::margins(space::xxl));
    footer->setSpacing(space::sm);
    cancel_ = new QPushButton("Cancel", this);
    connect(cancel_, &QPushButton::clicked, this, &WorkspaceSyncSheet::reject);
    refresh_ = new QPushButton("Refresh review", this);
    connect(refresh_, &QPushButton::clicked, this, [this] { host_.refreshReview(); });
    apply_ = new QPushButton("Apply sync", this);
    apply_->setDefault(true);
    connect(apply_, &QPushButton::clicked, this, [this] { host_.apply(); });
    footer->addWidget(cancel_);
    footer->addStretch(1);
    footer->addWidget(refresh_);
    footer->addWidget(apply_);
    outer->addLayout(footer);
    render();
}

void WorkspaceSyncSheet::keyPressEvent(QKeyEvent* event) {
    if (WorkspaceSheets::keepsFromDefaultButton(*event)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void WorkspaceSyncSheet::reject() {
    if (const auto& wizard = host_.wizard(); wizard && wizard->isApplying) {
        return;
    }
    QDialog::reject();
}

QCheckBox* WorkspaceSyncSheet::rowCheck(const std::string& id) const {
    const auto found = rowControls_.find(id);
    return found == rowControls_.end() ? nullptr : found->second.first.data();
}

QComboBox* WorkspaceSyncSheet::rowAction(const std::string& id) const {
    const auto found = rowControls_.find(id);
    return found == rowControls_.end() ? nullptr : found->second.second.data();
}

void WorkspaceSyncSheet::editPlan(const std::function<void(WorkspaceSyncPlanPayload&)>& change) {
    auto& wizard = host_.wizard();
    if (!wizard || !wizard->plan) {
        return;
    }
    WorkspaceSyncPlanPayload plan = *wizard->plan;
    change(plan);
    wizard->plan = std::move(plan);
    // Drawn after the signal that asked for it has returned: the control
    // that sent it is among those drawn again.
    QMetaObject::invokeMethod(
        this, [this] { render(); }, Qt::QueuedConnection);
}

void WorkspaceSyncSheet::rebuildRows(const WorkspaceSyncPlanPayload& plan) {
    rowControls_.clear();
    if (groups_) {
        groupsLayout_->removeWidget(groups_);
        groups_->hide();
        groups_->deleteLater();
    }
    groups_ = new QWidget(groupsLayout_->parentWidget());
    auto* column = new QVBoxLayout(groups_);
    column->setContentsMargins(space::margins(0));
    column->setSpacing(space::lg);
    groupsLayout_->addWidget(groups_);
    if (plan.rows.empty()) {
        auto* empty = plainLabel(groups_);
        empty->setText(
            "No workspace bindings or vault items were found for this workspace folder.\nTo create the first "
            "binding, copy a secret and save it from the system tray with Save to workspace on, or run "
            "quorvel "
            "workspace env add <NAME> <quorvel://...> for an existing CLI-enabled item.");
        column->addWidget(empty);
        return;
    }
    auto& inputs = host_.inputs();
    for (const WorkspaceSyncStatus status : allWorkspaceSyncStatuses) {
        const auto rows = sync::rowsWithStatus(plan, status);
        if (rows.empty()) {
            continue;
        }
        auto* heading = plainLabel(groups_);
        const auto explanation = groupExplanation(status);
        heading->setText(WorkspaceSheets::plainLines(std::string(groupTitle(status)) +
                                                     (explanation ? "\n" + std::string(*explanation) : "")));
        auto* titled = new QHBoxLayout();
        titled->setSpacing(space::sm);
        auto* symbol = new QLabel(groups_);
        symbol->setPixmap(symbols::pixmap(groupSymbol(status), groupTint(status), 16));
        symbol->setAlignment(Qt::AlignTop);
        titled->addWidget(symbol, 0, Qt::AlignTop);
        titled->addWidget(heading, 1);
        column->addLayout(titled);
        for (const WorkspaceSyncRowPayload* row : rows) {
            auto* line = new QWidget(groups_);
            auto* stack = new QVBoxLayout(line);
            stack->setContentsMargins(space::margins(0, space::xs));
            stack->setSpacing(space::xs);
            auto* across = new QHBoxLayout();
            stack->addLayout(across);
            across->setContentsMargins(space::margins(0));
            across->setSpacing(space::md);
            auto* check = new QCheckBox(line);
            check->setAccessibleName(qt(row->envName));
            check->setChecked(row->selected);
            check->setEnabled(!isSettled(row->status));
            connect(check, &QCheckBox::toggled, this, [this, id = row->id](bool on) {
                editPlan([&](WorkspaceSyncPlanPayload& edited) { edited.setRowSelected(id, on); });
            });
            across->addWidget(check, 0, Qt::AlignTop);
            auto* details = new QVBoxLayout();
            details->setSpacing(space::xs);
            std::string text =
                row->envName + "   " + row->itemType + " · " + row->itemName + "\n" + row->folderPath;
            if (row->sourceEnvironments && !row->sourceEnvironments->empty()) {
                std::string joined;
                for (const auto& environment : *row->sourceEnvironments) {
                    joined += (joined.empty() ? "" : ", ") + environment;
                }
                text += " · " + joined;
            }
            if (row->expectedReference) {
                text += "\nExpected: " + *row->expectedReference;
            }
            if (row->localReference) {
                text += "\nVault: " + *row->localReference;
            }
            auto* label = plainLabel(line);
            label->setText(WorkspaceSheets::plainLines(text));
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            details->addWidget(label);
            // The editor sits under the row, clear of the check box and the
            // picker, where its wrapped lines have the row's whole width.
            auto* editor = new QVBoxLayout();
            editor->setContentsMargins(space::xxl, 0, 0, 0);
            editor->setSpacing(space::xs);
            if (row->action == WorkspaceSyncAction::create && row->allowsCreate()) {
                auto* field = secureField("Secret value", line);
                if (const auto typed = inputs.secretValues.find(row->id);
                    typed != inputs.secretValues.end()) {
                    field->setText(qt(typed->second.view()));
                }
                connect(field, &QLineEdit::textEdited, this, [this, id = row->id](const QString& value) {
                    host_.inputs().secretValues[id] = platform::SecretBytes(value.toStdString());
                });
                auto* fieldRow = new QHBoxLayout();
                fieldRow->addWidget(field);
                fieldRow->addStretch(1);
                editor->addLayout(fieldRow);
            } else if (row->action == WorkspaceSyncAction::importEncrypted) {
                auto* chooser = new QHBoxLayout();
                chooser->setSpacing(space::sm);
                auto* choose = new QPushButton("Choose encrypted bundle", line);
                choose->setIcon(
                    symbols::icon("lock.doc", KitTheme::current().color(ColorToken::textPrimary), 14));
                connect(choose, &QPushButton::clicked, this, [this] {
                    if (host_.chooseBundle) {
                        if (auto chosen = host_.chooseBundle(this)) {
                            host_.inputs().encryptedBundle = std::move(*chosen);
                            render();
                        }
                    }
                });
                chooser->addWidget(choose);
                if (inputs.encryptedBundle) {
                    auto* name = plainLabel(line, false);
                    name->setText(plainText(inputs.encryptedBundle->filename().string()));
                    chooser->addWidget(name);
                }
                chooser->addStretch(1);
                editor->addLayout(chooser);
                auto* password = secureField("Bundle password", line);
                password->setText(qt(inputs.bundlePassword.view()));
                connect(password, &QLineEdit::textEdited, this, [this](const QString& value) {
                    host_.inputs().bundlePassword = platform::SecretBytes(value.toStdString());
                });
                auto* passwordRow = new QHBoxLayout();
                passwordRow->addWidget(password);
                passwordRow->addStretch(1);
                editor->addLayout(passwordRow);
            }
            if (const auto text = sync::actionEditorText(*row)) {
                auto* note = plainLabel(line);
                note->setText(plainText(*text));
                editor->addWidget(note);
            }
            across->addLayout(details, 1);
            auto* picker = new QComboBox(line);
            picker->setAccessibleName("Action");
            picker->setFixedWidth(210);
            const auto allowed = allowedActions(row->status);
            auto options = allowed;
            if (std::ranges::find(options, row->action) == options.end()) {
                options.insert(options.begin(), row->action);
            }
            for (const WorkspaceSyncAction action : options) {
                picker->addItem(qt(shortTitle(action)), static_cast<int>(action));
                if (!row->allowsAction(action)) {
                    if (auto* model = qobject_cast<QStandardItemModel*>(picker->model())) {
                        model->item(picker->count() - 1)->setEnabled(false);
                    }
                }
            }
            picker->setCurrentIndex(
                static_cast<int>(std::ranges::find(options, row->action) - options.begin()));
            picker->setEnabled(!isSettled(row->status));
            connect(picker, &QComboBox::activated, this, [this, picker, id = row->id](int index) {
                const auto action = static_cast<WorkspaceSyncAction>(picker->itemData(index).toInt());
                editPlan([&](WorkspaceSyncPlanPayload& edited) { edited.setRowAction(id, action); });
            });
            across->addWidget(picker, 0, Qt::AlignTop);
            stack->addLayout(editor);
            column->addWidget(line);
            rowControls_[row->id] = {check, picker};
        }
    }
    // Once the new rows have their width, their wrapped labels measure
    // their lines again: a label measured before it was shown is one line.
    QMetaObject::invokeMethod(
        this,
        [groups = QPointer<QWidget>(groups_)] {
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
                layout->invalidate();
                content->setMinimumHeight(layout->hasHeightForWidth()
                                              ? layout->heightForWidth(content->width())
                                              : layout->minimumSize().height());
            }
        },
        Qt::QueuedConnection);
}

void WorkspaceSyncSheet::render() {
    const auto& wizard = host_.wizard();
    if (!wizard) {
        return;
    }
    rootPath_->setText(plainText(wizard->root.string()));
    loading_->setVisible(wizard->isLoading);
    const bool reviewing = !wizard->isLoading && wizard->plan.has_value();
    explanation_->setVisible(reviewing);
    toolbar_->setVisible(reviewing);
    validation_->setVisible(false);
    if (groups_) {
        groups_->setVisible(reviewing);
    }
    if (reviewing) {
        const WorkspaceSyncPlanPayload& plan = *wizard->plan;
        explanation_->setText(WorkspaceSheets::plainLines(
            "Source of truth\nYour vault holds the real secrets. workspace.json stores only references, "
            "never "
            "secret values. Rows are missing when those secrets aren't in this computer's vault yet.\n"
            "Vault folder: " +
            plan.workspace.quorvelFolder + "\nWorkspace review rows: " + std::to_string(plan.rows.size()) +
            "\nThis review resolves specific secret bindings. To import a whole .quorvel bundle into your "
            "vault, open it from the file manager instead."));
        QMenu* selectMenu = select_->menu();
        selectMenu->clear();
        const auto statuses = plan.selectableStatuses();
        for (const WorkspaceSyncStatus status : statuses) {
            selectMenu->addAction(qt(groupTitle(status)), this, [this, status] {
                editPlan([&](WorkspaceSyncPlanPayload& edited) { edited.selectRows(status); });
            });
        }
        if (!statuses.empty()) {
            selectMenu->addSeparator();
        }
        selectMenu
            ->addAction(
                "Clear selection", this,
                [this] { editPlan([](WorkspaceSyncPlanPayload& edited) { edited.clearSelection(); }); })
            ->setEnabled(plan.hasUnsettledSelection());
        select_->setEnabled(!statuses.empty() || plan.hasUnsettledSelection());
        QMenu* bulkMenu = bulk_->menu();
        bulkMenu->clear();
        const auto actions = plan.bulkActions();
        for (const WorkspaceSyncAction action : actions) {
            bulkMenu->addAction(qt(menuTitle(action)), this, [this, action] {
                editPlan([&](WorkspaceSyncPlanPayload& edited) { edited.setSelectedAction(action); });
            });
        }
        bulk_->setText(actions.empty() ? "Select rows first" : "Set selected action");
        bulk_->setEnabled(!actions.empty());
        if (!plan.rows.empty() && plan.hasNoActionableSelection()) {
            validation_->setText("Select at least one workspace row before applying sync. Choose a non-skip "
                                 "action for selected rows.");
            validation_->setVisible(true);
        } else if (plan.hasUnavailableCreateSelection()) {
            validation_->setText("Choose an available action before applying sync. Create is only available "
                                 "for password or API key rows.");
            validation_->setVisible(true);
        }
        rebuildRows(plan);
    }
    message_->setText(plainText(wizard->errorMessage.value_or("")));
    message_->setVisible(wizard->errorMessage.has_value());
    output_->setText(plainText(wizard->resultOutput.value_or("")));
    output_->setVisible(wizard->resultOutput && !wizard->resultOutput->empty());
    const bool busy = wizard->isLoading || wizard->isApplying;
    cancel_->setEnabled(!wizard->isApplying);
    refresh_->setEnabled(!busy);
    apply_->setEnabled(wizard->plan && !busy && !wizard->plan->hasNoActionableSelection() &&
                       !wizard->plan->hasUnavailableCreateSelection());
}

AppWorkspaceSyncWizard::AppWorkspaceSyncWizard(Dependencies dependencies, WorkspaceSyncWizardState state)
    : dependencies_(std::move(dependencies)), wizard_(std::move(state)) {}

std::shared_ptr<AppWorkspaceSyncWizard> AppWorkspaceSyncWizard::open(const std::filesystem::path& root,
                                                                     std::optional<std::string> quorvelFolder,
                                                                     Dependencies dependencies) {
    auto wizard = std::make_shared<AppWorkspaceSyncWizard>(std::move(dependencies),
                                                           sync::opened(root, std::move(quorvelFolder)));
    const std::weak_ptr<AppWorkspaceSyncWizard> weak = wizard;
    auto chooseBundle = wizard->dependencies_.chooseBundle;
    if (!chooseBundle) {
        chooseBundle = [](QWidget* parent) -> std::optional<std::filesystem::path> {
            const QString chosen = QFileDialog::getOpenFileName(
                parent, "Choose encrypted Quorvel workspace bundle", QString(), QString());
            return chosen.isEmpty() ? std::nullopt
                                    : std::optional<std::filesystem::path>(chosen.toStdString());
        };
    }
    auto* sheet = new WorkspaceSyncSheet({[raw = wizard.get()]() -> sync::Wizard& { return raw->wizard_; },
                                          [raw = wizard.get()]() -> sync::Inputs& { return raw->inputs_; },
                                          [weak] {
                                              if (const auto self = weak.lock();
                                                  self && sync::prepareRefresh(self->wizard_)) {
                                                  self->runPlan();
                                              }
                                          },
                                          [weak] {
                                              if (const auto self = weak.lock()) {
                                                  self->apply();
                                              }
                                          },
                                          std::move(chooseBundle)},
                                         wizard->dependencies_.window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    wizard->sheet_ = sheet;
    QObject::connect(sheet, &QDialog::finished, sheet, [weak](int) {
        if (const auto self = weak.lock(); self && self->wizard_ && !self->wizard_->isApplying) {
            self->wizard_.reset();
            // Typed secrets go with the wizard.
            self->inputs_ = {};
        }
    });
    sheet->open();
    wizard->runPlan();
    return wizard;
}

void AppWorkspaceSyncWizard::runPlan() {
    if (!wizard_) {
        return;
    }
    const auto request = *wizard_;
    if (sheet_) {
        sheet_->render();
    }
    std::vector<std::string> arguments{"workspace"};
    const auto words = sync::planArguments(request);
    arguments.insert(arguments.end(), words.begin(), words.end());
    const std::weak_ptr<AppWorkspaceSyncWizard> weak = weak_from_this();
    WorkspaceCommandRunner::run(
        request.root, std::move(arguments),
        [weak, request](const WorkspaceCommandOutcome& outcome) {
            if (const auto self = weak.lock()) {
                self->take(sync::planCompleted(self->wizard_, request, outcome));
            }
        },
        dependencies_.executor);
}

void AppWorkspaceSyncWizard::apply() {
    const auto request = sync::startApply(wizard_);
    if (!request) {
        if (sheet_) {
            sheet_->render();
        }
        return;
    }
    if (sheet_) {
        sheet_->render();
    }
    VaultRepository& vault = dependencies_.vault;
    const sync::Vault writes{
        [&vault](const WorkspaceSyncRowPayload& row, const platform::SecretBytes& value) {
            VaultItemCommon common;
            common.folderPath = row.folderPath;
            common.createdAt = common.modifiedAt = std::chrono::system_clock::now();
            common.isCliEnabled = true;
            common.environments = row.sourceEnvironments.value_or(std::vector<std::string>{});
            if (row.itemType == "password") {
                vault.addPassword(PasswordItem(
                    platform::Uuid::random(),
                    {.name = row.itemName, .username = row.envName, .password = value, .common = common}));
            } else {
                vault.addAPIKey(APIKeyItem(platform::Uuid::random(),
                                           {.name = row.itemName, .key = value, .common = common}));
            }
        },
        [](const std::filesystem::path&, const platform::SecretBytes&, const std::string&) {
            // A bundle holds items of any folder; until its import can be
            // held to the workspace's own folder it is not read at all.
            throw std::runtime_error("Importing an encrypted bundle from the sync review is not available on "
                                     "this computer yet. Open the bundle from the vault's import instead.");
        }};
    sync::Effects effects;
    auto run = sync::prepareApply(wizard_, *request, inputs_, writes, effects);
    if (!run) {
        take(effects);
        return;
    }
    std::vector<std::string> arguments{"workspace"};
    arguments.insert(arguments.end(), run->arguments.begin(), run->arguments.end());
    const std::weak_ptr<AppWorkspaceSyncWizard> weak = weak_from_this();
    auto shared = std::make_shared<sync::ApplyRun>(std::move(*run));
    WorkspaceCommandRunner::run(
        request->root, std::move(arguments),
        [weak, shared](const WorkspaceCommandOutcome& outcome) {
            if (const auto self = weak.lock()) {
                self->take(sync::applyCompleted(self->wizard_, std::move(*shared), outcome));
            } else if (shared->selection) {
                shared->selection->remove();
            }
        },
        dependencies_.executor);
}

void AppWorkspaceSyncWizard::take(const sync::Effects& effects) {
    if (dependencies_.report) {
        dependencies_.report(effects);
    }
    if (effects.clearInputs) {
        inputs_ = {};
    }
    if (effects.closeAllWizards) {
        wizard_.reset();
    }
    if (!wizard_) {
        inputs_ = {};
        if (sheet_) {
            sheet_->accept();
        }
        return;
    }
    if (sheet_) {
        sheet_->render();
    }
}

} // namespace quorvel
