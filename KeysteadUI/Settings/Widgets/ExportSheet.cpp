/*
 * Builds the dialog that lets a person save a finished export to a file or share it, with or
 * without a password. The widgets hold no export state of their own: each edit is written into the
 * model and refresh then redraws from it. Save and Share both prepare their work on the main
 * thread, run it on the global thread pool and come back through a future watcher to finishSave or
 * finishShare. The saving_ flag spans that gap, disabling the controls and blocking reject until
 * the outcome has arrived.
 */
#include "KeysteadUI/Settings/Widgets/ExportSheet.hpp"

#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"

#include "Platform/DesktopLaunch/DesktopLaunch.hpp"
#include "Platform/Files/Paths.hpp"

#include <QCheckBox>
#include <QClipboard>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPromise>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace quorvel {

namespace {

namespace Colors = SettingsColors;

QLabel* textLabel(const QString& text, const SettingsLook& theme, const FontToken& font,
                  const ColorToken& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Plain text keeps Qt from guessing at rich text, so a string such as "<b>x</b>" is shown as
    // typed instead of being rendered.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    KitTheme::current().applyFont(*label, font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, theme.color(color));
    // palette() hands out a copy, so the changed colour takes effect only once it is set back on
    // the label.
    label->setPalette(palette);
    return label;
}

} // namespace

ExportSheet::Sharing ExportSheet::Sharing::system() {
    Sharing sharing;
    try {
        sharing.folder = platform::paths::runtimeDirectory();
    } catch (const platform::paths::MissingHomeError&) {
        // No folder of the user's to share from: Share then fails with why.
    }
    sharing.putOnClipboard = [](const std::string& uriList) {
        // The mime object gets no parent because the clipboard takes ownership of it in
        // setMimeData; deleting it here as well would free it twice.
        auto* mime = new QMimeData();
        mime->setData(QStringLiteral("text/uri-list"), QByteArray::fromStdString(uriList));
        QGuiApplication::clipboard()->setMimeData(mime);
    };
    // Started through our own spawn, not Qt's: the installed app is
    // set-group-ID, and a file manager (or whatever the user's MIME settings
    // name) must not inherit the install's group.
    sharing.openFolder = [](const std::filesystem::path& folder) {
        (void)platform::DesktopLaunch::openWithDesktop(folder.string());
    };
    return sharing;
}

// Moves the export bytes, options and encrypt function into the model, then lays out the rows from
// top to bottom. Two widgets depend on the options: the encrypt checkbox exists only when
// encryption is optional, and the Share button only when sharing is allowed. Code that uses
// encrypt_ or share_ later has to allow for null.
ExportSheet::ExportSheet(SettingsLook theme, platform::SecretBytes data, ExportSheetModel::Options options,
                         ExportSheetModel::Encrypt encrypt, SaveChooser chooseSave, QWidget* parent,
                         Sharing sharing)
    : QDialog(parent), theme_(theme), model_(std::move(data), std::move(options), std::move(encrypt)),
      chooseSave_(std::move(chooseSave)), sharing_(std::move(sharing)) {
    setWindowTitle(QStringLiteral("Export Ready"));
    setObjectName(QStringLiteral("exportSheet"));
    setWindowModality(Qt::WindowModal);
    setPalette(theme_.palette());
    // With the width fixed, the adjustSize call in refresh changes only the height as rows come
    // and go.
    setFixedWidth(400);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(space::margins(space::xl));
    column->setSpacing(space::lg);

    auto* symbol = new QLabel(this);
    symbol->setPixmap(symbols::pixmap("square.and.arrow.up.circle.fill", theme_.color(Colors::accent), 64,
                                      devicePixelRatioF()));
    symbol->setAlignment(Qt::AlignCenter);
    column->addWidget(symbol);
    auto* title = textLabel(QStringLiteral("Export Ready"), theme_, SettingsFonts::title3Bold,
                            Colors::textPrimary, this);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    auto* subtitle = textLabel(QString::fromStdString(model_.subtitle()), theme_, SettingsFonts::caption,
                               Colors::textSecondary, this);
    subtitle->setAlignment(Qt::AlignCenter);
    column->addWidget(subtitle);

    auto* passwords = new QVBoxLayout();
    passwords->setContentsMargins(space::margins(space::lg));
    passwords->setSpacing(space::md);
    if (model_.options().requiresEncryption) {
        auto* required = textLabel(QStringLiteral("Password required"), theme_, SettingsFonts::bodyMedium,
                                   Colors::textPrimary, this);
        passwords->addWidget(required);
    } else {
        encrypt_ = new KitCheckBox(QStringLiteral("Encrypt with password"), this);
        encrypt_->setFont(theme_.font(SettingsFonts::bodyMedium));
        encrypt_->setChecked(model_.encryptExport());
        // clicked fires for the person's action and not for setChecked, so setting the initial
        // state above never writes back into the model.
        connect(encrypt_, &QCheckBox::clicked, this, [this](bool on) {
            model_.setEncryptExport(on);
            refresh();
        });
        passwords->addWidget(encrypt_);
    }
    password_ = new KitSecureField(this);
    password_->setObjectName(QStringLiteral("exportPassword"));
    password_->setPlaceholderText(QStringLiteral("Password"));
    // A screen reader names a field by these, not by its placeholder.
    password_->setAccessibleName(QStringLiteral("Password"));
    confirmation_ = new KitSecureField(this);
    confirmation_->setObjectName(QStringLiteral("exportPasswordConfirm"));
    confirmation_->setPlaceholderText(QStringLiteral("Confirm Password"));
    confirmation_->setAccessibleName(QStringLiteral("Confirm Password"));
    for (auto* field : {password_, confirmation_}) {
        connect(field, &QLineEdit::textEdited, this, [this] {
            // An edit in either field sends both texts, so the model judges the pair as it stands
            // now and not one new value against an old one.
            model_.setPassword(password_->text().toStdString());
            model_.setConfirmation(confirmation_->text().toStdString());
            refresh();
        });
        passwords->addWidget(field);
    }
    // The text is passed with its explicit length, so the conversion does not rely on a
    // terminating zero.
    mismatch_ = textLabel(QString::fromUtf8(ExportSheetModel::mismatchText.data(),
                                            static_cast<int>(ExportSheetModel::mismatchText.size())),
                          theme_, SettingsFonts::caption, Colors::destructive, this);
    passwords->addWidget(mismatch_);
    danger_ = textLabel(QString(), theme_, SettingsFonts::caption, Colors::destructive, this);
    danger_->setObjectName(QStringLiteral("exportDanger"));
    passwords->addWidget(danger_);
    column->addLayout(passwords);

    save_ = new KitButton(QStringLiteral("Save to File"), "doc", KitButtonStyle::primary, this);
    save_->setDefault(true);
    save_->setMinimumHeight(32);
    connect(save_, &QPushButton::clicked, this, &ExportSheet::saveToFile);
    column->addWidget(save_);
    if (model_.options().allowsSharing) {
        share_ =
            new KitButton(QStringLiteral("Share"), "square.and.arrow.up", KitButtonStyle::secondary, this);
        share_->setObjectName(QStringLiteral("exportShare"));
        // A button in a dialog is auto-default and would take the Enter key while it has focus;
        // turning that off leaves Enter with Save to File.
        share_->setAutoDefault(false);
        share_->setMinimumHeight(32);
        connect(share_, &QPushButton::clicked, this, &ExportSheet::shareExport);
        column->addWidget(share_);
    }
    cancel_ = new KitButton(QStringLiteral("Cancel"), this);
    cancel_->setMinimumHeight(32);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    column->addWidget(cancel_);
    // Has to come after the last widget is made, since refresh uses save_ and cancel_ without a
    // null check.
    refresh();
}

// Derives the state of the changeable widgets from the model and saving_, so it is called after
// each change to either. With a ready model and a save running, isReadyToExport() && !saving_ is
// true && false, and both export buttons go grey until the outcome clears the flag.
void ExportSheet::refresh() {
    const bool encrypting = model_.isEncrypting();
    password_->setVisible(encrypting);
    confirmation_->setVisible(encrypting);
    mismatch_->setVisible(model_.showsMismatch());
    // One label serves two messages: an error takes precedence over the plaintext warning, which
    // returns once the model holds no error.
    if (model_.error()) {
        danger_->setText(QString::fromStdString(*model_.error()));
    } else if (model_.showsPlaintextWarning()) {
        danger_->setText(QString::fromUtf8(ExportSheetModel::plaintextWarning.data(),
                                           static_cast<int>(ExportSheetModel::plaintextWarning.size())));
    } else {
        danger_->clear();
    }
    danger_->setVisible(!danger_->text().isEmpty());
    save_->setEnabled(model_.isReadyToExport() && !saving_);
    if (share_ != nullptr) {
        share_->setEnabled(model_.isReadyToExport() && !saving_);
    }
    // The casts give the list one common element type; encrypt_ may be null here, hence the check
    // inside the loop.
    for (QWidget* control : {static_cast<QWidget*>(encrypt_), static_cast<QWidget*>(password_),
                             static_cast<QWidget*>(confirmation_), static_cast<QWidget*>(cancel_)}) {
        if (control != nullptr) {
            control->setEnabled(!saving_);
        }
    }
    adjustSize();
}

void ExportSheet::saveToFile() {
    if (!model_.isReadyToExport()) {
        return;
    }
    const auto name = model_.suggestedFileName(std::chrono::system_clock::now());
    // Without a chooser the result is empty, which is treated just like a cancelled panel.
    const auto chosen = chooseSave_ ? chooseSave_(this, name) : std::nullopt;
    if (!chosen) {
        // Cancelling the save panel closes the sheet with it.
        reject();
        return;
    }
    auto work = model_.prepareSave(*chosen);
    if (!work) {
        refresh();
        return;
    }
    // The key derivation takes long enough to freeze the window; the work
    // holds copies only, so it may outlive the sheet, and the watcher, a
    // child of the sheet, drops the outcome of a sheet that went.
    saving_ = true;
    refresh();
    // QPromise can be moved but not copied, so a shared pointer lets this function and the pool
    // task both hold it.
    auto promise = std::make_shared<QPromise<std::optional<std::string>>>();
    auto* watcher = new QFutureWatcher<std::optional<std::string>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        const auto future = watcher->future();
        watcher->deleteLater();
        // A save without a failure still delivers one result, an empty optional. A result count of
        // 0 therefore means the task ended without reporting, and the fixed text stands in as the
        // failure.
        finishSave(future.resultCount() > 0 ? future.result()
                                            : std::optional<std::string>("The export was not written."));
    });
    // Set only after the finished signal is connected, so that a quick task cannot end unnoticed.
    watcher->setFuture(promise->future());
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(*work)] {
        // The result must be added before finish, because a finished promise accepts no more
        // results.
        promise->addResult(ExportSheetModel::perform(work));
        promise->finish();
    });
}

void ExportSheet::shareExport() {
    auto work = model_.prepareShare(sharing_.folder, std::chrono::system_clock::now());
    if (!work || saving_) {
        return;
    }
    // As a save: the sealing runs off the UI thread, on copies only.
    using Outcome = std::variant<ExportSheetModel::Shared, std::string>;
    saving_ = true;
    refresh();
    auto promise = std::make_shared<QPromise<Outcome>>();
    auto* watcher = new QFutureWatcher<Outcome>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        const auto future = watcher->future();
        watcher->deleteLater();
        finishShare(future.resultCount() > 0 ? future.result()
                                             : Outcome(std::string("The export was not written.")));
    });
    watcher->setFuture(promise->future());
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(*work)] {
        promise->addResult(ExportSheetModel::performShare(work));
        promise->finish();
    });
}

// Runs on the main thread once the pool task has ended. Unlike a save, a successful share leaves
// the sheet open; the clipboard receives a reference to the file, not its contents, and closing
// the sheet calls removeShared.
void ExportSheet::finishShare(std::variant<ExportSheetModel::Shared, std::string> outcome) {
    saving_ = false;
    if (model_.finishShare(std::move(outcome))) {
        // shared() is dereferenced only on the branch where finishShare returned true.
        const auto& shared = *model_.shared();
        if (sharing_.putOnClipboard) {
            sharing_.putOnClipboard(ExportSheetModel::uriList(shared.file));
        }
        if (sharing_.openFolder) {
            sharing_.openFolder(shared.folder);
        }
    }
    refresh();
}

void ExportSheet::finishSave(std::optional<std::string> failure) {
    // Cleared before refresh, which would otherwise leave the controls disabled after a failure
    // and give no way to try again.
    saving_ = false;
    if (model_.finishSave(std::move(failure))) {
        accept();
        return;
    }
    refresh();
}

// Escape and the window's close button also arrive here through QDialog, so the check stops those
// from closing the sheet during a save, as well as the Cancel button.
void ExportSheet::reject() {
    if (saving_) {
        return;
    }
    QDialog::reject();
}

// Accepting and rejecting both end in done, which makes it the one place where removeShared covers
// either way of closing.
void ExportSheet::done(int result) {
    model_.removeShared();
    QDialog::done(result);
}

void ExportSheet::paintEvent(QPaintEvent*) {
    // The temporary painter lives until the end of this statement, so painting is over before the
    // handler returns.
    QPainter(this).fillRect(rect(), theme_.color(SettingsColors::background));
}

} // namespace quorvel
