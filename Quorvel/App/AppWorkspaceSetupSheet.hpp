#pragma once

#include "KeysteadWorkspace/Flows/WorkspaceSetupFlow.hpp"

#include <QDialog>
#include <QMenu>
#include <QString>

#include <functional>
#include <memory>

class QCheckBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QToolButton;
class QVBoxLayout;

namespace quorvel {

// What the workspace wizards' sheets share: labels that show text from a
// project as plain text (the kit's plainText makes its control and bidi
// characters visible), and the height a sheet takes on its screen.
namespace WorkspaceSheets {
QLabel* plainLabel(QWidget* parent, bool wraps = true);
// Several lines of ours, each line's text from outside made plain.
QString plainLines(const std::string& text);
// The screen's visible height less 96, kept between 360 and 720.
int sheetHeight();
// Whether a sheet keeps `event` from its dialog's default button: Return
// in one of its fields finishes that field and never applies, resets or
// syncs the project. A focused button still takes Return itself.
bool keepsFromDefaultButton(const QKeyEvent& event);
} // namespace WorkspaceSheets

// What the review says to do about one conflict between env files.
std::string setupConflictAdvice(const WorkspaceSetupEnvironmentConflict& conflict, bool includesAllValues);

// The project setup wizard's sheet: the plan under review, drawn again from
// the wizard state after every edit. It never writes a file or runs the
// tool: Refresh preview and Apply go to its host, which runs the tool and
// hands the results to the setup flow. Every text from the project (keys,
// paths, the tool's output) is shown as plain text.
class WorkspaceSetupSheet final : public QDialog {
public:
    struct Host {
        std::function<WorkspaceSetupReview::Wizard&()> wizard;
        std::function<const WorkspaceVaultReferenceIndex*()> index;
        std::function<void()> refreshPreview;
        std::function<void()> apply;
    };

    WorkspaceSetupSheet(Host host, QWidget* parent);

    // Draws the state as it now is.
    void render();

    QTableWidget* table() const noexcept { return table_; }
    QPushButton* applyButton() const noexcept { return apply_; }
    QPushButton* refreshButton() const noexcept { return refresh_; }
    QLabel* summary() const noexcept { return summary_; }
    QLabel* conflicts() const noexcept { return conflicts_; }
    // What the table's place says when it has nothing to list.
    QLabel* secretsEmpty() const noexcept { return secretsEmpty_; }
    QLabel* whatWillHappen() const noexcept { return whatWillHappen_; }
    const std::vector<QCheckBox*>& agentRuleBoxes() const noexcept { return agentRuleBoxes_; }
    QPushButton* showConflicts() const noexcept { return showConflicts_; }
    QLabel* outsideNotice() const noexcept { return outsideNotice_; }
    QPushButton* includeAllValuesShortcut() const noexcept { return includeAllShortcut_; }
    QToolButton* whyAndHow() const noexcept { return whyAndHow_; }
    QLabel* conflictAdvice() const noexcept { return advice_; }
    QLabel* message() const noexcept { return message_; }
    const std::vector<QCheckBox*>& envFileBoxes() const noexcept { return envFileBoxes_; }
    // The file filter buttons, one an env file, after "All env files".
    const std::vector<QToolButton*>& envFileFilters() const noexcept { return envFileFilters_; }
    QCheckBox* includeAllValues() const noexcept { return includeAllValues_; }
    QPushButton* changeFolder() const noexcept { return changeFolder_; }
    QLineEdit* folderName() const noexcept { return folderName_; }
    QPushButton* updatePreview() const noexcept { return updatePreview_; }
    QLabel* previewNeedsRefresh() const noexcept { return needsRefresh_; }
    const std::vector<QToolButton*>& filterButtons() const noexcept { return filterButtons_; }
    // The editor of the rows selected in the table.
    QWidget* selectionEditor() const noexcept { return selection_; }
    QLabel* selectionTitle() const noexcept { return selectionTitle_; }
    QPushButton* includeSelected() const noexcept { return includeSelected_; }
    QPushButton* skipSelected() const noexcept { return skipSelected_; }
    QPushButton* useFileEnvironment() const noexcept { return useFileEnvironment_; }
    QLineEdit* selectedEnvironments() const noexcept { return selectedEnvironments_; }

    // The menu a table cell offers (the vault type of a detected secret, or
    // Update, Reuse or Skip for one the vault holds); null where it offers
    // none.
    std::unique_ptr<QMenu> cellMenu(int row, int column);

    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void renderTable(const std::vector<WorkspaceSetupSecretRow>& shown);
    void renderEnvFiles(const std::vector<WorkspaceSetupEnvironmentConflict>& conflicts,
                        std::size_t rowCount);
    void renderFolder(bool reviewing);
    void renderSelection();
    std::vector<WorkspaceSetupSecretRow> selectedRows() const;
    void edit(const std::function<void(WorkspaceSetupReview::Wizard&, const WorkspaceVaultReferenceIndex*)>&
                  change);

    Host host_;
    QLabel* title_;
    QLabel* subtitle_;
    QLabel* rootPath_;
    QLabel* folder_;
    QLabel* message_;
    QLabel* conflicts_;
    QLabel* secretsEmpty_;
    QLabel* whatWillHappen_;
    QVBoxLayout* agents_;
    QWidget* agentSection_ = nullptr;
    std::vector<QCheckBox*> agentRuleBoxes_;
    QWidget* conflictBlock_;
    QPushButton* showConflicts_;
    QWidget* outsideLine_;
    QLabel* outsideNotice_;
    QPushButton* includeAllShortcut_;
    QToolButton* whyAndHow_;
    QLabel* advice_;
    QWidget* review_;
    QVBoxLayout* envFiles_;
    std::vector<QCheckBox*> envFileBoxes_;
    std::vector<QToolButton*> envFileFilters_;
    QWidget* envSection_ = nullptr;
    QCheckBox* includeAllValues_;
    QWidget* folderControl_;
    QLabel* folderTitle_;
    QLabel* folderPath_;
    QPushButton* changeFolder_;
    QWidget* folderEditor_;
    QLineEdit* folderName_;
    QPushButton* updatePreview_;
    QLabel* needsRefresh_;
    QLabel* removedFiles_;
    std::vector<QToolButton*> filterButtons_;
    QLineEdit* search_;
    QTableWidget* table_;
    QPushButton* includeAll_;
    QPushButton* skipAll_;
    QWidget* bulkBar_;
    QWidget* selection_;
    QLabel* selectionTitle_;
    QPushButton* includeSelected_;
    QPushButton* skipSelected_;
    QPushButton* useFileEnvironment_;
    QLabel* environmentsLabel_;
    QLineEdit* selectedEnvironments_;
    QLabel* selectionDetails_;
    QLabel* summary_;
    QPushButton* cancel_;
    QPushButton* refresh_;
    QPushButton* apply_;
    std::vector<WorkspaceSetupSecretRow> shown_;
    std::vector<WorkspaceSetupEnvironmentConflict> conflictList_;
    bool rendering_ = false;
};

} // namespace quorvel
