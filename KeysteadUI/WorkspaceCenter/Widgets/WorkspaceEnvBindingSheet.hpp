/*
 * Declares a sheet whose lasting controls are created once and whose rows are replaced as a whole
 * by renderRows(). The model calls back into render() or renderFooter(), and the accessors expose
 * the widgets of the latest render, so a row pointer must not be kept across one.
 */
#pragma once

#include "KeysteadUI/WorkspaceCenter/Models/WorkspaceEnvBindingSheetModel.hpp"
#include "KeysteadUI/WorkspaceCenter/Widgets/WorkspaceWizardFrame.hpp"

#include <QPointer>

#include <map>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace quorvel {

class KitMenuPicker;
class KitPicker;
class SearchField;

// The "Add secret bindings" sheet over its model: the filters, the items
// with their variable names and environment associations, and Add
// bindings.
class WorkspaceEnvBindingSheet final : public WorkspaceWizardFrame {
public:
    using Host = WorkspaceEnvBindingSheetModel::Host;
    WorkspaceEnvBindingSheet(Host host, QWidget* parent);
    void render();

    // Test hook: the widget tests press the sheet's buttons by name.
    QPushButton* applyButton() const noexcept { return primaryButton(); }
    QLabel* error() const noexcept { return error_; }
    QLineEdit* searchField() const noexcept;
    QComboBox* scopePicker() const noexcept;
    QPushButton* showMoreButton() const noexcept { return showMore_; }
    QCheckBox* rowCheck(const platform::Uuid& id) const;
    QLineEdit* rowName(const platform::Uuid& id) const;
    QToolButton* rowEnvironments(const platform::Uuid& id) const;
    QLineEdit* newEnvironmentField() const noexcept { return newEnvironment_; }

private:
    void renderRows(const WorkspaceEnvBindingSheetModel::Content& content);
    void renderFooter(const WorkspaceEnvBindingSheetModel::Content& content);
    QWidget* rowView(const WorkspaceEnvBindingSheetModel::Row& row, bool enabled, QWidget* parent);
    QWidget* associationEditor(const WorkspaceEnvBindingSheetModel::Row& row, bool enabled, QWidget* parent);

    // Held by value, so it lives exactly as long as the sheet its onChange callback captures.
    WorkspaceEnvBindingSheetModel model_;
    QLabel* activeBadge_;
    KitPicker* scope_;
    KitMenuPicker* folderMenu_;
    KitPicker* itemKind_;
    SearchField* search_;
    QVBoxLayout* rowsLayout_;
    // Parent of all row widgets, the pager included; replacing it retires them together.
    QWidget* rows_ = nullptr;
    QPushButton* showMore_ = nullptr;
    QLineEdit* newEnvironment_ = nullptr;
    // Keyed by item id. An entry exists only where the row drew that control, and QPointer turns
    // null if the widget is destroyed.
    std::map<platform::Uuid, QPointer<QCheckBox>> checks_;
    std::map<platform::Uuid, QPointer<QLineEdit>> names_;
    std::map<platform::Uuid, QPointer<QToolButton>> environments_;
    QLabel* error_;
    QLabel* retryNote_;
    // True while render() runs; the filter and tick handlers then ignore signals.
    bool rendering_ = false;
};

} // namespace quorvel
