#pragma once

#include "KeysteadWorkspace/Flows/WorkspaceSyncFlow.hpp"

#include "Platform/MainExecutor/MainExecutor.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <functional>
#include <memory>

class QToolButton;
class QVBoxLayout;

namespace quorvel {

class VaultRepository;

// The vault sync wizard's sheet: the sync plan's rows grouped by status,
// each with its check box, its action and the editor that action needs,
// the bulk menus, and Apply sync. It edits only the plan and the typed
// inputs; the runs and the vault writes are its host's.
class WorkspaceSyncSheet final : public QDialog {
public:
    struct Host {
        std::function<WorkspaceSyncFlow::Wizard&()> wizard;
        std::function<WorkspaceSyncFlow::Inputs&()> inputs;
        std::function<void()> refreshReview;
        std::function<void()> apply;
        // A bundle file from the user; none when cancelled.
        std::function<std::optional<std::filesystem::path>(QWidget*)> chooseBundle;
    };
    WorkspaceSyncSheet(Host host, QWidget* parent);
    void render();
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

public:
    QPushButton* applyButton() const noexcept { return apply_; }
    QPushButton* refreshButton() const noexcept { return refresh_; }
    QLabel* message() const noexcept { return message_; }
    QToolButton* selectMenu() const noexcept { return select_; }
    QToolButton* bulkMenu() const noexcept { return bulk_; }
    // The row's check box and action picker, by row id.
    QCheckBox* rowCheck(const std::string& id) const;
    QComboBox* rowAction(const std::string& id) const;

private:
    void editPlan(const std::function<void(WorkspaceSyncPlanPayload&)>& change);
    void rebuildRows(const WorkspaceSyncPlanPayload& plan);

    Host host_;
    QLabel* title_;
    QLabel* rootPath_;
    QLabel* loading_;
    QLabel* explanation_;
    QWidget* toolbar_;
    QToolButton* select_;
    QToolButton* bulk_;
    QLabel* validation_;
    QVBoxLayout* groupsLayout_;
    QWidget* groups_ = nullptr;
    std::map<std::string, std::pair<QPointer<QCheckBox>, QPointer<QComboBox>>> rowControls_;
    QLabel* message_;
    QLabel* output_;
    QPushButton* cancel_;
    QPushButton* refresh_;
    QPushButton* apply_;
};

// One opening of the vault sync wizard over the window.
class AppWorkspaceSyncWizard final : public std::enable_shared_from_this<AppWorkspaceSyncWizard> {
public:
    struct Dependencies {
        platform::MainExecutor& executor;
        VaultRepository& vault;
        std::function<void(const WorkspaceSyncFlow::Effects&)> report;
        QWidget* window = nullptr;
        std::function<std::optional<std::filesystem::path>(QWidget*)> chooseBundle;
    };
    static std::shared_ptr<AppWorkspaceSyncWizard> open(const std::filesystem::path& root,
                                                        std::optional<std::string> quorvelFolder,
                                                        Dependencies dependencies);
    AppWorkspaceSyncWizard(Dependencies dependencies, WorkspaceSyncWizardState state);
    WorkspaceSyncSheet* sheet() const { return sheet_; }
    bool isOpen() const { return wizard_.has_value(); }

private:
    void runPlan();
    void apply();
    void take(const WorkspaceSyncFlow::Effects& effects);

    Dependencies dependencies_;
    WorkspaceSyncFlow::Wizard wizard_;
    WorkspaceSyncFlow::Inputs inputs_;
    QPointer<WorkspaceSyncSheet> sheet_;
};

} // namespace quorvel
