#pragma once

#include "KeysteadUI/Kit/Models/HeaderControl.hpp"
#include "KeysteadUI/Kit/Widgets/FolderListSection.hpp"
#include "KeysteadUI/Kit/Widgets/KitSheets.hpp"
#include "KeysteadUI/VaultBrowser/Models/VaultEnvironmentEditing.hpp"

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QAbstractButton;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QScrollArea;

namespace quorvel {

// The vault's empty state: the tile, the two texts and the two buttons.
class VaultEmptyStateView final : public QWidget {
public:
    VaultEmptyStateView(std::function<void()> addSecrets, std::function<void()> newFolder,
                        QWidget* parent = nullptr);
    QAbstractButton* addSecretsButton() const noexcept { return add_; }
    QAbstractButton* newFolderButton() const noexcept { return newFolder_; }

private:
    QAbstractButton* add_;
    QAbstractButton* newFolder_;
};

// Picks the environment tags of one thing in place; the tags stay the
// embedding screen's, read and written through the two callbacks.
class EnvironmentTagPicker final : public QWidget {
public:
    EnvironmentTagPicker(std::string label, std::optional<std::string> accessibilityName, bool compact,
                         std::function<std::vector<std::string>()> environments,
                         std::function<void(std::vector<std::string>)> setEnvironments,
                         std::vector<std::string> availableEnvironments, QWidget* parent = nullptr);

    EnvironmentTagPickerModel& model() noexcept { return model_; }
    QToolButton* menuButton() const noexcept { return button_; }
    QLineEdit* newEnvironmentField() const noexcept { return field_; }
    QPushButton* addButton() const noexcept { return add_; }
    QPushButton* cancelButton() const noexcept { return cancel_; }
    // Where the new-tag entry shows: inline, or the compact layout's popover.
    QWidget* entry() const noexcept { return entry_; }
    QFrame* popover() const noexcept { return popover_; }
    // After the tags changed outside.
    void refresh();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showEntry();
    void arrange(int width);

    EnvironmentTagPickerModel model_;
    QLabel* label_ = nullptr;
    QToolButton* button_;
    QWidget* entry_;
    QLineEdit* field_;
    QPushButton* add_;
    QPushButton* cancel_;
    QFrame* popover_ = nullptr;
    bool stacked_ = false;
};

// The "Environments" form card: the tags as comma-separated text.
class VaultEnvironmentEditor final : public QWidget {
public:
    VaultEnvironmentEditor(std::vector<std::string> environments, QWidget* parent = nullptr);

    const std::vector<std::string>& environments() const noexcept { return environments_; }
    // An outside change: the text shows it unless it already reads so.
    void setEnvironments(std::vector<std::string> environments);
    QLineEdit* field() const noexcept { return field_; }
    std::function<void(const std::vector<std::string>&)> onChange;

private:
    std::vector<std::string> environments_;
    QLineEdit* field_;
};

// The detail panes' "Environments" card: the tags as given, and the
// explanation behind the information button.
class VaultEnvironmentTagsCard final : public QWidget {
public:
    VaultEnvironmentTagsCard(std::vector<std::string> environments, QWidget* parent = nullptr);
    QAbstractButton* infoButton() const noexcept { return info_; }
    QFrame* policyPopover() const noexcept { return popover_; }
    std::vector<QWidget*> chips() const { return chips_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void togglePolicy();

    QAbstractButton* info_;
    QFrame* popover_ = nullptr;
    std::vector<QWidget*> chips_;
    QScrollArea* strip_ = nullptr;
};

// At most two tag chips and the count of the rest, for a list row.
class VaultEnvironmentRowChips final : public QWidget {
public:
    VaultEnvironmentRowChips(const std::vector<std::string>& environments, QWidget* parent = nullptr);
    const VaultEnvironmentRowChipsContent& content() const noexcept { return content_; }
    QLabel* counter() const noexcept { return counter_; }

private:
    VaultEnvironmentRowChipsContent content_;
    QLabel* counter_ = nullptr;
};

// Names one new tag for the selected items and hands it on normalised.
class CreateEnvironmentTagSheet final : public KitSheet {
public:
    CreateEnvironmentTagSheet(VaultEnvironmentBulkCreateIntent intent,
                              std::function<void(const std::string&)> onCreate, QWidget* parent);
    QLineEdit* nameField() const noexcept { return field_; }
    const CreateEnvironmentTagSheetModel& model() const noexcept { return model_; }

private:
    CreateEnvironmentTagSheetModel model_;
    std::function<void(const std::string&)> onCreate_;
    QLineEdit* field_;
};

} // namespace quorvel
