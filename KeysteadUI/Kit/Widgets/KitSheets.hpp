#pragma once

#include "KeysteadUI/Kit/Models/CreateFolderSheetModel.hpp"
#include "KeysteadUI/Kit/Models/MenuContent.hpp"

#include <QDialog>
#include <QPointer>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QVBoxLayout;

namespace quorvel {

// A sheet: a window-modal dialog with our header bar (Cancel on the left,
// the confirming button on the right, the title between them).
class KitSheet : public QDialog {
public:
    KitSheet(const std::string& title, const std::string& confirmTitle, QWidget* parent);
    QVBoxLayout* body() const noexcept { return body_; }
    QPushButton* cancelButton() const noexcept { return cancel_; }
    QPushButton* confirmButton() const noexcept { return confirm_; }
    std::function<void()> onConfirm;

private:
    QVBoxLayout* body_;
    QPushButton* cancel_;
    QPushButton* confirm_;
};

// The path card's field of a sheet that names a folder, and at the top
// level the hint on nesting below it.
void addFolderPathField(QVBoxLayout& cardLayout, QLineEdit& field, const std::string& placeholder,
                        const std::string& folderPath, bool atTopLevel);

// What a folder sheet's typed path reaches in its model.
struct FolderPathBinding {
    std::function<void(const std::string&)> setPath;
    std::function<bool()> canSubmit;
    // Reports whether the sheet closes.
    std::function<bool()> submit;
};

// Typing keeps the model's path and the confirm button current; confirming,
// by the button or by Return, submits the field's text and closes the sheet
// when the model takes it.
void bindFolderPathField(KitSheet& sheet, QLineEdit& field, FolderPathBinding binding);

// Names a new folder path, or a subfolder of a parent; hands the cleaned
// path to its model's callback once, then closes.
class CreateFolderSheet final : public KitSheet {
public:
    CreateFolderSheet(CreateFolderSheetModel model, QWidget* parent);
    QLineEdit* nameField() const noexcept { return field_; }
    QLabel* parentChip() const noexcept { return chip_; }
    const CreateFolderSheetModel& model() const noexcept { return model_; }

private:
    CreateFolderSheetModel model_;
    QLineEdit* field_;
    QLabel* chip_ = nullptr;
};

// Shows one sheet or alert at a time on its window and queues the rest;
// each is known by the key of the request that opened it, so clearing the
// request closes it and a new request of the same key replaces it.
class SheetPresenter final {
public:
    explicit SheetPresenter(QWidget* window) : window_(window) {}
    ~SheetPresenter();
    SheetPresenter(const SheetPresenter&) = delete;
    SheetPresenter& operator=(const SheetPresenter&) = delete;

    // `onClosed` runs after the sheet closed, however it closed, unless the
    // request itself was cleared.
    void presentSheet(const std::string& key, QDialog* sheet, std::function<void()> onClosed);
    void presentAlert(const std::string& key, AlertContent alert);
    void dismiss(const std::string& key);
    bool isPresenting(const std::string& key) const;
    QDialog* current() const { return current_; }
    const std::string& currentKey() const noexcept { return currentKey_; }

private:
    struct Pending {
        std::string key;
        std::function<QDialog*()> make;
        std::function<void()> onClosed;
    };
    void showNext();

    QWidget* window_;
    QPointer<QDialog> current_;
    std::string currentKey_;
    std::function<void()> currentClosed_;
    std::deque<Pending> queue_;
};

// Keeps a screen's sheets and alerts in step with its state, each known by
// a key: one stays while its request keeps its identity, a new identity
// replaces it, and no request (or no view for it) closes it.
class PresentationSync final {
public:
    PresentationSync(SheetPresenter& presenter, QObject& context)
        : presenter_(presenter), context_(context) {}

    // When `make` gives no sheet, nothing here can show it: the request is
    // dropped and `onClosed` runs on the next turn.
    void sheet(const std::string& key, std::optional<std::string> identity,
               const std::function<QDialog*()>& make, std::function<void()> onClosed);
    void alert(const std::string& key, std::optional<AlertContent> content, const std::string& identity);

private:
    SheetPresenter& presenter_;
    QObject& context_;
    std::map<std::string, std::string> presented_;
};

// A window-modal message box of an alert, its texts plain; Cancel is its
// Escape and its default.
QMessageBox* makeAlertBox(const AlertContent& alert, QWidget* window);

} // namespace quorvel
