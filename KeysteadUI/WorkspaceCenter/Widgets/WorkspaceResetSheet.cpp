/*
 * Shows what a workspace reset would affect and takes the person's confirmation, with the state
 * kept in model_. The constructor builds the lasting parts once: the status lines, an empty layout
 * for the section cards, the raw preview and the warning. It then calls render(), which also runs
 * on each onChange from the model; the cards are discarded and built again, while the other
 * widgets only get new values. Button presses and ticks go to the model, and rendering_ keeps the
 * check states that render() sets from coming back as input.
 */
#include "KeysteadUI/WorkspaceCenter/Widgets/WorkspaceResetSheet.hpp"

#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"

#include "KeysteadUI/Kit/Models/SurfaceStyles.hpp"
#include "KeysteadUI/Kit/Widgets/KitPainting.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvel {

namespace {

// The accent case leaves the switch and shares the final return, so a value outside the enum also
// gets the brand colour.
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
    // The colour is fixed into the pixmap at this moment. The label has the same size as the
    // drawing, 16, so the symbol is neither scaled nor cut off.
    symbol->setPixmap(symbols::pixmap(systemName, KitTheme::current().color(color), 16));
    symbol->setFixedSize(16, 16);
    return symbol;
}

// A glass control's surface behind its children, tinted as given.
class GlassBox final : public QWidget {
public:
    GlassBox(GlassStyle style, QWidget* parent) : QWidget(parent), style_(std::move(style)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The half pixel inset puts a one pixel outline on pixel centres and inside the widget: a
        // box 100 wide is drawn from 0.5 to 99.5. At the full rectangle, half of the outline would
        // be clipped.
        painting::glass(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), style_);
    }

private:
    GlassStyle style_;
};

// The raw preview's box keeps between these heights and scrolls beyond.
constexpr int rawPreviewMinimumHeight = 180;
constexpr int rawPreviewMaximumHeight = 320;
constexpr double sectionTintOpacity = 0.14;
constexpr double rawPreviewTintOpacity = 0.28;

} // namespace

// The model's callback is connected only after all widgets exist, since render() writes to nearly
// all of them.
WorkspaceResetSheet::WorkspaceResetSheet(Host host, QWidget* parent)
    : WorkspaceWizardFrame(true, parent, true), model_(std::move(host)) {
    setFixedWidth(720);
    auto* layout = body();
    // The preview block, 8 apart: its heading, what stands in for the
    // cards while there are none or the cards, the raw preview's
    // disclosure and box, then the warning for files left unusable.
    auto* preview = new QVBoxLayout();
    preview->setSpacing(space::sm);
    layout->addLayout(preview);
    status_ = plainLabel(this, Typography::bodyMedium, ColorToken::textPrimary);
    preview->addWidget(status_);
    statusNote_ = plainLabel(this, Typography::caption, ColorToken::textSecondary);
    preview->addWidget(statusNote_);
    cardsLayout_ = new QVBoxLayout();
    cardsLayout_->setSpacing(space::md);
    preview->addLayout(cardsLayout_);

    rawToggle_ = new KitButton(QString::fromUtf8(WorkspaceResetSheetModel::rawPreviewTitle.data(),
                                                 WorkspaceResetSheetModel::rawPreviewTitle.size()),
                               "chevron.right", KitButtonStyle::disclosure, this);
    rawToggle_->setFontToken(Typography::caption);
    rawToggle_->setCheckable(true);
    // toggled is also emitted when render() calls setChecked(), hence the check; only a person's
    // press may reach the model.
    connect(rawToggle_, &QPushButton::toggled, this, [this](bool on) {
        if (!rendering_) {
            model_.setShowsRawPreview(on);
        }
    });
    preview->addWidget(rawToggle_, 0, Qt::AlignLeft);
    // The raw text scrolls in its own glass box, between a low and a high
    // bound, whatever its length.
    rawBox_ = new QScrollArea(this);
    rawBox_->setObjectName(QStringLiteral("rawPreviewBox"));
    rawBox_->setWidgetResizable(true);
    rawBox_->setFrameShape(QFrame::NoFrame);
    rawBox_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rawBox_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    rawBox_->viewport()->setAutoFillBackground(false);
    auto* rawSurface = new GlassBox(
        surfaces::liquidGlassControl(ColorRef::of(ColorToken::surfaceElevated, rawPreviewTintOpacity), true),
        rawBox_);
    // The layout is in place before setWidget(), which the scroll area needs to size its content
    // properly. As the surface is stretched to fill the box, the trailing stretch keeps a short
    // text at the top.
    auto* rawColumn = new QVBoxLayout(rawSurface);
    rawColumn->setContentsMargins(space::margins(space::md));
    raw_ = plainLabel(rawSurface, Typography::monoCaption, ColorToken::textPrimary);
    raw_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    rawColumn->addWidget(raw_);
    rawColumn->addStretch(1);
    rawBox_->setWidget(rawSurface);
    rawBox_->setMinimumHeight(rawPreviewMinimumHeight);
    rawBox_->setMaximumHeight(rawPreviewMaximumHeight);
    preview->addWidget(rawBox_);

    // The warning: its title beside the symbol in the danger colour, what
    // it means in a secondary caption, and the person's word for it.
    warning_ = new QWidget(this);
    auto* warningColumn = new QVBoxLayout(warning_);
    warningColumn->setContentsMargins(0, 0, 0, 0);
    warningColumn->setSpacing(space::sm);
    // One text holds both parts: what comes before the first line break is the title, and the rest
    // is the explanation. "A\nB" gives the title "A" and the text "B"; without a break the whole
    // text becomes the title.
    const std::string unusable(WorkspaceResetSheetModel::unusableWarning);
    const auto titleEnd = unusable.find('\n');
    auto* warningTitleRow = new QHBoxLayout();
    warningTitleRow->setSpacing(space::sm);
    warningTitleRow->addWidget(
        resetSymbolView("exclamationmark.triangle.fill", ColorToken::destructive, warning_), 0, Qt::AlignTop);
    auto* warningTitle = plainLabel(warning_, Typography::bodyMedium, ColorToken::destructive);
    warningTitle->setObjectName(QStringLiteral("resetWarningTitle"));
    warningTitle->setText(plainText(unusable.substr(0, titleEnd)));
    warningTitleRow->addWidget(warningTitle, 1);
    warningColumn->addLayout(warningTitleRow);
    auto* warningText = plainLabel(warning_, Typography::caption, ColorToken::textSecondary);
    warningText->setObjectName(QStringLiteral("resetWarningText"));
    // The npos case needs its own branch: npos + 1 wraps round to 0, so substr() would repeat the
    // whole warning below its title.
    warningText->setText(
        plainText(titleEnd == std::string::npos ? std::string() : unusable.substr(titleEnd + 1)));
    warningColumn->addWidget(warningText);
    acknowledge_ = new KitCheckBox(QString::fromUtf8(WorkspaceResetSheetModel::acknowledgementTitle.data(),
                                                     WorkspaceResetSheetModel::acknowledgementTitle.size()),
                                   warning_);
    KitTheme::current().applyFont(*acknowledge_, Typography::caption);
    connect(acknowledge_, &QCheckBox::toggled, this, [this](bool on) {
        if (!rendering_) {
            model_.setAcknowledged(on);
        }
    });
    warningColumn->addWidget(acknowledge_);
    preview->addWidget(warning_);
    layout->addWidget(messageArea());
    layout->addStretch(1);

    setSecondarySymbol("arrow.clockwise");
    // Confirming resets (or deletes): the danger tint, with its mark.
    setPrimarySymbol("checkmark.circle");
    setPrimaryDestructive();
    // Refreshing and confirming are left to the model, and so is the decision whether the sheet
    // may close.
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
    // With no content the sheet stays as it was last drawn.
    if (!content) {
        return;
    }
    // Covers the setChecked() calls near the end. It must be cleared again on the way out, or the
    // raw preview toggle and the acknowledgement would stop reaching the model.
    rendering_ = true;
    showFrame(content->frame);
    // The first line is the status and whatever follows goes into the note. For "Ready\n3 files"
    // the break is at 5, so the note starts at 6 with "3 files"; without a break the note is
    // cleared and hidden.
    const auto lineEnd = content->status.find('\n');
    status_->setText(plainLines(content->status.substr(0, lineEnd)));
    statusNote_->setVisible(lineEnd != std::string::npos);
    statusNote_->setText(lineEnd == std::string::npos ? QString()
                                                      : plainLines(content->status.substr(lineEnd + 1)));
    // A section's own toggle can lead here through the model while its click is still being
    // handled, so the cards are deleted later, not at once. Until then they are out of the layout
    // and hidden, so they neither take up space nor show beside the new ones.
    for (auto* frame : cardFrames_) {
        cardsLayout_->removeWidget(frame);
        frame->hide();
        frame->deleteLater();
    }
    cardFrames_.clear();
    // cards_ and toggles_ point into the frames just given up, so they are emptied together with
    // cardFrames_.
    cards_.clear();
    toggles_.clear();
    for (std::size_t position = 0; position < content->sections.size(); ++position) {
        const auto& section = content->sections[position];
        const auto tint = resetSectionTint(section.tint);
        auto* card =
            new GlassBox(surfaces::liquidGlassControl(ColorRef::of(tint, sectionTintOpacity), false), this);
        card->setObjectName(QStringLiteral("resetSection"));
        card->setAccessibleName(plainText(section.title));
        // Carries section.text as a whole, apart from the separate row labels that are drawn
        // below.
        card->setAccessibleDescription(plainLines(section.text));
        auto* column = new QVBoxLayout(card);
        column->setContentsMargins(space::margins(space::md));
        column->setSpacing(space::sm);
        auto* heading = new QHBoxLayout();
        heading->setSpacing(space::sm);
        heading->addWidget(resetSymbolView(section.systemImage, tint, card), 0, Qt::AlignVCenter);
        auto* title = plainLabel(card, Typography::bodyMedium, ColorToken::textPrimary);
        title->setText(plainText(section.title));
        heading->addWidget(title, 1);
        column->addLayout(heading);
        // The impact line takes the same tint as the symbol and the card's surface, while the
        // title stays in the primary colour.
        auto* impact = plainLabel(card, Typography::caption, tint);
        impact->setObjectName(QStringLiteral("resetImpact"));
        impact->setText(plainText(section.impact));
        column->addWidget(impact);
        for (const auto& shownRow : section.rows) {
            auto* line = plainLabel(card, Typography::caption, ColorToken::textSecondary);
            line->setText(plainText(shownRow));
            line->setTextInteractionFlags(Qt::TextSelectableByMouse);
            limitToLines(*line, 2);
            column->addWidget(line);
        }
        // A section without a toggle title gets no button. The chevron points up while the section
        // is expanded, since a press would then fold it.
        if (section.toggleTitle) {
            auto* toggle =
                new KitButton(plainText(*section.toggleTitle),
                              section.expanded ? "chevron.up" : "chevron.down", KitButtonStyle::plain, card);
            // The position is captured by value and names the section within the content just
            // drawn; as the cards are rebuilt on each render, it matches the list on screen.
            // clicked is not emitted by setChecked(), so no rendering_ check is needed.
            connect(toggle, &QPushButton::clicked, this,
                    [this, position] { model_.toggleSection(position); });
            column->addWidget(toggle, 0, Qt::AlignLeft);
            // Indexes here count only sections that have a toggle: if sections 0 and 2 have one,
            // toggles_[1] belongs to section 2.
            toggles_.push_back(toggle);
        }
        cardsLayout_->addWidget(card);
        cardFrames_.push_back(card);
        cards_.push_back(card);
    }
    warning_->setVisible(content->showsUnusableWarning);
    acknowledge_->setVisible(content->showsUnusableWarning);
    // The tick follows the model, so if the model drops the acknowledgement, the next render
    // clears the box as well.
    acknowledge_->setChecked(content->acknowledged);
    rawToggle_->setVisible(content->showsRawPreviewToggle);
    rawToggle_->setChecked(content->showsRawPreview);
    rawToggle_->setSystemName(content->showsRawPreview ? "chevron.down" : "chevron.right");
    // The box follows the model's state, not the button's, and its text is kept current even while
    // it is hidden.
    rawBox_->setVisible(content->showsRawPreview);
    raw_->setText(plainLines(content->rawPreview));
    rendering_ = false;
}

} // namespace quorvel
