#include "Quorvel/App/AppWorkspaceResetWizard.hpp"
#include "Quorvel/App/AppWorkspaceSetupSheet.hpp"

#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"

#include "Platform/UTF8/UTF8.hpp"

#include <QCheckBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvel {

namespace {

namespace reset = WorkspaceResetFlow;

using WorkspaceSheets::plainLabel;
using WorkspaceSheets::sheetHeight;

} // namespace

WorkspaceResetSheet::WorkspaceResetSheet(Host host, QWidget* parent)
    : QDialog(parent), host_(std::move(host)) {
    setWindowModality(Qt::WindowModal);
    setFixedWidth(720);
    resize(720, sheetHeight());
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
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    hint_ = plainLabel(content);
    rootPath_ = plainLabel(content);
    rootPath_->setFont(QFont("monospace"));
    auto* header = new QHBoxLayout();
    header->setSpacing(space::md);
    header->addWidget(title_, 1);
    busy_ = new QProgressBar(content);
    busy_->setRange(0, 0);
    busy_->setTextVisible(false);
    busy_->setMaximumWidth(96);
    header->addWidget(busy_, 0, Qt::AlignTop);
    layout->addLayout(header);
    layout->addWidget(hint_);
    layout->addWidget(rootPath_);
    status_ = plainLabel(content);
    layout->addWidget(status_);
    cardsLayout_ = new QVBoxLayout();
    cardsLayout_->setSpacing(space::md);
    layout->addLayout(cardsLayout_);
    warning_ = plainLabel(content);
    warning_->setText(
        "Some .env files cannot be restored\nNeither the Quorvel vault nor a scrape backup holds the "
        "values for one or more managed env files. After reset they will keep quorvel:// references "
        "with no plaintext values, leaving them unusable until you restore or re-create the values.");
    layout->addWidget(warning_);
    acknowledge_ = new QCheckBox("I understand these .env files will be left unusable", content);
    connect(acknowledge_, &QCheckBox::toggled, this, [this](bool on) {
        if (!rendering_) {
            host_.view().orphanAcknowledged = on;
            render();
        }
    });
    layout->addWidget(acknowledge_);
    rawToggle_ = new QPushButton("Raw CLI preview", content);
    rawToggle_->setCheckable(true);
    rawToggle_->setFlat(true);
    connect(rawToggle_, &QPushButton::toggled, this, [this](bool on) {
        if (!rendering_) {
            host_.view().showsRawPreview = on;
            render();
        }
    });
    layout->addWidget(rawToggle_, 0, Qt::AlignLeft);
    raw_ = plainLabel(content);
    raw_->setFont(QFont("monospace"));
    layout->addWidget(raw_);
    message_ = plainLabel(content);
    layout->addWidget(message_);
    layout->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    outer->addWidget(line);
    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(space::margins(space::xxl, space::lg));
    footer->setSpacing(space::sm);
    cancel_ = new QPushButton(this);
    connect(cancel_, &QPushButton::clicked, this, &WorkspaceResetSheet::reject);
    refresh_ = new QPushButton("Refresh preview", this);
    connect(refresh_, &QPushButton::clicked, this, [this] { host_.refreshPreview(); });
    confirm_ = new QPushButton(this);
    connect(confirm_, &QPushButton::clicked, this, [this] { host_.confirm(); });
    footer->addWidget(cancel_);
    footer->addStretch(1);
    footer->addWidget(refresh_);
    footer->addWidget(confirm_);
    outer->addLayout(footer);
    render();
}

void WorkspaceResetSheet::keyPressEvent(QKeyEvent* event) {
    if (WorkspaceSheets::keepsFromDefaultButton(*event)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void WorkspaceResetSheet::reject() {
    if (const auto& wizard = host_.wizard(); wizard && wizard->isApplying) {
        return;
    }
    QDialog::reject();
}

void WorkspaceResetSheet::render() {
    rendering_ = true;
    const auto& wizard = host_.wizard();
    const auto& view = host_.view();
    if (!wizard) {
        rendering_ = false;
        return;
    }
    title_->setText(plainText(reset::title(*wizard)));
    setWindowTitle(title_->text());
    const auto hint = reset::hint(*wizard);
    hint_->setText(plainText(hint.value_or("")));
    hint_->setVisible(hint.has_value());
    rootPath_->setText(plainText(wizard->root.string()));
    busy_->setVisible(wizard->isLoading || wizard->isApplying);
    for (auto* frame : cardFrames_) {
        cardsLayout_->removeWidget(frame);
        frame->hide();
        frame->deleteLater();
    }
    cardFrames_.clear();
    cards_.clear();
    toggles_.clear();
    const std::string preview = platform::text::trimWhitespace(wizard->previewOutput.value_or(""));
    if (wizard->isLoading) {
        status_->setText(
            "Building reset preview\nChecking workspace metadata, managed env files, and agent rule "
            "artifacts.");
    } else if (preview.empty()) {
        status_->setText(wizard->previewOutput ? "Preview\nNo reset changes detected." : "Preview");
    } else {
        const auto summary = reset::summary(*wizard);
        status_->setText(summary.sections.empty() ? "Preview\nReview the raw reset preview before confirming."
                                                  : "Preview");
        for (const auto& section : summary.sections) {
            std::string body = section.title + "\nReset will " + section.impact;
            const bool expanded = view.expandedSections.contains(section.title);
            for (std::size_t row = 0;
                 row < section.rows.size() && (expanded || row < reset::collapsedSectionRows); ++row) {
                body += "\n" + section.rows[row];
            }
            auto* frame = new QFrame(this);
            frame->setFrameShape(QFrame::StyledPanel);
            auto* column = new QVBoxLayout(frame);
            column->setContentsMargins(space::margins(space::md));
            column->setSpacing(space::sm);
            auto* card = plainLabel(frame);
            card->setText(WorkspaceSheets::plainLines(body));
            column->addWidget(card);
            if (const auto toggle = reset::sectionToggleTitle(view, section)) {
                auto* button = new QPushButton(plainText(*toggle), frame);
                button->setFlat(true);
                button->setIcon(symbols::icon(expanded ? "chevron.up" : "chevron.down",
                                              KitTheme::current().color(ColorToken::textSecondary), 12));
                connect(button, &QPushButton::clicked, this, [this, expanded, title = section.title] {
                    reset::toggleSection(host_.view(), expanded, title);
                    render();
                });
                column->addWidget(button, 0, Qt::AlignLeft);
                toggles_.push_back(button);
            }
            cardsLayout_->addWidget(frame);
            cardFrames_.push_back(frame);
            cards_.push_back(card);
        }
    }
    const bool orphaned =
        wizard->previewOutput && wizard->previewOutput->find(reset::unusableMarker) != std::string::npos;
    warning_->setVisible(orphaned && !wizard->isLoading);
    acknowledge_->setVisible(orphaned && !wizard->isLoading);
    acknowledge_->setChecked(view.orphanAcknowledged);
    rawToggle_->setVisible(!wizard->isLoading && !preview.empty());
    rawToggle_->setChecked(view.showsRawPreview);
    raw_->setVisible(view.showsRawPreview && !wizard->isLoading && !preview.empty());
    raw_->setText(WorkspaceSheets::plainLines(preview));
    std::string shown = wizard->errorMessage.value_or("");
    if (wizard->resultOutput && !wizard->resultOutput->empty()) {
        shown += (shown.empty() ? "" : "\n\n") + *wizard->resultOutput;
    }
    message_->setText(WorkspaceSheets::plainLines(shown));
    message_->setVisible(!shown.empty());
    cancel_->setText(wizard->resultOutput ? "Done" : "Cancel");
    cancel_->setEnabled(!wizard->isApplying);
    refresh_->setVisible(!wizard->resultOutput);
    refresh_->setEnabled(!wizard->isApplying && !wizard->isLoading);
    confirm_->setVisible(!wizard->resultOutput);
    confirm_->setText(plainText(reset::confirmTitle(*wizard)));
    confirm_->setEnabled(reset::canConfirm(wizard, view));
    rendering_ = false;
}

AppWorkspaceResetWizard::AppWorkspaceResetWizard(Dependencies dependencies, WorkspaceResetWizardState state)
    : dependencies_(std::move(dependencies)), wizard_(std::move(state)) {}

std::shared_ptr<AppWorkspaceResetWizard>
AppWorkspaceResetWizard::open(const std::filesystem::path& root, std::optional<std::string> deletingRootPath,
                              Dependencies dependencies) {
    auto wizard = std::make_shared<AppWorkspaceResetWizard>(std::move(dependencies),
                                                            reset::opened(root, std::move(deletingRootPath)));
    const std::weak_ptr<AppWorkspaceResetWizard> weak = wizard;
    auto* sheet = new WorkspaceResetSheet(
        {[raw = wizard.get()]() -> reset::Wizard& { return raw->wizard_; },
         [raw = wizard.get()]() -> reset::View& { return raw->view_; },
         [weak] {
             if (const auto self = weak.lock(); self && reset::prepareRefresh(self->wizard_, self->view_)) {
                 self->runPreview();
             }
         },
         [weak] {
             if (const auto self = weak.lock()) {
                 self->confirm();
             }
         }},
        wizard->dependencies_.window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    wizard->sheet_ = sheet;
    QObject::connect(sheet, &QDialog::finished, sheet, [weak](int) {
        if (const auto self = weak.lock(); self && self->wizard_ && !self->wizard_->isApplying) {
            self->wizard_.reset();
        }
    });
    sheet->open();
    wizard->runPreview();
    return wizard;
}

void AppWorkspaceResetWizard::runPreview() {
    if (!wizard_) {
        return;
    }
    const auto request = *wizard_;
    if (sheet_) {
        sheet_->render();
    }
    std::vector<std::string> arguments{"workspace"};
    arguments.insert(arguments.end(), reset::previewArguments.begin(), reset::previewArguments.end());
    const std::weak_ptr<AppWorkspaceResetWizard> weak = weak_from_this();
    WorkspaceCommandRunner::run(
        request.root, std::move(arguments),
        [weak, request](const WorkspaceCommandOutcome& outcome) {
            if (const auto self = weak.lock()) {
                self->take(reset::previewCompleted(self->wizard_, request, outcome));
            }
        },
        dependencies_.executor);
}

void AppWorkspaceResetWizard::confirm() {
    const auto request = reset::confirm(wizard_, view_);
    if (!request) {
        return;
    }
    if (sheet_) {
        sheet_->render();
    }
    std::vector<std::string> arguments{"workspace"};
    arguments.insert(arguments.end(), reset::resetArguments.begin(), reset::resetArguments.end());
    const std::weak_ptr<AppWorkspaceResetWizard> weak = weak_from_this();
    WorkspaceCommandRunner::run(
        request->root, std::move(arguments),
        [weak, request = *request](const WorkspaceCommandOutcome& outcome) {
            if (const auto self = weak.lock()) {
                self->take(reset::resetCompleted(self->wizard_, request, outcome));
            }
        },
        dependencies_.executor);
}

void AppWorkspaceResetWizard::take(const reset::Effects& effects) {
    if (dependencies_.report) {
        dependencies_.report(effects);
    }
    if (effects.closeAllWizards) {
        wizard_.reset();
    }
    if (!wizard_) {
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
