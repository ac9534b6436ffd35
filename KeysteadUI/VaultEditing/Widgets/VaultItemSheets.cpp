/*
 * Builds the add and edit sheets from small widget helpers that write each edit straight into a
 * model field held by reference. The add sheet stacks five forms, each with a model of its own; a
 * save that succeeds closes the sheet. The edit sheet shares one model among its callbacks, reads
 * the stored item once the event loop runs, and then replays a list of refreshers to show what
 * came in. Both sides hand their controls to layOutDescribedFields, which decides the order.
 * Because widgets hold references, a model must outlive the widgets' signals.
 */
#include "KeysteadUI/VaultEditing/Widgets/AddVaultItemSheet.hpp"

#include "KeysteadUI/Kit/Widgets/KitControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/VaultEditing/Widgets/EditVaultItemSheet.hpp"
#include "KeysteadUI/VaultEditing/Widgets/VaultItemFieldLayout.hpp"

#include "KeysteadUI/Kit/Widgets/KitSheets.hpp"

#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"
#include "KeysteadUI/VaultBrowser/Widgets/VaultBrowserControls.hpp"

#include "KeysteadTerms/Vault/VaultItemKind.hpp"

#include "Platform/Files/Uuid.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace quorvel {

namespace {

// The size is passed along, so a view that is not null-terminated converts correctly.
QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string s(const QString& text) {
    return text.toStdString();
}

// A single-line field inside an input tile, writing every edit to `target`.
InputTile* textField(const char* placeholder, const std::string& accessible, std::string& target,
                     std::function<void()> changed) {
    auto* field = new InputTile();
    field->setPlaceholderText(QString::fromUtf8(placeholder));
    field->setAccessibleName(q(accessible));
    field->setText(q(target));
    // Connected after setText, so the first fill does not run changed, which may touch widgets the
    // form has not made yet. target is held by reference and must outlive the field's signals.
    QObject::connect(field, &QLineEdit::textChanged, field, [&target, changed](const QString& text) {
        target = s(text);
        changed();
    });
    return field;
}

// Unlike textField, this leaves the editor empty whatever target holds, so a caller with text to
// show must set it.
EditorTile* editor(double minHeight, const FontToken& font, const std::string& accessible,
                   std::string& target, std::function<void()> changed) {
    auto* field = new EditorTile(minHeight);
    KitTheme::current().applyFont(*field, font);
    field->setAccessibleName(q(accessible));
    QObject::connect(field, &QPlainTextEdit::textChanged, field, [field, &target, changed] {
        target = s(field->toPlainText());
        changed();
    });
    return field;
}

// Notes that grow from three to six lines.
QPlainTextEdit* notesField(std::string& target, const std::string& label = "Notes") {
    auto* field = new QPlainTextEdit();
    field->setPlaceholderText(q(label));
    field->setAccessibleName(q(label));
    const int line = field->fontMetrics().lineSpacing();
    // The height follows the line count within 3 to 6. With a line spacing of 16, two lines give 3
    // * 16 + 16 = 64 pixels and ten lines give 6 * 16 + 16 = 112, after which the field scrolls.
    auto fit = [field, line] {
        const int lines = std::clamp(static_cast<int>(field->document()->lineCount()), 3, 6);
        field->setFixedHeight(lines * line + 16);
    };
    fit();
    // No changed callback runs here, so typing notes does not refresh a save button. The field
    // also starts empty: the edit sheet fills it through a refresher.
    QObject::connect(field, &QPlainTextEdit::textChanged, field, [field, &target, fit] {
        target = s(field->toPlainText());
        fit();
    });
    return field;
}

QCheckBox* toggle(const char* title, bool& target, std::function<void()> changed) {
    auto* box = new KitCheckBox(QString::fromUtf8(title));
    box->setChecked(target);
    // target is written before changed runs, because callbacks such as the expiry card's refresh
    // read the new value from the model.
    QObject::connect(box, &QCheckBox::toggled, box, [&target, changed](bool on) {
        target = on;
        changed();
    });
    return box;
}

QDateEdit* datePicker(const char* accessible, platform::Date& target, std::optional<platform::Date> minimum) {
    auto* picker = new QDateEdit();
    picker->setAccessibleName(QString::fromUtf8(accessible));
    picker->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    // Converts to local time, so the day shown is the user's day. The cast drops fractions of a
    // second.
    const auto toQt = [](platform::Date date) {
        return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(platform::secondsSince1970(date)));
    };
    // The minimum is set before the date, so an earlier date is shown as the minimum. The signal
    // is connected after both, so this leaves target as it was until the user picks a day.
    if (minimum) {
        picker->setMinimumDate(toQt(*minimum).date());
    }
    picker->setDate(toQt(target).date());
    QObject::connect(picker, &QDateEdit::dateChanged, picker, [&target, toQt](QDate date) {
        // The day changes; the time of day the value had stays.
        QDateTime moment = toQt(target);
        // Replacing just the day in a full local date and time keeps the clock part: 2030-01-05
        // 14:30 with 2030-02-01 picked becomes 2030-02-01 14:30.
        moment.setDate(date);
        target = platform::dateFromSecondsSince1970(static_cast<double>(moment.toSecsSinceEpoch()));
    });
    return picker;
}

FormCard* card(const char* title) {
    return new FormCard(std::string(title));
}

// The tags as comma-separated text: what is typed stays as typed, the
// list it names goes to the form.
VaultEnvironmentEditor* environmentsCard(std::vector<std::string>& target) {
    auto* editor = new VaultEnvironmentEditor(target);
    // Each change replaces the whole list in the model, so target mirrors what the editor reports
    // and needs no merging.
    editor->onChange = [&target](const std::vector<std::string>& tags) { target = tags; };
    return editor;
}

QWidget* cliCard(bool& target) {
    auto* box = card("CLI Access");
    // The callback is empty because no other widget depends on this choice.
    box->cardLayout()->addWidget(toggle("Allow CLI Access", target, [] {}));
    return box;
}

QPushButton* saveButton(const char* title) {
    auto* button = new KitButton(QString::fromUtf8(title), KitButtonStyle::primary);
    button->setObjectName(QStringLiteral("primaryFormButton"));
    button->setMinimumHeight(2 * space::lg + space::hairline);
    return button;
}

void showError(QWidget* form, const std::string& message) {
    auto* box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Error"), q(message), QMessageBox::Ok, form);
    box->setObjectName(QStringLiteral("vaultItemError"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open returns at once instead of waiting for the answer, so callers carry on while the alert
    // is up, and the box deletes itself when closed.
    box->open();
}

// The expiry card of passwords and API keys.
QWidget* expiryCard(AddFormExpiry& expiry, platform::Date now) {
    auto* box = card("Expiration");
    auto* date = datePicker("Expiry Date", expiry.expiryDate, now);
    auto* destroy = toggle("Auto-Destroy On Expiry", expiry.autoDestroyOnExpiry, [] {});
    auto* dateRow = formRow("Expiry Date", date);
    // Unticking hides the rows but leaves expiryDate and the auto-destroy choice in the model, so
    // ticking again brings the same values back; hasExpiry alone says whether they are shown.
    auto refresh = [dateRow, destroy, &expiry] {
        dateRow->setVisible(expiry.hasExpiry);
        destroy->setVisible(expiry.hasExpiry);
    };
    box->cardLayout()->addWidget(toggle("Set Expiry Date", expiry.hasExpiry, refresh));
    box->cardLayout()->addWidget(dateRow);
    box->cardLayout()->addWidget(destroy);
    // Runs once the rows sit in the card, since setVisible(true) on a widget without a parent
    // would open it as a window of its own.
    refresh();
    return box;
}

// The eye button's symbols: the secret hidden, the secret shown.
constexpr const char* revealSymbol = "eye";
constexpr const char* concealSymbol = "eye.slash";

// A secret line with the eye button that shows and hides it.
QWidget* secretField(const std::string& placeholder, std::string show, std::string hide, std::string& target,
                     bool& shown, std::function<void()> changed, QLineEdit** fieldOut = nullptr) {
    auto* tile = new QWidget();
    auto* row = new QHBoxLayout(tile);
    row->setContentsMargins(0, 0, 0, 0);
    // The placeholder also serves as the accessible name; callers pass the field's label for it.
    auto* field = textField(placeholder.c_str(), placeholder, target, std::move(changed));
    auto* eye = new HoverGlassButton(revealSymbol, {});
    eye->setObjectName(QStringLiteral("RevealSecret"));
    eye->setShowsBackground(false);
    eye->setForeground(ColorToken::textSecondary);
    eye->setIconOnly(true);
    // The state lives in the caller's flag, not in the button, so every refresh reads it anew. The
    // accessible name tells what the next click does: the hide text while the secret is shown, the
    // show text while it is hidden.
    auto refresh = [field, eye, &shown, show = std::move(show), hide = std::move(hide)] {
        field->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
        eye->setSystemName(shown ? concealSymbol : revealSymbol);
        eye->setAccessibleName(q(shown ? hide : show));
    };
    QObject::connect(eye, &QAbstractButton::clicked, eye, [&shown, refresh] {
        shown = !shown;
        refresh();
    });
    refresh();
    row->addWidget(field, 1);
    row->addWidget(eye);
    // Hands out the inner line edit, which the generate button and the edit sheet's refresher
    // need; the returned widget is the tile around it.
    if (fieldOut != nullptr) {
        *fieldOut = field;
    }
    return tile;
}

// A generated secret is shown: the eye button beside it turns to hiding.
void markSecretShown(QLineEdit* field, const std::string& hide) {
    // Changes widgets only, not the flag that the eye's click flips; EditControls::generate sets
    // that flag itself.
    field->setEchoMode(QLineEdit::Normal);
    // The eye is found by object name among the children of the field's parent, so the field must
    // already sit in the tile made by secretField, and the name there must match this one.
    if (auto* eye = dynamic_cast<HoverGlassButton*>(
            field->parentWidget()->findChild<QAbstractButton*>(QStringLiteral("RevealSecret")))) {
        eye->setSystemName(concealSymbol);
        eye->setAccessibleName(q(hide));
    }
}

// The text a form's model keeps for the field `key`, its secret under the
// kind's secret key when the model calls it `secret`.
template <class Fields>
std::string& textOf(Fields& fields, std::string_view key, std::string_view secretKey) {
    std::string* found = nullptr;
    const auto match = [&](std::string_view name, auto& member) {
        // Members of the right name but another type are passed over. An edit model may hold its
        // content as an EditableSecret, for instance, and that is reached through secretText
        // instead.
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(member)>, std::string>) {
            if (found == nullptr && key == name) {
                found = &member;
            }
        }
    };
    // Each requires test drops the lookup for a model without that member, which lets this one
    // template compile for the add models and the edit models alike. A new described text field
    // needs a block here, or the lookup ends in the throw below.
    if constexpr (requires { fields.name; }) {
        match("name", fields.name);
    }
    if constexpr (requires { fields.title; }) {
        match("title", fields.title);
    }
    if constexpr (requires { fields.username; }) {
        match("username", fields.username);
    }
    if constexpr (requires { fields.password; }) {
        match("password", fields.password);
    }
    if constexpr (requires { fields.key; }) {
        match("key", fields.key);
    }
    // The model's generic `secret` answers to whatever key the kind gives its secret: with
    // secretKey "key", asking for "key" yields fields.secret. An earlier match wins, so a model
    // with a string member `key` would answer with that one.
    if constexpr (requires { fields.secret; }) {
        match(secretKey, fields.secret);
    }
    if constexpr (requires { fields.content; }) {
        match("content", fields.content);
    }
    if constexpr (requires { fields.certificateText; }) {
        match("certificate", fields.certificateText);
    }
    if constexpr (requires { fields.issuer; }) {
        match("issuer", fields.issuer);
    }
    if constexpr (requires { fields.subject; }) {
        match("subject", fields.subject);
    }
    if constexpr (requires { fields.comment; }) {
        match("comment", fields.comment);
    }
    if constexpr (requires { fields.fingerprint; }) {
        match("fingerprint", fields.fingerprint);
    }
    if constexpr (requires { fields.publicKey; }) {
        match("publicKey", fields.publicKey);
    }
    if constexpr (requires { fields.privateKey; }) {
        match("privateKey", fields.privateKey);
    }
    if constexpr (requires { fields.website; }) {
        match("website", fields.website);
    }
    if constexpr (requires { fields.notes; }) {
        match("notes", fields.notes);
    }
    // Fails while the sheet is being built, so a description and a model that disagree cannot
    // produce a field that edits nothing.
    if (found == nullptr) {
        throw std::logic_error("the form keeps no text for a described field");
    }
    return *found;
}

// The check box that says whether a date is set, and the date's row,
// shown while it is.
void dateRows(QVBoxLayout* card, const LaidField& field, bool& isSet, platform::Date& date) {
    // No minimum is given, so a day in the past can be picked, as for a certificate that has
    // already expired.
    auto* row = formRow(field.label, datePicker(field.label.c_str(), date, std::nullopt));
    auto show = [row, &isSet] { row->setVisible(isSet); };
    // dateToggle is a view, so it is copied into a string to get a terminated text; the temporary
    // lasts until toggle has made its own copy.
    card->addWidget(toggle(std::string(field.look->dateToggle).c_str(), isSet, show));
    card->addWidget(row);
    show();
}

// One add form: a scrolling column of cards over its model, ending with the
// save button. Saving closes the sheet.
template <class Model>
class AddForm : public FormScreen {
public:
    AddForm(VaultEditingDependencies& dependencies, std::optional<std::string> folder,
            std::function<void()> onSave)
        : dependencies_(dependencies), onSave_(std::move(onSave)) {
        // No default folder becomes the empty path.
        model_.shared.folderPath = folder.value_or("");
    }
    Model& model() { return model_; }

protected:
    // Every form ends with the environments and CLI access cards, then its
    // save button.
    void finish(const char* title) {
        contentLayout()->addWidget(environmentsCard(model_.shared.environments));
        contentLayout()->addWidget(cliCard(model_.shared.isCliEnabled));
        button_ = saveButton(title);
        QObject::connect(button_, &QPushButton::clicked, this, [this] {
            // Asked again at the click, because notes, tags and the CLI and expiry boxes change
            // the model without refreshing the button.
            if (!model_.canSave()) {
                return;
            }
            // Each attempt gets a fresh random identifier. A failed one shows its message and
            // leaves the form open with its input, so the user can try again.
            const auto result =
                model_.save(dependencies_.vault, platform::Uuid::random(), dependencies_.now());
            if (result.errorMessage) {
                showError(this, *result.errorMessage);
            } else if (result.saved && onSave_) {
                onSave_();
            }
        });
        contentLayout()->addWidget(button_, 0, Qt::AlignLeft);
        contentLayout()->addStretch(1);
        // Sets the button's first state. The call is virtual, and finish is reached from the
        // constructor of the final form class, so SSHKeyForm's override runs here as well.
        refresh();
    }
    virtual void refresh() {
        // The button does not exist until finish makes it, so a refresh before that has nothing to
        // enable.
        if (button_ != nullptr) {
            button_->setEnabled(model_.canSave());
        }
    }
    std::function<void()> changed() {
        // Calls refresh virtually, so a derived form can update more than the button on each edit.
        return [this] { refresh(); };
    }

    // Held by reference, so it must be an object that lives as long as the form; the add sheet
    // passes its own member.
    VaultEditingDependencies& dependencies_;
    Model model_;
    std::function<void()> onSave_;
    QPushButton* button_ = nullptr;
};

// The add form of a kind its description lays out, with the expiry card
// of a kind whose items expire. A form with behaviour of its own derives
// from it and lays itself out once it is ready.
template <VaultItemType Type, class Model>
class DescribedAddForm : public AddForm<Model>, protected FieldControls {
public:
    DescribedAddForm(VaultEditingDependencies& dependencies, std::optional<std::string> folder,
                     std::function<void()> onSave)
        : AddForm<Model>(dependencies, std::move(folder), std::move(onSave)) {
        Model& model = this->model_;
        // Sets the proposed dates before layOut runs, so the pickers start from them: 604800
        // seconds are 7 days for items with an expiry, 31536000 are 365 days for a certificate.
        if constexpr (requires { model.expiry; }) {
            model.expiry.expiryDate = dependencies.now() + std::chrono::seconds(604800);
        }
        if constexpr (requires { model.expirationDate; }) {
            model.expirationDate = dependencies.now() + std::chrono::seconds(31536000);
        }
    }

protected:
    // Must be called from the constructor of the final class, not from this one. The layout asks
    // for controls through virtual calls, and during a base constructor those would not reach the
    // overrides of a derived form such as SSHKeyForm.
    void layOut() {
        Model& model = this->model_;
        layOutDescribedFields(vaultItemKind(Type), *this, this->contentLayout());
        if constexpr (requires { model.expiry; }) {
            this->contentLayout()->addWidget(expiryCard(model.expiry, this->dependencies_.now()));
        }
        this->finish(std::string(sheetTexts(Type).saveTitle).c_str());
    }

    std::string& text(const LaidField& field) {
        return textOf(this->model_, field.key, vaultItemKind(Type).secretKey);
    }
    bool& secretShown() {
        Model& model = this->model_;
        // Picks the flag at compile time by the member the model has. A model with neither
        // compiles too, but throws if its description asks for a one-line secret.
        if constexpr (requires { model.showPassword; }) {
            return model.showPassword;
        } else if constexpr (requires { model.showKey; }) {
            return model.showKey;
        } else {
            throw std::logic_error("the form keeps no one-line secret");
        }
    }

    QWidget* line(const LaidField& field) override {
        return textField(field.placeholder.c_str(), field.label, text(field), this->changed());
    }
    QWidget* notes(const LaidField& field) override { return notesField(text(field), field.label); }
    QLineEdit* secretLine(QVBoxLayout* card, const LaidField& field, const std::string& show,
                          const std::string& hide) override {
        QLineEdit* line = nullptr;
        // secretField sets line while the arguments are evaluated, so it is ready when addWidget
        // returns.
        card->addWidget(formRow(field.label, secretField(field.label, show, hide, text(field), secretShown(),
                                                         this->changed(), &line)));
        return line;
    }
    QWidget* textBlock(QVBoxLayout* card, const LaidField& field) override {
        auto* block =
            editor(field.look->addHeight, field.look->isCode ? Typography::monoBody : Typography::labelFont,
                   field.label, text(field), this->changed());
        card->addWidget(block);
        return block;
    }
    void date(QVBoxLayout* card, const LaidField& field) override {
        Model& model = this->model_;
        if constexpr (requires { model.expirationDate; }) {
            dateRows(card, field, model.hasExpiration, model.expirationDate);
        } else {
            throw std::logic_error("the form keeps no date");
        }
    }
    void generate(QLineEdit* field, const std::string& hide) override {
        Model& model = this->model_;
        // For models without a generator this body is empty and a click does nothing.
        if constexpr (requires { model.generatePassword(this->dependencies_.generatorSettings()); }) {
            model.generatePassword(this->dependencies_.generatorSettings());
            // The field is unmasked before the text goes in. setText then emits textChanged, which
            // writes the same password back to the model and refreshes the save button.
            markSecretShown(field, hide);
            field->setText(q(model.password));
        }
    }
    QWidget* folderPath() override {
        return textField("e.g. Team/API", "Folder Path", this->model_.shared.folderPath, [] {});
    }
};

// Adds just the call to layOut, which is in order here because no class derives from this one.
template <VaultItemType Type, class Model>
class LaidOutAddForm final : public DescribedAddForm<Type, Model> {
public:
    LaidOutAddForm(VaultEditingDependencies& dependencies, std::optional<std::string> folder,
                   std::function<void()> onSave)
        : DescribedAddForm<Type, Model>(dependencies, std::move(folder), std::move(onSave)) {
        this->layOut();
    }
};

// The SSH key's add form reads a pasted private key once the typing stops
// and fills in its public half, and says what is wrong with a fingerprint.
class SSHKeyForm final : public DescribedAddForm<VaultItemType::sshKey, AddSSHKeyFormModel> {
public:
    SSHKeyForm(VaultEditingDependencies& dependencies, std::optional<std::string> folder,
               std::function<void()> onSave)
        : DescribedAddForm(dependencies, std::move(folder), std::move(onSave)) {
        // The label and the timer are made before layOut: afterField places the label, the refresh
        // at the end of finish writes to it, and the private key's editor starts the timer.
        model_.keyReader = &dependencies_.keyReader;
        problem_ = makeLabel("", Typography::settingCaption, ColorToken::warning);
        problem_->setObjectName(QStringLiteral("fingerprintProblem"));
        derive_ = new QTimer(this);
        derive_->setSingleShot(true);
        // start on a running timer begins the wait anew, so with edits at 0, 200 and 300 ms the
        // key is read once, at about 700 ms.
        derive_->setInterval(400);
        QObject::connect(derive_, &QTimer::timeout, this, [this] { derivePublicHalf(); });
        layOut();
    }

    QWidget* line(const LaidField& field) override {
        // The cast holds because the base version returns the InputTile made by textField. The two
        // pointers are kept so derivePublicHalf can fill the fields later.
        auto* line = static_cast<InputTile*>(DescribedAddForm::line(field));
        if (field.key == "comment") {
            comment_ = line;
        } else if (field.key == "fingerprint") {
            fingerprint_ = line;
        }
        return line;
    }
    QWidget* textBlock(QVBoxLayout* card, const LaidField& field) override {
        // Any text block other than "publicKey" is taken to be the private key, so a further block
        // in the SSH key's looks would need its own case here.
        if (field.key == "publicKey") {
            publicKey_ = static_cast<EditorTile*>(DescribedAddForm::textBlock(card, field));
            return publicKey_;
        }
        // Built directly instead of through the base version, because this editor needs a callback
        // that also starts the timer.
        privateKey_ =
            editor(field.look->addHeight, Typography::monoBody, field.label, model_.privateKey, [this] {
                refresh();
                // A pasted key is read once the typing stops.
                derive_->start();
            });
        card->addWidget(privateKey_);
        return privateKey_;
    }
    void afterField(QVBoxLayout* card, const LaidField& field) override {
        if (field.key == "fingerprint") {
            card->addWidget(problem_);
        }
    }

    void derivePublicHalf() {
        if (model_.privateKey.empty()) {
            return;
        }
        model_.derivePublicHalf(dependencies_.keyReader);
        // Asks again after each passphrase that did not help, passing the model's problem text to
        // the prompt. It ends when the model needs no passphrase or the user cancels; without a
        // prompt function it does not ask at all.
        while (model_.needsPassphrase && dependencies_.askPassphrase) {
            const auto passphrase = dependencies_.askPassphrase(this, model_.passphraseProblem);
            if (!passphrase) {
                break;
            }
            model_.derivePublicHalf(dependencies_.keyReader, *passphrase);
        }
        // The model already holds these values. Blocking the signals keeps each setter from
        // writing its text back and running refresh; one refresh follows when all three fields
        // agree with the model.
        const QSignalBlocker a(publicKey_), b(fingerprint_), c(comment_);
        publicKey_->setPlainText(q(model_.publicKey));
        fingerprint_->setText(q(model_.fingerprint));
        comment_->setText(q(model_.comment));
        refresh();
    }

    void refresh() override {
        // The base version updates the save button; the fingerprint message is then worked out
        // from the same state of the model.
        AddForm::refresh();
        refreshProblem();
    }

    void refreshProblem() {
        const auto problem = model_.fingerprintProblem();
        problem_->setText(q(problem.value_or("")));
        // Hidden when there is no problem, so the empty label takes no room under the fingerprint.
        problem_->setVisible(problem.has_value());
    }

private:
    // These stay null until layOut has run. derivePublicHalf uses the three public fields without
    // a check, so the SSH key's description and looks must keep "publicKey", "fingerprint" and
    // "comment".
    InputTile* comment_ = nullptr;
    InputTile* fingerprint_ = nullptr;
    QLabel* problem_ = nullptr;
    EditorTile* publicKey_ = nullptr;
    EditorTile* privateKey_ = nullptr;
    QTimer* derive_ = nullptr;
};

} // namespace

AddVaultItemSheet::AddVaultItemSheet(VaultEditingDependencies dependencies, VaultItemType initialType,
                                     std::optional<std::string> defaultFolderPath, QWidget* parent)
    : QDialog(parent), selectedType_(initialType), dependencies_(dependencies) {
    setWindowTitle(QStringLiteral("Add to Vault"));
    setObjectName(QStringLiteral("AddVaultItemSheet"));
    setFixedSize(720, 720);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* bar = new QHBoxLayout();
    bar->setContentsMargins(space::lg, space::sm, space::lg, space::xs);
    auto* cancel = new KitButton(QStringLiteral("Cancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    bar->addWidget(cancel);
    bar->addStretch(1);
    bar->addWidget(makeLabel("Add to Vault", Typography::rowTitle, ColorToken::textPrimary));
    bar->addStretch(1);
    // An empty space as wide as the cancel button balances it, which keeps the title in the middle
    // of the bar.
    bar->addSpacing(cancel->sizeHint().width());
    outer->addLayout(bar);

    auto* pickerRow = new QHBoxLayout();
    pickerRow->setContentsMargins(space::margins(space::xl, space::md));
    auto* picker = new KitSegmentedPicker();
    picker->setAccessibleName(QStringLiteral("Item type"));
    segments_ = picker->group();
    for (const auto& segment : addVaultItemSegments) {
        // The button's id is the kind's index. selectType uses the same number to find the button,
        // and the click handler uses it to get back to the kind.
        picker->addSegment(q(segment.label), static_cast<int>(vaultKindIndex(segment.type)), 1);
    }
    pickerRow->addWidget(picker);
    outer->addLayout(pickerRow);
    auto* divider = new QFrame();
    divider->setFrameShape(QFrame::HLine);
    outer->addWidget(divider);

    auto* host = new QWidget();
    stack_ = new QStackedLayout(host);
    const auto close = [this] { accept(); };
    // The order must follow vaultKindIndex, since form and the stack pick by that index. The forms
    // get the member dependencies_, not the parameter, because they hold it by reference after
    // this constructor ends.
    forms_ = {new LaidOutAddForm<VaultItemType::password, AddPasswordFormModel>(dependencies_,
                                                                                defaultFolderPath, close),
              new LaidOutAddForm<VaultItemType::apiKey, AddAPIKeyFormModel>(dependencies_, defaultFolderPath,
                                                                            close),
              new LaidOutAddForm<VaultItemType::certificate, AddCertificateFormModel>(
                  dependencies_, defaultFolderPath, close),
              new LaidOutAddForm<VaultItemType::secureNote, AddSecureNoteFormModel>(dependencies_,
                                                                                    defaultFolderPath, close),
              new SSHKeyForm(dependencies_, defaultFolderPath, close)};
    for (auto* form : forms_) {
        stack_->addWidget(form);
    }
    outer->addWidget(host, 1);
    // idClicked is emitted for the user's clicks, not for setChecked, so selectType can tick a
    // segment without being called again. allVaultItemTypes must be in the order of vaultKindIndex
    // for the id to name the right kind.
    connect(segments_, &QButtonGroup::idClicked, this,
            [this](int id) { selectType(allVaultItemTypes[static_cast<std::size_t>(id)]); });
    selectType(initialType);
}

void AddVaultItemSheet::selectType(VaultItemType type) {
    // Keeps the stored kind, the ticked segment and the visible form in step, whether the call
    // comes from a click, the constructor or a caller. The other forms stay in the stack with
    // their input.
    selectedType_ = type;
    const int index = static_cast<int>(vaultKindIndex(type));
    segments_->button(index)->setChecked(true);
    stack_->setCurrentIndex(index);
}

QWidget* AddVaultItemSheet::form(VaultItemType type) const {
    return forms_[vaultKindIndex(type)];
}

AddVaultItemSheet* presentAddVaultItemSheet(VaultEditingDependencies dependencies, VaultItemType initialType,
                                            std::optional<std::string> defaultFolderPath, QWidget* window) {
    auto* sheet =
        new AddVaultItemSheet(std::move(dependencies), initialType, std::move(defaultFolderPath), window);
    // open does not wait for the user, so the pointer returned below is good only until the sheet
    // closes and deletes itself.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
    return sheet;
}

std::optional<std::string> askSSHKeyPassphrase(QWidget* parent, const std::optional<std::string>& problem) {
    bool ok = false;
    QString label =
        QStringLiteral("This private key is encrypted. Enter its passphrase to read its public key.");
    if (problem) {
        // The problem of the last attempt goes on a line above the request.
        label = q(*problem) + QLatin1Char('\n') + label;
    }
    const QString text = QInputDialog::getText(parent, QStringLiteral("Passphrase"), label,
                                               QLineEdit::Password, QString(), &ok);
    // Cancelling and confirming an empty field differ: the first answers none and ends the
    // caller's loop, the second answers an empty string that is tried as a passphrase.
    if (!ok) {
        return std::nullopt;
    }
    return s(text);
}

namespace {

// The edit sheets' frame: the editor screen with its title and subtitle,
// "Cancel" and "Save", the secret read when the sheet is shown, and the
// widgets that show what the read filled in.
class EditSheet final : public KitSheet {
public:
    EditSheet(const char* title, const char* subtitle, QWidget* window)
        : KitSheet(title, "Save", window), screen_(new MacOSItemEditorScreen(title, subtitle)) {
        setObjectName(QStringLiteral("EditVaultItemSheet"));
        setFixedSize(720, 720);
        body()->addWidget(screen_);
    }
    QVBoxLayout* cards() const { return screen_->contentLayout(); }
    // Each shows again what its model field holds, once the secret is read.
    std::vector<std::function<void()>> refreshers;
    // Set by runEditSheet. Until then it is empty and refresh keeps the save button disabled.
    std::function<bool()> canSave;

    void refresh() { confirmButton()->setEnabled(canSave && canSave()); }
    std::function<void()> changed() {
        return [this] { refresh(); };
    }
    void reloaded() {
        // Runs twice in a sheet's life: once when it is set up, showing the listed values, and
        // once after the stored item was read. The save button is judged last, when every field
        // has been shown again.
        for (const auto& refresher : refreshers) {
            refresher();
        }
        refresh();
    }
    InputTile* line(const char* placeholder, const char* accessible, std::string& target) {
        auto* field = textField(placeholder, accessible, target, changed());
        refreshers.push_back([field, &target] {
            // Without the block, showing the model's text would write it back and refresh the
            // button for every field.
            const QSignalBlocker blocked(field);
            field->setText(q(target));
        });
        return field;
    }
    // An editor over a secret: the loading row until it is read, then the
    // text, or a note standing for bytes that are not text.
    // Code (keys, PEM) is shown monospaced; prose keeps the editor's own font.
    QWidget* secretEditor(double minHeight, EditableSecret& secret, const char* accessible, bool& loading,
                          bool isCode) {
        auto* box = new QWidget();
        auto* layout = new QVBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* wait = makeLabel("Loading...", Typography::labelFont, ColorToken::textSecondary);
        auto* field = new EditorTile(minHeight);
        if (isCode) {
            KitTheme::current().applyFont(*field, Typography::monoCaption);
        }
        field->setAccessibleName(QString::fromUtf8(accessible));
        layout->addWidget(wait);
        layout->addWidget(field);
        // Hidden from the start, so that the editor does not appear before the first reload has
        // looked at the loading flag.
        field->hide();
        connect(field, &QPlainTextEdit::textChanged, field, [this, field, &secret] {
            secret.text = s(field->toPlainText());
            refresh();
        });
        refreshers.push_back([wait, field, &secret, &loading] {
            wait->setVisible(loading);
            field->setVisible(!loading);
            // Blocked so that showing the text does not rewrite it: toPlainText ends lines with a
            // plain newline, which would change a text stored with other line ends even if the
            // user typed nothing.
            const QSignalBlocker blocked(field);
            field->setPlainText(q(secret.text));
            // A placeholder shows only while the editor is empty, so the note about binary content
            // gives way as soon as the user types a replacement.
            field->setPlaceholderText(secret.isKeptBinary() ? q(binaryContentNote) : QString());
        });
        return box;
    }

private:
    MacOSItemEditorScreen* screen_;
};

template <class Model>
void runEditSheet(EditSheet* sheet, std::shared_ptr<Model> model, VaultEditingDependencies dependencies,
                  std::function<void()> onSave) {
    // The shared pointer held here keeps the model alive with the sheet, which the plain
    // references inside the refreshers rely on.
    sheet->canSave = [model] { return model->canSave(); };
    sheet->onConfirm = [sheet, model, dependencies, onSave] {
        if (!model->canSave()) {
            return;
        }
        // On an error the sheet stays open with its input. Otherwise onSave comes first and accept
        // last, since accept closes a sheet that is set to delete itself.
        const auto result = model->save(dependencies.vault, dependencies.now());
        if (result.errorMessage) {
            showError(sheet, *result.errorMessage);
            return;
        }
        if (onSave) {
            onSave();
        }
        sheet->accept();
    };
    // Needs canSave to be set and the refreshers to be in place, as it runs them all and then asks
    // canSave for the button's state.
    sheet->reloaded();
    // The secret is read once the sheet is up; a sheet closed at once reads
    // nothing.
    QTimer::singleShot(0, sheet, [sheet, model, dependencies] {
        const auto problem = model->load(dependencies.vault);
        sheet->reloaded();
        if (problem) {
            showError(sheet, *problem);
        }
    });
}

QWidget* tagsCard(EditSheet* sheet, std::vector<std::string>& target) {
    auto* editor = environmentsCard(target);
    // A reload shows the stored tags, unless the text already reads so.
    sheet->refreshers.push_back([editor, &target] { editor->setEnvironments(target); });
    return editor;
}

// The fields of an edit model: its form's, or its own.
template <class Model>
auto& editedFields(Model& model) {
    // Some edit models nest the fields of an add form in `form`, others hold them directly; this
    // lets the callers treat both alike.
    if constexpr (requires { model.form; }) {
        return model.form;
    } else {
        return model;
    }
}

// The controls of an edit sheet over `Model`, which also show again what
// the read of the stored item filled in.
template <class Model>
class EditControls final : public QObject, public FieldControls {
public:
    // A child of the sheet, so the sheet deletes it. It has to outlast the layout because a
    // generate button calls it on a later click.
    EditControls(EditSheet* sheet, std::shared_ptr<Model> model, VaultEditingDependencies& dependencies,
                 std::string_view secretKey)
        : QObject(sheet), sheet_(sheet), model_(std::move(model)), dependencies_(dependencies),
          secretKey_(secretKey) {}

    QWidget* line(const LaidField& field) override {
        return sheet_->line(field.placeholder.c_str(), field.label.c_str(), text(field));
    }
    QWidget* notes(const LaidField& field) override {
        std::string& target = text(field);
        auto* notes = notesField(target, field.label);
        sheet_->refreshers.push_back([notes, &target] {
            // Text that already matches is left alone, since setPlainText would reset the cursor
            // and the undo history. The signal is not blocked here, because notesField needs it to
            // fit the height to the new text.
            if (notes->toPlainText() != q(target)) {
                notes->setPlainText(q(target));
            }
        });
        return notes;
    }
    QLineEdit* secretLine(QVBoxLayout* card, const LaidField& field, const std::string& show,
                          const std::string& hide) override {
        auto* wait = makeLabel("Loading...", Typography::labelFont, ColorToken::textSecondary);
        QLineEdit* line = nullptr;
        std::string& target = text(field);
        auto* row = formRow(field.label,
                            secretField(field.label, show, hide, target, shown(), sheet_->changed(), &line));
        card->addWidget(wait);
        card->addWidget(row);
        // While the model is loading, the label stands in for the whole row, so nothing can be
        // typed that the read would then overwrite. The shared pointer is captured to read the
        // flag at each reload.
        sheet_->refreshers.push_back([wait, row, line, model = model_, &target] {
            wait->setVisible(model->isLoading);
            row->setVisible(!model->isLoading);
            const QSignalBlocker blocked(line);
            line->setText(q(target));
        });
        return line;
    }
    QWidget* textBlock(QVBoxLayout* card, const LaidField& field) override {
        // Uses editHeight, while the choice of a text block was made from addHeight, so a look
        // needs both.
        auto* block = sheet_->secretEditor(field.look->editHeight, secretText(field.key), field.label.c_str(),
                                           model_->isLoading, field.look->isCode);
        // The mask is a matter of the field's look; how it is lifted depends on the model having a
        // showPrivateKey flag, which is tested below.
        if (!field.look->isMasked) {
            card->addWidget(block);
            return block;
        }
        if constexpr (requires { model_->showPrivateKey; }) {
            auto* masked = makeLabel("\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022", Typography::monoBody,
                                     ColorToken::textSecondary);
            auto* reveal = new KitButton(QString(), KitButtonStyle::plain);
            // The dots and the editor take turns, both driven by the model's flag. The dots are a
            // fixed text, so they give away nothing about the length of the key. The loading label
            // sits inside block and is hidden along with it.
            auto showKey = [block, masked, reveal, model = model_] {
                block->setVisible(model->showPrivateKey);
                masked->setVisible(!model->showPrivateKey);
                reveal->setText(model->showPrivateKey ? QStringLiteral("Hide") : QStringLiteral("Show"));
                reveal->setAccessibleName(model->showPrivateKey ? QStringLiteral("Hide private key")
                                                                : QStringLiteral("Show private key"));
            };
            QObject::connect(reveal, &QPushButton::clicked, sheet_, [model = model_, showKey] {
                model->showPrivateKey = !model->showPrivateKey;
                showKey();
            });
            showKey();
            card->addWidget(masked);
            card->addWidget(block);
            card->addWidget(reveal, 0, Qt::AlignLeft);
            return block;
        } else {
            throw std::logic_error("the edit model keeps no masked text");
        }
    }
    void date(QVBoxLayout* card, const LaidField& field) override {
        if constexpr (requires { model_->expirationDate; }) {
            dateRows(card, field, model_->hasExpiration, model_->expirationDate);
        } else {
            throw std::logic_error("the edit model keeps no date");
        }
    }
    void generate(QLineEdit* field, const std::string& hide) override {
        AddPasswordFormModel generator;
        generator.generatePassword(dependencies_.generatorSettings());
        std::string& target = textOf(editedFields(*model_), secretKey_, secretKey_);
        target = generator.password;
        // The flag is set by hand because markSecretShown touches only the widgets. Otherwise the
        // next click on the eye would flip false to true and leave the password showing.
        shown() = true;
        markSecretShown(field, hide);
        field->setText(q(target));
        sheet_->refresh();
    }
    QWidget* folderPath() override {
        return sheet_->line("e.g. Team/API", "Folder Path", editedFields(*model_).folderPath);
    }

private:
    // Finds the plain strings among the edited fields; secretText below finds the EditableSecret
    // members, which sit on the model itself.
    std::string& text(const LaidField& field) { return textOf(editedFields(*model_), field.key, secretKey_); }
    // The block of text the model reads from the stored item for `key`.
    EditableSecret& secretText(std::string_view key) {
        EditableSecret* found = nullptr;
        const auto match = [&](std::string_view name, EditableSecret& member) {
            if (found == nullptr && key == name) {
                found = &member;
            }
        };
        if constexpr (requires { model_->content; }) {
            match("content", model_->content);
        }
        if constexpr (requires { model_->certificate; }) {
            match("certificate", model_->certificate);
        }
        // One test covers both halves of a key: a model with publicKey must have privateKey too,
        // or this does not compile.
        if constexpr (requires { model_->publicKey; }) {
            match("publicKey", model_->publicKey);
            match("privateKey", model_->privateKey);
        }
        if (found == nullptr) {
            throw std::logic_error("the edit model reads no text for a described field");
        }
        return *found;
    }
    bool& shown() {
        // Throws only if a description asks for a one-line secret that its edit model does not
        // keep.
        if constexpr (requires { model_->showSecret; }) {
            return model_->showSecret;
        } else {
            throw std::logic_error("the edit model keeps no one-line secret");
        }
    }

    EditSheet* sheet_;
    std::shared_ptr<Model> model_;
    VaultEditingDependencies& dependencies_;
    std::string_view secretKey_;
};

// The expiry card of the edit sheets of passwords and API keys.
template <class Fields>
QWidget* editExpiryCard(EditSheet* sheet, Fields& form, platform::Date now) {
    auto* expiryBox = card("Expiration");
    auto* hasExpiry = toggle("Set Expiry Date", form.hasExpiry, sheet->changed());
    auto* date = datePicker("Expiry Date", form.expiryDate, now);
    auto* dateRow = formRow("Expiry Date", date);
    auto* destroy = toggle("Auto-Destroy On Expiry", form.autoDestroyOnExpiry, [] {});
    auto show = [dateRow, destroy, &form] {
        dateRow->setVisible(form.hasExpiry);
        destroy->setVisible(form.hasExpiry);
    };
    // toggle connected its own handler first, and Qt calls handlers in the order of connection, so
    // form.hasExpiry already has the new value when show reads it.
    QObject::connect(hasExpiry, &QCheckBox::toggled, sheet, show);
    sheet->refreshers.push_back([hasExpiry, date, destroy, show, &form] {
        const QSignalBlocker a(hasExpiry), b(date), c(destroy);
        hasExpiry->setChecked(form.hasExpiry);
        date->setDate(
            QDateTime::fromSecsSinceEpoch(static_cast<qint64>(platform::secondsSince1970(form.expiryDate)))
                .date());
        destroy->setChecked(form.autoDestroyOnExpiry);
        // Called by hand because the blocked check box did not announce its change.
        show();
    });
    expiryBox->cardLayout()->addWidget(hasExpiry);
    expiryBox->cardLayout()->addWidget(dateRow);
    expiryBox->cardLayout()->addWidget(destroy);
    return expiryBox;
}

// The edit model over a listed item.
template <class Item>
auto editModelOf(const Item& listed, const VaultEditingDependencies& dependencies) {
    // The item's type selects its edit model at compile time. The model is shared because the
    // controls, the refreshers and the sheet's callbacks all hold on to it.
    return std::make_shared<typename VaultItemEditModel<Item>::Type>(
        listed, VaultItemEditOpening(dependencies.now(), &dependencies.keyReader));
}

// The edit sheet of a kind its description lays out.
template <class Item, class Model>
EditSheet* describedSheet(std::shared_ptr<Model> model, VaultEditingDependencies dependencies,
                          std::function<void()> onSave, QWidget* window) {
    constexpr const VaultItemKind& kind = Item::kind;
    const KindSheetTexts& texts = sheetTexts(kind.type);
    auto* sheet =
        new EditSheet(std::string(texts.editTitle).c_str(), std::string(texts.editSubtitle).c_str(), window);
    // A reference into the model, not a copy; the widgets and refreshers below write to and read
    // from it for as long as the sheet lives.
    auto& form = editedFields(*model);
    auto* controls = new EditControls<Model>(sheet, model, dependencies, kind.secretKey);
    layOutDescribedFields(kind, *controls, sheet->cards());
    if constexpr (requires { form.hasExpiry; }) {
        sheet->cards()->addWidget(editExpiryCard(sheet, form, dependencies.now()));
    }
    sheet->cards()->addWidget(tagsCard(sheet, form.environments));
    auto* cli = card("CLI Access");
    auto* cliToggle = toggle("Allow CLI Access", form.isCliEnabled, [] {});
    // The box was set from the listed item, so it is set again after the read, with the signal
    // blocked because the model already has the value.
    sheet->refreshers.push_back([cliToggle, &form] {
        const QSignalBlocker blocked(cliToggle);
        cliToggle->setChecked(form.isCliEnabled);
    });
    cli->cardLayout()->addWidget(cliToggle);
    sheet->cards()->addWidget(cli);
    sheet->cards()->addStretch(1);
    // Comes last because it runs every refresher at once; one added afterwards would miss that
    // first pass.
    runEditSheet(sheet, model, dependencies, std::move(onSave));
    return sheet;
}

} // namespace

QDialog* presentEditVaultItemSheet(VaultEditingDependencies dependencies, const VaultItemEditTarget& item,
                                   std::function<void()> onSave, QWidget* window) {
    // The alternative held by the variant decides the item type, and with it the model, the texts
    // and the layout. The visitor runs once, so onSave can be moved; dependencies is used twice
    // and therefore copied.
    EditSheet* sheet = std::visit(
        [&](const auto& listed) -> EditSheet* {
            using Item = std::decay_t<decltype(listed)>;
            return describedSheet<Item>(editModelOf(listed, dependencies), dependencies, std::move(onSave),
                                        window);
        },
        item);
    // The sheet deletes itself on closing, so a caller should not keep the returned pointer beyond
    // that.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
    return sheet;
}

} // namespace quorvel
