#pragma once

#include "KeysteadUI/WorkspaceCenter/Models/WorkspaceResetSheetModel.hpp"
#include "KeysteadUI/WorkspaceCenter/Widgets/WorkspaceWizardFrame.hpp"

#include <vector>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace quorvel {

// The reset wizard's sheet over its model: the dry run's sections as
// cards, the warning to acknowledge, the raw preview on request.
class WorkspaceResetSheet final : public WorkspaceWizardFrame {
public:
    using Host = WorkspaceResetSheetModel::Host;
    WorkspaceResetSheet(Host host, QWidget* parent);
    void render();

    QPushButton* confirmButton() const noexcept { return primaryButton(); }
    QCheckBox* acknowledgement() const noexcept { return acknowledge_; }
    // Each section's card: its title, its impact in the section's tint, its rows.
    const std::vector<QWidget*>& sectionCards() const noexcept { return cards_; }
    // Each section's "Show … more" or "Show less", none for a short one.
    const std::vector<QPushButton*>& sectionToggles() const noexcept { return toggles_; }
    QLabel* hint() const noexcept { return subtitleLabel(); }
    // Shown while a preview or the reset runs.
    QProgressBar* busy() const noexcept { return busyIndicator(); }
    QPushButton* rawPreviewToggle() const noexcept;
    QLabel* rawPreview() const noexcept { return raw_; }
    // The raw preview's scrolling box.
    QScrollArea* rawPreviewBox() const noexcept { return rawBox_; }

private:
    WorkspaceResetSheetModel model_;
    QLabel* status_;
    QLabel* statusNote_ = nullptr;
    QVBoxLayout* cardsLayout_;
    std::vector<QWidget*> cardFrames_;
    std::vector<QWidget*> cards_;
    std::vector<QPushButton*> toggles_;
    QWidget* warning_;
    QCheckBox* acknowledge_;
    KitButton* rawToggle_;
    QScrollArea* rawBox_;
    QLabel* raw_;
    bool rendering_ = false;
};

} // namespace quorvel
