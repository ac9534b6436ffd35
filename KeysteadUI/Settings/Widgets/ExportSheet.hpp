#pragma once

#include "KeysteadUI/Settings/Models/ExportSheetModel.hpp"
#include "KeysteadUI/Settings/Widgets/SettingsLook.hpp"

#include <QDialog>

#include <filesystem>
#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quorvel {

// The export sheet: the password section, then Save to File and Cancel.
// Closing it in any way drops the data.
class ExportSheet final : public QDialog {
public:
    using SaveChooser = std::function<std::optional<std::filesystem::path>(QWidget* parent,
                                                                           const std::string& suggestedName)>;

    ExportSheet(SettingsLook theme, platform::SecretBytes data, ExportSheetModel::Options options,
                ExportSheetModel::Encrypt encrypt, SaveChooser chooseSave, QWidget* parent);

    ExportSheetModel& model() noexcept { return model_; }
    QCheckBox* encryptToggle() const noexcept { return encrypt_; }
    QLineEdit* passwordField() const noexcept { return password_; }
    QLineEdit* confirmationField() const noexcept { return confirmation_; }
    QPushButton* saveButton() const noexcept { return save_; }
    QPushButton* cancelButton() const noexcept { return cancel_; }
    QLabel* mismatchLabel() const noexcept { return mismatch_; }
    QLabel* dangerLabel() const noexcept { return danger_; }

    // Asks where to save, then seals and writes off the UI thread; the
    // sheet stays shown, its controls disabled, until the file is written.
    void saveToFile();
    bool isSaving() const noexcept { return saving_; }

    // Closing is refused while a save runs: the file is being written.
    void reject() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void finishSave(std::optional<std::string> failure);

    SettingsLook theme_;
    ExportSheetModel model_;
    SaveChooser chooseSave_;
    QCheckBox* encrypt_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* confirmation_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QLabel* mismatch_ = nullptr;
    QLabel* danger_ = nullptr;
    bool saving_ = false;
};

} // namespace quorvel
