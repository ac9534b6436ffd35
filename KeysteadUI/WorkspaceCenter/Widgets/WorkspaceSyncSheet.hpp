#pragma once

#include "KeysteadUI/WorkspaceCenter/Models/WorkspaceSyncSheetModel.hpp"
#include "KeysteadUI/WorkspaceCenter/Widgets/WorkspaceWizardFrame.hpp"

#include <QPointer>

#include <map>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace quorvel {

class KitMenuPicker;

// The vault sync wizard's sheet over its model: the plan's rows grouped by
// status, each with its check box, its action and the editor that action
// needs, the bulk menus, and Apply sync.
class WorkspaceSyncSheet final : public WorkspaceWizardFrame {
public:
    using Host = WorkspaceSyncSheetModel::Host;
    WorkspaceSyncSheet(Host host, QWidget* parent);
    void render();

    QPushButton* applyButton() const noexcept { return primaryButton(); }
    QPushButton* refreshButton() const noexcept { return secondaryButton(); }
    QToolButton* selectMenu() const noexcept;
    QToolButton* bulkMenu() const noexcept;
    // The row's check box and action picker, by row id.
    QCheckBox* rowCheck(const std::string& id) const;
    QComboBox* rowAction(const std::string& id) const;

private:
    void rebuildRows(const WorkspaceSyncSheetModel::Content& content);
    QWidget* rowView(const WorkspaceSyncSheetModel::Row& row, QWidget* parent);
    // A caption line after the info symbol; `label` is where its text goes.
    static QWidget* infoLine(QWidget* parent, QLabel** label);

    WorkspaceSyncSheetModel model_;
    QWidget* loading_;
    QWidget* explanationBox_;
    QLabel* sourceTitle_;
    QLabel* explanation_;
    QLabel* explanationFolder_;
    QLabel* explanationRows_;
    QLabel* explanationInfo_;
    QWidget* toolbar_;
    KitMenuPicker* select_;
    KitMenuPicker* bulk_;
    QWidget* validation_;
    QLabel* validationSymbol_;
    QLabel* validationText_;
    QVBoxLayout* groupsLayout_;
    QWidget* groups_ = nullptr;
    std::map<std::string, std::pair<QPointer<QCheckBox>, QPointer<QComboBox>>> rowControls_;
};

} // namespace quorvel
