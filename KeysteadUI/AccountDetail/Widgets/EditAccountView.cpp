/*
 * Shows the edit form as a fixed-size sheet and hands the changed account to its owner. The
 * constructor fills the widgets from the form; each text edit reads all text fields back into the
 * form and updates the Save button. The two check boxes are read only when saving. Confirming
 * validates the form, then either opens an alert and leaves the sheet up, or passes the account on
 * and closes.
 */
#include "KeysteadUI/AccountDetail/Widgets/EditAccountView.hpp"

#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"

#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvel {

// The form is built from the account before the body runs, since the fields and check boxes take
// their first values from it.
EditAccountView::EditAccountView(const Account& account, std::function<void(const Account&)> onSave,
                                 QWidget* parent)
    : KitSheet(EditAccountForm::title, "Save", parent), form_(account), onSave_(std::move(onSave)) {
    setObjectName(QStringLiteral("EditAccountView"));
    setFixedSize(720, 720);
    auto* screen = new MacOSItemEditorScreen(EditAccountForm::title, EditAccountForm::subtitle);
    auto* layout = screen->contentLayout();

    // Builds one captioned field and registers it. The label serves as caption, accessible name
    // and lookup key, so the strings given here and those in readFields must stay identical: a
    // mismatch makes the lookup return null, which readFields dereferences.
    const auto makeField = [this](const std::string& label, const std::string& value,
                                  const std::string& placeholder, bool monospaced) {
        auto* field = new InputTile();
        field->setText(QString::fromStdString(value));
        field->setPlaceholderText(QString::fromStdString(placeholder));
        field->setAccessibleName(QString::fromStdString(label));
        if (monospaced) {
            KitTheme::current().applyFont(*field, Typography::monoBody);
        }
        // Connected after the text is set, so the first fill triggers nothing. That order matters:
        // readFields needs all seven fields, and while the sheet is being built some of them don't
        // exist yet.
        QObject::connect(field, &QLineEdit::textChanged, this, [this] {
            readFields();
            refreshSaveButton();
        });
        fields_.emplace_back(label, field);
        return formRow(label, field);
    };

    auto* details = new FormCard(std::string("Account Details"));
    details->cardLayout()->addWidget(makeField("Issuer", form_.issuer, "e.g. Google", false));
    details->cardLayout()->addWidget(
        makeField("Label", form_.label, EditAccountForm::labelPlaceholder, false));
    layout->addWidget(details);

    auto* metadata = new FormCard(std::string("Metadata"));
    metadata->cardLayout()->addWidget(makeField("Folder", form_.folderPath, "e.g. Team/API", false));
    metadata->cardLayout()->addWidget(makeField("Icon", form_.icon, EditAccountForm::iconPlaceholder, false));
    auto* hostsRow = makeField("Website URL", form_.hostsText, EditAccountForm::hostsPlaceholder, false);
    hostsRow->setToolTip(escapedToolTip("Comma-separated website URLs for Chrome autofill"));
    metadata->cardLayout()->addWidget(hostsRow);
    metadata->cardLayout()->addWidget(
        makeLabel("Website URL binds Chrome autofill", Typography::caption, ColorToken::textSecondary));
    layout->addWidget(metadata);

    auto* otp = new FormCard(std::string("OTP Configuration"));
    otp->cardLayout()->addWidget(makeField("Secret Key (Base32)", form_.secretText, "Base32 key", true));
    otp->cardLayout()->addWidget(makeField("Period (seconds)", form_.period, "30", false));
    layout->addWidget(otp);

    auto* device = new FormCard(std::string("Device Settings"));
    watch_ = new KitCheckBox(QStringLiteral("Exclude from Apple Watch"));
    watch_->setChecked(form_.isExcludedFromWatch);
    device->cardLayout()->addWidget(watch_);
    device->cardLayout()->addWidget(makeLabel("When enabled, this account won't sync to Apple Watch",
                                              Typography::caption, ColorToken::textSecondary));
    layout->addWidget(device);

    auto* cliCard = new FormCard(std::string("CLI Access"));
    cli_ = new KitCheckBox(QStringLiteral("Allow CLI Access"));
    cli_->setChecked(form_.isCliEnabled);
    cliCard->cardLayout()->addWidget(cli_);
    layout->addWidget(cliCard);
    layout->addStretch();

    body()->addWidget(screen);
    onConfirm = [this] { validateAndSave(); };
    // Filling the fields sent no change signal, so the button's first state is set here. An
    // account without a label, for instance, opens with Save disabled.
    refreshSaveButton();
}

// Finds a field by its exact label, case included; an unknown label gives null.
QLineEdit* EditAccountView::field(const std::string& label) const {
    for (const auto& [name, field] : fields_) {
        if (name == label) {
            return field;
        }
    }
    return nullptr;
}

// Puts the CLI box back to the stored account's value at each show event. Text already typed and
// the watch box keep their state.
void EditAccountView::showEvent(QShowEvent* event) {
    KitSheet::showEvent(event);
    form_.appear();
    cli_->setChecked(form_.isCliEnabled);
}

// Copies every text field, whichever one changed, so the form's texts match the widgets after any
// edit.
void EditAccountView::readFields() {
    const auto text = [this](const char* label) { return field(label)->text().toStdString(); };
    form_.issuer = text("Issuer");
    form_.label = text("Label");
    form_.folderPath = text("Folder");
    form_.icon = text("Icon");
    form_.hostsText = text("Website URL");
    form_.secretText = text("Secret Key (Base32)");
    form_.period = text("Period (seconds)");
}

// Save needs only an issuer, a label and a secret that aren't empty. Whether the secret decodes
// and the period is a positive number comes out when saving.
void EditAccountView::refreshSaveButton() {
    confirmButton()->setEnabled(form_.canSave());
}

// Reads all inputs afresh and repeats the Save button's condition, so a confirmation with a
// required field empty does nothing.
void EditAccountView::validateAndSave() {
    readFields();
    form_.isExcludedFromWatch = watch_->isChecked();
    form_.isCliEnabled = cli_->isChecked();
    if (!form_.canSave()) {
        return;
    }
    auto outcome = form_.validate();
    // The outcome holds either a message or an account. A message leaves the sheet open with the
    // typed text in place, ready to be corrected.
    if (auto* message = std::get_if<std::string>(&outcome)) {
        AlertContent content;
        content.title = "Validation Error";
        content.message = *message;
        content.buttons = {{"OK", AlertButton::Role::cancel, {}}};
        alert_ = makeAlertBox(content, this);
        // The box deletes itself on closing, so the pointer is cleared when it finishes and
        // doesn't dangle. As open() returns at once, the box has to live on after this function.
        QObject::connect(alert_, &QDialog::finished, this, [this] { alert_ = nullptr; });
        alert_->setAttribute(Qt::WA_DeleteOnClose);
        alert_->open();
        return;
    }
    if (onSave_) {
        // The owner receives the account before the sheet closes; past the check above, the
        // outcome can only hold an account.
        onSave_(std::get<Account>(outcome));
    }
    accept();
}

} // namespace quorvel
