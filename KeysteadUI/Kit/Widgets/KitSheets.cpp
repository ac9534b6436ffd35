/*
 * Builds the kit's modal sheets and alerts and shows them one at a time. A sheet has a header with
 * Cancel and a confirm button; the folder form ties its field, confirm button and model together
 * through a shared set of callbacks. PresentationSync compares the wanted state with what is up
 * and calls the presenter only when they differ. SheetPresenter queues requests by key, opens the
 * next when the current dialog finishes, and clears its record of a dialog before closing it
 * itself, so that close is not taken for the user's.
 */
#include "KeysteadUI/Kit/Widgets/KitSheets.hpp"

#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitPainting.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace quorvel {

namespace {

// The parent folder's chip: an inactive glass control without a tint.
class GlassChip final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Drawn half a pixel in on each side, so a chip of 100 by 24 paints a shape of 99 by 23.
        painting::glass(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5),
                        surfaces::liquidGlassControl(std::nullopt, false));
    }
};

} // namespace

// The two buttons are created without a parent and get one through the header's layout. Subclasses
// fill body(), which takes the height the header leaves.
KitSheet::KitSheet(const std::string& title, const std::string& confirmTitle, QWidget* parent)
    : QDialog(parent), body_(new QVBoxLayout()), cancel_(new KitButton(QStringLiteral("Cancel"))),
      confirm_(new KitButton(plainText(confirmTitle), KitButtonStyle::primary)) {
    setWindowTitle(plainText(title));
    setWindowModality(Qt::WindowModal);
    // Accepting or rejecting also deletes the sheet, so it must be allocated with new and not used
    // after it finishes.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new QWidget();
    bar->setObjectName(QStringLiteral("SheetHeaderBar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(space::margins(space::md, space::sm));
    row->addWidget(cancel_);
    row->addStretch();
    row->addWidget(makeLabel(title, Typography::sectionHeader, ColorToken::textPrimary));
    row->addStretch();
    row->addWidget(confirm_);
    confirm_->setDefault(true);
    layout->addWidget(bar);
    layout->addLayout(body_, 1);
    QObject::connect(cancel_, &QPushButton::clicked, [this] { reject(); });
    QObject::connect(confirm_, &QPushButton::clicked, [this] {
        // Looked up at the click, so onConfirm may be set or replaced after construction; while it
        // is empty the button does nothing.
        if (onConfirm) {
            onConfirm();
        }
    });
}

// The base is built first and reads the titles from `model` before model_ takes it by move. From
// there on the body must use model_, as the parameter has been emptied.
CreateFolderSheet::CreateFolderSheet(CreateFolderSheetModel model, QWidget* parent)
    : KitSheet(model.title(), model.submitButtonTitle(), parent), model_(std::move(model)),
      field_(new InputTile()) {
    setFixedSize(CreateFolderSheetModel::width, CreateFolderSheetModel::height);
    auto* screen = new FormScreen();
    auto* card = new FormCard(model_.cardTitle());
    // A parent path brings the chip; without one, addFolderPathField gets atTopLevel as true and
    // adds the hint instead, so the card shows one or the other.
    if (model_.parentPath()) {
        auto* chipRow = new GlassChip();
        auto* chip = new QHBoxLayout(chipRow);
        chip->setContentsMargins(space::margins(space::sm, space::xs));
        chip->setSpacing(space::sm);
        chip->addWidget(new PaintedBox(QSize(20, 20), [](QPainter& painter, const QRectF& rect) {
            painting::folderIcon(painter, rect, FolderIconKind::standard);
        }));
        // The end of a long path is the part that tells folders apart; the
        // chip gives way to the sheet's fixed width.
        chip_ = fittingLabel(*model_.parentPath(), Typography::settingCaption, ColorToken::textSecondary, 1.0,
                             Qt::ElideLeft);
        chip->addWidget(chip_);
        chip->addWidget(new PaintedBox(QSize(12, 12), [](QPainter& painter, const QRectF& rect) {
            symbols::paint(painter, rect, "chevron.right",
                           KitTheme::current().color(ColorToken::textSecondary));
        }));
        chipRow->setAccessibleName(QString::fromStdString(model_.parentChipAccessibilityLabel()));
        card->cardLayout()->addWidget(chipRow, 0, Qt::AlignLeft);
    }
    // The field is filled before it is bound, so setting the starting text does not call back into
    // the model.
    addFolderPathField(*card->cardLayout(), *field_, model_.placeholder(), model_.folderPath,
                       !model_.parentPath());
    screen->contentLayout()->addWidget(card);
    body()->addWidget(screen);
    // The callbacks capture this sheet and are held by its own onConfirm and by connections that
    // end with it or with its field, so they do not outlast the model they use.
    bindFolderPathField(*this, *field_,
                        {[this](const std::string& path) { model_.folderPath = path; },
                         [this] { return model_.canSubmit(); }, [this] { return model_.submit(); }});
}

void addFolderPathField(QVBoxLayout& cardLayout, QLineEdit& field, const std::string& placeholder,
                        const std::string& folderPath, bool atTopLevel) {
    field.setPlaceholderText(plainText(placeholder));
    // The path goes in unaltered, unlike the placeholder: the field's text is read back into the
    // model, and a made-visible form would be submitted as the name.
    field.setText(QString::fromStdString(folderPath));
    field.setAccessibleName(plainText(placeholder));
    cardLayout.addWidget(&field);
    if (atTopLevel) {
        auto* hint = new QLabel();
        styleLabel(*hint, Typography::settingCaption, ColorToken::textSecondary);
        // Our own fixed text: the slash shows as code, as the hint's markup has it.
        hint->setTextFormat(Qt::RichText);
        hint->setText(QStringLiteral("Use <code>/</code> to create nested folders. Example: Team/API"));
        hint->setAccessibleName(QString::fromLatin1(CreateFolderSheetModel::topLevelHint));
        // The sheets are fixed in size: at large text the hint wraps inside them.
        hint->setWordWrap(true);
        cardLayout.addWidget(hint);
    }
}

void bindFolderPathField(KitSheet& sheet, QLineEdit& field, FolderPathBinding binding) {
    // Shared because both the text handler and onConfirm need it after this function has returned.
    auto shared = std::make_shared<FolderPathBinding>(std::move(binding));
    // textChanged has not fired yet, so the button's first state is set by hand.
    sheet.confirmButton()->setEnabled(shared->canSubmit());
    QObject::connect(&field, &QLineEdit::textChanged, &sheet, [&sheet, shared](const QString& text) {
        shared->setPath(text.toStdString());
        sheet.confirmButton()->setEnabled(shared->canSubmit());
    });
    sheet.onConfirm = [&sheet, &field, shared] {
        // Hands over the field's current text once more, so what is submitted is what the field
        // shows. When submit returns false the sheet stays open with the text intact.
        shared->setPath(field.text().toStdString());
        if (shared->submit()) {
            sheet.accept();
        }
    };
    claimReturn(field, [&sheet] { sheet.onConfirm(); });
    // The sheet opens for typing: were the keyboard left on the header's
    // first button, Cancel, a Space meant for the name would close it.
    field.setFocus(Qt::OtherFocusReason);
}

// Meant to be called again whenever state changes. With "a" on show, "a" does nothing, "b" makes a
// new dialog that replaces it, and no identity dismisses it. If the user closed the sheet but the
// request still stands, the next call makes another, so onClosed is the place to withdraw the
// request.
void PresentationSync::sheet(const std::string& key, std::optional<std::string> identity,
                             const std::function<QDialog*()>& make, std::function<void()> onClosed) {
    if (!identity) {
        if (presenter_.isPresenting(key)) {
            presenter_.dismiss(key);
        }
        presented_.erase(key);
        return;
    }
    // A dialog waiting in the presenter's queue counts as presenting, so repeated calls do not
    // build it twice.
    if (presenter_.isPresenting(key) && presented_[key] == *identity) {
        return;
    }
    auto* dialog = make();
    if (dialog == nullptr) {
        presented_.erase(key);
        if (onClosed) {
            // Nothing could be shown, so the request is reported as closed. That happens from the
            // event loop, after the caller has finished its own update, and not at all if context_
            // is gone by then.
            QTimer::singleShot(0, &context_, onClosed);
        }
        return;
    }
    presented_[key] = *identity;
    presenter_.presentSheet(key, dialog, std::move(onClosed));
}

// Follows the same rules as sheet, with content in place of a maker. Content is not compared: new
// wording under an unchanged identity leaves the shown alert as it is.
void PresentationSync::alert(const std::string& key, std::optional<AlertContent> content,
                             const std::string& identity) {
    if (!content) {
        if (presenter_.isPresenting(key)) {
            presenter_.dismiss(key);
        }
        presented_.erase(key);
        return;
    }
    if (presenter_.isPresenting(key) && presented_[key] == identity) {
        return;
    }
    presented_[key] = identity;
    presenter_.presentAlert(key, std::move(*content));
}

// Builds the box without showing it or connecting its buttons; presentAlert does the connecting.
QMessageBox* makeAlertBox(const AlertContent& alert, QWidget* window) {
    auto* box = new QMessageBox(window);
    box->setWindowModality(Qt::WindowModal);
    // Titles and messages can hold names typed by people, so they are never read as markup.
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(plainText(alert.title));
    box->setText(plainText(alert.title));
    if (alert.message) {
        box->setInformativeText(plainText(*alert.message));
    }
    box->setIcon(QMessageBox::NoIcon);
    box->setStyleSheet(QStringLiteral("QLabel#qt_msgbox_label { font-weight: 600; }"
                                      "QLabel#qt_msgbox_informativelabel { min-width: 280px; }"));
    QAbstractButton* cancel = nullptr;
    for (const auto& button : alert.buttons) {
        QMessageBox::ButtonRole role = QMessageBox::AcceptRole;
        if (button.role == AlertButton::Role::cancel) {
            role = QMessageBox::RejectRole;
        } else if (button.role == AlertButton::Role::destructive) {
            role = QMessageBox::DestructiveRole;
        }
        auto* added = box->addButton(plainText(button.title), role);
        // The raw title is the key by which presentAlert finds the button's action again.
        added->setObjectName(QString::fromStdString(button.title));
        if (button.role == AlertButton::Role::cancel) {
            cancel = added;
        }
    }
    // Escape and Return both land on Cancel, so a stray key does not trigger a destructive button.
    // Without a cancel button QMessageBox picks for itself.
    if (cancel != nullptr) {
        box->setEscapeButton(cancel);
        box->setDefaultButton(qobject_cast<QPushButton*>(cancel));
    }
    return box;
}

// Nothing is told about the close: the queue is emptied, the callback dropped and current_ cleared
// first, so the finished handler sees another dialog than its own and returns before it could open
// the next.
SheetPresenter::~SheetPresenter() {
    queue_.clear();
    if (current_) {
        currentClosed_ = nullptr;
        QDialog* dialog = current_;
        current_ = nullptr;
        dialog->close();
    }
}

void SheetPresenter::presentSheet(const std::string& key, QDialog* sheet, std::function<void()> onClosed) {
    // A key stands for at most one dialog, so a new request replaces the shown or waiting one,
    // whose onClosed is not run.
    dismiss(key);
    // The sheet exists already but may wait its turn. If its parent deletes it meanwhile, the
    // guarded pointer yields null and showNext passes over it.
    QPointer<QDialog> guarded = sheet;
    queue_.push_back({key, [guarded] { return guarded.data(); }, std::move(onClosed)});
    showNext();
}

void SheetPresenter::presentAlert(const std::string& key, AlertContent alert) {
    dismiss(key);
    auto shared = std::make_shared<AlertContent>(std::move(alert));
    auto* window = window_;
    queue_.push_back({key,
                      [shared, window]() -> QDialog* {
                          // The box is built only when its turn comes, so a dismissed alert that
                          // was still waiting costs no widget.
                          auto* box = makeAlertBox(*shared, window);
                          box->setAttribute(Qt::WA_DeleteOnClose);
                          QObject::connect(
                              box, &QMessageBox::buttonClicked, [shared](QAbstractButton* clicked) {
                                  for (const auto& button : shared->buttons) {
                                      // The first button with the clicked title wins, so titles
                                      // within one alert have to differ. Qt emits buttonClicked
                                      // before finished, so the action runs ahead of onDismiss.
                                      if (clicked->objectName() == QString::fromStdString(button.title)) {
                                          if (button.action) {
                                              button.action();
                                          }
                                          break;
                                      }
                                  }
                              });
                          return box;
                      },
                      [shared] {
                          if (shared->onDismiss) {
                              shared->onDismiss();
                          }
                      }});
    showNext();
}

void SheetPresenter::dismiss(const std::string& key) {
    // Waiting requests are dropped without running their onClosed.
    std::erase_if(queue_, [&](const Pending& pending) { return pending.key == key; });
    if (current_ && currentKey_ == key) {
        // Closed because its request went away: nothing more to tell it.
        currentClosed_ = nullptr;
        QDialog* dialog = current_;
        // close() emits finished before it returns. With current_ already cleared the handler does
        // nothing, which is why showNext is called here explicitly.
        current_ = nullptr;
        currentKey_.clear();
        dialog->close();
        showNext();
    }
}

bool SheetPresenter::isPresenting(const std::string& key) const {
    if (current_ && currentKey_ == key) {
        return true;
    }
    return std::any_of(queue_.begin(), queue_.end(),
                       [&](const Pending& pending) { return pending.key == key; });
}

// Does nothing while a dialog is up, so it may be called after any change to the queue. The loop
// goes round again only when a maker returned null.
void SheetPresenter::showNext() {
    while (!current_ && !queue_.empty()) {
        auto next = std::move(queue_.front());
        queue_.pop_front();
        auto* dialog = next.make();
        if (dialog == nullptr) {
            continue;
        }
        // Recorded before open(), so that calls made while the dialog appears already find it as
        // the current one.
        current_ = dialog;
        currentKey_ = next.key;
        currentClosed_ = std::move(next.onClosed);
        QObject::connect(dialog, &QDialog::finished, [this, dialog](int) {
            // A dialog closed by dismiss or the destructor is no longer current, and its late
            // signal must not clear the state of its successor.
            if (current_ != dialog) {
                return;
            }
            // The state is cleared before the callback runs, so the callback may present another
            // dialog. In that case the new one opens inside closed(), and the showNext below finds
            // it current and leaves the queue alone.
            auto closed = std::exchange(currentClosed_, {});
            current_ = nullptr;
            currentKey_.clear();
            if (closed) {
                closed();
            }
            showNext();
        });
        dialog->setWindowModality(Qt::WindowModal);
        // open() returns at once, without an event loop of its own; the rest happens in the
        // finished handler.
        dialog->open();
    }
}

} // namespace quorvel
