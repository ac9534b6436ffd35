#pragma once

#include "KeysteadWorkspace/Flows/WorkspaceResetFlow.hpp"

#include "Platform/MainExecutor/MainExecutor.hpp"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace quorvel {

// The reset wizard's sheet: the dry run's sections as cards, a warning the
// user must acknowledge when some env files would keep references with no
// value behind them, and the confirmation that runs the reset.
class WorkspaceResetSheet final : public QDialog {
public:
    struct Host {
        std::function<WorkspaceResetFlow::Wizard&()> wizard;
        std::function<WorkspaceResetFlow::View&()> view;
        std::function<void()> refreshPreview;
        std::function<void()> confirm;
    };
    WorkspaceResetSheet(Host host, QWidget* parent);
    void render();
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

public:
    QPushButton* confirmButton() const noexcept { return confirm_; }
    QCheckBox* acknowledgement() const noexcept { return acknowledge_; }
    QLabel* message() const noexcept { return message_; }
    const std::vector<QLabel*>& sectionCards() const noexcept { return cards_; }
    // Each section's "Show … more" or "Show less", none for a short one.
    const std::vector<QPushButton*>& sectionToggles() const noexcept { return toggles_; }
    QLabel* hint() const noexcept { return hint_; }
    // Shown while a preview or the reset runs.
    QProgressBar* busy() const noexcept { return busy_; }
    QPushButton* rawPreviewToggle() const noexcept { return rawToggle_; }
    QLabel* rawPreview() const noexcept { return raw_; }

private:
    Host host_;
    QLabel* title_;
    QLabel* hint_;
    QProgressBar* busy_;
    QLabel* rootPath_;
    QLabel* status_;
    QVBoxLayout* cardsLayout_;
    std::vector<QWidget*> cardFrames_;
    std::vector<QLabel*> cards_;
    std::vector<QPushButton*> toggles_;
    QPushButton* rawToggle_;
    QLabel* warning_;
    QCheckBox* acknowledge_;
    QLabel* raw_;
    QLabel* message_;
    QPushButton* cancel_;
    QPushButton* refresh_;
    QPushButton* confirm_;
    bool rendering_ = false;
};

// One opening of the reset wizard over the window.
class AppWorkspaceResetWizard final : public std::enable_shared_from_this<AppWorkspaceResetWizard> {
public:
    struct Dependencies {
        platform::MainExecutor& executor;
        std::function<void(const WorkspaceResetFlow::Effects&)> report;
        QWidget* window = nullptr;
    };
    static std::shared_ptr<AppWorkspaceResetWizard> open(const std::filesystem::path& root,
                                                         std::optional<std::string> deletingRootPath,
                                                         Dependencies dependencies);
    AppWorkspaceResetWizard(Dependencies dependencies, WorkspaceResetWizardState state);
    WorkspaceResetSheet* sheet() const { return sheet_; }
    bool isOpen() const { return wizard_.has_value(); }

private:
    void runPreview();
    void confirm();
    void take(const WorkspaceResetFlow::Effects& effects);

    Dependencies dependencies_;
    WorkspaceResetFlow::Wizard wizard_;
    WorkspaceResetFlow::View view_;
    QPointer<WorkspaceResetSheet> sheet_;
};

} // namespace quorvel
