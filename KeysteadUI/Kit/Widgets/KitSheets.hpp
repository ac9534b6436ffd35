#pragma once

#include "KeysteadUI/Kit/Models/CreateFolderSheetModel.hpp"
#include "KeysteadUI/Kit/Models/MenuContent.hpp"

#include <QDialog>
#include <QPointer>

#include <deque>
#include <functional>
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

// A window-modal message box of an alert, its texts plain; Cancel is its
// Escape and its default.
QMessageBox* makeAlertBox(const AlertContent& alert, QWidget* window);

} // namespace quorvel
