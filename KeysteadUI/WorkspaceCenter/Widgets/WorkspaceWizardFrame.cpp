/*
 * Builds the dialog shared by the wizard sheets: a header, a body that may scroll, a message area
 * and a footer with the buttons. A derived sheet fills the body, places the message area where it
 * wants it and sets the callbacks for the buttons and for closing. After that it passes its
 * content to showFrame() whenever its state changes, and texts, visibility and enabled states are
 * set from that content. The frame decides nothing about the work itself; it calls back and waits
 * for the next content.
 */
#include "KeysteadUI/WorkspaceCenter/Widgets/WorkspaceWizardFrame.hpp"

#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QStringList>
#include <QVBoxLayout>

namespace quorvel {

namespace {

// Gives no value when there is no primary screen, and leaves the choice of a height to
// workspaceWizardSheetHeight(). The available geometry leaves out areas the system reserves, such
// as a task bar.
std::optional<int> wizardScreenHeight() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return std::nullopt;
    }
    return screen->availableGeometry().height();
}

void showWizardButton(QPushButton& button, const WorkspaceWizardFrameContent::Button& content) {
    button.setText(plainText(content.title));
    button.setVisible(content.visible);
    button.setEnabled(content.enabled);
}

} // namespace

QLabel* WorkspaceWizardFrame::plainLabel(QWidget* parent, const FontToken& font, ColorToken color,
                                         bool wraps) {
    auto* label = makeLabel(std::string(), font, color, parent);
    label->setWordWrap(wraps);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Passes each line through plainText() by itself and puts the breaks back afterwards. Empty lines
// are kept: "a\n\nb" splits into "a", "" and "b" and comes back with both breaks. An empty text
// gives one empty line, so the result is empty too.
QString WorkspaceWizardFrame::plainLines(const std::string& text) {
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

QWidget* WorkspaceWizardFrame::divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::NoFrame);
    line->setFixedHeight(1);
    // The frame shape draws nothing, so the line is visible only as a filled background. Without
    // this the separator colour in the palette would not be painted.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, KitTheme::current().color(ColorToken::separator));
    line->setPalette(palette);
    return line;
}

// `headerScrolls` has an effect only together with `scrolls`; without a scroll area the header
// stays fixed above the body.
WorkspaceWizardFrame::WorkspaceWizardFrame(bool scrolls, QWidget* parent, bool headerScrolls)
    : QDialog(parent) {
    setWindowModality(Qt::WindowModal);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, KitTheme::current().color(ColorToken::background));
    setPalette(palette);
    const int height = workspaceWizardSheetHeight(wizardScreenHeight());
    setMinimumHeight(height);
    // Only the height is settled here. The width is left as it is for the derived sheet to set, as
    // WorkspaceSyncSheet does with a fixed width.
    resize(width(), height);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(space::margins(space::xl, space::lg));
    headerRow->setSpacing(space::lg);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(space::xs);
    title_ = plainLabel(header, Typography::bodyMedium, ColorToken::textPrimary, false);
    title_->setAccessibleDescription(QStringLiteral("header"));
    subtitle_ = plainLabel(header, Typography::caption, ColorToken::textSecondary);
    rootPath_ = plainLabel(header, Typography::monoCaption, ColorToken::textSecondary, false);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    texts->addWidget(rootPath_);
    headerRow->addLayout(texts, 1);
    accessory_ = new QHBoxLayout();
    accessory_->setSpacing(space::md);
    headerRow->addLayout(accessory_);
    busy_ = new QProgressBar(header);
    // An empty range makes the bar show activity without a percentage, since the content tells
    // only whether work is going on.
    busy_->setRange(0, 0);
    busy_->setTextVisible(false);
    busy_->setMaximumWidth(96);
    busy_->setVisible(false);
    QPalette busyColours = busy_->palette();
    busyColours.setColor(QPalette::Highlight, KitTheme::current().color(ColorToken::brand));
    busy_->setPalette(busyColours);
    headerRow->addWidget(busy_, 0, Qt::AlignTop);
    const bool headerInBody = scrolls && headerScrolls;
    if (!headerInBody) {
        column->addWidget(header);
        column->addWidget(divider(this));
    }

    // Created here so that showFrame() can fill it, but added to no layout: the derived sheet has
    // to place it through messageArea(). It stays hidden as long as it has nothing to say.
    messageArea_ = new QWidget(this);
    auto* messages = new QVBoxLayout(messageArea_);
    messages->setContentsMargins(0, 0, 0, 0);
    messages->setSpacing(space::sm);
    message_ = plainLabel(messageArea_, Typography::caption, ColorToken::textPrimary);
    message_->setVisible(false);
    messages->addWidget(message_);
    errorRow_ = new QWidget(messageArea_);
    auto* errorLine = new QHBoxLayout(errorRow_);
    errorLine->setContentsMargins(0, 0, 0, 0);
    errorLine->setSpacing(space::sm);
    auto* symbol = new QLabel(errorRow_);
    symbol->setPixmap(
        symbols::pixmap("exclamationmark.triangle.fill", KitTheme::current().color(ColorToken::warning), 14));
    errorLine->addWidget(symbol, 0, Qt::AlignTop);
    error_ = plainLabel(errorRow_, Typography::caption, ColorToken::warning);
    error_->setObjectName(QStringLiteral("wizardError"));
    errorLine->addWidget(error_, 1);
    errorRow_->setVisible(false);
    messages->addWidget(errorRow_);
    // The tool's output: on the surface colour at 35 %, its corners rounded.
    outputBox_ = new TintedPanel(ColorToken::surfaceElevated, 0.35, 8, messageArea_);
    auto* outputColumn = new QVBoxLayout(outputBox_);
    outputColumn->setContentsMargins(space::margins(space::md));
    output_ = plainLabel(outputBox_, Typography::monoCaption, ColorToken::textSecondary);
    output_->setObjectName(QStringLiteral("wizardOutput"));
    outputColumn->addWidget(output_);
    outputBox_->setVisible(false);
    messages->addWidget(outputBox_);
    messageArea_->setVisible(false);
    // Has no parent yet, because its owner depends on the branch below: the scroll area takes it
    // over in setWidget(), otherwise it becomes a child of the dialog.
    auto* bodyBox = new QWidget();
    body_ = new QVBoxLayout(bodyBox);
    body_->setSpacing(space::lg);
    if (scrolls) {
        body_->setContentsMargins(space::margins(space::xl));
        scroll_ = new QScrollArea(this);
        // The body follows the viewport's width, so wrapped texts fit without the horizontal bar
        // that is switched off next. Vertically it scrolls once its minimum height exceeds the
        // viewport.
        scroll_->setWidgetResizable(true);
        scroll_->setFrameShape(QFrame::NoFrame);
        scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll_->setWidget(bodyBox);
        column->addWidget(scroll_, 1);
        if (headerInBody) {
            // The body already has margins of its own, so the header gives up its margins to line
            // up with the content. It is added while the body is still empty, which keeps it above
            // whatever a derived sheet adds.
            headerRow->setContentsMargins(0, 0, 0, 0);
            header->setParent(bodyBox);
            body_->addWidget(header);
        }
    } else {
        body_->setContentsMargins(space::margins(space::xl, space::lg));
        bodyBox->setParent(this);
        column->addWidget(bodyBox, 1);
    }
    column->addWidget(divider(this));

    auto* footer = new QWidget(this);
    auto* footerColumn = new QVBoxLayout(footer);
    footerColumn->setContentsMargins(space::margins(space::xl, space::lg));
    footerColumn->setSpacing(space::sm);
    notes_ = new QVBoxLayout();
    notes_->setSpacing(space::xs);
    footerColumn->addLayout(notes_);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(space::sm);
    cancel_ = new KitButton(QStringLiteral("Cancel"), KitButtonStyle::secondary, footer);
    summary_ = plainLabel(footer, Typography::caption, ColorToken::textSecondary);
    summary_->setVisible(false);
    secondary_ = new KitButton(QString(), KitButtonStyle::secondary, footer);
    secondary_->setVisible(false);
    primary_ = new KitButton(QString(), KitButtonStyle::primary, footer);
    // A focused button takes Return itself; Return anywhere else stays in
    // the field it finished.
    for (auto* button : {cancel_, secondary_, primary_}) {
        button->setAutoDefault(true);
    }
    primary_->setDefault(true);
    connect(cancel_, &QPushButton::clicked, this, &WorkspaceWizardFrame::reject);
    // The callback is looked up at the click, so it may be set or changed after construction.
    // While it is empty, the button does nothing.
    connect(secondary_, &QPushButton::clicked, this, [this] {
        if (onSecondary) {
            onSecondary();
        }
    });
    connect(primary_, &QPushButton::clicked, this, [this] {
        if (onPrimary) {
            onPrimary();
        }
    });
    buttons->addWidget(cancel_);
    buttons->addWidget(summary_, 1);
    // While the summary is hidden, this spacer takes the free width and keeps Cancel apart from
    // the other two buttons. When the summary is visible, its stretch of 1 claims that width
    // instead.
    buttons->addStretch(0);
    buttons->addWidget(secondary_);
    buttons->addWidget(primary_);
    footerColumn->addLayout(buttons);
    column->addWidget(footer);
}

QPushButton* WorkspaceWizardFrame::cancelButton() const noexcept {
    return cancel_;
}

QPushButton* WorkspaceWizardFrame::secondaryButton() const noexcept {
    return secondary_;
}

QPushButton* WorkspaceWizardFrame::primaryButton() const noexcept {
    return primary_;
}

void WorkspaceWizardFrame::setSecondarySymbol(const std::string& systemName) {
    secondary_->setSystemName(systemName);
}

void WorkspaceWizardFrame::setPrimarySymbol(const std::string& systemName) {
    primary_->setSystemName(systemName);
}

void WorkspaceWizardFrame::setPrimaryDestructive() {
    primary_->setButtonStyle(KitButtonStyle::destructiveProminent);
}

// Sets each part from the content, including hiding what is now empty, so nothing from an earlier
// state remains and it can be called any number of times.
void WorkspaceWizardFrame::showFrame(const WorkspaceWizardFrameContent& content) {
    title_->setText(plainText(content.title));
    setWindowTitle(title_->text());
    subtitle_->setText(plainLines(content.subtitle.value_or("")));
    subtitle_->setVisible(content.subtitle.has_value());
    rootPath_->setText(plainText(content.rootPath));
    rootPath_->setVisible(!content.rootPath.empty());
    busy_->setVisible(content.busy);
    message_->setText(plainLines(content.message));
    message_->setVisible(!content.message.empty());
    error_->setText(plainLines(content.error));
    errorRow_->setVisible(!content.error.empty());
    output_->setText(plainLines(content.output));
    outputBox_->setVisible(!content.output.empty());
    // The area is shown if at least one of its three parts has text, so an empty one leaves no gap
    // in the body.
    messageArea_->setVisible(!content.message.empty() || !content.error.empty() || !content.output.empty());
    summary_->setText(plainText(content.summary));
    summary_->setVisible(!content.summary.empty());
    // The colour is set at each call and not only for a warning, so the summary returns to its
    // normal colour once the warning is over.
    styleLabel(*summary_, Typography::caption,
               content.summaryWarns ? ColorToken::warning : ColorToken::textSecondary);
    showWizardButton(*cancel_, content.cancel);
    if (content.secondary) {
        showWizardButton(*secondary_, *content.secondary);
    } else {
        secondary_->setVisible(false);
    }
    showWizardButton(*primary_, content.primary);
}

void WorkspaceWizardFrame::keyPressEvent(QKeyEvent* event) {
    // QDialog would click the default button on Return, so finishing a text field could start the
    // primary action. Accepting the key here prevents that. Other keys go on to QDialog, where
    // Escape leads to reject().
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void WorkspaceWizardFrame::reject() {
    // Cancel, Escape and the window's close button all come through here. Without a callback
    // closing is allowed; when it returns false, the sheet simply stays open.
    if (mayClose && !mayClose()) {
        return;
    }
    QDialog::reject();
}

} // namespace quorvel
