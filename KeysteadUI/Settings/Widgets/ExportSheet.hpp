#pragma once

#include "KeysteadUI/Settings/Models/ExportSheetModel.hpp"
#include "KeysteadUI/Settings/Widgets/SettingsLook.hpp"

#include <QDialog>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quorvel {

// The export sheet: the password section, then Save to File, Share where
// it is offered, and Cancel. Closing it in any way drops the data and the
// file written for sharing.
class ExportSheet final : public QDialog {
public:
    using SaveChooser = std::function<std::optional<std::filesystem::path>(QWidget* parent,
                                                                           const std::string& suggestedName)>;

    // Where Share writes its file and how it hands it on.
    struct Sharing {
        // The parent of the share folders: the runtime folder.
        std::filesystem::path folder;
        // Puts the text/uri-list on the clipboard.
        std::function<void(const std::string& uriList)> putOnClipboard;
        // Shows the folder in the file manager.
        std::function<void(const std::filesystem::path& folder)> openFolder;
        // The runtime folder, the system clipboard, and the program named
        // by QUORVEL_URL_OPENER or else the desktop's own opener.
        static Sharing system();
    };

    ExportSheet(SettingsLook theme, platform::SecretBytes data, ExportSheetModel::Options options,
                ExportSheetModel::Encrypt encrypt, SaveChooser chooseSave, QWidget* parent,
                Sharing sharing = Sharing::system());

    ExportSheetModel& model() noexcept { return model_; }
    QCheckBox* encryptToggle() const noexcept { return encrypt_; }
    QLineEdit* passwordField() const noexcept { return password_; }
    QLineEdit* confirmationField() const noexcept { return confirmation_; }
    QPushButton* saveButton() const noexcept { return save_; }
    QPushButton* cancelButton() const noexcept { return cancel_; }
    // Present only where the options allow sharing.
    QPushButton* shareButton() const noexcept { return share_; }
    QLabel* mismatchLabel() const noexcept { return mismatch_; }
    QLabel* dangerLabel() const noexcept { return danger_; }

    // Asks where to save, then seals and writes off the UI thread; the
    // sheet stays shown, its controls disabled, until the file is written.
    void saveToFile();
    bool isSaving() const noexcept { return saving_; }
    // Seals and writes the file for sharing off the UI thread, then puts
    // its link on the clipboard and opens its folder; the sheet stays.
    void shareExport();

    // Closing is refused while a save runs: the file is being written.
    void reject() override;
    // However the sheet closes, the file written for sharing goes with it.
    void done(int result) override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void finishSave(std::optional<std::string> failure);
    void finishShare(std::variant<ExportSheetModel::Shared, std::string> outcome);

    SettingsLook theme_;
    ExportSheetModel model_;
    SaveChooser chooseSave_;
    Sharing sharing_;
    QCheckBox* encrypt_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* confirmation_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* share_ = nullptr;
    QLabel* mismatch_ = nullptr;
    QLabel* danger_ = nullptr;
    bool saving_ = false;
};

} // namespace quorvel
