#include "KeysteadUI/WorkspaceCenter/Widgets/WorkspaceResetSheet.hpp"

#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace quorvel {

namespace {

ColorToken resetSectionTint(WorkspaceResetPreviewSummary::Tint tint) {
    switch (tint) {
    case WorkspaceResetPreviewSummary::Tint::warning:
        return ColorToken::warning;
    case WorkspaceResetPreviewSummary::Tint::success:
        return ColorToken::success;
    case WorkspaceResetPreviewSummary::Tint::accent:
        break;
    }
    return ColorToken::brand;
}

QLabel* resetSymbolView(const std::string& systemName, ColorToken color, QWidget* parent) {
    auto* symbol = new QLabel(parent);
    symbol->setPixmap(symbols::pixmap(systemName, KitTheme::current().color(color), 16));
    symbol->setFixedSize(16, 16);
    return symbol;
}

} // namespace

WorkspaceResetSheet::WorkspaceResetSheet(Host host, QWidget* parent)
    : WorkspaceWizardFrame(true, parent), model_(std::move(host)) {
    setFixedWidth(720);
    auto* layout = body();
    status_ = plainLabel(this, Typography::bodySemibold, ColorToken::textPrimary);
    layout->addWidget(status_);
    cardsLayout_ = new QVBoxLayout();
    cardsLayout_->setSpacing(space::md);
    layout->addLayout(cardsLayout_);

    warning_ = new QWidget(this);
    auto* warningRow = new QHBoxLayout(warning_);
    warningRow->setContentsMargins(0, 0, 0, 0);
    warningRow->setSpacing(space::sm);
    warningRow->addWidget(resetSymbolView("exclamationmark.triangle.fill", ColorToken::warning, warning_), 0,
                          Qt::AlignTop);
    auto* warningText = plainLabel(warning_, Typography::caption, ColorToken::warning);
    warningText->setText(plainLines(std::string(WorkspaceResetSheetModel::unusableWarning)));
    warningRow->addWidget(warningText, 1);
    layout->addWidget(warning_);
    acknowledge_ = new KitCheckBox(QString::fromUtf8(WorkspaceResetSheetModel::acknowledgementTitle.data(),
                                                     WorkspaceResetSheetModel::acknowledgementTitle.size()),
                                   this);
    connect(acknowledge_, &QCheckBox::toggled, this, [this](bool on) {
        if (!rendering_) {
            model_.setAcknowledged(on);
        }
    });
    layout->addWidget(acknowledge_);
    rawToggle_ = new KitButton(QString::fromUtf8(WorkspaceResetSheetModel::rawPreviewTitle.data(),
                                                 WorkspaceResetSheetModel::rawPreviewTitle.size()),
                               "chevron.right", KitButtonStyle::plain, this);
    rawToggle_->setCheckable(true);
    connect(rawToggle_, &QPushButton::toggled, this, [this](bool on) {
        if (!rendering_) {
            model_.setShowsRawPreview(on);
        }
    });
    layout->addWidget(rawToggle_, 0, Qt::AlignLeft);
    raw_ = plainLabel(this, Typography::monoCaption, ColorToken::textSecondary);
    layout->addWidget(raw_);
    layout->addWidget(message());
    layout->addStretch(1);

    setSecondarySymbol("arrow.clockwise");
    onSecondary = [this] { model_.refreshPreview(); };
    onPrimary = [this] { model_.confirm(); };
    mayClose = [this] { return model_.canClose(); };
    model_.onChange = [this] { render(); };
    render();
}

// Test hook: tests open the raw preview.
QPushButton* WorkspaceResetSheet::rawPreviewToggle() const noexcept {
    return rawToggle_;
}

void WorkspaceResetSheet::render() {
    const auto content = model_.content();
    if (!content) {
        return;
    }
    rendering_ = true;
    showFrame(content->frame);
    status_->setText(plainLines(content->status));
    for (auto* frame : cardFrames_) {
        cardsLayout_->removeWidget(frame);
        frame->hide();
        frame->deleteLater();
    }
    cardFrames_.clear();
    cards_.clear();
    toggles_.clear();
    for (std::size_t position = 0; position < content->sections.size(); ++position) {
        const auto& section = content->sections[position];
        auto* card = new FormCard(std::nullopt, this);
        auto* row = new QHBoxLayout();
        row->setSpacing(space::sm);
        row->addWidget(resetSymbolView(section.systemImage, resetSectionTint(section.tint), card), 0,
                       Qt::AlignTop);
        auto* text = plainLabel(card, Typography::caption, ColorToken::textPrimary);
        text->setText(plainLines(section.text));
        row->addWidget(text, 1);
        card->cardLayout()->addLayout(row);
        if (section.toggleTitle) {
            auto* toggle =
                new KitButton(plainText(*section.toggleTitle),
                              section.expanded ? "chevron.up" : "chevron.down", KitButtonStyle::plain, card);
            connect(toggle, &QPushButton::clicked, this,
                    [this, position] { model_.toggleSection(position); });
            card->cardLayout()->addWidget(toggle, 0, Qt::AlignLeft);
            toggles_.push_back(toggle);
        }
        cardsLayout_->addWidget(card);
        cardFrames_.push_back(card);
        cards_.push_back(text);
    }
    warning_->setVisible(content->showsUnusableWarning);
    acknowledge_->setVisible(content->showsUnusableWarning);
    acknowledge_->setChecked(content->acknowledged);
    rawToggle_->setVisible(content->showsRawPreviewToggle);
    rawToggle_->setChecked(content->showsRawPreview);
    rawToggle_->setSystemName(content->showsRawPreview ? "chevron.down" : "chevron.right");
    raw_->setVisible(content->showsRawPreview);
    raw_->setText(plainLines(content->rawPreview));
    rendering_ = false;
}

} // namespace quorvel
