#pragma once

#include "KeysteadUI/VaultImport/Models/VaultImportWizard.hpp"

#include <QDialog>
#include <QFileDialog>
#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMessageBox;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace quorvel {

class EnvironmentTagPicker;

// "Add secrets": the ways secrets come into the vault, as cards and two
// direct buttons. It reports the choice and leaves closing to its presenter.
class VaultAddSecretsSheet final : public QDialog {
public:
    using Destination = VaultAddSecretsContent::Destination;

    VaultAddSecretsSheet(bool supportsProjectSetup, bool supportsClipboardImport,
                         std::function<bool()> clipboardShortcutRegistered,
                         std::function<void(Destination)> onChoose, QWidget* parent = nullptr,
                         std::function<StoreClipboardPlace()> storeClipboardPlace = {});

    // The card or direct button of a destination; null when not shown.
    QAbstractButton* choice(Destination destination) const;
    QPushButton* cancelButton() const noexcept { return cancel_; }
    // Reads the hot key's state again (the clipboard card's detail).
    void refresh();
    void setChoiceHandler(std::function<void(Destination)> onChoose) { onChoose_ = std::move(onChoose); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();

    bool supportsProjectSetup_;
    bool supportsClipboardImport_;
    std::function<bool()> shortcutRegistered_;
    // Where the status menu is; none: the tray icon's.
    std::function<StoreClipboardPlace()> storeClipboardPlace_;
    std::function<void(Destination)> onChoose_;
    QVBoxLayout* cards_ = nullptr;
    QScrollArea* cardsArea_ = nullptr;
    QWidget* cardsBox_ = nullptr;
    std::vector<std::pair<Destination, QAbstractButton*>> choices_;
    QPushButton* cancel_ = nullptr;
};

// An environment-tag picker of the review: the vault's picker over the
// names a file or a row chose, offering the review's names.
class ImportEnvironmentPicker final : public QWidget {
public:
    ImportEnvironmentPicker(const std::string& label, std::function<void(std::vector<std::string>)> chose,
                            QWidget* parent = nullptr);
    // `offered`: named tags in normal form, shared by every picker of a
    // review, so thousands of rows hold one list.
    using Offered = std::shared_ptr<const std::vector<std::string>>;
    void present(Offered offered, const std::vector<std::string>& selected);
    EnvironmentTagPicker* picker() const noexcept { return picker_; }
    QToolButton* button() const noexcept;
    QLineEdit* newEnvironment() const noexcept;

private:
    std::function<void(std::vector<std::string>)> chose_;
    std::vector<std::string> selected_;
    Offered offered_;
    EnvironmentTagPicker* picker_;
};

// The file chooser of the source step: files and folders alike, hidden ones
// shown; none when cancelled.
using VaultImportSourceChooser = std::function<std::optional<std::string>(
    QWidget* parent, const std::optional<std::filesystem::path>& startDirectory)>;
std::optional<std::string> chooseImportSource(QWidget* parent,
                                              const std::optional<std::filesystem::path>& start);

class VaultImportRowCard;

// The import wizard: header with its steps, the phase's content, footer.
class VaultImportSheet final : public QDialog {
public:
    VaultImportSheet(std::unique_ptr<VaultImportWizardModel> model, VaultImportSourceChooser chooseSource,
                     QWidget* parent = nullptr);
    ~VaultImportSheet() override;

    VaultImportWizardModel& model() noexcept { return *model_; }
    QPushButton* primaryButton() const noexcept { return primary_; }
    QPushButton* dismissButton() const noexcept { return dismiss_; }
    QLabel* statusLabel() const noexcept { return status_; }
    QLabel* messageLabel() const noexcept { return message_; }
    // Test hook: tests read the step shown.
    QLabel* stepLabel(int index) const { return steps_.at(static_cast<std::size_t>(index)); }
    QLineEdit* sourceField() const noexcept { return sourceField_; }
    QPushButton* useDefaultButton() const noexcept { return useDefault_; }
    QPushButton* browseButton() const noexcept { return browse_; }
    QLabel* sourceLabel() const noexcept { return sourceLabel_; }
    QWidget* phaseContent() const noexcept { return content_; }
    const std::vector<VaultImportRowCard*>& cards() const noexcept { return cards_; }
    // The "File environment" picker of a source's group; null in ssh mode or
    // for a source the review has not.
    ImportEnvironmentPicker* filePicker(const std::string& source) const;
    // The save confirmation while it is shown.
    QMessageBox* confirmation() const;
    QScrollArea* scrollArea() const noexcept { return scroll_; }

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void modelChanged();
    void rebuildContent();
    void refreshFrame();
    void refreshContent();
    QWidget* buildSourceStep();
    QWidget* buildReview();
    QWidget* originalsCard();
    void showConfirmation();

    std::unique_ptr<VaultImportWizardModel> model_;
    VaultImportSourceChooser chooseSource_;
    std::vector<QLabel*> steps_;
    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* message_ = nullptr;
    QPushButton* dismiss_ = nullptr;
    QPushButton* primary_ = nullptr;
    QPointer<QMessageBox> confirmation_;

    // The phase and rows the content was built for.
    std::optional<VaultImportViewModel::Phase> builtPhase_;
    const void* builtItems_ = nullptr;
    std::size_t builtItemCount_ = 0;

    // Source step.
    QLineEdit* sourceField_ = nullptr;
    QLineEdit* folderField_ = nullptr;
    QPushButton* useDefault_ = nullptr;
    QPushButton* browse_ = nullptr;
    QLabel* sourceLabel_ = nullptr;
    QCheckBox* replaceBox_ = nullptr;
    QToolButton* folderMenu_ = nullptr;
    // Review.
    QLabel* selectedCount_ = nullptr;
    std::vector<std::pair<std::string, ImportEnvironmentPicker*>> filePickers_;
    std::vector<VaultImportRowCard*> cards_;
    ImportEnvironmentPicker::Offered offered_;
    std::pair<std::map<std::string, std::vector<std::string>>,
              std::map<std::string, std::vector<std::string>>>
        offeredFor_;
};

// One previewed row and its choices.
class VaultImportRowCard final : public QWidget {
public:
    VaultImportRowCard(VaultImportWizardModel& model, std::string id,
                       ImportEnvironmentPicker::Offered offered, QWidget* parent = nullptr);
    // Touches its widgets only when what it shows changed: a click in a
    // review of thousands of rows redraws the few it concerns.
    void refresh(const ImportEnvironmentPicker::Offered& offered);

    const std::string& id() const noexcept { return id_; }
    QCheckBox* selection() const noexcept { return selection_; }
    QAbstractButton* category(VaultImportCategory category) const;
    QWidget* categoryPicker() const noexcept { return categoryRow_; }
    ImportEnvironmentPicker* environmentPicker() const noexcept { return environment_; }
    QPushButton* useFileEnvironment() const noexcept { return useFile_; }
    QLabel* usesFileEnvironment() const noexcept { return usesFile_; }
    QWidget* conflictNotice() const noexcept { return conflict_; }
    QLabel* conflictTitle() const noexcept { return conflictTitle_; }
    QLabel* conflictText() const noexcept { return conflictText_; }
    QCheckBox* overwrite() const noexcept { return overwrite_; }
    QWidget* duplicateWarning() const noexcept { return duplicate_; }
    QLabel* duplicateTitle() const noexcept { return duplicateTitle_; }
    QLabel* changeText() const noexcept { return change_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    VaultImportWizardModel& model_;
    std::string id_;
    QCheckBox* selection_;
    QWidget* categoryRow_ = nullptr;
    std::vector<std::pair<VaultImportCategory, QAbstractButton*>> categories_;
    ImportEnvironmentPicker* environment_ = nullptr;
    QPushButton* useFile_ = nullptr;
    QLabel* usesFile_ = nullptr;
    QWidget* conflict_;
    QLabel* conflictTitle_;
    QLabel* conflictText_;
    QCheckBox* overwrite_;
    QWidget* duplicate_;
    QLabel* duplicateTitle_;
    QLabel* change_;
    ImportEnvironmentPicker::Offered offered_;
    std::optional<VaultImportRowPresentation> shown_;
};

} // namespace quorvel
