#pragma once

#include "KeysteadUI/WorkspaceCenter/Models/WorkspaceSetupSheetModel.hpp"
#include "KeysteadUI/WorkspaceCenter/Widgets/WorkspaceWizardFrame.hpp"

#include <QMenu>

#include <memory>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QVBoxLayout;

namespace quorvel {

class ImportEnvironmentPicker;
class KitButton;
class KitSegmentedPicker;
class KitTable;
class SearchField;

// The project setup wizard's sheet over its model: the vault folder, the
// conflicts, the env files and agent integrations, the secret table with
// its filters and the editor of the selected rows. Every text from the
// project (keys, paths, the tool's output) is shown as plain text.
class WorkspaceSetupSheet final : public WorkspaceWizardFrame {
public:
    using Host = WorkspaceSetupSheetModel::Host;
    WorkspaceSetupSheet(Host host, QWidget* parent);

    // Draws the state as it now is.
    void render();

    QTableWidget* table() const noexcept;
    // Test hook: the widget tests press the sheet's buttons by name.
    QPushButton* applyButton() const noexcept { return primaryButton(); }
    // Test hook: the widget tests press the sheet's buttons by name.
    QPushButton* refreshButton() const noexcept { return secondaryButton(); }
    QLabel* summary() const noexcept { return summaryLabel(); }
    QLabel* conflicts() const noexcept { return conflicts_; }
    // What the table's place says when it has nothing to list.
    QLabel* secretsEmpty() const noexcept { return secretsEmpty_; }
    QLabel* whatWillHappen() const noexcept { return whatWillHappen_; }
    QPushButton* showConflicts() const noexcept;
    QLabel* outsideNotice() const noexcept { return outsideNotice_; }
    QAbstractButton* whyAndHow() const noexcept;
    QLabel* conflictAdvice() const noexcept { return advice_; }
    const std::vector<QCheckBox*>& envFileBoxes() const noexcept { return envFileBoxes_; }
    // The file filter buttons, one an env file, after "All env files".
    const std::vector<QAbstractButton*>& envFileFilters() const noexcept { return envFileFilters_; }
    // The environment picker of each managed env file, in plan order (none
    // for an unmanaged one).
    const std::vector<ImportEnvironmentPicker*>& envFilePickers() const noexcept { return envFilePickers_; }
    QCheckBox* includeAllValues() const noexcept { return includeAllValues_; }
    QPushButton* changeFolder() const noexcept;
    QLineEdit* folderName() const noexcept { return folderName_; }
    QPushButton* updatePreview() const noexcept;
    QLabel* previewNeedsRefresh() const noexcept { return needsRefresh_; }
    const std::vector<QAbstractButton*>& filterButtons() const noexcept { return filterButtons_; }
    // The editor of the rows selected in the table.
    QWidget* selectionEditor() const noexcept { return selection_; }
    QLabel* selectionTitle() const noexcept { return selectionTitle_; }
    QPushButton* includeSelected() const noexcept;
    QPushButton* skipSelected() const noexcept;
    QPushButton* useFileEnvironment() const noexcept;
    QLineEdit* selectedEnvironments() const noexcept { return selectedEnvironments_; }

    // The menu a table cell offers; null where it offers none.
    std::unique_ptr<QMenu> cellMenu(int row, int column);

private:
    QWidget* buildFolderControl();
    QWidget* buildConflicts();
    QWidget* buildLeftColumn();
    QWidget* buildRightColumn();
    // The editor of the selected rows, in the bulk bar's place.
    QWidget* buildSelectionEditor(QWidget* parent);
    void renderFolder(const WorkspaceSetupSheetModel::Content& content);
    void renderConflicts(const WorkspaceSetupSheetModel::Content& content);
    void renderEnvFiles(const WorkspaceSetupSheetModel::Content& content);
    void renderAgentRules(const WorkspaceSetupSheetModel::Content& content);
    void renderTable(const WorkspaceSetupSheetModel::Content& content);
    void renderSelection(const WorkspaceSetupSheetModel::Content& content);
    std::vector<std::size_t> selectedPositions() const;

    WorkspaceSetupSheetModel model_;
    QLabel* folder_;
    QWidget* folderControl_;
    QLabel* folderTitle_;
    QLabel* folderPath_;
    KitButton* changeFolder_;
    QWidget* folderEditor_;
    QLineEdit* folderName_;
    KitButton* updatePreview_;
    QLabel* needsRefresh_;
    QLabel* removedFiles_;
    QWidget* conflictBlock_;
    QLabel* conflicts_;
    KitButton* showConflicts_;
    QWidget* outsideLine_;
    QLabel* outsideNotice_;
    KitButton* includeAllShortcut_;
    KitButton* whyAndHow_;
    QLabel* advice_;
    QWidget* review_;
    QVBoxLayout* envFiles_;
    QWidget* envSection_ = nullptr;
    std::vector<QCheckBox*> envFileBoxes_;
    std::vector<QAbstractButton*> envFileFilters_;
    std::vector<ImportEnvironmentPicker*> envFilePickers_;
    QCheckBox* includeAllValues_;
    QVBoxLayout* agents_;
    QWidget* agentSection_ = nullptr;
    std::vector<QCheckBox*> agentRuleBoxes_;
    KitSegmentedPicker* filters_;
    std::vector<QAbstractButton*> filterButtons_;
    SearchField* search_;
    KitTable* table_;
    QLabel* secretsEmpty_;
    QWidget* bulkBar_;
    KitButton* includeAll_;
    KitButton* skipAll_;
    QLabel* whatWillHappen_;
    QWidget* selection_;
    QLabel* selectionTitle_;
    KitButton* includeSelected_;
    KitButton* skipSelected_;
    KitButton* useFileEnvironment_;
    QLabel* environmentsLabel_;
    QLineEdit* selectedEnvironments_;
    QLabel* selectionDetails_;
    bool rendering_ = false;
};

} // namespace quorvel
