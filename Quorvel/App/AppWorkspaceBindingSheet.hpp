#pragma once

#include "KeysteadWorkspace/Bindings/WorkspaceEnvBindingApply.hpp"
#include "KeysteadWorkspace/Bindings/WorkspaceEnvBindingWizardState.hpp"

#include "Platform/MainExecutor/MainExecutor.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include <functional>
#include <map>
#include <memory>

class QVBoxLayout;

namespace quorvel {

class VaultRepository;

// The "Add secret bindings" sheet: drawn again from the one state value
// after every edit, which it changes only through the state's operations.
// Applying and closing are its host's.
class WorkspaceEnvBindingSheet final : public QDialog {
public:
    struct Host {
        std::function<WorkspaceEnvBindingWizardState*()> state;
        std::function<const WorkspaceVaultReferenceIndex*()> index;
        std::function<void(bool confirmed)> apply;
    };
    WorkspaceEnvBindingSheet(Host host, QWidget* parent);
    void render();
    void reject() override;

    QPushButton* applyButton() const noexcept { return apply_; }
    QLabel* error() const noexcept { return error_; }
    QLineEdit* searchField() const noexcept { return search_; }
    QComboBox* scopePicker() const noexcept { return scope_; }
    QPushButton* showMoreButton() const noexcept { return showMore_; }
    QCheckBox* rowCheck(const platform::Uuid& id) const;
    QLineEdit* rowName(const platform::Uuid& id) const;
    QToolButton* rowEnvironments(const platform::Uuid& id) const;
    QLineEdit* newEnvironmentField() const noexcept { return newEnvironment_; }

private:
    void edit(const std::function<void(WorkspaceEnvBindingWizardState&)>& change);
    void renderRows(const WorkspaceEnvBindingWizardState& state);
    void renderFooter(const WorkspaceEnvBindingWizardState& state);
    QWidget* rowView(const WorkspaceEnvBindingWizardState& state, const WorkspaceEnvBindingPicker::Row& row,
                     QWidget* parent);
    QWidget* associationEditor(const WorkspaceEnvBindingWizardState& state,
                               const WorkspaceEnvBindingPicker::Row& row, QWidget* parent);

    Host host_;
    QLabel* workspaceName_;
    QLabel* activeBadge_;
    QComboBox* scope_;
    QToolButton* folderMenu_;
    QComboBox* itemKind_;
    QLineEdit* search_;
    QVBoxLayout* rowsLayout_;
    QWidget* rows_ = nullptr;
    QPushButton* showMore_ = nullptr;
    QLineEdit* newEnvironment_ = nullptr;
    std::map<platform::Uuid, QPointer<QCheckBox>> checks_;
    std::map<platform::Uuid, QPointer<QLineEdit>> names_;
    std::map<platform::Uuid, QPointer<QToolButton>> environments_;
    QLabel* error_;
    QLabel* retryNote_;
    QPushButton* cancel_;
    QLabel* summary_;
    QPushButton* apply_;
    bool rendering_ = false;
};

// One opening of the binding sheet over the window, and its apply run.
class AppWorkspaceEnvBindings final : public std::enable_shared_from_this<AppWorkspaceEnvBindings> {
public:
    struct Dependencies {
        // The app's main thread: the sheet and the vault are touched there
        // only, while the tool runs on the pool.
        platform::MainExecutor& executor;
        VaultRepository& vault;
        std::function<std::shared_ptr<const WorkspaceVaultReferenceIndex>()> index;
        // The status line and whether the workspaces are to be refreshed.
        std::function<void(const std::string& status, bool refresh)> report;
        QWidget* parent = nullptr;
    };

    // None when the workspace cannot take bindings here.
    static std::shared_ptr<AppWorkspaceEnvBindings> open(const WorkspaceCenterSummary& summary,
                                                         Dependencies dependencies);

    WorkspaceEnvBindingSheet* sheet() const { return sheet_; }
    WorkspaceEnvBindingWizardState* state() { return state_ ? &*state_ : nullptr; }
    void apply(bool confirmed);

private:
    explicit AppWorkspaceEnvBindings(Dependencies dependencies);
    WorkspaceEnvBindingApply::Dependencies runDependencies(const std::filesystem::path& root);
    void finishApply(std::optional<WorkspaceEnvBindingApply::Outcome> outcome);

    Dependencies dependencies_;
    std::shared_ptr<const WorkspaceVaultReferenceIndex> index_;
    std::optional<WorkspaceEnvBindingWizardState> state_;
    QPointer<WorkspaceEnvBindingSheet> sheet_;
};

} // namespace quorvel
