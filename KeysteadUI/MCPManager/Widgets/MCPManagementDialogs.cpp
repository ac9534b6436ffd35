/*
 * Builds two Qt dialogs from their models' texts and wires their buttons to QDialog's accept and
 * reject. The models are read only in the constructors, so a later change to a model does not
 * reach an open dialog. The confirmation dialog begins with its apply button disabled; its first
 * show event starts a timer that enables the button and then calls the armed handler. The outcome
 * dialog has a single button and deletes itself once closed.
 */
#include "KeysteadUI/MCPManager/Widgets/MCPManagementDialogs.hpp"

#include "KeysteadUI/Kit/Models/Typography.hpp"
#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace quorvel {

namespace {

constexpr int confirmationWidth = 640;
constexpr int confirmationHeight = 440;
constexpr int outcomeWidth = 460;

// Must run before the dialog is shown: Qt does not apply a new modality to a visible window, and
// changing a window flag hides one.
void stayAbove(QDialog& dialog) {
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

} // namespace

// The buttons and the preview are created without a parent. Adding them to the layouts installed
// on the dialog reparents them, so the dialog owns and deletes them.
MCPManagementConfirmationDialog::MCPManagementConfirmationDialog(const MCPManagementConfirmationModel& model,
                                                                 QWidget* parent)
    : QDialog(parent),
      apply_(new KitButton(plainText(std::string(model.acceptTitle())), KitButtonStyle::primary)),
      cancel_(new KitButton(plainText(std::string(model.refuseTitle())))), preview_(new QPlainTextEdit()) {
    setWindowTitle(plainText(std::string(model.heading())));
    setObjectName(QStringLiteral("MCPManagementConfirmation"));
    stayAbove(*this);
    resize(confirmationWidth, confirmationHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(space::margins(space::xl));
    layout->setSpacing(space::md);
    layout->addWidget(
        makeLabel(std::string(model.heading()), Typography::title3Bold, ColorToken::textPrimary));
    preview_->setObjectName(QStringLiteral("MCPManagementPreview"));
    preview_->setReadOnly(true);
    preview_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    KitTheme::current().applyFont(*preview_, Typography::monoCaption);
    // setPlainText: the preview is never read as markup.
    preview_->setPlainText(QString::fromStdString(model.preview()));
    layout->addWidget(preview_, 1);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(space::sm);
    buttons->addStretch();
    buttons->addWidget(apply_);
    buttons->addWidget(cancel_);
    layout->addLayout(buttons);
    // The default button is still disabled at this point, and QDialog does not click a disabled
    // default, so Enter applies nothing during the delay.
    apply_->setDefault(true);
    apply_->setAutoDefault(true);
    // An auto-default button becomes the default when it gets focus. With that off, cancel_ can
    // hold the focus below while apply_ stays the default.
    cancel_->setAutoDefault(false);
    apply_->setEnabled(false);
    cancel_->setFocus();
    QObject::connect(apply_, &QPushButton::clicked, this, &QDialog::accept);
    QObject::connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

// arming_ is set on the first show and not cleared here, so a repeated show event starts no second
// timer and the handler is not called twice.
void MCPManagementConfirmationDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (arming_ || apply_->isEnabled()) {
        return;
    }
    arming_ = true;
    // Passing this as the context object drops the callback if the dialog is destroyed before the
    // delay ends.
    QTimer::singleShot(armDelayMilliseconds, this, [this] {
        apply_->setEnabled(true);
        apply_->setDefault(true);
        apply_->setFocus();
        if (armed_) {
            armed_();
        }
    });
}

MCPManagementOutcomeDialog::MCPManagementOutcomeDialog(const MCPManagementOutcomeModel& model,
                                                       QWidget* parent)
    : QDialog(parent), close_(new KitButton(plainText(std::string(MCPManagementOutcomeModel::closeTitle)),
                                            KitButtonStyle::primary)) {
    setWindowTitle(plainText(std::string(MCPManagementOutcomeModel::windowTitle)));
    setObjectName(QStringLiteral("MCPManagementOutcome"));
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // The dialog must be allocated with new, and pointers to it or its button must not be used
    // after it closes, because accept() also leads to its deletion.
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumWidth(outcomeWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(space::margins(space::xl));
    layout->setSpacing(space::md);
    layout->addWidget(
        makeLabel(std::string(model.heading()), Typography::title3Bold, ColorToken::destructive));
    QLabel* message = makeLabel(model.message(), Typography::rowSubtitle, ColorToken::textSecondary);
    message->setObjectName(QStringLiteral("MCPManagementOutcomeMessage"));
    message->setWordWrap(true);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(message);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    buttons->addWidget(close_);
    layout->addLayout(buttons);
    close_->setDefault(true);
    QObject::connect(close_, &QPushButton::clicked, this, &QDialog::accept);
}

} // namespace quorvel
