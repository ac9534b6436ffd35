#include "KeysteadUI/VaultEditing/Widgets/AddVaultItemSheet.hpp"

#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/VaultEditing/Widgets/EditVaultItemSheet.hpp"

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

#include <chrono>
#include <memory>
#include <type_traits>
#include <variant>

namespace quorvel {

namespace {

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
    QObject::connect(field, &QLineEdit::textChanged, field, [&target, changed](const QString& text) {
        target = s(text);
        changed();
    });
    return field;
}

EditorTile* editor(double minHeight, const FontToken& font, const std::string& accessible,
                   std::string& target, std::function<void()> changed) {
    auto* field = new EditorTile(minHeight);
    field->setFont(KitTheme::current().font(font));
    field->setAccessibleName(q(accessible));
    QObject::connect(field, &QPlainTextEdit::textChanged, field, [field, &target, changed] {
        target = s(field->toPlainText());
        changed();
    });
    return field;
}

// Notes that grow from three to six lines.
QPlainTextEdit* notesField(std::string& target) {
    auto* field = new QPlainTextEdit();
    field->setPlaceholderText(QStringLiteral("Notes"));
    field->setAccessibleName(QStringLiteral("Notes"));
    const int line = field->fontMetrics().lineSpacing();
    auto fit = [field, line] {
        const int lines = std::clamp(static_cast<int>(field->document()->lineCount()), 3, 6);
        field->setFixedHeight(lines * line + 16);
    };
    fit();
    QObject::connect(field, &QPlainTextEdit::textChanged, field, [field, &target, fit] {
        target = s(field->toPlainText());
        fit();
    });
    return field;
}

QCheckBox* toggle(const char* title, bool& target, std::function<void()> changed) {
    auto* box = new KitCheckBox(QString::fromUtf8(title));
    box->setChecked(target);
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
    const auto toQt = [](platform::Date date) {
        return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(platform::secondsSince1970(date)));
    };
    if (minimum) {
        picker->setMinimumDate(toQt(*minimum).date());
    }
    picker->setDate(toQt(target).date());
    QObject::connect(picker, &QDateEdit::dateChanged, picker, [&target, toQt](QDate date) {
        // The day changes; the time of day the value had stays.
        QDateTime moment = toQt(target);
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
    editor->onChange = [&target](const std::vector<std::string>& tags) { target = tags; };
    return editor;
}

QWidget* cliCard(bool& target) {
    auto* box = card("CLI Access");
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
    box->open();
}

// The expiry card of passwords and API keys.
QWidget* expiryCard(AddFormExpiry& expiry, platform::Date now) {
    auto* box = card("Expiration");
    auto* date = datePicker("Expiry Date", expiry.expiryDate, now);
    auto* destroy = toggle("Auto-Destroy On Expiry", expiry.autoDestroyOnExpiry, [] {});
    auto* dateRow = formRow("Expiry Date", date);
    auto refresh = [dateRow, destroy, &expiry] {
        dateRow->setVisible(expiry.hasExpiry);
        destroy->setVisible(expiry.hasExpiry);
    };
    box->cardLayout()->addWidget(toggle("Set Expiry Date", expiry.hasExpiry, refresh));
    box->cardLayout()->addWidget(dateRow);
    box->cardLayout()->addWidget(destroy);
    refresh();
    return box;
}

// A secret line with the eye button that shows and hides it.
QWidget* secretField(const char* placeholder, const char* show, const char* hide, std::string& target,
                     bool& shown, std::function<void()> changed, QLineEdit** fieldOut = nullptr) {
    auto* tile = new QWidget();
    auto* row = new QHBoxLayout(tile);
    row->setContentsMargins(0, 0, 0, 0);
    auto* field = textField(placeholder, placeholder, target, std::move(changed));
    auto* eye = new KitButton(QString(), KitButtonStyle::plain);
    auto refresh = [field, eye, &shown, show, hide] {
        field->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
        eye->setText(shown ? QStringLiteral("Hide") : QStringLiteral("Show"));
        eye->setAccessibleName(QString::fromUtf8(shown ? hide : show));
    };
    QObject::connect(eye, &QPushButton::clicked, eye, [&shown, refresh] {
        shown = !shown;
        refresh();
    });
    refresh();
    row->addWidget(field, 1);
    row->addWidget(eye);
    if (fieldOut != nullptr) {
        *fieldOut = field;
    }
    return tile;
}

// A generated secret is shown: the eye button beside it turns to "Hide".
void markSecretShown(QLineEdit* field, const char* hide) {
    field->setEchoMode(QLineEdit::Normal);
    if (auto* eye = field->parentWidget()->findChild<QPushButton*>()) {
        eye->setText(QStringLiteral("Hide"));
        eye->setAccessibleName(QString::fromUtf8(hide));
    }
}

// One add form: a scrolling column of cards over its model, ending with the
// save button. Saving closes the sheet.
template <class Model>
class AddForm : public FormScreen {
public:
    AddForm(VaultEditingDependencies& dependencies, std::optional<std::string> folder,
            std::function<void()> onSave)
        : dependencies_(dependencies), onSave_(std::move(onSave)) {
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
            if (!model_.canSave()) {
                return;
            }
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
        refresh();
    }
    virtual void refresh() {
        if (button_ != nullptr) {
            button_->setEnabled(model_.canSave());
        }
    }
    std::function<void()> changed() {
        return [this] { refresh(); };
    }

    VaultEditingDependencies& dependencies_;
    Model model_;
    std::function<void()> onSave_;
    QPushButton* button_ = nullptr;
};

QWidget* folderPathRow(std::string& folderPath) {
    return formRow("Folder Path", textField("e.g. Team/API", "Folder Path", folderPath, [] {}));
}

QWidget* optionalCard(const char* websitePlaceholder, std::string& website, std::string& notes,
                      std::string& folderPath) {
    auto* box = card("Optional");
    box->cardLayout()->addWidget(
        formRow("Website URL", textField(websitePlaceholder, "Website URL", website, [] {})));
    box->cardLayout()->addWidget(formRow("Notes", notesField(notes)));
    box->cardLayout()->addWidget(folderPathRow(folderPath));
    return box;
}

class PasswordForm final : public AddForm<AddPasswordFormModel> {
public:
    PasswordForm(VaultEditingDependencies& dependencies, std::optional<std::string> folder,
                 std::function<void()> onSave)
        : AddForm(dependencies, std::move(folder), std::move(onSave)) {
        model_.expiry.expiryDate = dependencies.now() + std::chrono::seconds(604800);
        auto* layout = contentLayout();
        auto* details = card("Details");
        details->cardLayout()->addWidget(
            formRow("Name", textField("e.g. GitHub", "Name", model_.name, changed())));
        details->cardLayout()->addWidget(
            formRow("Username or Email",
                    textField("name@example.com", "Username or Email", model_.username, changed())));
        layout->addWidget(details);
        auto* secret = card("Password");
        QLineEdit* field = nullptr;
        auto* row = secretField("Password", "Show password", "Hide password", model_.password,
                                model_.showPassword, changed(), &field);
        secret->cardLayout()->addWidget(formRow("Password", row));
        auto* generate = new KitButton(QStringLiteral("Generate Strong Password"), KitButtonStyle::plain);
        QObject::connect(generate, &QPushButton::clicked, this, [this, field] {
            model_.generatePassword(dependencies_.generatorSettings());
            markSecretShown(field, "Hide password");
            field->setText(q(model_.password));
        });
        secret->cardLayout()->addWidget(generate, 0, Qt::AlignLeft);
        layout->addWidget(secret);
        layout->addWidget(
            optionalCard("example.com", model_.website, model_.notes, model_.shared.folderPath));
        layout->addWidget(expiryCard(model_.expiry, dependencies.now()));
        finish("Save Password");
    }
};

class APIKeyForm final : public AddForm<AddAPIKeyFormModel> {
public:
    APIKeyForm(VaultEditingDependencies& dependencies, std::optional<std::string> folder,
               std::function<void()> onSave)
        : AddForm(dependencies, std::move(folder), std::move(onSave)) {
        model_.expiry.expiryDate = dependencies.now() + std::chrono::seconds(604800);
        auto* layout = contentLayout();
        auto* details = card("Details");
        details->cardLayout()->addWidget(
            formRow("Name", textField("e.g. Stripe", "Name", model_.name, changed())));
        layout->addWidget(details);
        auto* secret = card("API Key");
        secret->cardLayout()->addWidget(
            formRow("API Key", secretField("API Key", "Show API key", "Hide API key", model_.key,
                                           model_.showKey, changed())));
        layout->addWidget(secret);
        layout->addWidget(
            optionalCard("api.example.com", model_.website, model_.notes, model_.shared.folderPath));
        layout->addWidget(expiryCard(model_.expiry, dependencies.now()));
        finish("Save API Key");
    }
};

class CertificateForm final : public AddForm<AddCertificateFormModel> {
public:
    CertificateForm(VaultEditingDependencies& dependencies, std::optional<std::string> folder,
                    std::function<void()> onSave)
        : AddForm(dependencies, std::move(folder), std::move(onSave)) {
        model_.expirationDate = dependencies.now() + std::chrono::seconds(31536000);
        auto* layout = contentLayout();
        auto* details = card("Details");
        details->cardLayout()->addWidget(
            formRow("Name", textField("Certificate name", "Name", model_.name, changed())));
        details->cardLayout()->addWidget(
            formRow("Issuer (optional)", textField("Issuer", "Issuer (optional)", model_.issuer, [] {})));
        details->cardLayout()->addWidget(
            formRow("Subject (optional)", textField("Subject", "Subject (optional)", model_.subject, [] {})));
        layout->addWidget(details);
        auto* expiry = card("Expiration");
        auto* picker = datePicker("Expires", model_.expirationDate, std::nullopt);
        auto* pickerRow = formRow("Expires", picker);
        auto show = [pickerRow, this] { pickerRow->setVisible(model_.hasExpiration); };
        expiry->cardLayout()->addWidget(toggle("Has Expiration Date", model_.hasExpiration, show));
        expiry->cardLayout()->addWidget(pickerRow);
        show();
        layout->addWidget(expiry);
        auto* data = card("Certificate Data (PEM format)");
        data->cardLayout()->addWidget(editor(180, Typography::monoBody, "Certificate Data (PEM format)",
                                             model_.certificateText, changed()));
        layout->addWidget(data);
        auto* optional = card("Optional");
        optional->cardLayout()->addWidget(formRow("Notes", notesField(model_.notes)));
        optional->cardLayout()->addWidget(folderPathRow(model_.shared.folderPath));
        layout->addWidget(optional);
        finish("Save Certificate");
    }
};

class SecureNoteForm final : public AddForm<AddSecureNoteFormModel> {
public:
    SecureNoteForm(VaultEditingDependencies& dependencies, std::optional<std::string> folder,
                   std::function<void()> onSave)
        : AddForm(dependencies, std::move(folder), std::move(onSave)) {
        auto* layout = contentLayout();
        auto* details = card("Details");
        details->cardLayout()->addWidget(
            formRow("Title", textField("Note title", "Title", model_.title, changed())));
        layout->addWidget(details);
        auto* content = card("Content");
        content->cardLayout()->addWidget(
            editor(240, Typography::labelFont, "Content", model_.content, changed()));
        layout->addWidget(content);
        auto* optional = card("Optional");
        optional->cardLayout()->addWidget(folderPathRow(model_.shared.folderPath));
        layout->addWidget(optional);
        finish("Save Note");
    }
};

class SSHKeyForm final : public AddForm<AddSSHKeyFormModel> {
public:
    SSHKeyForm(VaultEditingDependencies& dependencies, std::optional<std::string> folder,
               std::function<void()> onSave)
        : AddForm(dependencies, std::move(folder), std::move(onSave)) {
        model_.keyReader = &dependencies_.keyReader;
        auto* layout = contentLayout();
        auto* details = card("Details");
        details->cardLayout()->addWidget(
            formRow("Name", textField("Key name", "Name", model_.name, changed())));
        comment_ = textField("Comment", "Comment", model_.comment, changed());
        details->cardLayout()->addWidget(formRow("Comment", comment_));
        fingerprint_ = textField("SHA256:…", "Fingerprint", model_.fingerprint, changed());
        details->cardLayout()->addWidget(formRow("Fingerprint", fingerprint_));
        problem_ = makeLabel("", Typography::settingCaption, ColorToken::warning);
        problem_->setObjectName(QStringLiteral("fingerprintProblem"));
        details->cardLayout()->addWidget(problem_);
        details->cardLayout()->addWidget(folderPathRow(model_.shared.folderPath));
        layout->addWidget(details);
        auto* publicCard = card("Public Key");
        publicKey_ = editor(140, Typography::monoBody, "Public Key", model_.publicKey, changed());
        publicCard->cardLayout()->addWidget(publicKey_);
        layout->addWidget(publicCard);
        auto* privateCard = card("Private Key");
        privateKey_ = editor(240, Typography::monoBody, "Private Key", model_.privateKey, [this] {
            refresh();
            // A pasted key is read once the typing stops.
            derive_->start();
        });
        privateCard->cardLayout()->addWidget(privateKey_);
        layout->addWidget(privateCard);
        derive_ = new QTimer(this);
        derive_->setSingleShot(true);
        derive_->setInterval(400);
        QObject::connect(derive_, &QTimer::timeout, this, [this] { derivePublicHalf(); });
        finish("Save SSH Key");
    }

    void derivePublicHalf() {
        if (model_.privateKey.empty()) {
            return;
        }
        model_.derivePublicHalf(dependencies_.keyReader);
        while (model_.needsPassphrase && dependencies_.askPassphrase) {
            const auto passphrase = dependencies_.askPassphrase(this, model_.passphraseProblem);
            if (!passphrase) {
                break;
            }
            model_.derivePublicHalf(dependencies_.keyReader, *passphrase);
        }
        const QSignalBlocker a(publicKey_), b(fingerprint_), c(comment_);
        publicKey_->setPlainText(q(model_.publicKey));
        fingerprint_->setText(q(model_.fingerprint));
        comment_->setText(q(model_.comment));
        refresh();
    }

    void refresh() override {
        AddForm::refresh();
        refreshProblem();
    }

    void refreshProblem() {
        const auto problem = model_.fingerprintProblem();
        problem_->setText(q(problem.value_or("")));
        problem_->setVisible(problem.has_value());
    }

private:
    InputTile* comment_;
    InputTile* fingerprint_;
    QLabel* problem_;
    EditorTile* publicKey_;
    EditorTile* privateKey_;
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
    bar->addSpacing(cancel->sizeHint().width());
    outer->addLayout(bar);

    auto* pickerRow = new QHBoxLayout();
    pickerRow->setContentsMargins(space::margins(space::xl, space::md));
    auto* picker = new KitSegmentedPicker();
    picker->setAccessibleName(QStringLiteral("Item type"));
    segments_ = picker->group();
    for (const auto& segment : addVaultItemSegments) {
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
    forms_ = {new PasswordForm(dependencies_, defaultFolderPath, close),
              new APIKeyForm(dependencies_, defaultFolderPath, close),
              new CertificateForm(dependencies_, defaultFolderPath, close),
              new SecureNoteForm(dependencies_, defaultFolderPath, close),
              new SSHKeyForm(dependencies_, defaultFolderPath, close)};
    for (auto* form : forms_) {
        stack_->addWidget(form);
    }
    outer->addWidget(host, 1);
    connect(segments_, &QButtonGroup::idClicked, this,
            [this](int id) { selectType(allVaultItemTypes[static_cast<std::size_t>(id)]); });
    selectType(initialType);
}

void AddVaultItemSheet::selectType(VaultItemType type) {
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
        label = q(*problem) + QLatin1Char('\n') + label;
    }
    const QString text = QInputDialog::getText(parent, QStringLiteral("Passphrase"), label,
                                               QLineEdit::Password, QString(), &ok);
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
    std::function<bool()> canSave;

    void refresh() { confirmButton()->setEnabled(canSave && canSave()); }
    std::function<void()> changed() {
        return [this] { refresh(); };
    }
    void reloaded() {
        for (const auto& refresher : refreshers) {
            refresher();
        }
        refresh();
    }
    InputTile* line(const char* placeholder, const char* accessible, std::string& target) {
        auto* field = textField(placeholder, accessible, target, changed());
        refreshers.push_back([field, &target] {
            const QSignalBlocker blocked(field);
            field->setText(q(target));
        });
        return field;
    }
    // An editor over a secret: the loading row until it is read, then the
    // text, or a note standing for bytes that are not text.
    QWidget* secretEditor(double minHeight, EditableSecret& secret, const char* accessible, bool& loading) {
        auto* box = new QWidget();
        auto* layout = new QVBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* wait = makeLabel("Loading...", Typography::labelFont, ColorToken::textSecondary);
        auto* field = new EditorTile(minHeight);
        field->setFont(KitTheme::current().font(Typography::monoCaption));
        field->setAccessibleName(QString::fromUtf8(accessible));
        layout->addWidget(wait);
        layout->addWidget(field);
        field->hide();
        connect(field, &QPlainTextEdit::textChanged, field, [this, field, &secret] {
            secret.text = s(field->toPlainText());
            refresh();
        });
        refreshers.push_back([wait, field, &secret, &loading] {
            wait->setVisible(loading);
            field->setVisible(!loading);
            const QSignalBlocker blocked(field);
            field->setPlainText(q(secret.text));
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
    sheet->canSave = [model] { return model->canSave(); };
    sheet->onConfirm = [sheet, model, dependencies, onSave] {
        if (!model->canSave()) {
            return;
        }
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

template <class Item>
EditSheet* secretSheet(const Item& listed, VaultEditingDependencies dependencies,
                       std::function<void()> onSave, QWidget* window) {
    constexpr bool isPassword = std::is_same_v<Item, PasswordItem>;
    auto* sheet = new EditSheet(isPassword ? "Edit Password" : "Edit API Key",
                                isPassword ? "Update the sign-in details, secret, and access policy."
                                           : "Update the key, supporting details, and access policy.",
                                window);
    auto model = std::make_shared<SecretEditModel<Item>>(listed, dependencies.now());
    auto& form = model->form;
    auto* details = card("Details");
    details->cardLayout()->addWidget(
        formRow("Name", sheet->line(isPassword ? "e.g. GitHub" : "e.g. Stripe", "Name", form.name)));
    if constexpr (isPassword) {
        details->cardLayout()->addWidget(formRow(
            "Username or Email", sheet->line("name@example.com", "Username or Email", form.username)));
    }
    sheet->cards()->addWidget(details);
    auto* secretCard = card(isPassword ? "Password" : "API Key");
    auto* wait = makeLabel("Loading...", Typography::labelFont, ColorToken::textSecondary);
    QLineEdit* field = nullptr;
    auto* row = formRow(isPassword ? "Password" : "API Key",
                        secretField(isPassword ? "Password" : "API Key",
                                    isPassword ? "Show password" : "Show API key",
                                    isPassword ? "Hide password" : "Hide API key", form.secret,
                                    model->showSecret, sheet->changed(), &field));
    secretCard->cardLayout()->addWidget(wait);
    secretCard->cardLayout()->addWidget(row);
    sheet->refreshers.push_back([wait, row, field, model] {
        wait->setVisible(model->isLoading);
        row->setVisible(!model->isLoading);
        const QSignalBlocker blocked(field);
        field->setText(q(model->form.secret));
    });
    if constexpr (isPassword) {
        auto* generate = new KitButton(QStringLiteral("Generate Strong Password"), KitButtonStyle::plain);
        QObject::connect(generate, &QPushButton::clicked, sheet, [sheet, model, field, dependencies] {
            AddPasswordFormModel generator;
            generator.generatePassword(dependencies.generatorSettings());
            model->form.secret = generator.password;
            model->showSecret = true;
            markSecretShown(field, "Hide password");
            field->setText(q(model->form.secret));
            sheet->refresh();
        });
        secretCard->cardLayout()->addWidget(generate, 0, Qt::AlignLeft);
    }
    sheet->cards()->addWidget(secretCard);
    auto* optional = card("Optional");
    optional->cardLayout()->addWidget(
        formRow("Website URL",
                sheet->line(isPassword ? "example.com" : "api.example.com", "Website URL", form.website)));
    auto* notes = notesField(form.notes);
    sheet->refreshers.push_back([notes, &form] {
        if (notes->toPlainText() != q(form.notes)) {
            notes->setPlainText(q(form.notes));
        }
    });
    optional->cardLayout()->addWidget(formRow("Notes", notes));
    optional->cardLayout()->addWidget(
        formRow("Folder Path", sheet->line("e.g. Team/API", "Folder Path", form.folderPath)));
    sheet->cards()->addWidget(optional);
    auto* expiryBox = card("Expiration");
    auto* hasExpiry = toggle("Set Expiry Date", form.hasExpiry, sheet->changed());
    auto* date = datePicker("Expiry Date", form.expiryDate, dependencies.now());
    auto* dateRow = formRow("Expiry Date", date);
    auto* destroy = toggle("Auto-Destroy On Expiry", form.autoDestroyOnExpiry, [] {});
    auto show = [dateRow, destroy, &form] {
        dateRow->setVisible(form.hasExpiry);
        destroy->setVisible(form.hasExpiry);
    };
    QObject::connect(hasExpiry, &QCheckBox::toggled, sheet, show);
    sheet->refreshers.push_back([hasExpiry, date, destroy, show, &form] {
        const QSignalBlocker a(hasExpiry), b(date), c(destroy);
        hasExpiry->setChecked(form.hasExpiry);
        date->setDate(
            QDateTime::fromSecsSinceEpoch(static_cast<qint64>(platform::secondsSince1970(form.expiryDate)))
                .date());
        destroy->setChecked(form.autoDestroyOnExpiry);
        show();
    });
    expiryBox->cardLayout()->addWidget(hasExpiry);
    expiryBox->cardLayout()->addWidget(dateRow);
    expiryBox->cardLayout()->addWidget(destroy);
    sheet->cards()->addWidget(expiryBox);
    sheet->cards()->addWidget(tagsCard(sheet, form.environments));
    auto* cli = card("CLI Access");
    auto* cliToggle = toggle("Allow CLI Access", form.isCliEnabled, [] {});
    sheet->refreshers.push_back([cliToggle, &form] {
        const QSignalBlocker blocked(cliToggle);
        cliToggle->setChecked(form.isCliEnabled);
    });
    cli->cardLayout()->addWidget(cliToggle);
    sheet->cards()->addWidget(cli);
    sheet->cards()->addStretch(1);
    runEditSheet(sheet, model, dependencies, std::move(onSave));
    return sheet;
}

QWidget* cliToggleCard(bool& target) {
    return cliCard(target);
}

EditSheet* certificateSheet(const CertificateItem& listed, VaultEditingDependencies dependencies,
                            std::function<void()> onSave, QWidget* window) {
    auto* sheet = new EditSheet("Edit Certificate",
                                "Update the certificate details, material, and access policy.", window);
    auto model = std::make_shared<EditCertificateModel>(listed, dependencies.now());
    auto* details = card("Details");
    details->cardLayout()->addWidget(formRow("Name", sheet->line("Certificate name", "Name", model->name)));
    details->cardLayout()->addWidget(
        formRow("Issuer (optional)", sheet->line("Issuer", "Issuer (optional)", model->issuer)));
    details->cardLayout()->addWidget(
        formRow("Subject (optional)", sheet->line("Subject", "Subject (optional)", model->subject)));
    sheet->cards()->addWidget(details);
    auto* expiry = card("Expiration");
    auto* pickerRow = formRow("Expires", datePicker("Expires", model->expirationDate, std::nullopt));
    auto show = [pickerRow, model] { pickerRow->setVisible(model->hasExpiration); };
    expiry->cardLayout()->addWidget(toggle("Has Expiration Date", model->hasExpiration, show));
    expiry->cardLayout()->addWidget(pickerRow);
    show();
    sheet->cards()->addWidget(expiry);
    auto* data = card("Certificate Data (PEM format)");
    data->cardLayout()->addWidget(
        sheet->secretEditor(100, model->certificate, "Certificate Data (PEM format)", model->isLoading));
    sheet->cards()->addWidget(data);
    auto* optional = card("Optional");
    optional->cardLayout()->addWidget(formRow("Notes", notesField(model->notes)));
    optional->cardLayout()->addWidget(
        formRow("Folder Path", sheet->line("e.g. Team/API", "Folder Path", model->folderPath)));
    sheet->cards()->addWidget(optional);
    sheet->cards()->addWidget(tagsCard(sheet, model->environments));
    sheet->cards()->addWidget(cliToggleCard(model->isCliEnabled));
    sheet->cards()->addStretch(1);
    runEditSheet(sheet, model, dependencies, std::move(onSave));
    return sheet;
}

EditSheet* noteSheet(const SecureNoteItem& listed, VaultEditingDependencies dependencies,
                     std::function<void()> onSave, QWidget* window) {
    auto* sheet =
        new EditSheet("Edit Secure Note", "Update private content, organization, and access policy.", window);
    auto model = std::make_shared<EditSecureNoteModel>(listed);
    auto* details = card("Details");
    details->cardLayout()->addWidget(formRow("Title", sheet->line("Note title", "Title", model->title)));
    sheet->cards()->addWidget(details);
    auto* content = card("Content");
    content->cardLayout()->addWidget(sheet->secretEditor(150, model->content, "Content", model->isLoading));
    sheet->cards()->addWidget(content);
    auto* optional = card("Optional");
    optional->cardLayout()->addWidget(
        formRow("Folder Path", sheet->line("e.g. Team/API", "Folder Path", model->folderPath)));
    sheet->cards()->addWidget(optional);
    sheet->cards()->addWidget(tagsCard(sheet, model->environments));
    sheet->cards()->addWidget(cliToggleCard(model->isCliEnabled));
    sheet->cards()->addStretch(1);
    runEditSheet(sheet, model, dependencies, std::move(onSave));
    return sheet;
}

EditSheet* sshKeySheet(const SSHKeyItem& listed, VaultEditingDependencies dependencies,
                       std::function<void()> onSave, QWidget* window) {
    auto* sheet = new EditSheet("Edit SSH Key", "Update key material, metadata, and access policy.", window);
    auto model = std::make_shared<EditSSHKeyModel>(listed);
    model->keyReader = &dependencies.keyReader;
    auto* details = card("Details");
    details->cardLayout()->addWidget(formRow("Name", sheet->line("Key name", "Name", model->name)));
    details->cardLayout()->addWidget(formRow("Comment", sheet->line("Comment", "Comment", model->comment)));
    details->cardLayout()->addWidget(
        formRow("Fingerprint", sheet->line("SHA256:…", "Fingerprint", model->fingerprint)));
    details->cardLayout()->addWidget(
        formRow("Folder Path", sheet->line("e.g. Team/API", "Folder Path", model->folderPath)));
    sheet->cards()->addWidget(details);
    auto* publicCard = card("Public Key");
    publicCard->cardLayout()->addWidget(
        sheet->secretEditor(80, model->publicKey, "Public Key", model->isLoading));
    sheet->cards()->addWidget(publicCard);
    auto* privateCard = card("Private Key");
    auto* editor = sheet->secretEditor(140, model->privateKey, "Private Key", model->isLoading);
    auto* masked = makeLabel("\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022", Typography::monoBody,
                             ColorToken::textSecondary);
    auto* reveal = new KitButton(QString(), KitButtonStyle::plain);
    auto showKey = [editor, masked, reveal, model] {
        editor->setVisible(model->showPrivateKey);
        masked->setVisible(!model->showPrivateKey);
        reveal->setText(model->showPrivateKey ? QStringLiteral("Hide") : QStringLiteral("Show"));
        reveal->setAccessibleName(model->showPrivateKey ? QStringLiteral("Hide private key")
                                                        : QStringLiteral("Show private key"));
    };
    QObject::connect(reveal, &QPushButton::clicked, sheet, [model, showKey] {
        model->showPrivateKey = !model->showPrivateKey;
        showKey();
    });
    showKey();
    privateCard->cardLayout()->addWidget(masked);
    privateCard->cardLayout()->addWidget(editor);
    privateCard->cardLayout()->addWidget(reveal, 0, Qt::AlignLeft);
    sheet->cards()->addWidget(privateCard);
    sheet->cards()->addWidget(tagsCard(sheet, model->environments));
    sheet->cards()->addWidget(cliToggleCard(model->isCliEnabled));
    sheet->cards()->addStretch(1);
    runEditSheet(sheet, model, dependencies, std::move(onSave));
    return sheet;
}

} // namespace

QDialog* presentEditVaultItemSheet(VaultEditingDependencies dependencies, const VaultItemEditTarget& item,
                                   std::function<void()> onSave, QWidget* window) {
    EditSheet* sheet = std::visit(
        [&](const auto& listed) -> EditSheet* {
            using Item = std::decay_t<decltype(listed)>;
            if constexpr (std::is_same_v<Item, PasswordItem> || std::is_same_v<Item, APIKeyItem>) {
                return secretSheet(listed, dependencies, std::move(onSave), window);
            } else if constexpr (std::is_same_v<Item, CertificateItem>) {
                return certificateSheet(listed, dependencies, std::move(onSave), window);
            } else if constexpr (std::is_same_v<Item, SecureNoteItem>) {
                return noteSheet(listed, dependencies, std::move(onSave), window);
            } else {
                return sshKeySheet(listed, dependencies, std::move(onSave), window);
            }
        },
        item);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
    return sheet;
}

} // namespace quorvel
